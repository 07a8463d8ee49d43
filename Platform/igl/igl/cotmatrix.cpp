#include "igl/cotmatrix.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "igl/mesh_checks.h"

namespace igl {

void cotmatrix(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
               Eigen::SparseMatrix<double>& L) {
  detail::checkTriangles(V, F, "cotmatrix");
  const Eigen::Index m = F.rows();
  // Half cotangent of the angle at corner k of each triangle: it weighs the
  // edge opposite that corner.
  Eigen::MatrixX3d halfCot(m, 3);
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, m, 1024), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index t = r.begin(); t != r.end(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d p = V.row(F(t, k)).transpose();
        const Eigen::Vector3d u = V.row(F(t, (k + 1) % 3)).transpose() - p;
        const Eigen::Vector3d w = V.row(F(t, (k + 2) % 3)).transpose() - p;
        halfCot(t, k) = 0.5 * u.dot(w) / u.cross(w).norm();
      }
    }
  });

  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(12 * static_cast<std::size_t>(m));
  for (Eigen::Index t = 0; t < m; ++t) {
    for (int k = 0; k < 3; ++k) {
      const int i = F(t, (k + 1) % 3), j = F(t, (k + 2) % 3);
      const double c = halfCot(t, k);
      entries.emplace_back(i, j, c);
      entries.emplace_back(j, i, c);
      entries.emplace_back(i, i, -c);
      entries.emplace_back(j, j, -c);
    }
  }
  L.resize(V.rows(), V.rows());
  // Duplicates are summed in the order listed: the result does not depend on
  // the thread count.
  L.setFromTriplets(entries.begin(), entries.end());
}

}  // namespace igl
