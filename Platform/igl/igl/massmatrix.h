#pragma once
// The lumped mass matrix of a tet mesh.

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace igl {

/// How the volume of the tets is shared among their corners.
enum MassMatrixType {
  /// A quarter of each tet's volume to each of its corners.
  MASSMATRIX_TYPE_BARYCENTRIC = 0,
};

/// M (n x n, n = V.rows(), diagonal) of the tets T (m x 4 vertex indices
/// into the rows of V, n x 3 positions): M(i, i) sums a quarter of the
/// volume of every tet at vertex i (volumes taken positive, so inside-out
/// tets count as well). Every diagonal entry is stored, a vertex in no tet
/// getting 0. Throws std::invalid_argument naming the function when V has
/// not three columns, T not four, a corner is no vertex, or the type is not
/// barycentric.
void massmatrix(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& T,
                MassMatrixType type, Eigen::SparseMatrix<double>& M);

}  // namespace igl
