#pragma once
// Unit normals at the vertices of a triangle mesh.

#include <Eigen/Core>

namespace igl {

/// How the normals of the triangles around a vertex are weighted.
enum PerVertexNormalsWeightingType {
  /// By the triangle's area.
  PER_VERTEX_NORMALS_WEIGHTING_TYPE_AREA = 1,
};

/// N (n x 3): for vertex i the sum over its triangles (rows of F, m x 3) of
/// the unit normal (p1 - p0) x (p2 - p0) / |...| times twice the triangle's
/// area, divided by its length. A degenerate triangle adds nothing; a vertex
/// whose sum is zero, also one in no triangle, gets a row that is not finite.
void per_vertex_normals(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
                        PerVertexNormalsWeightingType weighting, Eigen::MatrixXd& N);

}  // namespace igl
