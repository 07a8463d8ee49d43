#pragma once
// An octree of axis-aligned cells over triangle records (IndexedTriangle,
// FramedTriangle or PseudoNormalTriangle). Every leaf stores a copy of each
// triangle that overlaps its box, so a triangle can sit in several leaves. The
// tree never changes after its build; a finished tree may be queried from
// several threads at once.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Halden/boundingBox.h"
#include "Halden/triangle.h"

struct Sphere {
  Sphere() = default;
  Sphere(const Eigen::Vector3d& sphereCenter, double sphereRadius)
      : center(sphereCenter), radius(sphereRadius) {}

  /// True when the sphere meets or touches the box.
  bool intersectsBox(const BoundingBox& box) const;

  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  double radius = 0.0;
};

/// The deepest tree that can be asked for. Past it the cells of a
/// non-manifold edge or a dense spot multiply without bound.
constexpr int octreeDepthLimit = 20;

template <class Triangle>
class Octree {
public:
  /// An empty node with the unit-cube box. A maximum depth above
  /// octreeDepthLimit raises a check failure.
  explicit Octree(int maxDepth, int depth = 0);
  ~Octree();
  Octree(const Octree&) = delete;
  Octree& operator=(const Octree&) = delete;

  /// Builds over the box of the triangles expanded by 1.05 (an axis of zero
  /// extent, as for a flat mesh, gets the largest half side instead).
  bool build(std::vector<Triangle> triangles, int maxTrianglesPerCell);
  /// Fills this node and its subtree: a node with more than
  /// `maxTrianglesPerCell` triangles above the maximum depth is split into
  /// the non-empty ones of its eight children; otherwise it is a leaf holding
  /// all of them in their given order. A split that separates nothing (two or
  /// more children would hold all of the node's triangles) is made once for a
  /// set of triangles; the second such split of the same set leaves the node
  /// a leaf instead, so that triangles that no cell can part stay within a few
  /// cells rather than filling every cell they touch. Large nodes are built in
  /// parallel (the tree does not depend on the thread count) unless the report
  /// level of this record kind asks for messages. With triangles, a box that
  /// is not finite raises a check failure.
  bool build(std::vector<Triangle> triangles, const BoundingBox& box, int maxTrianglesPerCell);

  /// The eight child boxes: child i takes the upper x half when bit 0 is set,
  /// the LOWER y half when bit 1 is set and the upper z half when bit 2 is set.
  std::array<BoundingBox, 8> createChildBoxes() const { return childBoxesOf(box_); }
  static std::array<BoundingBox, 8> childBoxesOf(const BoundingBox& box);

  /// The root box that build(triangles, maxTrianglesPerCell) takes.
  static BoundingBox rootBox(const std::vector<Triangle>& triangles);
  /// Whether a build over `all` in `root` has every coordinate of its records
  /// and boxes far enough below overflow that the overlap tests can skip their
  /// own range check whenever a child box is not tiny.
  static bool boundedBuild(const std::vector<Triangle>& all, const BoundingBox& root);
  /// Raises a check failure for a box that is not finite over some triangles.
  static void checkBox(const std::vector<Triangle>& triangles, const BoundingBox& box);
  /// One node of the build, for builders of other layouts of the same tree:
  /// whether the node of `box` at `depth` that holds the triangles `indices`
  /// of `all` is split, and then its child boxes, the triangle lists of its
  /// children (empty where a child would be) and each child's count of
  /// whole-copy splits (see build).
  /// `bounded`: every record's coordinates finite and at most 2^298 in
  /// magnitude, and the root box's corners at most 2^299 (see boundedBuild).
  static bool split(const std::vector<Triangle>& all, const std::vector<int>& indices, const BoundingBox& box,
                    int depth, int maxDepth, int maxTrianglesPerCell, int wholeCopySplits, bool bounded,
                    std::array<BoundingBox, 8>& childBoxes, std::array<std::vector<int>, 8>& lists,
                    std::array<int, 8>& childSplits);

  /// Appends every stored triangle that the segment s0-s1 meets in exactly one
  /// point, and that point to `points` when given; a triangle stored in several
  /// visited leaves is listed once per leaf.
  void collectTrianglesAlongSegment(const Eigen::Vector3d& s0, const Eigen::Vector3d& s1,
                                    std::vector<const Triangle*>& triangles,
                                    std::vector<Eigen::Vector3d>* points = nullptr) const;
  /// Appends every triangle of every leaf whose box meets the sphere (no test
  /// against the triangles themselves).
  void collectTrianglesInSphere(const Sphere& sphere, std::vector<const Triangle*>& triangles) const;

  const BoundingBox& getBoundingBox() const { return box_; }
  /// Child i (0 to 7), null where it would be empty.
  const Octree* getChild(int i) const { return children_[i].get(); }
  /// The triangles of a leaf; empty in a node with children.
  const std::vector<Triangle>& getTriangles() const { return triangles_; }
  int getDepth() const { return depth_; }
  int getMaxDepth() const { return maxDepth_; }

  // Shared by all trees of this record kind: 0 silent, 1 summary, 2 every
  // warning, and the counts of over-full leaves at the maximum depth.
  static std::atomic<int> reportLevel;
  static std::atomic<int> overfullCellCount;
  static std::atomic<int> maxTrianglesInOverfullCell;

private:
  /// `wholeCopySplits`: how many splits above this node, since its set of
  /// records last shrank, copied that whole set into two or more children.
  bool buildNode(const std::vector<Triangle>& all, std::vector<int>& indices, const BoundingBox& box,
                 int maxTrianglesPerCell, int wholeCopySplits, bool bounded);
  void reportOverfullLeaf(int count, int maxTrianglesPerCell) const;
  /// Appends each triangle of [first, last) to the list of every child box it overlaps.
  static void distribute(const std::vector<Triangle>& all, const int* first, const int* last,
                         const std::array<BoundingBox, 8>& childBoxes, bool bounded,
                         std::array<std::vector<int>, 8>& lists);

  BoundingBox box_;
  std::array<std::unique_ptr<Octree>, 8> children_;
  int maxDepth_;
  int depth_;
  std::vector<Triangle> triangles_;
};

extern template class Octree<IndexedTriangle>;
extern template class Octree<FramedTriangle>;
extern template class Octree<PseudoNormalTriangle>;
