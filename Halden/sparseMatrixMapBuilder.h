#pragma once
// Collects the entries of a sparse matrix one at a time, from one thread,
// summing entries that land on the same place; the compressed matrix is then
// constructed from it (Halden::SparseMatrix(const SparseMatrixMapBuilder&)).

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <tbb/scalable_allocator.h>

/// One ordered column -> value map per row. Not synchronised.
class SparseMatrixMapBuilder {
public:
  using Row = std::map<int, double, std::less<int>, tbb::scalable_allocator<std::pair<const int, double>>>;

  /// `rows` empty rows; `columns` is stored only.
  SparseMatrixMapBuilder(int rows, int columns);
  SparseMatrixMapBuilder(const SparseMatrixMapBuilder&) = delete;
  SparseMatrixMapBuilder& operator=(const SparseMatrixMapBuilder&) = delete;

  /// Inserts (column, value) into the row, or adds value to the entry there.
  /// Check failure when the row is outside 0..rows-1.
  void AddEntry(int row, int column, double value);
  /// Appends `count` empty rows.
  void IncreaseNumRows(int count);
  /// Drops the rows without entries; the others keep their order and are
  /// renumbered densely. Columns are not renumbered.
  void RemoveEmptyRows();

  int GetNumRows() const { return rows; }
  int GetNumColumns() const { return columns; }
  /// The entries of a row in ascending column order.
  const Row& GetRow(int row) const { return rowMaps[static_cast<std::size_t>(row)]; }

private:
  int rows;
  int columns;
  std::vector<Row, tbb::scalable_allocator<Row>> rowMaps;
};
