#pragma once
// Colliders: the collision settings of a body, the settings of a colliding
// pair, and the spatial data a body keeps for collision detection (trees over
// its collision surface, one area weight per surface vertex). A soft body and
// a bone each own one collider; the world owns the creature collider, which
// pairs bodies by their boxes.

#include <cfloat>
#include <memory>
#include <vector>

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
class TissueColliderImpl;

class BoneCollider : public CommonCollider {
public:
  /// Default settings, a tree over the bone's current positions and its
  /// triangles, and the vertex areas. The bone must outlive the collider and
  /// keep its position array in place.
  static std::unique_ptr<BoneColliderImpl> create(const Bone& bone);
};

class TissueCollider : public CommonCollider {
public:
  /// Default settings, trees over the body's collision surface at its current
  /// and at its rest positions, and the vertex areas. The body must outlive the
  /// collider and keep its surface arrays in place.
  static std::unique_ptr<TissueColliderImpl> create(const SoftBody& body);
};

class BoneColliderImpl : public BoneCollider {
public:
  explicit BoneColliderImpl(const Bone& bone);
  /// Copies the settings with selfCollisions forced to false: a bone never
  /// collides with itself.
  void setCollisionParameters(CollisionParameters parameters) override;
  void rebuild() override;
  void refit() override;

  const Bone& bone() const { return bone_; }
  const TriMeshBVTree& tree() const { return *tree_; }
  /// A third of the area of every triangle around each vertex, at the
  /// positions of the last build or refit.
  const std::vector<float>& vertexAreas() const { return vertexAreas_; }

private:
  const Bone& bone_;
  std::unique_ptr<TriMeshBVTree> tree_;
  std::vector<float> vertexAreas_;
};

class TissueColliderImpl : public TissueCollider {
public:
  explicit TissueColliderImpl(const SoftBody& body);
  void setCollisionParameters(CollisionParameters parameters) override;
  void rebuild() override;
  /// The rest-surface tree is left alone: rest positions never change.
  void refit() override;

  const SoftBody& tissue() const { return tissue_; }
  const TriMeshBVTree& tree() const { return *tree_; }
  const TriMeshBVTree& restTree() const { return *restTree_; }
  const std::vector<float>& vertexAreas() const { return vertexAreas_; }

private:
  const SoftBody& tissue_;
  std::unique_ptr<TriMeshBVTree> tree_;
  std::unique_ptr<TriMeshBVTree> restTree_;
  std::vector<float> vertexAreas_;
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
};

class CreatureColliderImpl : public CreatureCollider {
public:
  CreatureColliderImpl();
  void setBodies(std::vector<std::shared_ptr<SoftBody>> softBodies,
                 std::vector<std::shared_ptr<Bone>> bones) override;
  void updateBoundingBoxes() override;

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
