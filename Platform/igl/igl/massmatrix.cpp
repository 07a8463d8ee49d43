/*
 * Shares each tet's volume equally among its four corners and stores the sums as a diagonal sparse
 * matrix. The volumes are computed in parallel, each into its own slot, and then added up
 * serially. The matrix's compressed arrays are written directly, without triplets.
 */
#include "igl/massmatrix.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "igl/mesh_checks.h"

namespace igl {

void massmatrix(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& T,
                MassMatrixType type, Eigen::SparseMatrix<double>& M) {
  detail::checkTets(V, T, "massmatrix");
  if (type != MASSMATRIX_TYPE_BARYCENTRIC) {
    throw std::invalid_argument("massmatrix: only barycentric lumping is available");
  }
  const Eigen::Index m = T.rows(), n = V.rows();
  std::vector<double> quarters(static_cast<std::size_t>(m));
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, m, 4096), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index t = r.begin(); t != r.end(); ++t) {
      const Eigen::RowVector3d p0 = V.row(T(t, 0));
      const Eigen::RowVector3d d1 = V.row(T(t, 1)) - p0, d2 = V.row(T(t, 2)) - p0, d3 = V.row(T(t, 3)) - p0;
      const double det = d1.dot(d2.cross(d3));
      // The determinant is six times the signed volume, so a quarter of the volume is |det| / 24:
      // edges along the axes of length 1 give det 1, volume 1/6 and 1/24 per corner.
      quarters[static_cast<std::size_t>(t)] = std::abs(det) / 24.0;
    }
  });
  // Summed tet by tet: the order, and so the result, is fixed by the mesh.
  std::vector<double> diagonal(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index t = 0; t < m; ++t) {
    for (Eigen::Index a = 0; a < 4; ++a) diagonal[static_cast<std::size_t>(T(t, a))] += quarters[static_cast<std::size_t>(t)];
  }
  // One entry per column, so column i starts at offset i, and the closing offset is n.
  M = Eigen::SparseMatrix<double>(n, n);
  M.resizeNonZeros(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    M.outerIndexPtr()[i] = static_cast<int>(i);
    M.innerIndexPtr()[i] = static_cast<int>(i);
    M.valuePtr()[i] = diagonal[static_cast<std::size_t>(i)];
  }
  M.outerIndexPtr()[n] = static_cast<int>(n);
}

}  // namespace igl
