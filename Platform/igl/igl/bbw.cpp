/*
 * Finds, for each column of bc, weights over the vertices of a tet mesh that match the handle
 * values and stay within common bounds. bbw checks its input before anything indexes by it, then
 * has everyPartHasAHandle confirm that the handles pin down every part of the mesh. The Laplacian
 * L and the lumped mass M combine into one energy matrix Q, which all column tasks only read. Each
 * task writes only its own slots of weights, status and solves, and W is replaced once no column
 * has failed.
 */
#include "igl/bbw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <tbb/parallel_for.h>

#include "igl/cotmatrix.h"
#include "igl/massmatrix.h"
#include "igl/min_quad_with_fixed.h"

namespace igl {

namespace {

// Whether every part of the mesh joined through tet corners, and every
// vertex in no tet, holds a handle: elsewhere Q's free block is singular.
bool everyPartHasAHandle(const Eigen::Ref<const Eigen::MatrixXi>& T, const Eigen::Ref<const Eigen::VectorXi>& b,
                         Eigen::Index n) {
  // A disjoint-set forest over the vertices: parent[x] == x marks a root.
  std::vector<Eigen::Index> parent(static_cast<std::size_t>(n));
  std::iota(parent.begin(), parent.end(), Eigen::Index(0));
  const auto find = [&](Eigen::Index x) {
    Eigen::Index root = x;
    while (parent[static_cast<std::size_t>(root)] != root) root = parent[static_cast<std::size_t>(root)];
    // Second walk: hang every vertex passed directly under the root, so that later lookups stay
    // short.
    while (parent[static_cast<std::size_t>(x)] != root) {
      const Eigen::Index up = parent[static_cast<std::size_t>(x)];
      parent[static_cast<std::size_t>(x)] = root;
      x = up;
    }
    return root;
  };
  // Joining corners 1 to 3 to corner 0 joins all four. Tets (0,1,2,3) and (3,4,5,6) share vertex
  // 3, so all seven vertices end under root 0.
  for (Eigen::Index t = 0; t < T.rows(); ++t) {
    for (Eigen::Index a = 1; a < 4; ++a) {
      const Eigen::Index x = find(T(t, 0)), y = find(T(t, a));
      if (x != y) parent[static_cast<std::size_t>(std::max(x, y))] = std::min(x, y);
    }
  }
  std::vector<bool> handled(static_cast<std::size_t>(n), false);
  for (Eigen::Index k = 0; k < b.size(); ++k) handled[static_cast<std::size_t>(find(b[k]))] = true;
  for (Eigen::Index v = 0; v < n; ++v) {
    if (!handled[static_cast<std::size_t>(find(v))]) return false;
  }
  return true;
}

// Reads the value array straight through, so A must be compressed.
bool allFinite(const Eigen::SparseMatrix<double>& A) {
  for (Eigen::Index k = 0; k < A.nonZeros(); ++k) {
    if (!std::isfinite(A.valuePtr()[k])) return false;
  }
  return true;
}

}  // namespace

bool bbw(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& T,
         const Eigen::Ref<const Eigen::VectorXi>& b, const Eigen::Ref<const Eigen::MatrixXd>& bc, const BBWData& data,
         Eigen::MatrixXd& W) {
  const Eigen::Index n = V.rows(), h = b.size();
  if (V.cols() != 3 || T.cols() != 4 || !V.allFinite()) return false;
  // The size test comes first because an empty T has no smallest entry.
  if (T.size() > 0 && (T.minCoeff() < 0 || T.maxCoeff() >= n)) return false;
  if (h == 0 || !detail::distinctIndices(b, n)) return false;
  if (bc.rows() != h || bc.cols() == 0 || !bc.allFinite()) return false;
  const Eigen::Index k = bc.cols();
  if (data.partition_unity) return false;
  const bool started = data.W0.size() != 0;
  if (started && (data.W0.rows() != n || data.W0.cols() != k || !data.W0.allFinite())) return false;
  const active_set_params& params = data.active_set_params;
  if (params.max_iter < 1 || std::isnan(params.inactive_threshold) || std::isnan(params.constraint_threshold) ||
      std::isnan(params.solution_diff_threshold)) {
    return false;
  }
  // Must follow the range checks: the search indexes its arrays by the entries of T and b.
  if (!everyPartHasAHandle(T, b, n)) return false;

  Eigen::SparseMatrix<double> L, M;
  try {
    cotmatrix(V, T, L);
    massmatrix(V, T, MASSMATRIX_TYPE_BARYCENTRIC, M);
  } catch (const std::length_error&) {
    return false;  // more tets than the matrices can index
  }
  if (!allFinite(L)) return false;  // a flat tet
  // A vertex in no tet has an empty row of L: its mass does not matter.
  Eigen::VectorXd inverseMass(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    // massmatrix stores exactly one entry per column, so the i-th value is vertex i's mass.
    const double mass = M.valuePtr()[i];
    inverseMass[i] = mass > 0.0 ? 1.0 / mass : 0.0;
  }
  const Eigen::SparseMatrix<double> LM = L * inverseMass.asDiagonal();
  // Rounding can leave mirrored entries of the product slightly unequal; averaging them makes Q
  // exactly symmetric.
  const Eigen::SparseMatrix<double> Q = detail::symmetricPart(LM * L);
  // A finite L can still overflow here, since Q multiplies its entries together and divides by
  // masses.
  if (!allFinite(Q)) return false;

  const Eigen::Index numVertices = n;
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(numVertices);
  // The bounds come from the whole of bc, not from one column, so every handle value lies within
  // them.
  const Eigen::VectorXd lower = Eigen::VectorXd::Constant(numVertices, bc.minCoeff());
  const Eigen::VectorXd upper = Eigen::VectorXd::Constant(numVertices, bc.maxCoeff());
  Eigen::MatrixXd weights(n, k);
  std::vector<SolverStatus> status(static_cast<std::size_t>(k));
  std::vector<int> solves(static_cast<std::size_t>(k), 0);
  // One column per task; each runs alone, so W does not depend on the threads.
  tbb::parallel_for(Eigen::Index(0), k, [&](Eigen::Index j) {
    Eigen::VectorXd z;
    if (started) z = data.W0.col(j);
    const Eigen::VectorXd values = bc.col(j);
    status[static_cast<std::size_t>(j)] =
        detail::activeSetChecked(Q, zero, b, values, lower, upper, params, z, solves[static_cast<std::size_t>(j)]);
    if (status[static_cast<std::size_t>(j)] != SOLVER_STATUS_ERROR) weights.col(j) = z;
  });
  for (Eigen::Index j = 0; j < k; ++j) {
    const SolverStatus s = status[static_cast<std::size_t>(j)];
    if (data.verbosity > 0) {
      std::printf("bbw: weight %ld: %s after %d solves\n", static_cast<long>(j),
                  s == SOLVER_STATUS_CONVERGED ? "converged" : s == SOLVER_STATUS_MAX_ITER ? "iteration cap" : "failed",
                  solves[static_cast<std::size_t>(j)]);
    }
  }
  // Checked after the report, so that a failure still prints the line of every column.
  for (const SolverStatus s : status) {
    if (s == SOLVER_STATUS_ERROR) return false;
  }
  W.swap(weights);
  return true;
}

}  // namespace igl
