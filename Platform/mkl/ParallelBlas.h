#pragma once

#include <tbb/task_arena.h>

#include <utility>

namespace Orvane::mkl {

/// Edge of the square tiles that the level-3 BLAS entry points split their
/// output into. Each tile is one call of the BLAS library on one thread, and
/// the tiles depend only on the operands' sizes, so a result is the same bits
/// on any number of threads.
constexpr int kBlasTile = 128;

/// Operations below which a level-3 call is made whole, on the calling thread:
/// splitting it would cost more than it shares.
constexpr double kBlasSplitFlops = 8e6;

/// The process's BLAS library runs every call on one thread from now on. The
/// factorization libraries' level-3 calls (dgemm_, dsyrk_, dtrsm_, dpotrf_) are
/// answered by this module's entry points, which split the large ones into
/// tiles run as TBB tasks: they follow the host's thread limit, share a busy
/// machine's cores instead of waiting at barriers, and never change the BLAS
/// library's thread count while other threads are inside it. Idempotent and
/// safe to call from any thread.
void useParallelBlas();

/// Whether the factorization libraries' level-3 calls reach this module's
/// entry points (false where the host bound them to the BLAS library before
/// this module was loaded; they then run on one thread).
bool parallelBlasInterposed();

/// The split BLAS calls made inside run() share their tiles among at most
/// blasThreadsForWork(flops, ...) threads of the machine as it is loaded when
/// the scope is made, and never more than the host allows; with one thread
/// they run on the calling thread. Outside any scope, the tiles share the
/// caller's arena. The tiles, and so the bits, are the same either way.
/// The limit is the TBB arena that run() enters, which the process shares:
/// the factorization libraries' calls may land in another copy of these entry
/// points (a program that links the engine and loads the plug-in), and they
/// keep to it too. Scopes nest.
class BlasSharing {
public:
  explicit BlasSharing(double flops);
  BlasSharing(const BlasSharing&) = delete;
  BlasSharing& operator=(const BlasSharing&) = delete;

  /// The threads chosen, at least 1.
  int threads() const { return threads_; }

  /// Runs `work` on the calling thread under this limit; returns its result
  /// and passes on its exceptions.
  template <class Work>
  decltype(auto) run(Work&& work) {
    return arena_.execute(std::forward<Work>(work));
  }

private:
  int threads_ = 1;
  tbb::task_arena arena_;
};

}  // namespace Orvane::mkl
