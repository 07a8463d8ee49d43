#pragma once

namespace Orvane::mkl {

/// Most threads that BLAS runs inside the factorizations. Measured on a
/// 15-core machine: the supernodal Cholesky factorization gains nothing past
/// 8 and with all 15 runs many times slower, its BLAS threads spinning against
/// each other and against the 4 OpenMP threads the Cholesky library runs
/// beside them.
constexpr int kBlasThreads = 8;

/// The BLAS thread count for a machine with that many hardware threads:
/// kBlasThreads at most, and 4 threads left to the Cholesky library's own.
int blasThreadsFor(unsigned hardwareThreads);

/// Sets the BLAS thread count once per process, before the first factorization,
/// unless the environment names one (OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS,
/// OMP_NUM_THREADS).
void chooseBlasThreads();

}  // namespace Orvane::mkl
