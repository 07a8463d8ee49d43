#include "Halden/octree.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <tbb/global_control.h>
#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Random.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

template <class Triangle>
std::vector<Triangle> records(const ObjMesh& mesh) {
  std::vector<Triangle> out;
  for (const auto& group : mesh.groups) {
    for (const auto& face : group.faces) {
      Triangle t(mesh.vertexPositions[face.vertices[0].positionIndex],
                 mesh.vertexPositions[face.vertices[1].positionIndex],
                 mesh.vertexPositions[face.vertices[2].positionIndex]);
      t.triangleIndex = static_cast<int>(out.size());
      out.push_back(t);
    }
  }
  return out;
}

template <class Triangle>
void collectLeaves(const Octree<Triangle>& node, std::vector<const Octree<Triangle>*>& leaves) {
  bool hasChild = false;
  for (int c = 0; c < 8; ++c) {
    if (node.getChild(c) != nullptr) {
      hasChild = true;
      collectLeaves(*node.getChild(c), leaves);
    }
  }
  if (!hasChild) leaves.push_back(&node);
}

template <class Triangle>
std::size_t storedRecords(const Octree<Triangle>& tree) {
  std::vector<const Octree<Triangle>*> leaves;
  collectLeaves(tree, leaves);
  std::size_t count = 0;
  for (const auto* leaf : leaves) count += leaf->getTriangles().size();
  return count;
}

IndexedTriangle triangle(const Vector3d& a, const Vector3d& b, const Vector3d& c, int index) {
  IndexedTriangle t(a, b, c);
  t.triangleIndex = index;
  return t;
}

/// A small triangle near point p.
IndexedTriangle near(const Vector3d& p, int index) {
  return triangle(p, p + Vector3d(0.01, 0, 0), p + Vector3d(0, 0.01, 0), index);
}

struct QuietReports {
  QuietReports() { Octree<IndexedTriangle>::reportLevel = 0; }
  ~QuietReports() { Octree<IndexedTriangle>::reportLevel = 0; }
};

TEST(Octree, ChildBoxesFollowTheChildOrder) {
  Octree<IndexedTriangle> node(3);
  EXPECT_EQ(node.getBoundingBox().bmax, Vector3d::Ones());  // a new node has the unit cube
  ASSERT_TRUE(node.build({}, BoundingBox(Vector3d(0, 0, 0), Vector3d(2, 4, 6)), 5));
  const auto boxes = node.createChildBoxes();
  // Bit 0 upper x, bit 1 LOWER y, bit 2 upper z.
  const Vector3d expectedMin[8] = {{0, 2, 0}, {1, 2, 0}, {0, 0, 0}, {1, 0, 0},
                                   {0, 2, 3}, {1, 2, 3}, {0, 0, 3}, {1, 0, 3}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(boxes[i].bmin, expectedMin[i]) << "child " << i;
    EXPECT_EQ(boxes[i].bmax, expectedMin[i] + Vector3d(1, 2, 3)) << "child " << i;
    EXPECT_EQ(boxes[i].halfSides, Vector3d(0.5, 1, 1.5));
  }
}

TEST(Octree, LeavesKeepTheirTrianglesInOrderAndReportOnlyWhenOverfull) {
  QuietReports quiet;
  std::vector<IndexedTriangle> six;
  for (int i = 0; i < 6; ++i) six.push_back(near(Vector3d(0.1 * i, 0.5, 0.5), i));

  Octree<IndexedTriangle> root(4);
  ASSERT_TRUE(root.build(std::vector<IndexedTriangle>(six.begin(), six.begin() + 5), 5));
  ASSERT_EQ(root.getTriangles().size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(root.getTriangles()[i].triangleIndex, i);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(root.getChild(c), nullptr);

  LogCapture capture;
  Octree<IndexedTriangle>::reportLevel = 2;
  Octree<IndexedTriangle> exactlyFull(0);
  exactlyFull.build(std::vector<IndexedTriangle>(six.begin(), six.begin() + 5), 5);
  EXPECT_THAT(capture.texts(), IsEmpty());
  Octree<IndexedTriangle> flat(0);
  flat.build(six, 5);
  EXPECT_EQ(flat.getTriangles().size(), 6u);  // depth 0: the root is always a leaf
  EXPECT_THAT(capture.texts(),
              ElementsAre("Warning: cube max depth (0) reached with more triangles per cell (6) than requested (5)"));
  EXPECT_EQ(capture.messages()[0].verbosity, -2);

  Octree<IndexedTriangle>::reportLevel = 0;
  capture.clear();
  Octree<IndexedTriangle> silent(0);
  silent.build(six, 5);
  EXPECT_THAT(capture.texts(), IsEmpty());
}

TEST(Octree, SummaryReportingSuppressesAfterFiveOverfullLeaves) {
  QuietReports quiet;
  // Two small triangles in each of seven octants of the unit cube.
  std::vector<IndexedTriangle> list;
  for (int octant = 0; octant < 7; ++octant) {
    const Vector3d corner(0.1 + 0.6 * (octant & 1), 0.1 + 0.6 * ((octant >> 1) & 1), 0.1 + 0.6 * (octant >> 2));
    list.push_back(near(corner, 2 * octant));
    list.push_back(near(corner + Vector3d(0.1, 0.1, 0.1), 2 * octant + 1));
  }
  list.push_back(near(Vector3d(0.9, 0.9, 0.9), 14));  // the eighth octant holds one
  list.push_back(triangle(Vector3d(0.9, 0.8, 0.9), Vector3d(0.8, 0.9, 0.9), Vector3d(0.85, 0.85, 0.8), 15));
  list.push_back(near(Vector3d(0.75, 0.75, 0.75), 16));

  LogCapture capture;
  Octree<IndexedTriangle>::reportLevel = 1;
  Octree<IndexedTriangle>::overfullCellCount = 0;
  Octree<IndexedTriangle>::maxTrianglesInOverfullCell = 0;
  Octree<IndexedTriangle> root(1);
  root.build(list, BoundingBox(Vector3d::Zero(), Vector3d::Ones()), 1);
  EXPECT_EQ(Octree<IndexedTriangle>::overfullCellCount, 8);
  EXPECT_EQ(Octree<IndexedTriangle>::maxTrianglesInOverfullCell, 3);
  const std::string warning = "Warning: cube max depth (1) reached with more triangles per cell (2) than requested (1)";
  const auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_THAT(texts[i], ::testing::StartsWith("Warning: cube max depth (1) reached"));
  EXPECT_EQ(texts[0], warning);
  EXPECT_EQ(texts[5], "(suppressing further max depth warning messages)");
}

TEST(Octree, ATriangleAcrossTheCentreIsStoredInEveryChildItTouches) {
  QuietReports quiet;
  // The plane z = 0.5 through the whole unit cube: it touches all eight children.
  const std::vector<IndexedTriangle> sheet = {
      triangle(Vector3d(-1, -1, 0.5), Vector3d(3, -1, 0.5), Vector3d(-1, 3, 0.5), 0)};
  Octree<IndexedTriangle> root(1);
  root.build(sheet, BoundingBox(Vector3d::Zero(), Vector3d::Ones()), 0);
  for (int c = 0; c < 8; ++c) {
    ASSERT_NE(root.getChild(c), nullptr);
    EXPECT_EQ(root.getChild(c)->getTriangles().size(), 1u);
  }
  EXPECT_TRUE(root.getTriangles().empty());

  // A segment down through the lower-x, lower-y quarter crosses children 2 and 6.
  std::vector<const IndexedTriangle*> hits;
  std::vector<Vector3d> points;
  root.collectTrianglesAlongSegment(Vector3d(0.25, 0.25, 0), Vector3d(0.25, 0.25, 1), hits, &points);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], &root.getChild(2)->getTriangles()[0]);
  EXPECT_EQ(hits[1], &root.getChild(6)->getTriangles()[0]);
  EXPECT_THAT(points, ElementsAre(Vector3d(0.25, 0.25, 0.5), Vector3d(0.25, 0.25, 0.5)));
  // Out lists are appended to; the points are optional.
  root.collectTrianglesAlongSegment(Vector3d(0.75, 0.25, 1), Vector3d(0.75, 0.25, 0), hits);
  EXPECT_EQ(hits.size(), 4u);

  // A segment in the triangle's plane meets it in more than one point.
  std::vector<const IndexedTriangle*> inPlane;
  root.collectTrianglesAlongSegment(Vector3d(0.1, 0.2, 0.5), Vector3d(0.9, 0.3, 0.5), inPlane);
  EXPECT_THAT(inPlane, IsEmpty());
}

TEST(Octree, ASphereTouchingALeafBoxReturnsAllItsTriangles) {
  QuietReports quiet;
  const std::vector<IndexedTriangle> list = {near(Vector3d(0.1, 0.6, 0.1), 0), near(Vector3d(0.1, 0.9, 0.1), 1),
                                             near(Vector3d(0.9, 0.1, 0.9), 2)};
  Octree<IndexedTriangle> root(1);
  root.build(list, BoundingBox(Vector3d::Zero(), Vector3d::Ones()), 1);
  ASSERT_NE(root.getChild(0), nullptr);  // lower x, upper y, lower z
  std::vector<const IndexedTriangle*> found;
  // Touches child 0's face x = 0 from outside, far from both triangles.
  root.collectTrianglesInSphere(Sphere(Vector3d(-1, 0.75, 0.25), 1.0), found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->triangleIndex, 0);
  EXPECT_EQ(found[1]->triangleIndex, 1);
  found.clear();
  root.collectTrianglesInSphere(Sphere(Vector3d(-1, 0.75, 0.25), 0.999), found);
  EXPECT_THAT(found, IsEmpty());

  const BoundingBox box(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
  EXPECT_TRUE(Sphere(Vector3d(2, 2, 1), std::sqrt(2.0)).intersectsBox(box));  // touches an edge
  EXPECT_FALSE(Sphere(Vector3d(2, 2, 1), 1.41).intersectsBox(box));
  EXPECT_TRUE(Sphere(Vector3d(0.5, 0.5, 0.5), 0.0).intersectsBox(box));
}

// Oracle: every triangle tested directly.
TEST(Octree, SegmentAndSphereQueriesAgreeWithBruteForce) {
  QuietReports quiet;
  auto rng = Orvane::test::seededEngine(31);
  std::uniform_real_distribution<double> u(-1.3, 1.3);
  const auto list = records<IndexedTriangle>(Orvane::test::closedSphere(24, 36));
  Octree<IndexedTriangle> root(8);
  root.build(list, 5);
  std::vector<const Octree<IndexedTriangle>*> leaves;
  collectLeaves(root, leaves);
  ASSERT_GT(leaves.size(), 50u);

  int hits = 0;
  for (int trial = 0; trial < 400; ++trial) {
    Vector3d s0(u(rng), u(rng), u(rng)), s1(u(rng), u(rng), u(rng));
    if (trial % 4 == 0) s1 = s0 + 0.05 * (s1 - s0);  // short segments too
    if (trial % 10 == 0) s0 = list[trial % list.size()].p1;  // starting on a vertex
    if (trial % 10 == 5) s1 = 2.0 * list[trial % list.size()].p2 - s0;  // through a vertex
    if (trial % 10 == 7) s1 = 2.0 * (0.5 * (list[trial].p0 + list[trial].p1)) - s0;  // through an edge
    std::vector<const IndexedTriangle*> found;
    std::vector<Vector3d> points;
    root.collectTrianglesAlongSegment(s0, s1, found, &points);
    std::map<int, Vector3d> unique;
    for (std::size_t i = 0; i < found.size(); ++i) {
      unique[found[i]->triangleIndex] = points[i];
      Vector3d again;
      ASSERT_EQ(found[i]->intersectSegment(s0, s1, again), 1);
    }
    std::map<int, Vector3d> expected;
    for (const auto& t : list) {
      Vector3d point;
      if (t.intersectSegment(s0, s1, point) == 1) expected[t.triangleIndex] = point;
    }
    ASSERT_EQ(unique.size(), expected.size()) << "trial " << trial;
    for (const auto& [index, point] : expected) {
      ASSERT_EQ(unique.count(index), 1u) << "trial " << trial << " triangle " << index;
      ASSERT_EQ(unique[index], point);
    }
    hits += static_cast<int>(expected.size());
  }
  EXPECT_GT(hits, 300);

  for (int trial = 0; trial < 300; ++trial) {
    const Sphere sphere(Vector3d(u(rng), u(rng), u(rng)), 0.02 + 0.3 * std::abs(u(rng)));
    std::vector<const IndexedTriangle*> found;
    root.collectTrianglesInSphere(sphere, found);
    // Exactly the contents of the leaves whose boxes meet the sphere, in order.
    std::vector<const IndexedTriangle*> fromLeaves;
    for (const auto* leaf : leaves) {
      if (!sphere.intersectsBox(leaf->getBoundingBox())) continue;
      for (const auto& t : leaf->getTriangles()) fromLeaves.push_back(&t);
    }
    ASSERT_EQ(found, fromLeaves) << "trial " << trial;
    // Every triangle within the radius is among them.
    std::set<int> indices;
    for (const auto* t : found) indices.insert(t->triangleIndex);
    for (const auto& t : list) {
      const double d = (closestPointOnTriangle(sphere.center, t.p0, t.p1, t.p2).point - sphere.center).norm();
      if (d <= sphere.radius) {
        ASSERT_EQ(indices.count(t.triangleIndex), 1u) << "trial " << trial;
      }
    }
  }
}

TEST(Octree, FlatMeshesAreNotCopiedIntoEveryLayer) {
  QuietReports quiet;
  // Oracle: the same square grid sorted into the cube about it. Halving the
  // zero thickness of its own box would copy every triangle into both halves
  // at every level instead.
  const auto list = records<FramedTriangle>(Orvane::test::flatGrid(40, 2.5));
  Octree<FramedTriangle> root(10);
  root.build(list, 5);
  BoundingBox cube(list);
  cube.expand(1.05);
  cube.makeCubic();
  Octree<FramedTriangle> inCube(10);
  inCube.build(list, cube, 5);
  EXPECT_EQ(storedRecords(root), storedRecords(inCube));
  EXPECT_EQ(root.getBoundingBox().halfSides, cube.halfSides);
}

TEST(Octree, TrianglesCollapsedToOnePointGiveAFiniteTree) {
  QuietReports quiet;
  std::vector<IndexedTriangle> dots(12, triangle(Vector3d(1, 2, 3), Vector3d(1, 2, 3), Vector3d(1, 2, 3), 0));
  Octree<IndexedTriangle> point(10);
  point.build(dots, 5);
  EXPECT_LE(storedRecords(point), 8 * dots.size());
}

/// Same boxes (unless `compareBoxes` is false, for trees of one mesh at two
/// scales), same children, same triangles in the same order.
template <class Triangle>
::testing::AssertionResult sameTree(const Octree<Triangle>& a, const Octree<Triangle>& b, bool compareBoxes = true) {
  if (compareBoxes &&
      (a.getBoundingBox().bmin != b.getBoundingBox().bmin || a.getBoundingBox().bmax != b.getBoundingBox().bmax)) {
    return ::testing::AssertionFailure() << "boxes differ at depth " << a.getDepth();
  }
  if (a.getTriangles().size() != b.getTriangles().size()) return ::testing::AssertionFailure() << "leaf sizes differ";
  for (std::size_t i = 0; i < a.getTriangles().size(); ++i) {
    if (a.getTriangles()[i].triangleIndex != b.getTriangles()[i].triangleIndex) {
      return ::testing::AssertionFailure() << "leaf contents differ";
    }
  }
  for (int c = 0; c < 8; ++c) {
    if ((a.getChild(c) == nullptr) != (b.getChild(c) == nullptr)) return ::testing::AssertionFailure() << "children differ";
    if (a.getChild(c) != nullptr) {
      const auto result = sameTree(*a.getChild(c), *b.getChild(c), compareBoxes);
      if (!result) return result;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Octree, RecordsThatNoCellCanPartStayInAFewCells) {
  QuietReports quiet;
  const ObjMesh sphere = Orvane::test::closedSphere(24, 36);
  const auto ordinary = records<IndexedTriangle>(sphere);
  // Ordinary meshes: every leaf above the maximum depth keeps the limit.
  Octree<IndexedTriangle> plain(10);
  plain.build(ordinary, 5);
  std::vector<const Octree<IndexedTriangle>*> leaves;
  collectLeaves(plain, leaves);
  for (const auto* leaf : leaves) {
    if (leaf->getDepth() < 10) {
      ASSERT_LE(leaf->getTriangles().size(), 5u) << "depth " << leaf->getDepth();
    }
  }

  // More copies of one face than a cell may hold: every cell they touch is over
  // full at every depth. Alone, and inside a mesh (where they also crowd the
  // edges they share with their neighbours).
  const std::vector<IndexedTriangle> copies(6, triangle(Vector3d(0, 0, 0), Vector3d(1, 0.2, 0.1),
                                                        Vector3d(0.3, 1, 0.4), 0));
  std::vector<IndexedTriangle> withCopies = ordinary;
  for (int copy = 0; copy < 6; ++copy) withCopies.push_back(ordinary[700]);
  for (const int depth : {10, octreeDepthLimit}) {
    Octree<IndexedTriangle> alone(depth);
    alone.build(copies, 5);
    EXPECT_LE(storedRecords(alone), 8 * 8 * copies.size()) << "depth " << depth;
    // Around the copies the tree grows linearly with the depth, not by 4 per level.
    Octree<IndexedTriangle> without(depth);
    without.build(ordinary, 5);
    Octree<IndexedTriangle> inMesh(depth);
    inMesh.build(withCopies, 5);
    EXPECT_LE(storedRecords(inMesh), storedRecords(without) + 128 * 7 * depth) << "depth " << depth;
  }
}

// Oracle: scaling by a power of two changes no comparison, so huge and tiny
// meshes give the tree of the unit mesh. Products of coordinates near 1e154
// once overflowed, so that every child kept every triangle.
TEST(Octree, HugeAndTinyMeshesGiveTheTreeOfTheUnitMesh) {
  QuietReports quiet;
  const auto unit = records<IndexedTriangle>(Orvane::test::closedSphere(12, 16, 1.0, Vector3d(0.3, -0.2, 0.1)));
  Octree<IndexedTriangle> reference(4);
  reference.build(unit, 5);
  for (const int exponent : {-1000, -512, 512, 1000}) {
    std::vector<IndexedTriangle> scaled = unit;
    for (auto& t : scaled) {
      for (Vector3d* p : {&t.p0, &t.p1, &t.p2}) *p = p->unaryExpr([&](double x) { return std::ldexp(x, exponent); });
    }
    Octree<IndexedTriangle> tree(4);
    tree.build(scaled, 5);
    EXPECT_TRUE(sameTree(reference, tree, false)) << "scale 2^" << exponent;
  }

  // Beyond what a double holds, the expanded box is not finite.
  const std::vector<IndexedTriangle> vast = {
      triangle(Vector3d(-1.7e308, 0, 0), Vector3d(1.7e308, 0, 0), Vector3d(0, 1, 0), 0)};
  Octree<IndexedTriangle> tree(4);
  EXPECT_THAT(Orvane::test::checkFailureText([&] { tree.build(vast, 5); }),
              ::testing::StartsWith("Octree: the box (  -inf"));
  EXPECT_THAT(Orvane::test::checkFailureText([&] { tree.build(vast, 5); }),
              ::testing::EndsWith("is not finite; the triangles span more than doubles can hold"));
}

TEST(Octree, TheTreeDoesNotDependOnTheThreadCount) {
  QuietReports quiet;
  // Enough triangles for the root to sort them in parallel blocks.
  const auto list = records<IndexedTriangle>(Orvane::test::closedSphere(190, 190));
  ASSERT_GT(list.size(), 70000u);
  const auto buildWith = [&](int threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto tree = std::make_unique<Octree<IndexedTriangle>>(5);
    tree->build(list, 40);
    return tree;
  };
  const auto serial = buildWith(1);
  const auto parallel = buildWith(15);
  EXPECT_TRUE(sameTree(*serial, *parallel));
  EXPECT_GT(storedRecords(*serial), list.size());
}

TEST(Octree, DepthIsLimited) {
  EXPECT_NO_THROW(Octree<IndexedTriangle> deepest(octreeDepthLimit));
  EXPECT_THROW(Octree<PseudoNormalTriangle>(octreeDepthLimit + 1), std::runtime_error);
}

}  // namespace
