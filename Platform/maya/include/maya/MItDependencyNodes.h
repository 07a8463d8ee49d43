/*
 * Scans the scene without following connections. Loop until isDone(), taking thisNode() or item()
 * before next(); reset() starts over and can change the filter, going back to kInvalid when called
 * without one.
 */
#pragma once
// Iterates the scene's nodes in creation order, optionally of one type.

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MTypes.h>

class MItDependencyNodes {
public:
  MItDependencyNodes(MFn::Type filter = MFn::kInvalid, MStatus* ReturnStatus = NULL);
  ~MItDependencyNodes();
  MStatus reset(MFn::Type filter = MFn::kInvalid);
  MObject item(MStatus* ReturnStatus = NULL) const;
  MObject thisNode(MStatus* ReturnStatus = NULL) const;
  MStatus next();
  bool isDone(MStatus* ReturnStatus = NULL) const;

private:
  MItDependencyNodes(const MItDependencyNodes& other);
  MItDependencyNodes& operator=(const MItDependencyNodes& other);
  void* fImpl;
};
