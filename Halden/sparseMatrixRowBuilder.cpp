/*
 * Collects matrix entries row by row and turns them into compressed row storage. An append lands
 * unsorted at the end of its row and uses up budget; when that runs out, the row is sorted, equal
 * columns are summed and the budget is renewed. The final build compacts rows in parallel, turns
 * their lengths into offsets serially, then copies the entries in parallel. These loops take no
 * lock, so appends must have finished before the build starts.
 */
#include "Halden/sparseMatrixRowBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {

// Column first, then value; NaN values order after every number so that the
// order stays strict and weak (a plain < on NaN would break the sort).
bool entryLess(const SparseMatrixRowBuilder::Entry& a, const SparseMatrixRowBuilder::Entry& b) {
  if (a.first != b.first) return a.first < b.first;
  if (std::isnan(a.second)) return false;
  return std::isnan(b.second) || a.second < b.second;
}

}  // namespace

SparseMatrixRowBuilder::SparseMatrixRowBuilder(int rows, int columns, int reservePerRow)
    : rows(rows), columns(columns) {
  if (reservePerRow < 0) throw std::length_error("Sparse matrix builder reserve is negative");
  ORVANE_CHECK(rows >= 0, "Sparse matrix builder row count {} is negative", rows);
  rowList.resize(static_cast<std::size_t>(rows));
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r != range.end(); ++r) {
      Row& row = rowList[static_cast<std::size_t>(r)];
      row.entries.reserve(static_cast<std::size_t>(reservePerRow));
      // With a reserve of 4 the fourth append brings the budget to 0 and compacts; with 0 the
      // first append already does.
      row.budget = reservePerRow;
    }
  });
}

SparseMatrixRowBuilder::SparseMatrixRowBuilder(int rows, int columns, const int* reservePerRow)
    : rows(rows), columns(columns) {
  ORVANE_CHECK(rows >= 0, "Sparse matrix builder row count {} is negative", rows);
  // Every reserve is checked before the cast to std::size_t below, which would turn -1 into a huge
  // request.
  for (int r = 0; r < rows; ++r) {
    if (reservePerRow[r] < 0) throw std::length_error("Sparse matrix builder reserve is negative");
  }
  rowList.resize(static_cast<std::size_t>(rows));
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r != range.end(); ++r) {
      Row& row = rowList[static_cast<std::size_t>(r)];
      row.entries.reserve(static_cast<std::size_t>(reservePerRow[r]));
      row.budget = reservePerRow[r];
    }
  });
}

void SparseMatrixRowBuilder::CompactRow(int row) {
  ORVANE_CHECK(row >= 0 && row < rows, "Sparse matrix builder row {} is outside 0..{}", row, rows - 1);
  auto& entries = rowList[static_cast<std::size_t>(row)].entries;
  if (entries.empty()) return;
  entries.resize(SortAndMerge(entries.data(), entries.data() + entries.size()));
  // A row left with 3 merged entries is sorted again after 3 more appends, which spreads the
  // sorting cost over the growth. An empty row returned above and keeps its budget.
  rowList[static_cast<std::size_t>(row)].budget = Orvane::narrow<int>(entries.size());
}

std::size_t SparseMatrixRowBuilder::SortAndMerge(Entry* begin, Entry* end) {
  if (begin == end) return 0;
  // Summing each column's values in ascending order makes the sum independent
  // of the order in which the entries arrived.
  std::sort(begin, end, entryLess);
  const std::size_t count = static_cast<std::size_t>(end - begin);
  std::size_t w = 0;
  // w marks the last merged entry and stays below i, so no unread entry is overwritten: (0,3)
  // (2,-4) (2,1) becomes (0,3) (2,-3), count 2. A sum of zero stays as an entry.
  for (std::size_t i = 1; i < count; ++i) {
    if (begin[i].first == begin[w].first) {
      begin[w].second += begin[i].second;
    } else {
      begin[++w] = begin[i];
    }
  }
  return w + 1;
}

Halden::SparseMatrix SparseMatrixRowBuilder::BuildMatrix() {
  Orvane::PrimitiveArray<int> offsets(static_cast<std::uint64_t>(rows) + 1);
  offsets[0] = 0;
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r != range.end(); ++r) {
      CompactRow(r);
      offsets[static_cast<std::size_t>(r) + 1] =
          static_cast<int>(rowList[static_cast<std::size_t>(r)].entries.size());
    }
  });
  // Running sum in place, so it must go upwards: lengths 2, 0, 3 stand as 0, 2, 0, 3 and become 0,
  // 2, 2, 5. Adding in 64 bits keeps the sum from overflowing before it is narrowed.
  for (int r = 0; r < rows; ++r) {
    offsets[static_cast<std::size_t>(r) + 1] = Orvane::narrow<int>(
        static_cast<std::int64_t>(offsets[static_cast<std::size_t>(r)]) + offsets[static_cast<std::size_t>(r) + 1]);
  }
  const std::uint64_t numEntries = static_cast<std::uint64_t>(offsets[static_cast<std::size_t>(rows)]);
  Orvane::PrimitiveArray<int> columnIndices(numEntries);
  Orvane::PrimitiveArray<double> values(numEntries);
  // Row r fills only the slots from offsets[r] up to offsets[r + 1], so threads never write the
  // same one.
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r != range.end(); ++r) {
      std::size_t p = static_cast<std::size_t>(offsets[static_cast<std::size_t>(r)]);
      for (const Entry& entry : rowList[static_cast<std::size_t>(r)].entries) {
        columnIndices[p] = entry.first;
        values[p] = entry.second;
        ++p;
      }
    }
  });
  return Halden::SparseMatrix(rows, columns, std::move(offsets), std::move(columnIndices), std::move(values));
}
