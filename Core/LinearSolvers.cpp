#include "Core/LinearSolvers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/QR>
#include <lapacke.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

Eigen::MatrixXd zeroMatrix(int rows, int cols) {
  ORVANE_CHECK(rows >= 0 && cols >= 0, "Incremental QR needs non-negative sizes, got {} x {}", rows,
               cols);
  return Eigen::MatrixXd::Zero(rows, cols);
}

// Rows per block of a tall QR. Fixed, so that the factors do not depend on
// the thread count; the last block also takes the remainder.
constexpr int kTallBlockRows = 2048;

// What LAPACK's argument checks report for a NaN in the matrix (argument 4).
constexpr lapack_int kNaNMatrixArgument = -4;

bool isTall(int m, int k) { return m >= 2 * kTallBlockRows && 4 * k <= kTallBlockRows; }

// A = diag(Q_b) Q_s R for a tall m x k A: each fixed block of rows factored
// on its own, in parallel, then the blocks' k x k triangles stacked in block
// order and factored once. The orthogonal factors stay implicit. The blocks
// are small, so they are factored here rather than by LAPACK, whose own
// threads would contend with the blocks'.
class TallQR {
public:
  /// Factors A in place.
  explicit TallQR(Eigen::MatrixXd& A)
      : m_(narrow<int>(A.rows())), k_(narrow<int>(A.cols())), blocks_(m_ / kTallBlockRows),
        factors_(static_cast<std::size_t>(blocks_)) {
    Eigen::MatrixXd stacked(static_cast<Eigen::Index>(blocks_) * k_, k_);
    std::vector<char> nans(static_cast<std::size_t>(blocks_), 0);
    tbb::parallel_for(0, blocks_, [&](int b) {
      const auto slot = static_cast<std::size_t>(b);
      Eigen::Ref<Eigen::MatrixXd> rows = A.middleRows(first(b), rows_(b));
      nans[slot] = rows.hasNaN();
      if (nans[slot]) return;
      factors_[slot] = std::make_unique<BlockQR>(rows);
      stacked.middleRows(static_cast<Eigen::Index>(b) * k_, k_) =
          factors_[slot]->matrixQR().topRows(k_).triangularView<Eigen::Upper>();
    });
    hasNaN_ = std::find(nans.begin(), nans.end(), 1) != nans.end();
    if (!hasNaN_) stacked_.compute(stacked);
  }

  bool hasNaN() const { return hasNaN_; }
  /// All NaN when A holds a NaN.
  Eigen::MatrixXd R() const {
    if (hasNaN_) return Eigen::MatrixXd::Constant(k_, k_, std::numeric_limits<double>::quiet_NaN());
    return stacked_.matrixQR().topRows(k_).triangularView<Eigen::Upper>();
  }

  /// Q X for a k x c X (m x c): the stacked factor applied to [X; 0], then
  /// each block's factor to its slice, in parallel.
  Eigen::MatrixXd timesQ(const Eigen::MatrixXd& X) const {
    const Eigen::Index c = X.cols();
    Eigen::MatrixXd Z = Eigen::MatrixXd::Zero(stacked_.rows(), c);
    Z.topRows(k_) = X;
    Z.applyOnTheLeft(stacked_.householderQ());
    Eigen::MatrixXd out(m_, c);
    tbb::parallel_for(0, blocks_, [&](int b) {
      auto slice = out.middleRows(first(b), rows_(b));
      slice.setZero();
      slice.topRows(k_) = Z.middleRows(static_cast<Eigen::Index>(b) * k_, k_);
      slice.applyOnTheLeft(factors_[static_cast<std::size_t>(b)]->householderQ());
    });
    return out;
  }

private:
  using BlockQR = Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>>;
  int first(int b) const { return b * kTallBlockRows; }
  int rows_(int b) const { return b + 1 < blocks_ ? kTallBlockRows : m_ - first(b); }

  int m_, k_, blocks_;
  std::vector<std::unique_ptr<BlockQR>> factors_;
  Eigen::HouseholderQR<Eigen::MatrixXd> stacked_;
  bool hasNaN_ = false;
};

// The orthonormal factor of A's column-pivoted QR for tall A: the pivoting
// only depends on AᵀA = RᵀR, so R's pivoted QR R P = Q' R' gives
// A P = (Q Q') R'. Same rank rule and failures as pivotedQR.
Eigen::MatrixXd tallPivotedQR(Eigen::MatrixXd& A) {
  const int m = narrow<int>(A.rows()), n = narrow<int>(A.cols());
  const TallQR qr(A);
  ORVANE_CHECK(!qr.hasNaN(), "QR Factorization failed. dgeqp3 error code {}", kNaNMatrixArgument);
  Eigen::MatrixXd R = qr.R();
  std::vector<lapack_int> jpvt(static_cast<std::size_t>(n), 0);
  std::vector<double> tau(static_cast<std::size_t>(n));
  const lapack_int info = LAPACKE_dgeqp3(LAPACK_COL_MAJOR, n, n, R.data(), n, jpvt.data(), tau.data());
  ORVANE_CHECK(info == 0, "QR Factorization failed. dgeqp3 error code {}", info);
  const double threshold = std::abs(R(0, 0)) * 1e-8 + 1e-16;
  std::ptrdiff_t count = 0;
  for (int i = 0; i < n; ++i)
    if (std::abs(R(i, i)) > threshold) ++count;
  const int k = narrow<int>(count);
  if (k == 0) return Eigen::MatrixXd(m, 0);
  const lapack_int orgqrInfo = LAPACKE_dorgqr(LAPACK_COL_MAJOR, n, k, k, R.data(), n, tau.data());
  ORVANE_CHECK(orgqrInfo == 0, "QR Factorization failed. dorgqr error code {}", orgqrInfo);
  return qr.timesQ(R.leftCols(k));
}

}  // namespace

IncrementalQR::IncrementalQR(int rows, int capacity, double tol)
    : Q(zeroMatrix(rows, capacity)), R(zeroMatrix(capacity, capacity)), tolerance(tol) {}

void IncrementalQR::addColumn(Eigen::VectorXd v) {
  const bool resizeCond = columnCount >= R.cols();
  ORVANE_CHECK(!resizeCond, "Out of capacity in incremental QR");
  ORVANE_CHECK(v.size() == Q.rows(), "Column of length {} added to an incremental QR of {} rows",
               v.size(), Q.rows());
  const double b = v.squaredNorm();
  for (int i = 0; i < rank; ++i) {
    const double g = Q.col(i).dot(v);
    R(i, columnCount) = g;
    v -= g * Q.col(i);
  }
  const double d = v.norm();
  if (d > std::sqrt(b) * tolerance) {
    const bool resizeCondQ = rank >= Q.cols(), resizeCondR = rank >= R.rows();
    ORVANE_CHECK(!(resizeCondQ || resizeCondR), "Out of capacity in incremental QR");
    Q.col(rank) = v / d;
    R(rank, columnCount) = d;
    ++rank;
  }
  ++columnCount;
}

Eigen::MatrixXd pivotedQR(Eigen::MatrixXd A) {
  const int m = narrow<int>(A.rows()), n = narrow<int>(A.cols());
  if (std::min(m, n) == 0) return A;
  if (isTall(m, n)) return tallPivotedQR(A);
  std::vector<lapack_int> jpvt(n, 0);
  std::vector<double> tau(std::min(m, n));
  const lapack_int info = LAPACKE_dgeqp3(LAPACK_COL_MAJOR, m, n, A.data(), m, jpvt.data(), tau.data());
  ORVANE_CHECK(info == 0, "QR Factorization failed. dgeqp3 error code {}", info);

  // Pivoting orders |R(i,i)| decreasingly, so the kept directions lead.
  const double threshold = std::abs(A(0, 0)) * 1e-8 + 1e-16;
  std::ptrdiff_t count = 0;
  for (int i = 0; i < std::min(m, n); ++i)
    if (std::abs(A(i, i)) > threshold) ++count;
  const int k = narrow<int>(count);
  if (k > 0) {
    const lapack_int orgqrInfo = LAPACKE_dorgqr(LAPACK_COL_MAJOR, m, k, k, A.data(), m, tau.data());
    ORVANE_CHECK(orgqrInfo == 0, "QR Factorization failed. dorgqr error code {}", orgqrInfo);
  }
  A.conservativeResize(m, k);
  return A;
}

ThinSVD computeThinSVD(Eigen::MatrixXd A) {
  const int m = narrow<int>(A.rows()), k = narrow<int>(A.cols());
  const int p = std::min(m, k);
  ThinSVD svd{Eigen::MatrixXd(m, p), Eigen::VectorXd(p), Eigen::MatrixXd(k, p)};
  if (p == 0) return svd;
  Eigen::MatrixXd Vt(p, k);
  const lapack_int info = LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'S', m, k, A.data(), m, svd.s.data(), svd.U.data(), m,
                                         Vt.data(), p);
  if (info < 0) throwCheckFailure("info == 0", "LAPACK gesdd signaled illegal value in parameter " + std::to_string(-info));
  if (info > 0) throwCheckFailure("info == 0", "LAPACK gesdd did not converge");
  svd.V = Vt.transpose();
  return svd;
}

ThinSVD computeSingularValuesAndRightVectors(Eigen::MatrixXd A) {
  const int m = narrow<int>(A.rows()), k = narrow<int>(A.cols());
  if (m <= k) {
    ThinSVD svd = computeThinSVD(std::move(A));
    svd.U.resize(m, 0);
    return svd;
  }
  if (isTall(m, k)) {
    const TallQR qr(A);
    // A NaN in R is reported by the SVD as computeThinSVD reports one in A.
    ThinSVD svd = computeThinSVD(qr.R());
    svd.U.resize(m, 0);
    return svd;
  }
  // A = QR. The work routine leaves a NaN in place, so that the SVD of R
  // reports it as computeThinSVD does for A.
  std::vector<double> tau(static_cast<std::size_t>(k));
  double workSize = 0.0;
  lapack_int info = LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, m, k, A.data(), m, tau.data(), &workSize, -1);
  if (info == 0) {
    std::vector<double> work(std::max<std::size_t>(1, static_cast<std::size_t>(workSize)));
    info = LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, m, k, A.data(), m, tau.data(), work.data(),
                               narrow<lapack_int>(work.size()));
  }
  if (info != 0) throwCheckFailure("info == 0", "QR Factorization failed. dgeqrf error code " + std::to_string(info));
  const Eigen::MatrixXd R = A.topRows(k).triangularView<Eigen::Upper>();
  ThinSVD svd = computeThinSVD(R);
  svd.U.resize(m, 0);
  return svd;
}

}  // namespace Orvane
