#pragma once
// The engine's sparse matrix: compressed rows of doubles with lazily built
// index maps that turn repeated transfers between matrices of fixed patterns
// into straight walks over their entries.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <tbb/scalable_allocator.h>

#include "Core/PrimitiveArray.h"

class SparseMatrixMapBuilder;

namespace Halden {

/// Where the entries of a sub-matrix lie inside a larger matrix, for the
/// sub-matrix placed with its (0, 0) at (startRow, startColumn).
struct SubMatrixIndices {
  int subRows = 0;
  int subColumns = 0;
  int subNumEntries = 0;
  int rows = 0;        ///< of the larger matrix
  int columns = 0;     ///< of the larger matrix
  int numEntries = 0;  ///< of the larger matrix
  int startRow = 0;
  int startColumn = 0;
  /// For sub-matrix entry k in row r: its position counted from the first
  /// entry of row startRow + r of the larger matrix.
  Orvane::PrimitiveArray<int> positions;
};

/// How a reduced matrix (some rows and columns of a larger one removed) reads
/// its values from the larger matrix.
struct SuperMatrixIndices {
  int superRows = 0;
  int superColumns = 0;
  int superNumEntries = 0;
  int rows = 0;
  int columns = 0;
  int numEntries = 0;
  /// Larger-matrix row of each reduced row; empty when the patterns are equal.
  Orvane::PrimitiveArray<int> rowMap;
  /// Per reduced entry: its position from the first entry of the mapped row,
  /// or -1 when the larger matrix has no entry there; empty as rowMap.
  Orvane::PrimitiveArray<int> entryMap;
};

/// For each entry of a matrix A, its index in the entry arrays of Aᵀ as the
/// transposing constructor lays them out.
struct TransposeIndices {
  int rows = 0;
  int columns = 0;
  int numEntries = 0;
  Orvane::PrimitiveArray<int> positions;
};

/// Compressed-row sparse matrix. Row r owns entries rowOffsets[r] ..
/// rowOffsets[r + 1] - 1 of columnIndices and values. Constructors that build
/// a pattern themselves produce strictly ascending columns in every row;
/// stored zeros are ordinary entries.
///
/// Not internally synchronised: const operations may run concurrently; the
/// index maps are built before concurrent use (only the insertion of a
/// sub-matrix map takes the matrix's mutex).
class SparseMatrix {
public:
  struct CopyDataTag {};      ///< copy counts and arrays, no index maps
  struct CopyPatternTag {};   ///< copy the pattern; values allocated, unset
  struct TransposeTag {};     ///< build the transpose
  struct BlockDiagonalTag {}; ///< blocks along the diagonal
  struct StackedTag {};       ///< blocks one below the other at column 0
  using EigenRowMajor = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
  /// Dense operands of MultiplyDense: n x Width row-major (Width 2, 3, 4 or
  /// Eigen::Dynamic), or n x k column-major.
  template <int Width>
  using RowMajorDense = Eigen::Matrix<double, Eigen::Dynamic, Width, Eigen::RowMajor>;
  using ColumnMajorDense = Eigen::MatrixXd;

  /// 0 x 0, rowOffsets = {0}.
  SparseMatrix();
  /// Same pattern and values; shares the source's index maps.
  SparseMatrix(const SparseMatrix& other);
  SparseMatrix(const SparseMatrix& other, CopyDataTag);
  SparseMatrix(const SparseMatrix& other, CopyPatternTag);
  /// The transpose; rows come out strictly ascending even for unsorted sources.
  SparseMatrix(const SparseMatrix& other, TransposeTag);
  /// Leaves the source a 0 x 0 matrix.
  SparseMatrix(SparseMatrix&& other) noexcept;
  /// Takes the three buffers over (the sources end empty); lengths unchecked.
  SparseMatrix(int numRows, int numColumns, Orvane::PrimitiveArray<int>&& rowOffsets,
               Orvane::PrimitiveArray<int>&& columnIndices, Orvane::PrimitiveArray<double>&& values);
  /// Row r holds rowLengths[r] columns from rowColumns[r] and, unless rowValues
  /// is null, the values from rowValues[r] (else the values are left unset).
  SparseMatrix(int numRows, int numColumns, const int* rowLengths, const int* const* rowColumns,
               const double* const* rowValues);
  /// The builder's entries, columns ascending.
  explicit SparseMatrix(const SparseMatrixMapBuilder& builder);
  /// A compressed Eigen matrix; Orvane::narrowing_error when a count exceeds int.
  explicit SparseMatrix(const EigenRowMajor& matrix);
  /// n x n with diagonalValue stored on every diagonal entry (also 0).
  SparseMatrix(double diagonalValue, int n);
  /// n x n with diagonal[i] at (i, i).
  SparseMatrix(const double* diagonal, int n);
  /// Blocks one below the other, block i shifted right by columnOffsets[i];
  /// at least minNumColumns columns. `columnOffsets` has numBlocks elements.
  SparseMatrix(std::size_t numBlocks, const SparseMatrix* const* blocks, const int* columnOffsets,
               int minNumColumns);
  SparseMatrix(std::size_t numBlocks, const SparseMatrix* const* blocks, BlockDiagonalTag);
  SparseMatrix(std::size_t numBlocks, const SparseMatrix* const* blocks, StackedTag);
  /// a·A + b·B over the union of the patterns, with A's counts. Rows of both
  /// must have strictly ascending columns; B needs at least A's rows and at
  /// most A's columns.
  SparseMatrix(double a, const SparseMatrix& A, double b, const SparseMatrix& B);

  SparseMatrix& operator=(SparseMatrix&& other) noexcept;
  SparseMatrix& operator=(const SparseMatrix&) = delete;
  ~SparseMatrix();

  /// Exchanges everything but the mutexes. Takes no lock.
  void swap(SparseMatrix& other) noexcept;

  int GetNumRows() const { return numRows; }
  int GetNumColumns() const { return numColumns; }
  int GetNumEntries() const { return rowOffsets[static_cast<std::size_t>(numRows)]; }
  Orvane::PrimitiveArray<int>& GetRowOffsets() { return rowOffsets; }
  const Orvane::PrimitiveArray<int>& GetRowOffsets() const { return rowOffsets; }
  Orvane::PrimitiveArray<int>& GetColumnIndices() { return columnIndices; }
  const Orvane::PrimitiveArray<int>& GetColumnIndices() const { return columnIndices; }
  Orvane::PrimitiveArray<double>& GetValues() { return values; }
  const Orvane::PrimitiveArray<double>& GetValues() const { return values; }

  /// Drops the four index maps; copies that share them keep theirs.
  void ClearIndexCaches();
  /// Grows by count rows and columns, new row numRows + j holding `value` at
  /// column numColumns + j.
  void AppendDiagonal(double value, int count);
  /// A new matrix holding the transpose.
  std::unique_ptr<SparseMatrix> CreateTranspose() const;
  /// factor times source, without index maps.
  static SparseMatrix ScaledCopy(double factor, const SparseMatrix& source);

  // ---- Products with dense data. x and out must not overlap. ----

  /// out = A x (out is not read).
  void MultiplyVector(const double* x, double* out) const;
  /// out += A x.
  void MultiplyVectorAdd(const double* x, double* out) const;
  /// out -= A x.
  void MultiplyVectorSubtract(const double* x, double* out) const;
  /// out = A X for k interleaved vectors: x is numColumns x k, out numRows x k,
  /// both row-major.
  void MultiplyVectors(int k, const double* x, double* out) const;
  /// out = A X for 3-D points stored as consecutive x, y, z.
  void MultiplyPoints(const double* x, double* out) const;
  /// out = A D for a column-major numDenseRows x numDenseColumns block D;
  /// out is column-major numRows x numDenseColumns. Check failure
  /// "Incompatible matrix dimensions" when numDenseRows != numColumns.
  void MultiplyDenseRows(int numDenseRows, int numDenseColumns, const double* dense, double* out) const;
  /// out = Aᵀ x (all numColumns values of out are written), serial.
  void MultiplyTransposeVector(const double* x, double* out) const;
  /// out += Aᵀ x, serial.
  void MultiplyTransposeVectorAdd(const double* x, double* out) const;
  /// out = A x for Eigen maps of dense blocks (RowMajorDense<2, 3, 4 or
  /// Eigen::Dynamic>, ColumnMajorDense). Check failure "Incompatible matrix
  /// product dimensions" (out untouched) when the shapes disagree.
  template <typename Dense>
  void MultiplyDense(const Eigen::Map<const Dense>& x, Eigen::Map<Dense> out) const;

  // ---- Index maps and sub-matrix operations. ----

  /// Records where each entry of `subMatrix`, placed at (startRow,
  /// startColumn), lies in this matrix, under `id` (replacing an older map).
  /// Every such entry must be an entry of this matrix. May be called from
  /// several threads for different ids.
  void BuildSubMatrixIndices(const SparseMatrix& subMatrix, int id, int startRow, int startColumn);
  /// Adds factor times the sub-matrix's values at the positions recorded under id.
  SparseMatrix& AddSubMatrix(double factor, const SparseMatrix& subMatrix, int id);
  /// Writes the sub-matrix's values at the positions recorded under id.
  void AssignSubMatrix(const SparseMatrix& subMatrix, int id);
  /// The same two for the sub-matrix's rows firstRow..endRow-1 only, on the
  /// calling thread, for passes that run several steps row block by row block.
  SparseMatrix& AddSubMatrixRows(double factor, const SparseMatrix& subMatrix, int id, int firstRow, int endRow);
  void AssignSubMatrixRows(const SparseMatrix& subMatrix, int id, int firstRow, int endRow);
  /// Records this matrix as `larger` with the listed rows and columns removed
  /// (strictly ascending lists).
  void BuildSuperMatrixIndices(int numRemovedRows, const int* removedRows, int numRemovedColumns,
                               const int* removedColumns, const SparseMatrix& larger);
  /// The same list removed from rows and columns.
  void BuildSuperMatrixIndices(int numRemoved, const int* removed, const SparseMatrix& larger);
  /// Refreshes the values from the larger matrix; entries the larger matrix
  /// lacks become 0.
  void AssignSuperMatrix(const SparseMatrix& larger);
  /// Builds the transpose positions when absent.
  void BuildTransposeIndices() const;
  /// This matrix has the pattern of Aᵀ: writes A's values to their places.
  void AssignTransposedValues(const SparseMatrix& A);
  /// Builds the diagonal positions when absent.
  void BuildDiagonalPositions();
  /// out[r] = entry (r, r), 0 for a row without it.
  void GetDiagonal(double* out) const;
  /// Position of the first entry of `row` in `column`, from the row's first
  /// entry; -1 when the row has none.
  int FindColumnInRow(int row, int column) const;
  /// AᵀA (columns x columns).
  SparseMatrix TransposeTimesSelf() const;
  /// Number of entries whose column is at least their row.
  int GetNumUpperTriangleEntries() const;
  /// Writes the matrix, or its upper triangle, as compressed rows with the
  /// given index base (0 or 1); null outputs are skipped.
  void ExportCSR(double* valuesOut, int* rowOffsetsOut, int* columnIndicesOut, bool upperTriangle,
                 int indexBase) const;
  /// In place: every entry becomes a full 3 x 3 block of its value.
  void Expand3x3Blocks();
  /// In place: every entry becomes the diagonal of a 3 x 3 block.
  void Expand3Diagonal();
  /// Appends other's rows below, their columns shifted by columnOffset.
  void AppendRows(const SparseMatrix& other, int columnOffset = 0);
  /// values from the first entry of firstRow on = factor times source's values.
  void AssignScaledValuesFromRow(const SparseMatrix& source, int firstRow, double factor);

  /// Takes over other's sub-matrix index maps (replacing this matrix's). The
  /// two must have the same pattern; only their sizes and entry counts are
  /// checked (check failure, nothing changed), which keeps every map within
  /// this matrix's entries.
  void ShareSubMatrixIndices(const SparseMatrix& other);
  /// Read access to the index maps (null / absent until built).
  std::shared_ptr<const SubMatrixIndices> GetSubMatrixIndices(int id) const;
  std::shared_ptr<const SuperMatrixIndices> GetSuperMatrixIndices() const { return superMatrixIndices; }
  std::shared_ptr<const TransposeIndices> GetTransposeIndices() const { return transposeIndices; }
  std::shared_ptr<const Orvane::PrimitiveArray<int>> GetDiagonalPositions() const { return diagonalPositions; }

  // ---- Arithmetic. Values only: the index maps stay. ----

  SparseMatrix& ScalarMultiply(double s);
  /// target.values = s · values; null target scales this matrix.
  void ScalarMultiplyInto(double s, SparseMatrix* target);
  void ScaleRow(int row, double s);
  /// Rows firstRow .. endRow - 1.
  void ScaleRowRange(int firstRow, int endRow, double s);
  /// Row i times factors[i] · s.
  void ScaleRows(double s, const double* factors);
  void ResetToZero();
  SparseMatrix& AssignValues(const SparseMatrix& other);
  SparseMatrix& AddValues(const SparseMatrix& other);
  double SumEntries() const;
  /// out[i] = sum of row i.
  void RowSums(double* out) const;
  double MaxAbsEntry() const;
  /// xᵀAx of a symmetric matrix, read from the entries on and above the diagonal.
  double QuadraticForm(const double* x) const;
  /// Equal counts, row offsets and column indices.
  bool SameTopology(const SparseMatrix& other) const;

  // ---- Structural edits (strictly ascending lists) and the text dump. ----

  void RemoveRows(int count, const int* list);
  void RemoveColumns(int count, const int* list);
  /// Square matrices only.
  void RemoveRowsAndColumns(int count, const int* list);
  /// Drops entries with |v| not above threshold (and NaN), diagonal kept on request.
  void Prune(double threshold, bool keepDiagonal);
  /// Writes "%d\n%d\n" (rows, columns), then "%d %d %.15G\n" per entry.
  /// Returns 0, or 1 when the file cannot be opened or written.
  int SaveToText(const char* path, int indexBase) const;

private:
  void MultiplyVectorScaled(double alpha, const double* x, double beta, double* out) const;
  void ExpandEntries(int blockColumns);
  /// Keeps, in order, the entries for which column(row, column, value)
  /// returns a column >= 0 (stored as the new column); drops the rest.
  template <typename NewColumn>
  void KeepEntries(const NewColumn& column);
  void PlaceBlocks(int numBlocks, const SparseMatrix* const* blocks, const int* columnOffsets,
                   int minNumColumns);
  void TakeArrays(int rows, int columns, Orvane::PrimitiveArray<int>&& offsets,
                  Orvane::PrimitiveArray<int>&& indices, Orvane::PrimitiveArray<double>&& entryValues);
  int GetRowLength(int row) const {
    return rowOffsets[static_cast<std::size_t>(row) + 1] - rowOffsets[static_cast<std::size_t>(row)];
  }

  using SubMatrixMap =
      std::map<int, std::shared_ptr<SubMatrixIndices>, std::less<int>,
               tbb::scalable_allocator<std::pair<const int, std::shared_ptr<SubMatrixIndices>>>>;

  int numRows = 0;
  int numColumns = 0;
  Orvane::PrimitiveArray<int> rowOffsets;
  Orvane::PrimitiveArray<int> columnIndices;
  Orvane::PrimitiveArray<double> values;
  std::mutex cacheMutex;
  SubMatrixMap subMatrixIndices;
  std::shared_ptr<const SuperMatrixIndices> superMatrixIndices;
  std::shared_ptr<Orvane::PrimitiveArray<int>> diagonalPositions;
  // A pattern cache that AssignTransposedValues builds on its const source.
  mutable std::shared_ptr<const TransposeIndices> transposeIndices;
};

/// The (n + m) square saddle-point matrix [[A, Jᵀ], [J, C]] for A n x n,
/// J m x n and C m x m.
SparseMatrix createSaddlePointMatrix(const SparseMatrix& A, const SparseMatrix& J, const SparseMatrix& C);

/// Merges two rows with strictly ascending columns into out (ascending):
/// a·x + b·y where both have a column, a·x or b·y elsewhere; nothing is
/// dropped. Returns the number of entries written (at most lengthA + lengthB).
int AddScaledRows(double a, const int* columnsA, const double* valuesA, int lengthA, double b,
                  const int* columnsB, const double* valuesB, int lengthB, int* outColumns,
                  double* outValues);

/// The start rows and every row reachable from them through the stored
/// pattern of a square matrix; sets their visited flags. Rows already
/// flagged are neither listed nor walked through.
std::vector<int> FloodFillPattern(const SparseMatrix& m, std::vector<int> startRows, std::vector<bool>& visited);

/// New index of each of n indices after removing the strictly ascending
/// list; -1 for a removed one.
std::vector<int> BuildRemovalMap(int n, int count, const int* list);

}  // namespace Halden
