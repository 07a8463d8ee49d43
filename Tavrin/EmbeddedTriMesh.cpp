/*
 * Keeps a triangle surface attached to a tet mesh. The private constructor stores the positions
 * twice, as current and rest, and builds the adjacency over the stored triangles; the public ones
 * then add the embedding. Later updates rewrite the current positions and leave the rest positions
 * alone.
 */
#include "Tavrin/EmbeddedTriMesh.h"

#include <cstdlib>
#include <utility>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

// Refers to the vector's own storage, so the triangles must outlive the map. An empty vector has
// no first element to take an address from, hence the null pointer.
TriMeshAdjacency::TriangleMap triangleMap(const std::vector<Eigen::Vector3i>& triangles) {
  return TriMeshAdjacency::TriangleMap(triangles.empty() ? nullptr : triangles.data()->data(), 3,
                                       narrow<int>(triangles.size()));
}

}  // namespace

// The argument is copied before it is moved from, and the adjacency reads members filled before
// it. Both depend on the declaration order of the members in the class.
EmbeddedTriMesh::EmbeddedTriMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles)
    : positions_(positions),
      restPositions_(std::move(positions)),
      triangles_(std::move(triangles)),
      adjacency_(triangleMap(triangles_), narrow<int>(restPositions_.size())) {}

EmbeddedTriMesh::EmbeddedTriMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles,
                                 TetMeshEmbedding embedding)
    : EmbeddedTriMesh(std::move(positions), std::move(triangles)) {
  embedding_ = std::move(embedding);
  if (embedding_.size() != positions_.size()) {
    throwCheckFailure("embedding_.size() == size64(positions_)", "Embedding size doesn't match vertex buffer size.");
  }
}

EmbeddedTriMesh::EmbeddedTriMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles,
                                 const VolumetricMesh& tetMesh, const TetMeshBVTree& tree)
    : EmbeddedTriMesh(std::move(positions), std::move(triangles)) {
  embedding_.build(tetMesh, tree, pointsView(restPositions_));
}

// The moved adjacency is bound again to this object's triangles_, which must therefore be filled
// first.
EmbeddedTriMesh::EmbeddedTriMesh(EmbeddedTriMesh&& other) noexcept
    : positions_(std::move(other.positions_)),
      restPositions_(std::move(other.restPositions_)),
      triangles_(std::move(other.triangles_)),
      adjacency_(std::move(other.adjacency_), triangleMap(triangles_)),
      embedding_(std::move(other.embedding_)) {}

EmbeddedTriMesh& EmbeddedTriMesh::operator=(EmbeddedTriMesh&& other) noexcept {
  if (this == &other) return *this;
  positions_ = std::move(other.positions_);
  restPositions_ = std::move(other.restPositions_);
  triangles_ = std::move(other.triangles_);
  // Must follow the assignment of triangles_, because the new map takes its address and size.
  adjacency_ = TriMeshAdjacency(std::move(other.adjacency_), triangleMap(triangles_));
  embedding_ = std::move(other.embedding_);
  return *this;
}

void EmbeddedTriMesh::updatePositions(const PositionsRef& tetPositions) {
  embedding_.computeEmbeddedPositions(pointsView(positions_), tetPositions);
}

std::vector<Eigen::Vector3i> getObjMeshTriangles(const ObjMesh& mesh) {
  int numTriangles = 0;
  int* triangles = nullptr;
  mesh.exportGeometry(nullptr, nullptr, &numTriangles, &triangles, nullptr, nullptr);
  std::vector<Eigen::Vector3i> result(static_cast<std::size_t>(numTriangles));
  for (std::size_t t = 0; t < result.size(); ++t) result[t] = Eigen::Map<const Eigen::Vector3i>(triangles + 3 * t);
  // The exported array is released here with std::free, after its index triples have been copied
  // into the result.
  std::free(triangles);
  return result;
}

}  // namespace Orvane
