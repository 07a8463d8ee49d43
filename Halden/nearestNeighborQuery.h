#pragma once
// Best-first nearest-neighbour descent of a BVTree, and its triangle instance:
// the triangle of a mesh nearest to a point, with the closest point's
// barycentric weights and closest-feature code (codes as closestPointOnTriangle
// in Halden/triangle.h).
//
// The descent keeps a bound (the largest cost still acceptable, only ever
// decreasing), visits the nodes that can still beat it nearest first, and lets
// the caller say what a node and a primitive cost and what gets recorded. A
// start node (the leaf where the previous query ended) is searched right after
// the root is pushed, so that slowly moving queries shrink the bound at once.
//
// Queries only read the tree and its boxes: any number may run at once, but
// never together with a refit of the same boxes.

#include <algorithm>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <boost/container/small_vector.hpp>

#include "Core/ErrorHandling.h"
#include "Halden/aabb.h"
#include "Halden/bvTree.h"

/// Work done by one traversal; the callers are free to ignore it.
struct NearestNeighborCounters {
  int nodesVisited = 0;      ///< node costs evaluated
  int primitivesTested = 0;  ///< primitives handed to the visitor
};

/// Cost of a node's box: `lower` is compared with the bound; `upper` (a cost
/// that some primitive below is known to reach) may tighten it.
struct NearestNeighborNodeCost {
  double lower;
  double upper;
  /// Orders children of equal lower cost (smaller first); free to the instance.
  double tieBreak = 0.0;
};

/// How the descent reads a BVTree: child c of an internal node and primitive k
/// of a leaf, both from the node's own list.
struct BVTreeAccess {
  const BVTree& tree;
  int numNodes() const { return tree.numNodes(); }
  int count(int node) const { return tree.nodes[static_cast<std::size_t>(node)].count; }
  int child(int node, int c) const { return tree.nodes[static_cast<std::size_t>(node)].indices[c]; }
  int primitive(int node, int k) const { return tree.nodes[static_cast<std::size_t>(node)].indices[k]; }
};

/// A copy of a BVTree's topology and of its boxes laid out for nearest
/// queries: one cache line per node, holding its box, its count (as in
/// BVTree::Node) and its first child or its first entry of
/// BVTree::primitiveOrder. Breadth-first numbering puts the children of a node
/// next to each other, so no child list is read. Node numbers are the tree's.
class NearestNeighborLayout {
public:
  struct alignas(64) Node {
    double min[3];
    double max[3];
    int first;
    int count;
  };

  NearestNeighborLayout() = default;
  /// The tree's topology; boxes are unit boxes until setBoxes.
  explicit NearestNeighborLayout(const BVTree& tree);
  /// Takes the boxes of a fit (one per node of the tree).
  void setBoxes(const BoundingVolumes<AABB>& boxes);

  int numNodes() const { return static_cast<int>(nodes.size()); }
  int count(int node) const { return nodes[static_cast<std::size_t>(node)].count; }
  int child(int node, int c) const { return nodes[static_cast<std::size_t>(node)].first + c; }
  int primitive(int node, int k) const {
    return primitiveOrder[static_cast<std::size_t>(nodes[static_cast<std::size_t>(node)].first + k)];
  }

  std::vector<Node> nodes;
  std::vector<int> primitiveOrder;
};

/// Best-first descent from the root and from `startingTreeNode`, over any tree
/// access (BVTreeAccess, NearestNeighborLayout).
template <typename Access, typename NodeCost, typename Visit>
void nearestNeighborDescent(const Access& tree, NodeCost&& nodeCost, Visit&& visit,
                            int startingTreeNode, double& bound, NearestNeighborCounters& counters) {
  ORVANE_CHECK(startingTreeNode >= 0 && startingTreeNode < tree.numNodes(),
               "Tree traversal hint is out of bounds. Require: 0 <= {} < {}. This is likely a bug. "
               "Please report it.",
               startingTreeNode, tree.numNodes());
  counters = NearestNeighborCounters{};

  struct Entry {
    int node;
    double lower;
    double tieBreak;
    // Nearer first: smaller lower cost, then smaller tie-break.
    bool nearerThan(const Entry& other) const {
      return lower < other.lower || (lower == other.lower && tieBreak < other.tieBreak);
    }
  };
  // Depth times branching stays far below 64 entries for any mesh that fits
  // in memory; deeper (degenerate) trees spill to the heap.
  boost::container::small_vector<Entry, 64> stack;

  const auto consider = [&](int node) {
    const NearestNeighborNodeCost cost = nodeCost(node);
    ++counters.nodesVisited;
    if (cost.lower <= bound) stack.push_back(Entry{node, cost.lower, cost.tieBreak});
    if (cost.upper < bound) bound = cost.upper;
  };

  consider(0);
  if (startingTreeNode != 0) consider(startingTreeNode);

  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    if (entry.lower > bound) continue;
    const int count = tree.count(entry.node);
    if (count < 0) {
      counters.primitivesTested += -count;
      for (int k = 0; k < -count; ++k) visit(tree.primitive(entry.node, k), entry.node, bound);
      continue;
    }
    const std::size_t firstPushed = stack.size();
    for (int c = 0; c < count; ++c) {
      const int child = tree.child(entry.node, c);
      if (child != startingTreeNode) consider(child);
    }
    // Nearest child on top: the pushed entries sorted by lower cost, largest
    // first (ties by the tie-break). A handful of entries: insertion sort.
    for (std::size_t i = firstPushed + 1; i < stack.size(); ++i) {
      const Entry moving = stack[i];
      std::size_t j = i;
      for (; j > firstPushed && stack[j - 1].nearerThan(moving); --j) stack[j] = stack[j - 1];
      stack[j] = moving;
    }
  }
}

/// Best-first descent of a BVTree from the root and from `startingTreeNode`.
///
/// @param nodeCost  NearestNeighborNodeCost(int node)
/// @param visit     void(int primitive, int leaf, double& bound): computes the
///                  primitive's cost; when it is <= bound, records the
///                  primitive and sets bound to that cost.
/// @param bound     in: the largest acceptable cost; out: the final bound.
/// A start node outside [0, numNodes) raises a check failure before anything
/// is visited. A node whose lower cost is NaN is never entered.
template <typename NodeCost, typename Visit>
void nearestNeighborQuery(const BVTree& tree, NodeCost&& nodeCost, Visit&& visit,
                          int startingTreeNode, double& bound, NearestNeighborCounters& counters) {
  nearestNeighborDescent(BVTreeAccess{tree}, std::forward<NodeCost>(nodeCost),
                         std::forward<Visit>(visit), startingTreeNode, bound, counters);
}

/// What the triangle instance records: the nearest triangle so far.
struct NearestTriangleResult {
  int triangle = -1;
  int leaf = -1;     ///< the leaf node that holds `triangle`
  int feature = 0;   ///< closest-feature code, 0 to 6
  double weights[3] = {0.0, 0.0, 0.0};
  int improvements = 0;  ///< 0 when nothing was found
};

/// The triangle instance of the descent from `startingTreeNode` with the given
/// squared-distance bound (in/out). Node cost: squared distance to the node's
/// box; primitive cost: squared distance to the triangle. On equal distances
/// the triangle met later wins.
void nearestTriangleTraversal(const double* point, const double* positions, const int* triangles,
                              const BVTree& tree, const BoundingVolumes<AABB>& boxes,
                              int startingTreeNode, double& squaredBound,
                              NearestTriangleResult& result, NearestNeighborCounters& counters);

/// The triangle nearest to `point`.
///
/// @param point, positions  3 doubles each (positions per vertex)
/// @param triangles  3 vertex indices per triangle; `tree` is a BVTree over
///        them and `boxes` its boxes fitted to `positions`. numVertices is not
///        consulted; numTriangles must be the tree's primitive count and the
///        boxes must be the tree's, else a check failure is raised.
/// @param hint  in: the node to start from (0 or a previous query's hint);
///        out: the leaf holding the found triangle.
/// @param distanceBound  search radius; DBL_MAX searches everywhere.
/// Outputs the triangle, its closest feature, the weights of the closest point
/// and the (not squared) distance. When no triangle lies within the bound, a
/// warning giving both distances is logged and the true nearest triangle is
/// returned. When there is none at all (no triangles, or every distance NaN,
/// as for a NaN point) an error is logged and the integer -1 is thrown.
void nearestTriangleQuery(const double* point, int numVertices, const double* positions,
                          int numTriangles, const int* triangles, const BVTree& tree,
                          const BoundingVolumes<AABB>& boxes, int& triangle, int& feature,
                          double& w0, double& w1, double& w2, double& distance, int& hint,
                          NearestNeighborCounters& counters, double distanceBound);

/// nearestTriangleQuery over a layout made from the tree and its fitted boxes:
/// the same answers, messages and failures, with fewer memory reads.
void nearestTriangleQuery(const double* point, const double* positions, int numTriangles,
                          const int* triangles, const NearestNeighborLayout& layout, int& triangle,
                          int& feature, double& w0, double& w1, double& w2, double& distance,
                          int& hint, NearestNeighborCounters& counters, double distanceBound);

namespace Orvane {

/// A point projected on one triangle.
struct TriangleProjection {
  Eigen::Vector3d weights;  ///< for the triangle's corners in order
  double squaredDistance;
  Eigen::Vector3d closestPoint;
};

/// The point of triangle (a, b, c) closest to `point`, its weights and its
/// squared distance (summed x, y, then z).
TriangleProjection projectPointOnTriangle(const Eigen::Vector3d& point, const Eigen::Vector3d& a,
                                          const Eigen::Vector3d& b, const Eigen::Vector3d& c);

}  // namespace Orvane
