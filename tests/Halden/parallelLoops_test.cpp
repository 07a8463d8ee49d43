#include "Halden/parallelLoops.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ParallelLoops, ReserveTouchedKeepsTheElementsAndMakesRoom) {
  // Fresh storage, storage with room left, and a request below the size;
  // the largest room asks for huge pages.
  for (const std::size_t start : {0, 3, 5000}) {
    for (const std::size_t request : {std::size_t{0}, std::size_t{2}, std::size_t{4096}, std::size_t{300000}, std::size_t{1} << 21}) {
      std::vector<std::int64_t> v(start);
      std::iota(v.begin(), v.end(), 7);
      v.reserve(start + 100);
      Halden::reserveTouched(v, request);
      ASSERT_EQ(v.size(), start);
      EXPECT_GE(v.capacity(), request);
      for (std::size_t n = 0; n < start; ++n) ASSERT_EQ(v[n], static_cast<std::int64_t>(n) + 7);
    }
  }
}

}  // namespace
