#include "Tavrin/RestShapeSolver.h"

#include <gtest/gtest.h>

#include "fixtures/VolumetricMeshes.h"

namespace {

// Without targets: identity per tet, no stored bytes, empty bytes restore.
TEST(RestShapeSolver, WithoutTargets) {
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(1));
  const std::vector<Eigen::Vector3d> positions{{0.1, 0.1, 0.1}, {0.9, 0.1, 0.1}, {0.1, 0.9, 0.1}};
  const std::vector<Eigen::Vector3i> triangles{{0, 1, 2}};
  const Orvane::TetMeshEmbedding embedding(mesh, Orvane::pointsView(positions));
  Orvane::RestShapeSolver solver(mesh, Orvane::TriMeshView(positions, triangles), embedding);
  const auto blended = solver.blend();
  ASSERT_EQ(blended.size(), static_cast<std::size_t>(mesh.getNumElements()));
  for (const auto& M : blended) EXPECT_EQ(M, Orvane::RestShapeSolver::Matrix::Identity());
  EXPECT_TRUE(solver.saveTargets().empty());
  EXPECT_TRUE(solver.loadTargets({}));
  EXPECT_FALSE(solver.loadTargets({'\x7f', '\x01', '\x11'}));
}

}  // namespace
