// The BLAS thread count of a factorization. Oracle: the table.
#include "Platform/mkl/BlasThreads.h"

#include <limits>

#include <gtest/gtest.h>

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

}  // namespace
