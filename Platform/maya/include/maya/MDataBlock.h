#pragma once
// The data of one node in one evaluation context, handed to compute.

#include <maya/MArrayDataHandle.h>
#include <maya/MDGContext.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MTypes.h>

class MPlug;

class MDataBlock {
public:
  MDataBlock(const MDataBlock& other);
  MDataBlock& operator=(const MDataBlock& other);
  ~MDataBlock() {
    if (fKept) releaseKept();
  }
  MDataHandle inputValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MDataHandle inputValue(const MObject& attribute, MStatus* ReturnStatus = NULL) {
    // A plain value is read in place, evaluated first when dirty or connected.
    if (inPlace(attribute)) {
      mstandin::SlotHead* s = slotOf(attribute);
      if (s->flags & (mstandin::SlotHead::kDirty | mstandin::SlotHead::kHasSource)) s = evaluate(attribute, s);
      if (ReturnStatus) *ReturnStatus = MStatus();
      return plainHandle(attribute, s, false);
    }
    return foundHandle(attribute, inputValueSlow(attribute, ReturnStatus), false);
  }
  MDataHandle outputValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MDataHandle outputValue(const MObject& attribute, MStatus* ReturnStatus = NULL) {
    if (inPlace(attribute)) {
      if (ReturnStatus) *ReturnStatus = MStatus();
      return plainHandle(attribute, slotOf(attribute), true);
    }
    return foundHandle(attribute, outputValueSlow(attribute, ReturnStatus), true);
  }
  MArrayDataHandle inputArrayValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MArrayDataHandle inputArrayValue(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MArrayDataHandle outputArrayValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MArrayDataHandle outputArrayValue(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MStatus setClean(const MPlug& plug);
  MStatus setClean(const MObject& attribute);
  bool isClean(const MPlug& plug);
  bool isClean(const MObject& attribute, MStatus* ReturnStatus = NULL);
  MDGContext context(MStatus* ReturnStatus = NULL);
  MStatus setContext(const MDGContext& context);

private:
  friend struct mstandin::Access;
  MDataBlock() : fNode(nullptr), fKept(nullptr), fType(0), fSlots(nullptr) {}
  void releaseKept();
  // True for a plain attribute of the node's own type. A block for another
  // time (fType 0) never matches.
  bool inPlace(const MObject& attribute) const {
    const mstandin::ObjectHead* a = attribute.fObject;
    return a && a->plainType == fType;
  }
  // The slot of an attribute that inPlace accepts.
  mstandin::SlotHead* slotOf(const MObject& attribute) const {
    return reinterpret_cast<mstandin::SlotHead*>(reinterpret_cast<char*>(fSlots) +
                                                 static_cast<std::size_t>(attribute.fObject->plainSlot) *
                                                     mstandin::kSlotSize);
  }
  MDataHandle plainHandle(const MObject& attribute, mstandin::SlotHead* s, bool writable) const {
    const mstandin::ObjectHead* a = attribute.fObject;
    const std::uint8_t number = a->plainNumber && s->tag == mstandin::SlotHead::Double
                                    ? (a->plainNumber == mstandin::ObjectHead::kFloats ? mstandin::kHandleDouble | mstandin::kHandleFloat
                                                                                       : mstandin::kHandleDouble)
                                    : 0;
    return MDataHandle(s, reinterpret_cast<mstandin::AttrDef*>(const_cast<mstandin::ObjectHead*>(a)), fNode,
                       static_cast<std::uint8_t>(number | mstandin::kHandleLeaf | (writable ? mstandin::kHandleWritable : 0)));
  }
  // A handle onto what a slow path found: a slot that does not move, or none.
  MDataHandle foundHandle(const MObject& attribute, const mstandin::FoundSlot& found, bool writable) const {
    const mstandin::ObjectHead* a = attribute.fObject;
    return MDataHandle(found.slot,
                       found.slot ? reinterpret_cast<mstandin::AttrDef*>(const_cast<mstandin::ObjectHead*>(a)) : nullptr,
                       found.slot ? fNode : nullptr,
                       static_cast<std::uint8_t>(found.flags | (writable ? mstandin::kHandleWritable : 0)));
  }
  mstandin::FoundSlot inputValueSlow(const MObject& attribute, MStatus* ReturnStatus);
  mstandin::SlotHead* evaluate(const MObject& attribute, mstandin::SlotHead* slot);
  mstandin::FoundSlot outputValueSlow(const MObject& attribute, MStatus* ReturnStatus);
  mstandin::NodeRec* fNode;
  mstandin::KeptSlots* fKept;  // a block for another time: its context and what its reads there keep
  // For the inline reads: the node's type serial (0 for a block for another
  // time) and its top-level slots, which stay where they are while it lives.
  std::uint32_t fType;
  mstandin::SlotHead* fSlots;
};
