/*
 * Pairs a number with its unit, so that a length can be converted when asked for. The static calls
 * convert bare doubles between the internal unit and the one shown to the user.
 */
#pragma once
// A length; the internal unit is the centimetre.

#include <maya/MTypes.h>

class MDistance {
public:
  // The real units run from 1 to 8; kInvalid and kLast lie outside them.
  enum Unit { kInvalid = 0, kInches = 1, kFeet = 2, kYards = 3, kMiles = 4, kMillimeters = 5, kCentimeters = 6, kKilometers = 7, kMeters = 8, kLast = 9 };

  MDistance();
  MDistance(double value, MDistance::Unit unit = MDistance::kCentimeters);
  MDistance(const MDistance& other);
  MDistance& operator=(const MDistance& other);
  MDistance::Unit unit() const;
  double value() const;
  MStatus setUnit(MDistance::Unit newUnit);
  MStatus setValue(double newValue);
  // A length of 250 centimetres read as kMeters gives 2.5.
  double as(MDistance::Unit otherUnit, MStatus* ReturnStatus = NULL) const;
  double asUnits(MDistance::Unit otherUnit, MStatus* ReturnStatus = NULL) const;

  static MDistance::Unit uiUnit();
  static MStatus setUIUnit(MDistance::Unit newUnit);
  static MDistance::Unit internalUnit();
  static double internalToUI(double internalValue);
  static double uiToInternal(double uiValue);

private:
  double fValue;
  Unit fUnit;
};
