#pragma once
// Scaled copies and transposes of dense double matrices.
//
// ordering 'R' (row-major) or 'C' (column-major); trans 'N' (copy) or 'T'
// ('C' and 'R' act as 'T' and 'N' for real matrices). rows x cols describe the
// source; lda and ldb are the leading dimensions of source and destination.
// Bad arguments print a line to standard error and leave the destination as
// it was.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/// B = alpha * op(A), out of place.
void mkl_domatcopy(char ordering, char trans, size_t rows, size_t cols, double alpha,
                   const double* A, size_t lda, double* B, size_t ldb);

/// AB = alpha * op(AB), in place; the result uses leading dimension ldb.
void mkl_dimatcopy(char ordering, char trans, size_t rows, size_t cols, double alpha,
                   double* AB, size_t lda, size_t ldb);

#ifdef __cplusplus
}
#endif
