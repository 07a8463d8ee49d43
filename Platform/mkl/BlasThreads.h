#pragma once

namespace Orvane::mkl {

/// Threads that BLAS runs inside the factorizations, unless the environment
/// names a count (OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS, OMP_NUM_THREADS).
/// More than this made the supernodal factorization slower on a 15-core
/// machine: the extra threads oversubscribe it and spin.
constexpr int kBlasThreads = 8;

/// Sets the BLAS thread count once per process, before the first factorization.
void chooseBlasThreads();

}  // namespace Orvane::mkl
