#pragma once
// Bounded biharmonic weights of handles on a tet mesh.

#include <Eigen/Core>

#include "igl/active_set.h"

namespace igl {

/// Settings of bbw.
struct BBWData {
  /// Asking the weights of each vertex to sum to 1 is not available: true
  /// makes bbw fail.
  bool partition_unity = false;
  /// Start of the weights (n x k), or empty.
  Eigen::MatrixXd W0;
  /// The active-set settings of every handle's solve.
  ::igl::active_set_params active_set_params;
  /// 0 prints nothing; 1 and more print one line per weight column after the
  /// solves.
  int verbosity = 0;
};

/// W (n x k): for each column j of bc, the minimiser of the discrete
/// biharmonic energy 1/2 wᵀ Q w, Q = L M⁻¹ L (L the cotangent matrix and M
/// the barycentric mass matrix of the tets T, m x 4, over the positions V,
/// n x 3), with w(b) = bc(:, j) (b the h handle vertices, bc h x k) and
/// bounded by the smallest and the largest entry of bc, found by active_set
/// with the settings of `data` (W0's column as its start when W0 is given).
/// Columns are solved in parallel; W does not depend on the thread count.
/// Returns false, with W untouched, when V has not three columns or is not
/// finite, T has not four columns or a corner is no vertex, there is no
/// handle, a handle is out of range or repeated, bc is not h x k with k > 0
/// or not finite, W0 is given but not n x k or not finite, partition_unity
/// is asked, a part of the mesh (tets joined by corners, or a vertex in no
/// tet) holds no handle, a tet is flat, or a solve fails. A column that
/// reaches the iteration cap keeps its last iterate and does not fail.
bool bbw(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& T,
         const Eigen::Ref<const Eigen::VectorXi>& b, const Eigen::Ref<const Eigen::MatrixXd>& bc, const BBWData& data,
         Eigen::MatrixXd& W);

}  // namespace igl
