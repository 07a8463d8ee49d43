// Attribute definitions, their function sets, node types and the built-in
// base types whose attributes come first in every derived type.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <maya/MFnAttribute.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MPxGeometryFilter.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPxNode.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxTransform.h>

#include "Internal.h"

namespace mstandin {

namespace {
// Attribute definitions are never freed: the arena holds one reference to
// each for the life of the process.
std::vector<AttrDef*>& arena() {
  // The vector is created on first use, so static initializers can already add attributes. It is
  // held by a pointer and never deleted, so it also outlives the destructors that run at exit.
  static auto* all = new std::vector<AttrDef*>;
  return *all;
}
}  // namespace

void* AttrDef::operator new(std::size_t size) {
  // A block holds 256 definitions; its bytes go through the global operator,
  // and so count against an active allocation budget.
  constexpr std::size_t kPerBlock = 256;
  // The unused rest of the current block, shared by all allocations. Definitions are cut from it
  // one after another.
  static char* next = nullptr;
  static std::size_t left = 0;
  constexpr std::size_t align = alignof(std::max_align_t);
  // Rounds up to the strictest standard alignment so that the next definition also starts aligned.
  // With an alignment of 16, a size of 200 becomes (200 + 15) / 16 * 16 = 208.
  size = (size + align - 1) / align * align;
  // Starts a new block when the current one cannot hold the request. The old block's address is
  // not kept, so a definition must not be handed to the global delete: it is a piece of a block.
  if (left < size) {
    next = static_cast<char*>(::operator new(size * kPerBlock));
    left = size * kPerBlock;
  }
  void* p = next;
  next += size;
  left -= size;
  return p;
}

// Every definition is made here, from the built-in attributes to those of the function sets. It
// starts detached: it has names and a kind but no type, node or parent.
AttrDef* newAttribute(AttrKind kind, MFn::Type fnType, const MString& longName, const MString& shortName) {
  auto* a = new AttrDef(kind, fnType);
  // This is the reference that belongs to the arena, and nothing here gives it back.
  retain(a);
  arena().push_back(a);
  a->longName = str(longName);
  // An empty short name falls back to the long one, which is why the long name is set first.
  a->shortName = shortName.length() ? str(shortName) : a->longName;
  return a;
}

// Applies the hard limits only; soft limits are not consulted. The maximum comes last and wins if
// the limits cross: with a minimum of 5 and a maximum of 3, the value 4 first becomes 5 and then
// 3. A NaN passes through, as both comparisons are false.
double clampToLimits(const AttrDef* attr, double value) {
  if (attr->hasMin && value < attr->minValue) value = attr->minValue;
  if (attr->hasMax && value > attr->maxValue) value = attr->maxValue;
  return value;
}

// Turns a double into the form that the attribute's kind stores, for defaults as well as values.
// The kind, unit and numeric type must be set before the call, since they choose the branch.
void storeNumber(const AttrDef* attr, Value& slot, double value) {
  if (attr->akind == AttrKind::Enum) {
    // Enum values are whole shorts. Infinity and NaN have no integer form and become 0.
    slot.setInt(static_cast<short>(std::isfinite(value) ? value : 0));
    return;
  }
  if (attr->akind == AttrKind::Unit) {
    // For a time the incoming number is a tick count, not seconds or frames. It is rounded to the
    // nearest whole tick, so 2.5 becomes 3, and a value that is not finite becomes 0.
    if (attr->unit == MFnUnitAttribute::kTime)
      slot.setTicks(std::isfinite(value) ? static_cast<std::int64_t>(std::llround(value)) : 0);
    else
      slot.setDouble(value);
    return;
  }
  switch (attr->numeric) {
    // Anything other than zero is true, so 0.25 is stored as true and not cut down to 0.
    case MFnNumericData::kBoolean: slot.setBool(value != 0.0); break;
    case MFnNumericData::kByte:
    case MFnNumericData::kChar:
    case MFnNumericData::kShort:
    case MFnNumericData::kInt:
    // All integer types share one 64-bit form. The fraction is dropped, not rounded: 3.9 is stored
    // as 3 and -3.9 as -3.
    case MFnNumericData::kInt64: slot.setInt(std::isfinite(value) ? static_cast<std::int64_t>(value) : 0); break;
    // Kept in a double but rounded to float precision first, so 0.1 reads back as the float
    // nearest to it, about 0.100000001.
    case MFnNumericData::kFloat: slot.setDouble(static_cast<float>(value)); break;
    // One number fills both halves of the pair. Different halves need setPair, as in
    // setTupleDefault.
    case MFnNumericData::k2Int: slot.setPair(static_cast<int>(value), static_cast<int>(value)); break;
    default: slot.setDouble(value); break;
  }
}

// Answers whether a node of this type supports a given function type. The general types follow
// from the base kind, and the rest must equal fnType or be listed in alsoFn.
bool NodeType::hasFn(MFn::Type t) const {
  switch (t) {
    case MFn::kBase:
    case MFn::kNamedObject:
    case MFn::kDependencyNode: return true;
    case MFn::kPluginDependNode: return !builtinType;
    // Excludes the three kinds that have no place in the DAG, so DAG, Transform, Shape and Locator
    // remain.
    case MFn::kDagNode: return base != BaseKind::DG && base != BaseKind::GeometryFilter && base != BaseKind::Deformer;
    case MFn::kTransform: return base == BaseKind::Transform;
    // The kinds nest: a locator is also a shape, and below a deformer is also a geometry filter.
    case MFn::kShape: return base == BaseKind::Shape || base == BaseKind::Locator;
    case MFn::kLocator: return base == BaseKind::Locator;
    case MFn::kGeometryFilt: return base == BaseKind::GeometryFilter || base == BaseKind::Deformer;
    case MFn::kWeightGeometryFilt: return base == BaseKind::Deformer;
    default: return t == fnType || std::find(alsoFn.begin(), alsoFn.end(), t) != alsoFn.end();
  }
}

namespace {
// Numbers the tree with each parent ahead of its children: if translate gets index 10, its X, Y
// and Z get 11, 12 and 13. It keeps the rule that list[a->index] is a, on which the affects tables
// and attributeAffects depend.
void attachTree(NodeType* type, NodeRec* node, AttrDef* a, std::vector<AttrDef*>& list) {
  a->ownerType = type;
  a->ownerNode = node;
  a->index = static_cast<int>(list.size());
  list.push_back(a);
  for (AttrDef* c : a->children) attachTree(type, node, c, list);
}

// Long and short names share one map, so the long name of one attribute also clashes with an equal
// short name of another. The whole tree is searched, because its children will be entered too.
bool nameTaken(const std::unordered_map<std::string, AttrDef*>& names, const AttrDef* a) {
  if (names.count(a->longName) || names.count(a->shortName)) return true;
  for (const AttrDef* c : a->children)
    if (nameTaken(names, c)) return true;
  return false;
}

// When both names are the same, the second emplace does nothing. An existing entry is not replaced
// either, so callers check nameTaken first.
void addNames(std::unordered_map<std::string, AttrDef*>& names, AttrDef* a) {
  names.emplace(a->longName, a);
  names.emplace(a->shortName, a);
  for (AttrDef* c : a->children) addNames(names, c);
}

// Looks through the whole tree, so a new compound around a child that is already in use counts as
// attached as well.
bool isAttached(const AttrDef* a) {
  if (a->ownerType || a->ownerNode) return true;
  for (const AttrDef* c : a->children)
    if (isAttached(c)) return true;
  return false;
}
}  // namespace

// Must run before the type gets attributes of its own, as it replaces the lists. The definitions
// are shared by pointer, and because the derived type appends after them their index and slot stay
// right in both types. The tables are copies, so what is added to the parent later does not reach
// the derived type.
void inheritType(NodeType* type, const NodeType* parent) {
  type->attrs = parent->attrs;
  type->topLevel = parent->topLevel;
  type->byName = parent->byName;
  type->affects = parent->affects;
  type->affected = parent->affected;
  type->base = parent->base;
  type->builtinCompute = parent->builtinCompute;
}

MStatus addAttributeToType(NodeType* type, AttrDef* attr) {
  if (!attr) return MS::kInvalidParameter;
  // Only the top of a detached tree may be added; children come in with their parent. A definition
  // has one owner, index and slot, so it cannot be added a second time.
  if (attr->parent || isAttached(attr)) return MS::kInvalidParameter;
  // The names are tested before the first change, so a refused attribute leaves the type and the
  // definition untouched.
  if (nameTaken(type->byName, attr)) return MS::kInvalidParameter;
  // The slot counts top-level attributes only, while the index set by attachTree counts children
  // too. Adding translate with its three children uses one slot and four indices.
  attr->slot = static_cast<int>(type->topLevel.size());
  type->topLevel.push_back(attr);
  attachTree(type, nullptr, attr, type->attrs);
  // The slot must also fit the 16-bit field it is copied to. An attribute beyond that range works
  // without the shortcut that MPlug::asDouble takes.
  if (isPlainTop(attr) && attr->slot <= INT16_MAX) {  // fixed from here on: the inline reads may find its slot
    attr->plainType = type->serial;
    attr->plainRoute = 0;
    attr->plainSlot = static_cast<std::int16_t>(attr->slot);
    // Sorts the attribute by how its number is kept: not in a double, in a double rounded to
    // float, or in a full double.
    attr->plainNumber = !holdsDoubles(attr) ? ObjectHead::kOther
                        : storesFloats(attr) ? ObjectHead::kFloats
                                             : ObjectHead::kDoubles;
  }
  addNames(type->byName, attr);
  // These two tables run parallel to attrs and must grow with it. New entries start with no
  // relations and unmarked, while those made earlier are kept.
  type->affects.resize(type->attrs.size());
  type->affected.resize(type->attrs.size(), 0);
  // Cleared wherever attributes or relations are added, so that no answer from before the change
  // stays in use.
  type->affectedBy.clear();
  return MS::kSuccess;
}

namespace attrs {
// The numeric type is set before the default, since storeNumber picks the stored form from it: a
// default of 1 on a kBoolean attribute is kept as true.
AttrDef* numeric(const char* l, const char* s, MFnNumericData::Type t, double def) {
  AttrDef* a = newAttribute(AttrKind::Numeric, MFn::kNumericAttribute, l, s);
  a->numeric = t;
  storeNumber(a, a->def, def);
  a->builtin = true;
  return a;
}
// Each child must be detached. Its childIndex is read from the list's size before it is appended,
// so it equals its position. The compound has to be complete before it is added to a type, because
// that is when the children get their index.
AttrDef* compound(const char* l, const char* s, std::vector<AttrDef*> children, bool array) {
  AttrDef* a = newAttribute(AttrKind::Compound, MFn::kCompoundAttribute, l, s);
  a->array = array;
  a->builtin = true;
  for (AttrDef* c : children) {
    c->parent = a;
    c->childIndex = static_cast<int>(a->children.size());
    a->children.push_back(c);
  }
  return a;
}
// Sets no default data, so the attribute starts with an empty value.
AttrDef* typed(const char* l, const char* s, MFnData::Type t, bool array) {
  AttrDef* a = newAttribute(AttrKind::Typed, MFn::kTypedAttribute, l, s);
  a->dataType = t;
  a->array = array;
  a->builtin = true;
  return a;
}
AttrDef* matrixAttr(const char* l, const char* s, bool array) {
  AttrDef* a = newAttribute(AttrKind::Matrix, MFn::kMatrixAttribute, l, s);
  // The default must be a MatrixData from the start, since MFnMatrixAttribute::getDefault casts
  // whatever is here to that type.
  a->def.setData(new MatrixData);
  a->array = array;
  a->builtin = true;
  return a;
}
// Builds a compound of three keyable children. With kInvalid as the unit they are plain doubles;
// otherwise they are unit attributes, and the default is stored as given, in centimetres or
// radians.
AttrDef* vector3(const char* l, const char* s, const char* names[3], const char* shorts[3], double def,
                 MFnUnitAttribute::Type unit) {
  std::vector<AttrDef*> kids;
  for (int i = 0; i < 3; ++i) {
    AttrDef* c;
    if (unit == MFnUnitAttribute::kInvalid) {
      c = numeric(names[i], shorts[i], MFnNumericData::kDouble, def);
    } else {
      c = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, names[i], shorts[i]);
      c->unit = unit;
      c->def.setDouble(def);
      c->builtin = true;
    }
    c->keyable = true;
    kids.push_back(c);
  }
  AttrDef* a = compound(l, s, kids, false);
  // Marks the compound as a tuple of three doubles, as MFnNumericAttribute does for its own
  // tuples.
  a->numeric = MFnNumericData::k3Double;
  a->keyable = true;
  return a;
}

// Both attributes must already be on the type, because their index addresses the tables. The
// relation is stored on the type and not on the definitions, so a base type that shares a
// definition does not gain it.
void declareAffects(NodeType* t, AttrDef* from, AttrDef* to) {
  t->affects[from->index].push_back(to);
  t->affected[to->index] = 1;
  t->plainAffects.clear();
  t->affectedBy.clear();
  from->plainRoute = 0;
}

}  // namespace attrs

namespace {
using namespace attrs;
// One entry for each base kind, placed by its enum value. baseType fills it in ascending order,
// and makeBase reads the entries of parents made earlier.
NodeType* bases[7] = {};

NodeType* makeBase(BaseKind kind) {
  auto* t = new NodeType;
  t->builtinType = true;
  auto add = [&](AttrDef* a) { addAttributeToType(t, a); };
  // Takes over the parent's attributes first, so they keep the lowest indices and slots in every
  // derived kind. The parent's entry in bases must be filled by then.
  switch (kind) {
    case BaseKind::DG: break;
    case BaseKind::DAG:
    case BaseKind::GeometryFilter: inheritType(t, bases[static_cast<int>(BaseKind::DG)]); break;
    case BaseKind::Transform:
    case BaseKind::Shape: inheritType(t, bases[static_cast<int>(BaseKind::DAG)]); break;
    case BaseKind::Locator: inheritType(t, bases[static_cast<int>(BaseKind::Shape)]); break;
    case BaseKind::Deformer: inheritType(t, bases[static_cast<int>(BaseKind::GeometryFilter)]); break;
  }
  // Has to follow inheritType, which copies the parent's kind into the new type.
  t->base = kind;
  if (kind == BaseKind::DG) {
    add(newAttribute(AttrKind::Message, MFn::kMessageAttribute, "message", "msg"));
    // The attribute just added has no children, so it is still the last entry of the list.
    t->attrs.back()->builtin = true;
    t->attrs.back()->storable = false;
    add(numeric("isHistoricallyInteresting", "ihi", MFnNumericData::kByte, 2));
    add(numeric("caching", "cch", MFnNumericData::kBoolean, 0));
    AttrDef* a = newAttribute(AttrKind::Enum, MFn::kEnumAttribute, "nodeState", "nds");
    a->def.setInt(0);
    // The three waiting states are the first three with 8 added: 0, 1 and 2 become 8, 9 and 10.
    // The values between are unused, so a field's position in this list is not its value.
    a->fields = {{"Normal", 0}, {"HasNoEffect", 1}, {"Blocking", 2}, {"Waiting-Normal", 8},
                 {"Waiting-HasNoEffect", 9}, {"Waiting-Blocking", 10}};
    a->builtin = true;
    add(a);
    add(numeric("frozen", "fzn", MFnNumericData::kBoolean, 0));
  }
  if (kind == BaseKind::DAG) {
    AttrDef* v = numeric("visibility", "v", MFnNumericData::kBoolean, 1);
    v->keyable = true;
    add(v);
    add(numeric("intermediateObject", "io", MFnNumericData::kBoolean, 0));
    // An array of compounds that is placed in another array below. A full path looks like
    // instObjGroups[0].objectGroups[2].objectGroupId, which takes three of a plug's four steps.
    AttrDef* og = compound("objectGroups", "og",
                           {typed("objectGrpCompList", "gcl", MFnData::kComponentList, false),
                            numeric("objectGroupId", "gid", MFnNumericData::kInt, 0),
                            numeric("objectGrpColor", "gco", MFnNumericData::kShort, -1)},
                           true);
    add(compound("instObjGroups", "iog", {og}, true));
    // The three world-space matrices are arrays that can be neither written by hand nor saved,
    // since their values are computed.
    AttrDef* wm = matrixAttr("worldMatrix", "wm", true);
    wm->writable = false;
    wm->storable = false;
    add(wm);
    AttrDef* pm = matrixAttr("parentMatrix", "pm", true);
    pm->writable = false;
    pm->storable = false;
    add(pm);
    AttrDef* wim = matrixAttr("worldInverseMatrix", "wim", true);
    wim->writable = false;
    wim->storable = false;
    add(wim);
    // Computed from the parents: dirty until first pulled.
    t->affected[wm->index] = 1;
    t->affected[pm->index] = 1;
    t->affected[wim->index] = 1;
    // Transform, Shape and Locator get this function too, through inheritType.
    t->builtinCompute = dagCompute;
  }
  if (kind == BaseKind::Transform) {
    const char* tn[3] = {"translateX", "translateY", "translateZ"};
    const char* ts[3] = {"tx", "ty", "tz"};
    add(vector3("translate", "t", tn, ts, 0.0, MFnUnitAttribute::kDistance));
    const char* rn[3] = {"rotateX", "rotateY", "rotateZ"};
    const char* rs[3] = {"rx", "ry", "rz"};
    add(vector3("rotate", "r", rn, rs, 0.0, MFnUnitAttribute::kAngle));
    const char* sn[3] = {"scaleX", "scaleY", "scaleZ"};
    const char* ss[3] = {"sx", "sy", "sz"};
    // Scale starts at 1, so that an untouched transform does not shrink to nothing, and its
    // channels are plain numbers with no unit.
    add(vector3("scale", "s", sn, ss, 1.0, MFnUnitAttribute::kInvalid));
    const char* an[3] = {"rotateAxisX", "rotateAxisY", "rotateAxisZ"};
    const char* as[3] = {"rax", "ray", "raz"};
    add(vector3("rotateAxis", "ra", an, as, 0.0, MFnUnitAttribute::kAngle));
    AttrDef* m = matrixAttr("matrix", "m", false);
    m->writable = false;
    add(m);
    AttrDef* im = matrixAttr("inverseMatrix", "im", false);
    im->writable = false;
    im->storable = false;
    add(im);
    // Four channels times four outputs makes 16 relations. The world matrices come from the DAG
    // base and are found by name. parentMatrix is not among the outputs, because a node's own
    // channels do not move its parent.
    for (const char* channel : {"translate", "rotate", "scale", "rotateAxis"})
      for (const char* out : {"matrix", "inverseMatrix", "worldMatrix", "worldInverseMatrix"})
        declareAffects(t, t->byName.at(channel), t->byName.at(out));
  }
  if (kind == BaseKind::Locator) {
    const char* pn[3] = {"localPositionX", "localPositionY", "localPositionZ"};
    const char* ps[3] = {"lpx", "lpy", "lpz"};
    add(vector3("localPosition", "lp", pn, ps, 0.0, MFnUnitAttribute::kDistance));
    const char* sn[3] = {"localScaleX", "localScaleY", "localScaleZ"};
    const char* ss[3] = {"lsx", "lsy", "lsz"};
    add(vector3("localScale", "los", sn, ss, 1.0, MFnUnitAttribute::kInvalid));
    const char* wn[3] = {"worldPositionX", "worldPositionY", "worldPositionZ"};
    const char* ws[3] = {"wpx", "wpy", "wpz"};
    AttrDef* wp = vector3("worldPosition", "wp", wn, ws, 0.0, MFnUnitAttribute::kInvalid);
    // vector3 makes a single value, so it is turned into an array here. This must come before add,
    // which fixes the slot layout.
    wp->array = true;
    wp->writable = false;
    add(wp);
  }
  if (kind == BaseKind::GeometryFilter) {
    AttrDef* ig = typed("inputGeom", "ig", MFnData::kAny, false);
    AttrDef* gi = numeric("groupId", "gi", MFnNumericData::kInt, 0);
    // Each input element carries a geometry and its group id, as in input[0].inputGeom and
    // input[0].groupId.
    add(compound("input", "ip", {ig, gi}, true));
    AttrDef* og = typed("outputGeom", "og", MFnData::kAny, true);
    og->writable = false;
    og->storable = false;
    add(og);
    AttrDef* en = numeric("envelope", "en", MFnNumericData::kFloat, 1.0);
    en->keyable = true;
    add(en);
    // The relations start at the children inside the input compound, so a change to either one
    // dirties the output geometry.
    declareAffects(t, ig, og);
    declareAffects(t, gi, og);
    declareAffects(t, en, og);
    // nodeState comes from the DG base. The relation is needed because a change of state can
    // change what the filter puts out.
    declareAffects(t, t->byName["nodeState"], og);
    t->builtinCompute = deformerCompute;
  }
  if (kind == BaseKind::Deformer) {
    // Weights form an array inside an array, as in weightList[0].weights[12]. The default of 1.0
    // gives a point that has no stored weight the full effect.
    AttrDef* w = numeric("weights", "w", MFnNumericData::kFloat, 1.0);
    w->array = true;
    add(compound("weightList", "wl", {w}, true));
    // outputGeom was inherited from the GeometryFilter base, so this relation belongs to the
    // deformer type alone.
    declareAffects(t, w, t->byName["outputGeom"]);
  }
  return t;
}
}  // namespace

// Builds all seven base types on the first call, whichever kind is asked for. The static
// attributes below call this while the library loads, so the types cannot wait for an explicit
// setup step. The ascending loop needs each parent kind to have a lower enum value than the kinds
// derived from it.
NodeType* baseType(BaseKind kind) {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int k = 0; k < 7; ++k) bases[k] = makeBase(static_cast<BaseKind>(k));
  });
  return bases[static_cast<int>(kind)];
}

namespace {
// The name table includes inherited names, so asking a Shape for visibility finds the definition
// made for the DAG base. An unknown name gives a null object.
MObject baseAttr(BaseKind kind, const char* name) {
  NodeType* t = baseType(kind);
  auto it = t->byName.find(name);
  return it == t->byName.end() ? MObject() : toMObject(it->second);
}
}  // namespace

// Returns a pointer that the scene's table goes on owning, or null for an unknown name. Callers
// must not delete it.
NodeType* findType(const std::string& name) {
  auto& types = scene().types;
  auto it = types.find(name);
  return it == types.end() ? nullptr : it->second.get();
}
// The table by id holds plain pointers; ownership lies with the table by name.
NodeType* findType(unsigned int id) {
  auto& ids = scene().typesById;
  auto it = ids.find(id);
  return it == ids.end() ? nullptr : it->second;
}
DataTypeRec* findDataType(unsigned int id) {
  auto& ids = scene().dataById;
  auto it = ids.find(id);
  return it == ids.end() ? nullptr : it->second;
}
DataTypeRec* findDataType(const std::string& name) {
  auto& types = scene().dataTypes;
  auto it = types.find(name);
  return it == types.end() ? nullptr : it->second.get();
}

}  // namespace mstandin

using namespace mstandin;

// ---- static attributes of the proxy bases
MObject MPxNode::message = baseAttr(BaseKind::DG, "message");
MObject MPxNode::isHistoricallyInteresting = baseAttr(BaseKind::DG, "isHistoricallyInteresting");
MObject MPxNode::caching = baseAttr(BaseKind::DG, "caching");
// The member is called state, but the attribute's name is nodeState, so a lookup by name needs the
// longer form.
MObject MPxNode::state = baseAttr(BaseKind::DG, "nodeState");
MObject MPxNode::frozen = baseAttr(BaseKind::DG, "frozen");
MObject MPxGeometryFilter::input = baseAttr(BaseKind::GeometryFilter, "input");
MObject MPxGeometryFilter::inputGeom = baseAttr(BaseKind::GeometryFilter, "inputGeom");
MObject MPxGeometryFilter::groupId = baseAttr(BaseKind::GeometryFilter, "groupId");
MObject MPxGeometryFilter::outputGeom = baseAttr(BaseKind::GeometryFilter, "outputGeom");
MObject MPxGeometryFilter::envelope = baseAttr(BaseKind::GeometryFilter, "envelope");
MObject MPxDeformerNode::weightList = baseAttr(BaseKind::Deformer, "weightList");
MObject MPxDeformerNode::weights = baseAttr(BaseKind::Deformer, "weights");
MObject MPxTransform::translate = baseAttr(BaseKind::Transform, "translate");
MObject MPxTransform::rotate = baseAttr(BaseKind::Transform, "rotate");
MObject MPxTransform::rotateAxis = baseAttr(BaseKind::Transform, "rotateAxis");
MObject MPxTransform::scale = baseAttr(BaseKind::Transform, "scale");
MObject MPxTransform::matrix = baseAttr(BaseKind::Transform, "matrix");
MObject MPxTransform::inverseMatrix = baseAttr(BaseKind::Transform, "inverseMatrix");
MObject MPxTransform::worldMatrix = baseAttr(BaseKind::Transform, "worldMatrix");
MObject MPxTransform::parentMatrix = baseAttr(BaseKind::Transform, "parentMatrix");
// The same definition as the visibility of shapes and locators below, since all of them inherit it
// from the DAG base.
MObject MPxTransform::visibility = baseAttr(BaseKind::Transform, "visibility");
MObject MPxSurfaceShape::visibility = baseAttr(BaseKind::Shape, "visibility");
MObject MPxSurfaceShape::intermediateObject = baseAttr(BaseKind::Shape, "intermediateObject");
MObject MPxSurfaceShape::instObjGroups = baseAttr(BaseKind::Shape, "instObjGroups");
MObject MPxSurfaceShape::objectGroups = baseAttr(BaseKind::Shape, "objectGroups");
MObject MPxSurfaceShape::worldMatrix = baseAttr(BaseKind::Shape, "worldMatrix");
MObject MPxLocatorNode::localPosition = baseAttr(BaseKind::Locator, "localPosition");
MObject MPxLocatorNode::localScale = baseAttr(BaseKind::Locator, "localScale");
MObject MPxLocatorNode::worldPosition = baseAttr(BaseKind::Locator, "worldPosition");
MObject MPxLocatorNode::visibility = baseAttr(BaseKind::Locator, "visibility");

// ---- MPxNode static registration calls (valid while a type initializes)
MStatus MPxNode::addAttribute(const MObject& attribute) {
  // Null except while a type is being initialized. A call at another time is refused, because
  // there is no type to add to.
  NodeType* t = scene().initializing;
  AttrDef* a = attrOf(attribute);
  if (!t || !a) return MS::kInvalidParameter;
  // Lets a chosen registration be made to fail, named by type and attribute in the form
  // "type.attribute". With no failures registered, the name is not even built.
  if (!registrationFailures().empty())
    if (MStatus f = forcedFailure("addAttribute", t->name + "." + a->longName); !f) return f;
  return addAttributeToType(t, a);
}

MStatus MPxNode::inheritAttributesFrom(const MString& parentClassName) {
  NodeType* t = scene().initializing;
  NodeType* parent = findType(str(parentClassName));
  if (!t || !parent || parent->builtinType) return MS::kInvalidParameter;
  for (AttrDef* a : parent->topLevel) {
    if (std::find(t->topLevel.begin(), t->topLevel.end(), a) != t->topLevel.end()) continue;
    if (nameTaken(t->byName, a)) return MS::kInvalidParameter;
    // Shared definitions keep their owner; the derived type indexes them itself.
  }
  return MS::kNotImplemented;
}

// Records that a change of the first attribute dirties the second, for the type being initialized.
// Both must have been added or inherited before this call.
MStatus MPxNode::attributeAffects(const MObject& whenChanges, const MObject& isAffected) {
  NodeType* t = scene().initializing;
  AttrDef* from = attrOf(whenChanges);
  AttrDef* to = attrOf(isAffected);
  if (!t || !from || !to) return MS::kInvalidParameter;
  // Comparing the index alone is not enough, as an attribute of another type can have the same
  // one, so the entry found must be this very definition. Inherited attributes pass, because their
  // index is the same in the derived type.
  auto onType = [t](const AttrDef* a) {
    return a->index >= 0 && a->index < static_cast<int>(t->attrs.size()) && t->attrs[a->index] == a;
  };
  if (!onType(from) || !onType(to)) return MS::kInvalidParameter;
  auto& list = t->affects[from->index];
  // Repeating a declaration succeeds without a second entry, so a change is not passed to the same
  // target twice.
  if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
  t->affected[to->index] = 1;
  t->plainAffects.clear();
  t->affectedBy.clear();
  from->plainRoute = 0;
  return MS::kSuccess;
}

// ---- MFnAttribute
namespace {
// The definition a function set is attached to, or null if it has none. The methods below look it
// up anew on each call, and most turn null into kInvalidParameter.
AttrDef* A(const MFnBase& fn) { return attrOf(fn.object()); }
// The flag is chosen by a pointer to member, so the many setters below share one null check. They
// write to the shared definition, so every node that uses the attribute sees the change.
MStatus setFlag(const MFnBase& fn, bool AttrDef::*flag, bool state) {
  AttrDef* a = A(fn);
  if (!a) return MS::kInvalidParameter;
  a->*flag = state;
  return MS::kSuccess;
}
bool getFlag(const MFnBase& fn, bool AttrDef::*flag, MStatus* status) {
  AttrDef* a = A(fn);
  setStatus(status, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? a->*flag : false;
}
// Points the function set at the new definition, so the setter calls that usually follow create
// act on it without another setObject.
MObject attach(MFnBase& fn, AttrDef* a, MStatus* status) {
  MObject o = toMObject(a);
  fn.setObject(o);
  setStatus(status, MS::kSuccess);
  return o;
}
// The parent pointer, the child's position and the parent's list must agree, so they are set
// together. Callers make sure that the child has no parent yet.
void adopt(AttrDef* parent, AttrDef* child) {
  child->parent = parent;
  child->childIndex = static_cast<int>(parent->children.size());
  parent->children.push_back(child);
}
}  // namespace

MFnAttribute::MFnAttribute() {}
// The base class alone may accept an object that is no attribute, so that case is turned into an
// error here.
MFnAttribute::MFnAttribute(const MObject& object, MStatus* ReturnStatus) {
  MStatus s = setObject(object);
  if (!attrOf(object)) s = MS::kInvalidParameter;
  setStatus(ReturnStatus, s);
}
MFnAttribute::~MFnAttribute() {}
MFn::Type MFnAttribute::type() const { return MFn::kAttribute; }
MString MFnAttribute::name(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? mstr(a->longName) : MString();
}
MString MFnAttribute::shortName(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? mstr(a->shortName) : MString();
}
MString MFnAttribute::niceNameOverride(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? mstr(a->niceName) : MString();
}
MStatus MFnAttribute::setNiceNameOverride(const MString& localizedName) {
  AttrDef* a = A(*this);
  if (!a) return MS::kInvalidParameter;
  a->niceName = str(localizedName);
  return MS::kSuccess;
}
// A top-level attribute gives a null object with success; only a missing attribute is an error.
MObject MFnAttribute::parent(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? toMObject(a->parent) : MObject();
}
bool MFnAttribute::isReadable(MStatus* s) const { return getFlag(*this, &AttrDef::readable, s); }
bool MFnAttribute::isWritable(MStatus* s) const { return getFlag(*this, &AttrDef::writable, s); }
bool MFnAttribute::isConnectable(MStatus* s) const { return getFlag(*this, &AttrDef::connectable, s); }
bool MFnAttribute::isStorable(MStatus* s) const { return getFlag(*this, &AttrDef::storable, s); }
bool MFnAttribute::isCached(MStatus* s) const { return getFlag(*this, &AttrDef::cached, s); }
bool MFnAttribute::isArray(MStatus* s) const { return getFlag(*this, &AttrDef::array, s); }
bool MFnAttribute::isKeyable(MStatus* s) const { return getFlag(*this, &AttrDef::keyable, s); }
bool MFnAttribute::isHidden(MStatus* s) const { return getFlag(*this, &AttrDef::hidden, s); }
bool MFnAttribute::isChannelBoxFlagSet(MStatus* s) const { return getFlag(*this, &AttrDef::channelBox, s); }
bool MFnAttribute::isIndexMatters(MStatus* s) const { return getFlag(*this, &AttrDef::indexMatters, s); }
bool MFnAttribute::isUsedAsColor(MStatus* s) const { return getFlag(*this, &AttrDef::usedAsColor, s); }
bool MFnAttribute::isDynamic(MStatus* s) const { return getFlag(*this, &AttrDef::dynamic, s); }
bool MFnAttribute::internal(MStatus* s) const { return getFlag(*this, &AttrDef::internal, s); }
bool MFnAttribute::usesArrayDataBuilder(MStatus* s) const { return getFlag(*this, &AttrDef::usesArrayDataBuilder, s); }
bool MFnAttribute::isAffectsAppearance(MStatus* s) const { return getFlag(*this, &AttrDef::affectsAppearance, s); }
bool MFnAttribute::isWorldSpace(MStatus* s) const { return getFlag(*this, &AttrDef::worldSpace, s); }
// Without an attribute the result is kNothing, which is also a real setting, so the status has to
// be checked.
MFnAttribute::DisconnectBehavior MFnAttribute::disconnectBehavior(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? a->disconnect : kNothing;
}
MStatus MFnAttribute::setReadable(bool v) { return setFlag(*this, &AttrDef::readable, v); }
MStatus MFnAttribute::setWritable(bool v) { return setFlag(*this, &AttrDef::writable, v); }
MStatus MFnAttribute::setConnectable(bool v) { return setFlag(*this, &AttrDef::connectable, v); }
MStatus MFnAttribute::setStorable(bool v) { return setFlag(*this, &AttrDef::storable, v); }
MStatus MFnAttribute::setCached(bool v) { return setFlag(*this, &AttrDef::cached, v); }
MStatus MFnAttribute::setArray(bool v) {
  AttrDef* a = A(*this);
  if (!a) return MS::kInvalidParameter;
  // attachTree marks children as owned too, so neither an attached compound nor its members can
  // change here.
  if (a->ownerType || a->ownerNode) return MS::kFailure;  // the slot layout is fixed once attached
  a->array = v;
  return MS::kSuccess;
}
MStatus MFnAttribute::setKeyable(bool v) { return setFlag(*this, &AttrDef::keyable, v); }
MStatus MFnAttribute::setHidden(bool v) { return setFlag(*this, &AttrDef::hidden, v); }
MStatus MFnAttribute::setChannelBox(bool v) { return setFlag(*this, &AttrDef::channelBox, v); }
MStatus MFnAttribute::setIndexMatters(bool v) { return setFlag(*this, &AttrDef::indexMatters, v); }
MStatus MFnAttribute::setUsedAsColor(bool v) { return setFlag(*this, &AttrDef::usedAsColor, v); }
MStatus MFnAttribute::setInternal(bool v) { return setFlag(*this, &AttrDef::internal, v); }
MStatus MFnAttribute::setUsesArrayDataBuilder(bool v) { return setFlag(*this, &AttrDef::usesArrayDataBuilder, v); }
MStatus MFnAttribute::setAffectsAppearance(bool v) { return setFlag(*this, &AttrDef::affectsAppearance, v); }
MStatus MFnAttribute::setAffectsWorldSpace(bool v) { return setFlag(*this, &AttrDef::worldSpace, v); }
MStatus MFnAttribute::setWorldSpace(bool v) { return setFlag(*this, &AttrDef::worldSpace, v); }
MStatus MFnAttribute::setDisconnectBehavior(MFnAttribute::DisconnectBehavior behavior) {
  AttrDef* a = A(*this);
  if (!a) return MS::kInvalidParameter;
  a->disconnect = behavior;
  return MS::kSuccess;
}
// The first matching kind decides. Generic takes anything, Matrix only matrix data, and other
// kinds that are not Typed only kNumeric, provided they hold numbers. A Typed attribute takes its
// own type, or everything if it was declared as kAny.
bool MFnAttribute::accepts(MFnData::Type type, MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  if (!a) return false;
  if (a->akind == AttrKind::Generic) return true;
  if (a->akind == AttrKind::Matrix) return type == MFnData::kMatrix;
  if (a->akind != AttrKind::Typed) return type == MFnData::kNumeric && a->isNumericLike();
  return a->dataType == MFnData::kAny || a->dataType == type;
}
// A type id names plug-in data, so it matches a kAny attribute or a kPlugin attribute with the
// same id. Generic attributes, which pass the overload above, answer false here.
bool MFnAttribute::accepts(const MTypeId& id, MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a && a->akind == AttrKind::Typed && (a->dataType == MFnData::kAny ||
                                               (a->dataType == MFnData::kPlugin && a->pluginTypeId == id.id()));
}

// ---- MFnNumericAttribute
MFnNumericAttribute::MFnNumericAttribute() {}
MFnNumericAttribute::MFnNumericAttribute(const MObject& object, MStatus* ReturnStatus)
    : MFnAttribute(object, ReturnStatus) {}
MFnNumericAttribute::~MFnNumericAttribute() {}
MFn::Type MFnNumericAttribute::type() const { return MFn::kNumericAttribute; }
MObject MFnNumericAttribute::create(const MString& fullName, const MString& briefName, MFnNumericData::Type unitType,
                                    double defaultValue, MStatus* ReturnStatus) {
  const char* suffix2[] = {"0", "1"};
  const char* suffix3[] = {"0", "1", "2"};
  MFnNumericData::Type base = MFnNumericData::kInvalid;
  int count = 0;
  // Splits a tuple type into the type of its children and their number. Types that reach the
  // default keep a count of 0 and become a single attribute.
  switch (unitType) {
    case MFnNumericData::k2Float: base = MFnNumericData::kFloat; count = 2; break;
    case MFnNumericData::k2Double: base = MFnNumericData::kDouble; count = 2; break;
    case MFnNumericData::k3Float: base = MFnNumericData::kFloat; count = 3; break;
    case MFnNumericData::k3Double: base = MFnNumericData::kDouble; count = 3; break;
    // Short triples get int children; storeNumber keeps shorts and ints in the same form anyway.
    case MFnNumericData::k3Short:
    case MFnNumericData::k3Int: base = MFnNumericData::kInt; count = 3; break;
    case MFnNumericData::k4Double: base = MFnNumericData::kDouble; count = 4; break;
    case MFnNumericData::kInvalid:
    case MFnNumericData::kAddr:
    case MFnNumericData::kLast:
      setStatus(ReturnStatus, MS::kInvalidParameter);
      return MObject();
    default: break;
  }
  if (count) {
    // A numeric tuple is a compound of numeric children named <name>0, <name>1, ...
    AttrDef* a = newAttribute(AttrKind::Compound, MFn::kNumericAttribute, fullName, briefName);
    a->numeric = unitType;
    for (int i = 0; i < count; ++i) {
      // Gives the children the suffixes 0 to count - 1, so a k2Float attribute named uv gets uv0
      // and uv1. The literal "3" serves the fourth child of a k4Double.
      const char* sfx = count == 2 ? suffix2[i] : i < 3 ? suffix3[i] : "3";
      AttrDef* c = newAttribute(AttrKind::Numeric, MFn::kNumericAttribute, fullName + sfx, briefName + sfx);
      c->numeric = base;
      // Each child gets the same default; the three-value setDefault can set them apart
      // afterwards. The compound itself holds none.
      storeNumber(c, c->def, defaultValue);
      adopt(a, c);
    }
    return attach(*this, a, ReturnStatus);
  }
  AttrDef* a = newAttribute(AttrKind::Numeric, MFn::kNumericAttribute, fullName, briefName);
  // Integer pairs are not compounds: one attribute holds both numbers in a single value, and the
  // short pair uses the int form.
  a->numeric = unitType == MFnNumericData::k2Short ? MFnNumericData::k2Int : unitType;
  storeNumber(a, a->def, defaultValue);
  return attach(*this, a, ReturnStatus);
}
// Builds a tuple from attributes that already exist. Null arguments are skipped, so the same call
// makes pairs and triples.
MObject MFnNumericAttribute::create(const MString& fullName, const MString& briefName, const MObject& child1,
                                    const MObject& child2, const MObject& child3, MStatus* ReturnStatus) {
  std::vector<AttrDef*> kids;
  for (const MObject* o : {&child1, &child2, &child3}) {
    if (o->isNull()) continue;
    AttrDef* c = attrOf(*o);
    // A child must be a plain numeric attribute that has no parent and is not yet on a type.
    if (!c || c->parent || c->ownerType || c->akind != AttrKind::Numeric) {
      setStatus(ReturnStatus, MS::kInvalidParameter);
      return MObject();
    }
    kids.push_back(c);
  }
  // A single child does not make a tuple. The children are adopted only after every check has
  // passed, so a refused call leaves them free for other use.
  if (kids.size() < 2) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  AttrDef* a = newAttribute(AttrKind::Compound, MFn::kNumericAttribute, fullName, briefName);
  a->numeric = kids.size() == 2 ? MFnNumericData::k2Double : MFnNumericData::k3Double;
  for (AttrDef* c : kids) adopt(a, c);
  return attach(*this, a, ReturnStatus);
}
// A triple of floats with the suffixes R, G and B, so color gets colorR, colorG and colorB. The
// flag on the compound is what tells it from any other float triple.
MObject MFnNumericAttribute::createColor(const MString& fullName, const MString& briefName, MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Compound, MFn::kNumericAttribute, fullName, briefName);
  a->numeric = MFnNumericData::k3Float;
  a->usedAsColor = true;
  for (const char* sfx : {"R", "G", "B"}) {
    AttrDef* c = newAttribute(AttrKind::Numeric, MFn::kNumericAttribute, fullName + sfx, briefName + sfx);
    c->numeric = MFnNumericData::kFloat;
    c->def.setDouble(0.0);
    adopt(a, c);
  }
  return attach(*this, a, ReturnStatus);
}
// Like createColor, but with the suffixes X, Y and Z, double precision and no colour flag.
MObject MFnNumericAttribute::createPoint(const MString& fullName, const MString& briefName, MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Compound, MFn::kNumericAttribute, fullName, briefName);
  a->numeric = MFnNumericData::k3Double;
  for (const char* sfx : {"X", "Y", "Z"}) {
    AttrDef* c = newAttribute(AttrKind::Numeric, MFn::kNumericAttribute, fullName + sfx, briefName + sfx);
    c->numeric = MFnNumericData::kDouble;
    c->def.setDouble(0.0);
    adopt(a, c);
  }
  return attach(*this, a, ReturnStatus);
}
MFnNumericData::Type MFnNumericAttribute::unitType(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? a->numeric : MFnNumericData::kInvalid;
}
namespace {
MStatus setNumericDefault(const MFnBase& fn, double v) {
  AttrDef* a = A(fn);
  if (!a) return MS::kInvalidParameter;
  // A compound stores its defaults in its children, so one number is spread over all of them: 0.5
  // on a colour sets R, G and B to 0.5.
  if (a->akind == AttrKind::Compound) {
    for (AttrDef* c : a->children) storeNumber(c, c->def, v);
    return MS::kSuccess;
  }
  if (a->numeric == MFnNumericData::k2Int) {
    a->def.setPair(static_cast<int>(v), static_cast<int>(v));
    return MS::kSuccess;
  }
  storeNumber(a, a->def, v);
  return MS::kSuccess;
}
// Takes one number per component. For 1 and 2, an integer pair stores both in one value, while a
// compound of two children gives 1 to the first and 2 to the second. A different component count
// is refused before anything is changed.
MStatus setTupleDefault(const MFnBase& fn, const double* v, int n) {
  AttrDef* a = A(fn);
  if (!a) return MS::kInvalidParameter;
  if (a->akind == AttrKind::Numeric && a->numeric == MFnNumericData::k2Int && n == 2) {
    a->def.setPair(static_cast<int>(v[0]), static_cast<int>(v[1]));
    return MS::kSuccess;
  }
  if (a->akind != AttrKind::Compound || static_cast<int>(a->children.size()) != n) return MS::kInvalidParameter;
  for (int i = 0; i < n; ++i) storeNumber(a->children[i], a->children[i]->def, v[i]);
  return MS::kSuccess;
}
MStatus getNumericDefault(const MFnBase& fn, double& v) {
  AttrDef* a = A(fn);
  // A compound may have a different default in each child, so there is no single number to return.
  if (!a || a->akind == AttrKind::Compound) return MS::kInvalidParameter;
  v = a->def.asDouble();
  return MS::kSuccess;
}
// Records the limit and the fact that there is one. Zero is a valid limit, so the separate flag is
// what tells it from no limit. The present default is not adjusted.
MStatus setLimit(const MFnBase& fn, bool AttrDef::*has, double AttrDef::*value, double v) {
  AttrDef* a = A(fn);
  if (!a) return MS::kInvalidParameter;
  a->*has = true;
  a->*value = v;
  return MS::kSuccess;
}
MStatus getLimit(const MFnBase& fn, bool AttrDef::*has, double AttrDef::*value, double& v) {
  AttrDef* a = A(fn);
  // A limit that was not set is reported as kFailure, and the caller's variable is left alone.
  if (!a || !(a->*has)) return MS::kFailure;
  v = a->*value;
  return MS::kSuccess;
}
}  // namespace
MStatus MFnNumericAttribute::setDefault(bool value) { return setNumericDefault(*this, value ? 1.0 : 0.0); }
MStatus MFnNumericAttribute::setDefault(int value) { return setNumericDefault(*this, value); }
MStatus MFnNumericAttribute::setDefault(float value) { return setNumericDefault(*this, value); }
MStatus MFnNumericAttribute::setDefault(double value) { return setNumericDefault(*this, value); }
// Goes through doubles, which represent every 32-bit int exactly, so the pair arrives unchanged.
MStatus MFnNumericAttribute::setDefault(int value1, int value2) {
  const double v[2] = {static_cast<double>(value1), static_cast<double>(value2)};
  return setTupleDefault(*this, v, 2);
}
MStatus MFnNumericAttribute::setDefault(float value1, float value2, float value3) {
  const double v[3] = {value1, value2, value3};
  return setTupleDefault(*this, v, 3);
}
MStatus MFnNumericAttribute::setDefault(double value1, double value2, double value3) {
  const double v[3] = {value1, value2, value3};
  return setTupleDefault(*this, v, 3);
}
// The caller's variable is written even on failure, with false. The int and float versions give 0
// in that case, while the double version leaves the variable as it was.
MStatus MFnNumericAttribute::getDefault(bool& value) {
  double v = 0;
  MStatus s = getNumericDefault(*this, v);
  value = v != 0;
  return s;
}
MStatus MFnNumericAttribute::getDefault(int& value) {
  double v = 0;
  MStatus s = getNumericDefault(*this, v);
  value = static_cast<int>(v);
  return s;
}
MStatus MFnNumericAttribute::getDefault(float& value) {
  double v = 0;
  MStatus s = getNumericDefault(*this, v);
  value = static_cast<float>(v);
  return s;
}
MStatus MFnNumericAttribute::getDefault(double& value) { return getNumericDefault(*this, value); }
// Limits are kept as doubles whatever the attribute's type, so the three overloads differ only in
// the conversion at the call.
MStatus MFnNumericAttribute::setMin(int value) { return setLimit(*this, &AttrDef::hasMin, &AttrDef::minValue, value); }
MStatus MFnNumericAttribute::setMin(float value) { return setLimit(*this, &AttrDef::hasMin, &AttrDef::minValue, value); }
MStatus MFnNumericAttribute::setMin(double value) { return setLimit(*this, &AttrDef::hasMin, &AttrDef::minValue, value); }
MStatus MFnNumericAttribute::setMax(int value) { return setLimit(*this, &AttrDef::hasMax, &AttrDef::maxValue, value); }
MStatus MFnNumericAttribute::setMax(float value) { return setLimit(*this, &AttrDef::hasMax, &AttrDef::maxValue, value); }
MStatus MFnNumericAttribute::setMax(double value) { return setLimit(*this, &AttrDef::hasMax, &AttrDef::maxValue, value); }
// Soft limits are only recorded. clampToLimits does not read them, so a value beyond them is still
// stored in full.
MStatus MFnNumericAttribute::setSoftMin(double value) {
  return setLimit(*this, &AttrDef::hasSoftMin, &AttrDef::softMin, value);
}
MStatus MFnNumericAttribute::setSoftMax(double value) {
  return setLimit(*this, &AttrDef::hasSoftMax, &AttrDef::softMax, value);
}
bool MFnNumericAttribute::hasMin(MStatus* s) const { return getFlag(*this, &AttrDef::hasMin, s); }
bool MFnNumericAttribute::hasMax(MStatus* s) const { return getFlag(*this, &AttrDef::hasMax, s); }
bool MFnNumericAttribute::hasSoftMin(MStatus* s) const { return getFlag(*this, &AttrDef::hasSoftMin, s); }
bool MFnNumericAttribute::hasSoftMax(MStatus* s) const { return getFlag(*this, &AttrDef::hasSoftMax, s); }
MStatus MFnNumericAttribute::getMin(double& value) const {
  return getLimit(*this, &AttrDef::hasMin, &AttrDef::minValue, value);
}
MStatus MFnNumericAttribute::getMax(double& value) const {
  return getLimit(*this, &AttrDef::hasMax, &AttrDef::maxValue, value);
}
MStatus MFnNumericAttribute::getSoftMin(double& value) const {
  return getLimit(*this, &AttrDef::hasSoftMin, &AttrDef::softMin, value);
}
MStatus MFnNumericAttribute::getSoftMax(double& value) const {
  return getLimit(*this, &AttrDef::hasSoftMax, &AttrDef::softMax, value);
}

// ---- MFnTypedAttribute
MFnTypedAttribute::MFnTypedAttribute() {}
MFnTypedAttribute::MFnTypedAttribute(const MObject& object, MStatus* ReturnStatus)
    : MFnAttribute(object, ReturnStatus) {}
MFnTypedAttribute::~MFnTypedAttribute() {}
MFn::Type MFnTypedAttribute::type() const { return MFn::kTypedAttribute; }
MObject MFnTypedAttribute::create(const MString& fullName, const MString& briefName, const MTypeId& id,
                                  const MObject& defaultData, MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Typed, MFn::kTypedAttribute, fullName, briefName);
  a->dataType = MFnData::kPlugin;
  a->pluginTypeId = id.id();
  // An object that is not data is passed over, and the attribute is made with an empty default.
  // setDefault, by contrast, refuses such an object.
  if (Object* o = objectOf(defaultData); o && o->kind == Object::Kind::Data) a->def.setData(static_cast<DataObj*>(o));
  return attach(*this, a, ReturnStatus);
}
MObject MFnTypedAttribute::create(const MString& fullName, const MString& briefName, MFnData::Type type,
                                  const MObject& defaultData, MStatus* ReturnStatus) {
  // The two marker values at the ends of the enum are not data types. They are refused before a
  // definition is made, since definitions stay in the arena for good.
  if (type == MFnData::kInvalid || type == MFnData::kLast) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  AttrDef* a = newAttribute(AttrKind::Typed, MFn::kTypedAttribute, fullName, briefName);
  a->dataType = type;
  if (Object* o = objectOf(defaultData); o && o->kind == Object::Kind::Data) a->def.setData(static_cast<DataObj*>(o));
  return attach(*this, a, ReturnStatus);
}
MFnData::Type MFnTypedAttribute::attrType(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? a->dataType : MFnData::kInvalid;
}
// An attribute created without default data gives a null object, still with success.
MStatus MFnTypedAttribute::getDefault(MObject& defaultData) {
  AttrDef* a = A(*this);
  if (!a) return MS::kInvalidParameter;
  defaultData = toMObject(a->def.data());
  return MS::kSuccess;
}
MStatus MFnTypedAttribute::setDefault(const MObject& defaultData) {
  AttrDef* a = A(*this);
  if (!a) return MS::kInvalidParameter;
  Object* o = objectOf(defaultData);
  if (o && o->kind != Object::Kind::Data) return MS::kInvalidParameter;
  // A null object is the way to remove the default; any other object has to be data.
  if (o)
    a->def.setData(static_cast<DataObj*>(o));
  else
    a->def.reset();
  return MS::kSuccess;
}

// ---- MFnEnumAttribute
MFnEnumAttribute::MFnEnumAttribute() {}
MFnEnumAttribute::MFnEnumAttribute(const MObject& object, MStatus* ReturnStatus) : MFnAttribute(object, ReturnStatus) {}
MFnEnumAttribute::~MFnEnumAttribute() {}
MFn::Type MFnEnumAttribute::type() const { return MFn::kEnumAttribute; }
// The fields are added afterwards, so the default cannot be checked against them here.
MObject MFnEnumAttribute::create(const MString& fullName, const MString& briefName, short defaultValue,
                                 MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Enum, MFn::kEnumAttribute, fullName, briefName);
  a->def.setInt(defaultValue);
  return attach(*this, a, ReturnStatus);
}
MStatus MFnEnumAttribute::addField(const MString& fieldName, short index) {
  AttrDef* a = A(*this);
  if (!a || a->akind != AttrKind::Enum || fieldName.length() == 0) return MS::kInvalidParameter;
  // Names and values must both be unique, because fieldName and fieldIndex search in the two
  // directions and return the first match. The values need not be consecutive or in order.
  for (const auto& f : a->fields)
    if (f.first == str(fieldName) || f.second == index) return MS::kInvalidParameter;
  a->fields.emplace_back(str(fieldName), index);
  return MS::kSuccess;
}
MString MFnEnumAttribute::fieldName(short index, MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  if (a)
    for (const auto& f : a->fields)
      if (f.second == index) {
        setStatus(ReturnStatus, MS::kSuccess);
        return mstr(f.first);
      }
  setStatus(ReturnStatus, MS::kInvalidParameter);
  return MString();
}
// Returns 0 for an unknown name. That may also be a real field's value, so check the status.
short MFnEnumAttribute::fieldIndex(const MString& fieldName, MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  if (a)
    for (const auto& f : a->fields)
      if (f.first == str(fieldName)) {
        setStatus(ReturnStatus, MS::kSuccess);
        return f.second;
      }
  setStatus(ReturnStatus, MS::kInvalidParameter);
  return 0;
}
// The range comes from the fields and not from the numeric limits. The loop looks at all of them,
// since they are kept in the order they were added. With no fields there is no range, and the call
// fails.
MStatus MFnEnumAttribute::getMin(short& minValue) const {
  AttrDef* a = A(*this);
  if (!a || a->fields.empty()) return MS::kFailure;
  minValue = a->fields[0].second;
  for (const auto& f : a->fields) minValue = std::min(minValue, f.second);
  return MS::kSuccess;
}
MStatus MFnEnumAttribute::getMax(short& maxValue) const {
  AttrDef* a = A(*this);
  if (!a || a->fields.empty()) return MS::kFailure;
  maxValue = a->fields[0].second;
  for (const auto& f : a->fields) maxValue = std::max(maxValue, f.second);
  return MS::kSuccess;
}
MStatus MFnEnumAttribute::setDefault(short index) {
  AttrDef* a = A(*this);
  if (!a) return MS::kInvalidParameter;
  a->def.setInt(index);
  return MS::kSuccess;
}
// Only the name of an existing field is accepted. An unknown one returns the lookup's status and
// leaves the default unchanged.
MStatus MFnEnumAttribute::setDefault(const MString& fieldName) {
  MStatus s;
  const short v = fieldIndex(fieldName, &s);
  return s ? setDefault(v) : s;
}
MStatus MFnEnumAttribute::getDefault(short& index) const {
  AttrDef* a = A(*this);
  if (!a) return MS::kInvalidParameter;
  index = static_cast<short>(a->def.asInt());
  return MS::kSuccess;
}
MString MFnEnumAttribute::defaultValue(MStatus* ReturnStatus) const {
  short v = 0;
  MStatus s = getDefault(v);
  if (!s) {
    setStatus(ReturnStatus, s);
    return MString();
  }
  // Fails if the default matches no field: with fields 0 and 1 and a default of 5 there is no name
  // to return.
  return fieldName(v, ReturnStatus);
}

// ---- MFnCompoundAttribute
MFnCompoundAttribute::MFnCompoundAttribute() {}
MFnCompoundAttribute::MFnCompoundAttribute(const MObject& object, MStatus* ReturnStatus)
    : MFnAttribute(object, ReturnStatus) {}
MFnCompoundAttribute::~MFnCompoundAttribute() {}
MFn::Type MFnCompoundAttribute::type() const { return MFn::kCompoundAttribute; }
MObject MFnCompoundAttribute::create(const MString& fullName, const MString& briefName, MStatus* ReturnStatus) {
  return attach(*this, newAttribute(AttrKind::Compound, MFn::kCompoundAttribute, fullName, briefName), ReturnStatus);
}
MStatus MFnCompoundAttribute::addChild(const MObject& child) {
  AttrDef* a = A(*this);
  AttrDef* c = attrOf(child);
  // An attribute cannot be its own child, as every walk down the tree would then go on without
  // end.
  if (!a || !c || a->akind != AttrKind::Compound || c == a) return MS::kInvalidParameter;
  // The parent must not be attached yet, because its children were numbered when it was added to
  // its type or node. The child must be free as well, since it can have only one parent.
  if (a->ownerType || a->ownerNode || c->parent || c->ownerType || c->ownerNode) return MS::kInvalidParameter;
  // Only the direct siblings are compared here. Clashes with other attributes of the type come to
  // light in addAttributeToType.
  for (const AttrDef* k : a->children)
    if (k->longName == c->longName || k->shortName == c->shortName) return MS::kInvalidParameter;
  adopt(a, c);
  return MS::kSuccess;
}
MStatus MFnCompoundAttribute::removeChild(const MObject& child) {
  AttrDef* a = A(*this);
  AttrDef* c = attrOf(child);
  if (!a || !c || c->parent != a || a->ownerType || a->ownerNode) return MS::kInvalidParameter;
  // The parent test above makes sure that the child is in the list, so the search result can be
  // erased without another check.
  a->children.erase(std::find(a->children.begin(), a->children.end(), c));
  c->parent = nullptr;
  c->childIndex = -1;
  // The children behind the gap move up and need new positions: after the second of three is
  // removed, the last one goes from 2 to 1.
  for (std::size_t i = 0; i < a->children.size(); ++i) a->children[i]->childIndex = static_cast<int>(i);
  return MS::kSuccess;
}
unsigned int MFnCompoundAttribute::numChildren(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? static_cast<unsigned int>(a->children.size()) : 0;
}
MObject MFnCompoundAttribute::child(unsigned int index, MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  if (!a || index >= a->children.size()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  setStatus(ReturnStatus, MS::kSuccess);
  return toMObject(a->children[index]);
}

// ---- MFnMessageAttribute, MFnMatrixAttribute, MFnUnitAttribute
MFnMessageAttribute::MFnMessageAttribute() {}
MFnMessageAttribute::MFnMessageAttribute(const MObject& object, MStatus* ReturnStatus)
    : MFnAttribute(object, ReturnStatus) {}
MFnMessageAttribute::~MFnMessageAttribute() {}
MFn::Type MFnMessageAttribute::type() const { return MFn::kMessageAttribute; }
MObject MFnMessageAttribute::create(const MString& fullName, const MString& briefName, MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Message, MFn::kMessageAttribute, fullName, briefName);
  // A message attribute serves connections and has no value worth saving.
  a->storable = false;
  return attach(*this, a, ReturnStatus);
}

MFnMatrixAttribute::MFnMatrixAttribute() {}
MFnMatrixAttribute::MFnMatrixAttribute(const MObject& object, MStatus* ReturnStatus)
    : MFnAttribute(object, ReturnStatus) {}
MFnMatrixAttribute::~MFnMatrixAttribute() {}
MFn::Type MFnMatrixAttribute::type() const { return MFn::kMatrixAttribute; }
// The unnamed type argument is ignored, so float and double matrices are stored alike.
MObject MFnMatrixAttribute::create(const MString& fullName, const MString& briefName,
                                   MFnMatrixAttribute::Type, MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Matrix, MFn::kMatrixAttribute, fullName, briefName);
  a->def.setData(new MatrixData);
  return attach(*this, a, ReturnStatus);
}
MStatus MFnMatrixAttribute::setDefault(const MMatrix& matrix) {
  AttrDef* a = A(*this);
  if (!a || a->akind != AttrKind::Matrix) return MS::kInvalidParameter;
  // Puts a new object in place and does not write into the old one, so data that is still held
  // elsewhere keeps its matrix.
  auto* m = new MatrixData;
  m->m = matrix;
  a->def.setData(m);
  return MS::kSuccess;
}
MStatus MFnMatrixAttribute::getDefault(MMatrix& matrix) {
  AttrDef* a = A(*this);
  if (!a || a->akind != AttrKind::Matrix) return MS::kInvalidParameter;
  // The cast relies on each Matrix attribute having a MatrixData default, which create and
  // setDefault both provide.
  matrix = static_cast<MatrixData*>(a->def.data())->m;
  return MS::kSuccess;
}

MFnUnitAttribute::MFnUnitAttribute() {}
MFnUnitAttribute::MFnUnitAttribute(const MObject& object, MStatus* ReturnStatus) : MFnAttribute(object, ReturnStatus) {}
MFnUnitAttribute::~MFnUnitAttribute() {}
MFn::Type MFnUnitAttribute::type() const { return MFn::kUnitAttribute; }
MObject MFnUnitAttribute::create(const MString& fullName, const MString& briefName, MFnUnitAttribute::Type unitType,
                                 double defaultValue, MStatus* ReturnStatus) {
  // Both ends of the enum are markers, so only values strictly between them name a unit.
  if (unitType <= kInvalid || unitType >= kLast) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  AttrDef* a = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, fullName, briefName);
  a->unit = unitType;
  // A time default is given in the current UI unit and turned into ticks at once, so changing the
  // UI unit later does not move it. Other units keep the number as given.
  if (unitType == kTime) {
    MTime t(defaultValue, MTime::uiUnit());
    a->def.setTicks(Access::fTicks(t));
  } else {
    a->def.setDouble(defaultValue);
  }
  return attach(*this, a, ReturnStatus);
}
MObject MFnUnitAttribute::create(const MString& fullName, const MString& briefName, const MTime& defaultValue,
                                 MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, fullName, briefName);
  a->unit = kTime;
  // The ticks are copied directly, with no detour through a UI unit and its rounding. The cast is
  // there because the accessor takes a reference that is not const; the value is only read.
  a->def.setTicks(Access::fTicks(const_cast<MTime&>(defaultValue)));
  return attach(*this, a, ReturnStatus);
}
MObject MFnUnitAttribute::create(const MString& fullName, const MString& briefName, const MAngle& defaultValue,
                                 MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, fullName, briefName);
  a->unit = kAngle;
  // Angles are kept in radians whatever unit the argument was made with, so 180 degrees is stored
  // as about 3.14159.
  a->def.setDouble(defaultValue.asRadians());
  return attach(*this, a, ReturnStatus);
}
MObject MFnUnitAttribute::create(const MString& fullName, const MString& briefName, const MDistance& defaultValue,
                                 MStatus* ReturnStatus) {
  AttrDef* a = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, fullName, briefName);
  a->unit = kDistance;
  // Distances are kept in centimetres, so a default of one metre is stored as 100.
  a->def.setDouble(defaultValue.as(MDistance::kCentimeters));
  return attach(*this, a, ReturnStatus);
}
MFnUnitAttribute::Type MFnUnitAttribute::unitType(MStatus* ReturnStatus) const {
  AttrDef* a = A(*this);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return a ? a->unit : kInvalid;
}
MStatus MFnUnitAttribute::setDefault(double value) {
  AttrDef* a = A(*this);
  if (!a || a->akind != AttrKind::Unit) return MS::kInvalidParameter;
  // Follows the same rule as create: a bare number on a time attribute counts UI units and is
  // stored as ticks.
  if (a->unit == kTime) {
    MTime t(value, MTime::uiUnit());
    a->def.setTicks(Access::fTicks(t));
  } else {
    a->def.setDouble(value);
  }
  return MS::kSuccess;
}
// Refused for angles and distances, whose defaults are doubles and not tick counts.
MStatus MFnUnitAttribute::setDefault(const MTime& value) {
  AttrDef* a = A(*this);
  if (!a || a->unit != kTime) return MS::kInvalidParameter;
  a->def.setTicks(Access::fTicks(const_cast<MTime&>(value)));
  return MS::kSuccess;
}
MStatus MFnUnitAttribute::setMin(double value) { return setLimit(*this, &AttrDef::hasMin, &AttrDef::minValue, value); }
MStatus MFnUnitAttribute::setMax(double value) { return setLimit(*this, &AttrDef::hasMax, &AttrDef::maxValue, value); }
// Recorded in the same fields as for numeric attributes, and likewise not enforced by
// clampToLimits.
MStatus MFnUnitAttribute::setSoftMin(double value) {
  return setLimit(*this, &AttrDef::hasSoftMin, &AttrDef::softMin, value);
}
MStatus MFnUnitAttribute::setSoftMax(double value) {
  return setLimit(*this, &AttrDef::hasSoftMax, &AttrDef::softMax, value);
}
