#pragma once
// Walks the existing elements of an array attribute's data in logical order.

#include <maya/MArrayDataBuilder.h>
#include <maya/MDataHandle.h>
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
  MStatus next();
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
  MDataHandle fArray;
  unsigned int fPosition;
  bool fOutput;
};
