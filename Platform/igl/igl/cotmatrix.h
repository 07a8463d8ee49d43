#pragma once
// The cotangent Laplacian of a triangle mesh.

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace igl {

/// L (n x n, n = V.rows()) of the triangles F (m x 3 vertex indices into the
/// rows of V, n x 3 positions): for every edge (i, j) of a triangle, L(i, j)
/// and L(j, i) get half the cotangent of the triangle's angle opposite the
/// edge, summed over the triangles that share it; L(i, i) is minus the sum of
/// row i's other entries. Every edge and every corner's diagonal is stored,
/// also where the sum is zero. Symmetric, negative semi-definite for a mesh
/// without obtuse angles; a vertex in no triangle has an empty row.
/// @note a triangle of zero area gives infinite or NaN entries.
void cotmatrix(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
               Eigen::SparseMatrix<double>& L);

}  // namespace igl
