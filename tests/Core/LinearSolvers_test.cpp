#include "Core/LinearSolvers.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/RandomMatrix.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Orvane::test::checkFailureText;
using Orvane::test::randomMatrix;
using Orvane::IncrementalQR;

const double kEps = std::numeric_limits<double>::epsilon();

TEST(IncrementalQR, IndependentColumnsFactorExactly) {
  const MatrixXd A = randomMatrix(7, 4, 1051);
  IncrementalQR qr(7, 4, 1e-12);
  for (int j = 0; j < 4; ++j) qr.addColumn(A.col(j));
  EXPECT_EQ(qr.rank, 4);
  EXPECT_EQ(qr.columnCount, 4);
  const double tolerance = 16 * 7 * kEps;
  EXPECT_TRUE((qr.Q.transpose() * qr.Q).isApprox(MatrixXd::Identity(4, 4), tolerance));
  EXPECT_TRUE((qr.Q * qr.R).isApprox(A, tolerance));
  EXPECT_TRUE(qr.R.isUpperTriangular());
}

TEST(IncrementalQR, DependentColumnsKeepTheirCoordinatesOnly) {
  MatrixXd A = randomMatrix(5, 3, 1052);
  A.col(1) = 2 * A.col(0);  // no new direction
  IncrementalQR qr(5, 4, 1e-10);
  for (int j = 0; j < 3; ++j) qr.addColumn(A.col(j));
  EXPECT_EQ(qr.rank, 2);
  EXPECT_EQ(qr.columnCount, 3);
  // Column 1 of R holds only its coordinate along Q's first column.
  EXPECT_NEAR(qr.R(0, 1), 2 * qr.R(0, 0), 1e-14);
  EXPECT_EQ(qr.R(1, 1), 0.0);
  // Column 2 went into Q's second column.
  EXPECT_TRUE((qr.Q.leftCols(2) * qr.R.col(2).head(2)).isApprox(A.col(2), 1e-14));

  // With tolerance 0 only an exactly zero (or NaN) remainder is refused.
  IncrementalQR exact(3, 3, 0.0);
  exact.addColumn(VectorXd::Zero(3));
  exact.addColumn(VectorXd::Constant(3, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(exact.rank, 0);
  exact.addColumn(VectorXd::Unit(3, 1) * 1e-100);
  EXPECT_EQ(exact.rank, 1);
}

TEST(IncrementalQR, CapacityAndShapeErrors) {
  IncrementalQR qr(3, 2, 0.0);
  qr.addColumn(VectorXd::Unit(3, 0));
  qr.addColumn(VectorXd::Unit(3, 0));  // dependent columns count too
  EXPECT_EQ(checkFailureText([&] { qr.addColumn(VectorXd::Unit(3, 1)); }),
            "Out of capacity in incremental QR");
  IncrementalQR other(3, 2, 0.0);
  EXPECT_EQ(checkFailureText([&] { other.addColumn(VectorXd::Ones(4)); }),
            "Column of length 4 added to an incremental QR of 3 rows");
  EXPECT_EQ(other.columnCount, 0);
  EXPECT_EQ(checkFailureText([] { IncrementalQR(-1, 2, 0.0); }),
            "Incremental QR needs non-negative sizes, got -1 x 2");
}

void expectOrthonormalBasisOf(const MatrixXd& basis, const MatrixXd& A, int rank) {
  ASSERT_EQ(basis.rows(), A.rows());
  ASSERT_EQ(basis.cols(), rank);
  const double tolerance = 16 * A.rows() * kEps;
  EXPECT_TRUE((basis.transpose() * basis).isApprox(MatrixXd::Identity(rank, rank), tolerance));
  // Every column of A lies in the span: projecting onto it changes nothing.
  EXPECT_LE((basis * (basis.transpose() * A) - A).norm(), tolerance * (1 + A.norm()));
}

TEST(PivotedQR, BasisOfTheColumnSpace) {
  MatrixXd plane = randomMatrix(3, 3, 1061);
  plane.col(2) = plane.col(0) + plane.col(1);
  expectOrthonormalBasisOf(Orvane::pivotedQR(plane), plane, 2);

  // A 9 x 6 matrix of rank 3.
  const MatrixXd low = randomMatrix(9, 3, 1062) * randomMatrix(3, 6, 1063);
  expectOrthonormalBasisOf(Orvane::pivotedQR(low), low, 3);

  const MatrixXd full = randomMatrix(4, 7, 1064);
  expectOrthonormalBasisOf(Orvane::pivotedQR(full), full, 4);
}

TEST(PivotedQR, RankThresholdAndEmptyShapes) {
  struct Case {
    double second;
    int rank;
  };
  for (const Case c : {Case{5e-9, 1}, Case{1e-8, 1}, Case{2e-8, 2}}) {
    MatrixXd d = MatrixXd::Zero(3, 2);
    d(0, 0) = 1.0;
    d(1, 1) = c.second;
    EXPECT_EQ(Orvane::pivotedQR(d).cols(), c.rank) << c.second;
  }
  EXPECT_EQ(Orvane::pivotedQR(MatrixXd::Zero(4, 3)).cols(), 0);
  EXPECT_EQ(Orvane::pivotedQR(MatrixXd::Zero(4, 3)).rows(), 4);
  for (const auto& shape : {std::make_pair(4, 0), std::make_pair(0, 3)}) {
    const MatrixXd empty(shape.first, shape.second);
    const MatrixXd result = Orvane::pivotedQR(empty);
    EXPECT_EQ(result.rows(), shape.first);
    EXPECT_EQ(result.cols(), shape.second);
  }
}

TEST(PivotedQR, NonFiniteInputIsALapackError) {
  // Small, and tall enough to be factored block by block (NaN in the last block).
  for (const auto& shape : {std::make_pair(3, 3), std::make_pair(9000, 3)}) {
    MatrixXd bad = randomMatrix(shape.first, shape.second, 1065);
    bad(shape.first - 2, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(checkFailureText([&] { Orvane::pivotedQR(bad); }),
              "QR Factorization failed. dgeqp3 error code -4");
  }
}

// Tall matrices are factored by blocks of rows in parallel: a rank-deficient
// one with columns of very different scales still gives a basis of its
// column space, and the factors and singular values do not depend on the
// thread count.
TEST(PivotedQR, TallMatricesFactorByBlocks) {
  MatrixXd A = randomMatrix(9000, 6, 1066);
  A.col(2) *= 1e4;
  A.col(5) *= 1e-3;
  A.col(3) = A.col(0) - 2.0 * A.col(5);
  expectOrthonormalBasisOf(Orvane::pivotedQR(A), A, 5);
  const auto run = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      const MatrixXd Q = Orvane::pivotedQR(A);
      const Orvane::ThinSVD svd = Orvane::computeSingularValuesAndRightVectors(A);
      std::vector<double> values(Q.data(), Q.data() + Q.size());
      values.insert(values.end(), svd.s.data(), svd.s.data() + svd.s.size());
      values.insert(values.end(), svd.V.data(), svd.V.data() + svd.V.size());
      return values;
    });
  };
  EXPECT_EQ(run(Orvane::test::kFewThreads), run(Orvane::test::kManyThreads));
}

// The factors reproduce the matrix with orthonormal U and V and sorted
// singular values; empty shapes give empty factors; a NaN is LAPACK's
// illegal argument 5 (the matrix).
TEST(ComputeThinSVD, FactorsAndFailures) {
  for (const auto& shape : {std::make_pair(7, 4), std::make_pair(3, 6)}) {
    const MatrixXd A = randomMatrix(shape.first, shape.second, 1061);
    const Orvane::ThinSVD svd = Orvane::computeThinSVD(A);
    const int p = std::min(shape.first, shape.second);
    ASSERT_EQ(svd.U.cols(), p);
    ASSERT_EQ(svd.V.rows(), shape.second);
    ASSERT_EQ(svd.s.size(), p);
    const double tolerance = 16 * shape.first * shape.second * kEps;
    EXPECT_LT((svd.U * svd.s.asDiagonal() * svd.V.transpose() - A).norm(), tolerance * A.norm());
    EXPECT_TRUE((svd.U.transpose() * svd.U).isApprox(MatrixXd::Identity(p, p), tolerance));
    EXPECT_TRUE((svd.V.transpose() * svd.V).isApprox(MatrixXd::Identity(p, p), tolerance));
    for (int i = 1; i < p; ++i) EXPECT_GE(svd.s[i - 1], svd.s[i]);
  }
  const Orvane::ThinSVD empty = Orvane::computeThinSVD(MatrixXd(0, 3));
  EXPECT_EQ(empty.s.size(), 0);
  EXPECT_EQ(empty.U.rows(), 0);
  EXPECT_EQ(empty.V.rows(), 3);
  EXPECT_EQ(empty.V.cols(), 0);
  MatrixXd withNaN = randomMatrix(5, 3, 1062);
  withNaN(2, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(checkFailureText([&] { Orvane::computeThinSVD(withNaN); }),
            "LAPACK gesdd signaled illegal value in parameter 5");
}

// Without U: the singular values and right vectors of the full SVD (vectors
// up to sign), through the QR reduction for tall shapes and directly for
// square and wide ones; a rank-deficient matrix keeps its zero singular
// value; a NaN fails as in the full SVD.
TEST(ComputeThinSVD, SingularValuesAndRightVectorsWithoutU) {
  for (const auto& shape :
       {std::make_pair(200, 12), std::make_pair(9000, 12), std::make_pair(5, 5), std::make_pair(3, 6)}) {
    SCOPED_TRACE(shape.first);
    const bool tall = shape.first > shape.second;
    MatrixXd A = randomMatrix(shape.first, shape.second, 1063);
    if (tall) A.col(4) = 2.0 * A.col(1) - A.col(7);
    const Orvane::ThinSVD full = Orvane::computeThinSVD(A);
    const Orvane::ThinSVD svd = Orvane::computeSingularValuesAndRightVectors(A);
    const int p = std::min(shape.first, shape.second);
    EXPECT_EQ(svd.U.rows(), shape.first);
    EXPECT_EQ(svd.U.cols(), 0);
    ASSERT_EQ(svd.s.size(), p);
    ASSERT_EQ(svd.V.rows(), shape.second);
    ASSERT_EQ(svd.V.cols(), p);
    const double tolerance = 16 * shape.first * shape.second * kEps;
    EXPECT_LT((svd.s - full.s).norm(), tolerance * full.s[0]);
    if (tall) {
      EXPECT_LT(svd.s[p - 1], tolerance * full.s[0]);
    }
    for (int i = 0; i < p; ++i) {
      if (full.s[i] < 1e-6 * full.s[0]) continue;
      EXPECT_NEAR(std::fabs(svd.V.col(i).dot(full.V.col(i))), 1.0, 1e-9);
    }
  }
  for (const int rows : {40, 9000}) {
    MatrixXd withNaN = randomMatrix(rows, 3, 1064);
    withNaN(rows - 20, 1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(checkFailureText([&] { Orvane::computeSingularValuesAndRightVectors(withNaN); }),
              "LAPACK gesdd signaled illegal value in parameter 5");
  }
}

}  // namespace
