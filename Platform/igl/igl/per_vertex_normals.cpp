/*
 * Averages the normals of the triangles around each vertex, weighted by area, and scales the sums
 * to unit length. The triangles are added serially, so the order of summation follows F.
 */
#include "igl/per_vertex_normals.h"

#include <stdexcept>

#include <Eigen/Geometry>

#include "igl/mesh_checks.h"

namespace igl {

void per_vertex_normals(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
                        PerVertexNormalsWeightingType weighting, Eigen::MatrixXd& N) {
  detail::checkTriangles(V, F, "per_vertex_normals");
  if (weighting != PER_VERTEX_NORMALS_WEIGHTING_TYPE_AREA) {
    throw std::invalid_argument("per_vertex_normals: only area weighting is available");
  }
  Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(V.rows(), 3);
  for (Eigen::Index t = 0; t < F.rows(); ++t) {
    const Eigen::RowVector3d p0 = V.row(F(t, 0)), p1 = V.row(F(t, 1)), p2 = V.row(F(t, 2));
    // The cross product's length is twice the area: legs of 2 and 3 at a right angle give 6. The
    // common factor 2 cancels in the final scaling.
    const Eigen::RowVector3d cross = (p1 - p0).cross(p2 - p0);
    const double twiceArea = cross.norm();
    // The unit normal times twice the area; a degenerate triangle adds zero.
    if (!(twiceArea > 0.0)) continue;
    const Eigen::RowVector3d weighted = cross / twiceArea * twiceArea;
    for (int k = 0; k < 3; ++k) sums.row(F(t, k)) += weighted;
  }
  N.resize(V.rows(), 3);
  for (Eigen::Index i = 0; i < V.rows(); ++i) N.row(i) = sums.row(i) / sums.row(i).norm();
}

}  // namespace igl
