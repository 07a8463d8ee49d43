#pragma once
// Between Maya meshes and the engine's triangle meshes: points and fan
// triangles in a chosen space, mapped through transforms; conversions of
// points, vectors, integers and matrices both ways; topology comparison; a
// Maya mesh built from tetrahedra; a mesh copied under a new transform.
// Engine transforms act on column vectors, MMatrix on row vectors.

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <maya/MDagModifier.h>
#include <maya/MDagPathArray.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MTypes.h>
#include <maya/MUintArray.h>
#include <maya/MVectorArray.h>

#include "Core/Span.h"
#include "Core/TriMeshView.h"

namespace qMaya {

using Points = std::vector<Eigen::Vector3d>;
using Triangles = std::vector<Eigen::Vector3i>;
/// One point per row.
using PointRows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
/// One tetrahedron's vertex indices per row.
using TetRows = Eigen::Matrix<int, Eigen::Dynamic, 4, Eigen::RowMajor>;

/// Points in `space` and the fan triangles of every polygon; `perTriangleCounts`
/// holds 3 per triangle.
MStatus getMeshPointsAndTriangles(const MFnMesh& mesh, int& triangleCount, MPointArray& points,
                                  MIntArray& trianglesPerPolygon, MIntArray& triangleVertices,
                                  MIntArray& perTriangleCounts, MSpace::Space space);
void meshArraysToVectors(const MIntArray& triangleVertices, const MPointArray& points, Triangles& triangles,
                         Points& positions);
/// `polygonOfTriangle`, when given, maps each triangle to its polygon.
MStatus extractMeshVectors(const MFnMesh& mesh, MSpace::Space space, Points& points, Triangles& triangles,
                           std::vector<int>* polygonOfTriangle = nullptr);
MPlug findWorldMeshPlug(const MFnDependencyNode& fn, MStatus* status = nullptr);
MStatus extractTriMeshInSpace(const MFnMesh& mesh, MSpace::Space space, Orvane::TriMeshData& out,
                              std::vector<int>* polygonOfTriangle = nullptr);
MStatus extractTriMesh(const MFnMesh& mesh, MSpace::Space space, Orvane::TriMeshData& out);
MStatus extractTriMeshObjectSpace(const MFnMesh& mesh, Orvane::TriMeshData& out);

/// Points and triangle vertices of a mesh input (world: the input with its
/// matrix applied).
MStatus readInputMesh(MDataBlock& block, const MObject& attribute, MSpace::Space space, MPointArray& points,
                      MIntArray& triangleVertices);
MStatus inputMeshArrays(MDataBlock& block, const MObject& attribute, MSpace::Space space, MPointArray& points,
                        MIntArray& triangleVertices);
MStatus inputMeshArraysWorld(MDataBlock& block, const MObject& attribute, MPointArray& points,
                             MIntArray& triangleVertices);
MStatus inputMeshPointsAndTriangles(MDataBlock& block, const MObject& attribute, Points& points, Triangles& triangles);
MStatus inputTriMesh(MDataBlock& block, const MObject& attribute, MSpace::Space space, Orvane::TriMeshData& out);
MObject meshFromDataHandle(const MDataHandle& handle, MSpace::Space space);
MObject inputMeshObject(MDataBlock& block, const MObject& attribute, MSpace::Space space);
MObject inputMeshArrayElement(unsigned int index, MDataBlock& block, const MObject& attribute, MSpace::Space space);

/// Object points through the mesh's world matrix, then through `transform`;
/// a mesh without points leaves `out` untouched.
MStatus getWorldPoints(const MFnMesh& mesh, const Eigen::Affine3d& transform, Points& out);
MStatus extractTransformedMeshVectors(const MFnMesh& mesh, const Eigen::Affine3d& transform, Points& points,
                                      Triangles& triangles);
MStatus extractTransformedTriMesh(const MFnMesh& mesh, const Eigen::Affine3d& transform, Orvane::TriMeshData& out);
/// Object points times the matrix data's matrix; `transformed` is `transform`
/// applied to those.
MStatus extractTriMeshWithMatrixData(const MFnMesh& mesh, const MFnMatrixData& matrixData,
                                     const Eigen::Affine3d& transform, MMatrix& matrix, Points& points,
                                     Points& transformed, Triangles& triangles);

Eigen::Vector3d fromMPoint(const MPoint& p);
MPoint toMPoint(const Eigen::Vector3d& p);
Points toPositionVector(const MPointArray& points);
Points fromMVectorArray(const MVectorArray& vectors);
MPointArray toMPointArray(const Points& points);
MPointArray rowsToMPointArray(const Eigen::Ref<const PointRows>& rows);
MPointArray toMPointArrayTransformed(const Points& points, const MMatrix& matrix);
MPointArray flatToMPointArrayTransformed(const Eigen::Ref<const PointRows>& rows, const MMatrix& matrix);
MVector toMVector(const Eigen::Vector3d& v);
MVectorArray toMVectorArray(const Points& vectors);
MDoubleArray toMDoubleArray(const std::vector<double>& values);
std::vector<int> toIntVector(const MIntArray& values);
/// Views without copies, valid while the array lives and is not resized.
Orvane::Span<const float> fromMFloatArray(const MFloatArray& values);
Orvane::Span<const MPoint> mapMPointArray(const MPointArray& points);
/// The transform's matrix is the transpose of the MMatrix.
Eigen::Affine3d toAffine3d(const MMatrix& matrix);
MMatrix toMMatrix(const Eigen::Affine3d& transform);
void transformPoints(MPointArray& points, const MMatrix& matrix);

/// Range loops over Maya arrays.
template <typename Array>
struct MArrayIterator {
  const Array* array;
  unsigned int index;
  auto operator*() const { return (*array)[index]; }
  MArrayIterator& operator++() {
    ++index;
    return *this;
  }
  bool operator!=(const MArrayIterator& other) const { return index != other.index || array != other.array; }
};
#define QMAYA_ARRAY_RANGE(Array)                                                                          \
  inline MArrayIterator<Array> begin(const Array& a) { return {&a, 0u}; }                                 \
  inline MArrayIterator<Array> end(const Array& a) { return {&a, a.length()}; }
QMAYA_ARRAY_RANGE(MDagPathArray)
QMAYA_ARRAY_RANGE(MIntArray)
QMAYA_ARRAY_RANGE(MObjectArray)
QMAYA_ARRAY_RANGE(MPlugArray)
QMAYA_ARRAY_RANGE(MPointArray)
QMAYA_ARRAY_RANGE(MUintArray)
#undef QMAYA_ARRAY_RANGE

/// Both meshes with the same counts and the same vertex list per polygon.
bool sameMeshTopology(const MObject& a, const MObject& b);
/// Mesh data with every vertex and four outward triangles per tetrahedron
/// (a, b, c, d): (c, b, a), (d, c, a), (b, d, a), (c, d, b).
MObject createMeshFromTets(const Eigen::Ref<const PointRows>& vertices, const Eigen::Ref<const TetRows>& tets,
                           MStatus* status = nullptr);
/// The new mesh shape under a new transform named after the source's parent +
/// `suffix`, in initialShadingGroup once the modifier runs again.
MObject copyMeshToNewTransform(const MFnMesh& source, const MString& suffix, MDagModifier& modifier,
                               MStatus* status = nullptr);
MObject copyMesh(const MFnDagNode& mesh, MDagModifier& modifier, MStatus* status = nullptr);

}  // namespace qMaya

// Range loops find begin and end by argument-dependent lookup, in the Maya
// arrays' own (global) namespace.
using qMaya::begin;
using qMaya::end;
