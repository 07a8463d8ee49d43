/*
 * Rejects mesh arrays of the wrong shape, or with corners that are not rows of V, by throwing an
 * error that starts with the name the caller passes in.
 */
#include "igl/mesh_checks.h"

#include <stdexcept>
#include <string>

namespace igl::detail {

void checkTriangles(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
                    const char* function) {
  if (V.cols() != 3 || F.cols() != 3) {
    throw std::invalid_argument(std::string(function) + ": positions and triangles need three columns");
  }
  // The size test guards minCoeff, which needs at least one entry; a mesh without triangles
  // passes.
  if (F.size() > 0 && (F.minCoeff() < 0 || F.maxCoeff() >= V.rows())) {
    throw std::invalid_argument(std::string(function) + ": a triangle corner is not a vertex");
  }
}

void checkTets(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& T,
               const char* function) {
  if (V.cols() != 3 || T.cols() != 4) {
    throw std::invalid_argument(std::string(function) + ": positions need three columns and tets four");
  }
  // As for triangles, an empty T passes, even when V has no rows.
  if (T.size() > 0 && (T.minCoeff() < 0 || T.maxCoeff() >= V.rows())) {
    throw std::invalid_argument(std::string(function) + ": a tet corner is not a vertex");
  }
}

}  // namespace igl::detail
