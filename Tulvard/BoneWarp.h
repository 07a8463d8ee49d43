#pragma once
// The numeric side of the bone warp: landmark points from a painted map on
// a bone's triangle mesh, and per bone the tet mesh, embedding, handles and
// bounded biharmonic weights that skin it with one transform per landmark.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Core/TriMeshView.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Embedder.h"
#include "Tulvard/HarmonicWarper.h"

namespace Orvane {

class TetMeshBVTree;

/// One point per connected painted region of the mesh (paint above 0.1
/// counts, remapped to (p - 0.1) / 0.9): the region's vertices weighted by
/// remapped paint times incident doubled triangle area. Regions are ordered
/// by their smallest vertex; one whose weight sums to 0 is left out with a
/// warning. A paint vector of another size than the vertex count throws.
std::vector<Eigen::Vector3d> landmarksFromPaint(const TriMeshView& mesh, const std::vector<float>& inputPaint);

}  // namespace Orvane

namespace qBoneWarp {

/// One bone: its tet mesh, the embedding of its vertices in it, the handle
/// vertices of the tets around the landmarks and their weights.
struct BoneShapeDeformer {
  int maxIterations = 10;
  std::shared_ptr<TetMesh> tetMesh;
  std::shared_ptr<Orvane::TetMeshBVTree> bvTree;
  Orvane::TetMeshEmbedding embedding;
  std::vector<Eigen::Matrix4d> handleTransforms;
  std::vector<Eigen::Vector3d> tetPositions;
  Orvane::TetSubMesh handles;
  Eigen::MatrixXd weights;
  bool weightsReady = false;

  BoneShapeDeformer() = default;

  /// Back to the default state; meshes, tree and weights are released.
  void reset();
  /// Tree, embedding of the bone's vertices and handles around the
  /// landmarks; buffers sized. Throws on bad input (not ready then).
  void initialize(const Orvane::TriMeshView& bone, const std::vector<Eigen::Vector3d>& landmarks,
                  std::shared_ptr<TetMesh> mesh);
  /// The weights of the handles; ready afterwards. Throws (not ready then).
  void computeWeights(int iterations, double tolerance);
  bool isReady() const { return weightsReady; }
  /// Bone vertex positions for one transform per landmark (column-major
  /// affine 4x4); the skinned tet positions stay in tetPositions. Throws
  /// when not ready or when the counts disagree.
  void deform(Orvane::Span<const Eigen::Matrix4d> landmarkTransforms, Orvane::Span<Eigen::Vector3d> out);
};

}  // namespace qBoneWarp
