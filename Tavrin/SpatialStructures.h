#pragma once
// Spatial structures of the engine: the triangle-mesh tree with its
// closest-point queries, the dual-tree traversals that pair touching
// primitives of two trees, and the broad phase that pairs bodies whose
// axis-aligned boxes overlap.
//
// Trees never own positions: whoever moves the positions refits the tree
// before the next query. Queries are const and may run on many threads at
// once; a refit must not overlap them.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <tbb/task_group.h>

#include "Core/TriMeshAdjacency.h"
#include "Core/TriMeshView.h"
#include "Halden/aabb.h"
#include "Halden/bvTree.h"
#include "Halden/nearestNeighborQuery.h"
#include "Halden/volumetricMesh.h"

namespace Orvane {

/// The surface point nearest to a query, from TriMeshBVTree.
struct ClosestPointResult {
  /// The normal of the inside test: the pseudo-normal of the feature the
  /// point lies on (unit, or zero where it is undefined).
  Eigen::Vector3d normal;
  Eigen::Vector3d point;
  Eigen::Vector3d weights;  ///< barycentric weights of `point` in the triangle
  Eigen::Vector3i triangleVertices;
  int triangleIndex;
  double distance;  ///< from the query to `point`
  bool inside;
  int hint;  ///< the leaf holding the triangle: where the next nearby query starts
};

/// Bounding-volume tree over the triangles of a mesh view (4-ary, at most 5
/// triangles per leaf). The viewed arrays are not owned; their owner keeps
/// them alive, moves the positions in place and calls refit().
class TriMeshBVTree {
public:
  /// Builds the tree and fits its boxes. Triangle indices outside the view's
  /// vertices raise a check failure.
  explicit TriMeshBVTree(const TriMeshView& view);
  TriMeshBVTree(const TriMeshBVTree&) = delete;
  TriMeshBVTree& operator=(const TriMeshBVTree&) = delete;

  /// Refits every box to the viewed positions.
  void refit();

  /// The surface point nearest to `point`, with `inside` from the feature's
  /// pseudo-normal: angle-weighted at a corner, the mean of the two faces on
  /// an edge, the face normal inside a face. `adjacency` must be this mesh's
  /// (a check failure otherwise). `hint`: 0 or a previous result's hint.
  /// Beyond `maxDistance` the search warns and goes on unbounded; a mesh
  /// without triangles, or a NaN point, logs an error and throws the integer -1.
  ClosestPointResult closestPoint(const TriMeshAdjacency& adjacency, const Eigen::Vector3d& point,
                                  int hint, double maxDistance) const;
  /// The same without a bound or an adjacency: `normal` is always the unit
  /// face normal (zero for a degenerate face) and `inside` always true.
  ClosestPointResult closestPointFromHint(const Eigen::Vector3d& point, int hint) const;

  /// Every (a, b), a of this mesh and b of other's, whose triangles overlap
  /// (floating-point test with a dead band). Serial, depth-first order.
  void findOverlappingTrianglePairs(const TriMeshBVTree& other,
                                    std::vector<std::pair<int, int>>& pairs) const;
  /// Pairs of this mesh's triangles that share no vertex and overlap (floating
  /// point); a pair within one leaf comes out in both orders.
  void findSelfOverlappingTrianglePairs(std::vector<std::pair<int, int>>& pairs) const;
  /// The same decided exactly: the closed triangles share a point.
  /// @note initExactPredicates() must have run.
  void findSelfIntersectingTrianglePairs(std::vector<std::pair<int, int>>& pairs) const;

  TriMeshView view;
  std::unique_ptr<BVTree> tree;
  std::unique_ptr<BoundingVolumes<AABB>> volumes;
  /// The tree and its boxes once more, laid out for the closest-point queries;
  /// refitted with the boxes.
  NearestNeighborLayout layout;
};

/// A tet found for a point: its index (-1 when none), its four vertex indices
/// in the mesh's order and the point's barycentric weights for them (summing
/// to 1; negative ones mean the point lies outside).
struct TetQueryResult {
  int tetIndex = -1;
  Eigen::Vector4i vertexIndices = Eigen::Vector4i::Constant(-1);
  Eigen::Vector4d weights = Eigen::Vector4d::Zero();
};

/// Bounding-volume tree over the tets of a volumetric mesh at a given set of
/// vertex positions (4-ary, at most 5 tets per leaf), with one box per tet.
/// Neither the mesh nor the positions are owned: both must outlive the tree,
/// or the positions be replaced by a refit.
class TetMeshBVTree {
public:
  /// 3 x n positions, column j for vertex j.
  using PositionsView = Eigen::Map<const Eigen::Matrix3Xd>;

  /// Builds the tree and fits every box. Positions of another vertex count
  /// raise the check failure "Mismatched positions buffer dimensions"; a mesh
  /// whose elements are not tets, or a tet corner outside the vertices, raise
  /// a check failure naming it. Nothing is built then.
  TetMeshBVTree(const VolumetricMesh& mesh, const PositionsView& positions);
  TetMeshBVTree(const TetMeshBVTree&) = delete;
  TetMeshBVTree& operator=(const TetMeshBVTree&) = delete;
  virtual ~TetMeshBVTree();

  /// An independent copy over the same mesh and positions.
  std::unique_ptr<TetMeshBVTree> clone() const;
  /// Takes the new positions and refits every node box and tet box; the
  /// topology stays. Positions of another vertex count raise the check
  /// failure "Mismatched positions buffer dimensions" and change nothing.
  void refit(const PositionsView& positions);

  /// The tet that holds the point, or the one nearest to holding it: among the
  /// tets whose own boxes are nearest to the point, the first with no negative
  /// weight, else the one with the least sum of squared negative weights (the
  /// later one on a tie). A tet whose weights are not finite (a flat one) is
  /// never taken. tetIndex -1 when no tet qualifies: a mesh without tets (or
  /// with flat ones only) or a NaN point.
  TetQueryResult findEnclosingTet(const Eigen::Vector3d& point) const;
  /// Clears `found`, then lists every tet whose four weights for the point
  /// are all strictly positive (so a point on a face, edge or vertex of a tet
  /// is not in it), in the order the traversal meets them.
  void findTetsContainingPoint(const Eigen::Vector3d& point, std::vector<TetQueryResult>& found) const;
  /// The point's barycentric weights in tet `tet` at the current positions.
  Eigen::Vector4d tetBarycentricWeights(const Eigen::Vector3d& point, int tet) const;

  /// Sets `touching` to one bit per tet, true for the tets that intersect at
  /// least one of the triangles (closed sets, decided exactly). Parallel.
  /// @note initExactPredicates() must have run.
  void markTetsTouchingSurface(const TriMeshBVTree& triangles, std::vector<bool>& touching) const;
  /// The same with a looser test: the tet's box overlaps a triangle's box.
  void markTetsTouchingTriMesh(const TriMeshBVTree& triangles, std::vector<bool>& touching) const;

  int numTets() const { return mesh->getNumElements(); }
  const int* tetVertices(int tet) const { return mesh->getVertexIndices(tet); }

  const double* positions;
  const VolumetricMesh* mesh;
  std::unique_ptr<BVTree> tree;
  std::unique_ptr<BoundingVolumes<AABB>> volumes;
  /// One box per tet, fitted together with the node boxes.
  std::vector<AABB> tetBoxes;
  /// The tree and its node boxes once more, laid out for the point queries;
  /// refitted with the boxes.
  NearestNeighborLayout layout;

private:
  TetMeshBVTree(const TetMeshBVTree& other, int);
  void refitBoxes();

  /// tetBoxes in the layout's order of the leaves' tets, so that a leaf's
  /// boxes lie side by side.
  std::vector<AABB> leafTetBoxes_;
};

/// Every pair (s, t), s a triangle of `first` and t one of `second`, whose
/// triangles overlap (the floating-point test of the pair queries), sorted;
/// for a tree paired with itself the pairs s < t of triangles that share no
/// vertex. The trees are walked in parallel; the result does not depend on
/// the thread count.
std::vector<std::pair<int, int>> crossingTrianglePairs(const TriMeshBVTree& first, const TriMeshBVTree& second);

/// crossingTrianglePairs of two trees in both orders.
struct CrossingTrianglePairs {
  std::vector<std::pair<int, int>> forward;   ///< crossingTrianglePairs(first, second)
  std::vector<std::pair<int, int>> backward;  ///< crossingTrianglePairs(second, first)
};
/// Both orders' pairs from one parallel walk, equal to two calls of
/// crossingTrianglePairs. The trees must differ (a check failure otherwise).
CrossingTrianglePairs crossingTrianglePairsBothWays(const TriMeshBVTree& first, const TriMeshBVTree& second);

/// A tree over the mesh's own vertex positions.
std::unique_ptr<TetMeshBVTree> makeTetMeshBVTree(const VolumetricMesh& mesh);
/// A tree over the given positions (3 x n, n the mesh's vertex count).
std::unique_ptr<TetMeshBVTree> makeTetMeshBVTreeFromPositions(const VolumetricMesh& mesh,
                                                              const TetMeshBVTree::PositionsView& positions);

/// Clears `pairs`, then lists every (tet, triangle) whose boxes at the current
/// positions overlap (closed). The trees prune with their last fit. Serial,
/// depth-first order.
void findTetTrianglePairs(const TetMeshBVTree& tets, const TriMeshBVTree& triangles,
                          std::vector<std::pair<int, int>>& pairs);

/// What to do after visiting a pair of nodes.
enum class DualTreeStep { Done, OpenFirst, OpenSecond };

/// One step of a dual-tree traversal: the pair's boxes are tested (closed, so
/// touching boxes count); a pair of leaves hands every pair of their
/// primitives (the first's in the outer loop, both in stored order) to
/// `leafStep(int first, int second)`; otherwise the shallower internal node is
/// opened, the first tree's on equal depth. In a parallel traversal the leaf
/// step runs on many threads at once.
template <typename LeafStep>
class DualTreeVisitor {
public:
  DualTreeVisitor(const BVTree& firstTree, const std::vector<AABB>& firstBoxes,
                  const BVTree& secondTree, const std::vector<AABB>& secondBoxes, LeafStep leafStep)
      : first(firstTree),
        second(secondTree),
        firstBoxes(firstBoxes),
        secondBoxes(secondBoxes),
        leafStep(std::move(leafStep)) {}

  DualTreeStep visit(int a, int b) const {
    if (!AABB::overlaps(firstBoxes[static_cast<std::size_t>(a)], secondBoxes[static_cast<std::size_t>(b)])) {
      return DualTreeStep::Done;
    }
    const BVTree::Node& A = first.nodes[static_cast<std::size_t>(a)];
    const BVTree::Node& B = second.nodes[static_cast<std::size_t>(b)];
    // A node without children (a leaf, or the root of an empty tree) is a leaf here.
    const bool aLeaf = A.count <= 0, bLeaf = B.count <= 0;
    if (aLeaf && bLeaf) {
      for (int i = 0; i < -A.count; ++i) {
        for (int j = 0; j < -B.count; ++j) leafStep(A.indices[i], B.indices[j]);
      }
      return DualTreeStep::Done;
    }
    if (!aLeaf && !bLeaf) return A.depth <= B.depth ? DualTreeStep::OpenFirst : DualTreeStep::OpenSecond;
    return aLeaf ? DualTreeStep::OpenSecond : DualTreeStep::OpenFirst;
  }

  const BVTree& first;
  const BVTree& second;
  const std::vector<AABB>& firstBoxes;
  const std::vector<AABB>& secondBoxes;
  LeafStep leafStep;
};

/// Serial dual-tree traversal from nodes a (first tree) and b (second tree),
/// depth-first with children in list order. Keeps its own stack, so that
/// deep trees cannot exhaust the thread's.
template <typename Visitor>
void dualTreeTraversal(const Visitor& visitor, int a, int b) {
  std::vector<std::pair<int, int>> stack{{a, b}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    const DualTreeStep step = visitor.visit(x, y);
    if (step == DualTreeStep::Done) continue;
    const bool openFirst = step == DualTreeStep::OpenFirst;
    const BVTree::Node& opened = openFirst ? visitor.first.nodes[static_cast<std::size_t>(x)]
                                           : visitor.second.nodes[static_cast<std::size_t>(y)];
    // Pushed in reverse so that the first child comes off the stack first.
    for (int c = opened.count - 1; c >= 0; --c) {
      stack.emplace_back(openFirst ? opened.indices[c] : x, openFirst ? y : opened.indices[c]);
    }
  }
}

/// Parallel dual-tree traversal: every opened child pair near the roots
/// becomes a task of `group`; a pair whose depths add up to
/// kSerialDualTreeDepth or more is walked to its end by the task that meets
/// it (as dualTreeTraversal). The caller runs it for the two roots and then
/// waits for the group, which rethrows the first exception of any task.
constexpr int kSerialDualTreeDepth = 8;

template <typename Visitor>
void parallelDualTreeTraversal(const Visitor& visitor, int a, int b, tbb::task_group& group) {
  const int depth = visitor.first.nodes[static_cast<std::size_t>(a)].depth +
                    visitor.second.nodes[static_cast<std::size_t>(b)].depth;
  if (depth >= kSerialDualTreeDepth) {
    dualTreeTraversal(visitor, a, b);
    return;
  }
  const DualTreeStep step = visitor.visit(a, b);
  if (step == DualTreeStep::Done) return;
  const bool openFirst = step == DualTreeStep::OpenFirst;
  const BVTree::Node& opened = openFirst ? visitor.first.nodes[static_cast<std::size_t>(a)]
                                         : visitor.second.nodes[static_cast<std::size_t>(b)];
  for (int c = 0; c < opened.count; ++c) {
    const int x = openFirst ? opened.indices[c] : a, y = openFirst ? b : opened.indices[c];
    group.run([&visitor, &group, x, y] { parallelDualTreeTraversal(visitor, x, y, group); });
  }
}

/// Which boxes overlap: index pairs into a list of boxes handed over each step.
class BroadPhaseAABB {
public:
  virtual ~BroadPhaseAABB();
  /// Replaces the boxes by a copy of boxes[0 .. n-1].
  virtual void setBoxes(const AABB* boxes, std::uint64_t n) = 0;
  /// Every (i, j), i < j, of the own boxes that overlap (closed intervals).
  virtual std::vector<std::pair<int, int>> collidingPairs() const = 0;
  /// Every (i, j) with own box i overlapping other's box j.
  virtual std::vector<std::pair<int, int>> collidingPairsWith(const BroadPhaseAABB& other) const = 0;
};

/// Tests every candidate pair, in parallel over the two-dimensional index range.
/// The set of pairs does not depend on the thread count; their order may.
class BroadPhaseAABBNaive : public BroadPhaseAABB {
public:
  void setBoxes(const AABB* boxes, std::uint64_t n) override;
  std::vector<std::pair<int, int>> collidingPairs() const override;
  /// Throws std::runtime_error when other is not a BroadPhaseAABBNaive.
  std::vector<std::pair<int, int>> collidingPairsWith(const BroadPhaseAABB& other) const override;

  /// One box per body, in the caller's order.
  std::vector<AABB> boxes;

private:
  /// K = 1: pairs within the own list; K = 0: pairs with other's list.
  template <int K>
  std::vector<std::pair<int, int>> collidePairs(const BroadPhaseAABB& other) const;
};

/// A new, empty broad phase.
std::shared_ptr<BroadPhaseAABBNaive> makeBroadPhaseAABBNaive();

}  // namespace Orvane
