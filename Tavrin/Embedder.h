#pragma once
// Points that follow a deforming mesh: each point is tied to a tet (four
// vertices) or a triangle (three) by barycentric weights found once at rest,
// and its position is the weighted sum of those vertices' current positions.
// Also the weighted-sum evaluators that contacts and sliding attachments run
// on weight arrays of their own.
//
// Evaluation runs every frame for every embedded point: one parallel pass
// (grain 10) over the points, no allocation, the output overwritten.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Halden/volumetricMesh.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

class TetMeshBVTree;

/// Output positions: 3 x n, column i for point i; a Matrix3Xd, a mesh's view
/// or a pointsView of 3-vectors.
using PositionsOut = Eigen::Ref<Eigen::Matrix3Xd>;

/// Points embedded in a tet mesh: per point its tet, the tet's four vertex
/// indices in stored corner order and four float weights (weight k for index
/// k), with the vertex count of the mesh. Refers to no mesh after it is built.
class TetMeshEmbedding {
public:
  /// No points, numTetVerts 0.
  TetMeshEmbedding() = default;
  /// Copies the arrays. Lengths that differ are fatal; a vertex index outside
  /// 0 .. numTetVerts-1 throws std::runtime_error (stored data may be corrupt).
  TetMeshEmbedding(std::vector<Eigen::Vector4f> weights, std::vector<Eigen::Vector4i> indices,
                   std::vector<std::int32_t> tetIndices, std::int32_t numTetVerts);
  /// build(mesh, tree, points).
  TetMeshEmbedding(const VolumetricMesh& mesh, const TetMeshBVTree& tree, const PositionsRef& points);
  /// build with a tree over the mesh's own positions, discarded afterwards.
  TetMeshEmbedding(const VolumetricMesh& mesh, const PositionsRef& points);

  /// Embeds the 3 x n points: each gets the tet that holds it, or the nearest
  /// one (TetMeshBVTree::findEnclosingTet), with its weights relative to the
  /// tree's positions; a point outside the mesh keeps negative weights and
  /// follows its tet as the linear extension. In parallel. A point that no
  /// tet can take (NaN, or a mesh without sound tets) throws
  /// std::runtime_error naming the lowest such point; so does a tree over a
  /// mesh of another vertex count. The embedding is unchanged on failure.
  void build(const VolumetricMesh& mesh, const TetMeshBVTree& tree, const PositionsRef& points);

  /// Column i of `out` = Σ_k w_ik P[index_ik] for the 3 x numTetVerts tet
  /// positions P. `out` must have size() columns and P numTetVerts columns
  /// (fatal otherwise). Parallel.
  void computeEmbeddedPositions(PositionsOut out, const PositionsRef& tetPositions) const;
  /// The same into a new vector of size() points.
  std::vector<Eigen::Vector3d> embeddedPositions(const PositionsRef& tetPositions) const;

  /// The selected points in the order listed. A selector outside 0 ..
  /// size()-1 throws std::out_of_range.
  TetMeshEmbedding subset(Span<const int> selectors) const;
  /// No points, numTetVerts 0; capacities kept.
  void clear();

  std::size_t size() const { return weights_.size(); }
  std::int32_t numTetVerts() const { return numTetVerts_; }
  const std::vector<Eigen::Vector4f>& weights() const { return weights_; }
  const std::vector<Eigen::Vector4i>& indices() const { return indices_; }
  const std::vector<std::int32_t>& tetIndices() const { return tetIndices_; }

private:
  std::int32_t numTetVerts_ = 0;
  std::vector<Eigen::Vector4f> weights_;
  std::vector<Eigen::Vector4i> indices_;
  std::vector<std::int32_t> tetIndices_;
};

/// Points embedded in a triangle mesh: per point three float weights, the
/// triangle's three vertex indices (weight k for index k) and the triangle's
/// index, with the vertex count of the mesh.
class TriMeshEmbedding {
public:
  TriMeshEmbedding() = default;
  /// Takes the arrays over. The vertex-index and triangle-index arrays must
  /// have one entry per weight, and the vertex indices lie in 0 ..
  /// numTriVerts-1; std::runtime_error otherwise.
  TriMeshEmbedding(std::vector<Eigen::Vector3f> weights, std::vector<Eigen::Vector3i> baryVertexIndices,
                   std::vector<std::int32_t> triangleIndices, std::int32_t numTriVerts);

  /// Column i of `pointPositions` = Σ_k w_ik P[index_ik]; P must have
  /// numTriVerts columns and the output size() columns, else
  /// std::runtime_error and nothing is written. Parallel.
  void computeEmbeddedPositions(PositionsOut pointPositions, const PositionsRef& triangleMeshVertexPositions) const;
  /// The same into a new vector of size() points.
  std::vector<Eigen::Vector3d> embeddedPositions(const PositionsRef& triangleMeshVertexPositions) const;

  std::size_t size() const { return weights_.size(); }
  std::int32_t numTriVerts() const { return numTriVerts_; }
  const std::vector<Eigen::Vector3f>& weights() const { return weights_; }
  const std::vector<Eigen::Vector3i>& indices() const { return indices_; }
  const std::vector<std::int32_t>& triangleIndices() const { return triangleIndices_; }

private:
  std::int32_t numTriVerts_ = 0;
  std::vector<Eigen::Vector3f> weights_;
  std::vector<Eigen::Vector3i> indices_;
  std::vector<std::int32_t> triangleIndices_;
};

// Weighted sums over arrays held by the caller. In every form weights are
// widened to double, terms are added in corner order and the output is
// overwritten. Vertex indices are not checked: they must address `positions`.
// Array lengths that differ from the output's column count throw
// std::runtime_error before anything is written.

/// Point i = Σ_k weights[i][k] · positions[indices[i][k]], four corners.
void computeEmbeddedPoints(PositionsOut out, const PositionsRef& positions, Span<const Eigen::Vector4i> indices,
                           Span<const Eigen::Vector4d> weights);
/// The same with three corners.
void computeEmbeddedPoints(PositionsOut out, const PositionsRef& positions, Span<const Eigen::Vector3i> indices,
                           Span<const Eigen::Vector3d> weights);
/// Point i on triangle t = triangleIndices[i]: Σ_k weights[i][k] ·
/// positions[triangles[t][k]]. Triangle indices are not checked either.
void computeTriangleEmbeddedPoints(PositionsOut out, const PositionsRef& positions,
                                   Span<const Eigen::Vector3i> triangles, Span<const std::int32_t> triangleIndices,
                                   Span<const Eigen::Vector3f> weights);
/// One point, four or three corners.
Eigen::Vector3d embeddedPoint(const PositionsRef& positions, const Eigen::Vector4i& indices,
                              const Eigen::Vector4d& weights);
Eigen::Vector3d embeddedPoint(const PositionsRef& positions, const Eigen::Vector3i& indices,
                              const Eigen::Vector3d& weights);

/// Carries values given per triangle-mesh vertex to points embedded in the
/// mesh: s(i) = w0 source[c0] + w1 source[c1] (summed first) + w2 source[c2],
/// float weights widened to double and used as stored (a zero weight still
/// multiplies its value). Writes target[i] = s(i), or with `accumulate` adds
/// s(i) to it, for each of the n = weights.size() points, in parallel (grain
/// 10); entries of `target` from n on are untouched. A target shorter than n
/// or fewer index triples than weights throw std::runtime_error before
/// anything is written.
/// @note Corner indices must address `source`; they are not tested.
void interpolateEmbeddedValues(Span<double> target, Span<const double> source, Span<const Eigen::Vector3f> weights,
                               Span<const Eigen::Vector3i> cornerIndices, bool accumulate);

}  // namespace Orvane
