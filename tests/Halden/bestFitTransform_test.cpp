// Oracles: known rotations, reflections and affine maps that the fits must
// recover, integer weights against duplicated points, and A = R S rebuilt from
// the polar factors.
#include "Halden/bestFitTransform.h"

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixtures/Random.h"

namespace {

using RowMatrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
constexpr double kTolerance = 1e-12;

struct Fit {
  // Row-major, because the function under test fills nine consecutive doubles by rows; Eigen's
  // default order would show the transpose.
  RowMatrix3 M;
  // Stays zero when the fit is run without a translation, as the function then gets a null pointer
  // and cannot write here.
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  std::vector<double> goals;
};

// Wraps the pointer interface. Missing weights and a declined translation become null pointers,
// and an empty index list is passed as count 0, which the tests use to mean that all points take
// part.
Fit fit(const std::vector<double>& source, const std::vector<double>& target, bool rotationOnly,
        const std::vector<double>* weights = nullptr, const std::vector<int>& indices = {},
        bool withTranslation = true) {
  const int n = static_cast<int>(source.size() / 3);
  Fit out;
  out.goals.resize(source.size());
  computeBestFitTransform(n, weights ? weights->data() : nullptr, source.data(), target.data(), out.M.data(),
                          withTranslation ? out.t.data() : nullptr, static_cast<int>(indices.size()),
                          indices.data(), out.goals.data(), rotationOnly);
  return out;
}

std::vector<double> transformed(const std::vector<double>& points, const RowMatrix3& M, const Eigen::Vector3d& t) {
  std::vector<double> out(points.size());
  for (std::size_t i = 0; i < points.size(); i += 3) {
    Eigen::Map<Eigen::Vector3d>{&out[i]} = M * Eigen::Map<const Eigen::Vector3d>(&points[i]) + t;
  }
  return out;
}

std::vector<double> randomPoints(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> points(3 * static_cast<std::size_t>(n));
  for (double& x : points) x = uniform(rng);
  return points;
}

// Four independent normal values have no preferred direction, so the normalized quaternion is
// spread evenly over all rotations.
RowMatrix3 randomRotation(std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  return Eigen::Quaterniond(normal(rng), normal(rng), normal(rng), normal(rng)).normalized().toRotationMatrix();
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(BestFitTransform, RecoversRigidMotionsForBothFits) {
  auto rng = Orvane::test::seededEngine(21);
  for (int trial = 0; trial < 50; ++trial) {
    const std::vector<double> source = randomPoints(rng, 12);
    const RowMatrix3 Q = trial == 0 ? RowMatrix3::Identity() : randomRotation(rng);
    // The eval turns the random expression into a plain vector. Without it the two branches would
    // be different Eigen expression types with no common type.
    const Eigen::Vector3d v = trial == 0 ? Eigen::Vector3d::Zero() : Eigen::Vector3d::Random().eval();
    const std::vector<double> target = transformed(source, Q, v);
    for (const bool rotationOnly : {true, false}) {
      const Fit f = fit(source, target, rotationOnly);
      // Assertions end the test at the first failing trial, so the message names one trial rather
      // than up to fifty.
      ASSERT_LE((f.M - Q).norm(), kTolerance) << "trial " << trial << " rotationOnly " << rotationOnly;
      ASSERT_LE((f.t - v).norm(), kTolerance);
      ASSERT_LE(maxDifference(f.goals, target), kTolerance);
    }
  }
}

TEST(BestFitTransform, GeneralFitRecoversAffineMapsAndMirrors) {
  auto rng = Orvane::test::seededEngine(22);
  const std::vector<double> source = randomPoints(rng, 10);
  const RowMatrix3 mirror = Eigen::Vector3d(1, -1, 1).asDiagonal();
  // The determinant is 1.385, so this map is invertible and keeps orientation, whereas the mirror
  // has determinant -1. Neither is a rotation, and the general fit must return both unaltered.
  const RowMatrix3 shear = (RowMatrix3() << 2, 0.5, 0, 0, 1, -0.3, 0.1, 0, 0.7).finished();
  const Eigen::Vector3d v(0.5, -2, 3);
  for (const RowMatrix3& A : {mirror, shear}) {
    const Fit general = fit(source, transformed(source, A, v), false);
    EXPECT_LE((general.M - A).norm(), kTolerance);
    EXPECT_LE((general.t - v).norm(), kTolerance);
  }
  // The rotation fit of a mirror image is still a rotation.
  const Fit rotation = fit(source, transformed(source, mirror, v), true);
  EXPECT_NEAR(rotation.M.determinant(), 1.0, kTolerance);
  EXPECT_LE((rotation.M * rotation.M.transpose() - RowMatrix3::Identity()).norm(), kTolerance);
}

TEST(BestFitTransform, IntegerWeightsEqualDuplicatedPointsAndNullWeightsEqualOnes) {
  auto rng = Orvane::test::seededEngine(23);
  // Source and target are unrelated, so no map fits them exactly and the weights really influence
  // the result. With an exact fit any weights would give the same answer.
  const std::vector<double> source = randomPoints(rng, 8), target = randomPoints(rng, 8);
  const std::vector<double> weights = {1, 3, 2, 1, 4, 1, 2, 5};
  std::vector<double> repeatedSource, repeatedTarget;
  for (int i = 0; i < 8; ++i) {
    // A weight of 3 puts the pair in three times. The weights sum to 19, so the repeated lists
    // hold 19 points.
    for (int copy = 0; copy < weights[i]; ++copy) {
      repeatedSource.insert(repeatedSource.end(), &source[3 * i], &source[3 * i + 3]);
      repeatedTarget.insert(repeatedTarget.end(), &target[3 * i], &target[3 * i + 3]);
    }
  }
  const std::vector<double> ones(8, 1.0);
  for (const bool rotationOnly : {true, false}) {
    const Fit weighted = fit(source, target, rotationOnly, &weights);
    const Fit repeated = fit(repeatedSource, repeatedTarget, rotationOnly);
    EXPECT_LE((weighted.M - repeated.M).norm(), kTolerance);
    EXPECT_LE((weighted.t - repeated.t).norm(), kTolerance);
    const Fit plain = fit(source, target, rotationOnly);
    const Fit unit = fit(source, target, rotationOnly, &ones);
    // Exact equality is asked for because multiplying by 1.0 changes no bits. The repeated points
    // above are compared with a tolerance, since their sums are rounded in different steps.
    EXPECT_EQ(plain.M, unit.M);
    EXPECT_EQ(plain.t, unit.t);
  }
}

TEST(BestFitTransform, UnlistedPointsOnlyReceiveGoals) {
  auto rng = Orvane::test::seededEngine(24);
  const std::vector<double> source = randomPoints(rng, 9);
  const RowMatrix3 Q = randomRotation(rng);
  const Eigen::Vector3d v(1, 2, 3);
  std::vector<double> target = transformed(source, Q, v);
  // Points 1 and 7 are left out, so wild targets there change nothing.
  target[3] += 100;
  // Coordinates are packed by threes, so element 23 is 3 * 7 + 2, the z of point 7, just as
  // element 3 is the x of point 1.
  target[23] -= 50;
  const std::vector<int> listed = {0, 2, 3, 4, 5, 6, 8};
  for (const bool rotationOnly : {true, false}) {
    const Fit f = fit(source, target, rotationOnly, nullptr, listed);
    EXPECT_LE((f.M - Q).norm(), kTolerance);
    EXPECT_LE((f.t - v).norm(), kTolerance);
    // Goals are compared with the undisturbed map, not with target, because target still carries
    // the two wild values.
    EXPECT_LE(maxDifference(f.goals, transformed(source, Q, v)), kTolerance) << "every point gets a goal";
  }
}

TEST(BestFitTransform, WithoutTranslationTheTargetsAreTakenAboutTheSourceCentroid) {
  auto rng = Orvane::test::seededEngine(25);
  const std::vector<double> source = randomPoints(rng, 7);
  const RowMatrix3 Q = randomRotation(rng);
  const std::vector<double> target = transformed(source, Q, Eigen::Vector3d(5, -4, 2));
  for (const bool rotationOnly : {true, false}) {
    const Fit shifted = fit(source, target, rotationOnly, nullptr, {}, false);
    // The offsets of the source points from their centroid sum to zero, so a constant added to all
    // targets cancels in the sum of products that determines the map.
    EXPECT_LE((shifted.M - Q).norm(), kTolerance) << "a translation does not disturb the map";
    // The goals are then the mapped source points alone, without the shift (5, -4, 2).
    EXPECT_LE(maxDifference(shifted.goals, transformed(source, Q, Eigen::Vector3d::Zero())), kTolerance);
  }
}

TEST(BestFitTransform, BadInputIsRefused) {
  const std::vector<double> points(9, 1.0);
  double M[9], t[3];
  // Returns the exception text so that each refusal can be compared in one line. An exception of
  // another type is not caught and fails the test.
  const auto message = [&](int n, int count, const int* indices) {
    try {
      computeBestFitTransform(n, nullptr, points.data(), points.data(), M, t, count, indices, nullptr, true);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  // Index 0 is valid and 3 is the first one past the three points, which checks the upper limit
  // exactly.
  const int outside[2] = {0, 3};
  EXPECT_EQ(message(3, 2, outside), "computeBestFitTransform: index 3 is outside the 3 points");
  const int negative[1] = {-1};
  EXPECT_EQ(message(3, 1, negative), "computeBestFitTransform: index -1 is outside the 3 points");
  EXPECT_EQ(message(-1, 0, nullptr), "computeBestFitTransform: negative point count -1");
  EXPECT_EQ(message(3, -2, outside), "computeBestFitTransform: negative index count -2");
}

TEST(PolarDecomposition3x3, RotationsGiveIdentityAndProductReproducesInput) {
  auto rng = Orvane::test::seededEngine(26);
  RowMatrix3 R, S;
  const RowMatrix3 Q = randomRotation(rng);
  polarDecomposition3x3(Q.data(), R.data(), S.data());
  EXPECT_LE((R - Q).norm(), kTolerance);
  // A rotation has no stretch, so the symmetric factor is the identity.
  EXPECT_LE((S - RowMatrix3::Identity()).norm(), kTolerance);

  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    RowMatrix3 A;
    for (double& x : A.reshaped()) x = uniform(rng);
    polarDecomposition3x3(A.data(), R.data(), S.data());
    ASSERT_NEAR(R.determinant(), 1.0, kTolerance) << "trial " << trial;
    ASSERT_LE((R * R.transpose() - RowMatrix3::Identity()).norm(), kTolerance);
    // Exact symmetry is required, not symmetry up to rounding. The eigenvalue solver below reads
    // one triangle of S, so it would not notice a difference.
    ASSERT_EQ(S, S.transpose());
    ASSERT_LE((R * S - A).norm(), kTolerance);
    const Eigen::Vector3d lambda = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(S).eigenvalues();
    // R has determinant 1, so S takes over the sign of det A. A negative sign would also allow
    // three negative eigenvalues; the test demands that the reflection is put into a single
    // direction.
    ASSERT_EQ((lambda.array() < 0).count(), A.determinant() < 0 ? 1 : 0) << "trial " << trial;
  }
}

}  // namespace
