// Oracles: sample grids and areas worked by hand; candidates checked against
// the geometry of a cube grid (the nearest face, its normal, the embedding
// that reproduces the point).
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/Collisions.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/CollisionScenes.h"

namespace {

using Eigen::Vector3d;
using Orvane::ContactQuery;
using Orvane::TriangleSamples;
using Orvane::VolumeContactCandidate;

const std::array<bool, 3> kAllEdges = {true, true, true};

TriangleSamples sampleLone(const Orvane::test::TriMesh& mesh, double spacing) {
  const Orvane::TriMeshView view = mesh.view();
  const Orvane::TriMeshAdjacency adjacency(view);
  TriangleSamples samples;
  Orvane::sampleSurfaceTriangle(view, adjacency, 0, spacing, samples);
  return samples;
}

TEST(CollisionsQueries, SamplesOfALoneTriangle) {
  // The right triangle with legs 1: area 0.5, longest edge √2.
  const auto triangle = Orvane::test::openTriangle();
  const double longest = std::sqrt(2.0);
  for (const double spacing : {longest, 2.0, 1e99, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    const TriangleSamples samples = sampleLone(triangle, spacing);
    EXPECT_TRUE(samples.weights.empty() && samples.areas.empty()) << spacing;
  }

  // m = 2: the edge midpoints, edge 0 (facing corner 0) first, each A/8.
  TriangleSamples samples = sampleLone(triangle, longest / 2);
  const std::vector<Vector3d> midpoints = {{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
  EXPECT_EQ(samples.weights, midpoints);
  EXPECT_EQ(samples.areas, std::vector<float>(3, 0.5f / 8));

  // m = 3: two points per edge with A/18 and the centroid with A/9, i then j ascending.
  samples = sampleLone(triangle, longest / 2.9);
  const double third = 1.0 / 3, twoThirds = 2.0 / 3;
  const std::vector<Vector3d> grid = {{0, third, twoThirds}, {0, twoThirds, third}, {third, 0, twoThirds},
                                      {third, third, third}, {third, twoThirds, 0}, {twoThirds, 0, third},
                                      {twoThirds, third, 0}};
  EXPECT_EQ(samples.weights, grid);
  const float ninth = 0.5f / 9.0f;
  EXPECT_EQ(samples.areas, (std::vector<float>{ninth / 2, ninth / 2, ninth / 2, ninth, ninth / 2, ninth / 2, ninth / 2}));

  // Edges not owned lose their points; a point-like triangle has none and no NaN.
  Orvane::sampleTriangle(Vector3d::Zero(), Vector3d::UnitX(), Vector3d::UnitY(), {false, true, false}, longest / 2,
                         samples);
  EXPECT_EQ(samples.weights, std::vector<Vector3d>{Vector3d(0.5, 0, 0.5)});
  Orvane::sampleTriangle(Vector3d::Ones(), Vector3d::Ones(), Vector3d::Ones(), kAllEdges, 0.1, samples);
  EXPECT_TRUE(samples.weights.empty());
}

TEST(CollisionsQueries, SamplesNoTriangleAgreesWithSampling) {
  // Each triangle alone, then a mesh of all of them: samplesNoTriangle holds
  // exactly when sampling gives no point and no error.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<std::array<Vector3d, 3>> triangles = {
      {Vector3d::Zero(), Vector3d::UnitX(), Vector3d::UnitY()},
      {Vector3d(0.1, 0.2, 0.3), Vector3d(0.7, -0.2, 0.3), Vector3d(0.1, 0.9, 1.3)},
      {Vector3d::Ones(), Vector3d::Ones(), Vector3d::Ones()},
      {Vector3d::Zero(), Vector3d(nan, 0, 0), Vector3d::UnitY()},
      {Vector3d::Zero(), Vector3d(inf, 0, 0), Vector3d::UnitY()}};
  const auto samplesNone = [](const std::array<Vector3d, 3>& t, double spacing) {
    TriangleSamples samples;
    try {
      Orvane::sampleTriangle(t[0], t[1], t[2], kAllEdges, spacing, samples);
    } catch (const Orvane::SampleCountError&) {
      return false;
    }
    return samples.weights.empty();
  };
  std::vector<double> spacings = {1e99, 2.0, 1.0, 0.5, 1e-3, 0.0, -0.0, -1.0, nan, inf};
  for (const auto& t : triangles) {
    const double longest = std::sqrt(Orvane::longestEdgeSquared(t[0], t[1], t[2]));
    spacings.insert(spacings.end(), {longest, std::nextafter(longest, 0.0), std::nextafter(longest, inf)});
  }
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (const double spacing : spacings) {
      EXPECT_EQ(Orvane::samplesNoTriangle(Orvane::longestEdgeSquared(triangles[i][0], triangles[i][1], triangles[i][2]),
                                          spacing),
                samplesNone(triangles[i], spacing))
          << i << " " << spacing;
    }
  }
  // The finite ones, the NaN one, then the infinite one as a mesh.
  Orvane::test::TriMesh mesh;
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const int first = static_cast<int>(mesh.positions.size());
    mesh.positions.insert(mesh.positions.end(), triangles[i].begin(), triangles[i].end());
    mesh.triangles.emplace_back(first, first + 1, first + 2);
    const Orvane::TriMeshView view = mesh.view();
    const double longest2 = Orvane::longestEdgeSquared(view);
    for (const double spacing : spacings) {
      bool none = true;
      for (std::size_t j = 0; j <= i; ++j) none = none && samplesNone(triangles[j], spacing);
      EXPECT_EQ(Orvane::samplesNoTriangle(longest2, spacing), none) << i << " " << spacing;
    }
  }
  EXPECT_EQ(Orvane::longestEdgeSquared(Orvane::test::TriMesh().view()), 0.0);
}

TEST(CollisionsQueries, SharedEdgesAreSampledByTheHigherTriangle) {
  // Two triangles on the edge (1, 2): only triangle 1 samples its midpoint.
  const Orvane::test::TriMesh square{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}};
  const Orvane::TriMeshView view = square.view();
  const Orvane::TriMeshAdjacency adjacency(view);
  TriangleSamples samples;
  Orvane::sampleSurfaceTriangle(view, adjacency, 0, std::sqrt(2.0) / 2, samples);
  EXPECT_EQ(samples.weights, (std::vector<Vector3d>{{0.5, 0, 0.5}, {0.5, 0.5, 0}}));
  Orvane::sampleSurfaceTriangle(view, adjacency, 1, std::sqrt(2.0) / 2, samples);
  EXPECT_EQ(samples.weights.size(), 3u);
  EXPECT_EQ(samples.weights[2], Vector3d(0.5, 0.5, 0));
}

TEST(CollisionsQueries, SpacingsThatAskForTooManySamplesAreRefused) {
  // A unit edge split into 46341 or more parts would overflow m² in 32 bits.
  TriangleSamples samples;
  samples.weights.assign(3, Vector3d::Zero());
  for (const double spacing : {1.0 / 46340.5, 1e-6, 0.0}) {
    EXPECT_THROW(Orvane::sampleTriangle(Vector3d::Zero(), Vector3d::UnitX(), Vector3d(0, 0.5, 0), kAllEdges, spacing,
                                        samples),
                 Orvane::SampleCountError)
        << spacing;
    EXPECT_TRUE(samples.weights.empty());
  }
  Orvane::test::expectCheckFailure(
      [&] { Orvane::sampleTriangle(Vector3d::Zero(), Vector3d(2, 0, 0), Vector3d(0, 1, 0), kAllEdges, 1e-6, samples); },
      "collision point spacing 1e-06 would split a triangle edge of length 2.23606797749979 into 2236068 parts; at "
      "most 46340 are supported");
  // m = 100: every grid point but the corners.
  Orvane::sampleTriangle(Vector3d::Zero(), Vector3d(1e-3, 0, 0), Vector3d(0, 1e-3, 0), kAllEdges,
                         1.001e-5 * std::sqrt(2.0), samples);
  EXPECT_EQ(samples.weights.size(), 101u * 102 / 2 - 3);
}

// A tissue on the cube grid [0, 2]^3 of 2 cells per side, at rest.
struct CubeTissue {
  std::shared_ptr<Orvane::Tissue> body = Orvane::test::cubeTissue(2, 1.0, Vector3d::Zero());
  const Orvane::TissueColliderImpl& collider = body->getCollider();
  Orvane::TriMeshView view = body->getCollisionTriMeshView();

  std::vector<VolumeContactCandidate> candidates(const Vector3d& point, const ContactQuery& query) const {
    std::vector<Orvane::TetQueryResult> hits;
    std::vector<VolumeContactCandidate> found(2);
    collider.collectContactCandidates(body->updateTetPositionTree(), body->getTetMesh(), view, point, query, hits,
                                      found);
    return found;
  }
};

TEST(CollisionsQueries, CandidatesOfAPointNearAFace) {
  CubeTissue cube;
  // 0.05 above the bottom face z = 0, away from the grid's edges.
  const Vector3d point(0.3, 0.55, 0.05);
  const std::vector<VolumeContactCandidate> found = cube.candidates(point, ContactQuery{});
  ASSERT_EQ(found.size(), 1u);
  const VolumeContactCandidate& c = found[0];
  EXPECT_TRUE(c.point.isApprox(Vector3d(0.3, 0.55, 0), 1e-14));
  EXPECT_TRUE(c.normal.isApprox(Vector3d(0, 0, -1), 1e-14));
  EXPECT_TRUE(cube.view.pointFromBarycentric(c.triangle, c.weights).isApprox(c.point, 1e-14));
  EXPECT_EQ(c.triangleVertices, Eigen::Vector3i(cube.view.triangles.col(c.triangle)));
  Vector3d embedded = Vector3d::Zero();
  for (int k = 0; k < 4; ++k) embedded += c.embedding.weights[k] * cube.body->getTetNodePositions().col(c.embedding.vertexIndices[k]);
  EXPECT_TRUE(embedded.isApprox(c.point, 1e-14));

  // Outside the body, or on a face that two tets share: none.
  EXPECT_TRUE(cube.candidates(Vector3d(0.3, 0.55, -0.05), ContactQuery{}).empty());
  EXPECT_TRUE(cube.candidates(Vector3d(1.0, 0.25, 0.125), ContactQuery{}).empty());
  EXPECT_EQ(cube.candidates(Vector3d(1.0625, 0.25, 0.125), ContactQuery{}).size(), 1u);
}

TEST(CollisionsQueries, SelfQueriesStayAwayFromTheirNeighbourhood) {
  CubeTissue cube;
  const Vector3d point(0.3, 0.55, 0.05);
  const std::vector<VolumeContactCandidate> found = cube.candidates(point, ContactQuery{});
  ASSERT_EQ(found.size(), 1u);
  const int t = found[0].triangle;
  const Eigen::Vector3i corners = found[0].triangleVertices;
  const Orvane::TriMeshAdjacency& adjacency = cube.body->getCollisionTriMesh().adjacency();
  const int edgeNeighbour = adjacency.triangleNeighbors(t)[0];
  // A triangle around a corner of t that shares no edge with it.
  int cornerNeighbour = -1;
  for (const int u : adjacency.vertexTriangles(corners[2])) {
    int shared = 0;
    for (int k = 0; k < 3; ++k) shared += (corners.array() == cube.view.triangles(k, u)).any() ? 1 : 0;
    if (shared == 1) cornerNeighbour = u;
  }
  ASSERT_GE(cornerNeighbour, 0);
  int otherVertex = 0;
  while ((corners.array() == otherVertex).any()) ++otherVertex;
  std::vector<Orvane::TetQueryResult> hits;
  cube.body->updateTetPositionTree().findTetsContainingPoint(point, hits);
  ASSERT_EQ(hits.size(), 1u);

  struct Case {
    ContactQuery query;
    std::size_t candidates;
  };
  const Case cases[] = {
      {{true, -1, corners[1], -1}, 0},           // a vertex of the nearest triangle
      {{true, -1, otherVertex, -1}, 1},          // another vertex
      {{true, -1, -1, t}, 0},                    // a sample of the triangle itself
      {{true, -1, -1, edgeNeighbour}, 0},        // two shared vertices
      {{true, -1, -1, cornerNeighbour}, 1},      // one shared vertex
      {{true, hits[0].tetIndex, -1, -1}, 0},     // its own tet
      {{false, hits[0].tetIndex, corners[1], t}, 1},  // not self: nothing excluded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cube.candidates(point, c.query).size(), c.candidates)
        << c.query.self << " " << c.query.ownTet << " " << c.query.vertex << " " << c.query.triangle;
  }
}

TEST(CollisionsQueries, PointsWhoseRestImageLiesOutsideTheCollisionSurfaceHaveNone) {
  // The tets fill [0, 2]^3; the collision surface is the cube [0.5, 1.5]^3 inside them.
  const std::shared_ptr<TetMesh> mesh = Orvane::test::cubeTetMesh(2);
  const std::unique_ptr<Orvane::TetMeshBVTree> tree = Orvane::makeTetMeshBVTree(*mesh);
  Orvane::test::TriMesh inner = Orvane::test::cubeSurface(1);
  for (auto& p : inner.positions) p += Vector3d::Constant(0.5);
  Orvane::test::TissueOptions options;
  options.collisionMesh = std::make_unique<Orvane::EmbeddedTriMesh>(inner.positions, inner.triangles, *mesh, *tree);
  const auto body = Orvane::test::makeTissueBody(mesh, std::move(options));
  const Orvane::TissueColliderImpl& collider = body->getCollider();
  std::vector<Orvane::TetQueryResult> hits;
  std::vector<VolumeContactCandidate> found;
  const auto count = [&](const Vector3d& point) {
    collider.collectContactCandidates(body->updateTetPositionTree(), body->getTetMesh(),
                                      body->getCollisionTriMeshView(), point, ContactQuery{}, hits, found);
    return found.size();
  };
  EXPECT_EQ(count(Vector3d(0.3, 1.1, 1.05)), 0u);
  EXPECT_EQ(count(Vector3d(0.6, 1.1, 1.05)), 1u);
  EXPECT_TRUE(found[0].point.isApprox(Vector3d(0.5, 1.1, 1.05), 1e-14));
}

TEST(CollisionsQueries, PointInBone) {
  const auto bone = Orvane::test::makeBone(Orvane::test::cubeSurface(1));
  const Orvane::BoneColliderImpl& collider = bone->getCollider();
  Orvane::ClosestPointResult r = Orvane::pointInBone(collider, Vector3d(0.4, 0.45, 0.9));
  EXPECT_TRUE(r.inside);
  EXPECT_TRUE(r.point.isApprox(Vector3d(0.4, 0.45, 1.0), 1e-15));
  EXPECT_FALSE(Orvane::pointInBone(collider, Vector3d(0.4, 0.45, 1.1)).inside);
  // Beyond an edge and a corner the pseudo-normals decide.
  EXPECT_FALSE(Orvane::pointInBone(collider, Vector3d(1.1, 0.5, 1.1)).inside);
  EXPECT_FALSE(Orvane::pointInBone(collider, Vector3d(-0.1, -0.1, -0.1)).inside);
  EXPECT_TRUE(Orvane::pointInBone(collider, Vector3d(0.95, 0.5, 0.95)).inside);
}

}  // namespace
