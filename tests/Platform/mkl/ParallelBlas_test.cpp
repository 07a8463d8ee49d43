// The level-3 BLAS entry points that the factorization libraries call.
// Oracles: plain loops in long double; the bits on 1 and 15 threads.
#include "Platform/mkl/BlasEntryPoints.h"
#include "Platform/mkl/BlasThreads.h"
#include "Platform/mkl/ParallelBlas.h"

#include <cblas.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/Threads.h"

namespace {

using Orvane::test::withThreads;

std::vector<double> randomMatrix(int rows, int columns, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> m(static_cast<std::size_t>(rows) * columns);
  for (double& v : m) v = value(rng);
  return m;
}

// Column-major entry (i, j) of op(X), X stored with leading dimension ld.
double entry(const std::vector<double>& x, int ld, bool transposed, int i, int j) {
  return transposed ? x[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * ld]
                    : x[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ld];
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// A symmetric positive definite n x n matrix, leading dimension ld.
std::vector<double> spdMatrix(int n, int ld, unsigned seed) {
  const std::vector<double> g = randomMatrix(n, n, seed);
  std::vector<double> a(static_cast<std::size_t>(ld) * n, 7.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      long double s = i == j ? n : 0;
      for (int k = 0; k < n; ++k) s += static_cast<long double>(g[i + k * n]) * g[j + k * n] / n;
      a[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ld] = static_cast<double>(s);
    }
  return a;
}

TEST(ParallelBlas, LibraryCallsReachTheEntryPointsAndTheLibraryRunsOnOneThread) {
  Orvane::mkl::useParallelBlas();
  EXPECT_TRUE(Orvane::mkl::parallelBlasInterposed());
  EXPECT_EQ(openblas_get_num_threads(), 1);
}

// Sizes that split into several tiles with ragged edges, and leading
// dimensions beyond the rows, whose padding must stay as it was.
TEST(ParallelBlas, GemmMatchesPlainSumsAndItsBitsDoNotDependOnTheThreadCount) {
  const int m = 301, n = 263, k = 150;
  for (const char ta : {'N', 'T'})
    for (const char tb : {'N', 'T'}) {
      const int lda = (ta == 'N' ? m : k) + 3, ldb = (tb == 'N' ? k : n) + 5, ldc = m + 2;
      const std::vector<double> a = randomMatrix(lda, ta == 'N' ? k : m, 1);
      const std::vector<double> b = randomMatrix(ldb, tb == 'N' ? n : k, 2);
      const std::vector<double> c0 = randomMatrix(ldc, n, 3);
      const double alpha = 0.75, beta = -0.5;
      auto run = [&] {
        std::vector<double> c = c0;
        dgemm_(&ta, &tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(), &ldc);
        return c;
      };
      const std::vector<double> one = withThreads(1, run), many = withThreads(15, run);
      EXPECT_EQ(one, many) << ta << tb;
      std::vector<double> expected = c0;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
          long double s = 0;
          for (int p = 0; p < k; ++p)
            s += static_cast<long double>(entry(a, lda, ta == 'T', i, p)) * entry(b, ldb, tb == 'T', p, j);
          expected[i + j * ldc] = static_cast<double>(alpha * s + beta * static_cast<long double>(c0[i + j * ldc]));
        }
      EXPECT_LT(largestDifference(one, expected), 1e-12) << ta << tb;
    }
}

TEST(ParallelBlas, SyrkWritesOnlyItsTriangle) {
  const int n = 290, k = 140, ldc = n + 1;
  for (const char uplo : {'L', 'U'})
    for (const char trans : {'N', 'T'}) {
      const int lda = (trans == 'N' ? n : k) + 2;
      const std::vector<double> a = randomMatrix(lda, trans == 'N' ? k : n, 4);
      const std::vector<double> c0 = randomMatrix(ldc, n, 5);
      const double alpha = -1.0, beta = 1.0;
      auto run = [&] {
        std::vector<double> c = c0;
        dsyrk_(&uplo, &trans, &n, &k, &alpha, a.data(), &lda, &beta, c.data(), &ldc);
        return c;
      };
      const std::vector<double> one = withThreads(1, run), many = withThreads(15, run);
      EXPECT_EQ(one, many) << uplo << trans;
      std::vector<double> expected = c0;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          if (uplo == 'L' ? i < j : i > j) continue;
          long double s = 0;
          for (int p = 0; p < k; ++p)
            s += static_cast<long double>(entry(a, lda, trans == 'T', i, p)) * entry(a, lda, trans == 'T', j, p);
          expected[i + j * ldc] = static_cast<double>(alpha * s + beta * static_cast<long double>(c0[i + j * ldc]));
        }
      EXPECT_LT(largestDifference(one, expected), 1e-12) << uplo << trans;
    }
}

// Solved, the right-hand sides multiply back to alpha B.
TEST(ParallelBlas, TrsmSolvesEachSideAndTriangle) {
  const int m = 280, n = 270;
  for (const char side : {'L', 'R'})
    for (const char uplo : {'L', 'U'})
      for (const char trans : {'N', 'T'}) {
        const int order = side == 'L' ? m : n, lda = order + 3, ldb = m + 1;
        std::vector<double> a = randomMatrix(lda, order, 6);
        for (int i = 0; i < order; ++i) a[i + i * lda] = 4.0 + i % 3;
        const std::vector<double> b0 = randomMatrix(ldb, n, 7);
        const double alpha = 2.0;
        const char diag = 'N';
        auto run = [&] {
          std::vector<double> b = b0;
          dtrsm_(&side, &uplo, &trans, &diag, &m, &n, &alpha, a.data(), &lda, b.data(), &ldb);
          return b;
        };
        const std::vector<double> one = withThreads(1, run), many = withThreads(15, run);
        EXPECT_EQ(one, many) << side << uplo << trans;
        // op(T), the triangle of A, times X on its side.
        auto t = [&](int i, int j) {
          const int r = trans == 'T' ? j : i, c = trans == 'T' ? i : j;
          return (uplo == 'L' ? r >= c : r <= c) ? a[r + c * lda] : 0.0;
        };
        double worst = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < m; ++i) {
            long double s = 0;
            if (side == 'L')
              for (int p = 0; p < m; ++p) s += static_cast<long double>(t(i, p)) * one[p + j * ldb];
            else
              for (int p = 0; p < n; ++p) s += static_cast<long double>(one[i + p * ldb]) * t(p, j);
            worst = std::max(worst, static_cast<double>(std::abs(s - alpha * static_cast<long double>(b0[i + j * ldb]))));
          }
        EXPECT_LT(worst, 1e-10) << side << uplo << trans;
        for (int j = 0; j < n; ++j) EXPECT_EQ(one[m + j * ldb], b0[m + j * ldb]);  // padding kept
      }
}

// Large enough to factor by blocks: the factor multiplies back to A, the
// other triangle is untouched, and a pivot that is not positive is reported
// at its own column, also inside a later block.
TEST(ParallelBlas, PotrfFactorsByBlocksAndReportsTheFailingColumn) {
  const int n = 600, lda = n + 2;
  for (const char uplo : {'L', 'U'}) {
    const std::vector<double> a0 = spdMatrix(n, lda, 8);
    auto run = [&] {
      std::vector<double> a = a0;
      int info = -7;
      dpotrf_(&uplo, &n, a.data(), &lda, &info);
      EXPECT_EQ(info, 0);
      return a;
    };
    const std::vector<double> one = withThreads(1, run), many = withThreads(15, run);
    EXPECT_EQ(one, many) << uplo;
    auto f = [&](int i, int j) {  // L(i, j), or U(j, i)
      if (uplo == 'L') return i >= j ? one[i + j * lda] : 0.0;
      return i >= j ? one[j + i * lda] : 0.0;
    };
    double worst = 0;
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) {
        long double s = 0;
        for (int p = 0; p <= j; ++p) s += static_cast<long double>(f(i, p)) * f(j, p);
        const double stored = uplo == 'L' ? a0[i + j * lda] : a0[j + i * lda];
        worst = std::max(worst, static_cast<double>(std::abs(s - stored)));
        if (i != j) {
          const std::size_t other = uplo == 'L' ? j + static_cast<std::size_t>(i) * lda : i + static_cast<std::size_t>(j) * lda;
          EXPECT_EQ(one[other], a0[other]);
        }
      }
    EXPECT_LT(worst, 1e-11) << uplo;

    for (const int failing : {5, 417}) {
      std::vector<double> a = a0;
      for (int i = 0; i < n; ++i) {
        a[i + static_cast<std::size_t>(failing) * lda] = a[failing + static_cast<std::size_t>(i) * lda] = 0.0;
      }
      a[failing + static_cast<std::size_t>(failing) * lda] = -1.0;
      int info = 0;
      dpotrf_(&uplo, &n, a.data(), &lda, &info);
      EXPECT_EQ(info, failing + 1) << uplo;
    }
  }
}

TEST(ParallelBlas, SharedThreadsFollowTheWorkAndTheIdleCores) {
  using Orvane::mkl::blasThreadsForWork;
  using Orvane::mkl::kFlopsPerBlasThread;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double flops;
    unsigned hardware;
    int busy;
    int expected;
  };
  const Case cases[] = {
      {0.0, 15, 0, 1},  // nothing to share
      {nan, 15, 0, 1},
      {-1.0, 15, 0, 1},
      {0.99 * kFlopsPerBlasThread, 15, 0, 1},
      {3.5 * kFlopsPerBlasThread, 15, 0, 3},  // one per kFlopsPerBlasThread
      {1.24e10, 15, 0, 15},                   // every core
      {1e300, 15, 0, 15},
      {1.24e10, 6, 0, 6},
      {1.24e10, 15, 10, 5},  // only the idle cores
      {1.24e10, 15, 15, 1},  // a loaded machine: the calling thread
      {1.24e10, 15, 40, 1},
      {1.24e10, 15, -3, 15},
      {1.24e10, 0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blasThreadsForWork(c.flops, c.hardware, c.busy), c.expected)
        << c.flops << " flops, " << c.hardware << " hardware, " << c.busy << " busy";
  }
}

// A scope never shares more threads than the host allows, and inner scopes
// give way to the outer one when they end; a split call gives the same bits
// inside a scope of one thread, of many, and outside any scope. The limit is
// the arena the calling thread is in, which every copy of the entry points
// in the process sees.
TEST(ParallelBlas, SharingScopesKeepToTheHostLimitAndLeaveTheBitsAlone) {
  for (const int limit : {1, 2})
    EXPECT_LE(withThreads(limit, [] { return Orvane::mkl::BlasSharing(1e300).threads(); }), limit);
  const int m = 300, n = 300, k = 200;
  const std::vector<double> a = randomMatrix(m, k, 9), b = randomMatrix(k, n, 10);
  auto product = [&] {
    std::vector<double> c(static_cast<std::size_t>(m) * n);
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &m, &n, &k, &one, a.data(), &m, b.data(), &k, &zero, c.data(), &m);
    return c;
  };
  const std::vector<double> outside = product();
  Orvane::mkl::BlasSharing outer(0.0);
  EXPECT_EQ(outer.threads(), 1);
  const int result = outer.run([&] {
    EXPECT_EQ(tbb::this_task_arena::max_concurrency(), 1);
    EXPECT_EQ(product(), outside);
    Orvane::mkl::BlasSharing inner(1e300);
    inner.run([&] {
      EXPECT_EQ(tbb::this_task_arena::max_concurrency(), inner.threads());
      EXPECT_EQ(product(), outside);
    });
    EXPECT_EQ(tbb::this_task_arena::max_concurrency(), 1);
    EXPECT_EQ(product(), outside);
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_THROW(outer.run([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
}

// The libraries' OpenMP teams may shrink on a busy machine once a
// factorization has set them up, unless the environment decides.
TEST(ParallelBlas, OpenMPTeamsBecomeDynamic) {
  if (std::getenv("OMP_DYNAMIC")) GTEST_SKIP() << "OMP_DYNAMIC decides";
  omp_set_dynamic(0);
  Orvane::mkl::useDynamicOpenMPTeams();
  EXPECT_TRUE(omp_get_dynamic());
}

}  // namespace
