#pragma once
// A body's surface whose vertices are embedded in its tet mesh: rewritten
// from the tet positions whenever those change, with the adjacency of its
// triangles kept beside it. Also the triangles of a polygon mesh.

#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshAdjacency.h"
#include "Halden/objMesh.h"
#include "Tavrin/Embedder.h"

namespace Orvane {

/// Triangles whose n vertices each follow a tet mesh through one embedded
/// point. The adjacency refers to the object's own triangle storage, so the
/// type is movable but not copyable.
class EmbeddedTriMesh {
public:
  /// Takes an embedding already computed for the positions. Non-manifold
  /// triangles or an index outside the positions raise the adjacency's
  /// error; an embedding of another point count throws "Embedding size
  /// doesn't match vertex buffer size.". A vertex count beyond int raises
  /// Orvane::narrowing_error.
  EmbeddedTriMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles,
                  TetMeshEmbedding embedding);
  /// Embeds the positions in the tet mesh with the given tree over it
  /// (TetMeshEmbedding::build); otherwise as above.
  EmbeddedTriMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles,
                  const VolumetricMesh& tetMesh, const TetMeshBVTree& tree);
  EmbeddedTriMesh(EmbeddedTriMesh&& other) noexcept;
  EmbeddedTriMesh& operator=(EmbeddedTriMesh&& other) noexcept;
  EmbeddedTriMesh(const EmbeddedTriMesh&) = delete;
  EmbeddedTriMesh& operator=(const EmbeddedTriMesh&) = delete;

  /// positions <- the embedded points at the given tet vertex positions,
  /// which must be as many as the embedding's tet vertices (fatal otherwise).
  void updatePositions(const PositionsRef& tetPositions);
  void updatePositions(const std::vector<Eigen::Vector3d>& tetPositions) { updatePositions(pointsView(tetPositions)); }

  /// Current vertex positions.
  const std::vector<Eigen::Vector3d>& positions() const { return positions_; }
  /// The positions given at construction.
  const std::vector<Eigen::Vector3d>& restPositions() const { return restPositions_; }
  const std::vector<Eigen::Vector3i>& triangles() const { return triangles_; }
  const TriMeshAdjacency& adjacency() const { return adjacency_; }
  const TetMeshEmbedding& embedding() const { return embedding_; }

private:
  EmbeddedTriMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles);

  std::vector<Eigen::Vector3d> positions_;
  std::vector<Eigen::Vector3d> restPositions_;
  std::vector<Eigen::Vector3i> triangles_;
  TriMeshAdjacency adjacency_;
  TetMeshEmbedding embedding_;
};

/// The fan triangles of a polygon mesh in export order; faces of fewer than
/// three corners give none (with the polygon mesh's warning).
std::vector<Eigen::Vector3i> getObjMeshTriangles(const ObjMesh& mesh);

}  // namespace Orvane
