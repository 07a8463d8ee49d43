#pragma once
// Points bound once to a triangle mesh and placed again on the deformed mesh.
// Each point keeps its anchor (the closest point on its triangle, as
// barycentric weights) and its weights in a virtual tet (p0, p1, p2, p0 + n̂)
// on the triangle, n̂ the unit normal: the in-plane part follows the
// triangle's deformation and the point keeps its signed distance w3 from the
// triangle's plane. The stabilised wrap remembers the last trustworthy normal
// of each point's triangle, so that points do not jump when a triangle
// collapses.

#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

/// One bound point. Weights are stored in single precision.
struct TriWrappedPoint {
  /// Weights of the point in the tet (p0, p1, p2, p0 + n̂) at binding time;
  /// w3 is the signed distance from the triangle's plane, positive on the
  /// normal's side.
  Eigen::Vector4f wrapWeights = Eigen::Vector4f::Zero();
  /// The triangle's vertices in the mesh's order.
  Eigen::Vector3i triVertices = Eigen::Vector3i::Zero();
  /// The anchor's barycentric weights, one per entry of triVertices.
  Eigen::Vector3f anchorWeights = Eigen::Vector3f::Zero();
  int triangle = 0;
};

/// Binds point q to triangle t. The anchor is q's closest point on the
/// triangle. A triangle too flat for finite tet weights (zero area) binds the
/// point to its anchor: wrapWeights (a0, a1, a2, 0). Throws std::runtime_error
/// for a triangle index outside the mesh, a point that is not finite, or
/// corners that are not.
TriWrappedPoint wrapPointOnTriangle(const TriMeshView& mesh, int triangle, const Eigen::Vector3d& point);
/// The point moved onto its anchor: wrapWeights (a0, a1, a2, 0).
TriWrappedPoint flattenToAnchor(const TriWrappedPoint& point);

/// Bound points and their anchors and velocities. Bulk evaluations check
/// their buffers first and write nothing when one has the wrong size;
/// single-point queries check nothing (i < size(), positions of the wrapped
/// mesh). Loops run in parallel over the points.
class TriMeshWrap {
public:
  TriMeshWrap() = default;
  /// Binds every point (3 x n) to its closest triangle of the mesh; `tree` is
  /// a tree over `mesh`. A point that is not finite, or points with a mesh
  /// without triangles, throw std::runtime_error.
  TriMeshWrap(const TriMeshView& mesh, const TriMeshBVTree& tree, const PositionsRef& points);
  /// Binds world point i to the embedding's triangle of point i, with the
  /// embedding's weights as its anchor: the anchor is the embedded point, the
  /// tet weights describe the world point. Counts that differ throw "size
  /// mismatch between anchor points and world points"; points and triangles
  /// as for wrapPointOnTriangle.
  TriMeshWrap(const TriMeshView& mesh, const TriMeshEmbedding& anchorEmbedding,
              const std::vector<Eigen::Vector3d>& pointsWorld);
  /// Stores the records and the wrapped mesh's vertex count as they are.
  TriMeshWrap(std::vector<TriWrappedPoint>&& points, int numTriVerts);

  std::size_t size() const { return points_.size(); }
  int numTriVerts() const { return numTriVerts_; }
  const std::vector<TriWrappedPoint>& points() const { return points_; }

  /// a0 X[i0] + a1 X[i1] + a2 X[i2] for point i.
  Eigen::Vector3d anchorPosition(int i, const PositionsRef& meshPositions) const;
  /// Writes (or with accumulate adds) every anchor into its column of
  /// `pointPositions`, which has size() columns.
  void computeAnchorPositions(const PositionsRef& meshPositions, PositionsOut pointPositions,
                              bool accumulate) const;
  std::vector<Eigen::Vector3d> computeAnchorPositions(const PositionsRef& meshPositions) const;
  /// The velocity of point i: the corners' velocities blended with
  /// (w0 + w3, w1, w2), plus w3 times the rate of the unnormalised normal over
  /// its length when the triangle has a trustworthy normal. The rate is not
  /// projected off the normal, so a triangle whose area changes also moves the
  /// point along its normal.
  Eigen::Vector3d pointVelocity(int i, const PositionsRef& meshPositions,
                                const PositionsRef& vertexVelocities) const;
  /// The anchors as an embedding over numTriVerts() vertices.
  TriMeshEmbedding anchorEmbedding() const;

protected:
  /// Throws "mesh vertex buffer doesn't have expected dimensions ({} instead of {})".
  void checkMeshPositions(const PositionsRef& meshPositions) const;
  /// Throws "points vertex buffer doesn't have expected dimensions ({} instead of {})".
  void checkPointPositions(Eigen::Index count) const;

  int numTriVerts_ = 0;
  std::vector<TriWrappedPoint> points_;
};

class StabilizedTriMeshWrap : public TriMeshWrap {
public:
  StabilizedTriMeshWrap() = default;
  /// Takes over the wrap's points (leaving its vector empty) and sets each
  /// safe normal to the unit normal of the point's triangle on `mesh`, or to
  /// its raw cross product when that is zero.
  StabilizedTriMeshWrap(TriMeshWrap&& wrap, const TriMeshView& mesh);
  /// Takes over the wrap's points and the stored safe normals, one per point
  /// (a count that differs throws std::runtime_error).
  StabilizedTriMeshWrap(TriMeshWrap&& wrap, std::vector<Eigen::Vector3d>&& safeNormals);

  /// The position of point i: (w0 + w3) p0 + w1 p1 + w2 p2 + w3 n̂, n̂ the
  /// triangle's stable unit normal when valid (which then becomes the safe
  /// normal), else the safe normal.
  Eigen::Vector3d computePosition(int i, const PositionsRef& meshPositions);
  Eigen::Vector3d computePosition(int i, Eigen::Vector3d& safeNormal, const PositionsRef& meshPositions) const;
  /// computePosition(i) and, in `velocity`, pointVelocity(i), from one
  /// evaluation of the triangle's stable normal.
  Eigen::Vector3d computePosition(int i, const PositionsRef& meshPositions, const PositionsRef& vertexVelocities,
                                  Eigen::Vector3d& velocity);
  void computePositions(PositionsOut pointPositions, const PositionsRef& meshPositions, bool accumulate);
  /// The same with safe normals (3 x size()) held by the caller.
  void computePositions(PositionsOut pointPositions, PositionsOut safeNormals, const PositionsRef& meshPositions,
                        bool accumulate) const;
  std::vector<Eigen::Vector3d> computePositions(const PositionsRef& meshPositions);

  const std::vector<Eigen::Vector3d>& safeNormals() const { return safeNormals_; }

private:
  std::vector<Eigen::Vector3d> safeNormals_;
};

}  // namespace Orvane
