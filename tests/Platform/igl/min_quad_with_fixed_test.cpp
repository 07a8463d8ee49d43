// Oracle: a dense solve of the reduced system A_uu z_u = -(B_u + A_uk y);
// on a chain with both ends fixed, linear interpolation.
#include <igl/min_quad_with_fixed.h>

#include <limits>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "fixtures/Random.h"

namespace {

using Eigen::MatrixXd;
using Eigen::SparseMatrix;
using Eigen::VectorXi;

// Tests the two-step minimizer of a quadratic energy with some unknowns held fixed.
// igl::min_quad_with_fixed_precompute factors the matrix for a given set of fixed indices into a
// data object, and igl::min_quad_with_fixed_solve then combines that object with the linear term B
// and the fixed values Y to fill Z. A solve needs a successful precompute first. Results are
// compared with a closed form on a chain and a dense solve on random matrices, and refusals are
// checked through the returned bool.
const SparseMatrix<double> kNoEquations;
const MatrixXd kNoValues;

// Each link adds 1 to the diagonal at both ends and -1 at the two entries between them.
// setFromTriplets sums duplicates, so n = 5 has the diagonal 1, 2, 2, 2, 1. Rows sum to zero,
// which leaves the matrix singular until a vertex is fixed.
SparseMatrix<double> chainLaplacian(int n) {
  std::vector<Eigen::Triplet<double>> entries;
  for (int i = 0; i + 1 < n; ++i) {
    entries.emplace_back(i, i, 1.0);
    entries.emplace_back(i + 1, i + 1, 1.0);
    entries.emplace_back(i, i + 1, -1.0);
    entries.emplace_back(i + 1, i, -1.0);
  }
  SparseMatrix<double> A(n, n);
  A.setFromTriplets(entries.begin(), entries.end());
  return A;
}

TEST(MinQuadWithFixed, ChainWithFixedEndsInterpolatesLinearly) {
  constexpr int n = 11;
  const SparseMatrix<double> A = chainLaplacian(n);
  VectorXi known(2);
  // The last vertex is listed first on purpose of the check: rows of Y follow the order in known,
  // not the vertex order. Vertex 10 gets (3, -1) and vertex 0 gets (1, 0.5).
  known << n - 1, 0;
  MatrixXd Y(2, 2);
  Y << 3.0, -1.0, 1.0, 0.5;
  igl::min_quad_with_fixed_data<double> data;
  ASSERT_TRUE(igl::min_quad_with_fixed_precompute(A, known, kNoEquations, true, data));
  MatrixXd Z;
  ASSERT_TRUE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(n, 2), Y, kNoValues, Z));
  ASSERT_EQ(Z.rows(), n);
  ASSERT_EQ(Z.cols(), 2);
  for (int i = 0; i < n; ++i) {
    // Runs from 0 at vertex 0 to 1 at vertex 10. At i = 5 it is 0.5, and the expected row is (2,
    // -0.25).
    const double s = i / (n - 1.0);
    EXPECT_NEAR(Z(i, 0), 1.0 + s * (3.0 - 1.0), 1e-14) << i;
    EXPECT_NEAR(Z(i, 1), 0.5 + s * (-1.0 - 0.5), 1e-14) << i;
  }
}

TEST(MinQuadWithFixed, RandomProblemsMatchTheDenseReducedSolve) {
  auto rng = Orvane::test::seededEngine(321);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::bernoulli_distribution entry(0.15), isKnown(0.3);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 5 + trial;
    const bool pd = trial % 2 == 0;
    // Positive definite from a sparse factor; without `pd` an indefinite shift.
    MatrixXd R = MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) R(i, j) = entry(rng) ? unit(rng) : 0.0;
    }
    // R times its transpose has no negative eigenvalue, so adding the identity puts all of them at
    // 1 or above. The shift by 1.5 lowers that bound to -0.5.
    MatrixXd dense = R * R.transpose() + MatrixXd::Identity(n, n);
    if (!pd) dense -= 1.5 * MatrixXd::Identity(n, n);
    // A lopsided A: only its symmetric part counts.
    MatrixXd skew = MatrixXd::Zero(n, n);
    // The two entries cancel in the quadratic form, so the reference below can be built from dense
    // alone.
    skew(0, n - 1) = 0.25;
    skew(n - 1, 0) = -0.25;
    const SparseMatrix<double> A = (dense + skew).sparseView();
    std::vector<int> knownList, freeList;
    // Draws once per index and puts it in exactly one list. Both lists are ascending.
    for (int i = 0; i < n; ++i) (isKnown(rng) ? knownList : freeList).push_back(i);
    const VectorXi known = Eigen::Map<const VectorXi>(knownList.data(), static_cast<Eigen::Index>(knownList.size()));
    const MatrixXd B = MatrixXd::NullaryExpr(n, 3, [&] { return unit(rng); });
    const MatrixXd Y = MatrixXd::NullaryExpr(known.size(), 3, [&] { return unit(rng); });

    igl::min_quad_with_fixed_data<double> data;
    MatrixXd Z;
    const bool factored = igl::min_quad_with_fixed_precompute(A, known, kNoEquations, pd, data);
    MatrixXd Auu(freeList.size(), freeList.size()), Auk(freeList.size(), knownList.size());
    MatrixXd Bu(freeList.size(), 3);
    for (std::size_t i = 0; i < freeList.size(); ++i) {
      // Row i of the reduced system stands for vertex freeList[i], and the same mapping is used
      // when Z is compared.
      for (std::size_t j = 0; j < freeList.size(); ++j) Auu(i, j) = dense(freeList[i], freeList[j]);
      for (std::size_t j = 0; j < knownList.size(); ++j) Auk(i, j) = dense(freeList[i], knownList[j]);
      Bu.row(i) = B.row(freeList[i]);
    }
    // The skip comes before the check of factored because a nearly singular indefinite system may
    // rightly be refused. Positive definite trials are not skipped.
    if (!pd && std::abs(Auu.determinant()) < 1e-6) continue;  // too close to singular for a fair comparison
    ASSERT_TRUE(factored) << trial;
    ASSERT_TRUE(igl::min_quad_with_fixed_solve(data, B, Y, kNoValues, Z)) << trial;
    const MatrixXd expected = Auu.fullPivLu().solve(-(Bu + Auk * Y));
    for (std::size_t i = 0; i < freeList.size(); ++i) {
      EXPECT_LT((Z.row(freeList[i]) - expected.row(i)).cwiseAbs().maxCoeff(), 1e-12 * (1.0 + expected.cwiseAbs().maxCoeff()))
          << "trial " << trial << " row " << freeList[i];
    }
    for (std::size_t i = 0; i < knownList.size(); ++i) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(Z(knownList[i], c), Y(i, c)) << "known values come back exactly";
    }
  }
}

TEST(MinQuadWithFixed, BadInputIsRefused) {
  const SparseMatrix<double> A = chainLaplacian(5);
  VectorXi one(1);
  one << 2;
  // Uses a fresh data object per call, so its ready flag reflects this call alone and must agree
  // with the returned value.
  const auto precompute = [&](const SparseMatrix<double>& a, const VectorXi& known, const SparseMatrix<double>& Aeq,
                              bool pd) {
    igl::min_quad_with_fixed_data<double> data;
    const bool ok = igl::min_quad_with_fixed_precompute(a, known, Aeq, pd, data);
    EXPECT_EQ(ok, data.ready);
    return ok;
  };
  SparseMatrix<double> nonFinite = A;
  nonFinite.coeffRef(1, 1) = std::numeric_limits<double>::quiet_NaN();
  SparseMatrix<double> negative = -A;
  // With vertex 2 fixed, the remaining matrix is negative definite and thus invertible, so its
  // sign is the only reason to refuse it.
  negative.coeffRef(0, 0) -= 1.0;
  const VectorXi outside = (VectorXi(2) << 1, 5).finished(), below = (VectorXi(1) << -1).finished();
  const VectorXi repeated = (VectorXi(2) << 3, 3).finished();
  // The accepted baseline. Most calls below change one argument of it, which ties the refusal to
  // that argument.
  EXPECT_TRUE(precompute(A, one, kNoEquations, true));
  EXPECT_FALSE(precompute(SparseMatrix<double>(5, 4), one, kNoEquations, true)) << "not square";
  // One equation row is enough for a refusal, even though it stores no entries.
  EXPECT_FALSE(precompute(A, one, SparseMatrix<double>(1, 5), true)) << "equations";
  EXPECT_FALSE(precompute(A, outside, kNoEquations, true));
  EXPECT_FALSE(precompute(A, below, kNoEquations, true));
  EXPECT_FALSE(precompute(A, repeated, kNoEquations, true));
  EXPECT_FALSE(precompute(nonFinite, one, kNoEquations, true));
  EXPECT_FALSE(precompute(A, VectorXi(), kNoEquations, false)) << "nothing fixed: singular";
  for (const bool pd : {true, false}) EXPECT_FALSE(precompute(SparseMatrix<double>(5, 5), one, kNoEquations, pd)) << "zero";
  EXPECT_FALSE(precompute(negative, one, kNoEquations, true)) << "negative pivots";

  igl::min_quad_with_fixed_data<double> data;
  // Neither the 2 x 2 shape nor the value 7 fits a result for five unknowns, so a write or resize
  // by a refused solve would show.
  MatrixXd Z = MatrixXd::Constant(2, 2, 7.0);
  const MatrixXd kept = Z;
  EXPECT_FALSE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(5, 1), MatrixXd::Ones(1, 1), kNoValues, Z))
      << "not ready";
  ASSERT_TRUE(igl::min_quad_with_fixed_precompute(A, one, kNoEquations, true, data));
  const MatrixXd nan = MatrixXd::Constant(5, 1, std::numeric_limits<double>::quiet_NaN());
  // In turn: B with four rows for five unknowns, two rows of Y for one fixed index, Y with more
  // columns than B, a value for an equation that does not exist, and a NaN in B.
  EXPECT_FALSE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(4, 1), MatrixXd::Ones(1, 1), kNoValues, Z));
  EXPECT_FALSE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(5, 1), MatrixXd::Ones(2, 1), kNoValues, Z));
  EXPECT_FALSE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(5, 1), MatrixXd::Ones(1, 2), kNoValues, Z));
  EXPECT_FALSE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(5, 1), MatrixXd::Ones(1, 1), MatrixXd::Ones(1, 1), Z));
  EXPECT_FALSE(igl::min_quad_with_fixed_solve(data, nan, MatrixXd::Ones(1, 1), kNoValues, Z));
  EXPECT_EQ(Z, kept) << "a refused solve leaves Z as it was";
  // The refusals must leave data usable. With one vertex fixed at 1 and no linear term, the
  // minimum is the constant 1, where every link difference is zero.
  EXPECT_TRUE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(5, 1), MatrixXd::Ones(1, 1), kNoValues, Z));
  EXPECT_LT((Z.array() - 1.0).abs().maxCoeff(), 1e-14);
}

}  // namespace
