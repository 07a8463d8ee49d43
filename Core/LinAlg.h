#pragma once
// Projection of small symmetric element matrices to positive semidefinite.

#include <Eigen/Core>

namespace Orvane {

/// Makes an N x N element matrix (N = 9: a triangle's three vertices, N = 12:
/// four vertices) positive semidefinite in place when it is not. A matrix whose
/// leading (N - 3) x (N - 3) block factors as positive semidefinite, or whose
/// symmetric part has no negative eigenvalue, is left exactly as it was (any
/// asymmetry included); otherwise it becomes its symmetric part with the
/// negative eigenvalues set to zero. Never throws: an eigensolver failure logs
/// the warning "Failure making matrix SPD {}" and leaves m unchanged.
template <int N>
void makeSPD(Eigen::Matrix<double, N, N>& m);

extern template void makeSPD<9>(Eigen::Matrix<double, 9, 9>& m);
extern template void makeSPD<12>(Eigen::Matrix<double, 12, 12>& m);

}  // namespace Orvane
