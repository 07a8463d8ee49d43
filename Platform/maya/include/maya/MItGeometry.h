/*
 * Visits points one at a time, or moves them in bulk through allPositions() and setAllPositions().
 * It can start from a data handle, as in a deformer, or from a DAG path or object.
 */
#pragma once
// Iterates the points of a geometry (mesh vertices or curve CVs).

#include <maya/MDagPath.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MItGeometry {
public:
  // Pass groupId as unsigned int: a plain int converts equally well to the bool of the next
  // overload, which makes the call ambiguous. Leave readOnly at true only when no positions will
  // be written.
  MItGeometry(MDataHandle& dataHandle, unsigned int groupId, bool readOnly = true, MStatus* ReturnStatus = NULL);
  MItGeometry(MDataHandle& dataHandle, bool readOnly = true, MStatus* ReturnStatus = NULL);
  MItGeometry(const MDagPath& dagPath, MStatus* ReturnStatus = NULL);
  MItGeometry(const MDagPath& dagPath, MObject& component, MStatus* ReturnStatus = NULL);
  MItGeometry(MObject& dagObject, MStatus* ReturnStatus = NULL);
  ~MItGeometry();
  bool isDone(MStatus* ReturnStatus = NULL) const;
  MStatus next();
  MStatus reset();
  MPoint position(MSpace::Space space = MSpace::kObject, MStatus* ReturnStatus = NULL) const;
  MStatus setPosition(const MPoint& point, MSpace::Space space = MSpace::kObject);
  MVector normal(MSpace::Space space = MSpace::kObject, MStatus* ReturnStatus = NULL) const;
  // The index within the whole geometry, not the step of the loop: over a component of vertices 4
  // and 9 it gives 4, then 9.
  int index(MStatus* ReturnStatus = NULL) const;
  int count(MStatus* ReturnStatus = NULL) const;
  int exactCount(MStatus* ReturnStatus = NULL);
  MObject currentItem(MStatus* ReturnStatus = NULL);
  MObject component(MStatus* ReturnStatus = NULL);
  MStatus allPositions(MPointArray& points, MSpace::Space space = MSpace::kObject);
  // Points are matched by iteration order, so pass them in the order allPositions() returned them.
  MStatus setAllPositions(const MPointArray& points, MSpace::Space space = MSpace::kObject);

private:
  friend struct mstandin::Access;
  MItGeometry(const MItGeometry& other);
  MItGeometry& operator=(const MItGeometry& other);
  void* fImpl;
};
