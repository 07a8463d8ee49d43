// Pair queries over two trees or one: touching triangles, tets against
// triangles.
#include <algorithm>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include "Core/ErrorHandling.h"
#include "Halden/triangleOverlap.h"
#include "Tavrin/ExactIntersections.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

namespace {

inline const double* cornerOf(const TriMeshView& view, int t, int k) {
  return view.positions.data() + 3 * static_cast<std::ptrdiff_t>(view.triangles(k, t));
}

void selfPairs(const TriMeshBVTree& mesh, std::vector<std::pair<int, int>>& pairs,
               const TrianglePairPredicate& predicate) {
  TrianglePairCounters counters;
  selfTrianglePairQuery(mesh.view.numVertices(), mesh.view.positions.data(), mesh.view.numTriangles(),
                        mesh.view.triangles.data(), *mesh.tree, *mesh.volumes, pairs, counters,
                        predicate);
}

// The boxes of every tet at the tree's current positions.
std::vector<AABB> currentTetBoxes(const TetMeshBVTree& tets) {
  std::vector<AABB> boxes(static_cast<std::size_t>(tets.numTets()));
  const int n = tets.mesh->getNumVertices();
  tbb::parallel_for(tbb::blocked_range<int>(0, tets.numTets(), 1024), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      AABB::fromIndexedPoints(boxes[static_cast<std::size_t>(t)], n, tets.positions, 4, tets.tetVertices(t));
    }
  });
  return boxes;
}

// The boxes of every triangle at the viewed positions.
std::vector<AABB> currentTriangleBoxes(const TriMeshBVTree& triangles) {
  const TriMeshView& view = triangles.view;
  std::vector<AABB> boxes(static_cast<std::size_t>(view.numTriangles()));
  tbb::parallel_for(tbb::blocked_range<int>(0, view.numTriangles(), 1024), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      AABB::fromIndexedPoints(boxes[static_cast<std::size_t>(t)], view.numVertices(), view.positions.data(), 3,
                              view.triangles.col(t).data());
    }
  });
  return boxes;
}

// Runs the parallel traversal of the two roots to its end. The tasks refer to
// the caller's frame: whatever happens, every task has finished before this
// returns or throws.
template <typename Start>
void runParallelWalk(const Start& start) {
  tbb::task_group_context context(tbb::task_group_context::isolated);
  tbb::task_group group(context);
  try {
    start(group);
  } catch (...) {
    group.cancel();
    group.wait();
    throw;
  }
  group.wait();
}

template <typename Visitor>
void runParallelTraversal(const Visitor& visitor) {
  runParallelWalk([&](tbb::task_group& group) { parallelDualTreeTraversal(visitor, 0, 0, group); });
}

// The walk of a tree against itself from node a paired with itself: a leaf
// hands each pair i < j of its primitives to `leafPair`; an internal node
// walks each child with itself and each pair of children i < j with
// `visitor`, so that every unordered pair of nodes is visited once. Below
// half the depth at which pair walks stop spawning, the rest of the walk
// runs in the task that reached it, with its own stack.
template <typename Visitor, typename LeafPair>
void parallelSelfTraversal(const Visitor& visitor, const LeafPair& leafPair, int a, tbb::task_group& group) {
  const auto& nodes = visitor.first.nodes;
  // True for a leaf, after handing over its pairs.
  const auto leafPairs = [&](const BVTree::Node& node) {
    if (node.count > 0) return false;
    for (int i = 0; i < -node.count; ++i) {
      for (int j = i + 1; j < -node.count; ++j) leafPair(node.indices[i], node.indices[j]);
    }
    return true;
  };
  const BVTree::Node& node = nodes[static_cast<std::size_t>(a)];
  if (2 * node.depth >= kSerialDualTreeDepth) {
    std::vector<int> stack{a};
    while (!stack.empty()) {
      const BVTree::Node& next = nodes[static_cast<std::size_t>(stack.back())];
      stack.pop_back();
      if (leafPairs(next)) continue;
      for (int i = 0; i < next.count; ++i) {
        stack.push_back(next.indices[i]);
        for (int j = i + 1; j < next.count; ++j) dualTreeTraversal(visitor, next.indices[i], next.indices[j]);
      }
    }
    return;
  }
  if (leafPairs(node)) return;
  for (int i = 0; i < node.count; ++i) {
    const int x = node.indices[i];
    group.run([&visitor, &leafPair, &group, x] { parallelSelfTraversal(visitor, leafPair, x, group); });
    for (int j = i + 1; j < node.count; ++j) {
      const int y = node.indices[j];
      group.run([&visitor, &group, x, y] { parallelDualTreeTraversal(visitor, x, y, group); });
    }
  }
}

// One bit per tet, set by `touches(tet, triangle)` for some triangle. The
// bits share words, so they are read and written under a lock; the test
// itself runs outside it (two tasks may test the same tet: same result).
template <typename Touches>
void markTets(const TetMeshBVTree& tets, const TriMeshBVTree& triangles, std::vector<bool>& bits,
              const Touches& touches) {
  bits.assign(static_cast<std::size_t>(tets.numTets()), false);
  std::mutex mutex;
  const auto leafStep = [&](int tet, int triangle) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (bits[static_cast<std::size_t>(tet)]) return;
    }
    if (!touches(tet, triangle)) return;
    std::lock_guard<std::mutex> lock(mutex);
    bits[static_cast<std::size_t>(tet)] = true;
  };
  const DualTreeVisitor<decltype(leafStep)> visitor(*tets.tree, tets.volumes->boxes, *triangles.tree,
                                                    triangles.volumes->boxes, leafStep);
  runParallelTraversal(visitor);
}

}  // namespace

void findTetTrianglePairs(const TetMeshBVTree& tets, const TriMeshBVTree& triangles,
                          std::vector<std::pair<int, int>>& pairs) {
  pairs.clear();
  const std::vector<AABB> tetBoxes = currentTetBoxes(tets);
  const std::vector<AABB> triangleBoxes = currentTriangleBoxes(triangles);
  const auto leafStep = [&](int tet, int triangle) {
    if (AABB::overlaps(tetBoxes[static_cast<std::size_t>(tet)], triangleBoxes[static_cast<std::size_t>(triangle)])) {
      pairs.emplace_back(tet, triangle);
    }
  };
  const DualTreeVisitor<decltype(leafStep)> visitor(*tets.tree, tets.volumes->boxes, *triangles.tree,
                                                    triangles.volumes->boxes, leafStep);
  dualTreeTraversal(visitor, 0, 0);
}

void TetMeshBVTree::markTetsTouchingSurface(const TriMeshBVTree& triangles, std::vector<bool>& touching) const {
  const TriMeshView& view = triangles.view;
  markTets(*this, triangles, touching, [&](int tet, int triangle) {
    const int* v = tetVertices(tet);
    const auto corner = [&](int k) { return positions + 3 * static_cast<std::ptrdiff_t>(v[k]); };
    return tetIntersectsTriangleBoxed(corner(0), corner(1), corner(2), corner(3), cornerOf(view, triangle, 0),
                                      cornerOf(view, triangle, 1), cornerOf(view, triangle, 2));
  });
}

void TetMeshBVTree::markTetsTouchingTriMesh(const TriMeshBVTree& triangles, std::vector<bool>& touching) const {
  const std::vector<AABB> tetBoxesNow = currentTetBoxes(*this);
  const std::vector<AABB> triangleBoxes = currentTriangleBoxes(triangles);
  markTets(*this, triangles, touching, [&](int tet, int triangle) {
    return AABB::overlaps(tetBoxesNow[static_cast<std::size_t>(tet)], triangleBoxes[static_cast<std::size_t>(triangle)]);
  });
}

namespace {

// Whether triangle s of a and triangle t of b overlap (floating point).
bool trianglesOverlap(const TriMeshView& a, int s, const TriMeshView& b, int t) {
  return triangleTriangleOverlap(cornerOf(a, s, 0), cornerOf(a, s, 1), cornerOf(a, s, 2), cornerOf(b, t, 0),
                                 cornerOf(b, t, 1), cornerOf(b, t, 2)) != 0;
}

}  // namespace

void TriMeshBVTree::findOverlappingTrianglePairs(const TriMeshBVTree& other,
                                                 std::vector<std::pair<int, int>>& pairs) const {
  pairs.clear();
  const auto leafStep = [&](int s, int t) {
    if (trianglesOverlap(view, s, other.view, t)) pairs.emplace_back(s, t);
  };
  const DualTreeVisitor<decltype(leafStep)> visitor(*tree, volumes->boxes, *other.tree,
                                                    other.volumes->boxes, leafStep);
  dualTreeTraversal(visitor, 0, 0);
}

void TriMeshBVTree::findSelfOverlappingTrianglePairs(std::vector<std::pair<int, int>>& pairs) const {
  selfPairs(*this, pairs, {});
}

void TriMeshBVTree::findSelfIntersectingTrianglePairs(std::vector<std::pair<int, int>>& pairs) const {
  selfPairs(*this, pairs,
            [](const double* a, const double* b, const double* c, const double* d, const double* e,
               const double* f) { return trianglesIntersect(a, b, c, d, e, f) ? 1 : 0; });
}

namespace {

// The pairs the threads found, list(local) of every thread's record, sorted.
// No pair is found twice, so the sorted order is the same however the work
// was split.
template <class Locals, class List>
std::vector<std::pair<int, int>> sortedPairsOf(const Locals& found, const List& list) {
  std::size_t count = 0;
  for (const auto& local : found) count += list(local).size();
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(count);
  for (const auto& local : found) pairs.insert(pairs.end(), list(local).begin(), list(local).end());
  tbb::parallel_sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace

std::vector<std::pair<int, int>> crossingTrianglePairs(const TriMeshBVTree& first, const TriMeshBVTree& second) {
  const TriMeshView& a = first.view;
  const TriMeshView& b = second.view;
  tbb::enumerable_thread_specific<std::vector<std::pair<int, int>>> found;
  if (&first != &second) {
    const auto leafStep = [&](int s, int t) {
      if (trianglesOverlap(a, s, b, t)) found.local().emplace_back(s, t);
    };
    const DualTreeVisitor<decltype(leafStep)> visitor(*first.tree, first.volumes->boxes, *second.tree,
                                                      second.volumes->boxes, leafStep);
    runParallelTraversal(visitor);
  } else {
    // Each unordered pair of triangles comes once, in either order.
    const auto leafPair = [&](int s, int t) {
      for (int k = 0; k < 3; ++k) {
        if ((a.triangles.col(t).array() == a.triangles(k, s)).any()) return;
      }
      if (trianglesOverlap(a, s, a, t)) found.local().emplace_back(std::min(s, t), std::max(s, t));
    };
    const DualTreeVisitor<decltype(leafPair)> visitor(*first.tree, first.volumes->boxes, *first.tree,
                                                      first.volumes->boxes, leafPair);
    runParallelWalk([&](tbb::task_group& group) { parallelSelfTraversal(visitor, leafPair, 0, group); });
  }
  return sortedPairsOf(found, [](const std::vector<std::pair<int, int>>& local) -> const auto& { return local; });
}

CrossingTrianglePairs crossingTrianglePairsBothWays(const TriMeshBVTree& first, const TriMeshBVTree& second) {
  ORVANE_CHECK(&first != &second, "crossingTrianglePairsBothWays: a tree against itself");
  const TriMeshView& a = first.view;
  const TriMeshView& b = second.view;
  // A pair of leaves is reached in either walk exactly when their boxes
  // overlap, since every box holds its children's: one walk lists both.
  struct Found {
    std::vector<std::pair<int, int>> forward, backward;
  };
  tbb::enumerable_thread_specific<Found> found;
  const auto leafStep = [&](int s, int t) {
    const TriangleOverlapBothOrders overlap =
        triangleTriangleOverlapBothOrders(cornerOf(a, s, 0), cornerOf(a, s, 1), cornerOf(a, s, 2), cornerOf(b, t, 0),
                                          cornerOf(b, t, 1), cornerOf(b, t, 2));
    if (overlap.first == 0 && overlap.second == 0) return;
    Found& local = found.local();
    if (overlap.first != 0) local.forward.emplace_back(s, t);
    if (overlap.second != 0) local.backward.emplace_back(t, s);
  };
  const DualTreeVisitor<decltype(leafStep)> visitor(*first.tree, first.volumes->boxes, *second.tree,
                                                    second.volumes->boxes, leafStep);
  runParallelTraversal(visitor);
  CrossingTrianglePairs pairs;
  tbb::parallel_invoke(
      [&] { pairs.forward = sortedPairsOf(found, [](const Found& local) -> const auto& { return local.forward; }); },
      [&] { pairs.backward = sortedPairsOf(found, [](const Found& local) -> const auto& { return local.backward; }); });
  return pairs;
}

}  // namespace Orvane
