// Oracle: K against Aᵀ diag(w / v) A assembled densely from the Laplacian
// with its boundary term, the lumped vertex volumes and the per-vertex moduli.
#include "Tavrin/BiharmonicForceModel.h"

#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/tetLaplacian.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

Eigen::MatrixXd denseStiffness(const ForceModel& model) {
  return Orvane::test::toDense(static_cast<const LinearFEMForceModel&>(model).getStiffnessMatrix());
}

TEST(BiharmonicForceModel, StiffnessIsTheWeightedBiharmonicOperator) {
  // Two materials, so that w / v differs between vertices.
  const TetMesh mesh = Orvane::test::jitteredGridMesh(2, 1.0, 0.1, 91, true);
  const Orvane::BiharmonicForceModel model(mesh);
  const int n = mesh.getNumVertices();
  ASSERT_EQ(model.getNumDOFs(), 3 * n);

  const Eigen::MatrixXd A = Orvane::test::toDense(Orvane::tetLaplacianWithBoundary(mesh));
  Eigen::VectorXd w = Eigen::VectorXd::Zero(n), v(n);
  mesh.vertexVolumes(v.data());
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    const double E = VolumetricMesh::asENuMaterial(mesh.getMaterial(mesh.getElementMaterial(e)))->getE();
    for (int j = 0; j < 4; ++j) w[mesh.elementVertexIndex(e, j)] += 0.25 * E;
  }
  const Eigen::MatrixXd B = A.transpose() * (w.array() / v.array()).matrix().asDiagonal() * A;
  const Eigen::MatrixXd K = denseStiffness(model);
  // Every entry b of B on the diagonal of its 3 x 3 block; nothing off it.
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(3 * n, 3 * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int c = 0; c < 3; ++c) expected(3 * i + c, 3 * j + c) = B(i, j);
    }
  }
  EXPECT_LT((K - expected).cwiseAbs().maxCoeff(), 1e-10 * B.cwiseAbs().maxCoeff());

  // Energy ½ uᵀKu and forces K u.
  auto evaluation = Orvane::test::evaluationOf(const_cast<Orvane::BiharmonicForceModel&>(model));
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(n, 0.1, 92));
  EXPECT_NEAR(evaluation.energy(u), 0.5 * u.dot(K * u), 1e-12 * std::abs(u.dot(K * u)));
  EXPECT_LT((evaluation.forces(u) - K * u).cwiseAbs().maxCoeff(), 1e-10 * (K * u).cwiseAbs().maxCoeff());

  // Twice every E: twice K.
  TetMesh doubled = mesh;
  for (int m = 0; m < doubled.getNumMaterials(); ++m) {
    auto* material = VolumetricMesh::asENuMaterial(doubled.getMaterial(m));
    material->setE(2.0 * material->getE());
  }
  const Eigen::MatrixXd K2 = denseStiffness(Orvane::BiharmonicForceModel(doubled));
  EXPECT_LT((K2 - 2.0 * K).cwiseAbs().maxCoeff(), 1e-12 * K.cwiseAbs().maxCoeff());

  // Every E zero: K zero, so energy and forces zero for any u.
  TetMesh limp = mesh;
  for (int m = 0; m < limp.getNumMaterials(); ++m) VolumetricMesh::asENuMaterial(limp.getMaterial(m))->setE(0.0);
  Orvane::BiharmonicForceModel zero(limp);
  EXPECT_EQ(denseStiffness(zero).cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(zero.computeEnergy(u.data()), 0.0);
}

TEST(BiharmonicForceModel, Failures) {
  TetMesh orthotropic = Orvane::test::unitTetMesh();
  const double moduli[9] = {1e4, 1e4, 1e4, 0.3, 0.3, 0.3, 4e3, 4e3, 4e3};
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  orthotropic.setMaterial(0, VolumetricMesh::OrthotropicMaterial("ortho", 1000, moduli, frame));
  Orvane::test::expectCheckFailure([&] { Orvane::BiharmonicForceModel model(orthotropic); },
                                   "Unexpected null material when building biharmonic system.");
  // A fifth vertex in no tet.
  std::vector<double> positions = Orvane::test::unitTetPositions();
  positions.insert(positions.end(), {2, 2, 2});
  const int corners[4] = {0, 1, 2, 3};
  const TetMesh loose(5, positions.data(), 1, corners, 1e4, 0.4, 1000);
  Orvane::test::expectCheckFailure([&] { Orvane::BiharmonicForceModel model(loose); },
                                   "Cannot build biharmonic system: vertex 4 belongs to no tetrahedron");
}

}  // namespace
