// Saving: one walk over the scene hands its statements to the `.oma` or the
// `.omb` printer.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <maya/MAngle.h>
#include <maya/MDistance.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MTime.h>

#include "scene/Binary.h"
#include "scene/SceneFile.h"
#include "scene/Text.h"

namespace mstandin::file {

namespace {

// ---------------------------------------------------------------- what a scene holds

/// The statements of a saved scene, in file order.
class Printer {
public:
  virtual ~Printer() = default;
  virtual void requires(const std::string& plugin, const std::string& version) = 0;
  virtual void units(const std::string& linear, const std::string& angle, const std::string& time) = 0;
  virtual void time(std::int64_t ticks) = 0;
  virtual void create(const std::string& type, const std::string& name, const std::string& parent) = 0;
  virtual void addAttr(const std::string& node, const std::string& flags) = 0;
  /// False when the value cannot be written (it is skipped with a warning).
  virtual bool value(const std::string& plug, const AttrDef* a, const Value& v) = 0;
  virtual void flag(const std::string& plug, char which, bool on) = 0;  // 'l' lock, 'k' keyable, 'c' channel box
  virtual void alias(const std::string& node, const std::string& alias, const std::string& plug) = 0;
  virtual void connect(const std::string& src, const std::string& dst) = 0;
  virtual void uiUnits(const std::string& linear, const std::string& angle) = 0;
  /// A statement of an unknown node, as it was read; false when it was read
  /// in the other form, which this printer cannot write.
  virtual bool kept(bool binary, const std::string& statement) = 0;
  bool warnLost = true;  // saving warns of what kept() could not write
};

// Runs a MEL command and gives its first string result, or an empty string when it returned none.
std::string melQuery(const std::string& text) {
  CommandResult r;
  runMel(text, false, false, &r);
  return r.strings.empty() ? std::string() : r.strings[0];
}

// A DAG node's bare name may be shared by nodes under other parents, so it is named by a path;
// other nodes go by name alone.
std::string nodeRef(const NodeRec* n) { return isDag(n) ? partialPath(n) : n->name; }

// Shapes keep their own geometry in their local output while nothing feeds their input.
bool storedGeometry(const NodeRec* n, const AttrDef* a) {
  // Only non-writable attributes of built-in geometry shapes qualify: outMesh paired with inMesh
  // on a mesh, local paired with create on the rest. Such an output would normally count as
  // computed and be skipped, and the shape's geometry would then be lost.
  if (!n->type->builtinType || a->writable || !n->type->hasFn(MFn::kGeometric)) return false;
  const bool mesh = n->type->hasFn(MFn::kMesh);
  if (a->longName != (mesh ? "outMesh" : "local")) return false;
  const AttrDef* in = n->attribute(mesh ? "inMesh" : "create");
  Slot* s = in ? topSlot(const_cast<NodeRec*>(n), in) : nullptr;
  // With a source on the input, the geometry can be computed again after loading, so it is not
  // stored here.
  return s && !(s->flags & Slot::kHasSource);
}

// True for an attribute its node type marks as affected by others, since its value is recomputed
// and need not be saved. Dynamic attributes have an owner node and never count; the index is
// checked against the affected table before it is used.
bool computed(const NodeRec* n, const AttrDef* a) {
  return !a->ownerNode && a->index >= 0 && a->index < static_cast<int>(n->type->affected.size()) &&
         n->type->affected[a->index] && !storedGeometry(n, a);
}

// The value saving sees: an internal attribute's hook answers first.
Value savedValue(NodeRec* n, const std::string& path, const AttrDef* a, const Slot& s) {
  // Only an internal attribute on a node with a user object goes through readPlugValue; anything
  // else, or a path that does not parse, takes what the slot holds.
  if (!a->internal || !n->user) return static_cast<const Value&>(s);
  PlugKey key;
  if (!parsePlugPath(n, path, key)) return static_cast<const Value&>(s);
  MStatus st;
  return readPlugValue(key, &st);
}

// Below an array element every value is written, defaults too: the element
// exists, and a compound one would otherwise come back missing.
void walkSlot(Printer& p, NodeRec* n, const std::string& node, const std::string& path, const AttrDef* a,
              const Slot& s, std::vector<std::string>& locks, bool inElement = false) {
  // The path grows by one step per level of recursion, from "t" to "t.tx" or from "list" to
  // "list[2].x", while the node part stays the same.
  const std::string plug = node + "." + path;
  // Locks are collected instead of printed here, because a locked plug would refuse the values
  // that come later in the file. walkNode prints them once all values are out.
  if (s.flags & Slot::kLocked) locks.push_back(plug);
  // The Set bits mark an explicit choice on this plug, so an explicit "off" is written too, and a
  // plug without the bit keeps what its attribute definition says.
  if (s.flags & Slot::kKeyableSet) p.flag(plug, 'k', (s.flags & Slot::kKeyable) != 0);
  if (s.flags & Slot::kChannelBoxSet) p.flag(plug, 'c', (s.flags & Slot::kChannelBox) != 0);
  if (a->array) {
    if (!s.elements) return;
    for (const Element& e : *s.elements) {
      // Elements are named by logical index, not by position: an array holding only elements 0 and
      // 5 writes [0] and [5], and the gap survives.
      const std::string ep = path + "[" + std::to_string(e.logical) + "]";
      if (!a->children.empty()) {
        const std::string eplug = node + "." + ep;
        if (e.slot.flags & Slot::kLocked) locks.push_back(eplug);
        if (e.slot.children && !(e.slot.flags & Slot::kHasSource))  // a connected element's values are its source's
          for (std::size_t i = 0; i < a->children.size(); ++i)
            walkSlot(p, n, node, ep + "." + a->children[i]->shortName, a->children[i], e.slot.children[i], locks, true);
      } else {
        if (e.slot.flags & Slot::kLocked) locks.push_back(node + "." + ep);
        // There is no comparison with the default here, so an element equal to it is still written
        // and exists after loading. Skipped are computed, connected and message elements, and
        // those with no value or a null data pointer, which the printers would dereference.
        if (a->storable && !computed(n, a) && !(e.slot.flags & Slot::kHasSource) && a->akind != AttrKind::Message &&
            e.slot.tag != Value::None && !(e.slot.tag == Value::Data && !e.slot.data()))
          p.value(node + "." + ep, a, savedValue(n, ep, a, e.slot));
      }
    }
    return;
  }
  if (!a->children.empty()) {
    // A connected compound takes its children's values from the source, so the walk stops here.
    // Otherwise the children inherit inElement, which keeps defaults written at any depth below an
    // array element.
    if (s.children && !(s.flags & Slot::kHasSource))
      for (std::size_t i = 0; i < a->children.size(); ++i)
        walkSlot(p, n, node, path + "." + a->children[i]->shortName, a->children[i], s.children[i], locks, inElement);
    return;
  }
  // Tested before savedValue, so an internal attribute's hook is not run for a value that would be
  // thrown away.
  if (!a->storable || computed(n, a) || (s.flags & Slot::kHasSource) || a->akind == AttrKind::Message) return;
  const Value v = savedValue(n, path, a, s);
  // With a default of 1, a top-level value of 1 writes nothing and a value of 2 is written; below
  // an array element both are. The null data test matters because the printers use the data object
  // without checking it.
  if ((v == a->def && !inElement) || v.tag == Value::None || (v.tag == Value::Data && !v.data())) return;
  p.value(plug, a, v);
}

// ---------------------------------------------------------------- dynamic attributes

const char* numericName(MFnNumericData::Type t) {
  // Gives the type name for addAttr's -at flag; MEL calls a 32-bit integer "long". Null marks a
  // type that has no entry here, and addAttrFlags then reports the attribute as one that cannot be
  // saved.
  switch (t) {
    case MFnNumericData::kBoolean: return "bool";
    case MFnNumericData::kByte: return "byte";
    case MFnNumericData::kChar: return "char";
    case MFnNumericData::kShort: return "short";
    case MFnNumericData::kInt: return "long";
    case MFnNumericData::kInt64: return "int64";
    case MFnNumericData::kFloat: return "float";
    case MFnNumericData::kDouble: return "double";
    case MFnNumericData::k2Int: return "long2";
    default: return nullptr;
  }
}

/// The `addAttr` flags that make `a` again (without the node).
std::string addAttrFlags(const AttrDef* a) {
  // An empty result is the failure signal: walkNode warns and leaves the attribute out. That is
  // why the cases below return an empty string even though s already holds the names.
  std::string s = "-ln ";
  appendQuoted(s, a->longName);
  s += " -sn ";
  appendQuoted(s, a->shortName);
  auto number = [&](const char* flag, double v) {
    s += flag;
    appendNumber(s, v);
  };
  switch (a->akind) {
    case AttrKind::Numeric: {
      const char* name = numericName(a->numeric);
      if (!name) return std::string();
      s += std::string(" -at ") + name;
      // A long2 default is a pair, which one number cannot express, so it gets no -dv.
      if (a->numeric != MFnNumericData::k2Int && a->def.tag != Value::None) number(" -dv ", a->def.asDouble());
      break;
    }
    case AttrKind::Enum: {
      s += " -at enum -en ";
      std::string fields;
      // Each field carries its value, so gaps survive: Low at 0 and High at 5 give Low=0:High=5.
      // Without the values High would come back as 1.
      for (const auto& [name, value] : a->fields)
        fields += (fields.empty() ? "" : ":") + name + "=" + std::to_string(value);
      appendQuoted(s, fields);
      number(" -dv ", a->def.asDouble());
      break;
    }
    case AttrKind::Unit:
      if (a->unit == MFnUnitAttribute::kTime) {
        s += " -at time";
        MTime t;
        // The default is stored in ticks but written in the UI time unit, so it has to be read
        // under the same unit. walkScene states the units ahead of the nodes for this reason.
        Access::fTicks(t) = a->def.asInt();
        number(" -dv ", t.as(MTime::uiUnit()));
      } else if (a->unit == MFnUnitAttribute::kAngle || a->unit == MFnUnitAttribute::kDistance) {
        s += a->unit == MFnUnitAttribute::kAngle ? " -at doubleAngle" : " -at doubleLinear";
        number(" -dv ", a->def.asDouble());
      } else {
        return std::string();
      }
      break;
    case AttrKind::Matrix: s += " -at matrix"; break;
    case AttrKind::Message: s += " -at message"; break;
    // The count announces how many child attributes follow; walkNode prints them right after this
    // one, each naming it with -p.
    case AttrKind::Compound: s += " -at compound -nc " + std::to_string(a->children.size()); break;
    case AttrKind::Typed: {
      s += " -dt ";
      if (a->dataType == MFnData::kPlugin) {
        // Plug-in data is recorded by type name, looked up from the id. With the type not
        // registered there is no name to write, and the attribute cannot be described.
        DataTypeRec* t = findDataType(a->pluginTypeId);
        if (!t) return std::string();
        appendQuoted(s, t->name);
      } else {
        const char* name = dataTypeName(a->dataType);
        if (!name) return std::string();
        appendQuoted(s, name);
      }
      break;
    }
    case AttrKind::Generic: return std::string();
  }
  if (a->hasMin) number(" -min ", a->minValue);
  if (a->hasMax) number(" -max ", a->maxValue);
  if (a->hasSoftMin) number(" -smn ", a->softMin);
  if (a->hasSoftMax) number(" -smx ", a->softMax);
  // From here on a flag is written only where the attribute departs from what addAttr gives
  // without it.
  if (a->array) s += " -m";
  if (!a->indexMatters) s += " -im false";
  if (a->keyable) s += " -k true";
  if (a->channelBox) s += " -cb true";
  if (a->hidden) s += " -h true";
  if (!a->storable) s += " -s false";
  if (!a->readable) s += " -r false";
  if (!a->writable) s += " -w false";
  if (!a->connectable) s += " -con false";
  if (a->usedAsColor) s += " -uac";
  // Ties a child to its compound by long name, the name the compound's own -ln flag gave it.
  if (a->parent) {
    s += " -p ";
    appendQuoted(s, a->parent->longName);
  }
  return s;
}

// The order matters on reading: dynamic attributes must exist before values are set on them, and
// locks must come after the values. Aliases close the node.
void walkNode(Printer& p, NodeRec* n) {
  const std::string node = nodeRef(n);
  for (const AttrDef* a : n->dynamicAttrs) {
    // A compound goes first and its children after it, since their -p flag names an attribute that
    // must already be there.
    std::vector<const AttrDef*> all{a};
    all.insert(all.end(), a->children.begin(), a->children.end());
    for (const AttrDef* x : all) {
      const std::string flags = addAttrFlags(x);
      if (flags.empty())
        display(Message::kWarning, "The attribute '" + n->name + "." + x->longName + "' cannot be saved");
      else
        p.addAttr(node, flags);
    }
  }
  std::vector<std::string> locks;
  // Slots run parallel to the type's top-level attributes, and dynamicSlots to dynamicAttrs, so
  // the same index picks a value and its definition.
  for (std::size_t i = 0; i < n->slots.size(); ++i)
    walkSlot(p, n, node, n->type->topLevel[i]->shortName, n->type->topLevel[i], n->slots[i], locks);
  for (std::size_t i = 0; i < n->dynamicSlots.size(); ++i)
    walkSlot(p, n, node, n->dynamicAttrs[i]->shortName, n->dynamicAttrs[i], n->dynamicSlots[i], locks);
  for (const std::string& l : locks) p.flag(l, 'l', true);
  for (const auto& [alias, key] : n->aliases) p.alias(node, alias, node + "." + key.name(false));
}

/// The live nodes by serial, for the kept statements of unknown nodes.
using Serials = std::unordered_map<std::uint64_t, NodeRec*>;

/// A kept statement naming its nodes as they are now called; false when a
/// node it names is gone (the statement would fail on reading).
bool resolveKept(const KeptStatement& st, bool binary, const Serials& live, std::string& out) {
  // Holds one entry per reference, in the order of st.refs, even for names that did not change,
  // because renameKept gets the whole list. If the second of two nodes A and B is now called C, it
  // is A, C.
  std::vector<std::string> names;
  bool renamed = false;
  for (const KeptRef& r : st.refs) {
    names.push_back(r.written);
    if (!r.serial) continue;  // named no node when read: written back as it was
    auto it = live.find(r.serial);
    // The serial identifies the node itself, so one that was deleted is noticed even if another
    // node has since taken its name.
    if (it == live.end()) return false;
    if (findNode(r.written) == it->second) continue;  // still finds it
    names.back() = nodeRef(it->second);
    renamed = true;
  }
  // With no rename the text is copied byte for byte and not taken apart at all.
  out = renamed ? file::renameKept(st.text, binary, names) : st.text;
  return true;
}

/// Writes a kept statement of the other form through the printer, where its
/// meaning needs no attribute definition: connections, aliases, dynamic
/// attributes, plug flags, and (from .omb) plain numbers. False otherwise.
bool convertKept(Printer& p, bool binary, const std::string& statement) {
  if (binary) {
    // A binary record opens with one tag byte and four length bytes; the payload starts at offset
    // 5. A shorter statement has no complete head to read.
    if (statement.size() < 5) return false;
    file::Cursor in(statement.data() + 5, statement.size() - 5);
    std::string a, b, c;
    switch (static_cast<std::uint8_t>(statement[0])) {
      case file::kConnect:
        if (!in.str(a) || !in.str(b)) return false;
        p.connect(a, b);
        return true;
      case file::kAlias:
        if (!in.str(a) || !in.str(b) || !in.str(c)) return false;
        p.alias(a, b, c);
        return true;
      case file::kAddAttr:
        if (!in.str(a) || !in.str(b)) return false;
        p.addAttr(a, b);
        return true;
      case file::kFlag: {
        std::uint8_t which = 0, on = 0;
        if (!in.str(a) || !in.u8(which) || !in.u8(on) || (which != 'l' && which != 'k' && which != 'c')) return false;
        p.flag(a, static_cast<char>(which), on != 0);
        return true;
      }
      // Only bool, integer, pair and double values pass. The other kinds, such as times, strings
      // and arrays, end in the final return false and count as lost.
      case file::kValue: {
        std::uint8_t kind = 0;
        if (!in.str(a) || !in.u8(kind)) return false;
        Value v;
        std::uint8_t u = 0;
        std::int64_t i = 0, j = 0;
        double d = 0;
        if (kind == file::kvBool && in.u8(u)) v.setBool(u != 0);
        else if (kind == file::kvInt && in.i64(i)) v.setInt(i);
        else if (kind == file::kvPair && in.i64(i) && in.i64(j) && i >= INT_MIN && i <= INT_MAX && j >= INT_MIN && j <= INT_MAX)
          v.setPair(static_cast<int>(i), static_cast<int>(j));
        else if (kind == file::kvDouble && in.f64(d)) v.setDouble(d);
        else return false;
        // Leftover bytes mean the record held more than the one value read, so it is not
        // converted. The printer is passed a null definition, which both value() versions accept.
        return in.left() == 0 && p.value(a, nullptr, v);
      }
      default: return false;
    }
  }
  // The tokens, and the command below, are views into the statement, which the caller keeps alive
  // for the whole call.
  file::Lexer lx(statement);
  const std::string_view command = lx.next().text;
  std::vector<file::Token> words;
  std::vector<std::pair<std::string, std::string>> flags;  // setAttr's flags and their values
  std::size_t lastStart = 0;
  auto textOf = [](const file::Token& t) { return t.kind == file::Token::String ? t.value : std::string(t.text); };
  for (file::Token t = lx.next(); t.kind != file::Token::Semicolon && t.kind != file::Token::End; t = lx.next()) {
    if (t.kind == file::Token::Bad || t.kind == file::Token::Open || t.kind == file::Token::Close) return false;
    // Outside addAttr each flag is taken to have exactly one value, and a flag that ends the
    // statement is refused. addAttr has flags without a value, such as -m and -uac, so its flags
    // are not paired up; its text is copied whole further down.
    if (t.kind == file::Token::Flag && command != "addAttr") {
      const file::Token v = lx.next();
      if (v.kind == file::Token::Semicolon || v.kind == file::Token::End) return false;
      flags.emplace_back(std::string(t.text), textOf(v));
      continue;
    }
    if (t.kind != file::Token::Flag) {
      // The offset of the latest word in the statement. A string token's text starts behind its
      // opening quote, hence the step back by one, so that the cut made for addAttr falls before
      // the quote.
      lastStart = static_cast<std::size_t>(t.text.data() - statement.data()) - (t.kind == file::Token::String ? 1 : 0);
      words.push_back(std::move(t));
    }
  }
  if (command == "connectAttr" && flags.empty() && words.size() == 2) {
    p.connect(textOf(words[0]), textOf(words[1]));
    return true;
  }
  if (command == "aliasAttr" && flags.empty() && words.size() == 2) {
    // The binary alias record wants the node as well, so it is taken from the plug: "cube.tx"
    // gives "cube".
    const std::string plug = textOf(words[1]);
    p.alias(plug.substr(0, plug.find('.')), textOf(words[0]), plug);
    return true;
  }
  if (command == "addAttr" && !words.empty()) {
    // The description is all that stands between the command and the last word, which is the node.
    // For addAttr -ln "x" "n"; the cut runs from offset 7 to 16 and leaves -ln "x" after trimming.
    // The statement must therefore begin with its command, and the node must come last, as
    // AsciiPrinter::addAttr writes it.
    const std::size_t from = command.size();
    std::string description = statement.substr(from, lastStart - from);
    while (!description.empty() && std::isspace(static_cast<unsigned char>(description.front()))) description.erase(0, 1);
    while (!description.empty() && std::isspace(static_cast<unsigned char>(description.back()))) description.pop_back();
    p.addAttr(textOf(words.back()), description);
    return true;
  }
  // A setAttr that also carries a value has more than one word and is not converted: what the
  // value means depends on the attribute's definition, which an unknown node does not have.
  if (command == "setAttr" && words.size() == 1 && flags.size() == 1) {  // a plug flag alone
    const auto& [flag, value] = flags[0];
    const char which = flag == "-l" ? 'l' : flag == "-k" ? 'k' : flag == "-cb" ? 'c' : 0;
    if (!which || (value != "true" && value != "false" && value != "1" && value != "0")) return false;
    p.flag(textOf(words[0]), which, value == "true" || value == "1");
    return true;
  }
  return false;
}

/// A kept statement in the printer's form: as read, or converted.
bool writeKept(Printer& p, bool binary, const std::string& statement) {
  // Copying as read is tried first, as it loses nothing; conversion runs only when the printer
  // refuses the other form.
  return p.kept(binary, statement) || convertKept(p, binary, statement);
}

/// Parents before their children: a node moved under a younger parent
/// follows it.
void emitNode(Printer& p, NodeRec* n, std::unordered_set<const NodeRec*>& done, const Serials& live) {
  // A parent may have been written already through one of its children, so a second visit has to
  // do nothing.
  if (done.count(n)) return;
  // A parent that is not live is not written, so the node must not name it either and is created
  // without one.
  const bool parented = n->parent && n->parent->state == NodeState::Live;
  if (parented) emitNode(p, n->parent.get(), done, live);
  done.insert(n);
  if (const UnknownNode* u = n->unknown.get()) {
    // The type name comes from the record kept of the unknown node. A DAG node names its present
    // parent, because it may have been moved since it was read; another node repeats the parent
    // text it was read with.
    p.create(u->type, n->name, isDag(n) ? (parented ? fullPath(n->parent.get()) : "") : u->parent);
    int lost = 0;
    std::string text;
    // A statement that names a deleted node is dropped without being counted. Only those that
    // still make sense but have no equivalent in this form add to lost.
    for (const KeptStatement& st : u->statements)
      if (resolveKept(st, u->binary, live, text) && !writeKept(p, u->binary, text)) ++lost;
    if (lost && p.warnLost)
      display(Message::kWarning, "The unknown node '" + n->name + "' was read from " + (u->binary ? ".omb" : ".oma") + ": " +
                                     std::to_string(lost) + (lost == 1 ? " line" : " lines") +
                                     " of its values cannot be written in the other form and are left out");
    return;
  }
  // The full path leaves no doubt which parent is meant, even where short names repeat.
  p.create(n->type->name, n->name, parented ? fullPath(n->parent.get()) : "");
  walkNode(p, n);
}

// Drives the printer through the whole scene: requirements, units and time, then nodes with their
// values, then connections, then the UI units. Without the header only nodes and connections are
// written.
void walkScene(Printer& p, bool header) {
  Scene& sc = scene();
  if (header) {
    std::vector<std::pair<std::string, std::string>> plugins;  // name, version
    // Keeps the first version given for a name and the order of first use, so a plug-in behind
    // many nodes is required once.
    auto use = [&](const std::string& name, const std::string& version) {
      for (const auto& q : plugins)
        if (q.first == name) return;
      plugins.emplace_back(name, version);
    };
    for (const auto& n : sc.nodes) {
      std::string name;
      if (n->type->plugin)
        name = n->type->plugin->name;
      else if (n->type->name == "decomposeMatrix" || n->type->name == "multMatrix")
        name = "matrixNodes";  // the stand-in's own plug-in
      if (!name.empty()) {
        // Stands when no loaded plug-in record carries the name.
        std::string version = "Unknown";
        for (const auto& rec : sc.plugins)
          if (rec->name == name) version = rec->version;
        use(name, version);
      }
      // An unknown node still needs what its file needed: loaded, it is known again.
      if (n->unknown)
        for (const auto& [missing, version] : n->unknown->plugins) use(missing, version);
    }
    for (const auto& [name, version] : plugins) p.requires(name, version);
    // Values are written in cm and radians; the time unit is the scene's.
    p.units("cm", "rad", melQuery("currentUnit -q -t"));
    p.time(sc.currentTicks);
  }
  std::unordered_set<const NodeRec*> done;
  // The walk uses its own copy of the list, since reading internal values runs hooks, and a change
  // to the scene's list would upset the iteration.
  const std::vector<Ref<NodeRec>> nodes = sc.nodes;
  Serials live;
  bool anyUnknown = !sc.unknownConnections.empty();
  for (const auto& n : nodes) anyUnknown = anyUnknown || n->unknown;
  // The serial map is needed only to resolve kept statements, so a scene without unknown nodes or
  // connections skips building it.
  if (anyUnknown)
    for (const auto& n : nodes)
      if (n->state == NodeState::Live) live.emplace(n->serial, n.get());
  // All nodes are out before the first connection, because both ends of a connection must exist
  // when it is read.
  for (const auto& n : nodes) emitNode(p, n.get(), done, live);
  // Connections of unknown nodes go where they were read, while their nodes remain.
  std::size_t kept = 0;
  bool lost = false;
  // Writes the kept connections whose place is at or before the given index. The position carries
  // over between calls, which relies on the list being sorted by before. With places 0, 2 and 2,
  // the call for 0 writes the first, the call for 1 none, and the call for 2 the other two, ahead
  // of connection 2.
  auto keptUpTo = [&](std::size_t index) {
    for (; kept < sc.unknownConnections.size() && sc.unknownConnections[kept].before <= index; ++kept) {
      const UnknownConnection& c = sc.unknownConnections[kept];
      std::string text;
      if (resolveKept(c.statement, c.binary, live, text)) lost |= !writeKept(p, c.binary, text);
    }
  };
  for (std::size_t i = 0; i < sc.connections.size(); ++i) {
    keptUpTo(i);
    const auto& c = sc.connections[i];
    p.connect(nodeRef(c->src.node) + "." + c->src.name(false), nodeRef(c->dst.node) + "." + c->dst.name(false));
  }
  // The largest index flushes what was read after the last known connection, and everything when
  // there are no known connections.
  keptUpTo(static_cast<std::size_t>(-1));
  if (lost && p.warnLost)
    display(Message::kWarning, "Connections of unknown nodes read in the other scene form are not saved");
  // Comes last because the values above are in centimetres and radians; switching to the user's
  // units any earlier would change how they are read.
  if (header) p.uiUnits(melQuery("currentUnit -q -l"), melQuery("currentUnit -q -a"));
}

// ---------------------------------------------------------------- .oma

class AsciiPrinter : public Printer {
public:
  std::string out;

  void requires(const std::string& plugin, const std::string& version) override {
    out += "requires ";
    appendQuoted(out, plugin);
    out += ' ';
    appendQuoted(out, version);
    out += ";\n";
  }
  void units(const std::string& linear, const std::string& angle, const std::string& time) override {
    out += "currentUnit -l " + linear + " -a " + angle + " -t " + time + ";\n";
  }
  void time(std::int64_t ticks) override {
    out += "currentTime ";
    // Written in the UI time unit, so the units statement has to come first, as walkScene has it.
    appendNumber(out, ticksToUi(ticks));
    out += ";\n";
  }
  void create(const std::string& type, const std::string& name, const std::string& parent) override {
    out += "createNode " + type + " -n ";
    appendQuoted(out, name);
    if (!parent.empty()) {
      out += " -p ";
      appendQuoted(out, parent);
    }
    out += ";\n";
  }
  void addAttr(const std::string& node, const std::string& flags) override {
    // The node goes after the flags; convertKept counts on this when it takes the last word for
    // the node.
    out += "addAttr " + flags + " ";
    appendQuoted(out, node);
    out += ";\n";
  }
  bool value(const std::string& plug, const AttrDef* a, const Value& v) override {
    // The statement is begun before it is known whether the value can be written. On failure the
    // text is cut back to this mark, so no half statement stays in the file.
    const std::size_t mark = out.size();
    out += "setAttr ";
    appendQuoted(out, plug);
    if (!formatValue(plug, a, v)) {
      out.resize(mark);
      return false;
    }
    out += ";\n";
    return true;
  }
  void flag(const std::string& plug, char which, bool on) override {
    out += which == 'l' ? "setAttr -l " : which == 'k' ? "setAttr -k " : "setAttr -cb ";
    out += on ? "true " : "false ";
    appendQuoted(out, plug);
    out += ";\n";
  }
  void alias(const std::string& node, const std::string& alias, const std::string& plug) override {
    // The plug already names the node, so the node argument is needed only by the binary form.
    out += "aliasAttr ";
    appendQuoted(out, alias);
    out += ' ';
    appendQuoted(out, plug);
    out += ";\n";
    (void)node;
  }
  void connect(const std::string& src, const std::string& dst) override {
    out += "connectAttr ";
    appendQuoted(out, src);
    out += ' ';
    appendQuoted(out, dst);
    out += ";\n";
  }
  void uiUnits(const std::string& linear, const std::string& angle) override {
    out += "currentUnit -l " + linear + " -a " + angle + ";\n";
  }
  bool kept(bool binary, const std::string& statement) override {
    // Only text statements can be copied into a text file; for a binary record the caller falls
    // back to convertKept.
    if (binary) return false;
    out += statement;
    out += '\n';
    return true;
  }

private:
  void num(double v) {
    out += ' ';
    appendNumber(out, v);
  }
  void points(const std::vector<MPoint>& pts, bool w) {
    for (const MPoint& q : pts) {
      num(q.x);
      num(q.y);
      num(q.z);
      if (w) num(q.w);
    }
  }

  // Appends the value with a leading space, right after the plug name. It may return false with
  // part of the text already appended, since value() cuts that off.
  bool formatValue(const std::string& plug, const AttrDef* a, const Value& v) {
    switch (v.tag) {
      case Value::None: return false;
      case Value::Bool: out += v.u.b ? " true" : " false"; return true;
      // Uses the integer overload, because num() goes through double and would round integers
      // beyond 2^53.
      case Value::Int: out += ' '; appendNumber(out, v.u.i); return true;
      case Value::Pair: num(v.u.pair[0]), num(v.u.pair[1]); return true;
      case Value::Double: num(v.u.d); return true;
      case Value::Time: {
        MTime t;
        // Ticks are turned into the UI time unit here, while the binary form stores the ticks
        // themselves.
        Access::fTicks(t) = v.u.i;
        num(t.as(MTime::uiUnit()));
        return true;
      }
      case Value::Data: break;
    }
    // Must not be null; walkSlot filters out data values without an object before they get here.
    DataObj* d = v.data();
    switch (d->dataType) {
      case MFnData::kString:
        out += " -type \"string\" ";
        appendQuoted(out, str(static_cast<StringData*>(d)->text));
        return true;
      case MFnData::kMatrix:
        out += " -type \"matrix\"";
        // Row by row: i = 6 is row 1, column 2.
        for (int i = 0; i < 16; ++i) num(static_cast<MatrixData*>(d)->m.matrix[i / 4][i % 4]);
        return true;
      case MFnData::kDoubleArray: {
        const auto& x = static_cast<DoubleArrayData*>(d)->v;
        out += " -type \"doubleArray\" " + std::to_string(x.size());
        for (double e : x) num(e);
        return true;
      }
      case MFnData::kIntArray: {
        const auto& x = static_cast<IntArrayData*>(d)->v;
        out += " -type \"Int32Array\" " + std::to_string(x.size());
        // Goes through double, which holds every 32-bit integer exactly.
        for (int e : x) num(e);
        return true;
      }
      case MFnData::kPointArray: {
        const auto& x = static_cast<PointArrayData*>(d)->v;
        out += " -type \"pointArray\" " + std::to_string(x.size());
        points(x, true);
        return true;
      }
      case MFnData::kVectorArray: {
        const auto& x = static_cast<VectorArrayData*>(d)->v;
        out += " -type \"vectorArray\" " + std::to_string(x.size());
        for (const MVector& e : x) num(e.x), num(e.y), num(e.z);
        return true;
      }
      case MFnData::kStringArray: {
        const auto& x = static_cast<StringArrayData*>(d)->v;
        out += " -type \"stringArray\" " + std::to_string(x.size());
        for (const MString& e : x) {
          out += ' ';
          appendQuoted(out, str(e));
        }
        return true;
      }
      case MFnData::kMesh: {
        auto* m = static_cast<MeshData*>(d);
        // Vertex count and face count lead, then the points without w, the corner count of each
        // face, and the vertex indices. The number of indices is the sum of the corner counts and
        // is not written: one quad gives 4 1, twelve coordinates, a 4 and four indices.
        out += " -type \"mesh\" " + std::to_string(m->points().size()) + " " +
               std::to_string(m->topology().counts.size());
        points(m->points(), false);
        for (int c : m->topology().counts) num(c);
        for (int c : m->topology().connects) num(c);
        return true;
      }
      case MFnData::kNurbsCurve: {
        auto* c = static_cast<CurveData*>(d);
        // Degree and point count come first, so a reader knows how many triples of coordinates
        // follow.
        out += " -type \"nurbsCurve\" " + std::to_string(c->degree) + " " + std::to_string(c->cvs.size());
        points(c->cvs, false);
        return true;
      }
      case MFnData::kPlugin: {
        auto* pd = static_cast<PluginData*>(d);
        if (!pd->type || !pd->user) return false;
        std::ostringstream text;
        MStatus s;
        // The plug-in's own code runs here. An exception from it is treated as a failed status, so
        // one bad value costs a warning and not the whole save.
        try {
          s = pd->user->writeASCII(text);
        } catch (...) {
          s = MS::kFailure;
        }
        if (!s) {
          display(Message::kWarning, "The data of '" + plug + "' could not be written; it is not saved");
          return false;
        }
        // The type name goes before the payload, so a reader can tell whose data it is before
        // reading it. The payload itself is not escaped; its format is the plug-in's affair.
        out += " -type ";
        appendQuoted(out, pd->type->name);
        out += ' ';
        out += text.str();
        return true;
      }
      default: (void)a; return false;
    }
  }
};

// ---------------------------------------------------------------- .omb

class BinaryPrinter : public Printer {
public:
  // The four magic bytes must be the first thing in the file, so they are in place before any
  // record can be added.
  BinaryPrinter() { out.append(kMagic, 4); }
  std::string out;

  void requires(const std::string& plugin, const std::string& version) override {
    Record r(out, kRequires);
    r.str(plugin);
    r.str(version);
  }
  void units(const std::string& linear, const std::string& angle, const std::string& time) override {
    Record r(out, kUnits);
    r.str(linear);
    r.str(angle);
    r.str(time);
  }
  void time(std::int64_t ticks) override {
    Record r(out, kTime);
    r.i64(ticks);
  }
  void create(const std::string& type, const std::string& name, const std::string& parent) override {
    Record r(out, kCreate);
    r.str(type);
    r.str(name);
    r.str(parent);
  }
  void addAttr(const std::string& node, const std::string& flags) override {
    Record r(out, kAddAttr);
    r.str(node);
    r.str(flags);
  }
  bool value(const std::string& plug, const AttrDef*, const Value& v) override {
    // Works like the text printer's mark, with one addition: the inner scope ends the record
    // before the buffer is cut back, so the record does not touch out after the resize.
    const std::size_t mark = out.size();
    bool ok = true;
    {
      Record r(out, kValue);
      r.str(plug);
      ok = encode(r, plug, v);
    }
    if (!ok) out.resize(mark);
    return ok;
  }
  void flag(const std::string& plug, char which, bool on) override {
    Record r(out, kFlag);
    r.str(plug);
    r.u8(static_cast<std::uint8_t>(which));
    r.u8(on ? 1 : 0);
  }
  void alias(const std::string& node, const std::string& alias, const std::string& plug) override {
    Record r(out, kAlias);
    r.str(node);
    r.str(alias);
    r.str(plug);
  }
  void connect(const std::string& src, const std::string& dst) override {
    Record r(out, kConnect);
    r.str(src);
    r.str(dst);
  }
  void uiUnits(const std::string& linear, const std::string& angle) override {
    Record r(out, kUiUnits);
    r.str(linear);
    r.str(angle);
  }
  bool kept(bool binary, const std::string& statement) override {
    // Text statements are turned down here and go through convertKept instead.
    if (!binary) return false;
    out += statement;  // a whole record: tag, length and payload
    return true;
  }

private:
  static void points(Record& r, const std::vector<MPoint>& pts, bool w) {
    for (const MPoint& q : pts) {
      r.f64(q.x);
      r.f64(q.y);
      r.f64(q.z);
      if (w) r.f64(q.w);
    }
  }
  // Each value starts with a kind byte that tells how to read what follows. On false the record
  // may be half filled, and value() removes it.
  static bool encode(Record& r, const std::string& plug, const Value& v) {
    switch (v.tag) {
      case Value::None: return false;
      case Value::Bool: r.u8(kvBool), r.u8(v.u.b ? 1 : 0); return true;
      case Value::Int: r.u8(kvInt), r.i64(v.u.i); return true;
      case Value::Pair: r.u8(kvPair), r.i64(v.u.pair[0]), r.i64(v.u.pair[1]); return true;
      case Value::Double: r.u8(kvDouble), r.f64(v.u.d); return true;
      // Raw ticks do not depend on any time unit, so nothing is converted or rounded.
      case Value::Time: r.u8(kvTime), r.i64(v.u.i); return true;
      case Value::Data: break;
    }
    DataObj* d = v.data();
    switch (d->dataType) {
      case MFnData::kString: r.u8(kvString), r.str(str(static_cast<StringData*>(d)->text)); return true;
      case MFnData::kMatrix:
        r.u8(kvMatrix);
        for (int i = 0; i < 16; ++i) r.f64(static_cast<MatrixData*>(d)->m.matrix[i / 4][i % 4]);
        return true;
      case MFnData::kDoubleArray: {
        const auto& x = static_cast<DoubleArrayData*>(d)->v;
        r.u8(kvDoubleArray), r.u32(x.size());
        for (double e : x) r.f64(e);
        return true;
      }
      case MFnData::kIntArray: {
        const auto& x = static_cast<IntArrayData*>(d)->v;
        r.u8(kvIntArray), r.u32(x.size());
        // The cast keeps the bit pattern, so -1 is stored as 0xffffffff and comes back when cast
        // to a signed int again.
        for (int e : x) r.u32(static_cast<std::uint32_t>(e));
        return true;
      }
      case MFnData::kPointArray: {
        const auto& x = static_cast<PointArrayData*>(d)->v;
        r.u8(kvPointArray), r.u32(x.size());
        points(r, x, true);
        return true;
      }
      case MFnData::kVectorArray: {
        const auto& x = static_cast<VectorArrayData*>(d)->v;
        r.u8(kvVectorArray), r.u32(x.size());
        for (const MVector& e : x) r.f64(e.x), r.f64(e.y), r.f64(e.z);
        return true;
      }
      case MFnData::kStringArray: {
        const auto& x = static_cast<StringArrayData*>(d)->v;
        r.u8(kvStringArray), r.u32(x.size());
        for (const MString& e : x) r.str(str(e));
        return true;
      }
      case MFnData::kMesh: {
        auto* m = static_cast<MeshData*>(d);
        r.u8(kvMesh), r.u32(m->points().size());
        points(r, m->points(), false);
        // Unlike the text form, this one gives the face and index counts directly in front of
        // their lists, so each list can be read without adding up the corners.
        r.u32(m->topology().counts.size());
        for (int c : m->topology().counts) r.u32(static_cast<std::uint32_t>(c));
        r.u32(m->topology().connects.size());
        for (int c : m->topology().connects) r.u32(static_cast<std::uint32_t>(c));
        return true;
      }
      case MFnData::kNurbsCurve: {
        auto* c = static_cast<CurveData*>(d);
        r.u8(kvCurve), r.u32(static_cast<std::uint32_t>(c->degree)), r.u32(c->cvs.size());
        points(r, c->cvs, false);
        return true;
      }
      case MFnData::kPlugin: {
        auto* pd = static_cast<PluginData*>(d);
        if (!pd->type || !pd->user) return false;
        std::ostringstream bytes;
        MStatus s;
        try {
          s = pd->user->writeBinary(bytes);
        } catch (...) {
          s = MS::kFailure;
        }
        const std::string b = bytes.str();
        // The length is stored in 32 bits, so data over 4294967295 bytes is refused like a failed
        // write; a shortened length would make the rest of the file unreadable.
        if (!s || b.size() > 0xffffffffu) {
          display(Message::kWarning, "The data of '" + plug + "' could not be written; it is not saved");
          return false;
        }
        // The type is stored by id here, where the text form uses its name.
        r.u8(kvPlugin), r.u32(pd->type->id), r.u32(b.size());
        r.raw(b.data(), b.size());
        return true;
      }
      default: return false;
    }
  }
};

}  // namespace

// These names match the -type words formatValue writes, so a new data type has to be added in both
// places. Null means the type has no name here, and a dynamic attribute of that type is then
// reported as one that cannot be saved.
const char* dataTypeName(MFnData::Type t) {
  switch (t) {
    case MFnData::kString: return "string";
    case MFnData::kMatrix: return "matrix";
    case MFnData::kDoubleArray: return "doubleArray";
    case MFnData::kIntArray: return "Int32Array";
    case MFnData::kPointArray: return "pointArray";
    case MFnData::kVectorArray: return "vectorArray";
    case MFnData::kStringArray: return "stringArray";
    case MFnData::kMesh: return "mesh";
    case MFnData::kNurbsCurve: return "nurbsCurve";
    default: return nullptr;
  }
}

std::string writeAscii(bool header) {
  AsciiPrinter p;
  p.warnLost = header;  // the graph dump is no save
  if (header) p.out = "// orvane scene\n";
  walkScene(p, header);
  return std::move(p.out);
}

std::string writeBinary() {
  BinaryPrinter p;
  walkScene(p, true);
  { Record end(p.out, kEnd); }
  // The end record is closed by its own scope before this line, so the buffer is complete when it
  // is moved out. A member of a local object is not moved implicitly; a plain return would copy
  // the whole scene.
  return std::move(p.out);
}

MStatus save(const std::string& path, Format format) {
  // The whole scene is built in memory before any file is opened, so the disk sees only finished
  // contents.
  const std::string bytes = format == Format::Binary ? writeBinary() : writeAscii(true);
  // A failed write leaves any earlier file as it was.
  const std::string temp = path + ".saving";
  {
    // Binary mode keeps the bytes as they are; text mode may translate line ends on some
    // platforms, which would damage binary records.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // One test after the close covers every step: a failed open or write leaves the stream in
    // error, and closing flushes the buffer, so a full disk shows up here at the latest.
    if (!out) {
      std::remove(temp.c_str());
      display(Message::kError, "Cannot write the scene file \"" + path + "\".");
      return MS::kFailure;
    }
  }
  // The target's name is touched only now, with the temporary file fully written and closed. If
  // the rename fails, the temporary file is removed so that no stray copy stays beside the scene.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    display(Message::kError, "Cannot write the scene file \"" + path + "\".");
    return MS::kFailure;
  }
  return MS::kSuccess;
}

}  // namespace mstandin::file
