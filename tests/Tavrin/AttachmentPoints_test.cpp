// Oracles: vertex areas and corner choices worked by hand, brute force over
// the active triangles for the closest points, and the closest points of a
// box (clamping) for the tissue proxies.
#include "Tavrin/AttachmentPoints.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/nearestNeighborQuery.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

using Eigen::Vector3d;
using Eigen::Vector3f;
using Eigen::Vector3i;
using test::expectCheckFailure;

// Styles travel as plain integers, so a test can pass a value that names no style: VertexIdCorners
// hands findTargetEmbedding a 2 and expects it to be refused.
constexpr auto kWorld = static_cast<std::int32_t>(CorrespondenceStyle::WORLD_SPACE);
constexpr auto kVertexId = static_cast<std::int32_t>(CorrespondenceStyle::VERTEX_ID);

// Compares whole strings, so a log line with another count or one changed word does not match.
bool hasText(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(AttachmentPoints, PointsFromPaintedVertices) {
  const test::TriMesh sphere = test::sphereGrid(6, 4);
  const TriMeshView mesh = sphere.view();
  std::vector<float> region(sphere.positions.size(), 0.0f);
  // Vertex 7 is painted before vertex 3, yet the results come back in ascending vertex order:
  // entry 0 belongs to vertex 3 and entry 1 to vertex 7.
  region[7] = 2.0f;
  region[3] = 0.5f;
  // The stale 42 shows that the call replaces the contents of the output list instead of appending
  // to them.
  std::vector<int> vertices = {42};
  const EmbeddingPoints points = getEmbeddingPoints(mesh, region, vertices);
  ASSERT_EQ(vertices, (std::vector<int>{3, 7}));
  EXPECT_EQ(points.weights, (std::vector<float>{0.5f, 2.0f}));
  const std::vector<float> areas = mesh.vertexAreas();
  ASSERT_EQ(points.stiffnesses.size(), 2u);
  // A point's stiffness is its painted weight times the area of its vertex, so weight 0.5 on
  // vertex 3 gives half of areas[3].
  EXPECT_FLOAT_EQ(points.stiffnesses[0], 0.5f * areas[3]);
  EXPECT_FLOAT_EQ(points.stiffnesses[1], 2.0f * areas[7]);
  EXPECT_EQ(points.positions[1], sphere.positions[7]);
  EXPECT_EQ(points.body, nullptr);
  EXPECT_EQ(points.tetEmbedding.size(), 0u);
  ASSERT_EQ(points.triEmbedding.size(), 2u);
  EXPECT_EQ(points.triEmbedding.numTriVerts(), mesh.numVertices());
  for (std::size_t i = 0; i < 2; ++i) {
    const Vector3i& c = points.triEmbedding.indices()[i];
    EXPECT_EQ(c, Vector3i(mesh.triangles.col(points.triEmbedding.triangleIndices()[i])));
    // Each point sits exactly on a vertex, so its triangle may be any one that holds the vertex.
    // The weight is 1 at that corner and 0 at the other two.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(points.triEmbedding.weights()[i][k], c[k] == vertices[i] ? 1.0f : 0.0f);
  }

  // A NaN weight makes a point; the region must match the mesh.
  region.assign(region.size(), 0.0f);
  // NaN > 0 is false, so choosing painted vertices by that comparison would drop vertex 0
  // silently. The point must survive and carry the NaN into both its weight and its stiffness.
  region[0] = std::numeric_limits<float>::quiet_NaN();
  const EmbeddingPoints nan = getEmbeddingPoints(mesh, region, vertices);
  ASSERT_EQ(nan.weights.size(), 1u);
  EXPECT_TRUE(std::isnan(nan.weights[0]) && std::isnan(nan.stiffnesses[0]));
  // One entry fewer than the mesh has vertices.
  region.pop_back();
  expectCheckFailure([&] { getEmbeddingPoints(mesh, region, vertices); },
                     "incompatible region data passed to getEmbeddingPoints");
}

// A painted vertex of no triangle would read an empty triangle list.
TEST(AttachmentPoints, VertexOfNoTriangleIsSkippedWithWarning) {
  const test::TriMesh mesh = test::tetrahedronWithIsolatedVertex();
  test::LogCapture log;
  std::vector<int> vertices;
  // Vertices 1 and 4 are painted, and 4 is the isolated one. Only vertex 1 may remain, both in the
  // vertex list and in the embedding, so that the two stay parallel.
  const EmbeddingPoints points = getEmbeddingPoints(mesh.view(), std::vector<float>{0, 1, 0, 0, 1}, vertices);
  EXPECT_EQ(vertices, std::vector<int>{1});
  EXPECT_EQ(points.triEmbedding.size(), 1u);
  EXPECT_TRUE(hasText(log.texts(),
                      "1 painted attachment vertices belong to no triangle and are left out of the attachment."));
}

TEST(AttachmentPoints, ActiveTrianglesAndMask) {
  const test::TriMesh tet = test::tetrahedron();
  // Triangles {0,2,1}, {0,1,3}, {0,3,2}, {1,2,3}: flags on 0, 1, 2 complete only the first.
  EXPECT_EQ(activeTriangleIDs(std::vector<std::uint8_t>{1, 1, 7, 0}, tet.triangles), std::vector<int>{0});
  // Flags on 0, 1 and 3 complete {0,1,3}, which is triangle 1. A triangle needs all three corners
  // flagged, so the two flags of the next check give an empty list.
  EXPECT_EQ(activeTriangleIDs(std::vector<std::uint8_t>{1, 1, 0, 1}, tet.triangles), std::vector<int>{1});
  EXPECT_TRUE(activeTriangleIDs(std::vector<std::uint8_t>{1, 0, 0, 1}, tet.triangles).empty());

  const std::vector<float> weights = {0.5f, 1.0f, 2.0f};
  // The mask only switches weights off: 0 clears the 1.0 in the middle, while 3 leaves 2.0 as it
  // is and does not scale it to 6.
  EXPECT_EQ(maskSourceWeights(weights, {1, 0, 3}, kVertexId), (std::vector<float>{0.5f, 0.0f, 2.0f}));
  // In world space the mask is not applied, so neither its zeros nor its length of 2 against 3
  // weights matters. With vertex ids the same lengths are an error, because entry i of the mask
  // belongs to weight i.
  EXPECT_EQ(maskSourceWeights(weights, {0, 0}, kWorld), weights);
  expectCheckFailure([&] { maskSourceWeights(weights, {0, 0}, kVertexId); },
                     "Mismatched number of vertices when using Vertex-ID correspondence.");
}

TEST(AttachmentPoints, VertexIdCorners) {
  // Target: a fan around vertex 0 where only the last triangle holds 0, 1 and 2.
  const test::TriMesh target{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                             {{0, 3, 4}, {0, 4, 1}, {0, 1, 2}, {0, 2, 3}}};
  struct Case {
    Vector3f weights;
    Vector3i corners;
    int vertex;
    int triangle;
  };
  // Two choices are made per row. The heaviest corner gives the vertex, then the target triangle
  // around it that shares the most corners with the source triangle is taken. In the third row 0.4
  // picks vertex 0, and of the four triangles around it only number 2, {0,1,2}, also holds both 1
  // and 2.
  const Case cases[] = {
      {{0.4f, 0.4f, 0.2f}, {0, 1, 2}, 0, 2},  // tie: the lower corner
      {{0.2f, 0.4f, 0.4f}, {1, 0, 2}, 0, 2},
      {{0.3f, 0.3f, 0.4f}, {1, 2, 0}, 0, 2},
      {{1.0f, 0.0f, 0.0f}, {0, 3, 4}, 0, 0},
      {{0.0f, 0.0f, 1.0f}, {3, 2, 4}, 4, 0},  // 4 is in triangles 0 and 1; 0 shares 3
  };
  for (const Case& c : cases) {
    const TriMeshEmbedding source({c.weights}, {c.corners}, {0}, 5);
    const TriMeshEmbedding e = vertexIdTargetEmbedding(target.view(), source);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e.triangleIndices()[0], c.triangle) << c.weights.transpose();
    const Vector3i& t = target.triangles[static_cast<std::size_t>(c.triangle)];
    EXPECT_EQ(e.indices()[0], t);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e.weights()[0][k], t[k] == c.vertex ? 1.0f : 0.0f);
  }
  // Whatever the shapes, vertex i goes to target vertex i; the active list is not read.
  const test::TriMesh sphere = test::sphereGrid(5, 4);
  test::TriMesh moved = sphere;
  // Scaling by 3 and shifting by 5 pulls the shapes apart, so a closest-point search would not
  // pair equal vertex numbers.
  for (Vector3d& p : moved.positions) p = 3.0 * p + Vector3d(5, 0, 0);
  std::vector<int> vertices;
  const EmbeddingPoints points =
      getEmbeddingPoints(sphere.view(), std::vector<float>(sphere.positions.size(), 1.0f), vertices);
  const TriMeshEmbedding e = findTargetEmbedding(points, moved.view(), {}, kVertexId);
  const std::vector<Vector3d> landed = e.embeddedPositions(pointsView(moved.positions));
  // Exact equality holds because the weights are 1, 0 and 0, which adds no rounding. Comparing by
  // i also relies on every vertex being painted, so that point i is vertex i.
  for (std::size_t i = 0; i < landed.size(); ++i) EXPECT_EQ(landed[i], moved.positions[i]);

  expectCheckFailure([&] { findTargetEmbedding(points, test::tetrahedron().view(), {0}, kVertexId); },
                     "Cannot use correspondence style between unlike meshes");
  expectCheckFailure([&] { findTargetEmbedding(points, moved.view(), {}, kWorld); },
                     "Cannot create target proxy points. Attachment target has no active triangles.");
  expectCheckFailure([&] { findTargetEmbedding(points, moved.view(), {0}, 2); },
                     "Illegal enum value for attachment correspondence style");
}

// A dominant vertex of no target triangle would attach its point at the origin.
TEST(AttachmentPoints, VertexIdTargetVertexOfNoTriangle) {
  const test::TriMesh target = test::tetrahedronWithIsolatedVertex();
  // The source counts 5 vertices like the target, so the check on unlike meshes passes and the
  // failure comes from vertex 4 itself.
  const TriMeshEmbedding onFour({Vector3f(1, 0, 0)}, {Vector3i(4, 0, 1)}, {0}, 5);
  expectCheckFailure([&] { vertexIdTargetEmbedding(target.view(), onFour); },
                     "Cannot use correspondence style: target vertex 4 belongs to no triangle");
  test::LogCapture log;
  // Only vertex 4 loses its weight (3 becomes 0). Vertex 1 was already 0 and is not counted, which
  // is why the warning speaks of one vertex.
  EXPECT_EQ(dropVerticesWithoutTargetTriangles({1, 0, 2, 1, 3}, target.view()),
            (std::vector<float>{1, 0, 2, 1, 0}));
  EXPECT_TRUE(hasText(log.texts(), "1 painted attachment vertices match target vertices of no triangle and are left "
                                   "out of the attachment."));
}

TEST(AttachmentPoints, WorldSpaceLandsOnActiveTrianglesOnly) {
  const test::TriMesh sphere = test::sphereGrid(8, 6);
  const TriMeshView mesh = sphere.view();
  std::vector<int> active;
  // Every third triangle, in ascending order, which the binary search below depends on.
  for (int t = 0; t < mesh.numTriangles(); t += 3) active.push_back(t);
  auto rng = test::seededEngine(8102);
  std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
  EmbeddingPoints points;
  for (int i = 0; i < 200; ++i) points.positions.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
  const TriMeshEmbedding e =
      test::withThreads(test::kFewThreads, [&] { return findTargetEmbedding(points, mesh, active, kWorld); });
  const TriMeshEmbedding many =
      test::withThreads(test::kManyThreads, [&] { return findTargetEmbedding(points, mesh, active, kWorld); });
  // Exact comparison: the thread count may not change a single bit of the weights.
  EXPECT_EQ(e.weights(), many.weights());
  EXPECT_EQ(e.triangleIndices(), many.triangleIndices());
  ASSERT_EQ(e.size(), points.positions.size());
  EXPECT_EQ(e.numTriVerts(), mesh.numVertices());
  for (std::size_t i = 0; i < e.size(); ++i) {
    const int t = e.triangleIndices()[i];
    EXPECT_TRUE(std::binary_search(active.begin(), active.end(), t));
    double best = DBL_MAX;
    for (const int a : active) {
      const Eigen::Matrix3d c = mesh.trianglePositions(a);
      best = std::min(best, projectPointOnTriangle(points.positions[i], c.col(0), c.col(1), c.col(2)).squaredDistance);
    }
    const Vector3d landed = mesh.pointFromBarycentric(t, e.weights()[i].cast<double>());
    // Distances are compared, not triangle numbers, since two active triangles can be equally near
    // at a shared vertex. The tolerance covers the float weights from which the landed point is
    // rebuilt.
    EXPECT_NEAR((landed - points.positions[i]).squaredNorm(), best, 1e-6) << "point " << i;
  }
}

TEST(AttachmentPoints, ProxyWrapKeepsOrRemovesOffset) {
  const test::TriMesh target = test::openTriangle();
  EmbeddingPoints points;
  points.positions = {Vector3d(0.25, 0.25, 2.0)};
  for (const int removeOffset : {0, 1}) {
    const TriMeshWrap wrap = createProxyWrap(points, target.view(), {0}, kWorld, removeOffset);
    // The stabilized wrap receives a copy, so the original can still be asked for its anchor
    // afterwards.
    StabilizedTriMeshWrap stable(TriMeshWrap(wrap), target.view());
    const Vector3d expected(0.25, 0.25, removeOffset == 1 ? 0.0 : 2.0);
    EXPECT_TRUE(stable.computePosition(0, pointsView(target.positions)).isApprox(expected, 1e-6)) << removeOffset;
    // The anchor is the foot of the point on the triangle whichever way the offset is treated.
    // Only the computed position differs, at z = 2 with the offset kept and z = 0 with it removed.
    EXPECT_TRUE(wrap.anchorPosition(0, pointsView(target.positions)).isApprox(Vector3d(0.25, 0.25, 0), 1e-6));
  }
  points.positions[0].x() = std::nan("");
  EXPECT_THROW(createProxyWrap(points, target.view(), {0}, kWorld, 0), NonFinitePointError);
}

TEST(AttachmentPoints, TissueProxiesInsideStayOutsideMoveToSurface) {
  const std::shared_ptr<Tissue> tissue = test::makeTissueBody(test::cubeTetMesh(2, 0.5));  // [0, 1]^3
  const EmbeddedTriMesh& surface = tissue->getTriMesh();
  const TriMeshView view(surface.positions(), surface.triangles());
  // One flag per surface triangle, unlike the list of triangle numbers that findTargetEmbedding
  // takes.
  const std::vector<bool> all(surface.triangles().size(), true);
  auto rng = test::seededEngine(8103);
  std::uniform_real_distribution<double> coordinate(-1.0, 2.0);
  // One point known to lie inside the cube and one above it; the random ones range over [-1, 2]^3
  // and so cover both sides.
  std::vector<Vector3d> points = {{0.3, 0.6, 0.5}, {0.5, 0.5, 3.0}};
  for (int i = 0; i < 300; ++i) points.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));

  const auto run = [&](int threads) {
    std::vector<Vector3d> proxies;
    TetMeshEmbedding embedding;
    test::withThreads(threads, [&] {
      createTargetProxyPoints(points, *tissue, view, all, true, proxies, embedding);
    });
    return std::make_pair(proxies, embedding);
  };
  const auto [proxies, embedding] = run(test::kFewThreads);
  const auto [many, manyEmbedding] = run(test::kManyThreads);
  EXPECT_EQ(proxies, many);
  EXPECT_EQ(embedding.weights(), manyEmbedding.weights());
  EXPECT_EQ(proxies[0], points[0]);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Clamping each coordinate to [0, 1] gives the closest point of the cube: (0.5, 0.5, 3)
    // becomes (0.5, 0.5, 1). A point that clamping leaves alone is inside and must come back bit
    // for bit.
    const Vector3d clamped = points[i].cwiseMax(0.0).cwiseMin(1.0);
    if (clamped == points[i]) {
      EXPECT_EQ(proxies[i], points[i]) << i;
    } else {
      EXPECT_LT((proxies[i] - clamped).norm(), 1e-9) << i;
    }
  }
  const std::vector<Vector3d> embedded = embedding.embeddedPositions(tissue->getTetNodeRestPositions());
  // The embedding must reproduce the proxies and not the original points, which for outside points
  // lie beyond every tet.
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_LT((embedded[i] - proxies[i]).norm(), 1e-6) << i;

  expectCheckFailure([&] {
    std::vector<Vector3d> p;
    TetMeshEmbedding e;
    createTargetProxyPoints(points, *tissue, view, std::vector<bool>(all.size(), false), true, p, e);
  }, "Cannot create target proxy points. Attachment target has no active triangles.");
  // The lambda holds the points by reference, so the next run sees the altered entry.
  points[5] = Vector3d(std::nan(""), 0, 0);
  EXPECT_THROW(run(test::kManyThreads), NonFinitePointError);
}

}  // namespace
}  // namespace Orvane
