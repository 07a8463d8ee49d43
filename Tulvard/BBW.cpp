/*
 * Computes a weight per tet vertex and handle with libigl's bounded biharmonic solver, and blends
 * handle transforms with such weights. The solve copies mesh and handles into libigl's
 * row-per-item matrices and passes the result through the row normalisation, so a successful call
 * yields rows that sum to 1 up to rounding. Skinning takes the matrix as given, one column per
 * transform, and does not normalise again.
 */
#include "Tulvard/BBW.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <igl/bbw.h>

#include "Core/ErrorHandling.h"

namespace Orvane {

void computeBoundedBiharmonicWeights(Eigen::MatrixXd& W, const TetMesh& mesh, Span<const int> handles,
                                     int maxIterations, double tolerance) {
  const int m = mesh.getNumElements();
  const Eigen::MatrixXd V = tetMeshPositionsView(mesh).transpose();
  Eigen::MatrixXi T(m, 4);
  for (int e = 0; e < m; ++e)
    for (int k = 0; k < 4; ++k) T(e, k) = mesh.elementVertexIndex(e, k);
  const int h = narrow<int>(handles.size());
  Eigen::VectorXi b(h);
  for (int j = 0; j < h; ++j) b[j] = handles.data()[j];
  const Eigen::MatrixXd bc = Eigen::MatrixXd::Identity(h, h);

  W.resize(0, 0);
  igl::BBWData data;
  // Leaves the row sums free during the solve; the normalisation at the end brings them to 1.
  data.partition_unity = false;
  data.W0.resize(0, 0);
  data.active_set_params.Auu_pd = true;
  data.active_set_params.max_iter = maxIterations;
  data.active_set_params.inactive_threshold = 1e-14;
  data.active_set_params.constraint_threshold = 1e-14;
  data.active_set_params.solution_diff_threshold = tolerance;
  data.verbosity = 0;
  const bool ret = igl::bbw(V, T, b, bc, data, W);
  if (!ret) {
    W.resize(0, 0);
    ORVANE_CHECK(ret == true, "igl::bbw fails");
  }
  normalizeWeightRows(W);
}

void normalizeWeightRows(Eigen::MatrixXd& W) {
  // A row that sums to nothing cannot be normalised; failing beats NaN weights.
  for (Eigen::Index i = 0; i < W.rows(); ++i) {
    const double sum = W.row(i).sum();
    if (!std::isfinite(sum) || sum == 0.0) {
      // Rows before i are already divided by now, so the matrix is emptied rather than left half
      // normalised.
      W.resize(0, 0);
      throw std::runtime_error(
          fmt::format("Bounded biharmonic weights of tet vertex {} sum to {}; they cannot be normalised", i, sum));
    }
    // A row (0.6, 0.2) sums to 0.8 and becomes (0.75, 0.25).
    W.row(i) /= sum;
  }
}

void linearBlendSkinning(const Eigen::MatrixXd& W, const PositionsRef& rest, Span<const Eigen::Matrix4d> transforms,
                         PositionsOut out) {
  const Eigen::Index n = W.rows(), h = W.cols();
  if (rest.cols() != n || out.cols() != n || static_cast<Eigen::Index>(transforms.size()) != h)
    throw std::runtime_error(fmt::format(
        "linearBlendSkinning: {} x {} weights with {} rest points, {} transforms and {} outputs", n, h, rest.cols(),
        transforms.size(), out.cols()));
  // The loop below accumulates, so it has to start from zero. This also means out must not share
  // storage with rest, whose points are read afterwards.
  out.setZero();
  // Column by column keeps the weights' column-major order in the inner loop.
  for (Eigen::Index j = 0; j < h; ++j) {
    const Eigen::Matrix4d& M = transforms.data()[j];
    const Eigen::Matrix3d A = M.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = M.topRightCorner<3, 1>();
    const double* w = W.col(j).data();
    for (Eigen::Index i = 0; i < n; ++i) {
      if (w[i] == 0.0) continue;
      out.col(i) += w[i] * (A * rest.col(i) + t);
    }
  }
}

}  // namespace Orvane
