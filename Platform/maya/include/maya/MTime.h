/*
 * Stores a moment as an integer count together with the unit in which it is shown. Whole frames at
 * the usual rates are whole tick counts, so sums of frames do not drift as sums of floating-point
 * seconds would. One film frame is 141,120,000 / 24 = 5,880,000 ticks.
 */
#pragma once
// A time as integer ticks, 141,120,000 per second: exact for film, PAL, NTSC
// and 6000 fps and for most substep fractions.

#include <maya/MTypes.h>

class MTime {
public:
  enum Unit {
    kInvalid = 0,
    kHours = 1,
    kMinutes = 2,
    kSeconds = 3,
    kMilliseconds = 4,
    kGames = 5,
    kFilm = 6,
    kPALFrame = 7,
    kNTSCFrame = 8,
    kShowScan = 9,
    kPALField = 10,
    kNTSCField = 11,
    k2FPS = 12,
    k3FPS = 13,
    k4FPS = 14,
    k5FPS = 15,
    k6FPS = 16,
    k8FPS = 17,
    k10FPS = 18,
    k12FPS = 19,
    k16FPS = 20,
    k20FPS = 21,
    k40FPS = 22,
    k75FPS = 23,
    k80FPS = 24,
    k100FPS = 25,
    k120FPS = 26,
    k125FPS = 27,
    k150FPS = 28,
    k200FPS = 29,
    k240FPS = 30,
    k250FPS = 31,
    k300FPS = 32,
    k375FPS = 33,
    k400FPS = 34,
    k500FPS = 35,
    k600FPS = 36,
    k750FPS = 37,
    k1200FPS = 38,
    k1500FPS = 39,
    k2000FPS = 40,
    k3000FPS = 41,
    k6000FPS = 42,
    kUserDef = 43,
    kLast = 44
  };

  MTime();
  // Without a unit the value counts film frames, whatever uiUnit() says: MTime(48.0) is two
  // seconds. Being implicit, this also applies to a bare double passed as an MTime.
  MTime(double value, MTime::Unit unit = MTime::kFilm);
  MTime(const MTime& other);
  MTime& operator=(const MTime& other);
  MTime::Unit unit() const;
  double value() const;
  MStatus setUnit(MTime::Unit newUnit);
  MStatus setValue(double newValue);
  // Converts through the rates: 12 film frames are half a second, so as(kPALFrame) is 12.5.
  double as(MTime::Unit otherUnit) const;
  double asUnits(MTime::Unit otherUnit) const;
  MTime operator+(const MTime& right) const;
  MTime operator-(const MTime& right) const;
  MTime operator*(double right) const;
  MTime operator/(double right) const;
  MTime& operator+=(const MTime& right);
  MTime& operator-=(const MTime& right);
  bool operator==(const MTime& right) const;
  bool operator!=(const MTime& right) const;
  bool operator<(const MTime& right) const;
  bool operator>(const MTime& right) const;
  bool operator<=(const MTime& right) const;
  bool operator>=(const MTime& right) const;

  // Static, so the setting is shared and not part of a time object.
  static MTime::Unit uiUnit();
  static MStatus setUIUnit(MTime::Unit newUnit);

private:
  friend struct mstandin::Access;
  // A signed 64-bit count at this rate spans roughly 2,000 years either side of zero.
  std::int64_t fTicks;
  Unit fUnit;
};
