// The stand-in's own MEL commands.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <maya/MPlug.h>

#include "maya_standin/Messages.h"
#include "maya_standin/DrawLog.h"
#include "maya_standin/TestHooks.h"
#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
// Implements the MEL commands for nodes, attributes, connections, menus, plug-ins, undo and test
// hooks, and looks commands up by name. findBuiltin returns a handler that takes the argument
// list, in most cases has parseArgs check it against a table built by syntax and flag, turns names
// into nodes or plug keys, changes the scene and fills a CommandResult. Edits to the graph go
// through an EditLog or hand recordUndo a pair of closures, which the undo and redo handlers can
// later run from the scene's queue. The menu commands share the scene's menu lists and
// gCurrentMenu, so menuItem depends on an earlier menu or setParent unless it is given a parent.
SyntaxImpl syntax(std::initializer_list<FlagDef> flags, MSyntax::MObjectFormat objects = MSyntax::kStringObjects,
                  unsigned int minObjects = 0, unsigned int maxObjects = 0xffffffffu) {
  SyntaxImpl s;
  s.flags = flags;
  s.objects = objects;
  s.minObjects = minObjects;
  s.maxObjects = maxObjects;
  return s;
}
// An empty type list declares a flag that takes no argument. The handlers then ask only whether it
// was given, as connectAttr does with -f.
FlagDef flag(const char* s, const char* l, std::vector<MSyntax::MArgType> types = {}) {
  FlagDef f;
  f.shortName = s;
  f.longName = l;
  f.types = std::move(types);
  return f;
}
// The lookup uses the short spelling, so callers ask for "rm" and not for "remove".
bool has(const ParsedArgs& p, const char* shortName) { return p.uses.count(shortName) != 0; }
std::string flagText(const ParsedArgs& p, const char* shortName) { return cmd::text(p, shortName); }
bool flagBool(const ParsedArgs& p, const char* shortName) { return cmd::boolean(p, shortName, false); }

// Shows the message with the command name in front and returns a status that carries the same code
// and the bare text. A handler can therefore report and fail in one return statement.
MStatus error(const std::string& command, const std::string& text, MStatus::MStatusCode code = MS::kFailure) {
  display(Message::kError, command + ": " + text);
  return statusWith(code, text);
}

using cmd::findPlug;

// Accepts the MEL words for true and false or a finite number that fills the whole string. "1.5"
// passes, while "1.5x" fails because strtod stops at the x. out may be overwritten even when the
// result is false, so use it only after success.
bool parseNumber(const std::string& t, double& out) {
  if (t == "true" || t == "on" || t == "yes") return out = 1.0, true;
  if (t == "false" || t == "off" || t == "no") return out = 0.0, true;
  // strtod converts nothing in an empty string but leaves end on the terminator, so without this
  // test "" would pass as 0.
  if (t.empty()) return false;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  // isfinite turns down "inf", "nan" and numbers too large for a double, such as 1e999.
  return end && *end == '\0' && std::isfinite(out);
}

// %g keeps six significant digits and drops trailing zeros: 24.0 becomes "24" and 1.0/24 becomes
// "0.0416667".
std::string formatNumber(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// A value as MEL shows it, in UI units.
double toUi(const AttrDef* a, const Value& v) {
  if (a->akind == AttrKind::Unit) {
    if (a->unit == MFnUnitAttribute::kTime) {
      MTime t;
      // A time is stored as a whole number of ticks, so it is put straight into the MTime and
      // converted to the UI unit from there.
      Access::fTicks(t) = v.asInt();
      return t.as(MTime::uiUnit());
    }
    if (a->unit == MFnUnitAttribute::kAngle) return MAngle(v.asDouble()).as(MAngle::uiUnit());
    if (a->unit == MFnUnitAttribute::kDistance) return MDistance::internalToUI(v.asDouble());
  }
  return v.asDouble();
}
// The inverse of toUi, used by setAttr. With degrees as the UI unit, 180 comes back as about
// 3.14159 radians. Times come back as a tick count held in a double, so that each kind of unit can
// be stored with Value::setDouble. Attributes without a unit pass through unchanged.
double fromUi(const AttrDef* a, double v) {
  if (a->akind == AttrKind::Unit) {
    if (a->unit == MFnUnitAttribute::kTime) {
      MTime t(v, MTime::uiUnit());
      return static_cast<double>(Access::fTicks(t));
    }
    if (a->unit == MFnUnitAttribute::kAngle) return MAngle(v, MAngle::uiUnit()).asRadians();
    if (a->unit == MFnUnitAttribute::kDistance) return MDistance::uiToInternal(v);
  }
  return v;
}
// Decides whether getAttr answers with an Int or a Double. Enums count as integers whatever their
// numeric type says, which is why they are tested first. Both setAttr and getAttr deal with k2Int
// pairs before they ask.
bool integral(const AttrDef* a) {
  if (a->akind == AttrKind::Enum) return true;
  switch (a->numeric) {
    case MFnNumericData::kBoolean:
    case MFnNumericData::kByte:
    case MFnNumericData::kChar:
    case MFnNumericData::kShort:
    case MFnNumericData::kInt:
    case MFnNumericData::kInt64:
    case MFnNumericData::k2Int: return true;
    default: return false;
  }
}

// Copies a slot's value so that setAttr can put it back on undo. Data objects are cloned, because
// sharing the pointer would let a later change to the object alter the saved value too. A null
// slot gives a default Value, and the caller has to remember for itself that there was no slot.
Value snapshot(const Slot* s) {
  Value out;
  if (!s) return out;
  if (DataObj* d = s->data())
    out.setData(d->clone());
  else
    out = *s;
  return out;
}

// ---- createNode type [-n name]
MStatus createNodeCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("n", "name", {MSyntax::kString}), flag("p", "parent", {MSyntax::kString}),
                                flag("ss", "skipSelect")},
                               MSyntax::kStringObjects, 1, 1),
                        args, p);
  if (!s) return s;
  const std::string typeName = p.objects[0];
  NodeType* t = findType(typeName);
  if (!t) return error("createNode", "Unknown object type: " + typeName, MS::kInvalidParameter);
  // DAG types take their own path, since they can have a parent and creating one may produce two
  // nodes. Other types are created and recorded further down.
  if (t->hasFn(MFn::kDagNode)) {
    NodeRec* parent = nullptr;
    // Without -p the parent stays null and newDagNode is called that way. A -p that matches
    // nothing is an error, and it is found before any node is made.
    if (has(p, "p") && !(parent = findNode(flagText(p, "p"))))
      return error("createNode", "No object matches name: " + flagText(p, "p"), MS::kInvalidParameter);
    Ref<NodeRec> top;
    Ref<NodeRec> made = newDagNode(t, parent, &top, &s);
    if (!made) return error("createNode", "Cannot create a node of type " + typeName + ": " + str(s.errorString()), s.statusCode());
    EditLog log;
    // top differs from made when newDagNode also created a node above the requested one. The upper
    // node is added first so that its child has a parent in the scene, and the name from -n goes
    // to the requested node, not to this one.
    if (top.get() != made.get()) s = log.add(top.get(), t->hasFn(MFn::kMesh) ? "polySurface1" : "");
    if (s) s = log.add(made.get(), flagText(p, "n"));
    if (!s) {
      // The upper node may already be in the scene when the second add fails, for example over a
      // bad name. Rolling back keeps it from staying behind alone.
      log.rollback();
      return error("createNode", "Invalid node name: " + flagText(p, "n"), s.statusCode());
    }
    log.commit();
    result.kind = CommandResult::String;
    // The name is read back from the node, because -n may not have been given.
    result.strings = {made->name};
    return MS::kSuccess;
  }
  NodeRec* n = createNodeRecord(t, &s);
  if (!n) return error("createNode", "Cannot create a node of type " + typeName, s.statusCode());
  // The Ref takes its own reference before release drops the one that came with the new record. In
  // the opposite order the node could be freed in between.
  Ref<NodeRec> node(n);
  release(n);
  s = addToScene(n, flagText(p, "n"));
  if (!s) return error("createNode", "Invalid node name: " + flagText(p, "n"), s.statusCode());
  // Both closures hold a Ref, so the node outlives its removal from the scene and redo brings back
  // the same record. Redo passes the name the node was given, not the text of the -n flag.
  recordUndo([node] { removeFromScene(node.get()); }, [node] { addToScene(node.get(), node->name); });
  result.kind = CommandResult::String;
  result.strings = {n->name};
  return MS::kSuccess;
}

// ---- setAttr plug values... [-type t] [-lock b] [-keyable b] [-channelBox b]
MStatus setAttrCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  // The first object is the plug and the rest are its values, so there is a minimum of one and no
  // maximum. Being static, the table is built on the first call and reused.
  static const SyntaxImpl kSyntax =
      syntax({flag("typ", "type", {MSyntax::kString}), flag("l", "lock", {MSyntax::kBoolean}),
              flag("k", "keyable", {MSyntax::kBoolean}), flag("cb", "channelBox", {MSyntax::kBoolean}),
              flag("s", "size", {MSyntax::kUnsigned}), flag("c", "clamp")},
             MSyntax::kStringObjects, 1);
  MStatus s = parseArgs(kSyntax, args, p);
  if (!s) return s;
  PlugKey key;
  const std::string name = p.objects[0];
  if (!findPlug(name, key)) return error("setAttr", "No object matches name: " + name, MS::kInvalidParameter);
  const AttrDef* a = key.attr();
  MPlug plug = plugOf(key);
  // The flags act before the values are looked at. "-lock off" together with a value therefore
  // unlocks the plug and sets it in one call, while "-lock on" with a value locks it and is then
  // refused below.
  if (has(p, "l")) {
    const bool lock = flagBool(p, "l");
    // The old state is read before the change, so undoing a lock on a plug that was already locked
    // leaves it locked.
    const bool old = plug.isLocked();
    plug.setLocked(lock);
    recordUndo([plug, old]() mutable { plug.setLocked(old); }, [plug, lock]() mutable { plug.setLocked(lock); });
  }
  if (has(p, "k")) plug.setKeyable(flagBool(p, "k"));
  if (has(p, "cb")) plug.setChannelBox(flagBool(p, "cb"));
  std::vector<std::string> values(p.objects.begin() + 1, p.objects.end());
  // A call with flags alone ends here, so lock, keyable and channelBox can be changed on plugs
  // that are connected or not writable.
  if (values.empty()) return MS::kSuccess;
  if (!a->writable) return error("setAttr", "The attribute '" + key.name() + "' is not settable", MS::kInvalidParameter);
  if (isLocked(key)) return error("setAttr", "The attribute '" + key.name() + "' is locked and cannot be modified");
  if (sourceConnection(key))
    return error("setAttr", "The attribute '" + key.name() + "' is connected and cannot be modified");
  const std::string type = flagText(p, "typ");
  // The new values, in the slots they go to.
  std::vector<std::pair<PlugKey, Value>> writes;
  // Reports the position counted from 1: for the values "1 x 3" the message names element 2. It is
  // used only while writes is being filled, so a bad number is found before any value reaches a
  // slot.
  auto numberAt = [&](std::size_t i, double& v) -> MStatus {
    if (!parseNumber(values[i], v))
      return error("setAttr", "Error reading data element number " + std::to_string(i + 1) + ": " + values[i],
                   MS::kInvalidParameter);
    return MS::kSuccess;
  };
  // With -type the values build one data object, and the attribute must be of the matching kind.
  // Without it they are read as numbers and the attribute decides how many are needed.
  if (!type.empty()) {
    Value v;
    if (type == "string") {
      if (a->akind != AttrKind::Typed || a->dataType != MFnData::kString || values.size() != 1)
        return error("setAttr", "'" + key.name() + "' does not take a string", MS::kInvalidParameter);
      auto* d = new StringData;
      d->text = mstr(values[0]);
      v.setData(d);
    } else if (type == "matrix") {
      if (a->akind != AttrKind::Matrix && !(a->akind == AttrKind::Typed && a->dataType == MFnData::kMatrix))
        return error("setAttr", "'" + key.name() + "' does not take a matrix", MS::kInvalidParameter);
      if (values.size() != 16) return error("setAttr", "A matrix needs 16 values", MS::kInvalidParameter);
      auto* d = new MatrixData;
      // Owns the matrix while the numbers are read, so a bad one can return early without leaking
      // it. setData has to run while hold is still alive, so that v shares the object before this
      // reference goes.
      Ref<DataObj> hold(d);
      // Values come row by row: the one at index 7 goes to row 7 / 4 = 1, column 7 % 4 = 3.
      for (int i = 0; i < 16; ++i)
        if (MStatus e = numberAt(i, d->m.matrix[i / 4][i % 4]); !e) return e;
      v.setData(d);
    } else if (type == "doubleArray" || type == "Int32Array") {
      const bool ints = type == "Int32Array";
      if (a->akind != AttrKind::Typed || a->dataType != (ints ? MFnData::kIntArray : MFnData::kDoubleArray))
        return error("setAttr", "'" + key.name() + "' does not take a " + type, MS::kInvalidParameter);
      double count = 0;
      // The first value is the array length. "3 0.1 0.2 0.3" has four values, and 3 equals 4 - 1.
      // Negative and fractional counts are turned down before the cast to size_t, where -1 or 2.5
      // would not survive as given.
      if (values.empty() || !parseNumber(values[0], count) || count < 0 || count != std::floor(count) ||
          static_cast<std::size_t>(count) != values.size() - 1)
        return error("setAttr", "The array count does not match the values given", MS::kInvalidParameter);
      DataObj* d;
      if (ints) {
        auto* x = new IntArrayData;
        d = x;
        // Frees the array if a number below is bad. The count takes up position 1, so a bad first
        // array entry is reported as element 2.
        Ref<DataObj> hold(d);
        for (std::size_t i = 1; i < values.size(); ++i) {
          double e = 0;
          if (MStatus st = numberAt(i, e); !st) return st;
          // The cast drops the fraction, so 2.9 is stored as 2.
          x->v.push_back(static_cast<int>(e));
        }
        v.setData(d);
      } else {
        auto* x = new DoubleArrayData;
        d = x;
        Ref<DataObj> hold(d);
        for (std::size_t i = 1; i < values.size(); ++i) {
          double e = 0;
          if (MStatus st = numberAt(i, e); !st) return st;
          x->v.push_back(e);
        }
        v.setData(d);
      }
    } else {
      return error("setAttr", "Data of type '" + type + "' cannot be set here", MS::kInvalidParameter);
    }
    writes.emplace_back(key, v);
  } else if (a->akind == AttrKind::Compound && !a->children.empty() && (key.index() >= 0) == a->array) {
    // This branch needs one single compound: an element index if the attribute is an array, and no
    // index if it is not. A whole array plug does not match and falls through to the tests below.
    if (values.size() != a->children.size())
      return error("setAttr", "'" + key.name() + "' needs " + std::to_string(a->children.size()) + " values",
                   MS::kInvalidParameter);
    for (std::size_t i = 0; i < values.size(); ++i) {
      AttrDef* c = a->children[i];
      if (!c->isNumericLike()) return error("setAttr", "'" + key.name() + "' cannot be set from numbers", MS::kInvalidParameter);
      double d = 0;
      if (MStatus e = numberAt(i, d); !e) return e;
      PlugKey ck = key;
      // Builds the child's key by adding a step to the parent's path. With a parent of depth 1 the
      // child goes into steps[1] and the depth becomes 2. The index -1 means that no array element
      // is chosen.
      ck.steps[key.depth] = Step{c, -1};
      ck.depth = static_cast<std::uint8_t>(key.depth + 1);
      Value v;
      // The unit is that of the child, not the compound, so children that are angles are each
      // converted from the UI angle unit.
      v.setDouble(fromUi(c, d));
      writes.emplace_back(ck, v);
    }
  } else if (a->isNumericLike() && a->numeric == MFnNumericData::k2Int) {
    if (values.size() != 2) return error("setAttr", "'" + key.name() + "' needs 2 values", MS::kInvalidParameter);
    double x = 0, y = 0;
    if (MStatus e = numberAt(0, x); !e) return e;
    if (MStatus e = numberAt(1, y); !e) return e;
    Value v;
    // Both halves lose their fraction here, so "1.7 2.2" is stored as 1 and 2.
    v.setPair(static_cast<int>(x), static_cast<int>(y));
    writes.emplace_back(key, v);
  } else if (a->isNumericLike()) {
    if (values.size() != 1) return error("setAttr", "'" + key.name() + "' takes one value", MS::kInvalidParameter);
    double d = 0;
    if (MStatus e = numberAt(0, d); !e) return e;
    // Only an enum refuses a fraction at this point. 1.5 is an error for an enum, but for an int
    // attribute it is handed on to setPlugValue.
    if (integral(a) && d != std::floor(d) && a->akind == AttrKind::Enum)
      return error("setAttr", "'" + key.name() + "' takes an integer", MS::kInvalidParameter);
    Value v;
    v.setDouble(fromUi(a, d));
    writes.emplace_back(key, v);
  } else {
    return error("setAttr", "'" + key.name() + "' cannot be set from these values", MS::kInvalidParameter);
  }
  // Each write gets its own undo entry, so setting a compound of three children records three.
  for (const auto& [k, v] : writes) {
    Slot* old = resolve(k, false);
    // Remembers whether the slot was there before, because a null slot and a default value look
    // the same in before. Undo restores the old value in one case and removes the new array
    // element in the other.
    const bool existed = old != nullptr;
    // Must come before setPlugValue, which changes the slot that old points to.
    Value before = snapshot(old);
    MStatus st = setPlugValue(k, v, true);
    if (!st) return error("setAttr", str(st.errorString()) + ": " + k.name(), st.statusCode());
    MPlug hold = plugOf(k);
    Value after = v;
    recordUndo(
        [hold, before, existed] {
          const PlugKey kk = keyOf(hold);
          if (existed) {
            setPlugValue(kk, before, false);
          } else {
            // Names the array that holds the element by clearing the last index. For a plug x[5],
            // arr is x, and the element whose logical index is 5 is erased. The search is by
            // logical index, as the position in the vector may differ.
            PlugKey arr = kk;
            arr.steps[kk.depth - 1].index = -1;
            if (Slot* s = resolve(arr, false); s && s->elements) {
              auto& e = *s->elements;
              e.erase(std::remove_if(e.begin(), e.end(), [&](const Element& x) { return x.logical == kk.index(); }),
                      e.end());
            }
          }
        },
        [hold, after] { setPlugValue(keyOf(hold), after, true); });
  }
  return MS::kSuccess;
}

// ---- getAttr plug [-size] [-lock]
MStatus getAttrCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("s", "size"), flag("l", "lock"), flag("typ", "type")}, MSyntax::kStringObjects, 1, 1),
                        args, p);
  if (!s) return s;
  PlugKey key;
  if (!findPlug(p.objects[0], key)) return error("getAttr", "No object matches name: " + p.objects[0], MS::kInvalidParameter);
  MPlug plug = plugOf(key);
  const AttrDef* a = key.attr();
  // -size and -lock are answered before the kind of attribute is checked, so they also work on
  // arrays and message attributes, whose values are refused below.
  if (has(p, "s")) {
    result.kind = CommandResult::Int;
    // A plug that is not an array counts as one element.
    result.ints = {static_cast<long long>(key.isArrayPlug() ? plug.evaluateNumElements() : 1)};
    return MS::kSuccess;
  }
  if (has(p, "l")) {
    result.kind = CommandResult::Int;
    result.ints = {plug.isLocked() ? 1 : 0};
    return MS::kSuccess;
  }
  // A DAG node's per-instance matrices read as their only instance's.
  if (key.isArrayPlug() && key.depth == 1 && isDag(key.node) &&
      (a->longName == "worldMatrix" || a->longName == "parentMatrix")) {
    // The test above made sure that the path has one step, so steps[0] is the matrix array itself.
    // plug has to be rebuilt, since it still refers to the whole array.
    key.steps[0].index = 0;
    plug = plugOf(key);
  }
  // Comes after the matrix case above, which has by then turned its array into element 0.
  if (key.isArrayPlug()) return error("getAttr", "'" + key.name() + "' is an array; ask for one element", MS::kInvalidParameter);
  if (a->akind == AttrKind::Message) return error("getAttr", "'" + key.name() + "' is a message attribute", MS::kInvalidParameter);
  if (a->akind == AttrKind::Compound) {
    // The children are returned as one flat list in UI units and in child order, and one that is
    // not numeric makes the whole query fail.
    result.kind = CommandResult::DoubleArray;
    for (unsigned int i = 0; i < plug.numChildren(); ++i) {
      PlugKey ck = keyOf(plug.child(i));
      if (!ck.attr()->isNumericLike()) return error("getAttr", "'" + key.name() + "' has non-numeric children", MS::kInvalidParameter);
      Slot* cs = pull(ck);
      result.doubles.push_back(toUi(ck.attr(), *cs));
    }
    return MS::kSuccess;
  }
  if (a->isNumericLike()) {
    if (a->numeric == MFnNumericData::k2Int) {
      Slot* sl = pull(key);
      result.kind = CommandResult::IntArray;
      // A slot that does not hold a pair reads as 0 0, so the union is not read through the wrong
      // member.
      result.ints = {sl->tag == Value::Pair ? sl->u.pair[0] : 0, sl->tag == Value::Pair ? sl->u.pair[1] : 0};
      return MS::kSuccess;
    }
    // Unit attributes need toUi because their slots hold ticks, radians or internal distance.
    // Other numbers are read through the plug.
    const double v = a->akind == AttrKind::Unit ? toUi(a, *pull(key)) : plug.asDouble();
    if (integral(a)) {
      result.kind = CommandResult::Int;
      result.ints = {static_cast<long long>(v)};
    } else {
      result.kind = CommandResult::Double;
      result.doubles = {v};
    }
    return MS::kSuccess;
  }
  MObject data = plug.asMObject(&s);
  Object* o = objectOf(data);
  // An attribute with no data object gives an empty result and still succeeds.
  if (!o) {
    result.kind = CommandResult::None;
    return MS::kSuccess;
  }
  auto* d = static_cast<DataObj*>(o);
  // dataType says which class the object really has, and the static casts below depend on it.
  switch (d->dataType) {
    case MFnData::kString:
      result.kind = CommandResult::String;
      result.strings = {str(static_cast<StringData*>(d)->text)};
      return MS::kSuccess;
    case MFnData::kMatrix:
      result.kind = CommandResult::DoubleArray;
      for (int i = 0; i < 16; ++i) result.doubles.push_back(static_cast<MatrixData*>(d)->m.matrix[i / 4][i % 4]);
      return MS::kSuccess;
    case MFnData::kDoubleArray:
      result.kind = CommandResult::DoubleArray;
      result.doubles = static_cast<DoubleArrayData*>(d)->v;
      return MS::kSuccess;
    case MFnData::kIntArray:
      result.kind = CommandResult::IntArray;
      for (int v : static_cast<IntArrayData*>(d)->v) result.ints.push_back(v);
      return MS::kSuccess;
    default: return error("getAttr", "The data of '" + key.name() + "' cannot be shown", MS::kInvalidParameter);
  }
}

// ---- connectAttr src dst [-f]; disconnectAttr src dst
MStatus connectAttrCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("f", "force"), flag("na", "nextAvailable")}, MSyntax::kStringObjects, 2, 2), args, p);
  if (!s) return s;
  PlugKey src, dst;
  if (!findPlug(p.objects[0], src)) return error("connectAttr", "No object matches name: " + p.objects[0], MS::kInvalidParameter);
  if (!findPlug(p.objects[1], dst)) return error("connectAttr", "No object matches name: " + p.objects[1], MS::kInvalidParameter);
  Connection* existing = sourceConnection(dst);
  // Repeating a connection that already exists succeeds without changing anything, and so leaves
  // no undo entry and no result text.
  if (existing && existing->src == src) return MS::kSuccess;
  if (existing && !has(p, "f"))
    return error("connectAttr", "'" + dst.name() + "' already has an incoming connection from '" + existing->src.name() + "'");
  // What undo needs is copied before connectPlugs runs, because a forced connection replaces the
  // old one and existing must not be used after that.
  MPlug previous = existing ? plugOf(existing->src) : MPlug();
  const std::uint64_t previousSerial = existing ? existing->serial : 0;
  const SlotSnapshot before = snapshotSlot(destinationFor(src, dst));
  // Receives the destination that was really connected, which the undo closures and the result
  // text use in place of dst.
  PlugKey made;
  s = connectPlugs(src, dst, has(p, "f"), &made);
  if (!s) return error("connectAttr", "Cannot connect '" + src.name() + "' to '" + dst.name() + "': " + str(s.errorString()),
                       s.statusCode());
  MPlug sp = plugOf(src), dp = plugOf(made);
  recordUndo(
      [sp, dp, previous, previousSerial, before] {
        // Undo goes in this order: drop the new connection, put back the slot's earlier state,
        // then reconnect the earlier source if there was one. The old serial is passed along so
        // that the connection gets its former number back.
        disconnectPlugs(keyOf(sp), keyOf(dp));
        restoreSlot(before);
        if (!previous.isNull()) connectPlugs(keyOf(previous), keyOf(dp), true, nullptr, previousSerial);
      },
      [sp, dp] { connectPlugs(keyOf(sp), keyOf(dp), true, nullptr); });
  result.kind = CommandResult::String;
  result.strings = {"Connected " + src.name() + " to " + made.name() + "."};
  return MS::kSuccess;
}

// Succeeds only if the incoming connection of the second plug comes from exactly the first. A
// destination fed by another source is an error and stays connected.
MStatus disconnectAttrCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({}, MSyntax::kStringObjects, 2, 2), args, p);
  if (!s) return s;
  PlugKey src, dst;
  if (!findPlug(p.objects[0], src)) return error("disconnectAttr", "No object matches name: " + p.objects[0], MS::kInvalidParameter);
  if (!findPlug(p.objects[1], dst)) return error("disconnectAttr", "No object matches name: " + p.objects[1], MS::kInvalidParameter);
  Connection* c = sourceConnection(dst);
  if (!c || c->src != src)
    return error("disconnectAttr", "'" + src.name() + "' is not connected to '" + dst.name() + "'");
  // Copied first, since c points to the connection that the next line removes. Undo passes it back
  // to connectPlugs.
  const std::uint64_t serial = c->serial;
  disconnectPlugs(src, dst);
  MPlug sp = plugOf(src), dp = plugOf(dst);
  recordUndo([sp, dp, serial] { connectPlugs(keyOf(sp), keyOf(dp), true, nullptr, serial); },
             [sp, dp] { disconnectPlugs(keyOf(sp), keyOf(dp)); });
  return MS::kSuccess;
}

// ---- delete nodes...: DAG nodes with their descendants; deformers spliced out first
MStatus deleteCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({}, MSyntax::kStringObjects, 1), args, p);
  if (!s) return s;
  // The names are all resolved before anything is removed, so one unknown name means that nothing
  // is deleted. A node can be listed twice, for example when a parent and its child are both
  // named, and the later checks for Live skip it once it is gone.
  std::vector<Ref<NodeRec>> nodes;
  for (const std::string& name : p.objects) {
    std::vector<NodeRec*> found = matchNodes(name);
    if (found.empty()) return error("delete", "No object matches name: " + name, MS::kInvalidParameter);
    for (NodeRec* n : found)
      for (NodeRec* d : dagSubtree(n)) nodes.emplace_back(d);
  }
  EditLog log;
  // The locks are checked in a pass of their own, so a single locked node, even a descendant that
  // was not named, stops the whole command before the first removal.
  for (const Ref<NodeRec>& n : nodes) {
    if (n->state != NodeState::Live) continue;
    if (n->locked) {
      log.rollback();
      return error("delete", "Cannot delete locked node '" + n->name + "'");
    }
  }
  for (const Ref<NodeRec>& n : nodes)
    if (n->state == NodeState::Live && isDeformer(n.get())) spliceDeformer(log, n.get());
  // Children before their parents.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    if ((*it)->state == NodeState::Live) log.remove(it->get());
  log.commit();
  return MS::kSuccess;
}

// ---- makePaintable [-rm] -at type [-sm mode] nodeType attribute
MStatus makePaintableCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("rm", "remove"), flag("at", "attrType", {MSyntax::kString}),
                                flag("sm", "shapeMode", {MSyntax::kString}), flag("ac", "activate", {MSyntax::kBoolean})},
                               MSyntax::kStringObjects, 2, 2),
                        args, p);
  if (!s) return s;
  const std::string nodeType = p.objects[0], attribute = p.objects[1];
  NodeType* t = findType(nodeType);
  if (!t) return error("makePaintable", "Unknown node type '" + nodeType + "'", MS::kInvalidParameter);
  // The attribute is looked up on the node type, so no node of that type has to exist in the
  // scene.
  auto named = t->byName.find(attribute);
  if (named == t->byName.end())
    return error("makePaintable", "Node type '" + nodeType + "' has no attribute '" + attribute + "'", MS::kInvalidParameter);
  auto& list = scene().paintables;
  // Node type and attribute together identify an entry. Its attribute type and shape mode are not
  // compared, so a second call for the same pair overwrites them instead of adding a duplicate.
  auto it = std::find_if(list.begin(), list.end(), [&](const Paintable& x) {
    return x.nodeType == nodeType && x.attribute == attribute;
  });
  if (has(p, "rm")) {
    // Removing a pair that was never registered is an error, and it also keeps erase from being
    // called with end().
    if (it == list.end())
      return error("makePaintable", "'" + nodeType + "." + attribute + "' is not paintable", MS::kInvalidParameter);
    list.erase(it);
    return MS::kSuccess;
  }
  Paintable entry{flagText(p, "at"), nodeType, attribute, flagText(p, "sm") == "deformer"};
  if (it == list.end())
    list.push_back(entry);
  else
    *it = entry;
  return MS::kSuccess;
}

// ---- menus: a registry of names
std::string gCurrentMenu;

MStatus menuCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("l", "label", {MSyntax::kString}), flag("p", "parent", {MSyntax::kString}),
                                flag("to", "tearOff", {MSyntax::kBoolean}), flag("aob", "allowOptionBoxes", {MSyntax::kBoolean}),
                                flag("ex", "exists")},
                               MSyntax::kStringObjects, 0, 1),
                        args, p);
  if (!s) return s;
  auto& menus = scene().menus;
  // A pure query: it creates nothing and leaves the current menu alone. Without a name the answer
  // is 0.
  if (has(p, "ex")) {
    result.kind = CommandResult::Int;
    result.ints = {!p.objects.empty() && std::find(menus.begin(), menus.end(), p.objects[0]) != menus.end() ? 1 : 0};
    return MS::kSuccess;
  }
  std::string name = p.objects.empty() ? std::string() : p.objects[0];
  if (name.empty()) {
    // Picks the first free name, so with menu1 and menu3 taken the new one is menu2.
    for (int n = 1;; ++n) {
      name = "menu" + std::to_string(n);
      if (std::find(menus.begin(), menus.end(), name) == menus.end()) break;
    }
  }
  // Naming a menu that is already registered adds no second entry and just makes it the current
  // one.
  if (std::find(menus.begin(), menus.end(), name) == menus.end()) menus.push_back(name);
  gCurrentMenu = name;
  result.kind = CommandResult::String;
  result.strings = {name};
  return MS::kSuccess;
}

// The item goes to the menu named by -p or else to gCurrentMenu. In both cases that menu must be
// in the scene's list, so a menu that was deleted or never created is an error.
MStatus menuItemCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("l", "label", {MSyntax::kString}), flag("c", "command", {MSyntax::kString}),
                                flag("p", "parent", {MSyntax::kString}), flag("sm", "subMenu", {MSyntax::kBoolean}),
                                flag("d", "divider", {MSyntax::kBoolean}), flag("to", "tearOff", {MSyntax::kBoolean}),
                                flag("ann", "annotation", {MSyntax::kString})},
                               MSyntax::kStringObjects, 0, 1),
                        args, p);
  if (!s) return s;
  if (gCurrentMenu.empty() && !has(p, "p")) return error("menuItem", "No menu to add the item to");
  const std::string menu = has(p, "p") ? flagText(p, "p") : gCurrentMenu;
  if (std::find(scene().menus.begin(), scene().menus.end(), menu) == scene().menus.end())
    return error("menuItem", "Object '" + menu + "' not found.");
  // Items are recorded by menu and label. One without a label, such as a divider, succeeds but
  // leaves no record.
  if (has(p, "l")) scene().menuItems.emplace_back(menu, flagText(p, "l"));
  result.kind = CommandResult::String;
  result.strings = {p.objects.empty() ? std::string("menuItem") : p.objects[0]};
  return MS::kSuccess;
}

MStatus setParentCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("m", "menu")}, MSyntax::kStringObjects, 1, 1), args, p);
  if (!s) return s;
  // ".." leaves the current menu as it is. Any other name is taken without a check, and if it is
  // wrong the next menuItem without -p reports it.
  if (p.objects[0] != "..") gCurrentMenu = p.objects[0];
  return MS::kSuccess;
}

// Works through the names in order and stops at the first unknown one, with the menus before it
// already gone. The items that were recorded under a menu go with it.
MStatus deleteUICmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("m", "menu")}, MSyntax::kStringObjects, 1), args, p);
  if (!s) return s;
  auto& menus = scene().menus;
  for (const std::string& name : p.objects) {
    auto it = std::find(menus.begin(), menus.end(), name);
    if (it == menus.end()) return error("deleteUI", "Object '" + name + "' not found.");
    menus.erase(it);
    auto& items = scene().menuItems;
    items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& item) { return item.first == name; }), items.end());
    // Without this, a later menuItem without -p would still aim at the deleted menu. Cleared, it
    // reports that there is no menu to add to.
    if (gCurrentMenu == name) gCurrentMenu.clear();
  }
  return MS::kSuccess;
}

// ---- plug-ins and scripts
MStatus loadPluginCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("qt", "quiet")}, MSyntax::kStringObjects, 1), args, p);
  if (!s) return s;
  result.kind = CommandResult::StringArray;
  for (const std::string& name : p.objects) {
    // Stops at the first failure. Plug-ins loaded earlier in the same call stay loaded and are
    // already listed in the result.
    s = loadPlugin(name, has(p, "qt"));
    if (!s) {
      // Leaves a mark in the scene that outlasts this command's own status.
      scene().pluginLoadFailed = true;
      return s;
    }
    result.strings.push_back(name);
  }
  return MS::kSuccess;
}

// Like loadPlugin it stops at the first failure, so plug-ins named earlier are already unloaded by
// then.
MStatus unloadPluginCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("f", "force")}, MSyntax::kStringObjects, 1), args, p);
  if (!s) return s;
  for (const std::string& name : p.objects) {
    s = unloadPlugin(name, has(p, "f"));
    if (!s) return s;
  }
  return MS::kSuccess;
}

MStatus sourceCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({}, MSyntax::kStringObjects, 1, 1), args, p);
  if (!s) return s;
  return sourceMel(p.objects[0]);
}

// ---- undo queue
MStatus undoCmd(const std::vector<Arg>&, CommandResult&) {
  Scene& sc = scene();
  // undoPosition splits the queue: entries below it can be undone, and those from it onward can be
  // redone. At 0 there is nothing left to undo, which gives a warning and not a failure.
  if (sc.undoPosition == 0) {
    display(Message::kWarning, "There are no more commands to undo.");
    return MS::kSuccess;
  }
  // The position moves down first and then names the entry to run. At position 3 this undoes entry
  // 2, and a redo right after it runs entry 2 again and returns to 3.
  sc.undoQueue[--sc.undoPosition]->undo();
  return MS::kSuccess;
}
MStatus redoCmd(const std::vector<Arg>&, CommandResult&) {
  Scene& sc = scene();
  if (sc.undoPosition >= sc.undoQueue.size()) {
    display(Message::kWarning, "There are no more commands to redo.");
    return MS::kSuccess;
  }
  sc.undoQueue[sc.undoPosition++]->redo();
  return MS::kSuccess;
}
MStatus flushUndoCmd(const std::vector<Arg>&, CommandResult&) {
  Scene& sc = scene();
  sc.undoQueue.clear();
  // The position has to be reset with the queue, or the next undo would index into an empty
  // vector.
  sc.undoPosition = 0;
  return MS::kSuccess;
}

// ---- orvaneTest: the test hooks from MEL
MStatus orvaneTestCmd(const std::vector<Arg>& args, CommandResult& result) {
  using namespace MayaStandin;
  // The arguments are read by position and not through parseArgs: the first is the hook, and the
  // others belong to it.
  if (args.empty()) return error("orvaneTest", "Give a hook flag");
  const std::string f = args[0].text();
  // n counts the arguments after the hook flag, hence the + 1. A hook given too few fails its test
  // and ends up at the error on the last line.
  auto need = [&](std::size_t n) { return args.size() >= n + 1; };
  auto strings = [&](const std::vector<std::string>& v) {
    result.kind = CommandResult::StringArray;
    result.strings = v;
    return MStatus(MS::kSuccess);
  };
  if (f == "-setMayaState" && need(1)) {
    const std::string v = args[1].text();
    // Any word other than the three listed selects batch mode.
    MGlobal::MMayaState st = v == "interactive" ? MGlobal::kInteractive
                             : v == "baseUI"    ? MGlobal::kBaseUIMode
                             : v == "library"   ? MGlobal::kLibraryApp
                                                : MGlobal::kBatch;
    setMayaState(st);
    return MS::kSuccess;
  }
  if (f == "-failRegistration" && need(3)) {
    failRegistration(args[1].text(), args[2].text(), static_cast<MStatus::MStatusCode>(std::atoi(args[3].text().c_str())));
    return MS::kSuccess;
  }
  if (f == "-failMel" && need(2)) {
    failMel(args[1].text(), static_cast<MStatus::MStatusCode>(std::atoi(args[2].text().c_str())));
    return MS::kSuccess;
  }
  if (f == "-clearFailures") {
    clearFailures();
    return MS::kSuccess;
  }
  if (f == "-hideScript" && need(1)) {
    hideScript(args[1].text());
    return MS::kSuccess;
  }
  if (f == "-markReferenced" && need(1)) {
    return markReferenced(args[1].text()) ? MStatus(MS::kSuccess) : error("orvaneTest", "No node " + args[1].text());
  }
  if (f == "-userSelect") {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < args.size(); ++i) names.push_back(args[i].text());
    return userSelect(names) ? MStatus(MS::kSuccess) : error("orvaneTest", "No object matches the selection");
  }
  // Switches logging when the argument is a known on or off word. Any other argument falls through
  // to the next test, which returns the log just as the bare flag does.
  if (f == "-computeLog" && need(1)) {
    const std::string v = args[1].text();
    if (v == "on" || v == "1" || v == "true") {
      setComputeLogging(true);
      return MS::kSuccess;
    }
    if (v == "off" || v == "0" || v == "false") {
      setComputeLogging(false);
      return MS::kSuccess;
    }
  }
  if (f == "-computeLog") {
    std::vector<std::string> lines;
    // One line per entry, with node, plug, time and status separated by spaces. The time goes
    // through formatNumber, so a whole frame such as 24.0 prints as 24.
    for (const ComputeEntry& e : computeLog()) lines.push_back(e.node + " " + e.plug + " " + formatNumber(e.time) + " " + std::to_string(e.status));
    return strings(lines);
  }
  if (f == "-armInterrupt" && need(1)) {
    armInterrupt(std::atoi(args[1].text().c_str()));
    return MS::kSuccess;
  }
  if (f == "-setEvaluationManager" && need(1)) {
    const std::string v = args[1].text();
    // Any word that is not one of the three listed turns it off, so a misspelt "on" gives no
    // error.
    setEvaluationManager(v == "on" || v == "1" || v == "true");
    return MS::kSuccess;
  }
  if (f == "-setPlaybackSpeed" && need(1)) {
    setPlaybackSpeed(std::atof(args[1].text().c_str()));
    return MS::kSuccess;
  }
  if (f == "-messages") return strings(formattedMessages());
  if (f == "-clearMessages") {
    clearMessages();
    return MS::kSuccess;
  }
  if (f == "-paintables") return strings(paintables());
  if (f == "-menus") return strings(menus());
  if (f == "-flushIdle") {
    flushIdle();
    return MS::kSuccess;
  }
  if (f == "-undoQueueLength") {
    result.kind = CommandResult::Int;
    result.ints = {static_cast<long long>(undoQueueLength())};
    return MS::kSuccess;
  }
  if (f == "-graphDump") {
    result.kind = CommandResult::String;
    result.strings = {graphDump()};
    return MS::kSuccess;
  }
  if (f == "-drawLog" && need(1)) return strings(drawLog(args[1].text()));
  if (f == "-glLog") return strings(glLog());
  if (f == "-drawFrame") {
    result.kind = CommandResult::String;
    result.strings = {drawFrame()};
    return MS::kSuccess;
  }
  if (f == "-legacySelect" && need(1)) return strings(legacySelect(args[1].text()));
  if (f == "-setSelectHits" && need(1)) {
    setSelectHits(std::atoi(args[1].text().c_str()));
    return MS::kSuccess;
  }
  if (f == "-drawDirtyCount" && need(1)) {
    result.kind = CommandResult::IntArray;
    // The order matters to scripts: first the draw dirty count, then the child changed count of
    // the same name.
    result.ints = {drawDirtyCount(args[1].text()), childChangedCount(args[1].text())};
    return MS::kSuccess;
  }
  // Reached both for an unknown hook and for a known one with too few arguments, so the message
  // covers the two cases.
  return error("orvaneTest", "Unknown hook or missing arguments: " + f, MS::kInvalidParameter);
}

struct Entry {
  const char* name;
  Builtin fn;
};
// Adding a command means writing a handler with the Builtin signature and listing it here. Names
// must match exactly, including case.
const Entry kBuiltins[] = {
    {"createNode", createNodeCmd},   {"setAttr", setAttrCmd},         {"getAttr", getAttrCmd},
    {"connectAttr", connectAttrCmd}, {"disconnectAttr", disconnectAttrCmd}, {"delete", deleteCmd},
    {"makePaintable", makePaintableCmd}, {"menu", menuCmd},           {"menuItem", menuItemCmd},
    {"setParent", setParentCmd},     {"deleteUI", deleteUICmd},       {"loadPlugin", loadPluginCmd},
    {"unloadPlugin", unloadPluginCmd}, {"source", sourceCmd},         {"undo", undoCmd},
    {"redo", redoCmd},               {"flushUndo", flushUndoCmd},     {"orvaneTest", orvaneTestCmd},
    {"file", fileCommand},
};
}  // namespace

// Searches this table first and then the DAG, scene and time commands, so a name listed here wins
// over the same name there. The result is null when none of them knows the name, and callers must
// test for that before calling it.
Builtin findBuiltin(const std::string& name) {
  for (const Entry& e : kBuiltins)
    if (name == e.name) return e.fn;
  if (Builtin b = findDagBuiltin(name)) return b;
  if (Builtin b = findSceneBuiltin(name)) return b;
  return findTimeBuiltin(name);
}

}  // namespace mstandin::mel

namespace mstandin {
// Tells code outside the mel namespace whether a name is built in, without running the command.
bool builtinCommand(const std::string& name) { return mel::findBuiltin(name) != nullptr; }
}  // namespace mstandin
