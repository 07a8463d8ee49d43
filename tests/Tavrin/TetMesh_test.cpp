// Oracle: the weights must reproduce the point from the corners and sum to 1.
#include "Tavrin/TetMesh.h"

#include <random>

#include <gtest/gtest.h>

#include "Halden/tetMesh.h"
#include "fixtures/Random.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector4d;

TEST(TetMesh, PositionsViewIsTheMeshsOwnArray) {
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int tet[] = {0, 1, 2, 3};
  TetMesh mesh(4, vertices, 1, tet, 1e6, 0.45, 1000);
  auto view = Orvane::tetMeshPositionsView(mesh);
  ASSERT_EQ(view.cols(), 4);
  EXPECT_EQ(view.col(3), Vector3d(0, 0, 1));
  view.col(1) = Vector3d(5, 6, 7);
  EXPECT_EQ(mesh.getVertices()[3], 5.0);
  const TetMesh& constMesh = mesh;
  EXPECT_EQ(Orvane::tetMeshPositionsView(constMesh).data(), mesh.getVertices());
}

TEST(TetMesh, BarycentricWeightsReproduceThePoint) {
  const Vector3d c[4] = {{0.1, 0.2, -0.3}, {2, 0.1, 0}, {0.3, 1.7, 0.2}, {0.2, 0.4, 1.9}};
  const auto weights = [&](const Vector3d& p) { return Orvane::pointTetBarycentricWeights(p, c[0], c[1], c[2], c[3]); };
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(weights(c[k]).isApprox(Vector4d::Unit(k), 1e-14)) << "corner " << k;
  EXPECT_TRUE(weights((c[0] + c[1] + c[2] + c[3]) / 4).isApprox(Vector4d::Constant(0.25), 1e-14));
  auto rng = Orvane::test::seededEngine(11101);
  std::uniform_real_distribution<double> coordinate(-5, 5);
  for (int i = 0; i < 200; ++i) {
    const Vector3d p(coordinate(rng), coordinate(rng), coordinate(rng));
    const Vector4d w = weights(p);
    EXPECT_NEAR(w.sum(), 1.0, 1e-13);
    EXPECT_TRUE((w[0] * c[0] + w[1] * c[1] + w[2] * c[2] + w[3] * c[3]).isApprox(p, 1e-12));
  }
  // Beyond the face opposite corner 0.
  EXPECT_LT(weights(c[1] + c[2] + c[3] - 2 * c[0]).x(), 0.0);
  // A flat tet: not finite, and no error.
  EXPECT_FALSE(Orvane::pointTetBarycentricWeights(Vector3d(1, 1, 1), Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(1, 1, 0)).allFinite());
}

}  // namespace
