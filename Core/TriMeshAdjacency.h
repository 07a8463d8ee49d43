#pragma once
// Triangles around each vertex and the neighbour across each triangle edge of a
// manifold triangle mesh. Built once per connectivity, then read from any
// number of threads.

#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Core/IndexGroups.h"
#include "Core/TriMeshView.h"

namespace Orvane {

class TriMeshAdjacency {
public:
  using TriangleMap = TriMeshView::TriangleMap;

  /// Group v: the triangles with v as a corner, ascending (a triangle with v at
  /// two corners is listed twice). The vertex count is the number of groups.
  IndexGroups vertexToTriangles;
  /// Entry k of triangle t: the triangle across edge k (corner k to corner
  /// (k + 1) mod 3), or -1 when no other triangle has that edge. Triangles that
  /// share an edge are linked whether or not their orientations agree.
  std::vector<Eigen::Vector3i> neighbors;
  /// The triangles the tables were built from; not owned, kept alive and
  /// unchanged by the owner for the adjacency's lifetime.
  TriangleMap triangles;

  /// Builds all tables. An edge shared by three or more triangles raises the
  /// check failure "TriMeshAdjacency only supports manifold geometry"; an index
  /// outside 0..numVertices-1 raises a check failure naming it.
  TriMeshAdjacency(const TriangleMap& triangles, int numVertices);
  explicit TriMeshAdjacency(const TriMeshView& mesh);
  /// Takes over `other`'s tables without rebuilding, reading `triangles` from
  /// now on; `triangles` must hold the same triangles.
  TriMeshAdjacency(TriMeshAdjacency&& other, const TriangleMap& triangles);
  TriMeshAdjacency(const TriMeshAdjacency&) = default;
  TriMeshAdjacency(TriMeshAdjacency&&) = default;
  TriMeshAdjacency& operator=(const TriMeshAdjacency& other);
  TriMeshAdjacency& operator=(TriMeshAdjacency&& other) noexcept;

  /// Replaces the stored map and rebuilds the tables in place. After a failure
  /// the object must be rebuilt or discarded before any query.
  void reset(const TriangleMap& triangles, int numVertices);

  int numVertices() const { return vertexToTriangles.numGroups(); }
  IndexRange vertexTriangles(int v) const { return vertexToTriangles.group(v); }
  Eigen::Vector3i triangleNeighbors(int t) const { return neighbors[t]; }
  /// The (at most two) triangles of edge (i, j), lower first, -1 where there
  /// is none; with i == j, the first two triangles around i.
  std::pair<int, int> trianglesOfEdge(int i, int j) const;
  /// True for exactly one (t, k) per edge: the higher-numbered triangle of an
  /// interior edge, the only triangle of a boundary edge.
  bool ownsEdge(int t, int k) const { return neighbors[t][k] < t; }
  /// Whether `mesh` has the triangles and the vertex count this was built for.
  bool matches(const TriMeshView& mesh) const;

private:
  void build(int numVertices);
};

}  // namespace Orvane
