// Oracles: central finite differences (forces against the energy, stiffness
// against the forces), the corotational model's small-strain stiffness at
// rest, rigid motions, eigenvalues of the element stiffness, and the serial
// evaluation for the parallel one.
#include "Halden/invariantBasedFEM.h"

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/corotationalLinearFEM.h"
#include "Halden/cubicMesh.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Halden/invariantBasedStVKMaterial.h"
#include "Halden/matrix3x3.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"
#include "fixtures/CheckFailure.h"

namespace {

using Orvane::test::derivativeErrors;
using Orvane::test::evaluationOf;
using Orvane::test::jitteredGridMesh;
using Orvane::test::toVector;

// No finite stretch lies below this value, so a model built with it never clamps and its energy
// stays smooth even for inverted elements.
constexpr double kNoThreshold = -DBL_MAX;
constexpr const char* kInversionMessage = "Inverted elements detected. Using inversion handling.";

enum class Kind { NeoHookean, StVK };

// compression switches the compression resistance on (1) or off (0), and 0.3 is the strength that
// goes with it.
std::unique_ptr<InvariantBasedMaterial> makeMaterial(Kind kind, const VolumetricMesh& mesh, int compression) {
  if (kind == Kind::NeoHookean) return std::make_unique<InvariantBasedNeoHookeanMaterial>(&mesh, compression, 0.3);
  return std::make_unique<InvariantBasedStVKMaterial>(&mesh, compression, 0.3);
}

struct DerivativeCase {
  const char* name;
  Kind kind;
  int compression;
  double amplitude;  // random displacement, in units of the cell size
  // Principal stretches below this are raised to it by the model, which puts a kink in the energy.
  // Finite differences are only valid while no stretch is near it.
  double threshold;
  bool restShapes;
  bool inverted;     // the displacement must invert some element
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DerivativeCase& c, std::ostream* out) { *out << c.name; }

class InvariantBasedDerivatives : public ::testing::TestWithParam<DerivativeCase> {};

// Away from the threshold (or without one, also for inverted elements) the
// forces are the exact energy gradient and the stiffness their exact Jacobian.
TEST_P(InvariantBasedDerivatives, ForcesAndStiffnessMatchFiniteDifferences) {
  const DerivativeCase c = GetParam();
  const double h = 0.5;
  const TetMesh mesh = jitteredGridMesh(2, h, 0.15, 3, true);
  const auto material = makeMaterial(c.kind, mesh, c.compression);
  InvariantBasedFEM model(&mesh, material.get(), c.threshold, false, 9.81);
  if (c.restShapes) model.setElementMatrices(Orvane::test::randomRestShapes(mesh.getNumElements(), 0.2, 5));
  // The amplitude scales with the cell size: 0.1 gives displacements of 0.05 here, 0.45 gives
  // 0.225. The seeds are fixed, so each run sees the same deformation.
  const Eigen::VectorXd u =
      toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), c.amplitude * h, 7));
  // Checks both ways: an upright case must not invert by accident, and an inverted case must
  // really contain an inverted element. A change to the mesh, seed or amplitude that breaks this
  // shows up here rather than as a puzzling derivative error.
  EXPECT_EQ(Orvane::test::invertedElements(mesh, u) > 0, c.inverted);
  const auto errors = derivativeErrors(evaluationOf(model), u, h);
  EXPECT_LE(errors.forces, 1e-6);
  EXPECT_LE(errors.stiffness, 1e-6);
}

// The fields are positional: name, kind, compression, amplitude, threshold, restShapes, inverted.
// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores. Both inverted cases need kNoThreshold, because clamped stretches would spoil the
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvariantBasedDerivatives,
    ::testing::Values(DerivativeCase{"neoHookeanDeformed", Kind::NeoHookean, 0, 0.1, 0.1, false, false},
                      DerivativeCase{"stvkDeformed", Kind::StVK, 0, 0.1, 0.1, false, false},
                      DerivativeCase{"neoHookeanCompression", Kind::NeoHookean, 1, 0.15, 0.1, false, false},
                      DerivativeCase{"stvkCompressionRestShapes", Kind::StVK, 1, 0.1, 0.1, true, false},
                      DerivativeCase{"neoHookeanRestShapes", Kind::NeoHookean, 0, 0.1, 0.1, true, false},
                      DerivativeCase{"neoHookeanInverted", Kind::NeoHookean, 1, 0.45, kNoThreshold, false, true},
                      DerivativeCase{"stvkInverted", Kind::StVK, 1, 0.45, kNoThreshold, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InvariantBasedFEM, RestStateAndRigidMotions) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 11, true);
  CorotationalLinearFEM linear(&mesh);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(3 * mesh.getNumVertices());
  // The corotational model's stiffness at zero displacement serves as an independent reference for
  // both materials.
  const Eigen::MatrixXd smallStrain = evaluationOf(linear).stiffness(zero);
  for (const Kind kind : {Kind::NeoHookean, Kind::StVK}) {
    // Compression resistance may stay on here. For StVK its energy is cubic in J - 1, so its
    // value, slope and curvature all vanish at J = 1 and the rest stiffness is unaffected.
    const auto material = makeMaterial(kind, mesh, 1);
    InvariantBasedFEM model(&mesh, material.get(), 0.1, false, 9.81);
    const auto eval = evaluationOf(model);
    // At rest both materials linearise to small-strain elasticity.
    EXPECT_NEAR(eval.energy(zero), 0.0, 1e-12 * Orvane::test::kSoftE);
    EXPECT_LE(eval.forces(zero).cwiseAbs().maxCoeff(), 1e-10 * Orvane::test::kSoftE);
    EXPECT_LE((eval.stiffness(zero) - smallStrain).cwiseAbs().maxCoeff(), 1e-9 * smallStrain.cwiseAbs().maxCoeff());

    // A rotation plus a translation leaves the principal stretches at one, so energy and forces
    // must vanish up to rounding even though the displacements are large.
    const Eigen::VectorXd rigid = Orvane::test::rigidMotion(mesh, Orvane::test::randomRotation(13), {0.3, -2, 5});
    EXPECT_NEAR(eval.energy(rigid), 0.0, 1e-9 * Orvane::test::kSoftE);
    EXPECT_LE(eval.forces(rigid).cwiseAbs().maxCoeff(), 1e-9 * Orvane::test::kSoftE);
  }
}

TEST(InvariantBasedFEM, ClampedElementStiffnessIsPositiveSemidefinite) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 17);
  for (const Kind kind : {Kind::NeoHookean, Kind::StVK}) {
    const auto material = makeMaterial(kind, mesh, 1);
    InvariantBasedFEM model(&mesh, material.get(), 0.1, false, 9.81);
    // Without this the stiffness of a strongly deformed element may have negative eigenvalues, and
    // the bound at the end of the loop would not have to hold.
    model.clampNegativeEigenvalues = true;
    const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.8, 19));
    // Keeps the test from passing on a mild deformation that gives the clamping little or nothing
    // to do.
    ASSERT_GT(Orvane::test::invertedElements(mesh, u), 0);
    auto K = model.createStiffnessMatrixTopology();
    // Must come before the loop: computeElementStiffness takes no displacements and works from the
    // state this evaluation leaves in the model.
    model.computeEnergyForceStiffness(u.data(), nullptr, nullptr, K.get(), IsotropicHyperelasticFEM::STIFFNESS);
    for (int e = 0; e < mesh.getNumElements(); ++e) {
      Eigen::Matrix<double, 12, 12> Ke;
      model.computeElementStiffness(e, Ke.data(), 0);
      // Symmetry is checked first because SelfAdjointEigenSolver reads only one triangle of Ke and
      // would not notice a mismatch in the other. It also makes the storage order of the 12 x 12
      // block irrelevant.
      ASSERT_LE((Ke - Ke.transpose()).cwiseAbs().maxCoeff(), 1e-9 * Ke.cwiseAbs().maxCoeff()) << "element " << e;
      // auto copies the vector, so it outlives the temporary solver.
      const auto eigenvalues = Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>>(Ke).eigenvalues();
      // Translations cost no energy, so some eigenvalues are zero in exact arithmetic and rounding
      // can push them slightly negative. The bound is therefore relative to the largest
      // eigenvalue.
      EXPECT_GE(eigenvalues.minCoeff(), -1e-10 * eigenvalues.cwiseAbs().maxCoeff()) << "element " << e;
    }
  }
}

TEST(InvariantBasedFEM, InvertedElementIsClampedCountedAndLogged) {
  const TetMesh mesh = Orvane::test::jitteredGridMesh(1, 1.0, 0.0, 1);
  const InvariantBasedNeoHookeanMaterial material(&mesh);
  InvariantBasedFEM model(&mesh, &material, 0.1, false, 9.81);
  Orvane::test::LogCapture log;
  Eigen::VectorXd u = Eigen::VectorXd::Zero(3 * mesh.getNumVertices());
  double energy = 0.0;
  model.computeEnergyForceStiffness(u.data(), &energy, nullptr, nullptr, IsotropicHyperelasticFEM::ENERGY);
  EXPECT_TRUE(log.texts().empty());

  // Push the far corner through the tets around it.
  const int corner = 7;  // (1, 1, 1)
  // Moves the corner from (1, 1, 1) to (-0.8, -0.8, -0.8), past the opposite corner at the origin.
  u.segment<3>(3 * corner) = Eigen::Vector3d(-1.8, -1.8, -1.8);
  ASSERT_GT(Orvane::test::invertedElements(mesh, u), 0);
  int inverted = 0;
  model.computeEnergyForceStiffness(u.data(), &energy, nullptr, nullptr, IsotropicHyperelasticFEM::ENERGY);
  // Called directly because the full evaluation does not hand out the count. The log check at the
  // end allows this call and the previous one a single message between them.
  model.processElementRange(0, mesh.getNumElements(), u.data(), &energy, nullptr, nullptr,
                            IsotropicHyperelasticFEM::ENERGY, &inverted);
  int negative = 0;
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    Eigen::Vector3d sigma;
    Eigen::Matrix3d U, V;
    const auto F = model.getF(e);
    // Recomputes the unclamped stretches from the F that the last evaluation stored, so the count
    // has a reference that does not use the model's own stretches.
    svd3x3(F.data(), U.data(), sigma.data(), V.data(), true);
    // The count covers stretches below the threshold, not just negative ones: 0.05 would be
    // counted too, although the element is not inverted.
    if (sigma.minCoeff() < 0.1) {
      ++negative;
      // Exact equality is right here, since clamping assigns the threshold itself and computes
      // nothing.
      EXPECT_EQ(model.getPrincipalStretches(e).minCoeff(), 0.1) << "element " << e;
    }
  }
  EXPECT_GT(negative, 0);
  EXPECT_EQ(inverted, negative);
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, kInversionMessage);
  EXPECT_EQ(messages[0].verbosity, 4);
}

TEST(InvariantBasedFEM, RestShapeMatricesIdentityAndClearing) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 23);
  const InvariantBasedStVKMaterial material(&mesh, 1, 0.3);
  InvariantBasedFEM model(&mesh, &material, 0.1, false, 9.81);
  const auto eval = evaluationOf(model);
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.1, 29));
  const auto own = Orvane::test::snapshotOf(eval, u);
  // One identity per element must act like having no matrices, so the results have to match those
  // of the mesh's own rest shape.
  model.setElementMatrices(IsotropicHyperelasticFEM::ElementMatrices(static_cast<std::size_t>(mesh.getNumElements()),
                                                                      IsotropicHyperelasticFEM::Matrix3::Identity()));
  Orvane::test::expectSnapshotsNear(Orvane::test::snapshotOf(eval, u), own, 1e-10, "identity");
  model.setElementMatrices(Orvane::test::randomRestShapes(mesh.getNumElements(), 0.3, 31));
  // Proves that the matrices take effect. A model that ignored them would pass both the identity
  // check and the cleared check.
  EXPECT_GT(std::abs(eval.energy(u) - own.energy), 1e-3 * own.energy);
  model.setElementMatrices({});
  EXPECT_FALSE(model.hasElementMatrices());
  Orvane::test::expectSnapshotsNear(Orvane::test::snapshotOf(eval, u), own, 1e-10, "cleared");

  Orvane::test::expectCheckFailure([&] { model.setElementMatrices(Orvane::test::randomRestShapes(3, 0.1, 1)); },
                                   "3 rest-shape matrices given for 48 elements");
}

TEST(InvariantBasedFEM, WhatMaskGravityAndEmptyMesh) {
  const TetMesh mesh = jitteredGridMesh(1, 1.0, 0.1, 37);
  const InvariantBasedStVKMaterial material(&mesh);
  InvariantBasedFEM model(&mesh, &material, 0.1, true, 9.81);
  const int n = 3 * mesh.getNumVertices();
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.1, 41));
  // The 5.0 values are markers. Only ENERGY is requested below, so forces and K must come back
  // untouched although their pointers are valid.
  std::vector<double> forces(static_cast<std::size_t>(n), 5.0);
  auto K = model.createStiffnessMatrixTopology();
  for (double& v : K->GetValues()) v = 5.0;
  double energy = -1.0;
  model.computeEnergyForceStiffness(u.data(), &energy, forces.data(), K.get(), IsotropicHyperelasticFEM::ENERGY);
  EXPECT_GT(energy, 0.0);
  for (double f : forces) EXPECT_EQ(f, 5.0);
  for (double v : K->GetValues()) EXPECT_EQ(v, 5.0);

  const std::vector<double> zero(static_cast<std::size_t>(n), 0.0);
  // The undeformed mesh has no elastic force, which leaves the gravity term alone. The old 5.0
  // entries must be overwritten and not added to.
  model.computeEnergyForceStiffness(zero.data(), nullptr, forces.data(), nullptr, IsotropicHyperelasticFEM::FORCES);
  for (int v = 0; v < mesh.getNumVertices(); ++v) {
    EXPECT_NEAR(forces[3 * v], 0.0, 1e-9);
    // The term is g itself with a positive sign, equal at each vertex whatever the volume of the
    // tets around it.
    EXPECT_NEAR(forces[3 * v + 1], 9.81, 1e-9);
    EXPECT_NEAR(forces[3 * v + 2], 0.0, 1e-9);
  }

  // Has the right 24 rows but only the diagonal. The mesh's pattern has 8 vertices and 19 edges,
  // so 8 + 2 * 19 = 46 blocks of 3 x 3, which makes 414 entries.
  Halden::SparseMatrix wrong(1.0, n);
  Orvane::test::expectCheckFailure(
      [&] { model.computeEnergyForceStiffness(u.data(), nullptr, nullptr, &wrong, IsotropicHyperelasticFEM::STIFFNESS); },
      "Stiffness matrix of 24 rows and 24 entries does not have the mesh's pattern of 24 rows and 414 entries");

  const double positions[6] = {0, 0, 0, 1, 1, 1};
  const TetMesh empty(2, positions, 0, nullptr, 1e4, 0.4, 1000.0);
  const InvariantBasedStVKMaterial noMaterial(&empty);
  // With two vertices and no tets there is nothing to colour, yet the outputs must still be
  // written: the energy goes from 3 to 0 and the forces from 7 to gravity alone, 2 in y for each
  // vertex.
  InvariantBasedFEMMT parallel(&empty, &noMaterial, 0.1, true, 2.0);
  EXPECT_EQ(parallel.getElementColors().numColors(), 0);
  std::vector<double> emptyForces(6, 7.0), emptyU(6, 0.5);
  energy = 3.0;
  parallel.computeEnergyForceStiffness(emptyU.data(), &energy, emptyForces.data(), nullptr,
                                       IsotropicHyperelasticFEM::ENERGY | IsotropicHyperelasticFEM::FORCES);
  EXPECT_EQ(energy, 0.0);
  EXPECT_EQ(emptyForces, (std::vector<double>{0, 2, 0, 0, 2, 0}));
}

TEST(InvariantBasedFEM, ConstructorRejectsNonTetMeshes) {
  const CubicMesh voxels = Orvane::test::voxelBlock(1, 1, 1, 1.0, Eigen::Vector3d::Zero());
  // The material accepts voxels and is built outside the try block, so the exception has to come
  // from the model's constructor.
  const InvariantBasedStVKMaterial material(&voxels);
  for (const bool parallel : {false, true}) {
    // A fresh capture for each constructor makes the single-message check hold for both
    // separately.
    Orvane::test::LogCapture log;
    try {
      if (parallel) InvariantBasedFEMMT(&voxels, &material, 0.1, false, 9.81);
      else InvariantBasedFEM(&voxels, &material, 0.1, false, 9.81);
      ADD_FAILURE() << "accepted a voxel mesh";
    } catch (int value) {
      EXPECT_EQ(value, 1);
    }
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "Error in IsotropicHyperelasticFEM constructor: tets must have 4 vertices.");
    EXPECT_EQ(messages[0].verbosity, -3);
  }
}

TEST(InvariantBasedFEMMT, EqualsSerialOnAnyThreadCount) {
  const TetMesh mesh = jitteredGridMesh(5, 0.2, 0.15, 43, true);
  const InvariantBasedNeoHookeanMaterial material(&mesh, 1, 0.3);
  InvariantBasedFEM serial(&mesh, &material, 0.1, true, 9.81);
  InvariantBasedFEMMT parallel(&mesh, &material, 0.1, true, 9.81);
  // Both models need the same setting, or their stiffness matrices would differ for reasons
  // unrelated to threading.
  serial.clampNegativeEigenvalues = parallel.clampNegativeEigenvalues = true;
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.12, 47));
  ASSERT_GT(Orvane::test::invertedElements(mesh, u), 0);
  // Evaluated before a LogCapture exists, so the serial model's messages do not enter the counts
  // below.
  const auto expected = Orvane::test::snapshotOf(evaluationOf(serial), u);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    Orvane::test::LogCapture log;
    const auto got = Orvane::test::withThreads(threads, [&] { return Orvane::test::snapshotOf(evaluationOf(parallel), u); });
    // The tolerance leaves room for rounding, since floating-point sums depend on the order in
    // which element contributions are added.
    Orvane::test::expectSnapshotsNear(got, expected, 1e-12, std::to_string(threads) + " threads");
    // One line per evaluation: energy, forces, stiffness.
    EXPECT_EQ(log.texts(), std::vector<std::string>(3, kInversionMessage));
  }
}

}  // namespace
