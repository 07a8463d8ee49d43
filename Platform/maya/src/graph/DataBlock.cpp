// Data blocks and handles: what compute reads and writes. Input handles
// evaluate; output handles neither evaluate nor dirty; writes clean nothing
// until setClean. Data-block writes bypass limits and internal hooks.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <maya/MArrayDataBuilder.h>
#include <maya/MArrayDataHandle.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnNumericData.h>
#include <maya/MPlug.h>
#include <maya/MPxData.h>

#include "Internal.h"

using namespace mstandin;

namespace mstandin {
// The state that copies of an MArrayDataBuilder share. Additions collect in pending and removals
// in removed; neither touches the array until MArrayDataHandle::set applies both. The array's own
// elements are not copied in but looked up through the array handle whenever a method needs them.
struct BuilderImpl {
  int refs = 1;
  // Null for a builder made from an attribute alone. The code that makes elements then passes a
  // null node type on.
  NodeRec* node = nullptr;
  AttrDef* attr = nullptr;
  MDataHandle array;  // the array it builds, found again when it moves
  // Keyed by logical index in rising order, so the last entry has the highest one. Each slot is
  // allocated on its own because handles and pendingElements() refer to it by address, which must
  // not change when the map grows.
  std::map<int, std::unique_ptr<Slot>> pending;
  // Logical indices found in the array whose erasure waits for set(). Adding the same index again
  // takes it back out.
  std::set<int> removed;
  // Elements that set() gave to the array, kept until the builder goes so
  // that handles onto them can follow them into it.
  std::vector<std::pair<int, std::unique_ptr<Slot>>> given;
  ~BuilderImpl();
};

// A block for a time other than the one evaluating: each read runs in that
// time's context and keeps a detached copy of what it read, valid while a
// copy of the block lives. Writes stay in the copies. A single plug read
// again reuses its copy, so a block kept and read over and over stays small.
struct KeptStore {
  // Counts the KeptSlots that point here; it starts at 1 for the one blockIn makes.
  int refs = 1;
  // A deque, because adding at its end leaves the entries already there in place. Handles point
  // straight at these slots, and a vector would move them when it grows.
  std::deque<std::pair<PlugKey, Slot>> slots;
};
// What one copy of such a block holds: the shared copies, its own context.
struct KeptSlots {
  // Shared by the copies of a block and counted by hand: whoever copies a KeptSlots must raise
  // store->refs, and releaseKept lowers it.
  KeptStore* store;
  MDGContext context;
};

// The elements builders hold for their arrays, by slot: when each was made
// (a later element made where a freed one was comes later than any handle
// onto the freed one), its builder, and whether the array has taken it.
struct PendingElement {
  // The value of gStorageGeneration when the element was made, compared with a handle's own
  // generation in MDataHandle::found.
  std::uint64_t made;
  // Not owned. It stays valid because the builder's destructor erases its entries from the map.
  BuilderImpl* builder;
  int logical;
  bool given;
};
// The map is allocated once and not deleted, so a builder destroyed late, during static
// destruction, can still erase its entries from it.
std::unordered_map<const Slot*, PendingElement>& pendingElements() {
  static auto* map = new std::unordered_map<const Slot*, PendingElement>;
  return *map;
}
}  // namespace mstandin

namespace {
// One value per type and per thread, for accessors that must return a reference but have no stored
// value of that type to point at. The next call for the same type on the same thread overwrites
// it, so two asFloat3() results held by reference are the same array.
template <typename T>
T& scratch() {
  static thread_local T value{};
  return value;
}

BuilderImpl* B(void* p) { return static_cast<BuilderImpl*>(p); }

// Only shows the message; callers return their own status. It copes with a handle that has no node
// or attribute, printing "?" for the name in the latter case.
void reportWrongType(const MDataHandle& h, const char* what) {
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  const NodeRec* n = Access::fNode(const_cast<MDataHandle&>(h));
  display(Message::kError, std::string("Cannot set ") + what + " into '" + (n ? n->name + "." : std::string()) +
                               (a ? a->longName : std::string("?")) + "': the attribute does not accept it");
}

// The slot a handle names now (null when it is gone).
Slot* liveSlot(const MDataHandle& h) { return Access::live(h); }

// A handle onto the slot of plug `k` of `node`, `s`: one that finds its slot
// again through the elements on its way when they move.
MDataHandle handleAt(NodeRec* node, const PlugKey& k, Slot* s, bool writable) {
  MDataHandle h = Access::makeHandle(s, k.attr(), node, writable);
  // The steps from the deepest slot on the way that does not move.
  Slot* walk = topSlot(node, k.steps[0].attr);
  // Child steps taken before the first array element are not recorded; root moves down with them
  // instead. From the first element on, each step goes into steps: an element as its logical
  // index, child i as -1 - i. For a.b[5].c with c the child at index 2, root is the slot of b and
  // steps holds 5, -3.
  Slot* root = walk;
  std::int32_t steps[8];
  int depth = 0;
  for (int i = 0; walk && i < k.depth; ++i) {
    const Step& st = k.steps[i];
    if (i > 0) {
      if (!walk->children) break;
      walk = &walk->children[st.attr->childIndex];
      if (depth == 0)
        root = walk;
      else if (depth < 8)
        steps[depth++] = -1 - st.attr->childIndex;
    }
    // A negative index means the array as a whole, so the walk stays on the array's slot and
    // records no step.
    if (st.attr->array && st.index >= 0) {
      walk = elementSlot(walk, nullptr, st.attr, st.index, false);
      if (depth < 8) steps[depth++] = st.index;
    }
  }
  if (depth == 0 || walk != s) return h;  // nothing on the way moves, or not a slot of the plug (a default)
  Access::fGeneration(h) = gStorageGeneration;
  Access::fRoot(h) = root;
  std::uint64_t* way = Access::fWay(h);
  // Steps are packed two to a word, deepest first: for 5, -3 the low half of way[0] gets -3 and
  // the high half gets 5. The cast to 32 unsigned bits keeps the sign of a child step from
  // spilling into the neighbouring half.
  for (int i = 0; i < depth && i < 4; ++i)
    way[i >> 1] |= std::uint64_t{static_cast<std::uint32_t>(steps[depth - 1 - i])} << ((i & 1) * 32);
  // The way has room for four steps. A deeper handle is marked with depth 5: it works while
  // gStorageGeneration stays the same, and found() makes it null after that.
  Access::fFlags(h) = static_cast<std::uint8_t>(Access::fFlags(h) | (depth <= 4 ? depth : 5) << kHandleDepthShift);
  return h;
}
}  // namespace

// Sums up what the inline accessors may assume about a slot. The double bit depends on the value
// held at this moment as well as on the attribute, so it has to be worked out again when a handle
// is pointed at another slot.
std::uint8_t Access::handleFlags(const Slot* slot, const AttrDef* attr, bool writable) {
  std::uint8_t flags = writable ? mstandin::kHandleWritable : 0;
  if (slot && attr && slot->tag == Value::Double && holdsDoubles(attr)) flags |= mstandin::kHandleDouble;
  if (storesFloats(attr)) flags |= mstandin::kHandleFloat;
  if (slot && !slot->elements && !slot->children && attr && !attr->array && attr->children.empty())
    flags |= mstandin::kHandleLeaf;
  return flags;
}

// ---- MDataBlock
MDataBlock::MDataBlock(const MDataBlock& other)
    : fNode(other.fNode), fKept(nullptr), fType(other.fType), fSlots(other.fSlots) {
  if (other.fKept) {
    // The copy gets its own KeptSlots, and so its own context, but shares the store. Handles read
    // through one copy therefore outlive it as long as another copy remains.
    fKept = new KeptSlots(*other.fKept);
    ++fKept->store->refs;
  }
}
MDataBlock& MDataBlock::operator=(const MDataBlock& other) {
  // Needed because releasing fKept first would destroy the very store that is about to be copied
  // when a block is assigned to itself. Two different blocks sharing a store are fine, since the
  // other one still holds a count.
  if (this == &other) return *this;
  if (fKept) releaseKept();
  fNode = other.fNode;
  fType = other.fType;
  fSlots = other.fSlots;
  if (other.fKept) {
    fKept = new KeptSlots(*other.fKept);
    ++fKept->store->refs;
  }
  return *this;
}
// Call only with fKept set. It leaves fKept null, which operator= relies on when the other block
// keeps nothing.
void MDataBlock::releaseKept() {
  if (--fKept->store->refs == 0) delete fKept->store;
  delete fKept;
  fKept = nullptr;
}

namespace mstandin {
// A normal or current context gives an ordinary block that works on the node's slots. Any other
// context gives a block that keeps copies, and fKept being set is what the other methods test for.
MDataBlock blockIn(NodeRec* node, const MDGContext& context) {
  MDataBlock b = Access::makeBlock(node);
  if (!context.isNormal() && !context.isCurrent()) {
    Access::fKept(b) = new KeptSlots{new KeptStore, context};
    Access::fType(b) = 0;  // its reads evaluate at the other time: none is inline
  }
  return b;
}
}  // namespace mstandin

namespace {
// Turns away a null node, a plug of another node and an empty key. The functions below test this
// before they resolve, pull or clean anything.
bool keyOnNode(NodeRec* node, const PlugKey& k) { return node && k.node == node && k.depth > 0; }

MDataHandle inputHandle(NodeRec* node, const PlugKey& k, MStatus* status) {
  // The key is cut to its first step and resolved before any evaluation, so a plug whose top level
  // does not resolve fails without running a compute.
  PlugKey top = k;
  top.depth = 1;
  if (!keyOnNode(node, k) || !resolve(top, false)) {
    setStatus(status, MS::kInvalidParameter);
    return MDataHandle();
  }
  // Whole arrays and compounds pull everything below them, since the caller may walk down through
  // the handle. A single value, or one element of an array without children, pulls just itself.
  Slot* s = k.attr()->array && k.index() < 0 ? pullTree(k) : (k.attr()->children.empty() ? pull(k) : pullTree(k));
  setStatus(status, MS::kSuccess);
  return handleAt(node, k, s, false);
}

// Resolves without pulling, so the slot may still hold an old value and stay dirty. The caller is
// expected to write it and then call setClean.
MDataHandle outputHandle(NodeRec* node, const PlugKey& k, MStatus* status) {
  Slot* s = keyOnNode(node, k) ? resolve(k, true) : nullptr;
  if (!s) {
    setStatus(status, MS::kInvalidParameter);
    return MDataHandle();
  }
  setStatus(status, MS::kSuccess);
  return handleAt(node, k, s, true);
}

// A read or write handle of a block for another time: the plug's slot there,
// copied into the block.
__attribute__((noinline)) MDataHandle keptHandle(MDataBlock& block, const PlugKey& k, bool output, MStatus* status) {
  NodeRec* node = Access::fNode(block);
  // The scope must stay open until detachSlot below is done: the evaluation and the slot it yields
  // both belong to the block's context, not to the one around it.
  ContextScope scope(Access::fKept(block)->context);
  if (!scope.status()) {
    setStatus(status, scope.status());
    return MDataHandle();
  }
  MStatus s;
  MDataHandle h = output ? outputHandle(node, k, &s) : inputHandle(node, k, &s);
  setStatus(status, s);
  // A failed read leaves no entry behind in the store.
  if (!s) return h;
  KeptStore* kept = Access::fKept(block)->store;
  const Slot* read = liveSlot(h);
  Slot* copy = nullptr;
  // Copying again replaces what hangs below a slot, so a copy with elements or children is left
  // alone and a second read of the same compound adds a second entry. A plain value reuses its
  // entry, and earlier handles onto it then see the newly read value.
  if (!read->elements && !read->children)  // nothing below it that an earlier handle may hold
    for (auto& entry : kept->slots)
      if (entry.first == k && !entry.second.elements && !entry.second.children) copy = &entry.second;
  if (!copy) {
    kept->slots.emplace_back(k, Slot());
    copy = &kept->slots.back().second;
  }
  // Runs for a reused copy too, which refreshes it with the value just read.
  detachSlot(*copy, *read, Access::fAttr(h));
  return Access::makeHandle(copy, Access::fAttr(h), node, output);  // a copy stays where it is while the block lives
}

// Points an array handle's inline reads at its elements where they are now.
void seeElements(MArrayDataHandle& h) {
  // Caches the address, count and value kinds of the elements for the inline paths. The cache
  // holds for one value of gStorageGeneration; callers compare the two and run this again when
  // they differ.
  MDataHandle& array = Access::fArray(h);
  const Slot* s = liveSlot(array);
  const AttrDef* a = Access::fAttr(array);
  Elements* v = s ? s->elements.get() : nullptr;
  const bool any = v && !v->empty();
  Access::fFirst(h) = any ? static_cast<SlotHead*>(&v->data()->slot) : nullptr;
  Access::fLive(h) = any ? static_cast<unsigned int>(v->size()) : 0u;
  Access::fDoubles(h) = a && holdsDoubles(a);
  Access::fFloat(h) = storesFloats(a);
  Access::fLeaves(h) = a && a->children.empty();
  MDataHandle element;  // the way of an element, one step below the array's
  // Index 0 only stands in for a real element here; what is wanted is the way and depth shared by
  // elements of this array.
  Access::wayBelow(element, array, 0);
  Access::fElementWay(h)[0] = Access::fWay(element)[0];
  Access::fElementWay(h)[1] = Access::fWay(element)[1];
  // The kind bits come from the attribute and hold for the array as a whole, while the bits
  // outside kHandleFlagBits, the depth among them, come from the sample element handle.
  Access::fElementFlags(h) = static_cast<std::uint8_t>((Access::fDoubles(h) ? mstandin::kHandleDouble : 0) |
                                                       (Access::fFloat(h) ? mstandin::kHandleFloat : 0) |
                                                       (Access::fLeaves(h) ? mstandin::kHandleLeaf : 0) |
                                                       (Access::fFlags(element) & ~mstandin::kHandleFlagBits));
  Access::fGeneration(h) = gStorageGeneration;
}

// Writes status only on failure. The array methods of the block pass in the status of the handle
// call before it, so an earlier error is kept. An array without elements is no error and gives a
// count of 0.
MArrayDataHandle arrayHandle(const MDataHandle& h, bool output, MStatus* status) {
  MArrayDataHandle a = Access::make<MArrayDataHandle>();
  Access::fArray(a) = h;
  Access::fPosition(a) = 0;
  Access::fOutput(a) = output;
  seeElements(a);
  Slot* s = liveSlot(h);
  Access::fCount(a) = s && s->elements ? static_cast<unsigned int>(s->elements->size()) : 0u;
  const AttrDef* attr = Access::fAttr(const_cast<MDataHandle&>(h));
  if (!s || !attr || !attr->array) setStatus(status, MS::kInvalidParameter);
  return a;
}
}  // namespace

MDataHandle MDataBlock::inputValue(const MPlug& plug, MStatus* ReturnStatus) {
  if (fKept) return keptHandle(*this, keyOf(plug), false, ReturnStatus);
  return inputHandle(fNode, keyOf(plug), ReturnStatus);
}
namespace {
// The paths off the plain-attribute fast ones, kept out of them so that those
// need no stack frame.
__attribute__((noinline)) MDataHandle attributeHandle(MDataBlock& block, AttrDef* a, bool output, MStatus* status) {
  NodeRec* node = Access::fNode(block);
  const PlugKey k = a ? keyFor(node, a) : PlugKey();
  if (Access::fKept(block)) return keptHandle(block, k, output, status);
  return output ? outputHandle(node, k, status) : inputHandle(node, k, status);
}

// What the inline reads and writes by attribute take: a slot reached by
// attribute (its array ancestors whole) is a top-level slot, a child of one
// or a block's copy, none of which moves while the handle is used.
FoundSlot found(const MDataHandle& h) {
  // The writable bit is masked out here, and the other overload passes writable as false, so both
  // yield the same bits for the same slot.
  return FoundSlot{Access::fSlot(const_cast<MDataHandle&>(h)),
                   static_cast<std::uintptr_t>(Access::fFlags(const_cast<MDataHandle&>(h)) & mstandin::kHandleFlagBits &
                                               ~mstandin::kHandleWritable)};
}
FoundSlot found(Slot* s, AttrDef* a) { return FoundSlot{s, Access::handleFlags(s, a, false)}; }
}  // namespace

// A plain attribute's dirty or connected slot, found in place: its evaluation.
SlotHead* MDataBlock::evaluate(const MObject& attribute, SlotHead* slot) {
  return pullTop(fNode, attrOf(attribute), static_cast<Slot*>(slot));
}

FoundSlot MDataBlock::inputValueSlow(const MObject& attribute, MStatus* ReturnStatus) {
  AttrDef* a = attrOf(attribute);
  Slot* s;
  // The order of the tests matters: a block with copies goes to the general path before its node's
  // slots are looked at, and isPlainTop is asked only once topSlot has found something.
  if (fKept || !(s = topSlot(fNode, a)) || !isPlainTop(a)) return found(attributeHandle(*this, a, false, ReturnStatus));
  // A dirty or connected plain value evaluates; a clean, unconnected one is read as it is.
  if (s->flags & (Slot::kDirty | Slot::kHasSource)) s = pullTop(fNode, a, s);
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return found(s, a);
}
MDataHandle MDataBlock::outputValue(const MPlug& plug, MStatus* ReturnStatus) {
  if (fKept) return keptHandle(*this, keyOf(plug), true, ReturnStatus);
  return outputHandle(fNode, keyOf(plug), ReturnStatus);
}
// The counterpart of inputValueSlow without the pull: dirty or connected slots are handed out as
// they are, because the caller is about to overwrite them.
FoundSlot MDataBlock::outputValueSlow(const MObject& attribute, MStatus* ReturnStatus) {
  AttrDef* a = attrOf(attribute);
  if (!fKept) {
    Slot* s = topSlot(fNode, a);
    if (s && isPlainTop(a)) {
      if (ReturnStatus) *ReturnStatus = MS::kSuccess;
      return found(s, a);
    }
  }
  return found(attributeHandle(*this, a, true, ReturnStatus));
}
MArrayDataHandle MDataBlock::inputArrayValue(const MPlug& plug, MStatus* ReturnStatus) {
  // A local status carries the result of both steps, so the second can leave the first one's error
  // standing even when the caller passed no ReturnStatus.
  MStatus s;
  MDataHandle h = inputValue(plug, &s);
  MArrayDataHandle a = arrayHandle(h, false, &s);
  setStatus(ReturnStatus, s);
  return a;
}
MArrayDataHandle MDataBlock::inputArrayValue(const MObject& attribute, MStatus* ReturnStatus) {
  MStatus s;
  MDataHandle h = inputValue(attribute, &s);
  MArrayDataHandle a = arrayHandle(h, false, &s);
  setStatus(ReturnStatus, s);
  return a;
}
MArrayDataHandle MDataBlock::outputArrayValue(const MPlug& plug, MStatus* ReturnStatus) {
  MStatus s;
  MDataHandle h = outputValue(plug, &s);
  MArrayDataHandle a = arrayHandle(h, true, &s);
  setStatus(ReturnStatus, s);
  return a;
}
MArrayDataHandle MDataBlock::outputArrayValue(const MObject& attribute, MStatus* ReturnStatus) {
  MStatus s;
  MDataHandle h = outputValue(attribute, &s);
  MArrayDataHandle a = arrayHandle(h, true, &s);
  setStatus(ReturnStatus, s);
  return a;
}
MStatus MDataBlock::setClean(const MPlug& plug) {
  const PlugKey k = keyOf(plug);
  // Nothing is cleaned on the node here; only the plug is checked.
  if (fKept) return keyOnNode(fNode, k) ? MStatus(MS::kSuccess) : MStatus(MS::kInvalidParameter);  // copies are clean
  Slot* s = keyOnNode(fNode, k) ? resolve(k, true) : nullptr;
  if (!s) return MS::kInvalidParameter;
  cleanSlot(s, k.attr());
  return MS::kSuccess;
}
// Goes through a plug built for the attribute, so both overloads share the same checks.
MStatus MDataBlock::setClean(const MObject& attribute) {
  AttrDef* a = attrOf(attribute);
  return a ? setClean(plugOf(keyFor(fNode, a))) : MStatus(MS::kInvalidParameter);
}
// For a block of another time this asks the node's own slot in that context, not the block's
// copies. A plug that does not resolve counts as not clean. Nothing is evaluated to find out.
bool MDataBlock::isClean(const MPlug& plug) {
  ContextScope scope(fKept ? fKept->context : MDGContext::fsNormal);
  Slot* s = keyOnNode(fNode, keyOf(plug)) ? resolve(keyOf(plug), false) : nullptr;
  return s && !s->dirty();
}
bool MDataBlock::isClean(const MObject& attribute, MStatus* ReturnStatus) {
  AttrDef* a = attrOf(attribute);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a && isClean(plugOf(keyFor(fNode, a)));
}
MDGContext MDataBlock::context(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return fKept ? fKept->context : MDGContext::current();
}
MStatus MDataBlock::setContext(const MDGContext& context) {
  // A block reads the context its evaluation runs in; it cannot be moved to another.
  if (!context.isCurrent()) return MS::kInvalidParameter;
  if (fKept) fKept->context = context;
  return MS::kSuccess;
}

// ---- MDataHandle

bool MDataHandle::isNumeric() const { return fAttr && (fAttr->isNumericLike() || fAttr->akind == AttrKind::Numeric); }
// Both out values are filled whatever the attribute's kind; the return value alone says whether it
// is generic. Numeric here means any held value that is neither a data object nor empty, so a
// bool, a pair or a time counts too.
bool MDataHandle::isGeneric(bool& isNumericOut, bool& isNull) const {
  Slot* const slot = live();
  isNumericOut = slot && slot->tag != Value::Data && slot->tag != Value::None;
  isNull = !slot || slot->tag == Value::None;
  return fAttr && fAttr->akind == AttrKind::Generic;
}
MFnNumericData::Type MDataHandle::numericType() const { return fAttr ? fAttr->numeric : MFnNumericData::kInvalid; }
MFnData::Type MDataHandle::type() const {
  Slot* const slot = live();
  if (!fAttr) return MFnData::kInvalid;
  if (fAttr->akind == AttrKind::Matrix) return MFnData::kMatrix;
  // A typed attribute reports the type of the data it holds now, and falls back to the declared
  // type while it is empty or the handle is gone.
  if (fAttr->akind == AttrKind::Typed) {
    DataObj* d = slot ? slot->data() : nullptr;
    return d ? d->dataType : fAttr->dataType;
  }
  return fAttr->isNumericLike() ? MFnData::kNumeric : MFnData::kInvalid;
}
// Gives a default MTypeId unless the slot holds plugin data, so callers must not take the result
// as proof that there is some.
MTypeId MDataHandle::typeId() const {
  Slot* const slot = live();
  DataObj* d = slot ? slot->data() : nullptr;
  if (d && d->dataType == MFnData::kPlugin) return MTypeId(static_cast<PluginData*>(d)->type->id);
  return MTypeId();
}
MObject MDataHandle::attribute() { return toMObject(fAttr); }
MObject MDataHandle::data() {
  Slot* const slot = live();
  return toMObject(slot ? slot->data() : nullptr);
}

// For a slot that holds a bool the reference is the stored value, and writing through it changes
// the slot. For anything else it is a converted copy in scratch storage, where a write is lost.
bool& MDataHandle::asBool() const {
  Slot* const slot = live();
  if (slot && slot->tag == Value::Bool) return slot->u.b;
  return scratch<bool>() = slot && slot->asBool();
}
char& MDataHandle::asChar() const {
  Slot* const slot = live();
  return scratch<char>() = static_cast<char>(slot ? slot->asInt() : 0);
}
// This and the other integer accessors hand out a converted copy, narrowed by a cast: a stored 300
// reads as 44 here. Assigning to the result does not change the slot; use set().
unsigned char& MDataHandle::asUChar() const {
  Slot* const slot = live();
  return scratch<unsigned char>() = static_cast<unsigned char>(slot ? slot->asInt() : 0);
}
short& MDataHandle::asShort() const {
  Slot* const slot = live();
  return scratch<short>() = static_cast<short>(slot ? slot->asInt() : 0);
}
int& MDataHandle::asInt() const {
  Slot* const slot = live();
  return scratch<int>() = static_cast<int>(slot ? slot->asInt() : 0);
}
void*& MDataHandle::asAddr() const { return scratch<void*>() = nullptr; }
float& MDataHandle::asFloat() const {
  Slot* const slot = live();
  return scratch<float>() = static_cast<float>(slot ? slot->asDouble() : 0.0);
}
// Same split as asBool: the stored double itself when there is one, otherwise a converted copy in
// scratch storage, 0.0 for a null slot.
double& MDataHandle::slowDouble(Slot* slot) {
  if (slot && slot->tag == Value::Double) return slot->u.d;
  return scratch<double>() = slot ? slot->asDouble() : 0.0;
}
// The stored number is in centimeters, the default unit of MDistance, and set(MDistance) converts
// to match: one inch is stored as 2.54. Angles work the same way in radians.
MDistance MDataHandle::asDistance() const {
  Slot* const slot = live();
  return MDistance(slot ? slot->asDouble() : 0.0);
}
MAngle MDataHandle::asAngle() const {
  Slot* const slot = live();
  return MAngle(slot ? slot->asDouble() : 0.0);
}
MTime MDataHandle::asTime() const {
  Slot* const slot = live();
  MTime t;
  // A time is held as whole ticks and copied without going through a double. Any other number is
  // taken as a count of the current UI time unit, which is also how set(MTime) writes to
  // attributes that are not times.
  if (slot && slot->tag == Value::Time) Access::fTicks(t) = slot->u.i;
  else if (slot) t = MTime(slot->asDouble(), MTime::uiUnit());
  return t;
}
int2& MDataHandle::asInt2() const {
  Slot* const slot = live();
  // Only a value stored as a pair can be read this way; anything else, two separate children
  // included, gives 0, 0.
  if (slot && slot->tag == Value::Pair) return slot->u.pair;
  int2& s = scratch<int2>();
  s[0] = s[1] = 0;
  return s;
}
float3& MDataHandle::asFloat3() const {
  Slot* const slot = live();
  float3& out = scratch<float3>();
  // Components the attribute does not have read as 0, so a compound with two children gives x, y,
  // 0. The result is a copy in scratch storage, and writing to it does not reach the children.
  for (int i = 0; i < 3; ++i)
    out[i] = slot && slot->children && fAttr && i < static_cast<int>(fAttr->children.size())
                 ? static_cast<float>(slot->children[i].asDouble())
                 : 0.0f;
  return out;
}
double3& MDataHandle::asDouble3() const {
  Slot* const slot = live();
  double3& out = scratch<double3>();
  for (int i = 0; i < 3; ++i)
    out[i] = slot && slot->children && fAttr && i < static_cast<int>(fAttr->children.size())
                 ? slot->children[i].asDouble()
                 : 0.0;
  return out;
}
MVector& MDataHandle::asVector() const {
  // Goes through asDouble3 and so also overwrites this thread's double3 buffer. A reference kept
  // from an earlier asDouble3() changes with it.
  const double3& d = asDouble3();
  return scratch<MVector>() = MVector(d[0], d[1], d[2]);
}
MFloatVector& MDataHandle::asFloatVector() const {
  const double3& d = asDouble3();
  return scratch<MFloatVector>() = MFloatVector(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
}
MMatrix& MDataHandle::asMatrix() const {
  Slot* const slot = live();
  DataObj* d = slot ? dataOf(*slot, MFnData::kMatrix) : nullptr;
  // Without matrix data the caller gets an identity matrix in scratch storage, reset on each such
  // call.
  if (!d) return scratch<MMatrix>() = MMatrix();
  if ((fFlags & mstandin::kHandleWritable) && d->refs.load() > 1) {  // copy on write: the value may be shared
    // The clone is put into the slot before its matrix is returned, so edits through the reference
    // land in this slot and not in others that shared the old value.
    auto* copy = static_cast<MatrixData*>(d->clone());
    slot->setData(copy);
    d = copy;
  }
  return static_cast<MatrixData*>(d)->m;
}
MString& MDataHandle::asString() const {
  Slot* const slot = live();
  DataObj* d = slot ? dataOf(*slot, MFnData::kString) : nullptr;
  if (!d) return scratch<MString>() = MString();
  return static_cast<StringData*>(d)->text;
}
MObject MDataHandle::asMesh() const {
  Slot* const slot = live();
  return toMObject(slot ? dataOf(*slot, MFnData::kMesh) : nullptr);
}
MObject MDataHandle::asNurbsCurve() const {
  Slot* const slot = live();
  return toMObject(slot ? dataOf(*slot, MFnData::kNurbsCurve) : nullptr);
}
// The pointer is null unless plugin data is held. The object belongs to the data in the slot, so
// the caller must not delete it.
MPxData* MDataHandle::asPluginData() const {
  Slot* const slot = live();
  DataObj* d = slot ? dataOf(*slot, MFnData::kPlugin) : nullptr;
  return d ? static_cast<PluginData*>(d)->user : nullptr;
}

namespace {
// Common end of the scalar setters. A handle whose slot is gone is ignored without a message; an
// attribute that takes no numbers gets one and keeps its value.
void setNumber(const MDataHandle& h, double v) {
  Slot* s = liveSlot(h);
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  if (!s || !a) return;
  if (!(a->isNumericLike() || a->akind == AttrKind::Generic)) {
    reportWrongType(h, "a number");
    return;
  }
  // A generic attribute takes the number as a plain double, so set(true) stores 1.0 there. Others
  // go through storeNumber, which is given the attribute.
  if (a->akind == AttrKind::Generic)
    s->setDouble(v);
  else
    storeNumber(a, *s, v);
}
void setTuple(const MDataHandle& h, const double* v, int n) {
  Slot* s = liveSlot(h);
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  // The child count must match exactly. Three values set on a compound with two children are
  // reported and none is written, rather than filling the first two. A handle that is gone is
  // reported as well, unlike in setNumber.
  if (!s || !a || !s->children || static_cast<int>(a->children.size()) != n) {
    reportWrongType(h, "a tuple");
    return;
  }
  for (int i = 0; i < n; ++i) storeNumber(a->children[i], s->children[i], v[i]);
}
MStatus setDataValue(const MDataHandle& h, DataObj* d) {
  Slot* s = liveSlot(h);
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  if (!s || !a) return MS::kInvalidParameter;
  // The candidate value is built and tested before the slot is touched, so rejected data leaves
  // the old value in place. Null data becomes an empty value, and accepts() decides whether the
  // attribute takes it.
  Value v;
  if (d) v.setData(d);
  if (!accepts(a, v)) {
    reportWrongType(h, "this data");
    return MS::kInvalidParameter;
  }
  // The qualified call assigns just the Value part of the slot, not the slot as a whole.
  s->Value::operator=(v);
  return MS::kSuccess;
}
}  // namespace

void MDataHandle::set(bool value) { setNumber(*this, value ? 1.0 : 0.0); }
void MDataHandle::set(char value) { setNumber(*this, value); }
void MDataHandle::set(short value) { setNumber(*this, value); }
void MDataHandle::set(int value) { setNumber(*this, value); }
void MDataHandle::set(float value) { setNumber(*this, value); }
// Wraps the loose parts in a temporary handle so that the inline setters end up in the same checks
// as the others.
void MDataHandle::setNumberSlow(Slot* slot, AttrDef* attr, NodeRec* node, double value) {
  setNumber(Access::makeHandle(slot, attr, node, true), value);
}
void MDataHandle::set(const MMatrix& value) {
  auto* m = new MatrixData;
  m->m = value;
  // Keeps the new object alive through the call and lets go of it afterwards: an accepted matrix
  // lives on in the slot, a rejected one is freed here.
  Ref<DataObj> hold(m);
  setDataValue(*this, m);
}
void MDataHandle::set(int value1, int value2) {
  Slot* const slot = live();
  // A k2Int value sits in the slot itself as one pair, which is what asInt2 reads back. Other
  // attributes with two children take the numbers one child at a time.
  if (slot && fAttr && fAttr->numeric == MFnNumericData::k2Int) {
    slot->setPair(value1, value2);
    return;
  }
  const double v[2] = {static_cast<double>(value1), static_cast<double>(value2)};
  setTuple(*this, v, 2);
}
void MDataHandle::set(double value1, double value2, double value3) {
  const double v[3] = {value1, value2, value3};
  setTuple(*this, v, 3);
}
// The casts select the double overload. Without them the call would resolve to this same function
// and recurse without end.
void MDataHandle::set(float value1, float value2, float value3) { set(double(value1), double(value2), double(value3)); }
void MDataHandle::set(const MVector& value) { set(value.x, value.y, value.z); }
void MDataHandle::set(const MFloatVector& value) { set(value.x, value.y, value.z); }
void MDataHandle::set(const MDistance& value) { setNumber(*this, value.as(MDistance::kCentimeters)); }
void MDataHandle::set(const MAngle& value) { setNumber(*this, value.asRadians()); }
void MDataHandle::set(const MTime& value) {
  Slot* const slot = live();
  // Ticks go in unchanged for a time attribute, so no rounding occurs. Any other attribute gets
  // the time as a number of UI units.
  if (fAttr && fAttr->akind == AttrKind::Unit && fAttr->unit == MFnUnitAttribute::kTime && slot)
    slot->setTicks(Access::fTicks(const_cast<MTime&>(value)));
  else
    setNumber(*this, value.as(MTime::uiUnit()));
}
void MDataHandle::set(const MString& value) {
  auto* d = new StringData;
  d->text = value;
  Ref<DataObj> hold(d);
  setDataValue(*this, d);
}
MStatus MDataHandle::set(const MObject& data) {
  // A null object passes this check and goes on as null data; an object of another kind, such as a
  // node, is refused before the cast to DataObj.
  Object* o = objectOf(data);
  if (o && o->kind != Object::Kind::Data) {
    reportWrongType(*this, "a non-data object");
    return MS::kInvalidParameter;
  }
  return setDataValue(*this, static_cast<DataObj*>(o));
}
MStatus MDataHandle::set(MPxData* data) { return setMPxData(data); }
void MDataHandle::setBool(bool value) { set(value); }
void MDataHandle::setShort(short value) { set(value); }
void MDataHandle::setInt(int value) { set(value); }
void MDataHandle::setFloat(float value) { set(value); }
void MDataHandle::setDouble(double value) { set(value); }
void MDataHandle::setMMatrix(const MMatrix& value) { set(value); }
void MDataHandle::setMTime(const MTime& value) { set(value); }
void MDataHandle::setMDistance(const MDistance& value) { set(value); }
void MDataHandle::setMAngle(const MAngle& value) { set(value); }
void MDataHandle::setString(const MString& value) { set(value); }
MStatus MDataHandle::setMObject(const MObject& data) { return set(data); }
MStatus MDataHandle::setMPxData(MPxData* data) {
  if (!data) return MS::kInvalidParameter;
  // The type is looked up before anything is wrapped, so the two early returns leave the object
  // with the caller.
  DataTypeRec* t = findDataType(data->typeId().id());
  if (!t) {
    reportWrongType(*this, "data of an unregistered type");
    return MS::kInvalidParameter;
  }
  // The handle takes ownership of the object, as the data block would.
  auto* d = new PluginData(t);
  // From here the wrapper holds the object, whether or not the attribute then accepts it. The
  // caller must not delete it after either result.
  d->user = data;
  Ref<DataObj> hold(d);
  return setDataValue(*this, d);
}
// Both handles must still have a slot. The two attributes may differ, as copyConverted receives
// both; the node type is null when this handle has no node.
MStatus MDataHandle::copy(const MDataHandle& src) {
  Slot* const slot = live();
  Slot* const from = src.live();
  if (!slot || !from) return MS::kInvalidParameter;
  copyConverted(slot, fAttr, from, src.fAttr, fNode ? fNode->type : nullptr);
  return MS::kSuccess;
}
void MDataHandle::setCleanSlow(Slot* slot, AttrDef* attr) {
  if (slot && attr) cleanSlot(slot, attr);
}
MDataHandle MDataHandle::child(const MPlug& plug) { return child(plug.attribute()); }
MDataHandle MDataHandle::child(const MObject& attribute) {
  Slot* const slot = live();
  AttrDef* c = attrOf(attribute);
  // Only a direct child of this handle's attribute will do: asking for a grandchild gives an empty
  // handle. To reach one, call child() once per level.
  if (!slot || !c || c->parent != fAttr || !slot->children) return MDataHandle();
  // The child can be written only if this handle could be.
  MDataHandle h = Access::makeHandle(&slot->children[c->childIndex], c, fNode, fFlags & mstandin::kHandleWritable);
  if (fGeneration) {  // below an element: found again from the element's way, one step further
    h.fGeneration = fGeneration;
    h.fRoot = fRoot;
    // Uses the encoding of handleAt, where child 2 becomes step -3. The pending flag below has to
    // follow as well, since fRoot is then a builder's slot that found() must look up in
    // pendingElements().
    h.wayBelow(*this, -1 - c->childIndex);
    h.fFlags |= fFlags & mstandin::kHandlePending;
  }
  return h;
}

// ---- MArrayDataHandle
MArrayDataHandle::MArrayDataHandle()
    : fPosition(0),
      fCount(0),
      fOutput(false),
      fDoubles(false),
      fFloat(false),
      fLeaves(false),
      fElementFlags(0),
      fLive(0),
      fFirst(nullptr),
      fGeneration(0),
      fElementWay() {}
// Whether the new handle counts as an output is taken from the writable bit of the one given. An
// array with no elements still succeeds, with a count of 0.
MArrayDataHandle::MArrayDataHandle(const MDataHandle& in, MStatus* ReturnStatus) : MArrayDataHandle() {
  fArray = in;
  fOutput = Access::fFlags(const_cast<MDataHandle&>(in)) & mstandin::kHandleWritable;
  seeElements(*this);
  const AttrDef* a = Access::fAttr(fArray);
  Slot* s = liveSlot(fArray);
  fCount = s && s->elements ? static_cast<unsigned int>(s->elements->size()) : 0u;
  setStatus(ReturnStatus, s && a && a->array ? MS::kSuccess : MS::kInvalidParameter);
}
MArrayDataHandle::MArrayDataHandle(const MArrayDataHandle& other) = default;
MArrayDataHandle& MArrayDataHandle::operator=(const MArrayDataHandle& other) = default;

namespace {
// Null both for a handle that is gone and for an array that has no elements yet. A caller that
// must tell these apart asks liveSlot as well.
Elements* elementsOf(const MDataHandle& array) {
  Slot* s = liveSlot(array);
  return s && s->elements ? s->elements.get() : nullptr;
}
}  // namespace

// fPosition counts the elements that exist, in order; it is not a logical index. A position past
// the end, where next() leaves the handle after the last element, fails here.
SlotHead* MArrayDataHandle::elementSlow(MStatus* ReturnStatus) {
  // The elements may have moved since the handle saw them: see them again.
  if (fGeneration != gStorageGeneration) seeElements(*this);
  const Elements* v = elementsOf(fArray);
  if (!v || fPosition >= v->size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return nullptr;
  }
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return const_cast<Slot*>(&v->data()[fPosition].slot);
}
MDataHandle MArrayDataHandle::outputValue(MStatus* ReturnStatus) {
  if (fGeneration != gStorageGeneration) seeElements(*this);
  Elements* v = elementsOf(fArray);
  if (!v || fPosition >= v->size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MDataHandle();
  }
  setStatus(ReturnStatus, MS::kSuccess);
  MDataHandle h = element(&(*v)[fPosition].slot, true);
  // The bits cached by seeElements come from the attribute alone. A handle given out for writing
  // gets them from this element's own slot, because its value may not be held as a double even
  // though the attribute allows it.
  Access::fFlags(h) = static_cast<std::uint8_t>((Access::fFlags(h) & ~mstandin::kHandleFlagBits) |
                                                Access::handleFlags(&(*v)[fPosition].slot, Access::fAttr(fArray), true));
  return h;
}
MArrayDataHandle MArrayDataHandle::inputArrayValue(MStatus* ReturnStatus) {
  notImplemented("MArrayDataHandle::inputArrayValue");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return *this;
}
MArrayDataHandle MArrayDataHandle::outputArrayValue(MStatus* ReturnStatus) {
  notImplemented("MArrayDataHandle::outputArrayValue");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return *this;
}
MStatus MArrayDataHandle::nextSlow() {
  Elements* v = elementsOf(fArray);
  fCount = v ? static_cast<unsigned int>(v->size()) : 0u;
  // Stepping off the last element still moves the position, so later reads fail instead of
  // returning that element again. With three elements, position 2 becomes 3 and the result is
  // kFailure; further calls stay at 3.
  if (!v || fPosition + 1 >= v->size()) {
    if (v && fPosition < v->size()) ++fPosition;
    return MS::kFailure;
  }
  ++fPosition;
  return MS::kSuccess;
}
// A live array without elements gives 0 with success, a handle that is gone gives 0 with an error.
// The count is taken afresh, as elements may have come or gone since.
unsigned int MArrayDataHandle::elementCount(MStatus* ReturnStatus) {
  Elements* v = elementsOf(fArray);
  setStatus(ReturnStatus, liveSlot(fArray) ? MS::kSuccess : MS::kInvalidParameter);
  fCount = v ? static_cast<unsigned int>(v->size()) : 0u;
  return fCount;
}
unsigned int MArrayDataHandle::elementIndex(MStatus* ReturnStatus) {
  Elements* v = elementsOf(fArray);
  if (!v || fPosition >= v->size()) {
    setStatus(ReturnStatus, MS::kFailure);
    return 0;
  }
  setStatus(ReturnStatus, MS::kSuccess);
  // Arrays are sparse, so position and logical index differ: with elements 2, 5 and 9, position 1
  // answers 5.
  return static_cast<unsigned int>((*v)[fPosition].logical);
}
MStatus MArrayDataHandle::jumpToElement(unsigned int index) {
  Elements* v = elementsOf(fArray);
  if (!v) return MS::kInvalidParameter;
  // The binary search relies on the elements being sorted by logical index. With elements 2, 5 and
  // 9, index 5 moves to position 1; index 4 also lands on 5, fails the comparison and leaves the
  // position as it was.
  auto it = std::lower_bound(v->begin(), v->end(), static_cast<int>(index),
                             [](const Element& e, int l) { return e.logical < l; });
  if (it == v->end() || it->logical != static_cast<int>(index)) return MS::kInvalidParameter;
  fPosition = static_cast<unsigned int>(it - v->begin());
  return MS::kSuccess;
}
MStatus MArrayDataHandle::jumpToArrayElement(unsigned int position) {
  Elements* v = elementsOf(fArray);
  if (!v || position >= v->size()) return MS::kInvalidParameter;
  fPosition = position;
  return MS::kSuccess;
}
// Clears the dirty bit of the array's own slot and no other. setAllClean instead hands the slot
// and its attribute to cleanSlot, as MDataBlock::setClean does.
MStatus MArrayDataHandle::setClean() {
  Slot* s = liveSlot(fArray);
  if (!s) return MS::kInvalidParameter;
  s->flags &= ~Slot::kDirty;
  return MS::kSuccess;
}
MStatus MArrayDataHandle::setAllClean() {
  Slot* s = liveSlot(fArray);
  if (!s) return MS::kInvalidParameter;
  cleanSlot(s, Access::fAttr(fArray));
  return MS::kSuccess;
}
MArrayDataBuilder MArrayDataHandle::builder(MStatus* ReturnStatus) {
  MStatus s;
  MArrayDataBuilder b(Access::fAttr(fArray) ? toMObject(Access::fAttr(fArray)) : MObject(), 0, &s);
  // Ties the builder to this array, so that its lookups, counts and addLast see the elements
  // already there. The builder starts with no changes of its own.
  B(Access::fImpl(b))->node = Access::fNode(fArray);
  B(Access::fImpl(b))->array = fArray;
  setStatus(ReturnStatus, liveSlot(fArray) ? s : MStatus(MS::kInvalidParameter));
  return b;
}
MStatus MArrayDataHandle::set(const MArrayDataBuilder& builder) {
  BuilderImpl* b = B(Access::fImpl(const_cast<MArrayDataBuilder&>(builder)));
  Slot* arr = liveSlot(fArray);
  // The builder may come from another handle or node, but it must be for the same attribute.
  if (!b || !arr || b->attr != Access::fAttr(fArray)) return MS::kInvalidParameter;
  NodeRec* node = Access::fNode(fArray);
  if (!arr->elements) arr->elements.reset(new Elements);
  auto& v = *arr->elements;
  // Removals are applied before additions. An index that is no longer in the array is passed over
  // without error.
  for (int l : b->removed)
    v.erase(std::remove_if(v.begin(), v.end(), [l](const Element& e) { return e.logical == l; }), v.end());
  for (auto& [l, slot] : b->pending) {
    // Finds the element or inserts it in order. The pointer is good only until the next insertion,
    // which may shift the elements, so it is filled at once.
    Slot* dst = elementSlot(arr, node ? node->type : nullptr, b->attr, l, true);
    *dst = std::move(*slot);  // its flags with it, dirty ones too
    // The entry made by addElement is kept under the old slot's address. The emptied slot stays
    // allocated in given, so no later element can take that address while the entry stands.
    pendingElements()[slot.get()].given = true;
    b->given.emplace_back(l, std::move(slot));
  }
  if (!b->pending.empty()) {
    dirtMaySpread();
    ++gStorageGeneration;  // handles onto the elements now find them in the array
  }
  b->pending.clear();
  b->removed.clear();
  // From now on the builder follows the array it was set into, which need not be the one it came
  // from. Handles onto the given elements are found through this.
  b->array = fArray;
  fCount = static_cast<unsigned int>(v.size());
  return MS::kSuccess;
}

// ---- MArrayDataBuilder
namespace mstandin {
BuilderImpl::~BuilderImpl() {
  // Handles onto its elements that the array has not taken lose them now.
  auto& held = pendingElements();
  // The entries go before the slots they are keyed by, which are freed after this body. The
  // generation is then raised so that handles look their slot up again instead of trusting a
  // cached address.
  for (const auto& e : pending) held.erase(e.second.get());
  for (const auto& e : given) held.erase(e.second.get());
  if (!pending.empty() || !given.empty()) ++gStorageGeneration;
}
}  // namespace mstandin

// Finds the slot again after storage has moved: pick the base slot, climb to the attribute at that
// base, then replay the recorded steps downwards. The result is cached until gStorageGeneration
// next changes.
Slot* MDataHandle::found() const {
  if (fGeneration == gStorageGeneration) return fSlot;
  Slot* base = fRoot;
  if (fFlags & mstandin::kHandlePending) {  // below an element a builder made: while it holds it, or in the array it went to
    auto& held = pendingElements();
    auto it = held.find(fRoot);
    // An address alone is not enough, since a new element may sit where a freed one was. A handle
    // from generation 7 whose element was dropped, raising it to 8, rejects an element made there
    // at 8 because 8 > 7.
    if (it == held.end() || it->second.made > fGeneration)
      base = nullptr;  // freed, and perhaps made again for another
    else if (it->second.given) {
      Slot* array = liveSlot(it->second.builder->array);
      base = array ? elementSlot(array, nullptr, fAttr, it->second.logical, false) : nullptr;
    }
  }
  // The attribute at the base: the steps' children climbed back.
  const AttrDef* a = fAttr;
  const int d = depth();
  // Child steps climb to the parent; element steps keep the attribute, as an element shares it
  // with its array. For steps 5, -3 under b, this starts at the child c and ends at b.
  for (int i = 0; a && i < d && i < 4; ++i)
    if (step(i) < 0) a = a->parent;
  // A way deeper than four steps was not fully recorded and cannot be replayed, so such a handle
  // becomes null.
  Slot* s = d <= 4 && a ? base : nullptr;
  // Step 0 is the deepest, so the replay counts down from the outermost one. In the same example
  // it takes element 5 of b first and then child -1 - (-3) = 2. An element or child no longer
  // there ends the walk with null.
  for (int i = d - 1; s && i >= 0; --i) {
    if (step(i) >= 0) {
      s = a->array ? elementSlot(s, nullptr, a, step(i), false) : nullptr;
    } else {
      const std::size_t child = static_cast<std::size_t>(-1 - step(i));
      if (!s->children || child >= a->children.size()) {
        s = nullptr;
      } else {
        s = &s->children[child];
        a = a->children[child];
      }
    }
  }
  fSlot = s;
  if (!s) {  // gone: a null handle from now on
    fGeneration = 0;
    fFlags &= mstandin::kHandleWritable;
    return nullptr;
  }
  fGeneration = gStorageGeneration;
  // Only the double bit is worked out again, since the slot found now may hold its value in
  // another form than before. The remaining bits are kept.
  fFlags = static_cast<std::uint8_t>((fFlags & ~kHandleDouble) | (Access::handleFlags(s, fAttr, false) & kHandleDouble));
  return s;
}

MArrayDataBuilder::MArrayDataBuilder() : fImpl(new BuilderImpl) {}
MArrayDataBuilder::MArrayDataBuilder(const MObject& attribute, unsigned int, MStatus* ReturnStatus)
    : fImpl(new BuilderImpl) {
  // The size argument has no name because it is not used: elements are allocated one by one as
  // they are added.
  B(fImpl)->attr = attrOf(attribute);
  setStatus(ReturnStatus, B(fImpl)->attr && B(fImpl)->attr->array ? MS::kSuccess : MS::kInvalidParameter);
}
MArrayDataBuilder::MArrayDataBuilder(MDataBlock* block, const MObject& attribute, unsigned int numElements,
                                     MStatus* ReturnStatus)
    : MArrayDataBuilder(attribute, numElements, ReturnStatus) {
  if (block && B(fImpl)->attr) {
    // An output handle, so making a builder does not evaluate the array's old contents. With a
    // block for another time the builder works on the block's copy.
    MDataHandle h = block->outputValue(attribute);
    B(fImpl)->node = Access::fNode(h);
    B(fImpl)->array = h;
  }
}
// Copies share one state rather than taking a snapshot: an element added through one copy shows up
// in the others.
MArrayDataBuilder::MArrayDataBuilder(const MArrayDataBuilder& other) : fImpl(other.fImpl) { ++B(fImpl)->refs; }
MArrayDataBuilder::~MArrayDataBuilder() {
  if (--B(fImpl)->refs == 0) delete B(fImpl);
}
MArrayDataBuilder& MArrayDataBuilder::operator=(const MArrayDataBuilder& other) {
  // The other side is counted up first, so assigning a builder to itself cannot drop the count to
  // 0 and free the state still in use.
  ++B(other.fImpl)->refs;
  if (--B(fImpl)->refs == 0) delete B(fImpl);
  fImpl = other.fImpl;
  return *this;
}
namespace {
// The highest logical index in the array or among the pending elements, or -1 when there are none,
// so that addLast starts at 0. An array element marked for removal still counts until set() runs.
int lastIndex(BuilderImpl* b) {
  int last = -1;
  const Elements* v = elementsOf(b->array);
  if (v && !v->empty()) last = v->back().logical;
  if (!b->pending.empty()) last = std::max(last, b->pending.rbegin()->first);
  return last;
}
}  // namespace
MDataHandle MArrayDataBuilder::addElement(unsigned int index, MStatus* ReturnStatus) {
  BuilderImpl* b = B(fImpl);
  // Logical indices are held as int, so anything above the largest int is refused before the cast
  // below.
  if (!b->attr || index > 0x7fffffffu) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MDataHandle();
  }
  const int l = static_cast<int>(index);
  // Adding an index marked for removal cancels the removal. If the array still has the element, it
  // is returned with its present value, not reset.
  b->removed.erase(l);
  Slot* array = liveSlot(b->array);
  // A pending element goes before one in the array with the same index, so repeated calls return
  // handles onto the same slot.
  if (array && b->pending.find(l) == b->pending.end()) {
    if (Slot* s = elementSlot(array, nullptr, b->attr, l, false)) {
      setStatus(ReturnStatus, MS::kSuccess);
      // An element of the array: found again below it, as an array handle's are.
      MDataHandle h = Access::makeHandle(s, b->attr, b->node, true);
      Access::fGeneration(h) = gStorageGeneration;
      Access::fRoot(h) = Access::fRoot(b->array);
      Access::wayBelow(h, b->array, l);
      return h;
    }
  }
  auto& slot = b->pending[l];
  if (!slot) {
    slot.reset(new Slot);
    // The element is made inside a temporary array so that it is set up just as elementSlot does
    // for a real one, then moved out. Index 0 only serves the temporary; the real index is the key
    // in pending.
    Slot tmp;
    Slot* made = elementSlot(&tmp, b->node ? b->node->type : nullptr, b->attr, 0, true);
    *slot = std::move(*made);
    pendingElements()[slot.get()] = PendingElement{gStorageGeneration, b, l, false};
  }
  setStatus(ReturnStatus, MS::kSuccess);
  MDataHandle h = Access::makeHandle(slot.get(), b->attr, b->node, true);
  // Equal to the made value of a new entry, so found() accepts this handle. Once the generation
  // changes, the pending flag sends it to pendingElements() instead of to an array.
  Access::fGeneration(h) = gStorageGeneration;
  Access::fFlags(h) |= mstandin::kHandlePending;
  return h;
}
// With array elements 0 to 3 and a pending 7, the new element gets index 8.
MDataHandle MArrayDataBuilder::addLast(MStatus* ReturnStatus) {
  return addElement(static_cast<unsigned int>(lastIndex(B(fImpl)) + 1), ReturnStatus);
}
MArrayDataHandle MArrayDataBuilder::addLastArray(MStatus* ReturnStatus) {
  notImplemented("MArrayDataBuilder::addLastArray");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return Access::make<MArrayDataHandle>();
}
MArrayDataHandle MArrayDataBuilder::addElementArray(unsigned int, MStatus* ReturnStatus) {
  notImplemented("MArrayDataBuilder::addElementArray");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return Access::make<MArrayDataHandle>();
}
MStatus MArrayDataBuilder::removeElement(unsigned int index) {
  BuilderImpl* b = B(fImpl);
  const int l = static_cast<int>(index);
  // Pending elements are looked at first and dropped at once. An element of the array is only
  // noted and stays visible until set(); naming it twice succeeds twice but is noted once.
  auto it = b->pending.find(l);
  if (it != b->pending.end()) {
    // The entry is erased while the slot still exists, because its key is the slot's address.
    pendingElements().erase(it->second.get());
    b->pending.erase(it);
    ++gStorageGeneration;  // handles onto it lose it
    return MS::kSuccess;
  }
  Slot* array = liveSlot(b->array);
  if (array && elementSlot(array, nullptr, b->attr, l, false)) {
    b->removed.insert(l);
    return MS::kSuccess;
  }
  return MS::kInvalidParameter;
}
unsigned int MArrayDataBuilder::elementCount(MStatus* ReturnStatus) const {
  BuilderImpl* b = B(fImpl);
  setStatus(ReturnStatus, MS::kSuccess);
  Slot* array = liveSlot(b->array);
  std::size_t n = array && array->elements ? array->elements->size() : 0;
  // Counts what the array will hold after set(): pending elements add only where the array has
  // none at that index, and noted removals are taken off. Elements 0, 1 and 2 with 7 pending and 0
  // removed give 3 + 1 - 1 = 3.
  for (const auto& p : b->pending)
    if (!(array && elementSlot(array, nullptr, b->attr, p.first, false))) ++n;
  return static_cast<unsigned int>(n - b->removed.size());
}
// Growth hints are accepted and have no effect, since pending grows one element at a time.
MStatus MArrayDataBuilder::growArray(unsigned int) { return MS::kSuccess; }
MStatus MArrayDataBuilder::setGrowSize(unsigned int) { return MS::kSuccess; }
