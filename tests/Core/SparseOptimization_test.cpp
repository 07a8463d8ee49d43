#include "Core/SparseOptimization.h"

#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include <Eigen/QR>
#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/RandomMatrix.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Orvane::test::checkFailureText;
using Orvane::test::randomMatrix;
using Orvane::ConstrainedLeastSquaresResult;
using Orvane::solveConstrainedLeastSquares;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

MatrixXd chosenColumns(const MatrixXd& A, const std::vector<int>& columns) {
  MatrixXd out(A.rows(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) out.col(i) = A.col(columns[i]);
  return out;
}

// Oracle: the same greedy pursuit written directly: after each pick the
// residual is recomputed from a fresh least-squares fit of all columns chosen
// so far, and the next pick maximises the squared correlation of the
// normalised column with the residual.
std::vector<int> greedyByRefitting(const MatrixXd& A, const MatrixXd& B, int count) {
  std::vector<int> chosen;
  MatrixXd E = B;
  for (int i = 0; i < count; ++i) {
    int best = -1;
    double bestScore = -1;
    for (int j = 0; j < A.cols(); ++j) {
      if (std::find(chosen.begin(), chosen.end(), j) != chosen.end()) continue;
      const double score = (A.col(j).transpose() * E).squaredNorm() / A.col(j).squaredNorm();
      if (score > bestScore) {
        best = j;
        bestScore = score;
      }
    }
    chosen.push_back(best);
    const MatrixXd As = chosenColumns(A, chosen);
    E = B - As * As.colPivHouseholderQr().solve(B);
  }
  return chosen;
}

TEST(ConstrainedLeastSquares, PicksGreedilyAndFitsTheChosenColumnsBest) {
  const MatrixXd A = randomMatrix(30, 12, 1081), B = randomMatrix(30, 3, 1082);
  const ConstrainedLeastSquaresResult r = solveConstrainedLeastSquares(A, B, 5, 0.0);
  EXPECT_EQ(r.columns, greedyByRefitting(A, B, 5));
  ASSERT_EQ(r.coefficients.rows(), 5);
  ASSERT_EQ(r.coefficients.cols(), 3);
  const MatrixXd As = chosenColumns(A, r.columns);
  const MatrixXd best = As.colPivHouseholderQr().solve(B);
  EXPECT_TRUE(r.coefficients.isApprox(best, 1e-12)) << r.coefficients << "\n\n" << best;
}

TEST(ConstrainedLeastSquares, SquareInvertibleSystemIsReproduced) {
  const MatrixXd A = randomMatrix(6, 6, 1083), B = randomMatrix(6, 2, 1084);
  const ConstrainedLeastSquaresResult r = solveConstrainedLeastSquares(A, B, 10, 0.0);
  EXPECT_EQ(r.columns.size(), 6u);
  EXPECT_EQ(std::set<int>(r.columns.begin(), r.columns.end()).size(), 6u);  // none twice
  EXPECT_TRUE((chosenColumns(A, r.columns) * r.coefficients).isApprox(B, 1e-12));
}

TEST(ConstrainedLeastSquares, StopsOnceTheResidualIsWithinTheTolerance) {
  // B lies in the span of columns 2 and 5.
  const MatrixXd A = randomMatrix(10, 8, 1085);
  MatrixXd B(10, 1);
  B.col(0) = 3 * A.col(2) - A.col(5);
  const ConstrainedLeastSquaresResult r = solveConstrainedLeastSquares(A, B, 8, 1e-6);
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_EQ(std::set<int>(r.columns.begin(), r.columns.end()), (std::set<int>{2, 5}));
  EXPECT_TRUE((chosenColumns(A, r.columns) * r.coefficients).isApprox(B, 1e-12));
}

TEST(ConstrainedLeastSquares, NothingToChoose) {
  const MatrixXd A = randomMatrix(4, 3, 1086);
  struct Case {
    const char* name;
    MatrixXd A, B;
    int maxColumns;
  };
  const Case cases[] = {
      {"no budget", A, randomMatrix(4, 2, 1087), 0},
      {"zero right-hand side", A, MatrixXd::Zero(4, 2), 3},
      {"no right-hand side", A, MatrixXd(4, 0), 3},
      {"no columns", MatrixXd(4, 0), randomMatrix(4, 1, 1088), 3},
      {"no rows", MatrixXd(0, 3), MatrixXd(0, 2), 3},
      {"infinite right-hand side", A, MatrixXd::Constant(4, 1, kInf), 3},
      {"NaN right-hand side", A, MatrixXd::Constant(4, 1, kNaN), 3},
  };
  for (const Case& c : cases) {
    const ConstrainedLeastSquaresResult r =
        solveConstrainedLeastSquares(c.A, c.B, c.maxColumns, 0.0);
    EXPECT_TRUE(r.columns.empty()) << c.name;
    EXPECT_EQ(r.coefficients.rows(), 0) << c.name;
    EXPECT_EQ(r.coefficients.cols(), 0) << c.name;
  }
}

TEST(ConstrainedLeastSquares, TiesGoToTheLowerIndex) {
  MatrixXd A(2, 3);
  A << 0, 1, 0,  //
      1, 0, 1;
  MatrixXd B(2, 1);
  B << 1, 1;
  const ConstrainedLeastSquaresResult r = solveConstrainedLeastSquares(A, B, 1, 0.0);
  EXPECT_EQ(r.columns, std::vector<int>{0});
  EXPECT_DOUBLE_EQ(r.coefficients(0, 0), 1.0);
}

// A zero or non-finite column would score NaN (or win with an infinite score)
// and then give the factorization no new column; such columns are skipped.
TEST(ConstrainedLeastSquares, ZeroAndNonFiniteColumnsAreNeverChosen) {
  MatrixXd A = randomMatrix(5, 6, 1089);
  A.col(0).setZero();
  A.col(2).setConstant(kNaN);
  A.col(4)(3) = kInf;
  A.col(5).setConstant(1e-170);  // its squared length underflows to zero
  const MatrixXd B = A.col(1) * 2.0 + A.col(3);
  const ConstrainedLeastSquaresResult r = solveConstrainedLeastSquares(A, B, 6, 0.0);
  for (const int c : r.columns) EXPECT_TRUE(c == 1 || c == 3) << c;
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_TRUE((chosenColumns(A, r.columns) * r.coefficients).isApprox(B, 1e-12));
  EXPECT_TRUE(r.coefficients.allFinite());

  MatrixXd allBad(3, 2);
  allBad.col(0).setZero();
  allBad.col(1).setConstant(kNaN);
  EXPECT_TRUE(solveConstrainedLeastSquares(allBad, MatrixXd::Ones(3, 1), 2, 0.0).columns.empty());
}

// A chosen column that adds no direction (here a repeat of a chosen one, whose
// remainder is exactly zero) ends the selection before it is used.
TEST(ConstrainedLeastSquares, StopsWhenAChosenColumnAddsNoDirection) {
  MatrixXd A(3, 2);
  A << 1, 1,  //
      0, 0,   //
      0, 0;
  MatrixXd B(3, 1);
  B << 1, 1, 0;
  const ConstrainedLeastSquaresResult r = solveConstrainedLeastSquares(A, B, 2, 0.0);
  EXPECT_EQ(r.columns, std::vector<int>{0});
  ASSERT_EQ(r.coefficients.rows(), 1);
  EXPECT_EQ(r.coefficients(0, 0), 1.0);
}

TEST(ConstrainedLeastSquares, BadArguments) {
  auto solve = [](int bRows, int maxColumns) {
    return checkFailureText(
        [&] { solveConstrainedLeastSquares(MatrixXd(4, 2), MatrixXd(bRows, 1), maxColumns, 0.0); });
  };
  EXPECT_EQ(solve(5, 1), "matrix dimension mismatch");
  EXPECT_EQ(solve(4, -1), "maxColumns must not be negative, got -1");
  // A budget far beyond the problem allocates only what the problem can use.
  const MatrixXd A = randomMatrix(3, 2, 1090), B = randomMatrix(3, 1, 1091);
  EXPECT_EQ(solveConstrainedLeastSquares(A, B, INT_MAX, 0.0).columns.size(), 2u);
}

}  // namespace
