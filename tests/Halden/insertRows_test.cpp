// Moving vectors between the full and the reduced numbering; InsertRows and
// RemoveRows are each other's inverse on the kept rows.
#include "Halden/insertRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/CheckFailure.h"

namespace {

// Runs InsertRows, then feeds its result to RemoveRows, so each case checks both directions. The
// first two cases name the same rows, {0, 4} counted from zero and {1, 5} counted from one, and
// must give the same vector.
TEST(InsertRows, ZerosAtTheListedRowsAndBack) {
  struct Case {
    int mFull;
    std::vector<int> rows;
    int oneIndexed;
    std::vector<double> reduced, full;
  };
  const Case cases[] = {
      {5, {0, 4}, 0, {1, 2, 3}, {0, 1, 2, 3, 0}},
      {5, {1, 5}, 1, {1, 2, 3}, {0, 1, 2, 3, 0}},
      {4, {1, 2}, 0, {1, 2}, {1, 0, 0, 2}},
      {3, {}, 0, {1, 2, 3}, {1, 2, 3}},
      {2, {0, 1}, 0, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mFull);
    // Both targets start at 9, so an expected 0 or kept value only appears if the call wrote it.
    std::vector<double> full(c.full.size(), 9.0), reduced(c.reduced.size(), 9.0);
    InsertRows(c.mFull, c.reduced.data(), full.data(), static_cast<int>(c.rows.size()), c.rows.data(), c.oneIndexed);
    EXPECT_EQ(full, c.full);
    RemoveRows(c.mFull, reduced.data(), full.data(), static_cast<int>(c.rows.size()), c.rows.data(), c.oneIndexed);
    EXPECT_EQ(reduced, c.reduced);
  }
}

// A bad list raises before anything is written.
TEST(InsertRows, BadListsRaise) {
  struct Case {
    std::vector<int> rows;
    int oneIndexed;
    std::string message;
  };
  // The messages count rows from one whatever the list uses: index 5 of a zero-based list is
  // reported as 6, while 0 in a one-based list stays 0.
  const Case cases[] = {
      {{0, 5}, 0, "Error: invalid index 6 specified."},
      {{-1}, 0, "Error: invalid index 0 specified."},
      {{0}, 1, "Error: invalid index 0 specified."},
      {{3, 1}, 0, "Error: rows must be listed in strictly ascending order; index 2 follows 4."},
      {{2, 2}, 0, "Error: rows must be listed in strictly ascending order; index 3 follows 3."},
  };
  for (const Case& c : cases) {
    std::vector<double> full(5, 9.0), reduced(5, 9.0);
    const int count = static_cast<int>(c.rows.size());
    Orvane::test::expectCheckFailure(
        [&] { InsertRows(5, reduced.data(), full.data(), count, c.rows.data(), c.oneIndexed); }, c.message);
    Orvane::test::expectCheckFailure(
        [&] { RemoveRows(5, reduced.data(), full.data(), count, c.rows.data(), c.oneIndexed); }, c.message);
    // In the list {0, 5} the first row is valid, so an untouched buffer shows that the whole list
    // is checked before the first write.
    EXPECT_EQ(full, std::vector<double>(5, 9.0));
    EXPECT_EQ(reduced, std::vector<double>(5, 9.0));
  }
}

}  // namespace
