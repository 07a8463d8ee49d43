// Oracles: central finite differences of the energy (forces); the forces'
// Jacobian where the rotation's derivative drops out (rigid motions); the
// small-strain elasticity written out for orthotropic materials; invariance
// under rotating mesh, frame and motion together; the serial evaluation for
// the parallel one.
#include "Halden/corotationalLinearFEM.h"

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::test::derivativeErrors;
using Orvane::test::evaluationOf;
using Orvane::test::jitteredGridMesh;
using Orvane::test::toVector;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

// Two displacement sizes per rest-shape setting put the gradient check on both sides of element
// inversion. With h = 0.5, amplitude 0.1 gives displacements scaled by 0.05 and leaves every
// element upright, while 0.7 gives 0.35 and turns some inside out.
TEST(CorotationalLinearFEM, ForcesAreTheEnergyGradient) {
  const double h = 0.5;
  const TetMesh mesh = jitteredGridMesh(2, h, 0.15, 131, true);
  for (const bool restShapes : {false, true}) {
    for (const double amplitude : {0.1, 0.7}) {
      // A fresh model per combination keeps rest shapes set in one pass from leaking into the
      // next.
      CorotationalLinearFEM model(&mesh);
      if (restShapes) model.setElementMatrices(Orvane::test::randomRestShapes(mesh.getNumElements(), 0.2, 137));
      const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), amplitude * h, 139));
      // Guards the setup: if a changed seed or jitter stopped the large amplitude from inverting
      // elements, the inverted case would silently go untested.
      EXPECT_EQ(Orvane::test::invertedElements(mesh, u) > 0, amplitude > 0.3);
      const auto eval = evaluationOf(model);
      EXPECT_LE(Orvane::test::bestGradientError(eval.energy, u, eval.forces(u), h), 1e-6)
          << "restShapes " << restShapes << " amplitude " << amplitude;
    }
  }
}

// Where every element only moves rigidly (d = 0) R K_e R^T is the exact
// Jacobian of the forces; a shared rest-shape matrix M makes x = Q M X + t
// rigid for every element.
TEST(CorotationalLinearFEM, StiffnessIsTheJacobianAtRigidMotions) {
  const double h = 0.5;
  const TetMesh mesh = jitteredGridMesh(2, h, 0.15, 149, true);
  const Eigen::Matrix3d Q = Orvane::test::randomRotation(151);
  const Eigen::Vector3d t(0.2, -0.4, 1.5);
  // The determinant is about 1.19, so M stretches and shears without mirroring, and Q * M keeps
  // every element's orientation.
  Eigen::Matrix3d M;
  M << 1.1, 0.1, -0.05, 0.0, 0.9, 0.2, 0.1, 0.0, 1.2;
  for (const bool restShapes : {false, true}) {
    CorotationalLinearFEM model(&mesh);
    Eigen::Matrix3d shape = Eigen::Matrix3d::Identity();
    if (restShapes) {
      // Left at the identity, shape makes Q * shape a pure rotation, which is the rigid motion for
      // a model using its own rest shape.
      shape = M;
      model.setElementMatrices(CorotationalLinearFEM::ElementMatrices(static_cast<std::size_t>(mesh.getNumElements()), M));
    }
    const Eigen::VectorXd u = Orvane::test::rigidMotion(mesh, Q * shape, t);
    const auto eval = evaluationOf(model);
    // Energy and forces grow in proportion to the stiffness of the material, so the tolerances are
    // scaled by the modulus.
    EXPECT_NEAR(eval.energy(u), 0.0, 1e-9 * Orvane::test::kSoftE);
    EXPECT_LE(eval.forces(u).cwiseAbs().maxCoeff(), 1e-9 * Orvane::test::kSoftE);
    const auto errors = derivativeErrors(eval, u, h);
    EXPECT_LE(errors.stiffness, 1e-6) << "restShapes " << restShapes;
  }
}

// At zero displacement every element rotation is the identity, so R K_e R^T reduces to K_e and the
// global matrix can be assembled by hand and compared entry by entry.
TEST(CorotationalLinearFEM, RestStiffnessIsTheSumOfElementStiffnesses) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 157, true);
  CorotationalLinearFEM model(&mesh);
  const int n = 3 * mesh.getNumVertices();
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(n, n);
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    const int* v = mesh.getVertexIndices(e);
    // Block (a, b) of the 12 x 12 element matrix couples local vertices a and b and lands at their
    // global indices. It must be added, not assigned, because neighbouring elements share
    // vertices.
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) expected.block<3, 3>(3 * v[a], 3 * v[b]) += model.getElementStiffness(e).block<3, 3>(3 * a, 3 * b);
  }
  const auto eval = evaluationOf(model);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(n);
  EXPECT_NEAR(eval.energy(zero), 0.0, 1e-12 * Orvane::test::kSoftE);
  EXPECT_LE(eval.forces(zero).cwiseAbs().maxCoeff(), 1e-10 * Orvane::test::kSoftE);
  EXPECT_LE((eval.stiffness(zero) - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff());
}

// Works on a copy, so one base mesh can serve several materials, and replaces material 0 alone.
TetMesh withMaterial(const TetMesh& base, const VolumetricMesh::Material& material) {
  TetMesh mesh = base;
  mesh.setMaterial(0, material);
  return mesh;
}

TEST(CorotationalLinearFEM, OrthotropicElasticity) {
  const TetMesh base = jitteredGridMesh(1, 1.0, 0.1, 163);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double moduli[9] = {2e4, 1e4, 5e3, 0.3, 0.2, 0.1, 4e3, 3e3, 2e3};
  {
    // With the identity frame the material axes are the world axes, so the matrix written out
    // below needs no rotation before the comparison.
    const TetMesh mesh = withMaterial(base, VolumetricMesh::OrthotropicMaterial("fibre", 1e3, moduli, identity));
    const CorotationalLinearFEM model(&mesh);
    const double E1 = 2e4, E2 = 1e4, E3 = 5e3, n12 = 0.3, n23 = 0.2, n31 = 0.1;
    // The reverse Poisson ratios follow from the symmetry of the compliance, n21 / E2 = n12 / E1.
    // Here n21 = 0.15, n32 = 0.1 and n13 = 0.4.
    const double n21 = n12 * E2 / E1, n32 = n23 * E3 / E2, n13 = n31 * E1 / E3;
    // D = 1 - 0.045 - 0.02 - 0.04 - 0.012 = 0.883, which makes the first entry of C 0.98 * 2e4 /
    // 0.883, about 22197.
    const double D = 1 - n12 * n21 - n23 * n32 - n31 * n13 - 2 * n21 * n32 * n13;
    Matrix6 C = Matrix6::Zero();
    C.topLeftCorner<3, 3>() << (1 - n23 * n32) * E1 / D, (n21 + n31 * n23) * E1 / D, (n31 + n21 * n32) * E1 / D,
        (n21 + n31 * n23) * E1 / D, (1 - n13 * n31) * E2 / D, (n32 + n12 * n31) * E2 / D,
        (n31 + n21 * n32) * E1 / D, (n32 + n12 * n31) * E2 / D, (1 - n12 * n21) * E3 / D;
    // The shear moduli stand undoubled, as for engineering shear strains, in the order of the last
    // three moduli. The blocks coupling normal and shear terms stay zero.
    C.bottomRightCorner<3, 3>().diagonal() << 4e3, 3e3, 2e3;
    EXPECT_LE((model.elasticityMatrix(0) - C).cwiseAbs().maxCoeff(), 1e-12 * C.cwiseAbs().maxCoeff());
  }
  // Equal moduli in every direction are isotropic in any frame.
  const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> frame = Orvane::test::randomRotation(167);
  // G is tied to E and nu, about 3846 here. An independent G would make the material anisotropic,
  // and the random frame would then change the result.
  const double E = 1e4, nu = 0.3, G = E / (2 * (1 + nu));
  const double isotropicModuli[9] = {E, E, E, nu, nu, nu, G, G, G};
  const TetMesh ortho = withMaterial(base, VolumetricMesh::OrthotropicMaterial("iso", 1e3, isotropicModuli, frame.data()));
  const TetMesh iso = withMaterial(base, VolumetricMesh::ENuMaterial("iso", 1e3, E, nu));
  // Storing a Matrix6 by value keeps the result after the temporary model is destroyed at the end
  // of the statement.
  const Matrix6 expected = CorotationalLinearFEM(&iso).elasticityMatrix(0);
  EXPECT_LE((CorotationalLinearFEM(&ortho).elasticityMatrix(0) - expected).cwiseAbs().maxCoeff(), 1e-9 * E);
}

// Rotating the mesh, the material frame and the motion together leaves the
// energy unchanged: a check of the frame's stress transformation.
TEST(CorotationalLinearFEM, RotatedFrameFollowsTheMesh) {
  const TetMesh base = jitteredGridMesh(2, 1.0, 0.15, 173);
  const double moduli[9] = {2e4, 1e4, 5e3, 0.3, 0.2, 0.1, 4e3, 3e3, 2e3};
  // Row-major storage fixes what data() hands over. Eigen's default column order would pass the
  // transpose, which for a rotation is its inverse.
  const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> frame = Orvane::test::randomRotation(179);
  const Eigen::Matrix3d Q = Orvane::test::randomRotation(181);
  // Multiplying from the left turns each column of the frame exactly as the vertices are turned.
  const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> rotatedFrame = Q * frame;
  const TetMesh meshA = withMaterial(base, VolumetricMesh::OrthotropicMaterial("a", 1e3, moduli, frame.data()));
  std::vector<double> positions(base.getVertices(), base.getVertices() + 3 * base.getNumVertices());
  for (std::size_t i = 0; i < positions.size(); i += 3) {
    Eigen::Map<Eigen::Vector3d> p(&positions[i]);
    // Eigen evaluates the product into a temporary before assigning, so p may appear on both
    // sides; noalias() would break this.
    p = Q * p;
  }
  std::vector<int> tets(base.getVertexIndices(0), base.getVertexIndices(0) + 4 * base.getNumElements());
  const TetMesh rotated(base.getNumVertices(), positions.data(), base.getNumElements(), tets.data(), 1e4, 0.3, 1e3);
  const TetMesh meshB = withMaterial(rotated, VolumetricMesh::OrthotropicMaterial("b", 1e3, moduli, rotatedFrame.data()));
  CorotationalLinearFEM a(&meshA), b(&meshB);
  const Eigen::VectorXd uA = toVector(Orvane::test::randomDisplacements(base.getNumVertices(), 0.1, 191));
  Eigen::VectorXd uB(uA.size());
  // Displacements are differences of positions, so Q alone carries them over: Q * x + Q * u = Q *
  // (x + u).
  for (int v = 0; v < base.getNumVertices(); ++v) uB.segment<3>(3 * v) = Q * uA.segment<3>(3 * v);
  const double energy = evaluationOf(a).energy(uA);
  // A zero energy would make the comparison below meaningless, since its tolerance is relative.
  EXPECT_GT(energy, 0.0);
  EXPECT_NEAR(evaluationOf(b).energy(uB), energy, 1e-10 * energy);
}

class UnknownMaterial : public VolumetricMesh::Material {
public:
  UnknownMaterial() : Material("unknown", 1e3) {}
  std::unique_ptr<Material> clone() const override { return std::make_unique<UnknownMaterial>(*this); }
  // Clones keep this class, so a copied material still reports the type value 7.
  Type getType() const override { return static_cast<Type>(7); }
};

TEST(CorotationalLinearFEM, UnknownMaterialAndBadRestShapeLists) {
  const TetMesh base = jitteredGridMesh(1, 1.0, 0.1, 193);
  const TetMesh mesh = withMaterial(base, UnknownMaterial());
  for (const bool parallel : {false, true}) {
    // A new capture per pass lets the count below show that the serial and the parallel
    // constructor each log the error once.
    Orvane::test::LogCapture log;
    try {
      if (parallel) CorotationalLinearFEMMT model(&mesh);
      else CorotationalLinearFEM model(&mesh);
      ADD_FAILURE() << "accepted an unknown material";
    } catch (int value) {
      EXPECT_EQ(value, 1);
    }
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "Error: CorotationalLinearFEM: unknown material encountered in the mesh.");
    EXPECT_EQ(messages[0].verbosity, -3);
  }
  // The base mesh has a known material, so construction succeeds and only the list length, 2
  // against 6 elements, can fail.
  CorotationalLinearFEM model(&base);
  Orvane::test::expectCheckFailure([&] { model.setElementMatrices(Orvane::test::randomRestShapes(2, 0.1, 1)); },
                                   "2 rest-shape matrices given for 6 elements");
}

TEST(CorotationalLinearFEM, RestShapeMatricesIdentityAndClearing) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 197);
  CorotationalLinearFEM model(&mesh);
  // Created once and reused after every setElementMatrices call, so the later comparisons depend
  // on it evaluating the model's current state.
  const auto eval = evaluationOf(model);
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.2, 199));
  const auto own = Orvane::test::snapshotOf(eval, u);
  model.setElementMatrices(CorotationalLinearFEM::ElementMatrices(static_cast<std::size_t>(mesh.getNumElements()),
                                                                   CorotationalLinearFEM::Matrix3::Identity()));
  Orvane::test::expectSnapshotsNear(Orvane::test::snapshotOf(eval, u), own, 1e-10, "identity");
  model.setElementMatrices(Orvane::test::randomRestShapes(mesh.getNumElements(), 0.3, 211));
  // Shows that the random matrices really alter the energy; otherwise the check after clearing
  // would pass even if they were ignored.
  EXPECT_GT(std::abs(eval.energy(u) - own.energy), 1e-3 * own.energy);
  // An empty list is exempt from the one-matrix-per-element rule and restores the mesh's own rest
  // shape.
  model.setElementMatrices({});
  Orvane::test::expectSnapshotsNear(Orvane::test::snapshotOf(eval, u), own, 1e-10, "cleared");
}

TEST(CorotationalLinearFEMMT, EqualsSerialOnAnyThreadCount) {
  const TetMesh mesh = jitteredGridMesh(5, 0.2, 0.15, 223, true);
  CorotationalLinearFEM serial(&mesh);
  CorotationalLinearFEMMT parallel(&mesh);
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.1, 227));
  const auto expected = Orvane::test::snapshotOf(evaluationOf(serial), u);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    // The same parallel model runs under both thread counts. The comparison allows rounding
    // differences, as floating-point sums depend on the order of addition.
    const auto got = Orvane::test::withThreads(threads, [&] { return Orvane::test::snapshotOf(evaluationOf(parallel), u); });
    Orvane::test::expectSnapshotsNear(got, expected, 1e-12, std::to_string(threads) + " threads");
  }
}

}  // namespace
