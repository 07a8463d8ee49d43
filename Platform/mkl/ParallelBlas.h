#pragma once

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

}  // namespace Orvane::mkl
