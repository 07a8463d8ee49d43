// Oracles: central finite differences (forces against the energy, stiffness
// against the forces), the invariant-based StVK model for the same material,
// eigenvalues of the element stiffness, and the serial evaluation for the
// parallel one.
#include "Halden/stretchBasedFEM.h"

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedStVKMaterial.h"
#include "Halden/stretchBasedStVKMaterial.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::test::derivativeErrors;
using Orvane::test::evaluationOf;
using Orvane::test::jitteredGridMesh;
using Orvane::test::toVector;

// No finite stretch lies below -DBL_MAX, so the threshold never takes effect and negative
// stretches are evaluated as they are. DBL_MIN would not do here, since it is the smallest
// positive normal number.
constexpr double kLowest = -DBL_MAX;  // the threshold the mesh-fitting objective passes

// The amplitude is a fraction of the grid spacing: 0.45 at a spacing of 0.5 moves vertices on a
// scale of 0.225. The inverted flag changes nothing in the model; it states what the displacement
// must turn out to do, and the test checks it.
struct DerivativeCase {
  const char* name;
  int compression;
  double amplitude;
  bool restShapes;
  bool inverted;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const DerivativeCase& c, std::ostream* out) { *out << c.name; }

class StretchBasedDerivatives : public ::testing::TestWithParam<DerivativeCase> {};

TEST_P(StretchBasedDerivatives, ForcesAndStiffnessMatchFiniteDifferences) {
  const DerivativeCase c = GetParam();
  const double h = 0.5;
  const TetMesh mesh = jitteredGridMesh(2, h, 0.15, 53, true);
  const StretchBasedStVKMaterial material(&mesh, c.compression, 0.3);
  StretchBasedFEM model(&mesh, &material, kLowest, false, 9.81);
  if (c.restShapes) model.setElementMatrices(Orvane::test::randomRestShapes(mesh.getNumElements(), 0.2, 59));
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), c.amplitude * h, 61));
  // Guards the cases themselves: if a new seed, mesh or amplitude stopped inverting elements, or
  // began to, the case would no longer cover what it is named for, and this fails instead of
  // passing silently.
  EXPECT_EQ(Orvane::test::invertedElements(mesh, u) > 0, c.inverted);
  const auto errors = derivativeErrors(evaluationOf(model), u, h);
  EXPECT_LE(errors.forces, 1e-6);
  EXPECT_LE(errors.stiffness, 1e-6);
}

// The generator at the end turns each name into part of the test's name, so names must be unique,
// non-empty and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, StretchBasedDerivatives,
                         ::testing::Values(DerivativeCase{"deformed", 0, 0.1, false, false},
                                           DerivativeCase{"compression", 1, 0.15, false, false},
                                           DerivativeCase{"restShapes", 1, 0.1, true, false},
                                           DerivativeCase{"inverted", 1, 0.45, false, true},
                                           DerivativeCase{"invertedRestShapes", 0, 0.45, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same StVK energy written in stretches and in invariants.
TEST(StretchBasedFEM, AgreesWithInvariantBasedStVK) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 67, true);
  const StretchBasedStVKMaterial stretchMaterial(&mesh, 1, 0.3);
  const InvariantBasedStVKMaterial invariantMaterial(&mesh, 1, 0.3);
  // The thresholds differ, kLowest here and 0.1 for the invariant model, so the two are comparable
  // only while stretches stay clear of 0.1. The displacement amplitude of 0.1 on a unit grid is
  // kept small for that. The last two arguments are the same for both.
  StretchBasedFEM stretch(&mesh, &stretchMaterial, kLowest, true, 9.81);
  InvariantBasedFEM invariant(&mesh, &invariantMaterial, 0.1, true, 9.81);
  const auto a = evaluationOf(stretch), b = evaluationOf(invariant);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(3 * mesh.getNumVertices());
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.1, 71));
  // The undeformed state is a case of its own: all three stretches are 1 there, so every pair
  // coincides.
  for (const Eigen::VectorXd* at : {&zero, &u}) {
    // Energy and elastic forces can vanish at rest, where a relative tolerance would shrink to
    // nothing, so both bounds scale with kSoftE. The stiffness does not vanish and is compared
    // relative to its largest entry.
    EXPECT_NEAR(a.energy(*at), b.energy(*at), 1e-10 * Orvane::test::kSoftE);
    EXPECT_LE((a.forces(*at) - b.forces(*at)).cwiseAbs().maxCoeff(), 1e-9 * Orvane::test::kSoftE);
    const Eigen::MatrixXd K = a.stiffness(*at);
    EXPECT_LE((K - b.stiffness(*at)).cwiseAbs().maxCoeff(), 1e-9 * K.cwiseAbs().maxCoeff());
  }
  // Agreement alone would also hold if both energies carried the same constant offset; this fixes
  // the zero.
  EXPECT_NEAR(a.energy(zero), 0.0, 1e-12 * Orvane::test::kSoftE);
}

// One tet under F = Q diag(s) with two equal stretches, where the guarded
// quotient is the exact limit, or two that cancel, where the guard divides by
// epsilon instead and the stiffness is only close to the Jacobian.
TEST(StretchBasedFEM, CoincidingAndCancellingStretches) {
  // The corners are the origin and the three unit points, so the edge matrix is the identity and
  // the images of vertices 1 to 3 are the columns of F.
  const double positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int tet[4] = {0, 1, 2, 3};
  const TetMesh mesh(4, positions, 1, tet, Orvane::test::kSoftE, Orvane::test::kSoftNu, 1000.0);
  const StretchBasedStVKMaterial material(&mesh, 1, 0.3);
  StretchBasedFEM model(&mesh, &material, kLowest, false, 9.81);
  const Eigen::Matrix3d Q = Orvane::test::randomRotation(73);
  // In the first case 1.2 - 1.2 = 0, in the second 0.8 + (-0.8) = 0. The second also has a
  // negative determinant, so it is an inverted tet. Only the stiffness tolerance is loosened for
  // it; the forces must still match to 1e-6.
  const std::pair<Eigen::Vector3d, double> cases[] = {{Eigen::Vector3d(1.2, 1.2, 0.9), 1e-6},
                                                      {Eigen::Vector3d(1.1, 0.8, -0.8), 1e-2}};
  for (const auto& [s, tolerance] : cases) {
    Eigen::VectorXd u(12);
    for (int v = 0; v < 4; ++v) {
      const Eigen::Vector3d X(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
      // Displacement is the deformed position minus the rest position. Vertex 0 stays at the
      // origin, and in the first case vertex 1 moves to 1.2 times the first column of Q.
      u.segment<3>(3 * v) = Q * s.asDiagonal() * X - X;
    }
    const auto errors = derivativeErrors(evaluationOf(model), u, 1.0);
    EXPECT_LE(errors.forces, 1e-6) << s.transpose();
    EXPECT_LE(errors.stiffness, tolerance) << s.transpose();
  }
}

TEST(StretchBasedFEM, InvertedElementsAreNeitherCountedNorLogged) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 79);
  const StretchBasedStVKMaterial material(&mesh, 1, 0.3);
  StretchBasedFEM model(&mesh, &material, kLowest, false, 9.81);
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.8, 83));
  ASSERT_GT(Orvane::test::invertedElements(mesh, u), 0);
  // Capture starts after the mesh and model are built, so only messages from the evaluations below
  // can reach it.
  Orvane::test::LogCapture log;
  double energy = 0.0;
  model.computeEnergyForceStiffness(u.data(), &energy, nullptr, nullptr, IsotropicHyperelasticFEM::ENERGY);
  // Starts at -1 so that the check for 0 also proves that the range evaluation wrote the count.
  int inverted = -1;
  model.processElementRange(0, mesh.getNumElements(), u.data(), &energy, nullptr, nullptr,
                            IsotropicHyperelasticFEM::ENERGY, &inverted);
  EXPECT_EQ(inverted, 0);
  EXPECT_TRUE(log.texts().empty());
  int negative = 0;
  // The comparison adds 1 for each element whose smallest stretch is negative. A negative
  // determinant needs a negative stretch, and the equality below also demands that an element that
  // is not inverted has none, not even a pair whose signs cancel in the product.
  for (int e = 0; e < mesh.getNumElements(); ++e) negative += model.getPrincipalStretches(e).minCoeff() < 0.0;
  EXPECT_EQ(negative, Orvane::test::invertedElements(mesh, u));
}

TEST(StretchBasedFEM, ClampedElementStiffnessIsPositiveSemidefinite) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 89);
  const StretchBasedStVKMaterial material(&mesh, 1, 0.3);
  StretchBasedFEM model(&mesh, &material, kLowest, false, 9.81);
  model.clampNegativeEigenvalues = true;
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.8, 97));
  // Without inverted elements the clamping might have nothing to do and the test would prove
  // little.
  ASSERT_GT(Orvane::test::invertedElements(mesh, u), 0);
  double energy = 0.0;
  // Must come before the loop: computeElementStiffness takes no displacements, so it depends on
  // what this evaluation at u left in the model. Asking for the energy alone is enough.
  model.computeEnergyForceStiffness(u.data(), &energy, nullptr, nullptr, IsotropicHyperelasticFEM::ENERGY);
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    Eigen::Matrix<double, 12, 12> Ke;
    model.computeElementStiffness(e, Ke.data(), 0);
    // Symmetry is checked first because SelfAdjointEigenSolver reads only one triangle and would
    // hide a mismatch in the other.
    ASSERT_LE((Ke - Ke.transpose()).cwiseAbs().maxCoeff(), 1e-12 * Ke.cwiseAbs().maxCoeff()) << "element " << e;
    // Plain auto copies the eigenvalues out of the temporary solver; a reference would dangle
    // after this statement.
    const auto eigenvalues = Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>>(Ke).eigenvalues();
    // Rigid translations cost no energy, so some eigenvalues are zero in exact arithmetic and may
    // come out slightly negative. The bound allows for that relative to the largest one.
    EXPECT_GE(eigenvalues.minCoeff(), -1e-10 * eigenvalues.cwiseAbs().maxCoeff()) << "element " << e;
  }
}

TEST(StretchBasedFEM, RestShapeMatricesIdentityAndClearing) {
  const TetMesh mesh = jitteredGridMesh(2, 1.0, 0.15, 101);
  const StretchBasedStVKMaterial material(&mesh, 1, 0.3);
  StretchBasedFEM model(&mesh, &material, kLowest, false, 9.81);
  // Taken once and used after each setElementMatrices call, so it has to see the model's current
  // matrices. The first snapshot is made before any are set and serves as the reference.
  const auto eval = evaluationOf(model);
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.1, 103));
  const auto own = Orvane::test::snapshotOf(eval, u);
  model.setElementMatrices(IsotropicHyperelasticFEM::ElementMatrices(static_cast<std::size_t>(mesh.getNumElements()),
                                                                      IsotropicHyperelasticFEM::Matrix3::Identity()));
  Orvane::test::expectSnapshotsNear(Orvane::test::snapshotOf(eval, u), own, 1e-10, "identity");
  model.setElementMatrices(Orvane::test::randomRestShapes(mesh.getNumElements(), 0.3, 107));
  // Shows that the random rest shapes really change the result, by more than 0.1 percent of the
  // energy. Otherwise the check after clearing would pass even if setting matrices did nothing.
  EXPECT_GT(std::abs(eval.energy(u) - own.energy), 1e-3 * own.energy);
  // An empty list removes the matrices and brings back the mesh's own rest shape.
  model.setElementMatrices({});
  Orvane::test::expectSnapshotsNear(Orvane::test::snapshotOf(eval, u), own, 1e-10, "cleared");
}

TEST(StretchBasedFEMMT, EqualsSerialOnAnyThreadCount) {
  const TetMesh mesh = jitteredGridMesh(5, 0.2, 0.15, 109, true);
  const StretchBasedStVKMaterial material(&mesh, 1, 0.3);
  StretchBasedFEM serial(&mesh, &material, kLowest, false, 9.81);
  StretchBasedFEMMT parallel(&mesh, &material, kLowest, false, 9.81);
  // Both models need the same setting, or their stiffness matrices could differ for reasons
  // unrelated to threading.
  serial.clampNegativeEigenvalues = parallel.clampNegativeEigenvalues = true;
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.12, 113));
  const auto expected = Orvane::test::snapshotOf(evaluationOf(serial), u);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    // One parallel model, built outside withThreads, serves both thread counts, so its results
    // must not depend on the count in force at construction. The match is to 1e-12 because the
    // order of floating-point additions may vary.
    const auto got = Orvane::test::withThreads(threads, [&] { return Orvane::test::snapshotOf(evaluationOf(parallel), u); });
    Orvane::test::expectSnapshotsNear(got, expected, 1e-12, std::to_string(threads) + " threads");
  }
}

}  // namespace
