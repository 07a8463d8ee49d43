#pragma once

namespace Orvane::mkl {

/// Floating-point operations of a factorization that pay for one more thread
/// sharing its BLAS tiles: below this a thread costs more to wake and wait
/// for than it computes.
constexpr double kFlopsPerBlasThread = 2e8;

/// The threads that may share the BLAS tiles of a factorization of `flops`
/// operations: one per kFlopsPerBlasThread, at most the hardware threads, and
/// never more than the hardware threads that `busyThreads` runnable threads
/// of other work leave idle (on a busy machine a tile taken by a thread that
/// is not running holds up the whole call). At least 1.
int blasThreadsForWork(double flops, unsigned hardwareThreads, int busyThreads);

/// Runnable threads on the machine besides the caller, as the kernel counts
/// them now; 0 where that is unknown.
int busyThreadsOfMachine();

/// The threads that the process allows its parallel work (TBB's limit, which
/// a host application or a test may lower), at least 1.
int threadsAllowedByHost();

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
