// MPlug: thin handles over plug keys. Reads evaluate in the normal context
// (through the internal-value hook for internal attributes); writes clamp,
// run the hook, store and propagate at once, never undoable.
#include <maya/MDataHandle.h>
#include <maya/MFnData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPxNode.h>

#include "Internal.h"

using namespace mstandin;

namespace mstandin {
// The value a read sees: the internal hook's when it handles the read.
Value readPlugValue(const PlugKey& key, MStatus* status) {
  // A key without a node and a key whose node is marked deleted both give kInvalidParameter and an
  // empty Value, before anything is evaluated.
  if (!key.node) {
    setStatus(status, MS::kInvalidParameter);
    return Value();
  }
  if (key.node->state == NodeState::Deleted) {
    setStatus(status, MS::kInvalidParameter);
    return Value();
  }
  // The plug is evaluated before the hook is asked, so the hook finds the current value in its
  // handle and can leave it as it is or replace it.
  Slot* s = pull(key);
  const AttrDef* a = key.attr();
  if (a->internal && key.node->user) {
    // The hook works on a temporary slot, so what it writes reaches the caller of this read but
    // not the node's own slot. Assigning through the Value base copies the value alone, without
    // the slot's flags or elements.
    Slot temp;
    temp.Value::operator=(static_cast<const Value&>(*s));
    MDataHandle h = Access::makeHandle(&temp, const_cast<AttrDef*>(a), key.node, true);
    MDGContext ctx = MDGContext::current();
    MPlug plug = plugOf(key);
    bool handled = false;
    // An exception from user code must not unwind through the evaluation. It leaves handled false,
    // so the read falls back to the stored value and still reports success.
    try {
      handled = key.node->user->getInternalValueInContext(plug, h, ctx);
    } catch (...) {
      display(Message::kError, key.name() + ": getInternalValueInContext threw; the exception was dropped");
    }
    if (handled) {
      setStatus(status, MS::kSuccess);
      return static_cast<const Value&>(temp);
    }
  }
  setStatus(status, MS::kSuccess);
  return static_cast<const Value&>(*s);
}
}  // namespace mstandin

namespace {
PlugKey K(const MPlug& p) { return keyOf(p); }

// Once this holds, fSteps[fDepth - 1] may be indexed, and the methods below rely on that. It does
// not look at the node's state: a plug on a deleted node still passes, and the read and write
// paths test for deletion themselves.
bool valid(const MPlug& p) { return K(p).node && K(p).depth > 0; }

// Shared by the scalar getters, which cast its result. An attribute that is neither numeric-like
// nor Generic gives 0.0 with kInvalidParameter, without being evaluated.
double readNumber(const MPlug& p, MStatus* status) {
  const PlugKey key = K(p);
  const AttrDef* a = key.attr();
  if (!a || !(a->isNumericLike() || a->akind == AttrKind::Generic)) {
    setStatus(status, MS::kInvalidParameter);
    return 0.0;
  }
  return readPlugValue(key, status).asDouble();
}

// The setValue overloads end here, directly or through writeNumber. Validity is tested first
// because the deleted check dereferences the node.
MStatus write(const MPlug& p, const Value& v) {
  if (!valid(p)) return MS::kInvalidParameter;
  const PlugKey key = K(p);
  if (key.node->state == NodeState::Deleted) return MS::kInvalidParameter;
  return setPlugValue(key, v, true);
}

// A value of the wrong kind for the plug: refused with an error record.
MStatus refuse(const PlugKey& key, const char* what) {
  display(Message::kError, "'" + key.name() + "' does not take " + what);
  return MS::kInvalidParameter;
}

// A null plug fails quietly, while a plug of the wrong kind also leaves an error record through
// refuse. The number travels as a double whatever type the attribute stores.
MStatus writeNumber(const MPlug& p, double d) {
  const PlugKey key = K(p);
  const AttrDef* a = key.attr();
  if (!a) return MS::kInvalidParameter;
  if (!a->isNumericLike()) return refuse(key, "a number");
  Value v;
  v.setDouble(d);
  return write(p, v);
}

// A read in a context: in the normal slots, or in the context's store.
template <typename T, typename Read>
T inContext(const MDGContext& context, MStatus* status, T fallback, Read read) {
  // The scope object lives until read has produced the result, so the whole evaluation runs inside
  // the context. If the context cannot be entered, read is not called and the caller gets the
  // fallback with the scope's status. The callers pass a lambda around their context-free
  // overload, so each conversion is written once.
  ContextScope scope(context);
  if (!scope.status()) {
    setStatus(status, scope.status());
    return fallback;
  }
  return read();
}
}  // namespace

// All four steps are copied whatever the depth. The copy takes its own reference on the node,
// which releaseNode or an assignment gives back.
MPlug::MPlug(const MPlug& other) : fNode(other.fNode), fDepth(other.fDepth) {
  for (int i = 0; i < 4; ++i) fSteps[i] = other.fSteps[i];
  if (fNode) retain(fNode);
}
// The plug stays null when either object is unusable, when keyFor finds no node for the pair, or
// when the top-level step does not resolve.
MPlug::MPlug(const MObject& node, const MObject& attribute) : fNode(nullptr), fSteps(), fDepth(0) {
  NodeRec* n = nodeOf(node);
  AttrDef* a = attrOf(attribute);
  if (!n || !a) return;
  PlugKey k = keyFor(n, a);
  // Only the first step of the path is resolved, and with false. The deeper steps are not looked
  // up, so a plug below an array does not fail here because an element is absent.
  PlugKey top = k;
  top.depth = 1;
  if (!k.node || !resolve(top, false)) return;
  *this = plugOf(k);
}
void MPlug::releaseNode() { release(static_cast<Object*>(fNode)); }
// The new node is retained before the old one is released. In a self-assignment, or between two
// plugs of one node, releasing first could drop the last reference and free the node that is about
// to be kept.
MPlug& MPlug::operator=(const MPlug& other) {
  if (other.fNode) retain(static_cast<Object*>(other.fNode));
  if (fNode) release(static_cast<Object*>(fNode));
  fNode = other.fNode;
  fDepth = other.fDepth;
  for (int i = 0; i < 4; ++i) fSteps[i] = other.fSteps[i];
  return *this;
}
bool MPlug::operator==(const MPlug& other) const { return K(*this) == K(other); }
bool MPlug::operator!=(const MPlug& other) const { return !(*this == other); }

// A null plug is an answer here and not an error, so the status is success in both cases.
bool MPlug::isNull(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return !valid(*this);
}
MObject MPlug::attribute(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, valid(*this) ? MS::kSuccess : MS::kInvalidParameter);
  return valid(*this) ? toMObject(fSteps[fDepth - 1].attr) : MObject();
}
// Looks at the node alone, not at the depth, unlike attribute, which needs a last step to read.
MObject MPlug::node(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, fNode ? MS::kSuccess : MS::kInvalidParameter);
  return toMObject(fNode);
}
// The same naming call as partialName makes, with the node name, without long names and without
// the full attribute path.
MString MPlug::name(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, valid(*this) ? MS::kSuccess : MS::kInvalidParameter);
  return valid(*this) ? mstr(K(*this).name(true, false, true)) : MString();
}
// The three unnamed flags have no effect. The last argument is inverted on the way: the key's name
// takes "leaf only" where this method takes "full path".
MString MPlug::partialName(bool includeNodeName, bool, bool, bool, bool useFullAttributePath, bool useLongNames,
                           MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, valid(*this) ? MS::kSuccess : MS::kInvalidParameter);
  return valid(*this) ? mstr(K(*this).name(includeNodeName, useLongNames, !useFullAttributePath)) : MString();
}
MString MPlug::info(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, valid(*this) ? MS::kSuccess : MS::kInvalidParameter);
  return valid(*this) ? mstr(K(*this).name(true, true)) : MString();
}
bool MPlug::isArray(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return valid(*this) && K(*this).isArrayPlug();
}
// A step's index is -1 when no element is chosen and 0 or more when it names one, so weights has
// -1 and weights[3] has 3.
bool MPlug::isElement(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return valid(*this) && fSteps[fDepth - 1].index >= 0;
}
// An array of compounds answers false, because its direct members are elements. Each of those
// elements answers true.
bool MPlug::isCompound(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return valid(*this) && !K(*this).isArrayPlug() && !fSteps[fDepth - 1].attr->children.empty();
}
// True only below another step, and only if the last step is neither an element nor an array
// attribute. An array attribute inside a compound therefore answers false, and so do its elements.
bool MPlug::isChild(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return valid(*this) && fDepth > 1 && fSteps[fDepth - 1].index < 0 && !fSteps[fDepth - 1].attr->array;
}
bool MPlug::isDynamic(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return valid(*this) && fSteps[fDepth - 1].attr->dynamic;
}
// Answers false for every plug, a null one included.
bool MPlug::isNetworked(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return false;
}
bool MPlug::isDestination(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return valid(*this) && sourceConnection(K(*this)) != nullptr;
}
// Matches this exact plug. A connection that leaves from one of its children or elements does not
// make it a source.
bool MPlug::isSource(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  if (!valid(*this)) return false;
  const PlugKey k = K(*this);
  for (Connection* c : k.node->out)
    if (c->src == k) return true;
  return false;
}
bool MPlug::isConnected(MStatus* ReturnStatus) const { return isSource(ReturnStatus) || isDestination(ReturnStatus); }
// The namespace must be spelled out, since inside the class the plain name finds this member and
// not the free function.
bool MPlug::isLocked(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return valid(*this) && mstandin::isLocked(K(*this));
}
// The lock is a flag on this plug's own slot. The flag setters resolve with true, while the
// getters resolve with false and cope with a null slot.
MStatus MPlug::setLocked(bool locked) {
  if (!valid(*this)) return MS::kInvalidParameter;
  Slot* s = resolve(K(*this), true);
  if (!s) return MS::kInvalidParameter;
  if (locked)
    s->flags |= Slot::kLocked;
  else
    s->flags &= ~Slot::kLocked;
  return MS::kSuccess;
}
// Two bits hold the override: kKeyableSet says that the plug has its own setting, kKeyable says
// what it is. With an attribute that is keyable by default, setKeyable(false) leaves the first bit
// on and the second off, so this returns false. With neither bit set the attribute's default
// decides.
bool MPlug::isKeyable(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  if (!valid(*this)) return false;
  Slot* s = resolve(K(*this), false);
  if (s && (s->flags & Slot::kKeyableSet)) return s->flags & Slot::kKeyable;
  return fSteps[fDepth - 1].attr->keyable;
}
MStatus MPlug::setKeyable(bool keyable) {
  Slot* s = valid(*this) ? resolve(K(*this), true) : nullptr;
  if (!s) return MS::kInvalidParameter;
  // Clears the old setting, marks the plug as having its own, then adds the new setting. The cast
  // is needed because the bit operators widen the flags to int.
  s->flags = static_cast<std::uint8_t>((s->flags & ~Slot::kKeyable) | Slot::kKeyableSet | (keyable ? Slot::kKeyable : 0));
  return MS::kSuccess;
}
// Works as isKeyable does, with its own pair of bits: a setting on the plug wins over the one on
// the attribute.
bool MPlug::isChannelBox(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  if (!valid(*this)) return false;
  Slot* s = resolve(K(*this), false);
  if (s && (s->flags & Slot::kChannelBoxSet)) return s->flags & Slot::kChannelBox;
  return fSteps[fDepth - 1].attr->channelBox;
}
MStatus MPlug::setChannelBox(bool channelBox) {
  Slot* s = valid(*this) ? resolve(K(*this), true) : nullptr;
  if (!s) return MS::kInvalidParameter;
  s->flags = static_cast<std::uint8_t>((s->flags & ~Slot::kChannelBox) | Slot::kChannelBoxSet |
                                       (channelBox ? Slot::kChannelBox : 0));
  return MS::kSuccess;
}
// Compares the value now in the slot and does not evaluate, so a dirty plug is judged by what was
// last stored. A null plug, or one without a slot, counts as being at its default.
bool MPlug::isDefaultValue(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  if (!valid(*this)) return true;
  Slot* s = resolve(K(*this), false);
  return !s || static_cast<const Value&>(*s) == fSteps[fDepth - 1].attr->def;
}

// Returns 0 for a plug that is not an element. As 0 is also a real index, only the status tells
// the two apart.
unsigned int MPlug::logicalIndex(MStatus* ReturnStatus) const {
  const bool ok = valid(*this) && fSteps[fDepth - 1].index >= 0;
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kFailure);
  return ok ? static_cast<unsigned int>(fSteps[fDepth - 1].index) : 0u;
}
MPlug MPlug::elementByLogicalIndex(unsigned int logicalIndex, MStatus* ReturnStatus) const {
  // The index is kept in an int whose negative values mean "no element", so anything above
  // 0x7fffffff has to be refused before the cast.
  if (!valid(*this) || !K(*this).isArrayPlug() || logicalIndex > 0x7fffffffu) {
    setStatus(ReturnStatus, MS::kFailure);
    return MPlug();
  }
  // Only the copy's last step changes. No slot is looked up or made, so the element need not
  // exist, and a plug can name it before its first write.
  MPlug p(*this);
  p.fSteps[fDepth - 1].index = static_cast<int>(logicalIndex);
  setStatus(ReturnStatus, MS::kSuccess);
  return p;
}
// A physical index is a position among the elements present. If their logical indices are 2, 5 and
// 9, physical index 1 gives the plug for logical index 5. An index past the end fails, and nothing
// is evaluated.
MPlug MPlug::elementByPhysicalIndex(unsigned int physicalIndex, MStatus* ReturnStatus) const {
  Slot* s = valid(*this) && K(*this).isArrayPlug() ? resolve(K(*this), false) : nullptr;
  if (!s || !s->elements || physicalIndex >= s->elements->size()) {
    setStatus(ReturnStatus, MS::kFailure);
    return MPlug();
  }
  return elementByLogicalIndex(static_cast<unsigned int>((*s->elements)[physicalIndex].logical), ReturnStatus);
}
// Counts the elements now stored, without evaluating. An array with no slot or no element list
// gives 0 with success; a plug that is not an array gives 0 with kFailure.
unsigned int MPlug::numElements(MStatus* ReturnStatus) const {
  Slot* s = valid(*this) && K(*this).isArrayPlug() ? resolve(K(*this), false) : nullptr;
  setStatus(ReturnStatus, valid(*this) && K(*this).isArrayPlug() ? MS::kSuccess : MS::kFailure);
  return s && s->elements ? static_cast<unsigned int>(s->elements->size()) : 0u;
}
// Evaluates the whole array first, so elements that the computation adds are in the count.
unsigned int MPlug::evaluateNumElements(MStatus* ReturnStatus) const {
  if (valid(*this) && K(*this).isArrayPlug()) pullTree(K(*this));
  return numElements(ReturnStatus);
}
// Lists logical indices in storage order and returns how many there are. The output is cleared
// first, so it is empty on failure.
int MPlug::getExistingArrayAttributeIndices(MIntArray& indices, MStatus* ReturnStatus) {
  indices.clear();
  Slot* s = valid(*this) && K(*this).isArrayPlug() ? resolve(K(*this), false) : nullptr;
  setStatus(ReturnStatus, valid(*this) && K(*this).isArrayPlug() ? MS::kSuccess : MS::kFailure);
  if (s && s->elements)
    for (const Element& e : *s->elements) indices.append(e.logical);
  return static_cast<int>(indices.length());
}
// An array plug has no children of its own, even when its attribute is a compound. Ask one of its
// elements to get the compound's child count.
unsigned int MPlug::numChildren(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, valid(*this) ? MS::kSuccess : MS::kFailure);
  return valid(*this) && !K(*this).isArrayPlug() ? static_cast<unsigned int>(fSteps[fDepth - 1].attr->children.size())
                                                 : 0u;
}
MPlug MPlug::child(const MObject& attribute, MStatus* ReturnStatus) const {
  AttrDef* c = attrOf(attribute);
  // The attribute must be a direct child of this one, and an array must be narrowed to an element
  // first. The depth test keeps the new step inside the four that a plug can hold.
  if (!valid(*this) || !c || c->parent != fSteps[fDepth - 1].attr || K(*this).isArrayPlug() || fDepth >= 4) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MPlug();
  }
  MPlug p(*this);
  p.fSteps[fDepth] = Step{c, -1};
  p.fDepth = static_cast<unsigned char>(fDepth + 1);
  setStatus(ReturnStatus, MS::kSuccess);
  return p;
}
// The index is checked against the attribute's children here. Refusing an array plug and a full
// path is left to the overload it calls.
MPlug MPlug::child(unsigned int index, MStatus* ReturnStatus) const {
  if (!valid(*this) || index >= fSteps[fDepth - 1].attr->children.size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MPlug();
  }
  return child(toMObject(fSteps[fDepth - 1].attr->children[index]), ReturnStatus);
}
MPlug MPlug::parent(MStatus* ReturnStatus) const {
  if (!valid(*this) || fDepth < 2 || fSteps[fDepth - 1].index >= 0) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MPlug();
  }
  MPlug p(*this);
  p.fSteps[fDepth - 1] = Step{nullptr, 0};
  p.fDepth = static_cast<unsigned char>(fDepth - 1);
  setStatus(ReturnStatus, MS::kSuccess);
  return p;
}
// Undoes elementByLogicalIndex: weights[3] becomes weights, with the steps above it unchanged.
MPlug MPlug::array(MStatus* ReturnStatus) const {
  if (!valid(*this) || fSteps[fDepth - 1].index < 0) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MPlug();
  }
  MPlug p(*this);
  p.fSteps[fDepth - 1].index = -1;
  setStatus(ReturnStatus, MS::kSuccess);
  return p;
}
// Changes this plug in place, searching from the last step up to the first. On
// weightList[0].weights[3] with index 7, a null attribute gives weightList[0].weights[7], and
// passing weightList gives weightList[7].weights[3]. If no array step matches, the plug is left as
// it was.
MStatus MPlug::selectAncestorLogicalIndex(unsigned int index, const MObject& attribute) {
  if (!valid(*this)) return MS::kInvalidParameter;
  AttrDef* target = attribute.isNull() ? nullptr : attrOf(attribute);
  for (int i = fDepth - 1; i >= 0; --i) {
    if (!fSteps[i].attr->array) continue;
    if (target && fSteps[i].attr != target) continue;
    fSteps[i].index = static_cast<int>(index);
    return MS::kSuccess;
  }
  return MS::kInvalidParameter;
}
unsigned int MPlug::numConnectedElements(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  if (!valid(*this)) return 0;
  const PlugKey k = K(*this);
  unsigned int n = 0;
  // An element that is both a destination and a source shows up in both lists, so the indices
  // already counted are remembered and it counts once.
  std::vector<int> seen;
  for (const auto* list : {&k.node->in, &k.node->out})
    for (Connection* c : *list) {
      // The end that lies on this node is the destination of an incoming connection and the source
      // of an outgoing one. Requiring equal depth leaves out connections to the children of an
      // element.
      const PlugKey& p = list == &k.node->in ? c->dst : c->src;
      if (p.depth == k.depth && k.contains(p) && p.index() >= 0 &&
          std::find(seen.begin(), seen.end(), p.index()) == seen.end()) {
        seen.push_back(p.index());
        ++n;
      }
    }
  return n;
}
// Counts direct children that are connected themselves; a connection deeper down does not count.
// For an array plug the loop does not run, as numChildren is 0.
unsigned int MPlug::numConnectedChildren(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  if (!valid(*this)) return 0;
  unsigned int n = 0;
  for (unsigned int i = 0; i < numChildren(); ++i)
    if (child(i).isConnected()) ++n;
  return n;
}

// The output is cleared before anything is checked, so no old entries survive a failure. With both
// directions asked for, the one incoming source comes before the destinations. No connection gives
// false with a success status.
bool MPlug::connectedTo(MPlugArray& array, bool asDst, bool asSrc, MStatus* ReturnStatus) const {
  array.clear();
  if (!valid(*this)) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return false;
  }
  // Only this plug's own connections, never its children's or elements'.
  const PlugKey k = K(*this);
  if (asDst)
    if (Connection* c = sourceConnection(k)) array.append(plugOf(c->src));
  if (asSrc)
    for (Connection* c : k.node->out)
      if (c->src == k) array.append(plugOf(c->dst));
  setStatus(ReturnStatus, MS::kSuccess);
  return array.length() > 0;
}
// An unconnected plug gives a null plug with success; the failing status is kept for a null plug.
MPlug MPlug::source(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, valid(*this) ? MS::kSuccess : MS::kInvalidParameter);
  Connection* c = valid(*this) ? sourceConnection(K(*this)) : nullptr;
  return c ? plugOf(c->src) : MPlug();
}
bool MPlug::destinations(MPlugArray& theDestinations, MStatus* ReturnStatus) const {
  return connectedTo(theDestinations, false, true, ReturnStatus);
}

// The getValue overloads read through the matching getter and assign whatever it returns. On
// failure the caller's variable is thus overwritten with the fallback, and only the returned
// status shows it.
MStatus MPlug::getValue(MObject& value, const MDGContext& context) const {
  MStatus s;
  value = asMObject(context, &s);
  return s;
}
MStatus MPlug::getValue(double& value, const MDGContext& context) const {
  MStatus s;
  value = asDouble(context, &s);
  return s;
}
MStatus MPlug::getValue(float& value, const MDGContext& context) const {
  MStatus s;
  value = asFloat(context, &s);
  return s;
}
MStatus MPlug::getValue(int& value, const MDGContext& context) const {
  MStatus s;
  value = asInt(context, &s);
  return s;
}
MStatus MPlug::getValue(short& value, const MDGContext& context) const {
  MStatus s;
  value = asShort(context, &s);
  return s;
}
MStatus MPlug::getValue(bool& value, const MDGContext& context) const {
  MStatus s;
  value = asBool(context, &s);
  return s;
}
MStatus MPlug::getValue(MString& value, const MDGContext& context) const {
  MStatus s;
  value = asString(context, &s);
  return s;
}
MStatus MPlug::getValue(MTime& value, const MDGContext& context) const {
  MStatus s;
  value = asMTime(context, &s);
  return s;
}

bool MPlug::asBool(MStatus* ReturnStatus) const { return readNumber(*this, ReturnStatus) != 0.0; }
bool MPlug::asBool(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, false, [&] { return asBool(ReturnStatus); });
}
// The integer getters cut the fraction off toward zero: 2.9 reads as 2 and -2.9 as -2.
char MPlug::asChar(MStatus* ReturnStatus) const { return static_cast<char>(readNumber(*this, ReturnStatus)); }
short MPlug::asShort(MStatus* ReturnStatus) const { return static_cast<short>(readNumber(*this, ReturnStatus)); }
short MPlug::asShort(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, static_cast<short>(0), [&] { return asShort(ReturnStatus); });
}
int MPlug::asInt(MStatus* ReturnStatus) const { return static_cast<int>(readNumber(*this, ReturnStatus)); }
int MPlug::asInt(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, 0, [&] { return asInt(ReturnStatus); });
}
float MPlug::asFloat(MStatus* ReturnStatus) const { return static_cast<float>(readNumber(*this, ReturnStatus)); }
float MPlug::asFloat(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, 0.0f, [&] { return asFloat(ReturnStatus); });
}
double MPlug::asDouble(MStatus* ReturnStatus) const {
  // Fast path: a clean, connection-free plain value of the node's own type
  // needs no evaluation.
  const AttrDef* a = fSteps[0].attr;
  // Depth and node are tested first, as a null plug has no attribute to look into. The serial
  // matches when addAttributeToType stamped the attribute for this very type, which makes
  // plainSlot usable as an index into the node's slots. Internal attributes are left out because
  // their hook must run.
  if (fDepth == 1 && fNode && a->plainType == fNode->type->serial && !a->internal && fSteps[0].index < 0) {
    // Unit attributes take the slow path too, and a deleted node goes there to get its error
    // status.
    if ((a->akind == AttrKind::Numeric || a->akind == AttrKind::Enum) && fNode->state != NodeState::Deleted) {
      const Slot& s = fNode->slots[static_cast<std::size_t>(a->plainSlot)];
      // A dirty slot or one fed by a connection may hold an old value, so it has to be pulled.
      if (!(s.flags & (Slot::kDirty | Slot::kHasSource))) {
        if (ReturnStatus) *ReturnStatus = MS::kSuccess;
        return s.tag == Value::Double ? s.u.d : s.asDouble();
      }
    }
  }
  return readNumber(*this, ReturnStatus);
}
double MPlug::asDouble(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, 0.0, [&] { return asDouble(ReturnStatus); });
}
// Unlike readNumber, this makes no exception for Generic attributes: one that is not numeric-like
// is refused.
MTime MPlug::asMTime(MStatus* ReturnStatus) const {
  const PlugKey k = K(*this);
  if (!k.attr() || !k.attr()->isNumericLike()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MTime();
  }
  Value v = readPlugValue(k, ReturnStatus);
  MTime t;
  // A stored time is copied tick for tick. Any other number counts as an amount of the current UI
  // time unit, so a plain 24.0 becomes 24 frames when that unit is frames.
  if (v.tag == Value::Time)
    Access::fTicks(t) = v.u.i;
  else
    t = MTime(v.asDouble(), MTime::uiUnit());
  return t;
}
MTime MPlug::asMTime(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, MTime(), [&] { return asMTime(ReturnStatus); });
}
// The stored number is taken as centimetres here, and as radians in asMAngle, matching the units
// that the setters convert to.
MDistance MPlug::asMDistance(MStatus* ReturnStatus) const {
  return MDistance(readNumber(*this, ReturnStatus), MDistance::kCentimeters);
}
MAngle MPlug::asMAngle(MStatus* ReturnStatus) const { return MAngle(readNumber(*this, ReturnStatus), MAngle::kRadians); }
MString MPlug::asString(MStatus* ReturnStatus) const {
  const PlugKey k = K(*this);
  if (!k.attr()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MString();
  }
  Value v = readPlugValue(k, ReturnStatus);
  // The value is tested before the attribute's kind, so any attribute that currently holds string
  // data can be read.
  if (auto* s = static_cast<StringData*>(dataOf(v, MFnData::kString))) return s->text;
  // A string attribute that holds no data reads as an empty string with the status of the read.
  // Any other kind of attribute without string data is an error.
  if (k.attr()->akind == AttrKind::Typed && k.attr()->dataType == MFnData::kString) return MString();
  setStatus(ReturnStatus, MS::kInvalidParameter);
  return MString();
}
MString MPlug::asString(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, MString(), [&] { return asString(ReturnStatus); });
}
// Limited to the kinds whose values are data objects; a number has none to hand out.
MObject MPlug::asMObject(MStatus* ReturnStatus) const {
  const PlugKey k = K(*this);
  const AttrDef* a = k.attr();
  if (!a || !(a->akind == AttrKind::Typed || a->akind == AttrKind::Matrix || a->akind == AttrKind::Generic)) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  Value v = readPlugValue(k, ReturnStatus);
  return toMObject(v.data());
}
MObject MPlug::asMObject(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, MObject(), [&] { return asMObject(ReturnStatus); });
}
MDataHandle MPlug::asMDataHandle(MStatus* ReturnStatus) const {
  if (!valid(*this)) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MDataHandle();
  }
  // A handle onto a private copy, released by destructHandle.
  auto* copy = new Slot;
  // Copies the value only. The new slot gets neither the flags nor the elements of the plug's
  // slot, and writing through the handle does not change the plug.
  copy->Value::operator=(readPlugValue(K(*this), ReturnStatus));
  return Access::makeHandle(copy, fSteps[fDepth - 1].attr, fNode, false);
}
MDataHandle MPlug::asMDataHandle(const MDGContext& c, MStatus* ReturnStatus) const {
  return inContext(c, ReturnStatus, MDataHandle(), [&] { return asMDataHandle(ReturnStatus); });
}
// Frees the slot that asMDataHandle allocated and blanks the handle, so no pointer to it is left
// there. Pass only handles that came from asMDataHandle, since the slot behind another handle may
// belong to a node.
void MPlug::destructHandle(MDataHandle& handle) const {
  delete Access::fSlot(handle);
  handle = MDataHandle();
}

MStatus MPlug::setValue(bool value) { return writeNumber(*this, value ? 1.0 : 0.0); }
MStatus MPlug::setValue(char value) { return writeNumber(*this, value); }
MStatus MPlug::setValue(short value) { return writeNumber(*this, value); }
// On a time attribute a plain number means UI units. It goes through MTime because a bare number
// on the write path counts as ticks there, so 24 would be stored as 24 ticks and not as 24 frames.
MStatus MPlug::setValue(int value) {
  const AttrDef* a = valid(*this) ? fSteps[fDepth - 1].attr : nullptr;
  if (a && a->akind == AttrKind::Unit && a->unit == MFnUnitAttribute::kTime) return setValue(MTime(value, MTime::uiUnit()));
  return writeNumber(*this, value);
}
MStatus MPlug::setValue(float value) { return writeNumber(*this, value); }
MStatus MPlug::setValue(double value) {
  const AttrDef* a = valid(*this) ? fSteps[fDepth - 1].attr : nullptr;
  if (a && a->akind == AttrKind::Unit && a->unit == MFnUnitAttribute::kTime) return setValue(MTime(value, MTime::uiUnit()));
  return writeNumber(*this, value);
}
MStatus MPlug::setValue(const MString& value) {
  const AttrDef* a = valid(*this) ? fSteps[fDepth - 1].attr : nullptr;
  if (!a) return MS::kInvalidParameter;
  if (a->akind != AttrKind::Typed || a->dataType != MFnData::kString) return refuse(K(*this), "a string");
  // Each write makes a new string object and does not edit the present one, so whoever still holds
  // the old data does not see it change.
  auto* d = new StringData;
  d->text = value;
  Value v;
  v.setData(d);
  return write(*this, v);
}
MStatus MPlug::setValue(const char* value) { return setValue(MString(value)); }
// A null object is allowed and writes an empty value. An object that is not data, such as a node
// or an attribute, is refused.
MStatus MPlug::setValue(const MObject& value) {
  Object* o = objectOf(value);
  if (o && o->kind != Object::Kind::Data) return MS::kInvalidParameter;
  Value v;
  if (o) v.setData(static_cast<DataObj*>(o));
  return write(*this, v);
}
// A time attribute receives the tick count, carried in a double. Any other numeric attribute
// receives the amount in the UI unit: at 24 frames a second, one second arrives as 24.0.
MStatus MPlug::setValue(const MTime& value) {
  const AttrDef* a = valid(*this) ? fSteps[fDepth - 1].attr : nullptr;
  if (!a) return MS::kInvalidParameter;
  if (!a->isNumericLike()) return refuse(K(*this), "a time");
  Value v;
  if (a->akind == AttrKind::Unit && a->unit == MFnUnitAttribute::kTime)
    v.setDouble(static_cast<double>(Access::fTicks(const_cast<MTime&>(value))));
  else
    v.setDouble(value.as(MTime::uiUnit()));
  return write(*this, v);
}
MStatus MPlug::setValue(const MDistance& value) { return writeNumber(*this, value.as(MDistance::kCentimeters)); }
MStatus MPlug::setValue(const MAngle& value) { return writeNumber(*this, value.asRadians()); }
// Access::live gives null for a handle that can no longer be used, and then nothing is written.
// Otherwise the value part of its slot goes through the normal write path.
MStatus MPlug::setValue(MDataHandle& handle) {
  Slot* s = Access::live(handle);
  if (!s) return MS::kInvalidParameter;
  return write(*this, static_cast<const Value&>(*s));
}
MStatus MPlug::setBool(bool value) { return setValue(value); }
MStatus MPlug::setShort(short value) { return setValue(value); }
MStatus MPlug::setInt(int value) { return setValue(value); }
MStatus MPlug::setFloat(float value) { return setValue(value); }
MStatus MPlug::setDouble(double value) { return setValue(value); }
MStatus MPlug::setString(const MString& value) { return setValue(value); }
MStatus MPlug::setMObject(const MObject& value) { return setValue(value); }
MStatus MPlug::setMTime(const MTime& value) { return setValue(value); }
MStatus MPlug::setMDistance(const MDistance& value) { return setValue(value); }
MStatus MPlug::setMAngle(const MAngle& value) { return setValue(value); }
MStatus MPlug::setMDataHandle(MDataHandle& handle) { return setValue(handle); }
