/*
 * Turns a triangle list into two tables, the triangles around each vertex and the triangle across
 * each edge, and answers neighbourhood queries from them. Building checks the indices, then pairs
 * equal edges in sorted order, then groups triangles by vertex with a counting sort. The tables
 * hold triangle numbers only; corners are still read through a map into the caller's array, so
 * tables and array must go on describing the same triangles. The view's queries at the end walk a
 * vertex group or an edge's pair of triangles and take the positions from the view.
 */
#include "Core/TriMeshAdjacency.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "Core/ErrorHandling.h"
#include "Core/TriangleEdges.h"

namespace Orvane {

TriMeshAdjacency::TriMeshAdjacency(const TriangleMap& t, int numVertices)
    : triangles(t.data(), 3, t.cols()) {
  build(numVertices);
}

TriMeshAdjacency::TriMeshAdjacency(const TriMeshView& mesh)
    : TriMeshAdjacency(mesh.triangles, mesh.numVertices()) {}

TriMeshAdjacency::TriMeshAdjacency(TriMeshAdjacency&& other, const TriangleMap& t)
    : vertexToTriangles(std::move(other.vertexToTriangles)),
      neighbors(std::move(other.neighbors)),
      triangles(t.data(), 3, t.cols()) {}

TriMeshAdjacency& TriMeshAdjacency::operator=(const TriMeshAdjacency& other) {
  if (this == &other) return *this;
  vertexToTriangles = other.vertexToTriangles;
  neighbors = other.neighbors;
  // Assigning a map would copy the viewed values; rebind it instead.
  new (&triangles) TriangleMap(other.triangles.data(), 3, other.triangles.cols());
  return *this;
}

TriMeshAdjacency& TriMeshAdjacency::operator=(TriMeshAdjacency&& other) noexcept {
  vertexToTriangles = std::move(other.vertexToTriangles);
  neighbors = std::move(other.neighbors);
  new (&triangles) TriangleMap(other.triangles.data(), 3, other.triangles.cols());
  return *this;
}

void TriMeshAdjacency::reset(const TriangleMap& t, int numVertices) {
  // The map is rebound first because build reads the corners through it.
  new (&triangles) TriangleMap(t.data(), 3, t.cols());
  build(numVertices);
}

// Corners and edges share one numbering, slot s = 3t + k: slot 7 is corner 1 of triangle 2, and
// also that triangle's edge 1.
void TriMeshAdjacency::build(int n) {
  const int m = narrow<int>(triangles.cols());
  // The product is formed in 64 bits so that narrow sees the true value; up to 715827882 triangles
  // fit.
  const int slots = narrow<int>(std::int64_t{3} * m);
  ORVANE_CHECK(n >= 0, "TriMeshAdjacency needs a non-negative vertex count, got {}", n);
  const int* corner = triangles.data();
  // This must come before the sort and the counting below, which use the corners as array
  // positions.
  for (int s = 0; s < slots; ++s)
    ORVANE_CHECK(corner[s] >= 0 && corner[s] < n,
                 "Triangle {} has vertex index {} outside 0..{}", s / 3, corner[s], n - 1);

  // Equal edges are adjacent in the sorted slots; pair them. A third slot of
  // the same edge means more than two triangles meet there.
  using Slots = detail::SortedEdgeSlots;
  const Slots edges = detail::sortEdgeSlots(triangles, n);
  neighbors.assign(m, Eigen::Vector3i::Constant(-1));
  for (int v = 0; v < n; ++v) {
    const std::uint64_t* begin = edges.records.data() + edges.bucketStart[v];
    const std::uint64_t* end = edges.records.data() + edges.bucketStart[v + 1];
    // e is the second record of a candidate pair and e[-1] the first, so the scan starts one past
    // the beginning. An empty bucket starts at its end and is skipped.
    for (const std::uint64_t* e = begin + (begin == end ? 0 : 1); e < end;) {
      const int high = Slots::largerVertex(*e);
      if (Slots::largerVertex(e[-1]) != high) {
        ++e;
        continue;
      }
      const int s0 = Slots::slot(e[-1]), s1 = Slots::slot(*e);
      // Slots 2 and 4, for example, are edge 2 of triangle 0 and edge 1 of triangle 1, so
      // neighbors[0][2] becomes 1 and neighbors[1][1] becomes 0. Edges that find no partner keep
      // the -1 from above.
      neighbors[s0 / 3][s0 % 3] = s1 / 3;
      neighbors[s1 / 3][s1 % 3] = s0 / 3;
      ORVANE_CHECK(e + 1 == end || Slots::largerVertex(e[1]) != high,
                   "TriMeshAdjacency only supports manifold geometry");
      // Both records are used up, so the next candidate pair is e + 1 and e + 2.
      e += 2;
    }
  }

  // Vertex groups by counting; visiting triangles in order keeps each group
  // ascending.
  std::vector<int>& offsets = vertexToTriangles.offsets;
  std::vector<int>& indices = vertexToTriangles.indices;
  offsets.assign(static_cast<std::size_t>(n) + 1, 0);
  // Counting one place to the right makes the running sum leave the start of group v in offsets[v]
  // and its end in offsets[v + 1]. Triangles (0,1,2) and (2,1,3) give 0,1,2,2,1 and then
  // 0,1,3,5,6, so group 2 is entries 3 and 4.
  for (int s = 0; s < slots; ++s) ++offsets[corner[s] + 1];
  for (int v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  indices.assign(slots, 0);
  // The fill advances a copy of the group starts, as offsets itself must stay intact for later
  // lookups.
  std::vector<int> cursor(offsets.begin(), offsets.end() - 1);
  for (int t = 0; t < m; ++t)
    for (int k = 0; k < 3; ++k) indices[cursor[corner[3 * t + k]]++] = t;
}

// Filters the group of i for triangles that also contain j, so the cost grows with the number of
// triangles around i.
std::pair<int, int> TriMeshAdjacency::trianglesOfEdge(int i, int j) const {
  std::pair<int, int> result(-1, -1);
  for (const int t : vertexTriangles(i)) {
    if (triangles(0, t) != j && triangles(1, t) != j && triangles(2, t) != j) continue;
    if (result.first == -1)
      result.first = t;
    else
      result.second = t;
  }
  return result;
}

// Compares index values, not addresses, so a copy of the same triangles elsewhere matches. The
// counts are compared first, which keeps the loop inside both arrays.
bool TriMeshAdjacency::matches(const TriMeshView& mesh) const {
  if (mesh.triangles.cols() != triangles.cols()) return false;
  const Eigen::Index count = 3 * triangles.cols();
  for (Eigen::Index i = 0; i < count; ++i)
    if (mesh.triangles.data()[i] != triangles.data()[i]) return false;
  return mesh.numVertices() >= 0 && mesh.numVertices() == numVertices();
}

// The view's neighbourhood queries.

namespace {

// A vector whose squared length is not above zero comes back unchanged, so a triangle without area
// adds nothing to a sum instead of a NaN.
Eigen::Vector3d unitOrZero(const Eigen::Vector3d& v) {
  const double length2 = v.squaredNorm();
  return length2 > 0.0 ? Eigen::Vector3d(v / std::sqrt(length2)) : v;
}

}  // namespace

Eigen::Vector3d TriMeshView::vertexNormalSum(int v, const TriMeshAdjacency& adjacency) const {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const int t : adjacency.vertexTriangles(v)) sum += triangleCrossProduct(t);
  return sum;
}

float TriMeshView::vertexArea(int v, const TriMeshAdjacency& adjacency) const {
  float sum = 0.0f;
  for (const int t : adjacency.vertexTriangles(v)) sum += static_cast<float>(twiceTriangleArea(t));
  // The sum holds doubled areas, so a third of the area is a sixth of it. vertexAreas takes its
  // lengths in float rather than double, so the two can differ in the last digits.
  return sum * 0.16666667f;
}

Eigen::Vector3d TriMeshView::edgePseudoNormal(int i, int j, const TriMeshAdjacency& adjacency,
                                              std::function<bool(int)> filter) const {
  const auto [t0, t1] = adjacency.trianglesOfEdge(i, j);
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  // The -1 test comes first, so the filter is called with real triangle numbers only. Unit normals
  // make both sides count equally, whatever their areas.
  for (const int t : {t0, t1})
    if (t != -1 && (!filter || filter(t))) sum += unitOrZero(triangleCrossProduct(t));
  return unitOrZero(sum);
}

Eigen::Vector3d TriMeshView::vertexPseudoNormal(int v, const TriMeshAdjacency& adjacency,
                                                std::function<bool(int)> filter) const {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const int t : adjacency.vertexTriangles(v)) {
    if (filter && !filter(t)) continue;
    const int k = localVertexIndex(v, t);
    const Eigen::Vector3d p = positions.col(v);
    // Stepping k + 1 and k + 2 modulo 3 gives the two other corners; for k = 2 they are corners 0
    // and 1.
    const Eigen::Vector3d a = positions.col(triangles((k + 1) % 3, t)) - p;
    const Eigen::Vector3d b = positions.col(triangles((k + 2) % 3, t)) - p;
    // Not clamped: a degenerate corner yields NaN rather than a made-up angle.
    const double angle = std::acos(a.dot(b) / (a.norm() * b.norm()));
    // Weighting by angle makes the result independent of how a flat face is cut up: a 90 degree
    // corner split into two of 45 degrees contributes the same.
    sum += angle * unitOrZero(triangleCrossProduct(t));
  }
  return unitOrZero(sum);
}

}  // namespace Orvane
