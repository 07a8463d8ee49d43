#include "Halden/proximalSolver.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace {

using Orvane::ProximalSolver;

/// n independent variables: the value and the per-variable gradient and
/// Hessian diagonal are given as functions; the Hessian pattern is diagonal.
class DiagonalObjective : public Orvane::ProximalSolverObjective {
public:
  explicit DiagonalObjective(int n) : n_(n) {}
  std::function<double(const double*)> f;
  std::function<double(double)> g, h;
  std::vector<double> lastPoint;

  double value(const double* x) override {
    lastPoint.assign(x, x + n_);
    return f(x);
  }
  void gradientAndHessian(const double* x, double* gradient, Halden::SparseMatrix& hessian) override {
    for (int i = 0; i < n_; ++i) {
      gradient[i] = g(x[i]);
      hessian.GetValues()[static_cast<std::size_t>(i)] = h(x[i]);
    }
  }
  int numVariables() const override { return n_; }
  Halden::SparseMatrix hessianPattern() override { return Halden::SparseMatrix(1.0, n_); }

private:
  int n_;
};

TEST(ProximalSolver, NoIterationsUntilConfigured) {
  DiagonalObjective objective(3);
  objective.f = [](const double* x) { return x[0]; };
  objective.g = [](double x) { return x; };
  objective.h = [](double) { return 1.0; };
  ProximalSolver solver(objective);
  EXPECT_EQ(solver.maxIterations(), 0);
  EXPECT_EQ(solver.tolerance(), 0.001);
  solver.setVariables({1.0, 2.0, 3.0});
  const ProximalSolver::Result r = solver.solve();
  EXPECT_EQ(r.iterations, 0);
  EXPECT_EQ(r.evaluations, 0);
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(solver.variables(), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_TRUE(objective.lastPoint.empty());
}

// A quadratic with its exact Newton step: the first trial point is accepted
// (one evaluation per iteration), the second iteration does not move.
TEST(ProximalSolver, NewtonStepOnAQuadraticIsAcceptedAtOnce) {
  DiagonalObjective objective(3);
  objective.f = [](const double* x) { return 0.5 * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); };
  objective.g = [](double x) { return x; };
  objective.h = [](double) { return 1.0; };
  ProximalSolver solver(objective);
  solver.setOptions(20, 1e-8);
  solver.setVariables({1.0, -2.0, 3.0});
  const ProximalSolver::Result r = solver.solve();
  EXPECT_EQ(r.iterations, 2);
  EXPECT_EQ(r.evaluations, 2);
  EXPECT_TRUE(r.converged);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(solver.variables(), (std::vector<double>{0.0, 0.0, 0.0}));
}

// An ascent direction is never accepted: 101 trial points, the last at
// t = 2^-100; the point stays, and having hardly moved it counts as converged.
TEST(ProximalSolver, LineSearchGivesUpAfterAHundredHalvings) {
  DiagonalObjective objective(1);
  objective.f = [](const double* x) { return x[0]; };
  objective.g = [](double) { return -1.0; };
  objective.h = [](double) { return 1.0; };
  ProximalSolver solver(objective);
  solver.setOptions(1, 1e-8);
  solver.setVariables({0.0});
  const ProximalSolver::Result r = solver.solve();
  EXPECT_EQ(r.iterations, 1);
  EXPECT_EQ(r.evaluations, 101);
  EXPECT_TRUE(r.converged);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(solver.variables()[0], std::ldexp(1.0, -100));
}

// Positions near the origin converge on an absolute change below the tolerance.
TEST(ProximalSolver, ConvergenceTestHasAnAbsoluteFloor) {
  DiagonalObjective objective(1);
  objective.f = [](const double* x) { return 0.5 * (x[0] - 1e-9) * (x[0] - 1e-9); };
  objective.g = [](double x) { return x - 1e-9; };
  objective.h = [](double) { return 1.0; };
  ProximalSolver solver(objective);
  solver.setOptions(5, 1e-8);
  solver.setVariables({0.0});
  const ProximalSolver::Result r = solver.solve();
  EXPECT_EQ(r.iterations, 1);
  EXPECT_TRUE(r.converged);
}

// Failures: a singular Hessian, and objectives that are not finite at the
// start or at every trial point. The solve reports failure and x returns to
// the start of the failed iteration.
TEST(ProximalSolver, FailedSolvesAndNonFiniteValuesFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<double(const double*)> f;
    std::function<double(double)> h;
  };
  const Case cases[] = {
      {"singular Hessian", [](const double* x) { return 0.5 * x[0] * x[0]; }, [](double) { return 0.0; }},
      {"NaN everywhere", [nan](const double*) { return nan; }, [](double) { return 1.0; }},
      // Finite at the start only (the first value taken).
      {"NaN trial points", [nan, calls = 0](const double*) mutable { return calls++ == 0 ? 1.0 : nan; },
       [](double) { return 1.0; }},
      {"infinite trial points", [calls = 0](const double*) mutable { return calls++ == 0 ? 1.0 : HUGE_VAL; },
       [](double) { return 1.0; }},
  };
  for (const Case& c : cases) {
    DiagonalObjective objective(2);
    objective.f = c.f;
    objective.g = [](double x) { return x; };
    objective.h = c.h;
    ProximalSolver solver(objective);
    solver.setOptions(20, 1e-8);
    solver.setVariables({2.0, 2.0});
    const ProximalSolver::Result r = solver.solve();
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_FALSE(r.converged) << c.name;
    EXPECT_EQ(solver.variables(), (std::vector<double>{2.0, 2.0})) << c.name;
  }
}

}  // namespace
