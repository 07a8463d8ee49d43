#pragma once
// The fraction of every tet that lies inside a closed surface. Tets whose
// boxes touch no surface triangle are classified wholesale, region by region
// of face-connected tets, by one signed-distance query each; the tets near
// the surface average the inside share of cells of a barycentric grid of
// signed distances.

#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshAdjacency.h"
#include "Core/TriMeshView.h"
#include "Halden/volumetricMesh.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

/// One fraction in [0, 1] per tet of `tets`: 1 or 0 for the tets whose boxes
/// overlap no triangle's box, by the side of the first vertex of the
/// lowest-numbered tet of their face-connected region; tetInsideFraction with
/// a grid of 5 points per edge for the others. `tetTree` is a tree over
/// `tets` at the positions to use. Parallel; the result does not depend on
/// the thread count. A surface without triangles, or a position of either
/// mesh that is not finite, throws std::runtime_error.
/// @note requires a closed, consistently oriented manifold surface
std::vector<float> computeOccupancy(const VolumetricMesh& tets, const TriMeshView& surface,
                                    const TetMeshBVTree& tetTree);

/// Inside fraction of the tet with corners x0..x3 (columns of `corners`) and
/// their signed distances to the surface (negative inside): taken by the
/// sign of the di of largest magnitude alone when every |di| exceeds r, or
/// one reaches 2 r (r the largest distance from the centroid to a corner);
/// otherwise the weighted mean of the negative fractions of the cells of the
/// barycentric grid of n points per edge (2 <= n <= 8) whose inner points take
/// signed distances from closest-point queries (each starting at `hint`,
/// which follows them). Cells: the cubes of grid points that fit, split into
/// five tets, and the corner tets of the rest; they do not cover the tet.
/// A sample within rounding of the surface (64 epsilon times the largest
/// corner coordinate) lies on it, and a cell whose samples all lie on it
/// counts as the share of the tet's other samples that are inside, so that
/// a surface running along tet faces gives exactly 1 or 0.
double tetInsideFraction(const Eigen::Matrix<double, 3, 4>& corners, const Eigen::Vector4d& distances,
                         const TriMeshBVTree& tree, const TriMeshAdjacency& adjacency, int& hint, int n);

/// The share of a tet's volume where the linear interpolant of the corner
/// values lies below zero (0 counts as not below).
double tetNegativeFraction(const Eigen::Vector4d& values);

}  // namespace Orvane
