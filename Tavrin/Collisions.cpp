/*
 * Prepares what contact detection reads: the combined settings of a pair, the trees and vertex
 * areas of each body, and the boxes of all bodies. Constructing a collider builds its trees, so a
 * later refit always has one to update. The creature collider only passes on boxes the bodies
 * keep, so those must be current before updateBoundingBoxes runs.
 */
#include "Tavrin/Collisions.h"

#include <algorithm>
#include <cmath>

#include "Tavrin/Bone.h"
#include "Tavrin/SoftBody.h"

namespace Orvane {

// Infinity is tested before multiplying because infinity times a stiffness of 0 would give NaN.
// Finite values such as 1e6 and 1e4 give sqrt(1e10) = 1e5.
PairCollisionParameters::PairCollisionParameters(const CollisionParameters& a, const CollisionParameters& b)
    : enabled(a.collisions && b.collisions),
      volumeA(a.collisionVolume),
      volumeB(b.collisionVolume),
      sliding(a.contactSliding && b.contactSliding),
      hard(a.hardContact || b.hardContact),
      stiffness(std::isinf(a.contactStiffness) || std::isinf(b.contactStiffness)
                    ? INFINITY
                    : std::sqrt(a.contactStiffness * b.contactStiffness)),
      spacing(std::min(a.collisionPointSpacing, b.collisionPointSpacing)) {}

CommonCollider::~CommonCollider() = default;

std::unique_ptr<BoneColliderImpl> BoneCollider::create(const Bone& bone) {
  return std::make_unique<BoneColliderImpl>(bone);
}

BoneColliderImpl::BoneColliderImpl(const Bone& bone) : bone_(bone) { rebuild(); }

void BoneColliderImpl::setCollisionParameters(CollisionParameters parameters) {
  parameters_ = parameters;
  parameters_.selfCollisions = false;
}

// The new tree is complete before it replaces the old one, so an exception while building it
// leaves the old tree in place. The longest edge is taken at rest positions, which is why refit
// need not update it.
void BoneColliderImpl::rebuild() {
  auto tree = std::make_unique<TriMeshBVTree>(bone_.currentMeshView());
  tree_ = std::move(tree);
  vertexAreas_ = tree_->view.vertexAreas();
  longestRestEdgeSquared_ = longestEdgeSquared(TriMeshView(bone_.restPositions(), bone_.triangles()));
}

void BoneColliderImpl::refit() {
  tree_->refit();
  vertexAreas_ = tree_->view.vertexAreas();
}

std::unique_ptr<TissueColliderImpl> TissueCollider::create(const SoftBody& body) {
  return std::make_unique<TissueColliderImpl>(body);
}

TissueColliderImpl::TissueColliderImpl(const SoftBody& body) : tissue_(body) { rebuild(); }

void TissueColliderImpl::setCollisionParameters(CollisionParameters parameters) { parameters_ = parameters; }

// Both trees are built before either member changes, so a failure in the second cannot leave a new
// tree beside an old one.
void TissueColliderImpl::rebuild() {
  auto tree = std::make_unique<TriMeshBVTree>(tissue_.getCollisionTriMeshView());
  auto restTree = std::make_unique<TriMeshBVTree>(tissue_.getCollisionTriMeshSecondView());
  tree_ = std::move(tree);
  restTree_ = std::move(restTree);
  vertexAreas_ = tree_->view.vertexAreas();
  longestRestEdgeSquared_ = longestEdgeSquared(restTree_->view);
}

void TissueColliderImpl::refit() {
  tree_->refit();
  vertexAreas_ = tree_->view.vertexAreas();
}

CreatureCollider::~CreatureCollider() = default;

CreatureColliderImpl::CreatureColliderImpl()
    : softBodyBroadPhase_(makeBroadPhaseAABBNaive()), boneBroadPhase_(makeBroadPhaseAABBNaive()) {}

void CreatureColliderImpl::setBodies(std::vector<std::shared_ptr<SoftBody>> softBodies,
                                     std::vector<std::shared_ptr<Bone>> bones) {
  // The lists must be in place first, since updateBoundingBoxes reads them and dereferences every
  // entry.
  softBodies_ = std::move(softBodies);
  bones_ = std::move(bones);
  updateBoundingBoxes();
}

void CreatureColliderImpl::updateBoundingBoxes() {
  std::vector<AABB> boxes;
  boxes.reserve(softBodies_.size());
  // Box i belongs to body i, so no body may be skipped here: findContacts uses the pair indices to
  // look bodies up.
  for (const auto& body : softBodies_) boxes.push_back(body->getBoundingBox());
  softBodyBroadPhase_->setBoxes(boxes.data(), boxes.size());
  boxes.clear();
  for (const auto& bone : bones_) boxes.push_back(bone->boundingBox());
  boneBroadPhase_->setBoxes(boxes.data(), boxes.size());
}

}  // namespace Orvane
