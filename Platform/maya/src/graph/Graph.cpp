// The dependency graph in the normal context: node records and their slots,
// plug resolution, dirty propagation, pull evaluation and connections.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <exception>
#include <set>

#include <maya/MDataBlock.h>
#include <maya/MPlugArray.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>

#include "Internal.h"

namespace mstandin {

// ---------------------------------------------------------------- slots

namespace {
bool isOutputDirtyAtStart(const NodeType* type, const AttrDef* a) {
  if (!type || a->index < 0) return false;
  if (a->ownerNode) return false;
  return a->index < static_cast<int>(type->affected.size()) && type->affected[a->index];
}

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

Element* findElement(Slot* array, int logical) {
  if (!array->elements) return nullptr;
  auto& v = *array->elements;
  auto it = std::lower_bound(v.begin(), v.end(), logical, [](const Element& e, int l) { return e.logical < l; });
  return it != v.end() && it->logical == logical ? &*it : nullptr;
}

Slot* ensureElement(Slot* array, const NodeType* type, const AttrDef* a, int logical) {
  if (!array->elements) array->elements.reset(new std::vector<Element>);
  auto& v = *array->elements;
  auto it = std::lower_bound(v.begin(), v.end(), logical, [](const Element& e, int l) { return e.logical < l; });
  if (it != v.end() && it->logical == logical) return &it->slot;
  it = v.insert(it, Element{logical, Slot()});
  initElement(it->slot, type, a);
  return &it->slot;
}

void markTreeDirty(Slot* s) {
  s->flags |= Slot::kDirty;
  if (s->elements)
    for (Element& e : *s->elements) markTreeDirty(&e.slot);
  if (s->children) {
    // Children count is not stored in the slot; callers pass the attribute.
  }
}

void markDirty(Slot* s, const AttrDef* a) {
  s->flags |= Slot::kDirty;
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

void cleanTree(Slot* s, const AttrDef* a) {
  s->flags &= ~Slot::kDirty;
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
void cleanSlot(Slot* s, const AttrDef* a) { cleanTree(s, a); }
Slot* elementSlot(Slot* array, const NodeType* type, const AttrDef* a, int logical, bool create) {
  if (create) return ensureElement(array, type, a, logical);
  Element* e = findElement(array, logical);
  return e ? &e->slot : nullptr;
}

NodeRec::NodeRec(NodeType* t) : Object(Kind::Node, t->fnType), type(t) {
  scene().allNodes.push_back(this);
  slots.resize(t->topLevel.size());
  for (std::size_t i = 0; i < t->topLevel.size(); ++i) initSlot(slots[i], t, t->topLevel[i]);
}

NodeRec::~NodeRec() {
  auto& all = scene().allNodes;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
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

AttrDef* NodeRec::attribute(const std::string& n) const {
  auto it = type->byName.find(n);
  if (it != type->byName.end()) return it->second;
  for (AttrDef* a : dynamicAttrs) {
    if (a->longName == n || a->shortName == n) return a;
    for (AttrDef* c : a->children)
      if (c->longName == n || c->shortName == n) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------- plug keys

bool PlugKey::operator==(const PlugKey& o) const {
  if (node != o.node || depth != o.depth) return false;
  for (int i = 0; i < depth; ++i)
    if (steps[i].attr != o.steps[i].attr || steps[i].index != o.steps[i].index) return false;
  return true;
}

bool PlugKey::contains(const PlugKey& o) const {
  if (node != o.node || depth > o.depth) return false;
  for (int i = 0; i < depth; ++i) {
    if (steps[i].attr != o.steps[i].attr) return false;
    if (steps[i].index >= 0 && steps[i].index != o.steps[i].index) return false;
  }
  return true;
}

std::string PlugKey::name(bool withNode, bool useLong) const {
  std::string out = withNode && node ? node->name + "." : std::string();
  for (int i = 0; i < depth; ++i) {
    if (i) out += '.';
    out += useLong ? steps[i].attr->longName : steps[i].attr->shortName;
    if (steps[i].index >= 0) out += "[" + std::to_string(steps[i].index) + "]";
  }
  return out;
}

PlugKey keyOf(const MPlug& plug) {
  PlugKey k;
  MPlug& p = const_cast<MPlug&>(plug);
  k.node = Access::fNode(p);
  k.depth = Access::fDepth(p);
  for (int i = 0; i < k.depth; ++i) {
    k.steps[i].attr = Access::fSteps(p)[i].attr;
    k.steps[i].index = Access::fSteps(p)[i].index;
  }
  return k;
}

MPlug plugOf(const PlugKey& key) {
  MPlug p;
  if (!key.node) return p;
  retain(key.node);
  Access::fNode(p) = key.node;
  Access::fDepth(p) = key.depth;
  for (int i = 0; i < key.depth; ++i) {
    Access::fSteps(p)[i].attr = key.steps[i].attr;
    Access::fSteps(p)[i].index = key.steps[i].index;
  }
  return p;
}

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

namespace {
// Slot of a top-level attribute; null when the attribute is not on the node.
Slot* topSlot(NodeRec* node, AttrDef* a) {
  if (!node || !a || a->slot < 0) return nullptr;
  if (a->ownerNode) {
    if (a->ownerNode != node) return nullptr;
  } else if (a->index >= static_cast<int>(node->type->attrs.size()) || node->type->attrs[a->index] != a) {
    return nullptr;
  }
  return a->slot < static_cast<int>(node->slots.size()) ? &node->slots[a->slot] : nullptr;
}
}  // namespace

Slot* resolve(const PlugKey& key, bool create) {
  if (!key.node || key.depth == 0) return nullptr;
  Slot* s = topSlot(key.node, key.steps[0].attr);
  if (!s) return nullptr;
  for (int i = 0; i < key.depth; ++i) {
    const Step& st = key.steps[i];
    if (i > 0) {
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
double ticksPerUiUnit() {
  MTime one(1.0, MTime::uiUnit());
  return static_cast<double>(Access::fTicks(one));
}

/// Stores a source value into a destination slot, converting between numbers,
/// enums, time and matrices; data objects are shared, never copied.
void storeConverted(Slot* dst, const AttrDef* dstAttr, const Value& src, const AttrDef* srcAttr) {
  if (dstAttr->akind == AttrKind::Typed || dstAttr->akind == AttrKind::Generic ||
      dstAttr->akind == AttrKind::Matrix) {
    if (src.tag == Value::Data || src.tag == Value::None) {
      dst->Value::operator=(src);
    }
    return;
  }
  if (dstAttr->akind == AttrKind::Message || dstAttr->akind == AttrKind::Compound) return;
  if (src.tag == Value::Pair && dstAttr->numeric == MFnNumericData::k2Int) {
    dst->Value::operator=(src);
    return;
  }
  double v = src.asDouble();
  const bool srcTime = src.tag == Value::Time || (srcAttr && srcAttr->unit == MFnUnitAttribute::kTime);
  const bool dstTime = dstAttr->akind == AttrKind::Unit && dstAttr->unit == MFnUnitAttribute::kTime;
  if (srcTime && !dstTime) v = v / ticksPerUiUnit();
  if (!srcTime && dstTime) v = v * ticksPerUiUnit();
  storeNumber(dstAttr, *dst, v);
}

void copyTree(Slot* dst, const AttrDef* dstAttr, Slot* src, const AttrDef* srcAttr, const NodeType* dstType);
}  // namespace

void copyConverted(Slot* dst, const AttrDef* dstAttr, Slot* src, const AttrDef* srcAttr, const NodeType* dstType) {
  copyTree(dst, dstAttr, src, srcAttr, dstType);
}

namespace {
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

MStatus callCompute(NodeRec* node, const PlugKey& key) {
  MPlug plug = plugOf(key);
  MDataBlock block = Access::makeBlock(node);
  MStatus st = MS::kUnknownParameter;
  if (node->user) {
    try {
      st = node->user->compute(plug, block);
    } catch (const std::exception& e) {
      display(Message::kError, node->name + ": compute threw: " + e.what());
      st = MS::kFailure;
    } catch (...) {
      display(Message::kError, node->name + ": compute threw an unknown exception");
      st = MS::kFailure;
    }
  } else if (node->type->builtinCompute) {
    st = node->type->builtinCompute(node, plug, block);
  }
  return st;
}

Slot gDefaultSlot;
}  // namespace

Slot* pull(const PlugKey& key) {
  Scene& sc = scene();
  const bool topLevel = sc.evalKeys.empty();
  if (topLevel) ++sc.pass;
  Slot* s = resolve(key, false);
  if (!s) {
    const AttrDef* a = key.attr();
    const bool output = a && a->index >= 0 && !a->ownerNode &&
                        a->index < static_cast<int>(key.node->type->affected.size()) &&
                        key.node->type->affected[a->index];
    if (!output) {
      gDefaultSlot.Value::operator=(a ? a->def : Value());
      return &gDefaultSlot;
    }
    s = resolve(key, true);
    if (!s) {
      gDefaultSlot.Value::operator=(a->def);
      return &gDefaultSlot;
    }
  }
  // A source on the plug itself or on an ancestor element or compound.
  {
    Slot* walk = &key.node->slots[key.steps[0].attr->slot];
    for (int i = 0; i < key.depth; ++i) {
      if (i > 0) walk = &walk->children[key.steps[i].attr->childIndex];
      if (key.steps[i].attr->array && key.steps[i].index >= 0) {
        Element* e = findElement(walk, key.steps[i].index);
        if (!e) break;
        walk = &e->slot;
      }
      if (!(walk->flags & Slot::kHasSource)) continue;
      const PlugKey holder = prefix(key, i + 1);
      if (walk->dirty()) {
        Connection* c = sourceConnection(holder);
        if (c) {
          Slot* src = pullTree(c->src);
          copyConverted(walk, holder.attr(), src, c->src.attr(), key.node->type);
        }
        cleanTree(walk, holder.attr());
      }
      if (i + 1 == key.depth) return walk;
      Slot* r = resolve(key, false);
      return r ? r : s;
    }
  }
  if (!s->dirty()) return s;
  if (s->busy) {
    if (std::find(sc.warnedCycles.begin(), sc.warnedCycles.end(), key.name()) == sc.warnedCycles.end()) {
      sc.warnedCycles.push_back(key.name());
      display(Message::kWarning, "Cycle on '" + key.name() + "': the stored value is used");
    }
    return s;
  }
  if (s->failedPass == sc.pass) return s;
  sc.evalKeys.push_back(key);
  s->busy = 1;
  MStatus st = callCompute(key.node, key);
  PlugKey up = key, parent;
  while (st == MS::kUnknownParameter && parentKey(up, parent)) {
    st = callCompute(key.node, parent);
    up = parent;
  }
  if (st == MS::kUnknownParameter && key.node->user && key.node->type->builtinCompute) {
    MPlug plug = plugOf(key);
    MDataBlock block = Access::makeBlock(key.node);
    st = key.node->type->builtinCompute(key.node, plug, block);
  }
  sc.evalKeys.pop_back();
  s = resolve(key, false);
  if (!s) return &gDefaultSlot;
  s->busy = 0;
  if (sc.logComputes)
    sc.computeLog.push_back({key.node->name, key.name(false), 0.0, st.statusCode()});
  if (s->dirty()) s->failedPass = sc.pass;  // stays dirty; downstream sees the old value
  return s;
}

Slot* pullTree(const PlugKey& key) {
  Slot* s = pull(key);
  const AttrDef* a = key.attr();
  if (!a || s == &gDefaultSlot || (!a->array && a->children.empty())) return s;
  if (a->array && key.index() < 0) {
    // Clean, unconnected elements without children need nothing; index by
    // position, as a compute may add elements.
    for (std::size_t i = 0; s->elements && i < s->elements->size(); ++i) {
      const Element& el = (*s->elements)[i];
      if (!(el.slot.flags & (Slot::kDirty | Slot::kHasSource)) && !el.slot.children) continue;
      PlugKey e = key;
      e.steps[key.depth - 1].index = el.logical;
      pullTree(e);
      s = resolve(key, false);
      if (!s) break;
    }
  } else if (!a->children.empty() && key.depth < 4) {
    for (AttrDef* c : a->children) {
      PlugKey k = key;
      k.steps[key.depth] = Step{c, -1};
      k.depth = static_cast<std::uint8_t>(key.depth + 1);
      if (c->array) {
        pullTree(k);
      } else {
        pullTree(k);
      }
    }
  }
  return resolve(key, false) ? resolve(key, false) : s;
}

// ---------------------------------------------------------------- dirty propagation

namespace {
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
    if (b->array && p.depth >= 1 && p.steps[0].attr == b) k.steps[0].index = p.steps[0].index;
    addKey(out, k);
    return;
  }
  AttrDef* chain[8];
  int n = 0;
  for (AttrDef* a = b; a && n < 8; a = a->parent) chain[n++] = a;
  if (n > 4) return;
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
      if (shared >= 0 || level == n - 1) {
        k.steps[level] = Step{a, shared};
        next.push_back(k);
        continue;
      }
      k.steps[level] = Step{a, -1};
      Slot* arr = resolve(k, false);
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
  static thread_local std::vector<AttrDef*> sources;
  sources.clear();
  for (int i = 0; i < p.depth - 1; ++i) sources.push_back(p.steps[i].attr);
  collectAttrs(p.attr(), sources);
  for (AttrDef* a : sources) {
    if (a->ownerNode || a->index < 0 || a->index >= static_cast<int>(t->affects.size())) continue;
    for (AttrDef* b : t->affects[a->index]) affectedPlugs(p, b, out);
  }
}

// Whether a node's class overrides setDependentsDirty: the base one adds and
// removes nothing, so the call and its plug array can be skipped.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
using DependentsFn = MStatus (*)(MPxNode*, const MPlug&, MPlugArray&);
bool overridesSetDependentsDirty(MPxNode* node) {
  static MPxNode probe;
  static const DependentsFn base = reinterpret_cast<DependentsFn>(probe.*(&MPxNode::setDependentsDirty));
  return reinterpret_cast<DependentsFn>(node->*(&MPxNode::setDependentsDirty)) != base;
}
#pragma GCC diagnostic pop

struct DirtyItem {
  PlugKey key;
  bool fromUpstream;
  bool valueSet;
};

MPlugArray& scratchArray(int depth) {
  static std::vector<std::unique_ptr<MPlugArray>> pool;
  while (static_cast<int>(pool.size()) <= depth) pool.emplace_back(new MPlugArray);
  return *pool[depth];
}
int gDirtyDepth = 0;
}  // namespace

void propagateDirty(const PlugKey& start, bool fromUpstream, bool valueSet) {
  std::deque<DirtyItem> work;
  work.push_back({start, fromUpstream, valueSet});
  std::vector<PlugKey> affected, dirtied;
  ++gDirtyDepth;
  while (!work.empty()) {
    DirtyItem item = work.front();
    work.pop_front();
    const PlugKey& p = item.key;
    Slot* s = resolve(p, item.fromUpstream);
    if (!s) continue;
    if (item.fromUpstream && s->dirty()) continue;
    if (!item.valueSet) markDirty(s, p.attr());
    affected.clear();
    collectAffected(p, affected);
    NodeRec* node = p.node;
    if (node->user && overridesSetDependentsDirty(node->user)) {
      MPlugArray& arr = scratchArray(gDirtyDepth);
      arr.clear();
      for (const PlugKey& k : affected) arr.append(plugOf(k));
      try {
        node->user->setDependentsDirty(plugOf(p), arr);
      } catch (...) {
        display(Message::kError, node->name + ": setDependentsDirty threw; the exception was dropped");
      }
      affected.clear();
      for (unsigned int i = 0; i < arr.length(); ++i) {
        PlugKey k = keyOf(arr[i]);
        if (k.node == node) addKey(affected, k);
      }
    }
    dirtied.clear();
    dirtied.push_back(p);
    for (const PlugKey& k : affected) {
      Slot* as = resolve(k, false);
      if (!as && k.attr() && k.attr()->array && k.index() >= 0) continue;
      if (as) markDirty(as, k.attr());
      dirtied.push_back(k);
    }
    for (const PlugKey& d : dirtied)
      for (Connection* c : node->out)
        if (d.contains(c->src) || c->src.contains(d)) work.push_back({c->dst, true, false});
  }
  --gDirtyDepth;
}

// ---------------------------------------------------------------- plug writes

namespace {
bool lockedPath(const PlugKey& key) {
  if (!key.node) return false;
  Slot* s = &key.node->slots[key.steps[0].attr->slot];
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

MStatus setPlugValue(const PlugKey& key, const Value& value, bool clamp) {
  const AttrDef* a = key.attr();
  PlugKey top = prefix(key, 1);
  top.steps[0].index = -1;
  if (!a || !resolve(top, false)) return MS::kInvalidParameter;
  if (lockedPath(key)) return statusWith(MS::kFailure, "Plug is locked");
  if (a->akind == AttrKind::Message || a->akind == AttrKind::Compound) return MS::kInvalidParameter;
  if (a->array && key.index() < 0) return MS::kInvalidParameter;
  Value v = value;
  if (a->isNumericLike() || a->akind == AttrKind::Numeric) {
    if (v.tag == Value::Data || v.tag == Value::None) {
      display(Message::kError, "'" + key.name() + "' takes a number, not data");
      return MS::kInvalidParameter;
    }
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
  s->flags &= ~Slot::kDirty;
  propagateDirty(key, false, true);
  return MS::kSuccess;
}

// ---------------------------------------------------------------- connections

Connection* sourceConnection(const PlugKey& dst) {
  if (!dst.node) return nullptr;
  for (Connection* c : dst.node->in)
    if (c->dst == dst) return c;
  return nullptr;
}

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
    if (sa->akind == AttrKind::Message || da->akind == AttrKind::Message)
      return sa->akind == AttrKind::Message && da->akind == AttrKind::Message;
    if (sa->akind == AttrKind::Generic || da->akind == AttrKind::Generic) return true;
    if (sa->akind == AttrKind::Compound || da->akind == AttrKind::Compound)
      return sa->akind == da->akind && sa->children.size() == da->children.size();
    const bool sData = sa->akind == AttrKind::Typed || sa->akind == AttrKind::Matrix;
    const bool dData = da->akind == AttrKind::Typed || da->akind == AttrKind::Matrix;
    if (sData != dData) return false;
    if (!sData) return true;
    if (da->akind == AttrKind::Matrix) return sa->akind == AttrKind::Matrix || sa->dataType == MFnData::kMatrix ||
                                              sa->dataType == MFnData::kAny;
    if (sa->akind == AttrKind::Matrix) return da->dataType == MFnData::kMatrix || da->dataType == MFnData::kAny;
    if (sa->dataType == MFnData::kAny || da->dataType == MFnData::kAny) return true;
    if (sa->dataType != da->dataType) return false;
    return sa->dataType != MFnData::kPlugin || sa->pluginTypeId == da->pluginTypeId;
  };
  if (!kindOk()) return statusWith(MS::kInvalidParameter, "The attributes' data types are not compatible");
  return MS::kSuccess;
}

namespace {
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
  for (Connection* c : src.node->out)
    if (c->src == src) any = true;
  if (any)
    s->flags |= Slot::kIsSource;
  else
    s->flags &= ~Slot::kIsSource;
}
}  // namespace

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
  if (k.index() < 0) return;
  PlugKey arr = k;
  arr.steps[k.depth - 1].index = -1;
  if (Slot* s = resolve(arr, false); s && s->elements) {
    auto& v = *s->elements;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Element& e) { return e.logical == k.index(); }), v.end());
  }
  propagateDirty(arr, false, true);
}

std::uint64_t connectionSerial(const PlugKey& dst) {
  Connection* c = sourceConnection(dst);
  return c ? c->serial : 0;
}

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
  Slot* ds = resolve(dst, true);
  Slot* ss = resolve(src, true);
  if (!ds || !ss) return MS::kInvalidParameter;
  auto conn = std::make_unique<Connection>();
  conn->src = src;
  conn->dst = dst;
  conn->srcNode = Ref<NodeRec>(src.node);
  conn->dstNode = Ref<NodeRec>(dst.node);
  Scene& sc = scene();
  conn->serial = serial ? serial : sc.nextConnection++;
  Connection* c = conn.get();
  auto bySerial = [](const auto& a, std::uint64_t s) { return a->serial < s; };
  sc.connections.insert(std::lower_bound(sc.connections.begin(), sc.connections.end(), c->serial, bySerial),
                        std::move(conn));
  src.node->out.insert(std::lower_bound(src.node->out.begin(), src.node->out.end(), c->serial, bySerial), c);
  dst.node->in.insert(std::lower_bound(dst.node->in.begin(), dst.node->in.end(), c->serial, bySerial), c);
  ds->flags |= Slot::kHasSource;
  ss->flags |= Slot::kIsSource;
  notifyConnection(*c, true);
  propagateDirty(dst, false, false);
  if (made) *made = dst;
  return MS::kSuccess;
}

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
      case MFnAttribute::kNothing: pullTree(dst); break;
      case MFnAttribute::kReset: {
        Slot fresh;
        initElement(fresh, dst.node->type, da);
        ds->Value::operator=(static_cast<const Value&>(fresh));
        if (fresh.children && ds->children)
          for (std::size_t i = 0; i < da->children.size(); ++i)
            ds->children[i].Value::operator=(static_cast<const Value&>(fresh.children[i]));
        break;
      }
      case MFnAttribute::kDelete: removeElement = dst.index() >= 0; break;
    }
  }
  Connection keep = *c;
  auto& in = dst.node->in;
  in.erase(std::find(in.begin(), in.end(), c));
  auto& out = src.node->out;
  out.erase(std::find(out.begin(), out.end(), c));
  Scene& sc = scene();
  for (auto it = sc.connections.begin(); it != sc.connections.end(); ++it)
    if (it->get() == c) {
      sc.connections.erase(it);
      break;
    }
  if ((ds = resolve(dst, false))) {
    ds->flags &= ~Slot::kHasSource;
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
    propagateDirty(arrayKey, false, true);
  } else {
    notifyConnection(keep, false);
    propagateDirty(dst, false, true);
  }
  return MS::kSuccess;
}

// ---------------------------------------------------------------- nodes in the scene

namespace {
bool validName(const std::string& n) {
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  for (char ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != ':') return false;
  return true;
}
}  // namespace

NodeRec* findNode(const std::string& name) {
  auto& names = scene().names;
  auto it = names.find(name);
  return it == names.end() ? nullptr : it->second;
}

std::string uniqueName(const std::string& requested, const NodeRec* self) {
  auto taken = [&](const std::string& n) {
    NodeRec* other = findNode(n);
    return other && other != self;
  };
  if (!requested.empty() && !taken(requested)) return requested;
  std::string base = requested;
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  if (base.empty()) base = "node";
  for (unsigned long n = 1;; ++n) {
    const std::string candidate = base + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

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

MStatus addToScene(NodeRec* node, const std::string& requestedName) {
  if (node->state == NodeState::Live) return MS::kSuccess;
  if (!requestedName.empty() && !validName(requestedName)) return MS::kInvalidParameter;
  Scene& sc = scene();
  node->name = uniqueName(requestedName.empty() ? node->type->name + "1" : requestedName, node);
  node->state = NodeState::Live;
  sc.names[node->name] = node;
  // Creation order is kept by serial, also when a node comes back by undo.
  auto it = std::upper_bound(sc.nodes.begin(), sc.nodes.end(), node->serial,
                             [](std::uint64_t s, const Ref<NodeRec>& n) { return s < n->serial; });
  sc.nodes.insert(it, Ref<NodeRec>(node));
  fireNodeAdded(node);
  return MS::kSuccess;
}

MStatus removeFromScene(NodeRec* node) {
  if (node->state != NodeState::Live) return MS::kInvalidParameter;
  Ref<NodeRec> hold(node);
  while (!node->in.empty()) {
    Connection* c = node->in.back();
    disconnectPlugs(c->src, c->dst);
  }
  while (!node->out.empty()) {
    Connection* c = node->out.back();
    disconnectPlugs(c->src, c->dst);
  }
  Scene& sc = scene();
  sc.names.erase(node->name);
  node->state = NodeState::Deleted;
  sc.nodes.erase(std::remove_if(sc.nodes.begin(), sc.nodes.end(),
                                [node](const Ref<NodeRec>& n) { return n.get() == node; }),
                 sc.nodes.end());
  return MS::kSuccess;
}

MStatus renameNode(NodeRec* node, const std::string& name) {
  if (!validName(name)) return MS::kInvalidParameter;
  Scene& sc = scene();
  if (node->state == NodeState::Live) sc.names.erase(node->name);
  node->name = uniqueName(name, node);
  if (node->state == NodeState::Live) sc.names[node->name] = node;
  return MS::kSuccess;
}

}  // namespace mstandin
