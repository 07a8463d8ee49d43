#pragma once
// Soft bodies: the deformable bodies of the world, a tissue on a tet mesh or a
// cloth on a triangle mesh carried by dummy tets. The base keeps what both
// share: the tet nodes' current, rest and velocity arrays, the surface
// embedded in the tets (and an optional collision surface), the force model
// with its mass matrix, inertial damping, the surface forces, the force
// fields, the collider with its trees, one deformation gradient per tet and
// the body's box.
//
// The simulation vertices are those the integrator moves: the tet nodes of a
// tissue, the surface vertices of a cloth. Every per-vertex array the world
// exchanges with a body is indexed by them.
//
// A body is never copied or moved: its trees, collider and surface models
// view its arrays. One thread uses a body at a time, except where noted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Halden/aabb.h"
#include "Halden/sparseMatrix.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/ExternalForceField.h"
#include "Tavrin/Fiber.h"
#include "Tavrin/InertialDamping.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SoftBodyForceModel.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/SurfaceForceModel.h"
#include "Tavrin/TriMeshWrap.h"

namespace Orvane {

class Tissue;
class Cloth;

/// A point's tet (-1 for none), its four nodes and its four weights. For a
/// cloth surface point on triangle t: (t; the triangle's vertices, n + t;
/// the three weights, 0), n the surface vertex count.
using EnclosingTet = TetQueryResult;

/// What embedPoints binds points with: tet weights for a tissue (index 0), a
/// wrap of the surface for a cloth (index 1).
using BodyEmbedding = std::variant<TetMeshEmbedding, StabilizedTriMeshWrap>;

/// One surface force of a body (pressure or surface tension). Active when
/// some factor is non-zero and the envelope is not zero (NaN counts as not zero).
struct SurfaceModelSlot {
  bool isZero = true;
  double envelope = 0.0;
  /// The surface tension's stiffness, with the model's pattern.
  std::unique_ptr<Halden::SparseMatrix> stiffness;
  std::unique_ptr<BodySurfaceForceModel> model;

  bool isActive() const { return !isZero && envelope != 0.0; }
};

/// What a body adds to the world's forces beyond its force model.
struct SurfaceForces {
  /// Empty, or 3 numSimVerts() doubles: the field forces minus the surface
  /// models' internal forces.
  std::vector<double> forces;
  /// The surface tension's stiffness while it is active, else null; owned by the body.
  const Halden::SparseMatrix* stiffness = nullptr;
};

class SoftBody {
public:
  virtual ~SoftBody();
  SoftBody(const SoftBody&) = delete;
  SoftBody& operator=(const SoftBody&) = delete;

  /// Throw "invalid attempt to cast body to tissue" / "... to cloth" unless
  /// the body is one.
  virtual Tissue& asTissue();
  virtual const Tissue& asTissue() const;
  virtual Cloth& asCloth();
  virtual const Cloth& asCloth() const;
  virtual bool isCloth() const { return false; }

  virtual int numSimVerts() const = 0;
  virtual const std::vector<Eigen::Vector3d>& getRestPositions() const = 0;
  /// Takes the integrator's new state: 3 x numSimVerts() positions and
  /// velocities. Other counts throw "wrong number of state vertex positions"
  /// / "... velocities" and change nothing.
  virtual void setState(const PositionsRef& positions, const PositionsRef& velocities) = 0;
  /// Called for every body before every step.
  virtual void prepareForStep(float dt, bool isStatic) = 0;
  /// Binds 3 x n world points, given at rest, to the body.
  virtual BodyEmbedding embedPoints(const PositionsRef& points) const = 0;
  /// The tet and weights of a point of surface triangle t.
  virtual EnclosingTet embedSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                         const Eigen::Vector3d& weights) const = 0;
  /// The same for a point of the collision surface.
  virtual EnclosingTet embedCollisionSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                                  const Eigen::Vector3d& weights) const = 0;
  /// One density per simulation vertex.
  virtual std::vector<double> getVertexDensities() const = 0;
  /// One force per simulation vertex from the external force fields.
  virtual std::vector<Eigen::Vector3d> computeExternalFieldForces() const = 0;
  /// What the body adds to a cached frame, and taking it back.
  virtual std::vector<std::uint8_t> getCacheBytes() const = 0;
  virtual bool restoreCacheBytes(const std::vector<std::uint8_t>& bytes) = 0;
  /// Whether `restoreCacheBytes` would take these bytes; changes nothing.
  virtual bool cacheBytesFit(const std::vector<std::uint8_t>&) const { return true; }
  /// 3 numSimVerts() doubles: positions minus rest positions.
  virtual std::vector<double> getDisplacements() const = 0;

  /// The collider, its trees refitted first when the body moved and
  /// collisions are on.
  TissueColliderImpl& getCollider();
  /// The refit of getCollider() alone. Bodies may be refreshed in parallel,
  /// one body per thread.
  void updateColliderIfDirty();
  /// The tree over the tet mesh, refitted to the current positions first when
  /// they moved.
  TetMeshBVTree& updateTetPositionTree();
  /// The tree over the tet mesh at rest.
  const TetMeshBVTree& getEmbeddingTetTree() const { return *embeddingTetTree_; }
  CollisionParameters getCollisionParameters() const;
  void setCollisionParameters(CollisionParameters parameters);

  /// Current positions and triangles of the surface.
  TriMeshView getTriMeshView() const;
  /// Rest positions and triangles of the surface.
  TriMeshView getTriMeshSecondView() const;
  /// The same two of the collision surface, or of the surface when the body has none.
  TriMeshView getCollisionTriMeshView() const;
  TriMeshView getCollisionTriMeshSecondView() const;
  const EmbeddedTriMesh& getCollisionTriMesh() const { return collisionMesh_ ? *collisionMesh_ : triMesh_; }
  const EmbeddedTriMesh& getTriMesh() const { return triMesh_; }
  const EmbeddedTriMesh* getCollisionMesh() const { return collisionMesh_.get(); }
  const std::vector<std::shared_ptr<EmbeddedTriMesh>>& getEmbeddedMeshes() const { return embeddedMeshes_; }

  Eigen::Map<const Eigen::Matrix3Xd> getTetNodePositions() const;
  Eigen::Map<const Eigen::Matrix3Xd> getTetNodeRestPositions() const;
  Eigen::Map<const Eigen::Matrix3Xd> getTetNodeVelocities() const { return pointsView(tetNodeVel_); }
  Eigen::Map<const Eigen::Matrix3Xd> getTriMeshPositions() const;
  const std::vector<Eigen::Vector3i>& getTetMeshSurfaceTriangles() const { return tetMeshSurfaceTriangles_; }
  /// One per tet: from rest to current positions.
  const std::vector<Eigen::Matrix3d>& getDeformationGradients() const { return deformationGradients_; }
  const std::vector<std::shared_ptr<Fiber>>& getFibers() const { return forceModel_->getFibers(); }
  int numFibers() const { return static_cast<int>(getFibers().size()); }
  int numTetVertices() const { return tetMesh_->getNumVertices(); }
  int numTets() const { return tetMesh_->getNumElements(); }
  int numTriVerts() const { return narrow<int>(triMesh_.positions().size()); }
  const TetMesh& getTetMesh() const { return *tetMesh_; }
  const std::shared_ptr<TetMesh>& getTetMeshPointer() const { return tetMesh_; }
  /// What the integrator advances for this body.
  ForceModel* getForceModel() const { return forceModel_->getForceModel(); }
  /// 3 rows and columns per simulation vertex.
  const Halden::SparseMatrix* getMassMatrix() const { return forceModel_->getMassMatrix(); }
  SoftBodyForceModel& getSoftBodyForceModel() const { return *forceModel_; }
  /// The inertial-damping constraint and system blocks, both null unless the
  /// damping is active.
  void getInertialDampingBasis(const Halden::SparseMatrix*& constraintBlock,
                               const Halden::SparseMatrix*& systemBlock) const;
  void setInertialDamping(double coefficient);
  const InertialDamping* getInertialDamping() const { return inertialDamping_.get(); }
  /// The rest-scale exponent of the force model (and the cloth's rest stretch).
  void setRestScaleEnvelope(double envelope);

  /// One factor per surface vertex; another count throws "data array length
  /// {} doesn't match embedded surface vertex count {}" and changes nothing.
  /// A factor beyond 1e-12 in magnitude (or NaN) builds a new model from the
  /// surface as it is now; otherwise the model is dropped. The envelope stays.
  void setPressureFactors(Span<const double> factors);
  void setSurfaceTensionFactors(Span<const double> factors);
  /// Nothing is rebuilt: an envelope of 0 only switches the force off.
  void setPressureEnvelope(double envelope) { pressure_.envelope = envelope; }
  void setSurfaceTensionEnvelope(double envelope) { surfaceTension_.envelope = envelope; }
  const SurfaceModelSlot& pressure() const { return pressure_; }
  const SurfaceModelSlot& surfaceTension() const { return surfaceTension_; }
  /// The active surface forces at the current displacements, with the field
  /// forces; empty forces and no stiffness when there are none.
  SurfaceForces computeSurfaceForces();

  void setExternalForceFields(std::vector<std::shared_ptr<ExternalForceField>> fields);
  std::vector<std::shared_ptr<ExternalForceField>>& getExternalForceFields() { return externalForceFields_; }

  /// The tet and weights of a point of the collision surface's triangle t.
  void surfaceTriangleQuery(EnclosingTet& out, int triangle, const Eigen::Vector3d& weights) const;
  /// setState with the rest positions and zero velocities; fibres back to rest.
  void resetToRest();

  const AABB& getBoundingBox() const { return boundingBox_; }
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  int haldenObjectIndex() const { return haldenObjectIndex_; }
  /// The body's place in the world's list; must not be negative.
  void setHaldenObjectIndex(int index);
  std::uint64_t getUniqueId() const { return uniqueId_; }
  void setUniqueId(std::uint64_t id) { uniqueId_ = id; }
  bool isColliderDirty() const { return colliderDirty_; }
  bool isTetTreeDirty() const { return tetTreeDirty_; }

protected:
  /// For the tissue and cloth constructors. Throws "object index must be
  /// non-negative" for a negative index, and std::runtime_error for a surface
  /// or mesh embedded in a tet mesh of another vertex count. The force
  /// model's errors pass through.
  SoftBody(int objectIndex, std::shared_ptr<TetMesh> tetMesh, std::shared_ptr<TetMeshBVTree> tetTree,
           EmbeddedTriMesh surface, std::vector<std::shared_ptr<EmbeddedTriMesh>> embeddedMeshes,
           std::unique_ptr<EmbeddedTriMesh> collisionMesh, const SoftBodyMaterialParameters& material,
           const std::vector<std::shared_ptr<Fiber>>& fibers);

  /// New positions and velocities of all tet nodes (3 x numTetVertices()).
  /// When both equal the stored ones nothing happens; otherwise the surfaces
  /// follow, then the box and the deformation gradients, and the tree and
  /// collider are marked. Wrong counts are fatal: the subclasses check what
  /// callers pass.
  void setTetNodeState(const PositionsRef& positions, const PositionsRef& velocities);
  /// Throws "Soft body's surface triangle mesh has zero vertices" for an
  /// empty surface. A cloth's box leaves out its dummy nodes.
  void updateBoundingBox();
  /// In parallel over the tets.
  void updateDeformationGradients();
  /// Damping in the span of the twelve affine motions of the rest positions,
  /// coefficient 1.
  void buildInertialDamping();
  /// The surface of the tet mesh: the faces of one tet only.
  void buildTetMeshSurfaceTriangles();
  /// Refits the embedding tree to the rest positions.
  void refitEmbeddingTree();
  /// Per simulation vertex i the mass matrix's row sum of row 3i (its lumped
  /// mass) over measure[i].
  std::vector<double> lumpedMassOver(const std::vector<float>& measure) const;
  /// x - X as 3 doubles per point.
  static std::vector<double> pointDifferences(const std::vector<Eigen::Vector3d>& x,
                                              const std::vector<Eigen::Vector3d>& X);
  /// The surface's vertex velocities through its embedding.
  std::vector<Eigen::Vector3d> surfaceVelocities() const;
  /// Per surface vertex the sum of the cross products of its triangles at
  /// the current positions, normalised when not zero.
  std::vector<Eigen::Vector3d> surfaceNormals() const;

  std::string name_;
  int haldenObjectIndex_;
  std::uint64_t uniqueId_ = 0;
  std::shared_ptr<TetMesh> tetMesh_;
  std::vector<Eigen::Vector3d> tetNodePos_;
  std::vector<Eigen::Vector3d> tetNodeVel_;
  std::vector<Eigen::Vector3d> tetNodePosRest_;
  std::shared_ptr<TetMeshBVTree> tetTree_;
  std::shared_ptr<TetMeshBVTree> embeddingTetTree_;
  bool tetTreeDirty_ = false;
  std::vector<Eigen::Vector3i> tetMeshSurfaceTriangles_;
  EmbeddedTriMesh triMesh_;
  std::vector<std::shared_ptr<EmbeddedTriMesh>> embeddedMeshes_;
  std::unique_ptr<SoftBodyForceModel> forceModel_;
  std::unique_ptr<InertialDamping> inertialDamping_;
  std::vector<Eigen::Matrix3d> deformationGradients_;
  /// Dm⁻¹ of every tet at rest; the rest positions never change.
  std::vector<Eigen::Matrix3d> restShapeInverses_;
  std::unique_ptr<EmbeddedTriMesh> collisionMesh_;
  AABB boundingBox_;
  std::unique_ptr<TissueColliderImpl> collider_;
  bool colliderDirty_ = false;
  std::vector<std::shared_ptr<ExternalForceField>> externalForceFields_;
  SurfaceModelSlot pressure_;
  SurfaceModelSlot surfaceTension_;

private:
  template <class SurfaceModel>
  void setSurfaceFactors(SurfaceModelSlot& slot, Span<const double> factors);
};

/// 3n x 12, the affine motions of n rest positions X, row 3i + a for
/// coordinate a of point i: for the x, then y, then z axis, the translation
/// along it, then the motions along it in proportion to X.x, X.y and X.z.
Eigen::MatrixXd affineInertiaModes(const std::vector<Eigen::Vector3d>& restPositions);

/// dst[i] -= src[i] for i in [begin, end).
void subtractInPlaceRange(double* dst, const double* src, std::size_t begin, std::size_t end);

/// The squared edge lengths of a triangle (column k corner k): entry k is the
/// edge opposite corner k, (|p1 - p2|², |p0 - p2|², |p0 - p1|²).
Eigen::Vector3d triangleSquaredEdgeLengths(const Eigen::Matrix3d& corners);

}  // namespace Orvane
