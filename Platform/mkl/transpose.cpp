// Scaled copies and transposes of dense double matrices, as plain loops.

#include "mkl_trans.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool transposes(char trans) { return trans == 'T' || trans == 't' || trans == 'C' || trans == 'c'; }
bool copies(char trans) { return trans == 'N' || trans == 'n' || trans == 'R' || trans == 'r'; }
bool rowMajor(char ordering) { return ordering == 'R' || ordering == 'r'; }
bool columnMajor(char ordering) { return ordering == 'C' || ordering == 'c'; }

// The name of the first bad argument, or null. In the storage order, the
// source has `lines` lines of `length` values each.
const char* badArgument(const char* function, char ordering, char trans, size_t rows, size_t cols,
                        size_t lda, size_t ldb, const void* A, const void* B) {
  const char* bad = nullptr;
  const bool row = rowMajor(ordering);
  // A line is a row in row-major order and a column in column-major order. A row-major 2 x 3
  // source has lines of 3, and its transpose has lines of 2, so lda must be at least 3 and ldb at
  // least 2.
  const size_t length = row ? cols : rows;
  const size_t destLength = transposes(trans) ? (row ? rows : cols) : length;
  // The first failing test decides the message. A leading dimension of 0 is refused even for an
  // empty matrix, while null pointers are accepted for one. The size test divides instead of
  // multiplying, so it cannot overflow itself, and length > 0 guards the division.
  if (!row && !columnMajor(ordering)) bad = "ordering";
  else if (!transposes(trans) && !copies(trans)) bad = "trans";
  else if (lda < length || lda == 0) bad = "lda";
  else if (ldb < destLength || ldb == 0) bad = "ldb";
  else if (rows > 0 && cols > 0 && (!A || !B)) bad = "a null matrix";
  else if (length > 0 && (row ? rows : cols) > SIZE_MAX / sizeof(double) / length) bad = "size";
  if (bad) std::fprintf(stderr, "%s: invalid %s; nothing was written\n", function, bad);
  return bad;
}

// dest(j, i) = alpha * src(i, j) over `lines` x `length` in storage order.
void transposeInto(size_t lines, size_t length, double alpha, const double* src, size_t lds, double* dest,
                   size_t ldd) {
  for (size_t i = 0; i < lines; ++i)
    for (size_t j = 0; j < length; ++j) dest[j * ldd + i] = alpha * src[i * lds + j];
}

// Values between length and ldd in each destination line are left as they were.
void copyInto(size_t lines, size_t length, double alpha, const double* src, size_t lds, double* dest, size_t ldd) {
  for (size_t i = 0; i < lines; ++i)
    for (size_t j = 0; j < length; ++j) dest[i * ldd + j] = alpha * src[i * lds + j];
}

}  // namespace

extern "C" void mkl_domatcopy(char ordering, char trans, size_t rows, size_t cols, double alpha,
                              const double* A, size_t lda, double* B, size_t ldb) {
  if (badArgument("mkl_domatcopy", ordering, trans, rows, cols, lda, ldb, A, B)) return;
  const bool row = rowMajor(ordering);
  // Treating columns as the lines in column-major order lets one pair of loops serve both layouts.
  const size_t lines = row ? rows : cols, length = row ? cols : rows;
  if (transposes(trans)) transposeInto(lines, length, alpha, A, lda, B, ldb);
  else copyInto(lines, length, alpha, A, lda, B, ldb);
}

extern "C" void mkl_dimatcopy(char ordering, char trans, size_t rows, size_t cols, double alpha, double* AB,
                              size_t lda, size_t ldb) {
  if (badArgument("mkl_dimatcopy", ordering, trans, rows, cols, lda, ldb, AB, AB)) return;
  const bool row = rowMajor(ordering);
  const size_t lines = row ? rows : cols, length = row ? cols : rows;
  // Through a packed copy: the source and the result may overlap anywhere.
  std::vector<double> source(lines * length);
  // The factor is 1.0 here so that alpha is applied once, on the way back. The packed copy has no
  // gaps, which makes length its leading dimension below.
  copyInto(lines, length, 1.0, AB, lda, source.data(), length);
  if (transposes(trans)) transposeInto(lines, length, alpha, source.data(), length, AB, ldb);
  else copyInto(lines, length, alpha, source.data(), length, AB, ldb);
}
