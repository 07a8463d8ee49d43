// Oracle: the bound-constrained optimum of a small strictly convex quadratic
// found by enumerating every assignment of the variables to free, lower and
// upper, solving each reduced system densely and keeping the best feasible
// one.
#include <igl/active_set.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixtures/Random.h"

namespace {

using Eigen::SparseMatrix;
using Eigen::VectorXd;
using Eigen::VectorXi;

// Zero rows mean no linear constraints; the empty vector likewise means no right-hand side or no
// bound on that side.
const SparseMatrix<double> kNone;
const VectorXd kEmpty;

igl::SolverStatus solve(const SparseMatrix<double>& A, const VectorXd& B, const VectorXi& known, const VectorXd& Y,
                        const VectorXd& lx, const VectorXd& ux, const igl::active_set_params& params, VectorXd& Z) {
  // The two pairs of empty arguments are the equality and the inequality constraints, which leaves
  // the known values and the box.
  return igl::active_set(A, B, known, Y, kNone, kEmpty, kNone, kEmpty, lx, ux, params, Z);
}

TEST(ActiveSet, OneVariableBelowItsUpperBound) {
  // (x - 2)² = x² - 4x + 4: A = 2, B = -4.
  SparseMatrix<double> A(1, 1);
  // The energy is ½·A·x² + B·x, so these values give x² - 4x; the constant 4 doesn't move the
  // minimum. The free minimum is at 4 / 2 = 2, above the upper bound of 1, so the answer is the
  // bound itself.
  A.insert(0, 0) = 2.0;
  const VectorXd B = VectorXd::Constant(1, -4.0), upper = VectorXd::Constant(1, 1.0);
  igl::active_set_params params;
  VectorXd Z;
  EXPECT_EQ(solve(A, B, VectorXi(), kEmpty, kEmpty, upper, params, Z), igl::SOLVER_STATUS_CONVERGED);
  ASSERT_EQ(Z.size(), 1);
  EXPECT_EQ(Z[0], 1.0);

  // Cut after the first solve: the unbounded minimum, finite.
  params.max_iter = 1;
  // An empty Z means no starting point; the previous result of 1 would otherwise be taken as one.
  Z.resize(0);
  EXPECT_EQ(solve(A, B, VectorXi(), kEmpty, kEmpty, upper, params, Z), igl::SOLVER_STATUS_MAX_ITER);
  ASSERT_EQ(Z.size(), 1);
  // The single solve runs before the bound has been activated, so the result may break it. Callers
  // that get MAX_ITER can't rely on the box being kept.
  EXPECT_EQ(Z[0], 2.0);

  // A start at the bound activates it at once.
  Z = VectorXd::Constant(1, 1.0);
  EXPECT_EQ(solve(A, B, VectorXi(), kEmpty, kEmpty, upper, params, Z), igl::SOLVER_STATUS_CONVERGED);
  EXPECT_EQ(Z[0], 1.0);
}

struct Enumerated {
  VectorXd z;
  // Stays infinite if no assignment is feasible, which the test checks before it uses the result.
  double energy = std::numeric_limits<double>::infinity();
};

Enumerated enumerateActiveSets(const Eigen::MatrixXd& A, const VectorXd& B, int known, double knownValue) {
  const int n = static_cast<int>(B.size());
  Enumerated best;
  int assignments = 1;
  // Three states per variable: 3⁴ = 81 assignments for four variables.
  for (int i = 0; i < n; ++i) assignments *= 3;
  for (int code = 0; code < assignments; ++code) {
    std::vector<int> state(static_cast<std::size_t>(n));  // 0 free, 1 at 0, 2 at 1
    // The digits of the code in base 3 are the states, lowest digit first. Code 5 = 2 + 1·3 puts
    // variable 0 at 1 and variable 1 at 0, and leaves the rest free.
    for (int i = 0, c = code; i < n; ++i, c /= 3) state[static_cast<std::size_t>(i)] = c % 3;
    // A known variable has one value whatever its state, so just state 0 is kept and repeated
    // problems are skipped.
    if (known >= 0 && state[static_cast<std::size_t>(known)] != 0) continue;
    VectorXd z = VectorXd::Zero(n);
    std::vector<int> freeList;
    for (int i = 0; i < n; ++i) {
      const int s = state[static_cast<std::size_t>(i)];
      if (i == known) {
        z[i] = knownValue;
      } else if (s == 0) {
        freeList.push_back(i);
      } else {
        z[i] = s == 1 ? 0.0 : 1.0;
      }
    }
    const auto m = static_cast<Eigen::Index>(freeList.size());
    Eigen::MatrixXd Auu(m, m);
    VectorXd rhs(m);
    for (Eigen::Index r = 0; r < m; ++r) {
      // Setting the gradient to zero in the free rows gives Auu·zu = -B minus the columns of the
      // fixed variables times their values. The known variable counts among the fixed ones.
      rhs[r] = -B[freeList[static_cast<std::size_t>(r)]];
      for (int j = 0; j < n; ++j) {
        if (std::find(freeList.begin(), freeList.end(), j) == freeList.end()) rhs[r] -= A(freeList[static_cast<std::size_t>(r)], j) * z[j];
      }
      for (Eigen::Index c = 0; c < m; ++c) Auu(r, c) = A(freeList[static_cast<std::size_t>(r)], freeList[static_cast<std::size_t>(c)]);
    }
    // A block of a positive definite matrix taken on the same rows and columns is positive
    // definite too, so the Cholesky solve applies to every choice of free variables.
    const VectorXd zu = Auu.llt().solve(rhs);
    bool feasible = true;
    for (Eigen::Index r = 0; r < m; ++r) {
      z[freeList[static_cast<std::size_t>(r)]] = zu[r];
      // The small slack keeps a solution that lies on a bound from being lost to rounding.
      feasible &= zu[r] >= -1e-12 && zu[r] <= 1.0 + 1e-12;
    }
    const double energy = 0.5 * z.dot(A * z) + z.dot(B);
    // The signs of the multipliers needn't be checked. Each feasible candidate lies in the box,
    // and the true optimum is the solution for its own assignment, so the lowest energy finds it.
    if (feasible && energy < best.energy) best = {z, energy};
  }
  return best;
}

TEST(ActiveSet, SmallBoxProblemsMatchTheEnumeratedOptimum) {
  auto rng = Orvane::test::seededEngine(331);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const VectorXd lower4 = VectorXd::Zero(4), upper4 = VectorXd::Ones(4);
  for (int trial = 0; trial < 300; ++trial) {
    // Sizes cycle through 2, 3 and 4. The choice of a known variable below follows the same
    // remainder, so those problems have two variables.
    const int n = 2 + trial % 3;
    const Eigen::MatrixXd R = Eigen::MatrixXd::NullaryExpr(n, n, [&] { return unit(rng); });
    // R·Rᵀ has no negative eigenvalue, and adding 0.05 lifts them all to at least about 0.05. The
    // optimum is therefore unique, and the two results can be compared value by value.
    const Eigen::MatrixXd A = R * R.transpose() + 0.05 * Eigen::MatrixXd::Identity(n, n);
    const VectorXd B = VectorXd::NullaryExpr(n, [&] { return 2.0 * unit(rng); });
    // Every third problem fixes its first variable.
    const int known = trial % 3 == 0 ? 0 : -1;
    // Maps [-1, 1) to [0, 1), so the known value respects the bounds.
    const double knownValue = 0.5 * (1.0 + unit(rng));
    const Enumerated expected = enumerateActiveSets(A, B, known, knownValue);
    ASSERT_TRUE(std::isfinite(expected.energy));

    // Zero(1) is a list with one entry, the index 0, and not an empty list.
    VectorXi knownIndices = known >= 0 ? VectorXi::Zero(1) : VectorXi();
    VectorXd Y = known >= 0 ? VectorXd::Constant(1, knownValue) : VectorXd();
    igl::active_set_params params;
    // Tells the solver that the block of free variables is positive definite, which holds by the
    // construction of A.
    params.Auu_pd = true;
    VectorXd Z;
    const SparseMatrix<double> sparse = A.sparseView();
    ASSERT_EQ(solve(sparse, B, knownIndices, Y, lower4.head(n), upper4.head(n), params, Z), igl::SOLVER_STATUS_CONVERGED)
        << trial;
    EXPECT_LT((Z - expected.z).cwiseAbs().maxCoeff(), 1e-10) << "trial " << trial << "\n" << Z.transpose() << "\n"
                                                            << expected.z.transpose();
  }
}

TEST(ActiveSet, BadInputIsAnError) {
  SparseMatrix<double> A(3, 3);
  for (int i = 0; i < 3; ++i) A.insert(i, i) = 1.0 + i;
  const VectorXd B = VectorXd::Constant(3, -1.0), lower = VectorXd::Zero(3), upper = VectorXd::Ones(3);
  const VectorXi one = (VectorXi(1) << 1).finished();
  const VectorXd y = VectorXd::Constant(1, 0.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const igl::active_set_params good;
  const VectorXd start = VectorXd::Constant(3, 0.25);
  // The unchanged input has to converge first; otherwise the errors below could come from the
  // shared values and not from the changes.
  VectorXd Z = start;
  ASSERT_EQ(solve(A, B, one, y, lower, upper, good, Z), igl::SOLVER_STATUS_CONVERGED);

  struct Case {
    const char* what;
    SparseMatrix<double> A;
    VectorXd B, Y, lx, ux, Z;
    VectorXi known;
    igl::active_set_params params;
  };
  // Copies the valid problem and lets the caller damage the copy. The initialiser follows the
  // order in which the members are declared.
  const auto with = [&](auto change) {
    Case c{"", A, B, y, lower, upper, start, one, good};
    change(c);
    return c;
  };
  // Where sizes depend on each other they are changed together: the repeated index comes with two
  // values, so the repeat is the only fault. In the crossed case the lower bound of 2 lies above
  // the upper bound of 1.
  std::vector<Case> cases{
      with([](Case& c) { c.what = "B too short"; c.B = VectorXd::Zero(2); }),
      with([](Case& c) { c.what = "Y and known differ"; c.Y = VectorXd::Zero(2); }),
      with([](Case& c) { c.what = "lower bound too short"; c.lx = VectorXd::Zero(2); }),
      with([](Case& c) { c.what = "bounds crossed"; c.lx[2] = 2.0; }),
      with([&](Case& c) { c.what = "NaN bound"; c.ux[0] = nan; }),
      with([](Case& c) { c.what = "start too short"; c.Z = VectorXd::Zero(2); }),
      with([&](Case& c) { c.what = "start not finite"; c.Z[1] = nan; }),
      with([&](Case& c) { c.what = "B not finite"; c.B[0] = nan; }),
      with([](Case& c) { c.what = "known out of range"; c.known[0] = 3; }),
      with([](Case& c) { c.what = "known negative"; c.known[0] = -1; }),
      with([](Case& c) { c.what = "known repeated"; c.known = VectorXi::Ones(2); c.Y = VectorXd::Zero(2); }),
      with([](Case& c) { c.what = "no iterations"; c.params.max_iter = 0; }),
      with([&](Case& c) { c.what = "NaN threshold"; c.params.constraint_threshold = nan; }),
      with([&](Case& c) { c.what = "A not finite"; c.A.coeffRef(0, 0) = nan; }),
      with([](Case& c) { c.what = "A not square"; c.A = SparseMatrix<double>(3, 2); }),
      with([](Case& c) { c.what = "singular"; c.A.coeffRef(2, 2) = 0.0; c.params.Auu_pd = true; }),
  };
  for (Case& c : cases) {
    EXPECT_EQ(solve(c.A, c.B, c.known, c.Y, c.lx, c.ux, c.params, c.Z), igl::SOLVER_STATUS_ERROR) << c.what;
    // Two cases damage the start itself. One has the wrong size and the other holds a NaN, which
    // never equals itself, so neither can be compared with the valid start.
    if (c.Z.size() == 3 && !std::isnan(c.Z[1])) {
      EXPECT_EQ(c.Z, start) << c.what << ": Z untouched";
    }
  }
  // An all-zero row with right-hand side 0 holds for every Z, yet it is an error, once as an
  // equality and once as an inequality. Any linear constraint is refused, not just one that can't
  // be met.
  const SparseMatrix<double> row(1, 3);
  Z = start;
  EXPECT_EQ(igl::active_set(A, B, one, y, row, VectorXd::Zero(1), kNone, kEmpty, lower, upper, good, Z),
            igl::SOLVER_STATUS_ERROR);
  EXPECT_EQ(igl::active_set(A, B, one, y, kNone, kEmpty, row, VectorXd::Zero(1), lower, upper, good, Z),
            igl::SOLVER_STATUS_ERROR);
  EXPECT_EQ(Z, start);
}

}  // namespace
