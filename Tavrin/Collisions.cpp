#include "Tavrin/Collisions.h"

#include <algorithm>
#include <cmath>

#include "Tavrin/Bone.h"

namespace Orvane {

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

void BoneColliderImpl::rebuild() {
  auto tree = std::make_unique<TriMeshBVTree>(bone_.currentMeshView());
  tree_ = std::move(tree);
  vertexAreas_ = tree_->view.vertexAreas();
}

void BoneColliderImpl::refit() {
  tree_->refit();
  vertexAreas_ = tree_->view.vertexAreas();
}

}  // namespace Orvane
