#pragma once
// Assembles large sparse matrices from many threads: each row is an unsorted
// list of (column, value) pairs, sorted and merged (compacted) whenever it
// has grown by as many entries as it held at its last compaction.

#include <cstddef>
#include <utility>
#include <vector>

#include <tbb/scalable_allocator.h>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrix.h"

/// Has no lock: appends to one row must be serialised by the caller (striped
/// mutexes indexed by row); different rows are independent.
class SparseMatrixRowBuilder {
public:
  using Entry = std::pair<int, double>;
  struct Row {
    std::vector<Entry, tbb::scalable_allocator<Entry>> entries;
    int budget = 0;  ///< appends left before the next compaction
  };

  /// `rows` empty rows, each with room for reservePerRow entries.
  /// std::length_error when reservePerRow is negative.
  SparseMatrixRowBuilder(int rows, int columns, int reservePerRow);
  /// The same with its own reserve for each row (rows values).
  SparseMatrixRowBuilder(int rows, int columns, const int* reservePerRow);
  SparseMatrixRowBuilder(const SparseMatrixRowBuilder&) = delete;
  SparseMatrixRowBuilder& operator=(const SparseMatrixRowBuilder&) = delete;

  /// Appends (column, value) to the row; compacts the row when its budget runs out.
  void AddEntry(int row, int column, double value) {
    ORVANE_CHECK(row >= 0 && row < rows, "Sparse matrix builder row {} is outside 0..{}", row, rows - 1);
    Row& target = rowList[static_cast<std::size_t>(row)];
    target.entries.emplace_back(column, value);
    if (--target.budget < 1) CompactRow(row);
  }
  /// Sorts the row by column (equal columns by value), sums equal columns in
  /// that order and sets the budget to the new length.
  void CompactRow(int row);
  /// The same on [begin, end): the merged entries move to the front; returns
  /// their count.
  static std::size_t SortAndMerge(Entry* begin, Entry* end);
  /// Compacts every row and returns the matrix. The builder stays usable.
  Halden::SparseMatrix BuildMatrix();

  int GetNumRows() const { return rows; }
  int GetNumColumns() const { return columns; }

private:
  int rows;
  int columns;
  std::vector<Row> rowList;
};
