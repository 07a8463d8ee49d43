#pragma once
// The radial-basis cage warp: kernel centres chosen greedily among the
// source cage's vertices, a field f(p) = L p + t + sum_i w_i |p - c_i| fitted
// to carry the source vertices onto the target ones (the weights orthogonal
// to affine functions), and its evaluation at any point.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace FastOrvane {

using PointList = std::vector<Eigen::Vector3d>;

/// Up to `count` indices of `points`, each the point farthest from those
/// chosen before (squared distances, the lowest index on ties), starting at
/// index 0. When only points on chosen ones remain, index 0 comes again.
/// Parallel; the result does not depend on the thread count.
std::vector<std::uint64_t> farthestPointSampling(const PointList& points, std::uint64_t count);

/// At most `count` source indices, in the order chosen: 5 x count farthest
/// candidates, then the greedy sparse fit of their centred displacements by
/// the distance kernel between them (fewer when the fit stops early).
std::vector<std::uint64_t> selectKernelIndices(const PointList& source, const PointList& target, std::uint64_t count);

/// The kernel centres: the selected source points when count < N, else every
/// source point; `indices`, when given, receives their indices.
PointList selectKernelCenters(const PointList& source, const PointList& target, std::uint64_t count,
                              std::vector<std::uint64_t>* indices);

/// 4 x n, column j = (x_j, y_j, z_j, 1).
Eigen::Matrix4Xd homogeneousColumns(const PointList& points);

/// X minimising |A X - B| subject to C X = D (met in the least-squares sense
/// within the numerical rank of the constraint), through two SVDs whose
/// singular values below max(threshold x the largest, the least normal
/// double) are dropped. Row and column counts that do not fit throw.
Eigen::MatrixXd solveEqualityConstrainedLeastSquares(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B,
                                                     const Eigen::MatrixXd& C, const Eigen::MatrixXd& D,
                                                     double threshold);

/// 3 x (m + 4): columns 0 .. m-1 the kernel weights, m .. m+2 the linear part
/// L, m + 3 the translation t. Source and target of different sizes, or
/// non-finite points, throw.
Eigen::MatrixXd computeRBFWeights(const PointList& centers, const PointList& source, const PointList& target,
                                  double regularization);

/// out = f(p) for the weights of computeRBFWeights over `centers`.
void evaluateRBF(const Eigen::Vector3d& point, const Eigen::MatrixXd& weights, const PointList& centers,
                 Eigen::Vector3d& out);

}  // namespace FastOrvane
