/*
 * Fits a smooth deformation that carries one point cage onto another and evaluates it at single
 * points. Kernel centres come from farthest point sampling followed by a sparse fit of the
 * displacements. The weight fit then builds matrices from centres and cages and passes them to a
 * general least-squares solver with equality constraints. Evaluation pairs weight column i with
 * centre i, so weights must be used with the same centres, in the same order, as in the fit.
 */
#include "Tulvard/RBFWarp.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <stdexcept>

#include <Eigen/QR>
#include <Eigen/SVD>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/SparseOptimization.h"

namespace FastOrvane {

namespace {

constexpr std::size_t kGrain = 4096;

struct Farthest {
  // Squared distances are not negative, so a default Farthest loses to a real entry and can start
  // the reduction.
  double distance = -1.0;
  std::size_t index = 0;
};

// The larger distance, the lower index on ties: the same whatever the split.
Farthest farther(const Farthest& a, const Farthest& b) {
  if (a.distance != b.distance) return a.distance > b.distance ? a : b;
  return a.index < b.index ? a : b;
}

// Thin SVD of a wide M (more columns than rows); tall matrices go through
// a QR first (see solveEqualityConstrainedLeastSquares).
struct ThinSVD {
  Eigen::MatrixXd U;
  Eigen::VectorXd sigma;
  Eigen::MatrixXd V;
};

ThinSVD thinSVD(const Eigen::MatrixXd& M) {
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(M, Eigen::ComputeThinU | Eigen::ComputeThinV);
  return {svd.matrixU(), svd.singularValues(), svd.matrixV()};
}

// The number of singular values at least max(threshold x the largest, DBL_MIN).
Eigen::Index numericalRank(const Eigen::VectorXd& sigma, double threshold) {
  if (sigma.size() == 0) return 0;
  const double limit = std::max(threshold * sigma[0], DBL_MIN);
  // Eigen sorts singular values in decreasing order, so small ones are cut from the end. Values 4,
  // 1 and 1e-13 with threshold 1e-12 give the limit 4e-12 and rank 2. The DBL_MIN floor gives a
  // zero matrix rank 0, so no zero is inverted later.
  Eigen::Index rank = sigma.size();
  while (rank > 0 && sigma[rank - 1] < limit) --rank;
  return rank;
}

}  // namespace

std::vector<std::uint64_t> farthestPointSampling(const PointList& points, std::uint64_t count) {
  const std::size_t n = points.size();
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, count));
  std::vector<std::uint64_t> selected;
  if (n == 0 || wanted == 0) return selected;
  selected.reserve(wanted);
  // Squared distance from each point to its nearest chosen point. Points at x = 0, 1, 5, 3 give 0,
  // 1, 25, 9 and index 2 is picked, then 0, 1, 0, 4 and index 3, then index 1.
  std::vector<double> d(n, std::numeric_limits<double>::max());
  selected.push_back(0);
  d[0] = 0.0;
  while (selected.size() < wanted) {
    const Eigen::Vector3d pivot = points[static_cast<std::size_t>(selected.back())];
    const Farthest best = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, kGrain), Farthest{},
        [&](const tbb::blocked_range<std::size_t>& r, Farthest found) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            // The newest pivot is enough, as d already holds the minimum over the earlier ones.
            // Each i lies in one subrange, so tasks write separate entries.
            if (d[i] > 0.0) d[i] = std::min(d[i], (points[i] - pivot).squaredNorm());
            found = farther(found, Farthest{d[i], i});
          }
          return found;
        },
        farther);
    selected.push_back(best.index);
    d[best.index] = 0.0;
  }
  return selected;
}

std::vector<std::uint64_t> selectKernelIndices(const PointList& source, const PointList& target,
                                               std::uint64_t count) {
  if (source.size() != target.size())
    throw std::runtime_error("Source and target cage meshes must have same topology.");
  // Where 5 x count would wrap around, count itself is used. The sampling cuts the request to the
  // number of points: a count of 10 asks for 50 candidates and gets 30 from 30 points.
  const std::uint64_t oversampled = count > std::numeric_limits<std::uint64_t>::max() / 5 ? count : 5 * count;
  const std::vector<std::uint64_t> candidates = farthestPointSampling(source, oversampled);
  const auto n = static_cast<Eigen::Index>(candidates.size());
  Eigen::MatrixXd K(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    K(j, j) = 0.0;
    for (Eigen::Index i = j + 1; i < n; ++i)
      K(i, j) = K(j, i) = (source[candidates[i]] - source[candidates[j]]).norm();
  }
  Eigen::MatrixXd delta(n, 3);
  for (Eigen::Index i = 0; i < n; ++i)
    delta.row(i) = (target[candidates[i]] - source[candidates[i]]).transpose();
  // The mean displacement is a translation, which the affine part of the warp can carry, so
  // kernels are picked for what remains.
  if (n > 0) delta.rowwise() -= delta.colwise().mean();
  const int budget = Orvane::narrow<int>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(INT32_MAX)));
  const Orvane::ConstrainedLeastSquaresResult fit = Orvane::solveConstrainedLeastSquares(K, delta, budget, 0.0);
  std::vector<std::uint64_t> chosen;
  chosen.reserve(fit.columns.size());
  // The fit returns columns of K, which are positions in candidates, not source indices.
  for (const int c : fit.columns) chosen.push_back(candidates[static_cast<std::size_t>(c)]);
  return chosen;
}

PointList selectKernelCenters(const PointList& source, const PointList& target, std::uint64_t count,
                              std::vector<std::uint64_t>* indices) {
  const PointList points = source;
  std::vector<std::uint64_t> chosen;
  if (count < points.size()) {
    chosen = selectKernelIndices(points, target, count);
  } else {
    chosen.resize(points.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
  }
  PointList centers;
  centers.reserve(chosen.size());
  for (const std::uint64_t i : chosen) centers.push_back(points[static_cast<std::size_t>(i)]);
  // Moved out last, because the loop above still reads the indices.
  if (indices) *indices = std::move(chosen);
  return centers;
}

Eigen::Matrix4Xd homogeneousColumns(const PointList& points) {
  Eigen::Matrix4Xd out(4, static_cast<Eigen::Index>(points.size()));
  for (std::size_t j = 0; j < points.size(); ++j) out.col(static_cast<Eigen::Index>(j)) << points[j], 1.0;
  return out;
}

// With [A; C] = U S V^T and Y = S V^T X, the task becomes |U_A Y - B| minimal subject to U_C Y =
// D. Since U_A^T U_A + U_C^T U_C = I, Y is G = U_A^T B plus a correction in the row space of U_C.
Eigen::MatrixXd solveEqualityConstrainedLeastSquares(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B,
                                                     const Eigen::MatrixXd& C, const Eigen::MatrixXd& D,
                                                     double threshold) {
  if (A.cols() != C.cols() || A.rows() != B.rows() || C.rows() != D.rows() || B.cols() != D.cols())
    throw std::runtime_error(fmt::format(
        "Constrained least squares of mismatched sizes: A {} x {}, B {} x {}, C {} x {}, D {} x {}.", A.rows(),
        A.cols(), B.rows(), B.cols(), C.rows(), C.cols(), D.rows(), D.cols()));
  const Eigen::Index p = A.rows(), c = C.rows(), n = A.cols(), q = B.cols();
  Eigen::MatrixXd M(p + c, n);
  M << A, C;
  Eigen::VectorXd sigma;
  Eigen::MatrixXd V, G, UC;
  Eigen::Index r = 0;
  if (M.rows() >= n) {
    // U = Q [U_R; 0] is never formed: only U_A^T B and the c rows U_C are
    // needed, and both come from Q^T applied to [B; 0] and to the last c unit
    // columns, a few columns instead of n.
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(M);
    // The QR stores its Householder vectors below the diagonal; the triangular view keeps them out
    // of R.
    const Eigen::MatrixXd R = qr.matrixQR().topRows(n).triangularView<Eigen::Upper>();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
    sigma = svd.singularValues();
    V = svd.matrixV();
    r = numericalRank(sigma, threshold);
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(p + c, q + c);
    rhs.topLeftCorner(p, q) = B;
    rhs.bottomRightCorner(c, c).setIdentity();
    rhs.applyOnTheLeft(qr.householderQ().adjoint());
    const auto UR = svd.matrixU().leftCols(r);
    G = UR.transpose() * rhs.topLeftCorner(n, q);
    UC = rhs.topRightCorner(n, c).transpose() * UR;
  } else {
    // Calls from computeRBFWeights never come here: their M has N + m + 4 rows for m + 4 columns.
    const ThinSVD outer = thinSVD(M);
    sigma = outer.sigma;
    V = outer.V;
    r = numericalRank(sigma, threshold);
    G = outer.U.topLeftCorner(p, r).transpose() * B;
    UC = outer.U.bottomLeftCorner(c, r);
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> inner(UC.transpose(), Eigen::ComputeThinU | Eigen::ComputeThinV);
  // Drops dependent constraints. With all centres in the plane z = 0, the z row of C is zero and h
  // is at most 3.
  const Eigen::Index h = numericalRank(inner.singularValues(), threshold);
  const Eigen::MatrixXd Qh = inner.matrixU().leftCols(h);
  const Eigen::MatrixXd Ph = inner.matrixV().leftCols(h);
  const Eigen::VectorXd inverseTheta = inner.singularValues().head(h).cwiseInverse();
  // For A = 1, B = 3, C = 1, D = 1, up to signs, sigma is 1.414, G 2.121 and theta 0.707. T goes
  // from -1.414 to 0.707 to 1, G falls to 1.414 and X is 1, as the constraint demands.
  Eigen::MatrixXd T = -(inverseTheta.asDiagonal() * (Ph.transpose() * D));
  T += Qh.transpose() * G;
  T = inverseTheta.asDiagonal() * T;
  G -= UC.transpose() * (Ph * T);
  const Eigen::VectorXd inverseSigma = sigma.head(r).cwiseInverse();
  Eigen::MatrixXd X = V.leftCols(r) * (inverseSigma.asDiagonal() * G);
  return X;
}

Eigen::MatrixXd computeRBFWeights(const PointList& centers, const PointList& source, const PointList& target,
                                  double regularization) {
  Orvane::ProfileScope scope(2, "FastOrvane::computeRBFWeights");
  if (source.size() != target.size())
    throw std::runtime_error("Source and target cage meshes must have same topology.");
  const auto finite = [](const PointList& points) {
    return std::all_of(points.begin(), points.end(), [](const Eigen::Vector3d& x) { return x.allFinite(); });
  };
  if (!finite(centers) || !finite(source) || !finite(target))
    throw std::runtime_error("RBF warp cages have non-finite vertex positions.");
  const auto m = static_cast<Eigen::Index>(centers.size());
  const auto N = static_cast<Eigen::Index>(target.size());
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(N + m, m + 4);
  Eigen::MatrixXd B = Eigen::MatrixXd::Zero(N + m, 3);
  for (Eigen::Index h = 0; h < N; ++h) {
    const Eigen::Vector3d& p = source[static_cast<std::size_t>(h)];
    for (Eigen::Index i = 0; i < m; ++i) A(h, i) = (p - centers[static_cast<std::size_t>(i)]).norm();
    A.block<1, 3>(h, m) = p.transpose();
    A(h, m + 3) = 1.0;
    B.row(h) = target[static_cast<std::size_t>(h)].transpose();
  }
  // Adds (regularization x weight)^2 to the squared error: 0.1 and a weight component of 2 cost
  // 0.04. The affine columns stay zero in these rows, so L and t are not damped.
  for (Eigen::Index i = 0; i < m; ++i) A(N + i, i) = regularization;
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(4, m + 4);
  // With D zero, the weights sum to zero, and so do their products with the centre coordinates.
  // Far from the cage the distance terms then cancel and the affine part remains.
  C.leftCols(m) = homogeneousColumns(centers);
  const Eigen::MatrixXd D = Eigen::MatrixXd::Zero(4, 3);
  return solveEqualityConstrainedLeastSquares(A, B, C, D, 1e-12).transpose();
}

// The loop reads point after out has been written, so the two must be different objects. Without
// centres the result is the affine part alone.
void evaluateRBF(const Eigen::Vector3d& point, const Eigen::MatrixXd& weights, const PointList& centers,
                 Eigen::Vector3d& out) {
  const auto m = static_cast<Eigen::Index>(centers.size());
  if (weights.rows() != 3 || weights.cols() != m + 4)
    throw std::runtime_error(
        fmt::format("RBF weights of {} x {} for {} kernel centres.", weights.rows(), weights.cols(), m));
  out = weights.block<3, 3>(0, m) * point + weights.col(m + 3);
  // One point at a time and every frame: no scratch vector.
  for (Eigen::Index i = 0; i < m; ++i)
    out += (point - centers[static_cast<std::size_t>(i)]).norm() * weights.col(i);
}

}  // namespace FastOrvane
