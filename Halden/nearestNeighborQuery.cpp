/*
 * Finds the mesh triangle nearest to a point by giving the shared best-first descent a box cost
 * and a triangle visitor. The entry points that search a tree use the same templates and differ in
 * where nodes and boxes are read from: the tree with a separate box array, or the packed layout. A
 * query searches from the hint within the caller's bound and, if that finds nothing, again from
 * the root without a bound. Costs stay squared until the result is delivered. A layout gets its
 * topology on construction and needs setBoxes before it can answer for real geometry.
 */
#include "Halden/nearestNeighborQuery.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "Core/corelog.h"
#include "Halden/triangle.h"

namespace {

// The squared distance from p to the box of the corners: never more than the
// distance to the triangle, and much cheaper to get.
inline double squaredDistanceToCorners(const double* p, const double* a, const double* b,
                                       const double* c) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double lo = std::min(a[k], std::min(b[k], c[k]));
    const double hi = std::max(a[k], std::max(b[k], c[k]));
    // The gap along one axis, zero inside the interval: p = 5 against [1, 3] gives max(2, -4, 0) =
    // 2 and adds 4 to the sum.
    const double d = std::max(std::max(p[k] - hi, lo - p[k]), 0.0);
    sum += d * d;
  }
  return sum;
}

// The triangle instance over any tree access; box(node) gives min and max as
// pointers to three doubles each.
template <typename Access, typename Box>
void traverseTriangles(const double* point, const double* positions, const int* triangles,
                       const Access& access, const Box& box, int startingTreeNode,
                       double& squaredBound, NearestTriangleResult& result,
                       NearestNeighborCounters& counters) {
  // This is the one field reset here. The others mean something only when improvements ends above
  // zero.
  result.improvements = 0;
  const Eigen::Vector3d p(point[0], point[1], point[2]);
  nearestNeighborDescent(
      access,
      [&](int node) {
        const auto [lo, hi] = box(node);
        // Among boxes that hold the point, the one whose centre is nearest is
        // likely to hold the nearest triangle: searched first, it tightens the
        // bound soonest.
        double lower = 0.0, centre = 0.0;
        for (int k = 0; k < 3; ++k) {
          const double d = std::max(std::max(point[k] - hi[k], lo[k] - point[k]), 0.0);
          lower += d * d;
          // Twice the offset from the box centre: p = 1 in [0, 4] gives 2 - 0 - 4 = -2 for an
          // offset of -1. The common factor does not change the order of the nodes, so no division
          // is needed.
          const double c = 2.0 * point[k] - lo[k] - hi[k];
          centre += c * c;
        }
        // With an infinite upper cost a box never tightens the bound. Only a recorded triangle
        // lowers it, so after a hit the bound is exactly that triangle's squared distance.
        return NearestNeighborNodeCost{lower, std::numeric_limits<double>::infinity(), centre};
      },
      [&](int t, int leaf, double& bound) {
        const int* corners = triangles + 3 * static_cast<std::ptrdiff_t>(t);
        const double* a = positions + 3 * static_cast<std::ptrdiff_t>(corners[0]);
        const double* b = positions + 3 * static_cast<std::ptrdiff_t>(corners[1]);
        const double* c = positions + 3 * static_cast<std::ptrdiff_t>(corners[2]);
        // The box distance never exceeds the triangle distance, so a triangle
        // whose box is beyond the bound cannot be recorded.
        if (squaredDistanceToCorners(point, a, b, c) > bound) return;
        const ClosestPointOnTriangleResult closest =
            closestPointOnTriangle(p, Eigen::Vector3d(a[0], a[1], a[2]), Eigen::Vector3d(b[0], b[1], b[2]),
                                   Eigen::Vector3d(c[0], c[1], c[2]));
        const double cost = (p - closest.point).squaredNorm();
        // The negated test also rejects a NaN cost, which would otherwise become the bound and
        // make every later comparison fail. A cost equal to the bound is accepted, so a triangle
        // exactly at the search radius counts.
        if (!(cost <= bound)) return;
        bound = cost;
        result.triangle = t;
        // The leaf is kept because it becomes the hint for the next query.
        result.leaf = leaf;
        result.feature = closest.feature;
        for (int k = 0; k < 3; ++k) result.weights[k] = closest.weights[k];
        ++result.improvements;
      },
      startingTreeNode, squaredBound, counters);
}

// The query over any tree access: a bounded search from the hint, then, when
// nothing lay within the bound, an unbounded one from the root.
template <typename Access, typename Box>
void queryNearestTriangle(const double* point, const double* positions, const int* triangles,
                          const Access& access, const Box& box, int& triangle, int& feature,
                          double& w0, double& w1, double& w2, double& distance, int& hint,
                          NearestNeighborCounters& counters, double distanceBound) {
  NearestTriangleResult result;
  // DBL_MAX squared overflows to +infinity: an unbounded search.
  double bound = distanceBound * distanceBound;
  traverseTriangles(point, positions, triangles, access, box, hint, bound, result, counters);

  // The caller's outputs and hint are written here and nowhere else, so they keep their old values
  // when the query throws. The bound is the winner's squared distance by now: 25 is delivered as
  // 5.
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
  // The descent clears the counters when it starts, so after this fallback they describe the
  // second search alone.
  traverseTriangles(point, positions, triangles, access, box, 0, bound, result, counters);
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
  // The thrown value is an int, so a handler for std::exception does not catch it.
  if (!found) throw -1;
  deliver();
}

// Box access for a plain tree. It returns pointers into the box array, which must therefore stay
// alive and unchanged during the traversal.
struct AABBCorners {
  const AABB* boxes;
  std::pair<const double*, const double*> operator()(int node) const {
    return {boxes[node].min.data(), boxes[node].max.data()};
  }
};

// Box access for the packed layout, where a node's box sits beside the count and first index that
// the descent reads next.
struct LayoutCorners {
  const NearestNeighborLayout::Node* nodes;
  std::pair<const double*, const double*> operator()(int node) const {
    return {nodes[node].min, nodes[node].max};
  }
};

}  // namespace

// A single pass with no fallback and no check of the box or triangle counts. The bound is already
// squared here, and the caller must look at result.improvements to learn whether anything was
// found.
void nearestTriangleTraversal(const double* point, const double* positions, const int* triangles,
                              const BVTree& tree, const BoundingVolumes<AABB>& boxes,
                              int startingTreeNode, double& squaredBound,
                              NearestTriangleResult& result, NearestNeighborCounters& counters) {
  traverseTriangles(point, positions, triangles, BVTreeAccess{tree}, AABBCorners{boxes.boxes.data()},
                    startingTreeNode, squaredBound, result, counters);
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
  queryNearestTriangle(point, positions, triangles, BVTreeAccess{tree}, AABBCorners{boxes.boxes.data()},
                       triangle, feature, w0, w1, w2, distance, hint, counters, distanceBound);
}

void nearestTriangleQuery(const double* point, const double* positions, int numTriangles,
                          const int* triangles, const NearestNeighborLayout& layout, int& triangle,
                          int& feature, double& w0, double& w1, double& w2, double& distance,
                          int& hint, NearestNeighborCounters& counters, double distanceBound) {
  // Each node carries its own box here, so no box count needs checking. The triangle count still
  // matters, because the entries of primitiveOrder index the triangle array.
  ORVANE_CHECK(numTriangles == static_cast<int>(layout.primitiveOrder.size()),
               "NearestTriangle: {} triangles given for a tree over {}", numTriangles,
               layout.primitiveOrder.size());
  queryNearestTriangle(point, positions, triangles, layout, LayoutCorners{layout.nodes.data()}, triangle,
                       feature, w0, w1, w2, distance, hint, counters, distanceBound);
}

NearestNeighborLayout::NearestNeighborLayout(const BVTree& tree)
    : nodes(tree.nodes.size()), primitiveOrder(tree.primitiveOrder) {
  for (const BVTree::Node& source : tree.nodes) {
    // Nodes are stored by their own index and not by position in the loop, so hints and box
    // numbers agree between tree and layout.
    Node& node = nodes[static_cast<std::size_t>(source.index)];
    for (int k = 0; k < 3; ++k) {
      node.min[k] = 0.0;
      node.max[k] = 1.0;
    }
    // The sign is kept: a positive count means children, a negative one means a leaf with -count
    // primitives.
    node.count = source.count;
    if (source.count > 0) {
      node.first = source.indices[0];
      for (int c = 1; c < source.count; ++c) {
        // child() computes first + c and stores no list, so gaps cannot be represented. Children
        // 5, 6, 7 pass with first = 5; children 5, 6, 8 fail at c = 2, where 7 is required.
        ORVANE_CHECK(source.indices[c] == node.first + c,
                     "NearestNeighborLayout: the children of node {} are not numbered in a row",
                     source.index);
      }
    } else {
      // For a leaf, first points into primitiveOrder: first = 12 with count = -3 covers entries 12
      // to 14. A node with count 0 also lands here, and the descent finds nothing to visit in it.
      node.first = tree.nodeRanges[static_cast<std::size_t>(source.index)].first;
    }
  }
}

// The boxes are copied, so call this again after every refit. It writes the nodes that queries
// read and must not overlap with them.
void NearestNeighborLayout::setBoxes(const BoundingVolumes<AABB>& boxes) {
  ORVANE_CHECK(boxes.boxes.size() == nodes.size(), "NearestNeighborLayout: {} boxes for a tree of {} nodes",
               boxes.boxes.size(), nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      nodes[i].min[k] = boxes.boxes[i].min[k];
      nodes[i].max[k] = boxes.boxes[i].max[k];
    }
  }
}

namespace Orvane {

TriangleProjection projectPointOnTriangle(const Eigen::Vector3d& point, const Eigen::Vector3d& a,
                                          const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const ClosestPointOnTriangleResult closest = closestPointOnTriangle(point, a, b, c);
  const double dx = point[0] - closest.point[0];
  const double dy = point[1] - closest.point[1];
  const double dz = point[2] - closest.point[2];
  // Floating-point sums depend on their order, so the terms are added one by one to fix the
  // rounding. Offsets 1, 2, 2 give 9, which is returned without taking the root.
  double squared = dx * dx;
  squared += dy * dy;
  squared += dz * dz;
  return TriangleProjection{closest.weights, squared, closest.point};
}

}  // namespace Orvane
