#pragma once
// Bounding-volume hierarchy over indexed triangles or tetrahedra. The topology
// is built once, top-down: each node's primitives are split into equal-width
// bins along their principal axis of inertia. The boxes live apart, in
// BoundingVolumes<AABB>, and are refitted whenever the vertices move.
//
// Positions are 3 doubles per vertex; triangles 3 and tets 4 vertex indices
// each. A finished tree and its boxes may be read by many threads at once;
// fitting must not overlap reads.

#include <climits>
#include <utility>
#include <vector>

#include "Halden/aabb.h"

/// Split input of one primitive: its weight (area or volume), centroid and
/// inertia tensor about the centroid at unit density. The products are stored
/// as tensor entries, i.e. minus the integrals of x*y, x*z and y*z.
struct BVPrimitive {
  double weight;
  double centroid[3];
  double Ixx, Ixy, Ixz, Iyy, Iyz, Izz;
};

/// The record of the triangle a, b, c (inertia per unit area).
void computeTrianglePrimitive(BVPrimitive& out, const double* a, const double* b, const double* c);
/// The record of the tetrahedron a, b, c, d.
void computeTetPrimitive(BVPrimitive& out, const double* a, const double* b, const double* c,
                         const double* d);
/// One record per tet, in parallel. @note the tets' indices must be valid vertices.
void computeTetPrimitives(BVPrimitive* out, const double* positions, int numTets, const int* tets);

class BVTree {
public:
  struct Node {
    int index = 0;   ///< own position in nodes
    int parent = -1; ///< -1 at the root
    int slot = -1;   ///< position in the parent's child list; -1 at the root
    int depth = 0;   ///< 0 at the root
    /// > 0: number of children; < 0: minus the number of primitives of a leaf;
    /// 0 only for the root of a tree over no primitives.
    int count = 0;
    /// |count| child node indices (internal node, in child order) or primitive
    /// indices (leaf). Owned by the tree.
    int* indices = nullptr;

    bool isLeaf() const { return count < 0; }
  };

  /// A tree over triangles. Every index must lie in [0, numVertices).
  /// @param branchingFactor bins per split, 2 .. 64
  /// @param leafSize a node with at most this many primitives is a leaf
  /// @param maxDepth a node at this depth is a leaf
  BVTree(int numVertices, const double* positions, int numTriangles, const int* triangles,
         int branchingFactor, int leafSize, int maxDepth = INT_MAX);
  /// A tree over caller-made records (computeTetPrimitives for tets).
  BVTree(int numPrimitives, const BVPrimitive* primitives, int branchingFactor, int leafSize,
         int maxDepth = INT_MAX);
  BVTree(const BVTree& other);
  BVTree(BVTree&& other) noexcept;
  BVTree& operator=(BVTree other) noexcept;
  virtual ~BVTree();

  int numNodes() const { return static_cast<int>(nodes.size()); }
  int numPrimitives() const { return static_cast<int>(primitiveOrder.size()); }
  /// (count, first) of every primitive under the node, a range of primitiveOrder.
  std::pair<int, const int*> primitivesUnder(int node) const;

  /// Breadth-first: root at 0, every child after its parent.
  std::vector<Node> nodes;
  /// The leaves' lists concatenated depth-first (children in list order).
  std::vector<int> primitiveOrder;
  /// Per node the half-open range [begin, end) of primitiveOrder under it.
  std::vector<std::pair<int, int>> nodeRanges;

private:
  void build(int numPrimitives, const BVPrimitive* primitives, int branchingFactor, int leafSize,
             int maxDepth);
  void renumberBreadthFirst();
  void assignChildSlots();
  void buildPrimitiveOrder();
  void release() noexcept;
};

template <typename BoundingVolume>
class BoundingVolumes;

/// One box per node of a BVTree, indexed like BVTree::nodes.
template <>
class BoundingVolumes<AABB> {
public:
  /// Unit boxes, one per node of the tree; fit them before use.
  explicit BoundingVolumes(const BVTree& tree);
  BoundingVolumes(const BoundingVolumes&) = default;
  BoundingVolumes& operator=(const BoundingVolumes&) = default;
  virtual ~BoundingVolumes();

  /// Refits one node's box from the vertices of every triangle under it.
  virtual void fitNode(int node, int numVertices, const double* positions, int numTriangles,
                       const int* triangles, const BVTree& tree);
  /// The same for a tree over tets.
  virtual void fitTetNode(int node, int numVertices, const double* positions, int numTets,
                          const int* tets, const BVTree& tree);

  /// Refits every box, children before parents: a leaf gets the box of its
  /// triangles' vertices, an internal node the union of its children's boxes.
  /// With leavesAlreadyFitted only internal nodes are recomputed. The triangle
  /// count must be the tree's and every index must lie in [0, numVertices);
  /// otherwise nothing changes and std::runtime_error is thrown.
  void fit(int numVertices, const double* positions, int numTriangles, const int* triangles,
           const BVTree& tree, bool leavesAlreadyFitted = false);
  /// The same for a tree over tets.
  void fitTets(int numVertices, const double* positions, int numTets, const int* tets,
               const BVTree& tree, bool leavesAlreadyFitted = false);

  std::vector<AABB> boxes;

private:
  void fitPrimitives(int cornersPerPrimitive, int numVertices, const double* positions,
                     int numPrimitives, const int* primitives, const BVTree& tree,
                     bool leavesAlreadyFitted);
  void fitOneNode(int cornersPerPrimitive, int node, int numVertices, const double* positions,
                  int numPrimitives, const int* primitives, const BVTree& tree);
};
