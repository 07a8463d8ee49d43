#pragma once
// The exact L2 coupling between the piecewise-linear functions of a tet mesh
// and those of a triangle surface lying in it: for tet-mesh vertices i, j and
// surface vertices k,
//   T(i, j) = ∫ φi φj dA,   S(i, k) = ∫ φi ψk dA   over the surface,
// φ the tets' and ψ the triangles' hat functions. Every triangle is clipped
// against every tet it may cross and the products of linear functions are
// integrated in closed form over the clipped polygons. Also the small tet and
// triangle helpers these integrals use.

#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Halden/sparseMatrixMapBuilder.h"
#include "Halden/volumetricMesh.h"

namespace Orvane {

/// Columns corner0 - corner3, corner1 - corner3, corner2 - corner3.
Eigen::Matrix3d tetEdgeMatrix(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                              const Eigen::Vector3d& p3);
/// The inverse of tetEdgeMatrix by cofactors over the determinant; not finite
/// for a flat tet (no test is made).
Eigen::Matrix3d tetEdgeMatrixInverse(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                                     const Eigen::Vector3d& p3);
/// (b - a) x (c - a), not normalised: its length is twice the area.
Eigen::Vector3d triangleNormal(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);

/// The part of the triangle (columns a, b, c) inside the tet (columns p0 ..
/// p3), clipped against the tet's face planes: the triangle's barycentric
/// coordinates of the polygon's vertices, in order. A tet of negative
/// orientation clips everything away (empty result).
std::vector<Eigen::Vector3d> clipTriangleByTet(const Eigen::Matrix3d& triangle, const Eigen::Matrix<double, 3, 4>& tet);

/// M(a, b) = ∫ μa μb dA over the part of the triangle inside the tet, μ the
/// triangle's barycentric coordinates; 0 when that part has no area.
Eigen::Matrix3d clippedTriangleMass(const Eigen::Matrix3d& triangle, const Eigen::Matrix<double, 3, 4>& tet);

/// Adds T (N x N) and S (N x M) of the whole surface into the builders (N
/// tet-mesh vertices, M surface vertices; both already sized). Every (tet,
/// triangle) pair whose boxes overlap is integrated; a pair whose clipped mass
/// has no entry above 1e-12 adds nothing. Parallel; each entry sums its
/// contributions in the order of the pairs (tet, then triangle), whatever the
/// thread count. No overlapping pair at all throws "Cannot interpolate from
/// tri-mesh to tet-mesh, because the triangles don't touch the tets".
void assembleSurfaceCoupling(const VolumetricMesh& tets, const TriMeshView& surface, SparseMatrixMapBuilder& T,
                             SparseMatrixMapBuilder& S);

}  // namespace Orvane
