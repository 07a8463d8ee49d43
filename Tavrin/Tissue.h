#pragma once
// Tissue: a volumetric soft body whose simulation vertices are the nodes of
// its tet mesh. Beyond the base it keeps how much of each tet its surface
// encloses (the occupancy) and from it a rest volume per node, which weigh
// its densities and volume-field forces; its volume conservation; and, while
// the rest-shape node has targets, a rest-shape blender.

#include <memory>
#include <vector>

#include "Tavrin/RestShapeSolver.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/VolumeConservation.h"

namespace Orvane {

class Tissue : public SoftBody {
public:
  /// `occupancies` holds one value per tet (std::runtime_error otherwise),
  /// each clamped to [0.02, 1] in single precision (NaN counts as 0.02).
  /// Throws "object index must be non-negative" for a negative index.
  Tissue(int objectIndex, std::shared_ptr<TetMesh> tetMesh, std::shared_ptr<TetMeshBVTree> tetTree,
         EmbeddedTriMesh surface, std::vector<std::shared_ptr<EmbeddedTriMesh>> embeddedMeshes,
         std::unique_ptr<EmbeddedTriMesh> collisionMesh, const SoftBodyMaterialParameters& material,
         const std::vector<std::shared_ptr<Fiber>>& fibers, std::vector<float> occupancies);
  ~Tissue() override;

  Tissue& asTissue() override { return *this; }
  const Tissue& asTissue() const override { return *this; }
  int numSimVerts() const override { return numTetVertices(); }
  const std::vector<Eigen::Vector3d>& getRestPositions() const override { return tetNodePosRest_; }
  void setState(const PositionsRef& positions, const PositionsRef& velocities) override;
  /// Prepares every fibre's step, then combines the rest transforms of the
  /// blender, the fibres' growth and the rest scale, hands them to the force
  /// model and, while the volume conservation acts, their determinants to it
  /// as rest-volume scales (1 where nothing transforms).
  void prepareForStep(float dt, bool isStatic) override;
  /// Tet weights in the rest tet mesh.
  BodyEmbedding embedPoints(const PositionsRef& points) const override;
  /// The rest tet that holds the surface point (or is nearest to holding
  /// it); the vertex triple is not read.
  EnclosingTet embedSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                 const Eigen::Vector3d& weights) const override;
  EnclosingTet embedCollisionSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                          const Eigen::Vector3d& weights) const override;
  /// Lumped mass over node rest volume.
  std::vector<double> getVertexDensities() const override;
  /// Fields without the normal flag act on the nodes, times each node's rest
  /// volume; normal fields act on the surface, times vertex area × 0.001,
  /// and reach the nodes through the embedding weights (each at least 1e-8).
  std::vector<Eigen::Vector3d> computeExternalFieldForces() const override;
  /// The blender's state, or nothing without a blender.
  std::vector<std::uint8_t> getCacheBytes() const override;
  /// Empty bytes: true and no change. Otherwise the blender (created when
  /// missing) takes them; false when they do not fit the mesh.
  bool restoreCacheBytes(const std::vector<std::uint8_t>& bytes) override;
  bool cacheBytesFit(const std::vector<std::uint8_t>& bytes) const override;
  std::vector<double> getDisplacements() const override;

  /// The volume conservation's strength and per-tet weights (one per tet,
  /// else "bad tet weights array length").
  void setVolumeConservation(double stiffness, Span<const float> tetWeights);
  /// Its constraint block at the current positions.
  VolumeConstraintBlock computeVolumeConservation();
  const VolumeConservation& getVolumeConservation() const { return *volumeConservation_; }
  RestShapeSolver* getOrCreateRestShapeBlender();
  RestShapeSolver* getRestShapeBlender() const { return restShapeBlender_.get(); }
  void clearRestShapeBlender() { restShapeBlender_.reset(); }

  const std::vector<float>& getTetOccupancy() const { return tetOccupancy_; }
  /// A quarter of the occupied volume of every tet around each node.
  const std::vector<float>& getTetNodeVolumesRest() const { return tetNodeVolumesRest_; }

private:
  void computeTetNodeVolumes();
  void addVolumeFieldForces(const std::vector<ExternalForceField*>& fields,
                            std::vector<Eigen::Vector3d>& result) const;
  void addNormalFieldForces(const std::vector<ExternalForceField*>& fields,
                            std::vector<Eigen::Vector3d>& result) const;

  std::unique_ptr<VolumeConservation> volumeConservation_;
  std::vector<float> tetNodeVolumesRest_;
  std::vector<float> tetOccupancy_;
  std::unique_ptr<RestShapeSolver> restShapeBlender_;
};

}  // namespace Orvane
