/*
 * Finds overlapping axis-aligned boxes by testing candidate pairs directly, with no tree or
 * sorting. setBoxes stores the boxes, and both query methods then go through collidePairs, which
 * runs a parallel reduction over a grid of row and column indices. Each reduction body gathers
 * pairs in its own list, so the threads need no lock, and join merges the lists.
 */
#include "Tavrin/SpatialStructures.h"

#include <algorithm>

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_reduce.h>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace detail {

/// The reduction body of the broad phase over rows (own boxes) and columns
/// (other boxes). K = 1 keeps only i < j, for pairs within one list.
template <int K>
class BroadPhaseAABBNaiveCollidingPairs {
public:
  BroadPhaseAABBNaiveCollidingPairs(const AABB* firstBoxes, const AABB* secondBoxes)
      : first(firstBoxes), second(secondBoxes) {
    pairs.reserve(64);
  }
  // The split-off body shares the box pointers but starts with an empty list; copying the pairs
  // would report them twice after join.
  BroadPhaseAABBNaiveCollidingPairs(const BroadPhaseAABBNaiveCollidingPairs& other, tbb::split)
      : BroadPhaseAABBNaiveCollidingPairs(other.first, other.second) {}

  void operator()(const tbb::blocked_range2d<int, int>& range) {
    const int columnEnd = range.cols().end();
    for (int i = range.rows().begin(); i != range.rows().end(); ++i) {
      const AABB& a = first[i];
      // A tile can lie wholly below the diagonal: for row 5 and columns 0 to 3 the start is 6,
      // past the end 4, so the loop must compare with < and not !=.
      const int columnBegin = K == 1 ? std::max(i + 1, range.cols().begin()) : range.cols().begin();
      for (int j = columnBegin; j < columnEnd; ++j) {
        if (AABB::overlaps(a, second[j])) pairs.emplace_back(i, j);
      }
    }
  }

  void join(const BroadPhaseAABBNaiveCollidingPairs& right) {
    pairs.insert(pairs.end(), right.pairs.begin(), right.pairs.end());
  }

  const AABB* first;
  const AABB* second;
  std::vector<std::pair<int, int>> pairs;
};

}  // namespace detail

BroadPhaseAABB::~BroadPhaseAABB() = default;

void BroadPhaseAABBNaive::setBoxes(const AABB* newBoxes, std::uint64_t n) {
  ORVANE_CHECK(n == 0 || newBoxes != nullptr, "BroadPhaseAABBNaive: no boxes given for a count of {}", n);
  // A count of 0 empties the list, even with a null pointer.
  boxes.assign(newBoxes, newBoxes + n);
}

std::vector<std::pair<int, int>> BroadPhaseAABBNaive::collidingPairs() const {
  return collidePairs<1>(*this);
}

std::vector<std::pair<int, int>> BroadPhaseAABBNaive::collidingPairsWith(const BroadPhaseAABB& other) const {
  return collidePairs<0>(other);
}

template <int K>
std::vector<std::pair<int, int>> BroadPhaseAABBNaive::collidePairs(const BroadPhaseAABB& other) const {
  const auto* that = dynamic_cast<const BroadPhaseAABBNaive*>(&other);
  ORVANE_CHECK(that, "BroadPhaseAABBNaive can only work with other instances of itself");
  const int rows = narrow<int>(boxes.size());
  const int columns = narrow<int>(that->boxes.size());
  // The body points into both lists, so neither may be replaced until the reduction ends.
  detail::BroadPhaseAABBNaiveCollidingPairs<K> body(boxes.data(), that->boxes.data());
  if (rows > 0 && columns > 0) {
    tbb::parallel_reduce(tbb::blocked_range2d<int, int>(0, rows, 1, 0, columns, 1), body,
                         tbb::auto_partitioner());
  }
  return body.pairs;
}

std::shared_ptr<BroadPhaseAABBNaive> makeBroadPhaseAABBNaive() {
  return std::make_shared<BroadPhaseAABBNaive>();
}

}  // namespace Orvane
