#pragma once
// Greedy sparse least squares over several right-hand sides at once: columns
// of A are chosen one at a time (the one most correlated with what is left of
// B), kept orthonormal in an incremental QR, until B is reproduced, the
// residual stalls or the column budget is spent.

#include <vector>

#include <Eigen/Core>

namespace Orvane {

struct ConstrainedLeastSquaresResult {
  /// Chosen column indices of A, in the order chosen.
  std::vector<int> columns;
  /// columns.size() x B.cols(): row i holds the weights of columns[i] for every
  /// right-hand side; 0 x 0 when nothing was chosen.
  Eigen::MatrixXd coefficients;
};

/// Chooses at most `maxColumns` columns of A (rows x k) that together best
/// reproduce the columns of B (rows x r), stopping once the squared residual is
/// at most tolerance |tolerance|, after six iterations in a row that lowered it
/// by no more than that, when the residual is not finite, or when no column is
/// left that could add a direction. Columns that are zero or not finite are
/// never chosen.
///
/// Row counts that differ raise "matrix dimension mismatch"; a negative
/// `maxColumns` raises a check failure.
ConstrainedLeastSquaresResult solveConstrainedLeastSquares(const Eigen::MatrixXd& A,
                                                           const Eigen::MatrixXd& B, int maxColumns,
                                                           double tolerance);

}  // namespace Orvane
