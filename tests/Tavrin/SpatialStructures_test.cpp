// Oracle: the broad phase's pairs, as a set, equal a brute-force double loop
// over the boxes, whatever the thread count.
#include "Tavrin/SpatialStructures.h"

#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "fixtures/Random.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

AABB box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return AABB(Eigen::Vector3d(x0, y0, z0), Eigen::Vector3d(x1, y1, z1));
}

// Works on a copy. The broad phase promises a set of pairs and no order, so results are sorted
// before comparison.
Pairs sorted(Pairs pairs) {
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// With self set, j starts at i + 1, leaving out (i, i) and mirrored pairs: 9 boxes give 36
// candidates instead of 81. Both arguments must then be the same list. The output is ascending
// already.
Pairs bruteForce(const std::vector<AABB>& first, const std::vector<AABB>& second, bool self) {
  Pairs pairs;
  for (int i = 0; i < static_cast<int>(first.size()); ++i)
    for (int j = self ? i + 1 : 0; j < static_cast<int>(second.size()); ++j)
      if (AABB::overlaps(first[i], second[j])) pairs.emplace_back(i, j);
  return pairs;
}

std::vector<AABB> randomBoxes(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> corner(0.0, 10.0), size(0.0, 1.5);
  std::vector<AABB> boxes;
  for (int i = 0; i < n; ++i) {
    // C++ leaves the evaluation order of these arguments open, so one seed may give different
    // boxes on another compiler. Results are checked against brute force, not stored numbers.
    const Eigen::Vector3d lo(corner(rng), corner(rng), corner(rng));
    // Extents are never negative, so the upper corner is never below the lower one.
    const Eigen::Vector3d extent(size(rng), size(rng), size(rng));
    boxes.emplace_back(lo, lo + extent);
  }
  return boxes;
}

std::shared_ptr<Orvane::BroadPhaseAABBNaive> broadPhase(const std::vector<AABB>& boxes) {
  auto phase = Orvane::makeBroadPhaseAABBNaive();
  // Some tests pass a temporary vector and query afterwards, so setBoxes has to copy the boxes
  // rather than keep the pointer.
  phase->setBoxes(boxes.data(), boxes.size());
  return phase;
}

TEST(BroadPhase, EmptyAndSingleLists) {
  const auto empty = Orvane::makeBroadPhaseAABBNaive();
  EXPECT_TRUE(empty->boxes.empty());
  EXPECT_TRUE(empty->collidingPairs().empty());
  const auto one = broadPhase({AABB()});
  EXPECT_TRUE(one->collidingPairs().empty());
  EXPECT_TRUE(one->collidingPairsWith(*empty).empty());
  EXPECT_TRUE(empty->collidingPairsWith(*one).empty());
  // Querying a phase against itself is still a two-list query, so the box pairs with itself,
  // unlike in collidingPairs.
  EXPECT_EQ(one->collidingPairsWith(*one), Pairs({{0, 0}}));
}

TEST(BroadPhase, AllOverlappingBoxesGiveEveryPair) {
  const std::vector<AABB> same(9, box(0, 0, 0, 2, 2, 2));
  const auto phase = broadPhase(same);
  const Pairs self = phase->collidingPairs();
  EXPECT_EQ(self.size(), 9u * 8 / 2);
  for (const auto& [i, j] : self) EXPECT_LT(i, j);
  EXPECT_EQ(sorted(self), bruteForce(same, same, true));
  const Pairs both = phase->collidingPairsWith(*broadPhase(same));
  // Two lists of 9 give 9 * 9 pairs, including equal indices and both orders.
  EXPECT_EQ(both.size(), 81u);
  EXPECT_EQ(sorted(both), bruteForce(same, same, false));
}

TEST(BroadPhase, TouchingBoxesCountAndSeparatedOrEmptyOrNaNBoxesDoNot) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<AABB> boxes = {
      AABB(),                                    // 0
      box(1, 0, 0, 2, 1, 1),                     // 1: shares the face x = 1 with 0
      box(std::nextafter(2.0, 3.0), 0, 0, 3, 1, 1),  // 2: one ulp beyond 1
      AABB::empty(),                             // 3
      box(0, nan, 0, 1, 1, 1),                   // 4
  };
  // Box 1 ends at x = 2 and box 2 begins at the next double above it, so the bounds are closed and
  // no tolerance is applied. Comparisons with NaN are false, and box 4 must therefore match
  // nothing.
  EXPECT_EQ(sorted(broadPhase(boxes)->collidingPairs()), Pairs({{0, 1}}));
}

TEST(BroadPhase, PairsEqualBruteForceWhateverTheThreadCount) {
  auto rng = Orvane::test::seededEngine(51);
  const std::vector<AABB> first = randomBoxes(rng, 700), second = randomBoxes(rng, 300);
  const auto own = broadPhase(first), other = broadPhase(second);
  const Pairs expectedSelf = bruteForce(first, first, true);
  const Pairs expectedBoth = bruteForce(first, second, false);
  // Ensures the random boxes overlap often enough for the comparison to mean something.
  ASSERT_GT(expectedSelf.size(), 500u);
  for (const int threads : {1, 15}) {
    // The limit holds only while this object lives, so each pass sets its own and restores the
    // previous one on leaving.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_EQ(sorted(own->collidingPairs()), expectedSelf) << threads << " threads";
    EXPECT_EQ(sorted(own->collidingPairsWith(*other)), expectedBoth) << threads << " threads";
    // The caller's index comes first, so swapping the roles turns a pair (12, 7) into (7, 12).
    EXPECT_EQ(sorted(other->collidingPairsWith(*own)), sorted(bruteForce(second, first, false)));
  }
}

TEST(BroadPhase, SetBoxesReplacesTheList) {
  // Five identical boxes would give 10 pairs; after the replacement by two distant boxes none may
  // remain.
  const auto phase = broadPhase(std::vector<AABB>(5, AABB()));
  const std::vector<AABB> two = {AABB(), box(5, 5, 5, 6, 6, 6)};
  phase->setBoxes(two.data(), two.size());
  ASSERT_EQ(phase->boxes.size(), 2u);
  EXPECT_TRUE(phase->collidingPairs().empty());
  // A null pointer is accepted with a count of zero and clears the list; with a non-zero count it
  // must throw.
  phase->setBoxes(nullptr, 0);
  EXPECT_TRUE(phase->boxes.empty());
  EXPECT_THROW(phase->setBoxes(nullptr, 3), std::runtime_error);
}

// Smallest possible implementation of the interface, there only to be a different dynamic type.
class OtherBroadPhase : public Orvane::BroadPhaseAABB {
public:
  void setBoxes(const AABB*, std::uint64_t) override {}
  std::vector<std::pair<int, int>> collidingPairs() const override { return {}; }
  std::vector<std::pair<int, int>> collidingPairsWith(const BroadPhaseAABB&) const override { return {}; }
};

TEST(BroadPhase, AnotherImplementationIsRefusedEvenWhenEmpty) {
  const OtherBroadPhase other;
  // One phase is empty and one is not, so the type check has to come before any shortcut for empty
  // lists.
  for (const auto& phase : {Orvane::makeBroadPhaseAABBNaive(), broadPhase({AABB()})}) {
    // Caught by hand because the message is checked as well as the exception type.
    try {
      phase->collidingPairsWith(other);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "BroadPhaseAABBNaive can only work with other instances of itself");
    }
  }
}

}  // namespace
