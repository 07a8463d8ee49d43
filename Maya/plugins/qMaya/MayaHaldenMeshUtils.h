#pragma once
// Between Maya meshes and the mesh library's: Maya points and triangles as
// the meshers' input, tet meshes and polygon meshes back as Maya mesh data.

#include <memory>

#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>

class ObjMesh;
class TetMesh;

/// One group of whole triangles, three indices each (a trailing partial triple
/// is not used), over the cartesianized points. Empty when either array is.
/// @note indices outside the points raise a check failure.
std::shared_ptr<ObjMesh> createObjMesh(const MPointArray& points, const MIntArray& triangles);

/// A tet mesh as mesh data: its vertices in order, tet (a, b, c, d) as the
/// faces (c, b, a), (d, c, a), (b, d, a), (c, d, b), each facing out of a
/// positively oriented tet. Counts beyond the int range throw
/// Orvane::narrowing_error.
MObject tetMeshToMayaMesh(const ::TetMesh& mesh, MStatus* status = nullptr);

/// The polygons of every group in order as mesh data; null on failure.
MObject objMeshToMayaMesh(const ObjMesh& mesh, MStatus* status = nullptr);
