// Oracles: reconstruction of the input from the factors, Eigen's own
// self-adjoint solver for eigenvalues, and exp/log as inverses of each other.
#include "Halden/matrix3x3.h"

#include <cmath>
#include <limits>
#include <random>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixtures/Random.h"

namespace {

using RowMatrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
// The tolerances below are small multiples of this rounding unit, 2^-52; 64 kEps is about 1.4e-14.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Holds F = U diag(sigma) Vᵀ. The matrices are row-major because the functions under test take
// nine plain doubles in that order, and data() is handed over directly.
struct Svd {
  RowMatrix3 U, V;
  Eigen::Vector3d sigma;
};

Svd svd(const RowMatrix3& F, bool signFix) {
  Svd out;
  svd3x3(F.data(), out.U.data(), out.sigma.data(), out.V.data(), signFix);
  return out;
}

// The eigenvectors are rows here, whereas Eigen's own solvers return columns, so a row is
// transposed before A is applied to it.
struct Eigen3 {
  Eigen::Vector3d values;
  RowMatrix3 vectors;  // row k: eigenvector of values[k]
};

Eigen3 eigen(const RowMatrix3& A) {
  Eigen3 out;
  symmetricEigenDecomposition3x3(A.data(), out.values.data(), out.vectors.data());
  return out;
}

RowMatrix3 randomMatrix(std::mt19937_64& rng, double scale) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  RowMatrix3 m;
  for (int i = 0; i < 9; ++i) m.data()[i] = scale * uniform(rng);
  return m;
}

RowMatrix3 randomRotation(std::mt19937_64& rng) {
  // homogeneous() appends 1, and Eigen reads the four numbers as x, y, z, w. With w = 1 the length
  // is at least 1, so normalising never divides by zero.
  Eigen::Quaterniond q(Eigen::Vector4d(randomMatrix(rng, 1.0).row(0).transpose().homogeneous()));
  return q.normalized().toRotationMatrix();
}

TEST(Svd3x3, FactorsReproduceRandomMatricesAtAnyScale) {
  auto rng = Orvane::test::seededEngine(1);
  for (const double scale : {1e-8, 1.0, 1e8}) {
    for (int trial = 0; trial < 300; ++trial) {
      const RowMatrix3 F = randomMatrix(rng, scale);
      // Scaling by the norm of F makes the same test fit entries near 1e-8 and 1e8.
      const double tolerance = 64 * kEps * F.norm();
      for (const bool signFix : {false, true}) {
        const Svd f = svd(F, signFix);
        SCOPED_TRACE(::testing::Message() << "scale " << scale << " trial " << trial << " signFix " << signFix);
        ASSERT_LE((f.U * f.sigma.asDiagonal() * f.V.transpose() - F).norm(), tolerance);
        ASSERT_LE((f.U.transpose() * f.U - RowMatrix3::Identity()).norm(), 64 * kEps);
        ASSERT_LE((f.V.transpose() * f.V - RowMatrix3::Identity()).norm(), 64 * kEps);
        // The absolute values are needed because with signFix the last singular value may be
        // negative; the ordering is by magnitude.
        ASSERT_GE(f.sigma[0], std::abs(f.sigma[1]));
        ASSERT_GE(f.sigma[1], std::abs(f.sigma[2]));
        ASSERT_GE(f.sigma[1], 0.0);
        if (signFix) {
          ASSERT_NEAR(f.U.determinant(), 1.0, 64 * kEps);
          ASSERT_NEAR(f.V.determinant(), 1.0, 64 * kEps);
          // With both determinants 1, det F is the product of the singular values. The first two
          // are not negative, so the sign of det F has to sit on the last one.
          ASSERT_EQ(f.sigma[2] < 0, F.determinant() < 0);
        } else {
          ASSERT_GE(f.sigma[2], 0.0);
        }
      }
    }
  }
}

TEST(Svd3x3, IdentityReflectionAndSingularCases) {
  const Svd identity = svd(RowMatrix3::Identity(), true);
  EXPECT_EQ(identity.sigma, Eigen::Vector3d(1, 1, 1));
  EXPECT_LE((identity.U * identity.V.transpose() - RowMatrix3::Identity()).norm(), 8 * kEps);

  // The determinant is -1. With signFix, U and V stay rotations and the last singular value
  // becomes -1; without it, the values are all 1 and one of the two factors is a reflection.
  const RowMatrix3 reflection = Eigen::Vector3d(1, 1, -1).asDiagonal();
  const Svd fixed = svd(reflection, true);
  EXPECT_EQ(fixed.sigma, Eigen::Vector3d(1, 1, -1));
  EXPECT_NEAR(fixed.U.determinant(), 1.0, 8 * kEps);
  EXPECT_NEAR(fixed.V.determinant(), 1.0, 8 * kEps);
  const Svd plain = svd(reflection, false);
  EXPECT_EQ(plain.sigma, Eigen::Vector3d(1, 1, 1));
  EXPECT_NEAR(plain.U.determinant() * plain.V.determinant(), -1.0, 8 * kEps);

  // A singular matrix keeps its zero singular value unsigned.
  RowMatrix3 singular;
  singular << 2, 0, 0, 0, 0, 0, 0, 0, 1;
  const Svd flat = svd(singular, true);
  EXPECT_EQ(flat.sigma, Eigen::Vector3d(2, 1, 0));
  // -0.0 compares equal to 0, so the check above cannot see a negative zero; signbit can.
  EXPECT_FALSE(std::signbit(flat.sigma[2]));
}

TEST(Svd3x3, NonFiniteInputGivesNaNFactors) {
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    RowMatrix3 F = RowMatrix3::Identity();
    // A single bad entry has to turn all three factors into NaN, not just the parts it reaches.
    F(1, 2) = bad;
    const Svd f = svd(F, true);
    EXPECT_TRUE(f.U.array().isNaN().all());
    EXPECT_TRUE(f.V.array().isNaN().all());
    EXPECT_TRUE(f.sigma.array().isNaN().all());
  }
}

TEST(SymmetricEigen3x3, DiagonalMatrixGivesSortedAxes) {
  const RowMatrix3 A = Eigen::Vector3d(1, 3, 2).asDiagonal();
  const Eigen3 e = eigen(A);
  EXPECT_EQ(e.values, Eigen::Vector3d(3, 2, 1));
  // An eigenvector is defined up to its sign, hence the absolute values. The rows are the y, z and
  // x axes, belonging to 3, 2 and 1.
  EXPECT_EQ(e.vectors.cwiseAbs(), (RowMatrix3() << 0, 1, 0, 0, 0, 1, 1, 0, 0).finished());
}

TEST(SymmetricEigen3x3, MatchesSelfAdjointSolverOnRandomAndRepeatedSpectra) {
  auto rng = Orvane::test::seededEngine(2);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int trial = 0; trial < 1000; ++trial) {
    const double scale = std::pow(10.0, 16 * uniform(rng));
    Eigen::Vector3d lambda(uniform(rng), uniform(rng), uniform(rng));
    // Every fourth case has a double or triple eigenvalue.
    if (trial % 4 == 1) lambda[1] = lambda[0];
    // Of each eight trials, numbers 1 and 5 have a double eigenvalue, number 3 a triple one, and
    // the other five keep three random values.
    if (trial % 8 == 3) lambda.setConstant(lambda[2]);
    const RowMatrix3 Q = randomRotation(rng);
    RowMatrix3 A = scale * Q * lambda.asDiagonal() * Q.transpose();
    // Rounding leaves the product slightly unsymmetric, so it is averaged with its transpose.
    // eval() makes a temporary first; without it A would be overwritten while its transpose is
    // still being read.
    A = 0.5 * (A + A.transpose()).eval();
    const Eigen3 e = eigen(A);
    // Eigen sorts eigenvalues upwards, the function under test downwards.
    Eigen::Vector3d reference = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(A).eigenvalues().reverse();
    const double tolerance = 64 * kEps * A.norm();
    SCOPED_TRACE(::testing::Message() << "trial " << trial << "\n" << A);
    ASSERT_LE((e.values - reference).cwiseAbs().maxCoeff(), tolerance);
    ASSERT_GE(e.values[0], e.values[1]);
    ASSERT_GE(e.values[1], e.values[2]);
    ASSERT_LE((e.vectors * e.vectors.transpose() - RowMatrix3::Identity()).norm(), 64 * kEps);
    for (int k = 0; k < 3; ++k) {
      const Eigen::Vector3d v = e.vectors.row(k).transpose();
      // The pairs are tested through Av = λv instead of against Eigen's vectors, because a
      // repeated eigenvalue leaves its eigenvectors free to turn within their subspace.
      ASSERT_LE((A * v - e.values[k] * v).norm(), tolerance) << "eigenpair " << k;
    }
  }
}

TEST(SymmetricEigen3x3, NonFiniteInputEndsAndEigenvectorsAreOptional) {
  RowMatrix3 A = RowMatrix3::Identity();
  A(0, 1) = A(1, 0) = std::numeric_limits<double>::quiet_NaN();
  Eigen::Vector3d values;
  symmetricEigenDecomposition3x3(A.data(), values.data(), nullptr);
  EXPECT_TRUE(values.array().isNaN().all());
  // Infinite entries end as well, whatever they give.
  A(0, 1) = A(1, 0) = std::numeric_limits<double>::infinity();
  symmetricEigenDecomposition3x3(A.data(), values.data(), nullptr);

  // The upper block [2 1; 1 2] has the eigenvalues 3 and 1, and the separate 5 has to be sorted
  // before them.
  A << 2, 1, 0, 1, 2, 0, 0, 0, 5;
  symmetricEigenDecomposition3x3(A.data(), values.data(), nullptr);
  EXPECT_NEAR(values[0], 5, 8 * kEps);
  EXPECT_NEAR(values[1], 3, 8 * kEps);
  EXPECT_NEAR(values[2], 1, 8 * kEps);
}

// Below the smallest normal double the convergence test can only be met by an
// exact zero, which the rotations may never produce: the iteration must still end.
TEST(SymmetricEigen3x3, SubnormalInputEnds) {
  auto rng = Orvane::test::seededEngine(3);
  for (int trial = 0; trial < 200; ++trial) {
    RowMatrix3 A = randomMatrix(rng, 1e-310);
    A = (A + A.transpose()).eval();
    const Eigen3 e = eigen(A);
    ASSERT_TRUE(e.values.allFinite()) << A;
    ASSERT_TRUE(e.vectors.allFinite()) << A;
    ASSERT_GE(e.values[0], e.values[2]);
  }
}

TEST(SymmetricMatrixFunctions, ZeroMatrixCases) {
  const RowMatrix3 zero = RowMatrix3::Zero();
  RowMatrix3 result;
  // The function returns its output pointer, so a call can be used as an argument.
  EXPECT_EQ(expSymmetric3x3(result.data(), zero.data()), result.data());
  EXPECT_EQ(result, RowMatrix3::Identity());
  logSymmetric3x3(result.data(), zero.data());
  // The eigenvalue 0 is raised to 1e-12 before the logarithm, which gives about -27.63 on the
  // diagonal in place of minus infinity.
  EXPECT_LE((result - std::log(1e-12) * RowMatrix3::Identity()).norm(), 64 * kEps);
}

TEST(SymmetricMatrixFunctions, ExpAndLogInvertEachOther) {
  auto rng = Orvane::test::seededEngine(4);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  for (int trial = 0; trial < 300; ++trial) {
    const RowMatrix3 Q = randomRotation(rng);
    // Eigenvalues in [-3, 3) have exponentials from about 0.05 to 20, far above the floor of
    // 1e-12, so the logarithm can recover S.
    const Eigen::Vector3d lambda(uniform(rng), uniform(rng), uniform(rng));
    const RowMatrix3 S = Q * lambda.asDiagonal() * Q.transpose();
    RowMatrix3 expS, back;
    expSymmetric3x3(expS.data(), S.data());
    const RowMatrix3 expected = Q * lambda.array().exp().matrix().asDiagonal() * Q.transpose();
    ASSERT_LE((expS - expected).norm(), 256 * kEps * expected.norm()) << "trial " << trial;
    logSymmetric3x3(back.data(), expS.data());
    // The added 1 keeps the tolerance from vanishing when S is close to zero.
    ASSERT_LE((back - S).norm(), 1e-12 * (1 + S.norm())) << "trial " << trial;
  }
}

TEST(SymmetricMatrixFunctions, LogFloorsSmallAndNegativeEigenvalues) {
  const RowMatrix3 Q = (RowMatrix3() << 0, 1, 0, 0, 0, 1, 1, 0, 0).finished();
  // Q only permutes the axes, so A is exactly diag(-2, 0, 4). The negative and the zero eigenvalue
  // both take the floor, and 4 is left alone.
  const RowMatrix3 A = Q * Eigen::Vector3d(4, -2, 0).asDiagonal() * Q.transpose();
  RowMatrix3 result;
  logSymmetric3x3(result.data(), A.data());
  const RowMatrix3 expected =
      Q * Eigen::Vector3d(std::log(4), std::log(1e-12), std::log(1e-12)).asDiagonal() * Q.transpose();
  EXPECT_TRUE(result.allFinite());
  EXPECT_LE((result - expected).norm(), 64 * kEps * expected.norm());
}

}  // namespace
