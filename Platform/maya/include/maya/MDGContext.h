#pragma once
// The context of an evaluation: the normal context, or a given time.

#include <maya/MTime.h>
#include <maya/MTypes.h>

class MDGContext {
public:
  MDGContext() : fTicks(0), fNormal(true) {}
  MDGContext(const MTime& when);
  MDGContext(const MDGContext& other) = default;
  ~MDGContext() = default;
  MDGContext& operator=(const MDGContext& other) = default;
  bool isNormal(MStatus* ReturnStatus = NULL) const;
  bool isCurrent(MStatus* ReturnStatus = NULL) const;
  MStatus getTime(MTime& outTime) const;

  static MDGContext fsNormal;
  static MDGContext current();

private:
  friend struct mstandin::Access;
  std::int64_t fTicks;
  bool fNormal;
};
