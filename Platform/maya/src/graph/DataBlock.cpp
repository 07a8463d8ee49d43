// Data blocks and handles: what compute reads and writes. Input handles
// evaluate; output handles neither evaluate nor dirty; writes clean nothing
// until setClean. Data-block writes bypass limits and internal hooks.
#include <deque>
#include <map>
#include <memory>
#include <set>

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
struct BuilderImpl {
  int refs = 1;
  NodeRec* node = nullptr;
  AttrDef* attr = nullptr;
  Slot* array = nullptr;
  std::map<int, std::unique_ptr<Slot>> pending;
  std::set<int> removed;
};

// A block for a time other than the one evaluating: each read runs in that
// time's context and keeps a detached copy of what it read, valid while a
// copy of the block lives. Writes stay in the copies. A single plug read
// again reuses its copy, so a block kept and read over and over stays small.
struct KeptSlots {
  int refs = 1;
  std::deque<std::pair<PlugKey, Slot>> slots;
};
}  // namespace mstandin

namespace {
template <typename T>
T& scratch() {
  static thread_local T value{};
  return value;
}

BuilderImpl* B(void* p) { return static_cast<BuilderImpl*>(p); }

void reportWrongType(const MDataHandle& h, const char* what) {
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  const NodeRec* n = Access::fNode(const_cast<MDataHandle&>(h));
  display(Message::kError, std::string("Cannot set ") + what + " into '" + (n ? n->name + "." : std::string()) +
                               (a ? a->longName : std::string("?")) + "': the attribute does not accept it");
}
}  // namespace

// ---- MDataBlock
MDataBlock::MDataBlock(const MDataBlock& other)
    : fNode(other.fNode),
      fContext(other.fContext),
      fKept(other.fKept),
      fType(other.fType),
      fSlots(other.fSlots),
      fGeneration(other.fGeneration) {
  if (fKept) ++fKept->refs;
}
MDataBlock& MDataBlock::operator=(const MDataBlock& other) {
  if (other.fKept) ++other.fKept->refs;
  if (fKept && --fKept->refs == 0) delete fKept;
  fNode = other.fNode;
  fContext = other.fContext;
  fKept = other.fKept;
  fType = other.fType;
  fSlots = other.fSlots;
  fGeneration = other.fGeneration;
  return *this;
}
void MDataBlock::releaseKept() {
  if (--fKept->refs == 0) delete fKept;
  fKept = nullptr;
}

namespace mstandin {
MDataBlock blockIn(NodeRec* node, const MDGContext& context) {
  MDataBlock b = Access::makeBlock(node);
  if (!context.isNormal() && !context.isCurrent()) {
    Access::fContext(b) = context;
    Access::fKept(b) = new KeptSlots;
    Access::fType(b) = 0;  // its reads evaluate at the other time: none is inline
    Access::fGeneration(b) = 0;
  }
  return b;
}
}  // namespace mstandin

namespace {
bool keyOnNode(NodeRec* node, const PlugKey& k) { return node && k.node == node && k.depth > 0; }

MDataHandle inputHandle(NodeRec* node, const PlugKey& k, MStatus* status) {
  PlugKey top = k;
  top.depth = 1;
  if (!keyOnNode(node, k) || !resolve(top, false)) {
    setStatus(status, MS::kInvalidParameter);
    return MDataHandle();
  }
  Slot* s = k.attr()->array && k.index() < 0 ? pullTree(k) : (k.attr()->children.empty() ? pull(k) : pullTree(k));
  setStatus(status, MS::kSuccess);
  return Access::makeHandle(s, k.attr(), node, false);
}

MDataHandle outputHandle(NodeRec* node, const PlugKey& k, MStatus* status) {
  Slot* s = keyOnNode(node, k) ? resolve(k, true) : nullptr;
  if (!s) {
    setStatus(status, MS::kInvalidParameter);
    return MDataHandle();
  }
  setStatus(status, MS::kSuccess);
  return Access::makeHandle(s, k.attr(), node, true);
}

// A read or write handle of a block for another time: the plug's slot there,
// copied into the block.
__attribute__((noinline)) MDataHandle keptHandle(MDataBlock& block, const PlugKey& k, bool output, MStatus* status) {
  NodeRec* node = Access::fNode(block);
  ContextScope scope(Access::fContext(block));
  if (!scope.status()) {
    setStatus(status, scope.status());
    return MDataHandle();
  }
  MStatus s;
  MDataHandle h = output ? outputHandle(node, k, &s) : inputHandle(node, k, &s);
  setStatus(status, s);
  if (!s) return h;
  KeptSlots* kept = Access::fKept(block);
  const Slot* read = Access::fSlot(h);
  Slot* copy = nullptr;
  if (!read->elements && !read->children)  // nothing below it that an earlier handle may hold
    for (auto& entry : kept->slots)
      if (entry.first == k && !entry.second.elements && !entry.second.children) copy = &entry.second;
  if (!copy) {
    kept->slots.emplace_back(k, Slot());
    copy = &kept->slots.back().second;
  }
  detachSlot(*copy, *read, Access::fAttr(h));
  return Access::makeHandle(copy, Access::fAttr(h), node, output);
}

// Points an array handle's inline reads at its elements where they are now.
void seeElements(MArrayDataHandle& h) {
  MDataHandle& array = Access::fArray(h);
  const Slot* s = Access::fSlot(array);
  const AttrDef* a = Access::fAttr(array);
  Elements* v = s ? s->elements.get() : nullptr;
  const bool any = v && !v->empty();
  Access::fFirst(h) = any ? static_cast<SlotHead*>(&v->data()->slot) : nullptr;
  Access::fLive(h) = any ? static_cast<unsigned int>(v->size()) : 0u;
  Access::fDoubles(h) = a && holdsDoubles(a);
  Access::fFloat(h) = storesFloats(a);
  Access::fLeaves(h) = a && a->children.empty();
  Access::fGeneration(h) = gStorageGeneration;
}

MArrayDataHandle arrayHandle(const MDataHandle& h, bool output, MStatus* status) {
  MArrayDataHandle a = Access::make<MArrayDataHandle>();
  Access::fArray(a) = h;
  Access::fPosition(a) = 0;
  Access::fOutput(a) = output;
  seeElements(a);
  Slot* s = Access::fSlot(const_cast<MDataHandle&>(h));
  Access::fCount(a) = s && s->elements ? static_cast<unsigned int>(s->elements->size()) : 0u;
  const AttrDef* attr = Access::fAttr(const_cast<MDataHandle&>(h));
  if (!Access::fSlot(const_cast<MDataHandle&>(h)) || !attr || !attr->array) setStatus(status, MS::kInvalidParameter);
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
}  // namespace

// A plain attribute's dirty or connected slot, found in place: its
// evaluation (the slot may move, so the one after it is returned).
SlotHead* MDataBlock::evaluate(const MObject& attribute, SlotHead* slot) {
  return pullTop(fNode, attrOf(attribute), static_cast<Slot*>(slot));
}

MDataHandle MDataBlock::inputValueSlow(const MObject& attribute, MStatus* ReturnStatus) {
  // The node's slots may have moved since the block saw them: see them again.
  if (!fKept && fNode && fGeneration != gStorageGeneration) Access::seeSlots(*this);
  AttrDef* a = attrOf(attribute);
  if (a && fType && a->plainType == fType) {  // a plain attribute of the node's own type: evaluate in place
    Slot* s = &fNode->slots[static_cast<std::size_t>(a->plainSlot)];
    if (s->flags & (Slot::kDirty | Slot::kHasSource)) s = pullTop(fNode, a, s);
    if (ReturnStatus) *ReturnStatus = MS::kSuccess;
    return MDataHandle(s, a, fNode, a->plainNumber && s->tag == Value::Double ? &s->u.d : nullptr, false,
                       a->plainNumber == ObjectHead::kFloats, true);
  }
  Slot* s;
  if (fKept || !(s = topSlot(fNode, a)) || !isPlainTop(a)) return attributeHandle(*this, a, false, ReturnStatus);
  // A dirty or connected plain value evaluates; a clean, unconnected one is read as it is.
  if (s->flags & (Slot::kDirty | Slot::kHasSource)) s = pullTop(fNode, a, s);
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return Access::makeHandle(s, a, fNode, false);
}
MDataHandle MDataBlock::outputValue(const MPlug& plug, MStatus* ReturnStatus) {
  if (fKept) return keptHandle(*this, keyOf(plug), true, ReturnStatus);
  return outputHandle(fNode, keyOf(plug), ReturnStatus);
}
MDataHandle MDataBlock::outputValueSlow(const MObject& attribute, MStatus* ReturnStatus) {
  if (!fKept && fNode && fGeneration != gStorageGeneration) Access::seeSlots(*this);
  AttrDef* a = attrOf(attribute);
  if (!fKept) {
    Slot* s = topSlot(fNode, a);
    if (s && isPlainTop(a)) {
      if (ReturnStatus) *ReturnStatus = MS::kSuccess;
      return Access::makeHandle(s, a, fNode, true);
    }
  }
  return attributeHandle(*this, a, true, ReturnStatus);
}
MArrayDataHandle MDataBlock::inputArrayValue(const MPlug& plug, MStatus* ReturnStatus) {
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
  if (fKept) return keyOnNode(fNode, k) ? MStatus(MS::kSuccess) : MStatus(MS::kInvalidParameter);  // copies are clean
  Slot* s = keyOnNode(fNode, k) ? resolve(k, true) : nullptr;
  if (!s) return MS::kInvalidParameter;
  cleanSlot(s, k.attr());
  return MS::kSuccess;
}
MStatus MDataBlock::setClean(const MObject& attribute) {
  AttrDef* a = attrOf(attribute);
  return a ? setClean(plugOf(keyFor(fNode, a))) : MStatus(MS::kInvalidParameter);
}
bool MDataBlock::isClean(const MPlug& plug) {
  ContextScope scope(fKept ? fContext : MDGContext::fsNormal);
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
  return fKept ? fContext : MDGContext::current();
}
MStatus MDataBlock::setContext(const MDGContext& context) {
  // A block reads the context its evaluation runs in; it cannot be moved to another.
  if (!context.isCurrent()) return MS::kInvalidParameter;
  fContext = context;
  return MS::kSuccess;
}

// ---- MDataHandle

bool MDataHandle::isNumeric() const { return fAttr && (fAttr->isNumericLike() || fAttr->akind == AttrKind::Numeric); }
bool MDataHandle::isGeneric(bool& isNumericOut, bool& isNull) const {
  isNumericOut = fSlot && fSlot->tag != Value::Data && fSlot->tag != Value::None;
  isNull = !fSlot || fSlot->tag == Value::None;
  return fAttr && fAttr->akind == AttrKind::Generic;
}
MFnNumericData::Type MDataHandle::numericType() const { return fAttr ? fAttr->numeric : MFnNumericData::kInvalid; }
MFnData::Type MDataHandle::type() const {
  if (!fAttr) return MFnData::kInvalid;
  if (fAttr->akind == AttrKind::Matrix) return MFnData::kMatrix;
  if (fAttr->akind == AttrKind::Typed) {
    DataObj* d = fSlot ? fSlot->data() : nullptr;
    return d ? d->dataType : fAttr->dataType;
  }
  return fAttr->isNumericLike() ? MFnData::kNumeric : MFnData::kInvalid;
}
MTypeId MDataHandle::typeId() const {
  DataObj* d = fSlot ? fSlot->data() : nullptr;
  if (d && d->dataType == MFnData::kPlugin) return MTypeId(static_cast<PluginData*>(d)->type->id);
  return MTypeId();
}
MObject MDataHandle::attribute() { return toMObject(fAttr); }
MObject MDataHandle::data() { return toMObject(fSlot ? fSlot->data() : nullptr); }

bool& MDataHandle::asBool() const {
  if (fSlot && fSlot->tag == Value::Bool) return fSlot->u.b;
  return scratch<bool>() = fSlot && fSlot->asBool();
}
char& MDataHandle::asChar() const { return scratch<char>() = static_cast<char>(fSlot ? fSlot->asInt() : 0); }
unsigned char& MDataHandle::asUChar() const {
  return scratch<unsigned char>() = static_cast<unsigned char>(fSlot ? fSlot->asInt() : 0);
}
short& MDataHandle::asShort() const { return scratch<short>() = static_cast<short>(fSlot ? fSlot->asInt() : 0); }
int& MDataHandle::asInt() const { return scratch<int>() = static_cast<int>(fSlot ? fSlot->asInt() : 0); }
void*& MDataHandle::asAddr() const { return scratch<void*>() = nullptr; }
float& MDataHandle::asFloat() const {
  return scratch<float>() = static_cast<float>(fSlot ? fSlot->asDouble() : 0.0);
}
double& MDataHandle::slowDouble(Slot* slot) {
  if (slot && slot->tag == Value::Double) return slot->u.d;
  return scratch<double>() = slot ? slot->asDouble() : 0.0;
}
MDistance MDataHandle::asDistance() const { return MDistance(fSlot ? fSlot->asDouble() : 0.0); }
MAngle MDataHandle::asAngle() const { return MAngle(fSlot ? fSlot->asDouble() : 0.0); }
MTime MDataHandle::asTime() const {
  MTime t;
  if (fSlot && fSlot->tag == Value::Time) Access::fTicks(t) = fSlot->u.i;
  else if (fSlot) t = MTime(fSlot->asDouble(), MTime::uiUnit());
  return t;
}
int2& MDataHandle::asInt2() const {
  if (fSlot && fSlot->tag == Value::Pair) return fSlot->u.pair;
  int2& s = scratch<int2>();
  s[0] = s[1] = 0;
  return s;
}
float3& MDataHandle::asFloat3() const {
  float3& out = scratch<float3>();
  for (int i = 0; i < 3; ++i)
    out[i] = fSlot && fSlot->children && fAttr && i < static_cast<int>(fAttr->children.size())
                 ? static_cast<float>(fSlot->children[i].asDouble())
                 : 0.0f;
  return out;
}
double3& MDataHandle::asDouble3() const {
  double3& out = scratch<double3>();
  for (int i = 0; i < 3; ++i)
    out[i] = fSlot && fSlot->children && fAttr && i < static_cast<int>(fAttr->children.size())
                 ? fSlot->children[i].asDouble()
                 : 0.0;
  return out;
}
MVector& MDataHandle::asVector() const {
  const double3& d = asDouble3();
  return scratch<MVector>() = MVector(d[0], d[1], d[2]);
}
MFloatVector& MDataHandle::asFloatVector() const {
  const double3& d = asDouble3();
  return scratch<MFloatVector>() = MFloatVector(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
}
MMatrix& MDataHandle::asMatrix() const {
  DataObj* d = fSlot ? dataOf(*fSlot, MFnData::kMatrix) : nullptr;
  if (!d) return scratch<MMatrix>() = MMatrix();
  if (fWritable && d->refs.load() > 1) {  // copy on write: the value may be shared
    auto* copy = static_cast<MatrixData*>(d->clone());
    fSlot->setData(copy);
    d = copy;
  }
  return static_cast<MatrixData*>(d)->m;
}
MString& MDataHandle::asString() const {
  DataObj* d = fSlot ? dataOf(*fSlot, MFnData::kString) : nullptr;
  if (!d) return scratch<MString>() = MString();
  return static_cast<StringData*>(d)->text;
}
MObject MDataHandle::asMesh() const { return toMObject(fSlot ? dataOf(*fSlot, MFnData::kMesh) : nullptr); }
MObject MDataHandle::asNurbsCurve() const { return toMObject(fSlot ? dataOf(*fSlot, MFnData::kNurbsCurve) : nullptr); }
MPxData* MDataHandle::asPluginData() const {
  DataObj* d = fSlot ? dataOf(*fSlot, MFnData::kPlugin) : nullptr;
  return d ? static_cast<PluginData*>(d)->user : nullptr;
}

namespace {
void setNumber(const MDataHandle& h, double v) {
  Slot* s = Access::fSlot(const_cast<MDataHandle&>(h));
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  if (!s || !a) return;
  if (!(a->isNumericLike() || a->akind == AttrKind::Generic)) {
    reportWrongType(h, "a number");
    return;
  }
  if (a->akind == AttrKind::Generic)
    s->setDouble(v);
  else
    storeNumber(a, *s, v);
}
void setTuple(const MDataHandle& h, const double* v, int n) {
  Slot* s = Access::fSlot(const_cast<MDataHandle&>(h));
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  if (!s || !a || !s->children || static_cast<int>(a->children.size()) != n) {
    reportWrongType(h, "a tuple");
    return;
  }
  for (int i = 0; i < n; ++i) storeNumber(a->children[i], s->children[i], v[i]);
}
MStatus setDataValue(const MDataHandle& h, DataObj* d) {
  Slot* s = Access::fSlot(const_cast<MDataHandle&>(h));
  const AttrDef* a = Access::fAttr(const_cast<MDataHandle&>(h));
  if (!s || !a) return MS::kInvalidParameter;
  Value v;
  if (d) v.setData(d);
  if (!accepts(a, v)) {
    reportWrongType(h, "this data");
    return MS::kInvalidParameter;
  }
  s->Value::operator=(v);
  return MS::kSuccess;
}
}  // namespace

void MDataHandle::set(bool value) { setNumber(*this, value ? 1.0 : 0.0); }
void MDataHandle::set(char value) { setNumber(*this, value); }
void MDataHandle::set(short value) { setNumber(*this, value); }
void MDataHandle::set(int value) { setNumber(*this, value); }
void MDataHandle::set(float value) { setNumber(*this, value); }
void MDataHandle::setNumberSlow(Slot* slot, AttrDef* attr, NodeRec* node, double value) {
  setNumber(Access::makeHandle(slot, attr, node, true), value);
}
void MDataHandle::set(const MMatrix& value) {
  auto* m = new MatrixData;
  m->m = value;
  Ref<DataObj> hold(m);
  setDataValue(*this, m);
}
void MDataHandle::set(int value1, int value2) {
  if (fSlot && fAttr && fAttr->numeric == MFnNumericData::k2Int) {
    fSlot->setPair(value1, value2);
    return;
  }
  const double v[2] = {static_cast<double>(value1), static_cast<double>(value2)};
  setTuple(*this, v, 2);
}
void MDataHandle::set(double value1, double value2, double value3) {
  const double v[3] = {value1, value2, value3};
  setTuple(*this, v, 3);
}
void MDataHandle::set(float value1, float value2, float value3) { set(double(value1), double(value2), double(value3)); }
void MDataHandle::set(const MVector& value) { set(value.x, value.y, value.z); }
void MDataHandle::set(const MFloatVector& value) { set(value.x, value.y, value.z); }
void MDataHandle::set(const MDistance& value) { setNumber(*this, value.as(MDistance::kCentimeters)); }
void MDataHandle::set(const MAngle& value) { setNumber(*this, value.asRadians()); }
void MDataHandle::set(const MTime& value) {
  if (fAttr && fAttr->akind == AttrKind::Unit && fAttr->unit == MFnUnitAttribute::kTime && fSlot)
    fSlot->setTicks(Access::fTicks(const_cast<MTime&>(value)));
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
  DataTypeRec* t = findDataType(data->typeId().id());
  if (!t) {
    reportWrongType(*this, "data of an unregistered type");
    return MS::kInvalidParameter;
  }
  // The handle takes ownership of the object, as the data block would.
  auto* d = new PluginData(t);
  d->user = data;
  Ref<DataObj> hold(d);
  return setDataValue(*this, d);
}
MStatus MDataHandle::copy(const MDataHandle& src) {
  if (!fSlot || !src.fSlot) return MS::kInvalidParameter;
  copyConverted(fSlot, fAttr, src.fSlot, src.fAttr, fNode ? fNode->type : nullptr);
  return MS::kSuccess;
}
void MDataHandle::setCleanSlow(Slot* slot, AttrDef* attr) {
  if (slot && attr) cleanSlot(slot, attr);
}
MDataHandle MDataHandle::child(const MPlug& plug) { return child(plug.attribute()); }
MDataHandle MDataHandle::child(const MObject& attribute) {
  AttrDef* c = attrOf(attribute);
  if (!fSlot || !c || c->parent != fAttr || !fSlot->children) return MDataHandle();
  Slot* s = &fSlot->children[c->childIndex];
  return Access::makeHandle(s, c, fNode, fWritable);
}

// ---- MArrayDataHandle
MArrayDataHandle::MArrayDataHandle()
    : fPosition(0),
      fCount(0),
      fOutput(false),
      fDoubles(false),
      fFloat(false),
      fLeaves(false),
      fLive(0),
      fFirst(nullptr),
      fGeneration(0) {}
MArrayDataHandle::MArrayDataHandle(const MDataHandle& in, MStatus* ReturnStatus)
    : fArray(in),
      fPosition(0),
      fCount(0),
      fOutput(Access::fWritable(const_cast<MDataHandle&>(in))),
      fDoubles(false),
      fFloat(false),
      fLeaves(false),
      fLive(0),
      fFirst(nullptr),
      fGeneration(0) {
  seeElements(*this);
  const AttrDef* a = Access::fAttr(fArray);
  Slot* s = Access::fSlot(fArray);
  fCount = s && s->elements ? static_cast<unsigned int>(s->elements->size()) : 0u;
  setStatus(ReturnStatus, Access::fSlot(fArray) && a && a->array ? MS::kSuccess : MS::kInvalidParameter);
}
MArrayDataHandle::MArrayDataHandle(const MArrayDataHandle& other) = default;
MArrayDataHandle& MArrayDataHandle::operator=(const MArrayDataHandle& other) = default;

namespace {
Elements* elementsOf(MDataHandle& array) {
  Slot* s = Access::fSlot(array);
  return s && s->elements ? s->elements.get() : nullptr;
}
}  // namespace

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
  Elements* v = elementsOf(fArray);
  if (!v || fPosition >= v->size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MDataHandle();
  }
  setStatus(ReturnStatus, MS::kSuccess);
  return Access::makeHandle(&(*v)[fPosition].slot, Access::fAttr(fArray), Access::fNode(fArray), true);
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
  if (!v || fPosition + 1 >= v->size()) {
    if (v && fPosition < v->size()) ++fPosition;
    return MS::kFailure;
  }
  ++fPosition;
  return MS::kSuccess;
}
unsigned int MArrayDataHandle::elementCount(MStatus* ReturnStatus) {
  Elements* v = elementsOf(fArray);
  setStatus(ReturnStatus, Access::fSlot(fArray) ? MS::kSuccess : MS::kInvalidParameter);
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
  return static_cast<unsigned int>((*v)[fPosition].logical);
}
MStatus MArrayDataHandle::jumpToElement(unsigned int index) {
  Elements* v = elementsOf(fArray);
  if (!v) return MS::kInvalidParameter;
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
MStatus MArrayDataHandle::setClean() {
  Slot* s = Access::fSlot(fArray);
  if (!s) return MS::kInvalidParameter;
  s->flags &= ~Slot::kDirty;
  return MS::kSuccess;
}
MStatus MArrayDataHandle::setAllClean() {
  Slot* s = Access::fSlot(fArray);
  if (!s) return MS::kInvalidParameter;
  cleanSlot(s, Access::fAttr(fArray));
  return MS::kSuccess;
}
MArrayDataBuilder MArrayDataHandle::builder(MStatus* ReturnStatus) {
  MStatus s;
  MArrayDataBuilder b(Access::fAttr(fArray) ? toMObject(Access::fAttr(fArray)) : MObject(), 0, &s);
  B(Access::fImpl(b))->node = Access::fNode(fArray);
  B(Access::fImpl(b))->array = Access::fSlot(fArray);
  setStatus(ReturnStatus, Access::fSlot(fArray) ? s : MStatus(MS::kInvalidParameter));
  return b;
}
MStatus MArrayDataHandle::set(const MArrayDataBuilder& builder) {
  BuilderImpl* b = B(Access::fImpl(const_cast<MArrayDataBuilder&>(builder)));
  Slot* arr = Access::fSlot(fArray);
  if (!b || !arr || b->attr != Access::fAttr(fArray)) return MS::kInvalidParameter;
  NodeRec* node = Access::fNode(fArray);
  if (!arr->elements) arr->elements.reset(new Elements);
  auto& v = *arr->elements;
  for (int l : b->removed)
    v.erase(std::remove_if(v.begin(), v.end(), [l](const Element& e) { return e.logical == l; }), v.end());
  for (auto& [l, slot] : b->pending) {
    Slot* dst = elementSlot(arr, node ? node->type : nullptr, b->attr, l, true);
    *dst = std::move(*slot);  // its flags with it, dirty ones too
  }
  if (!b->pending.empty()) dirtMaySpread();
  b->pending.clear();
  b->removed.clear();
  b->array = arr;
  fCount = static_cast<unsigned int>(v.size());
  return MS::kSuccess;
}

// ---- MArrayDataBuilder
MArrayDataBuilder::MArrayDataBuilder() : fImpl(new BuilderImpl) {}
MArrayDataBuilder::MArrayDataBuilder(const MObject& attribute, unsigned int, MStatus* ReturnStatus)
    : fImpl(new BuilderImpl) {
  B(fImpl)->attr = attrOf(attribute);
  setStatus(ReturnStatus, B(fImpl)->attr && B(fImpl)->attr->array ? MS::kSuccess : MS::kInvalidParameter);
}
MArrayDataBuilder::MArrayDataBuilder(MDataBlock* block, const MObject& attribute, unsigned int numElements,
                                     MStatus* ReturnStatus)
    : MArrayDataBuilder(attribute, numElements, ReturnStatus) {
  if (block && B(fImpl)->attr) {
    MDataHandle h = block->outputValue(attribute);
    B(fImpl)->node = Access::fNode(h);
    B(fImpl)->array = Access::fSlot(h);
  }
}
MArrayDataBuilder::MArrayDataBuilder(const MArrayDataBuilder& other) : fImpl(other.fImpl) { ++B(fImpl)->refs; }
MArrayDataBuilder::~MArrayDataBuilder() {
  if (--B(fImpl)->refs == 0) delete B(fImpl);
}
MArrayDataBuilder& MArrayDataBuilder::operator=(const MArrayDataBuilder& other) {
  ++B(other.fImpl)->refs;
  if (--B(fImpl)->refs == 0) delete B(fImpl);
  fImpl = other.fImpl;
  return *this;
}
namespace {
int lastIndex(BuilderImpl* b) {
  int last = -1;
  if (b->array && b->array->elements && !b->array->elements->empty()) last = b->array->elements->back().logical;
  if (!b->pending.empty()) last = std::max(last, b->pending.rbegin()->first);
  return last;
}
}  // namespace
MDataHandle MArrayDataBuilder::addElement(unsigned int index, MStatus* ReturnStatus) {
  BuilderImpl* b = B(fImpl);
  if (!b->attr || index > 0x7fffffffu) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MDataHandle();
  }
  const int l = static_cast<int>(index);
  b->removed.erase(l);
  if (b->array && b->pending.find(l) == b->pending.end()) {
    if (Slot* s = elementSlot(b->array, nullptr, b->attr, l, false)) {
      setStatus(ReturnStatus, MS::kSuccess);
      return Access::makeHandle(s, b->attr, b->node, true);
    }
  }
  auto& slot = b->pending[l];
  if (!slot) {
    slot.reset(new Slot);
    Slot tmp;
    Slot* made = elementSlot(&tmp, b->node ? b->node->type : nullptr, b->attr, 0, true);
    *slot = std::move(*made);
  }
  setStatus(ReturnStatus, MS::kSuccess);
  return Access::makeHandle(slot.get(), b->attr, b->node, true);
}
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
  if (b->pending.erase(l)) return MS::kSuccess;
  if (b->array && elementSlot(b->array, nullptr, b->attr, l, false)) {
    b->removed.insert(l);
    return MS::kSuccess;
  }
  return MS::kInvalidParameter;
}
unsigned int MArrayDataBuilder::elementCount(MStatus* ReturnStatus) const {
  BuilderImpl* b = B(fImpl);
  setStatus(ReturnStatus, MS::kSuccess);
  std::size_t n = b->array && b->array->elements ? b->array->elements->size() : 0;
  for (const auto& p : b->pending)
    if (!(b->array && elementSlot(b->array, nullptr, b->attr, p.first, false))) ++n;
  return static_cast<unsigned int>(n - b->removed.size());
}
MStatus MArrayDataBuilder::growArray(unsigned int) { return MS::kSuccess; }
MStatus MArrayDataBuilder::setGrowSize(unsigned int) { return MS::kSuccess; }
