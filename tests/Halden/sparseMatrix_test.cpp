/*
 * Covers building a SparseMatrix from a diagonal, a map builder, per-row arrays, other matrices
 * and Eigen, and then copying, moving, transposing and extending it. csrOf flattens a result for
 * comparison with a Csr literal: rows, columns, offsets, column indices, values. Besides its
 * entries a matrix can carry index maps made by the Build calls, and the cases pin down which
 * operations hand them on and which drop them.
 */
#include "Halden/sparseMatrix.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrixMapBuilder.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::Csr;
using Orvane::test::csrOf;
using Orvane::test::makeMatrix;
using Orvane::test::toDense;

// Even with no rows the offsets array holds its leading 0, since it has one element more than
// there are rows.
const Csr kEmpty{0, 0, {0}, {}, {}};

TEST(SparseMatrix, DefaultAndDiagonalConstructors) {
  EXPECT_EQ(csrOf(SparseMatrix()), kEmpty);
  EXPECT_EQ(SparseMatrix().GetNumEntries(), 0);
  // A diagonal of 0.0 still stores its three entries, so the pattern does not depend on the value.
  EXPECT_EQ(csrOf(SparseMatrix(0.0, 3)), (Csr{3, 3, {0, 1, 2, 3}, {0, 1, 2}, {0, 0, 0}}));
  EXPECT_EQ(csrOf(SparseMatrix(0.0, 0)), kEmpty);
  const double diagonal[2] = {4.0, -1.5};
  EXPECT_EQ(csrOf(SparseMatrix(diagonal, 2)), (Csr{2, 2, {0, 1, 2}, {0, 1}, {4.0, -1.5}}));
  EXPECT_THROW(SparseMatrix(1.0, -1), std::runtime_error);
}

// Rows {(0,0)=1, (0,2)=2}, {}, {(2,1)=5}.
SparseMatrix exampleMatrix() {
  SparseMatrixMapBuilder builder(3, 3);
  builder.AddEntry(0, 2, 2.0);
  builder.AddEntry(2, 1, 5.0);
  builder.AddEntry(0, 0, 1.0);
  return SparseMatrix(builder);
}

TEST(SparseMatrix, FromRowMapBuilderSerialAndParallelCounting) {
  EXPECT_EQ(csrOf(exampleMatrix()), (Csr{3, 3, {0, 2, 2, 3}, {0, 2, 1}, {1, 2, 5}}));

  // Above 10000 rows the counting runs in parallel; oracle: the rows read back one by one.
  auto rng = Orvane::test::seededEngine(2);
  const int rows = 10007;
  SparseMatrixMapBuilder large(rows, 50);
  std::uniform_int_distribution<int> column(0, 49), row(0, rows - 1);
  for (int i = 0; i < 40000; ++i) large.AddEntry(row(rng), column(rng), i * 0.25);
  // Offsets start at 0 and gain the running entry count after each row, so an empty row repeats
  // the previous number.
  Csr expected{rows, 50, {0}, {}, {}};
  for (int r = 0; r < rows; ++r) {
    for (const auto& [c, v] : large.GetRow(r)) {
      expected.indices.push_back(c);
      expected.values.push_back(v);
    }
    expected.offsets.push_back(static_cast<int>(expected.indices.size()));
  }
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    EXPECT_EQ(Orvane::test::withThreads(threads, [&] { return csrOf(SparseMatrix(large)); }), expected);
  }
}

TEST(SparseMatrix, TransposeOrdersRowsBySourceRow) {
  const SparseMatrix m = exampleMatrix();
  EXPECT_EQ(csrOf(SparseMatrix(m, SparseMatrix::TransposeTag{})), (Csr{3, 3, {0, 1, 2, 3}, {0, 2, 0}, {1, 5, 2}}));

  // Row 0 stores its columns out of order; the transpose sorts them again.
  const SparseMatrix unsorted = makeMatrix(2, 3, {{{2, 1.0}, {0, 2.0}}, {{1, 3.0}}});
  const SparseMatrix t(unsorted, SparseMatrix::TransposeTag{});
  EXPECT_EQ(csrOf(t), (Csr{3, 2, {0, 1, 2, 3}, {0, 1, 0}, {2, 3, 1}}));
  // Transposing twice restores the entries but not their stored order: row 0 came in as columns 2,
  // 0 and returns as 0, 2.
  EXPECT_EQ(csrOf(*t.CreateTranspose()), (Csr{2, 3, {0, 2, 3}, {0, 2, 1}, {2, 1, 3}}));

  auto rng = Orvane::test::seededEngine(3);
  const SparseMatrix random = Orvane::test::randomMatrix(40, 70, 0.1, rng);
  EXPECT_EQ(toDense(SparseMatrix(random, SparseMatrix::TransposeTag{})), toDense(random).transpose());
}

TEST(SparseMatrix, FromPerRowArrays) {
  const int lengths[3] = {2, 0, 1};
  const int row0[2] = {1, 3};
  const int row2[1] = {0};
  const int* columns[3] = {row0, nullptr, row2};  // an empty row's array is not read
  const double values0[2] = {0.5, -2.0};
  const double values2[1] = {7.0};
  const double* values[3] = {values0, nullptr, values2};
  EXPECT_EQ(csrOf(SparseMatrix(3, 4, lengths, columns, values)), (Csr{3, 4, {0, 2, 2, 3}, {1, 3, 0}, {0.5, -2, 7}}));
  // Without a values array the matrix still gets one value slot per entry. Their contents are not
  // compared, as none were given.
  const SparseMatrix pattern(3, 4, lengths, columns, nullptr);
  EXPECT_EQ(pattern.GetValues().size(), 3u);
  EXPECT_EQ(csrOf(pattern).indices, (std::vector<int>{1, 3, 0}));
  const int negative[1] = {-1};
  EXPECT_THROW(SparseMatrix(1, 4, negative, columns, nullptr), std::runtime_error);
}

TEST(SparseMatrix, BlockPlacement) {
  const SparseMatrix a = makeMatrix(2, 2, {{{0, 1.0}, {1, 2.0}}, {{1, 3.0}}});
  const SparseMatrix b = makeMatrix(1, 3, {{{0, 4.0}, {2, 5.0}}});
  const SparseMatrix* blocks[2] = {&a, &b};
  struct Case {
    const char* name;
    SparseMatrix matrix;
    Csr expected;
  };
  const int zeroOffsets[2] = {0, 0};
  const int shifted[2] = {4, 0};
  // Block a is 2 by 2 and b is 1 by 3. The diagonal layout starts b at column 2, giving 2 + 3 = 5
  // columns; stacking keeps both at column 0, giving the larger width, 3. With explicit offsets
  // the width is the furthest block end, here max(4 + 2, 0 + 3) = 6, unless the last argument asks
  // for more.
  const Case cases[] = {
      {"block diagonal", SparseMatrix(2, blocks, SparseMatrix::BlockDiagonalTag{}),
       {3, 5, {0, 2, 3, 5}, {0, 1, 1, 2, 4}, {1, 2, 3, 4, 5}}},
      {"stacked", SparseMatrix(2, blocks, SparseMatrix::StackedTag{}),
       {3, 3, {0, 2, 3, 5}, {0, 1, 1, 0, 2}, {1, 2, 3, 4, 5}}},
      {"at least 9 columns", SparseMatrix(2, blocks, zeroOffsets, 9),
       {3, 9, {0, 2, 3, 5}, {0, 1, 1, 0, 2}, {1, 2, 3, 4, 5}}},
      {"shifted", SparseMatrix(2, blocks, shifted, 0), {3, 6, {0, 2, 3, 5}, {4, 5, 5, 0, 2}, {1, 2, 3, 4, 5}}},
      {"no blocks", SparseMatrix(0, blocks, zeroOffsets, 7), {0, 7, {0}, {}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(csrOf(c.matrix), c.expected) << c.name;
  // The block count is narrowed before any block is read.
  const std::size_t tooMany = std::size_t{1} << 31;
  // The array has just two pointers, so reading blocks before checking the count of 2^31, one
  // above the largest 32-bit int, would run past its end.
  EXPECT_THROW(SparseMatrix(tooMany, blocks, SparseMatrix::StackedTag{}), Orvane::narrowing_error);
  EXPECT_THROW(SparseMatrix(tooMany, blocks, zeroOffsets, 0), Orvane::narrowing_error);
}

TEST(SparseMatrix, CopiesShareIndexMapsTaggedCopiesDoNot) {
  SparseMatrix source = makeMatrix(2, 2, {{{0, 1.0}, {1, 2.0}}, {{1, 3.0}}});
  source.BuildTransposeIndices();
  source.BuildDiagonalPositions();
  // Registers a 1 by 1 submatrix at entry (1,1) under the key 7, which the later lookups use.
  source.BuildSubMatrixIndices(SparseMatrix(1.0, 1), 7, 1, 1);

  const SparseMatrix copy(source);
  EXPECT_EQ(csrOf(copy), csrOf(source));
  EXPECT_EQ(copy.GetTransposeIndices(), source.GetTransposeIndices());
  EXPECT_EQ(copy.GetDiagonalPositions(), source.GetDiagonalPositions());
  EXPECT_EQ(copy.GetSubMatrixIndices(7), source.GetSubMatrixIndices(7));

  const SparseMatrix data(source, SparseMatrix::CopyDataTag{});
  EXPECT_EQ(csrOf(data), csrOf(source));
  EXPECT_EQ(data.GetTransposeIndices(), nullptr);
  EXPECT_EQ(data.GetSubMatrixIndices(7), nullptr);

  const SparseMatrix pattern(source, SparseMatrix::CopyPatternTag{});
  EXPECT_TRUE(pattern.SameTopology(source));
  EXPECT_EQ(pattern.GetValues().size(), source.GetValues().size());
  EXPECT_EQ(pattern.GetDiagonalPositions(), nullptr);

  // Clearing drops the source's own reference, while the copy keeps its map. The handle is taken
  // first, because afterwards the source has nothing left to compare with.
  const auto shared = source.GetTransposeIndices();
  source.ClearIndexCaches();
  EXPECT_EQ(source.GetTransposeIndices(), nullptr);
  EXPECT_EQ(source.GetSubMatrixIndices(7), nullptr);
  EXPECT_EQ(copy.GetTransposeIndices(), shared);
}

TEST(SparseMatrix, MovesLeaveAnEmptyMatrix) {
  SparseMatrix source = makeMatrix(2, 3, {{{2, 1.0}}, {{0, 4.0}}});
  source.BuildTransposeIndices();
  const Csr before = csrOf(source);
  SparseMatrix moved(std::move(source));
  EXPECT_EQ(csrOf(moved), before);
  EXPECT_NE(moved.GetTransposeIndices(), nullptr);
  // A moved-from matrix must return to the full empty state, offsets included, so that it can
  // still be read here.
  EXPECT_EQ(csrOf(source), kEmpty);
  EXPECT_EQ(source.GetTransposeIndices(), nullptr);

  SparseMatrix target = makeMatrix(1, 1, {{{0, 9.0}}});
  target = std::move(moved);
  EXPECT_EQ(csrOf(target), before);
  EXPECT_EQ(csrOf(moved), kEmpty);
  SparseMatrix& self = target;
  // Moving a matrix onto itself must keep the contents, although source and target are the same
  // object.
  target = std::move(self);
  EXPECT_EQ(csrOf(target), before);

  SparseMatrix a = makeMatrix(1, 1, {{{0, 1.0}}});
  SparseMatrix b = makeMatrix(1, 2, {{{1, 2.0}}});
  a.swap(b);
  EXPECT_EQ(a.GetNumColumns(), 2);
  EXPECT_EQ(b.GetValues()[0], 1.0);
}

TEST(SparseMatrix, FromEigenAndBack) {
  auto rng = Orvane::test::seededEngine(4);
  const SparseMatrix random = Orvane::test::randomMatrix(17, 9, 0.3, rng);
  SparseMatrix::EigenRowMajor eigen(17, 9);
  std::vector<Eigen::Triplet<double>> triplets;
  const Eigen::MatrixXd dense = toDense(random);
  for (int r = 0; r < 17; ++r) {
    for (int c = 0; c < 9; ++c) {
      // Zeros are skipped when making triplets, so the equality below needs the random matrix to
      // store no zero entries.
      if (dense(r, c) != 0.0) triplets.emplace_back(r, c, dense(r, c));
    }
  }
  eigen.setFromTriplets(triplets.begin(), triplets.end());
  EXPECT_EQ(csrOf(SparseMatrix(eigen)), csrOf(random));
  // 2^31 columns: no allocation happens for the inner size of a row-major matrix.
  const SparseMatrix::EigenRowMajor wide(1, Eigen::Index{1} << 31);
  EXPECT_THROW(SparseMatrix{wide}, Orvane::narrowing_error);
}

TEST(SparseMatrix, AppendDiagonalAndScaledCopy) {
  SparseMatrix m = makeMatrix(1, 2, {{{1, 3.0}}});
  m.BuildTransposeIndices();
  // The new entries start below and to the right of the old 1 by 2 shape, at (1,2) and (2,3),
  // which makes it 3 by 4. A value as small as -1e-20 is stored, not treated as zero.
  m.AppendDiagonal(-1e-20, 2);
  EXPECT_EQ(csrOf(m), (Csr{3, 4, {0, 1, 2, 3}, {1, 2, 3}, {3.0, -1e-20, -1e-20}}));
  // The earlier transpose map described one entry, not three, so it has to be gone.
  EXPECT_EQ(m.GetTransposeIndices(), nullptr);
  SparseMatrix empty;
  empty.AppendDiagonal(2.0, 2);
  EXPECT_EQ(csrOf(empty), (Csr{2, 2, {0, 1, 2}, {0, 1}, {2, 2}}));

  // Scaling returns a new matrix: 3.0 becomes -6.0 there and stays 3.0 in m.
  const SparseMatrix scaled = SparseMatrix::ScaledCopy(-2.0, m);
  EXPECT_EQ(csrOf(scaled).values, (std::vector<double>{-6.0, 2e-20, 2e-20}));
  EXPECT_EQ(csrOf(m).values[0], 3.0);
}

}  // namespace
