/*
 * Checks that a matrix collected entry by entry comes out as the expected compressed rows. Each
 * case fills a SparseMatrixMapBuilder, hands it to a SparseMatrix constructor and compares the
 * result with a Csr literal giving rows, columns, row offsets, column indices and values.
 */
#include "Halden/sparseMatrixMapBuilder.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "fixtures/SparseMatrixHelpers.h"

namespace {

using Orvane::test::Csr;
using Orvane::test::csrOf;

TEST(SparseMatrixMapBuilder, SumsRepeatedEntriesAndOrdersColumns) {
  SparseMatrixMapBuilder builder(3, 8);
  builder.AddEntry(2, 5, 1.5);
  builder.AddEntry(2, 5, 2.0);
  builder.AddEntry(0, 7, 1.0);
  builder.AddEntry(0, 1, 2.0);
  builder.AddEntry(0, 4, 0.0);  // zeros are stored
  EXPECT_EQ(csrOf(Halden::SparseMatrix(builder)), (Csr{3, 8, {0, 3, 3, 4}, {1, 4, 7, 5}, {2, 0, 1, 3.5}}));
  try {
    builder.AddEntry(3, 0, 1.0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Sparse matrix builder row 3 is outside 0..2");
  }
}

TEST(SparseMatrixMapBuilder, GrowsAndDropsEmptyRows) {
  SparseMatrixMapBuilder builder(3, 3);
  builder.IncreaseNumRows(3);
  EXPECT_EQ(builder.GetNumRows(), 6);
  EXPECT_TRUE(builder.GetRow(5).empty());
  builder.AddEntry(4, 2, 4.0);
  builder.AddEntry(1, 0, 1.0);
  builder.RemoveEmptyRows();
  // Rows 1 and 4 hold the only entries, so they close up to rows 0 and 1 in their old order, while
  // column numbers stay.
  EXPECT_EQ(csrOf(Halden::SparseMatrix(builder)), (Csr{2, 3, {0, 1, 2}, {0, 2}, {1, 4}}));

  const SparseMatrixMapBuilder none(0, 4);
  EXPECT_EQ(csrOf(Halden::SparseMatrix(none)), (Csr{0, 4, {0}, {}, {}}));
  EXPECT_THROW(SparseMatrixMapBuilder(-1, 2), std::runtime_error);
  EXPECT_THROW(builder.IncreaseNumRows(-1), std::runtime_error);
}

}  // namespace
