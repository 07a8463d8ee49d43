#pragma once
// A graph modifier that also creates and reparents DAG nodes.

#include <maya/MDGModifier.h>
#include <maya/MTypes.h>

class MDagModifier : public MDGModifier {
public:
  MDagModifier();
  virtual ~MDagModifier();
  MObject createNode(const MTypeId& typeId, const MObject& parent = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MObject createNode(const MString& type, const MObject& parent = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MStatus reparentNode(const MObject& node, const MObject& newParent = MObject::kNullObj);
};
