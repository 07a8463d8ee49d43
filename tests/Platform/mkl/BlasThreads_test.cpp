// The BLAS thread count of a factorization. Oracle: the table.
#include "Platform/mkl/BlasThreads.h"

#include <cblas.h>
#include <omp.h>

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures/Threads.h"

namespace {

using Orvane::mkl::blasThreadsForWork;
using Orvane::mkl::kFlopsPerBlasThread;

TEST(BlasThreads, CountFollowsTheWorkAndTheIdleCores) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double flops;
    unsigned hardware;
    int busy;
    int expected;
  };
  const Case cases[] = {
      {0.0, 15, 0, 1},                           // nothing to share
      {nan, 15, 0, 1},
      {-1.0, 15, 0, 1},
      {0.99 * kFlopsPerBlasThread, 15, 0, 1},
      {3.5 * kFlopsPerBlasThread, 15, 0, 3},     // one per kFlopsPerBlasThread
      {1.24e10, 15, 0, 8},                       // capped for the machine
      {1e300, 15, 0, 8},
      {1.24e10, 6, 0, 2},                        // 4 left to the Cholesky library
      {1.24e10, 15, 10, 5},                      // only the idle cores
      {1.24e10, 15, 15, 1},                      // a loaded machine: one thread
      {1.24e10, 15, 40, 1},
      {1.24e10, 15, -3, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blasThreadsForWork(c.flops, c.hardware, c.busy), c.expected)
        << c.flops << " flops, " << c.hardware << " hardware, " << c.busy << " busy";
  }
}

// A lowered TBB limit (a host's thread setting, a test's withThreads) holds
// for the BLAS threads too, whatever the work and the idle cores.
TEST(BlasThreads, HostLimitCapsTheCount) {
  for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
    if (std::getenv(name)) GTEST_SKIP() << name << " names the BLAS threads";
  for (const int limit : {1, 2}) {
    const int chosen = Orvane::test::withThreads(limit, [] {
      Orvane::mkl::useBlasThreadsForWork(1e300);
      return openblas_get_num_threads();
    });
    EXPECT_EQ(Orvane::test::withThreads(limit, [] { return Orvane::mkl::threadsAllowedByHost(); }), limit);
    EXPECT_LE(chosen, limit);
    EXPECT_GE(chosen, 1);
  }
}

// The libraries' OpenMP teams may shrink on a busy machine once a
// factorization has set them up, unless the environment decides.
TEST(BlasThreads, OpenMPTeamsBecomeDynamic) {
  if (std::getenv("OMP_DYNAMIC")) GTEST_SKIP() << "OMP_DYNAMIC decides";
  omp_set_dynamic(0);
  Orvane::mkl::useDynamicOpenMPTeams();
  EXPECT_TRUE(omp_get_dynamic());
}

}  // namespace
