#pragma once
// The sparse direct solver entry point.
//
// pardiso(pt, maxfct, mnum, mtype, phase, n, a, ia, ja, perm, nrhs, iparm, msglvl, b, x, error)
//   pt      handle: 64 pointer-sized words, all zero before the first call; the
//           solver keeps its state behind it until phase -1 releases it.
//   maxfct  factors kept (>= 1); mnum: the factor to use (1).
//   mtype   2 real symmetric positive definite, -2 real symmetric indefinite,
//           11 real unsymmetric.
//   phase   11 analysis (ordering and symbolic factorization), 22 numerical
//           factorization, 33 solve with iterative refinement, -1 release.
//   n, a, ia, ja  n x n matrix in 1-based compressed rows (ia: n + 1 offsets,
//           ja: columns strictly ascending within a row, a: values); the
//           symmetric types give the upper triangle with every diagonal entry.
//   perm    unused (no user ordering).
//   nrhs    right-hand sides in b and solutions in x, each n values after the
//           previous one.
//   iparm   64 settings and outputs; iparm[0] = 0 asks for the defaults.
//   msglvl  1 prints statistics to standard output.
//   error   0 on success, else a negative code: -1 inconsistent input, -2 not
//           enough memory, -3 ordering failed, -4 zero pivot or numerical
//           failure (a matrix of type 2 that is not positive definite), -5
//           internal error, -8 integer overflow.

#include "mkl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void pardiso(void* pt, const MKL_INT* maxfct, const MKL_INT* mnum, const MKL_INT* mtype,
             const MKL_INT* phase, const MKL_INT* n, const void* a, const MKL_INT* ia,
             const MKL_INT* ja, MKL_INT* perm, const MKL_INT* nrhs, MKL_INT* iparm,
             const MKL_INT* msglvl, void* b, void* x, MKL_INT* error);

#ifdef __cplusplus
}
#endif
