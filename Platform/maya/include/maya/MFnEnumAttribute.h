/*
 * Maps field names to short values, which need not be consecutive.
 */
#pragma once
// Enumerated attributes: short values with field names (negative values allowed).

#include <maya/MFnAttribute.h>
#include <maya/MTypes.h>

class MFnEnumAttribute : public MFnAttribute {
public:
  MFnEnumAttribute();
  MFnEnumAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnEnumAttribute();
  MFn::Type type() const override;
  MObject create(const MString& fullName, const MString& briefName, short defaultValue = 0, MStatus* ReturnStatus = NULL);
  MStatus addField(const MString& fieldName, short index);
  MString fieldName(short index, MStatus* ReturnStatus = NULL) const;
  // Since negative values are legal, the returned short cannot signal an unknown name; pass
  // ReturnStatus to tell.
  short fieldIndex(const MString& fieldName, MStatus* ReturnStatus = NULL) const;
  MStatus getMin(short& minValue) const;
  MStatus getMax(short& maxValue) const;
  // Takes a field's value, not its position: with fields at 5 and 10, the second is chosen by 10.
  MStatus setDefault(short index);
  MStatus setDefault(const MString& fieldName);
  MStatus getDefault(short& index) const;
  MString defaultValue(MStatus* ReturnStatus = NULL) const;
};
