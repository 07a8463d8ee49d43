// Pair queries over two trees or one: touching triangles, tets against
// triangles.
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

}  // namespace

void TriMeshBVTree::findOverlappingTrianglePairs(const TriMeshBVTree& other,
                                                 std::vector<std::pair<int, int>>& pairs) const {
  pairs.clear();
  const TriMeshView& a = view;
  const TriMeshView& b = other.view;
  const auto leafStep = [&](int s, int t) {
    if (triangleTriangleOverlap(cornerOf(a, s, 0), cornerOf(a, s, 1), cornerOf(a, s, 2),
                                cornerOf(b, t, 0), cornerOf(b, t, 1), cornerOf(b, t, 2))) {
      pairs.emplace_back(s, t);
    }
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

}  // namespace Orvane
