/*
 * Creates numeric attributes that carry a unit and sets their default and limits. The unit comes
 * either from an explicit Type or from the class of the default value.
 */
#pragma once
// Attributes with a unit: time (ticks), angle (radians), distance (cm).

#include <maya/MAngle.h>
#include <maya/MDistance.h>
#include <maya/MFnAttribute.h>
#include <maya/MTime.h>
#include <maya/MTypes.h>

class MFnUnitAttribute : public MFnAttribute {
public:
  enum Type { kInvalid = 0, kAngle = 1, kDistance = 2, kTime = 3, kLast = 4 };

  MFnUnitAttribute();
  MFnUnitAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnUnitAttribute();
  MFn::Type type() const override;
  // The plain double has no unit of its own and is read in the internal unit of unitType: a
  // default of 180 degrees is passed as about 3.14159. The MAngle overload takes the unit along
  // with the value.
  MObject create(const MString& fullName, const MString& briefName, MFnUnitAttribute::Type unitType, double defaultValue = 0.0, MStatus* ReturnStatus = NULL);
  MObject create(const MString& fullName, const MString& briefName, const MTime& defaultValue, MStatus* ReturnStatus = NULL);
  MObject create(const MString& fullName, const MString& briefName, const MAngle& defaultValue, MStatus* ReturnStatus = NULL);
  MObject create(const MString& fullName, const MString& briefName, const MDistance& defaultValue, MStatus* ReturnStatus = NULL);
  MFnUnitAttribute::Type unitType(MStatus* ReturnStatus = NULL) const;
  MStatus setDefault(double value);
  MStatus setDefault(const MTime& value);
  MStatus setMin(double value);
  MStatus setMax(double value);
  // Soft limits shape the slider range in the interface; the hard limits from setMin() and
  // setMax() bound the value itself.
  MStatus setSoftMin(double value);
  MStatus setSoftMax(double value);
};
