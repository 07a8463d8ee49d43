/*
 * Keeps the pose of a kinematic triangle mesh in step with what is derived from it: bounding box,
 * collider and pose version. A pose change raises the version; a position change also recomputes
 * the box at once but only marks the collider, whose refit waits until getCollider or
 * updateColliderTree runs. The adjacency refers to the triangles held by the rest mesh, so both
 * are replaced together.
 */
#include "Tavrin/Bone.h"

#include <utility>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

// Called while members are initialised, so that a null mesh is refused before the later
// initialisers dereference it.
const TriMeshData& checkedMesh(const std::shared_ptr<TriMeshData>& mesh) {
  ORVANE_CHECK(mesh != nullptr, "a bone needs a rest mesh");
  return *mesh;
}

// NaN in either differs from everything.
bool samePoints(const PositionsRef& a, const std::vector<Eigen::Vector3d>& b) {
  // The caller has already matched the counts; only the length of b bounds the loop.
  for (std::size_t i = 0; i < b.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      if (!(a(k, static_cast<Eigen::Index>(i)) == b[i][k])) return false;
    }
  }
  return true;
}

}  // namespace

Bone::Bone(std::string name, std::shared_ptr<TriMeshData> restMesh)
    : name_(std::move(name)),
      restMesh_(std::move(restMesh)),
      adjacency_(checkedMesh(restMesh_).view()),
      vertexPositions_(restMesh_->positions),
      vertexVelocities_(vertexPositions_.size(), Eigen::Vector3d::Zero()) {
  boundingBox_ = AABB::fromPoints(narrow<int>(vertexPositions_.size()), pointsView(vertexPositions_).data());
  collider_ = BoneCollider::create(*this);
}

void Bone::setPositions(const PositionsRef& positions) {
  ORVANE_CHECK(areEqual(positions.cols(), vertexPositions_.size()),
               "new positions must have same size as old positions");
  if (samePoints(positions, vertexPositions_)) return;
  pointsView(vertexPositions_) = positions;
  ++poseVersion_;
  markColliderDirty();
}

void Bone::setVelocities(const PositionsRef& velocities) {
  ORVANE_CHECK(areEqual(velocities.cols(), vertexVelocities_.size()),
               "new velocities must have same size as old velocities");
  pointsView(vertexVelocities_) = velocities;
  ++poseVersion_;
}

void Bone::zeroVelocities() {
  // Sized from the positions, so resetToRest also fits the velocities to a new vertex count.
  vertexVelocities_.assign(vertexPositions_.size(), Eigen::Vector3d::Zero());
  ++poseVersion_;
}

void Bone::resetToRest() {
  setPositions(pointsView(restMesh_->positions));
  zeroVelocities();
}

void Bone::setRestMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles) {
  if (positions == restMesh_->positions && triangles == restMesh_->triangles) return;
  // Built before anything changes, so that a mesh it refuses leaves the bone as it was.
  TriMeshAdjacency adjacency(TriMeshView(positions, triangles));
  restMesh_->setMesh(std::move(positions), std::move(triangles));
  // The local adjacency was built over the arguments, which have been moved away; it is bound here
  // to the stored triangles.
  adjacency_ = TriMeshAdjacency(std::move(adjacency), restMesh_->view().triangles);
  vertexPositions_ = restMesh_->positions;
  ++poseVersion_;
  collider_->rebuild();
  markColliderDirty();
}

void Bone::markColliderDirty() {
  boundingBox_ = AABB::fromPoints(narrow<int>(vertexPositions_.size()), pointsView(vertexPositions_).data());
  colliderDirty_ = true;
}

BoneColliderImpl& Bone::getCollider() {
  updateColliderTree();
  return *collider_;
}

void Bone::updateColliderTree() {
  // While collisions are off the mark stays set, so the first call after they are enabled refits.
  if (colliderDirty_ && collider_->isEnabled()) {
    collider_->refit();
    colliderDirty_ = false;
  }
}

CollisionParameters Bone::getCollisionParameters() const { return collider_->collisionParameters(); }

void Bone::setCollisionParameters(CollisionParameters parameters) { collider_->setCollisionParameters(parameters); }

}  // namespace Orvane
