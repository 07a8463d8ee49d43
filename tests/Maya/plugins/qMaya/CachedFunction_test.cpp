// The memoizing wrapper: equal arguments reuse the stored result, others and
// a forgotten or thrown result run the function again.
#include "Maya/plugins/qMaya/CachedFunction.h"

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

TEST(CachedFunction, RunsOncePerDistinctArgumentsAndAgainAfterAThrowOrForget) {
  int runs = 0;
  bool fail = false;
  CachedFunction<double, int> twice([&](const int& n) {
    ++runs;
    if (fail) throw std::runtime_error("no");
    return 2.0 * n;
  });
  auto first = twice(3);
  EXPECT_FALSE(first.second);
  EXPECT_EQ(first.first, 6.0);
  auto again = twice(3);
  EXPECT_TRUE(again.second);
  EXPECT_EQ(&again.first, &first.first);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(twice(4).second);
  EXPECT_EQ(runs, 2);

  // A throw keeps the arguments but no result: the same call runs again.
  fail = true;
  EXPECT_THROW(twice(5), std::runtime_error);
  EXPECT_EQ(twice.lastArguments, 5);
  EXPECT_FALSE(twice.lastResult);
  fail = false;
  EXPECT_FALSE(twice(5).second);
  EXPECT_EQ(runs, 4);

  twice.forget();
  EXPECT_FALSE(twice(5).second);
  EXPECT_EQ(runs, 5);

  CachedFunction<int, int> empty;
  EXPECT_THROW(empty(1), std::bad_function_call);
}

}  // namespace
