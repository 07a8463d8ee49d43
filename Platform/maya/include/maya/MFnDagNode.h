/*
 * Adds hierarchy to the dependency node functions: creating nodes under a parent, moving them, and
 * asking for their paths, matrix and box. It can be attached to a node or to a path. The
 * difference matters for instanced nodes, where one node is reached by several paths.
 */
#pragma once
// Function set of DAG nodes: parents, children, paths, matrices and boxes.

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MMatrix.h>
#include <maya/MTypes.h>

class MFnDagNode : public MFnDependencyNode {
public:
  MFnDagNode();
  MFnDagNode(const MObject& object, MStatus* ReturnStatus = NULL);
  MFnDagNode(const MDagPath& path, MStatus* ReturnStatus = NULL);
  virtual ~MFnDagNode();
  MFn::Type type() const override;
  // The create() overloads here hide those inherited from MFnDependencyNode, so the status pointer
  // comes after the parent argument.
  MObject create(const MTypeId& typeId, const MObject& parent = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MObject create(const MString& type, const MObject& parent = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MObject create(const MString& type, const MString& name, const MObject& parent = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  unsigned int parentCount(MStatus* ReturnStatus = NULL) const;
  MObject parent(unsigned int index, MStatus* ReturnStatus = NULL) const;
  unsigned int childCount(MStatus* ReturnStatus = NULL) const;
  MObject child(unsigned int index, MStatus* ReturnStatus = NULL) const;
  // The default index is the largest 32-bit unsigned value and means append. With
  // keepExistingParents false the child is moved; with true it gains a further parent and becomes
  // instanced.
  MStatus addChild(MObject& child, unsigned int index = 0xffffffff, bool keepExistingParents = false);
  MStatus removeChild(MObject& child);
  bool hasChild(MObject& node, MStatus* ReturnStatus = NULL) const;
  bool hasParent(MObject& node, MStatus* ReturnStatus = NULL) const;
  MStatus getPath(MDagPath& path) const;
  MDagPath dagPath(MStatus* ReturnStatus = NULL) const;
  MString fullPathName(MStatus* ReturnStatus = NULL) const;
  MString partialPathName(MStatus* ReturnStatus = NULL) const;
  MMatrix transformationMatrix(MStatus* ReturnStatus = NULL) const;
  MBoundingBox boundingBox(MStatus* ReturnStatus = NULL) const;
  bool isIntermediateObject(MStatus* ReturnStatus = NULL) const;
  MStatus setIntermediateObject(bool isIntermediate);
  bool isInstanced(bool indirect = true, MStatus* ReturnStatus = NULL) const;

protected:
  void* fPath;
};
