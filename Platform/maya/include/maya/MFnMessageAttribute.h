/*
 * Creates attributes that only express a relation between nodes, so create() takes no default
 * value or data type.
 */
#pragma once
// Message attributes: connections without values.

#include <maya/MFnAttribute.h>
#include <maya/MTypes.h>

class MFnMessageAttribute : public MFnAttribute {
public:
  MFnMessageAttribute();
  MFnMessageAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnMessageAttribute();
  MFn::Type type() const override;
  MObject create(const MString& fullName, const MString& briefName, MStatus* ReturnStatus = NULL);
};
