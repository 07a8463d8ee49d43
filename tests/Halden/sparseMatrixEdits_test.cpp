/*
 * Covers operations that change or walk the pattern of a SparseMatrix: removing rows and columns,
 * pruning small entries, dumping to text and flood-filling along stored entries. Removals are
 * checked against a dense matrix with the same lines left out, the rest against literals. Several
 * tests build cached indices first, to see that an edit of the pattern discards them and that an
 * edit without effect keeps them. The dump test needs a POSIX system, as it uses the process id
 * and, where it can be opened, /dev/full.
 */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Halden/sparseMatrix.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::Csr;
using Orvane::test::csrOf;
using Orvane::test::makeMatrix;
using Orvane::test::toDense;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Oracle: the dense matrix with the listed rows and columns dropped.
Eigen::MatrixXd withoutRowsAndColumns(const Eigen::MatrixXd& m, const std::vector<int>& rows,
                                      const std::vector<int>& columns) {
  // Kept indices are collected in ascending order, so an index's place in the list is its new
  // number. The lists of dropped indices need no order here, and an empty one keeps everything.
  std::vector<int> keptRows, keptColumns;
  for (int r = 0; r < m.rows(); ++r) {
    if (std::find(rows.begin(), rows.end(), r) == rows.end()) keptRows.push_back(r);
  }
  for (int c = 0; c < m.cols(); ++c) {
    if (std::find(columns.begin(), columns.end(), c) == columns.end()) keptColumns.push_back(c);
  }
  Eigen::MatrixXd out(keptRows.size(), keptColumns.size());
  for (std::size_t i = 0; i < keptRows.size(); ++i) {
    for (std::size_t j = 0; j < keptColumns.size(); ++j) out(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = m(keptRows[i], keptColumns[j]);
  }
  return out;
}

TEST(SparseMatrixEdits, RemovalsMatchTheDenseOracle) {
  auto rng = Orvane::test::seededEngine(15);
  const SparseMatrix square = Orvane::test::randomMatrix(20, 20, 0.3, rng);
  const Eigen::MatrixXd dense = toDense(square);
  // Takes in the first index, two neighbours and the last index of the 20.
  const std::vector<int> list{0, 3, 4, 19};
  SparseMatrix rows(square), columns(square), both(square);
  rows.RemoveRows(4, list.data());
  columns.RemoveColumns(4, list.data());
  both.RemoveRowsAndColumns(4, list.data());
  EXPECT_EQ(toDense(rows), withoutRowsAndColumns(dense, list, {}));
  EXPECT_EQ(toDense(columns), withoutRowsAndColumns(dense, {}, list));
  EXPECT_EQ(toDense(both), withoutRowsAndColumns(dense, list, list));
  // The array lengths must shrink along with the counts, so that no stale tail stays behind the
  // last entry.
  for (const SparseMatrix* m : {&rows, &columns, &both}) {
    EXPECT_EQ(m->GetRowOffsets().size(), static_cast<std::uint64_t>(m->GetNumRows()) + 1);
    EXPECT_EQ(m->GetValues().size(), static_cast<std::uint64_t>(m->GetNumEntries()));
    EXPECT_EQ(m->GetColumnIndices().size(), static_cast<std::uint64_t>(m->GetNumEntries()));
  }
}

TEST(SparseMatrixEdits, RemovalEdgeCases) {
  const SparseMatrix base = makeMatrix(3, 3, {{{0, 1.0}, {2, 2.0}}, {{1, 3.0}}, {{0, 4.0}, {1, 5.0}, {2, 6.0}}});
  SparseMatrix unchanged(base);
  // Removing nothing must leave even the cached maps in place, which is checked after the three
  // calls; the null list goes with a count of 0.
  unchanged.BuildTransposeIndices();
  unchanged.RemoveRows(0, nullptr);
  unchanged.RemoveColumns(0, nullptr);
  unchanged.RemoveRowsAndColumns(0, nullptr);
  EXPECT_EQ(csrOf(unchanged), csrOf(base));
  EXPECT_NE(unchanged.GetTransposeIndices(), nullptr);

  const int all[3] = {0, 1, 2};
  SparseMatrix noRows(base);
  noRows.RemoveRows(3, all);
  // The column count stays 3 when the last row goes, and the offsets keep their single leading 0.
  EXPECT_EQ(csrOf(noRows), (Csr{0, 3, {0}, {}, {}}));
  SparseMatrix nothing(base);
  nothing.BuildDiagonalPositions();
  nothing.RemoveRowsAndColumns(3, all);
  EXPECT_EQ(csrOf(nothing), (Csr{0, 0, {0}, {}, {}}));
  EXPECT_EQ(nothing.GetDiagonalPositions(), nullptr);

  // Removing column 1 empties row 1, which stays; column 2 becomes 1.
  SparseMatrix columns(base);
  const int one[1] = {1};
  columns.RemoveColumns(1, one);
  EXPECT_EQ(csrOf(columns), (Csr{3, 2, {0, 2, 2, 4}, {0, 1, 0, 1}, {1, 2, 4, 6}}));

  // Descending on purpose: a removal list has to be ascending.
  const int unsorted[2] = {2, 1};
  const int outside[1] = {3};
  EXPECT_THROW(SparseMatrix(base).RemoveRows(2, unsorted), std::runtime_error);
  EXPECT_THROW(SparseMatrix(base).RemoveColumns(1, outside), std::runtime_error);
  // One list for both rows and columns calls for a square matrix. Index 1 is valid in both
  // directions of this 2 x 3 matrix, so the shape alone causes the throw.
  EXPECT_THROW(makeMatrix(2, 3, {}).RemoveRowsAndColumns(1, one), std::runtime_error);
  // The list all + 1 is {1, 2}. Removed indices map to -1 and the survivors 0, 3 and 4 close up to
  // 0, 1 and 2.
  EXPECT_EQ(Halden::BuildRemovalMap(5, 2, all + 1), (std::vector<int>{0, -1, -1, 1, 2}));
}

TEST(SparseMatrixEdits, PruneKeepsEntriesAboveTheThreshold) {
  const SparseMatrix base = makeMatrix(2, 2, {{{0, 0.0}, {1, kNaN}}, {{0, -0.5}, {1, 1e-9}}});
  SparseMatrix pruned(base);
  pruned.BuildTransposeIndices();
  pruned.Prune(0.0, false);
  // An entry stays only if its magnitude is strictly above the threshold: 0.0 fails against 0, NaN
  // fails too, and -0.5 passes despite its sign.
  EXPECT_EQ(csrOf(pruned), (Csr{2, 2, {0, 0, 2}, {0, 1}, {-0.5, 1e-9}}));
  EXPECT_EQ(pruned.GetTransposeIndices(), nullptr);
  SparseMatrix diagonal(base);
  diagonal.Prune(1e-3, true);
  // With the flag set, the diagonal values 0.0 and 1e-9 stay although both are below 1e-3; the NaN
  // off the diagonal still goes.
  EXPECT_EQ(csrOf(diagonal), (Csr{2, 2, {0, 1, 3}, {0, 0, 1}, {0.0, -0.5, 1e-9}}));
}

// A file that cannot be opened yields an empty string, so a missing dump shows up as a text
// mismatch.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SparseMatrixEdits, TextDump) {
  // The process id keeps test processes running at the same time from writing to one file.
  const std::string path = ::testing::TempDir() + "orvane_sparse_dump_" + std::to_string(::getpid()) + ".txt";
  EXPECT_EQ(makeMatrix(2, 3, {{}, {{2, 0.5}}}).SaveToText(path.c_str(), 1), 0);
  // Row and column counts come first, then one line per entry. Base 1 shifts entry (1, 2) to "2 3"
  // but leaves the counts alone, and the empty row prints nothing.
  EXPECT_EQ(readFile(path), "2\n3\n2 3 0.5\n");
  EXPECT_EQ(makeMatrix(2, 2, {{{0, 1.0 / 3.0}, {1, 1e20}}, {{0, 0.0}, {1, -2.5e-5}}}).SaveToText(path.c_str(), 0), 0);
  // Values carry up to 15 significant digits, exponents are written with E, a sign and two digits,
  // and a stored 0 gets its line.
  EXPECT_EQ(readFile(path), "2\n2\n0 0 0.333333333333333\n0 1 1E+20\n1 0 0\n1 1 -2.5E-05\n");
  std::remove(path.c_str());

  EXPECT_EQ(SparseMatrix(1.0, 2).SaveToText((path + ".missing/dump.txt").c_str(), 0), 1);
  // A device that accepts the open but no data: the failed write is reported.
  if (std::FILE* full = std::fopen("/dev/full", "w")) {
    std::fclose(full);
    // So little output can sit in a buffer until the file is flushed or closed, so the error may
    // surface only then.
    EXPECT_EQ(SparseMatrix(1.0, 3).SaveToText("/dev/full", 0), 1);
  }
}

TEST(SparseMatrixEdits, FloodFillOverThePattern) {
  // A chain 0 - 1 - 2 - 3 and a separate pair 4 - 5.
  const SparseMatrix chain = makeMatrix(6, 6, {{{0, 1.0}, {1, 1.0}},
                                               {{0, 1.0}, {1, 1.0}, {2, 1.0}},
                                               {{1, 1.0}, {2, 1.0}, {3, 1.0}},
                                               {{2, 1.0}, {3, 1.0}},
                                               {{4, 1.0}, {5, 1.0}},
                                               {{4, 1.0}, {5, 1.0}}});
  std::vector<bool> visited(6, false);
  // The start row is given twice but listed once. Its neighbours 0 and 2 come next, and 3 is
  // reached through 2.
  EXPECT_EQ(Halden::FloodFillPattern(chain, {1, 1}, visited), (std::vector<int>{1, 0, 2, 3}));
  EXPECT_EQ(visited, (std::vector<bool>{true, true, true, true, false, false}));

  // Row 2 flagged beforehand separates 0-1 from 3, and is never listed.
  std::vector<bool> blocked{false, false, true, false, false, false};
  // Row 2 is a start row as well, yet its flag rules it out.
  EXPECT_EQ(Halden::FloodFillPattern(chain, {0, 2}, blocked), (std::vector<int>{0, 1}));
  EXPECT_FALSE(blocked[3]);

  std::vector<bool> tooFew(5, false);
  EXPECT_THROW(Halden::FloodFillPattern(chain, {0}, tooFew), std::runtime_error);
  // Rows run from 0 to 5, and visited has the right length, so only the start row is at fault.
  EXPECT_THROW(Halden::FloodFillPattern(chain, {6}, visited), std::runtime_error);
}

}  // namespace
