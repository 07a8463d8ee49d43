/*
 * Names one particular route from the world down to a node, which matters because an instanced
 * node can be reached by several. push and pop move the end of the path down or up, and the names
 * and matrices describe the place where it then ends.
 */
#pragma once
// A path from the world to a DAG node.

#include <maya/MFn.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MString.h>
#include <maya/MTypes.h>

// Only declared here, because MDagPathArray.h includes this header to hold paths by value.
class MDagPathArray;

class MDagPath {
public:
  MDagPath();
  MDagPath(const MDagPath& other);
  ~MDagPath();
  MDagPath& operator=(const MDagPath& other);
  bool operator==(const MDagPath& other) const;
  bool hasFn(MFn::Type type, MStatus* ReturnStatus = NULL) const;
  MFn::Type apiType(MStatus* ReturnStatus = NULL) const;
  bool isValid(MStatus* ReturnStatus = NULL) const;
  MObject node(MStatus* ReturnStatus = NULL) const;
  MObject transform(MStatus* ReturnStatus = NULL) const;
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  // Changes this path in place, so copy it first if the transform's path is still needed.
  MStatus extendToShape();
  MStatus extendToShapeDirectlyBelow(unsigned int index);
  MStatus numberOfShapesDirectlyBelow(unsigned int& count) const;
  unsigned int childCount(MStatus* ReturnStatus = NULL) const;
  MObject child(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MStatus push(const MObject& child);
  MStatus pop(unsigned int count = 1);
  MString fullPathName(MStatus* ReturnStatus = NULL) const;
  MString partialPathName(MStatus* ReturnStatus = NULL) const;
  // Inclusive takes in the node at the end of the path, and exclusive stops at its parent. For
  // group|ball, inclusive combines both transforms and exclusive gives that of group alone.
  MMatrix inclusiveMatrix(MStatus* ReturnStatus = NULL) const;
  MMatrix exclusiveMatrix(MStatus* ReturnStatus = NULL) const;
  MMatrix inclusiveMatrixInverse(MStatus* ReturnStatus = NULL) const;
  MMatrix exclusiveMatrixInverse(MStatus* ReturnStatus = NULL) const;
  bool isInstanced(MStatus* ReturnStatus = NULL) const;
  unsigned int instanceNumber(MStatus* ReturnStatus = NULL) const;
  bool isVisible(MStatus* ReturnStatus = NULL) const;

  // An instanced node has several paths and this gives just one; use getAllPathsTo when each
  // instance counts.
  static MStatus getAPathTo(const MObject& node, MDagPath& path);
  static MStatus getAllPathsTo(const MObject& node, MDagPathArray& paths);

private:
  friend struct mstandin::Access;
  void* fImpl;
};
