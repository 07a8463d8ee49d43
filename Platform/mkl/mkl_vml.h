#pragma once
// Element-wise square roots of vectors: r[i] = sqrt(a[i]) for i < n (NaN for a
// negative entry); n <= 0 does nothing.

#include "mkl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void vdSqrt(const MKL_INT n, const double* a, double* r);
void vsSqrt(const MKL_INT n, const float* a, float* r);

#ifdef __cplusplus
}
#endif
