// MEL commands that query and extend the scene: ls, objExists, nodeType,
// listRelatives, listConnections, addAttr, aliasAttr, pluginInfo, requires,
// about.
#include <algorithm>
#include <cmath>

#include <maya/MFnDependencyNode.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
using cmd::boolean;
using cmd::error;
using cmd::findPlug;
using cmd::flag;
using cmd::has;
using cmd::number;
using cmd::strings;
using cmd::syntax;
using cmd::text;

// Asking for a full path affects only DAG nodes; other nodes have no path and answer with their
// plain name in both cases.
std::string nameOf(NodeRec* n, bool full) { return full && isDag(n) ? fullPath(n) : isDag(n) ? partialPath(n) : n->name; }

/// A node's type answers a type filter: its own name, or a family it belongs to.
bool ofType(NodeRec* n, const std::string& t) {
  // The exact type name is tried first, so any type can be named. A family missing from the table
  // below matches only a type of that very name.
  if (n->type->name == t) return true;
  static const std::pair<const char*, MFn::Type> families[] = {
      {"transform", MFn::kTransform}, {"dagNode", MFn::kDagNode}, {"shape", MFn::kShape},
      {"geometryFilter", MFn::kGeometryFilt}, {"objectSet", MFn::kSet}, {"locator", MFn::kLocator}};
  for (const auto& [name, fn] : families)
    if (t == name && n->type->hasFn(fn)) return true;
  return false;
}

/// The objects of a command, or the active selection's nodes when none are named.
bool nodesFor(const char* command, const ParsedArgs& p, std::vector<NodeRec*>& out, MStatus& s) {
  // An empty selection is not an error: the result is true with nothing in out, and a command that
  // needs a node has to check for that itself. Duplicates are kept, for example when two patterns
  // match the same node.
  if (p.objects.empty()) {
    MSelectionList& active = activeSelection();
    for (unsigned int i = 0; i < active.length(); ++i) {
      MObject o;
      active.getDependNode(i, o);
      // Selected items that have no node record are passed over.
      if (NodeRec* n = nodeOf(o)) out.push_back(n);
    }
    return true;
  }
  for (const std::string& name : p.objects) {
    // Cuts an attribute or component suffix, so "pCube1.tx" looks up "pCube1". Without a dot
    // find() returns npos and the whole name is kept.
    const std::vector<NodeRec*> found = matchNodes(name.substr(0, name.find('.')));
    if (found.empty()) {
      // One name without a match fails the whole command. out may already hold the nodes of
      // earlier names, so it is not to be used after false.
      s = error(command, "No object matches name: " + name, MS::kInvalidParameter);
      return false;
    }
    out.insert(out.end(), found.begin(), found.end());
  }
  return true;
}

// ---- ls [-sl] [-type t]... [-long] [-dag] [-shapes] [-transforms] [patterns...]
MStatus lsCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("sl", "selection"), flag("typ", "type", {MSyntax::kString}, true), flag("l", "long"),
                                flag("dag", "dag"), flag("s", "shapes"), flag("tr", "transforms"),
                                flag("ni", "noIntermediate")}),
                        args, p);
  if (!s) return s;
  std::vector<std::string> types;
  // -type may be given several times; the values are collected here and tried as alternatives in
  // keep().
  for (const Arg& a : cmd::uses(p, "typ")) types.push_back(a.text());
  const bool full = has(p, "l");
  // Different flags narrow the result together, while several -type values widen it: "-dag -type
  // mesh -type camera" keeps DAG nodes of either type.
  auto keep = [&](NodeRec* n) {
    if (has(p, "dag") && !isDag(n)) return false;
    if (has(p, "s") && !n->type->hasFn(MFn::kShape)) return false;
    if (has(p, "tr") && !n->type->hasFn(MFn::kTransform)) return false;
    // Only DAG nodes are asked whether they are intermediate; others pass this filter.
    if (has(p, "ni") && isDag(n) && isIntermediate(n)) return false;
    if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const std::string& t) { return ofType(n, t); }))
      return false;
    return true;
  };
  std::vector<std::string> out;
  // The names come from one of three sources: the selection, the whole scene, or the given
  // patterns. With -sl any patterns are ignored.
  if (has(p, "sl")) {
    MStringArray names;
    activeSelection().getSelectionStrings(names);
    for (unsigned int i = 0; i < names.length(); ++i) {
      const std::string name = names[i].asChar();
      // A selected name may carry a component suffix, so the filters run on the node in front of
      // the dot while the output keeps the full string.
      NodeRec* n = findNode(name.substr(0, name.find('.')));
      // -long expands only plain node names; a selected component or plug is returned as the
      // selection spells it.
      if (n && keep(n)) out.push_back(full && name.find('.') == std::string::npos ? nameOf(n, true) : name);
    }
  } else if (p.objects.empty()) {
    for (const Ref<NodeRec>& n : scene().nodes)
      if (keep(n.get())) out.push_back(nameOf(n.get(), full));
  } else {
    for (const std::string& pattern : p.objects) {
      // A pattern with a dot is looked up as a single plug and returned as typed if it exists. The
      // node filters are not applied to it, and a missing plug is skipped without an error.
      if (pattern.find('.') != std::string::npos) {
        PlugKey k;
        if (findPlug(pattern, k)) out.push_back(pattern);
        continue;
      }
      // Unlike nodesFor(), a pattern that matches nothing just adds nothing. A node matched by two
      // patterns is listed twice.
      for (NodeRec* n : matchNodes(pattern))
        if (keep(n)) out.push_back(nameOf(n, full));
    }
  }
  strings(result, out);
  return MS::kSuccess;
}

// ---- objExists name: a node or a plug
MStatus objExistsCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({}, 1, 1), args, p);
  if (!s) return s;
  const std::string& name = p.objects[0];
  PlugKey k;
  // The dot decides between a plug and a node. findPlug() also looks at a transform's shape, so a
  // shape attribute named through its transform counts as existing.
  const bool found = name.find('.') != std::string::npos ? findPlug(name, k) : findNode(name) != nullptr;
  result.kind = CommandResult::Int;
  // A missing object is a normal answer of 0, not an error.
  result.ints = {found ? 1 : 0};
  return MS::kSuccess;
}

// ---- nodeType name
MStatus nodeTypeCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({}, 1, 1), args, p);
  if (!s) return s;
  // A plug is accepted too: its attribute part is cut and the node's type is returned. Unlike
  // objExists, a missing node is an error here.
  NodeRec* n = findNode(p.objects[0].substr(0, p.objects[0].find('.')));
  if (!n) return error("nodeType", "No object matches name: " + p.objects[0], MS::kInvalidParameter);
  result.kind = CommandResult::String;
  result.strings = {n->type->name};
  return MS::kSuccess;
}

// ---- listRelatives [-c | -p | -s | -ad] [-f] [-type t] [-ni] objects (default: the selection)
MStatus listRelativesCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("c", "children"), flag("p", "parent"), flag("s", "shapes"), flag("ad", "allDescendents"),
                                flag("f", "fullPath"), flag("typ", "type", {MSyntax::kString}, true),
                                flag("ni", "noIntermediate")}),
                        args, p);
  if (!s) return s;
  std::vector<NodeRec*> nodes;
  if (!nodesFor("listRelatives", p, nodes, s)) return s;
  std::vector<std::string> types;
  for (const Arg& a : cmd::uses(p, "typ")) types.push_back(a.text());
  std::vector<NodeRec*> found;
  // Applies the filters and drops repeats while keeping the order of first discovery. Repeats are
  // normal: with -p two siblings yield the same parent, and with -ad a node and its ancestor share
  // descendants.
  auto add = [&](NodeRec* r) {
    if (has(p, "s") && !r->type->hasFn(MFn::kShape)) return;
    if (has(p, "ni") && isIntermediate(r)) return;
    if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const std::string& t) { return ofType(r, t); })) return;
    if (std::find(found.begin(), found.end(), r) == found.end()) found.push_back(r);
  };
  for (NodeRec* n : nodes) {
    // Nodes outside the DAG have no relatives and are skipped without an error.
    if (!isDag(n)) continue;
    // The direction flags are tried in a fixed order, so -p wins over -ad, and direct children are
    // the default.
    if (has(p, "p")) {
      // A node without a parent adds nothing.
      if (n->parent) add(n->parent.get());
    } else if (has(p, "ad")) {
      // The subtree may contain the starting node, which the loop leaves out because a node is not
      // its own descendant.
      std::vector<NodeRec*> below = dagSubtree(n);
      // Deepest first, as a listing of all descendants reads.
      for (auto it = below.rbegin(); it != below.rend(); ++it)
        if (*it != n) add(*it);
    } else if (has(p, "s") && n->type->hasFn(MFn::kShape)) {
      // Asking a shape for its shapes gives an empty answer.
      continue;
    } else {
      for (NodeRec* c : n->children) add(c);
    }
  }
  std::vector<std::string> out;
  for (NodeRec* r : found) out.push_back(nameOf(r, has(p, "f")));
  strings(result, out);
  return MS::kSuccess;
}

// ---- listConnections [-s b] [-d b] [-p b] [-c b] [-type t] node|plug...
MStatus listConnectionsCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("s", "source", {MSyntax::kBoolean}), flag("d", "destination", {MSyntax::kBoolean}),
                                flag("p", "plugs", {MSyntax::kBoolean}), flag("c", "connections", {MSyntax::kBoolean}),
                                flag("t", "type", {MSyntax::kString}), flag("sh", "shapes", {MSyntax::kBoolean})}),
                        args, p);
  if (!s) return s;
  // Without flags both directions are followed, and the far ends are reported as nodes rather than
  // plugs.
  const bool sources = boolean(p, "s", true), destinations = boolean(p, "d", true);
  const bool plugs = boolean(p, "p", false), pairs = boolean(p, "c", false);
  const std::string type = text(p, "t");
  std::vector<PlugKey> filters;  // a plug, or a whole node (depth 0)
  if (p.objects.empty()) {
    std::vector<NodeRec*> nodes;
    if (!nodesFor("listConnections", p, nodes, s)) return s;
    // With no arguments each selected node becomes a whole-node filter.
    for (NodeRec* n : nodes) filters.push_back(PlugKey{n, 0, {}});
  }
  for (const std::string& name : p.objects) {
    PlugKey k;
    if (name.find('.') != std::string::npos) {
      if (!findPlug(name, k)) return error("listConnections", "No object matches name: " + name, MS::kInvalidParameter);
    } else {
      // findNode() is used here instead of matchNodes(), so a name stands for a single node.
      k.node = findNode(name);
      if (!k.node) return error("listConnections", "No object matches name: " + name, MS::kInvalidParameter);
    }
    filters.push_back(k);
  }
  std::vector<std::string> out;
  // Depth 0 compares only the nodes; otherwise PlugKey::contains() decides whether the connected
  // plug falls under the one that was asked for.
  auto matches = [](const PlugKey& filter, const PlugKey& plug) {
    return filter.depth == 0 ? filter.node == plug.node : filter.contains(plug);
  };
  for (const PlugKey& f : filters)
    for (const auto& c : scene().connections) {
      const PlugKey* mine = nullptr;
      const PlugKey* other = nullptr;
      // The asked-for plug is the source when destinations are listed, and the other way round.
      // For a connection A.x to B.y, filter A gives mine A.x and other B.y. A connection with both
      // ends on the filter is listed once, seen from its source, unless -d is off.
      if (destinations && matches(f, c->src)) mine = &c->src, other = &c->dst;
      else if (sources && matches(f, c->dst)) mine = &c->dst, other = &c->src;
      // -type looks at the node at the far end, not at the one that was asked about.
      if (!mine || (!type.empty() && !ofType(other->node, type))) continue;
      // With -c each connection adds two entries in a row, the near plug and then the far end, so
      // the result is read in pairs. Repeats stay: two connections to one node list it twice.
      if (pairs) out.push_back(mine->name(true, true));
      out.push_back(plugs ? other->name(true, true) : nameOf(other->node, false));
    }
  strings(result, out);
  return MS::kSuccess;
}

// ---- addAttr -ln name [-sn short] [-at type | -dt type] [-dv v] [-min v] [-max v] [-k b] [-m] [-en "a:b"] node...
MStatus addAttrCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("ln", "longName", {MSyntax::kString}), flag("sn", "shortName", {MSyntax::kString}),
                                flag("at", "attributeType", {MSyntax::kString}), flag("dt", "dataType", {MSyntax::kString}),
                                flag("dv", "defaultValue", {MSyntax::kDouble}), flag("min", "minValue", {MSyntax::kDouble}),
                                flag("max", "maxValue", {MSyntax::kDouble}), flag("k", "keyable", {MSyntax::kBoolean}),
                                flag("m", "multi"), flag("en", "enumName", {MSyntax::kString}),
                                flag("nn", "niceName", {MSyntax::kString}), flag("h", "hidden", {MSyntax::kBoolean})}),
                        args, p);
  if (!s) return s;
  const std::string longName = text(p, "ln");
  if (longName.empty()) return error("addAttr", "Give the attribute a name with -ln", MS::kInvalidParameter);
  // Without -sn the long name serves as the short name too.
  const std::string shortName = has(p, "sn") ? text(p, "sn") : longName;
  std::vector<NodeRec*> nodes;
  if (!nodesFor("addAttr", p, nodes, s)) return s;
  // nodesFor() accepts an empty selection, but adding an attribute needs at least one node.
  if (nodes.empty()) return error("addAttr", "No object to add the attribute to", MS::kInvalidParameter);
  static const std::pair<const char*, MFnNumericData::Type> numerics[] = {
      {"double", MFnNumericData::kDouble}, {"float", MFnNumericData::kFloat}, {"long", MFnNumericData::kInt},
      {"short", MFnNumericData::kShort},   {"bool", MFnNumericData::kBoolean}, {"byte", MFnNumericData::kByte}};
  static const std::pair<const char*, MFnData::Type> datas[] = {
      {"string", MFnData::kString},           {"doubleArray", MFnData::kDoubleArray}, {"Int32Array", MFnData::kIntArray},
      {"vectorArray", MFnData::kVectorArray}, {"pointArray", MFnData::kPointArray},   {"stringArray", MFnData::kStringArray},
      {"matrix", MFnData::kMatrix},           {"mesh", MFnData::kMesh},               {"nurbsCurve", MFnData::kNurbsCurve}};
  // -dt takes precedence over -at, and with neither flag the attribute is a double.
  const std::string at = has(p, "dt") ? std::string() : has(p, "at") ? text(p, "at") : "double";
  const std::string dt = text(p, "dt");
  EditLog log;
  for (NodeRec* n : nodes) {
    // Both names are tested, because a new short name may already be taken by another attribute of
    // the node.
    if (n->attribute(longName) || n->attribute(shortName))
      return error("addAttr", "The node '" + n->name + "' already has an attribute named '" + longName + "'",
                   MS::kInvalidParameter);
    MObject attr;
    // Built-in data types come from the table; a name not found there is tried among the types
    // that plug-ins registered, which are created by their type id. Each node gets an attribute
    // object of its own.
    if (!dt.empty()) {
      auto it = std::find_if(std::begin(datas), std::end(datas), [&](const auto& d) { return dt == d.first; });
      MFnTypedAttribute fn;
      if (it != std::end(datas)) {
        attr = fn.create(mstr(longName), mstr(shortName), it->second);
      } else if (DataTypeRec* plugin = findDataType(dt)) {
        attr = fn.create(mstr(longName), mstr(shortName), MTypeId(plugin->id));
      } else {
        return error("addAttr", "Unknown data type '" + dt + "'", MS::kInvalidParameter);
      }
    } else if (at == "message") {
      MFnMessageAttribute fn;
      attr = fn.create(mstr(longName), mstr(shortName));
    } else if (at == "enum") {
      MFnEnumAttribute fn;
      attr = fn.create(mstr(longName), mstr(shortName), static_cast<short>(number(p, "dv", 0)));
      std::string fields = text(p, "en");
      // Fields are numbered from 0 and "=" sets a new starting number. In "red:green=5:blue", red
      // gets 0, green sets the counter to 5, and blue follows with 6.
      short index = 0;
      std::size_t start = 0;
      while (start < fields.size()) {
        std::size_t end = fields.find(':', start);
        if (end == std::string::npos) end = fields.size();
        std::string field = fields.substr(start, end - start);
        if (const std::size_t eq = field.find('='); eq != std::string::npos) {
          index = static_cast<short>(std::atoi(field.c_str() + eq + 1));
          field.resize(eq);
        }
        // An empty field is skipped and uses up no number, so "a::b" gives a the value 0 and b the
        // value 1.
        if (!field.empty()) fn.addField(mstr(field), index++);
        // Steps over the colon; after the last field this lies beyond the end of the string and
        // stops the loop.
        start = end + 1;
      }
    } else {
      auto it = std::find_if(std::begin(numerics), std::end(numerics), [&](const auto& d) { return at == d.first; });
      if (it == std::end(numerics)) return error("addAttr", "Unknown attribute type '" + at + "'", MS::kInvalidParameter);
      MFnNumericAttribute fn;
      // The default is 0 when -dv is absent. Limits are set only when given, so an attribute
      // without -min or -max stays unlimited.
      attr = fn.create(mstr(longName), mstr(shortName), it->second, number(p, "dv", 0));
      if (has(p, "min")) fn.setMin(number(p, "min", 0));
      if (has(p, "max")) fn.setMax(number(p, "max", 0));
    }
    MFnAttribute fa(attr);
    // These options are applied to the definition before it is added to the node, and only when
    // their flag was given; otherwise the value from create() stands.
    if (has(p, "m")) fa.setArray(true);
    if (has(p, "k")) fa.setKeyable(boolean(p, "k", false));
    if (has(p, "h")) fa.setHidden(boolean(p, "h", false));
    if (has(p, "nn")) fa.setNiceNameOverride(mstr(text(p, "nn")));
    AttrDef* def = attrOf(attr);
    s = MFnDependencyNode(toMObject(n)).addAttribute(attr);
    if (!s) return error("addAttr", "Cannot add '" + longName + "' to '" + n->name + "'", s.statusCode());
    Ref<NodeRec> node(n);
    auto detach = [node, def] {
      // The last dynamic attribute goes: undo removes them in the reverse order of addition.
      NodeRec* x = node.get();
      // Only the last dynamic attribute can be taken off, so if another definition is at the end
      // this does nothing.
      if (x->dynamicAttrs.empty() || x->dynamicAttrs.back() != def) return;
      // The index entry and the slot go together, because addAttribute() added both for this
      // attribute.
      x->unindexLastDynamic();
      x->dynamicSlots.pop_back();
      // After this the definition and its children belong to no node until redo attaches them
      // again.
      def->ownerNode = nullptr;
      for (AttrDef* c : def->children) c->ownerNode = nullptr;
    };
    // Redo adds the same definition object instead of creating another, so the pointer that detach
    // compares stays right through repeated undo and redo.
    auto attach = [node, def] { MFnDependencyNode(toMObject(node.get())).addAttribute(toMObject(def)); };
    recordUndo(detach, attach);
  }
  return MS::kSuccess;
}

// ---- aliasAttr alias node.plug; aliasAttr -rm node.alias; aliasAttr -q node
MStatus aliasAttrCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("rm", "remove")}, 1, 2, true), args, p);
  if (!s) return s;
  // The answer is a flat list of pairs, alias first and then its plug, so two aliases give four
  // strings.
  if (p.query) {
    NodeRec* n = findNode(p.objects[0]);
    if (!n) return error("aliasAttr", "No object matches name: " + p.objects[0], MS::kInvalidParameter);
    std::vector<std::string> out;
    for (const auto& [alias, key] : n->aliases) {
      out.push_back(alias);
      out.push_back(key.name(false, true));
    }
    strings(result, out);
    return MS::kSuccess;
  }
  if (has(p, "rm")) {
    PlugKey key;
    if (!findPlug(p.objects[0], key)) return error("aliasAttr", "No object matches name: " + p.objects[0], MS::kInvalidParameter);
    NodeRec* n = key.node;
    // The alias is found through the plug it stands for, not by comparing the alias text.
    auto it = std::find_if(n->aliases.begin(), n->aliases.end(), [&](const auto& a) { return a.second == key; });
    if (it == n->aliases.end()) return error("aliasAttr", "'" + p.objects[0] + "' has no alias", MS::kInvalidParameter);
    // The position and a copy of the entry are taken before erase(), which invalidates the
    // iterator.
    const std::size_t at = static_cast<std::size_t>(it - n->aliases.begin());
    const auto entry = *it;
    n->aliases.erase(it);
    Ref<NodeRec> node(n);
    // Undo puts the entry back at its old position to keep the order of the list. The position is
    // limited to the current size: an entry from place 3 goes to the end if only 2 are left.
    recordUndo([node, at, entry] { node->aliases.insert(node->aliases.begin() + static_cast<long>(std::min(at, node->aliases.size())), entry); },
               [node, entry] {
                 // Redo looks for the entry by value, so it does not depend on a remembered
                 // position.
                 auto& a = node->aliases;
                 a.erase(std::remove(a.begin(), a.end(), entry), a.end());
               });
    return MS::kSuccess;
  }
  // The syntax allows a single object because -q and -rm need only one; setting an alias needs
  // both.
  if (p.objects.size() != 2) return error("aliasAttr", "Give an alias and a plug", MS::kInvalidParameter);
  const std::string alias = p.objects[0];
  PlugKey key;
  if (!findPlug(p.objects[1], key)) return error("aliasAttr", "No object matches name: " + p.objects[1], MS::kInvalidParameter);
  MFnDependencyNode fn(toMObject(key.node));
  // Read before setAlias() replaces it, because undo needs the old alias.
  const MString previous = fn.plugsAlias(plugOf(key));
  // The plug already has this alias, so nothing changes and no undo step is recorded.
  if (previous == mstr(alias)) return MS::kSuccess;
  if (!fn.setAlias(mstr(alias), mstr(key.name(false)), plugOf(key), true, &s))
    return error("aliasAttr", "Cannot alias '" + p.objects[1] + "' as '" + alias + "': " + str(s.errorString()), MS::kInvalidParameter);
  Ref<NodeRec> node(key.node);
  MPlug plug = plugOf(key);
  recordUndo(
      [node, alias, plug, previous] {
        MFnDependencyNode fn(toMObject(node.get()));
        // If the plug was called "open" before becoming "wide", undo sets "open" again. If it had
        // no alias, previous is empty and "wide" is removed, which the final false asks for.
        if (previous.length())
          fn.setAlias(previous, MString(), plug, true);  // the plug's old alias back in its place
        else
          fn.setAlias(mstr(alias), MString(), plug, false);
      },
      [node, alias, plug] { MFnDependencyNode(toMObject(node.get())).setAlias(mstr(alias), MString(), plug, true); });
  return MS::kSuccess;
}

// ---- pluginInfo [-q] name | -n name [-loaded | -version | -vendor | -path | -dependNode | -command | -data]
MStatus pluginInfoCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("l", "loaded"), flag("v", "version"), flag("vd", "vendor"), flag("p", "path"),
                                flag("ls", "listPlugins"), flag("n", "name", {MSyntax::kString}),
                                flag("dn", "dependNode"), flag("c", "command"), flag("d", "data")},
                               0, 1, true),
                        args, p);
  if (!s) return s;
  // Comes before the check for a name, because listing the plug-ins needs none.
  if (has(p, "ls")) {
    std::vector<std::string> names;
    for (const auto& pl : scene().plugins) names.push_back(pl->name);
    strings(result, names);
    return MS::kSuccess;
  }
  // The plug-in is the object or, outside a query, the argument of -name.
  std::string name = p.objects.empty() ? text(p, "n") : p.objects[0];
  if (name.empty()) return error("pluginInfo", "Name a plug-in", MS::kInvalidParameter);
  // Outside a query an object and a differing -name would point at two plug-ins. Inside a query
  // -name asks for the plug-in's name, so it takes no part in this check.
  if (!p.objects.empty() && has(p, "n") && !p.query && text(p, "n") != name)
    return error("pluginInfo", "Name one plug-in", MS::kInvalidParameter);
  const PluginRec* found = nullptr;
  // A plug-in can be named by its registered name or by its path.
  for (const auto& pl : scene().plugins)
    if (pl->name == name || pl->path == name) found = pl.get();
  // Has to come before the error below: for -loaded an unknown or failed plug-in is the answer 0,
  // not a failure.
  if (has(p, "l")) {
    result.kind = CommandResult::Int;
    result.ints = {found && !found->failed ? 1 : 0};
    return MS::kSuccess;
  }
  if (!found || found->failed) return error("pluginInfo", "Plug-in \"" + name + "\" is not loaded", MS::kInvalidParameter);
  // What the plug-in registered, in registration order.
  std::vector<std::pair<std::uint64_t, std::string>> listed;
  Scene& sc = scene();
  // Each branch gathers the names this plug-in owns along with a number that gives their order of
  // registration, because the containers themselves are not walked in that order.
  if (has(p, "dn")) {
    for (const auto& [n, t] : sc.types)
      if (t->plugin == found) listed.emplace_back(t->serial, n);
  } else if (has(p, "c")) {
    for (const auto& [n, c] : sc.commands)
      if (c.plugin == found) listed.emplace_back(c.order, n);
  } else if (has(p, "d")) {
    for (const auto& [n, d] : sc.dataTypes)
      if (d->plugin == found) listed.emplace_back(d->order, n);
  } else {
    result.kind = CommandResult::String;
    // When several properties are asked for, the first in this order wins: version, vendor, name.
    // The path is what remains, so -path needs no test of its own.
    result.strings = {has(p, "v") ? found->version : has(p, "vd") ? found->vendor : has(p, "n") ? found->name : found->path};
    return MS::kSuccess;
  }
  // Pairs compare by number first, so (7, "b") comes before (9, "a"); the names only settle ties.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> names;
  for (auto& e : listed) names.push_back(std::move(e.second));
  strings(result, std::move(names));
  return MS::kSuccess;
}

// ---- requires [-nodeType t]... plugin version: the plug-in must be loaded
MStatus requiresCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("nodeType", "nodeType", {MSyntax::kString}, true),
                                flag("dataType", "dataType", {MSyntax::kString}, true)},
                               1, 2),
                        args, p);
  if (!s) return s;
  const std::string& name = p.objects[0];
  // The application itself can be named as a requirement and counts as met, so no plug-in is
  // looked up.
  if (name == "maya") return MS::kSuccess;
  // A plug-in that is already loaded is not loaded again; one whose record is marked failed does
  // not count and is tried once more.
  for (const auto& pl : scene().plugins)
    if (pl->name == name && !pl->failed) return MS::kSuccess;
  s = loadPlugin(name, true);
  // A plug-in that cannot be loaded gives only a warning, and the command still succeeds, so a
  // script that begins with requires can carry on.
  if (!s) display(Message::kWarning, "The scene requires the plug-in \"" + name + "\", which could not be loaded");
  return MS::kSuccess;
}

// ---- about [-batch | -version | -os | -apiVersion]
MStatus aboutCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("b", "batch"), flag("v", "version"), flag("os", "operatingSystem"),
                                flag("api", "apiVersion")},
                               0, 0),
                        args, p);
  if (!s) return s;
  // Only one answer is given, in this order of precedence. Without a flag the result is the same
  // as for -version.
  if (has(p, "b")) {
    result.kind = CommandResult::Int;
    result.ints = {MGlobal::mayaState() == MGlobal::kBatch ? 1 : 0};
  } else if (has(p, "os")) {
    result.kind = CommandResult::String;
    result.strings = {"linux64"};
  } else if (has(p, "api")) {
    result.kind = CommandResult::Int;
    result.ints = {201600};
  } else {
    result.kind = CommandResult::String;
    result.strings = {"2016"};
  }
  return MS::kSuccess;
}

struct Entry {
  const char* name;
  Builtin fn;
};
// findSceneBuiltin() searches this table, so a command function in this namespace can be reached
// by name only after it is entered here.
const Entry kSceneBuiltins[] = {
    {"ls", lsCmd},
    {"objExists", objExistsCmd},
    {"nodeType", nodeTypeCmd},
    {"listRelatives", listRelativesCmd},
    {"listConnections", listConnectionsCmd},
    {"addAttr", addAttrCmd},
    {"aliasAttr", aliasAttrCmd},
    {"pluginInfo", pluginInfoCmd},
    {"requires", requiresCmd},
    {"about", aboutCmd},
};
}  // namespace

namespace cmd {
// When a flag was used several times the last use counts, and i picks the argument within it. A
// missing flag or argument gives def. Text goes through atof(), so text that is not a number gives
// 0 and not def.
double number(const ParsedArgs& p, const char* shortName, double def, unsigned int i) {
  auto it = p.uses.find(shortName);
  if (it == p.uses.end() || it->second.back().size() <= i) return def;
  const Arg& a = it->second.back()[i];
  return a.kind == Arg::Int ? static_cast<double>(a.i) : a.kind == Arg::Double ? a.d : std::atof(a.s.c_str());
}
// def applies only when the flag is absent. Once it is given, a value other than these four
// spellings, compared with exact case, means false.
bool boolean(const ParsedArgs& p, const char* shortName, bool def) {
  if (!has(p, shortName)) return def;
  const std::string t = text(p, shortName);
  return t == "1" || t == "true" || t == "on" || t == "yes";
}
// Splits at the first dot, so "pCube1.pnts[0].pntx" is node "pCube1" and path "pnts[0].pntx". The
// callers here use out only after true.
bool findPlug(const std::string& text, PlugKey& out) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  NodeRec* n = findNode(text.substr(0, dot));
  if (!n) return false;
  // The node's own attributes come first, so a transform's attribute hides one of the same name on
  // its shape.
  if (parsePlugPath(n, text.substr(dot + 1), out)) return true;
  // A transform lends its only shape's attributes: "pCube1.outMesh" names the shape's.
  if (!isDag(n) || n->type->hasFn(MFn::kShape)) return false;
  // When this succeeds the key refers to the shape and not to the transform that was named, so
  // callers then work on the shape, for example when they set an alias.
  NodeRec* shape = shapeBelow(n, nullptr);
  return shape && parsePlugPath(shape, text.substr(dot + 1), out);
}
}  // namespace cmd

// Null means the name is not one of the commands in this table. The comparison is exact, including
// case.
Builtin findSceneBuiltin(const std::string& name) {
  for (const Entry& e : kSceneBuiltins)
    if (name == e.name) return e.fn;
  return nullptr;
}

}  // namespace mstandin::mel
