#pragma once
// Small dense factorizations: an orthonormal basis grown one column at a time
// (modified Gram-Schmidt), the orthonormal basis of a column space by QR
// with column pivoting, and the thin singular value decomposition.

#include <Eigen/Core>

namespace Orvane {

/// Q (rows x capacity) with orthonormal columns 0..rank-1 and R (capacity x
/// capacity) whose column j holds the coordinates of the j-th added column in
/// Q; upper triangular while every added column was independent.
class IncrementalQR {
public:
  /// `tolerance` is relative: a column counts as independent when what is left
  /// of it after removing its components along Q is longer than tolerance times
  /// its own length. Negative sizes raise a check failure.
  IncrementalQR(int rows, int capacity, double tolerance);

  /// Orthogonalizes `column` against Q and, when independent, appends it.
  /// A column beyond the capacity raises "Out of capacity in incremental QR";
  /// one whose length differs from the row count raises a check failure.
  /// With tolerance 0 a column is refused only when its remainder is exactly
  /// zero or not a number.
  void addColumn(Eigen::VectorXd column);

  Eigen::MatrixXd Q;
  Eigen::MatrixXd R;
  int rank = 0;         ///< columns of Q in use
  int columnCount = 0;  ///< columns added so far, independent or not
  double tolerance;
};

/// An orthonormal basis (A.rows() x k) of the column space of A, k its
/// numerical rank: diagonal entries of R above |R(0,0)| 1e-8 + 1e-16 count.
/// The input's column order is not kept. A with no rows or no columns comes
/// back unchanged; a zero matrix gives rows x 0. A LAPACK failure (also a NaN
/// entry) raises "QR Factorization failed. dgeqp3 error code {}". A tall A
/// is reduced block by block in parallel to its triangular factor, whose
/// pivoted QR then decides the pivoting and the rank; the result does not
/// depend on the thread count.
Eigen::MatrixXd pivotedQR(Eigen::MatrixXd A);

/// A = U diag(s) Vᵀ for an m x k matrix A: U m x p, s p values in decreasing
/// order, V k x p, p = min(m, k).
struct ThinSVD {
  Eigen::MatrixXd U;
  Eigen::VectorXd s;
  Eigen::MatrixXd V;
};

/// The thin SVD by LAPACK's divide and conquer (dgesdd), which consumes A.
/// With no rows or no columns the factors are empty. A LAPACK failure
/// throws "LAPACK gesdd signaled illegal value in parameter <i>" (a NaN
/// entry is reported this way) or "LAPACK gesdd did not converge"; a size
/// beyond int raises Orvane::narrowing_error.
ThinSVD computeThinSVD(Eigen::MatrixXd A);

/// s and V of A's thin SVD, U left empty (m x 0), with the failures of
/// computeThinSVD. A tall A is reduced to its triangular QR factor first
/// (by blocks of rows in parallel for a tall one, independently of the thread
/// count), which has A's singular values and right vectors, so that only a
/// k x k matrix is factored and no m x k factor is formed.
ThinSVD computeSingularValuesAndRightVectors(Eigen::MatrixXd A);

}  // namespace Orvane
