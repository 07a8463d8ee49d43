#include "Core/LinAlg.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include "Core/Logging.h"

namespace Orvane {

template <int N>
void makeSPD(Eigen::Matrix<double, N, N>& m) {
  // Cheap test first: most element matrices pass it. The last vertex's rows
  // and columns take no part.
  const Eigen::LDLT<Eigen::Matrix<double, N - 3, N - 3>> ldlt(
      m.template topLeftCorner<N - 3, N - 3>());
  if (ldlt.info() == Eigen::Success && ldlt.isPositive()) return;

  const Eigen::Matrix<double, N, N> twiceSymmetric = m + m.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>> eigen(twiceSymmetric,
                                                                         Eigen::ComputeEigenvectors);
  if (eigen.info() != Eigen::Success) {
    ORVANE_LOG(corelog::Verbosity_WARNING, "Failure making matrix SPD {}", m);
    return;
  }
  if (eigen.eigenvalues()[0] >= 0.0) return;
  // The factor one half undoes the doubling of the symmetric part.
  const Eigen::Matrix<double, N, 1> clamped = eigen.eigenvalues().cwiseMax(0.0) * 0.5;
  m = eigen.eigenvectors() * clamped.asDiagonal() * eigen.eigenvectors().transpose();
}

template void makeSPD<9>(Eigen::Matrix<double, 9, 9>& m);
template void makeSPD<12>(Eigen::Matrix<double, 12, 12>& m);

}  // namespace Orvane
