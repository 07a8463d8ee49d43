// Counted objects, object handles and values.
#include <cmath>
#include <mutex>

#include <maya/MObject.h>
#include <maya/MObjectHandle.h>
#include <maya/MPxData.h>

#include "Internal.h"

namespace mstandin {

std::uint64_t gStorageGeneration = 1;
std::uint64_t gDirtEpoch = 1;

ObjectHead::~ObjectHead() {}

// The weak block may outlive the object. Its pointer is cleared before the object gives up its own
// count, so handles that still hold the block read null, not a dangling address. An object that
// was never given a handle has no block.
Object::~Object() {
  WeakBlock* w = weak.load();
  if (w) {
    w->object.store(nullptr);
    releaseWeak(w);
  }
}

// Attribute definitions live for the process (the arena holds them), so
// their handles count nothing: a walk over plugs copies attribute handles by
// the thousand, and each count is an atomic operation.
void retain(Object* object) {
  if (object->kind != Object::Kind::Attribute) object->refs.fetch_add(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
// acquire-release order makes other threads' writes to the object visible before it is deleted.
// Attributes skip the count here just as in retain, which keeps the two balanced.
void release(Object* object) {
  if (object->kind != Object::Kind::Attribute && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete object;
}

// Makes the block on first demand, so an object has at most one. The returned pointer carries no
// count for the caller, who must add one to keep it.
WeakBlock* weakOf(Object* object) {
  WeakBlock* w = object->weak.load();
  if (w) return w;
  auto* fresh = new WeakBlock;
  fresh->object.store(object);
  // If another thread installs its block first, the exchange fails and loads that block into w.
  // The fresh one is then dropped and both callers share the winner's.
  if (object->weak.compare_exchange_strong(w, fresh)) return fresh;
  delete fresh;
  return w;
}

void releaseWeak(WeakBlock* block) {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

// The result owns a count of its own; null gives a null MObject.
MObject toMObject(Object* object) {
  MObject o;
  if (object) {
    retain(object);
    Access::fObject(o) = object;
  }
  return o;
}

// Copies only the payload into a new object. Count and weak block stay with the source, so handles
// to the source do not follow the clone.
DataObj* MatrixData::clone() const {
  auto* c = new MatrixData;
  c->m = m;
  return c;
}
DataObj* StringData::clone() const {
  auto* c = new StringData;
  c->text = text;
  return c;
}
DataObj* NumericData::clone() const {
  auto* c = new NumericData;
  c->numeric = numeric;
  for (int i = 0; i < 4; ++i) c->values[i] = values[i];
  return c;
}

double Value::asDouble() const {
  switch (tag) {
    case Bool: return u.b ? 1.0 : 0.0;
    case Int: return static_cast<double>(u.i);
    case Double: return u.d;
    case Time: return static_cast<double>(u.i);
    // A pair reads as its first number: (3, 7) gives 3.0.
    case Pair: return static_cast<double>(u.pair[0]);
    default: return 0.0;
  }
}

std::int64_t Value::asInt() const {
  switch (tag) {
    case Bool: return u.b ? 1 : 0;
    case Int:
    case Time: return u.i;
    // The cast truncates toward zero, so -2.7 gives -2. NaN and the infinities have no integer
    // value and give 0.
    case Double: return std::isfinite(u.d) ? static_cast<std::int64_t>(u.d) : 0;
    case Pair: return u.pair[0];
    default: return 0;
  }
}

// No conversion between tags: Int 1 and Double 1.0 differ. A Double holding NaN differs even from
// itself.
bool Value::operator==(const Value& o) const {
  if (tag != o.tag) return false;
  switch (tag) {
    case None: return true;
    case Bool: return u.b == o.u.b;
    case Int:
    case Time: return u.i == o.u.i;
    case Pair: return u.pair[0] == o.u.pair[0] && u.pair[1] == o.u.pair[1];
    case Double: return u.d == o.u.d;
    // Data compares by identity, so a clone is unequal to its source even with the same contents.
    case Data: return u.data == o.u.data;
  }
  return false;
}

}  // namespace mstandin

using mstandin::Access;

// ---- MObject
MObject MObject::kNullObj;
MObject::MObject() : fObject(nullptr) {}
MObject::MObject(const MObject& other) : fObject(other.fObject) {
  if (fObject) mstandin::retain(static_cast<mstandin::Object*>(fObject));
}
// Takes over the source's count; the source is nulled so that its destructor releases nothing.
MObject::MObject(MObject&& other) noexcept : fObject(other.fObject) { other.fObject = nullptr; }
MObject::~MObject() {
  if (fObject) mstandin::release(static_cast<mstandin::Object*>(fObject));
}
MObject& MObject::operator=(const MObject& other) {
  // Retaining first keeps the object alive on self-assignment, when this handle may hold its last
  // count.
  if (other.fObject) mstandin::retain(static_cast<mstandin::Object*>(other.fObject));
  if (fObject) mstandin::release(static_cast<mstandin::Object*>(fObject));
  fObject = other.fObject;
  return *this;
}
MObject& MObject::operator=(MObject&& other) noexcept {
  if (this != &other) {
    if (fObject) mstandin::release(static_cast<mstandin::Object*>(fObject));
    fObject = other.fObject;
    other.fObject = nullptr;
  }
  return *this;
}
bool MObject::hasFn(MFn::Type fs) const { return fObject && static_cast<mstandin::Object*>(fObject)->hasFn(fs); }
bool MObject::isNull() const { return fObject == nullptr; }
MFn::Type MObject::apiType() const { return fObject ? static_cast<mstandin::Object*>(fObject)->fnType : MFn::kInvalid; }
// Names only the broad kind, so it can be coarser than apiType, which gives the object's own
// fnType.
const char* MObject::apiTypeStr() const {
  if (!fObject) return "kInvalid";
  switch (fObject->kind) {
    case mstandin::Object::Kind::Node: return "kDependencyNode";
    case mstandin::Object::Kind::Attribute: return "kAttribute";
    case mstandin::Object::Kind::Data: return "kData";
    case mstandin::Object::Kind::Component: return "kComponent";
    case mstandin::Object::Kind::Plugin: return "kPlugin";
  }
  return "kInvalid";
}
bool MObject::operator==(const MObject& other) const { return fObject == other.fObject; }
bool MObject::operator!=(const MObject& other) const { return fObject != other.fObject; }

// ---- MObjectHandle
MObjectHandle::MObjectHandle() : fWeak(nullptr) {}
// fWeak must be null before the assignment, which releases whatever block it finds there.
MObjectHandle::MObjectHandle(const MObject& object) : fWeak(nullptr) { *this = object; }
MObjectHandle::MObjectHandle(const MObjectHandle& other) : fWeak(other.fWeak) {
  if (fWeak) fWeak->refs.fetch_add(1);
}
MObjectHandle::~MObjectHandle() {
  if (fWeak) mstandin::releaseWeak(fWeak);
}
MObjectHandle& MObjectHandle::operator=(const MObjectHandle& other) {
  if (other.fWeak) other.fWeak->refs.fetch_add(1);
  if (fWeak) mstandin::releaseWeak(fWeak);
  fWeak = other.fWeak;
  return *this;
}
// The handle counts the block, not the object, so it does not keep the object alive. The new count
// is taken before the old one is dropped, because both may be the same block.
MObjectHandle& MObjectHandle::operator=(const MObject& object) {
  mstandin::Object* o = mstandin::objectOf(object);
  mstandin::WeakBlock* w = nullptr;
  if (o) {
    w = mstandin::weakOf(o);
    w->refs.fetch_add(1);
  }
  if (fWeak) mstandin::releaseWeak(fWeak);
  fWeak = w;
  return *this;
}
MObject MObjectHandle::object() const {
  if (!isValid()) return MObject();
  return mstandin::toMObject(fWeak->object.load());
}
// The reference points into this handle: the next call overwrites it, and until then the cached
// MObject holds a count on the object.
const MObject& MObjectHandle::objectRef() const {
  fCache = object();
  return fCache;
}
bool MObjectHandle::isAlive() const { return fWeak && fWeak->object.load() != nullptr; }
// Stricter than isAlive: a node in the Deleted state that something still counts is alive but not
// valid, and object() returns null for it.
bool MObjectHandle::isValid() const {
  if (!isAlive()) return false;
  mstandin::Object* o = fWeak->object.load();
  if (o->kind == mstandin::Object::Kind::Node)
    return static_cast<mstandin::NodeRec*>(o)->state != mstandin::NodeState::Deleted;
  return true;
}
// Hashes the block's address, so handles to one object agree and the value stays the same after
// the object dies.
unsigned int MObjectHandle::hashCode() const {
  return fWeak ? static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(fWeak) >> 4) : 0u;
}
// A handle that is empty or whose object is gone equals just the null MObject. The test is
// isAlive, so a handle to a node in the Deleted state still matches that node.
bool MObjectHandle::operator==(const MObject& object) const {
  return isAlive() ? fWeak->object.load() == mstandin::objectOf(object) : object.isNull();
}
// Compares blocks, so handles to two different objects stay unequal after both have died, though
// each then equals a null MObject.
bool MObjectHandle::operator==(const MObjectHandle& other) const { return fWeak == other.fWeak; }
bool MObjectHandle::operator!=(const MObject& object) const { return !(*this == object); }
bool MObjectHandle::operator!=(const MObjectHandle& other) const { return !(*this == other); }
