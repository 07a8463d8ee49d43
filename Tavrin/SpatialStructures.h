#pragma once
// Spatial structures of the engine. The broad phase pairs bodies whose
// axis-aligned boxes overlap, within one list of boxes or between two.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Halden/aabb.h"

namespace Orvane {

/// Which boxes overlap: index pairs into a list of boxes handed over each step.
class BroadPhaseAABB {
public:
  virtual ~BroadPhaseAABB();
  /// Replaces the boxes by a copy of boxes[0 .. n-1].
  virtual void setBoxes(const AABB* boxes, std::uint64_t n) = 0;
  /// Every (i, j), i < j, of the own boxes that overlap (closed intervals).
  virtual std::vector<std::pair<int, int>> collidingPairs() const = 0;
  /// Every (i, j) with own box i overlapping other's box j.
  virtual std::vector<std::pair<int, int>> collidingPairsWith(const BroadPhaseAABB& other) const = 0;
};

/// Tests every candidate pair, in parallel over the two-dimensional index range.
/// The set of pairs does not depend on the thread count; their order may.
class BroadPhaseAABBNaive : public BroadPhaseAABB {
public:
  void setBoxes(const AABB* boxes, std::uint64_t n) override;
  std::vector<std::pair<int, int>> collidingPairs() const override;
  /// Throws std::runtime_error when other is not a BroadPhaseAABBNaive.
  std::vector<std::pair<int, int>> collidingPairsWith(const BroadPhaseAABB& other) const override;

  /// One box per body, in the caller's order.
  std::vector<AABB> boxes;

private:
  /// K = 1: pairs within the own list; K = 0: pairs with other's list.
  template <int K>
  std::vector<std::pair<int, int>> collidePairs(const BroadPhaseAABB& other) const;
};

/// A new, empty broad phase.
std::shared_ptr<BroadPhaseAABBNaive> makeBroadPhaseAABBNaive();

}  // namespace Orvane
