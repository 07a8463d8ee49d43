#pragma once
// A bone: a kinematic triangle-mesh body whose vertex positions the host
// animation dictates. Bones are not integrated; soft bodies collide with them
// and attach to them, reading their positions and velocities.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshAdjacency.h"
#include "Core/TriMeshView.h"
#include "Halden/aabb.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

class Bone {
  // The stored record layouts read and write the private members.
  friend struct BuilderArchiveAccess;

public:
  /// The bone at rest: current positions a copy of the rest positions, zero
  /// velocities, enabled, unique id 0, a box around the rest positions and a
  /// collider with default settings. The mesh must be manifold with triangle
  /// indices in range (a check failure otherwise).
  Bone(std::string name, std::shared_ptr<TriMeshData> restMesh);
  // The collider and its tree refer to this object and its arrays.
  Bone(const Bone&) = delete;
  Bone& operator=(const Bone&) = delete;

  /// Copies the positions when any coordinate differs (NaN always differs),
  /// then recomputes the box and marks the collider for a refit. Another
  /// count throws "new positions must have same size as old positions".
  void setPositions(const PositionsRef& positions);
  /// Another count throws "new velocities must have same size as old velocities".
  void setVelocities(const PositionsRef& velocities);
  void zeroVelocities();
  /// The rest positions and zero velocities.
  void resetToRest();
  /// Takes over a new rest mesh when it differs from the current one in any
  /// position or index, rebuilding the adjacency and the collider and moving
  /// the current positions to the new rest positions; velocities are kept and
  /// must be reset (resetToRest) when the vertex count changed. An unchanged
  /// mesh is dropped. A mesh the adjacency refuses throws and changes nothing.
  void setRestMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles);

  /// The collider, refitted first when the bone moved and collisions are on.
  BoneColliderImpl& getCollider();
  /// The refit of getCollider() alone.
  void updateColliderTree();
  CollisionParameters getCollisionParameters() const;
  /// selfCollisions is always stored as false.
  void setCollisionParameters(CollisionParameters parameters);

  std::uint64_t getUniqueId() const { return uniqueId_; }
  void setUniqueId(std::uint64_t id) { uniqueId_ = id; }

  /// w0 v(i0) + w1 v(i1) + w2 v(i2), summed in that order. Indices unchecked.
  Eigen::Vector3d velocityAtPoint(const Eigen::Vector3i& vertices, const Eigen::Vector3d& weights) const {
    return weights[0] * vertexVelocities_[vertices[0]] + weights[1] * vertexVelocities_[vertices[1]] +
           weights[2] * vertexVelocities_[vertices[2]];
  }

  const std::string& name() const { return name_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  const TriMeshData& restMesh() const { return *restMesh_; }
  const std::vector<Eigen::Vector3d>& restPositions() const { return restMesh_->positions; }
  const std::vector<Eigen::Vector3i>& triangles() const { return restMesh_->triangles; }
  const TriMeshAdjacency& adjacency() const { return adjacency_; }
  const std::vector<Eigen::Vector3d>& vertexPositions() const { return vertexPositions_; }
  const std::vector<Eigen::Vector3d>& vertexVelocities() const { return vertexVelocities_; }
  /// Changes whenever the current positions or velocities may have changed;
  /// equal values mean bit-identical arrays.
  std::uint64_t poseVersion() const { return poseVersion_; }
  const AABB& boundingBox() const { return boundingBox_; }
  bool colliderDirty() const { return colliderDirty_; }
  /// The current positions and the rest triangles.
  TriMeshView currentMeshView() const { return TriMeshView(vertexPositions_, restMesh_->triangles); }

private:
  void markColliderDirty();

  std::string name_;
  bool enabled_ = true;
  std::shared_ptr<TriMeshData> restMesh_;
  TriMeshAdjacency adjacency_;
  std::vector<Eigen::Vector3d> vertexPositions_;
  std::vector<Eigen::Vector3d> vertexVelocities_;
  AABB boundingBox_;
  std::unique_ptr<BoneColliderImpl> collider_;
  bool colliderDirty_ = false;
  std::uint64_t poseVersion_ = 0;
  std::uint64_t uniqueId_ = 0;
};

}  // namespace Orvane
