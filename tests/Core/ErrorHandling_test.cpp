/*
 * Checks the error helpers: a check macro that throws a formatted message, a fatal one that logs
 * and aborts, a comparison by mathematical value, and a narrowing cast that throws when the value
 * would change. The narrowing tests rely on the comparison, so its own test matters to them too.
 * Fatal checks end the process and therefore run as death tests, with a log callback that sends
 * messages to stderr, where the test can match them.
 */
#include "Core/ErrorHandling.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Core/corelog.h"

namespace {

using Orvane::areEqual;
using Orvane::narrow;
using Orvane::narrowing_error;

TEST(ErrorHandling, CheckFailureThrowsExactlyTheFormattedMessage) {
  const int paint = 10, vertices = 12;
  try {
    ORVANE_CHECK(paint == vertices, "Paint dimension ({}) doesn't match number of vertices ({})",
                 paint, vertices);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Paint dimension (10) doesn't match number of vertices (12)");
  }
  try {
    // An empty format and no format at all both give an empty message; the condition text is not
    // added.
    ORVANE_CHECK(paint == vertices, "");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "");
  }
  try {
    ORVANE_CHECK(paint == vertices);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "");
  }
  // Long enough to show a message cut off at a short fixed length.
  const std::string longText(700, 'z');
  EXPECT_THROW(
      {
        try {
          ORVANE_CHECK(false, "{}", longText);
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(e.what(), longText);
          // Rethrown so that the outer EXPECT_THROW still sees the exception after its text has
          // been compared.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_NO_THROW(ORVANE_CHECK(paint < vertices, "never formatted {}", paint));
}

TEST(ErrorHandling, AreEqualComparesMathematicalValues) {
  // Plain == would convert -1 to the largest size_t and call the two equal.
  EXPECT_FALSE(areEqual(std::int64_t{-1}, std::numeric_limits<std::size_t>::max()));
  EXPECT_FALSE(areEqual(-1, 4294967295u));
  EXPECT_TRUE(areEqual(3, std::size_t{3}));
  EXPECT_TRUE(areEqual(0, 0));
  EXPECT_TRUE(areEqual(std::int64_t{-5}, -5));
  EXPECT_TRUE(areEqual(std::uint8_t{200}, 200LL));
  // Both bytes hold the same bits, 0xC8, but stand for -56 and 200.
  EXPECT_FALSE(areEqual(std::int8_t{-56}, std::uint8_t{200}));
  // The low 32 bits of 2^32 are zero, so comparing after truncation would wrongly match.
  EXPECT_FALSE(areEqual(std::size_t{1} << 32, 0u));
}

// Turns the outcome into a result for EXPECT_TRUE or EXPECT_FALSE, whose text tells a throw from a
// silently changed value.
template <typename T, typename U>
::testing::AssertionResult narrows(U value) {
  try {
    const T result = narrow<T>(value);
    if (!areEqual(result, value)) return ::testing::AssertionFailure() << "changed the value";
    return ::testing::AssertionSuccess();
  } catch (const narrowing_error&) {
    return ::testing::AssertionFailure() << "threw";
  }
}

TEST(ErrorHandling, NarrowThrowsOnEveryLossyConversionAndPassesExactOnes) {
  // Held as int64 so that intMax + 1 and intMin - 1 below do not overflow.
  constexpr std::int64_t intMax = std::numeric_limits<int>::max();
  constexpr std::int64_t intMin = std::numeric_limits<int>::min();
  // size_t -> int
  EXPECT_TRUE(narrows<int>(std::size_t{0}));
  EXPECT_TRUE(narrows<int>(std::size_t{2147483647}));
  EXPECT_FALSE(narrows<int>(std::size_t{2147483648}));
  EXPECT_FALSE(narrows<int>(std::numeric_limits<std::size_t>::max()));
  // Truncation would give 5, a harmless-looking int, so a range check on the result alone would
  // miss the loss.
  EXPECT_FALSE(narrows<int>((std::size_t{1} << 32) + 5));
  // unsigned -> int
  EXPECT_TRUE(narrows<int>(2147483647u));
  EXPECT_FALSE(narrows<int>(2147483648u));
  EXPECT_FALSE(narrows<int>(4294967295u));
  // int64 -> int
  EXPECT_TRUE(narrows<int>(intMax));
  EXPECT_TRUE(narrows<int>(intMin));
  EXPECT_FALSE(narrows<int>(intMax + 1));
  EXPECT_FALSE(narrows<int>(intMin - 1));
  // int -> size_t
  EXPECT_TRUE(narrows<std::size_t>(0));
  EXPECT_TRUE(narrows<std::size_t>(std::numeric_limits<int>::max()));
  EXPECT_FALSE(narrows<std::size_t>(-1));
  EXPECT_FALSE(narrows<std::size_t>(std::numeric_limits<int>::min()));
  // int64 -> size_t
  EXPECT_TRUE(narrows<std::size_t>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(narrows<std::size_t>(std::int64_t{-1}));
  // int64 -> unsigned
  EXPECT_TRUE(narrows<unsigned int>(std::int64_t{4294967295}));
  EXPECT_FALSE(narrows<unsigned int>(std::int64_t{4294967296}));
  EXPECT_FALSE(narrows<unsigned int>(std::int64_t{-1}));
  // Same width, other signedness, both directions.
  EXPECT_FALSE(narrows<std::uint64_t>(std::int64_t{-1}));
  // The cast gives -1, and casting back restores the original bits. A round trip therefore sees no
  // loss; the signs must be compared as well.
  EXPECT_FALSE(narrows<std::int64_t>(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_TRUE(narrows<std::int64_t>(std::uint64_t{123}));
  // Written as a subtraction because 2147483648 does not fit in an int literal.
  EXPECT_FALSE(narrows<unsigned int>(-2147483647 - 1));
  EXPECT_FALSE(narrows<int>(std::numeric_limits<unsigned int>::max()));
  // Widening is always exact.
  EXPECT_TRUE(narrows<std::int64_t>(intMin));
  EXPECT_TRUE(narrows<std::uint64_t>(4294967295u));
  EXPECT_FALSE(narrows<std::uint64_t>(-7));
  // Small types.
  EXPECT_TRUE(narrows<std::int8_t>(-128));
  EXPECT_FALSE(narrows<std::int8_t>(128));
  EXPECT_FALSE(narrows<std::uint8_t>(256));
  EXPECT_FALSE(narrows<std::uint8_t>(std::int8_t{-1}));
}

TEST(ErrorHandling, NarrowingErrorHasNoTextOfItsOwn) {
  try {
    narrow<int>(std::size_t{1} << 40);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // This is the default what() text of the MSVC standard library; other standard libraries word
    // it differently.
    EXPECT_STREQ(e.what(), "Unknown exception");
  }
}

// The brackets make an empty message visible as "[]", which the second death test looks for.
void stderrSink(void*, const corelog::Message& m) { std::fprintf(stderr, "[%s]\n", m.message); }

TEST(ErrorHandlingDeathTest, FatalCheckLogsMessageAndConditionThenAborts) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so its callback changes do not reach other tests. Doubled
  // braces print as single ones, and the message must come before the condition.
  EXPECT_DEATH(
      {
        corelog::remove_all_callbacks();
        corelog::add_callback("stderr", stderrSink, nullptr, 5);
        const int n = 3;
        ORVANE_CHECK_FATAL(n == 4, "braces {{}} and 100% of {}", n);
      },
      "\\[braces \\{\\} and 100% of 3\\]\n\\[Failed condition :\\(n == 4\\)\\]");
  // At the Maya sink's default verbosity only the message is shown.
  EXPECT_DEATH(
      {
        corelog::remove_all_callbacks();
        corelog::add_callback("stderr", stderrSink, nullptr, -1);
        ORVANE_CHECK_FATAL(1 + 1 == 3);
      },
      ::testing::AllOf(::testing::HasSubstr("[]\n"),
                       ::testing::Not(::testing::HasSubstr("Failed condition"))));
}

}  // namespace
