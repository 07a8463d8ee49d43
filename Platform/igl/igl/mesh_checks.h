#pragma once
// Checks of the mesh arrays that every function here takes.

#include <Eigen/Core>

namespace igl::detail {

/// std::invalid_argument naming `function` unless V has three columns, F has
/// three columns and every entry of F is a row of V.
void checkTriangles(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
                    const char* function);

/// The same for tetrahedra: V with three columns, T with four, every entry of
/// T a row of V.
void checkTets(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& T,
               const char* function);

}  // namespace igl::detail
