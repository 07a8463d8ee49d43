#pragma once
// Engine-side operations over tetrahedral meshes: the positions of a mesh as
// a matrix view or a copy, the corners of a tet, barycentric weights of a
// point in a tet, lumped vertex volumes, the longest edge of a tet, the
// principal-axes frame of a point set, and the content hashes and equality
// of meshes. None of them changes a mesh's topology, materials or sets; all
// read the first four vertex indices of each element.
//
// Size mismatches between a mesh and the arrays handed with it are broken
// invariants of the caller: they log and end the process.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Halden/volumetricMesh.h"

namespace Orvane {

/// A mesh's own vertex array as a 3 x n matrix (column j is vertex j); writing
/// through it moves the mesh's vertices. Valid while the mesh lives.
Eigen::Map<Eigen::Matrix3Xd> tetMeshPositionsView(VolumetricMesh& mesh);
Eigen::Map<const Eigen::Matrix3Xd> tetMeshPositionsView(const VolumetricMesh& mesh);

/// Weights (w0, w1, w2, w3) of `point` for the corners c0 .. c3, in that order:
/// they sum to 1 and reproduce the point, and all are >= 0 exactly when it
/// lies in the closed tetrahedron (some are negative outside). A tetrahedron
/// of zero volume gives infinite or NaN weights.
Eigen::Vector4d pointTetBarycentricWeights(const Eigen::Vector3d& point, const Eigen::Vector3d& c0,
                                           const Eigen::Vector3d& c1, const Eigen::Vector3d& c2,
                                           const Eigen::Vector3d& c3);


/// Positions (3 x m, column j for vertex or point j) as the functions here
/// take them: a mesh's view, a Matrix3Xd or a pointsView of 3-vectors.
using PositionsRef = Eigen::Ref<const Eigen::Matrix3Xd>;

/// A vector of 3-vectors seen as a 3 x n matrix over its own storage.
Eigen::Map<Eigen::Matrix3Xd> pointsView(std::vector<Eigen::Vector3d>& points);
Eigen::Map<const Eigen::Matrix3Xd> pointsView(const std::vector<Eigen::Vector3d>& points);

/// A copy of the mesh's n vertex positions, in vertex order.
std::vector<Eigen::Vector3d> getTetMeshPositions(const VolumetricMesh& mesh);
/// Copies the 3 x n positions into the mesh. A column count other than the
/// mesh's vertex count is fatal.
void setTetMeshPositions(VolumetricMesh& tetMesh, const PositionsRef& positions);
/// The first four vertex indices of element `tet`, in stored order.
Eigen::Vector4i getTetVertices(const VolumetricMesh& mesh, int tet);

/// Lumped signed vertex volumes: every tet adds a quarter of its signed
/// volume det(b - a, c - a, d - a) / 6 at `tetPositions` to each corner, tets
/// in index order. An inverted tet adds negative amounts; a vertex of no tet
/// gets 0. `volumes` and `tetPositions` must both have one entry per mesh
/// vertex (fatal otherwise).
void computeTetVertexVolumes(const VolumetricMesh& tetMesh, const PositionsRef& tetPositions, Span<double> volumes);

/// The largest squared length of the tet's six edges (and at least 0).
double tetMaxSquaredEdgeLength(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                               const Eigen::Vector3d& p3);

/// The affine map x -> R (x - c) onto the principal axes of the points (at
/// least one): c their centroid, the rows of the rotation R the unit
/// eigenvectors of their scatter matrix, least spread first. 4 x 4, last row
/// (0, 0, 0, 1).
Eigen::Matrix4d principalAxesFrame(const PositionsRef& points);

/// Content hash of the vertex coordinates (+0 and -0 alike) and of each tet's
/// corners as a set: unchanged when the corners of a tet are permuted. Stored
/// with scene data: the arithmetic must never change.
std::uint64_t hashTetMesh(const VolumetricMesh& mesh);
/// The same with each tet's corners in stored order.
std::uint64_t hashTetMeshOrdered(const VolumetricMesh& mesh);
/// Equal coordinates (+0 equals -0, NaN equals nothing), and tet i of `a`
/// has the corners of tet i of `b` in any order.
bool tetMeshesEqual(const VolumetricMesh& a, const VolumetricMesh& b);

}  // namespace Orvane
