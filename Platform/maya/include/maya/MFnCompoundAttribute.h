/*
 * Builds a parent attribute from attributes that already exist: create() makes the empty parent,
 * then addChild() puts children under it.
 */
#pragma once
// Compound attributes: a parent whose children are attributes.

#include <maya/MFnAttribute.h>
#include <maya/MTypes.h>

class MFnCompoundAttribute : public MFnAttribute {
public:
  MFnCompoundAttribute();
  MFnCompoundAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnCompoundAttribute();
  MFn::Type type() const override;
  MObject create(const MString& fullName, const MString& briefName, MStatus* ReturnStatus = NULL);
  MStatus addChild(const MObject& child);
  MStatus removeChild(const MObject& child);
  unsigned int numChildren(MStatus* ReturnStatus = NULL) const;
  // Valid indices run from 0 to numChildren() - 1, so removing a child while counting upwards
  // needs care.
  MObject child(unsigned int index, MStatus* ReturnStatus = NULL) const;
};
