// Level-3 BLAS entry points for the factorization libraries.
//
// The libraries call dgemm_, dsyrk_, dtrsm_ and dpotrf_ by their Fortran
// names. Defined here, these names come before the BLAS library's own, so the
// libraries' calls land here. A large call is split into tiles of its output,
// fixed by the operands' sizes alone, and each tile is one call of the BLAS
// library's own routine on one thread. A tile's entries are computed by one
// call over the whole inner dimension, so the bits do not depend on how many
// threads share the tiles, and the BLAS library's thread count, set to one
// once, never changes while other threads are inside it.
#include "ParallelBlas.h"

#include "BlasEntryPoints.h"
#include "BlasThreads.h"

#include <cblas.h>
#include <dlfcn.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using Gemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                      const int*, const double*, const int*, const double*, double*, const int*);
using Syrk = void (*)(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
                      const double*, double*, const int*);
using Trsm = void (*)(const char*, const char*, const char*, const char*, const int*, const int*, const double*,
                      const double*, const int*, double*, const int*);
using Potrf = void (*)(const char*, const int*, double*, const int*, int*);

struct Library {
  Gemm gemm = nullptr;
  Syrk syrk = nullptr;
  Trsm trsm = nullptr;
  Potrf potrf = nullptr;
};

// The BLAS library's own routines: looked up in the object that defines the
// C interface we link against, which is the library itself, not this module.
const Library& library() {
  static const Library found = [] {
    Library l;
    void* handle = nullptr;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&cblas_dgemm), &info) != 0 && info.dli_fname)
      handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    // Never our own entry point (where the C interface's address is this
    // module's own stub), which would call itself.
    auto find = [handle](const char* name, void* own) {
      void* symbol = handle ? dlsym(handle, name) : nullptr;
      if (!symbol || symbol == own) symbol = dlsym(RTLD_NEXT, name);
      return symbol == own ? nullptr : symbol;
    };
    l.gemm = reinterpret_cast<Gemm>(find("dgemm_", reinterpret_cast<void*>(&::dgemm_)));
    l.syrk = reinterpret_cast<Syrk>(find("dsyrk_", reinterpret_cast<void*>(&::dsyrk_)));
    l.trsm = reinterpret_cast<Trsm>(find("dtrsm_", reinterpret_cast<void*>(&::dtrsm_)));
    l.potrf = reinterpret_cast<Potrf>(find("dpotrf_", reinterpret_cast<void*>(&::dpotrf_)));
    if (!l.gemm || !l.syrk || !l.trsm || !l.potrf) {
      // Without the library's routines nothing can be computed; this is a
      // broken installation, not input.
      std::fprintf(stderr, "BLAS: the library's level-3 routines were not found\n");
      std::abort();
    }
    return l;
  }();
  return found;
}

void setOneBlasThread() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Before any thread of ours runs BLAS.
[[maybe_unused]] const bool kOneThreadAtLoad = (setOneBlasThread(), true);

char upper(const char* c) { return (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c; }
bool isTrans(char c) { return c == 'T' || c == 'C'; }
int tilesOf(int n) { return (n + Orvane::mkl::kBlasTile - 1) / Orvane::mkl::kBlasTile; }
int tileSize(int tile, int n) { return std::min(Orvane::mkl::kBlasTile, n - tile * Orvane::mkl::kBlasTile); }
std::ptrdiff_t at(int row, int column, int ld) {
  return static_cast<std::ptrdiff_t>(row) + static_cast<std::ptrdiff_t>(column) * ld;
}

// Runs body(t) for every t in [0, count): as tasks of the caller's arena (a
// sharing scope's, whichever copy of this module made it), kept apart from
// the caller's other work (a factorization may hold a lock), or in order on
// the calling thread.
template <class Body>
void forTiles(int count, const Body& body) {
  if (Orvane::mkl::environmentAsksOneBlasThread() || tbb::this_task_arena::max_concurrency() == 1) {
    for (int t = 0; t < count; ++t) body(t);
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<int>(0, count, 1),
                      [&](const tbb::blocked_range<int>& r) {
                        for (int t = r.begin(); t != r.end(); ++t) body(t);
                      },
                      tbb::simple_partitioner());
  });
}

bool worthSplitting(double flops, int tiles) { return tiles > 1 && flops >= Orvane::mkl::kBlasSplitFlops; }

constexpr int kTile = Orvane::mkl::kBlasTile;

// C = alpha op(A) op(B) + beta C, op(A) m x k.
void gemm(char ta, char tb, int m, int n, int k, double alpha, const double* a, int lda, const double* b, int ldb,
          double beta, double* c, int ldc) {
  const Library& l = library();
  const int rowTiles = tilesOf(m), columnTiles = tilesOf(n);
  if (!worthSplitting(2.0 * m * n * k, rowTiles * columnTiles)) {
    l.gemm(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
    return;
  }
  forTiles(rowTiles * columnTiles, [&](int t) {
    const int rt = t % rowTiles, ct = t / rowTiles;
    const int i = rt * kTile, j = ct * kTile, mi = tileSize(rt, m), nj = tileSize(ct, n);
    const double* ai = a + (isTrans(ta) ? at(0, i, lda) : at(i, 0, lda));
    const double* bj = b + (isTrans(tb) ? at(j, 0, ldb) : at(0, j, ldb));
    l.gemm(&ta, &tb, &mi, &nj, &k, &alpha, ai, &lda, bj, &ldb, &beta, c + at(i, j, ldc), &ldc);
  });
}

// C = alpha A A' + beta C (trans 'N', A n x k) or alpha A' A + beta C (A k x n),
// on the triangle `uplo` of C.
void syrk(char uplo, char trans, int n, int k, double alpha, const double* a, int lda, double beta, double* c,
          int ldc) {
  const Library& l = library();
  const int tiles = tilesOf(n);
  if (!worthSplitting(1.0 * n * n * k, tiles)) {
    l.syrk(&uplo, &trans, &n, &k, &alpha, a, &lda, &beta, c, &ldc);
    return;
  }
  // Tile pairs (r, s) of the triangle, r >= s for the lower one.
  const int pairs = tiles * (tiles + 1) / 2;
  const bool lower = uplo == 'L', transposed = isTrans(trans);
  const char no = 'N', yes = 'T';
  forTiles(pairs, [&](int t) {
    int r = 0;
    while ((r + 1) * (r + 2) / 2 <= t) ++r;
    const int s = t - r * (r + 1) / 2;
    const int row = lower ? r : s, column = lower ? s : r;
    const int mi = tileSize(row, n), nj = tileSize(column, n);
    const int i = row * kTile, j = column * kTile;
    auto rowsOf = [&](int first) { return a + (transposed ? at(0, first, lda) : at(first, 0, lda)); };
    if (r == s) {
      l.syrk(&uplo, &trans, &mi, &k, &alpha, rowsOf(i), &lda, &beta, c + at(i, i, ldc), &ldc);
    } else if (transposed) {
      l.gemm(&yes, &no, &mi, &nj, &k, &alpha, rowsOf(i), &lda, rowsOf(j), &lda, &beta, c + at(i, j, ldc), &ldc);
    } else {
      l.gemm(&no, &yes, &mi, &nj, &k, &alpha, rowsOf(i), &lda, rowsOf(j), &lda, &beta, c + at(i, j, ldc), &ldc);
    }
  });
}

// op(A) X = alpha B (side 'L') or X op(A) = alpha B (side 'R'), B m x n.
// The columns (side 'L') or rows (side 'R') of B are solved apart.
void trsm(char side, char uplo, char transa, char diag, int m, int n, double alpha, const double* a, int lda,
          double* b, int ldb) {
  const Library& l = library();
  const bool left = side == 'L';
  const int tiles = tilesOf(left ? n : m);
  const double order = left ? m : n;
  if (!worthSplitting(order * order * (left ? n : m), tiles)) {
    l.trsm(&side, &uplo, &transa, &diag, &m, &n, &alpha, a, &lda, b, &ldb);
    return;
  }
  forTiles(tiles, [&](int t) {
    const int size = tileSize(t, left ? n : m), first = t * kTile;
    if (left) l.trsm(&side, &uplo, &transa, &diag, &m, &size, &alpha, a, &lda, b + at(0, first, ldb), &ldb);
    else l.trsm(&side, &uplo, &transa, &diag, &size, &n, &alpha, a, &lda, b + at(first, 0, ldb), &ldb);
  });
}

// Cholesky factor of the triangle `uplo`, by blocks of one tile: the diagonal
// block by the library, the panel and the trailing update split as above.
void potrf(char uplo, int n, double* a, int lda, int* info) {
  const Library& l = library();
  *info = 0;
  if (n <= 2 * kTile) {
    l.potrf(&uplo, &n, a, &lda, info);
    return;
  }
  const bool lower = uplo == 'L';
  for (int k = 0; k < n; k += kTile) {
    const int b = std::min(kTile, n - k), rest = n - k - b;
    int blockInfo = 0;
    l.potrf(&uplo, &b, a + at(k, k, lda), &lda, &blockInfo);
    if (blockInfo != 0) {
      *info = blockInfo > 0 ? k + blockInfo : blockInfo;
      return;
    }
    if (rest == 0) break;
    if (lower) {
      // L21 = A21 L11^-T, then A22 -= L21 L21'.
      trsm('R', 'L', 'T', 'N', rest, b, 1.0, a + at(k, k, lda), lda, a + at(k + b, k, lda), lda);
      syrk('L', 'N', rest, b, -1.0, a + at(k + b, k, lda), lda, 1.0, a + at(k + b, k + b, lda), lda);
    } else {
      // U12 = U11^-T A12, then A22 -= U12' U12.
      trsm('L', 'U', 'T', 'N', b, rest, 1.0, a + at(k, k, lda), lda, a + at(k, k + b, lda), lda);
      syrk('U', 'T', rest, b, -1.0, a + at(k, k + b, lda), lda, 1.0, a + at(k + b, k + b, lda), lda);
    }
  }
}

}  // namespace

namespace Orvane::mkl {

void useParallelBlas() {
  setOneBlasThread();
  (void)library();
}

BlasSharing::BlasSharing(double flops)
    : threads_(std::min(blasThreadsForWork(flops, std::thread::hardware_concurrency(), busyThreadsOfMachine()),
                        threadsAllowedByHost())),
      arena_(threads_) {}

bool parallelBlasInterposed() {
  return dlsym(RTLD_DEFAULT, "dgemm_") == reinterpret_cast<void*>(&::dgemm_);
}

}  // namespace Orvane::mkl

// A call whose arguments the library would refuse goes to the library whole,
// which reports it in its own way.
extern "C" {

void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc) {
  const char ta = upper(transa), tb = upper(transb);
  const bool valid = (ta == 'N' || isTrans(ta)) && (tb == 'N' || isTrans(tb)) && *m >= 0 && *n >= 0 && *k >= 0 &&
                     *lda >= std::max(1, isTrans(ta) ? *k : *m) && *ldb >= std::max(1, isTrans(tb) ? *n : *k) &&
                     *ldc >= std::max(1, *m);
  if (!valid) library().gemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  else gemm(ta, tb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc) {
  const char u = upper(uplo), t = upper(trans);
  const bool valid = (u == 'L' || u == 'U') && (t == 'N' || isTrans(t)) && *n >= 0 && *k >= 0 &&
                     *lda >= std::max(1, isTrans(t) ? *k : *n) && *ldc >= std::max(1, *n);
  if (!valid) library().syrk(uplo, trans, n, k, alpha, a, lda, beta, c, ldc);
  else syrk(u, t, *n, *k, *alpha, a, *lda, *beta, c, *ldc);
}

void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb) {
  const char s = upper(side), u = upper(uplo), t = upper(transa), d = upper(diag);
  const bool valid = (s == 'L' || s == 'R') && (u == 'L' || u == 'U') && (t == 'N' || isTrans(t)) &&
                     (d == 'N' || d == 'U') && *m >= 0 && *n >= 0 &&
                     *lda >= std::max(1, s == 'L' ? *m : *n) && *ldb >= std::max(1, *m);
  if (!valid) library().trsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
  else trsm(s, u, t, d, *m, *n, *alpha, a, *lda, b, *ldb);
}

void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info) {
  const char u = upper(uplo);
  const bool valid = (u == 'L' || u == 'U') && *n >= 0 && *lda >= std::max(1, *n);
  if (!valid) library().potrf(uplo, n, a, lda, info);
  else potrf(u, *n, a, *lda, info);
}

}  // extern "C"
