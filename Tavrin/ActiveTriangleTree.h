#pragma once
// Nearest-triangle queries among some triangles of a mesh: the painted
// triangles an attachment may reach.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Halden/bvTree.h"
#include "Halden/nearestNeighborQuery.h"

namespace Orvane {

/// A tree over the listed triangles of a mesh (branching factor 2, leaf size
/// 5), fitted to the mesh's positions. Keeps the view: the positions must
/// stay alive and unchanged. Queries are const and may run on many threads
/// at once.
class ActiveTriangleTree {
public:
  /// `active`: at least one mesh triangle index, each in range (a check
  /// failure otherwise).
  ActiveTriangleTree(const TriMeshView& mesh, std::vector<int> active);
  /// The nearest listed triangle to `point` (its mesh index), the weights of
  /// the closest point on it and the distance. False when there is none: a
  /// point or positions that are not finite.
  bool nearest(const Eigen::Vector3d& point, int& triangle, Eigen::Vector3d& weights, double& distance) const;

private:
  TriMeshView mesh_;
  std::vector<int> active_;
  std::vector<int> activeVertices_;
  std::unique_ptr<BVTree> tree_;
  NearestNeighborLayout layout_;
};

}  // namespace Orvane
