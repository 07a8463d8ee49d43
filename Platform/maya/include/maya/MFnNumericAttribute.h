/*
 * Creates numeric attributes and sets their defaults and limits. The overloads are picked by
 * argument type, so the C++ type passed should agree with the unitType given to create(). Hard and
 * soft limits are separate, each with its own query for whether it is set.
 */
#pragma once
// Numeric attributes: one value, an int pair (k2Int), or a compound of three
// numeric children (points, colours).

#include <maya/MFnAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MTypes.h>

class MFnNumericAttribute : public MFnAttribute {
public:
  MFnNumericAttribute();
  MFnNumericAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnNumericAttribute();
  MFn::Type type() const override;
  // defaultValue precedes the status, so it must be given explicitly when the status is wanted.
  MObject create(const MString& fullName, const MString& briefName, MFnNumericData::Type unitType, double defaultValue = 0, MStatus* ReturnStatus = NULL);
  MObject create(const MString& fullName, const MString& briefName, const MObject& child1, const MObject& child2, const MObject& child3 = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  MObject createColor(const MString& fullName, const MString& briefName, MStatus* ReturnStatus = NULL);
  MObject createPoint(const MString& fullName, const MString& briefName, MStatus* ReturnStatus = NULL);
  MFnNumericData::Type unitType(MStatus* ReturnStatus = NULL) const;
  MStatus setDefault(bool value);
  MStatus setDefault(int value);
  MStatus setDefault(float value);
  MStatus setDefault(double value);
  MStatus setDefault(int value1, int value2);
  MStatus setDefault(float value1, float value2, float value3);
  // Three int arguments do not compile, because they convert equally well to float and to double;
  // write 1.0 or 1.0f.
  MStatus setDefault(double value1, double value2, double value3);
  // The argument is a non-const reference, so the variable's type must be exactly one of these
  // four; a short will not bind.
  MStatus getDefault(bool& value);
  MStatus getDefault(int& value);
  MStatus getDefault(float& value);
  MStatus getDefault(double& value);
  MStatus setMin(int value);
  MStatus setMin(float value);
  MStatus setMin(double value);
  MStatus setMax(int value);
  MStatus setMax(float value);
  MStatus setMax(double value);
  MStatus setSoftMin(double value);
  MStatus setSoftMax(double value);
  bool hasMin(MStatus* ReturnStatus = NULL) const;
  bool hasMax(MStatus* ReturnStatus = NULL) const;
  bool hasSoftMin(MStatus* ReturnStatus = NULL) const;
  bool hasSoftMax(MStatus* ReturnStatus = NULL) const;
  // Limits are read back as double even when set through the int or float overload.
  MStatus getMin(double& value) const;
  MStatus getMax(double& value) const;
  MStatus getSoftMin(double& value) const;
  MStatus getSoftMax(double& value) const;
};
