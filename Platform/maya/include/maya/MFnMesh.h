/*
 * Builds polygon meshes from flat arrays and reads or edits their points and topology. Topology is
 * given as a vertex count per polygon plus one run of vertex ids. The same calls work on a shape
 * in the scene and on a mesh data object.
 */
#pragma once
// Function set of polygon meshes: shapes and mesh data objects.

#include <maya/MFloatPointArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MFnMesh : public MFnDagNode {
public:
  MFnMesh();
  MFnMesh(const MObject& object, MStatus* ReturnStatus = NULL);
  MFnMesh(const MDagPath& path, MStatus* ReturnStatus = NULL);
  virtual ~MFnMesh();
  MFn::Type type() const override;
  // polygonCounts has numPolygons entries, and their sum is the length of polygonConnects. A quad
  // and a triangle give counts {4, 3} and seven connects, each from 0 to numVertices - 1.
  MObject create(int numVertices, int numPolygons, const MPointArray& vertexArray, const MIntArray& polygonCounts, const MIntArray& polygonConnects, const MObject& parentOrOwner = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray, const MIntArray& polygonCounts, const MIntArray& polygonConnects, const MObject& parentOrOwner = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MObject copy(const MObject& source, const MObject& parentOrOwner = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  int numVertices(MStatus* ReturnStatus = NULL) const;
  int numPolygons(MStatus* ReturnStatus = NULL) const;
  int numEdges(MStatus* ReturnStatus = NULL) const;
  // Counts polygon corners, not distinct vertices: two quads sharing an edge have 8 face vertices
  // but 6 vertices.
  int numFaceVertices(MStatus* ReturnStatus = NULL) const;
  // World space needs a function set attached to a DAG path, as an object alone does not say which
  // instance's matrix applies.
  MStatus getPoints(MPointArray& vertexArray, MSpace::Space space = MSpace::kObject) const;
  MStatus getPoints(MFloatPointArray& vertexArray, MSpace::Space space = MSpace::kObject) const;
  MStatus setPoints(const MPointArray& vertexArray, MSpace::Space space = MSpace::kObject);
  MStatus setPoints(const MFloatPointArray& vertexArray, MSpace::Space space = MSpace::kObject);
  MStatus getPoint(int vertexId, MPoint& position, MSpace::Space space = MSpace::kObject) const;
  MStatus setPoint(int vertexId, const MPoint& position, MSpace::Space space = MSpace::kObject);
  // Points into the mesh's own storage as x, y, z triples, so it spans 3 * numVertices() floats
  // and must not be freed or kept after the mesh changes.
  const float* getRawPoints(MStatus* ReturnStatus = NULL);
  MStatus getPolygonVertices(int polygonId, MIntArray& vertexList) const;
  MStatus getVertices(MIntArray& vertexCount, MIntArray& vertexList) const;
  MStatus getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const;
  // Gives positions in the vertex list of getVertices(), where getTriangles() gives vertex ids.
  MStatus getTriangleOffsets(MIntArray& triangleCounts, MIntArray& triangleIndices) const;
  MStatus getVertexNormals(bool angleWeighted, MFloatVectorArray& normals, MSpace::Space space = MSpace::kObject) const;
  MStatus getPolygonNormal(int polygonId, MVector& normal, MSpace::Space space = MSpace::kObject) const;
  MStatus getClosestPoint(const MPoint& toThisPoint, MPoint& theClosestPoint, MSpace::Space space = MSpace::kObject, int* closestPolygon = NULL) const;
  MStatus updateSurface();
};
