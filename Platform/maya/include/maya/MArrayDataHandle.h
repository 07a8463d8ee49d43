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
  MDataHandle inputValue(MStatus* ReturnStatus = NULL) {
    mstandin::SlotHead* s;
    if (__builtin_expect(fPosition < fLive && fGeneration == mstandin::gStorageGeneration, 1)) {
      // The element in the storage last seen, while nothing has moved it.
      s = reinterpret_cast<mstandin::SlotHead*>(reinterpret_cast<char*>(fFirst) +
                                                std::size_t{fPosition} * mstandin::kElementSize);
      if (ReturnStatus) *ReturnStatus = MStatus();
    } else if (!(s = elementSlow(ReturnStatus))) {
      return MDataHandle();
    }
    return MDataHandle(reinterpret_cast<mstandin::Slot*>(s), fArray.fAttr, fArray.fNode,
                       fDoubles && s->tag == mstandin::SlotHead::Double ? &s->u.d : nullptr, false, fFloat, fLeaves);
  }
  MDataHandle outputValue(MStatus* ReturnStatus = NULL);
  MArrayDataHandle inputArrayValue(MStatus* ReturnStatus = NULL);
  MArrayDataHandle outputArrayValue(MStatus* ReturnStatus = NULL);
  MStatus next() {
    if (__builtin_expect(fPosition + 1 < fCount, 1)) {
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
  // The element at the position after looking at the elements again; null
  // (kInvalidParameter) past the end.
  mstandin::SlotHead* elementSlow(MStatus* ReturnStatus);
  MDataHandle fArray;
  unsigned int fPosition;
  unsigned int fCount;  // elements when last looked at; nextSlow() looks again
  bool fOutput;
  // For the inline reads: whether the elements' values are only ever
  // doubles (floats among them), whether they have children, the first
  // element's slot, the element count there, and the storage generation
  // they were seen at (0: not seen).
  bool fDoubles;
  bool fFloat;
  bool fLeaves;  // the elements have no children
  unsigned int fLive;
  mstandin::SlotHead* fFirst;
  std::uint64_t fGeneration;
};
