// One-shot solves. Oracle: Eigen's dense solves, and the residual of the
// rows that are not fixed.
#include "Halden/SparseSolverUtils.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <limits>
#include <string>
#include <vector>

#include "fixtures/CheckFailure.h"
#include "fixtures/SparseSystems.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::expectCheckFailure;
using Orvane::test::sparseFromDense;

constexpr double kEps = std::numeric_limits<double>::epsilon();

TEST(SparseSolverUtils, FactorAndSolveMatchesTheDenseSolve) {
  const Eigen::MatrixXd dense = Orvane::test::randomSpdDense(15, 0.2, 1);
  const SparseMatrix A = sparseFromDense(dense);
  const Eigen::VectorXd rhs = Orvane::test::randomSparseDense(15, 1, 1.0, 2);
  Eigen::VectorXd x(15);
  // x is passed in uninitialized: it is output, not a starting guess.
  factorAndSolve(x.data(), &A, rhs.data());
  const Eigen::VectorXd expected = dense.llt().solve(rhs);
  // The bound has no condition number, unlike a general one would. At 64 * 15 * 2.2e-16, about
  // 2.1e-13, it relies on this matrix being well conditioned.
  EXPECT_LE((x - expected).norm(), 64 * 15 * kEps * expected.norm());

  // An empty matrix leaves everything alone.
  const SparseMatrix empty;
  double untouched = 3.0;
  // The null right-hand side shows that an empty system must return before it reads or writes
  // through either pointer.
  factorAndSolve(&untouched, &empty, nullptr);
  EXPECT_EQ(untouched, 3.0);
}

TEST(SparseSolverUtils, FactorAndSolveFailuresRaise) {
  Eigen::MatrixXd dense = Orvane::test::randomSpdDense(5, 0.4, 3);
  dense(2, 2) = -1.0;  // not positive definite
  const SparseMatrix indefinite = sparseFromDense(dense);
  std::vector<double> x(5, 0.0), rhs(5, 1.0);
  expectCheckFailure([&] { factorAndSolve(x.data(), &indefinite, rhs.data()); }, "Linear solver failed to factorize");
  const SparseMatrix spd = sparseFromDense(Orvane::test::randomSpdDense(5, 0.4, 3));
  // The matrix is positive definite here, so factoring succeeds and the infinite entry has to be
  // noticed in the solve. The two messages thus tell the phases apart.
  rhs[1] = std::numeric_limits<double>::infinity();
  expectCheckFailure([&] { factorAndSolve(x.data(), &spd, rhs.data()); }, "Linear solver failed to solve");
}

// Fixed values hold exactly; the other rows of A x = rhs hold to rounding.
TEST(SparseSolverUtils, SolveWithFixedDOFsKeepsTheGivenValues) {
  struct Case {
    int n;
    std::vector<int> fixed;
  };
  // Covers fixed unknowns at the start, at the end and in between, plus the two extremes: nothing
  // fixed, which is an ordinary solve, and everything fixed, which leaves no system to solve.
  const Case cases[] = {{4, {1, 3}}, {12, {0}}, {12, {11}}, {12, {0, 4, 5, 11}}, {12, {}}, {3, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const Eigen::MatrixXd dense = Orvane::test::randomSpdDense(c.n, 0.4, 4);
    const SparseMatrix A = sparseFromDense(dense);
    const Eigen::VectorXd rhs = Orvane::test::randomSparseDense(c.n, 1, 1.0, 5);
    std::vector<double> values;
    // Each value depends on its index, for example 1.5 and 3.5 for the list {1, 3}, so a value put
    // in the wrong place is noticed.
    for (int f : c.fixed) values.push_back(0.5 + f);
    Eigen::VectorXd x = Eigen::VectorXd::Constant(c.n, 99.0);
    solveWithFixedDOFs(x.data(), &A, rhs.data(), static_cast<int>(c.fixed.size()), c.fixed.data(), values.data());
    const Eigen::VectorXd residual = dense * x - rhs;
    // One pass suffices because the list is ascending: j advances when its index is met. Rows of
    // fixed unknowns are exempt from the residual check, since their equations are given up in
    // exchange for the prescribed value.
    for (int i = 0, j = 0; i < c.n; ++i) {
      if (j < static_cast<int>(c.fixed.size()) && c.fixed[j] == i) {
        EXPECT_EQ(x(i), values[j]);
        ++j;
      } else {
        EXPECT_LE(std::abs(residual(i)), 64 * c.n * kEps * (dense.norm() * x.norm() + rhs.norm())) << i;
      }
    }
  }
}

// Lists that are not strictly ascending within the matrix are refused before
// x is written.
TEST(SparseSolverUtils, SolveWithFixedDOFsRefusesBadLists) {
  struct Case {
    std::vector<int> fixed;
    std::string message;
  };
  // The last list also contains the outside index 4, but the expected message is about the count,
  // so the count must be checked first.
  const Case cases[] = {
      {{3, 1}, "Fixed DOFs are not sorted"},
      {{0, 2, 1}, "Fixed DOFs are not sorted"},
      {{1, 1}, "Fixed DOF 1 is listed twice"},
      {{4}, "Fixed DOF 4 is outside the 4x4 system"},
      {{-1}, "Fixed DOF -1 is outside the 4x4 system"},
      {{0, 1, 2, 3, 4}, "Cannot fix 5 DOFs of a 4x4 system"},
  };
  const SparseMatrix A = sparseFromDense(Orvane::test::randomSpdDense(4, 0.5, 6));
  // Five values are supplied so that the longest list has a value for each index it names.
  const std::vector<double> rhs(4, 1.0), values(5, 2.0);
  for (const Case& c : cases) {
    std::vector<double> x(4, 7.0);
    expectCheckFailure(
        [&] { solveWithFixedDOFs(x.data(), &A, rhs.data(), static_cast<int>(c.fixed.size()), c.fixed.data(), values.data()); },
        c.message);
    EXPECT_EQ(x, std::vector<double>(4, 7.0));
  }
}

}  // namespace
