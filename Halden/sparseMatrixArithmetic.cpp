// Whole-matrix arithmetic: linear combinations, scaling, sums, quadratic form.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <Eigen/Core>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_scan.h>

#include "Core/ErrorHandling.h"
#include "Halden/parallelLoops.h"
#include "Halden/sparseMatrix.h"

namespace Halden {

using Orvane::narrow;
using Orvane::PrimitiveArray;

namespace {

// Up to this many rows the linear combination runs serially.
constexpr int kSerialCombinationRows = 1000;
// Grain of the row range in QuadraticForm: a range of at most 128 rows is not split further, so
// this number decides how the sum is grouped and with it the rounding.
constexpr int kQuadraticFormGrain = 128;

// The merge of two ascending rows. The row whose last column comes first
// drives it (B's on a tie, an empty row first); with Write false it only
// counts what it would write, so that counting and writing cannot disagree.
template <bool Write>
int mergeRows(double a, const int* ca, const double* va, int na, double b, const int* cb, const double* vb, int nb,
              int* outColumns, double* outValues) {
  // The na test comes first so that ca[na - 1] is not read for an empty A, and nb != 0 guards
  // cb[nb - 1] in the same way. If only B is empty, B drives and the tail loop copies A.
  const bool aDrives = na == 0 || (nb != 0 && ca[na - 1] < cb[nb - 1]);
  const int* cq = aDrives ? ca : cb;
  const double* vq = aDrives ? va : vb;
  const int nq = aDrives ? na : nb;
  const double fq = aDrives ? a : b;
  const int* cr = aDrives ? cb : ca;
  const double* vr = aDrives ? vb : va;
  const int nr = aDrives ? nb : na;
  const double fr = aDrives ? b : a;
  // i walks the driving row and j the other one; w counts the merged entries and is also the next
  // write position.
  int i = 0, j = 0, w = 0;
  auto emit = [&](int column, double value) {
    // The counting form is called with null output pointers, so the stores exist only when Write
    // is true.
    if constexpr (Write) {
      outColumns[w] = column;
      outValues[w] = value;
    }
    ++w;
  };
  // The bounds test on the other row only matters for rows that break the
  // ascending order; it keeps such input from reading past the row.
  while (i < nq) {
    // With columns {0, 3} in A and {1, 3, 5} in B, A drives: the loop emits 0, 1 and the combined
    // 3, the tail emits 5, and the result is 4.
    if (j < nr && cr[j] < cq[i]) {
      emit(cr[j], fr * vr[j]);
      ++j;
    } else if (j < nr && cr[j] == cq[i]) {
      // A column held by both rows is written once, and it stays even if the two terms cancel to
      // 0. The pattern thus depends on the columns alone, not on the values.
      emit(cq[i], fq * vq[i] + fr * vr[j]);
      ++i;
      ++j;
    } else {
      emit(cq[i], fq * vq[i]);
      ++i;
    }
  }
  // What is left of the other row lies past the driving row's last column and only needs scaling.
  for (; j < nr; ++j) emit(cr[j], fr * vr[j]);
  return w;
}

// A borrowed view of a matrix's arrays. The matrix must outlive it and must not resize its arrays
// meanwhile.
struct RowSource {
  const int* offsets;
  const int* columns;
  const double* values;
  int Length(int r) const { return offsets[r + 1] - offsets[r]; }
};

// The output pointers must already stand at the row's first slot, since the merge numbers its
// writes from 0.
template <bool Write>
int mergeRow(double a, const RowSource& A, double b, const RowSource& B, int r, int* outColumns, double* outValues) {
  const int pa = A.offsets[r];
  const int pb = B.offsets[r];
  return mergeRows<Write>(a, A.columns + pa, A.values + pa, A.Length(r), b, B.columns + pb, B.values + pb,
                          B.Length(r), outColumns, outValues);
}

// The body of the parallel linear combination: the pre-scan counts the merged
// row lengths, the final scan writes every row at its final place.
class SparseAddParallelScanBody {
public:
  SparseAddParallelScanBody(double a, RowSource A, double b, RowSource B, int* outOffsets, int* outColumns,
                            double* outValues)
      : factorA(a), rowsA(A), factorB(b), rowsB(B), outRowOffsets(outOffsets), outColumnIndices(outColumns),
        outValues(outValues) {}
  // A split body starts with sum at 0, since it has seen no rows yet; reverse_join later adds what
  // lies to its left.
  SparseAddParallelScanBody(SparseAddParallelScanBody& other, tbb::split)
      : factorA(other.factorA), rowsA(other.rowsA), factorB(other.factorB), rowsB(other.rowsB),
        outRowOffsets(other.outRowOffsets), outColumnIndices(other.outColumnIndices), outValues(other.outValues) {}

  // In the final scan sum holds, on reaching row i, the number of merged entries in the rows
  // before it, which is that row's offset. TBB may run a range through the pre-scan first, and
  // that pass only counts.
  template <typename Tag>
  void operator()(const tbb::blocked_range<int>& range, Tag) {
    for (int i = range.begin(); i != range.end(); ++i) {
      if (Tag::is_final_scan()) {
        // The sum is narrowed before it serves as a write position, so a result too large for int
        // offsets stops here.
        const int start = narrow<int>(sum);
        outRowOffsets[i] = start;
        sum += mergeRow<true>(factorA, rowsA, factorB, rowsB, i, outColumnIndices + start, outValues + start);
      } else {
        sum += mergeRow<false>(factorA, rowsA, factorB, rowsB, i, nullptr, nullptr);
      }
    }
  }
  // left covers the rows before this body's rows: 40 entries there and 25 here make 65.
  void reverse_join(SparseAddParallelScanBody& left) { sum = left.sum + sum; }
  // TBB calls this at the end to hand the last body's state to the body the caller passed in, so
  // that Total covers all the rows.
  void assign(SparseAddParallelScanBody& other) { sum = other.sum; }
  std::int64_t Total() const { return sum; }

private:
  std::int64_t sum = 0;  // 64 bits, so that a result past the int range is caught, not wrapped
  double factorA;
  RowSource rowsA;
  double factorB;
  RowSource rowsB;
  int* outRowOffsets;
  int* outColumnIndices;
  double* outValues;
};

}  // namespace

// The output arrays need room for lengthA + lengthB entries, the case without a shared column, and
// must not overlap the inputs, which are still being read. The return value is the number of
// entries written.
int AddScaledRows(double a, const int* columnsA, const double* valuesA, int lengthA, double b, const int* columnsB,
                  const double* valuesB, int lengthB, int* outColumns, double* outValues) {
  return mergeRows<true>(a, columnsA, valuesA, lengthA, b, columnsB, valuesB, lengthB, outColumns, outValues);
}

// Forms a·A + b·B over the rows of A. Further rows of B are ignored, but B may not have more
// columns, because the result takes its column count from A.
SparseMatrix::SparseMatrix(double a, const SparseMatrix& A, double b, const SparseMatrix& B) {
  ORVANE_CHECK(B.numRows >= A.numRows && B.numColumns <= A.numColumns,
               "Cannot combine a {}x{} matrix with a {}x{} matrix", A.numRows, A.numColumns, B.numRows,
               B.numColumns);
  const int rows = A.numRows;
  // The upper bound assumes that no column is shared. With 5 entries in A and 7 in the matching
  // rows of B there are 12 slots; 3 shared columns leave 9 in use.
  const std::uint64_t bound =
      static_cast<std::uint64_t>(A.GetNumEntries()) + static_cast<std::uint64_t>(B.rowOffsets[static_cast<std::size_t>(rows)]);
  PrimitiveArray<int> offsets(static_cast<std::uint64_t>(rows) + 1);
  PrimitiveArray<int> indices(bound);
  PrimitiveArray<double> entries(bound);
  const RowSource sourceA{A.rowOffsets.data(), A.columnIndices.data(), A.values.data()};
  const RowSource sourceB{B.rowOffsets.data(), B.columnIndices.data(), B.values.data()};
  offsets[0] = 0;
  std::int64_t total = 0;
  // Both branches write the same arrays. The scan may merge a row twice, to count and to write,
  // while the serial loop needs one pass.
  if (rows > kSerialCombinationRows) {
    SparseAddParallelScanBody body(a, sourceA, b, sourceB, offsets.data(), indices.data(), entries.data());
    tbb::parallel_scan(tbb::blocked_range<int>(0, rows, 1), body, tbb::auto_partitioner());
    total = body.Total();
  } else {
    for (int i = 0; i < rows; ++i) {
      const int start = narrow<int>(total);
      offsets[static_cast<std::size_t>(i)] = start;
      total += mergeRow<true>(a, sourceA, b, sourceB, i, indices.data() + start, entries.data() + start);
    }
  }
  // Neither branch writes the closing offset, which marks the end of the last row.
  offsets[static_cast<std::size_t>(rows)] = narrow<int>(total);
  indices.resize(static_cast<std::uint64_t>(total));
  entries.resize(static_cast<std::uint64_t>(total));
  TakeArrays(rows, A.numColumns, std::move(offsets), std::move(indices), std::move(entries));
}

SparseMatrix& SparseMatrix::ScalarMultiply(double s) {
  double* v = values.data();
  forEachValueBlock(values.size(), [=](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k != end; ++k) v[k] = v[k] * s;
  });
  return *this;
}

// Without a target the matrix scales itself. Otherwise only the target's size is checked, not its
// pattern, and target values past this matrix's entry count keep their old content.
void SparseMatrix::ScalarMultiplyInto(double s, SparseMatrix* target) {
  if (target == nullptr) {
    ScalarMultiply(s);
    return;
  }
  const int nnz = GetNumEntries();
  ORVANE_CHECK(target->values.size() >= static_cast<std::uint64_t>(nnz),
               "Target of {} values cannot take {} scaled values", target->values.size(), nnz);
  double* out = target->values.data();
  const double* in = values.data();
  tbb::parallel_for(tbb::blocked_range<int>(0, nnz, 1), [=](const tbb::blocked_range<int>& range) {
    for (int k = range.begin(); k != range.end(); ++k) out[k] = in[k] * s;
  });
}

void SparseMatrix::ScaleRow(int row, double s) { ScaleRowRange(row, row + 1, s); }

// endRow is excluded, and an empty range changes nothing. Rows are stored back to back, so one
// loop is enough: with offsets {0, 2, 5, 9}, rows 1 to 3 excluded cover positions 2 to 4.
void SparseMatrix::ScaleRowRange(int firstRow, int endRow, double s) {
  ORVANE_CHECK(firstRow >= 0 && firstRow <= endRow && endRow <= numRows, "Rows {}..{} are outside 0..{}", firstRow,
               endRow - 1, numRows - 1);
  for (int k = rowOffsets[static_cast<std::size_t>(firstRow)]; k < rowOffsets[static_cast<std::size_t>(endRow)]; ++k) {
    values[static_cast<std::size_t>(k)] *= s;
  }
}

// factors must hold one value per row. Each row owns its own stretch of values, so the rows can be
// scaled in parallel.
void SparseMatrix::ScaleRows(double s, const double* factors) {
  forEachIndex(numRows, [&](int r) {
    const double f = factors[r] * s;
    for (int k = rowOffsets[static_cast<std::size_t>(r)]; k < rowOffsets[static_cast<std::size_t>(r) + 1]; ++k) {
      values[static_cast<std::size_t>(k)] *= f;
    }
  });
}

// Only the values change; the pattern stays, so index maps built for it still fit.
void SparseMatrix::ResetToZero() {
  const int nnz = GetNumEntries();
  if (nnz == 0) return;
  double* out = values.data();
  tbb::parallel_for(tbb::blocked_range<int>(0, nnz, 1), [=](const tbb::blocked_range<int>& range) {
    std::fill(out + range.begin(), out + range.end(), 0.0);
  });
}

// Values are copied by position, so both patterns should agree at least over this matrix's
// entries. A longer source is accepted and its surplus ignored.
SparseMatrix& SparseMatrix::AssignValues(const SparseMatrix& other) {
  ORVANE_CHECK(other.values.size() >= values.size(), "Cannot assign {} values to a matrix of {} values",
               other.values.size(), values.size());
  double* out = values.data();
  const double* in = other.values.data();
  forEachValueBlock(values.size(),
                    [=](std::size_t begin, std::size_t end) { std::copy(in + begin, in + end, out + begin); });
  return *this;
}

// Adds by position, under the same size rule as AssignValues.
SparseMatrix& SparseMatrix::AddValues(const SparseMatrix& other) {
  ORVANE_CHECK(other.values.size() >= values.size(), "Cannot add {} values to a matrix of {} values",
               other.values.size(), values.size());
  double* out = values.data();
  const double* in = other.values.data();
  forEachValueBlock(values.size(), [=](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k != end; ++k) out[k] = out[k] + in[k];
  });
  return *this;
}

double SparseMatrix::SumEntries() const {
  if (values.empty()) return 0.0;
  return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size())).sum();
}

// out needs numRows elements; a row without entries gives 0.
void SparseMatrix::RowSums(double* out) const {
  for (int r = 0; r < numRows; ++r) {
    const int begin = rowOffsets[static_cast<std::size_t>(r)];
    const int length = GetRowLength(r);
    out[r] = length == 0 ? 0.0 : Eigen::Map<const Eigen::VectorXd>(values.data() + begin, length).sum();
  }
}

double SparseMatrix::MaxAbsEntry() const {
  if (values.empty()) return 0.0;
  // A NaN entry makes the result NaN rather than vanishing from the maximum.
  double largest = 0.0;
  for (const double v : values) {
    // std::max keeps its first argument when the second is NaN, so without this test the NaN would
    // be lost.
    if (std::isnan(v)) return std::fabs(v);
    largest = std::max(largest, std::fabs(v));
  }
  return largest;
}

// Computes xᵀAx from the entries on and above the diagonal, counting those above it twice, so the
// matrix has to be symmetric. For rows (2, 1) and (1, 3) with x = (1, 2) the terms are 2, 4 and
// 12, together 18.
double SparseMatrix::QuadraticForm(const double* x) const {
  if (numRows <= 0) return 0.0;
  // The deterministic reduction splits the rows the same way whatever the
  // thread count, so the rounding of the sum does not change with it.
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<int>(0, numRows, kQuadraticFormGrain), 0.0,
      [&](const tbb::blocked_range<int>& range, double sum) {
        for (int i = range.begin(); i != range.end(); ++i) {
          for (int k = rowOffsets[static_cast<std::size_t>(i)]; k < rowOffsets[static_cast<std::size_t>(i) + 1]; ++k) {
            const int j = columnIndices[static_cast<std::size_t>(k)];
            if (j < i) continue;
            const double v = values[static_cast<std::size_t>(k)];
            sum += j == i ? (x[i] * v) * x[j] : ((2.0 * v) * x[i]) * x[j];
          }
        }
        return sum;
      },
      [](double a, double b) { return a + b; });
}

// Values are not compared. The sizes must be found equal first, because std::equal reads as many
// elements from the second array as the first one has.
bool SparseMatrix::SameTopology(const SparseMatrix& other) const {
  if (numRows != other.numRows || numColumns != other.numColumns) return false;
  if (rowOffsets.size() != other.rowOffsets.size() || columnIndices.size() != other.columnIndices.size()) {
    return false;
  }
  return std::equal(rowOffsets.begin(), rowOffsets.end(), other.rowOffsets.begin()) &&
         std::equal(columnIndices.begin(), columnIndices.end(), other.columnIndices.begin());
}

}  // namespace Halden
