// Oracle: the defining equations of the transfer. Near-surface vertices
// hold the closest-point value (the surface embedding evaluated on the
// data); interior vertices satisfy (K x)_i = 0 with K the mesh Laplacian,
// checked by an independent sparse product.
#include "Tavrin/TissueAttributeInterpolation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "Halden/tetLaplacian.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

class TissueAttributeInterpolationTest : public ::testing::Test {
protected:
  // Runs before each test of the fixture, so the predicates are set up before any tree or
  // embedding is built.
  void SetUp() override { initExactPredicates(); }
};

std::vector<double> linearData(const test::TriMesh& surface) {
  std::vector<double> data;
  // The z term is squared, so the data does not simply follow a linear function of position.
  for (const auto& p : surface.positions) data.push_back(p.x() + 2.0 * p.y() - p.z() * p.z());
  return data;
}

TEST_F(TissueAttributeInterpolationTest, InteriorIsHarmonicAndTheRestKeepsClosestPointValues) {
  // Six unit cells per axis give seven vertices per axis, numbered with x fastest, so the middle
  // vertex (3, 3, 3) has index 3 + 7 * (3 + 7 * 3) = 171.
  const auto mesh = test::cubeTetMesh(6);
  const auto tree = makeTetMeshBVTree(*mesh);
  // The box faces at 1.5 and 4.5 cut through the middle of cells, so no mesh vertex lies on the
  // surface.
  const test::TriMesh surface = test::boxMesh({1.5, 1.5, 1.5}, {4.5, 4.5, 4.5});
  const TriMeshBVTree surfaceTree(surface.view());
  TissueAttributeInterpolation interpolation(*mesh, *tree, surface.view(), surfaceTree);
  ASSERT_FALSE(interpolation.interiorVerts().empty());
  // Together with the checks below, this makes sure that each vertex falls under one of the two
  // rules and none goes unchecked.
  EXPECT_EQ(interpolation.interiorVerts().size() + interpolation.nearSurfaceVerts().size(),
            static_cast<std::size_t>(mesh->getNumVertices()));

  const std::vector<double> data = linearData(surface);
  std::vector<double> result(static_cast<std::size_t>(mesh->getNumVertices()));
  interpolation.interpolate(Span<double>(result), Span<const double>(data));

  std::vector<double> closest(result.size());
  // Evaluates the embedding at all mesh vertices, interior ones included, but only the
  // near-surface entries are compared in this test.
  interpolateEmbeddedValues(closest, data, interpolation.surfaceEmbedding().weights(),
                            interpolation.surfaceEmbedding().indices(), false);
  // Compared exactly: these values are the fixed boundary data of the solve and must come through
  // it unchanged.
  for (const int v : interpolation.nearSurfaceVerts()) EXPECT_EQ(result[static_cast<std::size_t>(v)], closest[static_cast<std::size_t>(v)]);
  const Halden::SparseMatrix K = tetLaplacian(*mesh, false);
  std::vector<double> Kx(result.size());
  K.MultiplyVector(result.data(), Kx.data());
  // Entry i of K x is the residual of the equation of vertex i. It is zero only up to the accuracy
  // of the solve, hence the tolerance. The near-surface rows are left out because those values are
  // prescribed.
  for (const int v : interpolation.interiorVerts()) EXPECT_NEAR(Kx[static_cast<std::size_t>(v)], 0.0, 1e-9) << v;
  // The centre vertex (3, 3, 3) is enclosed.
  EXPECT_TRUE(std::binary_search(interpolation.interiorVerts().begin(), interpolation.interiorVerts().end(),
                                 3 + 7 * (3 + 7 * 3)));

  // A constant comes back constant everywhere.
  const std::vector<double> constant(surface.positions.size(), 2.5);
  // Runs on the same object and output vector, so the second call also shows that nothing of the
  // first result is left over.
  interpolation.interpolate(Span<double>(result), Span<const double>(constant));
  // Float binding weights sum to one up to single-precision rounding.
  for (const double value : result) EXPECT_NEAR(value, 2.5, 1e-6);
}

TEST_F(TissueAttributeInterpolationTest, NoEnclosedVertexGivesClosestPointValues) {
  const auto mesh = test::cubeTetMesh(2);
  const auto tree = makeTetMeshBVTree(*mesh);
  // The vertex (1, 1, 1) lies inside this box, yet it is expected not to count as interior: each
  // of the eight cells around it contains a corner of the box, so the surface passes close by on
  // all sides.
  const test::TriMesh surface = test::boxMesh({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
  const TriMeshBVTree surfaceTree(surface.view());
  TissueAttributeInterpolation interpolation(*mesh, *tree, surface.view(), surfaceTree);
  EXPECT_TRUE(interpolation.interiorVerts().empty());
  const std::vector<double> data = linearData(surface);
  std::vector<double> result(static_cast<std::size_t>(mesh->getNumVertices())), closest(result.size());
  interpolation.interpolate(Span<double>(result), Span<const double>(data));
  interpolateEmbeddedValues(closest, data, interpolation.surfaceEmbedding().weights(),
                            interpolation.surfaceEmbedding().indices(), false);
  // With no interior vertex there is nothing to solve for, so the whole vector must equal the
  // embedding's values exactly.
  EXPECT_EQ(result, closest);
}

TEST_F(TissueAttributeInterpolationTest, SizesFollowTheBoundSurface) {
  const auto mesh = test::cubeTetMesh(2);
  const auto tree = makeTetMeshBVTree(*mesh);
  const test::TriMesh box = test::boxMesh({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
  const TriMeshBVTree boxTree(box.view());
  TissueAttributeInterpolation interpolation(*mesh, *tree, box.view(), boxTree);
  std::vector<double> result(static_cast<std::size_t>(mesh->getNumVertices()), -1.0);
  const std::vector<double> eight(8, 1.0), four(4, 1.0);
  std::vector<double> shortResult(result.size() - 1, -1.0);
  test::expectCheckFailure([&] { interpolation.interpolate(Span<double>(shortResult), Span<const double>(eight)); },
                           "Target tet mesh data buffer size mismatch");
  // The size check has to come before any write: the short buffer still holds its -1s after the
  // failure.
  EXPECT_EQ(shortResult, std::vector<double>(result.size() - 1, -1.0));
  test::expectCheckFailure([&] { interpolation.interpolate(Span<double>(result), Span<const double>(four)); },
                           "Source tri mesh data buffer sise mismatch");

  // Rebound to a tetrahedron of four vertices, four values are expected.
  test::TriMesh tet = test::tetrahedron();
  for (auto& p : tet.positions) p = 0.5 * p + Eigen::Vector3d::Constant(0.6);
  // The tree is built after the positions were moved, as it must describe the same geometry as the
  // view passed with it.
  const TriMeshBVTree tetTree(tet.view());
  interpolation.setSurface(tet.view(), tetTree);
  EXPECT_NO_THROW(interpolation.interpolate(Span<double>(result), Span<const double>(four)));
  for (const double value : result) EXPECT_NEAR(value, 1.0, 1e-6);
  // Eight values were right for the box. Their refusal now shows that the expected size follows
  // the surface bound last.
  test::expectCheckFailure([&] { interpolation.interpolate(Span<double>(result), Span<const double>(eight)); },
                           "Source tri mesh data buffer sise mismatch");
}

}  // namespace
}  // namespace Orvane
