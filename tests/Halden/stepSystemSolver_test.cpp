#include "Halden/stepSystemSolver.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"
#include "fixtures/SmallSystems.h"
#include "fixtures/SparseMatrixHelpers.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Halden::SparseMatrix;
using Orvane::test::EntryRows;
using Orvane::test::makeMatrix;
using Orvane::test::sparseOf;
using Orvane::test::toDense;

// Oracle: the bordered system [A Jᵀ; J G] solved densely with full pivoting.
VectorXd denseSolve(const SparseMatrix& A, const SparseMatrix* J, const SparseMatrix* G, const VectorXd& rhs) {
  const Eigen::Index n = A.GetNumRows();
  const Eigen::Index m = J ? J->GetNumRows() : 0;
  MatrixXd K = MatrixXd::Zero(n + m, n + m);
  K.topLeftCorner(n, n) = toDense(A);
  if (m > 0) {
    const MatrixXd dJ = toDense(*J);
    K.bottomLeftCorner(m, n) = dJ;
    K.topRightCorner(n, m) = dJ.transpose();
    if (G) K.bottomRightCorner(m, m) = toDense(*G);
  }
  return K.fullPivLu().solve(rhs);
}

struct Case {
  std::string name;
  EntryRows J;
  EntryRows G;  // empty: no compliance block; else the whole diagonal stored, as the solver needs
  int pinned;
  int remaining;
};

// Single-entry rows without compliance leave the factored system as fixed
// DOFs; the solution and every multiplier must equal the bordered solve's.
TEST(StepSystemSolver, PinnedRowsSolveAsTheBorderedSystem) {
  const int n = 12;
  const std::vector<Case> cases = {
      {"no rows", {}, {}, 0, 0},
      {"pins only", {{{0, 2.0}}, {{3, -0.5}}, {{7, 1.0}}}, {}, 3, 0},
      {"pins beside a row through a pinned DOF",
       {{{1, 1.0}, {3, -1.0}}, {{3, 0.25}}, {{4, 0.0}, {6, 3.0}}, {{9, 1.0}, {10, 1.0}, {11, -2.0}}},
       {},
       2,
       2},
      {"rounding-level entries beside a pin", {{{3, 1.0}, {4, 1e-17}}, {{6, 2.0}, {7, 1e-9}}}, {}, 1, 1},
      {"compliant single-entry row stays",
       {{{5, 1.0}}, {{2, 4.0}}, {{8, 1.0}, {0, 0.5}}},
       {{{0, -0.1}}, {{1, 0.0}}, {{2, 0.0}}},
       1,
       2},
  };
  auto rng = Orvane::test::seededEngine(2101);
  StepSystemSolver solver;  // one solver through every case: new pins, patterns and sizes
  for (const Case& c : cases) {
    const MatrixXd dense = Orvane::test::randomSymmetric(n, rng, 14.0, 0.3);
    for (int round = 0; round < 2; ++round) {
      const SparseMatrix A = sparseOf(dense * (1.0 + 0.5 * round));
      const int m = static_cast<int>(c.J.size());
      const SparseMatrix J = makeMatrix(m, n, c.J);
      EntryRows gRows = c.G;
      gRows.resize(static_cast<std::size_t>(m));
      const SparseMatrix G = makeMatrix(m, m, gRows);
      const SparseMatrix* pJ = m > 0 ? &J : nullptr;
      const SparseMatrix* pG = c.G.empty() ? nullptr : &G;
      // The second round has new values of the same patterns.
      ASSERT_EQ(solver.update(A, pJ, pG, round == 0), 0) << c.name;
      EXPECT_EQ(solver.statistics().pinnedRows, c.pinned) << c.name;
      EXPECT_EQ(solver.statistics().remainingRows, c.remaining) << c.name;
      const std::vector<double> rhs = Orvane::test::randomValues(static_cast<std::size_t>(n + m), 1.0, 2102 + round);
      std::vector<double> y(rhs.size(), -7.0);
      ASSERT_EQ(solver.solve(rhs.data(), y.data()), 0) << c.name;
      const VectorXd expected =
          denseSolve(A, pJ, pG, Eigen::Map<const VectorXd>(rhs.data(), static_cast<Eigen::Index>(rhs.size())));
      const VectorXd got = Eigen::Map<const VectorXd>(y.data(), static_cast<Eigen::Index>(y.size()));
      EXPECT_LE((got - expected).norm(), 1e-12 * expected.norm() * (n + m)) << c.name << " round " << round;
    }
  }
}

// Each system is solved twice over: by the solver under test and densely.
// Earlier factors may answer a system only when it differs in A's values;
// a refused or failed iteration refactors, and every answer is the dense one.
TEST(StepSystemSolver, EarlierFactorsServeUntilARuleForcesARefactor) {
  const int n = 30;
  auto rng = Orvane::test::seededEngine(2111);
  const MatrixXd base = Orvane::test::randomSymmetric(n, rng, 40.0, 0.2);
  // Changes of the values on base's pattern.
  const MatrixXd onPattern = (base.array() != 0.0).cast<double>().matrix();
  const MatrixXd nearby = base + 1e-3 * Orvane::test::randomSymmetric(n, rng, 1.0, 1.0).cwiseProduct(onPattern);
  const MatrixXd far = base + 30.0 * Orvane::test::randomSymmetric(n, rng, 1.0, 1.0).cwiseAbs().cwiseProduct(onPattern);
  const MatrixXd nearFar = far + 1e-3 * Orvane::test::randomSymmetric(n, rng, 1.0, 1.0).cwiseProduct(onPattern);
  const EntryRows rows = {{{1, 1.0}, {2, -1.0}}, {{4, 2.0}}, {{5, 1.0}, {9, 0.5}, {20, 1.0}}, {{11, -1.0}}};
  EntryRows movedRows = rows;
  movedRows[0][1].second = -0.5;
  MatrixXd wider = base;
  wider(0, n - 1) = wider(n - 1, 0) = 0.5;

  struct Step {
    std::string name;
    MatrixXd A;
    EntryRows J;
    bool patternChanged;
    int maxIterations;
    bool reused;
    bool attempted;  // the earlier factors were tried and failed
  };
  // Each refused iteration follows a direct solve, which foretells nothing
  // about the cap.
  const std::vector<Step> steps = {
      {"first system", base, rows, true, StepSystemSolver::kMaxIterations, false, false},
      {"nearby values", nearby, rows, false, StepSystemSolver::kMaxIterations, true, false},
      {"changed constraint row", far, movedRows, false, StepSystemSolver::kMaxIterations, false, false},
      {"no convergence within the cap", nearFar, movedRows, false, 1, false, true},
      {"no longer positive definite", -far, movedRows, false, StepSystemSolver::kMaxIterations, false, true},
      {"new pattern", wider, movedRows, true, StepSystemSolver::kMaxIterations, false, false},
  };
  StepSystemSolver solver;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& step = steps[k];
    const SparseMatrix A = sparseOf(step.A);
    const SparseMatrix J = makeMatrix(static_cast<int>(step.J.size()), n, step.J);
    solver.setMaxIterations(step.maxIterations);
    const StepSystemSolver::Statistics before = solver.statistics();
    const int tunedBefore = solver.lagrangeSolver() ? solver.lagrangeSolver()->GetSettings().factorizationCount : 0;
    ASSERT_EQ(solver.update(A, &J, nullptr, step.patternChanged), 0) << step.name;
    const std::vector<double> rhs =
        Orvane::test::randomValues(static_cast<std::size_t>(n + J.GetNumRows()), 1.0, 2112 + k);
    std::vector<double> y(rhs.size());
    ASSERT_EQ(solver.solve(rhs.data(), y.data()), 0) << step.name;
    const StepSystemSolver::Statistics& after = solver.statistics();
    EXPECT_EQ(after.reusedSolves - before.reusedSolves, step.reused ? 1 : 0) << step.name;
    EXPECT_EQ(after.factorizations - before.factorizations, step.reused ? 0 : 1) << step.name;
    if (!step.reused) {
      EXPECT_EQ(after.preconditionerSolves > before.preconditionerSolves, step.attempted) << step.name;
    }
    if (step.reused) {
      EXPECT_GE(after.preconditionedIterations - before.preconditionedIterations, 1) << step.name;
      // The self-tuning options count only the factorizations really done.
      EXPECT_EQ(solver.lagrangeSolver()->GetSettings().factorizationCount, tunedBefore) << step.name;
    }
    const VectorXd expected =
        denseSolve(A, &J, nullptr, Eigen::Map<const VectorXd>(rhs.data(), static_cast<Eigen::Index>(rhs.size())));
    const VectorXd got = Eigen::Map<const VectorXd>(y.data(), static_cast<Eigen::Index>(y.size()));
    EXPECT_LE((got - expected).norm(), 1e-11 * expected.norm()) << step.name;
  }
}

// A reused solve that needed every iteration the cap allows foretells one
// that exceeds it: the next update factors at once instead of trying the
// earlier factors and failing. One iteration more of cap and they serve.
TEST(StepSystemSolver, ASolveThatNeededTheWholeCapRefactorsAtTheNextUpdate) {
  const int n = 30;
  auto rng = Orvane::test::seededEngine(2121);
  const MatrixXd base = Orvane::test::randomSymmetric(n, rng, 40.0, 0.2);
  const MatrixXd onPattern = (base.array() != 0.0).cast<double>().matrix();
  const MatrixXd first = base + 1e-3 * Orvane::test::randomSymmetric(n, rng, 1.0, 1.0).cwiseProduct(onPattern);
  const MatrixXd second = base + 2e-3 * Orvane::test::randomSymmetric(n, rng, 1.0, 1.0).cwiseProduct(onPattern);
  const EntryRows rows = {{{1, 1.0}, {2, -1.0}}, {{5, 1.0}, {9, 0.5}}};
  const SparseMatrix J = makeMatrix(static_cast<int>(rows.size()), n, rows);
  const std::vector<double> rhs = Orvane::test::randomValues(static_cast<std::size_t>(n + J.GetNumRows()), 1.0, 2122);
  std::vector<double> y(rhs.size());
  for (const int extra : {0, 1}) {
    Orvane::test::LogCapture log(corelog::Verbosity_PERF);
    StepSystemSolver solver;
    ASSERT_EQ(solver.update(sparseOf(base), &J, nullptr, true), 0);
    ASSERT_EQ(solver.solve(rhs.data(), y.data()), 0);
    const SparseMatrix A1 = sparseOf(first);
    ASSERT_EQ(solver.update(A1, &J, nullptr, false), 0);
    ASSERT_EQ(solver.solve(rhs.data(), y.data()), 0);
    ASSERT_EQ(solver.statistics().reusedSolves, 1);
    const int needed = static_cast<int>(solver.statistics().preconditionedIterations);
    ASSERT_GE(needed, 1);

    solver.setMaxIterations(needed + extra);
    const StepSystemSolver::Statistics before = solver.statistics();
    const SparseMatrix A2 = sparseOf(second);
    ASSERT_EQ(solver.update(A2, &J, nullptr, false), 0);
    const bool foretold = extra == 0;
    EXPECT_EQ(solver.statistics().factorizations - before.factorizations, foretold ? 1 : 0) << extra;
    ASSERT_EQ(solver.solve(rhs.data(), y.data()), 0);
    const StepSystemSolver::Statistics& after = solver.statistics();
    EXPECT_EQ(after.reusedSolves - before.reusedSolves, foretold ? 0 : 1) << extra;
    if (foretold) {
      EXPECT_EQ(after.preconditionerSolves, before.preconditionerSolves);
    }
    const std::string line =
        "Linear solve: refactoring (the last preconditioned solve needed all " + std::to_string(needed) + " iterations)";
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), line), foretold ? 1 : 0) << extra;
    const VectorXd expected =
        denseSolve(A2, &J, nullptr, Eigen::Map<const VectorXd>(rhs.data(), static_cast<Eigen::Index>(rhs.size())));
    const VectorXd got = Eigen::Map<const VectorXd>(y.data(), static_cast<Eigen::Index>(y.size()));
    EXPECT_LE((got - expected).norm(), 1e-11 * expected.norm()) << extra;
  }
}

// Without constraint rows a reused solve starts from the best combination of
// the solutions since the last factorization. Oracle: every system here has
// the same solution x, so that start answers it up to rounding and at most
// one iteration polishes it; from zero it would take several.
TEST(StepSystemSolver, ReusedSolvesWithoutConstraintRowsStartFromEarlierSolutions) {
  const int n = 40;
  auto rng = Orvane::test::seededEngine(2131);
  const MatrixXd base = Orvane::test::randomSymmetric(n, rng, 40.0, 0.2);
  const MatrixXd onPattern = (base.array() != 0.0).cast<double>().matrix();
  const MatrixXd change = Orvane::test::randomSymmetric(n, rng, 1.0, 1.0).cwiseProduct(onPattern);
  const std::vector<double> xs = Orvane::test::randomValues(static_cast<std::size_t>(n), 1.0, 2132);
  const VectorXd x = Eigen::Map<const VectorXd>(xs.data(), n);
  StepSystemSolver solver;
  for (int k = 0; k < 4; ++k) {
    const MatrixXd dense = base + 1e-3 * k * change;
    const SparseMatrix A = sparseOf(dense);
    const VectorXd b = dense * x;
    const StepSystemSolver::Statistics before = solver.statistics();
    ASSERT_EQ(solver.update(A, nullptr, nullptr, k == 0), 0);
    std::vector<double> y(static_cast<std::size_t>(n));
    ASSERT_EQ(solver.solve(b.data(), y.data()), 0);
    const StepSystemSolver::Statistics& after = solver.statistics();
    EXPECT_EQ(after.reusedSolves - before.reusedSolves, k == 0 ? 0 : 1) << k;
    EXPECT_LE(after.preconditionerSolves - before.preconditionerSolves, 1) << k;
    EXPECT_LE((Eigen::Map<const VectorXd>(y.data(), n) - x).norm(), 1e-12 * x.norm()) << k;
  }
}

// The cap from the factorization's costs changes when earlier factors serve,
// never what a system that cannot be solved gives. Oracle: the fixed cap of
// before, through the same systems: a constraint set that conflicts with
// itself (singular), then a matrix that is no longer positive definite, each
// with the same status, solution bits and log lines.
TEST(StepSystemSolver, SingularAndIndefiniteSystemsRefactorOrFailAsWithTheFixedCap) {
  const int n = 30;
  auto rng = Orvane::test::seededEngine(2141);
  const MatrixXd base = Orvane::test::randomSymmetric(n, rng, 40.0, 0.2);
  const MatrixXd onPattern = (base.array() != 0.0).cast<double>().matrix();
  const MatrixXd nearby = base + 1e-3 * Orvane::test::randomSymmetric(n, rng, 1.0, 1.0).cwiseProduct(onPattern);
  const EntryRows rows = {{{1, 1.0}, {2, -1.0}}, {{5, 1.0}, {9, 0.5}}};
  // The second and third rows ask the same of the solution twice.
  const EntryRows conflicting = {{{1, 1.0}, {2, -1.0}}, {{5, 1.0}, {9, 0.5}}, {{5, 2.0}, {9, 1.0}}};
  struct Step {
    MatrixXd A;
    EntryRows J;
    bool patternChanged;
  };
  const std::vector<Step> steps = {
      {base, rows, true}, {nearby, rows, false}, {nearby, conflicting, true}, {-nearby, conflicting, false}};
  struct Outcome {
    std::vector<int> statuses;
    std::vector<std::vector<double>> solutions;
    std::vector<std::string> lines;
    long factorizations = 0;
  };
  const auto run = [&](bool fixedCap) {
    Orvane::test::LogCapture log(corelog::Verbosity_PERF);
    StepSystemSolver solver;
    if (fixedCap) solver.setMaxIterations(StepSystemSolver::kMaxIterations);
    Outcome out;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const SparseMatrix A = sparseOf(steps[k].A);
      const SparseMatrix J = makeMatrix(static_cast<int>(steps[k].J.size()), n, steps[k].J);
      int status = solver.update(A, &J, nullptr, steps[k].patternChanged);
      const std::vector<double> rhs =
          Orvane::test::randomValues(static_cast<std::size_t>(n + J.GetNumRows()), 1.0, 2142 + k);
      std::vector<double> y(rhs.size(), 0.0);
      if (status == 0) status = solver.solve(rhs.data(), y.data());
      out.statuses.push_back(status);
      out.solutions.push_back(y);
    }
    out.lines = log.texts();
    out.factorizations = solver.statistics().factorizations;
    return out;
  };
  const Outcome fromCosts = run(false);
  const Outcome fixed = run(true);
  EXPECT_EQ(fromCosts.statuses, fixed.statuses);
  EXPECT_EQ(fromCosts.solutions, fixed.solutions);
  EXPECT_EQ(fromCosts.lines, fixed.lines);
  EXPECT_EQ(fromCosts.factorizations, fixed.factorizations);
  // The nearby system reuses; the conflicting one refactors, and the earlier
  // factors refuse the indefinite one, which then refactors too.
  EXPECT_EQ(fixed.statuses, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(fixed.lines, (std::vector<std::string>{
                             "Linear solve: earlier factors, 3 preconditioned iterations",
                             "Linear solve: refactoring after 1 preconditioned iterations (not positive definite)"}));
}

}  // namespace
