// Oracles: brute force over every triangle for the closest point, the
// generalised winding number for inside and outside, and the boxes of each
// node's primitives recomputed from scratch.
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "Halden/objMesh.h"
#include "Halden/triangle.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Orvane::ClosestPointResult;
using Orvane::TriMeshAdjacency;
using Orvane::TriMeshBVTree;
using Orvane::test::TriMesh;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every internal box is the union of its children's, every leaf box the
// tightest box of its primitives' corners.
void expectFittedBoxes(const BVTree& tree, const std::vector<AABB>& boxes, const double* positions,
                       const int* primitives, int corners) {
  ASSERT_EQ(boxes.size(), tree.nodes.size());
  for (const BVTree::Node& node : tree.nodes) {
    AABB expected = AABB::empty();
    if (node.count < 0) {
      for (int k = 0; k < -node.count; ++k)
        for (int c = 0; c < corners; ++c)
          AABB::extend(expected, 1, positions + 3 * primitives[corners * node.indices[k] + c]);
    } else if (node.count > 0) {
      for (int c = 0; c < node.count; ++c) {
        const AABB& child = boxes[node.indices[c]];
        expected.min = expected.min.cwiseMin(child.min);
        expected.max = expected.max.cwiseMax(child.max);
      }
    } else {
      continue;
    }
    ASSERT_EQ(boxes[node.index].min, expected.min) << "node " << node.index;
    ASSERT_EQ(boxes[node.index].max, expected.max) << "node " << node.index;
  }
}

struct Surface {
  TriMesh mesh;
  std::unique_ptr<TriMeshBVTree> tree;
  std::unique_ptr<TriMeshAdjacency> adjacency;
  std::unique_ptr<ObjMesh> polygons;

  explicit Surface(TriMesh m) : mesh(std::move(m)) {
    tree = std::make_unique<TriMeshBVTree>(mesh.view());
    adjacency = std::make_unique<TriMeshAdjacency>(mesh.view());
    polygons = ObjMesh::fromTriMeshView(mesh.view());
  }
  Vector3d corner(int t, int k) const { return mesh.positions[mesh.triangles[t][k]]; }
  double bruteForceSquaredDistance(const Vector3d& p) const {
    double best = INFINITY;
    for (int t = 0; t < static_cast<int>(mesh.triangles.size()); ++t)
      best = std::min(best, (closestPointOnTriangle(p, corner(t, 0), corner(t, 1), corner(t, 2)).point - p).squaredNorm());
    return best;
  }
};

// A tetrahedron with one needle-sharp corner (vertex 3): points beside that
// corner are outside although one of its faces turns its back on them.
TriMesh spike() {
  return {{{1, 0, 0}, {-0.5, 0.866, 0}, {-0.5, -0.866, 0}, {0, 0, 8}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}};
}

TEST(TriMeshBVTree, ClosestPointAgreesWithBruteForceAndInsideWithTheWindingNumber) {
  auto rng = Orvane::test::seededEngine(111);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int insideCount = 0;
  for (TriMesh mesh : {Orvane::test::sphereGrid(16, 9), Orvane::test::torusGrid(24, 10), spike()}) {
    const Surface s(mesh);
    const double size = 3.0 * s.tree->volumes->boxes[0].max.cwiseAbs().maxCoeff();
    std::vector<Vector3d> points;
    for (int i = 0; i < 400; ++i) points.emplace_back(size * unit(rng), size * unit(rng), size * unit(rng));
    // Points near vertices, edges and faces, on both sides.
    for (std::size_t t = 0; t < s.mesh.triangles.size(); ++t) {
      const Vector3d a = s.corner(t, 0), b = s.corner(t, 1), c = s.corner(t, 2);
      const Vector3d offset = 0.05 * Vector3d(unit(rng), unit(rng), unit(rng));
      for (const Vector3d& q : {a, Vector3d(0.5 * (a + b)), Vector3d((a + b + c) / 3.0)}) points.push_back(q + offset);
    }
    int hint = 0;
    for (const Vector3d& p : points) {
      const ClosestPointResult r = s.tree->closestPoint(*s.adjacency, p, hint, DBL_MAX);
      hint = r.hint;
      const double best = s.bruteForceSquaredDistance(p);
      ASSERT_NEAR(r.distance * r.distance, best, 1e-12);
      ASSERT_NEAR((r.point - p).norm(), r.distance, 1e-12);
      ASSERT_EQ(r.triangleVertices, s.mesh.triangles[r.triangleIndex]);
      ASSERT_NEAR(r.weights.sum(), 1.0, 1e-12);
      if (best < 1e-12) continue;  // on the surface: neither side
      const bool inside = s.polygons->computeWindingNumber(p) > 0.5;
      ASSERT_EQ(r.inside, inside) << "point " << p.transpose();
      insideCount += inside;
    }
  }
  EXPECT_GT(insideCount, 100);
}

TEST(TriMeshBVTree, PointsOnTheSurfaceHaveDistanceZero) {
  const Surface s(Orvane::test::sphereGrid(12, 7));
  for (std::size_t t = 0; t < s.mesh.triangles.size(); ++t) {
    for (const Vector3d& q : {s.corner(t, 1), Vector3d(s.corner(t, 0))}) {
      const ClosestPointResult r = s.tree->closestPoint(*s.adjacency, q, 0, DBL_MAX);
      ASSERT_EQ(r.distance, 0.0);
      ASSERT_EQ(r.point, q);
      ASSERT_FALSE(r.inside);
    }
  }
}

TEST(TriMeshBVTree, FaceCornerAndMirroredPoints) {
  const Surface s(Orvane::test::openTriangle());
  const ClosestPointResult above = s.tree->closestPoint(*s.adjacency, Vector3d(0.25, 0.25, 2), 0, DBL_MAX);
  EXPECT_EQ(above.normal, Vector3d(0, 0, 1));
  EXPECT_EQ(above.point, Vector3d(0.25, 0.25, 0));
  EXPECT_FALSE(above.inside);
  EXPECT_EQ(above.distance, 2.0);
  EXPECT_EQ(above.hint, 0);
  EXPECT_TRUE(s.tree->closestPoint(*s.adjacency, Vector3d(0.25, 0.25, -2), 0, DBL_MAX).inside);

  // Beside the spike's sharp corner, where the reported triangle's own face
  // normal would call the point inside.
  const Surface needle(spike());
  const Vector3d apex(0, 0, 8);
  for (int f = 1; f <= 3; ++f) {
    const Vector3d n1 = needle.mesh.view().triangleCrossProduct(f).normalized();
    const Vector3d n2 = needle.mesh.view().triangleCrossProduct(f % 3 + 1).normalized();
    const Vector3d p = apex + 1e-3 * (n1 + n2) + Vector3d(0, 0, 1e-3);
    const ClosestPointResult r = needle.tree->closestPoint(*needle.adjacency, p, 0, DBL_MAX);
    EXPECT_EQ(r.point, apex);
    EXPECT_FALSE(r.inside);
  }

  // Without adjacency: the face normal, and always inside.
  const ClosestPointResult hinted = s.tree->closestPointFromHint(Vector3d(2, 2, 1), 0);
  EXPECT_EQ(hinted.normal, Vector3d(0, 0, 1));
  EXPECT_TRUE(hinted.inside);
  EXPECT_EQ(hinted.triangleIndex, 0);
  EXPECT_NEAR(hinted.distance, std::sqrt(1.5 * 1.5 * 2 + 1), 1e-15);
}

TEST(TriMeshBVTree, BadHintsAdjacenciesAndPoints) {
  const Surface s(Orvane::test::torusGrid(10, 6));
  const int n = s.tree->tree->numNodes();
  EXPECT_EQ(Orvane::test::checkFailureText([&] { s.tree->closestPoint(*s.adjacency, Vector3d::Zero(), n, DBL_MAX); }),
            fmt::format("Tree traversal hint is out of bounds. Require: 0 <= {} < {}. This is likely a bug. "
                        "Please report it.",
                        n, n));
  EXPECT_EQ(Orvane::test::checkFailureText([&] { s.tree->closestPointFromHint(Vector3d::Zero(), -1); }),
            fmt::format("Tree traversal hint is out of bounds. Require: 0 <= -1 < {}. This is likely a bug. "
                        "Please report it.",
                        n));
  const TriMesh other = Orvane::test::tetrahedron();
  const TriMeshAdjacency wrong(other.view());
  EXPECT_EQ(Orvane::test::checkFailureText([&] { s.tree->closestPoint(wrong, Vector3d::Zero(), 0, DBL_MAX); }),
            "TriMeshBVTree: the adjacency of a mesh of 4 vertices and 4 triangles was given for one of 60 "
            "vertices and 120 triangles");
  Orvane::test::LogCapture capture;
  EXPECT_THROW(s.tree->closestPoint(*s.adjacency, Vector3d(kNaN, 0, 0), 0, DBL_MAX), int);
  // A bound short of the surface: the warning, and the true answer.
  const ClosestPointResult far = s.tree->closestPoint(*s.adjacency, Vector3d(0, 0, 10), 0, 1.0);
  EXPECT_NEAR(far.distance, s.tree->closestPointFromHint(Vector3d(0, 0, 10), 0).distance, 0.0);
  EXPECT_THAT(capture.texts().back(), ::testing::HasSubstr("Provided distance bound was 1.\n"));
}

TEST(TriMeshBVTree, RefitFollowsPositionsMovedInPlace) {
  TriMesh mesh = Orvane::test::sphereGrid(20, 10);
  const TriMeshBVTree tree(mesh.view());
  const TriMeshAdjacency adjacency(mesh.view());
  const Vector3d p(0.3, 1.4, -0.2), shift(5, -2, 1);
  const ClosestPointResult before = tree.closestPoint(adjacency, p, 0, DBL_MAX);
  for (Vector3d& x : mesh.positions) x = 1.5 * x + shift;  // the view's buffer, moved in place
  const_cast<TriMeshBVTree&>(tree).refit();
  expectFittedBoxes(*tree.tree, tree.volumes->boxes, mesh.positions[0].data(), mesh.triangles[0].data(), 3);
  const ClosestPointResult after = tree.closestPoint(adjacency, 1.5 * p + shift, before.hint, DBL_MAX);
  EXPECT_EQ(after.triangleIndex, before.triangleIndex);
  EXPECT_NEAR(after.distance, 1.5 * before.distance, 1e-12);
  EXPECT_TRUE(after.point.isApprox(1.5 * before.point + shift, 1e-12));
}

TEST(TriMeshBVTree, BuildDoesNotDependOnTheThreadCount) {
  const TriMesh mesh = Orvane::test::torusGrid(200, 60);
  std::vector<std::vector<int>> lists[2];
  for (int run = 0; run < 2; ++run) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, run == 0 ? 1 : 15);
    const TriMeshBVTree tree(mesh.view());
    expectFittedBoxes(*tree.tree, tree.volumes->boxes, mesh.positions[0].data(), mesh.triangles[0].data(), 3);
    for (const BVTree::Node& node : tree.tree->nodes)
      lists[run].emplace_back(node.indices, node.indices + std::abs(node.count));
  }
  EXPECT_EQ(lists[0], lists[1]);
}

}  // namespace
