#pragma once
// The stand-in's private model: counted objects, values, slots, attribute
// definitions, node types and records, connections and the scene.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <maya/MBoundingBox.h>
#include <maya/MDGContext.h>
#include <maya/MFn.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MPxData.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPoint.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Access.h"

class MPxData;
class MPxCommand;

namespace mstandin {

// ---------------------------------------------------------------- objects

struct WeakBlock {
  std::atomic<int> refs{1};
  std::atomic<Object*> object{nullptr};
};

/// What an MObject counts: a node, an attribute, a data object, a component
/// or a plug-in record.
// The head is the first, polymorphic base of every object: an object's,
// its head's and (for attributes) its definition's addresses are one, which
// the inline reads of the headers rely on.
static_assert(std::is_polymorphic_v<ObjectHead>, "the head is a primary base");

struct Object : ObjectHead {
  Object(Kind k, MFn::Type t) : ObjectHead(k), fnType(t) {}
  ~Object() override;
  virtual bool hasFn(MFn::Type t) const { return t == fnType || t == MFn::kBase; }

  std::atomic<int> refs{0};
  MFn::Type fnType;
  std::atomic<WeakBlock*> weak{nullptr};
};

void retain(Object* object);
void release(Object* object);
WeakBlock* weakOf(Object* object);
void releaseWeak(WeakBlock* block);

/// An owning counted pointer.
template <typename T>
class Ref {
public:
  Ref() = default;
  Ref(T* p) : p_(p) {
    if (p_) retain(p_);
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~Ref() {
    if (p_) release(p_);
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

MObject toMObject(Object* object);
inline Object* objectOf(const MObject& object) {
  return static_cast<Object*>(Access::fObject(const_cast<MObject&>(object)));
}

// ---------------------------------------------------------------- data objects

struct DataObj : Object {
  DataObj(MFn::Type t, MFnData::Type dt) : Object(Kind::Data, t), dataType(dt) {}
  bool hasFn(MFn::Type t) const override { return t == fnType || t == MFn::kData || t == MFn::kBase; }
  /// A deep copy, for undo snapshots and explicit copies.
  virtual DataObj* clone() const = 0;
  MFnData::Type dataType;
};

struct MatrixData : DataObj {
  MatrixData() : DataObj(MFn::kMatrixData, MFnData::kMatrix) {}
  DataObj* clone() const override;
  MMatrix m;
};

template <typename T, MFn::Type FN, MFnData::Type DT>
struct ArrayData : DataObj {
  ArrayData() : DataObj(FN, DT) {}
  DataObj* clone() const override {
    auto* c = new ArrayData();
    c->v = v;
    return c;
  }
  std::vector<T> v;
};
using DoubleArrayData = ArrayData<double, MFn::kDoubleArrayData, MFnData::kDoubleArray>;
using IntArrayData = ArrayData<int, MFn::kIntArrayData, MFnData::kIntArray>;
using PointArrayData = ArrayData<MPoint, MFn::kPointArrayData, MFnData::kPointArray>;
using VectorArrayData = ArrayData<MVector, MFn::kVectorArrayData, MFnData::kVectorArray>;
using StringArrayData = ArrayData<MString, MFn::kStringArrayData, MFnData::kStringArray>;

struct StringData : DataObj {
  StringData() : DataObj(MFn::kStringData, MFnData::kString) {}
  DataObj* clone() const override;
  MString text;
};

struct NumericData : DataObj {
  NumericData() : DataObj(MFn::kNumericData, MFnData::kNumeric) {}
  DataObj* clone() const override;
  MFnNumericData::Type numeric = MFnNumericData::kInvalid;
  double values[4] = {0, 0, 0, 0};
};

/// The vertex count of each polygon and the polygons' vertex indices in order.
struct MeshTopology {
  std::vector<int> counts, connects;
};

/// A polygon mesh: object-space points (w = 1), its topology, and the world
/// matrix that a shape's worldMesh[0] carries. Points and topology are shared
/// between data objects and copied on the first write.
struct MeshData : DataObj {
  MeshData();
  DataObj* clone() const override;
  /// Mesh data takes the mesh function set, as in Maya.
  bool hasFn(MFn::Type t) const override { return t == MFn::kMesh || DataObj::hasFn(t); }
  const std::vector<MPoint>& points() const { return *pts; }
  const MeshTopology& topology() const { return *topo; }
  std::vector<MPoint>& writablePoints();
  MeshTopology& writableTopology();
  /// Takes new points, sharing nothing with other data objects.
  void setPoints(std::vector<MPoint> points);
  /// Replaces every point with `count` points from `from`: in place when no
  /// other data object shares the points and the count is unchanged.
  void assignPoints(const MPoint* from, std::size_t count);
  /// kInvalidParameter with a reason when the counts do not sum to the
  /// connects or a vertex index is out of range.
  MStatus check() const;
  /// x, y, z per point as floats, valid until the points change.
  const float* rawPoints();
  std::shared_ptr<std::vector<MPoint>> pts;
  std::shared_ptr<MeshTopology> topo;
  bool hasMatrix = false;
  MMatrix matrix;
  std::vector<float> raw;
  bool rawValid = false;
};

/// An open curve of degree 1 or 3: its control vertices, uniform knots.
struct CurveData : DataObj {
  CurveData() : DataObj(MFn::kNurbsCurveData, MFnData::kNurbsCurve) {}
  DataObj* clone() const override;
  bool hasFn(MFn::Type t) const override { return t == MFn::kNurbsCurve || DataObj::hasFn(t); }
  std::vector<MPoint> cvs;
  int degree = 1;
  bool hasMatrix = false;
  MMatrix matrix;
};

/// Components addressed by one index: vertices, edges, faces or CVs.
struct ComponentObj : Object {
  explicit ComponentObj(MFn::Type t) : Object(Kind::Component, t) {}
  bool hasFn(MFn::Type t) const override {
    return t == fnType || t == MFn::kComponent || t == MFn::kSingleIndexedComponent || t == MFn::kBase;
  }
  std::vector<int> elements;  // in insertion order; merged lists are sorted and unique
  bool complete = false;
  int completeCount = 0;
};

struct DataTypeRec;

/// A value of a plug-in data type: the user object made by its creator.
struct PluginData : DataObj {
  explicit PluginData(DataTypeRec* type);
  ~PluginData() override;
  DataObj* clone() const override;
  DataTypeRec* type;
  MPxData* user = nullptr;
};

// ---------------------------------------------------------------- values

/// A slot's value: nothing, a number, an int pair, a time in ticks, or a
/// shared data object (matrices, arrays, strings, plug-in data). The value
/// lives in the head it shares with a slot; a value's copy or assignment
/// carries no slot state, a move carries it along (a slot moved whole).
class Value : public SlotHead {
public:
  Value() { u.i = 0; }
  Value(const Value& o) : SlotHead() {
    tag = o.tag;
    u = o.u;
    if (tag == Data && u.data) retain(u.data);
  }
  Value(Value&& o) noexcept : SlotHead() {
    tag = o.tag;
    u = o.u;
    flags = o.flags;
    busy = o.busy;
    failedPass = o.failedPass;
    o.tag = None;
  }
  ~Value() { reset(); }
  Value& operator=(const Value& o) {
    if (this != &o) {
      if (o.tag == Data && o.u.data) retain(o.u.data);
      reset();
      tag = o.tag;
      u = o.u;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      reset();
      tag = o.tag;
      u = o.u;
      o.tag = None;
    }
    return *this;
  }
  void reset() {
    if (tag == Data && u.data) release(u.data);
    tag = None;
    u.i = 0;
  }
  void setBool(bool v) { reset(); tag = Bool; u.i = 0; u.b = v; }
  void setInt(std::int64_t v) { reset(); tag = Int; u.i = v; }
  void setPair(int a, int b) { reset(); tag = Pair; u.pair[0] = a; u.pair[1] = b; }
  void setDouble(double v) { reset(); tag = Double; u.d = v; }
  void setTicks(std::int64_t v) { reset(); tag = Time; u.i = v; }
  void setData(DataObj* d) {
    if (d) retain(d);
    reset();
    tag = Data;
    u.data = d;
  }
  Tag kind() const { return tag; }
  double asDouble() const;
  std::int64_t asInt() const;
  bool asBool() const { return asInt() != 0 || (tag == Double && u.d != 0.0); }
  DataObj* data() const { return tag == Data ? u.data : nullptr; }
  bool operator==(const Value& o) const;
};

// ---------------------------------------------------------------- slot storage

/// A vector whose every change of shape (growth, removal, a swap, its end)
/// counts in gStorageGeneration, so that handles holding a pointer into it
/// know when to look again. Reads and writes of the items change nothing.
template <typename T>
class TrackedVector {
public:
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;
  TrackedVector() = default;
  explicit TrackedVector(std::size_t n) : v_(n) {}
  TrackedVector(TrackedVector&& o) noexcept : v_(std::move(o.v_)) { moved(); }
  TrackedVector& operator=(TrackedVector&& o) noexcept {
    v_ = std::move(o.v_);
    moved();
    return *this;
  }
  ~TrackedVector() { moved(); }
  void swap(TrackedVector& o) noexcept {
    v_.swap(o.v_);
    moved();
  }

  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  T& operator[](std::size_t i) { return v_[i]; }
  const T& operator[](std::size_t i) const { return v_[i]; }
  T& back() { return v_.back(); }
  const T& back() const { return v_.back(); }
  iterator begin() { return v_.begin(); }
  iterator end() { return v_.end(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }

  void reserve(std::size_t n) {
    v_.reserve(n);
    moved();
  }
  void resize(std::size_t n) {
    v_.resize(n);
    moved();
  }
  void push_back(T&& item) {
    v_.push_back(std::move(item));
    moved();
  }
  template <typename... A>
  T& emplace_back(A&&... args) {
    T& made = v_.emplace_back(std::forward<A>(args)...);
    moved();
    return made;
  }
  void pop_back() {
    v_.pop_back();
    moved();
  }
  iterator insert(const_iterator at, T&& item) {
    iterator it = v_.insert(at, std::move(item));
    moved();
    return it;
  }
  iterator erase(const_iterator at) {
    iterator it = v_.erase(at);
    moved();
    return it;
  }
  iterator erase(const_iterator first, const_iterator last) {
    iterator it = v_.erase(first, last);
    moved();
    return it;
  }

private:
  static void moved() { ++gStorageGeneration; }
  std::vector<T> v_;
};

// ---------------------------------------------------------------- slots

struct Element;
struct ElementList;
struct Connection;

/// The stored state of one plug: its value, flags (in the head), and for
/// compounds the children, for arrays the existing elements sorted by
/// logical index.
struct Slot : Value {
  Slot() = default;
  Slot(Slot&&) noexcept = default;
  Slot& operator=(Slot&& o) noexcept;
  bool dirty() const { return flags & kDirty; }

  Connection* source = nullptr;  // the connection into this plug (kHasSource set with it)
  std::unique_ptr<Slot[]> children;
  std::unique_ptr<ElementList> elements;
};

struct Element {
  int logical;
  Slot slot;
};
/// Counts every change that may leave a slot dirty or connected where it was
/// not, or add an array element. An array whose elements a full look found
/// all clean and unconnected needs no new look while the count stays.
extern std::uint64_t gDirtEpoch __attribute__((visibility("hidden")));
inline void dirtMaySpread() { ++gDirtEpoch; }

/// An array's elements, sorted by logical index.
struct ElementList : TrackedVector<Element> {
  std::uint64_t quietAt = 0;  // gDirtEpoch when every element was last seen clean and unconnected
};

inline Slot& Slot::operator=(Slot&& o) noexcept {
  Value::operator=(std::move(o));
  flags = o.flags;
  busy = o.busy;
  failedPass = o.failedPass;
  source = o.source;
  children = std::move(o.children);
  elements = std::move(o.elements);
  return *this;
}
using Elements = ElementList;
using Slots = TrackedVector<Slot>;
/// Dynamic attributes' slots: added and removed at the end only, so that the
/// others never move.
using DynamicSlots = std::deque<Slot>;

// Inline reads step through slots and elements by these sizes, and take a
// slot's head for the slot itself.
static_assert(sizeof(Slot) == kSlotSize && sizeof(Element) == kElementSize, "slot sizes as the headers give them");
static_assert(!std::is_polymorphic_v<Slot> && std::is_standard_layout_v<SlotHead>, "a slot begins with its head");

// ---------------------------------------------------------------- attributes

struct NodeType;
struct NodeRec;

enum class AttrKind : std::uint8_t { Numeric, Enum, Unit, Typed, Matrix, Message, Compound, Generic };

struct AttrDef : Object {
  AttrDef(AttrKind k, MFn::Type t) : Object(Kind::Attribute, t), akind(k) {}
  // Definitions live for the process, side by side in large blocks: the
  // ten thousands a scene makes are neither scattered among the heap's
  // short-lived objects nor left behind as holes in it.
  static void* operator new(std::size_t size);
  static void operator delete(void*) noexcept {}
  bool hasFn(MFn::Type t) const override { return t == fnType || t == MFn::kAttribute || t == MFn::kBase; }
  bool isArray() const { return array; }
  bool isNumericLike() const {
    return akind == AttrKind::Numeric || akind == AttrKind::Enum || akind == AttrKind::Unit;
  }

  // What finding a plug by name and setting it read comes first, so that
  // it shares few cache lines: opening a scene of 10^5 attributes touches
  // each of them twice, and they no longer fit in the cache.
  std::string longName, shortName;
  // Attachment: to a type (static attributes) or one node (dynamic ones).
  NodeType* ownerType = nullptr;
  NodeRec* ownerNode = nullptr;
  AttrDef* parent = nullptr;
  int index = -1;  // position among the owner's attributes (children included)
  int slot = -1;   // position among top-level slots (top-level attributes only)
  AttrKind akind;
  // holdsDoubles(), once asked; atomic as a plug-in's threads may read handles.
  mutable std::atomic<std::int8_t> doublesMemo{-1};
  // For a plain attribute of its own type, once a propagation asked: 1 when
  // every target of its affects relations is plain (dirt from it is marks
  // alone), 2 otherwise; 0 not known yet. The relations are fixed once the
  // type's initialize has returned, before any node of it exists.
  std::int8_t plainRoute = 0;
  MFnNumericData::Type numeric = MFnNumericData::kInvalid;
  MFnUnitAttribute::Type unit = MFnUnitAttribute::kInvalid;
  MFnData::Type dataType = MFnData::kInvalid;
  unsigned int pluginTypeId = 0;
  bool readable = true, writable = true, connectable = true, storable = true, cached = true;
  bool array = false, keyable = false, hidden = false, channelBox = false, internal = false;
  bool indexMatters = true, usesArrayDataBuilder = false, affectsAppearance = false, worldSpace = false;
  bool usedAsColor = false, dynamic = false, builtin = false;
  MFnAttribute::DisconnectBehavior disconnect = MFnAttribute::kNothing;
  bool hasMin = false, hasMax = false, hasSoftMin = false, hasSoftMax = false;
  int childIndex = -1;
  Value def;
  double minValue = 0, maxValue = 0, softMin = 0, softMax = 0;
  std::string niceName;
  std::vector<std::pair<std::string, short>> fields;
  std::vector<AttrDef*> children;
};

/// True when the attribute's values are only ever doubles (a double or float
/// number, a distance or an angle); remembered on first use, as an attached
/// attribute's kind no longer changes.
inline bool holdsDoubles(const AttrDef* a) {
  std::int8_t memo = a->doublesMemo.load(std::memory_order_relaxed);
  if (memo < 0) {
    memo = (a->akind == AttrKind::Numeric &&
            (a->numeric == MFnNumericData::kDouble || a->numeric == MFnNumericData::kFloat)) ||
           (a->akind == AttrKind::Unit && a->unit != MFnUnitAttribute::kTime);
    a->doublesMemo.store(memo, std::memory_order_relaxed);
  }
  return memo != 0;
}

inline bool storesFloats(const AttrDef* a) { return a && a->numeric == MFnNumericData::kFloat; }

inline double* doubleIn(Slot* slot, const AttrDef* a) {
  if (!slot || slot->tag != Value::Double || !a) return nullptr;
  return holdsDoubles(a) ? &slot->u.d : nullptr;
}

/// Makes an attribute definition that lives for the process.
AttrDef* newAttribute(AttrKind kind, MFn::Type fnType, const MString& longName, const MString& shortName);
inline AttrDef* attrOf(const MObject& object) {
  Object* o = objectOf(object);
  return o && o->kind == Object::Kind::Attribute ? static_cast<AttrDef*>(o) : nullptr;
}
/// Clamps a numeric value to the attribute's hard limits.
double clampToLimits(const AttrDef* attr, double value);
/// Stores `value` into `slot` as the attribute's kind stores it (rounding
/// floats, truncating integers).
void storeNumber(const AttrDef* attr, Value& slot, double value);

// ---------------------------------------------------------------- node types

using BuiltinCompute = MStatus (*)(NodeRec* node, const MPlug& plug, MDataBlock& block);

enum class BaseKind : std::uint8_t { DG, DAG, Transform, Shape, Locator, GeometryFilter, Deformer };

struct PluginRec;

/// A number for each node type record ever made, from 1.
inline std::uint32_t newTypeSerial() {
  static std::uint32_t last = 0;
  return ++last;
}

struct NodeType {
  std::uint32_t serial = newTypeSerial();  // what an attribute's head names its type by
  std::string name;
  unsigned int id = 0;
  MPxNode::Type pxType = MPxNode::kDependNode;
  BaseKind base = BaseKind::DG;
  MFn::Type fnType = MFn::kPluginDependNode;
  std::vector<AttrDef*> attrs;     // every attribute, inherited ones first
  std::vector<AttrDef*> topLevel;  // top-level attributes in slot order
  std::vector<std::vector<AttrDef*>> affects;  // by attribute index, declaration order
  std::vector<char> affected;      // by attribute index: a target of some affects
  std::vector<char> plainAffects;  // by attribute index, filled on first use: 1 when every target is plain
  // By attribute index, the attributes (ascending indices) whose affects
  // relations name it: built on first use, dropped when a relation or an
  // attribute is added.
  std::vector<std::vector<int>> affectedBy;
  std::unordered_map<std::string, AttrDef*> byName;
  MCreatorFunction creator = nullptr;
  MInitializeFunction init = nullptr;
  MCreatorFunction uiCreator = nullptr;
  MCreateXformMatrixFunction xformCreator = nullptr;
  std::string classification;
  PluginRec* plugin = nullptr;
  std::vector<MFn::Type> alsoFn;  // further function-set types a built-in type answers
  bool builtinType = false;
  BuiltinCompute builtinCompute = nullptr;
  bool hasFn(MFn::Type t) const;
};

/// A number for each data type or command registration, from 1: their order.
inline std::uint64_t newRegistration() {
  static std::uint64_t last = 0;
  return ++last;
}

struct DataTypeRec {
  std::string name;
  unsigned int id = 0;
  MCreatorFunction creator = nullptr;
  MPxData::Type kind = MPxData::kData;
  PluginRec* plugin = nullptr;
  std::uint64_t order = newRegistration();
};

struct CommandRec {
  std::string name;
  MCreatorFunction creator = nullptr;
  MCreateSyntaxFunction syntax = nullptr;
  PluginRec* plugin = nullptr;
  std::uint64_t order = newRegistration();
};

/// Adds an attribute with its children to a type; kInvalidParameter when the
/// name is taken or the attribute is attached elsewhere.
MStatus addAttributeToType(NodeType* type, AttrDef* attr);
/// The built-in base type of a kind (its attributes come first in every type
/// derived from it).
NodeType* baseType(BaseKind kind);
/// Copies a parent type's attributes and affects relations into a new type.
void inheritType(NodeType* type, const NodeType* parent);
/// Makers of built-in attributes.
namespace attrs {
AttrDef* numeric(const char* longName, const char* shortName, MFnNumericData::Type type, double def);
AttrDef* compound(const char* longName, const char* shortName, std::vector<AttrDef*> children, bool array);
AttrDef* typed(const char* longName, const char* shortName, MFnData::Type type, bool array);
AttrDef* matrixAttr(const char* longName, const char* shortName, bool array);
/// A compound of three doubles, or of three unit values when `unit` is set.
AttrDef* vector3(const char* longName, const char* shortName, const char* names[3], const char* shorts[3], double def,
                 MFnUnitAttribute::Type unit);
void declareAffects(NodeType* type, AttrDef* from, AttrDef* to);
}  // namespace attrs
/// Registers the built-in node types and makes the default nodes (time1,
/// initialShadingGroup); the matrix node types come with `loadPlugin matrixNodes`.
void registerBuiltinTypes();
void createDefaultNodes();
void registerMatrixNodeTypes();
NodeType* findType(const std::string& name);
NodeType* findType(unsigned int id);
DataTypeRec* findDataType(unsigned int id);
DataTypeRec* findDataType(const std::string& name);

// ---------------------------------------------------------------- nodes

enum class NodeState : std::uint8_t { Pending, Live, Deleted };

struct Connection;
struct PlugKey;

struct DrawState;

/// What a scene file said of a node whose type is not registered (its
/// plug-in is not loaded): kept as read and saved back unchanged.
/// A node that a kept statement names: as the statement wrote it (its path
/// or name), and which node that was, by serial. Saving writes the node's
/// name of the moment, so that a rename or a move loses nothing.
struct KeptRef {
  std::string written;
  std::uint64_t serial = 0;
};
/// A statement kept as read: .oma text from its command name, or a whole
/// .omb record.
struct KeptStatement {
  std::string text;
  std::vector<KeptRef> refs;  // saved while every node it names remains
};
struct UnknownNode {
  std::string type, parent;  // as the file named them (the parent: when it was not found)
  bool binary = false;       // the form of its statements
  std::vector<KeptStatement> statements;  // in file order
  std::vector<std::pair<std::string, std::string>> plugins;  // the file's plug-ins not loaded: name, version
};
/// A connection a scene file made to or from unknown nodes, kept as read.
struct UnknownConnection {
  KeptStatement statement;
  bool binary = false;
  std::size_t before = 0;  // the scene's connections that preceded it when it was read
};

/// The names of one node's dynamic attributes, long and (where it differs)
/// short, children's too: an open-addressed table of the attributes
/// themselves, 16 bytes an entry, so that a lookup of tens of thousands of
/// names reads one entry and, on a match, the attribute it names.
class DynamicNames {
public:
  AttrDef* find(const std::string& name) const;
  /// Enters `a` under its long name and, where it differs, its short one;
  /// a name already entered keeps its first attribute.
  void add(AttrDef* a);
  /// Removes the names under which `a` was entered.
  void remove(const AttrDef* a);
  bool empty() const { return count_ == 0; }

private:
  struct Entry {
    AttrDef* attr = nullptr;   // null: free
    std::uint32_t hash = 0;
    std::uint32_t isShort = 0;  // which of the attribute's names the entry holds
  };
  void insert(AttrDef* a, bool isShort);
  void erase(const AttrDef* a, bool isShort);
  void grow();
  std::vector<Entry> table_;  // a power of two long, at most half full
  std::size_t count_ = 0;
};

struct NodeRec : Object {
  explicit NodeRec(NodeType* t);
  ~NodeRec() override;
  bool hasFn(MFn::Type t) const override;
  AttrDef* attribute(const std::string& name) const;
  int attributeCount() const { return static_cast<int>(type->attrs.size() + dynamicFlat.size()); }

  // What a pull reads of a node (type, user object and its compute, the
  // slots' storage) shares the record's first cache line; dirty propagation
  // reads the second as well (the hook flag, the connections out).
  NodeType* type;
  MPxNode* user = nullptr;
  // The user class's compute, found once (GCC); null: call it through the object.
  MStatus (*computeFn)(MPxNode*, const MPlug&, MDataBlock&) = nullptr;
  // Top-level slots, the type's (its data pointer in the first line): made
  // with the node and never moved while it lives, so that handles may keep
  // pointers into them; dynamic attributes' slots follow in `dynamicSlots`.
  Slots slots;
  NodeState state = NodeState::Pending;
  bool dependentsHook = false;  // the user class overrides setDependentsDirty
  bool locked = false;
  bool referenced = false;
  // Going with its scene or plug-in: a node being torn down is never evaluated
  // again, though disconnecting it still pulls values downstream.
  bool dying = false;
  std::vector<Connection*> out;  // connections out of this node, in connection order
  Connection* firstOut = nullptr;  // out's first, beside it: propagation through a single one reads no buffer
  std::vector<PlugKey> emDirty;  // under the evaluation-manager emulation: plugs dirtied since the last compute
  std::vector<Connection*> in;   // connections into this node
  std::string name;
  std::uint64_t serial = 0;
  std::vector<AttrDef*> dynamicAttrs;
  DynamicSlots dynamicSlots;  // by dynamic attribute, in the order of dynamicAttrs
  /// Adds a dynamic attribute (with its children) to the node's index; the
  /// last one added goes first.
  void indexDynamic(AttrDef* a);
  void unindexLastDynamic();
  // The dynamic attributes by name and, with their children, in
  // attribute-index order: a node with 10^5 of them finds one at once.
  DynamicNames dynamicByName;
  std::vector<AttrDef*> dynamicFlat;
  bool schedulingLogged = false;
  // DAG links. The parent stays set while the node is deleted, for undo.
  Ref<NodeRec> parent;
  std::vector<NodeRec*> children;  // live children, in creation or reparenting order
  /// Shapes made under this node before a modifier added it to the scene:
  /// they join (and on undo leave) with it.
  std::vector<Ref<NodeRec>> awaiting;
  DrawState* draw = nullptr;  // the override, draw data and records of a drawn node
  /// Alternative names of plugs (aliasAttr), in the order they were given.
  std::vector<std::pair<std::string, PlugKey>> aliases;
  /// For a node of the `unknown` type read from a file: what the file said of it.
  std::shared_ptr<UnknownNode> unknown;
};

inline NodeRec* nodeOf(const MObject& object) {
  Object* o = objectOf(object);
  return o && o->kind == Object::Kind::Node ? static_cast<NodeRec*>(o) : nullptr;
}

/// The slot of a top-level attribute of the node (of its type or one of its
/// dynamic attributes); null when the attribute is not on the node.
inline Slot* topSlot(NodeRec* node, const AttrDef* a) {
  if (!node || !a || a->slot < 0) return nullptr;
  if (a->ownerNode) {
    if (a->ownerNode != node) return nullptr;
    const std::size_t k = static_cast<std::size_t>(a->slot) - node->slots.size();
    return k < node->dynamicSlots.size() ? &node->dynamicSlots[k] : nullptr;
  }
  if (a->index >= static_cast<int>(node->type->attrs.size()) || node->type->attrs[a->index] != a) {
    return nullptr;  // a type's top-level attributes all have slots from the node's creation
  }
  return &node->slots[a->slot];
}

/// topSlot, one comparison long for a plain attribute of the node's own type.
inline Slot* ownSlot(NodeRec* node, const AttrDef* a) {
  if (a->plainType == node->type->serial) return &node->slots[static_cast<std::size_t>(a->plainSlot)];
  return topSlot(node, a);
}

/// True for an attribute that is a single plug: top-level, not an array, no children.
inline bool isPlain(const AttrDef* a) { return !a->parent && !a->array && a->children.empty(); }
/// isPlain for an attribute that topSlot found, and so is top-level.
inline bool isPlainTop(const AttrDef* a) { return !a->array && a->children.empty(); }

// ---------------------------------------------------------------- plugs

struct Step {
  AttrDef* attr;
  int index;  // logical index; -1 for a whole array or a plain attribute
};

/// A plug as a value: node plus steps from a top-level attribute down.
struct PlugKey {
  NodeRec* node = nullptr;
  std::uint8_t depth = 0;  // beside the node: a plain key's hot fields share its first 32 bytes
  Step steps[4] = {};

  AttrDef* attr() const { return depth ? steps[depth - 1].attr : nullptr; }
  int index() const { return depth ? steps[depth - 1].index : -1; }
  bool isArrayPlug() const { return depth && attr()->array && index() < 0; }
  bool operator==(const PlugKey& o) const {
    if (node != o.node || depth != o.depth) return false;
    for (int i = 0; i < depth; ++i)
      if (steps[i].attr != o.steps[i].attr || steps[i].index != o.steps[i].index) return false;
    return true;
  }
  bool operator!=(const PlugKey& o) const { return !(*this == o); }
  /// True when `o` is this plug or lies below it.
  bool contains(const PlugKey& o) const {
    if (node != o.node || depth > o.depth) return false;
    for (int i = 0; i < depth; ++i) {
      if (steps[i].attr != o.steps[i].attr) return false;
      if (steps[i].index >= 0 && steps[i].index != o.steps[i].index) return false;
    }
    return true;
  }
  /// `shortest`: without the parents that are plain compounds (no index), as
  /// MPlug::name gives it.
  std::string name(bool withNode = true, bool useLong = false, bool shortest = false) const;
};

inline PlugKey keyOf(const MPlug& plug) {
  PlugKey k;
  MPlug& p = const_cast<MPlug&>(plug);
  k.node = Access::fNode(p);
  k.depth = Access::fDepth(p);
  for (int i = 0; i < 4; ++i) {
    k.steps[i].attr = Access::fSteps(p)[i].attr;
    k.steps[i].index = Access::fSteps(p)[i].index;
  }
  return k;
}
/// The key of a top-level attribute's plug.
inline PlugKey topKey(NodeRec* node, AttrDef* a) {
  PlugKey k;
  k.node = node;
  k.depth = 1;
  k.steps[0] = Step{a, -1};
  return k;
}
MPlug plugOf(const PlugKey& key);
/// The key of an attribute on a node: the steps from its top-level ancestor,
/// array ancestors taken whole.
PlugKey keyFor(NodeRec* node, AttrDef* attr);

// ---------------------------------------------------------------- connections

struct alignas(64) Connection {
  // What plain propagation and pulls read, with src's first fields, in the
  // record's first cache line: src's top-level attribute, and dst's node and
  // attribute when dst is a top-level plug (null otherwise). Set once, as
  // src and dst are.
  AttrDef* fromAttr = nullptr;
  NodeRec* toNode = nullptr;
  AttrDef* toTop = nullptr;
  PlugKey src, dst;
  Ref<NodeRec> srcNode, dstNode;
  std::uint64_t serial = 0;
};

// ---------------------------------------------------------------- graph operations

Slot* resolvePath(const PlugKey& key, bool create);
/// The slot of a plug in the normal context. With `create`, missing array
/// elements on the way are made (with their starting dirt); otherwise null
/// when an element on the way does not exist.
inline Slot* resolve(const PlugKey& key, bool create) {
  if (key.depth == 1 && key.steps[0].index < 0) return topSlot(key.node, key.steps[0].attr);
  return resolvePath(key, create);
}
/// Evaluates a plug in the normal context and returns its slot (or, for a
/// missing element, a slot holding the attribute's default).
Slot* pull(const PlugKey& key);
/// `pull` of a top-level attribute's plug whose slot `s` is at hand.
Slot* pullTop(NodeRec* node, AttrDef* a, Slot* s);
/// Evaluates a plug and every existing element and child below it.
Slot* pullTree(const PlugKey& key);
/// A plug's value as a plug read sees it: evaluated, and for internal
/// attributes the hook's answer when it gives one.
Value readPlugValue(const PlugKey& key, MStatus* status);
/// Sets a plug's value from outside an evaluation: clamps, runs the internal
/// hook, stores, then propagates dirt. Refused when locked.
/// `ignoreLock`: a scene being loaded restores values whatever the locks that
/// the nodes set at creation; the file's own locks come afterwards.
MStatus setPlugValue(const PlugKey& key, const Value& value, bool clamp, bool ignoreLock = false);
/// An int-pair numeric data object as the pair value of a k2Int attribute,
/// as Maya's numeric data sets both halves; any other value unchanged.
Value numericDataAsPair(const AttrDef* attr, const Value& value);
/// Dirty propagation from a plug. `fromUpstream` stops at dirty plugs;
/// `valueSet` leaves the plug itself clean (its value was just written).
void propagateDirty(const PlugKey& key, bool fromUpstream, bool valueSet);

Connection* sourceConnection(const PlugKey& dst);
/// The plugs of p's node that a change of p affects (attributeAffects).
void affectedPlugs(const PlugKey& p, std::vector<PlugKey>& out);
/// The indices, ascending, of the type's attributes that affect attribute
/// `index` of the type.
const std::vector<int>& affectingAttributes(NodeType* type, int index);
/// Connects src to dst. `serial`, when given, restores a broken connection's
/// place in connection order (undo).
MStatus connectPlugs(const PlugKey& src, const PlugKey& dst, bool force, PlugKey* made, std::uint64_t serial = 0);
/// The plug a connection into dst lands on: an array plug takes its largest
/// logical index + 1.
PlugKey destinationFor(const PlugKey& src, const PlugKey& dst);
/// A plug's stored value and whether its element existed, to restore on undo.
struct SlotSnapshot {
  PlugKey key;
  Ref<NodeRec> node;
  bool existed = false;
  Value value;
};
SlotSnapshot snapshotSlot(const PlugKey& key);
void restoreSlot(const SlotSnapshot& snapshot);
/// The serial of the connection into dst, 0 when none.
std::uint64_t connectionSerial(const PlugKey& dst);
MStatus disconnectPlugs(const PlugKey& src, const PlugKey& dst);
/// Checks that a connection could be made (flags, locks, data types).
MStatus checkConnectable(const PlugKey& src, const PlugKey& dst);

NodeRec* createNodeRecord(NodeType* type, MStatus* status);
/// A new node of a dependency-node type (plain, deformer or geometry
/// filter), out of the scene: kInvalidParameter for other or unknown types.
Ref<NodeRec> newDependNode(unsigned int typeId, MStatus* status);
/// Puts a pending node into the scene under `name` (or a generated name)
/// and fires node-added callbacks.
MStatus addToScene(NodeRec* node, const std::string& requestedName);
MStatus removeFromScene(NodeRec* node);
std::string uniqueName(const std::string& requested, const NodeRec* self);
MStatus renameNode(NodeRec* node, const std::string& name);
/// The one live node a name or DAG path ("|a|b", "a|b", "b") names; null
/// when none or several do.
NodeRec* findNode(const std::string& name);
/// Every live node a name or DAG path names, in creation order.
std::vector<NodeRec*> findNodes(const std::string& name);

// ---------------------------------------------------------------- DAG

inline bool isDag(const NodeRec* n) { return n && n->type->hasFn(MFn::kDagNode); }
/// "|a|b": the names from the world down.
std::string fullPath(const NodeRec* n);
/// The shortest unique suffix of the full path.
std::string partialPath(const NodeRec* n);
/// The node and its DAG descendants, the node first, then depth first.
std::vector<NodeRec*> dagSubtree(NodeRec* n);
/// Moves a live DAG node under a new parent (null: the world), last among
/// its children; renames it when a new sibling has its name. Dirties its
/// world matrices.
MStatus reparentNode(NodeRec* child, NodeRec* parent);
/// The shape below a node: itself when it is a shape, else its only
/// non-intermediate shape child (null when none or several).
NodeRec* shapeBelow(NodeRec* n, MStatus* status);
/// A DAG node made out of the scene under `parent`; a shape without a
/// parent gets a new transform, which is then what `top` returns.
Ref<NodeRec> newDagNode(NodeType* type, NodeRec* parent, Ref<NodeRec>* top, MStatus* status);
/// The world matrix of a DAG node (its worldMatrix[0]), identity for others.
MMatrix worldMatrixOf(NodeRec* n);
/// Marks the world matrices of a node and its descendants dirty.
void dirtyWorldMatrices(NodeRec* n);
bool isIntermediate(NodeRec* n);
/// The local matrix of a transform or joint; identity for other nodes.
MMatrix localMatrixOf(NodeRec* n);
/// A DAG node's box in its own space.
MBoundingBox boxOf(NodeRec* n);
/// Built-in evaluations: DAG matrices; mesh and curve geometry.
MStatus dagCompute(NodeRec* n, const MPlug& plug, MDataBlock& block);
MStatus geometryCompute(NodeRec* n, const MPlug& plug, MDataBlock& block);
/// The evaluated local geometry of a mesh or curve shape (null for others).
MeshData* shapeMesh(NodeRec* n);
CurveData* shapeCurve(NodeRec* n);
/// The polygon primitives of polyCube, polySphere and polyCylinder, also
/// made by their history nodes; subdivisions are clamped to what they allow.
MeshData* cubeMesh(double width, double height, double depth);
MeshData* sphereMesh(double radius, int axis, int height);
MeshData* cylinderMesh(double radius, double height, int axis, int rings, int caps);
/// Stores a shape's own geometry (a mesh's outMesh, a curve's local) and dirties what follows.
MStatus setShapeGeometry(NodeRec* n, DataObj* data);

/// Copies a source slot (with its children) into a destination slot,
/// converting numbers, enums, time and matrices; data objects are shared.
void copyConverted(Slot* dst, const AttrDef* dstAttr, Slot* src, const AttrDef* srcAttr, const NodeType* dstType);
void markSlotDirty(Slot* s, const AttrDef* a);
/// True for an attribute some affects relation targets: its slots start dirty.
bool isOutputDirtyAtStart(const NodeType* type, const AttrDef* a);
void cleanTreeOf(Slot* s, const AttrDef* a);
/// Cleans a slot with its elements and children.
inline void cleanSlot(Slot* s, const AttrDef* a) {
  if (!s->elements && !s->children)
    s->flags &= ~Slot::kDirty;
  else
    cleanTreeOf(s, a);
}
/// The element `logical` of an array slot; made (with its starting dirt) when `create`.
Slot* elementSlot(Slot* array, const NodeType* type, const AttrDef* a, int logical, bool create);
/// True when the plug or an ancestor is locked.
bool isLocked(const PlugKey& key);
void fireNodeAdded(NodeRec* node);
void fireEvent(const std::string& event);
/// Gives a plug of `node` an alias (replacing its earlier one); refused
/// (kInvalidParameter, with the reason) for a name that is not a plain
/// word, that an attribute has, or that names another plug.
MStatus setPlugAlias(NodeRec* node, const std::string& alias, const PlugKey& plug);
MStatus removePlugAlias(NodeRec* node, const std::string& alias);
/// Parses "a[2].b" (or an alias) into a plug of the node; false when it names no plug.
bool parsePlugPath(NodeRec* node, const std::string& path, PlugKey& out);
/// The live nodes whose names match a name or a glob pattern, in creation order.
std::vector<NodeRec*> matchNodes(const std::string& pattern);

/// The value a slot holds as a typed data object of `type` (null when not).
DataObj* dataOf(const Value& v, MFnData::Type type);
/// True when `value` may be stored in an attribute (typed attributes accept
/// their data type; plug-in data the same id).
bool accepts(const AttrDef* attr, const Value& value);

// ---------------------------------------------------------------- evaluation state

struct ComputeRecord {
  std::string node, plug;
  double time;
  MStatus::MStatusCode status;
};

constexpr std::int64_t kTicksPerSecond = 141120000;
constexpr std::int64_t kTicksPerFilmFrame = kTicksPerSecond / 24;
/// Deepest nesting of evaluations at other times.
constexpr int kMaxContextDepth = 64;

/// The slots an evaluation at another time displaced: while a store is
/// active, each live node's `slots` are the store's and `saved` holds what
/// was there before (the normal slots for the outermost store).
struct TopSlots {
  Slots typed;
  DynamicSlots dynamic;
};
struct ContextStore {
  std::int64_t ticks = 0;
  std::vector<std::pair<Ref<NodeRec>, TopSlots>> saved;
};

/// A detached copy of a slot tree: its values and elements, clean, with no
/// connection.
void detachSlot(Slot& dst, const Slot& src, const AttrDef* a);
/// The time evaluation runs at: the active store's, else the current time.
std::int64_t evalTicks();
/// Ticks as a value in the UI time unit.
double ticksToUi(std::int64_t ticks);
/// Enters the context of a request: nothing for the normal context, the
/// active store for its time, else a fresh store. Fails (kFailure, one error
/// record per outermost request) beyond kMaxContextDepth nested requests.
class ContextScope {
public:
  explicit ContextScope(const MDGContext& context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  const MStatus& status() const { return status_; }

private:
  MStatus status_;
  bool counted_ = false, pushed_ = false;
};
/// A node's data block in a context: the evaluating one's slots, or for
/// another time a block whose reads evaluate there.
MDataBlock blockIn(NodeRec* node, const MDGContext& context);
/// Sets the current time: dirties time1 and animation curves, fires
/// timeChanged once.
void setCurrentTime(std::int64_t ticks);
/// Built-in evaluations of time1 and animation curves.
MStatus timeCompute(NodeRec* n, const MPlug& plug, MDataBlock& block);
/// Under the evaluation-manager emulation: hands a node the plugs dirtied
/// since its last compute through preEvaluation.
void runPreEvaluation(NodeRec* node);
/// Pulls every visible, non-intermediate mesh's and curve's world geometry.
void refreshScene();
/// Registers animCurveTL and animCurveTA with ids firstId and firstId + 1.
void registerAnimCurveTypes(unsigned int firstId);

// ---------------------------------------------------------------- plug-ins and registries

struct PluginRec : Object {
  PluginRec() : Object(Kind::Plugin, MFn::kPlugin) {}
  std::string name, path, vendor = "Unknown", version = "Unknown", apiVersion;
  void* handle = nullptr;
  bool failed = false;
  bool initialized = false;
};

struct DrawOverrideRec {
  std::string classification, registrant;
  void* creator = nullptr;
  PluginRec* plugin = nullptr;
};

struct Paintable {
  std::string attrType, nodeType, attribute;
  bool deformer = false;
};

struct CallbackRec {
  MCallbackId id;
  std::string event;  // "event:<name>", "nodeAdded", "nodeRemoved"
  void* function;
  void* clientData;
  std::string filter;
  PluginRec* plugin;
};

struct Message {
  enum Severity { kInfo, kWarning, kError } severity;
  std::string text;
  std::string origin;
};

/// The result of the last command, as MEL reads it.
struct CommandResult {
  enum Kind { None, Int, Double, String, IntArray, DoubleArray, StringArray } kind = None;
  std::vector<long long> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  void clear() { *this = CommandResult(); }
};

/// Inverse actions recorded while an undoable edit runs; undone in reverse.
using UndoActions = std::vector<std::pair<std::function<void()>, std::function<void()>>>;  // (undo, redo)

struct UndoEntry {
  std::string label;
  std::function<void()> undo, redo;
  std::function<void()> release;  // frees what the entry owns when it leaves the queue
  ~UndoEntry() {
    if (release) release();
  }
};

struct Scene {
  Scene();
  ~Scene();

  // Nodes in creation order, and by name.
  std::vector<Ref<NodeRec>> nodes;
  std::unordered_multimap<std::string, NodeRec*> names;  // DAG nodes under different parents may share one
  std::uint64_t nextSerial = 1;
  std::vector<std::unique_ptr<Connection>> connections;  // in connection order
  std::uint64_t nextConnection = 1;

  // Registries.
  std::map<std::string, std::unique_ptr<NodeType>> types;
  std::map<unsigned int, NodeType*> typesById;
  std::map<std::string, std::unique_ptr<DataTypeRec>> dataTypes;
  std::map<unsigned int, DataTypeRec*> dataById;
  std::map<std::string, CommandRec> commands;
  // Deregistered records stay allocated: dead nodes and data may still point at them.
  std::vector<std::unique_ptr<NodeType>> retiredTypes;
  std::vector<std::unique_ptr<DataTypeRec>> retiredData;
  std::vector<DrawOverrideRec> drawOverrides;
  std::vector<Paintable> paintables;
  std::vector<std::string> menus;
  std::vector<std::pair<std::string, std::string>> menuItems;  // (menu, label) in creation order
  std::vector<CallbackRec> callbacks;
  MCallbackId nextCallback = 1;
  std::vector<Ref<PluginRec>> plugins;
  std::vector<NodeRec*> allNodes;        // every node record alive, pending and deleted ones too
  std::vector<PluginData*> allPluginData;  // every plug-in data object alive

  // Registration in progress.
  NodeType* initializing = nullptr;
  PluginRec* loading = nullptr;

  // Evaluation.
  std::uint32_t pass = 0;
  int evalDepth = 0;  // computes running, nested
  std::vector<std::string> warnedCycles;
  std::vector<ComputeRecord> computeLog;
  bool logComputes = false;

  // Time and evaluation at other times.
  std::int64_t currentTicks = kTicksPerFilmFrame;  // frame 1 at film rate
  std::vector<std::unique_ptr<ContextStore>> stores;  // innermost last
  int contextDepth = 0;
  bool contextCapReported = false;

  // Playback and computations.
  std::int64_t minTicks = kTicksPerFilmFrame, maxTicks = 120 * kTicksPerFilmFrame;
  double playbackSpeed = 0.0;  // 0: every frame
  double playbackBy = 1.0;
  bool playing = false;
  bool idleFlush = true;  // idle commands run after each top-level statement
  bool flushingIdle = false;
  std::vector<bool> computations;  // interruptible or not, innermost last
  int interruptAfter = 0;          // armed: the n-th interrupt check from now on answers true
  int interruptChecks = 0;
  // Evaluation-manager emulation: plugs handed to preEvaluation, not setDependentsDirty.
  bool emulateEM = false;
  bool emQueued = false;  // some node's emDirty has had plugs: computes must look at theirs

  // Commands, undo and MEL.
  CommandResult result;
  std::vector<std::unique_ptr<UndoEntry>> undoQueue;
  std::size_t undoPosition = 0;  // entries before it are done, after it undone
  std::vector<UndoActions*> recorders;  // innermost last
  std::string currentCommand;
  std::vector<std::string> idleQueue;
  std::string melFile;  // where the running MEL statement comes from, for error lines
  int melLine = 0;
  int melDepth = 0;
  std::vector<std::pair<std::string, MStatus::MStatusCode>> failMel;  // forced MEL failures by pattern
  std::vector<std::string> hiddenScripts;
  bool pluginLoadFailed = false;

  std::vector<UnknownConnection> unknownConnections;  // in the order they were read
  // What all the plug-in data read from one scene file may hold, in bytes.
  std::size_t pluginDataBudget = std::size_t(1) << 30;

  // The scene file: its name ("" while untitled) and the type it saves as.
  std::string sceneName;
  std::string sceneType = "orvaneAscii";

  // Environment and records.
  MGlobal::MMayaState state;
  std::vector<Message> messages;
  bool echo = true;
  std::vector<std::string> scriptPath, pluginPath;
};

// Hidden: the library's own code reaches it directly, not through a table.
extern Scene* gScene __attribute__((visibility("hidden")));
Scene& makeScene();
inline Scene& scene() { return gScene ? *gScene : makeScene(); }
/// scene() where a node is at hand: a node lives in the scene, which once
/// made is never freed.
inline Scene& liveScene() { return *gScene; }

/// Bounds what one thread's allocations may hold while the scope lives: the
/// library's operator new counts the heap each allocation takes, its operator
/// delete what each gives back, and an allocation past `limit` throws
/// std::bad_alloc. Scopes nest; the innermost counts. Memory freed in the
/// scope that was allocated before it counts as given back.
class AllocationBudget {
public:
  explicit AllocationBudget(std::size_t limit);
  ~AllocationBudget();
  AllocationBudget(const AllocationBudget&) = delete;
  AllocationBudget& operator=(const AllocationBudget&) = delete;
  /// False (and remembered) when `bytes` more would go past the limit.
  bool fits(std::size_t bytes) {
    if (bytes <= limit_ && held_ <= limit_ - bytes) return true;
    refused_ = true;
    return false;
  }
  bool take(std::size_t bytes);
  void give(std::size_t bytes);
  /// Bytes held now, at most at once, and whether an allocation was refused.
  std::size_t held() const { return held_; }
  std::size_t peak() const { return peak_; }
  bool refused() const { return refused_; }
  static AllocationBudget* active();

private:
  std::size_t limit_, held_ = 0, peak_ = 0;
  bool refused_ = false;
  AllocationBudget* outer_;
};

/// Graph edits of a command that remember how to undo and redo themselves;
/// `commit` hands them to the undo recorder as one entry, `rollback` undoes
/// them at once, `redo` does them again after a rollback.
class EditLog {
public:
  ~EditLog();
  MStatus connect(const PlugKey& src, const PlugKey& dst, PlugKey* made = nullptr);
  MStatus disconnect(const PlugKey& src, const PlugKey& dst);
  /// Puts a pending node into the scene (or one deleted before back).
  MStatus add(NodeRec* node, const std::string& name);
  /// Deletes a node with its connections.
  MStatus remove(NodeRec* node);
  MStatus setValue(const PlugKey& key, const Value& value);
  /// Removes an array element with its connections.
  MStatus removeElement(const PlugKey& key);
  MStatus reparent(NodeRec* child, NodeRec* parent);
  MStatus rename(NodeRec* node, const std::string& name);
  void commit();
  void rollback();
  void redo();

private:
  std::vector<std::pair<std::function<void()>, std::function<void()>>> steps_;  // (undo, redo)
};

/// Deformer wiring (all through `log`): binding a shape (its orig shape on
/// the first deformer, the chain from orig to shape, the deformer's set),
/// unbinding it, splicing a deformer out of every chain before it is deleted,
/// and moving `moved` just before `before` in a shape's chain.
MStatus bindDeformer(EditLog& log, NodeRec* deformer, NodeRec* shape);
MStatus unbindDeformer(EditLog& log, NodeRec* deformer, NodeRec* shape);
MStatus spliceDeformer(EditLog& log, NodeRec* deformer);
MStatus reorderDeformers(EditLog& log, NodeRec* before, NodeRec* moved, NodeRec* shape);
bool isDeformer(const NodeRec* n);
/// The default evaluation of a deformer's outputGeom[i]; also what
/// MPxGeometryFilter::compute runs.
MStatus deformerCompute(NodeRec* n, const MPlug& plug, MDataBlock& block);

/// Records an inverse action with the innermost undo recorder, if any.
void recordUndo(std::function<void()> undo, std::function<void()> redo);
/// Runs MEL text; the result, when asked for, lands in `result`.
MStatus runMel(const std::string& text, bool display, bool undoable, CommandResult* result);
MStatus sourceMel(const std::string& name);

MStatus loadPlugin(const std::string& request, bool quiet);
/// True when loadPlugin would find a library (or a built-in plug-in) for the request.
bool pluginAvailable(const std::string& request);
MStatus unloadPlugin(const std::string& request, bool force);
/// Deletes the user objects (nodes, data) that a plug-in's creators made,
/// wherever their records still live.
void releasePluginObjects(PluginRec* plugin);
/// True for the names of the stand-in's own commands.
bool builtinCommand(const std::string& name);
struct RegistrationFailure {
  std::string kind, which;
  MStatus::MStatusCode code;
  int count = 0;
};
std::vector<RegistrationFailure>& registrationFailures();
/// A forced failure armed by the test hooks for this kind of call, if any.
MStatus forcedFailure(const std::string& kind, const std::string& name);

void display(Message::Severity severity, const std::string& text, const std::string& origin = "");

/// Attaches a detail text to a status; errorString() then returns it.
MStatus statusWith(MStatus::MStatusCode code, const std::string& detail);

inline void setStatus(MStatus* out, const MStatus& s) {
  if (out) *out = s;
}

std::string str(const MString& s);
inline MString mstr(const std::string& s) { return MString(s.c_str(), static_cast<int>(s.size())); }

}  // namespace mstandin
