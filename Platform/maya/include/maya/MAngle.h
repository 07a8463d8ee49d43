/*
 * Keeps a number together with its unit and converts it when it is read in another unit.
 */
#pragma once
// An angle; the internal unit is the radian.

#include <maya/MTypes.h>

class MAngle {
public:
  enum Unit { kInvalid = 0, kRadians = 1, kDegrees = 2, kAngMinutes = 3, kAngSeconds = 4, kLast = 5 };

  MAngle();
  // A bare number is taken as radians, so a half turn in degrees needs MAngle(180.0,
  // MAngle::kDegrees).
  MAngle(double value, MAngle::Unit unit = MAngle::kRadians);
  MAngle(const MAngle& other);
  MAngle& operator=(const MAngle& other);
  MAngle::Unit unit() const;
  double value() const;
  MStatus setUnit(MAngle::Unit newUnit);
  MStatus setValue(double newValue);
  double as(MAngle::Unit otherUnit, MStatus* ReturnStatus = NULL) const;
  double asRadians() const;
  double asDegrees() const;

  // Static, so not tied to the unit held by any one angle.
  static MAngle::Unit uiUnit();
  static MStatus setUIUnit(MAngle::Unit newUnit);
  static MAngle::Unit internalUnit();

private:
  double fValue;
  Unit fUnit;
};
