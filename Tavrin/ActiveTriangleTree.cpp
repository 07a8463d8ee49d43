/*
 * Finds the closest point on a chosen subset of a mesh's triangles. The constructor gathers the
 * subset's corner indices into a compact list, builds a box tree over it and stores the fitted
 * boxes in a layout, which nearest then searches.
 */
#include "Tavrin/ActiveTriangleTree.h"

#include <cfloat>
#include <climits>
#include <utility>

#include "Core/ErrorHandling.h"

namespace Orvane {

ActiveTriangleTree::ActiveTriangleTree(const TriMeshView& mesh, std::vector<int> active)
    : mesh_(mesh), active_(std::move(active)) {
  ORVANE_CHECK(!active_.empty(), "A tree over active triangles needs at least one.");
  activeVertices_.reserve(3 * active_.size());
  for (const int t : active_) {
    ORVANE_CHECK(t >= 0 && t < mesh_.numTriangles(), "Active triangle {} is not one of the mesh's {} triangles.", t,
                 mesh_.numTriangles());
    // Triangle i of the tree has its corners at 3i to 3i + 2, where i is a position in active_,
    // not a mesh index.
    for (int k = 0; k < 3; ++k) activeVertices_.push_back(mesh_.triangles(k, t));
  }
  const int numActive = narrow<int>(active_.size());
  tree_ = std::make_unique<BVTree>(mesh_.numVertices(), mesh_.positions.data(), numActive, activeVertices_.data(), 2,
                                   5, INT_MAX);
  BoundingVolumes<AABB> boxes(*tree_);
  boxes.fit(mesh_.numVertices(), mesh_.positions.data(), numActive, activeVertices_.data(), *tree_);
  layout_ = NearestNeighborLayout(*tree_);
  layout_.setBoxes(boxes);
}

bool ActiveTriangleTree::nearest(const Eigen::Vector3d& point, int& triangle, Eigen::Vector3d& weights,
                                 double& distance) const {
  // The hint and the counters are local to the call, so concurrent queries share no mutable state
  // through them.
  int k = -1, feature = 0, hint = 0;
  NearestNeighborCounters counters;
  try {
    nearestTriangleQuery(point.data(), mesh_.positions.data(), static_cast<int>(active_.size()),
                         activeVertices_.data(), layout_, k, feature, weights[0], weights[1], weights[2], distance,
                         hint, counters, DBL_MAX);
  } catch (int) {
    // The query's answer when no triangle has a finite distance.
    return false;
  }
  // Turns the position in the list back into a mesh index: with active_ = {7, 12}, k = 1 gives
  // triangle 12.
  triangle = active_[static_cast<std::size_t>(k)];
  return true;
}

}  // namespace Orvane
