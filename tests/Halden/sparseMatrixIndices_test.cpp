/*
 * Checks the index maps a SparseMatrix keeps for repeated value updates, along with the structural
 * products, exports and expansions built on its arrays. The maps follow one pattern: build them
 * once for a given pair of patterns, then move values through them as often as needed; use without
 * a build, or with another pattern, must fail with a clear message. Results are compared with
 * hand-traced literals or dense Eigen matrices. The closing test makes entry and row counts exceed
 * the int range and expects an exception.
 */
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrix.h"
#include "fixtures/Random.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::expectCheckFailure;
using Orvane::test::Csr;
using Orvane::test::csrOf;
using Orvane::test::makeMatrix;
using Orvane::test::toDense;

// Copies into a std::vector so that the arrays can be compared with literals.
std::vector<int> arrayOf(const Orvane::PrimitiveArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

TEST(SparseMatrixIndices, SubMatrixPositionsAddAndAssign) {
  SparseMatrix large = makeMatrix(4, 4, {{{0, 1.0}}, {{0, 1.0}, {2, 1.0}, {3, 1.0}}, {{2, 1.0}, {3, 1.0}}, {}});
  const SparseMatrix sub = makeMatrix(2, 2, {{{0, 10.0}, {1, 20.0}}, {{1, 30.0}}});
  // The arguments after sub are the id, then the row and column where its top left corner goes.
  large.BuildSubMatrixIndices(sub, 0, 1, 2);
  const auto indices = large.GetSubMatrixIndices(0);
  ASSERT_NE(indices, nullptr);
  // Positions count from the start of the larger matrix's row, not from the start of its arrays.
  // Row 1 holds columns 0, 2, 3, so sub's columns 0 and 1, shifted by 2, sit at 1 and 2; in row 2,
  // with columns 2 and 3, the last one sits at 1.
  EXPECT_EQ(arrayOf(indices->positions), (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(indices->startRow, 1);
  EXPECT_EQ(indices->numEntries, 6);

  large.AddSubMatrix(2.0, sub, 0);
  // Entries hit by sub grow by twice its value: 1 + 2*10 = 21, 1 + 2*20 = 41 and 1 + 2*30 = 61.
  // The others keep their 1.
  EXPECT_EQ(csrOf(large).values, (std::vector<double>{1, 1, 21, 41, 1, 61}));
  large.AssignSubMatrix(sub, 0);
  EXPECT_EQ(csrOf(large).values, (std::vector<double>{1, 1, 10, 20, 1, 30}));
  // Row by row: only the rows asked for change.
  large.AddSubMatrixRows(1.0, sub, 0, 1, 2);
  // The last two arguments are a half-open range of sub's rows. Here [1, 2) means row 1 only,
  // which turns 30 into 60.
  EXPECT_EQ(csrOf(large).values, (std::vector<double>{1, 1, 10, 20, 1, 60}));
  large.AddSubMatrixRows(-1.0, sub, 0, 0, 2);
  // Both rows are subtracted: 10 and 20 drop to 0, and 60 drops to 30.
  EXPECT_EQ(csrOf(large).values, (std::vector<double>{1, 1, 0, 0, 1, 30}));
  large.AssignSubMatrixRows(sub, 0, 0, 1);
  EXPECT_EQ(csrOf(large).values, (std::vector<double>{1, 1, 10, 20, 1, 30}));
  // An empty range is accepted even when it begins just past the last row, and changes nothing.
  large.AssignSubMatrixRows(sub, 0, 2, 2);
  EXPECT_EQ(csrOf(large).values, (std::vector<double>{1, 1, 10, 20, 1, 30}));

  // Building an id again keeps only the new map.
  const SparseMatrix corner = makeMatrix(1, 1, {{{0, 5.0}}});
  large.BuildSubMatrixIndices(corner, 0, 0, 0);
  EXPECT_EQ(arrayOf(large.GetSubMatrixIndices(0)->positions), (std::vector<int>{0}));
  large.AddSubMatrix(1.0, corner, 0);
  EXPECT_EQ(csrOf(large).values[0], 6.0);
}

TEST(SparseMatrixIndices, SubMatrixMisuseIsReported) {
  SparseMatrix large = makeMatrix(2, 2, {{{0, 1.0}}, {{0, 1.0}, {1, 1.0}}});
  const SparseMatrix sub = makeMatrix(1, 2, {{{0, 1.0}, {1, 1.0}}});
  expectCheckFailure([&] { large.AddSubMatrix(1.0, sub, 3); }, "No sub-matrix indices were built under id 3");
  // Row 0 of the larger matrix stores column 0 only, so sub's second entry has no slot to map to.
  // Building the map never adds entries.
  expectCheckFailure([&] { large.BuildSubMatrixIndices(sub, 0, 0, 0); },
                "Sub-matrix entry (0, 1) placed at (0, 0) is not an entry of the larger matrix");
  expectCheckFailure([&] { large.BuildSubMatrixIndices(sub, 0, 1, 1); },
                "Sub-matrix 1x2 placed at (1, 1) does not fit in a 2x2 matrix");
  large.BuildSubMatrixIndices(sub, 0, 1, 0);
  // Same 1 x 2 shape as sub but one entry fewer, so a check of the dimensions alone would let it
  // through.
  const SparseMatrix other = makeMatrix(1, 2, {{{1, 1.0}}});
  expectCheckFailure([&] { large.AssignSubMatrix(other, 0); }, "Sub-matrix indices under id 0 were built for other patterns");
  expectCheckFailure([&] { large.AssignSubMatrixRows(other, 0, 0, 1); },
                     "Sub-matrix indices under id 0 were built for other patterns");
  // Taken before the bad row ranges, to show that a refused call leaves no partial update behind.
  const std::vector<double> before = csrOf(large).values;
  // The messages name the last row rather than the end of the half-open range: end 2 prints as 1,
  // and end 0 as -1.
  expectCheckFailure([&] { large.AddSubMatrixRows(1.0, sub, 0, 0, 2); }, "Sub-matrix rows 0..1 are outside 0..0");
  expectCheckFailure([&] { large.AssignSubMatrixRows(sub, 0, 1, 0); }, "Sub-matrix rows 1..-1 are outside 0..0");
  expectCheckFailure([&] { large.AssignSubMatrixRows(sub, 0, -1, 1); }, "Sub-matrix rows -1..0 are outside 0..0");
  EXPECT_EQ(csrOf(large).values, before);
}

TEST(SparseMatrixIndices, SuperMatrixMaps) {
  const SparseMatrix larger = makeMatrix(3, 3, {{{0, 1.0}, {1, 2.0}, {2, 3.0}}, {{0, 4.0}, {1, 5.0}}, {{1, 6.0}, {2, 7.0}}});
  // Remove row 1 and column 1; the reduced (1, 1) entry is the larger (2, 2).
  SparseMatrix reduced = makeMatrix(2, 2, {{{0, 0.0}, {1, 0.0}}, {{0, 0.0}, {1, 0.0}}});
  const int removed[1] = {1};
  reduced.BuildSuperMatrixIndices(1, removed, larger);
  const auto indices = reduced.GetSuperMatrixIndices();
  EXPECT_EQ(arrayOf(indices->rowMap), (std::vector<int>{0, 2}));
  // One position per reduced entry, counted within the larger row. Reduced (0, 1) is larger (0,
  // 2), third in its row, hence 2. Reduced (1, 0) is larger (2, 0), which is not stored, hence -1.
  // Reduced (1, 1) is larger (2, 2), second in its row, hence 1.
  EXPECT_EQ(arrayOf(indices->entryMap), (std::vector<int>{0, 2, -1, 1}));
  reduced.AssignSuperMatrix(larger);
  // The larger matrix stores nothing at (2, 0): that value is 0.
  EXPECT_EQ(csrOf(reduced).values, (std::vector<double>{1, 3, 0, 7}));

  // Nothing removed and the same pattern: no maps, every value copied.
  SparseMatrix same(larger, SparseMatrix::CopyPatternTag{});
  same.BuildSuperMatrixIndices(0, nullptr, 0, nullptr, larger);
  EXPECT_TRUE(same.GetSuperMatrixIndices()->rowMap.empty());
  EXPECT_TRUE(same.GetSuperMatrixIndices()->entryMap.empty());
  same.AssignSuperMatrix(larger);
  EXPECT_EQ(csrOf(same), csrOf(larger));

  // Rows and columns removed separately, against a dense oracle.
  auto rng = Orvane::test::seededEngine(7);
  const SparseMatrix big = Orvane::test::randomMatrix(30, 25, 0.3, rng);
  const int rows[3] = {0, 7, 29};
  const int columns[2] = {3, 4};
  SparseMatrix small(big, SparseMatrix::CopyDataTag{});
  small.RemoveRows(3, rows);
  small.RemoveColumns(2, columns);
  // The removals carry the values along, which makes their result the expectation for the
  // map-based copy below.
  const Csr expected = csrOf(small);
  // Zeroed so that the values compared at the end can only have come through AssignSuperMatrix.
  small.ResetToZero();
  // Both lists use the numbering of the big matrix, not that of the reduced one.
  small.BuildSuperMatrixIndices(3, rows, 2, columns, big);
  small.AssignSuperMatrix(big);
  EXPECT_EQ(csrOf(small), expected);

  // Index 7 was valid for the 30-row matrix but lies outside the three rows of this larger one.
  expectCheckFailure([&] { reduced.BuildSuperMatrixIndices(2, rows, larger); },
                "Removed indices must be strictly ascending within 0..2; entry 1 is 7");
  // With nothing removed the shapes would have to be equal.
  expectCheckFailure([&] { reduced.BuildSuperMatrixIndices(0, nullptr, larger); },
                "A 2x2 matrix is not a 3x3 matrix with 0 rows and 0 columns removed");
  SparseMatrix unbuilt(larger, SparseMatrix::CopyDataTag{});
  expectCheckFailure([&] { unbuilt.AssignSuperMatrix(larger); }, "No super-matrix indices were built");
}

TEST(SparseMatrixIndices, TransposedValuesAndDiagonal) {
  auto rng = Orvane::test::seededEngine(8);
  const SparseMatrix a = Orvane::test::randomMatrix(40, 23, 0.25, rng);
  const SparseMatrix expected(a, SparseMatrix::TransposeTag{});
  // Starts with the transposed pattern alone; the values have to arrive through the call below.
  SparseMatrix t(expected, SparseMatrix::CopyPatternTag{});
  t.AssignTransposedValues(a);
  EXPECT_EQ(csrOf(t), csrOf(expected));
  // The source is const and still holds the maps by now: they are cached state, not part of its
  // value.
  EXPECT_NE(a.GetTransposeIndices(), nullptr);
  // A 23 x 40 target needs a 40 x 23 source, so t cannot take its own transpose even though the
  // entry counts agree.
  expectCheckFailure([&] { t.AssignTransposedValues(t); },
                "A 23x40 matrix with " + std::to_string(t.GetNumEntries()) + " entries cannot hold the transpose of a 23x40 matrix with " +
                    std::to_string(t.GetNumEntries()) + " entries");

  SparseMatrix m = makeMatrix(3, 3, {{{0, 2.0}, {1, 9.0}}, {{2, 4.0}}, {{1, 1.0}, {2, 5.0}}});
  // Filled with -1 so that a row without a diagonal entry is seen to be written as 0, not left as
  // it was.
  std::vector<double> diagonal(3, -1.0), cached(3, -1.0);
  m.GetDiagonal(diagonal.data());
  m.BuildDiagonalPositions();
  // These positions count through the whole entry array: row 2 starts at 3 and its diagonal is
  // second there, hence 4. A missing diagonal is marked -1.
  EXPECT_EQ(arrayOf(*m.GetDiagonalPositions()), (std::vector<int>{0, -1, 4}));
  // Repeats the read now that the positions exist; both ways must give the same diagonal.
  m.GetDiagonal(cached.data());
  // Row 1 has no diagonal entry: it reads as 0.
  EXPECT_EQ(diagonal, (std::vector<double>{2, 0, 5}));
  EXPECT_EQ(cached, diagonal);
  // This position is relative to the row: column 2 is the second entry of row 2, although it is
  // entry 4 of the matrix.
  EXPECT_EQ(m.FindColumnInRow(2, 2), 1);
  EXPECT_EQ(m.FindColumnInRow(1, 0), -1);
  EXPECT_EQ(makeMatrix(2, 2, {{}, {}}).FindColumnInRow(0, 0), -1);
  EXPECT_THROW(m.FindColumnInRow(3, 0), std::runtime_error);
}

TEST(SparseMatrixIndices, SaddlePointMatrix) {
  const SparseMatrix small = Halden::createSaddlePointMatrix(makeMatrix(1, 1, {{{0, 2.0}}}), makeMatrix(1, 1, {{{0, 1.0}}}),
                                                             makeMatrix(1, 1, {{{0, 0.0}}}));
  // The layout is [A, J^T; J, C]. The stored 0 of C keeps its place as the fourth entry.
  EXPECT_EQ(csrOf(small), (Csr{2, 2, {0, 2, 4}, {0, 1, 0, 1}, {2, 1, 1, 0}}));

  auto rng = Orvane::test::seededEngine(9);
  const SparseMatrix a = Orvane::test::randomMatrix(12, 12, 0.3, rng);
  const SparseMatrix j = Orvane::test::randomMatrix(5, 12, 0.3, rng);
  const SparseMatrix c = Orvane::test::randomMatrix(5, 5, 0.4, rng);
  const SparseMatrix saddle = Halden::createSaddlePointMatrix(a, j, c);
  Eigen::MatrixXd expected(17, 17);
  // Eigen's comma initializer fills block by block, left to right and then down: 12 + 5 columns,
  // 12 + 5 rows.
  expected << toDense(a), toDense(j).transpose(), toDense(j), toDense(c);
  EXPECT_EQ(toDense(saddle), expected);
  const Csr arrays = csrOf(saddle);
  for (int r = 0; r < 17; ++r) {
    // Starts at the second entry of the row, as each column is compared with the one before it;
    // rows with fewer than two entries are passed over.
    for (int p = arrays.offsets[static_cast<std::size_t>(r)] + 1; p < arrays.offsets[static_cast<std::size_t>(r) + 1]; ++p) {
      EXPECT_LT(arrays.indices[static_cast<std::size_t>(p) - 1], arrays.indices[static_cast<std::size_t>(p)]);
    }
  }
  // The coupling block needs as many columns as A, 12, but c has 5.
  EXPECT_THROW(Halden::createSaddlePointMatrix(a, c, c), std::runtime_error);
}

TEST(SparseMatrixIndices, NormalMatrixProduct) {
  const SparseMatrix a = makeMatrix(2, 2, {{{0, 1.0}, {1, 2.0}}, {{1, 3.0}}});
  // For the rows (1, 2) and (0, 3) the last entry is 2*2 + 3*3 = 13. Both triangles are stored,
  // not only the upper one.
  EXPECT_EQ(toDense(a.TransposeTimesSelf()), (Eigen::Matrix2d() << 1, 2, 2, 13).finished());
  EXPECT_EQ(csrOf(makeMatrix(1, 1, {{{0, 4.0}}}).TransposeTimesSelf()), (Csr{1, 1, {0, 1}, {0}, {16}}));
  // No rows: the estimate is not a number; the product is the empty columns x columns matrix.
  EXPECT_EQ(csrOf(makeMatrix(0, 3, {}).TransposeTimesSelf()), (Csr{3, 3, {0, 0, 0, 0}, {}, {}}));
  EXPECT_EQ(csrOf(makeMatrix(0, 0, {}).TransposeTimesSelf()), (Csr{0, 0, {0}, {}, {}}));

  // The row reserve estimated from the density turns negative when most rows
  // are empty (here -9) and exceeds the column count for dense input (here
  // 1199 for 500 columns): both are valid input.
  Orvane::test::EntryRows sparseRows(1000);
  // One row in ten gets a single entry. As r is a multiple of 10, it falls in column 0, with a
  // value of 1, 2 or 3.
  for (int r = 0; r < 1000; r += 10) sparseRows[static_cast<std::size_t>(r)] = {{r % 5, 1.0 + r % 3}};
  const SparseMatrix mostlyEmpty = makeMatrix(1000, 5, sparseRows);
  EXPECT_EQ(toDense(mostlyEmpty.TransposeTimesSelf()), toDense(mostlyEmpty).transpose() * toDense(mostlyEmpty));
  Orvane::test::EntryRows denseRows(4);
  for (auto& row : denseRows) {
    for (int c = 0; c < 500; ++c) row.emplace_back(c, 1.0 + c % 3);
  }
  const SparseMatrix dense = makeMatrix(4, 500, denseRows);
  EXPECT_EQ(toDense(dense.TransposeTimesSelf()), toDense(dense).transpose() * toDense(dense));

  // Integer values make every sum exact, whatever order the stripes give.
  auto rng = Orvane::test::seededEngine(10);
  const SparseMatrix random = Orvane::test::randomMatrix(300, 120, 0.05, rng, true);
  const Eigen::MatrixXd expected = toDense(random).transpose() * toDense(random);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    const SparseMatrix normal = Orvane::test::withThreads(threads, [&] { return random.TransposeTimesSelf(); });
    EXPECT_EQ(toDense(normal), expected) << threads << " threads";
  }
  // Real values: every sum is made in the same order, whatever the thread count.
  const SparseMatrix real = Orvane::test::randomMatrix(400, 150, 0.05, rng, false);
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return csrOf(real.TransposeTimesSelf()); });
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return csrOf(real.TransposeTimesSelf()); });
  EXPECT_EQ(few, many);
  const Eigen::MatrixXd realDense = toDense(real);
  // The dense product may add its terms in another order, so real values agree only up to
  // rounding.
  EXPECT_LT((toDense(real.TransposeTimesSelf()) - realDense.transpose() * realDense).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(SparseMatrixIndices, CompressedRowExport) {
  const SparseMatrix m = makeMatrix(2, 2, {{{0, 4.0}, {1, 1.0}}, {{0, 1.0}, {1, 3.0}}});
  EXPECT_EQ(m.GetNumUpperTriangleEntries(), 3);
  // Sized for the full matrix and filled with -1, so the untouched last slot proves that only
  // three upper entries were written.
  std::vector<double> values(4, -1);
  std::vector<int> offsets(3, -1), columns(4, -1);
  m.ExportCSR(values.data(), offsets.data(), columns.data(), true, 1);
  // Base 1 applies to offsets and columns alike. Row 0 has two upper entries and row 1 has one, so
  // the offsets run 1, 3, 4.
  EXPECT_EQ(offsets, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(columns, (std::vector<int>{1, 2, 2, -1}));
  EXPECT_EQ(values, (std::vector<double>{4, 1, 3, -1}));
  m.ExportCSR(values.data(), offsets.data(), columns.data(), false, 1);
  // Without the upper-triangle flag entry (1, 0) is exported too, which moves the final offset to
  // 5.
  EXPECT_EQ(offsets, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(columns, (std::vector<int>{1, 2, 1, 2}));
  // Values only, as before every factorisation.
  std::vector<double> upper(3, 0.0);
  m.ExportCSR(upper.data(), nullptr, nullptr, true, 1);
  EXPECT_EQ(upper, (std::vector<double>{4, 1, 3}));

  std::vector<int> emptyOffsets(3, -1);
  // With no entries the value and column arrays may be null; the offsets are still written, each
  // equal to the base.
  makeMatrix(2, 2, {{}, {}}).ExportCSR(nullptr, emptyOffsets.data(), nullptr, true, 1);
  EXPECT_EQ(emptyOffsets, (std::vector<int>{1, 1, 1}));

  auto rng = Orvane::test::seededEngine(11);
  const SparseMatrix random = Orvane::test::randomMatrix(70, 60, 0.2, rng);
  const Eigen::MatrixXd dense = toDense(random);
  const int count = random.GetNumUpperTriangleEntries();
  // The caller sizes the value and column arrays from the upper-triangle count, and the offsets
  // take one more than the 70 rows.
  std::vector<double> v(static_cast<std::size_t>(count));
  std::vector<int> o(71), c(static_cast<std::size_t>(count));
  random.ExportCSR(v.data(), o.data(), c.data(), true, 0);
  Eigen::MatrixXd rebuilt = Eigen::MatrixXd::Zero(70, 60);
  for (int r = 0; r < 70; ++r) {
    // Base 0 lets the exported offsets and columns serve directly as C++ indices.
    for (int p = o[static_cast<std::size_t>(r)]; p < o[static_cast<std::size_t>(r) + 1]; ++p) rebuilt(r, c[static_cast<std::size_t>(p)]) = v[static_cast<std::size_t>(p)];
  }
  EXPECT_EQ(rebuilt, Eigen::MatrixXd(dense.triangularView<Eigen::Upper>()));
}

TEST(SparseMatrixIndices, ThreeByThreeExpansions) {
  SparseMatrix blocks = makeMatrix(1, 1, {{{0, 5.0}}});
  blocks.Expand3x3Blocks();
  // A single entry becomes a full 3 x 3 block that repeats its value.
  EXPECT_EQ(toDense(blocks), Eigen::Matrix3d::Constant(5.0));
  EXPECT_EQ(blocks.GetNumEntries(), 9);
  SparseMatrix diagonal = makeMatrix(1, 1, {{{0, 5.0}}});
  diagonal.Expand3Diagonal();
  EXPECT_EQ(csrOf(diagonal), (Csr{3, 3, {0, 1, 2, 3}, {0, 1, 2}, {5, 5, 5}}));

  auto rng = Orvane::test::seededEngine(12);
  SparseMatrix random = Orvane::test::randomMatrix(9, 7, 0.3, rng);
  const Eigen::MatrixXd dense = toDense(random);
  SparseMatrix expandedBlocks(random), expandedDiagonal(random);
  random.BuildTransposeIndices();
  // Built before the expansion, whose new pattern makes the old maps useless; they must be gone
  // afterwards.
  expandedBlocks.BuildTransposeIndices();
  expandedBlocks.Expand3x3Blocks();
  expandedDiagonal.Expand3Diagonal();
  EXPECT_EQ(expandedBlocks.GetTransposeIndices(), nullptr);
  const Eigen::MatrixXd blockDense = toDense(expandedBlocks);
  const Eigen::MatrixXd diagonalDense = toDense(expandedDiagonal);
  for (int r = 0; r < 27; ++r) {
    for (int c = 0; c < 21; ++c) {
      EXPECT_EQ(blockDense(r, c), dense(r / 3, c / 3));
      // In expanded coordinates r / 3 names the old row and r % 3 the place inside the block. The
      // diagonal form is nonzero only where both remainders agree.
      EXPECT_EQ(diagonalDense(r, c), r % 3 == c % 3 ? dense(r / 3, c / 3) : 0.0);
    }
  }
  // The three columns of a block are consecutive: block p of old row r sits at 3p.
  const Csr arrays = csrOf(expandedBlocks);
  const Csr old = csrOf(random);
  for (int r = 0; r < 9; ++r) {
    for (int i = 0; i < 3; ++i) {
      // Old row r turns into rows 3r, 3r + 1 and 3r + 2, which share the same columns.
      const int start = arrays.offsets[static_cast<std::size_t>(3 * r + i)];
      for (int p = old.offsets[static_cast<std::size_t>(r)]; p < old.offsets[static_cast<std::size_t>(r) + 1]; ++p) {
        const int local = p - old.offsets[static_cast<std::size_t>(r)];
        // Checks the middle column of each triple. An old entry at local place 1 in column 4 fills
        // slots 3, 4 and 5 with columns 12, 13 and 14, so slot 4 must hold 13.
        EXPECT_EQ(arrays.indices[static_cast<std::size_t>(start + 3 * local + 1)], 3 * old.indices[static_cast<std::size_t>(p)] + 1);
      }
    }
  }
}

TEST(SparseMatrixIndices, AppendRowsAndScaledRowValues) {
  SparseMatrix m = makeMatrix(2, 2, {{{0, 1.0}}, {{1, 2.0}}});
  m.BuildDiagonalPositions();
  m.AppendRows(makeMatrix(1, 2, {{{1, 7.0}}}), 3);
  // The second argument shifts the appended columns: column 1 lands in column 4, and the width
  // grows to 3 + 2 = 5.
  EXPECT_EQ(csrOf(m), (Csr{3, 5, {0, 1, 2, 3}, {0, 1, 4}, {1, 2, 7}}));
  EXPECT_EQ(m.GetDiagonalPositions(), nullptr);
  // Source and target are the same object, so the append must not lose the rows it reads while the
  // arrays grow.
  m.AppendRows(m);
  EXPECT_EQ(csrOf(m), (Csr{6, 5, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 4, 0, 1, 4}, {1, 2, 7, 1, 2, 7}}));

  m.AssignScaledValuesFromRow(makeMatrix(2, 5, {{{1, 3.0}}, {{4, -1.0}}}), 4, 2.0);
  // Source rows 0 and 1 go to rows 4 and 5, doubled: 3 becomes 6 and -1 becomes -2. Earlier rows
  // keep their values.
  EXPECT_EQ(csrOf(m).values, (std::vector<double>{1, 2, 7, 1, 6, -2}));
  // Two source rows starting at row 5 would need a row 6, but m ends at row 5.
  EXPECT_THROW(m.AssignScaledValuesFromRow(makeMatrix(2, 5, {{{1, 3.0}}, {{4, -1.0}}}), 5, 2.0), std::runtime_error);
}

}  // namespace

namespace {

// A 1 x 1 matrix whose offsets claim `entries` entries without holding them:
// the operations below must refuse the count before they read or allocate.
SparseMatrix claimedEntries(int entries) {
  // The index and value arrays stay empty, so code that walked up to offsets[1] would read past
  // them. Use the result only for calls that are expected to throw.
  Orvane::PrimitiveArray<int> offsets(2);
  offsets[0] = 0;
  offsets[1] = entries;
  return SparseMatrix(1, 1, std::move(offsets), Orvane::PrimitiveArray<int>(), Orvane::PrimitiveArray<double>());
}

TEST(SparseMatrixIndices, CountsPastTheIntRangeThrowInsteadOfWrapping) {
  SparseMatrix blocks = claimedEntries(300000000);  // 9 x 3e8 > 2^31
  EXPECT_THROW(blocks.Expand3x3Blocks(), Orvane::narrowing_error);
  SparseMatrix diagonal = claimedEntries(800000000);  // 3 x 8e8 > 2^31
  EXPECT_THROW(diagonal.Expand3Diagonal(), Orvane::narrowing_error);
  // Each count fits an int alone; their sum, 2.4e9, does not.
  SparseMatrix appended = claimedEntries(1200000000);
  EXPECT_THROW(appended.AppendRows(claimedEntries(1200000000)), Orvane::narrowing_error);
  SparseMatrix grown(1.0, 1);
  // One existing row plus the largest int is one too many. The row count below must still be 1
  // after the throw.
  EXPECT_THROW(grown.AppendDiagonal(1.0, std::numeric_limits<int>::max()), Orvane::narrowing_error);
  EXPECT_EQ(grown.GetNumRows(), 1);
}

}  // namespace
