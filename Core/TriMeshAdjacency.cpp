#include "Core/TriMeshAdjacency.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

// One triangle edge while building: the larger vertex and the edge's slot
// 3 t + k; the smaller vertex is implied by the bucket it sits in.
struct EdgeSlot {
  int highVertex;
  int slot;
};

}  // namespace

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
  new (&triangles) TriangleMap(t.data(), 3, t.cols());
  build(numVertices);
}

void TriMeshAdjacency::build(int n) {
  const int m = narrow<int>(triangles.cols());
  const int slots = narrow<int>(std::int64_t{3} * m);
  ORVANE_CHECK(n >= 0, "TriMeshAdjacency needs a non-negative vertex count, got {}", n);
  const int* corner = triangles.data();
  for (int s = 0; s < slots; ++s)
    ORVANE_CHECK(corner[s] >= 0 && corner[s] < n,
                 "Triangle {} has vertex index {} outside 0..{}", s / 3, corner[s], n - 1);

  // Edges bucketed by their smaller vertex, each bucket sorted by the larger:
  // the same order as sorting all edges by (smaller, larger), in linear time.
  std::vector<int> bucketStart(static_cast<std::size_t>(n) + 1, 0);
  auto edgeEnds = [corner](int s) {
    const int a = corner[s], b = corner[s - s % 3 + (s % 3 + 1) % 3];
    return std::make_pair(std::min(a, b), std::max(a, b));
  };
  for (int s = 0; s < slots; ++s) ++bucketStart[edgeEnds(s).first + 1];
  for (int v = 0; v < n; ++v) bucketStart[v + 1] += bucketStart[v];
  std::vector<EdgeSlot> edges(slots);
  {
    std::vector<int> cursor(bucketStart.begin(), bucketStart.end() - 1);
    for (int s = 0; s < slots; ++s) {
      const auto ends = edgeEnds(s);
      edges[cursor[ends.first]++] = {ends.second, s};
    }
  }

  neighbors.assign(m, Eigen::Vector3i::Constant(-1));
  for (int v = 0; v < n; ++v) {
    EdgeSlot* begin = edges.data() + bucketStart[v];
    EdgeSlot* end = edges.data() + bucketStart[v + 1];
    std::sort(begin, end, [](const EdgeSlot& a, const EdgeSlot& b) {
      return a.highVertex < b.highVertex || (a.highVertex == b.highVertex && a.slot < b.slot);
    });
    // Pair equal edges; a third record of the same edge means more than two
    // triangles meet there.
    for (EdgeSlot* e = begin + (begin == end ? 0 : 1); e < end;) {
      const EdgeSlot& e0 = e[-1];
      const EdgeSlot& e1 = e[0];
      if (e0.highVertex != e1.highVertex) {
        ++e;
        continue;
      }
      neighbors[e0.slot / 3][e0.slot % 3] = e1.slot / 3;
      neighbors[e1.slot / 3][e1.slot % 3] = e0.slot / 3;
      ORVANE_CHECK(e + 1 == end || e[1].highVertex != e1.highVertex,
                   "TriMeshAdjacency only supports manifold geometry");
      e += 2;
    }
  }

  // Vertex groups by counting; visiting triangles in order keeps each group
  // ascending.
  std::vector<int>& offsets = vertexToTriangles.offsets;
  std::vector<int>& indices = vertexToTriangles.indices;
  offsets.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int s = 0; s < slots; ++s) ++offsets[corner[s] + 1];
  for (int v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  indices.assign(slots, 0);
  std::vector<int> cursor(offsets.begin(), offsets.end() - 1);
  for (int s = 0; s < slots; ++s) indices[cursor[corner[s]]++] = s / 3;
}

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

bool TriMeshAdjacency::matches(const TriMeshView& mesh) const {
  if (mesh.triangles.cols() != triangles.cols()) return false;
  const Eigen::Index count = 3 * triangles.cols();
  for (Eigen::Index i = 0; i < count; ++i)
    if (mesh.triangles.data()[i] != triangles.data()[i]) return false;
  return mesh.numVertices() >= 0 && mesh.numVertices() == numVertices();
}

// The view's neighbourhood queries.

namespace {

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
  return sum * 0.16666667f;
}

Eigen::Vector3d TriMeshView::edgePseudoNormal(int i, int j, const TriMeshAdjacency& adjacency,
                                              std::function<bool(int)> filter) const {
  const auto [t0, t1] = adjacency.trianglesOfEdge(i, j);
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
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
    const Eigen::Vector3d a = positions.col(triangles((k + 1) % 3, t)) - p;
    const Eigen::Vector3d b = positions.col(triangles((k + 2) % 3, t)) - p;
    // Not clamped: a degenerate corner yields NaN rather than a made-up angle.
    const double angle = std::acos(a.dot(b) / (a.norm() * b.norm()));
    sum += angle * unitOrZero(triangleCrossProduct(t));
  }
  return unitOrZero(sum);
}

}  // namespace Orvane
