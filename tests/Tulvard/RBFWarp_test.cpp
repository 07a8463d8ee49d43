// Oracles: an affine target is reproduced by the affine part alone; with
// every vertex a centre the field interpolates the target; the constrained
// solve is checked against the bordered normal equations of a small
// full-rank problem.
#include "Tulvard/RBFWarp.h"

#include <algorithm>
#include <set>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using FastOrvane::PointList;

// Point i takes values 3i, 3i+1 and 3i+2 of a single draw, so point 2 reads values 6, 7 and 8. A
// different salt is passed by each test that needs its own points.
PointList randomPoints(int n, std::uint64_t salt) {
  const std::vector<double> u = Orvane::test::randomValues(3 * static_cast<std::size_t>(n), 1.0, salt);
  PointList points;
  for (int i = 0; i < n; ++i) points.emplace_back(u[3 * i], u[3 * i + 1], u[3 * i + 2]);
  return points;
}

// Turns the out-parameter of evaluateRBF into a return value, so a field value can stand directly
// inside an assertion.
Eigen::Vector3d field(const Eigen::Vector3d& p, const Eigen::MatrixXd& weights, const PointList& centers) {
  Eigen::Vector3d out;
  FastOrvane::evaluateRBF(p, weights, centers, out);
  return out;
}

TEST(RBFWarp, ATranslatedTargetIsTheTranslationEverywhere) {
  const PointList source = Orvane::test::sphereGrid(12, 7, 1.0).positions;
  PointList target = source;
  const Eigen::Vector3d shift(0.3, -2.0, 1.5);
  for (Eigen::Vector3d& p : target) p += shift;
  std::vector<std::uint64_t> indices;
  const PointList centers = FastOrvane::selectKernelCenters(source, target, 10, &indices);
  // The displacement is the same at every vertex, so whatever centres were picked, the fitted
  // field must reduce to the shift. The result has one row per output coordinate and one column
  // per centre, followed by four affine columns.
  const Eigen::MatrixXd weights = FastOrvane::computeRBFWeights(centers, source, target, 0.0);
  ASSERT_EQ(weights.rows(), 3);
  ASSERT_EQ(weights.cols(), static_cast<Eigen::Index>(centers.size()) + 4);
  // The probe points are drawn independently of the sphere, so this checks the field away from the
  // vertices it was fitted to.
  for (const Eigen::Vector3d& p : randomPoints(100, 1)) EXPECT_LE((field(p, weights, centers) - (p + shift)).norm(), 1e-8);
}

TEST(RBFWarp, IdenticalCagesGiveTheIdentityWithoutCentres) {
  const PointList cage = Orvane::test::boxMesh(Eigen::Vector3d::Constant(-1), Eigen::Vector3d::Constant(1)).positions;
  // Starts with a stale entry, so the emptiness check below shows that the call clears the vector
  // and does not merely leave it alone.
  std::vector<std::uint64_t> indices{7};
  const PointList centers = FastOrvane::selectKernelCenters(cage, cage, 3, &indices);
  EXPECT_TRUE(centers.empty());
  EXPECT_TRUE(indices.empty());
  const Eigen::MatrixXd weights = FastOrvane::computeRBFWeights(centers, cage, cage, 0.0);
  for (const Eigen::Vector3d& p : randomPoints(20, 2)) EXPECT_LE((field(p, weights, centers) - p).norm(), 1e-12);
}

TEST(RBFWarp, EveryVertexACentreInterpolatesABentTarget) {
  const PointList source = Orvane::test::sphereGrid(10, 6, 1.0).positions;
  PointList target = source;
  // The square, sine and product terms are not affine, so the kernels have to carry part of this
  // displacement. The right-hand side is built from the old p before it is added.
  for (Eigen::Vector3d& p : target) p += Eigen::Vector3d(0.2 * p.y() * p.y(), std::sin(p.x()), 0.1 * p.z() * p.x());
  std::vector<std::uint64_t> indices;
  // The request exceeds the vertex count, so every vertex must come back, and in source order
  // rather than in farthest-point order.
  const PointList centers = FastOrvane::selectKernelCenters(source, target, 1000, &indices);
  ASSERT_EQ(centers.size(), source.size());
  for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], i);
  const Eigen::MatrixXd weights = FastOrvane::computeRBFWeights(centers, source, target, 0.0);
  for (std::size_t i = 0; i < source.size(); ++i) EXPECT_LE((field(source[i], weights, centers) - target[i]).norm(), 1e-8) << i;
  // The kernel weights carry no affine part.
  const Eigen::MatrixXd moments = weights.leftCols(static_cast<Eigen::Index>(centers.size())) *
                                  FastOrvane::homogeneousColumns(centers).transpose();
  // Each entry sums one coordinate's kernel weights against one homogeneous coordinate of the
  // centres. Near zero means that the weights cancel against constant and linear functions.
  EXPECT_LE(moments.cwiseAbs().maxCoeff(), 1e-8);
}

TEST(RBFWarp, KernelsComeFromFiveTimesAsManyFarthestCandidates) {
  const PointList source = randomPoints(1000, 3);
  PointList target = source;
  for (Eigen::Vector3d& p : target) p += 0.1 * Eigen::Vector3d(p.y() * p.z(), p.x() * p.x(), std::cos(3 * p.y()));
  // 250 is five times the 50 kernels requested below; the membership check relies on the selection
  // drawing from this same sampling.
  const std::vector<std::uint64_t> candidates = FastOrvane::farthestPointSampling(source, 250);
  ASSERT_EQ(candidates.size(), 250u);
  EXPECT_EQ(candidates[0], 0u);
  EXPECT_EQ(std::set<std::uint64_t>(candidates.begin(), candidates.end()).size(), 250u);
  const std::vector<std::uint64_t> chosen = FastOrvane::selectKernelIndices(source, target, 50);
  // 50 is an upper limit, so a selection that stops early also passes.
  EXPECT_LE(chosen.size(), 50u);
  EXPECT_GT(chosen.size(), 0u);
  for (const std::uint64_t i : chosen) EXPECT_NE(std::find(candidates.begin(), candidates.end(), i), candidates.end());
  // Each farthest step takes the point farthest from those before it.
  for (std::size_t s = 1; s < 20; ++s) {
    // Brute-force reference: the largest squared distance from any source point to its nearest
    // among the first s candidates. Squaring keeps the order, so no root is needed.
    double best = -1;
    for (const Eigen::Vector3d& p : source) {
      double nearest = 1e300;
      for (std::size_t t = 0; t < s; ++t) nearest = std::min(nearest, (p - source[candidates[t]]).squaredNorm());
      best = std::max(best, nearest);
    }
    double taken = 1e300;
    for (std::size_t t = 0; t < s; ++t)
      taken = std::min(taken, (source[candidates[s]] - source[candidates[t]]).squaredNorm());
    // Compares distances, not indices, so a tie between two equally far points may go either way.
    // Exact equality works because both sides evaluate the same expression on the same points.
    EXPECT_EQ(taken, best) << s;
  }
  // The sampling must not depend on how the work is divided, including which point wins a tie.
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return FastOrvane::farthestPointSampling(source, 250); });
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return FastOrvane::farthestPointSampling(source, 250); });
  EXPECT_EQ(few, candidates);
  EXPECT_EQ(many, candidates);
  // Coincident points: index 0 comes again once nothing new is left.
  const PointList twice{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
  // After 0 and 1, point 2 coincides with point 0, so all distances are zero. The result still has
  // the three entries asked for.
  EXPECT_EQ(FastOrvane::farthestPointSampling(twice, 3), (std::vector<std::uint64_t>{0, 1, 0}));
  EXPECT_TRUE(FastOrvane::farthestPointSampling({}, 3).empty());
}

TEST(RBFWarp, ConstrainedLeastSquaresMatchesTheBorderedNormalEquations) {
  auto rng = Orvane::test::seededEngine(5);
  std::normal_distribution<double> normal;
  const auto random = [&](int r, int c) {
    Eigen::MatrixXd M(r, c);
    for (int j = 0; j < c; ++j) {
      for (int i = 0; i < r; ++i) M(i, j) = normal(rng);
    }
    return M;
  };
  // Twelve equations in six unknowns, with two right-hand sides and two constraints C X = D. The
  // matrices draw from one engine in this order, so reordering them changes the problem.
  const Eigen::MatrixXd A = random(12, 6), B = random(12, 2), C = random(2, 6), D = random(2, 2);
  const Eigen::MatrixXd X = FastOrvane::solveEqualityConstrainedLeastSquares(A, B, C, D, 1e-12);
  // Six unknowns plus two Lagrange multipliers give the 8 by 8 system; its lower right 2 by 2
  // block stays zero.
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(8, 8), rhs(8, 2);
  K.topLeftCorner(6, 6) = A.transpose() * A;
  K.topRightCorner(6, 2) = C.transpose();
  K.bottomLeftCorner(2, 6) = C;
  rhs << A.transpose() * B, D;
  // The zero block makes K indefinite, so a Cholesky solve would not do. The last two solution
  // rows are the multipliers and are dropped.
  const Eigen::MatrixXd expected = K.fullPivLu().solve(rhs).topRows(6);
  EXPECT_LE((X - expected).cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_THROW(FastOrvane::solveEqualityConstrainedLeastSquares(A, B.topRows(3), C, D, 1e-12), std::runtime_error);
  Eigen::Vector3d out;
  // Without centres the weights need exactly the four affine columns, so five do not fit.
  EXPECT_THROW(FastOrvane::evaluateRBF(Eigen::Vector3d::Zero(), Eigen::MatrixXd::Zero(3, 5), {}, out), std::runtime_error);
  const PointList cage = Orvane::test::boxMesh(Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()).positions;
  PointList shorter = cage;
  shorter.pop_back();
  EXPECT_THROW(FastOrvane::computeRBFWeights({}, cage, shorter, 0.0), std::runtime_error);
}

}  // namespace
