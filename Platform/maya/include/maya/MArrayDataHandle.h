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
    if (__builtin_expect(fPosition < fLive && fGeneration == mstandin::gStorageGeneration, 1)) {
      // The element in the storage last seen, while nothing has moved it.
      // A handle of its own on this path, so that the compiler sees it fresh.
      if (ReturnStatus) *ReturnStatus = MStatus();
      return element(reinterpret_cast<mstandin::SlotHead*>(reinterpret_cast<char*>(fFirst) +
                                                           std::size_t{fPosition} * mstandin::kElementSize),
                     false);
    }
    mstandin::SlotHead* s = elementSlow(ReturnStatus);
    return s ? element(s, false) : MDataHandle();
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
  // A handle onto the element whose slot is `s`, in the elements as they are
  // now: found again, when they move, by its logical index below the array.
  MDataHandle element(mstandin::SlotHead* s, bool writable) const {
    MDataHandle h;
    h.fSlot = reinterpret_cast<mstandin::Slot*>(s);
    h.fAttr = fArray.fAttr;
    h.fNode = fArray.fNode;
    // The elements were seen at this count (every path here sees them
    // first); read again, it lets the compiler know the handle fresh.
    h.fGeneration = mstandin::gStorageGeneration;
    h.fRoot = fArray.fRoot;
    h.fWay[0] = fElementWay[0] | *reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(s) -
                                                                       mstandin::kElementSlotOffset);
    h.fWay[1] = fElementWay[1];
    const std::uint8_t flags = s->tag == mstandin::SlotHead::Double
                                   ? fElementFlags
                                   : static_cast<std::uint8_t>(fElementFlags & ~mstandin::kHandleDouble);
    h.fFlags = static_cast<std::uint8_t>(flags | (writable ? mstandin::kHandleWritable : 0));
    return h;
  }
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
  // they were seen at (0: not seen; a generation is never 0).
  bool fDoubles;
  bool fFloat;
  bool fLeaves;  // the elements have no children
  std::uint8_t fElementFlags;  // the handle flags of an element holding a double, from the three above, with its depth
  unsigned int fLive;
  mstandin::SlotHead* fFirst;
  std::uint64_t fGeneration;
  std::uint64_t fElementWay[2];  // an element's way, its own step 0
};
