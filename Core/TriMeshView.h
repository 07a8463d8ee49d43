#pragma once
// The triangle mesh as the engine passes it around: a non-owning view of a
// vertex-position array and a triangle array (TriMeshView), the owning record
// behind many views (TriMeshData), and the stable normal of one triangle.
//
// Orientation convention of the whole engine: corners counter-clockwise seen
// from the side the normal points to; normal direction (p1 - p0) x (p2 - p0).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "Core/Span.h"

namespace Orvane {

class TriMeshAdjacency;

/// Per-vertex component numbers; components are numbered 0, 1, ... in
/// increasing order of their smallest vertex.
struct MeshComponents {
  std::vector<int> vertexComponent;
  int numComponents = 0;
};

/// A triangle's unit normal and whether it can be trusted; when `valid` is
/// false the normal is the placeholder (1, 0, 0) and must not be used.
struct StableNormal {
  Eigen::Vector3d normal;
  bool valid;
};

/// Two maps over arrays that lie elsewhere: positions (3 x n doubles, column i
/// is vertex i) and triangles (3 x m ints, column t holds the corners of
/// triangle t). Copying copies the maps only; whoever builds the view keeps both
/// arrays alive and unchanged while it is used.
///
/// @note Triangle indices must lie in 0..n-1. The view never tests them; no
///       method may be given a mesh that breaks this.
class TriMeshView {
public:
  using PositionMap = Eigen::Map<const Eigen::Matrix<double, 3, Eigen::Dynamic>>;
  using TriangleMap = Eigen::Map<const Eigen::Matrix<int, 3, Eigen::Dynamic>>;

  PositionMap positions;
  TriangleMap triangles;

  /// Counts beyond the int range throw Orvane::narrowing_error.
  TriMeshView(const std::vector<Eigen::Vector3d>& positions,
              const std::vector<Eigen::Vector3i>& triangles);
  /// A negative count raises a check failure.
  TriMeshView(int numVertices, const double* positions, int numTriangles, const int* triangles);
  TriMeshView(const PositionMap& positions, const TriangleMap& triangles);
  TriMeshView(Span<const Eigen::Vector3d> positions, Span<const Eigen::Vector3i> triangles);

  TriMeshView(const TriMeshView&) = default;
  /// Rebinds both maps; never writes into the viewed arrays.
  TriMeshView& operator=(const TriMeshView& other);

  int numVertices() const { return static_cast<int>(positions.cols()); }
  int numTriangles() const { return static_cast<int>(triangles.cols()); }

  /// Column k is the position of corner k of triangle t.
  Eigen::Matrix3d trianglePositions(int t) const {
    Eigen::Matrix3d p;
    for (int k = 0; k < 3; ++k) p.col(k) = positions.col(triangles(k, t));
    return p;
  }
  /// (p1 - p0) x (p2 - p0); its length is twice the area.
  Eigen::Vector3d triangleCrossProduct(int t) const {
    const Eigen::Vector3d p0 = positions.col(triangles(0, t));
    return (positions.col(triangles(1, t)) - p0).cross(positions.col(triangles(2, t)) - p0);
  }
  double twiceTriangleArea(int t) const { return triangleCrossProduct(t).norm(); }
  Eigen::Vector3d triangleCentroid(int t) const {
    return (positions.col(triangles(0, t)) + positions.col(triangles(1, t)) +
            positions.col(triangles(2, t))) /
           3.0;
  }
  /// w0 p0 + w1 p1 + w2 p2; the weights are neither normalised nor tested.
  Eigen::Vector3d pointFromBarycentric(int t, const Eigen::Vector3d& w) const {
    return w[0] * positions.col(triangles(0, t)) + w[1] * positions.col(triangles(1, t)) +
           w[2] * positions.col(triangles(2, t));
  }
  /// The first corner k of triangle t that is vertex v, or -1.
  int localVertexIndex(int v, int t) const {
    for (int k = 0; k < 3; ++k)
      if (triangles(k, t) == v) return k;
    return -1;
  }

  /// Per-coordinate minimum and maximum over all vertices, used or not; an
  /// empty box for a view without vertices. Positions should be finite.
  Eigen::AlignedBox3d boundingBox() const;
  /// Content hash of positions then indices. Stored in users' scenes to key
  /// cached data: the value must never change. 0.0 and -0.0 hash alike.
  std::uint64_t hash() const;
  /// Sum of the squared lengths of the three edges of every triangle, divided
  /// by 3m (an edge of two triangles counts twice); NaN without triangles.
  double meanSquaredEdgeLength() const;
  MeshComponents connectedComponents() const;
  /// n floats: each vertex gets a third of the area of every triangle it is a
  /// corner of, accumulated in single precision.
  std::vector<float> vertexAreas() const;
  /// Equal counts, equal coordinates (floating-point ==: 0.0 equals -0.0, NaN
  /// equals nothing) and equal indices.
  bool operator==(const TriMeshView& other) const;
  bool operator!=(const TriMeshView& other) const { return !(*this == other); }

  // Neighbourhood queries; `adjacency` must have been built for this mesh.

  /// Sum of the cross products of the triangles around v (area-weighted, not
  /// normalised); zero for a vertex in no triangle.
  Eigen::Vector3d vertexNormalSum(int v, const TriMeshAdjacency& adjacency) const;
  /// A third of the area of the triangles around v, summed in single precision.
  float vertexArea(int v, const TriMeshAdjacency& adjacency) const;
  /// Normalised sum of the unit normals of the (at most two) triangles on edge
  /// (i, j) that `filter` admits (all when it is empty); zero when none does.
  Eigen::Vector3d edgePseudoNormal(int i, int j, const TriMeshAdjacency& adjacency,
                                   std::function<bool(int)> filter = {}) const;
  /// Normalised angle-weighted sum of the unit normals of the triangles around v
  /// that `filter` admits; zero when none does.
  /// @note Not finite when a triangle has a zero-length edge at v.
  Eigen::Vector3d vertexPseudoNormal(int v, const TriMeshAdjacency& adjacency,
                                     std::function<bool(int)> filter = {}) const;
};

/// A named triangle mesh owning its positions and triangles.
class TriMeshData {
public:
  std::string name;
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector3i> triangles;

  TriMeshData() = default;
  /// Moves both vectors in; the sources are left empty.
  TriMeshData(std::vector<Eigen::Vector3d>&& positions, std::vector<Eigen::Vector3i>&& triangles);
  /// One position per column of `positions` (3 x n), one triangle per column of
  /// `triangles` (3 x m).
  TriMeshData(const Eigen::Ref<const Eigen::Matrix3Xd, 0, Eigen::OuterStride<>>& positions,
              const Eigen::Ref<const Eigen::Matrix<int, 3, Eigen::Dynamic>, 0, Eigen::OuterStride<>>&
                  triangles);

  /// Replaces the mesh, keeps the name, and leaves both arguments empty with no
  /// storage.
  void setMesh(std::vector<Eigen::Vector3d>&& positions, std::vector<Eigen::Vector3i>&& triangles);
  /// A view of this record's vectors, valid until either changes.
  TriMeshView view() const { return TriMeshView(positions, triangles); }
  /// Positions (exact) and triangles equal; the name is not compared.
  bool operator==(const TriMeshData& other) const;
  bool operator!=(const TriMeshData& other) const { return !(*this == other); }
};

/// Unit normal of the triangle (p0, p1, p2), invalid when an edge is too short
/// for the magnitude of the coordinates, a coordinate is not finite, or a corner
/// is almost a straight angle. A triangle with one tiny angle stays valid.
StableNormal stableTriangleNormal(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                  const Eigen::Vector3d& p2);

/// 3 x k: column i is positions[indices[i]]. An index outside the vector
/// raises a check failure.
Eigen::Matrix3Xd gatherPositions(const std::vector<Eigen::Vector3d>& positions,
                                 const std::vector<int>& indices);
/// The listed triangles in list order. An index outside the vector raises a
/// check failure.
std::vector<Eigen::Vector3i> gatherTriangles(const std::vector<Eigen::Vector3i>& triangles,
                                             const std::vector<int>& indices);
/// One element per column.
std::vector<Eigen::Vector3d> columnsToVector(
    const Eigen::Ref<const Eigen::Matrix3Xd, 0, Eigen::OuterStride<>>& columns);
std::vector<Eigen::Vector3i> columnsToVector(
    const Eigen::Ref<const Eigen::Matrix<int, 3, Eigen::Dynamic>, 0, Eigen::OuterStride<>>& columns);

}  // namespace Orvane
