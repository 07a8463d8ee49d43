/*
 * Checks a preconditioner that divides the unknowns into blocks by the position of their points
 * and solves with each diagonal block separately. The constructor takes the matrix, three
 * coordinates per unknown, the subsolve kind and optionally a thread count, which sets how large a
 * block may be. Partition tests read the block lists back, while numerical tests compare the
 * solves with Eigen, dense triangular solves or values worked out by hand. Subsolve 0 is an
 * incomplete Cholesky factorization and 1 a symmetric Gauss-Seidel step. Small matrices form a
 * single block, so there the references can use the whole matrix.
 */
#include "Halden/ApproximateBlockJacobi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/GridLaplacian.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::ApproximateBlockJacobi;

/// Point i at (i, 0, 0), or at the origin for every i.
std::vector<double> linePoints(int n, bool allAtOrigin = false) {
  // Points are stored as x, y, z triples, so only every third entry is set and y and z stay 0.
  std::vector<double> points(3 * static_cast<std::size_t>(n), 0.0);
  if (!allAtOrigin) {
    for (int i = 0; i < n; ++i) points[3 * static_cast<std::size_t>(i)] = i;
  }
  return points;
}

// Sizes are listed in block order, so comparing the result also pins down the order in which the
// splits leave the blocks.
std::vector<int> blockSizes(const ApproximateBlockJacobi& p) {
  std::vector<int> sizes;
  for (int b = 0; b < p.GetNumBlocks(); ++b) sizes.push_back(static_cast<int>(p.GetBlockDofs(b).size()));
  return sizes;
}

/// True when the sorted list is a run of consecutive integers.
bool consecutive(const std::vector<int>& dofs) { return dofs.back() - dofs.front() + 1 == static_cast<int>(dofs.size()); }

// Entries lie in [-1, 1) and come from an engine seeded with the salt, so a caller gets its own
// data by passing its own number.
std::vector<double> randomVector(std::size_t size, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::uniform_real_distribution<double> real(-1.0, 1.0);
  std::vector<double> v(size);
  for (double& x : v) x = real(rng);
  return v;
}

TEST(ApproximateBlockJacobi, BlockSizeLimit) {
  // The limit is the unknowns per thread, but at least 10000: 100000 over 8 gives 12500, while
  // 100000 over 15 falls below the floor and is raised to it. A thread count of 0 acts like 1.
  const struct {
    int n, threads, limit;
  } cases[] = {{100000, 8, 12500}, {100000, 15, 10000}, {5000, 8, 10000}, {100000, 0, 100000}, {250000, 1, 250000}};
  for (const auto& c : cases) EXPECT_EQ(ApproximateBlockJacobi::blockSizeLimit(c.n, c.threads), c.limit) << c.n << " " << c.threads;
}

TEST(ApproximateBlockJacobi, EightThreadsCutHundredThousandUnknownsIntoEightSlabs) {
  const int n = 100000;
  const SparseMatrix A = Orvane::test::makeChainLaplacian(n, 0.5);
  ApproximateBlockJacobi p(&A, linePoints(n), 0, 8);
  // Three rounds of halving take 100000 to 50000, 25000 and then 12500, which meets the limit for
  // 8 threads.
  ASSERT_EQ(blockSizes(p), std::vector<int>(8, 12500));
  // Depth first: each pair, each four and all eight form slabs along the line.
  std::vector<int> all;
  for (int b = 0; b < 8; ++b) {
    const auto& dofs = p.GetBlockDofs(b);
    EXPECT_TRUE(std::is_sorted(dofs.begin(), dofs.end()));
    EXPECT_TRUE(consecutive(dofs)) << "block " << b;
    all.insert(all.end(), dofs.begin(), dofs.end());
    if (b % 2 == 1 || b % 4 == 3) {
      // After blocks 1 and 5 the last two are checked together, after 3 and 7 the last four.
      const int span = b % 4 == 3 ? 4 : 2;
      // Blocks were appended in order, so the tail of the list holds exactly the last span blocks.
      // It is copied before sorting to keep that order for later groups.
      std::vector<int> group(all.end() - span * 12500, all.end());
      std::sort(group.begin(), group.end());
      EXPECT_TRUE(consecutive(group)) << "blocks ending at " << b;
    }
  }
  // Once sorted, the joined lists must equal 0 to n - 1, which proves that each unknown is in
  // exactly one block.
  std::sort(all.begin(), all.end());
  std::vector<int> expected(n);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

TEST(ApproximateBlockJacobi, SplitsHalveCountsFirstPartLarger) {
  {
    // 20001 > 10000: 10001 + 10000, then 10001 splits into 5001 + 5000.
    const SparseMatrix A = Orvane::test::makeChainLaplacian(20001);
    // For two threads the limit is 20001 / 2 rounded down, 10000. With 10001 the first half would
    // stay whole.
    ApproximateBlockJacobi p(&A, linePoints(20001), 1, 2);
    EXPECT_EQ(blockSizes(p), (std::vector<int>{5001, 5000, 10000}));
  }
  {
    // Identical points still split into halves.
    const SparseMatrix A = Orvane::test::makeChainLaplacian(30000);
    // The limit is 15000, reached after one split. The halves are made by count, so points without
    // any extent cannot stall the division.
    ApproximateBlockJacobi p(&A, linePoints(30000, true), 1, 2);
    EXPECT_EQ(blockSizes(p), (std::vector<int>{15000, 15000}));
  }
  {
    // At most 10000 unknowns: one block on every machine.
    const SparseMatrix A = Orvane::test::makeChainLaplacian(10000);
    ApproximateBlockJacobi p(&A, linePoints(10000), 0);
    EXPECT_EQ(blockSizes(p), std::vector<int>{10000});
  }
}

// Oracle: with a single block, subsolve 0 is an incomplete Cholesky
// factorization (natural ordering) of the whole matrix.
TEST(ApproximateBlockJacobi, OneBlockIsIncompleteCholeskyOfTheMatrix) {
  const auto problem = Orvane::test::makeGridLaplacian(6);
  const SparseMatrix& A = problem.interior;
  const int n = problem.size();
  ApproximateBlockJacobi p(&A, problem.points, 0);
  ASSERT_EQ(p.GetNumBlocks(), 1);
  const auto rhs = randomVector(static_cast<std::size_t>(n), 1);
  std::vector<double> x(static_cast<std::size_t>(n));
  EXPECT_EQ(p.SolveLinearSystem(x.data(), rhs.data()), 0);

  // The map reads the matrix's own row offsets, columns and values without copying them, so A has
  // to outlive it.
  const Eigen::Map<const SparseMatrix::EigenRowMajor> eigenA(n, n, A.GetNumEntries(), A.GetRowOffsets().data(),
                                                              A.GetColumnIndices().data(), A.GetValues().data());
  // Natural ordering has to be named because Eigen would otherwise reorder the unknowns, which
  // gives a different incomplete factor and so a different solution.
  Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::NaturalOrdering<int>> reference(eigenA);
  const Eigen::VectorXd expected = reference.solve(Eigen::Map<const Eigen::VectorXd>(rhs.data(), n));
  for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(x[static_cast<std::size_t>(i)], expected[i]) << i;
}

// Oracle: the symmetric Gauss-Seidel step as dense triangular solves.
TEST(ApproximateBlockJacobi, SymmetricGaussSeidelStep) {
  const auto problem = Orvane::test::makeGridLaplacian(5);
  const SparseMatrix& A = problem.interior;
  const int n = problem.size();
  ApproximateBlockJacobi p(&A, problem.points, 1);
  const auto rhs = randomVector(static_cast<std::size_t>(n), 2);
  std::vector<double> x(static_cast<std::size_t>(n));
  p.SolveLinearSystem(x.data(), rhs.data());

  const Eigen::MatrixXd dense = Orvane::test::toDense(A);
  const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(rhs.data(), n);
  // With D the diagonal, L and U the strict triangles, the step solves (D + L) D^-1 (D + U) x = b.
  // The forward solve gives y from (D + L) y = b, and the backward solve then takes D y as its
  // right-hand side.
  const Eigen::VectorXd y = dense.triangularView<Eigen::Lower>().solve(b);
  const Eigen::VectorXd expected =
      dense.triangularView<Eigen::Upper>().solve(dense.diagonal().asDiagonal() * y);
  // The dense solves may round differently, so the tolerance is scaled by the size of the solution
  // instead of demanding equal digits.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[static_cast<std::size_t>(i)], expected[i], 1e-13 * expected.norm()) << i;
}

TEST(ApproximateBlockJacobi, CouplingsBetweenBlocksAreDropped) {
  // Every off-diagonal entry joins i and i + 10000, which land in different
  // blocks; what remains is the diagonal.
  const int n = 20000;
  Orvane::test::EntryRows rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The partner is half the matrix away: row 3 couples to 10003 and row 10003 back to 3, both
    // with 0.5, which keeps the matrix symmetric.
    const int partner = i < n / 2 ? i + n / 2 : i - n / 2;
    auto& row = rows[static_cast<std::size_t>(i)];
    // Columns are added in ascending order, so the diagonal comes first in the upper half of the
    // rows and second in the lower half. Row 3 holds 5.0 at column 3 and 0.5 at 10003; row 10003
    // holds 0.5 at column 3 and 5.0 at 10003.
    row.emplace_back(std::min(i, partner), i < partner ? 2.0 + i % 5 : 0.5);
    row.emplace_back(std::max(i, partner), i < partner ? 0.5 : 2.0 + i % 5);
  }
  const SparseMatrix A = Orvane::test::makeMatrix(n, n, rows);
  ApproximateBlockJacobi p(&A, linePoints(n), 1, 2);
  ASSERT_EQ(p.GetNumBlocks(), 2);
  const auto rhs = randomVector(static_cast<std::size_t>(n), 3);
  std::vector<double> x(static_cast<std::size_t>(n));
  p.SolveLinearSystem(x.data(), rhs.data());
  // For a diagonal matrix the Gauss-Seidel step is a plain division, so a coupling that was kept
  // would show up as a different value.
  for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(x[static_cast<std::size_t>(i)], rhs[static_cast<std::size_t>(i)] / (2.0 + i % 5)) << i;
}

// Several right-hand sides give, column by column, what single applications
// give; every row of the output is written, whatever it held.
TEST(ApproximateBlockJacobi, ColumnsEqualSingleApplications) {
  const auto problem = Orvane::test::makeGridLaplacian(23);
  const SparseMatrix& A = problem.interior;
  const int n = problem.size();
  for (int subsolve : {0, 1}) {
    ApproximateBlockJacobi p(&A, problem.points, subsolve, 2);
    // Two blocks are required so that the comparison also covers gathering and scattering between
    // the blocks and the full vector.
    ASSERT_EQ(p.GetNumBlocks(), 2);
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE(testing::Message() << "subsolve " << subsolve << ", k " << k);
      const auto rhs = randomVector(static_cast<std::size_t>(n) * k, 10 + static_cast<std::uint64_t>(k));
      // NaN equals nothing, itself included, so a row left unwritten or a result mixed with the
      // old contents fails the comparison below.
      std::vector<double> X(rhs.size(), std::numeric_limits<double>::quiet_NaN());
      EXPECT_EQ(p.SolveLinearSystemMultipleRHS(k, X.data(), rhs.data()), 0);
      for (int j = 0; j < k; ++j) {
        std::vector<double> column(static_cast<std::size_t>(n)), single(static_cast<std::size_t>(n));
        // Right-hand sides are interleaved by row: with k = 3, row 2 of column 1 is entry 2 * 3 +
        // 1 = 7.
        for (int i = 0; i < n; ++i) column[static_cast<std::size_t>(i)] = rhs[static_cast<std::size_t>(i * k + j)];
        p.SolveLinearSystem(single.data(), column.data());
        for (int i = 0; i < n; ++i) {
          // Equality is exact, so the version for several columns must round just as the single
          // one does.
          ASSERT_EQ(X[static_cast<std::size_t>(i * k + j)], single[static_cast<std::size_t>(i)]) << "row " << i << ", column " << j;
        }
      }
    }
  }
}

TEST(ApproximateBlockJacobi, ResultDoesNotDependOnThreadCount) {
  const auto problem = Orvane::test::makeGridLaplacian(23);
  const int n = problem.size();
  const auto rhs = randomVector(3 * static_cast<std::size_t>(n), 4);
  auto run = [&] {
    // The explicit 4 keeps the block size limit the same in both runs. Construction happens inside
    // the function, so the factorization is covered as well as the solve.
    ApproximateBlockJacobi p(&problem.interior, problem.points, 0, 4);
    std::vector<double> X(rhs.size());
    p.SolveLinearSystemMultipleRHS(3, X.data(), rhs.data());
    return X;
  };
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  // No tolerance is allowed: sums whose order depended on the threads could differ in the last
  // digits and fail here.
  EXPECT_EQ(few, many);
}

// A row without its diagonal entry and a column a row repeats: the blocks
// take them as a stored zero and as one summed entry.
TEST(ApproximateBlockJacobi, IrregularRows) {
  // Adding the repeated entries gives the diagonal 4, 2, 2, so a right-hand side of 4 everywhere
  // yields 1, 2, 2. Keeping just one of the two entries in row 0 would give 4 or 4/3 instead of 1.
  const SparseMatrix repeated = Orvane::test::makeMatrix(3, 3, {{{0, 1.0}, {0, 3.0}}, {{1, 2.0}}, {{2, 1.0}, {2, 1.0}}});
  ApproximateBlockJacobi gaussSeidel(&repeated, linePoints(3), 1);
  const double rhs[3] = {4, 4, 4};
  double x[3];
  gaussSeidel.SolveLinearSystem(x, rhs);
  EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{1, 2, 2}));

  // Row 1 has couplings but no diagonal entry, and row 3 is empty. Both subsolves must accept this
  // and return 0; the solution values are not compared.
  const SparseMatrix holed =
      Orvane::test::makeMatrix(4, 4, {{{0, 2.0}, {1, -1.0}}, {{0, -1.0}, {2, -1.0}}, {{1, -1.0}, {2, 2.0}}, {}});
  for (int subsolve : {0, 1}) {
    ApproximateBlockJacobi p(&holed, linePoints(4), subsolve);
    const double b[4] = {1, 1, 1, 1};
    double y[4];
    EXPECT_EQ(p.SolveLinearSystem(y, b), 0);
  }
}

TEST(ApproximateBlockJacobi, Errors) {
  const SparseMatrix A = Orvane::test::makeChainLaplacian(4);
  const auto points = linePoints(4);
  Orvane::test::expectCheckFailure([&] { ApproximateBlockJacobi(&A, points, 2); }, "Unknown subsolve parameter");
  // Eleven numbers hold only three whole points, while four unknowns need twelve.
  Orvane::test::expectCheckFailure([&] { ApproximateBlockJacobi(&A, Orvane::Span<const double>(points.data(), 11), 0); },
                                   "Block-Jacobi preconditioner needs 4 points, 3 are given");
  auto bad = points;
  // Entry 7 is the y coordinate of point 2, since 7 = 3 * 2 + 1, and the message names the point
  // rather than the entry.
  bad[7] = std::nan("");
  Orvane::test::expectCheckFailure([&] { ApproximateBlockJacobi(&A, bad, 0); }, "Block-Jacobi point 2 is not finite");
  const SparseMatrix wide = Orvane::test::makeMatrix(2, 3, {{{0, 1.0}}, {{1, 1.0}}});
  // The four points fit neither 2 rows nor 3 columns, so this message also shows that the shape is
  // checked before the number of points.
  Orvane::test::expectCheckFailure([&] { ApproximateBlockJacobi(&wide, points, 0); },
                                   "Block-Jacobi preconditioner needs a square matrix, not 2x3");

  ApproximateBlockJacobi p(&A, points, 0);
  // The constructor already prepares the blocks, as the solves in the other tests show, and a
  // separate call to factor is refused.
  Orvane::test::expectCheckFailure([&] { p.FactorMatrix(&A); }, "unsupported method called");
  double x[4] = {};
  const double rhs[4] = {1, 2, 3, 4};
  Orvane::test::expectCheckFailure([&] { p.SolveLinearSystemMultipleRHS(0, x, rhs); },
                                   "Number of right-hand sides 0 must be positive");
  // Still usable: with one block of a tridiagonal matrix the factor is exact.
  EXPECT_EQ(p.SolveLinearSystem(x, rhs), 0);
  // Eliminating a tridiagonal matrix creates no entries outside its pattern, so the incomplete
  // factor drops nothing and a dense direct solve can serve as the reference, up to rounding.
  const Eigen::Vector4d solved = Orvane::test::toDense(A).ldlt().solve(Eigen::Vector4d(1, 2, 3, 4));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], solved[i], 1e-14 * solved.norm());
}

}  // namespace
