#pragma once
// A cloth on its triangle mesh, carried by a dummy tet mesh of one tet per
// triangle so that the tet machinery works unchanged: the surface vertices
// first, then one apex per triangle above it.

#include <memory>

#include <Eigen/Core>

#include "Core/TriMeshView.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Embedder.h"

namespace Orvane {

/// The apex of the dummy tet of the triangle with corners p0, p1, p2 (the
/// columns): half the longest edge above the centroid, on the side of the
/// right-handed normal ((1, 0, 0) when the normal is exactly zero).
Eigen::Vector3d dummyTetApex(const Eigen::Matrix3d& corners);

/// n + m vertices (the surface's, then apex j of triangle j at n + j) and
/// the m tets (a, b, c, n + j); one material, E 1e6, nu 0.45, density 1000.
std::shared_ptr<TetMesh> makeDummyTetMesh(const TriMeshView& surface);

/// Every surface vertex on its own corner of the last dummy tet that uses
/// it; a vertex in no triangle gets weight 1 on its own node. A mesh that is
/// not the surface's dummy mesh throws "Cloth dummy tet mesh must have one
/// tet per triangle" or "Cloth dummy tet mesh is inconsistent with tri mesh".
TetMeshEmbedding embedClothSurface(const VolumetricMesh& tetMesh, const TriMeshView& surface);

}  // namespace Orvane
