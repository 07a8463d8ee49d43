#pragma once
// Cloth: a thin soft body whose simulation vertices are the vertices of its
// surface triangle mesh. So that the tet machinery (trees, embeddings,
// four-node contacts, deformation gradients) works unchanged, it carries a
// dummy tet mesh with one tet per triangle: the n surface vertices first,
// then per triangle t one node above it; tet t = (a_t, b_t, c_t, n + t).
// Every surface vertex is embedded with weight 1 on itself. The dummy nodes
// follow the surface and carry no forces or masses of their own.

#include <memory>
#include <vector>

#include "Tavrin/SoftBody.h"

namespace Orvane {

class Cloth : public SoftBody {
public:
  /// The dummy mesh must have the layout above (std::runtime_error
  /// otherwise); `tetTree` is a tree over it. Throws "object index must be
  /// non-negative" for a negative index.
  Cloth(int objectIndex, std::shared_ptr<TetMesh> tetMesh, std::shared_ptr<TetMeshBVTree> tetTree,
        EmbeddedTriMesh surface, std::unique_ptr<EmbeddedTriMesh> collisionMesh,
        const SoftBodyMaterialParameters& material);
  ~Cloth() override;

  Cloth& asCloth() override { return *this; }
  const Cloth& asCloth() const override { return *this; }
  bool isCloth() const override { return true; }
  int numSimVerts() const override { return numTriVerts(); }
  const std::vector<Eigen::Vector3d>& getRestPositions() const override { return triMesh_.restPositions(); }
  /// Places each dummy node at its triangle's centroid plus half the rest
  /// triangle's longest edge along its unit normal, both from the surface as
  /// it was before this update ((1, 0, 0) for a triangle without a normal),
  /// with the mean of its corners' new velocities; then moves every tet node.
  void setState(const PositionsRef& positions, const PositionsRef& velocities) override;
  void prepareForStep(float, bool) override {}
  /// A stabilised wrap of the points on the surface at rest.
  BodyEmbedding embedPoints(const PositionsRef& points) const override;
  /// Triangle t's own dummy tet: (t; a, b, c, n + t; w0, w1, w2, 0). No search.
  EnclosingTet embedSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                 const Eigen::Vector3d& weights) const override;
  /// A search in the rest tets when the cloth has a collision surface, else
  /// embedSurfacePoint.
  EnclosingTet embedCollisionSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                          const Eigen::Vector3d& weights) const override;
  /// Lumped mass over vertex area: a mass per area.
  std::vector<double> getVertexDensities() const override;
  /// Every field on the surface vertices, each force times the vertex's area.
  std::vector<Eigen::Vector3d> computeExternalFieldForces() const override;
  /// A cloth keeps no rest-shape state: always empty.
  std::vector<std::uint8_t> getCacheBytes() const override { return {}; }
  bool restoreCacheBytes(const std::vector<std::uint8_t>&) override { return true; }
  std::vector<double> getDisplacements() const override;

  /// A third of the area of each triangle around each vertex, at construction.
  const std::vector<float>& getVertexAreas() const { return vertexAreas_; }

private:
  std::vector<float> vertexAreas_;
  /// Half the longest edge of each triangle at rest: how far its dummy node
  /// stands off the surface.
  std::vector<double> dummyHeights_;
  /// The full tet-node state handed on by setState; kept to avoid reallocation.
  std::vector<Eigen::Vector3d> statePositions_;
  std::vector<Eigen::Vector3d> stateVelocities_;
};

}  // namespace Orvane
