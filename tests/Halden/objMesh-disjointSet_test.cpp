/*
 * Checks a union-find structure mostly through its raw parent array, where a negative entry marks
 * a root and its magnitude is the size of that set, while other entries give the parent's index.
 * Small cases pin the link direction and the path compression, and a seeded random run compares
 * the partition with a naive labelling. The remaining cases cover refused arguments, which must
 * leave the array as it was, and use without a reset.
 */
#include "Halden/objMesh-disjointSet.h"

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/Random.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(DisjointSet, UnionBySizePutsXsRootUnderYsOnEqualSizes) {
  DisjointSet sets(4);
  sets.ResetSets();
  EXPECT_THAT(sets.parents(), ElementsAre(-1, -1, -1, -1));
  // Both sets have size 1, so the tie rule applies: root 0 is hung under 1, and entry 1 drops from
  // -1 to -2.
  sets.UnionSet(0, 1);
  EXPECT_THAT(sets.parents(), ElementsAre(1, -2, -1, -1));
  sets.UnionSet(2, 1);  // the larger set absorbs the smaller
  EXPECT_THAT(sets.parents(), ElementsAre(1, -3, 1, -1));
  sets.UnionSet(0, 2);  // already one set
  EXPECT_THAT(sets.parents(), ElementsAre(1, -3, 1, -1));
  // Here x's set is the larger one, 3 against 1, so 3 goes under 1 and the direction is the
  // reverse of the tie case.
  sets.UnionSet(1, 3);
  EXPECT_EQ(sets.FindSet(3), 1);
  EXPECT_EQ(sets.parents()[1], -4);
  sets.ResetSets();
  EXPECT_THAT(sets.parents(), ElementsAre(-1, -1, -1, -1));
}

TEST(DisjointSet, FindSetCompressesThePath) {
  DisjointSet sets(4);
  sets.ResetSets();
  sets.UnionSet(0, 1);  // 0 -> 1
  sets.UnionSet(2, 3);  // 2 -> 3
  sets.UnionSet(1, 3);  // 1 -> 3, so 0 -> 1 -> 3
  // Read before any FindSet(0), which would already rewrite the entry. The last union only went
  // through root 1, so 0 still points at it.
  EXPECT_EQ(sets.parents()[0], 1);
  EXPECT_EQ(sets.FindSet(0), 3);
  EXPECT_EQ(sets.parents()[0], 3);
}

// Oracle: a label per element, relabelled wholesale on every union.
TEST(DisjointSet, AgreesWithRelabellingOnRandomUnions) {
  auto rng = Orvane::test::seededEngine(41);
  const int n = 300;
  DisjointSet sets(n);
  sets.ResetSets();
  std::vector<int> label(n);
  for (int i = 0; i < n; ++i) label[i] = i;
  std::uniform_int_distribution<int> pick(0, n - 1);
  for (int step = 0; step < 400; ++step) {
    const int x = pick(rng), y = pick(rng);
    sets.UnionSet(x, y);
    // Both labels are copied first, because the loop overwrites label[x] itself and a comparison
    // with the live value would stop matching halfway.
    const int from = label[x], to = label[y];
    for (int& l : label) {
      if (l == from) l = to;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; j += 7) {
      EXPECT_EQ(sets.FindSet(i) == sets.FindSet(j), label[i] == label[j]) << i << " " << j;
    }
    const int root = sets.FindSet(i);
    EXPECT_EQ(-sets.parents()[root], std::count(label.begin(), label.end(), label[i]));
  }
}

TEST(DisjointSet, BadArgumentsRaiseCheckFailuresInsteadOfEndingTheProcess) {
  DisjointSet sets(3);
  sets.ResetSets();
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[] { DisjointSet bad(-1); }, "Error in DisjointSet::Resize(int num): problem scale cannot be negtive."},
      {[&] { sets.Resize(-4); }, "Error in DisjointSet::Resize(int num): problem scale cannot be negtive."},
      {[&] { sets.FindSet(-1); }, "Error in DisjointSet::FindSet(int x): the x value is illegal."},
      {[&] { sets.FindSet(3); }, "Error in DisjointSet::FindSet(int x): the x value is illegal."},
      {[&] { sets.UnionSet(3, 0); }, "Error in DisjointSet::UnionSet(int x, int y): the x value is illegal."},
      {[&] { sets.UnionSet(0, -2); }, "Error in DisjointSet::UnionSet(int x, int y): the y value is illegal."},
      {[&] { sets.UnionSet(-1, 7); }, "Error in DisjointSet::UnionSet(int x, int y): the x value is illegal."},
      {[] { DisjointSet(0).FindSet(0); }, "Error in DisjointSet::FindSet(int x): the x value is illegal."},
  };
  // StrEq compares the whole text, so the call with both arguments bad, (-1, 7), also proves that
  // x is checked before y.
  for (const auto& c : cases) EXPECT_THAT(c.call, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
  // Nothing changed.
  EXPECT_THAT(sets.parents(), ElementsAre(-1, -1, -1));
  sets.UnionSet(0, 2);
  EXPECT_EQ(sets.FindSet(0), 2);
}

TEST(DisjointSet, NeverResetStructureStillHasSingletons) {
  DisjointSet sets(2);
  EXPECT_EQ(sets.FindSet(1), 1);
  // Growing from 2 to 5 without a reset must leave the new element 4 as its own root.
  sets.Resize(5);
  EXPECT_EQ(sets.parents().size(), 5u);
  EXPECT_EQ(sets.FindSet(4), 4);
}

}  // namespace
