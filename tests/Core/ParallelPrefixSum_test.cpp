/*
 * Compares the parallel running sum, in place and from input to output, with a serial one. The
 * cases cover short arrays, counts below one, two thread counts and totals outside the int range,
 * which must throw.
 */
#include "Core/ParallelPrefixSum.h"

#include <climits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ErrorHandling.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::parallelPrefixSum;

// Oracle: the serial running sum.
std::vector<int> serialPrefixSum(const std::vector<int>& values) {
  std::vector<int> out(values.size());
  long long sum = 0;
  // The sum is kept in 64 bits and narrowed per element, so inputs must keep each partial sum
  // within int.
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<int>(sum += values[i]);
  return out;
}

TEST(ParallelPrefixSum, SmallCases) {
  std::vector<int> offsets{0, 2, 0, 3};
  // Summing from the second element turns counts 2, 0, 3 into offsets, where group i spans
  // offsets[i] to offsets[i + 1].
  parallelPrefixSum(offsets.data() + 1, 3);
  EXPECT_EQ(offsets, (std::vector<int>{0, 2, 2, 5}));

  const std::vector<int> input{-4, 6, 1};
  std::vector<int> output(3, 99);
  parallelPrefixSum(input.data(), output.data(), 1);
  // The 99s show that nothing past n is written.
  EXPECT_EQ(output, (std::vector<int>{-4, 99, 99}));
  parallelPrefixSum(input.data(), output.data(), 3);
  EXPECT_EQ(output, (std::vector<int>{-4, 2, 3}));
  EXPECT_EQ(input, (std::vector<int>{-4, 6, 1}));

  // n < 1 touches nothing: null pointers would fault if read.
  parallelPrefixSum(nullptr, 0);
  parallelPrefixSum(nullptr, -5);
  parallelPrefixSum(nullptr, nullptr, 0);
  parallelPrefixSum(nullptr, nullptr, -1);
}

TEST(ParallelPrefixSum, MatchesTheSerialSumOnAnyThreadCount) {
  auto rng = Orvane::test::seededEngine(1);
  std::uniform_int_distribution<int> count(-3, 40);
  // Even at 40 per element the total stays near 8 million, so the oracle cannot overflow.
  std::vector<int> values(200003);
  for (int& v : values) v = count(rng);
  const std::vector<int> expected = serialPrefixSum(values);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    std::vector<int> inPlace = values;
    std::vector<int> outOfPlace(values.size());
    Orvane::test::withThreads(threads, [&] {
      parallelPrefixSum(inPlace.data(), static_cast<int>(inPlace.size()));
      parallelPrefixSum(values.data(), outOfPlace.data(), static_cast<int>(values.size()));
      return 0;
    });
    EXPECT_EQ(inPlace, expected) << threads << " threads";
    EXPECT_EQ(outOfPlace, expected) << threads << " threads";
  }
}

TEST(ParallelPrefixSum, TotalsPastTheIntRangeThrowInsteadOfWrapping) {
  std::vector<int> values{INT_MAX, 1};
  EXPECT_THROW(parallelPrefixSum(values.data(), 2), Orvane::narrowing_error);
  // Each value is 42949, so the sum leaves the int range at element 50001, deep inside the array.
  std::vector<int> many(100000, INT_MAX / 50000);
  std::vector<int> out(many.size());
  EXPECT_THROW(parallelPrefixSum(many.data(), out.data(), static_cast<int>(many.size())), Orvane::narrowing_error);
  std::vector<int> negative{INT_MIN, -1};
  EXPECT_THROW(parallelPrefixSum(negative.data(), 2), Orvane::narrowing_error);
}

}  // namespace
