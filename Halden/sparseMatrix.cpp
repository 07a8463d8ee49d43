// Sparse matrix construction, copying, moving and destruction.
#include "Halden/sparseMatrix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>


#include "Core/ErrorHandling.h"
#include "Core/ParallelPrefixSum.h"
#include "Halden/parallelLoops.h"
#include "Halden/sparseMatrixMapBuilder.h"

namespace Halden {

using Orvane::narrow;
using Orvane::PrimitiveArray;

namespace {

// Row-map builders up to this many rows are counted serially.
constexpr int kSerialCountRows = 10000;

// The ranges must not overlap, as memcpy requires, and count is in elements rather than bytes.
template <typename T>
void copyBytes(T* target, const T* source, std::size_t count) {
  // An empty array may have a null data pointer, and passing null to memcpy is undefined even for
  // zero bytes, so the call is skipped.
  if (count != 0) std::memcpy(target, source, count * sizeof(T));
}

}  // namespace

SparseMatrix::SparseMatrix() : rowOffsets(1, 0) {}

// Delegates the arrays to the CopyDataTag constructor, then copies the shared pointers. The copy
// thus has its own entries but refers to the same index map objects, which stay valid because both
// patterns are equal. The mutex is not copied; the new matrix gets its own.
SparseMatrix::SparseMatrix(const SparseMatrix& other) : SparseMatrix(other, CopyDataTag{}) {
  subMatrixIndices = other.subMatrixIndices;
  superMatrixIndices = other.superMatrixIndices;
  diagonalPositions = other.diagonalPositions;
  transposeIndices = other.transposeIndices;
}

SparseMatrix::SparseMatrix(const SparseMatrix& other, CopyDataTag)
    : numRows(other.numRows),
      numColumns(other.numColumns),
      rowOffsets(other.rowOffsets),
      columnIndices(other.columnIndices),
      values(other.values) {}

// Only the size of the value array is taken from the source, so values must be written before they
// are read.
SparseMatrix::SparseMatrix(const SparseMatrix& other, CopyPatternTag)
    : numRows(other.numRows),
      numColumns(other.numColumns),
      rowOffsets(other.rowOffsets),
      columnIndices(other.columnIndices),
      values(other.values.size()) {}

// A counting sort by column: count the entries per source column, sum the counts into row starts,
// then scatter the entries. The cost is linear in rows, columns and entries, and the source rows
// need not be sorted.
SparseMatrix::SparseMatrix(const SparseMatrix& other, TransposeTag)
    : numRows(other.numColumns),
      numColumns(other.numRows),
      rowOffsets(static_cast<std::uint64_t>(other.numColumns) + 1, 0),
      columnIndices(static_cast<std::uint64_t>(other.GetNumEntries())),
      values(static_cast<std::uint64_t>(other.GetNumEntries())) {
  const int sourceRows = other.numRows;
  const int n = other.numColumns;
  const int* sourceOffsets = other.rowOffsets.data();
  const int* sourceColumns = other.columnIndices.data();
  const int numEntries = other.GetNumEntries();
  // Counts go one slot to the right so that the prefix sum turns them into row starts in place.
  // For a 2 x 3 source with columns {0, 2} in row 0 and {2} in row 1, rowOffsets becomes 0, 1, 0,
  // 2 here and 0, 1, 1, 3 after the sum.
  for (int p = 0; p < numEntries; ++p) ++rowOffsets[static_cast<std::size_t>(sourceColumns[p]) + 1];
  rowOffsets[0] = 0;
  Orvane::parallelPrefixSum(rowOffsets.data() + 1, n);
  // The next free position of each target row. It is a separate copy because the scatter advances
  // it while rowOffsets must keep the row starts.
  std::vector<int> cursor(rowOffsets.begin(), rowOffsets.begin() + n);
  // Visiting source rows in ascending order is what makes the columns of each target row ascend.
  // In the example above the entries land at positions 0, 1 and 2 with columns 0, 0 and 1.
  for (int i = 0; i < sourceRows; ++i) {
    for (int p = sourceOffsets[i]; p < sourceOffsets[i + 1]; ++p) {
      const int c = sourceColumns[p];
      const int target = cursor[static_cast<std::size_t>(c)]++;
      columnIndices[static_cast<std::size_t>(target)] = i;
      values[static_cast<std::size_t>(target)] = other.values[static_cast<std::size_t>(p)];
    }
  }
}

// Delegating to the default constructor first gives this object a valid 0 x 0 state, which the
// swap then hands to the source.
SparseMatrix::SparseMatrix(SparseMatrix&& other) noexcept : SparseMatrix() { swap(other); }

// The parameters share the members' names: inside each initializer's parentheses the name means
// the parameter, so the caller's buffers are what gets moved.
SparseMatrix::SparseMatrix(int numRows, int numColumns, PrimitiveArray<int>&& rowOffsets,
                           PrimitiveArray<int>&& columnIndices, PrimitiveArray<double>&& values)
    : numRows(numRows),
      numColumns(numColumns),
      rowOffsets(std::move(rowOffsets)),
      columnIndices(std::move(columnIndices)),
      values(std::move(values)) {}

SparseMatrix::SparseMatrix(int numRows, int numColumns, const int* rowLengths, const int* const* rowColumns,
                           const double* const* rowValues)
    : numRows(numRows), numColumns(numColumns) {
  ORVANE_CHECK(numRows >= 0 && numColumns >= 0, "Sparse matrix dimensions {}x{} are negative", numRows,
               numColumns);
  for (int r = 0; r < numRows; ++r) {
    ORVANE_CHECK(rowLengths[r] >= 0, "Sparse matrix row {} has negative length {}", r, rowLengths[r]);
  }
  // Row lengths 2, 0, 3 give offsets 0, 2, 2, 5; the last one is the number of entries to
  // allocate.
  rowOffsets = PrimitiveArray<int>(static_cast<std::uint64_t>(numRows) + 1);
  rowOffsets[0] = 0;
  Orvane::parallelPrefixSum(rowLengths, rowOffsets.data() + 1, numRows);
  const std::uint64_t numEntries = static_cast<std::uint64_t>(rowOffsets[static_cast<std::size_t>(numRows)]);
  columnIndices = PrimitiveArray<int>(numEntries);
  values = PrimitiveArray<double>(numEntries);
  // Each row writes only its own range of the arrays, so the iterations don't depend on each
  // other. The early return means that the pointers of an empty row are never read and may be
  // null.
  forEachIndex(numRows, [&](int r) {
    const std::size_t length = static_cast<std::size_t>(rowLengths[r]);
    if (length == 0) return;
    const std::size_t start = static_cast<std::size_t>(rowOffsets[static_cast<std::size_t>(r)]);
    copyBytes(columnIndices.data() + start, rowColumns[r], length);
    if (rowValues != nullptr) copyBytes(values.data() + start, rowValues[r], length);
  });
}

SparseMatrix::SparseMatrix(const SparseMatrixMapBuilder& builder)
    : numRows(builder.GetNumRows()), numColumns(builder.GetNumColumns()) {
  const int rows = numRows;
  rowOffsets = PrimitiveArray<int>(static_cast<std::uint64_t>(rows) + 1);
  rowOffsets[0] = 0;
  // Both branches end with the same offsets. The first stores plain row sizes, which don't depend
  // on one another, and sums them afterwards; the second keeps a running total, so its rows must
  // be visited in order.
  if (rows > kSerialCountRows) {
    forEachIndex(rows, [&](int r) {
      rowOffsets[static_cast<std::size_t>(r) + 1] = narrow<int>(builder.GetRow(r).size());
    });
    Orvane::parallelPrefixSum(rowOffsets.data() + 1, rows);
  } else {
    for (int r = 0; r < rows; ++r) {
      rowOffsets[static_cast<std::size_t>(r) + 1] =
          narrow<int>(static_cast<std::size_t>(rowOffsets[static_cast<std::size_t>(r)]) + builder.GetRow(r).size());
    }
  }
  const std::uint64_t numEntries = static_cast<std::uint64_t>(rowOffsets[static_cast<std::size_t>(rows)]);
  columnIndices = PrimitiveArray<int>(numEntries);
  values = PrimitiveArray<double>(numEntries);
  // The offsets have to be complete before this pass, since each row finds its write position
  // there. Entries are stored in the order in which the builder's row yields them.
  forEachIndex(rows, [&](int r) {
    std::size_t p = static_cast<std::size_t>(rowOffsets[static_cast<std::size_t>(r)]);
    for (const auto& entry : builder.GetRow(r)) {
      columnIndices[p] = entry.first;
      values[p] = entry.second;
      ++p;
    }
  });
}

SparseMatrix::SparseMatrix(const EigenRowMajor& matrix) {
  // An uncompressed Eigen matrix may have unused gaps between its rows, so its outer index array
  // would not describe contiguous rows and the block copies below would pick up the gaps.
  ORVANE_CHECK(matrix.isCompressed(), "Sparse matrix from Eigen requires a compressed matrix");
  // For a row-major Eigen matrix the inner dimension is the columns and the outer one the rows.
  const int columns = narrow<int>(matrix.innerSize());
  const int rows = narrow<int>(matrix.outerSize());
  const int* outer = matrix.outerIndexPtr();
  const std::uint64_t numEntries = static_cast<std::uint64_t>(outer[rows]);
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(rows) + 1);
  PrimitiveArray<int> indices(numEntries);
  PrimitiveArray<double> entryValues(numEntries);
  copyBytes(offsets.data(), outer, static_cast<std::size_t>(rows) + 1);
  copyBytes(indices.data(), matrix.innerIndexPtr(), numEntries);
  copyBytes(entryValues.data(), matrix.valuePtr(), numEntries);
  TakeArrays(rows, columns, std::move(offsets), std::move(indices), std::move(entryValues));
}

SparseMatrix::SparseMatrix(double diagonalValue, int n) {
  ORVANE_CHECK(n >= 0, "Diagonal matrix size {} is negative", n);
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(n) + 1);
  PrimitiveArray<int> indices(static_cast<std::uint64_t>(n));
  // One entry per row makes the offsets 0, 1, ..., n, one element more than the column indices.
  // With n = 0 the single offset 0 remains.
  for (int i = 0; i <= n; ++i) offsets[static_cast<std::size_t>(i)] = i;
  for (int i = 0; i < n; ++i) indices[static_cast<std::size_t>(i)] = i;
  TakeArrays(n, n, std::move(offsets), std::move(indices),
             PrimitiveArray<double>(static_cast<std::uint64_t>(n), diagonalValue));
}

// Builds the n x n diagonal pattern with placeholder zeros, then overwrites them. The delegated
// constructor checks n before the copy uses it.
SparseMatrix::SparseMatrix(const double* diagonal, int n) : SparseMatrix(0.0, n) {
  copyBytes(values.data(), diagonal, static_cast<std::size_t>(n));
}

SparseMatrix::SparseMatrix(std::size_t numBlocks, const SparseMatrix* const* blocks, const int* columnOffsets,
                           int minNumColumns) {
  PlaceBlocks(narrow<int>(numBlocks), blocks, columnOffsets, minNumColumns);
}

// Each block starts at the column where the previous one ends: blocks with 2 and 3 columns get
// offsets 0, 2, 5, and PlaceBlocks reads the first two. The sum is formed in 64 bits so that
// narrow sees the true value.
SparseMatrix::SparseMatrix(std::size_t numBlocks, const SparseMatrix* const* blocks, BlockDiagonalTag) {
  const int k = narrow<int>(numBlocks);
  std::vector<int> offsets(static_cast<std::size_t>(k) + 1, 0);
  for (int i = 0; i < k; ++i) {
    offsets[static_cast<std::size_t>(i) + 1] =
        narrow<int>(static_cast<std::int64_t>(offsets[static_cast<std::size_t>(i)]) + blocks[i]->numColumns);
  }
  PlaceBlocks(k, blocks, offsets.data(), 0);
}

// With all offsets zero, the result is as wide as the widest block.
SparseMatrix::SparseMatrix(std::size_t numBlocks, const SparseMatrix* const* blocks, StackedTag) {
  const int k = narrow<int>(numBlocks);
  const std::vector<int> offsets(static_cast<std::size_t>(k), 0);
  PlaceBlocks(k, blocks, offsets.data(), 0);
}

// Works in two passes: a serial one sums rows and entries into the start of each block, then each
// block is copied into its own range. With no blocks the result has 0 rows and minNumColumns
// columns, or 0 if that is negative.
void SparseMatrix::PlaceBlocks(int k, const SparseMatrix* const* blocks, const int* columnOffsets,
                               int minNumColumns) {
  std::vector<int> rowStart(static_cast<std::size_t>(k) + 1, 0);
  std::vector<int> entryStart(static_cast<std::size_t>(k) + 1, 0);
  std::int64_t columns = 0;
  for (int i = 0; i < k; ++i) {
    const SparseMatrix& block = *blocks[i];
    const std::size_t s = static_cast<std::size_t>(i);
    rowStart[s + 1] = narrow<int>(static_cast<std::int64_t>(rowStart[s]) + block.numRows);
    entryStart[s + 1] = narrow<int>(static_cast<std::int64_t>(entryStart[s]) + block.GetNumEntries());
    columns = std::max(columns, static_cast<std::int64_t>(block.numColumns) + columnOffsets[i]);
  }
  columns = std::max<std::int64_t>(columns, minNumColumns);
  const int rows = rowStart[static_cast<std::size_t>(k)];
  const int numEntries = entryStart[static_cast<std::size_t>(k)];
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(rows) + 1);
  PrimitiveArray<int> indices(static_cast<std::uint64_t>(numEntries));
  PrimitiveArray<double> entryValues(static_cast<std::uint64_t>(numEntries));
  // Blocks write disjoint ranges, so they can be handled independently. Take a first block with 2
  // rows and 3 entries and a second with 1 row and 2 entries: the second has rowBase 2 and
  // entryBase 3, so its local offset 0 is stored as offsets[2] = 3.
  forEachIndex(k, [&](int i) {
    const SparseMatrix& block = *blocks[i];
    const int rowBase = rowStart[static_cast<std::size_t>(i)];
    const int entryBase = entryStart[static_cast<std::size_t>(i)];
    const int shift = columnOffsets[i];
    const int blockEntries = block.GetNumEntries();
    copyBytes(entryValues.data() + entryBase, block.values.data(), static_cast<std::size_t>(blockEntries));
    for (int r = 0; r < block.numRows; ++r) {
      offsets[static_cast<std::size_t>(rowBase + r)] = block.rowOffsets[static_cast<std::size_t>(r)] + entryBase;
    }
    for (int e = 0; e < blockEntries; ++e) {
      indices[static_cast<std::size_t>(entryBase + e)] = block.columnIndices[static_cast<std::size_t>(e)] + shift;
    }
  });
  // Blocks write only the starts of their rows, so the closing offset is set once here. It also
  // covers the case without rows.
  offsets[static_cast<std::size_t>(rows)] = numEntries;
  TakeArrays(rows, narrow<int>(columns), std::move(offsets), std::move(indices), std::move(entryValues));
}

// Stores the arrays without checking them against the counts and leaves the index maps alone, so a
// caller replacing an existing pattern has to clear those itself.
void SparseMatrix::TakeArrays(int rows, int columns, PrimitiveArray<int>&& offsets, PrimitiveArray<int>&& indices,
                              PrimitiveArray<double>&& entryValues) {
  numRows = rows;
  numColumns = columns;
  rowOffsets = std::move(offsets);
  columnIndices = std::move(indices);
  values = std::move(entryValues);
}

SparseMatrix& SparseMatrix::operator=(SparseMatrix&& other) noexcept {
  // Without this test, a self-assignment would reach the second swap and empty the matrix.
  if (this == &other) return *this;
  swap(other);
  // After the first swap the source holds this matrix's old content. Swapping that into a local
  // leaves the source 0 x 0 and releases the old arrays on return.
  SparseMatrix emptied;
  other.swap(emptied);
  return *this;
}

SparseMatrix::~SparseMatrix() {
  transposeIndices.reset();
  diagonalPositions.reset();
  superMatrixIndices.reset();
  subMatrixIndices.clear();
}

// The index maps move along with the arrays because their positions are only meaningful for the
// pattern they were built from.
void SparseMatrix::swap(SparseMatrix& other) noexcept {
  std::swap(numRows, other.numRows);
  std::swap(numColumns, other.numColumns);
  std::swap(rowOffsets, other.rowOffsets);
  std::swap(columnIndices, other.columnIndices);
  std::swap(values, other.values);
  subMatrixIndices.swap(other.subMatrixIndices);
  superMatrixIndices.swap(other.superMatrixIndices);
  diagonalPositions.swap(other.diagonalPositions);
  transposeIndices.swap(other.transposeIndices);
}

void SparseMatrix::ClearIndexCaches() {
  transposeIndices.reset();
  subMatrixIndices.clear();
  superMatrixIndices.reset();
  diagonalPositions.reset();
}

void SparseMatrix::AppendDiagonal(double value, int count) {
  ORVANE_CHECK(count >= 0, "Cannot append {} diagonal entries", count);
  // All new sizes are computed before anything changes, so a count that doesn't fit in int leaves
  // the matrix as it was.
  const int oldEntries = GetNumEntries();
  const int newRows = narrow<int>(static_cast<std::int64_t>(numRows) + count);
  const int newColumns = narrow<int>(static_cast<std::int64_t>(numColumns) + count);
  const int newEntries = narrow<int>(static_cast<std::int64_t>(oldEntries) + count);
  // The maps record sizes and positions of the old pattern, which the appended entries change.
  ClearIndexCaches();
  rowOffsets.resize(static_cast<std::uint64_t>(newRows) + 1);
  columnIndices.resize(static_cast<std::uint64_t>(newEntries));
  values.resize(static_cast<std::uint64_t>(newEntries));
  // Relies on resize keeping the existing elements. numRows and numColumns still hold the old
  // sizes here and are updated after the loop. Appending 2 to a 3 x 3 matrix with 4 entries writes
  // offsets[4] = 5 and offsets[5] = 6, with columns 3 and 4.
  for (int j = 0; j < count; ++j) {
    rowOffsets[static_cast<std::size_t>(numRows + j) + 1] = oldEntries + j + 1;
    columnIndices[static_cast<std::size_t>(oldEntries + j)] = numColumns + j;
    values[static_cast<std::size_t>(oldEntries + j)] = value;
  }
  numRows = newRows;
  numColumns = newColumns;
}

std::unique_ptr<SparseMatrix> SparseMatrix::CreateTranspose() const {
  return std::make_unique<SparseMatrix>(*this, TransposeTag{});
}

// Scales a private copy, so the source stays unchanged. The pattern is kept even for a factor of
// 0, which leaves stored zeros.
SparseMatrix SparseMatrix::ScaledCopy(double factor, const SparseMatrix& source) {
  SparseMatrix copy(source, CopyDataTag{});
  for (double& v : copy.values) v *= factor;
  return copy;
}

}  // namespace Halden
