// Saddle-point solves with fixed DOFs. Oracle: Eigen's dense solve of the
// bordered matrix with the fixed rows and columns taken out.
#include "Halden/LagrangeMultiplierSolver.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SparseSystems.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::sparseFromDense;

// About 2.2e-16, the spacing of doubles just above 1.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// A saddle-point system: A SPD n x n, J m x n of full row rank, C m x m
// (negative semidefinite compliance, or empty).
struct DenseSystem {
  // A C of size 0 means that there is no compliance block, and a J without rows means that there
  // are no constraints.
  Eigen::MatrixXd A, J, C;
  // Indices into the rows of A, strictly ascending because the solver under test refuses other
  // lists. Multipliers cannot be fixed this way.
  std::vector<int> fixed;

  int n() const { return static_cast<int>(A.rows()); }
  int m() const { return static_cast<int>(J.rows()); }

  /// The solution the solver must give (fixed DOFs 0, multipliers last), and
  /// the error bound of a backward-stable solve of the reduced system.
  Eigen::VectorXd solve(const Eigen::VectorXd& rhs, double& tolerance) const {
    const int size = n() + m();
    // Lays out the full matrix with A and the transposed J on top, J and C below. Without C the
    // lower right block stays zero, which makes the matrix indefinite with a zero diagonal there.
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(size, size);
    K.topLeftCorner(n(), n()) = A;
    if (m() > 0) {
      K.bottomLeftCorner(m(), n()) = J;
      K.topRightCorner(n(), m()) = J.transpose();
      if (C.size() > 0) K.bottomRightCorner(m(), m()) = C;
    }
    std::vector<int> kept;
    // Fixed indices lie below n, so the multiplier rows are kept in every case. With n = 12, m = 3
    // and two fixed DOFs, 13 of 15 indices remain.
    for (int i = 0; i < size; ++i)
      if (std::find(fixed.begin(), fixed.end(), i) == fixed.end()) kept.push_back(i);
    const int N = static_cast<int>(kept.size());
    Eigen::MatrixXd reduced(N, N);
    Eigen::VectorXd b(N);
    for (int r = 0; r < N; ++r) {
      b(r) = rhs(kept[r]);
      for (int c = 0; c < N; ++c) reduced(r, c) = K(kept[r], kept[c]);
    }
    // An LU with pivoting is used because the reduced matrix is indefinite once there are
    // constraints, which rules out a Cholesky factorization.
    const Eigen::VectorXd y = reduced.lu().solve(b);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(reduced);
    const Eigen::VectorXd sigma = svd.singularValues();
    // Scales with the condition number, the ratio of largest to smallest singular value. For N =
    // 13 and a condition number of 100 it gives about 64 * 13 * 2.2e-16 * 100 = 1.8e-11. An empty
    // system has no singular values to read, hence the separate case.
    tolerance = N == 0 ? 0.0 : 64.0 * N * kEps * sigma(0) / sigma(N - 1);
    // Fixed DOFs are not among the kept indices and so keep this zero; their entries of rhs play
    // no part.
    Eigen::VectorXd x = Eigen::VectorXd::Zero(size);
    for (int r = 0; r < N; ++r) x(kept[r]) = y(r);
    return x;
  }
};

// A and J draw from neighbouring salts, so the same arguments give the same system again and A
// does not depend on m.
DenseSystem makeSystem(int n, int m, bool compliance, std::vector<int> fixed, std::uint64_t salt) {
  DenseSystem s;
  s.A = Orvane::test::randomSpdDense(n, 0.3, salt);
  s.J = Orvane::test::randomSparseDense(m, n, 0.4, salt + 1);
  // With n = 12 the rows 0 to 3 get their 2.0 at columns 1, 4, 7 and 10. A fixed list containing
  // one of these would remove that entry from the reduced system, so new lists have to avoid them.
  for (int i = 0; i < m; ++i) s.J(i, (3 * i + 1) % n) = 2.0;  // full row rank, away from the fixed DOFs
  if (compliance) {
    s.C = Eigen::MatrixXd::Zero(m, m);
    // The sign matters: a negative diagonal adds to the negative part that the constraints
    // contribute, whereas a positive one could cancel it and leave the system singular.
    for (int i = 0; i < m; ++i) s.C(i, i) = -0.01 * (i + 1);
  }
  s.fixed = std::move(fixed);
  return s;
}

void expectSolves(LagrangeMultiplierSolver& solver, const DenseSystem& s, std::uint64_t salt) {
  const Eigen::VectorXd rhs = Orvane::test::randomSparseDense(s.n() + s.m(), 1, 1.0, salt);
  // Starts from 99 so that entries the solver fails to write show up, above all the fixed ones,
  // which must come back as exactly 0.
  Eigen::VectorXd x = Eigen::VectorXd::Constant(rhs.size(), 99.0);
  ASSERT_EQ(solver.SolveLinearSystem(x.data(), rhs.data()), 0);
  double tolerance = 0;
  const Eigen::VectorXd expected = s.solve(rhs, tolerance);
  EXPECT_LE((x - expected).norm(), tolerance * expected.norm()) << x.transpose() << "\n" << expected.transpose();
  for (int f : s.fixed) EXPECT_EQ(x(f), 0.0);
}

TEST(LagrangeMultiplierSolver, SolvesBorderedSystems) {
  struct Case {
    const char* name;
    int m;
    bool compliance;
    std::vector<int> fixed;
  };
  const Case cases[] = {
      {"A alone", 0, false, {}},
      {"A with fixed DOFs", 0, false, {0, 5, 11}},
      {"constraints", 3, false, {}},
      {"constraints and fixed DOFs", 3, false, {2, 9}},
      {"constraints with compliance and fixed DOFs", 3, true, {0, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DenseSystem s = makeSystem(12, c.m, c.compliance, c.fixed, 20);
    const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(s.J);
    const SparseMatrix C = c.compliance ? sparseFromDense(s.C) : SparseMatrix();
    // The last constructor argument decides whether the solver can take updates later. The
    // solution must be right with either setting.
    for (bool keep : {false, true}) {
      LagrangeMultiplierSolver solver(&A, c.m > 0 ? &J : nullptr, c.compliance ? &C : nullptr,
                                      static_cast<int>(s.fixed.size()), s.fixed.data(), keep);
      expectSolves(solver, s, 21);
    }
  }
}

// J with no rows or no columns (and a C beside it) counts as absent: the
// system is A alone and x has n entries.
TEST(LagrangeMultiplierSolver, EmptyConstraintBlocksCountAsAbsent) {
  const DenseSystem s = makeSystem(8, 0, false, {3}, 22);
  const SparseMatrix A = sparseFromDense(s.A);
  const SparseMatrix noRows = Orvane::test::makeMatrix(0, 8, {});
  // Has two rows, so taking its row count for the number of multipliers would make the solver
  // touch 10 entries of x where only 8 exist.
  const SparseMatrix noColumns = Orvane::test::makeMatrix(2, 0, {});
  for (const SparseMatrix* J : {&noRows, &noColumns}) {
    auto solver = LagrangeMultiplierSolver::create(&A, J, nullptr, 1, s.fixed.data(), true);
    expectSolves(*solver, s, 23);
    // Scaling and matching is wanted only for systems with constraints, so this shows that the
    // settings treat the block as absent too.
    EXPECT_FALSE(solver->GetSettings().options.scalingAndMatching);
  }
}

// Records each factorization and replaces its outcome by a programmed one.
class ProgrammedSolver : public LagrangeMultiplierSolver {
public:
  using LagrangeMultiplierSolver::LagrangeMultiplierSolver;

  // error replaces the error code of the factorization and perturbed its number of perturbed
  // pivots; {0, 0} is a clean run.
  struct Outcome {
    int error;
    int perturbed;
  };
  std::deque<Outcome> outcomes;      // consumed one per factorization; clean when empty
  std::vector<std::string> records;  // "new scaled", "reuse plain", "new vbsr90", ...
  std::vector<int> diagonalOfLastRows;

protected:
  PardisoSolver::FactorInfo FactorSystem(PardisoSolver& solver, const SparseMatrix& system) override {
    // The real factorization runs first, so a step programmed as clean leaves factors that the
    // following solve can use.
    PardisoSolver::FactorInfo info = LagrangeMultiplierSolver::FactorSystem(solver, system);
    const int* iparm = solver.GetIparm();
    // Reads the kind from the PARDISO parameters: index 10 switches scaling on, and a negative
    // value at index 36 selects the variable block format, so -90 becomes "vbsr90". Scaling is
    // tested first and wins if both are set.
    const std::string kind = iparm[10] == 1 ? "scaled" : iparm[36] != 0 ? "vbsr" + std::to_string(-iparm[36]) : "plain";
    // The count still excludes the factorization in progress, so 0 marks the first one of a newly
    // built solver and anything else means that its analysis is used again.
    records.push_back((GetSettings().factorizationCount == 0 ? "new " : "reuse ") + kind);
    const Outcome o = outcomes.empty() ? Outcome{0, 0} : outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    // Both fields are replaced even for a clean outcome, so a pivot that was really perturbed
    // cannot disturb the expected sequence.
    info.errorCode = o.error;
    info.perturbedPivots = o.perturbed;
    return info;
  }
};

// The self-tuning options as a state machine: each case sets up a system and
// runs steps (S: SetSystem, U: UpdateSystem, each followed by a solve) with
// programmed factorization outcomes, and expects the solver each
// factorization used and the final settings.
TEST(LagrangeMultiplierSolver, SettingsTuneThemselvesFromFactorizationOutcomes) {
  using Outcome = ProgrammedSolver::Outcome;
  // Besides S and U there is C, a SetSystem call that brings in constraints which the solver was
  // built without.
  struct Step {
    char action;
    std::vector<Outcome> outcomes;
  };
  // threads decides whether the block format may be chosen: cases with 8 can record "vbsr90",
  // those with 2 record "plain" instead. The last three members are the settings expected after
  // the final step.
  struct Case {
    const char* name;
    int m;
    unsigned threads;
    std::vector<Step> steps;
    std::vector<std::string> records;
    bool wantScaling;
    int streak;
    unsigned threshold;
  };
  const Step clean{'S', {}};
  const Step update{'U', {}};
  // Two set-ups and 11 updates make 13 factorizations. The second solver factors once as new and
  // ten times as reused; the next update finds it used 11 times, more than 10, and builds a plain
  // one.
  std::vector<Step> vbsrReuse{clean, clean};
  for (int i = 0; i < 11; ++i) vbsrReuse.push_back(update);
  std::vector<std::string> vbsrRecords{"new scaled", "new vbsr90"};
  for (int i = 0; i < 10; ++i) vbsrRecords.push_back("reuse vbsr90");
  vbsrRecords.push_back("new plain");

  // A step usually gives one record, but one whose unscaled factorization fails or perturbs pivots
  // gives two, the second being the immediate retry with scaling. The threshold halves as a whole
  // number: in the case with four clean steps after a perturbed pivot it goes 4, 2, 1, 0 over the
  // three plain factorizations.
  const Case cases[] = {
      {"no constraints: scaling off from the first preparation", 0, 8, {clean, update},
       {"new plain", "reuse plain"}, false, 0, 0},
      {"first constrained solver scales; a clean first factorization turns the wish off", 3, 8,
       {clean, update}, {"new scaled", "reuse scaled"}, false, 2, 1},
      {"the wish takes effect at the next rebuild; the threshold halves", 3, 2, {clean, update, clean},
       {"new scaled", "reuse scaled", "new plain"}, false, 0, 0},
      {"a perturbed pivot with scaling raises the threshold to 4", 3, 8, {{'S', {{0, 1}}}, clean},
       {"new scaled", "new scaled"}, false, 4, 4},
      {"threshold halves after each clean first factorization without scaling", 3, 2,
       {{'S', {{0, 1}}}, clean, clean, clean, clean},
       {"new scaled", "new scaled", "new plain", "new plain", "new plain"}, false, 0, 0},
      {"block format for a solver replacing one factored once, on more than 4 threads", 3, 8, {clean, clean},
       {"new scaled", "new vbsr90"}, false, 0, 0},
      {"a block-format solver used more than 10 times is rebuilt without it", 3, 8, vbsrReuse, vbsrRecords, false,
       0, 0},
      {"an error without scaling rebuilds at once with scaling", 3, 8, {clean, {'S', {{-4, 0}, {0, 0}}}},
       {"new scaled", "new vbsr90", "new scaled"}, true, 2, 4},
      {"perturbed pivots without scaling rebuild at once with scaling", 3, 2, {clean, {'S', {{0, 3}, {0, 0}}}},
       {"new scaled", "new plain", "new scaled"}, true, 2, 4},
      {"constraints that appear later leave the wish as it was", 0, 8, {clean, {'C', {}}},
       {"new plain", "new vbsr90"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DenseSystem s = makeSystem(10, c.m, false, {}, 30);
    // The same size and salt give the same A as in s, so its J fits the matrix already set up when
    // a C step adds the constraints.
    const DenseSystem constrained = makeSystem(10, 3, false, {}, 30);
    const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(constrained.J);
    // Factoring has to wait for the first solve. During base-class construction the call would
    // reach the base FactorSystem, and neither the record nor the programmed outcome would take
    // effect.
    ProgrammedSolver solver(&A, c.m > 0 ? &J : nullptr, nullptr, 0, nullptr, true);
    solver.GetSettings().threadCount = c.threads;
    bool first = true;
    for (const Step& step : c.steps) {
      // The constructor has already set the system, so the first S step only solves; calling
      // SetSystem again would count as a rebuild.
      if (!first && step.action == 'S') solver.SetSystem(&A, c.m > 0 ? &J : nullptr, nullptr);
      if (step.action == 'U') solver.UpdateSystem(&A, c.m > 0 ? &J : nullptr, nullptr);
      if (step.action == 'C') solver.SetSystem(&A, &J, nullptr);  // the constraints appear
      first = false;
      solver.outcomes.assign(step.outcomes.begin(), step.outcomes.end());
      // A C step adds 3 multipliers to the 10 DOFs, so its vectors need 13 entries although c.m is
      // 0.
      std::vector<double> x(static_cast<std::size_t>(10 + (step.action == 'C' ? 3 : c.m)));
      const std::vector<double> rhs(x.size(), 1.0);
      ASSERT_EQ(solver.SolveLinearSystem(x.data(), rhs.data()), 0);
      // A leftover outcome would mean that fewer factorizations ran than the step programmed, for
      // example that a retry did not happen.
      EXPECT_TRUE(solver.outcomes.empty());
    }
    EXPECT_EQ(solver.records, c.records);
    const LagrangeMultiplierSolver::Settings& settings = solver.GetSettings();
    EXPECT_EQ(settings.wantScalingAndMatching, c.wantScaling);
    EXPECT_EQ(settings.scalingStreak, c.streak);
    EXPECT_EQ(settings.scalingThreshold, c.threshold);
  }
}

// A factorization that still fails after the rebuild with scaling is returned
// by the solve (x untouched), and the next solve factors again.
TEST(LagrangeMultiplierSolver, FactorizationFailureAfterTheRetryIsReturned) {
  const DenseSystem s = makeSystem(10, 3, false, {5}, 40);
  const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(s.J);
  ProgrammedSolver solver(&A, &J, nullptr, 1, s.fixed.data(), true);
  // Two threads keep the block format out, so the rebuild is recorded as "new plain".
  solver.GetSettings().threadCount = 2;
  expectSolves(solver, s, 41);  // the wish for scaling goes off
  solver.SetSystem(&A, &J, nullptr);
  // The first outcome fails the plain factorization and the second fails the retry with scaling,
  // so nothing is left to fall back on.
  solver.outcomes = {{-4, 0}, {-4, 0}};
  Orvane::test::LogCapture capture;
  std::vector<double> x(13, 7.0);
  const std::vector<double> rhs(13, 1.0);
  EXPECT_EQ(solver.SolveLinearSystem(x.data(), rhs.data()), -4);
  // The failure has to be noticed before anything is written to x, fixed DOFs and multipliers
  // included.
  EXPECT_EQ(x, std::vector<double>(13, 7.0));
  // Two factorizations failed but only the final result is logged, once per solve.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Linear solver failed with error code -4\n"}));
  EXPECT_EQ(capture.messages()[0].verbosity, -3);
  EXPECT_EQ(solver.records, (std::vector<std::string>{"new scaled", "new plain", "new scaled"}));
  expectSolves(solver, s, 42);
  // The solver built for the retry is kept with its analysis, so the next solve factors its values
  // again and does not start over.
  EXPECT_EQ(solver.records.back(), "reuse scaled");
}

// The same with a real failure: values that are not finite are refused by the
// factorization; finite ones factor again with the same analysis.
TEST(LagrangeMultiplierSolver, NonFiniteValuesFailTheSolveUntilReplaced) {
  const DenseSystem s = makeSystem(10, 3, false, {}, 43);
  const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(s.J);
  auto solver = LagrangeMultiplierSolver::create(&A, &J, nullptr, 0, nullptr, true);
  expectSolves(*solver, s, 44);
  // Copies the values, so the NaN goes into broken alone and A can still supply finite numbers for
  // the repair.
  SparseMatrix broken(A, SparseMatrix::CopyDataTag{});
  broken.GetValues()[0] = std::numeric_limits<double>::quiet_NaN();
  // A null block means that its values stay as they were, here those of J.
  solver->UpdateSystem(&broken, nullptr, nullptr);
  Orvane::test::LogCapture capture;
  std::vector<double> x(13, 0.0);
  const std::vector<double> rhs(13, 1.0);
  EXPECT_EQ(solver->SolveLinearSystem(x.data(), rhs.data()), -1);
  EXPECT_EQ(capture.texts().back(), "Linear solver failed with error code -1\n");
  // The solve alone would go on failing: the NaN stays in the assembled system until an update
  // overwrites it.
  solver->UpdateSystem(&A, nullptr, nullptr);
  expectSolves(*solver, s, 45);
}

// Updates copy new values through the cached maps and keep the analysis;
// SetSystem starts over.
TEST(LagrangeMultiplierSolver, UpdatesReuseTheAnalysis) {
  DenseSystem s = makeSystem(12, 4, true, {2, 6}, 50);
  const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(s.J), C = sparseFromDense(s.C);
  ProgrammedSolver solver(&A, &J, &C, 2, s.fixed.data(), true);
  expectSolves(solver, s, 51);

  // New values on the same patterns, one block at a time and all at once.
  DenseSystem next = s;
  // The copies keep the sparsity patterns of the originals and only their values are scaled, which
  // is what lets updates reuse the analysis.
  SparseMatrix A2(A, SparseMatrix::CopyDataTag{}), J2(J, SparseMatrix::CopyDataTag{}), C2(C, SparseMatrix::CopyDataTag{});
  A2.ScalarMultiply(2.0);
  next.A *= 2.0;
  // Does the same for the values as the UpdateSystem calls below, and the next factorization is
  // recorded as a reuse too.
  solver.UpdateSystemValues(&A2, nullptr, nullptr);
  expectSolves(solver, next, 52);
  J2.ScalarMultiply(-0.5);
  next.J *= -0.5;
  // Updates add up: A stays doubled from the step before while J changes, and next follows the
  // same steps in dense form.
  solver.UpdateSystem(nullptr, &J2, nullptr);
  expectSolves(solver, next, 53);
  C2.ScalarMultiply(3.0);
  next.C *= 3.0;
  solver.UpdateSystem(nullptr, nullptr, &C2);
  expectSolves(solver, next, 54);
  // Goes back to the original values in one call, which would expose a value left over from the
  // separate updates.
  solver.UpdateSystem(&A, &J, &C);
  expectSolves(solver, s, 55);
  EXPECT_EQ(solver.records, (std::vector<std::string>{"new scaled", "reuse scaled", "reuse scaled", "reuse scaled",
                                                      "reuse scaled"}));

  solver.SetSystem(&A2, &J2, &C2);
  expectSolves(solver, next, 56);
  // Only the leading "new " is checked, because the thread count is not set in this test and
  // decides between the plain and the block format.
  EXPECT_EQ(solver.records.back().rfind("new ", 0), 0u);
}

// Keeps the matrix last handed to the direct solver (1-based upper triangle).
class Exporting : public LagrangeMultiplierSolver {
public:
  using LagrangeMultiplierSolver::LagrangeMultiplierSolver;
  // Copies, since the solver owns its arrays. Each factorization overwrites them, so they show the
  // latest one.
  std::vector<int> offsets, columns;
  std::vector<double> values;

protected:
  PardisoSolver::FactorInfo FactorSystem(PardisoSolver& solver, const SparseMatrix& system) override {
    PardisoSolver::FactorInfo info = LagrangeMultiplierSolver::FactorSystem(solver, system);
    // There is one offset more than rows, the last marking the end of the entries.
    offsets.assign(solver.GetRowOffsets(), solver.GetRowOffsets() + solver.GetNumRows() + 1);
    columns.assign(solver.GetColumnIndices(), solver.GetColumnIndices() + solver.GetNumEntries());
    values.assign(solver.GetValues(), solver.GetValues() + solver.GetNumEntries());
    return info;
  }
};

TEST(LagrangeMultiplierSolver, MultiplierRowsKeepTheirZeroDiagonal) {
  const DenseSystem s = makeSystem(6, 2, false, {0}, 60);
  const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(s.J);
  // One of 6 DOFs is fixed, so 5 free DOFs and 2 multipliers give 7 rows and 8 offsets.
  Exporting solver(&A, &J, nullptr, 1, s.fixed.data(), false);
  ASSERT_EQ(solver.Factor(), 0);
  ASSERT_EQ(solver.offsets.size(), 8u);
  // Offsets and columns count from 1: subtracting 1 gives the position of the first entry of row
  // r, and its column has to read r + 1.
  for (int r = 0; r < 7; ++r) EXPECT_EQ(solver.columns[solver.offsets[r] - 1], r + 1);  // led by the diagonal
  // Rows 5 and 6 are the multipliers, after the five free DOFs. Their zeros must be stored
  // explicitly, because PARDISO expects each diagonal entry of a symmetric matrix to be present.
  EXPECT_EQ(solver.values[solver.offsets[5] - 1], 0.0);
  EXPECT_EQ(solver.values[solver.offsets[6] - 1], 0.0);
}

// Updated values reach the direct solver bit for bit alike with 1 and 15
// threads.
TEST(LagrangeMultiplierSolver, UpdatedSystemDoesNotDependOnTheThreadCount) {
  const DenseSystem s = makeSystem(300, 40, true, {3, 101, 299}, 61);
  const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(s.J), C = sparseFromDense(s.C);
  SparseMatrix A2(A, SparseMatrix::CopyDataTag{}), J2(J, SparseMatrix::CopyDataTag{}), C2(C, SparseMatrix::CopyDataTag{});
  A2.ScalarMultiply(1.5);
  J2.ScalarMultiply(0.7);
  C2.ScalarMultiply(2.0);
  // Construction, both factorizations and the update all run under the given thread count. The
  // returned arrays come from the second factorization, after the update.
  const auto exported = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      Exporting solver(&A, &J, &C, 3, s.fixed.data(), true);
      EXPECT_EQ(solver.Factor(), 0);
      solver.UpdateSystem(&A2, &J2, &C2);
      EXPECT_EQ(solver.Factor(), 0);
      return std::make_tuple(solver.offsets, solver.columns, solver.values);
    });
  };
  const auto few = exported(Orvane::test::kFewThreads);
  // Compares offsets, columns and values without a tolerance, so even a difference in the last bit
  // fails.
  EXPECT_EQ(few, exported(Orvane::test::kManyThreads));
  // And they are the values of a freshly built system.
  Exporting fresh(&A2, &J2, &C2, 3, s.fixed.data(), false);
  // This solver is built from the scaled matrices directly and keeps no update data, so it shows
  // what the update should have written, independently of the cached maps.
  ASSERT_EQ(fresh.Factor(), 0);
  EXPECT_EQ(few, std::make_tuple(fresh.offsets, fresh.columns, fresh.values));
}

TEST(LagrangeMultiplierSolver, EverythingFixedLeavesNothingToFactor) {
  const DenseSystem s = makeSystem(3, 0, false, {0, 1, 2}, 70);
  const SparseMatrix A = sparseFromDense(s.A);
  LagrangeMultiplierSolver solver(&A, nullptr, nullptr, 3, s.fixed.data(), true);
  // Preset to 5 so that the zeros expected below must have been written by the solver. The nonzero
  // right-hand side must not reach x either.
  double x[3] = {5, 5, 5};
  const double rhs[3] = {1, 2, 3};
  EXPECT_EQ(solver.SolveLinearSystem(x, rhs), 0);
  EXPECT_EQ(std::vector<double>(x, x + 3), std::vector<double>(3, 0.0));
}

TEST(LagrangeMultiplierSolver, RefusesSystemsThatDoNotFit) {
  const DenseSystem s = makeSystem(6, 2, true, {}, 80);
  const SparseMatrix A = sparseFromDense(s.A), J = sparseFromDense(s.J), C = sparseFromDense(s.C);
  const SparseMatrix wideJ = sparseFromDense(Eigen::MatrixXd::Ones(2, 7));
  // Has the same 6x6 size as A but is much denser, 0.9 against 0.3, so the number of entries is
  // what gives it away.
  const SparseMatrix otherA = sparseFromDense(Orvane::test::randomSpdDense(6, 0.9, 81));
  // The first list breaks only the order. The second is ascending but reaches 6, one past the last
  // DOF of a 6x6 matrix.
  const std::vector<int> descending{3, 1}, outside{2, 6};
  using Orvane::test::expectCheckFailure;
  expectCheckFailure([&] { LagrangeMultiplierSolver x(&A, nullptr, &C, 0, nullptr, true); },
                     "A compliance block needs a constraint matrix");
  expectCheckFailure([&] { LagrangeMultiplierSolver x(&A, &wideJ, nullptr, 0, nullptr, true); },
                     "The constraint matrix must have 6 columns, not 7");
  expectCheckFailure([&] { LagrangeMultiplierSolver x(&A, nullptr, nullptr, 2, descending.data(), true); },
                     "Fixed DOFs must be strictly ascending; 1 follows 3");
  expectCheckFailure([&] { LagrangeMultiplierSolver x(&A, nullptr, nullptr, 2, outside.data(), true); },
                     "Fixed DOFs must lie within 0..5; the list runs from 2 to 6");

  LagrangeMultiplierSolver plain(&A, &J, nullptr, 0, nullptr, false);
  // The matrix itself would fit; the refusal comes from the false passed to the constructor.
  expectCheckFailure([&] { plain.UpdateSystem(&A, nullptr, nullptr); },
                     "UpdateSystem needs a Lagrange-multiplier solver built to keep its updates");

  // A refused update leaves the system as it was.
  LagrangeMultiplierSolver solver(&A, &J, nullptr, 0, nullptr, true);
  DenseSystem withoutC = s;
  // An empty C makes solve() leave the lower right block zero, matching a solver that was given no
  // compliance block.
  withoutC.C.resize(0, 0);
  expectSolves(solver, withoutC, 82);
  expectCheckFailure([&] { solver.UpdateSystem(&A, &J, &C); },
                     "The compliance block update is 2x2; the system was set up without one");
  expectCheckFailure([&] { solver.UpdateSystem(&otherA, nullptr, nullptr); },
                     "The system matrix update is 6x6 with " + std::to_string(otherA.GetNumEntries()) +
                         " entries; the system was set up with 6x6 and " + std::to_string(A.GetNumEntries()));
  // Had values of otherA been copied before the check refused them, or had C been taken in, this
  // solve would give a different answer.
  expectSolves(solver, withoutC, 83);
}

}  // namespace
