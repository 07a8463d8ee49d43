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

#include "Halden/nearestNeighborQuery.h"
#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Tavrin/TetMesh.h"
#include "Halden/triangle.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"
#include "fixtures/TetCubeGrid.h"
#include "fixtures/VolumetricMeshes.h"
#include "fixtures/Threads.h"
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

// Found by fuzzing: a triangle whose first two corners coincide once gave a
// NaN closest point, so the search found nothing and threw.
TEST(TriMeshBVTree, ATriangleWithTwoCornersInOnePointIsItsSegment) {
  const Surface s(TriMesh{{{-3.00390625, 0, 0.5}, {0, 1, 0}}, {{1, 1, 0}}});
  const ClosestPointResult r = s.tree->closestPoint(*s.adjacency, Vector3d(-0.25, 0, 0), 0, 1e300);
  EXPECT_EQ(r.triangleIndex, 0);
  EXPECT_NEAR(r.distance, std::sqrt(s.bruteForceSquaredDistance(Vector3d(-0.25, 0, 0))), 1e-15);
  EXPECT_GT(r.distance, 0.5);
  EXPECT_TRUE(r.point.allFinite());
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

// A cube of 6 * cells^3 tets whose inner vertices are jittered, so that faces
// are not axis-aligned and boxes of neighbouring tets overlap.
TetMesh jitteredTetCube(int cells, std::mt19937_64& rng) {
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(cells, 1.0 / cells);
  std::uniform_real_distribution<double> jitter(-0.15 / cells, 0.15 / cells);
  for (int k = 1; k < cells; ++k)
    for (int j = 1; j < cells; ++j)
      for (int i = 1; i < cells; ++i)
        for (int c = 0; c < 3; ++c) grid.positions[3 * grid.vertex(i, j, k) + c] += jitter(rng);
  return Orvane::test::tetMeshOf(grid);
}

using Orvane::TetMeshBVTree;
using Orvane::TetQueryResult;

double enclosingScore(const Eigen::Vector4d& w) {
  double score = 0.0;
  for (int k = 0; k < 4; ++k) score -= w[k] < 0.0 ? w[k] * w[k] : 0.0;
  return score;
}

// Points of every kind: random ones in and around the cube, vertices (shared
// by up to 24 tets), edge midpoints, face centroids, tet centroids.
std::vector<Vector3d> tetQueryPoints(const TetMesh& mesh, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> around(-0.3, 1.3);
  std::uniform_int_distribution<int> pick(0, mesh.getNumElements() - 1);
  const auto vertex = [&](int v) { return Vector3d(mesh.getVertices() + 3 * v); };
  std::vector<Vector3d> points;
  for (int i = 0; i < 200; ++i) points.emplace_back(around(rng), around(rng), around(rng));
  for (int i = 0; i < 60; ++i) {
    const int* t = mesh.getVertexIndices(pick(rng));
    const Vector3d a = vertex(t[0]), b = vertex(t[1]), c = vertex(t[2]), d = vertex(t[3]);
    for (const Vector3d& p : {a, Vector3d(0.5 * (a + b)), Vector3d((a + b + c) / 3), Vector3d((a + b + c + d) / 4)})
      points.push_back(p);
  }
  return points;
}

TEST(TetMeshBVTree, QueriesAgreeWithBruteForce) {
  auto rng = Orvane::test::seededEngine(1111);
  const TetMesh mesh = jitteredTetCube(4, rng);
  const auto tree = Orvane::makeTetMeshBVTree(mesh);
  std::vector<TetQueryResult> containing{TetQueryResult{}};
  int strictlyInside = 0;
  for (const Vector3d& p : tetQueryPoints(mesh, rng)) {
    // Brute force: the tets whose boxes are nearest, the best score among
    // them, and the tets with all weights strictly positive.
    double nearest = INFINITY, bestScore = -INFINITY;
    std::vector<int> strict;
    int holding = 0;  // tets with no negative weight
    for (int t = 0; t < mesh.getNumElements(); ++t) nearest = std::min(nearest, AABB::squaredDistance(tree->tetBoxes[t], p.data()));
    for (int t = 0; t < mesh.getNumElements(); ++t) {
      const Eigen::Vector4d w = tree->tetBarycentricWeights(p, t);
      if (AABB::squaredDistance(tree->tetBoxes[t], p.data()) == nearest) bestScore = std::max(bestScore, enclosingScore(w));
      if (AABB::contains(tree->tetBoxes[t], p.data()) && w.minCoeff() > 0.0) strict.push_back(t);
      holding += w.minCoeff() >= 0.0;
    }
    const TetQueryResult r = tree->findEnclosingTet(p);
    ASSERT_GE(r.tetIndex, 0);
    ASSERT_EQ(AABB::squaredDistance(tree->tetBoxes[r.tetIndex], p.data()), nearest);
    ASSERT_EQ(enclosingScore(r.weights), bestScore) << p.transpose();
    ASSERT_EQ(r.weights, tree->tetBarycentricWeights(p, r.tetIndex));
    ASSERT_EQ(r.vertexIndices, Eigen::Vector4i(mesh.getVertexIndices(r.tetIndex)));
    if (holding == 1 && strict.size() == 1) {
      ++strictlyInside;
      ASSERT_EQ(r.tetIndex, strict[0]);
    }

    tree->findTetsContainingPoint(p, containing);
    std::vector<int> listed;
    for (const TetQueryResult& c : containing) {
      listed.push_back(c.tetIndex);
      ASSERT_EQ(c.weights, tree->tetBarycentricWeights(p, c.tetIndex));
      ASSERT_EQ(c.vertexIndices, Eigen::Vector4i(mesh.getVertexIndices(c.tetIndex)));
    }
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, strict) << p.transpose();
  }
  EXPECT_GT(strictlyInside, 100);

  // A vertex, and a point outside the cube.
  tree->findTetsContainingPoint(Vector3d(mesh.getVertices() + 3 * 7), containing);
  EXPECT_TRUE(containing.empty()) << "a point on a corner of every tet around it lies in none";
  const TetQueryResult outside = tree->findEnclosingTet(Vector3d(2, 0.5, 0.5));
  EXPECT_LT(outside.weights.minCoeff(), 0.0);
  EXPECT_NEAR(outside.weights.sum(), 1.0, 1e-12);
  tree->findTetsContainingPoint(Vector3d(2, 0.5, 0.5), containing);
  EXPECT_TRUE(containing.empty());
  // NaN: nothing found, nothing listed.
  EXPECT_EQ(tree->findEnclosingTet(Vector3d(kNaN, 0.5, 0.5)).tetIndex, -1);
  tree->findTetsContainingPoint(Vector3d(0.5, kNaN, 0.5), containing);
  EXPECT_TRUE(containing.empty());
}

// The two point queries as the plain best-first descent of the tree's nodes
// answers them (Halden/nearestNeighborQuery.h): the oracle of the tree's own
// walks, ties and order included.
TetQueryResult enclosingByDescent(const TetMeshBVTree& tree, const Vector3d& p) {
  std::vector<std::pair<int, Eigen::Vector4d>> candidates;
  double bound = DBL_MAX;
  NearestNeighborCounters counters;
  nearestNeighborQuery(
      *tree.tree,
      [&](int node) {
        return NearestNeighborNodeCost{AABB::squaredDistance(tree.volumes->boxes[node], p.data()), INFINITY};
      },
      [&](int tet, int, double& b) {
        const double cost = AABB::squaredDistance(tree.tetBoxes[tet], p.data());
        if (!(cost <= b)) return;
        const Eigen::Vector4d w = tree.tetBarycentricWeights(p, tet);
        if (!w.allFinite()) return;
        if (cost < b) candidates.clear();
        candidates.emplace_back(tet, w);
        b = cost;
      },
      0, bound, counters);
  TetQueryResult result;
  double best = -DBL_MAX;
  for (const auto& [tet, w] : candidates) {
    const double score = enclosingScore(w);
    if (score >= best) {
      result.tetIndex = tet;
      result.weights = w;
      best = score;
      if (score >= 0.0) break;
    }
  }
  return result;
}

std::vector<int> containingByDescent(const TetMeshBVTree& tree, const Vector3d& p) {
  std::vector<int> found;
  double bound = 1.0;
  NearestNeighborCounters counters;
  nearestNeighborQuery(
      *tree.tree,
      [&](int node) {
        return NearestNeighborNodeCost{AABB::contains(tree.volumes->boxes[node], p.data()) ? 0.0 : 10.0, 10.0};
      },
      [&](int tet, int, double& b) {
        if (!AABB::contains(tree.tetBoxes[tet], p.data())) return;
        const Eigen::Vector4d w = tree.tetBarycentricWeights(p, tet);
        if (!(w.minCoeff() > 0.0 && !w.hasNaN())) return;
        found.push_back(tet);
        b = 0.0;
      },
      0, bound, counters);
  return found;
}

// Two copies of a tet grid in one mesh, the second shifted: inside both,
// a point lies in two tets, and the order of the list counts.
TetMesh overlappingCubes(int cells, const Vector3d& shift) {
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(cells, 1.0 / cells);
  const TetMesh one = Orvane::test::tetMeshOf(grid);
  const int n = one.getNumVertices(), m = one.getNumElements();
  std::vector<double> vertices(one.getVertices(), one.getVertices() + 3 * n);
  for (int v = 0; v < n; ++v)
    for (int c = 0; c < 3; ++c) vertices.push_back(one.getVertices()[3 * v + c] + shift[c]);
  std::vector<int> tets(one.getVertexIndices(0), one.getVertexIndices(0) + 4 * m);
  for (int t = 0; t < 4 * m; ++t) tets.push_back(tets[t] + n);
  return TetMesh(2 * n, vertices.data(), 2 * m, tets.data(), 1e6, 0.45, 1000);
}

TEST(TetMeshBVTree, PointQueriesAnswerAsThePlainDescent) {
  // A regular grid puts points on shared faces, edges and vertices of many
  // tets at once, so that ties decide; the jittered one has overlapping
  // boxes; in the doubled one points lie in two tets.
  auto rng = Orvane::test::seededEngine(1113);
  const TetMesh regular = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(6, 1.0 / 6));
  const TetMesh jittered = jitteredTetCube(6, rng);
  const TetMesh doubled = overlappingCubes(5, Vector3d(0.37, 0.21, 0.13));
  std::uniform_real_distribution<double> unit(-0.1, 1.1);
  int inTwo = 0;
  for (const TetMesh* mesh : {&regular, &jittered, &doubled}) {
    const auto tree = Orvane::makeTetMeshBVTree(*mesh);
    std::vector<Vector3d> points = tetQueryPoints(*mesh, rng);
    for (int i = 0; i <= 12; ++i) {
      for (int j = 0; j <= 12; ++j) {
        points.emplace_back(i / 12.0, j / 12.0, 0.5);
        points.emplace_back(i / 12.0, 0.5, unit(rng));
        points.emplace_back(unit(rng), unit(rng), unit(rng));
      }
    }
    points.emplace_back(kNaN, 0.5, 0.5);
    std::vector<TetQueryResult> containing;
    int held = 0;
    for (const Vector3d& p : points) {
      const TetQueryResult expected = enclosingByDescent(*tree, p);
      const TetQueryResult found = tree->findEnclosingTet(p);
      ASSERT_EQ(found.tetIndex, expected.tetIndex) << p.transpose();
      if (expected.tetIndex >= 0) {
        ASSERT_EQ(found.weights, expected.weights) << p.transpose();
        ASSERT_EQ(found.vertexIndices, Eigen::Vector4i(mesh->getVertexIndices(expected.tetIndex)));
      }
      tree->findTetsContainingPoint(p, containing);
      std::vector<int> listed;
      for (const TetQueryResult& c : containing) listed.push_back(c.tetIndex);
      ASSERT_EQ(listed, containingByDescent(*tree, p)) << p.transpose();
      held += !listed.empty();
      inTwo += listed.size() > 1;
    }
    EXPECT_GT(held, 200);
  }
  EXPECT_GT(inTwo, 50);
}

TEST(TetMeshBVTree, MismatchedPositionsAndBadTetsAreRefused) {
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const int tets[] = {0, 1, 2, 3, 1, 2, 3, 4};
  const TetMesh mesh(5, vertices, 2, tets, 1e6, 0.45, 1000);
  for (const int columns : {4, 6}) {
    std::vector<double> buffer(3 * columns, 0.0);
    const TetMeshBVTree::PositionsView view(buffer.data(), 3, columns);
    EXPECT_EQ(Orvane::test::checkFailureText([&] { Orvane::makeTetMeshBVTreeFromPositions(mesh, view); }),
              "Mismatched positions buffer dimensions");
    // The refit checks the new buffer as the constructor does and keeps the
    // old one on failure.
    const auto tree = Orvane::makeTetMeshBVTree(mesh);
    const std::vector<AABB> boxes = tree->volumes->boxes;
    EXPECT_EQ(Orvane::test::checkFailureText([&] { tree->refit(view); }), "Mismatched positions buffer dimensions");
    EXPECT_EQ(tree->positions, mesh.getVertices());
    EXPECT_EQ(tree->volumes->boxes[0].max, boxes[0].max);
  }
  const int broken[] = {0, 1, 2, 3, 1, 2, 5, 4};
  const TetMesh bad(5, vertices, 2, broken, 1e6, 0.45, 1000);
  EXPECT_EQ(Orvane::test::checkFailureText([&] { Orvane::makeTetMeshBVTree(bad); }),
            "Tetrahedron 1 has vertex index 5, but there are 5 vertices");
  const TetMesh empty(5, vertices, 0, tets, 1e6, 0.45, 1000);
  const auto none = Orvane::makeTetMeshBVTree(empty);
  EXPECT_EQ(none->findEnclosingTet(Vector3d(0.1, 0.1, 0.1)).tetIndex, -1);
}

// A flat tet gives weights that are not numbers, which a score would count
// as non-negative; it must never capture a point from its sound neighbour.
TEST(TetMeshBVTree, FlatTetNeverCapturesAPoint) {
  // Tet 0 is flat (its corners lie on the plane x + y + z = 1) and its box is
  // the unit cube; tet 1 is the sound unit tet; tet 2 is flat, far off in x.
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, 0.5, 0,
                             5, 0, 0, 6, 0, 0, 5, 1, 0, 6, 1, 0};
  const int tets[] = {1, 2, 3, 4, 0, 1, 2, 3, 5, 6, 7, 8};
  const TetMesh mesh(9, vertices, 3, tets, 1e6, 0.45, 1000);
  const auto tree = Orvane::makeTetMeshBVTree(mesh);
  const Vector3d inside(0.2, 0.2, 0.2);
  ASSERT_TRUE(tree->tetBarycentricWeights(inside, 0).hasNaN());
  const TetQueryResult held = tree->findEnclosingTet(inside);
  EXPECT_EQ(held.tetIndex, 1);
  EXPECT_EQ(held.vertexIndices, Eigen::Vector4i(0, 1, 2, 3));
  EXPECT_TRUE(held.weights.isApprox(Eigen::Vector4d(0.4, 0.2, 0.2, 0.2), 1e-15));
  // Nearest to the far flat tet's box: the sound tet still takes the point,
  // with the negative weights of a point outside it.
  const TetQueryResult outside = tree->findEnclosingTet(Vector3d(5.5, 0.5, 0.0));
  EXPECT_EQ(outside.tetIndex, 1);
  EXPECT_TRUE(outside.weights.allFinite());
  EXPECT_LT(outside.weights.minCoeff(), 0.0);
  // Flat tets alone hold nothing.
  const int flatOnly[] = {1, 2, 3, 4};
  const TetMesh flat(9, vertices, 1, flatOnly, 1e6, 0.45, 1000);
  EXPECT_EQ(Orvane::makeTetMeshBVTree(flat)->findEnclosingTet(inside).tetIndex, -1);
}

TEST(TetMeshBVTree, RefitCloneAndThreadCount) {
  auto rng = Orvane::test::seededEngine(1112);
  const TetMesh mesh = jitteredTetCube(5, rng);
  const auto tree = Orvane::makeTetMeshBVTree(mesh);
  expectFittedBoxes(*tree->tree, tree->volumes->boxes, mesh.getVertices(), mesh.getVertexIndices(0), 4);
  const auto clone = tree->clone();

  // Refit to moved positions: queries at moved points give the same tets.
  const Vector3d shift(3, -1, 0.5);
  Eigen::Matrix3Xd moved = Orvane::tetMeshPositionsView(mesh);
  moved.colwise() += shift;
  tree->refit(TetMeshBVTree::PositionsView(moved.data(), 3, moved.cols()));
  expectFittedBoxes(*tree->tree, tree->volumes->boxes, moved.data(), mesh.getVertexIndices(0), 4);
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    AABB box;
    AABB::fromIndexedPoints(box, 0, moved.data(), 4, mesh.getVertexIndices(t));
    ASSERT_EQ(tree->tetBoxes[t].min, box.min);
    ASSERT_EQ(tree->tetBoxes[t].max, box.max);
  }
  std::uniform_real_distribution<double> unit(0.05, 0.95);
  for (int i = 0; i < 100; ++i) {
    const Vector3d p(unit(rng), unit(rng), unit(rng));
    const TetQueryResult before = clone->findEnclosingTet(p), after = tree->findEnclosingTet(p + shift);
    ASSERT_EQ(after.tetIndex, before.tetIndex);
    ASSERT_TRUE(after.weights.isApprox(before.weights, 1e-9));
  }
  EXPECT_EQ(clone->positions, mesh.getVertices()) << "the clone keeps its own positions";

  const auto lists = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      std::vector<std::vector<int>> out;
      const auto built = Orvane::makeTetMeshBVTree(mesh);
      for (const BVTree::Node& node : built->tree->nodes)
        out.emplace_back(node.indices, node.indices + std::abs(node.count));
      return out;
    });
  };
  EXPECT_EQ(lists(Orvane::test::kFewThreads), lists(Orvane::test::kManyThreads));
}

}  // namespace
