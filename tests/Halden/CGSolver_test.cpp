/*
 * Runs the conjugate gradient loops on Laplacian matrices and holds their answers against
 * something computed another way: a dense factorization, a residual formed afresh, or a second run
 * under other settings. The solution array is both the starting guess and the result, so a run
 * meant to start from zero has to fill it first. Solves report through the sign of the returned
 * value, negative meaning that they did not converge. Two small identity preconditioners keep the
 * arithmetic plain or look into the loops from inside, and captured log lines show which
 * iterations were reported.
 */
#include "Halden/CGSolver.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/ApproximateBlockJacobi.h"
#include "Halden/sparseMatrix.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/GridLaplacian.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::ApproximateBlockJacobi;
using Orvane::PreconditionedCGSolver;
using Vector = std::vector<double>;

// Functions of position that rightHandSide turns into right-hand sides. Their shapes differ, so
// swapped or mixed columns in a solve with several right-hand sides give visibly wrong solutions.
double smooth(const Eigen::Vector3d& p) { return p.x() * p.x() - 0.5 * p.y() + std::sin(3.0 * p.z()); }
double linear(const Eigen::Vector3d& p) { return p.x() + 2.0 * p.y() - p.z(); }
double bumpy(const Eigen::Vector3d& p) { return std::cos(4.0 * p.x()) * p.y(); }
double bowl(const Eigen::Vector3d& p) { return p.squaredNorm(); }

/// ‖b − A x‖ / ‖b‖.
double relativeResidual(const SparseMatrix& A, const Vector& x, const Vector& b) {
  Vector Ax(b.size());
  A.MultiplyVector(x.data(), Ax.data());
  double r2 = 0, b2 = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    r2 += (b[i] - Ax[i]) * (b[i] - Ax[i]);
    b2 += b[i] * b[i];
  }
  // A zero b divides by zero here: NaN when A x is zero too, infinity otherwise. Neither passes a
  // less-than check, so callers need a b with a nonzero entry.
  return std::sqrt(r2 / b2);
}

// The defaults serve the tests here except two: the thread-count test asks for 4 threads, and the
// negative definite test builds its own preconditioner with subsolve 1.
std::unique_ptr<ApproximateBlockJacobi> blockJacobi(const Orvane::test::GridLaplacian& p, int subsolve = 0,
                                                    int threads = 2) {
  return std::make_unique<ApproximateBlockJacobi>(&p.interior, p.points, subsolve, threads);
}

/// Column j of an n x k array.
Vector column(const Vector& X, int k, int j) {
  // The array is stored row by row, so a column is every k-th entry starting at j. With 6 entries,
  // k = 3 and j = 1 the result has 2 entries, X[1] and X[4].
  Vector c(X.size() / static_cast<std::size_t>(k));
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = X[i * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)];
  return c;
}

/// The identity as a preconditioner that records, at each application,
/// whether the residual it is given equals b − A x exactly, x being the
/// iterate the loop is writing.
class ResidualProbe : public LinearSolver {
public:
  // Keeps the addresses and copies nothing, so x is read as it stands at each application. The
  // arrays must stay where they are, without resizing, for as long as a loop uses the probe.
  ResidualProbe(const SparseMatrix& A, const double* x, const double* b, int k) : A(A), x(x), b(b), k(k) {}
  int SolveLinearSystem(double* z, const double* r) override { return SolveLinearSystemMultipleRHS(1, z, r); }
  int SolveLinearSystemMultipleRHS(int count, double* z, const double* r) override {
    const std::size_t size = static_cast<std::size_t>(A.GetNumRows()) * static_cast<std::size_t>(count);
    Vector Ax(size);
    A.MultiplyVectors(count, x, Ax.data());
    bool exact = true;
    // Compared bit for bit, with no tolerance. A residual carried along by updates differs from
    // the fresh one by rounding, and that tiny difference is what tells the two apart.
    for (std::size_t i = 0; i < size; ++i) exact = exact && r[i] == b[i] - Ax[i];
    trueResidual.push_back(exact && count == k);
    // The loop goes on with z whatever the comparison gave, so the identity has to be applied in
    // either case.
    std::copy(r, r + size, z);
    return 0;
  }
  int FactorMatrix(const SparseMatrix*) override { return 0; }
  std::vector<bool> trueResidual;

private:
  const SparseMatrix& A;
  const double* x;
  const double* b;
  int k;
};

TEST(CGSolver, JacobiLoopSolvesTheGridProblem) {
  const auto problem = Orvane::test::makeGridLaplacian(8);
  const Vector b = problem.rightHandSide(smooth);
  Vector x(b.size(), 0.0);
  CGSolver solver(&problem.interior);
  const int iterations = solver.SolveLinearSystem(x.data(), b.data());
  EXPECT_GT(iterations, 10);
  // Staying below 1000, the iteration limit, together with the positive lower bound shows that the
  // loop met its tolerance; a run cut off at the limit returns -1000.
  EXPECT_LT(iterations, 1000);
  EXPECT_LT(relativeResidual(problem.interior, x, b), 1e-5);
  // The dense solution agrees to the tolerance.
  const Eigen::VectorXd exact = Orvane::test::toDense(problem.interior).ldlt().solve(
      Eigen::Map<const Eigen::VectorXd>(b.data(), static_cast<Eigen::Index>(b.size())));
  EXPECT_LT((Eigen::Map<const Eigen::VectorXd>(x.data(), exact.size()) - exact).norm(), 1e-5 * exact.norm());
  EXPECT_EQ(solver.FactorMatrix(&problem.interior), 0);
  // This solver refuses the entry point for several right-hand sides even when the count is 1.
  Orvane::test::expectCheckFailure([&] { solver.SolveLinearSystemMultipleRHS(1, x.data(), b.data()); },
                                   "solving multiple rhs not implemented");
}

// Signed counts of the three loops: the count when the test is met (0 when
// the start already meets it), minus the count at the iteration limit.
TEST(CGSolver, SignedIterationCounts) {
  const auto problem = Orvane::test::makeGridLaplacian(8);
  const SparseMatrix& A = problem.interior;
  const int n = problem.size();
  const Vector b = problem.rightHandSide(smooth);
  const auto preconditioner = blockJacobi(problem);
  // Gives the three loops one signature, so the checks below are written once. Tolerance 1e-6 and
  // verbosity 0 are fixed inside the wrappers, and the block loop runs with a single column.
  struct Loop {
    const char* name;
    std::function<int(Vector&, const Vector&, int)> run;  // x, b, maxIterations
  };
  const std::vector<Loop> loops = {
      {"Jacobi",
       [&](Vector& x, const Vector& rhs, int limit) {
         CGSolver solver(&A);
         return solver.SolveJacobiPreconditioned(x.data(), rhs.data(), 1e-6, limit, 0);
       }},
      {"preconditioned",
       [&](Vector& x, const Vector& rhs, int limit) {
         CGSolver solver(&A);
         return solver.SolvePreconditioned(*preconditioner, x.data(), rhs.data(), 1e-6, limit, 0);
       }},
      {"block",
       [&](Vector& x, const Vector& rhs, int limit) {
         return Orvane::blockConjugateGradient(A, *preconditioner, 1, x.data(), rhs.data(), 1e-6, limit, 0);
       }},
  };
  for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.name);
    Vector x(static_cast<std::size_t>(n), 0.0);
    const int needed = loop.run(x, b, 1000);
    // With needed equal to 1 the shortened run below would return -0, which reads as success at
    // the start, so at least 2 iterations are required.
    ASSERT_GT(needed, 1);
    Vector again(static_cast<std::size_t>(n), 0.0);
    // The limit itself still counts as success. If 40 iterations are needed, a limit of 40 returns
    // 40 and a limit of 39 returns -39.
    EXPECT_EQ(loop.run(again, b, needed), needed);
    // Exact equality: the limit may only cut the run short and must not influence the iterates.
    EXPECT_EQ(again, x);
    std::fill(again.begin(), again.end(), 0.0);
    EXPECT_EQ(loop.run(again, b, needed - 1), -(needed - 1));

    // A zero right-hand side from a zero start, and an exact start (b = A x
    // as the loop's own product computes it): no iteration, x untouched.
    Vector zero(static_cast<std::size_t>(n), 0.0);
    // The residual and a threshold relative to it are both zero here, so the stopping test has to
    // accept equality and must not divide by the norm.
    EXPECT_EQ(loop.run(zero, Vector(static_cast<std::size_t>(n), 0.0), 1000), 0);
    EXPECT_EQ(zero, Vector(static_cast<std::size_t>(n), 0.0));
    Vector start(static_cast<std::size_t>(n));
    // Whole numbers from -3 to 3 in a repeating pattern: entry 0 is -3, entry 6 is 3, entry 7 is
    // -3 again.
    for (int i = 0; i < n; ++i) start[static_cast<std::size_t>(i)] = (i % 7) - 3;
    Vector exactB(static_cast<std::size_t>(n));
    A.MultiplyVector(start.data(), exactB.data());
    Vector guess = start;
    EXPECT_EQ(loop.run(guess, exactB, 1000), 0);
    EXPECT_EQ(guess, start);
  }

  // The fixed settings: CGSolver stops at 1000 iterations, the chain of 3000
  // needs more; PreconditionedCGSolver reports 0 on success.
  const SparseMatrix chain = Orvane::test::makeChainLaplacian(3000);
  Vector ones(3000, 1.0), x(3000, 0.0);
  CGSolver chainSolver(&chain);
  EXPECT_EQ(chainSolver.SolveLinearSystem(x.data(), ones.data()), -1000);
  PreconditionedCGSolver pcg(&A, blockJacobi(problem));
  EXPECT_EQ(pcg.GetTolerance(), 1e-6);
  EXPECT_EQ(pcg.GetMaxIterations(), 10000);
  Vector y(static_cast<std::size_t>(n), 0.0);
  // Success comes back as 0 and not as the iteration count, so the residual check that follows is
  // what shows that a solution was reached.
  EXPECT_EQ(pcg.SolveLinearSystem(y.data(), b.data()), 0);
  EXPECT_LT(relativeResidual(A, y, b), 1e-5);
  EXPECT_EQ(pcg.FactorMatrix(&A), 0);
}

// Oracle: a probe preconditioner compares the residual it is handed with
// b − A x computed afresh; the loops hand it exactly that at the start and
// after iterations 30 and 60, and an updated residual otherwise.
TEST(CGSolver, ResidualIsRecomputedEvery30Iterations) {
  const int n = 300;
  const SparseMatrix A = Orvane::test::makeChainLaplacian(n);
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    Vector B(static_cast<std::size_t>(n * k));
    // The remainder runs over the flattened array, so with k = 2 the rows hold (1, 2), (3, 4), (5,
    // 1) and so on, and the two columns are different problems.
    for (std::size_t i = 0; i < B.size(); ++i) B[i] = 1.0 + static_cast<double>(i % 5);
    Vector X(B.size(), 0.0);
    // X is filled before this point and keeps its storage, because the probe and the loop have to
    // look at the same array.
    ResidualProbe probe(A, X.data(), B.data(), k);
    int iterations = 0;
    std::size_t first = 0;  // the application that follows iteration 0
    if (k == 1) {
      CGSolver solver(&A);
      iterations = solver.SolvePreconditioned(probe, X.data(), B.data(), 1e-10, 100, 0);
    } else {
      iterations = Orvane::blockConjugateGradient(A, probe, k, X.data(), B.data(), 1e-10, 100, 0);
      first = 1;  // the block loop first applies M⁻¹ to B itself
    }
    // The tolerance of 1e-10 is out of reach within 100 iterations on this chain, so the run goes
    // through its whole length and the number of applications is known.
    ASSERT_EQ(iterations, -100);
    const auto& exact = probe.trueResidual;
    // One application at the start and one after each of the 100 iterations make 101. The block
    // loop adds its extra one in front, giving 102 and shifting the indices by one.
    ASSERT_EQ(exact.size(), first + 101);
    for (int i : {0, 30, 60, 90}) EXPECT_TRUE(exact[first + static_cast<std::size_t>(i)]) << "iteration " << i;
    // The neighbours of a recomputation must fail the exact comparison; otherwise a loop that
    // recomputed the residual at each iteration would pass as well.
    for (int i : {29, 31, 59, 61, 89}) EXPECT_FALSE(exact[first + static_cast<std::size_t>(i)]) << "iteration " << i;
  }
}

// Collects the iteration numbers from the progress lines. The convergence line does not match the
// format and is left out of the result, but it can still end up in last, which takes the text of
// the final message of either kind.
std::vector<int> loggedIterations(const Orvane::test::LogCapture& capture, std::string* last = nullptr) {
  std::vector<int> iterations;
  for (const auto& m : capture.messages()) {
    int iteration = 0;
    if (std::sscanf(m.message.c_str(), "CG iteration %d:", &iteration) == 1) {
      // The verbosity check sits in the helper, so it covers the progress lines of each test block
      // that calls it.
      EXPECT_EQ(m.verbosity, 4);
      iterations.push_back(iteration);
    }
    if (last) *last = m.message;
  }
  return iterations;
}

TEST(CGSolver, ProgressLines) {
  const int n = 400;
  const SparseMatrix A = Orvane::test::makeChainLaplacian(n);
  const Vector b(static_cast<std::size_t>(n), 1.0);
  struct Identity : LinearSolver {
    int SolveLinearSystem(double* z, const double* r) override { return SolveLinearSystemMultipleRHS(1, z, r); }
    int SolveLinearSystemMultipleRHS(int k, double* z, const double* r) override {
      // The 400 repeats n of the enclosing test; changing one without the other copies too little
      // or reads past the end.
      std::copy(r, r + 400 * k, z);
      return 0;
    }
    int FactorMatrix(const SparseMatrix*) override { return 0; }
  } P;

  // Block loop, verbose 1: ever sparser lines, then the convergence line.
  {
    Orvane::test::LogCapture capture;
    Vector x(static_cast<std::size_t>(n), 0.0);
    const int iterations = Orvane::blockConjugateGradient(A, P, 1, x.data(), b.data(), 1e-6, 1000, 1);
    // The list below ends at 50, so the solve has to run past that for all 14 entries to exist.
    ASSERT_GT(iterations, 50);
    std::string last;
    const auto logged = loggedIterations(capture, &last);
    ASSERT_GE(logged.size(), 14u);
    // The gaps grow from 1 to 12, roughly three tenths of the iteration number: after 29 comes 38,
    // after 38 comes 50.
    EXPECT_EQ(std::vector<int>(logged.begin(), logged.begin() + 14),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 38, 50}));
    EXPECT_LE(logged.back(), iterations);
    const std::string converged = "CG converged at iteration " + std::to_string(iterations) + " with relative M^{-1}-L2 error=";
    // Only the text up to the equals sign is compared, since the number after it depends on
    // rounding.
    EXPECT_EQ(last.substr(0, converged.size()), converged);
  }
  // verbose 2: every iteration; verbose 0: nothing.
  for (int verbose : {2, 0}) {
    Orvane::test::LogCapture capture;
    Vector x(static_cast<std::size_t>(n), 0.0);
    const int iterations = Orvane::blockConjugateGradient(A, P, 1, x.data(), b.data(), 1e-6, 1000, verbose);
    const auto logged = loggedIterations(capture);
    EXPECT_EQ(logged.size(), verbose == 0 ? 0u : static_cast<std::size_t>(iterations));
    // The extra message is the convergence line, which the helper does not count as an iteration.
    EXPECT_EQ(capture.messages().size(), verbose == 0 ? 0u : static_cast<std::size_t>(iterations) + 1);
  }
  // The single loops log every iteration when verbose is not 0; the loop with
  // a solver as preconditioner ends its line with a newline.
  {
    Orvane::test::LogCapture capture;
    CGSolver solver(&A);
    Vector x(static_cast<std::size_t>(n), 0.0);
    const int iterations = solver.SolvePreconditioned(P, x.data(), b.data(), 1e-6, 1000, 1);
    ASSERT_GT(iterations, 2);
    const auto texts = capture.texts();
    // As many messages as iterations means that this loop writes no closing convergence line,
    // unlike the block loop.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(iterations));
    // At iteration 1 the reported error is still the initial one, so the ratio is exactly 1 for
    // whatever system is solved.
    EXPECT_EQ(texts[0], "CG iteration 1: current M^{-1}-L2 error vs initial error=1\n");
    capture.clear();
    std::fill(x.begin(), x.end(), 0.0);
    // A negative verbosity logs too, as only 0 is silent. The count equals that of the identity
    // because dividing by a constant diagonal scales the residual norm and its threshold alike.
    EXPECT_EQ(solver.SolveJacobiPreconditioned(x.data(), b.data(), 1e-6, 1000, -1), iterations);
    const auto jacobi = capture.texts();
    ASSERT_EQ(jacobi.size(), static_cast<std::size_t>(iterations));
    EXPECT_EQ(jacobi[0], "CG iteration 1: current M^{-1}-L2 error vs initial error=1");
  }
}

// Several right-hand sides give, column by column, the single solves: with a
// zero start both loops stop at the same threshold. A zero column stays zero.
TEST(CGSolver, MultipleRightHandSidesEqualSingleSolves) {
  const auto problem = Orvane::test::makeGridLaplacian(23);
  const int n = problem.size();
  PreconditionedCGSolver pcg(&problem.interior, blockJacobi(problem));
  // The zero column stands at index 2 so that both k = 3 and k = 5 include it, next to columns
  // that need real iterations.
  const std::vector<Vector> columns = {problem.rightHandSide(smooth), problem.rightHandSide(linear),
                                       Vector(static_cast<std::size_t>(n), 0.0), problem.rightHandSide(bumpy),
                                       problem.rightHandSide(bowl)};
  for (int k : {3, 5}) {
    SCOPED_TRACE(k);
    Vector B(static_cast<std::size_t>(n * k)), X(B.size(), 0.0);
    for (int i = 0; i < n; ++i) {
      // Packs the columns row by row, the layout that column() takes apart again.
      for (int j = 0; j < k; ++j) B[static_cast<std::size_t>(i * k + j)] = columns[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
    }
    ASSERT_EQ(pcg.SolveLinearSystemMultipleRHS(k, X.data(), B.data()), 0);
    for (int j = 0; j < k; ++j) {
      const Vector& b = columns[static_cast<std::size_t>(j)];
      Vector single(static_cast<std::size_t>(n), 0.0);
      ASSERT_EQ(pcg.SolveLinearSystem(single.data(), b.data()), 0);
      const Vector got = column(X, k, j);
      double scale = 0;
      // For the zero column scale stays 0, so the tolerance below becomes 0 and the block result
      // has to be exactly zero.
      for (double v : single) scale = std::max(scale, std::abs(v));
      // The bound is far tighter than the solver tolerance of 1e-6. A column that went on
      // iterating after its single solve stops would move by more than this, so each column has to
      // stop on its own.
      for (int i = 0; i < n; ++i) ASSERT_NEAR(got[static_cast<std::size_t>(i)], single[static_cast<std::size_t>(i)], 1e-12 * scale) << "row " << i << ", column " << j;
      // The relative residual of the zero column would be 0/0.
      if (j != 2) {
        EXPECT_LT(relativeResidual(problem.interior, got, b), 1e-5);
      }
    }
  }
}

TEST(CGSolver, ResultDoesNotDependOnThreadCount) {
  const auto problem = Orvane::test::makeGridLaplacian(23);
  const int n = problem.size();
  const Vector b1 = problem.rightHandSide(smooth), b2 = problem.rightHandSide(bumpy);
  Vector B(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    B[2 * static_cast<std::size_t>(i)] = b1[static_cast<std::size_t>(i)];
    B[2 * static_cast<std::size_t>(i) + 1] = b2[static_cast<std::size_t>(i)];
  }
  // Solver and preconditioner are built inside the function, so their setup runs under the tested
  // thread count as well as the solves.
  auto run = [&] {
    PreconditionedCGSolver pcg(&problem.interior, blockJacobi(problem, 0, 4));
    Vector X(B.size(), 0.0), x(b1.size(), 0.0);
    EXPECT_EQ(pcg.SolveLinearSystemMultipleRHS(2, X.data(), B.data()), 0);
    EXPECT_EQ(pcg.SolveLinearSystem(x.data(), b1.data()), 0);
    // Appending the single solution to the block one lets one comparison cover both loops.
    X.insert(X.end(), x.begin(), x.end());
    return X;
  };
  // Exact equality needs sums whose order does not follow the number of threads, because
  // floating-point addition gives other bits in another order.
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, run),
            Orvane::test::withThreads(Orvane::test::kManyThreads, run));
}

// A matrix that is not positive definite drives the residual norm negative:
// the loops stop, warn, and report a failure rather than success.
TEST(CGSolver, NotPositiveDefiniteIsReportedAsFailure) {
  const auto problem = Orvane::test::makeGridLaplacian(5);
  const SparseMatrix negated = SparseMatrix::ScaledCopy(-1.0, problem.interior);
  const int n = problem.size();
  const Vector b = problem.rightHandSide(smooth);
  const std::string warning = "Warning: residualNorm2=";
  const std::string warningEnd = " is negative. Input matrix might not be SPD. Solution could be incorrect.";
  auto expectWarning = [&](const Orvane::test::LogCapture& capture) {
    const auto messages = capture.messages();
    // Exactly one message: the loop has to stop at the first negative value and not warn again at
    // each iteration.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].verbosity, -2);
    EXPECT_EQ(messages[0].message.substr(0, warning.size()), warning);
    EXPECT_EQ(messages[0].message.substr(messages[0].message.size() - warningEnd.size()), warningEnd);
  };
  {
    Orvane::test::LogCapture capture;
    CGSolver solver(&negated);
    Vector x(static_cast<std::size_t>(n), 0.0);
    // The diagonal is negative, so each term of the preconditioned norm is too: a residual entry
    // of 2 over a diagonal of -4 gives -1. A return of 0 would read as converged at the start.
    EXPECT_LT(solver.SolveLinearSystem(x.data(), b.data()), 0);
    expectWarning(capture);
  }
  // Symmetric Gauss-Seidel of a negative definite matrix is negative definite.
  PreconditionedCGSolver pcg(&negated, std::make_unique<ApproximateBlockJacobi>(&negated, problem.points, 1));
  {
    Orvane::test::LogCapture capture;
    Vector x(static_cast<std::size_t>(n), 0.0);
    EXPECT_LT(pcg.SolveLinearSystem(x.data(), b.data()), 0);
    expectWarning(capture);
  }
  {
    Orvane::test::LogCapture capture;
    Vector B(2 * static_cast<std::size_t>(n)), X(B.size(), 0.0);
    // Both columns hold the same b and turn negative together, yet expectWarning still allows only
    // one message for the whole block.
    for (int i = 0; i < n; ++i) B[2 * static_cast<std::size_t>(i)] = B[2 * static_cast<std::size_t>(i) + 1] = b[static_cast<std::size_t>(i)];
    EXPECT_LT(pcg.SolveLinearSystemMultipleRHS(2, X.data(), B.data()), 0);
    expectWarning(capture);
  }
  // NaN in the right-hand side fails every stopping test.
  Vector withNaN = b;
  // Comparisons with NaN are false, so a loop that takes "not above the threshold" for convergence
  // would report success here.
  withNaN[3] = std::numeric_limits<double>::quiet_NaN();
  PreconditionedCGSolver good(&problem.interior, blockJacobi(problem));
  Vector x(static_cast<std::size_t>(n), 0.0);
  EXPECT_LT(good.SolveLinearSystem(x.data(), withNaN.data()), 0);
  // NaN may have spread into x, which is also the next starting guess, so it is cleared to leave
  // the right-hand side as the sole source.
  std::fill(x.begin(), x.end(), 0.0);
  EXPECT_LT(good.SolveLinearSystemMultipleRHS(1, x.data(), withNaN.data()), 0);
  CGSolver jacobi(&problem.interior);
  std::fill(x.begin(), x.end(), 0.0);
  EXPECT_LT(jacobi.SolveLinearSystem(x.data(), withNaN.data()), 0);
}

TEST(CGSolver, Errors) {
  const SparseMatrix wide = Orvane::test::makeMatrix(2, 3, {{{0, 1.0}}, {{1, 1.0}}});
  Orvane::test::expectCheckFailure([&] { CGSolver solver(&wide); }, "Conjugate gradients need a square matrix, not 2x3");
  const auto problem = Orvane::test::makeGridLaplacian(4);
  const auto small = Orvane::test::makeGridLaplacian(3);
  Orvane::test::expectCheckFailure([&] { PreconditionedCGSolver(&problem.interior, blockJacobi(small)); },
                                   "The preconditioner has 8 rows, the matrix 27");
  Orvane::test::expectCheckFailure([&] { PreconditionedCGSolver(&problem.interior, nullptr); },
                                   "Conjugate gradients need a preconditioner");
  PreconditionedCGSolver pcg(&problem.interior, blockJacobi(problem));
  // 27 entries match the rows of the grid made with 4, so the count of 0 is the only thing wrong
  // with the call below.
  Vector x(27, 0.0), b(27, 1.0);
  Orvane::test::expectCheckFailure([&] { pcg.SolveLinearSystemMultipleRHS(0, x.data(), b.data()); },
                                   "Number of right-hand sides 0 must be positive");
}

}  // namespace
