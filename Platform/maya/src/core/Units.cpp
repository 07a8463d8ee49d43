// Time, distance and angle values.
#include <cmath>

#include <maya/MAngle.h>
#include <maya/MDistance.h>
#include <maya/MTime.h>

#include "Internal.h"

namespace {
// MTime counts in whole ticks of this size. All the nonzero rates in the table below divide it
// evenly, so whole frames carry no rounding error: one frame is 5,880,000 ticks at 24 per second
// and 4,704,000 at 30.
constexpr double kSecondTicks = 141120000.0;

double ticksPerUnit(MTime::Unit unit) {
  // Frames per second, indexed by the numeric value of the unit, so the order must follow the
  // enum. A zero marks a value with no frame rate here.
  static const double fps[] = {0,   0,   0,   0,   0,   15,   24,   25,   30,   48,   50,   60,   2,    3,    4,
                               5,   6,   8,   10,  12,  16,   20,   40,   75,   80,   100,  120,  125,  150,  200,
                               240, 250, 300, 375, 400, 500,  600,  750,  1200, 1500, 2000, 3000, 6000, 0,    0};
  // Hours down to milliseconds are lengths rather than rates, so they return before the table is
  // read.
  switch (unit) {
    case MTime::kHours: return kSecondTicks * 3600.0;
    case MTime::kMinutes: return kSecondTicks * 60.0;
    case MTime::kSeconds: return kSecondTicks;
    case MTime::kMilliseconds: return kSecondTicks / 1000.0;
    default: break;
  }
  const int i = static_cast<int>(unit);
  // The range tests come before the lookup. Units without a rate count as 24 frames per second,
  // which also keeps the division below from dividing by zero.
  if (i <= 0 || i >= static_cast<int>(MTime::kUserDef) || fps[i] == 0) return kSecondTicks / 24.0;
  return kSecondTicks / fps[i];
}

// Shared by the whole process and changed by the setUIUnit methods. Values that already exist keep
// their own unit.
MTime::Unit gUiUnit = MTime::kFilm;
MDistance::Unit gUiDistance = MDistance::kCentimeters;
MAngle::Unit gUiAngle = MAngle::kDegrees;

// Centimetres are the common measure for conversions. Units not listed, centimetres among them,
// get the factor 1, so the result can be used as a divisor.
double centimetresPer(MDistance::Unit unit) {
  switch (unit) {
    case MDistance::kInches: return 2.54;
    case MDistance::kFeet: return 30.48;
    case MDistance::kYards: return 91.44;
    case MDistance::kMiles: return 160934.4;
    case MDistance::kMillimeters: return 0.1;
    case MDistance::kKilometers: return 100000.0;
    case MDistance::kMeters: return 100.0;
    default: return 1.0;
  }
}

double radiansPer(MAngle::Unit unit) {
  constexpr double pi = 3.14159265358979323846;
  switch (unit) {
    case MAngle::kDegrees: return pi / 180.0;
    case MAngle::kAngMinutes: return pi / (180.0 * 60.0);
    case MAngle::kAngSeconds: return pi / (180.0 * 3600.0);
    default: return 1.0;
  }
}
}  // namespace

// ---- MTime
MTime::MTime() : fTicks(0), fUnit(kFilm) {}
// The unit must be set before setValue, which scales by it. A value that setValue rejects leaves
// the time at zero ticks.
MTime::MTime(double value, MTime::Unit unit) : fTicks(0), fUnit(unit) { setValue(value); }
MTime::MTime(const MTime& other) = default;
MTime& MTime::operator=(const MTime& other) = default;
MTime::Unit MTime::unit() const { return fUnit; }
double MTime::value() const { return static_cast<double>(fTicks) / ticksPerUnit(fUnit); }
// Changes how the ticks are read, not the time itself: 48 in kFilm reads as 2 after a switch to
// kSeconds.
MStatus MTime::setUnit(MTime::Unit newUnit) {
  if (newUnit <= kInvalid || newUnit >= kUserDef) return MS::kInvalidParameter;
  fUnit = newUnit;
  return MS::kSuccess;
}
MStatus MTime::setValue(double newValue) {
  const double ticks = newValue * ticksPerUnit(fUnit);
  // Beyond ±9e18 ticks (two thousand years) the count would overflow.
  if (!std::isfinite(ticks) || std::fabs(ticks) > 9.0e18) return MS::kInvalidParameter;
  // Rounds to the nearest tick, so 1.5 in kFilm becomes 8,820,000. A rejected value returns
  // earlier and leaves the old ticks in place.
  fTicks = std::llround(ticks);
  return MS::kSuccess;
}
double MTime::as(MTime::Unit otherUnit) const { return static_cast<double>(fTicks) / ticksPerUnit(otherUnit); }
double MTime::asUnits(MTime::Unit otherUnit) const { return as(otherUnit); }
// Ticks add without conversion, and the result takes the unit of the left side: 1 second plus 12
// kFilm frames reads as 1.5 seconds.
MTime MTime::operator+(const MTime& r) const {
  MTime t(*this);
  t.fTicks += r.fTicks;
  return t;
}
MTime MTime::operator-(const MTime& r) const {
  MTime t(*this);
  t.fTicks -= r.fTicks;
  return t;
}
MTime MTime::operator*(double r) const {
  MTime t(*this);
  t.fTicks = std::llround(static_cast<double>(fTicks) * r);
  return t;
}
MTime MTime::operator/(double r) const {
  MTime t(*this);
  t.fTicks = std::llround(static_cast<double>(fTicks) / r);
  return t;
}
MTime& MTime::operator+=(const MTime& r) { return *this = *this + r; }
MTime& MTime::operator-=(const MTime& r) { return *this = *this - r; }
// Comparisons look at ticks and ignore the unit, so 24 in kFilm equals 1 in kSeconds.
bool MTime::operator==(const MTime& r) const { return fTicks == r.fTicks; }
bool MTime::operator!=(const MTime& r) const { return fTicks != r.fTicks; }
bool MTime::operator<(const MTime& r) const { return fTicks < r.fTicks; }
bool MTime::operator>(const MTime& r) const { return fTicks > r.fTicks; }
bool MTime::operator<=(const MTime& r) const { return fTicks <= r.fTicks; }
bool MTime::operator>=(const MTime& r) const { return fTicks >= r.fTicks; }
MTime::Unit MTime::uiUnit() { return gUiUnit; }
MStatus MTime::setUIUnit(MTime::Unit newUnit) {
  if (newUnit <= kInvalid || newUnit >= kUserDef) return MS::kInvalidParameter;
  gUiUnit = newUnit;
  return MS::kSuccess;
}

// ---- MDistance
MDistance::MDistance() : fValue(0), fUnit(kCentimeters) {}
MDistance::MDistance(double value, MDistance::Unit unit) : fValue(value), fUnit(unit) {}
MDistance::MDistance(const MDistance& other) = default;
MDistance& MDistance::operator=(const MDistance& other) = default;
MDistance::Unit MDistance::unit() const { return fUnit; }
double MDistance::value() const { return fValue; }
// Keeps the number and changes its meaning, unlike MTime::setUnit: 1 inch set to kFeet becomes 1
// foot.
MStatus MDistance::setUnit(MDistance::Unit newUnit) {
  fUnit = newUnit;
  return MS::kSuccess;
}
MStatus MDistance::setValue(double newValue) {
  fValue = newValue;
  return MS::kSuccess;
}
double MDistance::as(MDistance::Unit otherUnit, MStatus* ReturnStatus) const {
  mstandin::setStatus(ReturnStatus, MS::kSuccess);
  // Goes through centimetres: 1 foot in inches is 30.48 / 2.54 = 12.
  return fValue * centimetresPer(fUnit) / centimetresPer(otherUnit);
}
double MDistance::asUnits(MDistance::Unit otherUnit, MStatus* ReturnStatus) const { return as(otherUnit, ReturnStatus); }
MDistance::Unit MDistance::uiUnit() { return gUiDistance; }
MStatus MDistance::setUIUnit(MDistance::Unit newUnit) {
  // A rejected unit leaves the old one, which internalToUI and uiToInternal go on using.
  if (newUnit <= kInvalid || newUnit >= kLast) return MS::kInvalidParameter;
  gUiDistance = newUnit;
  return MS::kSuccess;
}
MDistance::Unit MDistance::internalUnit() { return kCentimeters; }
// Depends on the UI unit at the time of the call: with kMeters, 250 becomes 2.5.
double MDistance::internalToUI(double internalValue) { return internalValue / centimetresPer(gUiDistance); }
double MDistance::uiToInternal(double uiValue) { return uiValue * centimetresPer(gUiDistance); }

// ---- MAngle
MAngle::MAngle() : fValue(0), fUnit(kRadians) {}
MAngle::MAngle(double value, MAngle::Unit unit) : fValue(value), fUnit(unit) {}
MAngle::MAngle(const MAngle& other) = default;
MAngle& MAngle::operator=(const MAngle& other) = default;
MAngle::Unit MAngle::unit() const { return fUnit; }
double MAngle::value() const { return fValue; }
MStatus MAngle::setUnit(MAngle::Unit newUnit) {
  fUnit = newUnit;
  return MS::kSuccess;
}
MStatus MAngle::setValue(double newValue) {
  fValue = newValue;
  return MS::kSuccess;
}
double MAngle::as(MAngle::Unit otherUnit, MStatus* ReturnStatus) const {
  mstandin::setStatus(ReturnStatus, MS::kSuccess);
  // Goes through radians, so 60 kAngMinutes in kDegrees give 1.
  return fValue * radiansPer(fUnit) / radiansPer(otherUnit);
}
double MAngle::asRadians() const { return as(kRadians); }
double MAngle::asDegrees() const { return as(kDegrees); }
MAngle::Unit MAngle::uiUnit() { return gUiAngle; }
MStatus MAngle::setUIUnit(MAngle::Unit newUnit) {
  if (newUnit <= kInvalid || newUnit >= kLast) return MS::kInvalidParameter;
  gUiAngle = newUnit;
  return MS::kSuccess;
}
MAngle::Unit MAngle::internalUnit() { return kRadians; }
