/*
 * Creates attributes whose value is a data object and reads or changes their default. The third
 * argument of create() picks the overload: an MTypeId names a plug-in data type, an MFnData::Type
 * a built-in one. With no default data given, the attribute starts from a null object.
 */
#pragma once
// Attributes holding a data object: a built-in data kind or a plug-in data type.

#include <maya/MFnAttribute.h>
#include <maya/MTypes.h>

class MFnTypedAttribute : public MFnAttribute {
public:
  MFnTypedAttribute();
  MFnTypedAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnTypedAttribute();
  MFn::Type type() const override;
  MObject create(const MString& fullName, const MString& briefName, const MTypeId& id, const MObject& defaultData = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MObject create(const MString& fullName, const MString& briefName, MFnData::Type type, const MObject& defaultData = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MFnData::Type attrType(MStatus* ReturnStatus = NULL) const;
  MStatus getDefault(MObject& defaultData);
  MStatus setDefault(const MObject& defaultData);
};
