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
    return rebuilt(inputValueSlow(attribute, ReturnStatus));
  }
  MDataHandle outputValue(const MPlug& plug, MStatus* ReturnStatus = NULL);
  MDataHandle outputValue(const MObject& attribute, MStatus* ReturnStatus = NULL) {
    if (inPlace(attribute)) {
      if (ReturnStatus) *ReturnStatus = MStatus();
      return plainHandle(attribute, slotOf(attribute), true);
    }
    return rebuilt(outputValueSlow(attribute, ReturnStatus));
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
  MDataBlock() : fNode(nullptr), fKept(nullptr), fType(0), fSlots(nullptr), fGeneration(0) {}
  void releaseKept();
  // True for a plain attribute of the node's own type while the node's
  // slots are where the block last saw them. A block without these
  // (fGeneration 0) never matches: the count starts at 1.
  bool inPlace(const MObject& attribute) const {
    const mstandin::ObjectHead* a = attribute.fObject;
    return a && a->plainType == fType && fGeneration == mstandin::gStorageGeneration;
  }
  // The slot of an attribute that inPlace accepts.
  mstandin::SlotHead* slotOf(const MObject& attribute) const {
    return reinterpret_cast<mstandin::SlotHead*>(reinterpret_cast<char*>(fSlots) +
                                                 static_cast<std::size_t>(attribute.fObject->plainSlot) *
                                                     mstandin::kSlotSize);
  }
  MDataHandle plainHandle(const MObject& attribute, mstandin::SlotHead* s, bool writable) const {
    const mstandin::ObjectHead* a = attribute.fObject;
    return MDataHandle(reinterpret_cast<mstandin::Slot*>(s),
                       reinterpret_cast<mstandin::AttrDef*>(const_cast<mstandin::ObjectHead*>(a)), fNode,
                       a->plainNumber && s->tag == mstandin::SlotHead::Double ? &s->u.d : nullptr, writable,
                       a->plainNumber == mstandin::ObjectHead::kFloats, true);
  }
  // A handle built afresh from another's fields: the slow paths' results
  // join the inline ones as values the compiler may keep in registers.
  static MDataHandle rebuilt(const MDataHandle& h) {
    return MDataHandle(h.fSlot, h.fAttr, h.fNode, h.fDouble, h.fWritable, h.fFloat, h.fLeaf);
  }
  MDataHandle inputValueSlow(const MObject& attribute, MStatus* ReturnStatus);
  mstandin::SlotHead* evaluate(const MObject& attribute, mstandin::SlotHead* slot);
  MDataHandle outputValueSlow(const MObject& attribute, MStatus* ReturnStatus);
  mstandin::NodeRec* fNode;
  MDGContext fContext;
  mstandin::KeptSlots* fKept;  // a block for another time: what its reads there keep
  // For the inline reads: the node's type serial (0 for a block for another
  // time), its top-level slots, and the storage generation they were seen at.
  std::uint32_t fType;
  mstandin::SlotHead* fSlots;
  std::uint64_t fGeneration;
};
