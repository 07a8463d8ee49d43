#pragma once
// Colliders: the collision settings of a body, the settings of a colliding
// pair, and the spatial data a body keeps for collision detection (trees over
// its collision surface, one area weight per surface vertex). A soft body and
// a bone each own one collider; the world owns the creature collider, which
// pairs bodies by their boxes and finds the contacts of a step.
//
// Detection: a contact records that a point of a source surface (every
// vertex, with its vertex area, and sample points on the triangles that cross
// the target's surface) lies inside the volume a target surface encloses. A
// bone is a target through its closed surface, a soft body through its closed
// collision surface and its tets.

#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Tavrin/Contacts.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

class Bone;
class SoftBody;

/// One body's collision settings, copied whole.
struct CollisionParameters {
  /// The body takes part in collision detection at all.
  bool collisions = true;
  float contactStiffness = 1000000.0f;
  /// Contacts constrain along the contact normal only.
  bool contactSliding = true;
  /// Contacts become hard constraints instead of stiff springs.
  bool hardContact = false;
  /// The collision surface is closed and encloses a volume that points are searched in.
  bool collisionVolume = true;
  bool selfCollisions = false;
  /// Largest spacing of the sample points on colliding triangles; the default
  /// subdivides nothing.
  double collisionPointSpacing = 1e99;
};

/// The settings of a pair: a is the collider whose operation runs, b the other.
struct PairCollisionParameters {
  PairCollisionParameters(const CollisionParameters& a, const CollisionParameters& b);

  bool enabled;  ///< both bodies collide
  bool volumeA;
  bool volumeB;
  bool sliding;  ///< both slide
  bool hard;     ///< either is hard
  /// The geometric mean sqrt(a * b), formed in single precision; +inf when
  /// either is infinite.
  float stiffness;
  double spacing;  ///< the smaller of the two
};

/// A sample point of a triangle: barycentric weights, one per corner in the
/// triangle's order, and the area it stands for.
struct TriangleSamples {
  std::vector<Eigen::Vector3d> weights;
  std::vector<float> areas;
};

/// The sampling of a triangle would take too many points: the spacing divides
/// its longest edge into 46341 or more parts.
class SampleCountError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Empties `samples`, then adds the sample points of the triangle (corners
/// P0, P1, P2): m = ceil(longest edge / spacing) parts per edge, the grid
/// points (i, j, m - i - j) / m for i, then j, ascending, without the corners
/// and without the points on edges the triangle does not own (edge k faces
/// corner k; ownsEdge[k]). An interior point stands for A / m² and an edge
/// point for half of that (A the area, in single precision). m <= 1 (a
/// spacing at least the longest edge), a zero or non-finite edge, or a
/// spacing that is not positive give no samples; m >= 46341 throws
/// SampleCountError before anything is allocated.
void sampleTriangle(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                    const std::array<bool, 3>& ownsEdge, double spacing, TriangleSamples& samples);
/// sampleTriangle of triangle k of the view, which owns its boundary edges
/// and the edges it shares with a lower-numbered triangle.
void sampleSurfaceTriangle(const TriMeshView& view, const TriMeshAdjacency& adjacency, int k, double spacing,
                           TriangleSamples& samples);

/// Bytes this process can hold: the machine's memory, or less when the
/// address space or the data segment is limited.
std::uint64_t memoryLimitBytes();
/// Throws SampleCountError when the sample points of the listed triangles of
/// the view at `spacing`, each taken as a contact, would not fit in
/// memoryLimitBytes; allocates nothing.
void checkSampleMemory(const TriMeshView& view, const std::vector<int>& triangles, double spacing);

/// The square of the triangle's longest edge, as sampleTriangle measures it.
double longestEdgeSquared(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2);
/// The largest of every triangle's longestEdgeSquared, NaN ones left out; 0
/// for a view without triangles.
double longestEdgeSquared(const TriMeshView& view);
/// True when sampleTriangle at `spacing` gives no sample point and no error
/// for any triangle whose longestEdgeSquared is at most `longestEdgeSquared`
/// (or NaN): then the triangles that cross another surface need not be
/// looked for.
bool samplesNoTriangle(double longestEdgeSquared, double spacing);

/// A point tested against a soft body's volume.
struct ContactQuery {
  /// The point belongs to the body searched.
  bool self = false;
  /// The body's tet that embeds the point; read only when self is true.
  int ownTet = -1;
  /// The point's vertex of the body's collision surface, or -1 for a sample.
  int vertex = -1;
  /// The triangle of a sample point, or -1 for a vertex.
  int triangle = -1;
};

/// One way in which a point lies inside a soft body's volume.
struct VolumeContactCandidate {
  /// The collision-surface triangle whose rest position is nearest to the
  /// point's rest image.
  int triangle;
  /// The nearest point, on that triangle at current positions.
  Eigen::Vector3d point;
  /// The triangle's unit normal at current positions (zero when degenerate).
  Eigen::Vector3d normal;
  Eigen::Vector3d weights;
  Eigen::Vector3i triangleVertices;
  /// The body's tet embedding of the nearest point.
  TetQueryResult embedding;
};

/// A point of a bone's surface as a contact source: a vertex v is (v, v, v)
/// with weights (1, 0, 0).
struct BoneContactPoint {
  Eigen::Vector3i vertices;
  Eigen::Vector3d weights;
  Eigen::Vector3d position;
};

/// Base of the body colliders: the settings and the trees' upkeep.
class CommonCollider {
public:
  virtual void setCollisionParameters(CollisionParameters parameters) = 0;
  virtual ~CommonCollider();
  /// Builds the trees anew from the body's collision surface and recomputes
  /// the vertex areas.
  virtual void rebuild() = 0;
  /// Refits the current-position tree to the body's positions and recomputes
  /// the vertex areas.
  virtual void refit() = 0;

  bool isEnabled() const { return parameters_.collisions; }
  bool isCollisionVolume() const { return parameters_.collisionVolume; }
  CollisionParameters collisionParameters() const { return parameters_; }

protected:
  CollisionParameters parameters_;
};

class BoneColliderImpl;
class TissueCollider;
class TissueColliderImpl;

class BoneCollider : public CommonCollider {
public:
  /// Default settings, a tree over the bone's current positions and its
  /// triangles, and the vertex areas. The bone must outlive the collider and
  /// keep its position array in place.
  static std::unique_ptr<BoneColliderImpl> create(const Bone& bone);

  /// Appends the contacts of the tissue's surface points inside this bone.
  virtual void findCollisions(const TissueCollider& tissue, ContactsTissueBones& contacts) const = 0;
};

class TissueCollider : public CommonCollider {
public:
  /// Default settings, trees over the body's collision surface at its current
  /// and at its rest positions, and the vertex areas. The body must outlive the
  /// collider and keep its surface arrays in place.
  static std::unique_ptr<TissueColliderImpl> create(const SoftBody& body);

  /// Appends the contacts of the bone's surface points inside this body.
  virtual void findCollisions(const BoneCollider& bone, ContactsTissueBones& contacts) const = 0;
  /// Merges the contacts of the other body's points inside this one into
  /// `contacts` (this body tissue1, the other tissue2).
  virtual void findCollisions(const TissueCollider& other, ContactsTissueTissue& contacts) const = 0;
  /// The contacts of this body's points inside its own volume, or none.
  virtual std::unique_ptr<ContactsTissueTissue> findSelfCollisions() const = 0;
};

/// The nearest point of the bone's surface to `point`, inside when the point
/// lies behind the pseudo-normal of the nearest feature.
ClosestPointResult pointInBone(const BoneColliderImpl& bone, const Eigen::Vector3d& point);

class BoneColliderImpl : public BoneCollider {
public:
  explicit BoneColliderImpl(const Bone& bone);
  /// Copies the settings with selfCollisions forced to false: a bone never
  /// collides with itself.
  void setCollisionParameters(CollisionParameters parameters) override;
  void rebuild() override;
  void refit() override;

  /// Requires a TissueColliderImpl ("BoneColliderImpl can only collide with
  /// other TissueColliderImpl"), a set whose tissue is the source, both
  /// colliders enabled and this bone a collision volume. In parallel; the
  /// order of the contacts does not depend on the thread count.
  void findCollisions(const TissueCollider& tissue, ContactsTissueBones& contacts) const override;
  /// The same with the tissue triangles that cross this bone given, one
  /// entry per crossing pair as crossingTrianglePairs(tree(), tissue's tree)
  /// lists them; null to look for them here.
  void findCollisions(const TissueCollider& tissue, ContactsTissueBones& contacts,
                      const std::vector<int>* crossing) const;

  const Bone& bone() const { return bone_; }
  const TriMeshBVTree& tree() const { return *tree_; }
  /// A third of the area of every triangle around each vertex, at the
  /// positions of the last build or refit.
  const std::vector<float>& vertexAreas() const { return vertexAreas_; }
  /// longestEdgeSquared of the bone's rest mesh, at the last build.
  double longestRestEdgeSquared() const { return longestRestEdgeSquared_; }

private:
  const Bone& bone_;
  std::unique_ptr<TriMeshBVTree> tree_;
  std::vector<float> vertexAreas_;
  double longestRestEdgeSquared_ = 0.0;
};

class TissueColliderImpl : public TissueCollider {
public:
  explicit TissueColliderImpl(const SoftBody& body);
  void setCollisionParameters(CollisionParameters parameters) override;
  void rebuild() override;
  /// The rest-surface tree is left alone: rest positions never change.
  void refit() override;

  /// Requires a BoneColliderImpl, a set of this body and that bone whose bone
  /// is the source, both colliders enabled and this body a collision volume.
  void findCollisions(const BoneCollider& bone, ContactsTissueBones& contacts) const override;
  /// The same with the bone triangles that cross this body given, one entry
  /// per crossing pair as crossingTrianglePairs(tree(), bone's tree) lists
  /// them; null to look for them here.
  void findCollisions(const BoneCollider& bone, ContactsTissueBones& contacts, const std::vector<int>* crossing) const;
  /// The pair form with this collider as c1; its first set is merged into
  /// `contacts`, the second dropped. `other` must be a TissueColliderImpl
  /// (std::bad_cast otherwise).
  void findCollisions(const TissueCollider& other, ContactsTissueTissue& contacts) const override;
  /// With collisions, self collisions and a collision volume: the points of
  /// the triangles that cross other triangles of this surface, and every
  /// vertex, inside the own volume away from their own neighbourhood.
  std::unique_ptr<ContactsTissueTissue> findSelfCollisions() const override;
  /// Whether findSelfCollisions looks for contacts at all.
  bool detectsSelfCollisions() const {
    return parameters_.collisions && parameters_.selfCollisions && parameters_.collisionVolume;
  }
  /// When both are enabled: c2's points inside c1's volume (when c1 is a
  /// volume), then c1's points inside c2's volume (when c2 is one); none
  /// otherwise. The same body twice throws.
  static std::pair<std::unique_ptr<ContactsTissueTissue>, std::unique_ptr<ContactsTissueTissue>> findCollisions(
      const TissueColliderImpl& c1, const TissueColliderImpl& c2);

  /// Every way the point (at current positions) lies inside this body's
  /// volume: for each tet of `tetTree` (this body's, at current positions)
  /// that holds the point strictly, the nearest rest-surface triangle to the
  /// point's rest image, when that image is inside the rest surface and, for
  /// a point of this body, away from the point's own tet, vertex or triangle.
  /// `currentView` is this body's collision surface at current positions.
  /// Empties both lists first.
  void collectContactCandidates(const TetMeshBVTree& tetTree, const VolumetricMesh& tetMesh, const TriMeshView& currentView,
                                const Eigen::Vector3d& point, const ContactQuery& query,
                                std::vector<TetQueryResult>& tetHits,
                                std::vector<VolumeContactCandidate>& candidates) const;
  /// The second half of collectContactCandidates: the candidates of the tets
  /// `tetHits` found to hold the point strictly. Empties `candidates` first.
  void contactCandidatesOfHits(const VolumetricMesh& tetMesh, const TriMeshView& currentView,
                               const ContactQuery& query, const std::vector<TetQueryResult>& tetHits,
                               std::vector<VolumeContactCandidate>& candidates) const;

  const SoftBody& tissue() const { return tissue_; }
  const TriMeshBVTree& tree() const { return *tree_; }
  const TriMeshBVTree& restTree() const { return *restTree_; }
  const std::vector<float>& vertexAreas() const { return vertexAreas_; }
  /// longestEdgeSquared of the collision surface at rest, at the last build.
  double longestRestEdgeSquared() const { return longestRestEdgeSquared_; }

private:
  /// The contacts of `that`'s points (samples of the listed triangles of its
  /// collision surface, then every vertex) inside this body's volume.
  std::unique_ptr<ContactsTissueTissue> findCollisionsWithCollidingTriangles(
      const TissueColliderImpl* that, const std::vector<int>& collidingTriangles) const;

  const SoftBody& tissue_;
  std::unique_ptr<TriMeshBVTree> tree_;
  std::unique_ptr<TriMeshBVTree> restTree_;
  std::vector<float> vertexAreas_;
  double longestRestEdgeSquared_ = 0.0;
};

/// The world's collider: all bodies, and one broad phase over the boxes of the
/// soft bodies and one over the boxes of the bones. A body's position in its
/// list is its index in the broad phase.
class CreatureCollider {
public:
  virtual ~CreatureCollider();
  /// Replaces both lists (taken over), then updateBoundingBoxes().
  virtual void setBodies(std::vector<std::shared_ptr<SoftBody>> softBodies,
                         std::vector<std::shared_ptr<Bone>> bones) = 0;
  /// Hands the boxes the bodies keep, in list order, to the two broad phases.
  virtual void updateBoundingBoxes() = 0;
  /// Replaces the contents of `contacts` by every contact of the bodies'
  /// current positions.
  virtual void findContacts(CreatureContacts& contacts) = 0;
};

class CreatureColliderImpl : public CreatureCollider {
public:
  CreatureColliderImpl();
  void setBodies(std::vector<std::shared_ptr<SoftBody>> softBodies,
                 std::vector<std::shared_ptr<Bone>> bones) override;
  void updateBoundingBoxes() override;
  /// Clears the lists, pairs the bodies by the boxes of the last
  /// updateBoundingBoxes, then finds in parallel the contacts of every
  /// overlapping soft-body pair (both directions), of every soft body with
  /// itself, of every bone's points inside an overlapping soft body and of
  /// every soft body's points inside an overlapping bone. The sets are listed
  /// by body pair (a body with itself before its pairs with later bodies),
  /// then in that order of phases, whatever the thread count. The colliders
  /// of moved bodies are refitted first, one body per task; the phases then
  /// only read bodies. The points of bones in soft bodies and those of soft
  /// bodies in bones are found side by side; when the first fail, no set of
  /// the second is listed. An exception of a phase propagates after the sets
  /// already found are listed.
  void findContacts(CreatureContacts& contacts) override;

  const std::vector<std::shared_ptr<SoftBody>>& softBodies() const { return softBodies_; }
  const std::vector<std::shared_ptr<Bone>>& bones() const { return bones_; }
  const BroadPhaseAABB& softBodyBroadPhase() const { return *softBodyBroadPhase_; }
  const BroadPhaseAABB& boneBroadPhase() const { return *boneBroadPhase_; }

private:
  std::vector<std::shared_ptr<SoftBody>> softBodies_;
  std::vector<std::shared_ptr<Bone>> bones_;
  std::shared_ptr<BroadPhaseAABB> softBodyBroadPhase_;
  std::shared_ptr<BroadPhaseAABB> boneBroadPhase_;
};

}  // namespace Orvane
