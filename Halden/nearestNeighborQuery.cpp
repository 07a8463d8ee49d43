#include "Halden/nearestNeighborQuery.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "Core/corelog.h"
#include "Halden/triangle.h"

namespace {

inline Eigen::Vector3d vertexAt(const double* positions, int v) {
  const double* p = positions + 3 * static_cast<std::ptrdiff_t>(v);
  return Eigen::Vector3d(p[0], p[1], p[2]);
}

// A lower bound of the squared distance from p to the triangle: the squared
// distance to its box. Cheap enough to spare most exact projections.
inline double squaredDistanceToCorners(const double* p, const double* a, const double* b,
                                       const double* c) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double lo = std::min(a[k], std::min(b[k], c[k]));
    const double hi = std::max(a[k], std::max(b[k], c[k]));
    const double d = p[k] < lo ? lo - p[k] : (p[k] > hi ? p[k] - hi : 0.0);
    sum += d * d;
  }
  return sum;
}

}  // namespace

void nearestTriangleTraversal(const double* point, const double* positions, const int* triangles,
                              const BVTree& tree, const BoundingVolumes<AABB>& boxes,
                              int startingTreeNode, double& squaredBound,
                              NearestTriangleResult& result, NearestNeighborCounters& counters) {
  result.improvements = 0;
  const Eigen::Vector3d p(point[0], point[1], point[2]);
  const AABB* nodeBoxes = boxes.boxes.data();
  nearestNeighborQuery(
      tree,
      [&](int node) {
        return NearestNeighborNodeCost{AABB::squaredDistance(nodeBoxes[node], point),
                                       std::numeric_limits<double>::infinity()};
      },
      [&](int t, int leaf, double& bound) {
        const int* corners = triangles + 3 * static_cast<std::ptrdiff_t>(t);
        const double* a = positions + 3 * static_cast<std::ptrdiff_t>(corners[0]);
        const double* b = positions + 3 * static_cast<std::ptrdiff_t>(corners[1]);
        const double* c = positions + 3 * static_cast<std::ptrdiff_t>(corners[2]);
        // The box distance never exceeds the triangle distance, so a triangle
        // whose box is beyond the bound cannot be recorded.
        if (squaredDistanceToCorners(point, a, b, c) > bound) return;
        const ClosestPointOnTriangleResult closest = closestPointOnTriangle(
            p, vertexAt(positions, corners[0]), vertexAt(positions, corners[1]),
            vertexAt(positions, corners[2]));
        const double cost = (p - closest.point).squaredNorm();
        if (!(cost <= bound)) return;
        bound = cost;
        result.triangle = t;
        result.leaf = leaf;
        result.feature = closest.feature;
        for (int k = 0; k < 3; ++k) result.weights[k] = closest.weights[k];
        ++result.improvements;
      },
      startingTreeNode, squaredBound, counters);
}

void nearestTriangleQuery(const double* point, int /*numVertices*/, const double* positions,
                          int numTriangles, const int* triangles, const BVTree& tree,
                          const BoundingVolumes<AABB>& boxes, int& triangle, int& feature,
                          double& w0, double& w1, double& w2, double& distance, int& hint,
                          NearestNeighborCounters& counters, double distanceBound) {
  // The traversal reads one box per node and the corners of every triangle
  // the tree names: both must belong to this tree.
  ORVANE_CHECK(boxes.boxes.size() == static_cast<std::size_t>(tree.numNodes()),
               "NearestTriangle: {} boxes for a tree of {} nodes", boxes.boxes.size(),
               tree.numNodes());
  ORVANE_CHECK(numTriangles == tree.numPrimitives(),
               "NearestTriangle: {} triangles given for a tree over {}", numTriangles,
               tree.numPrimitives());

  NearestTriangleResult result;
  // DBL_MAX squared overflows to +infinity: an unbounded search.
  double bound = distanceBound * distanceBound;
  nearestTriangleTraversal(point, positions, triangles, tree, boxes, hint, bound, result, counters);

  const auto deliver = [&] {
    distance = std::sqrt(bound);
    hint = result.leaf;
    triangle = result.triangle;
    feature = result.feature;
    w0 = result.weights[0];
    w1 = result.weights[1];
    w2 = result.weights[2];
  };
  if (result.improvements > 0) {
    deliver();
    return;
  }

  bound = std::numeric_limits<double>::infinity();
  nearestTriangleTraversal(point, positions, triangles, tree, boxes, 0, bound, result, counters);
  const bool found = result.improvements > 0;
  {
    corelog::StreamLogger message(found ? corelog::Verbosity_WARNING : corelog::Verbosity_ERROR,
                                  __FILE__, __LINE__);
    message << "Congratulations, you have found a bug. Please report it."
            << "NearestTriangle found no triangles.\n"
            << "Provided distance bound was " << distanceBound << ".\n";
    if (found) {
      message << "Actual nearest triangle was at distance " << std::sqrt(bound) << "\n"
              << "Computation will proceed with this actual result\n";
    } else {
      message << "The impossible happened. Nothing was found even with an unbounded search.\n";
    }
  }  // logged here
  if (!found) throw -1;
  deliver();
}

namespace Orvane {

TriangleProjection projectPointOnTriangle(const Eigen::Vector3d& point, const Eigen::Vector3d& a,
                                          const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const ClosestPointOnTriangleResult closest = closestPointOnTriangle(point, a, b, c);
  const double dx = point[0] - closest.point[0];
  const double dy = point[1] - closest.point[1];
  const double dz = point[2] - closest.point[2];
  double squared = dx * dx;
  squared += dy * dy;
  squared += dz * dz;
  return TriangleProjection{closest.weights, squared, closest.point};
}

}  // namespace Orvane
