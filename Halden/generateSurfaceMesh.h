#pragma once
// The boundary surface of a volumetric mesh as a polygon mesh.

#include <memory>

#include "Halden/objMesh.h"
#include "Halden/volumetricMesh.h"

/// The faces of the mesh's elements that no other element shares, oriented
/// outwards whatever the orientation of their element, as a new ObjMesh:
/// every vertex position of the mesh in order (interior ones too), one group
/// "Default" whose faces come in ascending order of their sorted corner
/// indices, and one material "default" (white, shininess 0, alpha 1).
/// Tet meshes give triangles with vertex pseudo-normals; voxel meshes give
/// quadrilaterals, or two triangles each with `triangulate`, with one normal
/// per face.
///
/// A face that several elements share is present when their number is odd,
/// with the corner order of the last of them; vertex indices outside the mesh
/// raise a check failure. Parallel; the result does not depend on the thread
/// count.
std::unique_ptr<ObjMesh> generateSurfaceMesh(const VolumetricMesh& mesh, bool triangulate);
