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
//   iparm   64 settings and outputs (below).
//   msglvl  1 prints statistics to standard output.
//   error   0 on success, else a negative code: -1 inconsistent input (bad
//           arguments or pattern, a value that is not finite, a handle that
//           was released or never analysed, a setting that is not offered),
//           -2 not enough memory, -3 ordering failed, -4 zero pivot (a matrix
//           of type 2 that is not positive definite; a solve after it gives
//           -4 too), -5 internal error, -8 integer overflow.
//
// Settings read: [0] 0 asks for the defaults, which are written back;
// [1] ordering, 0 minimum degree, 2 or 3 nested dissection; [7] iterative
// refinement steps, 0 for two steps when pivots were perturbed; [12] weighted
// matching. Accepted without effect: [3] iterative mode, [9] perturbation,
// [10] scaling (the pivoting types always scale), [20] pivoting, [36] block
// format, [59] out of core, and the rest. Refused unless 0: [4] user
// permutation, [5] solution into b, [11] transposed solve, [27] single
// precision, [30] partial solve, [34] 0-based indices, [35] Schur complement.
// Outputs: [6] refinement steps taken (phase 33); [13] perturbed pivots (22):
// rows that are numerically dependent, set aside so that a consistent singular
// system still solves; [17] factor entries and [18] MFLOP of the factorization
// (11, 22); [21] and [22] positive and negative pivots for type -2 (22; the
// perturbed ones count in neither); [29] the 1-based row whose pivot stopped a
// positive definite factorization, else 0 (22).

#include "mkl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void pardiso(void* pt, const MKL_INT* maxfct, const MKL_INT* mnum, const MKL_INT* mtype,
             const MKL_INT* phase, const MKL_INT* n, const void* a, const MKL_INT* ia,
             const MKL_INT* ja, MKL_INT* perm, const MKL_INT* nrhs, MKL_INT* iparm,
             const MKL_INT* msglvl, void* b, void* x, MKL_INT* error);

// Not part of the library's interface: phase 33 for one right-hand side, for
// preconditioning an iteration. Where the factor is a supernodal Cholesky one,
// a single-precision copy of it (made at the first such call after each
// factorization; sums in double precision) serves, about 1e-7 relative from
// phase 33's solution, with no refinement; elsewhere it is phase 33 itself.
// Arguments and error codes as pardiso's (maxfct 1, mnum 1, nrhs 1).
void orvane_pardiso_precondition(void* pt, const MKL_INT* mtype, const MKL_INT* n, const void* a, MKL_INT* iparm,
                                 const MKL_INT* msglvl, const void* b, void* x, MKL_INT* error);

#ifdef __cplusplus
}
#endif
