// Index maps between matrices of fixed patterns, and the operations that
// derive a new pattern from an existing one or hand it to a solver.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include "Core/ErrorHandling.h"
#include "Core/ParallelPrefixSum.h"
#include "Halden/parallelLoops.h"
#include "Halden/sparseMatrix.h"

namespace Halden {

using Orvane::narrow;
using Orvane::PrimitiveArray;

namespace {

// Ranges of at most 2000 rows are not split further when the upper-triangle entries are counted.
constexpr int kUpperTriangleGrain = 2000;

// Position of the first entry of a row (ascending columns) with column >= row.
int upperTriangleStart(const int* columns, int begin, int end, int row) {
  // If every column is below row, the result is end and the count of upper entries is 0. For row 2
  // with columns {0, 2, 5} at positions 10 to 12 the result is 11.
  return static_cast<int>(std::lower_bound(columns + begin, columns + end, row) - columns);
}

// The kept indices of 0..n-1 after removing a strictly ascending list.
std::vector<int> keptIndices(int n, int count, const int* list) {
  // The call also checks the list. Removing {1, 3} from 5 indices leaves {0, 2, 4}.
  const std::vector<int> removal = BuildRemovalMap(n, count, list);
  std::vector<int> kept;
  kept.reserve(static_cast<std::size_t>(n - count));
  for (int i = 0; i < n; ++i) {
    if (removal[static_cast<std::size_t>(i)] >= 0) kept.push_back(i);
  }
  return kept;
}

}  // namespace

// Records for each sub-matrix entry its position within the matching row here, so that later adds
// and assigns need no column search. A new build replaces the map under the same id.
void SparseMatrix::BuildSubMatrixIndices(const SparseMatrix& subMatrix, int id, int startRow, int startColumn) {
  // The sums are formed in 64 bits, so a start close to the int limit cannot wrap around and pass.
  ORVANE_CHECK(startRow >= 0 && startColumn >= 0 &&
                   static_cast<std::int64_t>(startRow) + subMatrix.numRows <= numRows &&
                   static_cast<std::int64_t>(startColumn) + subMatrix.numColumns <= numColumns,
               "Sub-matrix {}x{} placed at ({}, {}) does not fit in a {}x{} matrix", subMatrix.numRows,
               subMatrix.numColumns, startRow, startColumn, numRows, numColumns);
  auto indices = std::make_shared<SubMatrixIndices>();
  indices->subRows = subMatrix.numRows;
  indices->subColumns = subMatrix.numColumns;
  indices->subNumEntries = subMatrix.GetNumEntries();
  indices->rows = numRows;
  indices->columns = numColumns;
  indices->numEntries = GetNumEntries();
  indices->startRow = startRow;
  indices->startColumn = startColumn;
  indices->positions = PrimitiveArray<int>(static_cast<std::uint64_t>(indices->subNumEntries));

  // A sub-matrix entry without a counterpart would name no valid target: the
  // build fails instead of recording a position past the row.
  LowestIndex firstMissingRow;
  int* positions = indices->positions.data();
  forEachIndex(subMatrix.numRows, [&](int r) {
    const int begin = rowOffsets[static_cast<std::size_t>(startRow + r)];
    const int length = GetRowLength(startRow + r);
    // i only moves forward, since the columns of both rows ascend; a row pair is matched in one
    // joint pass.
    int i = 0;
    for (int k = subMatrix.rowOffsets[static_cast<std::size_t>(r)];
         k < subMatrix.rowOffsets[static_cast<std::size_t>(r) + 1]; ++k) {
      const int target = startColumn + subMatrix.columnIndices[static_cast<std::size_t>(k)];
      while (i < length && columnIndices[static_cast<std::size_t>(begin + i)] < target) ++i;
      if (i == length || columnIndices[static_cast<std::size_t>(begin + i)] != target) {
        // The return leaves only this row's lambda call, not the parallel loop, so the row is
        // noted and the failure raised after the loop.
        firstMissingRow.Report(r);
        return;
      }
      // Positions count from the row start. With startColumn 3, sub-matrix columns {1, 4} mean 4
      // and 7 here; in a row with columns {2, 4, 7} they get positions 1 and 2.
      positions[k] = i;
    }
  });
  // The reported row is searched once more, only to name the missing column in the message.
  if (firstMissingRow.Any()) {
    const int r = firstMissingRow.Get();
    int column = -1;
    for (int k = subMatrix.rowOffsets[static_cast<std::size_t>(r)];
         k < subMatrix.rowOffsets[static_cast<std::size_t>(r) + 1]; ++k) {
      const int target = startColumn + subMatrix.columnIndices[static_cast<std::size_t>(k)];
      if (FindColumnInRow(startRow + r, target) < 0) {
        column = subMatrix.columnIndices[static_cast<std::size_t>(k)];
        break;
      }
    }
    ORVANE_CHECK(false, "Sub-matrix entry ({}, {}) placed at ({}, {}) is not an entry of the larger matrix", r,
                 column, startRow, startColumn);
  }
  // The lock covers only the moment when the finished map is stored; a failed build never gets
  // here and leaves an earlier map under the id in place.
  std::lock_guard<std::mutex> lock(cacheMutex);
  subMatrixIndices[id] = std::move(indices);
}

// Takes over the other matrix's whole table and drops this one's own entries. The maps are shared,
// not copied. The check compares sizes and entry counts, so the caller must see to it that the
// patterns are equal.
void SparseMatrix::ShareSubMatrixIndices(const SparseMatrix& other) {
  ORVANE_CHECK(numRows == other.numRows && numColumns == other.numColumns && GetNumEntries() == other.GetNumEntries(),
               "Index maps of a {}x{} matrix with {} entries cannot serve a {}x{} matrix with {} entries",
               other.numRows, other.numColumns, other.GetNumEntries(), numRows, numColumns, GetNumEntries());
  if (&other == this) return;
  std::lock_guard<std::mutex> lock(cacheMutex);
  subMatrixIndices = other.subMatrixIndices;
}

// An unknown id gives a null pointer, which checkedSubMatrixIndices turns into an error.
std::shared_ptr<const SubMatrixIndices> SparseMatrix::GetSubMatrixIndices(int id) const {
  const auto found = subMatrixIndices.find(id);
  if (found == subMatrixIndices.end()) return nullptr;
  return found->second;
}

namespace {
// Compares sizes and entry counts, not columns, which keeps the check cheap on every call. Both
// patterns must still be those the map was built from.
const SubMatrixIndices& checkedSubMatrixIndices(const std::shared_ptr<const SubMatrixIndices>& indices,
                                                const SparseMatrix& target, const SparseMatrix& subMatrix,
                                                int id) {
  ORVANE_CHECK(indices != nullptr, "No sub-matrix indices were built under id {}", id);
  ORVANE_CHECK(indices->subRows == subMatrix.GetNumRows() && indices->subColumns == subMatrix.GetNumColumns() &&
                   indices->subNumEntries == subMatrix.GetNumEntries() && indices->rows == target.GetNumRows() &&
                   indices->columns == target.GetNumColumns() && indices->numEntries == target.GetNumEntries(),
               "Sub-matrix indices under id {} were built for other patterns", id);
  return *indices;
}

// endRow is excluded, and an empty range is allowed.
void checkSubMatrixRows(const SubMatrixIndices& indices, int firstRow, int endRow) {
  ORVANE_CHECK(firstRow >= 0 && firstRow <= endRow && endRow <= indices.subRows,
               "Sub-matrix rows {}..{} are outside 0..{}", firstRow, endRow - 1, indices.subRows - 1);
}

// target's row startRow + r += factor · the sub-matrix's row r.
void addSubMatrixRow(double* values, const int* rowOffsets, const SubMatrixIndices& indices, double factor,
                     const SparseMatrix& subMatrix, int r) {
  double* target = values + rowOffsets[indices.startRow + r];
  const double* source = subMatrix.GetValues().data();
  for (int k = subMatrix.GetRowOffsets()[static_cast<std::size_t>(r)];
       k < subMatrix.GetRowOffsets()[static_cast<std::size_t>(r) + 1]; ++k) {
    // The stored position counts from the start of the target row, so target is moved there first.
    double& entry = target[indices.positions[static_cast<std::size_t>(k)]];
    entry += factor * source[k];
  }
}

// Only entries the sub-matrix stores are written; the others in the target row keep their values.
void assignSubMatrixRow(double* values, const int* rowOffsets, const SubMatrixIndices& indices,
                        const SparseMatrix& subMatrix, int r) {
  double* target = values + rowOffsets[indices.startRow + r];
  const double* source = subMatrix.GetValues().data();
  for (int k = subMatrix.GetRowOffsets()[static_cast<std::size_t>(r)];
       k < subMatrix.GetRowOffsets()[static_cast<std::size_t>(r) + 1]; ++k) {
    target[indices.positions[static_cast<std::size_t>(k)]] = source[k];
  }
}
}  // namespace

// Needs a map built under id. The rows can run in parallel because sub-matrix row r writes only to
// row startRow + r.
SparseMatrix& SparseMatrix::AddSubMatrix(double factor, const SparseMatrix& subMatrix, int id) {
  const SubMatrixIndices& indices = checkedSubMatrixIndices(GetSubMatrixIndices(id), *this, subMatrix, id);
  forEachIndex(indices.subRows,
               [&](int r) { addSubMatrixRow(values.data(), rowOffsets.data(), indices, factor, subMatrix, r); });
  return *this;
}

// Target entries inside the covered block that the sub-matrix does not store are left alone, not
// set to 0.
void SparseMatrix::AssignSubMatrix(const SparseMatrix& subMatrix, int id) {
  const SubMatrixIndices& indices = checkedSubMatrixIndices(GetSubMatrixIndices(id), *this, subMatrix, id);
  forEachIndex(indices.subRows,
               [&](int r) { assignSubMatrixRow(values.data(), rowOffsets.data(), indices, subMatrix, r); });
}

// Rows are numbered within the sub-matrix and handled serially on the calling thread. Disjoint row
// ranges write to disjoint rows of this matrix.
SparseMatrix& SparseMatrix::AddSubMatrixRows(double factor, const SparseMatrix& subMatrix, int id, int firstRow,
                                             int endRow) {
  // indices is only a reference, so this pointer keeps the map alive until the loop has ended.
  const std::shared_ptr<const SubMatrixIndices> held = GetSubMatrixIndices(id);
  const SubMatrixIndices& indices = checkedSubMatrixIndices(held, *this, subMatrix, id);
  checkSubMatrixRows(indices, firstRow, endRow);
  for (int r = firstRow; r < endRow; ++r) {
    addSubMatrixRow(values.data(), rowOffsets.data(), indices, factor, subMatrix, r);
  }
  return *this;
}

void SparseMatrix::AssignSubMatrixRows(const SparseMatrix& subMatrix, int id, int firstRow, int endRow) {
  const std::shared_ptr<const SubMatrixIndices> held = GetSubMatrixIndices(id);
  const SubMatrixIndices& indices = checkedSubMatrixIndices(held, *this, subMatrix, id);
  checkSubMatrixRows(indices, firstRow, endRow);
  for (int r = firstRow; r < endRow; ++r) assignSubMatrixRow(values.data(), rowOffsets.data(), indices, subMatrix, r);
}

// This matrix must be the larger one without the listed rows and columns. The map tells for each
// entry here where the larger row holds its value, so that AssignSuperMatrix can refresh the
// values without searching.
void SparseMatrix::BuildSuperMatrixIndices(int numRemovedRows, const int* removedRows, int numRemovedColumns,
                                           const int* removedColumns, const SparseMatrix& larger) {
  const std::vector<int> keptRows = keptIndices(larger.numRows, numRemovedRows, removedRows);
  const std::vector<int> keptColumns = keptIndices(larger.numColumns, numRemovedColumns, removedColumns);
  // Only the dimensions are compared here; an entry the larger matrix lacks is no error and is
  // marked below.
  ORVANE_CHECK(Orvane::areEqual(keptRows.size(), numRows) && Orvane::areEqual(keptColumns.size(), numColumns),
               "A {}x{} matrix is not a {}x{} matrix with {} rows and {} columns removed", numRows, numColumns,
               larger.numRows, larger.numColumns, numRemovedRows, numRemovedColumns);
  auto indices = std::make_shared<SuperMatrixIndices>();
  indices->superRows = larger.numRows;
  indices->superColumns = larger.numColumns;
  indices->superNumEntries = larger.GetNumEntries();
  indices->rows = numRows;
  indices->columns = numColumns;
  indices->numEntries = GetNumEntries();
  // Equal patterns need no map: the values are copied as they are. When
  // nothing was removed but the patterns differ, the general map is built.
  if (numRemovedRows == 0 && numRemovedColumns == 0 && SameTopology(larger)) {
    superMatrixIndices = std::move(indices);
    return;
  }
  indices->rowMap = PrimitiveArray<int>(static_cast<std::uint64_t>(numRows));
  std::copy(keptRows.begin(), keptRows.end(), indices->rowMap.begin());
  indices->entryMap = PrimitiveArray<int>(static_cast<std::uint64_t>(indices->numEntries));
  int* entryMap = indices->entryMap.data();
  forEachIndex(numRows, [&](int r) {
    const int largerRow = keptRows[static_cast<std::size_t>(r)];
    const int begin = larger.rowOffsets[static_cast<std::size_t>(largerRow)];
    const int length = larger.GetRowLength(largerRow);
    int i = 0;
    for (int k = rowOffsets[static_cast<std::size_t>(r)]; k < rowOffsets[static_cast<std::size_t>(r) + 1]; ++k) {
      // Translates the column into the larger matrix's numbering: with columns {0, 2, 4} kept,
      // column 1 here is column 2 there. Kept columns ascend, so i never has to go back.
      const int target = keptColumns[static_cast<std::size_t>(columnIndices[static_cast<std::size_t>(k)])];
      while (i < length && larger.columnIndices[static_cast<std::size_t>(begin + i)] < target) ++i;
      if (i < length && larger.columnIndices[static_cast<std::size_t>(begin + i)] == target) {
        // The position counts from the start of the larger row; i then steps on, since the next
        // target is greater.
        entryMap[k] = i++;
      } else {
        entryMap[k] = -1;
      }
    }
  });
  superMatrixIndices = std::move(indices);
}

// Uses one list for rows and columns, which matches what RemoveRowsAndColumns does.
void SparseMatrix::BuildSuperMatrixIndices(int numRemoved, const int* removed, const SparseMatrix& larger) {
  BuildSuperMatrixIndices(numRemoved, removed, numRemoved, removed, larger);
}

// Refreshes the values from the larger matrix and leaves this pattern as it is.
// BuildSuperMatrixIndices must have run for matrices of the same sizes and entry counts.
void SparseMatrix::AssignSuperMatrix(const SparseMatrix& larger) {
  const std::shared_ptr<const SuperMatrixIndices> indices = superMatrixIndices;
  ORVANE_CHECK(indices != nullptr, "No super-matrix indices were built");
  ORVANE_CHECK(indices->superRows == larger.numRows && indices->superColumns == larger.numColumns &&
                   indices->superNumEntries == larger.GetNumEntries() && indices->rows == numRows &&
                   indices->columns == numColumns && indices->numEntries == GetNumEntries(),
               "Super-matrix indices were built for other patterns");
  // With equal patterns each value has the same position in both matrices. A matrix without rows
  // also comes here and copies nothing.
  if (indices->rowMap.empty()) {
    std::copy(larger.values.begin(), larger.values.begin() + GetNumEntries(), values.begin());
    return;
  }
  forEachIndex(numRows, [&](int r) {
    const double* source = larger.values.data() +
                           larger.rowOffsets[static_cast<std::size_t>(indices->rowMap[static_cast<std::size_t>(r)])];
    for (int k = rowOffsets[static_cast<std::size_t>(r)]; k < rowOffsets[static_cast<std::size_t>(r) + 1]; ++k) {
      const int e = indices->entryMap[static_cast<std::size_t>(k)];
      // The larger matrix stores nothing there: its value is 0.
      values[static_cast<std::size_t>(k)] = e < 0 ? 0.0 : source[e];
    }
  });
}

// Finds by a counting sort where each entry lands in the transpose. The result is kept and a
// second call returns at once, so it has to be cleared whenever the pattern changes.
void SparseMatrix::BuildTransposeIndices() const {
  if (transposeIndices) return;
  auto indices = std::make_shared<TransposeIndices>();
  indices->rows = numRows;
  indices->columns = numColumns;
  indices->numEntries = GetNumEntries();
  indices->positions = PrimitiveArray<int>(static_cast<std::uint64_t>(indices->numEntries), -1);
  std::vector<int> cursor(static_cast<std::size_t>(numColumns) + 1, 0);
  // The count of column c goes to slot c + 1, so that the running sum leaves the start of column c
  // in slot c. Columns {0, 2, 0, 1} give counts 2, 1, 1 and starts 0, 2, 3.
  for (int k = 0; k < indices->numEntries; ++k) ++cursor[static_cast<std::size_t>(columnIndices[static_cast<std::size_t>(k)]) + 1];
  cursor[0] = 0;
  Orvane::parallelPrefixSum(cursor.data() + 1, numColumns);
  for (int k = 0; k < indices->numEntries; ++k) {
    // Entries are visited row by row, so each transposed row is filled in ascending order of the
    // old rows. In the example above the positions become 0, 3, 1, 2.
    indices->positions[static_cast<std::size_t>(k)] = cursor[static_cast<std::size_t>(columnIndices[static_cast<std::size_t>(k)])]++;
  }
  transposeIndices = std::move(indices);
}

// This matrix must already have the pattern of A's transpose; the check covers only dimensions and
// entry counts.
void SparseMatrix::AssignTransposedValues(const SparseMatrix& A) {
  ORVANE_CHECK(numRows == A.numColumns && numColumns == A.numRows && GetNumEntries() == A.GetNumEntries(),
               "A {}x{} matrix with {} entries cannot hold the transpose of a {}x{} matrix with {} entries",
               numRows, numColumns, GetNumEntries(), A.numRows, A.numColumns, A.GetNumEntries());
  A.BuildTransposeIndices();
  const std::shared_ptr<const TransposeIndices> indices = A.transposeIndices;
  // The positions are a permutation of the entries, so no two tasks write to the same value.
  forEachIndex(indices->numEntries, [&](int k) {
    values[static_cast<std::size_t>(indices->positions[static_cast<std::size_t>(k)])] =
        A.values[static_cast<std::size_t>(k)];
  });
}

// Stores positions in the whole value array, not within the row, so GetDiagonal needs one read per
// row. An existing table is kept as it is.
void SparseMatrix::BuildDiagonalPositions() {
  if (diagonalPositions) return;
  auto positions = std::make_shared<PrimitiveArray<int>>(static_cast<std::uint64_t>(numRows));
  forEachIndex(numRows, [&](int r) {
    const int found = FindColumnInRow(r, r);
    // -1 marks a row without its diagonal entry; its diagonal reads as 0.
    (*positions)[static_cast<std::size_t>(r)] = found < 0 ? -1 : rowOffsets[static_cast<std::size_t>(r)] + found;
  });
  diagonalPositions = std::move(positions);
}

// Uses the table from BuildDiagonalPositions if there is one and searches each row otherwise; the
// results are the same. out needs numRows elements.
void SparseMatrix::GetDiagonal(double* out) const {
  if (diagonalPositions) {
    for (int r = 0; r < numRows; ++r) {
      const int p = (*diagonalPositions)[static_cast<std::size_t>(r)];
      out[r] = p < 0 ? 0.0 : values[static_cast<std::size_t>(p)];
    }
    return;
  }
  forEachIndex(numRows, [&](int r) {
    const int found = FindColumnInRow(r, r);
    out[r] = found < 0 ? 0.0 : values[static_cast<std::size_t>(rowOffsets[static_cast<std::size_t>(r)] + found)];
  });
}

// Returns the position within the row, not in the whole array, or -1 if the column is not stored.
// The scan is linear and does not rely on ascending columns.
int SparseMatrix::FindColumnInRow(int row, int column) const {
  ORVANE_CHECK(row >= 0 && row < numRows, "Row {} is outside 0..{}", row, numRows - 1);
  const int begin = rowOffsets[static_cast<std::size_t>(row)];
  const int end = rowOffsets[static_cast<std::size_t>(row) + 1];
  for (int p = begin; p < end; ++p) {
    if (columnIndices[static_cast<std::size_t>(p)] == column) return p - begin;
  }
  return -1;
}

// Assembles the block matrix with A and Jᵀ in the first n rows and J and C in the last m. If the
// blocks' rows ascend, the result's rows do too, because the right-hand columns are shifted by n.
SparseMatrix createSaddlePointMatrix(const SparseMatrix& A, const SparseMatrix& J, const SparseMatrix& C) {
  const int n = A.GetNumRows();
  const int m = J.GetNumRows();
  ORVANE_CHECK(A.GetNumColumns() == n && J.GetNumColumns() == n && C.GetNumRows() == m && C.GetNumColumns() == m,
               "Saddle-point blocks do not fit: A {}x{}, J {}x{}, C {}x{}", A.GetNumRows(), A.GetNumColumns(),
               J.GetNumRows(), J.GetNumColumns(), C.GetNumRows(), C.GetNumColumns());
  const int size = narrow<int>(static_cast<std::int64_t>(n) + m);
  const auto& aOffsets = A.GetRowOffsets();
  const auto& jOffsets = J.GetRowOffsets();
  const auto& cOffsets = C.GetRowOffsets();
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(size) + 1);
  offsets[0] = 0;
  // Slot i + 1 first takes the length of A's row i; the offsets follow from the sum below.
  for (int i = 0; i < n; ++i) offsets[static_cast<std::size_t>(i) + 1] = A.GetRowOffsets()[static_cast<std::size_t>(i) + 1] - aOffsets[static_cast<std::size_t>(i)];
  const int jEntries = J.GetNumEntries();
  // Each entry of J also appears transposed in the upper row given by its column, so that row gets
  // one slot more.
  for (int p = 0; p < jEntries; ++p) ++offsets[static_cast<std::size_t>(J.GetColumnIndices()[static_cast<std::size_t>(p)]) + 1];
  for (int i = 1; i <= n; ++i) offsets[static_cast<std::size_t>(i)] += offsets[static_cast<std::size_t>(i) - 1];
  const std::int64_t top = offsets[static_cast<std::size_t>(n)];
  // Row n + i starts behind the upper part and the first i rows of J and C. With top = 7, J
  // offsets {0, 2} and C offsets {0, 1}, the row starts at 7 and ends at 10.
  for (int i = 0; i <= m; ++i) {
    offsets[static_cast<std::size_t>(n + i)] = narrow<int>(
        static_cast<std::int64_t>(cOffsets[static_cast<std::size_t>(i)]) + jOffsets[static_cast<std::size_t>(i)] + top);
  }
  const std::uint64_t numEntries = static_cast<std::uint64_t>(offsets[static_cast<std::size_t>(size)]);
  PrimitiveArray<int> columns(numEntries);
  PrimitiveArray<double> entries(numEntries);
  // Holds the next free slot of each upper row. The copy of A moves it behind A's entries, and the
  // loop over J fills on from there.
  std::vector<int> cursor(offsets.begin(), offsets.begin() + n);
  forEachIndex(n, [&](int i) {
    const int begin = aOffsets[static_cast<std::size_t>(i)];
    const int length = aOffsets[static_cast<std::size_t>(i) + 1] - begin;
    const int target = offsets[static_cast<std::size_t>(i)];
    std::copy_n(A.GetColumnIndices().data() + begin, length, columns.data() + target);
    std::copy_n(A.GetValues().data() + begin, length, entries.data() + target);
    cursor[static_cast<std::size_t>(i)] = target + length;
  });
  forEachIndex(m, [&](int i) {
    int target = offsets[static_cast<std::size_t>(n + i)];
    for (int p = jOffsets[static_cast<std::size_t>(i)]; p < jOffsets[static_cast<std::size_t>(i) + 1]; ++p, ++target) {
      columns[static_cast<std::size_t>(target)] = J.GetColumnIndices()[static_cast<std::size_t>(p)];
      entries[static_cast<std::size_t>(target)] = J.GetValues()[static_cast<std::size_t>(p)];
    }
    for (int p = cOffsets[static_cast<std::size_t>(i)]; p < cOffsets[static_cast<std::size_t>(i) + 1]; ++p, ++target) {
      // The shift by n puts C's columns behind J's, whose columns are all below n.
      columns[static_cast<std::size_t>(target)] = C.GetColumnIndices()[static_cast<std::size_t>(p)] + n;
      entries[static_cast<std::size_t>(target)] = C.GetValues()[static_cast<std::size_t>(p)];
    }
  });
  // This loop is serial because several rows of J may advance the same cursor. As j ascends, the
  // columns n + j are written in ascending order in each upper row.
  for (int j = 0; j < m; ++j) {
    for (int p = jOffsets[static_cast<std::size_t>(j)]; p < jOffsets[static_cast<std::size_t>(j) + 1]; ++p) {
      const int c = J.GetColumnIndices()[static_cast<std::size_t>(p)];
      const int target = cursor[static_cast<std::size_t>(c)]++;
      columns[static_cast<std::size_t>(target)] = n + j;
      entries[static_cast<std::size_t>(target)] = J.GetValues()[static_cast<std::size_t>(p)];
    }
  }
  return SparseMatrix(size, size, std::move(offsets), std::move(columns), std::move(entries));
}

// Works in two parallel passes: the first finds the columns of each output row, the second sums
// the values in their final place once the offsets are known.
SparseMatrix SparseMatrix::TransposeTimesSelf() const {
  // Row c of AᵀA is the sum, over the rows r of A that hold column c, of
  // A(r, c) times row r. One task sums each output row, over r ascending, so
  // the values do not depend on the thread count.
  const SparseMatrix T(*this, TransposeTag{});
  const int n = numColumns;
  std::vector<std::vector<int>> patterns(static_cast<std::size_t>(n));
  // Each thread reuses its own merge buffer; clear keeps the capacity, so later rows seldom
  // allocate.
  tbb::enumerable_thread_specific<std::vector<int>> scratch;
  forEachIndex(n, [&](int c) {
    std::vector<int>& merged = scratch.local();
    merged.clear();
    for (int k = T.rowOffsets[static_cast<std::size_t>(c)]; k < T.rowOffsets[static_cast<std::size_t>(c) + 1]; ++k) {
      const int r = T.columnIndices[static_cast<std::size_t>(k)];
      merged.insert(merged.end(), columnIndices.data() + rowOffsets[static_cast<std::size_t>(r)],
                    columnIndices.data() + rowOffsets[static_cast<std::size_t>(r) + 1]);
    }
    // The joined rows contain repeats. Sorting and removing them leaves each column once in
    // ascending order, which the binary search of the second pass needs.
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    patterns[static_cast<std::size_t>(c)].assign(merged.begin(), merged.end());
  });
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(n) + 1);
  std::int64_t total = 0;
  offsets[0] = 0;
  for (int c = 0; c < n; ++c) {
    // The total is summed in 64 bits and narrowed at each row, so a product with too many entries
    // fails before its arrays are made.
    total += static_cast<std::int64_t>(patterns[static_cast<std::size_t>(c)].size());
    offsets[static_cast<std::size_t>(c) + 1] = narrow<int>(total);
  }
  PrimitiveArray<int> columns(static_cast<std::uint64_t>(total));
  // The entries must start at 0, because the second pass only adds to them.
  PrimitiveArray<double> entries(static_cast<std::uint64_t>(total), 0.0);
  forEachIndex(n, [&](int c) {
    const std::vector<int>& pattern = patterns[static_cast<std::size_t>(c)];
    const std::size_t start = static_cast<std::size_t>(offsets[static_cast<std::size_t>(c)]);
    std::copy(pattern.begin(), pattern.end(), columns.data() + start);
    double* row = entries.data() + start;
    for (int k = T.rowOffsets[static_cast<std::size_t>(c)]; k < T.rowOffsets[static_cast<std::size_t>(c) + 1]; ++k) {
      const int r = T.columnIndices[static_cast<std::size_t>(k)];
      const double vc = T.values[static_cast<std::size_t>(k)];
      // For A with rows (1, 2) and (0, 3), output row 1 gets 2 · (1, 2) and 3 · (0, 3), together
      // (2, 13).
      for (int j = rowOffsets[static_cast<std::size_t>(r)]; j < rowOffsets[static_cast<std::size_t>(r) + 1]; ++j) {
        const int column = columnIndices[static_cast<std::size_t>(j)];
        // The column is always found, since the pattern was built from these same rows. In the
        // pattern {1, 4, 6} column 4 gives slot 1.
        const auto at = std::lower_bound(pattern.begin(), pattern.end(), column) - pattern.begin();
        row[at] += values[static_cast<std::size_t>(j)] * vc;
      }
    }
  });
  patterns.clear();
  return SparseMatrix(n, n, std::move(offsets), std::move(columns), std::move(entries));
}

// Counts the stored entries with column >= row, the size ExportCSR needs for an upper-triangle
// export. Rows from numColumns on cannot hold any: with 5 rows and 3 columns, rows 3 and 4 are
// skipped.
int SparseMatrix::GetNumUpperTriangleEntries() const {
  const int rows = std::min(numRows, numColumns);
  if (rows <= 0) return 0;
  const std::int64_t count = tbb::parallel_reduce(
      tbb::blocked_range<int>(0, rows, kUpperTriangleGrain), std::int64_t{0},
      [&](const tbb::blocked_range<int>& range, std::int64_t sum) {
        for (int r = range.begin(); r != range.end(); ++r) {
          const int begin = rowOffsets[static_cast<std::size_t>(r)];
          const int end = rowOffsets[static_cast<std::size_t>(r) + 1];
          // Ascending columns put the upper entries at the end of the row, so their count is the
          // distance from the first one to the row's end.
          sum += end - upperTriangleStart(columnIndices.data(), begin, end, r);
        }
        return sum;
      },
      [](std::int64_t a, std::int64_t b) { return a + b; }, tbb::auto_partitioner());
  return narrow<int>(count);
}

// Each output may be null and is then left out. The caller provides the room: numRows + 1 offsets,
// and as many values and columns as are exported. indexBase is added to offsets and columns.
void SparseMatrix::ExportCSR(double* valuesOut, int* rowOffsetsOut, int* columnIndicesOut, bool upperTriangle,
                             int indexBase) const {
  const int nnz = GetNumEntries();
  if (!upperTriangle) {
    if (valuesOut != nullptr) std::copy_n(values.data(), nnz, valuesOut);
    if (rowOffsetsOut != nullptr) {
      for (int r = 0; r <= numRows; ++r) rowOffsetsOut[r] = rowOffsets[static_cast<std::size_t>(r)] + indexBase;
    }
    if (columnIndicesOut != nullptr) {
      for (int k = 0; k < nnz; ++k) columnIndicesOut[k] = columnIndices[static_cast<std::size_t>(k)] + indexBase;
    }
    return;
  }
  // Without entries each row is empty, so all the offsets equal indexBase.
  if (nnz == 0) {
    if (rowOffsetsOut != nullptr) std::fill_n(rowOffsetsOut, numRows + 1, indexBase);
    return;
  }
  if (valuesOut == nullptr && rowOffsetsOut == nullptr && columnIndicesOut == nullptr) return;
  PrimitiveArray<int> temporary;
  int* target = rowOffsetsOut;
  // The offsets are needed to place values and columns even if the caller does not ask for them.
  if (target == nullptr) {
    temporary = PrimitiveArray<int>(static_cast<std::uint64_t>(numRows) + 1);
    target = temporary.data();
  }
  forEachIndex(numRows, [&](int r) {
    const int begin = rowOffsets[static_cast<std::size_t>(r)];
    const int end = rowOffsets[static_cast<std::size_t>(r) + 1];
    // The row length goes one slot further on, so that the prefix sum yields start offsets with
    // target[0] as 0.
    target[r + 1] = end - upperTriangleStart(columnIndices.data(), begin, end, r);
  });
  target[0] = 0;
  Orvane::parallelPrefixSum(target + 1, numRows);
  forEachIndex(numRows, [&](int r) {
    const int count = target[r + 1] - target[r];
    // The upper entries are the last count entries of the row. For a row at positions 10 to 12
    // with two of them, copying starts at 13 - 2 = 11.
    const int source = rowOffsets[static_cast<std::size_t>(r) + 1] - count;
    if (valuesOut != nullptr) std::copy_n(values.data() + source, count, valuesOut + target[r]);
    if (columnIndicesOut != nullptr) {
      for (int k = 0; k < count; ++k) {
        columnIndicesOut[target[r] + k] = columnIndices[static_cast<std::size_t>(source + k)] + indexBase;
      }
    }
  });
  // The base is added last, because the copy loop above uses the offsets as positions counted from
  // 0.
  if (indexBase != 0 && rowOffsetsOut != nullptr) {
    for (int r = 0; r <= numRows; ++r) rowOffsetsOut[r] += indexBase;
  }
}

// Every entry (c, v) of old row r becomes, in each new row 3r + i, either
// the three entries (3c + d, v) of a full block (blockColumns 3) or the one
// entry (3c + i, v) of a diagonal (blockColumns 1). New row 3r + i starts at
// 3 · blockColumns · e + i · blockColumns · L for a row with entries e..e+L-1.
void SparseMatrix::ExpandEntries(int blockColumns) {
  // The new sizes are computed in 64 bits and narrowed before any array is made. Once nnz fits in
  // int, the products in the position formulas below fit as well.
  const int rows = narrow<int>(3 * static_cast<std::int64_t>(numRows));
  const int columns = narrow<int>(3 * static_cast<std::int64_t>(numColumns));
  const int nnz = narrow<int>(3 * static_cast<std::int64_t>(blockColumns) * GetNumEntries());
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(rows) + 1);
  PrimitiveArray<int> indices(static_cast<std::uint64_t>(nnz));
  PrimitiveArray<double> entries(static_cast<std::uint64_t>(nnz));
  offsets[0] = 0;
  forEachIndex(numRows, [&](int r) {
    const int e = rowOffsets[static_cast<std::size_t>(r)];
    const int length = GetRowLength(r);
    for (int i = 0; i < 3; ++i) {
      // For e = 4 and length 2 the three new rows start at 36, 42 and 48 with full blocks, and at
      // 12, 14 and 16 with diagonals.
      std::size_t p = static_cast<std::size_t>(3 * blockColumns * e + i * blockColumns * length);
      for (int t = 0; t < length; ++t) {
        const int c = columnIndices[static_cast<std::size_t>(e + t)];
        const double v = values[static_cast<std::size_t>(e + t)];
        for (int d = 0; d < blockColumns; ++d, ++p) {
          // Old column 2 becomes columns 6, 7 and 8 in a full block, but only 6 + i in a diagonal.
          indices[p] = 3 * c + (blockColumns == 3 ? d : i);
          entries[p] = v;
        }
      }
      // The end of a new row is the start of the next. Each slot behind the first is written by
      // exactly one old row, so the loop can run in parallel.
      offsets[static_cast<std::size_t>(3 * r + i) + 1] = 3 * blockColumns * e + (i + 1) * blockColumns * length;
    }
  });
  // The index maps describe the old pattern and are dropped before the new arrays are taken over.
  ClearIndexCaches();
  TakeArrays(rows, columns, std::move(offsets), std::move(indices), std::move(entries));
}

// Each stored value v becomes a 3x3 block whose nine entries are all v.
void SparseMatrix::Expand3x3Blocks() { ExpandEntries(3); }

// Each stored value v becomes v times the 3x3 identity, with only the three diagonal entries
// stored.
void SparseMatrix::Expand3Diagonal() { ExpandEntries(1); }

// Puts the rows of other below this matrix's own, with their columns moved right by columnOffset.
void SparseMatrix::AppendRows(const SparseMatrix& other, int columnOffset) {
  if (&other == this) {
    // The source must not change while it is read: append a copy of itself.
    const SparseMatrix copy(other, CopyDataTag{});
    AppendRows(copy, columnOffset);
    return;
  }
  const int oldRows = numRows;
  const int oldEntries = GetNumEntries();
  const int otherEntries = other.GetNumEntries();
  // The sizes are checked before the first change, so a result too large for int leaves the matrix
  // as it was.
  const int rows = narrow<int>(static_cast<std::int64_t>(oldRows) + other.numRows);
  const int nnz = narrow<int>(static_cast<std::int64_t>(oldEntries) + otherEntries);
  // The column count never shrinks. A matrix of 6 columns joined by one of 4 gets 7 with offset 3
  // and stays at 6 with offset 1.
  const int columns =
      narrow<int>(std::max<std::int64_t>(numColumns, static_cast<std::int64_t>(other.numColumns) + columnOffset));
  ClearIndexCaches();
  // Each task resizes and fills an array of its own, so the three need no lock between them.
  tbb::parallel_invoke(
      [&] {
        rowOffsets.resize(static_cast<std::uint64_t>(rows) + 1);
        for (int i = 0; i <= other.numRows; ++i) {
          // The appended offsets move up by the old entry count: with 9 old entries, {0, 2, 5}
          // becomes 9, 11, 14. The first one falls on the old closing offset.
          rowOffsets[static_cast<std::size_t>(oldRows + i)] = other.rowOffsets[static_cast<std::size_t>(i)] + oldEntries;
        }
      },
      [&] {
        columnIndices.resize(static_cast<std::uint64_t>(nnz));
        for (int k = 0; k < otherEntries; ++k) {
          columnIndices[static_cast<std::size_t>(oldEntries + k)] = other.columnIndices[static_cast<std::size_t>(k)] + columnOffset;
        }
      },
      [&] {
        values.resize(static_cast<std::uint64_t>(nnz));
        std::copy_n(other.values.data(), otherEntries, values.data() + oldEntries);
      });
  numRows = rows;
  numColumns = columns;
}

// Writes the scaled values one after another from the start of firstRow. The source's row borders
// play no part, so its pattern has to line up with the rows filled here.
void SparseMatrix::AssignScaledValuesFromRow(const SparseMatrix& source, int firstRow, double factor) {
  // firstRow may equal numRows; since that row starts at the end of the values, only a source
  // without entries passes then.
  ORVANE_CHECK(firstRow >= 0 && firstRow <= numRows &&
                   static_cast<std::int64_t>(rowOffsets[static_cast<std::size_t>(firstRow)]) + source.GetNumEntries() <=
                       GetNumEntries(),
               "{} values from row {} on do not fit in a matrix of {} rows and {} entries", source.GetNumEntries(),
               firstRow, numRows, GetNumEntries());
  double* target = values.data() + rowOffsets[static_cast<std::size_t>(firstRow)];
  const int count = source.GetNumEntries();
  for (int k = 0; k < count; ++k) target[k] = factor * source.values[static_cast<std::size_t>(k)];
}

}  // namespace Halden
