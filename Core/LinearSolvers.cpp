#include "Core/LinearSolvers.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <lapacke.h>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

Eigen::MatrixXd zeroMatrix(int rows, int cols) {
  ORVANE_CHECK(rows >= 0 && cols >= 0, "Incremental QR needs non-negative sizes, got {} x {}", rows,
               cols);
  return Eigen::MatrixXd::Zero(rows, cols);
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
