#pragma once
// Checks of the mesh arrays that every function here takes.

#include <Eigen/Core>

namespace igl::detail {

/// std::invalid_argument naming `function` unless V has three columns, F has
/// three columns and every entry of F is a row of V.
void checkTriangles(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
                    const char* function);

}  // namespace igl::detail
