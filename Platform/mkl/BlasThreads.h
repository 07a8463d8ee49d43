#pragma once

namespace Orvane::mkl {

/// Lets the OpenMP teams that the factorization libraries start on the calling
/// thread shrink to the cores the machine has idle (dynamic adjustment),
/// unless the environment sets OMP_DYNAMIC. Their teams are of a size fixed
/// when the libraries were built; on a busy machine a fixed team waits at
/// every barrier for threads that are not running (measured: a factorization
/// four times slower than on one thread).
void useDynamicOpenMPTeams();

/// Whether the environment asks for one BLAS thread (OPENBLAS_NUM_THREADS,
/// GOTO_NUM_THREADS or OMP_NUM_THREADS, the first one set, equal to 1): the
/// split level-3 calls then run their tiles on the calling thread.
bool environmentAsksOneBlasThread();

}  // namespace Orvane::mkl
