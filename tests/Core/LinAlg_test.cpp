#include "Core/LinAlg.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <gtest/gtest.h>

#include "Core/corelog.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"

namespace {

template <int N>
using Matrix = Eigen::Matrix<double, N, N>;

// A random rotation of the first N - 3 coordinates: the eigenvectors of the
// negative eigenvalues then lie where the quick test looks.
template <int N>
Matrix<N> randomOrthogonal(std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::normal_distribution<double> normal;
  Matrix<N - 3> m;
  for (int j = 0; j < N - 3; ++j)
    for (int i = 0; i < N - 3; ++i) m(i, j) = normal(rng);
  Matrix<N> q = Matrix<N>::Identity();
  q.template topLeftCorner<N - 3, N - 3>() = Eigen::HouseholderQR<Matrix<N - 3>>(m).householderQ();
  return q;
}

TEST(MakeSPD, NegativeIdentityBecomesZero) {
  Matrix<9> m = -Matrix<9>::Identity();
  Orvane::makeSPD<9>(m);
  EXPECT_EQ(m, Matrix<9>::Zero());
}

TEST(MakeSPD, NegativeEigenvaluesAreClampedAndEigenvectorsKept) {
  const Matrix<9> V = randomOrthogonal<9>(1101);
  Eigen::Matrix<double, 9, 1> lambda;
  lambda << -1, 2, 3, 4, 5, 6, 7, 8, 9;
  Matrix<9> m = V * lambda.asDiagonal() * V.transpose();
  Orvane::makeSPD<9>(m);
  lambda[0] = 0;
  const Matrix<9> expected = V * lambda.asDiagonal() * V.transpose();
  // Eigen-decomposition accuracy: a few hundred ulps of the matrix norm.
  const double tolerance = 1e-12;
  EXPECT_TRUE(m.isApprox(expected, tolerance));
  EXPECT_TRUE(m.isApprox(m.transpose(), tolerance));

  // Twelve by twelve, two negative eigenvalues.
  const Matrix<12> W = randomOrthogonal<12>(1102);
  Eigen::Matrix<double, 12, 1> mu = Eigen::Matrix<double, 12, 1>::LinSpaced(12, -2, 9);
  Matrix<12> k = W * mu.asDiagonal() * W.transpose();
  Orvane::makeSPD<12>(k);
  const Matrix<12> expected12 = W * mu.cwiseMax(0.0).asDiagonal() * W.transpose();
  EXPECT_TRUE(k.isApprox(expected12, tolerance));
  EXPECT_GE(Eigen::SelfAdjointEigenSolver<Matrix<12>>(k).eigenvalues()[0], -1e-12);
}

TEST(MakeSPD, MatricesThatPassAreLeftExactlyAsTheyWere) {
  // The negative entry lies in the last vertex's block, which the quick test
  // does not look at.
  Matrix<12> lastNegative = Matrix<12>::Identity();
  lastNegative(11, 11) = -1;
  const Matrix<12> before = lastNegative;
  Orvane::makeSPD<12>(lastNegative);
  EXPECT_EQ(lastNegative, before);

  // Positive definite with an antisymmetric part: passes the quick test and
  // keeps its asymmetry.
  Matrix<9> skewed = 4 * Matrix<9>::Identity();
  skewed(0, 1) = 1;
  skewed(1, 0) = -1;
  Matrix<9> copy = skewed;
  Orvane::makeSPD<9>(copy);
  EXPECT_EQ(copy, skewed);

  // The quick test reads the lower triangle ([[1, 5], [5, 1]]: indefinite),
  // but the symmetric part is the identity: no negative eigenvalue, unchanged.
  Matrix<9> lowerIndefinite = Matrix<9>::Identity();
  lowerIndefinite(1, 0) = 5;
  lowerIndefinite(0, 1) = -5;
  copy = lowerIndefinite;
  Orvane::makeSPD<9>(copy);
  EXPECT_EQ(copy, lowerIndefinite);
}

TEST(MakeSPD, AsymmetricMatrixThatFailsComesBackSymmetric) {
  Matrix<9> m = Matrix<9>::Identity();
  m(2, 2) = -3;
  m(4, 2) = 1;  // asymmetric
  Orvane::makeSPD<9>(m);
  EXPECT_TRUE(m.isApprox(m.transpose(), 1e-15));
  EXPECT_GE(Eigen::SelfAdjointEigenSolver<Matrix<9>>(m).eigenvalues()[0], -1e-15);
}

TEST(MakeSPD, EigensolverFailureOnlyWarns) {
  Orvane::test::LogCapture capture;
  Matrix<9> m = Matrix<9>::Identity();
  m(0, 0) = -1;
  m(3, 5) = std::numeric_limits<double>::quiet_NaN();
  Matrix<9> before = m;
  Orvane::makeSPD<9>(m);
  EXPECT_EQ(std::memcmp(m.data(), before.data(), sizeof(double) * 81), 0);
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].verbosity, corelog::Verbosity_WARNING);
  EXPECT_EQ(messages[0].message.rfind("Failure making matrix SPD ", 0), 0u) << messages[0].message;
}

}  // namespace
