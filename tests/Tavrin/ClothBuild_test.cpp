// Oracle: apex positions worked out by hand (normal, longest edge,
// centroid); the dummy mesh's layout and the cloth embedding's weights read
// off the triangle list; the builder's cloth defaults.
#include "Tavrin/ClothBuild.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "Tavrin/Cloth.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/TetMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

using Eigen::Vector3d;
using test::expectCheckFailure;

// The comma initializer puts the three vectors side by side, one corner per column.
Eigen::Matrix3d corners(const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  Eigen::Matrix3d m;
  m << a, b, c;
  return m;
}

TEST(DummyTetMesh, ApexStandsHalfTheLongestEdgeAboveTheCentroid) {
  const double third = 0.3333333333333333, h = std::sqrt(2.0) / 2.0;
  struct Case {
    Vector3d a, b, c, apex;
  };
  // In the first case the longest edge is the square root of 2, so the apex is 0.7071 above the
  // centroid. Swapping two corners flips the normal and puts it below. For the collinear corners
  // the longest edge is 2 and the centroid (1, 0, 0), so one unit along +x gives (2, 0, 0).
  // Coincident corners have a longest edge of 0 and so no offset.
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {third, third, h}},
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {third, third, -h}},
      // Exactly zero normal: along +x.
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}},
      // Coincident corners: on them.
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    const Vector3d apex = dummyTetApex(corners(c.a, c.b, c.c));
    EXPECT_NEAR((apex - c.apex).norm(), 0.0, 1e-15) << apex.transpose();
  }
}

// Surface vertices keep their indices and one apex per triangle follows them. With 4 vertices and
// 2 triangles that makes 6 nodes, and the apex of triangle t is node 4 + t.
TEST(DummyTetMesh, OneTetPerTriangleOverTheSurfaceVertices) {
  const test::TriMesh surface{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
  const std::shared_ptr<TetMesh> mesh = makeDummyTetMesh(surface.view());
  ASSERT_EQ(mesh->getNumVertices(), 6);
  ASSERT_EQ(mesh->getNumElements(), 2);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(Vector3d(mesh->getVertex(v)), surface.positions[static_cast<std::size_t>(v)]);
  EXPECT_EQ(getTetVertices(*mesh, 0), Eigen::Vector4i(0, 1, 2, 4));
  EXPECT_EQ(getTetVertices(*mesh, 1), Eigen::Vector4i(1, 3, 2, 5));
  EXPECT_EQ(Vector3d(mesh->getVertex(5)), dummyTetApex(surface.view().trianglePositions(1)));
  const auto& material = test::tetMaterial(*mesh, 1);
  EXPECT_EQ(material.getE(), 1e6);
  EXPECT_EQ(material.getNu(), 0.45);
  EXPECT_EQ(material.getDensity(), 1000.0);
}

TEST(ClothEmbedding, EveryVertexSitsOnItsCornerOfTheLastTetUsingIt) {
  // A strip of 6 triangles; vertex 4 is used by triangles 2, 3, 4 and 5,
  // vertex 8 by none.
  std::vector<Vector3d> positions;
  // Each step adds vertex 2i at y = 0 and vertex 2i + 1 at y = 1, which gives 0 to 7; the stray
  // point after the loop becomes vertex 8.
  for (int i = 0; i < 4; ++i) {
    positions.emplace_back(i, 0, 0);
    positions.emplace_back(i, 1, 0);
  }
  positions.emplace_back(9, 9, 9);
  const std::vector<Eigen::Vector3i> triangles{{0, 2, 1}, {1, 2, 3}, {2, 4, 3}, {3, 4, 5}, {4, 6, 5}, {5, 4, 7}};
  const test::TriMesh surface{positions, triangles};
  const std::shared_ptr<TetMesh> mesh = makeDummyTetMesh(surface.view());
  const TetMeshEmbedding embedding = embedClothSurface(*mesh, surface.view());
  ASSERT_EQ(embedding.size(), positions.size());
  // 9 surface vertices, the unused one included, plus 6 apexes.
  EXPECT_EQ(embedding.numTetVerts(), 15);
  EXPECT_EQ(embedding.tetIndices()[4], 5);
  // Tet 5 is triangle (5, 4, 7) with apex 9 + 5 = 14. Vertex 4 is its second corner, hence the
  // single weight in second place.
  EXPECT_EQ(embedding.indices()[4], Eigen::Vector4i(5, 4, 7, 14));
  EXPECT_EQ(embedding.weights()[4], Eigen::Vector4f(0, 1, 0, 0));
  EXPECT_EQ(embedding.tetIndices()[0], 0);
  EXPECT_EQ(embedding.weights()[0], Eigen::Vector4f(1, 0, 0, 0));
  // The isolated vertex stays on its own node.
  EXPECT_EQ(embedding.indices()[8], Eigen::Vector4i::Constant(8));
  EXPECT_EQ(embedding.weights()[8], Eigen::Vector4f(1, 0, 0, 0));
  // Each weight is 0 or 1, so the embedding has to return the surface exactly, without a
  // tolerance.
  const std::vector<Vector3d> placed = embedding.embeddedPositions(tetMeshPositionsView(*mesh));
  for (std::size_t v = 0; v < positions.size(); ++v) EXPECT_EQ(placed[v], positions[v]);
}

TEST(ClothEmbedding, RefusesMeshesThatAreNotTheSurfacesDummy) {
  const test::TriMesh one = test::openTriangle();
  const test::TriMesh two{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
  // One tet too many.
  expectCheckFailure([&] { embedClothSurface(*makeDummyTetMesh(two.view()), one.view()); },
                     "Cloth dummy tet mesh must have one tet per triangle");
  // Right counts, wrong vertex count.
  const test::TriMesh extraVertex{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}}};
  // The mesh has 3 + 1 = 4 nodes, while a surface of 4 vertices and one triangle needs 5.
  expectCheckFailure([&] { embedClothSurface(*makeDummyTetMesh(one.view()), extraVertex.view()); },
                     "Cloth dummy tet mesh is inconsistent with tri mesh");
  // Right sizes, apex vertices as first corners.
  const std::vector<double> x{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Node and tet counts both fit the triangle, but the tet reads (3, 0, 1, 2) where (0, 1, 2, 3)
  // is expected, so only a comparison of the corners can catch it.
  const TetMesh apexFirst(4, x.data(), 1, std::vector<int>{3, 0, 1, 2}.data(), 1e6, 0.45, 1000.0);
  expectCheckFailure([&] { embedClothSurface(apexFirst, one.view()); },
                     "Cloth dummy tet mesh is inconsistent with tri mesh");
}

TEST(ClothBuild, EmptyMapsGiveTheClothDefaults) {
  initExactPredicates();
  test::TriMesh sheet{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
  auto builder = makeSoftBodyBuilder("sheet", sheet.shared());
  builder->getMaterialParameters().materialType = kMaterialCloth;
  // The shared pointer made here is gone after this statement, so the builder cannot count on it
  // to keep the mesh alive until build.
  builder->setTetMesh(makeDummyTetMesh(sheet.view()).get());
  // A cloth ignores sub-tissue children.
  auto child = makeSoftBodyBuilder("child", sheet.shared());
  ASSERT_TRUE(child->setParent(builder.get()));
  const std::shared_ptr<SoftBody> body = builder->build(3);
  ASSERT_TRUE(body->isCloth());
  EXPECT_EQ(body->haldenObjectIndex(), 3);
  // The builder hands out the body's own mesh, not an equal copy.
  EXPECT_EQ(builder->getEmbeddedTriMesh().get(), &body->getTriMesh());
  EXPECT_FALSE(builder->isDirty());
  // The child was never built itself; building its cloth parent is what clears its flag.
  EXPECT_FALSE(child->isDirty());
  const TetMesh& mesh = body->getTetMesh();
  // The dummy mesh came with E = 1e6 and Nu = 0.45, so finding 5 for both shows that build
  // replaced the materials, one for each tet.
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const auto& m = test::tetMaterial(mesh, t);
    EXPECT_EQ(m.getName(), "material" + std::to_string(t));
    EXPECT_FLOAT_EQ(m.getE(), 5.0);
    EXPECT_FLOAT_EQ(m.getNu(), 5.0);
    // The default is stored as a float, and 0.1f widened to double is not 0.1, so the expected
    // value has to take the same route.
    EXPECT_DOUBLE_EQ(m.getDensity(), static_cast<double>(0.1f));
    EXPECT_EQ(m.getAdditionalParameters(), (std::vector<double>{static_cast<double>(1e-5f), 1.0}));
  }
}

}  // namespace
}  // namespace Orvane
