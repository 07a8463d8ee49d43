#include "Core/SparseOptimization.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/ErrorHandling.h"
#include "Core/LinearSolvers.h"

namespace Orvane {

ConstrainedLeastSquaresResult solveConstrainedLeastSquares(const Eigen::MatrixXd& A,
                                                           const Eigen::MatrixXd& B, int maxColumns,
                                                           double tolerance) {
  ORVANE_CHECK(A.rows() == B.rows(), "matrix dimension mismatch");
  const int rows = narrow<int>(A.rows());
  ORVANE_CHECK(maxColumns >= 0, "maxColumns must not be negative, got {}", maxColumns);
  const Eigen::Index numColumns = A.cols();
  const double h = tolerance * std::abs(tolerance);

  // The selection stops before it holds more columns than A has rows or
  // columns, so the storage never needs more room than that, whatever the
  // caller's budget.
  const int capacity = static_cast<int>(
      std::min<Eigen::Index>({Eigen::Index{maxColumns}, Eigen::Index{rows}, numColumns}));
  ConstrainedLeastSquaresResult result;
  result.columns.reserve(capacity);
  IncrementalQR qr(rows, capacity, 0.0);
  Eigen::MatrixXd E = B;

  // A zero or non-finite column has no usable direction and a NaN score; it
  // must never be picked, or the factorization gains no column for it.
  Eigen::VectorXd weight(numColumns);
  std::vector<char> candidate(numColumns);
  for (Eigen::Index j = 0; j < numColumns; ++j) {
    const double squaredLength = A.col(j).squaredNorm();
    weight[j] = 1.0 / squaredLength;
    candidate[j] = squaredLength > 0.0 && std::isfinite(squaredLength) && std::isfinite(weight[j]);
  }

  Eigen::MatrixXd C = A.transpose() * E;  // kept equal to A^T E
  Eigen::MatrixXd S(capacity, B.cols());  // coordinates of B in the basis Q
  Eigen::VectorXd correlation(numColumns), projected(numColumns);
  double previous = std::numeric_limits<double>::infinity();
  int stall = 0;

  for (int i = 0; i < maxColumns; ++i) {
    const double N = E.squaredNorm();
    stall = previous <= N + h ? stall + 1 : 0;
    if (N <= h) break;
    const auto chosen = static_cast<Eigen::Index>(result.columns.size());
    if (chosen == rows || chosen == numColumns) break;
    if (!std::isfinite(N)) break;
    if (stall > 5) break;

    // Highest score wins, the lowest index on a tie; NaN scores never win.
    correlation = C.rowwise().squaredNorm();
    Eigen::Index p = -1;
    double best = 0.0;
    for (Eigen::Index j = 0; j < numColumns; ++j) {
      if (!candidate[j]) continue;
      const double score = weight[j] * correlation[j];
      if (std::isnan(score)) continue;
      if (p < 0 || score > best) {
        p = j;
        best = score;
      }
    }
    if (p < 0) break;
    candidate[p] = 0;

    const int rankBefore = qr.rank;
    qr.addColumn(A.col(p));
    // A column that adds no direction leaves Q without a column i: stop here.
    if (qr.rank == rankBefore) break;
    result.columns.push_back(static_cast<int>(p));

    const auto q = qr.Q.col(i);
    S.row(i).noalias() = q.transpose() * E;
    E.noalias() -= q * S.row(i);
    projected.noalias() = A.transpose() * q;
    C.noalias() -= projected * S.row(i);
    previous = N;
  }

  const auto n = static_cast<Eigen::Index>(result.columns.size());
  if (n > 0) {
    result.coefficients =
        qr.R.topLeftCorner(n, n).triangularView<Eigen::Upper>().solve(S.topRows(n));
  } else {
    result.coefficients.resize(0, 0);
  }
  return result;
}

}  // namespace Orvane
