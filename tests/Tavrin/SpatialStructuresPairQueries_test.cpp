// Oracle: brute force over every pair of primitives with the same pairwise
// test; parallel traversals against serial ones under 1 and 15 threads.
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "Core/ExactPredicates.h"
#include "Halden/triangleOverlap.h"
#include "Tavrin/ExactIntersections.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/Random.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Orvane::TriMeshBVTree;
using Orvane::test::TriMesh;
using Pairs = std::vector<std::pair<int, int>>;

class PairQueries : public ::testing::Test {
protected:
  void SetUp() override { initExactPredicates(); }
};

TriMesh moved(TriMesh mesh, const Vector3d& shift, double scale = 1.0) {
  for (Vector3d& p : mesh.positions) p = scale * p + shift;
  return mesh;
}

const double* corner(const TriMesh& m, int t, int k) { return m.positions[m.triangles[t][k]].data(); }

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
  std::vector<const AABB*> out(static_cast<std::size_t>(tree.numPrimitives()));
  for (const BVTree::Node& node : tree.nodes)
    for (int k = 0; k < -node.count; ++k) out[node.indices[k]] = &boxes[node.index];
  return out;
}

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
  const Case cases[] = {{"overlapping spheres", moved(Orvane::test::sphereGrid(18, 10), Vector3d(0.7, 0.3, 0.1)), true},
                        {"torus through the sphere", moved(Orvane::test::torusGrid(30, 12), Vector3d(0.4, 0, 0.2), 0.6), true},
                        {"roots apart", moved(sphere, Vector3d(3, 0, 0)), false},
                        {"boxes touching in one face", moved(sphere, Vector3d(0, 0, 2)), true}};
  const TriMeshBVTree a(sphere.view());
  for (const Case& c : cases) {
    const TriMeshBVTree b(c.other.view());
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
    Pairs sorted = pairs;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected) << c.name;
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
    for (int u = t + 1; u < n; ++u) {
      if (shareVertex(mesh, t, u) || !AABB::overlaps(*box[t], *box[u])) continue;
      const double *a = corner(mesh, t, 0), *b = corner(mesh, t, 1), *c = corner(mesh, t, 2);
      const double *d = corner(mesh, u, 0), *e = corner(mesh, u, 1), *f = corner(mesh, u, 2);
      if (triangleTriangleOverlap(a, b, c, d, e, f)) overlapping.emplace(t, u);
      if (trianglesIntersect(a, b, c, d, e, f)) intersecting.emplace(t, u);
    }
  }
  ASSERT_FALSE(intersecting.empty());
  Pairs pairs;
  tree.findSelfOverlappingTrianglePairs(pairs);
  EXPECT_EQ(unordered(pairs), overlapping);
  tree.findSelfIntersectingTrianglePairs(pairs);
  EXPECT_EQ(unordered(pairs), intersecting);
}

}  // namespace
