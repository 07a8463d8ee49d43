// The triangle-mesh and tet-mesh trees and their point queries.
#include <cfloat>
#include <climits>

#include "Core/ErrorHandling.h"
#include "Halden/nearestNeighborQuery.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

namespace {

// Trees of the engine: 4 bins per split, at most 5 primitives per leaf.
constexpr int kBranchingFactor = 4;
constexpr int kLeafSize = 5;

struct NearestTriangle {
  int triangle = 0;
  int feature = 0;
  Eigen::Vector3d weights = Eigen::Vector3d::Constant(1.0 / 3.0);
  double distance = 0.0;
  int hint = 0;
};

NearestTriangle nearestTriangle(const TriMeshBVTree& tree, const Eigen::Vector3d& point, int hint,
                                double maxDistance) {
  NearestTriangle found;
  found.hint = hint;
  NearestNeighborCounters counters;
  nearestTriangleQuery(point.data(), tree.view.numVertices(), tree.view.positions.data(),
                       tree.view.numTriangles(), tree.view.triangles.data(), *tree.tree,
                       *tree.volumes, found.triangle, found.feature, found.weights[0],
                       found.weights[1], found.weights[2], found.distance, found.hint, counters,
                       maxDistance);
  return found;
}

Eigen::Vector3d unitFaceNormal(const TriMeshView& view, int t) {
  const Eigen::Vector3d cross = view.triangleCrossProduct(t);
  const double squared = cross.squaredNorm();
  return squared > 0.0 ? Eigen::Vector3d(cross / std::sqrt(squared)) : cross;
}

}  // namespace

TriMeshBVTree::TriMeshBVTree(const TriMeshView& meshView) : view(meshView) {
  tree = std::make_unique<BVTree>(view.numVertices(), view.positions.data(), view.numTriangles(),
                                  view.triangles.data(), kBranchingFactor, kLeafSize, INT_MAX);
  volumes = std::make_unique<BoundingVolumes<AABB>>(*tree);
  refit();
}

void TriMeshBVTree::refit() {
  volumes->fit(view.numVertices(), view.positions.data(), view.numTriangles(), view.triangles.data(),
               *tree, false);
}

ClosestPointResult TriMeshBVTree::closestPoint(const TriMeshAdjacency& adjacency,
                                               const Eigen::Vector3d& point, int hint,
                                               double maxDistance) const {
  // The pseudo-normals index the adjacency by this mesh's vertices and
  // triangles.
  ORVANE_CHECK(adjacency.numVertices() == view.numVertices() &&
                   adjacency.neighbors.size() == static_cast<std::size_t>(view.numTriangles()),
               "TriMeshBVTree: the adjacency of a mesh of {} vertices and {} triangles was given for "
               "one of {} vertices and {} triangles",
               adjacency.numVertices(), adjacency.neighbors.size(), view.numVertices(),
               view.numTriangles());
  NearestTriangle found = nearestTriangle(*this, point, hint, maxDistance);
  if (found.triangle < 0 || found.triangle >= view.numTriangles()) found.triangle = 0;
  if (found.feature > 6) found.feature = 0;

  const int t = found.triangle;
  const Eigen::Vector3i corners = view.triangles.col(t);
  ClosestPointResult result;
  result.point = view.pointFromBarycentric(t, found.weights);
  switch (found.feature) {
    case 0:
    case 1:
    case 2:
      result.normal = view.vertexPseudoNormal(corners[found.feature], adjacency);
      break;
    case 3:
    case 4:
    case 5: {
      const int k = found.feature - 3;
      result.normal = view.edgePseudoNormal(corners[k], corners[(k + 1) % 3], adjacency);
      break;
    }
    default:
      result.normal = unitFaceNormal(view, t);
      break;
  }
  result.inside = (point - result.point).dot(result.normal) < 0.0;
  result.weights = found.weights;
  result.triangleVertices = corners;
  result.triangleIndex = t;
  result.distance = found.distance;
  result.hint = found.hint;
  return result;
}

ClosestPointResult TriMeshBVTree::closestPointFromHint(const Eigen::Vector3d& point, int hint) const {
  const NearestTriangle found = nearestTriangle(*this, point, hint, DBL_MAX);
  ClosestPointResult result;
  result.point = view.pointFromBarycentric(found.triangle, found.weights);
  result.normal = unitFaceNormal(view, found.triangle);
  result.inside = true;
  result.weights = found.weights;
  result.triangleVertices = view.triangles.col(found.triangle);
  result.triangleIndex = found.triangle;
  result.distance = found.distance;
  result.hint = found.hint;
  return result;
}

}  // namespace Orvane
