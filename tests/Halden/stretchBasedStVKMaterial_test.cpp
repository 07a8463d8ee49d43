// Oracles: central finite differences of the energy and of the gradient in
// the principal stretches (negative ones included); closed forms at rest and
// under a uniform stretch.
#include "Halden/stretchBasedStVKMaterial.h"

#include <cmath>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "fixtures/ElasticModels.h"
#include "fixtures/FiniteDifferences.h"
#include "fixtures/LogCapture.h"

namespace {

using Orvane::test::jitteredGridMesh;
using Orvane::test::kSoftE;
using Orvane::test::kSoftNu;

TEST(StretchBasedStVKMaterial, DerivativesMatchFiniteDifferences) {
  const TetMesh mesh = jitteredGridMesh(1, 1.0, 0.0, 1, true);
  for (const int enable : {0, 1}) {
    const StretchBasedStVKMaterial material(&mesh, enable, 0.7);
    // The products J of the stretches are 1.144, 0.315, -0.216 and 1.728, so the compression term
    // is tried where it is absent, active and past inversion. The last case has three equal
    // stretches.
    for (const Eigen::Vector3d& s : {Eigen::Vector3d(1.3, 0.8, 1.1), Eigen::Vector3d(0.5, 0.7, 0.9),
                                    Eigen::Vector3d(0.9, 0.6, -0.4), Eigen::Vector3d(1.2, 1.2, 1.2)}) {
      // A second, nonzero index makes sure that the element argument is accepted beyond the first
      // element.
      for (const int element : {0, 5}) {
        Eigen::VectorXd gradient(3);
        material.computeEnergyGradient(element, s.data(), gradient.data());
        const auto energy = [&](const Eigen::VectorXd& x) { return material.computeEnergy(element, x.data()); };
        EXPECT_LE(Orvane::test::bestGradientError(energy, s, gradient, 1.0), 1e-7) << s.transpose();
        double h[6];
        material.computeEnergyHessian(element, s.data(), h);
        Eigen::Matrix3d H;
        // The six values are the upper triangle row by row: 0, 3 and 5 are the diagonal, and 1, 2
        // and 4 are mirrored below it.
        H << h[0], h[1], h[2], h[1], h[3], h[4], h[2], h[4], h[5];
        const auto gradientAt = [&](const Eigen::VectorXd& x) {
          Eigen::VectorXd g(3);
          material.computeEnergyGradient(element, x.data(), g.data());
          return g;
        };
        EXPECT_LE(Orvane::test::bestFiniteDifferenceError(gradientAt, s, H, 1.0), 1e-7) << s.transpose();
      }
    }
  }
}

TEST(StretchBasedStVKMaterial, ClosedForms) {
  const TetMesh mesh = jitteredGridMesh(1, 1.0, 0.0, 1);
  const StretchBasedStVKMaterial material(&mesh, 1, 0.5);
  const double lambda = material.getLambda(0), mu = material.getMu(0);
  const double rest[3] = {1, 1, 1};
  double g[3], h[6];
  // Exact equality is intended: at stretch 1 the strain 1 * 1 - 1 is zero without rounding.
  EXPECT_EQ(material.computeEnergy(0, rest), 0.0);
  material.computeEnergyGradient(0, rest, g);
  EXPECT_EQ(Eigen::Vector3d(g[0], g[1], g[2]), Eigen::Vector3d::Zero());
  material.computeEnergyHessian(0, rest, h);
  // With strains (s * s - 1) / 2 the slope at rest is 1, which leaves lambda + 2 mu on the
  // diagonal and lambda elsewhere. The enabled compression term adds nothing, since it is cubic in
  // J - 1.
  for (const int diagonal : {0, 3, 5}) EXPECT_DOUBLE_EQ(h[diagonal], lambda + 2 * mu);
  for (const int off : {1, 2, 4}) EXPECT_DOUBLE_EQ(h[off], lambda);

  const double uniform[3] = {1.1, 1.1, 1.1};
  // Each principal strain is e / 2 with e = 0.21. The sum of squares gives 3/4 e * e for mu, and
  // half the squared trace (3e / 2) gives 9/8 e * e for lambda.
  const double e = 1.1 * 1.1 - 1;
  // J > 1: no compression term.
  EXPECT_NEAR(material.computeEnergy(0, uniform), 0.75 * mu * e * e + 9.0 / 8 * lambda * e * e, 1e-10 * mu);

  // Same material without the compression term, so that subtracting its energy isolates that term.
  const StretchBasedStVKMaterial plain(&mesh, 0, 0.5);
  EXPECT_TRUE(plain.getCompressionResistanceCoefficients().empty());
  // The factor 0.5 is the third constructor argument above; change both together.
  const double c = kSoftE * 0.5 / (1 - 2 * kSoftNu);
  const double squeezed[3] = {0.9, 1, 1}, stretched[3] = {1.1, 1, 1};
  // J = 0.9, so the cube of 1 - J is 0.001. The stretched case has J = 1.1 and must match exactly,
  // because nothing is added there.
  EXPECT_NEAR(material.computeEnergy(0, squeezed) - plain.computeEnergy(0, squeezed), c * 0.001 / 2592, 1e-12 * c);
  EXPECT_EQ(material.computeEnergy(0, stretched), plain.computeEnergy(0, stretched));
  // Inverted: J < 0, so (J - 1) < -1 and the term exceeds c / 2592.
  const double inverted[3] = {1, 1, -0.5};
  // J = -0.5 gives 1.5 cubed, which is 3.375: the term keeps growing through zero volume instead
  // of stopping at J = 0.
  EXPECT_NEAR(material.computeEnergy(0, inverted) - plain.computeEnergy(0, inverted), c * 3.375 / 2592, 1e-12 * c);
}

TEST(StretchBasedStVKMaterial, NonIsotropicMaterialIsRejected) {
  TetMesh mesh = jitteredGridMesh(1, 1.0, 0.0, 1);
  const double moduli[9] = {1e4, 1e4, 1e4, 0.3, 0.3, 0.3, 3e3, 3e3, 3e3};
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  mesh.setMaterial(0, VolumetricMesh::OrthotropicMaterial("fibre", 1000.0, moduli, frame));
  Orvane::test::LogCapture log;
  // The constructor throws a plain int, which a handler for std::exception would not catch.
  EXPECT_THROW(StretchBasedStVKMaterial(&mesh, 1, 0.5), int);
  // Asserted rather than expected, because the next line indexes the first message.
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0], "Error: StVKIsotropicMaterial: mesh does not consist of E, nu materials.");
}

}  // namespace
