#include "Halden/matrix3x3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <Eigen/Dense>

namespace {

using RowMatrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMatrix3>;
using RowMap = Eigen::Map<RowMatrix3>;

// An off-diagonal entry counts as zero below this fraction of the largest
// |d| + |e| met so far.
constexpr double kNegligible = 0x1p-52;
// The QL iteration converges cubically; a block that has not split after this
// many sweeps only happens on subnormal input, where the rotations cannot drive
// the entry to an exact zero. The cap keeps such input from spinning forever.
constexpr int kMaxSweepsPerEigenvalue = 64;

// A plane rotation in the (i, i + 1) plane with G^T (a, b) = (0, r).
struct PlaneRotation {
  int i;
  double c, s;

  PlaneRotation(int plane, double a, double b) : i(plane), c(1.0), s(0.0) {
    const double r = std::hypot(a, b);
    if (r != 0.0) {
      c = b / r;
      s = a / r;
    }
  }
  // M <- G^T M
  void applyLeft(Eigen::Matrix3d& m) const {
    for (int j = 0; j < 3; ++j) {
      const double top = m(i, j), bottom = m(i + 1, j);
      m(i, j) = c * top - s * bottom;
      m(i + 1, j) = s * top + c * bottom;
    }
  }
  // M <- M G
  void applyRight(Eigen::Matrix3d& m) const {
    for (int j = 0; j < 3; ++j) {
      const double left = m(j, i), right = m(j, i + 1);
      m(j, i) = c * left - s * right;
      m(j, i + 1) = s * left + c * right;
    }
  }
};

// A = V T V^T with T tridiagonal, by one Householder reflection on the
// coordinates {0, 1} that zeroes A(2, 0). On return T holds the tridiagonal
// matrix (entries off the three diagonals exactly zero).
void householderTridiagonalize3x3(const Eigen::Matrix3d& A, Eigen::Matrix3d& V, Eigen::Matrix3d& T) {
  V.setIdentity();
  T = A;
  const double scale = std::abs(A(2, 0)) + std::abs(A(2, 1));
  if (scale != 0.0 && A(2, 0) != 0.0) {
    // Scaling keeps the squares from overflowing or underflowing.
    const double x0 = A(2, 0) / scale, x1 = A(2, 1) / scale;
    const double norm = std::sqrt(x0 * x0 + x1 * x1);
    // The sign of g is chosen against x1 so that x1 - g does not cancel.
    const double g = x1 >= 0.0 ? -norm : norm;
    const double v0 = x0, v1 = x1 - g;
    const double beta = 2.0 / (v0 * v0 + v1 * v1);
    Eigen::Matrix3d P = Eigen::Matrix3d::Identity();
    P(0, 0) -= beta * v0 * v0;
    P(0, 1) -= beta * v0 * v1;
    P(1, 0) -= beta * v1 * v0;
    P(1, 1) -= beta * v1 * v1;
    T = P * A * P;
    V = P;
  }
  T(2, 0) = T(0, 2) = 0.0;
  // Keep T exactly symmetric; the lower entries carry the off-diagonal.
  T(0, 1) = T(1, 0);
  T(1, 2) = T(2, 1);
}

bool isNegligible(double offDiagonal, double largest) {
  // Written so that NaN counts as converged and ends the iteration at once.
  return !(std::abs(offDiagonal) > kNegligible * largest);
}

// Diagonalises the tridiagonal T by implicit QL sweeps with a Wilkinson-type
// shift, accumulating the rotations into V; on return the eigenvalues sit on
// T's diagonal in ascending order and V's columns are the matching eigenvectors.
void implicitQL3x3(Eigen::Matrix3d& T, Eigen::Matrix3d& V) {
  double largest = 0.0;
  for (int l = 0; l < 3; ++l) {
    const double offAtL = l < 2 ? T(l + 1, l) : 0.0;
    largest = std::max(largest, std::abs(T(l, l)) + std::abs(offAtL));
    for (int sweep = 0; sweep < kMaxSweepsPerEigenvalue; ++sweep) {
      int m = l;
      while (m < 2 && !isNegligible(T(m + 1, m), largest)) ++m;
      if (m == l) break;
      // The block l..m is unreduced; decouple it from what lies below.
      if (m < 2) T(m + 1, m) = T(m, m + 1) = 0.0;

      // Shift: the eigenvalue of the leading 2x2 of the block nearer to T(l, l).
      const double e = T(l + 1, l);
      const double p = (T(l + 1, l + 1) - T(l, l)) / (2.0 * e);
      const double r = std::copysign(std::hypot(p, 1.0), p);
      const double shift = T(l, l) - e / (p + r);

      // The first rotation takes the shifted last column of the block to the
      // diagonal; the rest chase the bulge it makes up to row l.
      for (int i = m - 1; i >= l; --i) {
        const bool first = i == m - 1;
        const double a = first ? T(i, m) : T(i, i + 2);
        const double b = first ? T(m, m) - shift : T(i + 1, i + 2);
        const PlaneRotation rotation(i, a, b);
        rotation.applyLeft(T);
        rotation.applyRight(T);
        rotation.applyRight(V);
        if (!first) T(i, i + 2) = T(i + 2, i) = 0.0;
      }
      T(0, 2) = T(2, 0) = 0.0;
      T(0, 1) = T(1, 0) = 0.5 * (T(0, 1) + T(1, 0));
      T(1, 2) = T(2, 1) = 0.5 * (T(1, 2) + T(2, 1));
    }
    if (l < 2) T(l + 1, l) = T(l, l + 1) = 0.0;
  }

  // Ascending order by selection, moving the eigenvectors along.
  for (int i = 0; i < 2; ++i) {
    int smallest = i;
    for (int j = i + 1; j < 3; ++j) {
      if (T(j, j) < T(smallest, smallest)) smallest = j;
    }
    if (smallest != i) {
      std::swap(T(i, i), T(smallest, smallest));
      V.col(i).swap(V.col(smallest));
    }
  }
}

// A = Q diag(lambda) Q^T; `apply` maps each eigenvalue.
template <typename Function>
double* spectralFunction(double* result, const double* A, Function apply) {
  double lambda[3], vectors[9];
  symmetricEigenDecomposition3x3(A, lambda, vectors);
  Eigen::Matrix3d Q;
  for (int k = 0; k < 3; ++k) Q.col(k) = Eigen::Vector3d(vectors[3 * k], vectors[3 * k + 1], vectors[3 * k + 2]);
  const Eigen::Vector3d mapped(apply(lambda[0]), apply(lambda[1]), apply(lambda[2]));
  RowMap{result} = Q * mapped.asDiagonal() * Q.transpose();
  return result;
}

}  // namespace

void svd3x3(const double* F, double* U, double* sigma, double* V, bool signFix) {
  const Eigen::Matrix3d f = ConstRowMap(F);
  if (!f.allFinite()) {
    // The decomposition leaves its outputs unset on such input; pass NaN on
    // so that callers see it rather than stale values.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill(U, U + 9, nan);
    std::fill(V, V + 9, nan);
    std::fill(sigma, sigma + 3, nan);
    return;
  }
  const Eigen::JacobiSVD<Eigen::Matrix3d, Eigen::NoQRPreconditioner> svd(f, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // GCC cannot see that finite input always sets the outputs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  Eigen::Matrix3d u = svd.matrixU();
  Eigen::Matrix3d v = svd.matrixV();
  Eigen::Vector3d s = svd.singularValues();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  if (signFix) {
    if (u.determinant() < 0.0) u.col(2) = -u.col(2);
    if (v.determinant() < 0.0) v.col(2) = -v.col(2);
    if (f.determinant() < 0.0) s(2) = -s(2);
  }
  RowMap{U} = u;
  RowMap{V} = v;
  for (int k = 0; k < 3; ++k) sigma[k] = s(k);
}

void symmetricEigenDecomposition3x3(const double* A, double* eigenvalues, double* eigenvectors) {
  const Eigen::Matrix3d a = ConstRowMap(A);
  if (a.hasNaN()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill(eigenvalues, eigenvalues + 3, nan);
    if (eigenvectors) std::fill(eigenvectors, eigenvectors + 9, nan);
    return;
  }
  Eigen::Matrix3d V, T;
  householderTridiagonalize3x3(a, V, T);
  implicitQL3x3(T, V);
  for (int k = 0; k < 3; ++k) eigenvalues[k] = T(2 - k, 2 - k);
  if (eigenvectors) {
    for (int k = 0; k < 3; ++k) {
      for (int row = 0; row < 3; ++row) eigenvectors[3 * k + row] = V(row, 2 - k);
    }
  }
}

double* expSymmetric3x3(double* result, const double* A) {
  return spectralFunction(result, A, [](double lambda) { return std::exp(lambda); });
}

double* logSymmetric3x3(double* result, const double* A) {
  return spectralFunction(result, A, [](double lambda) {
    // Written so that a NaN eigenvalue stays NaN rather than turning into the floor.
    return std::log(lambda < 1e-12 ? 1e-12 : lambda);
  });
}
