#pragma once
// Checks of a triangle mesh for the defects that break a simulation, and the
// table of them that the mesh-check command and body creation run. Each check
// returns the offending vertices, edges or triangles; none modifies anything,
// throws or logs.
//
// @note Every check trusts the view: triangle indices must lie in 0..n-1.

#include <array>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshView.h"

namespace Orvane {

/// An edge as its two vertices, the smaller first.
using MeshEdge = std::pair<int, int>;

/// True when no coordinate is infinite or NaN.
bool isFinite(const Eigen::Vector3d& p);
/// Cosines of the corner angles at p0, p1, p2. A zero-length edge gives the
/// corners at its ends a cosine of 0.
Eigen::Vector3d triangleAngleCosines(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                     const Eigen::Vector3d& p2);

/// Vertices that no triangle uses, ascending.
std::vector<int> findIsolatedVertices(TriMeshView mesh);
/// Vertices with an infinite or NaN coordinate, ascending.
std::vector<int> findNonFiniteVertices(TriMeshView mesh);
/// Vertices that are not finite or have a coordinate beyond 1e16 in magnitude, ascending.
std::vector<int> findBadVertexCoordinates(TriMeshView mesh);
/// Edges used by exactly one triangle, ascending.
std::vector<MeshEdge> findBoundaryEdges(TriMeshView mesh);
/// The vertices of the boundary edges, ascending, each once.
std::vector<int> findBoundaryVertices(TriMeshView mesh);
bool hasBoundary(TriMeshView mesh);
/// Edges used by three or more triangles, ascending.
std::vector<MeshEdge> findNonmanifoldEdges(TriMeshView mesh);
/// Vertices whose link (the edges opposite them in their triangles) is not one
/// open or closed chain, ascending. A vertex in no triangle is reported.
std::vector<int> findNonmanifoldVertices(TriMeshView mesh);
/// No boundary edge, no non-manifold edge, no non-manifold vertex.
bool isClosedManifold(TriMeshView mesh);
/// Triangles whose doubled area is at most max(1e-10, 1e-10 L), where
/// L = sqrt(3 D^2 / m) with D the bounding-box diagonal; ascending.
std::vector<int> findSmallTriangles(TriMeshView mesh);
/// Triangles with an angle below 1 degree or above 179 degrees, ascending.
std::vector<int> findSmallTriangleAngles(TriMeshView mesh);
/// Triangles with an angle above 179 degrees, ascending.
std::vector<int> findLargeTriangleAngles(TriMeshView mesh);
/// Edges used twice in the same direction, once per such extra use, in the
/// order found (triangles ascending, corners in order).
std::vector<MeshEdge> findUnorientedEdges(TriMeshView mesh);
/// Edges between two triangles whose normals point in opposite directions
/// (folded flat onto each other), once per such pair, ascending.
/// @note An edge of more than 64 triangles is reported once, untested: it is
///       non-manifold beyond repair and testing every pair would be quadratic.
std::vector<MeshEdge> findDegenerateDihedrals(TriMeshView mesh);
/// Enclosed volume, positive for a closed mesh whose triangles are
/// counter-clockwise seen from outside; 0 without triangles.
double meshVolume(TriMeshView mesh);

/// One entry of the mesh-check table: appends the vertices of what it finds
/// (both ends of an edge, the three corners of a triangle) and sets `failed`
/// when the mesh fails as a whole (the volume entry).
using MeshCheckFunction = void (*)(TriMeshView mesh, std::vector<int>& vertices, bool& failed);

struct MeshCheckEntry {
  const char* shortFlag;
  const char* longFlag;
  MeshCheckFunction check;
  const char* description;
};

/// The twelve checks of the mesh-check command, in the command's order.
const std::array<MeshCheckEntry, 12>& meshCheckTable();

}  // namespace Orvane
