/*
 * Tests an objective that adds a weighted point-to-target term to an elastic mesh energy, by
 * comparing its results with independent calculations. Points are handed over at construction as
 * four vertex indices, four weights and a point weight, while targets, the global weight and the
 * compression options are set on the finished object. A test therefore fills targetPositions_ with
 * one entry per point before it asks for a value or gradient. Derivatives are checked by
 * differences, the elastic part against a separately built model, and the fitting matrix and
 * rebuild count directly.
 */
#include "Halden/meshFittingObjective.h"

#include <random>

#include <gtest/gtest.h>

#include "fixtures/FiniteDifferences.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::MeshFittingObjective;

// Parallel arrays: entry i of each one describes the same point, so all three must grow together.
struct FittingPoints {
  std::vector<Eigen::Vector4i> indices;
  std::vector<Eigen::Vector4f> weights;
  std::vector<float> pointWeights;
};

/// One point per tet at random barycentric weights, with random point weights.
FittingPoints randomPoints(const TetMesh& mesh, std::mt19937_64& rng) {
  // The lower limit of 0.05 keeps the sum of four draws at about 0.2 or more, so the division
  // below cannot blow up and each vertex of a tet gets a positive share.
  std::uniform_real_distribution<float> u(0.05f, 1.0f);
  FittingPoints points;
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const int* v = mesh.getVertexIndices(t);
    Eigen::Vector4f w(u(rng), u(rng), u(rng), u(rng));
    w /= w.sum();
    points.indices.emplace_back(v[0], v[1], v[2], v[3]);
    points.weights.push_back(w);
    points.pointWeights.push_back(u(rng));
  }
  return points;
}

MeshFittingObjective makeObjective(const TetMesh& mesh, const FittingPoints& p) {
  return MeshFittingObjective(mesh, static_cast<int>(p.indices.size()), p.indices, p.weights, p.pointWeights);
}

Eigen::VectorXd restOf(const TetMesh& mesh) {
  // The map only views the mesh's packed xyz doubles; returning it as a VectorXd copies them, so
  // callers can displace the result without touching the mesh.
  return Eigen::Map<const Eigen::VectorXd>(mesh.getVertices(), 3 * mesh.getNumVertices());
}

// Oracle: central differences of value() and of the gradient, at a random
// deformation with random targets, with and without compression resistance.
TEST(MeshFittingObjective, GradientAndHessianMatchFiniteDifferences) {
  std::mt19937_64 rng = Orvane::test::seededEngine();
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(1));
  const FittingPoints points = randomPoints(mesh, rng);
  MeshFittingObjective objective = makeObjective(mesh, points);
  std::normal_distribution<double> noise(0.0, 0.1);
  for (const auto& p : points.indices) {
    (void)p;
    objective.targetPositions_.emplace_back(noise(rng), noise(rng), noise(rng));
  }
  objective.weight_ = 3e4;
  for (const int resist : {0, 1}) {
    objective.setCompressionResistance(resist, 500.0);
    Eigen::VectorXd x = restOf(mesh);
    for (Eigen::Index k = 0; k < x.size(); ++k) x[k] += noise(rng);
    const int n = objective.numVariables();
    ASSERT_EQ(n, 3 * mesh.getNumVertices());
    Halden::SparseMatrix hessian = objective.hessianPattern();
    Eigen::VectorXd gradient(n);
    objective.gradientAndHessian(x.data(), gradient.data(), hessian);
    EXPECT_LT(Orvane::test::bestGradientError([&](const Eigen::VectorXd& y) { return objective.value(y.data()); },
                                              x, gradient, 1.0),
              1e-6)
        << resist;
    // The elastic stiffness is the landed model's own (projected per element
    // and checked with it); what this objective adds is the fitting term, so
    // its Hessian H(w) - H(0) is checked against differences of the
    // gradients' part g(w) - g(0).
    const auto evaluate = [&](const Eigen::VectorXd& y, double w, Halden::SparseMatrix* into) {
      Halden::SparseMatrix scratch = objective.hessianPattern();
      Eigen::VectorXd g(n);
      objective.weight_ = w;
      // Both branches are lvalues of one type, so the conditional yields a reference and the
      // result lands in the caller's matrix instead of a copy. The scratch matrix takes it when
      // only the gradient is wanted.
      objective.gradientAndHessian(y.data(), g.data(), into ? *into : scratch);
      objective.weight_ = 3e4;
      return g;
    };
    Halden::SparseMatrix withFit = objective.hessianPattern(), withoutFit = objective.hessianPattern();
    evaluate(x, 3e4, &withFit);
    evaluate(x, 0.0, &withoutFit);
    const Eigen::MatrixXd H = Orvane::test::toDense(withFit) - Orvane::test::toDense(withoutFit);
    // The spelled-out return type matters: a deduced one would be an Eigen difference expression
    // that refers to two temporaries already destroyed when the lambda returns.
    const auto fittingGradient = [&](const Eigen::VectorXd& y) -> Eigen::VectorXd {
      return evaluate(y, 3e4, nullptr) - evaluate(y, 0.0, nullptr);
    };
    // The constant matrix is formed from single-precision products.
    EXPECT_LT(Orvane::test::bestFiniteDifferenceError(fittingGradient, x, H, 1.0), 1e-6) << resist;
  }
}

// With w = 0 only the elastic model speaks; at rest with targets on the
// embedded rest points everything vanishes.
TEST(MeshFittingObjective, ZeroWeightAndRestTargets) {
  std::mt19937_64 rng = Orvane::test::seededEngine();
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(1));
  const FittingPoints points = randomPoints(mesh, rng);
  MeshFittingObjective objective = makeObjective(mesh, points);
  const Eigen::VectorXd rest = restOf(mesh);
  for (std::size_t i = 0; i < points.indices.size(); ++i) {
    Eigen::Vector3d p = Eigen::Vector3d::Zero();
    // The float weights are widened before the sum so the targets carry double accuracy. A float
    // error near 1e-7 would square to 1e-14 and, times the weight 1e5, give about 1e-9, far above
    // the 1e-20 allowed below.
    for (int j = 0; j < 4; ++j) p += double(points.weights[i][j]) * rest.segment<3>(3 * points.indices[i][j]);
    objective.targetPositions_.push_back(p);
  }
  const int n = objective.numVariables();
  Halden::SparseMatrix hessian = objective.hessianPattern();
  Eigen::VectorXd gradient(n);
  objective.weight_ = 1e5;
  EXPECT_NEAR(objective.value(rest.data()), 0.0, 1e-20);
  objective.gradientAndHessian(rest.data(), gradient.data(), hessian);
  EXPECT_LT(gradient.cwiseAbs().maxCoeff(), 1e-9);

  // Far from the targets, w = 0: the elastic energy and forces alone.
  Eigen::VectorXd x = rest;
  x[0] += 0.3;
  x[4] -= 0.2;
  for (auto& t : objective.targetPositions_) t += Eigen::Vector3d(5, 5, 5);
  objective.weight_ = 0.0;
  StretchBasedStVKMaterial material(&mesh);
  StretchBasedFEMMT fem(&mesh, &material, -1.7976931348623157e308, false, 9.81);
  fem.clampNegativeEigenvalues = true;
  // The elastic model works on displacements from rest, while the objective takes absolute
  // positions.
  const Eigen::VectorXd u = x - rest;
  double energy = 0.0;
  Eigen::VectorXd forces(n);
  fem.computeEnergyForceStiffness(u.data(), &energy, forces.data(), nullptr,
                                  IsotropicHyperelasticFEM::ENERGY | IsotropicHyperelasticFEM::FORCES);
  EXPECT_DOUBLE_EQ(objective.value(x.data()), energy);
  objective.gradientAndHessian(x.data(), gradient.data(), hessian);
  EXPECT_LT((gradient - forces).cwiseAbs().maxCoeff(), 1e-12 * forces.cwiseAbs().maxCoeff());
}

// Weights (1, 0, 0, 0) put p I3 on the first vertex's diagonal block only.
TEST(MeshFittingObjective, FittingMatrixOfAVertexPoint) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  // Vertex 2 comes first in the index list and has all the weight, so its block starts at row and
  // column 3 * 2 = 6. The value 0.75 is exact in float, which allows the exact comparison.
  MeshFittingObjective objective(mesh, 1, {Eigen::Vector4i(2, 0, 1, 3)}, {Eigen::Vector4f(1, 0, 0, 0)}, {0.75f});
  EXPECT_EQ(objective.numVariables(), 12);
  const Halden::SparseMatrix& A = objective.fittingMatrix();
  const Eigen::MatrixXd dense = Orvane::test::toDense(A);
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(12, 12);
  expected.block<3, 3>(6, 6) = 0.75 * Eigen::Matrix3d::Identity();
  EXPECT_EQ(dense, expected);
}

TEST(MeshFittingObjective, SameCompressionOptionsRebuildOnce) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  MeshFittingObjective objective(mesh, 0, {}, {}, {});
  EXPECT_EQ(objective.elasticModelBuilds(), 1);
  objective.setCompressionResistance(1, 20000.0);
  objective.setCompressionResistance(1, 20000.0);
  EXPECT_EQ(objective.elasticModelBuilds(), 2);
  objective.setCompressionResistance(1, std::nan(""));
  objective.setCompressionResistance(1, std::nan(""));
  // NaN compares unequal to itself, so repeating the same NaN option still counts as a change: two
  // more builds on top of 2 give 4.
  EXPECT_EQ(objective.elasticModelBuilds(), 4);
}

}  // namespace
