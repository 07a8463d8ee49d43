// The dependency graph in the normal context: node records and their slots,
// plug resolution, dirty propagation, pull evaluation and connections.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>

#include <maya/MDataBlock.h>
#include <maya/MPlugArray.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>

#include "Internal.h"
#include "draw/Draw.h"

namespace mstandin {

// ---------------------------------------------------------------- slots

bool isOutputDirtyAtStart(const NodeType* type, const AttrDef* a) {
  // A negative index has no place in the type's table, and an attribute with an owner node belongs
  // to that node rather than to the type. The size test below covers a table shorter than the
  // attribute list.
  if (!type || a->index < 0) return false;
  if (a->ownerNode) return false;
  return a->index < static_cast<int>(type->affected.size()) && type->affected[a->index];
}

namespace {

// Gives a slot its default value and first flags, then builds the slots of its children. An
// array's slot gets no children here: they belong below its elements, which initElement builds
// when an element is made.
void initSlot(Slot& s, const NodeType* type, const AttrDef* a) {
  s.Value::operator=(a->def);
  s.flags = isOutputDirtyAtStart(type, a) ? Slot::kDirty : 0;
  if (!a->children.empty() && !a->array) {
    s.children.reset(new Slot[a->children.size()]);
    for (std::size_t i = 0; i < a->children.size(); ++i) initSlot(s.children[i], type, a->children[i]);
  }
}

// An element's slot: like a plain slot of the attribute taken as one element.
void initElement(Slot& s, const NodeType* type, const AttrDef* a) {
  s.Value::operator=(a->def);
  s.flags = isOutputDirtyAtStart(type, a) ? Slot::kDirty : 0;
  if (!a->children.empty()) {
    s.children.reset(new Slot[a->children.size()]);
    for (std::size_t i = 0; i < a->children.size(); ++i) initSlot(s.children[i], type, a->children[i]);
  }
}

// Binary search, which depends on the elements being sorted by logical index. The pointer goes
// into the vector and is stale after an insertion or removal in the same array.
Element* findElement(Slot* array, int logical) {
  if (!array->elements) return nullptr;
  auto& v = *array->elements;
  auto it = std::lower_bound(v.begin(), v.end(), logical, [](const Element& e, int l) { return e.logical < l; });
  return it != v.end() && it->logical == logical ? &*it : nullptr;
}

// Finds or inserts an element at its sorted place: with elements 0 and 5, asking for 3 inserts at
// position 1 and moves element 5. Slot pointers into this array must be resolved again after a
// call that may insert.
Slot* ensureElement(Slot* array, const NodeType* type, const AttrDef* a, int logical) {
  if (!array->elements) array->elements.reset(new Elements);
  auto& v = *array->elements;
  auto it = std::lower_bound(v.begin(), v.end(), logical, [](const Element& e, int l) { return e.logical < l; });
  if (it != v.end() && it->logical == logical) return &it->slot;
  it = v.insert(it, Element{logical, Slot()});
  initElement(it->slot, type, a);
  // A new element can start dirty, so an array that pullBelow had found quiet has to be looked at
  // again.
  dirtMaySpread();
  return &it->slot;
}

// Marks a slot and the whole tree below it. For an array the children hang below its elements, so
// the attribute's child list is applied once per element; a plain compound applies it to its own
// slot.
void markDirty(Slot* s, const AttrDef* a) {
  dirtMaySpread();
  s->flags |= Slot::kDirty;
  if (!s->elements && !s->children) return;
  if (s->elements) {
    for (Element& e : *s->elements) {
      e.slot.flags |= Slot::kDirty;
      if (e.slot.children)
        for (std::size_t i = 0; i < a->children.size(); ++i) markDirty(&e.slot.children[i], a->children[i]);
    }
  } else if (s->children) {
    for (std::size_t i = 0; i < a->children.size(); ++i) markDirty(&s->children[i], a->children[i]);
  }
}

// The same walk as markDirty with the flag cleared. Values stay as they are, so the caller must
// already have stored what should now count as current.
void cleanTree(Slot* s, const AttrDef* a) {
  s->flags &= ~Slot::kDirty;
  if (!s->elements && !s->children) return;
  if (s->elements) {
    for (Element& e : *s->elements) {
      e.slot.flags &= ~Slot::kDirty;
      if (e.slot.children)
        for (std::size_t i = 0; i < a->children.size(); ++i) cleanTree(&e.slot.children[i], a->children[i]);
    }
  } else if (s->children) {
    for (std::size_t i = 0; i < a->children.size(); ++i) cleanTree(&s->children[i], a->children[i]);
  }
}
}  // namespace

void markSlotDirty(Slot* s, const AttrDef* a) { markDirty(s, a); }
void cleanTreeOf(Slot* s, const AttrDef* a) { cleanTree(s, a); }
// With create false a missing element gives null; with create true it is inserted, which can move
// the array's other slots.
Slot* elementSlot(Slot* array, const NodeType* type, const AttrDef* a, int logical, bool create) {
  if (create) return ensureElement(array, type, a, logical);
  Element* e = findElement(array, logical);
  return e ? &e->slot : nullptr;
}

// Position i in slots belongs to position i in the type's topLevel list. The scene's allNodes
// holds a plain pointer, not a reference, and the destructor takes it out again.
NodeRec::NodeRec(NodeType* t) : Object(Kind::Node, t->fnType), type(t) {
  scene().allNodes.push_back(this);
  slots.resize(t->topLevel.size());
  for (std::size_t i = 0; i < t->topLevel.size(); ++i) initSlot(slots[i], t, t->topLevel[i]);
}

// Takes the record out of the scene's list and drops its draw data before the node's own code
// runs. The links between record and user object are cut in both directions before the delete, so
// the user's destructor cannot reach this half-destroyed record through them.
NodeRec::~NodeRec() {
  auto& all = scene().allNodes;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  releaseDrawState(this);
  MPxNode* u = user;
  user = nullptr;
  if (u) {
    Access::fNode(*u) = nullptr;
    try {
      delete u;
    } catch (...) {
      display(Message::kError, "a node's destructor threw; the exception was dropped");
    }
  }
}

bool NodeRec::hasFn(MFn::Type t) const { return type->hasFn(t); }

// The type's names win over the node's dynamic ones, so a dynamic attribute with the same name is
// not found by it.
AttrDef* NodeRec::attribute(const std::string& n) const {
  auto it = type->byName.find(n);
  if (it != type->byName.end()) return it->second;
  return dynamicByName.empty() ? nullptr : dynamicByName.find(n);
}

// The flat list gets the attribute followed by its direct children, and unindexLastDynamic counts
// on that layout to cut them off the end.
void NodeRec::indexDynamic(AttrDef* a) {
  dynamicAttrs.push_back(a);
  dynamicFlat.push_back(a);
  for (AttrDef* c : a->children) dynamicFlat.push_back(c);
  dynamicByName.add(a);
  for (AttrDef* c : a->children) dynamicByName.add(c);
}

// Undoes the latest indexDynamic and no earlier one. A compound with three children takes 1 + 3 =
// 4 entries off the flat list, so its children must be the same ones as when it was indexed.
void NodeRec::unindexLastDynamic() {
  if (dynamicAttrs.empty()) return;
  AttrDef* a = dynamicAttrs.back();
  dynamicAttrs.pop_back();
  dynamicFlat.resize(dynamicFlat.size() - 1 - a->children.size());
  dynamicByName.remove(a);
  for (AttrDef* c : a->children) dynamicByName.remove(c);
}

// ---------------------------------------------------------------- dynamic names

namespace {
// Folds the upper half of the hash into the lower, to fit the 32 bits an entry stores. Insertion,
// lookup and removal must share this function, or entries would be searched for in the wrong run.
std::uint32_t nameHash(const std::string& name) {
  const std::size_t h = std::hash<std::string>()(name);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}
const std::string& entryName(const AttrDef* a, bool isShort) { return isShort ? a->shortName : a->longName; }
}  // namespace

// Linear probing: starts at the hash's home position and walks until the name or an empty entry.
// The loop ends because insert keeps the table at most half full. Masking replaces a division, as
// sizes start at 16 and double. The stored hash is compared first to spare string comparisons.
AttrDef* DynamicNames::find(const std::string& name) const {
  if (table_.empty()) return nullptr;
  const std::uint32_t h = nameHash(name);
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Entry& e = table_[i];
    if (!e.attr) return nullptr;
    if (e.hash == h && entryName(e.attr, e.isShort) == name) return e.attr;
  }
}

// An attribute whose two names are equal gets one entry, and remove makes the same test so that
// both sides agree.
void DynamicNames::add(AttrDef* a) {
  insert(a, false);
  if (a->shortName != a->longName) insert(a, true);
}

void DynamicNames::insert(AttrDef* a, bool isShort) {
  // Grows before the table would be more than half full: 16 entries hold 8 names, and the ninth,
  // with 2 * 9 = 18 > 16, doubles it to 32.
  if (2 * (count_ + 1) > table_.size()) grow();
  const std::string& name = entryName(a, isShort);
  const std::uint32_t h = nameHash(name);
  const std::size_t mask = table_.size() - 1;
  std::size_t i = h & mask;
  for (; table_[i].attr; i = (i + 1) & mask)
    if (table_[i].hash == h && entryName(table_[i].attr, table_[i].isShort) == name) return;  // taken: the first keeps it
  table_[i] = {a, h, isShort ? 1u : 0u};
  ++count_;
}

// Places the old entries afresh, since the wider mask changes their home positions. The stored
// hashes are reused, so names are not read, and the count stays the same.
void DynamicNames::grow() {
  std::vector<Entry> old(table_.empty() ? 16 : 2 * table_.size());
  old.swap(table_);
  const std::size_t mask = table_.size() - 1;
  for (const Entry& e : old) {
    if (!e.attr) continue;
    std::size_t i = e.hash & mask;
    while (table_[i].attr) i = (i + 1) & mask;
    table_[i] = e;
  }
}

void DynamicNames::remove(const AttrDef* a) {
  erase(a, false);
  if (a->shortName != a->longName) erase(a, true);
}

// Looks for the entry by attribute and kind of name, not by the text: if another attribute took
// the name first, its entry must stay when this one is removed.
void DynamicNames::erase(const AttrDef* a, bool isShort) {
  if (table_.empty()) return;
  const std::uint32_t h = nameHash(entryName(a, isShort));
  const std::size_t mask = table_.size() - 1;
  std::size_t i = h & mask;
  for (; table_[i].attr; i = (i + 1) & mask)
    if (table_[i].attr == a && table_[i].isShort == (isShort ? 1u : 0u)) break;
  if (!table_[i].attr) return;  // entered under another attribute, or not at all
  // Shift later entries of the run back over the gap, so that no lookup
  // stops short at it.
  for (std::size_t j = (i + 1) & mask; table_[j].attr; j = (j + 1) & mask) {
    // An entry may fill the gap when its home is not after the gap. With the gap at 4 and an entry
    // at 6, home 4 gives 2 >= 2 and it moves; home 5 gives 1 >= 2 and it stays, as a lookup from 5
    // would miss it at 4. The masks keep this right when a run wraps past the table's end.
    const std::size_t home = table_[j].hash & mask;
    if (((j - home) & mask) >= ((j - i) & mask)) {
      table_[i] = table_[j];
      i = j;
    }
  }
  table_[i] = Entry();
  --count_;
}

// ---------------------------------------------------------------- plug keys

std::string PlugKey::name(bool withNode, bool useLong, bool shortest) const {
  std::string out = withNode && node ? node->name + "." : std::string();
  bool first = true;
  for (int i = 0; i < depth; ++i) {
    // The short form leaves out a parent that is neither an array nor indexed: a child X of a
    // plain compound C is written X, while a child of element 2 keeps the prefix C[2], without
    // which the element would be lost.
    if (shortest && i + 1 < depth && steps[i].index < 0 && !steps[i].attr->array) continue;
    if (!first) out += '.';
    first = false;
    out += useLong ? steps[i].attr->longName : steps[i].attr->shortName;
    if (steps[i].index >= 0) out += "[" + std::to_string(steps[i].index) + "]";
  }
  return out;
}

// Builds a public plug that counts a reference to its node, unlike BorrowedPlug below. A key
// without a node gives a null plug.
MPlug plugOf(const PlugKey& key) {
  MPlug p;
  if (!key.node) return p;
  retain(key.node);
  Access::fNode(p) = key.node;
  Access::fDepth(p) = key.depth;
  for (int i = 0; i < 4; ++i) {
    Access::fSteps(p)[i].attr = key.steps[i].attr;
    Access::fSteps(p)[i].index = key.steps[i].index;
  }
  return p;
}

// Walks from the attribute up to its top-level ancestor, then writes the chain in reverse, so that
// step 0 is the top. Indices are -1, so arrays on the way are named whole. More than four levels
// do not fit a key and give one without a node.
PlugKey keyFor(NodeRec* node, AttrDef* attr) {
  PlugKey k;
  AttrDef* chain[8];
  int n = 0;
  for (AttrDef* a = attr; a && n < 8; a = a->parent) chain[n++] = a;
  if (n > 4) return k;
  k.node = node;
  k.depth = static_cast<std::uint8_t>(n);
  for (int i = 0; i < n; ++i) k.steps[i] = Step{chain[n - 1 - i], -1};
  return k;
}

// Follows a key down to its slot. With create, missing array elements are made on the way. A last
// step that names an array without an index gives the array's own slot. The pointer holds until
// elements are inserted or removed, so callers resolve again after running node code.
Slot* resolvePath(const PlugKey& key, bool create) {
  if (!key.node || key.depth == 0) return nullptr;
  Slot* s = topSlot(key.node, key.steps[0].attr);
  if (!s) return nullptr;
  for (int i = 0; i < key.depth; ++i) {
    const Step& st = key.steps[i];
    if (i > 0) {
      // The parent test makes sure that childIndex counts within the children of the slot just
      // reached.
      if (!s->children || st.attr->parent != key.steps[i - 1].attr) return nullptr;
      s = &s->children[st.attr->childIndex];
    }
    if (st.attr->array) {
      if (st.index >= 0) {
        s = create ? ensureElement(s, key.node->type, st.attr, st.index) : [&]() -> Slot* {
          Element* e = findElement(s, st.index);
          return e ? &e->slot : nullptr;
        }();
        if (!s) return nullptr;
      } else if (i + 1 < key.depth) {
        return nullptr;  // a child below a whole array names no single slot
      }
    }
  }
  return s;
}

// ---------------------------------------------------------------- values and conversion

DataObj* dataOf(const Value& v, MFnData::Type type) {
  DataObj* d = v.data();
  return d && d->dataType == type ? d : nullptr;
}

// Decides by the attribute's kind whether a value may be stored as it is. A typed attribute also
// takes an empty value, and plug-in data must carry the attribute's own type id. Numbers fall to
// the last case, which refuses data and empty values.
bool accepts(const AttrDef* attr, const Value& value) {
  switch (attr->akind) {
    case AttrKind::Message:
    case AttrKind::Compound: return false;
    case AttrKind::Generic: return true;
    case AttrKind::Matrix: return dataOf(value, MFnData::kMatrix) != nullptr;
    case AttrKind::Typed: {
      if (value.tag == Value::None) return true;
      DataObj* d = value.data();
      if (!d) return false;
      if (attr->dataType == MFnData::kAny) return true;
      if (d->dataType != attr->dataType) return false;
      if (attr->dataType == MFnData::kPlugin) {
        auto* p = static_cast<PluginData*>(d);
        return p->type && p->type->id == attr->pluginTypeId;
      }
      return true;
    }
    default: return value.tag != Value::Data && value.tag != Value::None;
  }
}

namespace {
// Ticks in one current UI time unit. It is asked for at each conversion, so a changed UI unit
// takes effect at once.
double ticksPerUiUnit() {
  MTime one(1.0, MTime::uiUnit());
  return static_cast<double>(Access::fTicks(one));
}

/// Stores a source value into a destination slot, converting between numbers,
/// enums, time and matrices; data objects are shared, never copied.
void storeConverted(Slot* dst, const AttrDef* dstAttr, const Value& src, const AttrDef* srcAttr) {
  if (dstAttr->akind == AttrKind::Typed || dstAttr->akind == AttrKind::Generic ||
      dstAttr->akind == AttrKind::Matrix) {
    // A number arriving at an attribute for data is ignored, and the destination keeps its old
    // value.
    if (src.tag == Value::Data || src.tag == Value::None) {
      dst->Value::operator=(src);
    }
    return;
  }
  if (dstAttr->akind == AttrKind::Message || dstAttr->akind == AttrKind::Compound) return;
  // A pair of integers is copied whole, since the way through asDouble below carries a single
  // number.
  if (src.tag == Value::Pair && dstAttr->numeric == MFnNumericData::k2Int) {
    dst->Value::operator=(src);
    return;
  }
  double v = src.asDouble();
  // Time is stored in ticks but read as a plain number in UI units. If a unit has N ticks, a time
  // of 2N arrives at a number as 2.0, and 2.0 arrives at a time as 2N. Between two times the ticks
  // pass unchanged.
  const bool srcTime = src.tag == Value::Time || (srcAttr && srcAttr->unit == MFnUnitAttribute::kTime);
  const bool dstTime = dstAttr->akind == AttrKind::Unit && dstAttr->unit == MFnUnitAttribute::kTime;
  if (srcTime && !dstTime) v = v / ticksPerUiUnit();
  if (!srcTime && dstTime) v = v * ticksPerUiUnit();
  storeNumber(dstAttr, *dst, v);
}

void copyTree(Slot* dst, const AttrDef* dstAttr, Slot* src, const AttrDef* srcAttr, const NodeType* dstType);
}  // namespace

void copyConverted(Slot* dst, const AttrDef* dstAttr, Slot* src, const AttrDef* srcAttr, const NodeType* dstType) {
  // Doubles into an attribute that holds doubles: nothing to convert.
  if (src->tag == Value::Double && dst->tag == Value::Double && !dst->children && doubleIn(dst, dstAttr) &&
      !(srcAttr && srcAttr->unit == MFnUnitAttribute::kTime)) {
    // A float attribute is held in a double too, so the value is rounded to float precision before
    // it is widened again.
    dst->u.d = dstAttr->numeric == MFnNumericData::kFloat ? static_cast<float>(src->u.d) : src->u.d;
    return;
  }
  copyTree(dst, dstAttr, src, srcAttr, dstType);
}

namespace {
// Compounds are matched child by child, by position and not by name. If the numbers of children
// differ or one side has no child slots, the slot's own value is converted instead.
void copyTree(Slot* dst, const AttrDef* dstAttr, Slot* src, const AttrDef* srcAttr, const NodeType* dstType) {
  if (!dstAttr->children.empty() && dst->children && src->children &&
      dstAttr->children.size() == srcAttr->children.size()) {
    for (std::size_t i = 0; i < dstAttr->children.size(); ++i)
      copyTree(&dst->children[i], dstAttr->children[i], &src->children[i], srcAttr->children[i], dstType);
    return;
  }
  storeConverted(dst, dstAttr, *src, srcAttr);
}
}  // namespace

// ---------------------------------------------------------------- pull evaluation

namespace {
// Cuts a key down to its first steps. The steps beyond are reset so that nothing of the longer
// path stays in the shorter key.
PlugKey prefix(const PlugKey& key, int depth) {
  PlugKey k = key;
  k.depth = static_cast<std::uint8_t>(depth);
  for (int i = depth; i < 4; ++i) k.steps[i] = Step{nullptr, 0};
  return k;
}

// The key of the parent plug: the array of an element, the compound of a child.
bool parentKey(const PlugKey& key, PlugKey& out) {
  if (key.depth == 0) return false;
  out = key;
  // An element goes up to its array before going up to the compound. From a[2].b the parents are
  // a[2], then a, and then there is none.
  if (key.steps[key.depth - 1].index >= 0) {
    out.steps[key.depth - 1].index = -1;
    return true;
  }
  if (key.depth > 1) {
    out = prefix(key, key.depth - 1);
    return true;
  }
  return false;
}

__attribute__((noinline, cold)) void reportComputeThrow(const NodeRec* node, const char* what) {
  if (what)
    display(Message::kError, node->name + ": compute threw: " + what);
  else
    display(Message::kError, node->name + ": compute threw an unknown exception");
}

// The plug handed to compute: it borrows the node, which the evaluation holds
// while it runs, so it is not counted.
struct BorrowedPlug {
  explicit BorrowedPlug(const PlugKey& key) {
    Access::fNode(plug) = key.node;
    Access::fDepth(plug) = key.depth;
    for (int i = 0; i < 4; ++i) {
      Access::fSteps(plug)[i].attr = key.steps[i].attr;
      Access::fSteps(plug)[i].index = key.steps[i].index;
    }
  }
  BorrowedPlug(NodeRec* node, AttrDef* a) {
    Access::fNode(plug) = node;
    Access::fDepth(plug) = 1;
    Access::fSteps(plug)[0].attr = a;
    Access::fSteps(plug)[0].index = -1;
  }
  // Takes the node out before the MPlug member is destroyed, so that its destructor has no
  // reference to give back: none was counted.
  ~BorrowedPlug() { Access::fNode(plug) = nullptr; }
  BorrowedPlug(const BorrowedPlug&) = delete;
  BorrowedPlug& operator=(const BorrowedPlug&) = delete;
  MPlug plug;
};

// Runs one compute with any waiting preEvaluation before it. An exception becomes kFailure, so it
// does not cross the evaluation and leave depth counters or busy marks behind. A node with neither
// a user object nor a built-in compute yields kUnknownParameter, which sends the caller to the
// fallback.
inline __attribute__((always_inline)) MStatus callCompute(NodeRec* node, const MPlug& plug) {
  MDataBlock block = Access::makeBlock(node);
  MStatus st = MS::kUnknownParameter;
  if (node->user) {
    // The scene-wide flag is tested first, so nodes are not looked at for recorded dirt until
    // propagateDirty has queued some under the emulation.
    if (liveScene().emQueued && !node->emDirty.empty()) runPreEvaluation(node);
    try {
      // computeFn is the compute function's address, read once when the node was made; where it
      // could not be read it is null and the ordinary virtual call is used.
      st = node->computeFn ? node->computeFn(node->user, plug, block) : node->user->compute(plug, block);
    } catch (const std::exception& e) {
      reportComputeThrow(node, e.what());
      st = MS::kFailure;
    } catch (...) {
      reportComputeThrow(node, nullptr);
      st = MS::kFailure;
    }
  } else if (node->type->builtinCompute) {
    st = node->type->builtinCompute(node, plug, block);
  }
  return st;
}

MStatus callCompute(NodeRec* node, const PlugKey& key) {
  BorrowedPlug borrowed(key);
  return callCompute(node, borrowed.plug);
}

// One slot shared by the pulls that find no slot of their own. The next defaultSlot call
// overwrites it, so its value must be read before another pull. pullTree recognises it by address.
Slot gDefaultSlot;
}  // namespace

namespace {
Slot* defaultSlot(const AttrDef* a) {
  gDefaultSlot.Value::operator=(a ? a->def : Value());
  return &gDefaultSlot;
}

bool isComputedOutput(const NodeRec* node, const AttrDef* a) {
  return a && a->index >= 0 && !a->ownerNode && a->index < static_cast<int>(node->type->affected.size()) &&
         node->type->affected[a->index];
}

// After a compute that did not know the plug: the parent plugs' computes,
// then the built-in one.
MStatus computeFallback(const PlugKey& key) {
  MStatus st = MS::kUnknownParameter;
  PlugKey up = key, parent;
  // Climbs while the answer is kUnknownParameter. Another status, a failure included, means that a
  // compute took the plug, and the climb stops.
  while (st == MS::kUnknownParameter && parentKey(up, parent)) {
    st = callCompute(key.node, parent);
    up = parent;
  }
  // For a node with a user object only, because callCompute has already tried the built-in compute
  // of a node without one.
  if (st == MS::kUnknownParameter && key.node->user && key.node->type->builtinCompute) {
    MPlug plug = plugOf(key);
    MDataBlock block = Access::makeBlock(key.node);
    st = key.node->type->builtinCompute(key.node, plug, block);
  }
  return st;
}

// Runs the computation of a dirty plug: the node's compute, then its parent
// plug's, then the built-in one. Returns the plug's slot after it.
__attribute__((noinline, cold)) void warnCycle(const PlugKey& key) {
  Scene& sc = scene();
  const std::string name = key.name();
  // A cycle is met again on later pulls, so its name is remembered and the warning is shown once
  // while it stays in the list.
  if (std::find(sc.warnedCycles.begin(), sc.warnedCycles.end(), name) == sc.warnedCycles.end()) {
    sc.warnedCycles.push_back(name);
    display(Message::kWarning, "Cycle on '" + name + "': the stored value is used");
  }
}

__attribute__((noinline)) void logCompute(const PlugKey& key, const MStatus& st) {
  scene().computeLog.push_back({key.node->name, key.name(false), ticksToUi(evalTicks()), st.statusCode()});
}

// The checks come before anything is marked: a dying node, a plug already being computed and a
// plug that failed in this pass give back the stored value without a compute. evalDepth is above
// zero while node code runs, so pulls made from inside it stay in the same pass.
Slot* computePlug(const PlugKey& key, Slot* s) {
  Scene& sc = scene();
  if (key.node->dying) return s;  // the plug keeps its value
  // The slot is still marked by a compute further up the stack, so the plug depends on itself.
  // Using the stored value ends the recursion.
  if (s->busy) {
    warnCycle(key);
    return s;
  }
  // This pass has already tried and left the plug dirty. Without this test, each further reader in
  // the pass would run the failing compute again.
  if (s->failedPass == sc.pass) return s;
  ++sc.evalDepth;
  s->busy = 1;
  MStatus st = callCompute(key.node, key);
  if (st == MS::kUnknownParameter) st = computeFallback(key);
  --sc.evalDepth;
  // The compute may have added elements or attributes: find the slot again.
  s = key.depth == 1 && key.steps[0].index < 0 ? topSlot(key.node, key.attr()) : resolve(key, false);
  if (!s) return &gDefaultSlot;
  s->busy = 0;
  if (sc.logComputes) logCompute(key, st);
  // The dirty flag decides, not the returned status: a compute that reports success but leaves its
  // output dirty also counts as failed for this pass.
  if (s->dirty()) s->failedPass = sc.pass;  // stays dirty; downstream sees the old value
  return s;
}

// The paths of computeTop that need a key, apart so that its frame (one per
// link of a long chain) holds none.
__attribute__((noinline)) Slot* computeTopByKey(NodeRec* node, AttrDef* a, Slot* s) {
  return computePlug(topKey(node, a), s);
}
__attribute__((noinline)) MStatus fallbackTop(NodeRec* node, AttrDef* a) { return computeFallback(topKey(node, a)); }
__attribute__((noinline)) void logComputeTop(NodeRec* node, AttrDef* a, MStatus::MStatusCode code) {
  logCompute(topKey(node, a), MStatus(code));
}

// computePlug of a top-level plug that holds no key of its own: a long chain
// of computes nests one of these per link, inside its puller's frame.
inline __attribute__((always_inline)) Slot* computeTop(NodeRec* node, AttrDef* a, Slot* s) {
  // The unusual cases go to computePlug, which repeats these tests and handles each, with a
  // warning for a cycle.
  if (s->busy || s->failedPass == liveScene().pass || node->dying) return computeTopByKey(node, a, s);
  ++liveScene().evalDepth;
  s->busy = 1;
  MStatus::MStatusCode code;
  {
    BorrowedPlug borrowed(node, a);
    code = callCompute(node, borrowed.plug).statusCode();
  }
  if (code == MS::kUnknownParameter) code = fallbackTop(node, a).statusCode();
  Scene& sc = liveScene();
  --sc.evalDepth;
  // The old slot pointer may be stale here, and the busy mark must be taken off the slot where it
  // now lives, or the next pull would report a cycle.
  s = ownSlot(node, a);  // the compute may have added attributes: find the slot again
  if (!s) return &gDefaultSlot;
  s->busy = 0;
  if (sc.logComputes) logComputeTop(node, a, code);
  if (s->dirty()) s->failedPass = sc.pass;
  return s;
}
}  // namespace

namespace {
// A plug below the top level: an element, a child, or something under them.
__attribute__((noinline)) Slot* pullPath(const PlugKey& key) {
  const AttrDef* a = key.attr();
  Slot* s = resolve(key, false);
  if (!s) {
    // A missing element of a computed output is created, so that the compute has a slot to fill.
    // Other missing elements are not made by reading them: the attribute's default is returned.
    if (!isComputedOutput(key.node, a) || !(s = resolve(key, true))) return defaultSlot(a);
  }
  // A source on the plug itself or on an ancestor element or compound.
  Slot* walk = topSlot(key.node, key.steps[0].attr);
  for (int i = 0; walk && i < key.depth; ++i) {
    if (i > 0) walk = &walk->children[key.steps[i].attr->childIndex];
    if (key.steps[i].attr->array && key.steps[i].index >= 0) {
      Element* e = findElement(walk, key.steps[i].index);
      if (!e) break;
      walk = &e->slot;
    }
    // The loop goes from the top down, so a connection on an outer compound or element is used
    // before one further in. For a[2].b with a source on a[2], that whole element is fetched and b
    // is then read from it.
    if (!walk->source) continue;
    const PlugKey holder = prefix(key, i + 1);
    if (walk->dirty()) {
      const Connection* c = walk->source;
      // Pulls the source with its tree, as the holder may be a compound whose children are copied
      // one by one.
      Slot* src = pullTree(c->src);
      // The source's evaluation may have moved this node's elements.
      if ((walk = resolve(holder, false))) {
        copyConverted(walk, holder.attr(), src, c->src.attr(), key.node->type);
        cleanSlot(walk, holder.attr());
      }
    }
    // Resolved again, as the source's evaluation may have moved the elements that s pointed into.
    Slot* r = resolve(key, false);
    return r ? r : defaultSlot(a);
  }
  return s->dirty() ? computePlug(key, s) : s;
}

// A dirty top-level plug with a source: the source's value, converted.
__attribute__((noinline)) Slot* pullConnected(const PlugKey& key, Slot* s) {
  const AttrDef* a = key.attr();
  const Connection* c = s->source;
  // The whole tree is pulled and copied, and the plug is cleaned after the copy, so that a clean
  // flag stands for a value already stored.
  Slot* src = pullTree(c->src);  // top-level slots stay where they are
  copyConverted(s, a, src, c->src.attr(), key.node->type);
  cleanSlot(s, a);
  return s;
}
}  // namespace

// Brings a plain top-level slot up to date. A call from outside an evaluation starts a new pass,
// which lets plugs that failed before be tried again. A clean slot returns at once; a connected
// one takes its source's value; otherwise the node computes it.
Slot* pullTop(NodeRec* node, AttrDef* a, Slot* s) {
  Scene& sc = liveScene();
  if (sc.evalDepth == 0) ++sc.pass;
  if (!s->dirty()) return s;
  if (const Connection* c = s->source) {
    NodeRec* from = c->src.node;
    AttrDef* sa = c->src.steps[0].attr;
    const AttrDef* fromAttr = c->src.attr();  // read now: the record is far away once the source is computed
    // Finds the source's slot without a full resolve where it can: directly by position when the
    // attribute is plain and of the node's own type, through topSlot when it is plain but not of
    // that type. Null sends deeper or structured sources to pullTree.
    Slot* ss = c->src.depth != 1                       ? nullptr
               : sa->plainType == from->type->serial ? &from->slots[static_cast<std::size_t>(sa->plainSlot)]
               : isPlain(sa)                           ? topSlot(from, sa)
                                                       : nullptr;
    Slot* src;
    if (ss) {  // a plain source: no tree below it
      // An unconnected dirty source is computed here: one frame less per
      // link of a long chain.
      src = !ss->dirty() ? ss : ss->source ? pullTop(from, sa, ss) : computeTop(from, sa, ss);
    } else
      src = pullTree(c->src);
    // A double into a plain attribute of doubles: nothing to convert.
    if (src->tag == Value::Double && s->tag == Value::Double && a->plainNumber == ObjectHead::kDoubles &&
        fromAttr->unit != MFnUnitAttribute::kTime) {
      // Both ends hold doubles and neither needs a time conversion, so a bare copy is enough, and
      // a plain slot has no tree to clean.
      s->u.d = src->u.d;
      s->flags &= ~Slot::kDirty;
      return s;
    }
    copyConverted(s, a, src, fromAttr, node->type);
    cleanSlot(s, a);
    return s;
  }
  return computeTop(node, a, s);
}

// The general entry for one plug; it does not bring the elements or children of an array or
// compound up to date, which pullTree adds. As in pullTop, an outermost call begins a new pass.
Slot* pull(const PlugKey& key) {
  Scene& sc = scene();
  if (sc.evalDepth == 0) ++sc.pass;
  // Elements and children may take their value from a source on an ancestor, so they need the walk
  // in pullPath.
  if (key.depth != 1 || key.steps[0].index >= 0) return pullPath(key);
  // A plain plug or a whole top-level array: its own slot, its own source.
  Slot* s = topSlot(key.node, key.steps[0].attr);
  if (!s) return defaultSlot(key.steps[0].attr);
  if (!s->dirty()) return s;
  return s->source ? pullConnected(key, s) : computePlug(key, s);
}

namespace {
// The elements and children below a pulled array or compound plug.
__attribute__((noinline)) Slot* pullBelow(const PlugKey& key, Slot* s) {
  const AttrDef* a = key.attr();
  if (a->array && key.index() < 0) {
    // Clean, unconnected elements without children need nothing; index by
    // position, as a compute may add elements. An array seen all quiet since
    // the last change that could spread dirt is not looked at again.
    ElementList* quiet = a->children.empty() ? s->elements.get() : nullptr;
    // The list remembers the dirt epoch in which it was last found quiet. While the epoch is the
    // same no element can have become dirty, and the loop is skipped however long the array is.
    const bool seenQuiet = quiet && quiet->quietAt == gDirtEpoch;
    bool pulled = false;
    for (std::size_t i = 0; !seenQuiet && s->elements && i < s->elements->size(); ++i) {
      {
        // Skip the run of such elements without going back to the slot.
        const Element* el = s->elements->data() + i;
        const Element* end = s->elements->data() + s->elements->size();
        while (el != end && !(el->slot.flags & (Slot::kDirty | Slot::kHasSource)) && !el->slot.children) ++el;
        i = static_cast<std::size_t>(el - s->elements->data());
        if (el == end) break;
      }
      const Element& el = (*s->elements)[i];
      PlugKey e = key;
      // The position in the list is not the element's index: with elements 0, 4 and 9, position 1
      // pulls the plug with index 4.
      e.steps[key.depth - 1].index = el.logical;
      pulled = true;
      pullTree(e);
      // The pull may have run a compute that changed this array, so its slot is fetched again
      // before the loop reads the list.
      s = resolve(key, false);
      if (!s) break;
    }
    if (!pulled && quiet) quiet->quietAt = gDirtEpoch;  // nothing ran: s and its list are the ones looked at
  } else if (!a->children.empty() && key.depth < 4) {
    // Each child gets a key one step longer than the parent's. The limit of four steps tested
    // above leaves room for that step.
    for (AttrDef* c : a->children) {
      PlugKey k = key;
      k.steps[key.depth] = Step{c, -1};
      k.depth = static_cast<std::uint8_t>(key.depth + 1);
      pullTree(k);
    }
  }
  Slot* r = resolve(key, false);
  return r ? r : s;
}
}  // namespace

// Brings a plug and what lies below it up to date. A simple plug returns after the one pull, and
// the shared default slot is returned as it is, since it has no tree.
Slot* pullTree(const PlugKey& key) {
  const AttrDef* a = key.attr();
  Slot* s = pull(key);
  if (!a || s == &gDefaultSlot || (!a->array && a->children.empty())) return s;
  return pullBelow(key, s);
}

// ---------------------------------------------------------------- dirty propagation

namespace {
// Keeps the first occurrence and its order, so a plug affected through several attributes is
// dirtied once.
void addKey(std::vector<PlugKey>& out, const PlugKey& k) {
  if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
}

// The plugs of attribute `b` on the node that a change of plug `p` affects:
// array ancestors shared with p keep p's index, others are taken whole at the
// last level or enumerated above it.
void affectedPlugs(const PlugKey& p, AttrDef* b, std::vector<PlugKey>& out) {
  if (!b->parent) {  // a top-level attribute: its plug (a whole array when it is one)
    PlugKey k;
    k.node = p.node;
    k.depth = 1;
    k.steps[0] = Step{b, -1};
    // If the change lies inside this same array, its index is kept: a change of a[2].b that
    // affects a dirties a[2], not the whole array.
    if (b->array && p.depth >= 1 && p.steps[0].attr == b) k.steps[0].index = p.steps[0].index;
    addKey(out, k);
    return;
  }
  AttrDef* chain[8];
  int n = 0;
  for (AttrDef* a = b; a && n < 8; a = a->parent) chain[n++] = a;
  if (n > 4) return;
  // Builds the keys level by level from the top; one partial key becomes several at an array that
  // must be enumerated. A change of a[2].x affecting a.y gives a[2].y, while a change of an
  // unrelated plug with elements 0 and 3 in a gives a[0].y and a[3].y.
  std::vector<PlugKey> partial(1);
  partial[0].node = p.node;
  for (int level = 0; level < n; ++level) {
    AttrDef* a = chain[n - 1 - level];
    std::vector<PlugKey> next;
    for (PlugKey k : partial) {
      k.depth = static_cast<std::uint8_t>(level + 1);
      if (!a->array) {
        k.steps[level] = Step{a, -1};
        next.push_back(k);
        continue;
      }
      int shared = -1;
      if (level < p.depth && p.steps[level].attr == a) shared = p.steps[level].index;
      // An index shared with the changed plug is kept, and an array at the last level without one
      // stays whole, so neither needs its elements listed.
      if (shared >= 0 || level == n - 1) {
        k.steps[level] = Step{a, shared};
        next.push_back(k);
        continue;
      }
      k.steps[level] = Step{a, -1};
      Slot* arr = resolve(k, false);
      // Without elements nothing is added for this key: there are no plugs below the array yet
      // that could be dirty.
      if (arr && arr->elements)
        for (const Element& e : *arr->elements) {
          PlugKey ek = k;
          ek.steps[level].index = e.logical;
          next.push_back(ek);
        }
    }
    partial.swap(next);
  }
  for (const PlugKey& k : partial) addKey(out, k);
}

void collectAttrs(AttrDef* a, std::vector<AttrDef*>& out) {
  out.push_back(a);
  for (AttrDef* c : a->children) collectAttrs(c, out);
}

void collectAffected(const PlugKey& p, std::vector<PlugKey>& out) {
  const NodeType* t = p.node->type;
  const AttrDef* pa = p.attr();
  if (p.depth == 1 && isPlain(pa)) {
    // An attribute that belongs to one node has no entry in the type's affects table, so its
    // change reaches no other attribute this way.
    if (pa->ownerNode || pa->index < 0 || pa->index >= static_cast<int>(t->affects.size())) return;
    for (AttrDef* b : t->affects[pa->index]) {
      if (isPlain(b))
        addKey(out, topKey(p.node, b));
      else
        affectedPlugs(p, b, out);
    }
    return;
  }
  static std::vector<AttrDef*> sources;  // the scene is single-threaded; nothing here recurses
  sources.clear();
  // A change of a plug is also a change of the compounds above it and of the children below it.
  // What any of these affects is therefore collected, not just what the plug's own attribute
  // affects.
  for (int i = 0; i < p.depth - 1; ++i) sources.push_back(p.steps[i].attr);
  collectAttrs(p.attr(), sources);
  for (AttrDef* a : sources) {
    if (a->ownerNode || a->index < 0 || a->index >= static_cast<int>(t->affects.size())) continue;
    for (AttrDef* b : t->affects[a->index]) affectedPlugs(p, b, out);
  }
}

// Whether a node's class overrides setDependentsDirty: the base one adds and
// removes nothing, so the call and its plug array can be skipped. Only GCC can
// read a virtual function's address from an object; elsewhere every node is
// asked, which is slower and gives the same result.
using ComputeFn = MStatus (*)(MPxNode*, const MPlug&, MDataBlock&);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
using DependentsFn = MStatus (*)(MPxNode*, const MPlug&, MPlugArray&);
bool overridesSetDependentsDirty(MPxNode* node) {
  // A bare MPxNode gives the base function's address to compare with. Both are static, so the
  // reading happens once.
  static MPxNode probe;
  static const DependentsFn base = reinterpret_cast<DependentsFn>(probe.*(&MPxNode::setDependentsDirty));
  return reinterpret_cast<DependentsFn>(node->*(&MPxNode::setDependentsDirty)) != base;
}
// The same reading gives the function a node's compute calls, so that a
// compute is called without reading the object's table first.
ComputeFn computeOf(MPxNode* node) { return reinterpret_cast<ComputeFn>(node->*(&MPxNode::compute)); }
#pragma GCC diagnostic pop
#else
bool overridesSetDependentsDirty(MPxNode*) { return true; }
// Null makes callCompute use the virtual call.
ComputeFn computeOf(MPxNode*) { return nullptr; }
#endif

// True when every attribute that attribute `index` affects is plain and
// listed once.
__attribute__((noinline)) void learnPlainTargets(NodeType* type) {
  // Zero stands for not learnt. Each entry then becomes 1 when its targets are plain and different
  // from each other, and 2 otherwise. The search in the range before k finds an earlier listing of
  // the same target.
  type->plainAffects.assign(type->affects.size(), 0);
  for (std::size_t i = 0; i < type->affects.size(); ++i) {
    const auto& targets = type->affects[i];
    bool plain = true;
    for (std::size_t k = 0; k < targets.size(); ++k)
      plain = plain && isPlain(targets[k]) &&
              std::find(targets.begin(), targets.begin() + k, targets[k]) == targets.begin() + k;
    type->plainAffects[i] = plain ? 1 : 2;
  }
}
// Learns the table at the first question that it is too short to answer. An index outside the
// table gives false, which leads to the general path.
inline bool plainTargets(NodeType* type, int index) {
  if (static_cast<std::size_t>(index) >= type->plainAffects.size() && type->plainAffects.size() != type->affects.size())
    learnPlainTargets(type);
  return static_cast<std::size_t>(index) < type->plainAffects.size() && type->plainAffects[index] == 1;
}

// A plug waiting in a propagation: a top-level plug as its node and
// attribute, anything else as a key kept beside the queue.
struct DirtyItem {
  // kFromUpstream marks a plug reached through a connection, where propagation stops if it is
  // dirty already. kValueSet marks a plug just written: its own slot stays clean while what
  // depends on it is dirtied.
  enum : std::uint32_t { kFromUpstream = 1, kValueSet = 2 };
  NodeRec* node;
  AttrDef* attr;  // null: the plug is the scratch's keys[key]
  std::uint32_t key;
  std::uint32_t how;  // kFromUpstream, kValueSet
};

// Work lists of one propagation; setDependentsDirty may set plugs and so
// start another one inside it.
struct DirtyScratch {
  // A queue that only grows: a push is a store, its growth out of line.
  struct WorkList {
    std::vector<DirtyItem> items;
    std::size_t count = 0, room = 0;  // room: items.size(), kept apart to spare a division per push
    // Resets the count and keeps the storage, so later propagations at this depth do not allocate
    // again.
    void clear() { count = 0; }
    std::size_t size() const { return count; }
    const DirtyItem& operator[](std::size_t i) const { return items.data()[i]; }
    void push_back(const DirtyItem& item) {
      if (count == room) grow();
      items.data()[count++] = item;
    }
    __attribute__((noinline)) void grow() {
      // The first growth gives 64 places, later ones double them: 64, 128, 256. This may move the
      // items, so a reference to one must not be kept across a push.
      items.resize(std::max<std::size_t>(64, 2 * items.size()));
      room = items.size();
    }
  } work;
  std::vector<PlugKey> keys;  // the plugs below the top level that the queue names
  std::vector<PlugKey> affected, dirtied;
  MPlugArray plugs;

  /// A connection's destination, reached from upstream.
  void pushDestination(const Connection& c) {
    // toTop is set by connectPlugs when the destination is a whole top-level plug; then no key has
    // to be stored for it.
    if (c.toTop)
      work.push_back({c.toNode, c.toTop, 0, DirtyItem::kFromUpstream});
    else
      push(c.dst, true, false);
  }
  // Queues a plug in the shorter form when it is a whole top-level one. Otherwise the key goes to
  // the side list and the item holds its position there, which stays valid when that list grows.
  void push(const PlugKey& k, bool fromUpstream, bool valueSet) {
    const std::uint32_t how = (fromUpstream ? DirtyItem::kFromUpstream : 0u) | (valueSet ? DirtyItem::kValueSet : 0u);
    if (k.depth == 1 && k.steps[0].index < 0) {
      work.push_back({k.node, k.steps[0].attr, 0, how});
    } else {
      keys.push_back(k);
      work.push_back({k.node, nullptr, static_cast<std::uint32_t>(keys.size() - 1), how});
    }
  }
};
// One set of lists per nesting level, so a propagation started from a node's setDependentsDirty
// does not overwrite the one that called it. The pool holds pointers, and a reference given out
// earlier survives its growth.
DirtyScratch& dirtyScratch(int depth) {
  static std::vector<std::unique_ptr<DirtyScratch>> pool;
  while (static_cast<int>(pool.size()) <= depth) pool.emplace_back(new DirtyScratch);
  return *pool[depth];
}
int gDirtyDepth = 0;
// The run of queued plugs from `head` on that need only marks: plain plugs
// of the node's own type, on nodes that keep the base setDependentsDirty,
// whose targets are all plain, outside the evaluation-manager emulation.
// Each is marked with its targets and their destinations queued, as the
// general loop below would; the run stops at the first other plug and
// returns its place, before touching it.
__attribute__((noinline)) std::size_t dirtyPlainRun(DirtyScratch& scratch, std::size_t head) {
  bool marked = false;
  for (; head < scratch.work.size(); ++head) {
    DirtyItem item = scratch.work[head];  // pushing below may move the list: copy it first
    // A plug that the queue would take next, taken without queueing: when
    // nothing waits behind the one at the head and it leads to a single plug.
    bool followed = false;
    for (;; followed = true) {
      NodeRec* node = item.node;
      AttrDef* pa = item.attr;
      NodeType* type = pa ? node->type : nullptr;
      bool plain = pa && pa->plainType == type->serial && !node->dependentsHook;
      if (plain && pa->plainRoute != 1) {  // learnt once: whether dirt from it is marks alone
        // The attribute remembers the answer: 0 not learnt, 1 marks alone, 2 the general loop.
        // Later dirt through it reads just this number.
        if (pa->plainRoute == 0) pa->plainRoute = plainTargets(type, pa->index) ? 1 : 2;
        plain = pa->plainRoute == 1;
      }
      if (!plain) {
        if (followed) {  // into the queue where it would have been, for the general loop
          // A plug reached by following was not in the queue. It is appended, and head moves on
          // past the plug that led to it, which is finished.
          scratch.work.push_back(item);
          ++head;
        }
        // The marks made so far are counted before the general loop takes over, because that loop
        // may run a node's code.
        if (marked) dirtMaySpread();
        return head;
      }
      Slot* s = &node->slots[static_cast<std::size_t>(pa->plainSlot)];
      // Relies on the rule that what depends on a dirty plug was dirtied along with it, so there
      // is nothing further to mark. This also ends the walk round a cycle.
      if ((item.how & DirtyItem::kFromUpstream) && s->dirty()) break;
      if (!(item.how & DirtyItem::kValueSet)) {
        s->flags |= Slot::kDirty;  // a plain slot: no elements or children
        marked = true;
      }
      const std::vector<AttrDef*>& targets = type->affects[static_cast<std::size_t>(pa->index)];
      // Following without the queue keeps its order only if the plug has one target, the node has
      // one connection and nothing waits behind this item. A long chain then runs in this loop
      // without a push per link.
      if (node->out.size() == 1 && targets.size() == 1 && head + 1 == scratch.work.size()) {
        Connection* c = node->firstOut;
        AttrDef* b = targets[0];
        if (c->fromAttr == b && c->toTop && b != pa) {  // pa -> b -> c's destination, and nothing else
          if (Slot* bs = ownSlot(node, b)) {
            bs->flags |= Slot::kDirty;
            marked = true;
          }
          item = {c->toNode, c->toTop, 0, DirtyItem::kFromUpstream};
          continue;
        }
      }
      // With one connection, firstOut is read in place of the vector's storage; connectPlugs and
      // disconnectPlugs keep it equal to the first entry.
      Connection* const* out = node->out.size() == 1 ? &node->firstOut : node->out.data();
      Connection* const* end = out + node->out.size();
      for (Connection* const* c = out; c != end; ++c)
        if ((*c)->fromAttr == pa) scratch.pushDestination(**c);
      for (AttrDef* const* b = targets.data(), *const* last = b + targets.size(); b != last; ++b) {
        // The target's own mark comes first, then the destinations connected to it are queued;
        // these are marked when their turn comes.
        if (Slot* bs = ownSlot(node, *b)) {
          bs->flags |= Slot::kDirty;
          marked = true;
        }
        for (Connection* const* c = out; c != end; ++c)
          if ((*c)->fromAttr == *b) scratch.pushDestination(**c);
      }
      break;
    }
  }
  if (marked) dirtMaySpread();  // no code of a node ran in the run: one count for all its marks
  return head;
}
}  // namespace

void affectedPlugs(const PlugKey& p, std::vector<PlugKey>& out) { collectAffected(p, out); }

// Turns the type's affects table round, once, and answers from the result: if attributes 0 and 2
// affect attribute 5, the entry of 5 is 0, 2. The table is built again when its size no longer
// matches the attribute list. The reference returned is to the type's own storage.
const std::vector<int>& affectingAttributes(NodeType* type, int index) {
  if (type->affectedBy.size() != type->attrs.size()) {
    type->affectedBy.assign(type->attrs.size(), {});
    for (std::size_t a = 0; a < type->affects.size(); ++a)
      for (const AttrDef* b : type->affects[a]) {
        // Leaves out a target that is not the attribute registered at its index in this type, as
        // the entry would otherwise belong to a different attribute.
        if (b->index < 0 || static_cast<std::size_t>(b->index) >= type->affectedBy.size() ||
            type->attrs[static_cast<std::size_t>(b->index)] != b)
          continue;
        std::vector<int>& by = type->affectedBy[static_cast<std::size_t>(b->index)];
        // Sources are visited in rising order, so comparing with the last entry is enough to keep
        // a source from being listed twice.
        if (by.empty() || by.back() != static_cast<int>(a)) by.push_back(static_cast<int>(a));
      }
  }
  // An index outside the table gets a reference to this shared empty list, which outlives the
  // call.
  static const std::vector<int> none;
  return index >= 0 && static_cast<std::size_t>(index) < type->affectedBy.size()
             ? type->affectedBy[static_cast<std::size_t>(index)]
             : none;
}

// Spreads dirt breadth first through affected attributes and connections, without computing
// anything. With valueSet the start plug keeps its fresh value and stays clean; without it the
// start is marked too. With fromUpstream a start that is already dirty ends the walk.
void propagateDirty(const PlugKey& start, bool fromUpstream, bool valueSet) {
  DirtyScratch& scratch = dirtyScratch(gDirtyDepth++);
  auto& work = scratch.work;
  auto& affected = scratch.affected;
  auto& dirtied = scratch.dirtied;
  work.clear();
  scratch.keys.clear();
  scratch.push(start, fromUpstream, valueSet);
  Scene& sc = scene();
  for (std::size_t head = 0; head < work.size(); ++head) {
    // The fast run takes plugs from head on and returns the first one it could not handle. It is
    // left out under the evaluation-manager emulation, where dirt must also be recorded per node.
    if (!sc.emulateEM && (head = dirtyPlainRun(scratch, head)) == work.size()) break;
    const DirtyItem item = work[head];  // pushing below may move the list: copy it first
    NodeRec* node = item.node;
    const bool fromUp = item.how & DirtyItem::kFromUpstream, written = item.how & DirtyItem::kValueSet;
    // A top-level plug (pa), or one below the top level (the kept key).
    AttrDef* pa = item.attr;
    NodeType* type = node->type;
    const bool own = pa && pa->plainType == type->serial;  // plain, of the node's own type
    Slot* s = own  ? &node->slots[static_cast<std::size_t>(pa->plainSlot)]
              : pa ? topSlot(node, pa)
                   : resolve(scratch.keys[item.key], fromUp);
    // Dirt arriving through a connection creates a missing destination element, as fromUp is
    // passed as the create argument. For other plugs a missing slot means that there is nothing to
    // mark.
    if (!s) continue;
    // A dirty plug has already passed its dirt on. Cycles of connections end here too, since the
    // second visit finds the mark of the first.
    if (fromUp && s->dirty()) continue;
    if (!written) {
      if (!s->elements && !s->children) {
        s->flags |= Slot::kDirty;
        dirtMaySpread();
      } else
        markDirty(s, pa ? pa : scratch.keys[item.key].attr());
    }
    if (sc.emulateEM && node->user) {
      // Recorded for preEvaluation, which callCompute runs before the node's next compute. Only
      // nodes with a user object have such a method to call.
      node->emDirty.push_back(pa ? topKey(node, pa) : scratch.keys[item.key]);
      sc.emQueued = true;
    }
    // The general loop's own shortcut: with plain targets and no setDependentsDirty override there
    // are no trees, elements or hooks to consider. Unlike dirtyPlainRun it also works under the
    // emulation.
    if (pa && !node->dependentsHook && (own || (isPlainTop(pa) && !pa->ownerNode && pa->index >= 0)) &&
        plainTargets(type, pa->index)) {
      // Plain affected plugs: each dirtied as it comes, then its destinations.
      Connection* const* out = node->out.data();
      const std::size_t outs = node->out.size();
      for (std::size_t i = 0; i < outs; ++i)
        if (out[i]->fromAttr == pa) scratch.pushDestination(*out[i]);
      for (AttrDef* b : type->affects[static_cast<std::size_t>(pa->index)]) {
        if (Slot* bs = ownSlot(node, b)) {
          bs->flags |= Slot::kDirty;
          dirtMaySpread();
        }
        // A compute never runs here, so the node's connections stay put.
        for (std::size_t i = 0; i < outs; ++i)
          if (out[i]->fromAttr == b) scratch.pushDestination(*out[i]);
      }
      continue;
    }
    const PlugKey p = item.attr ? topKey(node, item.attr) : scratch.keys[item.key];
    affected.clear();
    collectAffected(p, affected);
    // Under the emulation the hook is not called during propagation, and the affected plugs found
    // above are used as they are.
    if (node->dependentsHook && node->user && !scene().emulateEM) {
      MPlugArray& arr = scratch.plugs;
      arr.clear();
      // The node receives the plugs found so far and may add or remove some. What the array holds
      // afterwards replaces the list, even if the call threw part way.
      for (const PlugKey& k : affected) arr.append(plugOf(k));
      try {
        node->user->setDependentsDirty(plugOf(p), arr);
      } catch (...) {
        display(Message::kError, node->name + ": setDependentsDirty threw; the exception was dropped");
      }
      affected.clear();
      for (unsigned int i = 0; i < arr.length(); ++i) {
        PlugKey k = keyOf(arr[i]);
        // Plugs of other nodes are dropped, as the steps below resolve and connect within this
        // node; duplicates are merged.
        if (k.node == node) addKey(affected, k);
      }
    }
    dirtied.clear();
    dirtied.push_back(p);
    for (const PlugKey& k : affected) {
      Slot* as = resolve(k, false);
      // An element that does not exist has no value to mark and is dropped. A missing slot of
      // another kind still goes on the list, so that connections matching it are followed.
      if (!as && k.attr() && k.attr()->array && k.index() >= 0) continue;
      if (as) markDirty(as, k.attr());
      dirtied.push_back(k);
    }
    // A connection counts in both directions of containment: dirt on a compound reaches
    // connections from its children, and dirt on a child reaches a connection from the whole
    // compound.
    for (const PlugKey& d : dirtied)
      for (Connection* c : node->out)
        if (d.contains(c->src) || c->src.contains(d)) scratch.push(c->dst, true, false);
    // A DAG node's world matrix is its children's parent matrix.
    if (!node->children.empty()) {
      static AttrDef* world = baseType(BaseKind::DAG)->byName.at("worldMatrix");
      static AttrDef* parentMatrix = baseType(BaseKind::DAG)->byName.at("parentMatrix");
      static AttrDef* worldInverse = baseType(BaseKind::DAG)->byName.at("worldInverseMatrix");
      for (const PlugKey& d : dirtied)
        if (d.steps[0].attr == world) {
          for (NodeRec* child : node->children) {
            // Queued as coming from upstream, so a child whose matrices are already dirty stops
            // the way down, and its own children are not visited again.
            scratch.push(topKey(child, world), true, false);
            scratch.push(topKey(child, parentMatrix), true, false);
            scratch.push(topKey(child, worldInverse), true, false);
          }
          break;
        }
    }
  }
  --gDirtyDepth;
}

// ---------------------------------------------------------------- plug writes

namespace {
// A lock on an ancestor holds for what lies below it: with a compound locked, its children are
// locked too, and a locked array locks its elements. The path is checked from the top, so a
// missing element returns false only after the slots above it were found unlocked.
bool lockedPath(const PlugKey& key) {
  if (!key.node) return false;
  Slot* s = topSlot(key.node, key.steps[0].attr);
  if (!s) return false;
  if (s->flags & Slot::kLocked) return true;
  for (int i = 0; i < key.depth; ++i) {
    if (i > 0) s = &s->children[key.steps[i].attr->childIndex];
    if (key.steps[i].attr->array && key.steps[i].index >= 0) {
      Element* e = findElement(s, key.steps[i].index);
      if (!e) return false;
      s = &e->slot;
    }
    if (s->flags & Slot::kLocked) return true;
  }
  return false;
}
}  // namespace

bool isLocked(const PlugKey& key) { return lockedPath(key); }

// Turns numeric data holding two integers into the pair form in which k2Int attributes keep their
// value. Anything else comes back unchanged, so callers can pass values through it without testing
// first.
Value numericDataAsPair(const AttrDef* attr, const Value& value) {
  DataObj* d = value.tag == Value::Data ? value.data() : nullptr;
  if (!attr || attr->numeric != MFnNumericData::k2Int || !d || d->dataType != MFnData::kNumeric) return value;
  const auto* numeric = static_cast<const NumericData*>(d);
  if (numeric->numeric != MFnNumericData::k2Int) return value;
  Value pair;
  pair.setPair(static_cast<int>(numeric->values[0]), static_cast<int>(numeric->values[1]));
  return pair;
}

// Checks the plug, the lock and the value before a slot is created, so a refused write leaves no
// new element behind. Whole arrays, compounds and message plugs take no value. Numbers are clamped
// on request and stored in the attribute's own form.
MStatus setPlugValue(const PlugKey& key, const Value& value, bool clamp, bool ignoreLock) {
  const AttrDef* a = key.attr();
  if (!a || !topSlot(key.node, key.steps[0].attr)) return MS::kInvalidParameter;
  if (!ignoreLock && lockedPath(key)) return statusWith(MS::kFailure, "Plug is locked");
  if (a->akind == AttrKind::Message || a->akind == AttrKind::Compound) return MS::kInvalidParameter;
  if (a->array && key.index() < 0) return MS::kInvalidParameter;
  Value v = numericDataAsPair(a, value);
  if (a->isNumericLike() || a->akind == AttrKind::Numeric) {
    if (v.tag == Value::Data || v.tag == Value::None) {
      display(Message::kError, "'" + key.name() + "' takes a number, not data");
      return MS::kInvalidParameter;
    }
    // A pair stays as it is, and neither clamping nor the conversion to a single number applies to
    // it.
    if (!(a->numeric == MFnNumericData::k2Int && v.tag == Value::Pair)) {
      double d = v.asDouble();
      if (clamp) d = clampToLimits(a, d);
      storeNumber(a, v, d);
    }
  } else if (!accepts(a, v)) {
    display(Message::kError, "'" + key.name() + "' does not accept this data");
    return MS::kInvalidParameter;
  }
  Slot* s = resolve(key, true);
  if (!s) return MS::kInvalidParameter;
  bool kept = false;
  if (a->internal && key.node->user) {
    // For an internal attribute the node is offered the value in a temporary slot. If it returns
    // true, the node keeps the value itself and the plug's slot is not written.
    Slot temp;
    temp.Value::operator=(v);
    MDataHandle h = Access::makeHandle(&temp, const_cast<AttrDef*>(a), key.node, true);
    MDGContext ctx;
    MPlug plug = plugOf(key);
    try {
      kept = key.node->user->setInternalValueInContext(plug, h, ctx);
    } catch (...) {
      display(Message::kError, key.name() + ": setInternalValueInContext threw; the exception was dropped");
    }
  }
  if (!kept) s->Value::operator=(v);
  // Clean also when the node kept the value, and then everything that depends on the plug is
  // dirtied. The valueSet argument keeps this slot from being dirtied again.
  s->flags &= ~Slot::kDirty;
  propagateDirty(key, false, true);
  return MS::kSuccess;
}

// ---------------------------------------------------------------- connections

Connection* sourceConnection(const PlugKey& dst) {
  Slot* s = dst.node ? resolve(dst, false) : nullptr;
  return s ? s->source : nullptr;
}

// Tests a pair without changing anything. It does not look for an existing connection on the
// destination, which connectPlugs handles.
MStatus checkConnectable(const PlugKey& src, const PlugKey& dst) {
  const AttrDef* sa = src.attr();
  const AttrDef* da = dst.attr();
  if (!sa || !da) return MS::kInvalidParameter;
  if (!sa->readable || !sa->connectable) return statusWith(MS::kInvalidParameter, "The source plug is not readable");
  if (!da->writable || !da->connectable)
    return statusWith(MS::kInvalidParameter, "The destination plug is not settable");
  if (lockedPath(dst)) return statusWith(MS::kInvalidParameter, "Plug is locked");
  if (src.node == dst.node && src == dst) return MS::kInvalidParameter;
  auto kindOk = [&]() {
    // The order of the tests matters: message connects only to message, even against a generic
    // attribute, which otherwise takes any kind. Compounds need equal numbers of children, the
    // condition copyTree needs to copy them in step.
    if (sa->akind == AttrKind::Message || da->akind == AttrKind::Message)
      return sa->akind == AttrKind::Message && da->akind == AttrKind::Message;
    if (sa->akind == AttrKind::Generic || da->akind == AttrKind::Generic) return true;
    if (sa->akind == AttrKind::Compound || da->akind == AttrKind::Compound)
      return sa->akind == da->akind && sa->children.size() == da->children.size();
    const bool sData = sa->akind == AttrKind::Typed || sa->akind == AttrKind::Matrix;
    const bool dData = da->akind == AttrKind::Typed || da->akind == AttrKind::Matrix;
    // Data and numbers do not mix, while numbers of different kinds do, as storeConverted converts
    // them.
    if (sData != dData) return false;
    if (!sData) return true;
    if (da->akind == AttrKind::Matrix) return sa->akind == AttrKind::Matrix || sa->dataType == MFnData::kMatrix ||
                                              sa->dataType == MFnData::kAny;
    if (sa->akind == AttrKind::Matrix) return da->dataType == MFnData::kMatrix || da->dataType == MFnData::kAny;
    if (sa->dataType == MFnData::kAny || da->dataType == MFnData::kAny) return true;
    if (sa->dataType != da->dataType) return false;
    // Plug-in data carries a type id of its own, and both sides must name the same one.
    return sa->dataType != MFnData::kPlugin || sa->pluginTypeId == da->pluginTypeId;
  };
  if (!kindOk()) return statusWith(MS::kInvalidParameter, "The attributes' data types are not compatible");
  return MS::kSuccess;
}

namespace {
// Tells the source's node first, then the destination's. Each gets its own plug as the first
// argument and the other end as the second, with true for the source side. A node connected to
// itself is told twice, and an exception on one side does not keep the other from being told.
void notifyConnection(const Connection& c, bool made) {
  MPlug src = plugOf(c.src), dst = plugOf(c.dst);
  for (int side = 0; side < 2; ++side) {
    NodeRec* n = side == 0 ? c.src.node : c.dst.node;
    if (!n->user) continue;
    try {
      if (made)
        n->user->connectionMade(side == 0 ? src : dst, side == 0 ? dst : src, side == 0);
      else
        n->user->connectionBroken(side == 0 ? src : dst, side == 0 ? dst : src, side == 0);
    } catch (...) {
      display(Message::kError, n->name + (made ? ": connectionMade" : ": connectionBroken") +
                                   " threw; the exception was dropped");
    }
  }
}

void refreshSourceFlag(const PlugKey& src) {
  Slot* s = resolve(src, false);
  if (!s) return;
  bool any = false;
  // One plug may feed several destinations, so the flag is found again from the remaining
  // connections and not just cleared.
  for (Connection* c : src.node->out)
    if (c->src == src) any = true;
  if (any)
    s->flags |= Slot::kIsSource;
  else
    s->flags &= ~Slot::kIsSource;
}
}  // namespace

// Connecting a single plug to a whole array means its next free place: after elements 0 and 4 that
// is 5, and an empty array gives 0. Gaps are not filled. Array to array stays as it is.
PlugKey destinationFor(const PlugKey& src, const PlugKey& dstIn) {
  PlugKey dst = dstIn;
  if (dst.isArrayPlug() && !src.isArrayPlug()) {
    Slot* arr = resolve(dst, false);
    int next = 0;
    if (arr && arr->elements && !arr->elements->empty()) next = arr->elements->back().logical + 1;
    dst.steps[dst.depth - 1].index = next;
  }
  return dst;
}

// Records what restoreSlot needs to undo a write. Data is cloned because data objects are shared
// between slots, so a later change in place would reach the snapshot as well. The reference keeps
// the node's record alive for as long as the snapshot exists.
SlotSnapshot snapshotSlot(const PlugKey& key) {
  SlotSnapshot s;
  s.key = key;
  s.node = Ref<NodeRec>(key.node);
  Slot* slot = resolve(key, false);
  s.existed = slot != nullptr;
  if (slot) {
    if (DataObj* d = slot->data())
      s.value.setData(d->clone());
    else
      s.value = *slot;
  }
  return s;
}

void restoreSlot(const SlotSnapshot& snapshot) {
  const PlugKey& k = snapshot.key;
  if (snapshot.existed) {
    if (Slot* slot = resolve(k, true)) slot->Value::operator=(snapshot.value);
    propagateDirty(k, false, true);
    return;
  }
  // The slot did not exist before, so undoing means removing the element that was made since.
  // Without an index there is no element to remove.
  if (k.index() < 0) return;
  PlugKey arr = k;
  arr.steps[k.depth - 1].index = -1;
  if (Slot* s = resolve(arr, false); s && s->elements) {
    auto& v = *s->elements;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Element& e) { return e.logical == k.index(); }), v.end());
  }
  // The element's key no longer names anything, so the change is announced on its array.
  propagateDirty(arr, false, true);
}

// Zero means unconnected. connectPlugs reads a serial of 0 as a request for a new number, so the
// two agree.
std::uint64_t connectionSerial(const PlugKey& dst) {
  Connection* c = sourceConnection(dst);
  return c ? c->serial : 0;
}

// Connects two plugs after checkConnectable has accepted them. An array destination becomes its
// next element, and made reports the plug really used. An existing connection to the same source
// counts as success; one to another source is replaced with force and refused without it.
MStatus connectPlugs(const PlugKey& srcIn, const PlugKey& dstIn, bool force, PlugKey* made, std::uint64_t serial) {
  PlugKey src = srcIn;
  MStatus st = checkConnectable(src, dstIn);
  if (!st) return st;
  PlugKey dst = destinationFor(src, dstIn);
  if (Connection* existing = sourceConnection(dst)) {
    if (existing->src == src) {
      if (made) *made = dst;
      return MS::kSuccess;
    }
    if (!force) return statusWith(MS::kFailure, "'" + dst.name() + "' already has an incoming connection");
    MStatus d = disconnectPlugs(existing->src, dst);
    if (!d) return d;
  }
  // The source first: making its element may move the destination's when
  // both lie in one array.
  if (!resolve(src, true) || !resolve(dst, true)) return MS::kInvalidParameter;
  auto conn = std::make_unique<Connection>();
  conn->src = src;
  conn->dst = dst;
  conn->fromAttr = src.steps[0].attr;
  conn->toNode = dst.node;
  conn->toTop = dst.depth == 1 && dst.steps[0].index < 0 ? dst.steps[0].attr : nullptr;
  conn->srcNode = Ref<NodeRec>(src.node);
  // The record holds references to both nodes, so neither can be destroyed while they are
  // connected.
  conn->dstNode = Ref<NodeRec>(dst.node);
  Scene& sc = scene();
  // A given serial puts a connection back at its former place in the ordered lists; otherwise it
  // gets the next number and goes last.
  conn->serial = serial ? serial : sc.nextConnection++;
  Connection* c = conn.get();
  auto bySerial = [](const auto& a, std::uint64_t s) { return a->serial < s; };
  // The scene owns the record, while the nodes' out and in lists hold plain pointers to it. All
  // three are sorted by serial, so the order of visiting does not depend on when a connection was
  // restored.
  sc.connections.insert(std::lower_bound(sc.connections.begin(), sc.connections.end(), c->serial, bySerial),
                        std::move(conn));
  src.node->out.insert(std::lower_bound(src.node->out.begin(), src.node->out.end(), c->serial, bySerial), c);
  src.node->firstOut = src.node->out.front();
  dst.node->in.insert(std::lower_bound(dst.node->in.begin(), dst.node->in.end(), c->serial, bySerial), c);
  // Fetched again, now that both slots exist and neither creation can move the other any more.
  Slot* ds = resolve(dst, false);
  ds->flags |= Slot::kHasSource;
  ds->source = c;
  dirtMaySpread();
  resolve(src, false)->flags |= Slot::kIsSource;
  notifyConnection(*c, true);
  // Neither from upstream nor written: the destination itself is marked, so that its next pull
  // fetches the source's value.
  propagateDirty(dst, false, false);
  if (made) *made = dst;
  return MS::kSuccess;
}

// Applies the destination attribute's disconnect behaviour, takes the record out of each list,
// then tells the nodes and spreads dirt. The behaviour must come first, since keeping the last
// value needs the connection to pull through.
MStatus disconnectPlugs(const PlugKey& srcIn, const PlugKey& dstIn) {
  // Copies: the keys may live in the connection record that is removed here.
  const PlugKey src = srcIn, dst = dstIn;
  Connection* c = sourceConnection(dst);
  if (!c || c->src != src) return MS::kSuccess;  // an unconnected pair is a no-op
  const AttrDef* da = dst.attr();
  Slot* ds = resolve(dst, false);
  bool removeElement = false;
  if (ds) {
    switch (da->disconnect) {
      // The current source value is pulled once more, so that the plug keeps an up-to-date value
      // after the connection is gone.
      case MFnAttribute::kNothing: pullTree(dst); break;
      // Builds a fresh slot with the attribute's defaults and copies just the values, leaving
      // flags and the source pointer to the steps below.
      case MFnAttribute::kReset: {
        Slot fresh;
        initElement(fresh, dst.node->type, da);
        ds->Value::operator=(static_cast<const Value&>(fresh));
        if (fresh.children && ds->children)
          for (std::size_t i = 0; i < da->children.size(); ++i)
            ds->children[i].Value::operator=(static_cast<const Value&>(fresh.children[i]));
        break;
      }
      // Only an element can be deleted; a plug that is no element keeps its slot and value.
      case MFnAttribute::kDelete: removeElement = dst.index() >= 0; break;
    }
  }
  // Erasing the scene's entry destroys the record. The copy serves the notifications after that,
  // and its references keep both nodes alive until the end.
  Connection keep = *c;
  auto& in = dst.node->in;
  in.erase(std::find(in.begin(), in.end(), c));
  auto& out = src.node->out;
  out.erase(std::find(out.begin(), out.end(), c));
  src.node->firstOut = out.empty() ? nullptr : out.front();
  Scene& sc = scene();
  for (auto it = sc.connections.begin(); it != sc.connections.end(); ++it)
    if (it->get() == c) {
      sc.connections.erase(it);
      break;
    }
  // Found again, as the pull above may have moved elements. The tree is cleaned because the stored
  // value is now the plug's own and must not be computed anew.
  if ((ds = resolve(dst, false))) {
    ds->flags &= ~Slot::kHasSource;
    ds->source = nullptr;
    cleanTree(ds, da);
  }
  refreshSourceFlag(src);
  if (removeElement) {
    PlugKey arrayKey = dst;
    arrayKey.steps[dst.depth - 1].index = -1;
    Slot* arr = resolve(arrayKey, false);
    if (arr && arr->elements) {
      auto& v = *arr->elements;
      v.erase(std::remove_if(v.begin(), v.end(), [&](const Element& e) { return e.logical == dst.index(); }),
              v.end());
    }
    notifyConnection(keep, false);
    // The element is gone, so its array is announced as changed instead of the plug itself.
    propagateDirty(arrayKey, false, true);
  } else {
    notifyConnection(keep, false);
    propagateDirty(dst, false, true);
  }
  return MS::kSuccess;
}

// ---------------------------------------------------------------- nodes in the scene

namespace {
// Letters, digits, underscores and colons, not starting with a digit. The casts are needed because
// the character functions are undefined for negative values.
bool validName(const std::string& n) {
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  for (char ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != ':') return false;
  return true;
}
}  // namespace

// Finds nodes by plain name or by path, in creation order. A relative path b|c matches each c
// whose parent is b, wherever b lies; |b|c also asks that b has no parent. An empty part, as in
// b||c, matches nothing.
std::vector<NodeRec*> findNodes(const std::string& name) {
  std::vector<NodeRec*> out;
  auto& names = scene().names;
  if (name.find('|') == std::string::npos) {
    auto range = names.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  } else {
    // A path: its last name, then the parents up the path.
    const bool absolute = name[0] == '|';
    std::vector<std::string> parts;
    std::size_t start = absolute ? 1 : 0;
    while (start <= name.size()) {
      const std::size_t bar = name.find('|', start);
      parts.push_back(name.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    for (const std::string& part : parts)
      if (part.empty()) return out;
    auto range = names.equal_range(parts.back());
    for (auto it = range.first; it != range.second; ++it) {
      NodeRec* n = it->second;
      NodeRec* walk = n;
      bool ok = true;
      // Starts at the next to last part and goes down to the first while walk climbs the parents:
      // for a|b|c it compares b, then a.
      for (std::size_t k = parts.size() - 1; k-- > 0;) {
        walk = walk->parent.get();
        if (!walk || walk->name != parts[k]) {
          ok = false;
          break;
        }
      }
      if (ok && absolute && walk->parent) ok = false;
      if (ok) out.push_back(n);
    }
  }
  std::sort(out.begin(), out.end(), [](NodeRec* a, NodeRec* b) { return a->serial < b->serial; });
  return out;
}

// A name carried by several nodes gives null, the same as an unknown one, so an ambiguous name
// does not pick a node at random.
NodeRec* findNode(const std::string& name) {
  std::vector<NodeRec*> all = findNodes(name);
  return all.size() == 1 ? all[0] : nullptr;
}

std::string uniqueName(const std::string& requested, const NodeRec* self) {
  // A DG node's name differs from every node's; a DAG node's from the DG
  // nodes' and its siblings'.
  const bool selfDag = isDag(self);
  auto& names = scene().names;
  auto taken = [&](const std::string& n) {
    auto range = names.equal_range(n);
    for (auto it = range.first; it != range.second; ++it) {
      NodeRec* other = it->second;
      if (other == self) continue;
      if (!selfDag || !isDag(other) || other->parent.get() == self->parent.get()) return true;
    }
    return false;
  };
  if (!requested.empty() && !taken(requested)) return requested;
  // Trailing digits are dropped before counting: if ball7 is taken, ball1, ball2 and so on are
  // tried and the first free one is used. A name without anything left becomes node.
  std::string base = requested;
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  if (base.empty()) base = "node";
  for (unsigned long n = 1;; ++n) {
    const std::string candidate = base + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

namespace {
// Several nodes can share a name, so the entry is found by its node. This must run while
// node->name still holds the name it was entered under.
void eraseName(NodeRec* node) {
  auto& names = scene().names;
  auto range = names.equal_range(node->name);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == node) {
      names.erase(it);
      return;
    }
}
}  // namespace

// Makes a record and its user object without putting them in the scene. On success the caller
// receives one counted reference that it must release. If the creator throws or gives null, hold
// destroys the record on return.
NodeRec* createNodeRecord(NodeType* type, MStatus* status) {
  Scene& sc = scene();
  auto* node = new NodeRec(type);
  Ref<NodeRec> hold(node);
  node->serial = sc.nextSerial++;
  if (type->creator) {
    void* made = nullptr;
    try {
      made = type->creator();
    } catch (...) {
      display(Message::kError, "The creator of node type '" + type->name + "' threw");
      setStatus(status, MS::kFailure);
      return nullptr;
    }
    if (!made) {
      setStatus(status, MS::kFailure);
      return nullptr;
    }
    node->user = static_cast<MPxNode*>(made);
    // The hook, compute address and link to the record are set before postConstructor, which may
    // already write plugs and so start a propagation that reads them.
    node->dependentsHook = overridesSetDependentsDirty(node->user);
    node->computeFn = computeOf(node->user);
    Access::fNode(*node->user) = node;
    try {
      node->user->postConstructor();
    } catch (...) {
      display(Message::kError, "postConstructor of node type '" + type->name + "' threw");
    }
  }
  setStatus(status, MS::kSuccess);
  retain(node);  // the caller's reference
  return node;
}

// Accepts the three base kinds tested here and refuses other types, such as DAG nodes. The Ref
// counts for itself, so the extra reference of createNodeRecord is released.
Ref<NodeRec> newDependNode(unsigned int typeId, MStatus* status) {
  NodeType* t = findType(typeId);
  if (!t || (t->base != BaseKind::DG && t->base != BaseKind::GeometryFilter && t->base != BaseKind::Deformer)) {
    setStatus(status, MS::kInvalidParameter);
    return Ref<NodeRec>();
  }
  Ref<NodeRec> n(createNodeRecord(t, status));
  if (n) release(n.get());  // the record came with the caller's reference
  return n;
}

// Brings a node to life or back by undo; a node already in the scene is left as it is. The parent
// must be live first, because the name's uniqueness among siblings and the place in the child list
// depend on it.
MStatus addToScene(NodeRec* node, const std::string& requestedName) {
  if (node->state == NodeState::Live) return MS::kSuccess;
  if (!requestedName.empty() && !validName(requestedName)) return MS::kInvalidParameter;
  Scene& sc = scene();
  if (node->parent && node->parent->state != NodeState::Live) return statusWith(MS::kInvalidParameter, "The parent is not in the scene");
  // Without a request the type's name with 1 is asked for; if that is taken, uniqueName drops the
  // digit and counts up, giving 2 for the second node.
  node->name = uniqueName(requestedName.empty() ? node->type->name + "1" : requestedName, node);
  node->state = NodeState::Live;
  node->dying = false;
  sc.names.emplace(node->name, node);
  if (node->parent) {
    auto& siblings = node->parent->children;
    auto at = std::upper_bound(siblings.begin(), siblings.end(), node->serial,
                               [](std::uint64_t s, const NodeRec* n) { return s < n->serial; });
    siblings.insert(at, node);  // new nodes go last; one brought back by undo near its old place
  }
  // Creation order is kept by serial, also when a node comes back by undo.
  auto it = std::upper_bound(sc.nodes.begin(), sc.nodes.end(), node->serial,
                             [](std::uint64_t s, const Ref<NodeRec>& n) { return s < n->serial; });
  sc.nodes.insert(it, Ref<NodeRec>(node));
  fireNodeAdded(node);
  // Children waiting for this parent follow, now that the test for a live parent passes for them.
  // One that was deleted asks for its old name; a new one gets a default.
  for (Ref<NodeRec>& child : node->awaiting) addToScene(child.get(), child->state == NodeState::Deleted ? child->name : "");
  return MS::kSuccess;
}

// Takes a live node out of the scene. The hold keeps the record alive when the scene's list drops
// its reference. Its name and parent stay in the record, which lets addToScene bring it back.
MStatus removeFromScene(NodeRec* node) {
  if (node->state != NodeState::Live) return MS::kInvalidParameter;
  Ref<NodeRec> hold(node);
  // Disconnecting removes the entry from the list, so the loop takes the last one until none is
  // left instead of iterating over a list that shrinks.
  while (!node->in.empty()) {
    Connection* c = node->in.back();
    disconnectPlugs(c->src, c->dst);
  }
  while (!node->out.empty()) {
    Connection* c = node->out.back();
    disconnectPlugs(c->src, c->dst);
  }
  Scene& sc = scene();
  eraseName(node);
  if (node->parent) {
    auto& siblings = node->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
  }
  node->state = NodeState::Deleted;
  releaseDrawState(node);  // a deleted node's draw data dies with it
  sc.nodes.erase(std::remove_if(sc.nodes.begin(), sc.nodes.end(),
                                [node](const Ref<NodeRec>& n) { return n.get() == node; }),
                 sc.nodes.end());
  return MS::kSuccess;
}

// The name is checked before anything changes. The old entry is erased while the record still
// carries the old name. A node outside the scene has no entry in the table, so just its record
// changes.
MStatus renameNode(NodeRec* node, const std::string& name) {
  if (!validName(name)) return MS::kInvalidParameter;
  Scene& sc = scene();
  if (node->state == NodeState::Live) eraseName(node);
  node->name = uniqueName(name, node);
  if (node->state == NodeState::Live) sc.names.emplace(node->name, node);
  return MS::kSuccess;
}

}  // namespace mstandin
