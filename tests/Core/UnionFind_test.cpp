#include "Core/UnionFind.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace {

TEST(UnionFind, FreshForestHasEverySingletonAsItsOwnRoot) {
  UnionFind sets(4);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sets.find(i), i);
    EXPECT_EQ(sets.rank(i), 0);
  }
}

TEST(UnionFind, UniteOfTwoSingletonsPutsTheFirstUnderTheSecond) {
  UnionFind sets(3);
  sets.unite(0, 1);
  EXPECT_EQ(sets.parent(0), 1u);
  EXPECT_EQ(sets.parent(1), 1u);
  EXPECT_EQ(sets.rank(1), 1);
  EXPECT_EQ(sets.rank(0), 0);
  // The lower-ranked root goes under the higher one whichever comes first.
  sets.unite(1, 2);
  EXPECT_EQ(sets.parent(2), 1u);
  EXPECT_EQ(sets.rank(1), 1);
  sets.unite(0, 2);  // same set: nothing changes
  EXPECT_EQ(sets.rank(1), 1);
}

TEST(UnionFind, FindPointsTheWalkedPathAtTheRoot) {
  UnionFind sets(4);
  sets.unite(0, 1);  // 0 -> 1, rank(1) = 1
  sets.unite(2, 3);  // 2 -> 3, rank(3) = 1
  sets.unite(1, 3);  // 1 -> 3, rank(3) = 2
  EXPECT_EQ(sets.parent(0), 1u);
  EXPECT_EQ(sets.find(0), 3u);
  EXPECT_EQ(sets.parent(0), 3u);
  EXPECT_EQ(sets.rank(3), 2);
}

}  // namespace
}  // namespace Orvane
