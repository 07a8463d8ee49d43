// Removal of rows, columns and small entries, the walk over the stored
// pattern, and the text dump.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Core/ErrorHandling.h"
#include "Core/ParallelPrefixSum.h"
#include "Halden/sparseMatrix.h"

namespace Halden {

using Orvane::PrimitiveArray;

// Maps each old index to its new one, or to -1 if it is removed. Removing {1, 3} from 5 indices
// gives {0, -1, 1, -1, 2}. Kept indices hold their order, so ascending columns still ascend after
// renumbering.
std::vector<int> BuildRemovalMap(int n, int count, const int* list) {
  ORVANE_CHECK(n >= 0 && count >= 0 && count <= n, "Cannot remove {} of {} indices", count, n);
  for (int i = 0; i < count; ++i) {
    ORVANE_CHECK(list[i] >= 0 && list[i] < n && (i == 0 || list[i] > list[i - 1]),
                 "Removed indices must be strictly ascending within 0..{}; entry {} is {}", n - 1, i, list[i]);
  }
  std::vector<int> map(static_cast<std::size_t>(n));
  int next = 0;
  int cursor = 0;
  for (int i = 0; i < n; ++i) {
    // A single cursor is enough because the list was checked to be strictly ascending.
    if (cursor < count && list[cursor] == i) {
      map[static_cast<std::size_t>(i)] = -1;
      ++cursor;
    } else {
      map[static_cast<std::size_t>(i)] = next++;
    }
  }
  return map;
}

// Compacts the matrix in place in one pass. newColumn gets the row, old column and value, and
// returns the column to store or a negative number to drop the entry. Row count and column count
// are left to the caller.
template <typename NewColumn>
void SparseMatrix::KeepEntries(const NewColumn& newColumn) {
  int write = 0;
  int begin = rowOffsets[0];
  for (int r = 0; r < numRows; ++r) {
    // Entries only move down; the row's old end is read before its start is rewritten.
    const int end = rowOffsets[static_cast<std::size_t>(r) + 1];
    rowOffsets[static_cast<std::size_t>(r)] = write;
    for (int p = begin; p < end; ++p) {
      const double v = values[static_cast<std::size_t>(p)];
      const int column = newColumn(r, columnIndices[static_cast<std::size_t>(p)], v);
      if (column < 0) continue;
      columnIndices[static_cast<std::size_t>(write)] = column;
      values[static_cast<std::size_t>(write)] = v;
      ++write;
    }
    // The old end is carried over as the next row's start, since it has to be known after
    // rowOffsets is rewritten.
    begin = end;
  }
  rowOffsets[static_cast<std::size_t>(numRows)] = write;
  columnIndices.resize(static_cast<std::uint64_t>(write));
  values.resize(static_cast<std::uint64_t>(write));
}

// Compacts in place. The list is validated before anything changes, so a bad list leaves the
// matrix as it was.
void SparseMatrix::RemoveRows(int count, const int* list) {
  if (count == 0) return;
  BuildRemovalMap(numRows, count, list);  // validates the list
  ClearIndexCaches();
  int cursor = 0;
  int keptRows = 0;
  int write = 0;
  int begin = rowOffsets[0];
  for (int r = 0; r < numRows; ++r) {
    // Entries only move down, and rowOffsets is only written at kept-row
    // positions <= r, so everything still to be read is intact.
    const int end = rowOffsets[static_cast<std::size_t>(r) + 1];
    if (cursor < count && list[cursor] == r) {
      ++cursor;
    } else {
      // With offsets {0, 2, 5, 9} and row 1 removed, the kept rows start at 0 and 2 and the
      // closing offset becomes 6.
      rowOffsets[static_cast<std::size_t>(keptRows++)] = write;
      for (int p = begin; p < end; ++p, ++write) {
        columnIndices[static_cast<std::size_t>(write)] = columnIndices[static_cast<std::size_t>(p)];
        values[static_cast<std::size_t>(write)] = values[static_cast<std::size_t>(p)];
      }
    }
    begin = end;
  }
  rowOffsets[static_cast<std::size_t>(keptRows)] = write;
  rowOffsets.resize(static_cast<std::uint64_t>(keptRows) + 1);
  columnIndices.resize(static_cast<std::uint64_t>(write));
  values.resize(static_cast<std::uint64_t>(write));
  // The row count changes last, because the loop above runs over the old rows.
  numRows = keptRows;
}

// The row offsets shrink inside KeepEntries, while a row that loses all its entries stays as an
// empty row.
void SparseMatrix::RemoveColumns(int count, const int* list) {
  if (count == 0) return;
  const std::vector<int> map = BuildRemovalMap(numColumns, count, list);
  ClearIndexCaches();
  KeepEntries([&](int, int column, double) { return map[static_cast<std::size_t>(column)]; });
  numColumns -= count;
}

// Removes the same indices from both dimensions in one pass, hence the demand for a square matrix;
// one map then serves rows and columns.
void SparseMatrix::RemoveRowsAndColumns(int count, const int* list) {
  if (count == 0) return;
  ORVANE_CHECK(numRows == numColumns, "Removing rows and columns needs a square matrix, not {}x{}", numRows,
               numColumns);
  const std::vector<int> map = BuildRemovalMap(numRows, count, list);
  ClearIndexCaches();
  const int keptRows = numRows - count;
  // The new offsets get their own array, so the old ones stay readable while the entries are moved
  // down.
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(keptRows) + 1);
  offsets[0] = 0;
  int write = 0;
  for (int r = 0; r < numRows; ++r) {
    const int row = map[static_cast<std::size_t>(r)];
    if (row < 0) continue;
    const int start = write;
    for (int p = rowOffsets[static_cast<std::size_t>(r)]; p < rowOffsets[static_cast<std::size_t>(r) + 1]; ++p) {
      const int column = map[static_cast<std::size_t>(columnIndices[static_cast<std::size_t>(p)])];
      if (column < 0) continue;
      columnIndices[static_cast<std::size_t>(write)] = column;
      values[static_cast<std::size_t>(write)] = values[static_cast<std::size_t>(p)];
      ++write;
    }
    // For now each slot holds the length of its row; the prefix sum below turns lengths into
    // offsets.
    offsets[static_cast<std::size_t>(row) + 1] = write - start;
  }
  // The sum has to include each slot's own length: lengths 2, 0, 3 become 2, 2, 5 behind the
  // leading 0.
  Orvane::parallelPrefixSum(offsets.data() + 1, keptRows);
  rowOffsets = std::move(offsets);
  columnIndices.resize(static_cast<std::uint64_t>(write));
  values.resize(static_cast<std::uint64_t>(write));
  numRows = keptRows;
  numColumns = keptRows;
}

// Drops entries whose magnitude is at most the threshold. With keepDiagonal the stored diagonal
// entries stay whatever their value, NaN included; missing ones are not created.
void SparseMatrix::Prune(double threshold, bool keepDiagonal) {
  ClearIndexCaches();
  // A NaN magnitude is not above the threshold.
  KeepEntries([&](int row, int column, double v) {
    // The conditional operator binds more weakly than ||, so the whole test picks between the
    // unchanged column and -1.
    return std::fabs(v) > threshold || (keepDiagonal && column == row) ? column : -1;
  });
}

// Returns 0 on success and 1 on failure. The text holds the row count, the column count and then
// one line per entry, with indexBase added to both indices.
int SparseMatrix::SaveToText(const char* path, int indexBase) const {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return 1;
  bool failed = std::fprintf(file, "%d\n%d\n", numRows, numColumns) < 0;
  for (int i = 0; i < numRows && !failed; ++i) {
    for (int p = rowOffsets[static_cast<std::size_t>(i)]; p < rowOffsets[static_cast<std::size_t>(i) + 1]; ++p) {
      // Fifteen significant digits do not identify every double, so values read back may differ in
      // the last bits.
      if (std::fprintf(file, "%d %d %.15G\n", i + indexBase, columnIndices[static_cast<std::size_t>(p)] + indexBase,
                       values[static_cast<std::size_t>(p)]) < 0) {
        failed = true;
        break;
      }
    }
  }
  // Buffered writes fail late: the error may only show when the file is flushed and closed.
  failed = std::ferror(file) != 0 || failed;
  // The file is closed after a failed write too, which is why the call stands before the ||.
  failed = std::fclose(file) != 0 || failed;
  return failed ? 1 : 0;
}

// Returns the rows reachable from the start rows along stored entries, start rows first. Rows
// already flagged in visited are neither returned nor passed through. Entries are followed from
// row to column only, so an unsymmetric pattern gives a directed walk.
std::vector<int> FloodFillPattern(const SparseMatrix& m, std::vector<int> startRows, std::vector<bool>& visited) {
  const int n = m.GetNumRows();
  ORVANE_CHECK(m.GetNumColumns() == n, "The pattern walk needs a square matrix, not {}x{}", n, m.GetNumColumns());
  ORVANE_CHECK(Orvane::areEqual(visited.size(), n), "{} visited flags given for {} rows", visited.size(), n);
  for (const int row : startRows) ORVANE_CHECK(row >= 0 && row < n, "Start row {} is outside 0..{}", row, n - 1);
  std::size_t p = 0;
  while (p < startRows.size()) {
    const std::size_t row = static_cast<std::size_t>(startRows[p]);
    // A row visited earlier, or listed twice, is replaced by the last one. p stays put, because
    // the row moved here has not been looked at yet.
    if (visited[row]) {
      startRows[p] = startRows.back();
      startRows.pop_back();
    } else {
      visited[row] = true;
      ++p;
    }
  }
  const auto& offsets = m.GetRowOffsets();
  const auto& columns = m.GetColumnIndices();
  // The list is also the queue: rows found here are appended and reached later by the same cursor,
  // so size is read anew in each round.
  for (std::size_t cursor = 0; cursor < startRows.size(); ++cursor) {
    const std::size_t r = static_cast<std::size_t>(startRows[cursor]);
    for (int k = offsets[r]; k < offsets[r + 1]; ++k) {
      const int c = columns[static_cast<std::size_t>(k)];
      if (!visited[static_cast<std::size_t>(c)]) {
        // The flag is set on appending, not on reaching the row, so no row enters the list twice.
        visited[static_cast<std::size_t>(c)] = true;
        startRows.push_back(c);
      }
    }
  }
  return startRows;
}

}  // namespace Halden
