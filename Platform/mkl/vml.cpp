// Element-wise vector square roots, as plain loops.

#include "mkl_vml.h"

#include <cmath>

extern "C" void vdSqrt(const MKL_INT n, const double* a, double* r) {
  for (MKL_INT i = 0; i < n; ++i) r[i] = std::sqrt(a[i]);
}

extern "C" void vsSqrt(const MKL_INT n, const float* a, float* r) {
  for (MKL_INT i = 0; i < n; ++i) r[i] = std::sqrt(a[i]);
}
