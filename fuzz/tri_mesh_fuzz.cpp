// Triangle meshes as a host application hands them over (positions and
// triangles of any values, indices within the vertices): the view's
// whole-mesh and per-triangle answers, stable normals, the adjacency with its
// pseudo-normals, every mesh check, and the closest-point tree.
//
// Input: vertex count - 1 (below 48), triangle count (below 64), the
// positions, the triangles' corners, then query points.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/ExactPredicates.h"
#include "Core/MeshChecks.h"
#include "Core/TriMeshAdjacency.h"
#include "Core/TriMeshView.h"
#include "FuzzInput.h"
#include "Halden/triangle.h"
#include "Tavrin/SpatialStructures.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;

bool allFinite(const std::vector<Vector3d>& points) {
  for (const Vector3d& p : points) {
    if (!p.allFinite()) return false;
  }
  return true;
}

void checkStableNormal(const Vector3d& p0, const Vector3d& p1, const Vector3d& p2) {
  const Orvane::StableNormal n = Orvane::stableTriangleNormal(p0, p1, p2);
  if (!n.valid) return;
  ORVANE_FUZZ_CHECK(p0.allFinite() && p1.allFinite() && p2.allFinite());
  ORVANE_FUZZ_CHECK(n.normal.allFinite());
  ORVANE_FUZZ_CHECK(std::abs(n.normal.norm() - 1.0) < 1e-12);
}

void checkVertexList(const std::vector<int>& vertices, int n) {
  for (int v : vertices) ORVANE_FUZZ_CHECK(v >= 0 && v < n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::limitThreads();
  static const bool predicates = (initExactPredicates(), true);
  (void)predicates;
  Orvane::fuzz::FuzzInput input(data, size);
  const int n = 1 + input.below(48);
  const int m = input.below(64);
  std::vector<Vector3d> positions(static_cast<std::size_t>(n));
  for (Vector3d& p : positions) p = input.point();
  std::vector<Vector3i> triangles(static_cast<std::size_t>(m));
  for (Vector3i& t : triangles) t = Vector3i(input.below(n), input.below(n), input.below(n));
  const Orvane::TriMeshView view(positions, triangles);
  const bool finite = allFinite(positions);

  // Whole-mesh answers.
  const Orvane::TriMeshView fromPointers(n, positions[0].data(), m, m > 0 ? triangles[0].data() : nullptr);
  ORVANE_FUZZ_CHECK(view.hash() == fromPointers.hash());
  const bool hasNaN = std::any_of(positions.begin(), positions.end(), [](const Vector3d& p) { return p.hasNaN(); });
  ORVANE_FUZZ_CHECK((view == fromPointers) == !hasNaN);
  (void)view.boundingBox();
  (void)view.meanSquaredEdgeLength();
  const Orvane::MeshComponents components = view.connectedComponents();
  ORVANE_FUZZ_CHECK(components.vertexComponent.size() == positions.size());
  int next = 0;  // numbered in order of each component's smallest vertex
  for (int c : components.vertexComponent) {
    ORVANE_FUZZ_CHECK(c >= 0 && c <= next);
    if (c == next) ++next;
  }
  ORVANE_FUZZ_CHECK(components.numComponents == next);
  ORVANE_FUZZ_CHECK(view.vertexAreas().size() == positions.size());

  // Per triangle.
  for (int t = 0; t < m; ++t) {
    (void)view.trianglePositions(t);
    (void)view.twiceTriangleArea(t);
    (void)view.triangleCentroid(t);
    for (int k = 0; k < 3; ++k) ORVANE_FUZZ_CHECK(view.localVertexIndex(triangles[t][k], t) <= k);
    checkStableNormal(positions[triangles[t][0]], positions[triangles[t][1]], positions[triangles[t][2]]);
  }
  std::vector<Vector3d> queries(4);
  for (Vector3d& q : queries) q = input.point();
  checkStableNormal(queries[0], queries[1], queries[2]);

  // Every mesh check; each names vertices of the mesh.
  for (const Orvane::MeshCheckEntry& entry : Orvane::meshCheckTable()) {
    std::vector<int> vertices;
    bool failed = false;
    entry.check(view, vertices, failed);
    checkVertexList(vertices, n);
  }
  (void)Orvane::meshVolume(view);

  // The adjacency, for manifold connectivity only.
  std::unique_ptr<Orvane::TriMeshAdjacency> adjacency;
  try {
    adjacency = std::make_unique<Orvane::TriMeshAdjacency>(view);
  } catch (const std::runtime_error& e) {
    ORVANE_FUZZ_CHECK(std::string(e.what()) == "TriMeshAdjacency only supports manifold geometry");
  }
  if (adjacency) {
    ORVANE_FUZZ_CHECK(adjacency->matches(view));
    for (int v = 0; v < n; ++v) {
      for (const int* t = adjacency->vertexTriangles(v).begin(); t != adjacency->vertexTriangles(v).end(); ++t) {
        ORVANE_FUZZ_CHECK(*t >= 0 && *t < m);
      }
      (void)view.vertexNormalSum(v, *adjacency);
      (void)view.vertexArea(v, *adjacency);
      (void)view.vertexPseudoNormal(v, *adjacency, {});
    }
    for (int t = 0; t < m; ++t) {
      for (int k = 0; k < 3; ++k) {
        const int across = adjacency->triangleNeighbors(t)[k];
        ORVANE_FUZZ_CHECK(across >= -1 && across < m);
        const auto [first, second] = adjacency->trianglesOfEdge(triangles[t][k], triangles[t][(k + 1) % 3]);
        ORVANE_FUZZ_CHECK(first >= -1 && first < m && second >= -1 && second < m);
        (void)view.edgePseudoNormal(triangles[t][k], triangles[t][(k + 1) % 3], *adjacency, {});
        (void)adjacency->ownsEdge(t, k);
      }
    }
  }

  // The closest-point tree and its pair queries.
  const Orvane::TriMeshBVTree tree(view);
  // Pairs of triangles on top of one another are decided in exact arithmetic,
  // which is slow: small meshes only, or the fuzzer learns little else.
  if (m <= 16) {
    std::vector<std::pair<int, int>> pairs;
    tree.findSelfOverlappingTrianglePairs(pairs);
    if (finite) tree.findSelfIntersectingTrianglePairs(pairs);
  }
  // Squared distances among points within 1e100 of the origin cannot
  // overflow: there a search with triangles always finds one. Within 1e3 the
  // distance is also that of every triangle tested on its own.
  const auto magnitude = [](const Vector3d& p) { return p.allFinite() ? p.norm() : INFINITY; };
  double meshMagnitude = 0.0;
  for (const Vector3d& p : positions) meshMagnitude = std::max(meshMagnitude, magnitude(p));
  for (const Vector3d& q : queries) {
    const double largest = std::max(meshMagnitude, magnitude(q));
    const bool ordinary = m > 0 && largest < 1e100;
    if (m > 0) {
      try {
        const Orvane::ClosestPointResult free = tree.closestPointFromHint(q, 0);
        ORVANE_FUZZ_CHECK(free.triangleIndex >= 0 && free.triangleIndex < m);
      } catch (int code) {
        ORVANE_FUZZ_CHECK(code == -1 && !ordinary);
      }
    }
    if (!adjacency) continue;
    try {
      const Orvane::ClosestPointResult found = tree.closestPoint(*adjacency, q, 0, 1e300);
      ORVANE_FUZZ_CHECK(m > 0 && !q.hasNaN());
      ORVANE_FUZZ_CHECK(found.triangleIndex >= 0 && found.triangleIndex < m);
      if (largest < 1e3) {
        double nearest = INFINITY;
        for (const Vector3i& t : triangles) {
          const auto c = closestPointOnTriangle(q, positions[t[0]], positions[t[1]], positions[t[2]]);
          nearest = std::min(nearest, (c.point - q).norm());
        }
        ORVANE_FUZZ_CHECK(std::abs(found.distance - nearest) <= 1e-9 * (1 + nearest));
      }
    } catch (int code) {
      ORVANE_FUZZ_CHECK(code == -1 && !ordinary);
    }
  }
  return 0;
}
