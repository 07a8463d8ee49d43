/*
 * Exercises the products of a SparseMatrix with single vectors, interleaved groups of vectors and
 * dense blocks, and of its transpose with a vector. Small cases use results worked out by hand.
 * Larger random ones take the plain vector product as reference, which is itself measured against
 * an Eigen dense product. Many output buffers start out filled with NaN or a marker number, so
 * stale input or a write by a failed call shows up in the comparison.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/TetCubeGrid.h"
#include "fixtures/TetCubeGridStiffness.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::makeMatrix;

// Filler for outputs that must be overwritten: a sum that starts from it stays NaN, and since NaN
// equals nothing, EXPECT_EQ then fails.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A = [[2, 0], [1, 3]]
SparseMatrix smallMatrix() { return makeMatrix(2, 2, {{{0, 2.0}}, {{0, 1.0}, {1, 3.0}}}); }

TEST(SparseMatrixProducts, VectorProductsOfASmallMatrix) {
  const SparseMatrix a = smallMatrix();
  const double x[2] = {1.0, 2.0};
  std::vector<double> out{kNaN, kNaN};
  // Row 0 gives 2*1 = 2 and row 1 gives 1*1 + 3*2 = 7.
  a.MultiplyVector(x, out.data());
  EXPECT_EQ(out, (std::vector<double>{2, 7}));  // out is not read, so NaN cannot leak in
  out = {1, 1};
  a.MultiplyVectorAdd(x, out.data());
  EXPECT_EQ(out, (std::vector<double>{3, 8}));
  out = {1, 1};
  a.MultiplyVectorSubtract(x, out.data());
  EXPECT_EQ(out, (std::vector<double>{-1, -6}));
  // Unlike MultiplyVector, the adding form reads its target, so the NaN must survive in row 0
  // while row 1 becomes 0 + 7.
  out = {kNaN, 0};
  a.MultiplyVectorAdd(x, out.data());
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], 7);

  std::vector<double> transposed{kNaN, kNaN};
  // The transpose sums down the columns: 2*1 + 1*2 = 4 and 3*2 = 6. Adding the same product to
  // that result then doubles it.
  a.MultiplyTransposeVector(x, transposed.data());
  EXPECT_EQ(transposed, (std::vector<double>{4, 6}));
  a.MultiplyTransposeVectorAdd(x, transposed.data());
  EXPECT_EQ(transposed, (std::vector<double>{8, 12}));

  // Two vectors, (1, 2) and (10, 20), lie interleaved, and the output is interleaved the same way.
  const double pairs[4] = {1, 10, 2, 20};
  std::vector<double> out2(4);
  a.MultiplyVectors(2, pairs, out2.data());
  EXPECT_EQ(out2, (std::vector<double>{2, 20, 7, 70}));
}

TEST(SparseMatrixProducts, EmptyRowsAndMatrices) {
  const SparseMatrix noRows = makeMatrix(0, 3, {});
  // With no rows there is nothing to write, so null input and output pointers must be accepted.
  noRows.MultiplyVector(nullptr, nullptr);
  noRows.MultiplyVectors(3, nullptr, nullptr);
  const SparseMatrix emptyRow = makeMatrix(3, 2, {{{1, 1.0}}, {}, {{0, 2.0}}});
  const double x[2] = {5, 7};
  std::vector<double> out(3, kNaN);
  emptyRow.MultiplyVector(x, out.data());
  EXPECT_EQ(out, (std::vector<double>{7, 0, 10}));
  // Columns without entries are cleared as well.
  const SparseMatrix wide = makeMatrix(1, 4, {{{1, 2.0}}});
  std::vector<double> transposed(4, kNaN);
  const double one = 3.0;
  wide.MultiplyTransposeVector(&one, transposed.data());
  EXPECT_EQ(transposed, (std::vector<double>{0, 6, 0, 0}));
}

TEST(SparseMatrixProducts, DenseProductsMatchColumnByColumnVectorProducts) {
  // Oracle: each column of a dense product is the vector product of that column,
  // and every value is summed in the same order, so they agree bit for bit.
  auto rng = Orvane::test::seededEngine(5);
  const SparseMatrix a = Orvane::test::randomMatrix(53, 31, 0.2, rng);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (int k = 1; k <= 14; ++k) {
    std::vector<double> x(31 * static_cast<std::size_t>(k));
    for (double& v : x) v = uniform(rng);
    std::vector<double> out(53 * static_cast<std::size_t>(k), kNaN);
    a.MultiplyVectors(k, x.data(), out.data());
    std::vector<double> columnMajor(x.size()), denseOut(out.size(), kNaN);
    for (int c = 0; c < 31; ++c) {
      // The same numbers are laid out twice: entry c of vector j sits at c * k + j when
      // interleaved and at j * 31 + c when stored column by column.
      for (int j = 0; j < k; ++j) columnMajor[static_cast<std::size_t>(j * 31 + c)] = x[static_cast<std::size_t>(c * k + j)];
    }
    a.MultiplyDenseRows(31, k, columnMajor.data(), denseOut.data());
    for (int j = 0; j < k; ++j) {
      std::vector<double> column(31), expected(53);
      for (int c = 0; c < 31; ++c) column[static_cast<std::size_t>(c)] = x[static_cast<std::size_t>(c * k + j)];
      a.MultiplyVector(column.data(), expected.data());
      for (int r = 0; r < 53; ++r) {
        EXPECT_EQ(out[static_cast<std::size_t>(r * k + j)], expected[static_cast<std::size_t>(r)]) << "k " << k;
        EXPECT_EQ(denseOut[static_cast<std::size_t>(j * 53 + r)], expected[static_cast<std::size_t>(r)]) << "k " << k;
      }
    }
    if (k == 3) {
      std::vector<double> points(out.size());
      a.MultiplyPoints(x.data(), points.data());
      EXPECT_EQ(points, out);
    }
  }
  // And the vector product itself against a dense oracle.
  std::vector<double> x(31), out(53);
  for (double& v : x) v = uniform(rng);
  a.MultiplyVector(x.data(), out.data());
  const Eigen::VectorXd expected = Orvane::test::toDense(a) * Eigen::Map<Eigen::VectorXd>(x.data(), 31);
  // A tolerance is needed here because the dense product also runs over zeros and may add its
  // terms in another order, which changes the rounding.
  for (int r = 0; r < 53; ++r) EXPECT_NEAR(out[static_cast<std::size_t>(r)], expected[r], 1e-14);
}

TEST(SparseMatrixProducts, ProductsDoNotDependOnTheThreadCount) {
  const SparseMatrix a = Orvane::test::makeTetCubeGridStiffness(Orvane::test::makeTetCubeGrid(12));
  const std::size_t n = static_cast<std::size_t>(a.GetNumRows());
  auto rng = Orvane::test::seededEngine(6);
  std::uniform_real_distribution<double> uniform(-1, 1);
  std::vector<double> x(5 * n);
  for (double& v : x) v = uniform(rng);
  auto run = [&] {
    // One buffer holds three results back to back: n values of the subtraction, 3n from offset n
    // and 5n from offset 4n. The subtraction reads its target, so it needs the defined start of
    // 1.0.
    std::vector<double> out(n + 3 * n + 5 * n, 1.0);
    a.MultiplyVectorSubtract(x.data(), out.data());
    a.MultiplyVectors(3, x.data(), out.data() + n);
    a.MultiplyVectors(5, x.data(), out.data() + 4 * n);
    return out;
  };
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, run),
            Orvane::test::withThreads(Orvane::test::kManyThreads, run));
}

TEST(SparseMatrixProducts, MismatchedShapesFailBeforeWriting) {
  const SparseMatrix a = smallMatrix();
  std::vector<double> dense(6, 1.0), out(4, -3.0);
  try {
    // The matrix has 2 columns but the dense side claims 3 rows. Its 6 values do fill a 3 by 2
    // block, so only the shape is wrong.
    a.MultiplyDenseRows(3, 2, dense.data(), out.data());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Incompatible matrix dimensions");
  }
  EXPECT_EQ(out, std::vector<double>(4, -3.0));

  using Dense3 = SparseMatrix::RowMajorDense<3>;
  const std::vector<double> x(9, 1.0);
  auto expectProductFailure = [&](Eigen::Index xRows, Eigen::Index outRows) {
    std::vector<double> target(9, -3.0);
    try {
      a.MultiplyDense<Dense3>(Eigen::Map<const Dense3>(x.data(), xRows, 3), Eigen::Map<Dense3>(target.data(), outRows, 3));
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Incompatible matrix product dimensions");
    }
    EXPECT_EQ(target, std::vector<double>(9, -3.0));
  };
  // A 2 by 2 matrix needs 2 input rows and 2 output rows; the first call breaks the input side,
  // the second the output side.
  expectProductFailure(3, 2);
  expectProductFailure(2, 3);
  using Dynamic = SparseMatrix::RowMajorDense<Eigen::Dynamic>;
  std::vector<double> target(4, -3.0);
  // The row counts fit here, but 3 input columns cannot go into 2 output columns.
  EXPECT_THROW(a.MultiplyDense<Dynamic>(Eigen::Map<const Dynamic>(x.data(), 2, 3), Eigen::Map<Dynamic>(target.data(), 2, 2)),
               std::runtime_error);
  EXPECT_EQ(target, std::vector<double>(4, -3.0));
}

}  // namespace
