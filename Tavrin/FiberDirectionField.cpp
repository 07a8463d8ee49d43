/*
 * Computes a direction per vertex of a triangle surface and picks pairs of far-apart vertices. The
 * direction pass solves a Laplace system for one scalar per vertex, held at the head and tail
 * lists, then fits a gradient at each vertex from the differences to its neighbours, which it
 * reads from the rows of the same matrix. GradientFit serves that loop and is refilled for each
 * vertex. The pair search stands apart: findComponentEndpointPairs splits the surface into
 * connected components and runs findEndpointPair on the points of each.
 */
#include "Tavrin/FiberDirectionField.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SparseCore>
#include <fmt/format.h>
#include <igl/cotmatrix.h>
#include <igl/per_vertex_normals.h>

#include "Core/ErrorHandling.h"
#include "Halden/SparseSolverUtils.h"
#include "Halden/sparseMatrix.h"

namespace Orvane {

namespace {

// Neighbour rows of a vertex and their least-squares fit. Vertices with at
// most kBoundedNeighbors neighbours (nearly all of them) are fitted without
// touching the heap.
constexpr int kBoundedNeighbors = 32;
using BoundedRows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::ColMajor, kBoundedNeighbors, 3>;
using BoundedValues = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, kBoundedNeighbors, 1>;

// Reused for one vertex after another: clear, one add per neighbour, then solve. Keeping the
// object outside the loop keeps its buffers, so later vertices rarely allocate.
class GradientFit {
public:
  GradientFit() : bounded_(kBoundedNeighbors, 3) {
    dp_.reserve(3 * 20);
    du_.reserve(20);
  }

  void clear() {
    dp_.clear();
    du_.clear();
  }
  void add(const Eigen::Vector3d& dp, double du) {
    dp_.insert(dp_.end(), dp.data(), dp.data() + 3);
    du_.push_back(du);
  }

  /// g with dp g = du in the least-squares sense by pivoted Householder QR:
  /// the components beyond the numerical rank are zero. 0 without rows.
  Eigen::Vector3d solve() {
    const auto k = static_cast<Eigen::Index>(du_.size());
    if (k == 0) return Eigen::Vector3d::Zero();
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>> dp(dp_.data(), k, 3);
    const Eigen::Map<const Eigen::VectorXd> du(du_.data(), k);
    // BoundedRows has inline room for 32 rows and no more, so a vertex with 33 neighbours has to
    // take the branch on the heap.
    if (k <= kBoundedNeighbors) {
      bounded_.compute(BoundedRows(dp));
      return bounded_.solve(BoundedValues(du));
    }
    unbounded_.compute(dp);
    return unbounded_.solve(du);
  }

private:
  std::vector<double> dp_;  ///< k rows of three, row-major
  std::vector<double> du_;
  Eigen::ColPivHouseholderQR<BoundedRows> bounded_;
  Eigen::ColPivHouseholderQR<Eigen::MatrixX3d> unbounded_;
};

}  // namespace

void computeFiberDirectionField(const std::string& muscleName, const TriMeshView& surface,
                                Span<const int> headVertices, Span<const int> tailVertices,
                                Eigen::Ref<Eigen::Matrix3Xf> directionField) {
  const int n = surface.numVertices();
  const Eigen::MatrixXd V = surface.positions.transpose();
  const Eigen::MatrixXi F = surface.triangles.transpose();

  // The cotangent Laplacian, negated to be positive semi-definite; every
  // triangle edge is stored, so its rows also list each vertex's neighbours.
  Eigen::SparseMatrix<double> cotangent;
  igl::cotmatrix(V, F, cotangent);
  for (Eigen::Index k = 0; k < cotangent.nonZeros(); ++k) cotangent.valuePtr()[k] = -cotangent.valuePtr()[k];
  const Halden::SparseMatrix laplacian{Halden::SparseMatrix::EigenRowMajor(cotangent)};

  std::vector<std::pair<int, double>> fixed;
  fixed.reserve(headVertices.size() + tailVertices.size());
  for (const int v : headVertices) fixed.emplace_back(v, 0.0);
  for (const int v : tailVertices) fixed.emplace_back(v, 1.0);
  // Pairs sort by vertex, which merges both lists into ascending indices with their values
  // alongside: head {5} and tail {2} give indices {2, 5} and values {1, 0}.
  std::sort(fixed.begin(), fixed.end());
  const int numFixed = narrow<int>(fixed.size());
  std::vector<int> fixedIndices(fixed.size());
  std::vector<double> fixedValues(fixed.size());
  for (std::size_t i = 0; i < fixed.size(); ++i) std::tie(fixedIndices[i], fixedValues[i]) = fixed[i];

  // With a zero right-hand side each free vertex settles at the cotangent-weighted mean of its
  // neighbours, so the field runs smoothly between the fixed 0 and 1.
  std::vector<double> field(static_cast<std::size_t>(n), 0.0);
  const std::vector<double> zero(field.size(), 0.0);
  try {
    solveWithFixedDOFs(field.data(), &laplacian, zero.data(), numFixed, fixedIndices.data(), fixedValues.data());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(
        fmt::format("Muscle fiber {} failed to generate fibers from endpoints. {}", muscleName, e.what()));
  }

  Eigen::MatrixXd normals;
  igl::per_vertex_normals(V, F, igl::PER_VERTEX_NORMALS_WEIGHTING_TYPE_AREA, normals);

  if (directionField.cols() != n) {
    throw std::runtime_error("Output direction field must be pre-sized to one column per vertex");
  }

  const auto& offsets = laplacian.GetRowOffsets();
  const auto& columns = laplacian.GetColumnIndices();
  GradientFit fit;
  for (int j = 0; j < n; ++j) {
    fit.clear();
    const Eigen::Vector3d pj = surface.positions.col(j);
    const double uj = field[static_cast<std::size_t>(j)];
    for (int e = offsets[static_cast<std::size_t>(j)]; e < offsets[static_cast<std::size_t>(j) + 1]; ++e) {
      const int J = columns[static_cast<std::size_t>(e)];
      if (J == j) continue;
      fit.add(surface.positions.col(J) - pj, field[static_cast<std::size_t>(J)] - uj);
    }
    const Eigen::Vector3d g = fit.solve();
    const Eigen::Vector3d normal = normals.row(j).transpose();
    // Removing the normal part leaves the tangent: g = (3, 0, 4) with normal (0, 0, 1) gives (3,
    // 0, 0), then s = 9 and the unit vector (1, 0, 0).
    Eigen::Vector3f t = (g - g.dot(normal) * normal).cast<float>();
    const float s = t.squaredNorm();
    // A zero tangent stays zero, and a NaN fails the test too and is left for the last loop to
    // replace.
    if (s > 0.0f) t /= std::sqrt(s);
    directionField.col(j) = t;
  }
  // The fibres enter the muscle at its head and leave it at its tail.
  for (const int v : headVertices) directionField.col(v) = -normals.row(v).transpose().cast<float>();
  for (const int v : tailVertices) directionField.col(v) = normals.row(v).transpose().cast<float>();
  // Runs last so that it also covers the normals just written at head and tail vertices.
  for (int j = 0; j < n; ++j) {
    if (!directionField.col(j).allFinite()) directionField.col(j) = Eigen::Vector3f(1.0f, 0.0f, 0.0f);
  }
}

std::pair<int, int> findEndpointPair(const Eigen::Ref<const Eigen::MatrixX3d>& positions) {
  const int k = narrow<int>(positions.rows());
  if (k < 2) return {0, 0};
  if (k == 2) return {0, 1};
  const Eigen::MatrixX3d centered = positions.rowwise() - positions.colwise().mean();
  const Eigen::Matrix3d scatter = centered.transpose() * centered;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter);
  // The solver sorts eigenvalues in increasing order, so column 2 is the direction of greatest
  // spread.
  Eigen::Vector3d axis = eigen.eigenvectors().col(2);
  if (axis.squaredNorm() == 0.0) axis = Eigen::Vector3d(0.0, 1.0, 0.0);

  int E = k - 1;
  double reach = positions.row(E).dot(axis);
  for (int i = k - 2; i >= 0; --i) {
    const double projection = positions.row(i).dot(axis);
    if (projection > reach) {
      reach = projection;
      E = i;
    }
  }
  // Walk to the farthest point while the distance grows; `best` carries
  // over, so each pass must beat every pair found before.
  double best = 0.0;
  // For points at x = 0, 1 and 5 with the axis along +x, E starts at 2; the first pass finds index
  // 0 at squared distance 25, the second finds nothing farther, and the result is (0, 2). If all
  // points coincide, no pass succeeds and the result is (k - 1, 0).
  int other = 0;
  for (int pass = 0; pass < 10; ++pass) {
    int farthest = -1;
    for (int i = 0; i < k; ++i) {
      const double d = (positions.row(i) - positions.row(E)).squaredNorm();
      if (d > best) {
        best = d;
        farthest = i;
      }
    }
    if (farthest < 0) break;
    other = E;
    E = farthest;
  }
  return {E, other};
}

std::vector<std::pair<int, int>> findComponentEndpointPairs(const TriMeshView& surface) {
  const MeshComponents components = surface.connectedComponents();
  const int c = components.numComponents;
  std::vector<std::pair<int, int>> pairs;
  if (c == 0) return pairs;
  if (c == 1) {
    pairs.push_back(findEndpointPair(surface.positions.transpose()));
    return pairs;
  }
  const int n = surface.numVertices();
  std::vector<std::vector<int>> members(static_cast<std::size_t>(c));
  for (auto& list : members) list.reserve(static_cast<std::size_t>(n / c));
  for (int v = 0; v < n; ++v) members[static_cast<std::size_t>(components.vertexComponent[static_cast<std::size_t>(v)])].push_back(v);
  pairs.reserve(members.size());
  Eigen::MatrixX3d points;
  for (const std::vector<int>& list : members) {
    // An empty component still adds a pair, so that pair i keeps belonging to component i.
    if (list.empty()) {
      pairs.emplace_back(0, 0);
      continue;
    }
    points.resize(static_cast<Eigen::Index>(list.size()), 3);
    for (std::size_t i = 0; i < list.size(); ++i) {
      points.row(static_cast<Eigen::Index>(i)) = surface.positions.col(list[i]).transpose();
    }
    const auto [first, second] = findEndpointPair(points);
    // The pair holds positions in the list, not vertices: with list {4, 7, 9}, (2, 0) becomes
    // vertices (9, 4). A component of one vertex yields that vertex twice.
    pairs.emplace_back(list[static_cast<std::size_t>(first)], list[static_cast<std::size_t>(second)]);
  }
  return pairs;
}

}  // namespace Orvane
