#pragma once

namespace Orvane::mkl {

/// Most threads that BLAS runs inside the factorizations. Measured on a
/// 15-core machine: the supernodal Cholesky factorization gains nothing past
/// 8 and with all 15 runs many times slower, its BLAS threads spinning against
/// each other and against the 4 OpenMP threads the Cholesky library runs
/// beside them.
constexpr int kBlasThreads = 8;

/// Floating-point operations of a factorization that pay for one BLAS thread:
/// below this a thread costs more to start and wait for than it computes.
constexpr double kFlopsPerBlasThread = 2e8;

/// The BLAS thread count for a machine with that many hardware threads:
/// kBlasThreads at most, and 4 threads left to the Cholesky library's own.
int blasThreadsFor(unsigned hardwareThreads);

/// The BLAS threads for a factorization of `flops` operations: one per
/// kFlopsPerBlasThread, at most blasThreadsFor(hardwareThreads), and never
/// more than the hardware threads that `busyThreads` runnable threads of
/// other work leave idle (threads beyond those only queue behind that work
/// and make the factorization slower than on one thread). At least 1.
int blasThreadsForWork(double flops, unsigned hardwareThreads, int busyThreads);

/// Runnable threads on the machine besides the caller, as the kernel counts
/// them now; 0 where that is unknown.
int busyThreadsOfMachine();

/// Sets the BLAS thread count once per process, before the first factorization,
/// unless the environment names one (OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS,
/// OMP_NUM_THREADS).
void chooseBlasThreads();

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

/// Sets the BLAS thread count for a factorization of `flops` operations on
/// this machine as it is loaded now, never above threadsAllowedByHost(),
/// unless the environment names a count.
void useBlasThreadsForWork(double flops);

}  // namespace Orvane::mkl
