#pragma once
// Engine-side operations over tetrahedral meshes: the positions of a mesh as
// a matrix view or a copy, the corners of a tet, barycentric weights of a
// point in a tet, lumped vertex volumes, the longest edge of a tet, the
// principal-axes frame of a point set, the content hashes and equality of
// meshes, and the construction and face topology of tet meshes. The queries
// change no mesh's topology, materials or sets; all read the first four
// vertex indices of each element.
//
// Size mismatches between a mesh and the arrays handed with it are broken
// invariants of the caller: they log and end the process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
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

// ---------------------------------------------------------------------------
// Construction and topology

namespace Orvane {

/// A copy of a tet mesh in which every tet has a material, a set and a
/// region of its own: sets "allElements" then "set<i>" holding tet i alone;
/// material i a clone of tet i's material named after it (or "material")
/// with i appended; region i binds set i + 1 to material i. Vertices and
/// tet order are unchanged. A mesh whose elements are not tets raises a check
/// failure.
std::shared_ptr<TetMesh> makePerElementMaterialTetMesh(const VolumetricMesh& mesh);

/// The stored form of a tet mesh: positions, and the first four vertex
/// indices of each element. An empty record stands for no mesh.
struct FlatTetMesh {
  FlatTetMesh() = default;
  explicit FlatTetMesh(const VolumetricMesh& mesh);
  /// A TetMesh of the arrays with one material: E 1e6, nu 0.45, density
  /// 1000. Counts beyond an int raise narrowing_error; a tet naming a vertex
  /// outside the positions raises a check failure (records are read from
  /// stored blobs).
  std::unique_ptr<TetMesh> makeTetMesh() const;

  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector4i> tets;
};

/// Tets of a closed surface by voxels of edge `voxelSize`: a grid around the
/// surface's bounding box with two to two and a half spare voxels on every
/// side, the voxels the surface touches and, with `fillInterior`, the empty
/// regions they enclose; each voxel split into 5 tets with one material
/// (E 1e6, nu 0.4f, density 1). status 0 and the mesh, or status 1 and no
/// mesh: a voxel size that is not positive and finite, a surface position
/// that is not finite, or a grid whose tets (5 per cell) could exceed
/// `elementLimit`, each refused before the grid is made.
/// @note requires a closed surface for the interior to fill
std::unique_ptr<TetMesh> makeVoxelTetMesh(const ObjMesh& surface, float voxelSize, int& status, bool fillInterior,
                                          int elementLimit);

/// The vertices on faces that belong to exactly one tet, ascending. Vertex
/// indices outside the mesh raise a check failure.
std::vector<int> getTetMeshSurfaceVertices(const VolumetricMesh& mesh);

/// For every tet the tets that share a face with it: those of tet t are
/// neighbors[offsets[t]] .. neighbors[offsets[t + 1] - 1]; offsets has one
/// entry per tet and a final one, and starts at 0.
struct TetNeighbors {
  std::vector<int> neighbors;
  std::vector<int> offsets;
};
/// Every pair of tets with a common face is linked once per such face, also
/// when three or more tets share it. The order within a tet's list follows
/// the face table; it is the same on every run. Vertex indices outside the
/// mesh raise a check failure.
TetNeighbors getTetNeighbors(const VolumetricMesh& mesh);

/// The three vertex indices of a tet face in descending order.
using FaceKey = std::array<int, 3>;
/// 64-bit FNV-1a of each index's four bytes (least significant first), the
/// three added modulo 2^64, and FNV-1a of the sum's eight bytes.
struct FaceKeyHash {
  std::size_t operator()(const FaceKey& key) const;
};

}  // namespace Orvane
