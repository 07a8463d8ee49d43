/*
 * Fits a rotation or a general linear map, with an optional translation, between two corresponding
 * point sets by weighted least squares. The points are centred, summed into 3x3 moment matrices,
 * and the map is read from these: by polar decomposition for a rotation, by a matrix inverse
 * otherwise. Translation and goal points follow from the map, so they are computed last.
 */
#include "Halden/bestFitTransform.h"

#include <vector>

#include <Eigen/Core>

#include "Core/ErrorHandling.h"
#include "Halden/matrix3x3.h"

namespace {

using RowMatrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

Eigen::Vector3d pointAt(const double* points, int i) {
  const double* p = points + 3 * static_cast<std::ptrdiff_t>(i);
  return Eigen::Vector3d(p[0], p[1], p[2]);
}

}  // namespace

void polarDecomposition3x3(const double* A, double* R, double* S) {
  double u[9], sigma[3], v[9];
  svd3x3(A, u, sigma, v, true);
  const RowMatrix3 U = Eigen::Map<const RowMatrix3>(u);
  const RowMatrix3 V = Eigen::Map<const RowMatrix3>(v);
  // With A = U Sigma V^T, the rotation is U V^T, and R^T A then equals V Sigma V^T, which is
  // symmetric up to rounding; the loop averages that rounding away.
  const RowMatrix3 rotation = U * V.transpose();
  RowMatrix3 symmetric = rotation.transpose() * Eigen::Map<const RowMatrix3>(A);
  for (int r = 0; r < 3; ++r) {
    for (int c = r + 1; c < 3; ++c) symmetric(r, c) = symmetric(c, r) = 0.5 * (symmetric(r, c) + symmetric(c, r));
  }
  // Braces are needed: with parentheses the statement would declare a variable named R. Both
  // outputs are written after the last read of A, so either may share its storage.
  Eigen::Map<RowMatrix3>{R} = rotation;
  Eigen::Map<RowMatrix3>{S} = symmetric;
}

void computeBestFitTransform(int n, const double* weights, const double* source,
                             const double* target, double* M, double* t, int count,
                             const int* indices, double* goals, bool rotationOnly) {
  ORVANE_CHECK(n >= 0, "computeBestFitTransform: negative point count {}", n);
  ORVANE_CHECK(count >= 0, "computeBestFitTransform: negative index count {}", count);
  ORVANE_CHECK(n == 0 || (source != nullptr && target != nullptr),
               "computeBestFitTransform: no points for {} points", n);
  ORVANE_CHECK(count == 0 || indices != nullptr, "computeBestFitTransform: no index list for {} indices", count);

  std::vector<int> listed;
  if (count == 0) {
    listed.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) listed[static_cast<std::size_t>(i)] = i;
  } else {
    // A repeated index stays in the list and counts once for each mention.
    listed.assign(indices, indices + count);
    for (const int i : listed) {
      ORVANE_CHECK(i >= 0 && i < n, "computeBestFitTransform: index {} is outside the {} points", i, n);
    }
  }
  const auto weight = [&](int i) { return weights ? weights[i] : 1.0; };

  // Displacements u_k = p_k - s_k, then their weighted centroid.
  std::vector<Eigen::Vector3d> displacement(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) displacement[static_cast<std::size_t>(i)] = pointAt(target, i) - pointAt(source, i);

  double total = 0.0;
  Eigen::Vector3d sourceCentroid = Eigen::Vector3d::Zero();
  for (const int i : listed) {
    total += weight(i);
    sourceCentroid += weight(i) * pointAt(source, i);
  }
  sourceCentroid /= total;
  Eigen::Vector3d displacementCentroid = Eigen::Vector3d::Zero();
  // Without t the displacement centroid stays zero, so the targets are centred about the source
  // centroid.
  if (t) {
    for (const int i : listed) displacementCentroid += weight(i) * displacement[static_cast<std::size_t>(i)];
    displacementCentroid /= total;
  }

  // A = sum w e d^T and B = sum w d d^T over the listed points, with d the
  // centred source and e the centred target.
  Eigen::Matrix3d A = Eigen::Matrix3d::Zero(), B = Eigen::Matrix3d::Zero();
  for (const int i : listed) {
    const Eigen::Vector3d d = pointAt(source, i) - sourceCentroid;
    const Eigen::Vector3d e = d + displacement[static_cast<std::size_t>(i)] - displacementCentroid;
    A += weight(i) * e * d.transpose();
    if (!rotationOnly) B += weight(i) * d * d.transpose();
  }
  // Dividing both sums by the same total cancels in A * B^-1 and only keeps the numbers in scale.
  A /= total;
  B /= total;

  RowMatrix3 map;
  if (rotationOnly) {
    const RowMatrix3 a = A;
    RowMatrix3 symmetric;
    polarDecomposition3x3(a.data(), map.data(), symmetric.data());
  } else {
    map = A * adjugateInverse3x3(B);
  }
  Eigen::Map<RowMatrix3>{M} = map;

  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  if (t) {
    // This is the target centroid minus the mapped source centroid. With source centroid (1,0,0),
    // mean displacement (0,3,0) and an identity map it gives (0,3,0).
    translation = sourceCentroid + displacementCentroid - map * sourceCentroid;
    for (int k = 0; k < 3; ++k) t[k] = translation[k];
  }
  if (goals) {
    for (int i = 0; i < n; ++i) {
      const Eigen::Vector3d goal = map * pointAt(source, i) + translation;
      for (int k = 0; k < 3; ++k) goals[3 * static_cast<std::ptrdiff_t>(i) + k] = goal[k];
    }
  }
}
