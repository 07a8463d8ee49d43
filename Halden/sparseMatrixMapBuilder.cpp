/*
 * Gathers matrix entries in one ordered map per row, keeping the row count equal to the number of
 * maps.
 */
#include "Halden/sparseMatrixMapBuilder.h"

#include "Core/ErrorHandling.h"

SparseMatrixMapBuilder::SparseMatrixMapBuilder(int rows, int columns) : rows(rows), columns(columns) {
  ORVANE_CHECK(rows >= 0, "Sparse matrix builder row count {} is negative", rows);
  rowMaps.resize(static_cast<std::size_t>(rows));
}

void SparseMatrixMapBuilder::AddEntry(int row, int column, double value) {
  ORVANE_CHECK(row >= 0 && row < rows, "Sparse matrix builder row {} is outside 0..{}", row, rows - 1);
  auto inserted = rowMaps[static_cast<std::size_t>(row)].emplace(column, value);
  // An occupied column makes emplace insert nothing, so the values are summed; a sum of zero stays
  // stored.
  if (!inserted.second) inserted.first->second = value + inserted.first->second;
}

void SparseMatrixMapBuilder::IncreaseNumRows(int count) {
  ORVANE_CHECK(count >= 0, "Sparse matrix builder cannot grow by {} rows", count);
  // Adding in long long avoids int overflow before the narrowing.
  const int grown = Orvane::narrow<int>(static_cast<long long>(rows) + count);
  rowMaps.resize(static_cast<std::size_t>(grown));
  rows = grown;
}

void SparseMatrixMapBuilder::RemoveEmptyRows() {
  std::size_t write = 0;
  for (std::size_t r = 0; r < rowMaps.size(); ++r) {
    if (rowMaps[r].empty()) continue;
    // Filled maps move down past empty ones, which gather at the tail for resize to cut.
    if (write != r) rowMaps[write].swap(rowMaps[r]);
    ++write;
  }
  rowMaps.resize(write);
  rows = static_cast<int>(write);
}
