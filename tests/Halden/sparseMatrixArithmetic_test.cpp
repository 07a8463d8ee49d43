/*
 * Exercises the arithmetic of SparseMatrix: linear combinations, scaling and value transfers, sums
 * and quadratic forms. Small cases compare the CSR arrays with literals worked out by hand, while
 * larger seeded random matrices are compared with plain loops, a serial merge or Eigen's dense
 * algebra. Exact equality is the rule even for floating-point results, so a change in rounding
 * shows up; only the dense check of the quadratic form has a tolerance. Where threads matter, the
 * same work is repeated under two thread counts and must give equal values.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::Csr;
using Orvane::test::csrOf;
using Orvane::test::makeMatrix;
using Orvane::test::toDense;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Oracle for the linear combination: the serial merge, row by row.
Csr combineRowByRow(double a, const SparseMatrix& A, double b, const SparseMatrix& B) {
  const Csr ca = csrOf(A), cb = csrOf(B);
  // Offsets start with the leading 0 and gain one end position per row of A. Rows of B past A's
  // last are not visited, and B needs at least as many rows as A for its offsets to be readable
  // here.
  Csr out{A.GetNumRows(), A.GetNumColumns(), {0}, {}, {}};
  for (int r = 0; r < A.GetNumRows(); ++r) {
    const std::size_t pa = static_cast<std::size_t>(ca.offsets[static_cast<std::size_t>(r)]);
    const std::size_t pb = static_cast<std::size_t>(cb.offsets[static_cast<std::size_t>(r)]);
    const int la = ca.offsets[static_cast<std::size_t>(r) + 1] - ca.offsets[static_cast<std::size_t>(r)];
    const int lb = cb.offsets[static_cast<std::size_t>(r) + 1] - cb.offsets[static_cast<std::size_t>(r)];
    // The union of two rows has at most la + lb entries, reached when they share no column. The
    // merge returns the count it really wrote, and only that prefix is copied out.
    std::vector<int> columns(static_cast<std::size_t>(la + lb));
    std::vector<double> values(columns.size());
    const int n = Halden::AddScaledRows(a, ca.indices.data() + pa, ca.values.data() + pa, la, b, cb.indices.data() + pb,
                                        cb.values.data() + pb, lb, columns.data(), values.data());
    out.indices.insert(out.indices.end(), columns.begin(), columns.begin() + n);
    out.values.insert(out.values.end(), values.begin(), values.begin() + n);
    out.offsets.push_back(static_cast<int>(out.indices.size()));
  }
  return out;
}

TEST(SparseMatrixArithmetic, MergedRows) {
  const int ca[3] = {0, 2, 5};
  const double va[3] = {1, 2, 3};
  const int cb[3] = {2, 3, 9};
  const double vb[3] = {10, 20, 30};
  int columns[6];
  double values[6];
  // A's row ends first and drives; column 2 is in both.
  ASSERT_EQ(Halden::AddScaledRows(2.0, ca, va, 3, 1.0, cb, vb, 3, columns, values), 5);
  // With factors 2 and 1: column 0 gives 2*1 = 2, column 2 gives 2*2 + 10 = 14, column 3 gives 20,
  // column 5 gives 2*3 = 6 and column 9 gives 30.
  EXPECT_EQ(std::vector<int>(columns, columns + 5), (std::vector<int>{0, 2, 3, 5, 9}));
  EXPECT_EQ(std::vector<double>(values, values + 5), (std::vector<double>{2, 14, 20, 6, 30}));
  // Factor 0 and results of 0 are stored like any other entry.
  ASSERT_EQ(Halden::AddScaledRows(0.0, ca, va, 3, -0.2, cb, vb, 1, columns, values), 3);
  // Only column 2 of B takes part, as its length is passed as 1: 0*2 - 0.2*10 = -2. Columns 0 and
  // 5 hold 0 times A's value.
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{0, -2, 0}));
  // A row of length 0 leaves the other row alone, scaled: 3*10 and 3*20.
  EXPECT_EQ(Halden::AddScaledRows(1.0, ca, va, 0, 3.0, cb, vb, 2, columns, values), 2);
  EXPECT_EQ(values[1], 60.0);
  EXPECT_EQ(Halden::AddScaledRows(1.0, ca, va, 0, 3.0, cb, vb, 0, columns, values), 0);
}

TEST(SparseMatrixArithmetic, LinearCombinationUnionOfPatterns) {
  const SparseMatrix a = makeMatrix(3, 4, {{{0, 1.0}, {3, 2.0}}, {}, {{1, 5.0}}});
  const SparseMatrix b = makeMatrix(3, 4, {{{1, 4.0}, {3, -2.0}}, {{2, 1.0}}, {}});
  // Row 0 merges columns {0, 3} and {1, 3} into {0, 1, 3}, with 2*2 + 4*(-2) = -4 at the shared
  // column 3. Rows 1 and 2 are each empty on one side and take the other side's entry.
  EXPECT_EQ(csrOf(SparseMatrix(2.0, a, 4.0, b)), (Csr{3, 4, {0, 3, 4, 5}, {0, 1, 3, 2, 1}, {2, 16, -4, 4, 10}}));
  // a = 0 still stores A's pattern; (0, 3) sums to an exact 0 that stays.
  EXPECT_EQ(csrOf(SparseMatrix(0.0, a, 1.0, b)), (Csr{3, 4, {0, 3, 4, 5}, {0, 1, 3, 2, 1}, {0, 4, -2, 1, 0}}));
  EXPECT_EQ(csrOf(SparseMatrix(1.0, a, 1.0, b)).values[2], 0.0);
  // The row count comes from A, so a matrix A without rows gives an empty result although B has
  // three.
  EXPECT_EQ(csrOf(SparseMatrix(1.0, makeMatrix(0, 4, {}), 1.0, b)), (Csr{0, 4, {0}, {}, {}}));
  // B may have more rows than A; it may not be wider.
  const SparseMatrix taller = makeMatrix(4, 4, {{{0, 1.0}}, {}, {}, {{0, 9.0}}});
  // The fourth row of the taller B, with its 9.0, is left out: the offsets end after A's three
  // rows.
  EXPECT_EQ(csrOf(SparseMatrix(1.0, a, 1.0, taller)).offsets, (std::vector<int>{0, 2, 2, 3}));
  EXPECT_THROW(SparseMatrix(1.0, a, 1.0, makeMatrix(3, 5, {})), std::runtime_error);
  // With the operands swapped, B has no row to pair with A's fourth.
  EXPECT_THROW(SparseMatrix(1.0, taller, 1.0, a), std::runtime_error);
}

TEST(SparseMatrixArithmetic, LinearCombinationSerialAndParallelAgreeBitForBit) {
  auto rng = Orvane::test::seededEngine(13);
  for (const int rows : {1000, 1001, 20000}) {
    const SparseMatrix a = Orvane::test::randomMatrix(rows, 40, 0.1, rng);
    const SparseMatrix b = Orvane::test::randomMatrix(rows, 40, 0.1, rng);
    // Computed once per matrix size, outside the thread-limited calls, so both thread counts are
    // held to the same reference.
    const Csr expected = combineRowByRow(0.3, a, -1.7, b);
    for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
      EXPECT_EQ(Orvane::test::withThreads(threads, [&] { return csrOf(SparseMatrix(0.3, a, -1.7, b)); }), expected)
          << rows << " rows, " << threads << " threads";
    }
    // Subtracting 1.7*y rounds like adding -1.7*y, and a position missing from one operand
    // contributes a plain 0, so the dense result can be compared exactly.
    EXPECT_EQ(toDense(SparseMatrix(0.3, a, -1.7, b)), 0.3 * toDense(a) - 1.7 * toDense(b));
  }
}

TEST(SparseMatrixArithmetic, ScalingAndValueTransfers) {
  const SparseMatrix base = makeMatrix(3, 3, {{{0, 1.0}, {2, 2.0}}, {{1, 3.0}}, {{0, 4.0}, {2, 5.0}}});
  // A plain function pointer takes only lambdas without captures, so a case keeps its extra data,
  // such as the row factors, inside its own body.
  struct Case {
    const char* name;
    void (*apply)(SparseMatrix&);
    std::vector<double> values;
  };
  // Row ranges are half-open: (0, 2) halves rows 0 and 1 and leaves 4 and 5 alone. The per-row
  // case multiplies row r by 2*f[r], that is by 2, 4 and 6, so 3 becomes 12 and 5 becomes 30. A
  // null destination scales in place.
  const Case cases[] = {
      {"scalar", [](SparseMatrix& m) { m.ScalarMultiply(2.0); }, {2, 4, 6, 8, 10}},
      {"into itself", [](SparseMatrix& m) { m.ScalarMultiplyInto(-1.0, nullptr); }, {-1, -2, -3, -4, -5}},
      {"one row", [](SparseMatrix& m) { m.ScaleRow(2, 10.0); }, {1, 2, 3, 40, 50}},
      {"row range", [](SparseMatrix& m) { m.ScaleRowRange(0, 2, 0.5); }, {0.5, 1, 1.5, 4, 5}},
      {"empty range", [](SparseMatrix& m) { m.ScaleRowRange(1, 1, 0.5); }, {1, 2, 3, 4, 5}},
      {"per row", [](SparseMatrix& m) { const double f[3] = {1, 2, 3}; m.ScaleRows(2.0, f); }, {2, 4, 12, 24, 30}},
      {"zero", [](SparseMatrix& m) { m.ResetToZero(); }, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SparseMatrix m(base);
    // Built before the change, so that the check below can tell whether the maps survive it.
    m.BuildTransposeIndices();
    c.apply(m);
    EXPECT_EQ(csrOf(m).values, c.values) << c.name;
    EXPECT_TRUE(m.SameTopology(base)) << c.name;
    EXPECT_NE(m.GetTransposeIndices(), nullptr) << c.name << ": values-only changes keep the maps";
  }
  SparseMatrix target(base, SparseMatrix::CopyPatternTag{});
  SparseMatrix(base).ScalarMultiplyInto(3.0, &target);
  EXPECT_EQ(csrOf(target).values, (std::vector<double>{3, 6, 9, 12, 15}));
  // The steps build on each other: target holds 3 times base, adding base makes it 4 times, and
  // assigning base brings back the original values.
  target.AddValues(base);
  EXPECT_EQ(csrOf(target).values, (std::vector<double>{4, 8, 12, 16, 20}));
  target.AssignValues(base);
  EXPECT_EQ(csrOf(target), csrOf(base));
  EXPECT_THROW(target.AssignValues(makeMatrix(1, 1, {{{0, 1.0}}})), std::runtime_error);
  // Row 3 is one past the last row of a 3 x 3 matrix.
  EXPECT_THROW(target.ScaleRow(3, 1.0), std::runtime_error);
  SparseMatrix small = makeMatrix(1, 1, {{{0, 1.0}}});
  EXPECT_THROW(SparseMatrix(base).ScalarMultiplyInto(1.0, &small), std::runtime_error);
}

// Matrices of several value blocks (and a ragged last one) are scaled,
// added and copied on TBB's threads: each value as a plain loop gives it.
TEST(SparseMatrixArithmetic, LargeValuePassesMatchPlainLoopsOnAnyThreadCount) {
  auto rng = Orvane::test::seededEngine(17);
  const SparseMatrix a = Orvane::test::randomMatrix(1237, 200, 0.2, rng);
  // The checks are meant for large matrices, so a draw of 49152 entries or fewer ends the test
  // here. A new seed, shape or fill argument can trip this.
  ASSERT_GT(a.GetNumEntries(), 3 * 16384);
  const std::vector<double> x(a.GetValues().begin(), a.GetValues().end());
  std::vector<double> scaled(x.size()), added(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    scaled[k] = x[k] * 0.37;
    // Rounded twice, product first and then sum, because AddValues below receives values that are
    // already scaled. Writing x[k] * 1.37 could differ in the last bit.
    added[k] = x[k] + x[k] * 0.37;
  }
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    const auto values = Orvane::test::withThreads(threads, [&] {
      SparseMatrix m(a), other(a);
      m.ScalarMultiply(0.37);
      // A snapshot is taken after each step, since the later AssignValues overwrites the sum held
      // in other.
      std::vector<std::vector<double>> out{csrOf(m).values};
      other.AddValues(m);
      out.push_back(csrOf(other).values);
      other.AssignValues(m);
      out.push_back(csrOf(other).values);
      return out;
    });
    EXPECT_EQ(values[0], scaled) << threads;
    EXPECT_EQ(values[1], added) << threads;
    EXPECT_EQ(values[2], scaled) << threads;
  }
}

TEST(SparseMatrixArithmetic, SumsMagnitudeAndPatternComparison) {
  const SparseMatrix m = makeMatrix(3, 3, {{{0, 1.5}, {2, -7.0}}, {}, {{1, 4.0}}});
  EXPECT_EQ(m.SumEntries(), -1.5);
  // The NaN fill shows that the empty row 1 is written as 0 and not skipped: a leftover NaN
  // compares unequal to everything.
  std::vector<double> rowSums(3, kNaN);
  m.RowSums(rowSums.data());
  EXPECT_EQ(rowSums, (std::vector<double>{-5.5, 0, 4}));
  EXPECT_EQ(m.MaxAbsEntry(), 7.0);
  EXPECT_EQ(SparseMatrix().SumEntries(), 0.0);
  EXPECT_EQ(SparseMatrix().MaxAbsEntry(), 0.0);
  // The NaN comes first and a larger number follows; it must still win, although comparisons with
  // NaN are false.
  EXPECT_TRUE(std::isnan(makeMatrix(1, 2, {{{0, kNaN}, {1, 3.0}}}).MaxAbsEntry()));

  SparseMatrix other = SparseMatrix::ScaledCopy(2.0, m);
  EXPECT_TRUE(m.SameTopology(other));
  EXPECT_FALSE(m.SameTopology(makeMatrix(3, 4, {{{0, 1.5}, {2, -7.0}}, {}, {{1, 4.0}}})));
  // Same shape, entry count and row offsets as m; a single column index differs.
  EXPECT_FALSE(m.SameTopology(makeMatrix(3, 3, {{{0, 1.5}, {1, -7.0}}, {}, {{1, 4.0}}})));
}

TEST(SparseMatrixArithmetic, QuadraticFormReadsTheUpperTriangleOnly) {
  // [[2, 1], [1, 3]] at x = (1, -2): 2 - 4 + 12 = 10.
  const double x[2] = {1, -2};
  EXPECT_EQ(makeMatrix(2, 2, {{{0, 2.0}, {1, 1.0}}, {{0, 1.0}, {1, 3.0}}}).QuadraticForm(x), 10.0);
  EXPECT_EQ(makeMatrix(2, 2, {{{0, 2.0}, {1, 1.0}}, {{1, 3.0}}}).QuadraticForm(x), 10.0);
  // An entry below the diagonal is never read, not even a NaN.
  EXPECT_EQ(makeMatrix(2, 2, {{{0, 2.0}, {1, 1.0}}, {{0, kNaN}, {1, 3.0}}}).QuadraticForm(x), 10.0);
  EXPECT_EQ(SparseMatrix().QuadraticForm(nullptr), 0.0);

  auto rng = Orvane::test::seededEngine(14);
  const SparseMatrix a = Orvane::test::randomMatrix(1500, 1500, 0.004, rng);
  const Eigen::MatrixXd dense = toDense(a);
  const Eigen::MatrixXd upper = dense.triangularView<Eigen::Upper>();
  // Adding the transpose counts the diagonal twice, so it is taken off once.
  const Eigen::MatrixXd symmetric = upper + upper.transpose() - Eigen::MatrixXd(dense.diagonal().asDiagonal());
  // Eigen's own generator fills v with values in [-1, 1]; the seeded engine above does not control
  // it.
  Eigen::VectorXd v = Eigen::VectorXd::Random(1500);
  const double expected = v.dot(symmetric * v);
  const double few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return a.QuadraticForm(v.data()); });
  const double many = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return a.QuadraticForm(v.data()); });
  EXPECT_EQ(few, many);
  // The dense product adds in another order, so rounding differs. As no element of v exceeds 1 in
  // magnitude, the sum of absolute entries bounds the terms and gives the tolerance its scale.
  EXPECT_NEAR(few, expected, 1e-12 * symmetric.cwiseAbs().sum());
}

}  // namespace
