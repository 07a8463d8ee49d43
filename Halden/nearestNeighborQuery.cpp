#include "Halden/nearestNeighborQuery.h"

#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "Core/corelog.h"
#include "Halden/triangle.h"

namespace {

// The squared distance from p to the box of the corners: never more than the
// distance to the triangle, and much cheaper to get. Per axis k:
//   lo = std::min(a[k], std::min(b[k], c[k])), hi likewise with std::max,
//   d = std::max(std::max(p[k] - hi, lo - p[k]), 0.0), summed from 0.0,
// with x and y in one register (std::min(u, v) is _mm_min_pd(v, u) and
// std::max(u, v) is _mm_max_pd(v, u), NaN included).
inline double squaredDistanceToCorners(const double* p, const double* a, const double* b,
                                       const double* c) {
  const __m128d zero = _mm_setzero_pd();
  const auto gap = [&](__m128d pk, __m128d ak, __m128d bk, __m128d ck) {
    const __m128d lo = _mm_min_pd(_mm_min_pd(ck, bk), ak);
    const __m128d hi = _mm_max_pd(_mm_max_pd(ck, bk), ak);
    const __m128d d = _mm_max_pd(zero, _mm_max_pd(_mm_sub_pd(lo, pk), _mm_sub_pd(pk, hi)));
    return _mm_mul_pd(d, d);
  };
  const __m128d xy = gap(_mm_loadu_pd(p), _mm_loadu_pd(a), _mm_loadu_pd(b), _mm_loadu_pd(c));
  const __m128d z = gap(_mm_load_sd(p + 2), _mm_load_sd(a + 2), _mm_load_sd(b + 2), _mm_load_sd(c + 2));
  const __m128d sum = _mm_add_sd(_mm_add_sd(_mm_add_sd(zero, xy), _mm_unpackhi_pd(xy, xy)), z);
  return _mm_cvtsd_f64(sum);
}

// The triangle instance's visitor: records triangle t of leaf `leaf` when it
// is no farther than the bound.
struct TriangleVisitor {
  const double* point;
  Eigen::Vector3d p;
  const double* positions;
  const int* triangles;
  NearestTriangleResult& result;

  void operator()(int t, int leaf, double& bound) const {
    const int* corners = triangles + 3 * static_cast<std::ptrdiff_t>(t);
    const double* a = positions + 3 * static_cast<std::ptrdiff_t>(corners[0]);
    const double* b = positions + 3 * static_cast<std::ptrdiff_t>(corners[1]);
    const double* c = positions + 3 * static_cast<std::ptrdiff_t>(corners[2]);
    // The box distance never exceeds the triangle distance, so a triangle
    // whose box is beyond the bound cannot be recorded.
    if (squaredDistanceToCorners(point, a, b, c) > bound) return;
    const ClosestPointOnTriangleResult closest =
        closestPointOnTriangle(p, Eigen::Vector3d(a[0], a[1], a[2]), Eigen::Vector3d(b[0], b[1], b[2]),
                               Eigen::Vector3d(c[0], c[1], c[2]));
    const double cost = (p - closest.point).squaredNorm();
    if (!(cost <= bound)) return;
    bound = cost;
    result.triangle = t;
    result.leaf = leaf;
    result.feature = closest.feature;
    for (int k = 0; k < 3; ++k) result.weights[k] = closest.weights[k];
    ++result.improvements;
  }
};

// The node cost of the triangle instance: the squared distance to the box
// and, as the tie-break, the squared distance from twice the point to the
// box's min + max. Among boxes that hold the point, the one whose centre is
// nearest is likely to hold the nearest triangle: searched first, it
// tightens the bound soonest.
inline NearestNeighborNodeCost boxCost(const double* point, const double* lo, const double* hi) {
  double lower = 0.0, centre = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = std::max(std::max(point[k] - hi[k], lo[k] - point[k]), 0.0);
    lower += d * d;
    const double c = 2.0 * point[k] - lo[k] - hi[k];
    centre += c * c;
  }
  return NearestNeighborNodeCost{lower, std::numeric_limits<double>::infinity(), centre};
}

// The triangle instance over a BVTree and its boxes.
void traverseTriangles(const double* point, const double* positions, const int* triangles,
                       const BVTree& tree, const AABB* boxes, int startingTreeNode,
                       double& squaredBound, NearestTriangleResult& result,
                       NearestNeighborCounters& counters) {
  result.improvements = 0;
  const TriangleVisitor visit{point, Eigen::Vector3d(point[0], point[1], point[2]), positions, triangles,
                              result};
  nearestNeighborDescent(
      BVTreeAccess{tree},
      [&](int node) { return boxCost(point, boxes[node].min.data(), boxes[node].max.data()); }, visit,
      startingTreeNode, squaredBound, counters);
}

// Orders the children in `within` (bit c for child c) nearest last: smaller
// lower cost, then smaller tie-break, then (equal keys) later child. The plain
// descent's insertion sort, comparison for comparison, NaN keys included.
inline int sortWithin(const double* lower, const double* centre, int within, int* sorted) {
  int n = 0;
  for (; within != 0; within &= within - 1) {
    const int c = __builtin_ctz(static_cast<unsigned>(within));
    int j = n++;
    for (; j > 0; --j) {
      const int d = sorted[j - 1];
      if (!(lower[d] < lower[c] || (lower[d] == lower[c] && centre[d] < centre[c]))) break;
      sorted[j] = d;
    }
    sorted[j] = c;
  }
  return n;
}

// The costs of a group's four boxes, with boxCost's arithmetic operation for
// operation (std::max(a, b) is _mm_max_pd(b, a), NaN included): lower[c]
// and centre[c] for child c. Returns bit c set when lower[c] <= bound (an
// ordered comparison: a NaN cost is never within). Two boxes per register.
struct NarrowGroupCosts {
  __m128d p[3], twice[3];

  explicit NarrowGroupCosts(const double* point) {
    for (int k = 0; k < 3; ++k) {
      p[k] = _mm_set1_pd(point[k]);
      twice[k] = _mm_set1_pd(2.0 * point[k]);
    }
  }

  int operator()(const NearestNeighborLayout::Group& group, double bound, double* lower, double* centre) const {
    const __m128d zero = _mm_setzero_pd();
    const __m128d limit = _mm_set1_pd(bound);
    int within = 0;
    for (int h = 0; h < NearestNeighborLayout::kMaxChildren; h += 2) {
      __m128d sum = zero, tie = zero;
      for (int k = 0; k < 3; ++k) {
        const __m128d lo = _mm_load_pd(&group.min[k][h]);
        const __m128d hi = _mm_load_pd(&group.max[k][h]);
        const __m128d d = _mm_max_pd(zero, _mm_max_pd(_mm_sub_pd(lo, p[k]), _mm_sub_pd(p[k], hi)));
        sum = _mm_add_pd(sum, _mm_mul_pd(d, d));
        const __m128d c = _mm_sub_pd(_mm_sub_pd(twice[k], lo), hi);
        tie = _mm_add_pd(tie, _mm_mul_pd(c, c));
      }
      _mm_store_pd(lower + h, sum);
      _mm_store_pd(centre + h, tie);
      within |= _mm_movemask_pd(_mm_cmple_pd(sum, limit)) << h;
    }
    return within;
  }

  int order(const double* lower, const double* centre, int within, int* sorted) const {
    return sortWithin(lower, centre, within, sorted);
  }
};

// The same, four boxes per register, for processors with AVX2. No fused
// multiply-add: the products and sums round as the narrow ones do.
struct WideGroupCosts {
  __m256d p[3], twice[3];

  __attribute__((target("avx2"))) explicit WideGroupCosts(const double* point) {
    for (int k = 0; k < 3; ++k) {
      p[k] = _mm256_set1_pd(point[k]);
      twice[k] = _mm256_set1_pd(2.0 * point[k]);
    }
  }

  __attribute__((target("avx2"))) int operator()(const NearestNeighborLayout::Group& group, double bound,
                                                  double* lower, double* centre) const {
    const __m256d zero = _mm256_setzero_pd();
    __m256d sum = zero, tie = zero;
    for (int k = 0; k < 3; ++k) {
      const __m256d lo = _mm256_load_pd(group.min[k]);
      const __m256d hi = _mm256_load_pd(group.max[k]);
      const __m256d d = _mm256_max_pd(zero, _mm256_max_pd(_mm256_sub_pd(lo, p[k]), _mm256_sub_pd(p[k], hi)));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(d, d));
      const __m256d c = _mm256_sub_pd(_mm256_sub_pd(twice[k], lo), hi);
      tie = _mm256_add_pd(tie, _mm256_mul_pd(c, c));
    }
    _mm256_store_pd(lower, sum);
    _mm256_store_pd(centre, tie);
    return _mm256_movemask_pd(_mm256_cmp_pd(sum, _mm256_set1_pd(bound), _CMP_LE_OQ));
  }

  // Bit c set when child d = (c + r) % 4 is within and comes before child c:
  // farther, or as near and numbered lower (c >= 4 - r). `rotate` moves lane
  // c + r to lane c.
  template <int r, int rotate>
  __attribute__((target("avx2"))) static int counted(__m256d l, __m256d t, int within) {
    const __m256d lr = _mm256_permute4x64_pd(l, rotate);
    const __m256d tr = _mm256_permute4x64_pd(t, rotate);
    const __m256d sameLower = _mm256_cmp_pd(l, lr, _CMP_EQ_OQ);
    const __m256d farther =
        _mm256_or_pd(_mm256_cmp_pd(l, lr, _CMP_LT_OQ), _mm256_and_pd(sameLower, _mm256_cmp_pd(t, tr, _CMP_LT_OQ)));
    const __m256d equal = _mm256_and_pd(sameLower, _mm256_cmp_pd(t, tr, _CMP_EQ_OQ));
    constexpr int before = (0xF << (4 - r)) & 0xF;
    const int dWithin = ((within >> r) | (within << (4 - r))) & 0xF;
    return (_mm256_movemask_pd(farther) | (_mm256_movemask_pd(equal) & before)) & dWithin;
  }

  // sortWithin's order without its branches. Keys without NaN order strictly
  // and weakly, so a child's place is the number of children farther than it
  // plus the number of equal ones before it: pair by pair, one register per
  // rotation of the four children. NaN tie-breaks go to sortWithin.
  __attribute__((target("avx2"))) int order(const double* lower, const double* centre, int within,
                                            int* sorted) const {
    const __m256d l = _mm256_load_pd(lower);
    const __m256d t = _mm256_load_pd(centre);
    if ((_mm256_movemask_pd(_mm256_cmp_pd(t, t, _CMP_UNORD_Q)) & within) != 0)
      return sortWithin(lower, centre, within, sorted);
    const int m1 = counted<1, 0x39>(l, t, within);
    const int m2 = counted<2, 0x4E>(l, t, within);
    const int m3 = counted<3, 0x93>(l, t, within);
    int n = 0;
    for (; within != 0; within &= within - 1, ++n) {
      const int c = __builtin_ctz(static_cast<unsigned>(within));
      sorted[((m1 >> c) & 1) + ((m2 >> c) & 1) + ((m3 >> c) & 1)] = c;
    }
    return n;
  }
};

// The triangle instance over a layout: the descent of nearestNeighborDescent
// step for step (the same nodes costed, pushed, sorted and popped, the same
// primitives visited in the same order), with a group's four costs in one
// pass and the links to go on read from the group. The nearest child, which
// the plain descent pushes last and pops at once, is taken on directly.
template <typename GroupCosts>
__attribute__((always_inline)) inline void traverseLayoutWith(const double* point, const double* positions,
                                                              const int* triangles,
                                                              const NearestNeighborLayout& layout,
                                                              int startingTreeNode, double& bound,
                                                              NearestTriangleResult& result,
                                                              NearestNeighborCounters& counters) {
  counters = NearestNeighborCounters{};
  result.improvements = 0;
  const TriangleVisitor visit{point, Eigen::Vector3d(point[0], point[1], point[2]), positions, triangles,
                              result};

  struct Entry {
    double lower;
    int node;
    int first;
    int count;
  };
  boost::container::small_vector<Entry, 64> stack;

  const auto consider = [&](int node) {
    double lo[3], hi[3];
    layout.box(node, lo, hi);
    const NearestNeighborNodeCost cost = boxCost(point, lo, hi);
    ++counters.nodesVisited;
    if (cost.lower <= bound) stack.push_back(Entry{cost.lower, node, layout.first(node), layout.count(node)});
  };
  consider(0);
  if (startingTreeNode != 0) consider(startingTreeNode);

  const GroupCosts groupCosts(point);
  // Bits set in a mask of four children.
  static constexpr int kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  const NearestNeighborLayout::Group* groups = layout.groups.data();
  const int* order = layout.primitiveOrder.data();
  Entry entry{};
  bool taken = false;  // entry is a child just chosen, not yet searched
  for (;;) {
    if (!taken) {
      if (stack.empty()) break;
      entry = stack.back();
      stack.pop_back();
      if (entry.lower > bound) continue;
    }
    taken = false;
    if (entry.count < 0) {
      counters.primitivesTested += -entry.count;
      for (int k = 0; k < -entry.count; ++k) visit(order[entry.first + k], entry.node, bound);
      continue;
    }
    if (entry.count == 0) continue;
    const NearestNeighborLayout::Group& group = groups[entry.first];
    alignas(32) double lower[NearestNeighborLayout::kMaxChildren];
    alignas(32) double centre[NearestNeighborLayout::kMaxChildren];
    int costed = (1 << entry.count) - 1;
    const unsigned startSlot = static_cast<unsigned>(startingTreeNode - group.firstChild);
    if (startSlot < static_cast<unsigned>(entry.count)) costed &= ~(1 << startSlot);
    counters.nodesVisited += kBits[costed];
    int within = groupCosts(group, bound, lower, centre) & costed;
    if (within == 0) continue;
    const auto child = [&](int c) { return Entry{lower[c], group.firstChild + c, group.first[c], group.count[c]}; };
    // One child within: nothing to order, go straight on.
    if ((within & (within - 1)) == 0) {
      entry = child(__builtin_ctz(static_cast<unsigned>(within)));
      taken = true;
      continue;
    }
    int sorted[NearestNeighborLayout::kMaxChildren];
    const int n = groupCosts.order(lower, centre, within, sorted);
    for (int i = 0; i < n - 1; ++i) stack.push_back(child(sorted[i]));
    entry = child(sorted[n - 1]);
    taken = true;
  }
}

void traverseLayoutNarrow(const double* point, const double* positions, const int* triangles,
                          const NearestNeighborLayout& layout, int startingTreeNode, double& bound,
                          NearestTriangleResult& result, NearestNeighborCounters& counters) {
  traverseLayoutWith<NarrowGroupCosts>(point, positions, triangles, layout, startingTreeNode, bound, result,
                                       counters);
}

__attribute__((target("avx2"))) void traverseLayoutWide(const double* point, const double* positions,
                                                        const int* triangles, const NearestNeighborLayout& layout,
                                                        int startingTreeNode, double& bound,
                                                        NearestTriangleResult& result,
                                                        NearestNeighborCounters& counters) {
  traverseLayoutWith<WideGroupCosts>(point, positions, triangles, layout, startingTreeNode, bound, result,
                                     counters);
}

void traverseLayout(const double* point, const double* positions, const int* triangles,
                    const NearestNeighborLayout& layout, int startingTreeNode, double& bound,
                    NearestTriangleResult& result, NearestNeighborCounters& counters) {
  ORVANE_CHECK(startingTreeNode >= 0 && startingTreeNode < layout.numNodes(),
               "Tree traversal hint is out of bounds. Require: 0 <= {} < {}. This is likely a bug. "
               "Please report it.",
               startingTreeNode, layout.numNodes());
  // Checked here too: a layout copied to a processor without AVX2 falls back.
  if (layout.wide && NearestNeighborLayout::wideAvailable()) {
    traverseLayoutWide(point, positions, triangles, layout, startingTreeNode, bound, result, counters);
  } else {
    traverseLayoutNarrow(point, positions, triangles, layout, startingTreeNode, bound, result, counters);
  }
}

// The query over either descent, traverse(start, bound, result, counters): a
// bounded search from the hint, then, when nothing lay within the bound, an
// unbounded one from the root.
template <typename Traverse>
void queryNearestTriangle(const Traverse& traverse, int& triangle, int& feature, double& w0, double& w1,
                          double& w2, double& distance, int& hint, NearestNeighborCounters& counters,
                          double distanceBound) {
  NearestTriangleResult result;
  // DBL_MAX squared overflows to +infinity: an unbounded search.
  double bound = distanceBound * distanceBound;
  traverse(hint, bound, result, counters);

  const auto deliver = [&] {
    distance = std::sqrt(bound);
    hint = result.leaf;
    triangle = result.triangle;
    feature = result.feature;
    w0 = result.weights[0];
    w1 = result.weights[1];
    w2 = result.weights[2];
  };
  if (result.improvements > 0) {
    deliver();
    return;
  }

  bound = std::numeric_limits<double>::infinity();
  traverse(0, bound, result, counters);
  const bool found = result.improvements > 0;
  {
    corelog::StreamLogger message(found ? corelog::Verbosity_WARNING : corelog::Verbosity_ERROR,
                                  __FILE__, __LINE__);
    message << "Congratulations, you have found a bug. Please report it."
            << "NearestTriangle found no triangles.\n"
            << "Provided distance bound was " << distanceBound << ".\n";
    if (found) {
      message << "Actual nearest triangle was at distance " << std::sqrt(bound) << "\n"
              << "Computation will proceed with this actual result\n";
    } else {
      message << "The impossible happened. Nothing was found even with an unbounded search.\n";
    }
  }  // logged here
  if (!found) throw -1;
  deliver();
}

}  // namespace

void nearestTriangleTraversal(const double* point, const double* positions, const int* triangles,
                              const BVTree& tree, const BoundingVolumes<AABB>& boxes,
                              int startingTreeNode, double& squaredBound,
                              NearestTriangleResult& result, NearestNeighborCounters& counters) {
  traverseTriangles(point, positions, triangles, tree, boxes.boxes.data(), startingTreeNode, squaredBound,
                    result, counters);
}

void nearestTriangleQuery(const double* point, int /*numVertices*/, const double* positions,
                          int numTriangles, const int* triangles, const BVTree& tree,
                          const BoundingVolumes<AABB>& boxes, int& triangle, int& feature,
                          double& w0, double& w1, double& w2, double& distance, int& hint,
                          NearestNeighborCounters& counters, double distanceBound) {
  // The traversal reads one box per node and the corners of every triangle
  // the tree names: both must belong to this tree.
  ORVANE_CHECK(boxes.boxes.size() == static_cast<std::size_t>(tree.numNodes()),
               "NearestTriangle: {} boxes for a tree of {} nodes", boxes.boxes.size(),
               tree.numNodes());
  ORVANE_CHECK(numTriangles == tree.numPrimitives(),
               "NearestTriangle: {} triangles given for a tree over {}", numTriangles,
               tree.numPrimitives());
  queryNearestTriangle(
      [&](int start, double& bound, NearestTriangleResult& result, NearestNeighborCounters& c) {
        traverseTriangles(point, positions, triangles, tree, boxes.boxes.data(), start, bound, result, c);
      },
      triangle, feature, w0, w1, w2, distance, hint, counters, distanceBound);
}

void nearestTriangleQuery(const double* point, const double* positions, int numTriangles,
                          const int* triangles, const NearestNeighborLayout& layout, int& triangle,
                          int& feature, double& w0, double& w1, double& w2, double& distance,
                          int& hint, NearestNeighborCounters& counters, double distanceBound) {
  ORVANE_CHECK(numTriangles == static_cast<int>(layout.primitiveOrder.size()),
               "NearestTriangle: {} triangles given for a tree over {}", numTriangles,
               layout.primitiveOrder.size());
  queryNearestTriangle(
      [&](int start, double& bound, NearestTriangleResult& result, NearestNeighborCounters& c) {
        traverseLayout(point, positions, triangles, layout, start, bound, result, c);
      },
      triangle, feature, w0, w1, w2, distance, hint, counters, distanceBound);
}

NearestNeighborLayout::NearestNeighborLayout(const BVTree& tree)
    : places(tree.nodes.size()), primitiveOrder(tree.primitiveOrder) {
  // One group per internal node, in node order.
  std::vector<int> groupOf(tree.nodes.size(), -1);
  for (const BVTree::Node& node : tree.nodes) {
    if (node.count <= 0) continue;
    ORVANE_CHECK(node.count <= kMaxChildren, "NearestNeighborLayout: node {} has {} children, more than {}",
                 node.index, node.count, kMaxChildren);
    groupOf[static_cast<std::size_t>(node.index)] = static_cast<int>(groups.size());
    groups.emplace_back();
  }
  // A node's links: its group when it has children, else its range of primitiveOrder.
  const auto first = [&](const BVTree::Node& node) {
    return node.count > 0 ? groupOf[static_cast<std::size_t>(node.index)]
                          : tree.nodeRanges[static_cast<std::size_t>(node.index)].first;
  };
  places[0] = Place{-1, 0};
  if (!tree.nodes.empty()) {
    rootFirst = first(tree.nodes[0]);
    rootCount = tree.nodes[0].count;
  }
  for (const BVTree::Node& node : tree.nodes) {
    if (node.count <= 0) continue;
    Group& group = groups[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(node.index)])];
    group = Group{};
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < kMaxChildren; ++c) {
        group.min[k][c] = c < node.count ? 0.0 : 1.0;
        group.max[k][c] = 1.0;
      }
    }
    group.firstChild = node.indices[0];
    group.numChildren = node.count;
    for (int c = 0; c < node.count; ++c) {
      ORVANE_CHECK(node.indices[c] == group.firstChild + c,
                   "NearestNeighborLayout: the children of node {} are not numbered in a row", node.index);
      const BVTree::Node& child = tree.nodes[static_cast<std::size_t>(node.indices[c])];
      group.first[c] = first(child);
      group.count[c] = child.count;
      places[static_cast<std::size_t>(child.index)] = Place{groupOf[static_cast<std::size_t>(node.index)], c};
    }
  }
}

void NearestNeighborLayout::setBoxes(const BoundingVolumes<AABB>& boxes) {
  ORVANE_CHECK(boxes.boxes.size() == places.size(), "NearestNeighborLayout: {} boxes for a tree of {} nodes",
               boxes.boxes.size(), places.size());
  if (places.empty()) return;
  for (int k = 0; k < 3; ++k) {
    rootMin[k] = boxes.boxes[0].min[k];
    rootMax[k] = boxes.boxes[0].max[k];
  }
  for (Group& group : groups) {
    for (int c = 0; c < group.numChildren; ++c) {
      const AABB& box = boxes.boxes[static_cast<std::size_t>(group.firstChild + c)];
      for (int k = 0; k < 3; ++k) {
        group.min[k][c] = box.min[k];
        group.max[k][c] = box.max[k];
      }
    }
  }
}

void NearestNeighborLayout::box(int node, double* min, double* max) const {
  const Place place = places[static_cast<std::size_t>(node)];
  for (int k = 0; k < 3; ++k) {
    if (place.group < 0) {
      min[k] = rootMin[k];
      max[k] = rootMax[k];
    } else {
      min[k] = groups[static_cast<std::size_t>(place.group)].min[k][place.slot];
      max[k] = groups[static_cast<std::size_t>(place.group)].max[k][place.slot];
    }
  }
}

bool NearestNeighborLayout::wideAvailable() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

int NearestNeighborLayout::first(int node) const {
  const Place place = places[static_cast<std::size_t>(node)];
  return place.group < 0 ? rootFirst : groups[static_cast<std::size_t>(place.group)].first[place.slot];
}

int NearestNeighborLayout::count(int node) const {
  const Place place = places[static_cast<std::size_t>(node)];
  return place.group < 0 ? rootCount : groups[static_cast<std::size_t>(place.group)].count[place.slot];
}

namespace Orvane {

TriangleProjection projectPointOnTriangle(const Eigen::Vector3d& point, const Eigen::Vector3d& a,
                                          const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const ClosestPointOnTriangleResult closest = closestPointOnTriangle(point, a, b, c);
  const double dx = point[0] - closest.point[0];
  const double dy = point[1] - closest.point[1];
  const double dz = point[2] - closest.point[2];
  double squared = dx * dx;
  squared += dy * dy;
  squared += dz * dz;
  return TriangleProjection{closest.weights, squared, closest.point};
}

}  // namespace Orvane
