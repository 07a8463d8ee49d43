// Sparse matrix products with dense vectors and blocks.
#include <algorithm>
#include <type_traits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrix.h"

namespace Halden {

namespace {

// (alpha · v) · x[c] for one entry. With alpha = ±1 the product by alpha is
// exact, so it is folded into the sign of the accumulation without changing
// a bit of the result.
template <int Sign>
inline void accumulate(double& t, double alpha, double v, double xc) {
  if constexpr (Sign > 0) {
    t += v * xc;
  } else if constexpr (Sign < 0) {
    t -= v * xc;
  } else {
    // Here alpha * v is rounded before the product with xc, and regrouping the factors could
    // change the last bits.
    t += (alpha * v) * xc;
  }
}

// Each row is summed from 0 in its stored order. Two rows run side by side so
// that their two chains of additions overlap; neither changes its order.
template <int Sign>
void multiplyRows(int numRows, const int* offsets, const int* columns, const double* entries, double alpha,
                  const double* x, double beta, double* out) {
  // The comparison is exact, and a beta of -0.0 counts as zero too.
  const bool overwrite = beta == 0.0;
  // out is not read when overwritten, so NaN already in it cannot leak in.
  auto store = [=](int r, double t) { out[r] = overwrite ? t : beta * out[r] + t; };
  // Each row belongs to one range and only that range writes its element of out, so no locking is
  // needed. Where the ranges are cut decides which rows are paired, not the order of additions
  // within a row.
  tbb::parallel_for(tbb::blocked_range<int>(0, numRows, 1), [=](const tbb::blocked_range<int>& range) {
    int r = range.begin();
    for (; r + 1 < range.end(); r += 2) {
      int p0 = offsets[r];
      int p1 = offsets[r + 1];
      const int end0 = p1;
      // The loop condition keeps r + 2 at or below numRows, so this read needs the closing offset
      // after the last row.
      const int end1 = offsets[r + 2];
      double t0 = 0.0, t1 = 0.0;
      // Rows of 5 and 3 entries take 3 steps together, then the first finishes its last 2 alone.
      // If either row is empty, common is 0 and the tail loops do all the work.
      const int common = std::min(end0 - p0, end1 - p1);
      for (int k = 0; k < common; ++k, ++p0, ++p1) {
        accumulate<Sign>(t0, alpha, entries[p0], x[columns[p0]]);
        accumulate<Sign>(t1, alpha, entries[p1], x[columns[p1]]);
      }
      for (; p0 < end0; ++p0) accumulate<Sign>(t0, alpha, entries[p0], x[columns[p0]]);
      for (; p1 < end1; ++p1) accumulate<Sign>(t1, alpha, entries[p1], x[columns[p1]]);
      store(r, t0);
      store(r + 1, t1);
    }
    // A range with an odd number of rows leaves one without a partner.
    if (r < range.end()) {
      double t = 0.0;
      for (int p = offsets[r]; p < offsets[r + 1]; ++p) accumulate<Sign>(t, alpha, entries[p], x[columns[p]]);
      store(r, t);
    }
  });
}

typedef double Pair __attribute__((vector_size(16)));

// out = A x for 2 kPairs columns of column-major x and out (column strides
// xStride and outStride), rows first .. last - 1: each value summed from 0
// over its row's entries in stored order, two columns in each register.
template <int kPairs>
void multiplyColumnPairs(int first, int last, const int* offsets, const int* columns, const double* entries,
                         const double* x, Eigen::Index xStride, double* out, Eigen::Index outStride) {
  for (int r = first; r != last; ++r) {
    // Starting from zero also makes a row without entries write zeros to out.
    Pair sums[kPairs] = {};
    for (int p = offsets[r]; p < offsets[r + 1]; ++p) {
      // Points at the element of the first column that this entry multiplies; adding multiples of
      // xStride then steps across the columns in the same row of x.
      const double* at = x + columns[p];
      const Pair v = {entries[p], entries[p]};
#pragma GCC unroll 6
      // Pair k holds columns 2k and 2k + 1, so k = 1 loads columns 2 and 3. The unroll count
      // matches the largest kPairs in use, 6.
      for (int k = 0; k < kPairs; ++k) sums[k] += Pair{at[2 * k * xStride], at[(2 * k + 1) * xStride]} * v;
    }
#pragma GCC unroll 6
    for (int k = 0; k < kPairs; ++k) {
      out[r + 2 * k * outStride] = sums[k][0];
      out[r + (2 * k + 1) * outStride] = sums[k][1];
    }
  }
}

}  // namespace

// Computes out = alpha * A * x + beta * out, choosing the sign variant once here rather than per
// entry. x and out must not overlap, because rows are stored while other rows are still reading x.
void SparseMatrix::MultiplyVectorScaled(double alpha, const double* x, double beta, double* out) const {
  if (numRows == 0) return;
  const int* offsets = rowOffsets.data();
  const int* columns = columnIndices.data();
  const double* entries = values.data();
  if (alpha == 1.0) {
    multiplyRows<1>(numRows, offsets, columns, entries, alpha, x, beta, out);
  } else if (alpha == -1.0) {
    multiplyRows<-1>(numRows, offsets, columns, entries, alpha, x, beta, out);
  } else {
    multiplyRows<0>(numRows, offsets, columns, entries, alpha, x, beta, out);
  }
}

// With beta 0 the old contents of out are ignored, so the caller need not initialise it.
void SparseMatrix::MultiplyVector(const double* x, double* out) const { MultiplyVectorScaled(1.0, x, 0.0, out); }

void SparseMatrix::MultiplyVectorAdd(const double* x, double* out) const { MultiplyVectorScaled(1.0, x, 1.0, out); }

// Each row sum is built by subtraction and then added to out, which gives out - A * x.
void SparseMatrix::MultiplyVectorSubtract(const double* x, double* out) const {
  MultiplyVectorScaled(-1.0, x, 1.0, out);
}

// The storage order and column count of Dense select one of three loops at compile time. All of
// them split the work by rows, and all need x and out to be separate memory, since finished rows
// of out are written while x is still being read.
template <typename Dense>
void SparseMatrix::MultiplyDense(const Eigen::Map<const Dense>& x, Eigen::Map<Dense> out) const {
  ORVANE_CHECK(Orvane::areEqual(x.cols(), out.cols()), "Incompatible matrix product dimensions");
  ORVANE_CHECK(Orvane::areEqual(x.rows(), GetNumColumns()), "Incompatible matrix product dimensions");
  ORVANE_CHECK(Orvane::areEqual(out.rows(), GetNumRows()), "Incompatible matrix product dimensions");
  if (numRows == 0) return;
  const int* offsets = rowOffsets.data();
  const int* columns = columnIndices.data();
  const double* entries = values.data();
  tbb::parallel_for(tbb::blocked_range<int>(0, numRows, 1), [&](const tbb::blocked_range<int>& range) {
    if constexpr (!Dense::IsRowMajor) {
      // Up to twelve columns at once, two in each register, so that a row's
      // entries are read once for all of them; each column still sums its
      // row in stored order.
      const Eigen::Index stride = x.outerStride();
      // j is local to the task and shared by the calls below, each of which continues where the
      // wider one stopped. With 19 columns, the first call takes 12, the next 4, the next 2, and
      // the scalar loop the last one.
      Eigen::Index j = 0;
      const auto columnsAtOnce = [&](auto pairs) {
        constexpr int kPairs = decltype(pairs)::value;
        for (; j + 2 * kPairs <= x.cols(); j += 2 * kPairs) {
          // The output pointer starts at row 0 of column j, not at the start of the range, because
          // multiplyColumnPairs indexes it by absolute row number.
          multiplyColumnPairs<kPairs>(range.begin(), range.end(), offsets, columns, entries, x.data() + j * stride,
                                      stride, &out(0, j), out.outerStride());
        }
      };
      columnsAtOnce(std::integral_constant<int, 6>{});
      columnsAtOnce(std::integral_constant<int, 2>{});
      columnsAtOnce(std::integral_constant<int, 1>{});
      for (; j < x.cols(); ++j) {
        for (int r = range.begin(); r != range.end(); ++r) {
          double sum = 0.0;
          for (int p = offsets[r]; p < offsets[r + 1]; ++p) sum += x(columns[p], j) * entries[p];
          out(r, j) = sum;
        }
      }
    } else if constexpr (Dense::ColsAtCompileTime != Eigen::Dynamic) {
      using RowVector = Eigen::Matrix<double, 1, Dense::ColsAtCompileTime>;
      for (int r = range.begin(); r != range.end(); ++r) {
        // With the width known at compile time the sum is a fixed-size local, written to out once
        // per row.
        RowVector sum = RowVector::Zero();
        for (int p = offsets[r]; p < offsets[r + 1]; ++p) sum += entries[p] * x.row(columns[p]);
        out.row(r) = sum;
      }
    } else {
      for (int r = range.begin(); r != range.end(); ++r) {
        // With a width known only at run time, the row is accumulated directly in out and no
        // temporary row is allocated. It must be cleared first, as out may hold anything on entry.
        out.row(r).setZero();
        for (int p = offsets[r]; p < offsets[r + 1]; ++p) out.row(r) += entries[p] * x.row(columns[p]);
      }
    }
  });
}

// The template body is in a source file, so other source files can link only against the types
// instantiated here. A further Dense type used elsewhere needs its own line.
template void SparseMatrix::MultiplyDense<SparseMatrix::RowMajorDense<2>>(
    const Eigen::Map<const RowMajorDense<2>>&, Eigen::Map<RowMajorDense<2>>) const;
template void SparseMatrix::MultiplyDense<SparseMatrix::RowMajorDense<3>>(
    const Eigen::Map<const RowMajorDense<3>>&, Eigen::Map<RowMajorDense<3>>) const;
template void SparseMatrix::MultiplyDense<SparseMatrix::RowMajorDense<4>>(
    const Eigen::Map<const RowMajorDense<4>>&, Eigen::Map<RowMajorDense<4>>) const;
template void SparseMatrix::MultiplyDense<SparseMatrix::RowMajorDense<Eigen::Dynamic>>(
    const Eigen::Map<const RowMajorDense<Eigen::Dynamic>>&, Eigen::Map<RowMajorDense<Eigen::Dynamic>>) const;
template void SparseMatrix::MultiplyDense<SparseMatrix::ColumnMajorDense>(const Eigen::Map<const ColumnMajorDense>&,
                                                                          Eigen::Map<ColumnMajorDense>) const;

namespace {
// Views the raw arrays as row-major blocks with Width values per matrix column in x and per matrix
// row in out. For Width 3, row 2 starts at element 6.
template <int Width>
void multiplyFixed(const SparseMatrix& m, const double* x, double* out) {
  using Dense = SparseMatrix::RowMajorDense<Width>;
  m.MultiplyDense<Dense>(Eigen::Map<const Dense>(x, m.GetNumColumns(), Width),
                         Eigen::Map<Dense>(out, m.GetNumRows(), Width));
}
}  // namespace

// Multiplies k vectors stored interleaved, so that component c of vector i is at x[k * c + i].
// Widths 2 to 4 use the fixed-size loop, while a single vector goes to the paired-row code. A k of
// 0 reaches the default case with blocks of no columns and writes nothing.
void SparseMatrix::MultiplyVectors(int k, const double* x, double* out) const {
  ORVANE_CHECK(k >= 0, "Incompatible matrix product dimensions");
  switch (k) {
    case 1:
      MultiplyVectorScaled(1.0, x, 0.0, out);
      return;
    case 2:
      multiplyFixed<2>(*this, x, out);
      return;
    case 3:
      multiplyFixed<3>(*this, x, out);
      return;
    case 4:
      multiplyFixed<4>(*this, x, out);
      return;
    default: {
      using Dense = RowMajorDense<Eigen::Dynamic>;
      MultiplyDense<Dense>(Eigen::Map<const Dense>(x, numColumns, k), Eigen::Map<Dense>(out, numRows, k));
    }
  }
}

void SparseMatrix::MultiplyPoints(const double* x, double* out) const { multiplyFixed<3>(*this, x, out); }

// Unlike MultiplyVectors, this takes column-major blocks: dense has one row per matrix column, and
// out receives numRows values for each dense column, one column after another.
void SparseMatrix::MultiplyDenseRows(int numDenseRows, int numDenseColumns, const double* dense, double* out) const {
  ORVANE_CHECK(numDenseRows == GetNumColumns(), "Incompatible matrix dimensions");
  ORVANE_CHECK(numDenseColumns >= 0, "Incompatible matrix dimensions");
  MultiplyDense<ColumnMajorDense>(Eigen::Map<const ColumnMajorDense>(dense, numDenseRows, numDenseColumns),
                                  Eigen::Map<ColumnMajorDense>(out, numRows, numDenseColumns));
}

// Clears numColumns elements, so columns without entries end as zero; x needs numRows elements.
void SparseMatrix::MultiplyTransposeVector(const double* x, double* out) const {
  for (int c = 0; c < numColumns; ++c) out[c] = 0.0;
  MultiplyTransposeVectorAdd(x, out);
}

// Scatters each row into out rather than gathering, so no transposed copy is needed. Different
// rows can update the same element, which is why the loop is serial: running rows in parallel
// would race. For example, entries 2 and 5 in column 1 of rows 0 and 1, with x = (3, 4), add 6 and
// then 20 to out[1].
void SparseMatrix::MultiplyTransposeVectorAdd(const double* x, double* out) const {
  for (int i = 0; i < numRows; ++i) {
    for (int p = rowOffsets[static_cast<std::size_t>(i)]; p < rowOffsets[static_cast<std::size_t>(i) + 1]; ++p) {
      out[columnIndices[static_cast<std::size_t>(p)]] =
          x[i] * values[static_cast<std::size_t>(p)] + out[columnIndices[static_cast<std::size_t>(p)]];
    }
  }
}

}  // namespace Halden
