// Function sets of nodes and the node and selection iterators.
#include <algorithm>
#include <cctype>

#include <maya/MFnBase.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MItSelectionList.h>
#include <maya/MPlugArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include "Internal.h"

namespace mstandin {

bool parsePlugPath(NodeRec* node, const std::string& path, PlugKey& out) {
  out = PlugKey();
  out.node = node;
  std::size_t i = 0;
  AttrDef* parent = nullptr;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && (std::isalnum(static_cast<unsigned char>(path[j])) || path[j] == '_')) ++j;
    if (j == i) return false;
    const std::string name = path.substr(i, j - i);
    AttrDef* a = nullptr;
    if (!parent) {
      a = node->attribute(name);
      if (a && a->parent) {
        // A child named alone: allowed when no array lies above it.
        PlugKey k = keyFor(node, a);
        for (int s = 0; s + 1 < k.depth; ++s)
          if (k.steps[s].attr->array) return false;
        if (out.depth != 0 || k.depth > 4) return false;
        out = k;
        parent = a;
        a = nullptr;
      }
    } else {
      for (AttrDef* c : parent->children)
        if (c->longName == name || c->shortName == name) a = c;
      if (!a) return false;
    }
    if (a) {
      if (out.depth >= 4) return false;
      out.steps[out.depth++] = Step{a, -1};
      parent = a;
    } else if (!parent) {
      return false;
    }
    i = j;
    if (i < path.size() && path[i] == '[') {
      std::size_t k = path.find(']', i);
      if (k == std::string::npos || k == i + 1) return false;
      const std::string digits = path.substr(i + 1, k - i - 1);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
          digits.size() > 9)
        return false;
      if (!out.steps[out.depth - 1].attr->array) return false;
      out.steps[out.depth - 1].index = std::stoi(digits);
      i = k + 1;
    }
    if (i < path.size()) {
      if (path[i] != '.') return false;
      ++i;
    }
  }
  return out.depth > 0;
}

namespace {
bool globMatch(const char* p, const char* s) {
  if (!*p) return !*s;
  if (*p == '*') return globMatch(p + 1, s) || (*s && globMatch(p, s + 1));
  if (*s && (*p == '?' || *p == *s)) return globMatch(p + 1, s + 1);
  return false;
}
}  // namespace

std::vector<NodeRec*> matchNodes(const std::string& pattern) {
  std::vector<NodeRec*> out;
  if (pattern.find_first_of("*?") == std::string::npos) {
    if (NodeRec* n = findNode(pattern)) out.push_back(n);
    return out;
  }
  for (const Ref<NodeRec>& n : scene().nodes)
    if (globMatch(pattern.c_str(), n->name.c_str())) out.push_back(n.get());
  return out;
}

struct SelectionItem {
  MObject node;
  MPlug plug;
  bool isPlug = false;
};
struct SelectionImpl {
  std::vector<SelectionItem> items;
};

}  // namespace mstandin

using namespace mstandin;

// ---- MFnBase
MFnBase::MFnBase() {}
MFnBase::~MFnBase() {}
MFn::Type MFnBase::type() const { return MFn::kBase; }
bool MFnBase::hasObj(MFn::Type t) const { return fObject.hasFn(t); }
bool MFnBase::hasObj(const MObject& object) const { return !object.isNull() && object.hasFn(type()); }
MObject MFnBase::object(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, fObject.isNull() ? MS::kInvalidParameter : MS::kSuccess);
  return fObject;
}
MStatus MFnBase::setObject(const MObject& object) {
  fObject = object;
  return object.isNull() ? MS::kInvalidParameter : MS::kSuccess;
}

// ---- MFnDependencyNode
namespace {
NodeRec* N(const MFnBase& fn, MStatus* status) {
  NodeRec* n = nodeOf(fn.object());
  const bool ok = n && n->state != NodeState::Deleted;
  setStatus(status, ok ? MS::kSuccess : MS::kInvalidParameter);
  return ok ? n : nullptr;
}
}  // namespace

MFnDependencyNode::MFnDependencyNode() {}
MFnDependencyNode::MFnDependencyNode(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, nodeOf(object) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnDependencyNode::~MFnDependencyNode() {}
MFn::Type MFnDependencyNode::type() const { return MFn::kDependencyNode; }
MObject MFnDependencyNode::create(const MTypeId& typeId, MStatus* ReturnStatus) {
  return create(typeId, MString(), ReturnStatus);
}
MObject MFnDependencyNode::create(const MTypeId& typeId, const MString& name, MStatus* ReturnStatus) {
  NodeType* t = findType(typeId.id());
  if (!t || (t->base != BaseKind::DG && t->base != BaseKind::GeometryFilter && t->base != BaseKind::Deformer)) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  MStatus s;
  NodeRec* n = createNodeRecord(t, &s);
  if (!n) {
    setStatus(ReturnStatus, s);
    return MObject();
  }
  Ref<NodeRec> hold(n);
  release(n);
  s = addToScene(n, str(name));
  setStatus(ReturnStatus, s);
  if (!s) return MObject();
  fObject = toMObject(n);
  return fObject;
}
MObject MFnDependencyNode::create(const MString& type, MStatus* ReturnStatus) {
  return create(type, MString(), ReturnStatus);
}
MObject MFnDependencyNode::create(const MString& type, const MString& name, MStatus* ReturnStatus) {
  NodeType* t = findType(str(type));
  if (!t) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  return create(MTypeId(t->id), name, ReturnStatus);
}
MTypeId MFnDependencyNode::typeId(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n ? MTypeId(n->type->id) : MTypeId();
}
MString MFnDependencyNode::typeName(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n ? mstr(n->type->name) : MString();
}
MString MFnDependencyNode::name(MStatus* ReturnStatus) const {
  NodeRec* n = nodeOf(fObject);
  setStatus(ReturnStatus, n ? MS::kSuccess : MS::kInvalidParameter);
  return n ? mstr(n->name) : MString();
}
MString MFnDependencyNode::absoluteName(MStatus* ReturnStatus) const { return ":" + name(ReturnStatus); }
MString MFnDependencyNode::setName(const MString& name, bool, MStatus* ReturnStatus) {
  NodeRec* n = N(*this, ReturnStatus);
  if (!n) return MString();
  MStatus s = renameNode(n, str(name));
  setStatus(ReturnStatus, s);
  return mstr(n->name);
}
MString MFnDependencyNode::pluginName(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n && n->type->plugin ? mstr(n->type->plugin->name) : MString();
}
MPxNode* MFnDependencyNode::userNode(MStatus* ReturnStatus) const {
  NodeRec* n = nodeOf(fObject);
  setStatus(ReturnStatus, n && n->user ? MS::kSuccess : MS::kFailure);
  return n ? n->user : nullptr;
}
unsigned int MFnDependencyNode::attributeCount(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n ? static_cast<unsigned int>(n->attributeCount()) : 0u;
}
MObject MFnDependencyNode::attribute(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  if (!n || index >= static_cast<unsigned int>(n->attributeCount())) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  const std::size_t typed = n->type->attrs.size();
  if (index < typed) return toMObject(n->type->attrs[index]);
  std::vector<AttrDef*> dyn;
  for (AttrDef* a : n->dynamicAttrs) {
    dyn.push_back(a);
    for (AttrDef* c : a->children) dyn.push_back(c);
  }
  return index - typed < dyn.size() ? toMObject(dyn[index - typed]) : MObject();
}
MObject MFnDependencyNode::attribute(const MString& attributeName, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  AttrDef* a = n ? n->attribute(str(attributeName)) : nullptr;
  if (n) setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return toMObject(a);
}
bool MFnDependencyNode::hasAttribute(const MString& attributeName, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n && n->attribute(str(attributeName));
}
MStatus MFnDependencyNode::addAttribute(const MObject& attribute) {
  NodeRec* n = N(*this, nullptr);
  AttrDef* a = attrOf(attribute);
  if (!n || !a || a->parent || a->ownerType || a->ownerNode) return MS::kInvalidParameter;
  std::vector<AttrDef*> names{a};
  for (AttrDef* c : a->children) names.push_back(c);
  for (AttrDef* x : names)
    if (n->attribute(x->longName) || n->attribute(x->shortName)) return MS::kInvalidParameter;
  std::vector<AttrDef*> all{a};
  for (AttrDef* c : a->children) all.push_back(c);
  int index = n->attributeCount();
  for (AttrDef* x : all) {
    x->ownerNode = n;
    x->dynamic = true;
    x->index = index++;
  }
  a->slot = static_cast<int>(n->slots.size());
  n->dynamicAttrs.push_back(a);
  n->slots.emplace_back();
  Slot& s = n->slots.back();
  s.Value::operator=(a->def);
  if (!a->children.empty() && !a->array) {
    s.children.reset(new Slot[a->children.size()]);
    for (std::size_t i = 0; i < a->children.size(); ++i) s.children[i].Value::operator=(a->children[i]->def);
  }
  return MS::kSuccess;
}
MStatus MFnDependencyNode::removeAttribute(const MObject& attribute) {
  notImplemented("MFnDependencyNode::removeAttribute");
  (void)attribute;
  return MS::kNotImplemented;
}
MFnDependencyNode::MAttrClass MFnDependencyNode::attributeClass(const MObject& attribute, MStatus* ReturnStatus) const {
  AttrDef* a = attrOf(attribute);
  setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  if (!a) return kInvalidAttr;
  return a->dynamic ? kLocalDynamicAttr : kNormalAttr;
}
MPlug MFnDependencyNode::findPlug(const MObject& attribute, bool, MStatus* ReturnStatus) const {
  return findPlug(attribute, ReturnStatus);
}
MPlug MFnDependencyNode::findPlug(const MString& attributeName, bool, MStatus* ReturnStatus) const {
  return findPlug(attributeName, ReturnStatus);
}
MPlug MFnDependencyNode::findPlug(const MObject& attribute, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  AttrDef* a = attrOf(attribute);
  if (!n || !a) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MPlug();
  }
  MPlug p(fObject, attribute);
  setStatus(ReturnStatus, p.isNull() ? MS::kInvalidParameter : MS::kSuccess);
  return p;
}
MPlug MFnDependencyNode::findPlug(const MString& attributeName, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  PlugKey k;
  if (!n || !parsePlugPath(n, str(attributeName), k)) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MPlug();
  }
  setStatus(ReturnStatus, MS::kSuccess);
  return plugOf(k);
}
MStatus MFnDependencyNode::getConnections(MPlugArray& array) const {
  array.clear();
  NodeRec* n = N(*this, nullptr);
  if (!n) return MS::kInvalidParameter;
  std::vector<PlugKey> seen;
  auto add = [&](const PlugKey& k) {
    if (std::find(seen.begin(), seen.end(), k) == seen.end()) {
      seen.push_back(k);
      array.append(plugOf(k));
    }
  };
  for (Connection* c : n->in) add(c->dst);
  for (Connection* c : n->out) add(c->src);
  return array.length() ? MS::kSuccess : MS::kFailure;
}
bool MFnDependencyNode::plugsAlias(MPlugArray& aliases, MStatus* ReturnStatus) {
  aliases.clear();
  notImplemented("MFnDependencyNode::plugsAlias");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return false;
}
bool MFnDependencyNode::getAliasList(MStringArray& strArray, MStatus* ReturnStatus) {
  strArray.clear();
  notImplemented("MFnDependencyNode::getAliasList");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return false;
}
MString MFnDependencyNode::plugsAlias(const MPlug&, MStatus* ReturnStatus) {
  notImplemented("MFnDependencyNode::plugsAlias");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return MString();
}
bool MFnDependencyNode::setAlias(const MString&, const MString&, const MPlug&, bool, MStatus* ReturnStatus) {
  notImplemented("MFnDependencyNode::setAlias");
  setStatus(ReturnStatus, MS::kNotImplemented);
  return false;
}
bool MFnDependencyNode::isFromReferencedFile(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n && n->referenced;
}
bool MFnDependencyNode::isLocked(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n && n->locked;
}
MStatus MFnDependencyNode::setLocked(bool locked) {
  NodeRec* n = N(*this, nullptr);
  if (!n) return MS::kInvalidParameter;
  n->locked = locked;
  return MS::kSuccess;
}
bool MFnDependencyNode::isDefaultNode(MStatus* ReturnStatus) const {
  N(*this, ReturnStatus);
  return false;
}
bool MFnDependencyNode::isShared(MStatus* ReturnStatus) const {
  N(*this, ReturnStatus);
  return false;
}
bool MFnDependencyNode::canBeWritten(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n != nullptr;
}
MString MFnDependencyNode::classification(const MString& nodeTypeName) {
  NodeType* t = findType(str(nodeTypeName));
  return t ? mstr(t->classification) : MString();
}

// ---- MItDependencyNodes: a snapshot of the scene's nodes in creation order
namespace {
struct NodeIterImpl {
  std::vector<Ref<NodeRec>> nodes;
  std::size_t pos = 0;
};
NodeIterImpl* I(void* p) { return static_cast<NodeIterImpl*>(p); }
}  // namespace
MItDependencyNodes::MItDependencyNodes(MFn::Type filter, MStatus* ReturnStatus) : fImpl(new NodeIterImpl) {
  setStatus(ReturnStatus, reset(filter));
}
MItDependencyNodes::~MItDependencyNodes() { delete I(fImpl); }
MStatus MItDependencyNodes::reset(MFn::Type filter) {
  NodeIterImpl* it = I(fImpl);
  it->nodes.clear();
  it->pos = 0;
  for (const Ref<NodeRec>& n : scene().nodes)
    if (filter == MFn::kInvalid || n->hasFn(filter)) it->nodes.push_back(n);
  return MS::kSuccess;
}
MObject MItDependencyNodes::item(MStatus* ReturnStatus) const { return thisNode(ReturnStatus); }
MObject MItDependencyNodes::thisNode(MStatus* ReturnStatus) const {
  NodeIterImpl* it = I(fImpl);
  if (it->pos >= it->nodes.size()) {
    setStatus(ReturnStatus, MS::kFailure);
    return MObject();
  }
  setStatus(ReturnStatus, MS::kSuccess);
  return toMObject(it->nodes[it->pos].get());
}
MStatus MItDependencyNodes::next() {
  NodeIterImpl* it = I(fImpl);
  if (it->pos < it->nodes.size()) ++it->pos;
  return it->pos < it->nodes.size() ? MS::kSuccess : MS::kFailure;
}
bool MItDependencyNodes::isDone(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return I(fImpl)->pos >= I(fImpl)->nodes.size();
}

// ---- MSelectionList (nodes and plugs; DAG paths and components come later)
namespace {
SelectionImpl* S(void* p) { return static_cast<SelectionImpl*>(p); }
}  // namespace
MSelectionList::MSelectionList() : fImpl(new SelectionImpl) {}
MSelectionList::MSelectionList(const MSelectionList& other) : fImpl(new SelectionImpl(*S(other.fImpl))) {}
MSelectionList::~MSelectionList() { delete S(fImpl); }
MSelectionList& MSelectionList::operator=(const MSelectionList& other) {
  *S(fImpl) = *S(other.fImpl);
  return *this;
}
MStatus MSelectionList::clear() {
  S(fImpl)->items.clear();
  return MS::kSuccess;
}
bool MSelectionList::isEmpty(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return S(fImpl)->items.empty();
}
unsigned int MSelectionList::length(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return static_cast<unsigned int>(S(fImpl)->items.size());
}
MStatus MSelectionList::getDependNode(unsigned int index, MObject& depNode) const {
  auto& items = S(fImpl)->items;
  if (index >= items.size()) return MS::kInvalidParameter;
  depNode = items[index].isPlug ? items[index].plug.node() : items[index].node;
  return MS::kSuccess;
}
MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& dagPath, MObject& component) const {
  (void)dagPath;
  component = MObject();
  if (index >= S(fImpl)->items.size()) return MS::kInvalidParameter;
  notImplemented("MSelectionList::getDagPath");
  return MS::kNotImplemented;
}
MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& dagPath) const {
  MObject component;
  return getDagPath(index, dagPath, component);
}
MStatus MSelectionList::getPlug(unsigned int index, MPlug& plug) const {
  auto& items = S(fImpl)->items;
  if (index >= items.size() || !items[index].isPlug) return MS::kInvalidParameter;
  plug = items[index].plug;
  return MS::kSuccess;
}
MStatus MSelectionList::add(const MString& matchString, bool) {
  const std::string text = str(matchString);
  const std::size_t dot = text.find('.');
  const std::string nodePart = text.substr(0, dot);
  std::vector<NodeRec*> nodes = matchNodes(nodePart);
  if (nodes.empty()) return statusWith(MS::kInvalidParameter, "No object matches name: " + text);
  if (dot == std::string::npos) {
    for (NodeRec* n : nodes) add(toMObject(n), true);
    return MS::kSuccess;
  }
  bool any = false;
  for (NodeRec* n : nodes) {
    PlugKey k;
    if (parsePlugPath(n, text.substr(dot + 1), k)) {
      add(plugOf(k), true);
      any = true;
    }
  }
  return any ? MStatus(MS::kSuccess) : statusWith(MS::kInvalidParameter, "No object matches name: " + text);
}
MStatus MSelectionList::add(const MObject& object, bool mergeWithExisting) {
  if (object.isNull()) return MS::kInvalidParameter;
  auto& items = S(fImpl)->items;
  if (mergeWithExisting)
    for (const SelectionItem& i : items)
      if (!i.isPlug && i.node == object) return MS::kSuccess;
  SelectionItem item;
  item.node = object;
  items.push_back(item);
  return MS::kSuccess;
}
MStatus MSelectionList::add(const MDagPath&, const MObject&, bool) {
  notImplemented("MSelectionList::add(MDagPath)");
  return MS::kNotImplemented;
}
MStatus MSelectionList::add(const MPlug& plug, bool mergeWithExisting) {
  if (plug.isNull()) return MS::kInvalidParameter;
  auto& items = S(fImpl)->items;
  if (mergeWithExisting)
    for (const SelectionItem& i : items)
      if (i.isPlug && i.plug == plug) return MS::kSuccess;
  SelectionItem item;
  item.plug = plug;
  item.isPlug = true;
  items.push_back(item);
  return MS::kSuccess;
}
MStatus MSelectionList::merge(const MSelectionList& other, MSelectionList::MergeStrategy strategy) {
  for (const SelectionItem& i : S(other.fImpl)->items) {
    auto& items = S(fImpl)->items;
    auto same = [&](const SelectionItem& j) {
      return j.isPlug == i.isPlug && (i.isPlug ? j.plug == i.plug : j.node == i.node);
    };
    auto it = std::find_if(items.begin(), items.end(), same);
    if (strategy == kRemoveFromList || (strategy == kXORWithList && it != items.end())) {
      if (it != items.end()) items.erase(it);
    } else if (it == items.end()) {
      items.push_back(i);
    }
  }
  return MS::kSuccess;
}
MStatus MSelectionList::remove(unsigned int index) {
  auto& items = S(fImpl)->items;
  if (index >= items.size()) return MS::kInvalidParameter;
  items.erase(items.begin() + index);
  return MS::kSuccess;
}
bool MSelectionList::hasItem(const MObject& item, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  for (const SelectionItem& i : S(fImpl)->items)
    if (!i.isPlug && i.node == item) return true;
  return false;
}
bool MSelectionList::hasItem(const MDagPath&, const MObject&, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kNotImplemented);
  return false;
}
MStatus MSelectionList::getSelectionStrings(MStringArray& array) const {
  array.clear();
  for (unsigned int i = 0; i < length(); ++i) {
    MStringArray one;
    getSelectionStrings(i, one);
    for (unsigned int k = 0; k < one.length(); ++k) array.append(one[k]);
  }
  return MS::kSuccess;
}
MStatus MSelectionList::getSelectionStrings(unsigned int index, MStringArray& array) const {
  array.clear();
  auto& items = S(fImpl)->items;
  if (index >= items.size()) return MS::kInvalidParameter;
  const SelectionItem& i = items[index];
  if (i.isPlug) {
    array.append(i.plug.name());
  } else if (NodeRec* n = nodeOf(i.node)) {
    array.append(mstr(n->name));
  }
  return MS::kSuccess;
}

// ---- MItSelectionList
MItSelectionList::MItSelectionList(const MSelectionList& list, MFn::Type filter, MStatus* ReturnStatus)
    : fList(list), fFilter(filter), fIndex(0) {
  setStatus(ReturnStatus, MS::kSuccess);
  while (fIndex < fList.length() && !isDone() && fFilter != MFn::kInvalid) {
    MObject o;
    fList.getDependNode(fIndex, o);
    if (o.hasFn(fFilter)) break;
    ++fIndex;
  }
}
MItSelectionList::~MItSelectionList() {}
bool MItSelectionList::isDone(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  return fIndex >= fList.length();
}
MStatus MItSelectionList::next() {
  while (++fIndex < fList.length()) {
    if (fFilter == MFn::kInvalid) break;
    MObject o;
    fList.getDependNode(fIndex, o);
    if (o.hasFn(fFilter)) break;
  }
  return MS::kSuccess;
}
MStatus MItSelectionList::reset() {
  fIndex = 0;
  return MS::kSuccess;
}
MStatus MItSelectionList::getDependNode(MObject& depNode) { return fList.getDependNode(fIndex, depNode); }
MStatus MItSelectionList::getDagPath(MDagPath& dagPath, MObject& component) {
  return fList.getDagPath(fIndex, dagPath, component);
}
MStatus MItSelectionList::getDagPath(MDagPath& dagPath) { return fList.getDagPath(fIndex, dagPath); }
MStatus MItSelectionList::getPlug(MPlug& plug) { return fList.getPlug(fIndex, plug); }
MItSelectionList::selItemType MItSelectionList::itemType(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  MPlug p;
  return fList.getPlug(fIndex, p) ? kPlugSelectionItem : kDNselectionItem;
}
bool MItSelectionList::hasComponents(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return false;
}
MStatus MItSelectionList::setFilter(MFn::Type filter) {
  fFilter = filter;
  return MS::kSuccess;
}
