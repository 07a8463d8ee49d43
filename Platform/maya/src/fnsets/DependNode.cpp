// Function sets of nodes and the node and selection iterators.
#include <algorithm>
#include <cctype>

#include <maya/MFnBase.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MItSelectionList.h>
#include <maya/MPlugArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include "Internal.h"

namespace mstandin {

// All checks run before the list is touched, so a refused call leaves the aliases as they were.
// Giving a plug the alias it already has passes the checks and simply writes the same name again.
MStatus setPlugAlias(NodeRec* node, const std::string& alias, const PlugKey& plug) {
  // The empty test must come first, because alias[0] is read next. The casts to unsigned char
  // matter too: the ctype functions are undefined for negative char values, which non-ASCII bytes
  // can be.
  const bool word = !alias.empty() && !std::isdigit(static_cast<unsigned char>(alias[0])) &&
                    std::all_of(alias.begin(), alias.end(),
                                [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
  if (!word) return statusWith(MS::kInvalidParameter, "Invalid alias name '" + alias + "'");
  if (plug.node != node || !plug.depth) return statusWith(MS::kInvalidParameter, "The plug is not on the node");
  // parsePlugPath looks through the aliases before the attributes, so an alias with an attribute's
  // name would hide that attribute from every lookup by path.
  if (node->attribute(alias)) return statusWith(MS::kInvalidParameter, "'" + alias + "' is the name of an attribute");
  for (const auto& [name, key] : node->aliases)
    if (name == alias && key != plug) return statusWith(MS::kInvalidParameter, "The alias '" + alias + "' names another plug");
  // A plug has one alias: a new one replaces the old in place, so the list keeps its order.
  auto& list = node->aliases;
  const auto old = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.second == plug; });
  if (old != list.end())
    old->first = alias;
  else
    list.emplace_back(alias, plug);
  return MS::kSuccess;
}

// At most one entry can match, since setPlugAlias refuses a name that another plug holds. Erasing
// keeps the order of the remaining aliases.
MStatus removePlugAlias(NodeRec* node, const std::string& alias) {
  auto& list = node->aliases;
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == alias; });
  if (it == list.end()) return statusWith(MS::kInvalidParameter, "No alias '" + alias + "'");
  list.erase(it);
  return MS::kSuccess;
}

// An alias counts only when it is the whole path; "alias.child" is read as attribute names.
// Otherwise the path is walked from left to right as a name, an optional [index] and a dot, adding
// one step to the key per name. On failure out may hold a half-built key, so callers must use it
// only when the result is true.
bool parsePlugPath(NodeRec* node, const std::string& path, PlugKey& out) {
  for (const auto& a : node->aliases)
    if (a.first == path) {
      out = a.second;
      return true;
    }
  out = PlugKey();
  out.node = node;
  std::size_t i = 0;
  AttrDef* parent = nullptr;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && (std::isalnum(static_cast<unsigned char>(path[j])) || path[j] == '_')) ++j;
    // No name characters at this position, as in "a..b" or a path that starts with '[': the path
    // is malformed.
    if (j == i) return false;
    const std::string name = path.substr(i, j - i);
    AttrDef* a = nullptr;
    if (!parent) {
      a = node->attribute(name);
      if (a && a->parent) {
        // A child named alone: allowed when no array lies above it.
        PlugKey k = keyFor(node, a);
        // The loop stops before the last step, so the child itself may be an array. An array above
        // it would need an element index that the short form has no place for.
        for (int s = 0; s + 1 < k.depth; ++s)
          if (k.steps[s].attr->array) return false;
        // A key holds at most four steps, so a deeper one is refused here just as a step-by-step
        // path is further down.
        if (out.depth != 0 || k.depth > 4) return false;
        out = k;
        parent = a;
        // keyFor has already supplied every step down to the child. Clearing a keeps the code
        // below from adding the child a second time, while parent lets the path go on into its
        // children.
        a = nullptr;
      }
    } else {
      for (AttrDef* c : parent->children)
        if (c->longName == name || c->shortName == name) a = c;
      if (!a) return false;
    }
    if (a) {
      if (out.depth >= 4) return false;
      // Index -1 means that no element is chosen; a bracket after the name replaces it.
      out.steps[out.depth++] = Step{a, -1};
      parent = a;
    } else if (!parent) {
      return false;
    }
    i = j;
    if (i < path.size() && path[i] == '[') {
      std::size_t k = path.find(']', i);
      // Rejects a missing ']' and empty brackets, where ']' comes right after '['.
      if (k == std::string::npos || k == i + 1) return false;
      const std::string digits = path.substr(i + 1, k - i - 1);
      // Only digits pass, so "[-1]", "[*]" and "[0:5]" fail here. The limit of nine digits keeps
      // std::stoi from throwing: 999999999 still fits a 32-bit int.
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
          digits.size() > 9)
        return false;
      if (!out.steps[out.depth - 1].attr->array) return false;
      // The index belongs to the step just added. For "w[12]" the step for w goes from -1 to 12
      // and i moves past the ']'.
      out.steps[out.depth - 1].index = std::stoi(digits);
      i = k + 1;
    }
    if (i < path.size()) {
      if (path[i] != '.') return false;
      ++i;
    }
  }
  // An empty path never enters the loop and fails here, with no step in the key.
  return out.depth > 0;
}

namespace {
// '*' any run, '?' any one character. On a mismatch only the latest star
// takes one more character: time stays linear in the pattern times the name,
// whatever stars a pattern holds.
bool globMatch(const char* p, const char* s) {
  // star is the latest '*' in the pattern and resume is where the text after that star's run
  // begins. Matching "a*b" against "acbb": the star first takes "c", b matches the first b, but
  // the pattern ends with one b left over; the star then takes "cb", and b matches the last
  // character.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == '?' || (*p && *p == *s)) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      // Without an earlier star nothing can absorb the mismatch, so the answer is final.
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up; the pattern matches only if nothing but stars was left of it.
  return !*p;
}
}  // namespace

// Without wildcards the lookup is left to findNodes. With them, the pattern is tested against each
// node's own name, and the matches come out in scene order. The pointers do not keep the nodes
// alive.
std::vector<NodeRec*> matchNodes(const std::string& pattern) {
  std::vector<NodeRec*> out;
  if (pattern.find_first_of("*?") == std::string::npos) {
    return findNodes(pattern);
  }
  for (const Ref<NodeRec>& n : scene().nodes)
    if (globMatch(pattern.c_str(), n->name.c_str())) out.push_back(n.get());
  return out;
}

// An item is either a plug or a node, and isPlug tells which. For a plug item node, path and
// component stay null or empty; for a node outside the DAG only node is set.
struct SelectionItem {
  MObject node;
  MPlug plug;
  bool isPlug = false;
  MDagPath path;       // for DAG nodes
  MObject component;   // a component of the path's geometry, or null
};
// The order of items is what the public indices refer to. Copying it copies the items, but
// component objects may then be shared between lists, so they are replaced and never edited in
// place.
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
// Asks type(), so each function set answers for its own kind of object.
bool MFnBase::hasObj(const MObject& object) const { return !object.isNull() && object.hasFn(type()); }
MObject MFnBase::object(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, fObject.isNull() ? MS::kInvalidParameter : MS::kSuccess);
  return fObject;
}
// The object is stored even when it is null and the call fails, so the function set does not keep
// its former object.
MStatus MFnBase::setObject(const MObject& object) {
  fObject = object;
  return object.isNull() ? MS::kInvalidParameter : MS::kSuccess;
}

// ---- MFnDependencyNode
namespace {
// The common gate for the methods below: it accepts only a node that is not deleted and writes the
// status either way. Callers that get null can return at once, because the failure has already
// been reported.
NodeRec* N(const MFnBase& fn, MStatus* status) {
  NodeRec* n = nodeOf(fn.object());
  const bool ok = n && n->state != NodeState::Deleted;
  setStatus(status, ok ? MS::kSuccess : MS::kInvalidParameter);
  return ok ? n : nullptr;
}
}  // namespace

MFnDependencyNode::MFnDependencyNode() {}
// Only checks that the object is a node. A deleted one is accepted here and refused later by the
// methods that go through N.
MFnDependencyNode::MFnDependencyNode(const MObject& object, MStatus* ReturnStatus) {
  fObject = object;
  setStatus(ReturnStatus, nodeOf(object) ? MS::kSuccess : MS::kInvalidParameter);
}
MFnDependencyNode::~MFnDependencyNode() {}
MFn::Type MFnDependencyNode::type() const { return MFn::kDependencyNode; }
MObject MFnDependencyNode::create(const MTypeId& typeId, MStatus* ReturnStatus) {
  return create(typeId, MString(), ReturnStatus);
}
// The node is made first and then put into the scene under its name. fObject changes only when
// both steps succeed, so after a failure the function set still refers to its former node. The
// local Ref holds the new node until it has been added.
MObject MFnDependencyNode::create(const MTypeId& typeId, const MString& name, MStatus* ReturnStatus) {
  MStatus s;
  Ref<NodeRec> n = newDependNode(typeId.id(), &s);
  if (!n) {
    setStatus(ReturnStatus, s);
    return MObject();
  }
  s = addToScene(n.get(), str(name));
  setStatus(ReturnStatus, s);
  if (!s) return MObject();
  fObject = toMObject(n.get());
  return fObject;
}
MObject MFnDependencyNode::create(const MString& type, MStatus* ReturnStatus) {
  return create(type, MString(), ReturnStatus);
}
// Turns the type name into its id and then shares the path of the id form, so both forms create
// and register nodes in the same way.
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
// Uses nodeOf instead of N, so the name of a deleted node can still be read.
MString MFnDependencyNode::name(MStatus* ReturnStatus) const {
  NodeRec* n = nodeOf(fObject);
  setStatus(ReturnStatus, n ? MS::kSuccess : MS::kInvalidParameter);
  return n ? mstr(n->name) : MString();
}
MString MFnDependencyNode::absoluteName(MStatus* ReturnStatus) const { return ":" + name(ReturnStatus); }
// The result is read back from the node after the attempt: on failure it is the name the node
// still has. Callers should use it rather than assume that their argument was taken as it is. The
// bool is ignored.
MString MFnDependencyNode::setName(const MString& name, bool, MStatus* ReturnStatus) {
  NodeRec* n = N(*this, ReturnStatus);
  if (!n) return MString();
  MStatus s = renameNode(n, str(name));
  setStatus(ReturnStatus, s);
  return mstr(n->name);
}
// A type that comes from no plug-in gives an empty string with a success status.
MString MFnDependencyNode::pluginName(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n && n->type->plugin ? mstr(n->type->plugin->name) : MString();
}
// Like name(), this also answers for a deleted node. A node without a user object gives null and
// kFailure.
MPxNode* MFnDependencyNode::userNode(MStatus* ReturnStatus) const {
  NodeRec* n = nodeOf(fObject);
  setStatus(ReturnStatus, n && n->user ? MS::kSuccess : MS::kFailure);
  return n ? n->user : nullptr;
}
unsigned int MFnDependencyNode::attributeCount(MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n ? static_cast<unsigned int>(n->attributeCount()) : 0u;
}
// One index runs over two lists, the type's attributes first and then the node's dynamic ones.
// With 10 typed attributes, index 12 is dynamicFlat[2].
MObject MFnDependencyNode::attribute(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  if (!n || index >= static_cast<unsigned int>(n->attributeCount())) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  const std::size_t typed = n->type->attrs.size();
  if (index < typed) return toMObject(n->type->attrs[index]);
  return index - typed < n->dynamicFlat.size() ? toMObject(n->dynamicFlat[index - typed]) : MObject();
}
MObject MFnDependencyNode::attribute(const MString& attributeName, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  AttrDef* a = n ? n->attribute(str(attributeName)) : nullptr;
  // When there is no node, N has already written the failure; the status is only refined here when
  // a node was found.
  if (n) setStatus(ReturnStatus, a ? MS::kSuccess : MS::kInvalidParameter);
  return toMObject(a);
}
// A missing attribute is an answer and not an error: the result is false while the status stays
// kSuccess.
bool MFnDependencyNode::hasAttribute(const MString& attributeName, MStatus* ReturnStatus) const {
  NodeRec* n = N(*this, ReturnStatus);
  return n && n->attribute(str(attributeName));
}
// Takes a top-level attribute that no type or node owns yet; its children come along with it.
// Every long and short name is checked before anything changes, so a refusal leaves both node and
// attribute untouched.
MStatus MFnDependencyNode::addAttribute(const MObject& attribute) {
  NodeRec* n = N(*this, nullptr);
  AttrDef* a = attrOf(attribute);
  if (!n || !a || a->parent || a->ownerType || a->ownerNode) return MS::kInvalidParameter;
  std::vector<AttrDef*> names{a};
  for (AttrDef* c : a->children) names.push_back(c);
  for (AttrDef* x : names)
    if (n->attribute(x->longName) || (x->shortName != x->longName && n->attribute(x->shortName)))
      return MS::kInvalidParameter;
  std::vector<AttrDef*> all{a};
  for (AttrDef* c : a->children) all.push_back(c);
  // The new indices continue after the existing ones: on a node with 10 attributes, a compound
  // with three children gets 10 and the children 11 to 13. The count is read once, before
  // indexDynamic registers the attribute.
  int index = n->attributeCount();
  for (AttrDef* x : all) {
    x->ownerNode = n;
    x->dynamic = true;
    x->index = index++;
  }
  // Slot numbers run through the type's slots and then the dynamic ones, so this must be computed
  // before the new slot is appended. With 8 typed and 2 dynamic slots, the new one is number 10.
  // Children get no number of their own; their slots hang below this one.
  a->slot = static_cast<int>(n->slots.size() + n->dynamicSlots.size());
  n->indexDynamic(a);
  n->dynamicSlots.emplace_back();
  Slot& s = n->dynamicSlots.back();
  // The qualified call assigns only the Value part of the slot, so the default goes in and the
  // other slot members stay as they were constructed.
  s.Value::operator=(a->def);
  // A plain compound needs a slot for each child at once, in the order of its children. An array
  // compound gets none here.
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
// The bool is ignored, so this form and the one without it give the same plug.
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
  // The MPlug constructor decides whether node and attribute go together; a null plug is reported
  // as kInvalidParameter.
  MPlug p(fObject, attribute);
  setStatus(ReturnStatus, p.isNull() ? MS::kInvalidParameter : MS::kSuccess);
  return p;
}
// The name may be anything parsePlugPath reads: an alias, a long or short name, or a dotted path
// with element indices.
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
// Collects the node's own ends of its connections: the destination of each incoming one and the
// source of each outgoing one. A plug that feeds three others is listed once. A node without
// connections gives kFailure and an empty array.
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
// The plugs come in the order of the alias list. A node without aliases gives false with a success
// status, so the status tells that case from an invalid node.
bool MFnDependencyNode::plugsAlias(MPlugArray& aliases, MStatus* ReturnStatus) {
  aliases.clear();
  NodeRec* n = N(*this, ReturnStatus);
  if (!n) return false;
  for (const auto& a : n->aliases) aliases.append(plugOf(a.second));
  return aliases.length() != 0;
}
// Names and plugs alternate, alias first: two aliases give four strings, with the plug of the
// alias at position i at i + 1.
bool MFnDependencyNode::getAliasList(MStringArray& strArray, MStatus* ReturnStatus) {
  strArray.clear();
  NodeRec* n = N(*this, ReturnStatus);
  if (!n) return false;
  for (const auto& a : n->aliases) {
    strArray.append(mstr(a.first));
    strArray.append(mstr(a.second.name(false, true)));
  }
  return strArray.length() != 0;
}
// A plug without an alias gives an empty string and still a success status.
MString MFnDependencyNode::plugsAlias(const MPlug& plug, MStatus* ReturnStatus) {
  NodeRec* n = N(*this, ReturnStatus);
  if (!n) return MString();
  const PlugKey k = keyOf(plug);
  for (const auto& a : n->aliases)
    if (a.second == k) return mstr(a.first);
  return MString();
}
bool MFnDependencyNode::setAlias(const MString& alias, const MString&, const MPlug& plug, bool add, MStatus* ReturnStatus) {
  NodeRec* n = N(*this, ReturnStatus);
  if (!n) return false;
  // Removal goes by name alone in removePlugAlias, so the pair is checked here first: an alias
  // that names a different plug must not be dropped. The second string is ignored.
  if (!add) {
    const auto& list = n->aliases;
    const auto same = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.first == str(alias); });
    if (same == list.end() || same->second != keyOf(plug)) {
      setStatus(ReturnStatus, MS::kInvalidParameter);
      return false;
    }
  }
  const MStatus s = add ? setPlugAlias(n, str(alias), keyOf(plug)) : removePlugAlias(n, str(alias));
  setStatus(ReturnStatus, s);
  return s == MS::kSuccess;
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
  // Called only for the status, so that an invalid node is still reported.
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
// An unknown type name gives an empty string, the same result as a type without a classification.
MString MFnDependencyNode::classification(const MString& nodeTypeName) {
  NodeType* t = findType(str(nodeTypeName));
  return t ? mstr(t->classification) : MString();
}

// ---- MItDependencyNodes: a snapshot of the scene's nodes in creation order
namespace {
// The Refs keep the listed nodes alive while the iterator exists, so the scene's list may change
// during a walk. Nodes added later are not visited, and a node deleted meanwhile still turns up.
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
// Takes a new snapshot and starts over. kInvalid stands for no filter.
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
// Returns kFailure on the step that reaches the end as well as on later ones; pos never goes
// beyond the size.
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
// Each list owns its own SelectionImpl, so adding to or removing from the copy leaves the original
// alone.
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
// A plug item answers with the node the plug is on. With an index out of range, depNode keeps its
// former value.
MStatus MSelectionList::getDependNode(unsigned int index, MObject& depNode) const {
  auto& items = S(fImpl)->items;
  if (index >= items.size()) return MS::kInvalidParameter;
  depNode = items[index].isPlug ? items[index].plug.node() : items[index].node;
  return MS::kSuccess;
}
MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& dagPath, MObject& component) const {
  // Cleared before any check, so a caller never finds an old component there after a failure.
  // dagPath is left alone in that case.
  component = MObject();
  auto& items = S(fImpl)->items;
  if (index >= items.size()) return MS::kInvalidParameter;
  const SelectionItem& i = items[index];
  if (i.isPlug || !isDag(nodeOf(i.node))) return MS::kInvalidParameter;
  dagPath = i.path;
  component = i.component;
  return MS::kSuccess;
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

namespace {
struct ComponentKind {
  const char* name;
  MFn::Type type;
};
// Links the names used in selection strings to the component types, for both parsing and printing.
// A new kind also needs its own case in componentCount, which treats whatever it does not test for
// as edges.
const ComponentKind kComponents[] = {{"vtx", MFn::kMeshVertComponent},
                                     {"e", MFn::kMeshEdgeComponent},
                                     {"f", MFn::kMeshPolygonComponent},
                                     {"cv", MFn::kCurveCVComponent}};

const char* componentName(MFn::Type t) {
  for (const ComponentKind& k : kComponents)
    if (k.type == t) return k.name;
  return "?";
}

// How many elements of a component kind a shape has.
int componentCount(NodeRec* shape, MFn::Type t) {
  // The result -1 means that the shape has no geometry of this kind. It differs from 0, which
  // means geometry without elements.
  if (t == MFn::kCurveCVComponent) {
    CurveData* c = shapeCurve(shape);
    return c ? static_cast<int>(c->cvs.size()) : -1;
  }
  MeshData* m = shapeMesh(shape);
  if (!m) return -1;
  if (t == MFn::kMeshVertComponent) return static_cast<int>(m->points().size());
  // counts has one entry per polygon, so its size is the number of faces.
  if (t == MFn::kMeshPolygonComponent) return static_cast<int>(m->topology().counts.size());
  MFnMesh fn(toMObject(shape));
  return fn.numEdges();
}

// "vtx[0:5]" on a shape: the component, or a failed status with the reason.
MStatus parseComponent(NodeRec* shape, const std::string& text, MObject& out) {
  const std::size_t open = text.find('[');
  // The search for '[' comes first and fails on an empty text, so back() is never called on one.
  if (open == std::string::npos || text.back() != ']') return statusWith(MS::kInvalidParameter, "Not a component: " + text);
  // For "vtx[0:5]" open is 3 and the size is 8: kind is "vtx" and range takes 8 - 3 - 2 = 3
  // characters from position 4, "0:5".
  const std::string kind = text.substr(0, open), range = text.substr(open + 1, text.size() - open - 2);
  MFn::Type type = MFn::kInvalid;
  for (const ComponentKind& k : kComponents)
    if (kind == k.name) type = k.type;
  if (type == MFn::kInvalid) return statusWith(MS::kInvalidParameter, "Unknown component '" + kind + "'");
  const int count = componentCount(shape, type);
  if (count < 0) return statusWith(MS::kInvalidParameter, "'" + shape->name + "' has no " + kind + " components");
  auto number = [](const std::string& t, long& v) {
    // Nine digits at most, so std::stol cannot overflow even where long has 32 bits.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return false;
    v = std::stol(t);
    return true;
  };
  // These defaults serve "*", which takes every element. If the count is 0, last becomes -1 and
  // the test for a backwards range refuses it.
  long first = 0, last = count - 1;
  if (range != "*") {
    const std::size_t colon = range.find(':');
    // Without a colon both ends are read from the same text, so "3" becomes the range 3 to 3. An
    // open range such as "2:" fails, because number refuses empty text.
    if (!number(range.substr(0, colon), first) ||
        !number(colon == std::string::npos ? range.substr(0, colon) : range.substr(colon + 1), last))
      return statusWith(MS::kInvalidParameter, "Bad component index in '" + text + "'");
  }
  if (first > last) return statusWith(MS::kInvalidParameter, "Component range '" + text + "' runs backwards");
  if (last >= count)
    return statusWith(MS::kInvalidParameter, "Component index " + std::to_string(last) + " is out of range in '" + text +
                                                 "': '" + shape->name + "' has " + std::to_string(count));
  // Created only after every check has passed, so no failing path leaves an object behind. Both
  // ends are included: "0:5" gives six elements.
  auto* c = new ComponentObj(type);
  for (long i = first; i <= last; ++i) c->elements.push_back(static_cast<int>(i));
  out = toMObject(c);
  return MS::kSuccess;
}

// Both arguments must hold non-null components of one kind, because the casts are unchecked and
// the result takes its type from the first. The union goes into a new object, since copies of a
// selection list may share the old one.
void mergeComponent(MObject& into, const MObject& more) {
  auto* a = static_cast<ComponentObj*>(objectOf(into));
  auto* b = static_cast<ComponentObj*>(objectOf(more));
  auto* c = new ComponentObj(a->fnType);
  c->elements = a->elements;
  c->elements.insert(c->elements.end(), b->elements.begin(), b->elements.end());
  // std::unique only drops equal neighbours, so the sort must come first. {1, 3} and {2, 3} join
  // to 1, 3, 2, 3, sort to 1, 2, 3, 3 and end as 1, 2, 3.
  std::sort(c->elements.begin(), c->elements.end());
  c->elements.erase(std::unique(c->elements.begin(), c->elements.end()), c->elements.end());
  into = toMObject(c);
}

// What a selection string shows for a DAG item: its transform's name for a
// shape that is its transform's only shape.
std::string itemName(NodeRec* n) {
  NodeRec* p = n->parent.get();
  // The shape test matters because a transform can have a parent too, and it must keep its own
  // name.
  if (p && n->type->hasFn(MFn::kShape)) {
    MStatus s;
    if (shapeBelow(p, &s) == n) return partialPath(p);
  }
  return partialPath(n);
}
}  // namespace

// Only the text before the first dot picks nodes and may hold wildcards; the rest is read
// separately for each node found. One node that accepts it is enough for success. If none does,
// the returned status carries the latest component error, or the general message if there was
// none.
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
  const std::string rest = text.substr(dot + 1);
  bool any = false;
  MStatus why = statusWith(MS::kInvalidParameter, "No object matches name: " + text);
  for (NodeRec* n : nodes) {
    PlugKey k;
    // The plug reading goes first, so "name[3]" means an array attribute when the node has one by
    // that name, and a component only otherwise. A range like "vtx[0:5]" cannot be read as an
    // attribute path and always goes on to the component reading.
    if (parsePlugPath(n, rest, k)) {
      add(plugOf(k), true);
      any = true;
      continue;
    }
    // Without a bracket the text cannot be a component, so the node is passed over and why keeps
    // its message.
    if (!isDag(n) || rest.find('[') == std::string::npos) continue;
    MStatus s;
    NodeRec* shape = shapeBelow(n, &s);
    MObject component;
    if (shape) s = parseComponent(shape, rest, component);
    if (!s) {
      why = s;
      continue;
    }
    MDagPath path;
    MDagPath::getAPathTo(toMObject(shape), path);
    add(path, component, true);
    any = true;
  }
  return any ? MStatus(MS::kSuccess) : why;
}
// A DAG node is passed on to the path form, so its item also carries a path, which getDagPath
// hands out. Other nodes are stored with the node alone.
MStatus MSelectionList::add(const MObject& object, bool mergeWithExisting) {
  if (object.isNull()) return MS::kInvalidParameter;
  NodeRec* n = nodeOf(object);
  if (n && isDag(n)) {
    MDagPath path;
    MDagPath::getAPathTo(object, path);
    return add(path, MObject(), mergeWithExisting);
  }
  auto& items = S(fImpl)->items;
  if (mergeWithExisting)
    for (const SelectionItem& i : items)
      if (!i.isPlug && i.node == object) return MS::kSuccess;
  SelectionItem item;
  item.node = object;
  items.push_back(item);
  return MS::kSuccess;
}
// A null component stands for the whole object. The whole object and its components are kept as
// separate items even for the same path, and so are components of different kinds.
MStatus MSelectionList::add(const MDagPath& object, const MObject& component, bool mergeWithExisting) {
  if (!object.isValid()) return MS::kInvalidParameter;
  Object* c = objectOf(component);
  if (c && c->kind != Object::Kind::Component) return MS::kInvalidParameter;
  auto& items = S(fImpl)->items;
  // Components of one path merge into one sorted list without repeats.
  for (SelectionItem& i : items) {
    if (i.isPlug || !(i.path == object)) continue;
    // This does not look at mergeWithExisting: components of one kind on one path are joined even
    // when the caller passes false. The flag only governs repeats of the whole object.
    if (c && !i.component.isNull() && i.component.apiType() == component.apiType()) {
      mergeComponent(i.component, component);
      return MS::kSuccess;
    }
    if (!c && i.component.isNull() && mergeWithExisting) return MS::kSuccess;
  }
  SelectionItem item;
  item.node = object.node();
  item.path = object;
  if (c) {
    item.component = MObject();
    // The caller's component may be unsorted and hold repeats. A copy is put in order so that the
    // list's rule holds and the caller's object is not changed.
    auto* sorted = new ComponentObj(c->fnType);
    sorted->elements = static_cast<ComponentObj*>(c)->elements;
    std::sort(sorted->elements.begin(), sorted->elements.end());
    sorted->elements.erase(std::unique(sorted->elements.begin(), sorted->elements.end()), sorted->elements.end());
    item.component = toMObject(sorted);
  }
  items.push_back(item);
  return MS::kSuccess;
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
// Removing drops an item that is present; XOR drops it if present and appends it if absent; the
// other strategies append what is missing and join the elements of components already there.
MStatus MSelectionList::merge(const MSelectionList& other, MSelectionList::MergeStrategy strategy) {
  for (const SelectionItem& i : S(other.fImpl)->items) {
    auto& items = S(fImpl)->items;
    auto same = [&](const SelectionItem& j) {
      // Plugs are compared by plug and nodes by node. An item with a component matches only
      // another item with one, so a whole object and its components do not stand in for each
      // other.
      return j.isPlug == i.isPlug && (i.isPlug ? j.plug == i.plug : j.node == i.node) &&
             j.component.isNull() == i.component.isNull();
    };
    auto it = std::find_if(items.begin(), items.end(), same);
    if (strategy == kRemoveFromList || (strategy == kXORWithList && it != items.end())) {
      if (it != items.end()) items.erase(it);
    } else if (it == items.end()) {
      items.push_back(i);
    } else if (!i.component.isNull()) {
      mergeComponent(it->component, i.component);
    }
  }
  return MS::kSuccess;
}
// Later items move down by one, so a caller that removes several by index should go from the
// highest to the lowest.
MStatus MSelectionList::remove(unsigned int index) {
  auto& items = S(fImpl)->items;
  if (index >= items.size()) return MS::kInvalidParameter;
  items.erase(items.begin() + index);
  return MS::kSuccess;
}
// Compares nodes only: an item that holds just some components of the node counts, but a plug on
// it does not.
bool MSelectionList::hasItem(const MObject& item, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  for (const SelectionItem& i : S(fImpl)->items)
    if (!i.isPlug && i.node == item) return true;
  return false;
}
bool MSelectionList::hasItem(const MDagPath& item, const MObject& component, MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  for (const SelectionItem& i : S(fImpl)->items)
    if (!i.isPlug && i.path == item && i.component.isNull() == component.isNull()) return true;
  return false;
}
// One item can give several strings, so the array may be longer than length(). The status of each
// item is not looked at; an item that cannot be named is left out.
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
  NodeRec* n = nodeOf(i.node);
  if (i.isPlug) {
    array.append(i.plug.name());
  } else if (n && isDag(n)) {
    // A DAG node that is not live is refused before partialPath is asked for a name.
    if (n->state != NodeState::Live) return MS::kInvalidParameter;
    // A null component gives a null pointer here and goes on to the plain path name. For elements
    // 0 and 2 of kind vtx, the strings end in ".vtx[0]" and ".vtx[2]".
    if (auto* c = static_cast<ComponentObj*>(objectOf(i.component))) {
      // One string per index.
      const std::string prefix = itemName(n) + "." + componentName(c->fnType) + "[";
      for (int e : c->elements) array.append(mstr(prefix + std::to_string(e) + "]"));
    } else {
      array.append(mstr(partialPath(n)));
    }
  } else if (n) {
    array.append(mstr(n->name));
  }
  return MS::kSuccess;
}

// ---- MItSelectionList
MItSelectionList::MItSelectionList(const MSelectionList& list, MFn::Type filter, MStatus* ReturnStatus)
    : fList(list), fFilter(filter), fIndex(0) {
  setStatus(ReturnStatus, MS::kSuccess);
  // Moves to the first item that passes the filter, so the iterator starts on a match or at the
  // end. For a plug item it is the plug's node that is tested.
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
// Moves on by at least one item and stops at the next match or at the end. Unlike
// MItDependencyNodes::next it returns kSuccess even at the end, so loops must ask isDone().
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
// Anything that is not a plug is reported as kDNselectionItem, DAG nodes included.
MItSelectionList::selItemType MItSelectionList::itemType(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  MPlug p;
  return fList.getPlug(fIndex, p) ? kPlugSelectionItem : kDNselectionItem;
}
// getDagPath fails for plugs and for nodes outside the DAG, so these give false, as does a whole
// object.
bool MItSelectionList::hasComponents(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  MDagPath path;
  MObject component;
  return fList.getDagPath(fIndex, path, component) && !component.isNull();
}
MStatus MItSelectionList::setFilter(MFn::Type filter) {
  fFilter = filter;
  return MS::kSuccess;
}
