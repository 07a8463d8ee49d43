// Oracles: central finite differences of the energy and of the gradient in
// the invariants; the energies written out in principal stretches for the
// rest state and for a uniform stretch.
#include "Halden/invariantBasedMaterial.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Halden/invariantBasedStVKMaterial.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/FiniteDifferences.h"
#include "fixtures/LogCapture.h"

namespace {

using Orvane::test::jitteredGridMesh;
using Orvane::test::kSoftE;
using Orvane::test::kSoftNu;

enum class Kind { NeoHookean, StVK };

std::unique_ptr<InvariantBasedMaterial> makeMaterial(Kind kind, const VolumetricMesh& mesh, int enable, double cR) {
  if (kind == Kind::NeoHookean) return std::make_unique<InvariantBasedNeoHookeanMaterial>(&mesh, enable, cR);
  return std::make_unique<InvariantBasedStVKMaterial>(&mesh, enable, cR);
}

// Takes the sum of the squared stretches, the sum of their fourth powers and the product of the
// squares. Stretches 1.2, 0.9, 0.7 give squares 1.44, 0.81, 0.49 and so 2.74, 2.9698 and 0.571536.
// Squaring drops the sign, so a material cannot tell an inverted state from its mirror image.
Eigen::Vector3d invariantsOf(const Eigen::Vector3d& stretches) {
  const Eigen::Vector3d s = stretches.cwiseAbs2();
  return {s.sum(), s.squaredNorm(), s.prod()};
}

struct MaterialCase {
  const char* name;
  Kind kind;
  int enable;
};

void PrintTo(const MaterialCase& c, std::ostream* out) { *out << c.name; }

// The parameterised tests run under the prefix Cases/, which keeps them apart from the plain tests
// further down that use the same suite name.
class InvariantMaterials : public ::testing::TestWithParam<MaterialCase> {};

TEST_P(InvariantMaterials, DerivativesMatchFiniteDifferences) {
  const MaterialCase c = GetParam();
  const TetMesh mesh = jitteredGridMesh(1, 1.0, 0.0, 1, true);
  const auto material = makeMaterial(c.kind, mesh, c.enable, 0.5);
  // Stretched and compressed states; J < 1 brings in the compression term.
  for (const Eigen::Vector3d& stretches : {Eigen::Vector3d(1.3, 0.8, 1.1), Eigen::Vector3d(0.5, 0.7, 0.9),
                                          Eigen::Vector3d(0.2, 1.5, -0.6)}) {
    // The first and the last of the six tets.
    for (const int element : {0, 5}) {
      const Eigen::VectorXd I = invariantsOf(stretches);
      Eigen::Vector3d gradient;
      material->computeEnergyGradient(element, I.data(), gradient.data());
      const auto energy = [&](const Eigen::VectorXd& x) { return material->computeEnergy(element, x.data()); };
      // The last argument follows the smallest invariant, which is 0.0324 for the third state. A
      // step of ordinary size could push that squared volume below zero, where its square root and
      // logarithm are undefined.
      EXPECT_LE(Orvane::test::bestGradientError(energy, I, gradient, I.cwiseAbs().minCoeff()), 1e-7)
          << "stretches " << stretches.transpose() << " element " << element;

      double h[6];
      material->computeEnergyHessian(element, I.data(), h);
      Eigen::Matrix3d H;
      // The six values are the upper triangle row by row: 11, 12, 13, 22, 23, 33. They are
      // mirrored here into the full symmetric matrix.
      H << h[0], h[1], h[2], h[1], h[3], h[4], h[2], h[4], h[5];
      const auto gradientAt = [&](const Eigen::VectorXd& x) {
        // Needs its size up front, because the material writes three values through the raw
        // pointer.
        Eigen::VectorXd g(3);
        material->computeEnergyGradient(element, x.data(), g.data());
        return g;
      };
      EXPECT_LE(Orvane::test::bestFiniteDifferenceError(gradientAt, I, H, I.cwiseAbs().minCoeff()), 1e-7)
          << "stretches " << stretches.transpose() << " element " << element;
    }
  }
}

TEST_P(InvariantMaterials, RestStateHasNoEnergyAndNoStress) {
  const MaterialCase c = GetParam();
  const TetMesh mesh = jitteredGridMesh(1, 1.0, 0.0, 1, true);
  const auto material = makeMaterial(c.kind, mesh, c.enable, 0.5);
  // Unit stretches give 1 + 1 + 1, again 1 + 1 + 1, and 1 * 1 * 1.
  const double rest[3] = {3.0, 3.0, 1.0};
  EXPECT_EQ(material->computeEnergy(0, rest), 0.0);
  double g[3];
  material->computeEnergyGradient(0, rest, g);
  // The principal stress 2 g1 + 4 g2 + 2 g3 at unit stretches.
  EXPECT_NEAR(2 * g[0] + 4 * g[1] + 2 * g[2], 0.0, 1e-12 * kSoftE);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvariantMaterials,
                         ::testing::Values(MaterialCase{"neoHookean", Kind::NeoHookean, 0},
                                           MaterialCase{"neoHookeanCompression", Kind::NeoHookean, 1},
                                           MaterialCase{"stvk", Kind::StVK, 0},
                                           MaterialCase{"stvkCompression", Kind::StVK, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InvariantMaterials, EnergiesInPrincipalStretches) {
  const TetMesh mesh = jitteredGridMesh(1, 1.0, 0.0, 1);
  const InvariantBasedNeoHookeanMaterial neo(&mesh);
  const InvariantBasedStVKMaterial stvk(&mesh);
  const double lambda = neo.getLambda(0), mu = neo.getMu(0);
  EXPECT_DOUBLE_EQ(lambda, kSoftE * kSoftNu / ((1 - 2 * kSoftNu) * (1 + kSoftNu)));
  EXPECT_DOUBLE_EQ(mu, kSoftE / (2 * (1 + kSoftNu)));
  const Eigen::Vector3d s(1.2, 0.9, 0.7);
  const Eigen::Vector3d I = invariantsOf(s);
  const double J = s.prod();
  // The material gets only the invariants and must recover J from the third one: the square root
  // of 0.571536 is 0.756, the product of the three stretches.
  EXPECT_NEAR(neo.computeEnergy(0, I.data()),
              mu / 2 * (s.squaredNorm() - 3) - mu * std::log(J) + lambda / 2 * std::log(J) * std::log(J), 1e-9 * mu);
  double stvkEnergy = lambda / 8 * (s.squaredNorm() - 3) * (s.squaredNorm() - 3);
  // In the invariants this sum is mu/4 * (I2 - 2 * I1 + 3). Here that is 2.9698 - 5.48 + 3 =
  // 0.4898, the same as 0.1936 + 0.0361 + 0.2601 from the stretches.
  for (int k = 0; k < 3; ++k) stvkEnergy += mu / 4 * (s[k] * s[k] - 1) * (s[k] * s[k] - 1);
  EXPECT_NEAR(stvk.computeEnergy(0, I.data()), stvkEnergy, 1e-9 * mu);
}

TEST(InvariantMaterials, CompressionResistanceOnlyBelowUnitVolume) {
  const TetMesh mesh = jitteredGridMesh(1, 1.0, 0.0, 1);
  const InvariantBasedStVKMaterial plain(&mesh, 0, 2.0);
  const InvariantBasedStVKMaterial resisting(&mesh, 1, 2.0);
  EXPECT_TRUE(plain.getCompressionResistanceCoefficients().empty());
  const double c = kSoftE * 2.0 / (1 - 2 * kSoftNu);
  // One coefficient per tet. With resistance switched off the list stays empty, as checked above.
  ASSERT_EQ(resisting.getCompressionResistanceCoefficients().size(), 6u);
  EXPECT_DOUBLE_EQ(resisting.getCompressionResistanceCoefficient(3), c);
  // The boundary, a state above it where the term must be off, and one below it. For 0.81, J is
  // 0.9 and (J - 1)^3 is -0.001, so the extra energy is c * 0.001 / 2592, about 3.9e-7 * c and far
  // above the tolerance.
  for (const double IIIC : {1.0, 1.2, 0.81}) {
    const double I[3] = {3.0, 3.0, IIIC};
    const double J = std::sqrt(IIIC);
    const double expected = IIIC < 1.0 ? -c * (J - 1) * (J - 1) * (J - 1) / 2592 : 0.0;
    // The first two invariants stay at 3 in both calls, so the subtraction removes the ordinary
    // StVK energy and leaves the resistance term.
    EXPECT_NEAR(resisting.computeEnergy(0, I) - plain.computeEnergy(0, I), expected, 1e-12 * c) << IIIC;
  }
}

TEST(InvariantMaterials, NonIsotropicMaterialIsRejected) {
  const TetMesh base = jitteredGridMesh(1, 1.0, 0.0, 1);
  TetMesh mesh = base;
  const double moduli[9] = {1e4, 1e4, 1e4, 0.3, 0.3, 0.3, 3e3, 3e3, 3e3};
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Replacing material 0 alone is enough to make the constructors refuse the mesh.
  mesh.setMaterial(0, VolumetricMesh::OrthotropicMaterial("fibre", 1000.0, moduli, frame));
  const std::pair<Kind, std::string> cases[] = {
      {Kind::NeoHookean, "Error: NeoHookeanIsotropicMaterial: mesh does not consist of E, nu materials."},
      {Kind::StVK, "Error: StVKIsotropicMaterial: mesh does not consist of E, nu materials."}};
  for (const auto& [kind, message] : cases) {
    Orvane::test::LogCapture log;
    try {
      // The result is dropped because construction itself must throw. Reaching the next line means
      // that the mesh was accepted.
      makeMaterial(kind, mesh, 0, 0.0);
      ADD_FAILURE() << "accepted an orthotropic material";
    } catch (int value) {
      EXPECT_EQ(value, 1);
    }
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].message, message);
    EXPECT_EQ(log.messages()[0].verbosity, -3);
  }
}

}  // namespace
