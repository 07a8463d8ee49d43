/*
 * Steps through the vertices of a mesh, or of a vertex component, and answers questions about the
 * current one. Positions, normals and neighbours refer to that vertex until next(), reset() or
 * setIndex() moves the iterator.
 */
#pragma once
// Iterates the vertices of a mesh.

#include <maya/MDagPath.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MItMeshVertex {
public:
  MItMeshVertex(MObject& polyObject, MStatus* ReturnStatus = NULL);
  // With no component given, the null object means the whole mesh.
  MItMeshVertex(const MDagPath& polyObject, MObject& component = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  ~MItMeshVertex();
  bool isDone(MStatus* ReturnStatus = NULL);
  MStatus next();
  MStatus reset();
  int count(MStatus* ReturnStatus = NULL);
  int index(MStatus* ReturnStatus = NULL);
  // Jumps straight to a vertex and returns the former index in prevIndex, which lets a caller step
  // back afterwards.
  MStatus setIndex(int index, int& prevIndex);
  MPoint position(MSpace::Space space = MSpace::kObject, MStatus* ReturnStatus = NULL);
  MStatus setPosition(const MPoint& point, MSpace::Space space = MSpace::kObject);
  MStatus getNormal(MVector& normal, MSpace::Space space = MSpace::kObject);
  MStatus getConnectedVertices(MIntArray& vertexList);
  MStatus getConnectedFaces(MIntArray& faceList);
  bool onBoundary(MStatus* ReturnStatus = NULL);
  MObject currentItem(MStatus* ReturnStatus = NULL);

private:
  MItMeshVertex(const MItMeshVertex& other);
  MItMeshVertex& operator=(const MItMeshVertex& other);
  void* fImpl;
};
