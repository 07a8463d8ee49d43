// Oracle: the surface's positions are its embedding's evaluation; at rest
// they come back within float precision of the weights.
#include "Tavrin/EmbeddedTriMesh.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/SpatialStructures.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;
using Orvane::EmbeddedTriMesh;
using Orvane::TetMeshEmbedding;

// A sphere of radius 1 inside the 3-cell cube grid [0, 3]^3.
struct SphereInGrid {
  // The tree is built from mesh, and members are initialised in the order they are declared, so
  // mesh has to stay above it.
  TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(3));
  std::unique_ptr<Orvane::TetMeshBVTree> tree = Orvane::makeTetMeshBVTree(mesh);
  Orvane::test::TriMesh sphere = [] {
    Orvane::test::TriMesh s = Orvane::test::sphereGrid(12, 8);
    // Moves the sphere to the middle of the grid, where it spans 0.5 to 2.5 on each axis and so
    // lies wholly inside.
    for (Vector3d& p : s.positions) p += Vector3d::Constant(1.5);
    return s;
  }();
};

TEST(EmbeddedTriMesh, FollowsItsTetMesh) {
  const SphereInGrid fixture;
  EmbeddedTriMesh surface(fixture.sphere.positions, fixture.sphere.triangles, fixture.mesh, *fixture.tree);
  EXPECT_EQ(surface.restPositions(), fixture.sphere.positions);
  EXPECT_EQ(surface.embedding().size(), fixture.sphere.positions.size());

  // Moved tet vertices: the surface is the embedding's evaluation.
  std::vector<Vector3d> moved = Orvane::getTetMeshPositions(fixture.mesh);
  // The shear in x alone would be one affine map for the whole grid; the z shift of 0, 0.05 or 0.1
  // by vertex number makes neighbouring tets deform differently.
  for (std::size_t v = 0; v < moved.size(); ++v) moved[v] += Vector3d(0.1 * moved[v].y(), 0, 0.05 * static_cast<double>(v % 3));
  surface.updatePositions(moved);
  EXPECT_EQ(surface.positions(), surface.embedding().embeddedPositions(Orvane::pointsView(moved)));
  EXPECT_EQ(surface.restPositions(), fixture.sphere.positions);
  // Back at rest: the construction positions within float precision.
  surface.updatePositions(Orvane::tetMeshPositionsView(fixture.mesh));
  for (std::size_t v = 0; v < surface.positions().size(); ++v) {
    EXPECT_TRUE(surface.positions()[v].isApprox(surface.restPositions()[v], 1e-6)) << v;
  }

  // Taking a given embedding: the same surface.
  const EmbeddedTriMesh given(fixture.sphere.positions, fixture.sphere.triangles, surface.embedding());
  EXPECT_EQ(given.embedding().weights(), surface.embedding().weights());
}

// The adjacency refers to the triangle array of its mesh without owning it. After a move it has to
// refer to the array of the new owner, so the pointers are compared and not just the contents.
TEST(EmbeddedTriMesh, AMovedMeshAnswersOnItsOwnTriangles) {
  const SphereInGrid fixture;
  auto source = std::make_unique<EmbeddedTriMesh>(fixture.sphere.positions, fixture.sphere.triangles, fixture.mesh,
                                                  *fixture.tree);
  const Orvane::TriMeshAdjacency expected(fixture.sphere.view());
  const auto expectOwnAdjacency = [&](const EmbeddedTriMesh& mesh) {
    const Orvane::TriMeshAdjacency& adjacency = mesh.adjacency();
    EXPECT_EQ(adjacency.triangles.data(), mesh.triangles().data()->data());
    EXPECT_TRUE(adjacency.matches(Orvane::TriMeshView(mesh.positions(), mesh.triangles())));
    EXPECT_EQ(adjacency.neighbors, expected.neighbors);
    for (int v = 0; v < adjacency.numVertices(); ++v) {
      const Orvane::IndexRange around = adjacency.vertexTriangles(v), want = expected.vertexTriangles(v);
      EXPECT_EQ(std::vector<int>(around.begin(), around.end()), std::vector<int>(want.begin(), want.end()));
    }
    EXPECT_EQ(adjacency.trianglesOfEdge(0, 1), expected.trianglesOfEdge(0, 1));
  };
  EmbeddedTriMesh moved(std::move(*source));
  // Destroying the source at once means that an adjacency still tied to it would now dangle.
  source.reset();
  expectOwnAdjacency(moved);
  // The target starts with a single triangle, so an adjacency left over from before the assignment
  // could not match the sphere's.
  EmbeddedTriMesh assigned(fixture.sphere.positions, {{0, 1, 2}},
                           TetMeshEmbedding(fixture.mesh, Orvane::pointsView(fixture.sphere.positions)));
  assigned = std::move(moved);
  expectOwnAdjacency(assigned);
}

TEST(EmbeddedTriMesh, BadInputThrows) {
  const SphereInGrid fixture;
  const Orvane::test::TriMesh triangle = Orvane::test::openTriangle();
  // Ten embedded points against nine vertices, so the sizes disagree while the embedding itself is
  // valid.
  const TetMeshEmbedding ten(fixture.mesh, Eigen::Matrix3Xd::Constant(3, 10, 1.0));
  std::vector<Vector3d> nine(9, Vector3d::Zero());
  Orvane::test::expectCheckFailure([&] { (void)EmbeddedTriMesh(nine, triangle.triangles, ten); },
                                   "Embedding size doesn't match vertex buffer size.");
  // This surface has a valid embedding but breaks the rule that the adjacency sets, so the
  // constructor that embeds for itself must pass that failure on.
  const Orvane::test::TriMesh fin = Orvane::test::fin();
  Orvane::test::expectCheckFailure(
      [&] { (void)EmbeddedTriMesh(fin.positions, fin.triangles, fixture.mesh, *fixture.tree); },
      "TriMeshAdjacency only supports manifold geometry");
}

TEST(EmbeddedTriMesh, TrianglesOfAPolygonMesh) {
  const ObjMesh quad = Orvane::test::polygonMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}, {1, 2}});
  // The four-cornered face is split as a fan from its first corner, giving (0, 1, 2) and (0, 2,
  // 3). The face with two corners gives no triangle and no error.
  EXPECT_EQ(Orvane::getObjMeshTriangles(quad), (std::vector<Vector3i>{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_EQ(Orvane::getObjMeshTriangles(Orvane::test::closedCube()).size(), 12u);
}

}  // namespace
