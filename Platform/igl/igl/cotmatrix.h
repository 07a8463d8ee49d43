#pragma once
// The cotangent Laplacian of a triangle or tet mesh.

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace igl {

/// L (n x n, n = V.rows()) of the simplices F (rows of vertex indices into
/// the rows of V, n x 3 positions), either triangles (m x 3) or tets (m x 4).
/// Triangles: for every edge (i, j) of a triangle, L(i, j) and L(j, i) get
/// half the cotangent of the triangle's angle opposite the edge, summed over
/// the triangles that share it. Tets: for every edge (i, j) of a tet, L(i, j)
/// and L(j, i) get l cot(theta) / 6, summed over the tets that share it, l
/// being the length of the tet's edge opposite (i, j) and theta that edge's
/// dihedral angle. L(i, i) is minus the sum of row i's other entries. Every
/// edge and every corner's diagonal is stored, also where the sum is zero.
/// Symmetric, negative semi-definite for a mesh without obtuse angles; a
/// vertex in no simplex has an empty row. The result does not depend on the
/// thread count. Throws std::invalid_argument naming the function when V
/// has not three columns, F neither three nor four, or a corner is no vertex.
/// @note a simplex of zero area or volume gives infinite or NaN entries.
void cotmatrix(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
               Eigen::SparseMatrix<double>& L);

}  // namespace igl
