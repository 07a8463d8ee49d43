/*
 * Prepares a mesh once and then answers many closest-point queries against it. create() must
 * succeed before getClosestPoint() is called; the query is const and writes its answer into the
 * caller's MPointOnMesh. Give each thread its own result object.
 */
#pragma once
// Closest-point queries on a mesh, safe to run from many threads at once.

#include <cfloat>

#include <maya/MFloatPoint.h>
#include <maya/MFloatVector.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MTypes.h>

class MPointOnMesh {
public:
  MPointOnMesh();
  MPointOnMesh(const MPointOnMesh& other);
  MPointOnMesh& operator=(const MPointOnMesh& other);
  const MFloatPoint& getPoint() const;
  const MFloatVector& getNormal() const;
  int faceIndex() const;
  int triangleIndex() const;
  // Two of the three weights are returned, as they sum to 1: for 0.2 and 0.3 the third is 0.5.
  void getBarycentricCoords(float& u, float& v) const;

private:
  friend struct mstandin::Access;
  MFloatPoint fPoint;
  MFloatVector fNormal;
  int fFace;
  int fTriangle;
  float fU;
  float fV;
};

class MMeshIntersector {
public:
  MMeshIntersector();
  ~MMeshIntersector();
  MStatus create(MObject& meshObject, const MMatrix& matrix = MMatrix::identity);
  bool isCreated(MStatus* ReturnStatus = NULL);
  // Limits the search to maxDistance; check the status before reading meshPoint, as there may be
  // no hit.
  MStatus getClosestPoint(MPoint& point, MPointOnMesh& meshPoint, double maxDistance = DBL_MAX) const;

private:
  MMeshIntersector(const MMeshIntersector& other);
  MMeshIntersector& operator=(const MMeshIntersector& other);
  void* fImpl;
};
