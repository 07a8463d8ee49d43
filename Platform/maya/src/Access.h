#pragma once
// The friend through which the stand-in reaches the private state of the API
// classes, and the neutral values that unbuilt members return.

#include <string>
#include <type_traits>

#include <maya/MTypes.h>

class MDataBlock;
class MDataHandle;

namespace mstandin {

/// Logs "not implemented: <member>" as a warning the first time a member
/// that is not built yet is called.
void notImplemented(const char* member);

struct Access {
  template <typename T>
  static T neutral() {
    return T();
  }
  template <typename R>
  static R neutralRef() {
    using T = std::remove_cv_t<std::remove_reference_t<R>>;
    static T dummy{};
    return dummy;
  }
  template <typename T>
  static T make() {
    return T();
  }
  /// A block of `node` in the context evaluating now, with what its inline
  /// reads need.
  template <typename Block = MDataBlock, typename Node = NodeRec>
  static Block makeBlock(Node* node) {
    Block b;
    b.fNode = node;
    if (node) seeSlots(b);
    return b;
  }
  /// Points a block's inline reads at its node's slots.
  template <typename Block>
  static void seeSlots(Block& b) {
    b.fType = b.fNode->type->serial;
    b.fSlots = b.fNode->slots.data();
  }
  /// A handle onto a slot that does not move while the handle is used: a
  /// top-level slot or a child of one, a block's copy for another time, a
  /// private slot.
  template <typename Handle = MDataHandle>
  static Handle makeHandle(Slot* slot, AttrDef* attr, NodeRec* node, bool writable) {
    return Handle(slot, attr, node, handleFlags(slot, attr, writable));
  }
  /// The slot a handle names now (null when it is gone).
  template <typename Handle>
  static Slot* live(const Handle& h) {
    return h.live();
  }
  /// Makes `h`'s way the way of `outer` with `innermost` after it.
  template <typename Handle>
  static void wayBelow(Handle& h, const Handle& outer, std::int32_t innermost) {
    h.wayBelow(outer, innermost);
  }
  /// The flags of a handle onto `slot` of `attr`.
  static std::uint8_t handleFlags(const Slot* slot, const AttrDef* attr, bool writable);
  // Private fields, by name.
  template <typename T>
  static auto& fObject(T& object) {
    return object.fObject;
  }
  template <typename T>
  static auto& fImpl(T& object) {
    return object.fImpl;
  }
  template <typename T>
  static auto& fNode(T& object) {
    return object.fNode;
  }
  template <typename T>
  static auto& fSteps(T& object) {
    return object.fSteps;
  }
  template <typename T>
  static auto& fDepth(T& object) {
    return object.fDepth;
  }
  template <typename T>
  static auto& fSlot(T& object) {
    return object.fSlot;
  }
  template <typename T>
  static auto& fAttr(T& object) {
    return object.fAttr;
  }
  template <typename T>
  static auto& fWritable(T& object) {
    return object.fWritable;
  }
  template <typename T>
  static auto& fTicks(T& object) {
    return object.fTicks;
  }
  template <typename T>
  static auto& fUnit(T& object) {
    return object.fUnit;
  }
  template <typename T>
  static auto& fCode(T& object) {
    return object.fCode;
  }
  template <typename T>
  static auto& fDetail(T& object) {
    return object.fDetail;
  }
  template <typename T>
  static auto& fWeak(T& object) {
    return object.fWeak;
  }
  template <typename T>
  static auto& fCache(T& object) {
    return object.fCache;
  }
  template <typename T>
  static auto& fArray(T& object) {
    return object.fArray;
  }
  template <typename T>
  static auto& fPosition(T& object) {
    return object.fPosition;
  }
  template <typename T>
  static auto& fCount(T& object) {
    return object.fCount;
  }
  template <typename T>
  static auto& fOutput(T& object) {
    return object.fOutput;
  }
  template <typename T>
  static auto& fContext(T& object) {
    return object.fContext;
  }
  template <typename T>
  static auto& fWeights(T& object) {
    return object.fWeights;
  }
  template <typename T>
  static auto& fWeightCount(T& object) {
    return object.fWeightCount;
  }
  template <typename T>
  static auto& fWeightIndex(T& object) {
    return object.fWeightIndex;
  }
  template <typename T>
  static auto& fKept(T& object) {
    return object.fKept;
  }
  template <typename T>
  static auto& fType(T& object) {
    return object.fType;
  }
  template <typename T>
  static auto& fGeneration(T& object) {
    return object.fGeneration;
  }
  template <typename T>
  static auto& fFirst(T& object) {
    return object.fFirst;
  }
  template <typename T>
  static auto& fLive(T& object) {
    return object.fLive;
  }
  template <typename T>
  static auto& fRoot(T& object) {
    return object.fRoot;
  }
  template <typename T>
  static auto& fWay(T& object) {
    return object.fWay;
  }
  template <typename T>
  static auto& fElementWay(T& object) {
    return object.fElementWay;
  }
  template <typename T>
  static auto& fFlags(T& object) {
    return object.fFlags;
  }
  template <typename T>
  static auto& fDoubles(T& object) {
    return object.fDoubles;
  }
  template <typename T>
  static auto& fFloat(T& object) {
    return object.fFloat;
  }
  template <typename T>
  static auto& fLeaves(T& object) {
    return object.fLeaves;
  }
  template <typename T>
  static auto& fElementFlags(T& object) {
    return object.fElementFlags;
  }
  template <typename T>
  static auto& fNormal(T& object) {
    return object.fNormal;
  }
  template <typename T>
  static auto& fOwned(T& object) {
    return object.fOwned;
  }
  template <typename T>
  static auto& fShape(T& object) {
    return object.fShape;
  }
  template <typename T>
  static auto& fGeometry(T& object) {
    return object.fGeometry;
  }
  template <typename T>
  static auto& fId(T& object) {
    return object.fId;
  }
  template <typename T>
  static auto& fPoint(T& object) {
    return object.fPoint;
  }
  template <typename T>
  static auto& fFace(T& object) {
    return object.fFace;
  }
  template <typename T>
  static auto& fTriangle(T& object) {
    return object.fTriangle;
  }
  template <typename T>
  static auto& fU(T& object) {
    return object.fU;
  }
  template <typename T>
  static auto& fV(T& object) {
    return object.fV;
  }
};

}  // namespace mstandin
