// Oracle: brute force over every pair of primitives with the same pairwise
// test; parallel traversals against serial ones under 1 and 15 threads.
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_group.h>
#include <tbb/global_control.h>

#include "Core/ExactPredicates.h"
#include "Halden/triangleOverlap.h"
#include "Tavrin/ExactIntersections.h"
#include "Tavrin/SpatialStructures.h"
#include "Halden/tetMesh.h"
#include "fixtures/Random.h"
#include "fixtures/TetCubeGrid.h"
#include "fixtures/VolumetricMeshes.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Orvane::TriMeshBVTree;
using Orvane::test::TriMesh;
using Pairs = std::vector<std::pair<int, int>>;

class PairQueries : public ::testing::Test {
protected:
  // GoogleTest runs this before each test body, so the predicates are set up before either the
  // brute-force loops or the tree queries use them.
  void SetUp() override { initExactPredicates(); }
};

// Scales about the origin first and shifts afterwards: with scale 0.6 and shift (0.4, 0, 0.2) the
// point (1, 0, 0) lands on (1, 0, 0.2). The mesh is taken by value, so the caller's copy stays
// put, and triangle indices keep their meaning.
TriMesh moved(TriMesh mesh, const Vector3d& shift, double scale = 1.0) {
  for (Vector3d& p : mesh.positions) p = scale * p + shift;
  return mesh;
}

// Points into the mesh's own positions at three consecutive doubles, so the mesh must outlive the
// pointer and its positions must not be resized meanwhile.
const double* corner(const TriMesh& m, int t, int k) { return m.positions[m.triangles[t][k]].data(); }

// Compares vertex indices, not coordinates: two vertices at the same place under different indices
// do not count as shared.
bool shareVertex(const TriMesh& m, int t, int u) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (m.triangles[t][i] == m.triangles[u][j]) return true;
  return false;
}

// The leaf box around each primitive: the traversal prunes by these, so a pair
// whose boxes are apart is never tested, even when the floating test would
// call two triangles closer than its dead band touching.
std::vector<const AABB*> leafBoxes(const BVTree& tree, const std::vector<AABB>& boxes) {
  // Slots start as null and are filled from the leaves. Callers dereference them unchecked, so
  // each primitive has to appear in some leaf.
  std::vector<const AABB*> out(static_cast<std::size_t>(tree.numPrimitives()));
  // A negative count marks a leaf holding that many primitives: -3 gives k = 0, 1, 2, while a
  // count of zero or more skips the loop. The primitives of one leaf all share its box, which may
  // be larger than their own.
  for (const BVTree::Node& node : tree.nodes)
    for (int k = 0; k < -node.count; ++k) out[node.indices[k]] = &boxes[node.index];
  return out;
}

// Puts the smaller index first and drops repeats, so (7, 3) and (3, 7) both become (3, 7).
// Comparisons through this set therefore ignore both the order within a pair and how often it was
// reported.
std::set<std::pair<int, int>> unordered(const Pairs& pairs) {
  std::set<std::pair<int, int>> out;
  for (const auto& [a, b] : pairs) out.emplace(std::min(a, b), std::max(a, b));
  return out;
}

TEST_F(PairQueries, TrianglePairsOfTwoMeshesEqualBruteForce) {
  const TriMesh sphere = Orvane::test::sphereGrid(24, 12);
  struct Case {
    const char* name;
    TriMesh other;
    bool any;
  };
  // The last two cases bracket the contact rule. A shift of 3 exceeds the unit sphere's diameter
  // and must give nothing; a shift of 2 equals it, so the spheres meet only at z = 1 and that
  // contact must still be reported.
  const Case cases[] = {{"overlapping spheres", moved(Orvane::test::sphereGrid(18, 10), Vector3d(0.7, 0.3, 0.1)), true},
                        {"torus through the sphere", moved(Orvane::test::torusGrid(30, 12), Vector3d(0.4, 0, 0.2), 0.6), true},
                        {"roots apart", moved(sphere, Vector3d(3, 0, 0)), false},
                        {"boxes touching in one face", moved(sphere, Vector3d(0, 0, 2)), true}};
  const TriMeshBVTree a(sphere.view());
  for (const Case& c : cases) {
    const TriMeshBVTree b(c.other.view());
    // The list starts with a bogus pair, so a query that appended instead of replacing the
    // contents would fail the comparison below.
    Pairs pairs{{-1, -1}};
    a.findOverlappingTrianglePairs(b, pairs);
    const auto boxA = leafBoxes(*a.tree, a.volumes->boxes), boxB = leafBoxes(*b.tree, b.volumes->boxes);
    Pairs expected;
    for (int s = 0; s < static_cast<int>(sphere.triangles.size()); ++s)
      for (int t = 0; t < static_cast<int>(c.other.triangles.size()); ++t)
        if (AABB::overlaps(*boxA[s], *boxB[t]) &&
            triangleTriangleOverlap(corner(sphere, s, 0), corner(sphere, s, 1), corner(sphere, s, 2),
                                    corner(c.other, t, 0), corner(c.other, t, 1), corner(c.other, t, 2)))
          expected.emplace_back(s, t);
    std::sort(expected.begin(), expected.end());
    // Sorting a copy leaves the traversal order in pairs intact for the repeat-run comparison
    // further down.
    Pairs sorted = pairs;
    std::sort(sorted.begin(), sorted.end());
    // Sorted lists are compared rather than sets, so a pair reported twice fails too.
    EXPECT_EQ(sorted, expected) << c.name;
    // Guards against both lists being empty where contact is expected, which the equality alone
    // would accept.
    EXPECT_EQ(!pairs.empty(), c.any) << c.name;
    // Serial: the same list in the same order every time.
    Pairs again;
    a.findOverlappingTrianglePairs(b, again);
    EXPECT_EQ(again, pairs) << c.name;
  }
}

TEST_F(PairQueries, SelfPairsOfAKnottedMeshEqualBruteForce) {
  // The tube is wider than the hole: the torus passes through itself.
  const TriMesh mesh = Orvane::test::torusGrid(36, 14, 1.0, 1.3);
  const TriMeshBVTree tree(mesh.view());
  const int n = static_cast<int>(mesh.triangles.size());
  const auto box = leafBoxes(*tree.tree, tree.volumes->boxes);
  std::set<std::pair<int, int>> overlapping, intersecting;
  for (int t = 0; t < n; ++t) {
    // Starting at t + 1 visits each unordered pair once with the smaller index first, the form
    // that unordered() gives the query results.
    for (int u = t + 1; u < n; ++u) {
      // Triangles with a common vertex always touch there, so they say nothing about the mesh
      // passing through itself. The equalities below require the queries to leave them out as
      // well.
      if (shareVertex(mesh, t, u) || !AABB::overlaps(*box[t], *box[u])) continue;
      const double *a = corner(mesh, t, 0), *b = corner(mesh, t, 1), *c = corner(mesh, t, 2);
      const double *d = corner(mesh, u, 0), *e = corner(mesh, u, 1), *f = corner(mesh, u, 2);
      // The two self queries use different pairwise tests, so each gets its own expected set from
      // the same candidates.
      if (triangleTriangleOverlap(a, b, c, d, e, f)) overlapping.emplace(t, u);
      if (trianglesIntersect(a, b, c, d, e, f)) intersecting.emplace(t, u);
    }
  }
  ASSERT_FALSE(intersecting.empty());
  Pairs pairs;
  tree.findSelfOverlappingTrianglePairs(pairs);
  EXPECT_EQ(unordered(pairs), overlapping);
  // The list still holds the first query's result; an overlap-only pair left behind in it would
  // break the next equality.
  tree.findSelfIntersectingTrianglePairs(pairs);
  EXPECT_EQ(unordered(pairs), intersecting);
}

// Divides the edge length by the cell count, so 6 cells over 1.6 are about 0.267 wide each, then
// translates the whole grid by corner. Positions are a flat array with coordinate c of vertex v at
// 3 * v + c.
TetMesh tetCube(int cells, double size, const Vector3d& corner) {
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(cells, size / cells);
  for (int v = 0; v < grid.numVertices; ++v)
    for (int c = 0; c < 3; ++c) grid.positions[3 * v + c] += corner[c];
  return Orvane::test::tetMeshOf(grid);
}

// Fits the box to the tet's four vertices directly instead of reading it from a tree, which keeps
// the expected pairs independent of the tree under test.
AABB tetBox(const TetMesh& mesh, int t) {
  AABB box;
  AABB::fromIndexedPoints(box, 0, mesh.getVertices(), 4, mesh.getVertexIndices(t));
  return box;
}

// Reads the vertices as one flat array of doubles, relying on Vector3d elements lying back to back
// in the vector. The mesh needs at least one vertex.
AABB triangleBox(const TriMesh& mesh, int t) {
  AABB box;
  AABB::fromIndexedPoints(box, 0, mesh.positions[0].data(), 3, mesh.triangles[t].data());
  return box;
}

// A tet grid around the unit sphere's upper part: the sphere cuts many tets,
// misses others whose boxes it still reaches.
TEST_F(PairQueries, TetTrianglePairsAndMarkedTetsEqualBruteForceWhateverTheThreadCount) {
  const TetMesh tets = tetCube(6, 1.6, Vector3d(-0.8, -0.8, 0.1));
  const TriMesh sphere = Orvane::test::sphereGrid(20, 11);
  const auto tetTree = Orvane::makeTetMeshBVTree(tets);
  const TriMeshBVTree triTree(sphere.view());
  const int numTets = tets.getNumElements(), numTriangles = static_cast<int>(sphere.triangles.size());

  Pairs pairs, expectedPairs;
  std::vector<bool> touchingSurface(static_cast<std::size_t>(numTets), false);
  std::vector<bool> touchingBoxes(static_cast<std::size_t>(numTets), false);
  for (int t = 0; t < numTets; ++t) {
    const int* v = tets.getVertexIndices(t);
    // Address of the tet's k-th corner: vertex 7, for example, starts at double 21.
    const auto c = [&](int k) { return tets.getVertices() + 3 * v[k]; };
    for (int f = 0; f < numTriangles; ++f) {
      // Pairs are expected on box overlap alone, using each primitive's own tight box, unlike the
      // leaf boxes of the triangle tests. The exact test further down feeds only the surface
      // marks.
      if (AABB::overlaps(tetBox(tets, t), triangleBox(sphere, f))) {
        expectedPairs.emplace_back(t, f);
        touchingBoxes[t] = true;
      }
      if (tetIntersectsTriangleBoxed(c(0), c(1), c(2), c(3), corner(sphere, f, 0), corner(sphere, f, 1), corner(sphere, f, 2)))
        touchingSurface[t] = true;
    }
  }
  Orvane::findTetTrianglePairs(*tetTree, triTree, pairs);
  Pairs sorted = pairs;
  std::sort(sorted.begin(), sorted.end());
  // The loops above emit pairs by ascending tet and then triangle, so the expected list is already
  // sorted.
  EXPECT_EQ(sorted, expectedPairs);
  Pairs again;
  Orvane::findTetTrianglePairs(*tetTree, triTree, again);
  EXPECT_EQ(again, pairs) << "serial order is fixed";

  // The box test reaches tets that the surface itself misses.
  EXPECT_NE(touchingSurface, touchingBoxes);
  // Keeps the marking checks from passing on a nearly untouched grid.
  EXPECT_GT(std::count(touchingSurface.begin(), touchingSurface.end(), true), 20);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    Orvane::test::withThreads(threads, [&] {
      std::vector<bool> bits(3, true);  // resized to one bit per tet
      tetTree->markTetsTouchingSurface(triTree, bits);
      EXPECT_EQ(bits, touchingSurface) << threads << " threads";
      // Too long and all true: the call has to shrink the vector to one bit per tet and clear
      // stale marks.
      bits.assign(numTets + 5, true);
      tetTree->markTetsTouchingTriMesh(triTree, bits);
      EXPECT_EQ(bits, touchingBoxes) << threads << " threads";
    });
  }

  // Trees apart: nothing.
  const TetMesh far = tetCube(2, 1.0, Vector3d(5, 5, 5));
  const auto farTree = Orvane::makeTetMeshBVTree(far);
  // pairs still holds the earlier hits, so an early exit on separated roots must empty it too.
  Orvane::findTetTrianglePairs(*farTree, triTree, pairs);
  EXPECT_TRUE(pairs.empty());
  std::vector<bool> bits;
  // Starting from an empty vector, the result must still have one false bit per tet.
  farTree->markTetsTouchingSurface(triTree, bits);
  EXPECT_EQ(bits, std::vector<bool>(static_cast<std::size_t>(far.getNumElements()), false));
}

// The parallel traversal visits the same leaf pairs as the serial one, and an
// exception in a task reaches the caller's wait.
TEST_F(PairQueries, ParallelTraversalVisitsWhatTheSerialOneVisits) {
  const TriMesh a = Orvane::test::torusGrid(40, 16);
  const TriMesh b = moved(Orvane::test::sphereGrid(30, 14), Vector3d(1.5, 0.2, 0.1));
  const TriMeshBVTree ta(a.view()), tb(b.view());
  Pairs serial;
  // Appends without a lock, which is enough for the serial traversal only; the parallel one below
  // needs the mutex in collect.
  const auto record = [&](int s, int t) { serial.emplace_back(s, t); };
  Orvane::dualTreeTraversal(Orvane::DualTreeVisitor<decltype(record)>(*ta.tree, ta.volumes->boxes, *tb.tree, tb.volumes->boxes, record), 0, 0);
  ASSERT_FALSE(serial.empty());
  std::sort(serial.begin(), serial.end());
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    Orvane::test::withThreads(threads, [&] {
      std::mutex mutex;
      Pairs parallel;
      const auto collect = [&](int s, int t) {
        std::lock_guard<std::mutex> lock(mutex);
        parallel.emplace_back(s, t);
      };
      const Orvane::DualTreeVisitor<decltype(collect)> visitor(*ta.tree, ta.volumes->boxes, *tb.tree, tb.volumes->boxes, collect);
      tbb::task_group group;
      Orvane::parallelDualTreeTraversal(visitor, 0, 0, group);
      // Tasks may still be calling collect until wait returns, so the visitor, mutex and list must
      // outlive it and are read only afterwards.
      group.wait();
      // Arrival order depends on scheduling, so only the sorted contents can be compared.
      std::sort(parallel.begin(), parallel.end());
      EXPECT_EQ(parallel, serial) << threads << " threads";

      const auto fail = [&](int s, int) {
        // serial is sorted by now, so its last entry names a triangle that the traversal is known
        // to reach, and the throw is certain to happen.
        if (s == serial.back().first) throw std::runtime_error("leaf step failed");
      };
      const Orvane::DualTreeVisitor<decltype(fail)> failing(*ta.tree, ta.volumes->boxes, *tb.tree, tb.volumes->boxes, fail);
      tbb::task_group failingGroup;
      Orvane::parallelDualTreeTraversal(failing, 0, 0, failingGroup);
      // TBB stores an exception thrown in a task and rethrows it from wait. A separate group keeps
      // the resulting cancellation away from the successful run.
      EXPECT_THROW(failingGroup.wait(), std::runtime_error);
    });
  }
}

// Trees deep enough that the parallel walks hand their lower levels to
// serial ones: the crossing pairs are still those of the serial queries,
// between two meshes and of a knotted mesh with itself, on 1 and 15 threads.
TEST_F(PairQueries, DeepParallelWalksFindTheSerialPairs) {
  const TriMesh torus = Orvane::test::torusGrid(160, 48, 1.0, 1.3);
  const TriMesh sphere = moved(Orvane::test::sphereGrid(120, 60), Vector3d(1.2, 0.3, 0.2));
  const TriMeshBVTree a(torus.view()), b(sphere.view());
  const auto deepest = [](const TriMeshBVTree& tree) {
    int depth = 0;
    for (const BVTree::Node& node : tree.tree->nodes) depth = std::max(depth, node.depth);
    return depth;
  };
  // A dual walk descends both trees, so their depths add up; the self walk uses one tree twice. If
  // the fixtures shrink or the cutoff grows, these stop the test instead of letting it pass
  // without reaching the hand-over.
  ASSERT_GE(deepest(a) + deepest(b), Orvane::kSerialDualTreeDepth + 4);
  ASSERT_GE(2 * deepest(a), Orvane::kSerialDualTreeDepth + 4);

  Pairs between, self;
  a.findOverlappingTrianglePairs(b, between);
  std::sort(between.begin(), between.end());
  a.findSelfOverlappingTrianglePairs(self);
  // Brings the self query's pairs into the form expected of crossingTrianglePairs: smaller index
  // first, each once, ascending.
  const std::set<std::pair<int, int>> once = unordered(self);
  self.assign(once.begin(), once.end());
  ASSERT_GT(between.size(), 200u);
  ASSERT_GT(self.size(), 1000u);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    Orvane::test::withThreads(threads, [&] {
      // The results are compared unsorted, so crossingTrianglePairs must return ascending order
      // itself on any thread count.
      EXPECT_EQ(Orvane::crossingTrianglePairs(a, b), between) << threads << " threads";
      // Passing the same tree twice must behave as a self query, without mirrored pairs or
      // triangles paired with themselves.
      EXPECT_EQ(Orvane::crossingTrianglePairs(a, a), self) << threads << " threads";
    });
  }
}

}  // namespace
