#pragma once
// Walks the existing elements of an array attribute's data in logical order.

#include <maya/MArrayDataBuilder.h>
#include <maya/MDataHandle.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MArrayDataHandle {
public:
  MArrayDataHandle(const MDataHandle& in, MStatus* ReturnStatus = NULL);
  MArrayDataHandle(const MArrayDataHandle& other);
  MArrayDataHandle& operator=(const MArrayDataHandle& other);
  MDataHandle inputValue(MStatus* ReturnStatus = NULL);
  MDataHandle outputValue(MStatus* ReturnStatus = NULL);
  MArrayDataHandle inputArrayValue(MStatus* ReturnStatus = NULL);
  MArrayDataHandle outputArrayValue(MStatus* ReturnStatus = NULL);
  MStatus next() {
    if (fPosition + 1 < fCount) {
      ++fPosition;
      return MStatus();
    }
    return nextSlow();
  }
  unsigned int elementCount(MStatus* ReturnStatus = NULL);
  unsigned int elementIndex(MStatus* ReturnStatus = NULL);
  MStatus jumpToElement(unsigned int index);
  MStatus jumpToArrayElement(unsigned int position);
  MStatus setClean();
  MStatus setAllClean();
  MArrayDataBuilder builder(MStatus* ReturnStatus = NULL);
  MStatus set(const MArrayDataBuilder& builder);

private:
  friend struct mstandin::Access;
  MArrayDataHandle();
  MStatus nextSlow();
  MDataHandle fArray;
  unsigned int fPosition;
  unsigned int fCount;  // elements when last looked at; nextSlow() looks again
  bool fOutput;
};
