// MEL commands of time, keys and playback: currentTime, currentUnit,
// playbackOptions, play, dgdirty, refresh, setKeyframe.
#include <cmath>
#include <cstdlib>

#include "draw/Draw.h"
#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
using namespace cmd;

// A finite number from an argument; strings are read whole.
bool numberOf(const Arg& a, double& out) {
  // Int and Bool arguments both keep their value in a.i, so a Bool true reads as 1.
  if (a.kind == Arg::Int || a.kind == Arg::Bool) return out = static_cast<double>(a.i), true;
  // The assignment comes before the test, so out may hold an infinity or NaN when this returns
  // false. Callers must not use it then.
  if (a.kind == Arg::Double) return out = a.d, std::isfinite(out);
  // Without this test an empty string would pass as 0, because strtod reads nothing and leaves end
  // on the terminator.
  if (a.s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(a.s.c_str(), &end);
  // The whole string must be used up: "12" passes and "12abc" stops at 'a' and fails. Texts that
  // strtod accepts but that have no finite value, such as "inf", "nan" or "1e999", fail the second
  // test.
  return *end == '\0' && std::isfinite(out);
}

// When the flag is given several times the last use wins. An absent flag returns false and leaves
// out alone, so callers test has() first to tell a missing flag from a bad number.
bool flagNumber(const ParsedArgs& p, const char* shortName, double& out) {
  const std::vector<Arg> v = uses(p, shortName);
  return !v.empty() && numberOf(v.back(), out);
}

void setDouble(CommandResult& r, double v) {
  r.kind = CommandResult::Double;
  r.doubles = {v};
}
void setString(CommandResult& r, const std::string& v) {
  r.kind = CommandResult::String;
  r.strings = {v};
}

// Ticks of a time in the UI unit; false when it does not fit.
bool uiTicks(double value, std::int64_t& ticks) {
  // One UI unit is turned into its tick count, which then scales the value. If the unit were 250
  // ticks long, 1.5 would give 375.
  const MTime one(1.0, MTime::uiUnit());
  const double t = value * static_cast<double>(Access::fTicks(const_cast<MTime&>(one)));
  // The limit lies just under the largest 64-bit integer, about 9.22e18, so the llround below
  // cannot overflow. The product can be infinite even though the value was finite.
  if (!std::isfinite(t) || std::fabs(t) > 9.0e18) return false;
  // Rounds to the nearest tick, halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  ticks = std::llround(t);
  return true;
}

struct TimeUnitName {
  const char* name;
  MTime::Unit unit;
};
// Read in both directions: currentUnit looks up a name to set a unit and a unit to report its
// name. Each unit should stay listed once, since a query keeps the last match.
const TimeUnitName kTimeUnits[] = {
    {"hour", MTime::kHours},     {"min", MTime::kMinutes},     {"sec", MTime::kSeconds},
    {"millisec", MTime::kMilliseconds}, {"game", MTime::kGames}, {"film", MTime::kFilm},
    {"pal", MTime::kPALFrame},   {"ntsc", MTime::kNTSCFrame},  {"show", MTime::kShowScan},
    {"palf", MTime::kPALField},  {"ntscf", MTime::kNTSCField}, {"2fps", MTime::k2FPS},
    {"3fps", MTime::k3FPS},      {"4fps", MTime::k4FPS},       {"5fps", MTime::k5FPS},
    {"6fps", MTime::k6FPS},      {"8fps", MTime::k8FPS},       {"10fps", MTime::k10FPS},
    {"12fps", MTime::k12FPS},    {"16fps", MTime::k16FPS},     {"20fps", MTime::k20FPS},
    {"40fps", MTime::k40FPS},    {"75fps", MTime::k75FPS},     {"80fps", MTime::k80FPS},
    {"100fps", MTime::k100FPS},  {"120fps", MTime::k120FPS},   {"125fps", MTime::k125FPS},
    {"150fps", MTime::k150FPS},  {"200fps", MTime::k200FPS},   {"240fps", MTime::k240FPS},
    {"250fps", MTime::k250FPS},  {"300fps", MTime::k300FPS},   {"375fps", MTime::k375FPS},
    {"400fps", MTime::k400FPS},  {"500fps", MTime::k500FPS},   {"600fps", MTime::k600FPS},
    {"750fps", MTime::k750FPS},  {"1200fps", MTime::k1200FPS}, {"1500fps", MTime::k1500FPS},
    {"2000fps", MTime::k2000FPS}, {"3000fps", MTime::k3000FPS}, {"6000fps", MTime::k6000FPS},
};
struct LinearUnitName {
  const char* name;
  MDistance::Unit unit;
};
const LinearUnitName kLinearUnits[] = {{"mm", MDistance::kMillimeters}, {"cm", MDistance::kCentimeters},
                                       {"m", MDistance::kMeters},       {"km", MDistance::kKilometers},
                                       {"in", MDistance::kInches},      {"ft", MDistance::kFeet},
                                       {"yd", MDistance::kYards},       {"mi", MDistance::kMiles}};

// ---- currentTime [-q] [-u b] [time]
MStatus currentTimeCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("u", "update", {MSyntax::kBoolean})}, 0, 1, true), args, p);
  if (!s) return s;
  Scene& sc = scene();
  // Without a time the command acts as a query even when -q is missing, so a bare currentTime
  // changes nothing.
  if (p.query || p.objects.empty()) {
    setDouble(result, ticksToUi(sc.currentTicks));
    return MS::kSuccess;
  }
  double v = 0;
  std::int64_t ticks = 0;
  if (!numberOf(args.back(), v) || !uiTicks(v, ticks))
    return error("currentTime", "Invalid time: " + p.objects[0], MS::kInvalidParameter);
  // Read before the change, since the undo step needs the time that setCurrentTime is about to
  // replace.
  const std::int64_t old = sc.currentTicks;
  setCurrentTime(ticks);
  // Both steps hold plain tick counts. A later change of the UI time unit therefore does not shift
  // the time that undo or redo returns to.
  recordUndo([old] { setCurrentTime(old); }, [ticks] { setCurrentTime(ticks); });
  // The result comes from the rounded ticks, so it can differ slightly from the number that was
  // passed in.
  setDouble(result, ticksToUi(ticks));
  return MS::kSuccess;
}

// ---- currentUnit [-q] [-t unit] [-l unit] [-a unit]
MStatus currentUnitCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("t", "time", {MSyntax::kString}), flag("l", "linear", {MSyntax::kString}),
                                flag("a", "angle", {MSyntax::kString})},
                               0, 0, true),
                        args, p);
  if (!s) return s;
  if (p.query) {
    // One query gives one answer. -t is looked at first, then -a, and anything else, a bare -q
    // included, reports the linear unit.
    if (has(p, "t")) {
      for (const TimeUnitName& u : kTimeUnits)
        if (u.unit == MTime::uiUnit()) setString(result, u.name);
    } else if (has(p, "a")) {
      setString(result, MAngle::uiUnit() == MAngle::kDegrees ? "deg" : "rad");
    } else {
      for (const LinearUnitName& u : kLinearUnits)
        if (u.unit == MDistance::uiUnit()) setString(result, u.name);
    }
    return MS::kSuccess;
  }
  // Check every request before changing anything.
  MTime::Unit time = MTime::uiUnit();
  // The three requested units start from the current ones, so a flag that is left out keeps its
  // unit when all three are applied together.
  MDistance::Unit linear = MDistance::uiUnit();
  MAngle::Unit angle = MAngle::uiUnit();
  if (has(p, "t")) {
    const std::string n = uses(p, "t").back().text();
    // kInvalid marks "no match yet". It is still there after the loop when the name is not in the
    // table, and the command then stops with no unit changed.
    time = MTime::kInvalid;
    for (const TimeUnitName& u : kTimeUnits)
      if (n == u.name) time = u.unit;
    if (time == MTime::kInvalid) return error("currentUnit", "Unknown time unit: " + n, MS::kInvalidParameter);
  }
  if (has(p, "l")) {
    const std::string n = uses(p, "l").back().text();
    linear = MDistance::kInvalid;
    for (const LinearUnitName& u : kLinearUnits)
      if (n == u.name) linear = u.unit;
    if (linear == MDistance::kInvalid) return error("currentUnit", "Unknown linear unit: " + n, MS::kInvalidParameter);
  }
  if (has(p, "a")) {
    const std::string n = uses(p, "a").back().text();
    if (n != "deg" && n != "degree" && n != "rad" && n != "radian")
      return error("currentUnit", "Unknown angular unit: " + n, MS::kInvalidParameter);
    // The spelling was checked above, so the first letter is enough: "deg" and "degree" start with
    // 'd', and what is left is "rad" or "radian".
    angle = n[0] == 'd' ? MAngle::kDegrees : MAngle::kRadians;
  }
  const MTime::Unit oldTime = MTime::uiUnit();
  const MDistance::Unit oldLinear = MDistance::uiUnit();
  const MAngle::Unit oldAngle = MAngle::uiUnit();
  // The lambda captures nothing, so the undo and redo steps can carry copies of it after this
  // function has returned.
  auto apply = [](MTime::Unit t, MDistance::Unit l, MAngle::Unit a) {
    MTime::setUIUnit(t);
    MDistance::setUIUnit(l);
    MAngle::setUIUnit(a);
  };
  apply(time, linear, angle);
  // Undo and redo each set all three units, not just the ones named by flags.
  recordUndo([=] { apply(oldTime, oldLinear, oldAngle); }, [=] { apply(time, linear, angle); });
  return MS::kSuccess;
}

// ---- playbackOptions [-q] [-min t] [-max t] [-ast t] [-aet t] [-ps speed] [-by step]
MStatus playbackOptionsCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  // The flags are declared as strings, and numberOf later turns the argument into a number,
  // whichever kind it has.
  MStatus s = parseArgs(syntax({flag("min", "minTime", {MSyntax::kString}), flag("max", "maxTime", {MSyntax::kString}),
                                flag("ast", "animationStartTime", {MSyntax::kString}),
                                flag("aet", "animationEndTime", {MSyntax::kString}),
                                flag("ps", "playbackSpeed", {MSyntax::kString}), flag("by", "by", {MSyntax::kString})},
                               0, 0, true),
                        args, p);
  if (!s) return s;
  Scene& sc = scene();
  if (p.query) {
    // The scene holds a single range, so -min and -ast report the same start and -max and -aet the
    // same end. With several flags in a query the first match in this chain is the one answered.
    if (has(p, "min") || has(p, "ast")) setDouble(result, ticksToUi(sc.minTicks));
    else if (has(p, "max") || has(p, "aet")) setDouble(result, ticksToUi(sc.maxTicks));
    else if (has(p, "ps")) setDouble(result, sc.playbackSpeed);
    else if (has(p, "by")) setDouble(result, sc.playbackBy);
    return MS::kSuccess;
  }
  // Work is done on copies that start from the scene's values. Omitted flags keep their setting,
  // and an error part way through leaves the scene as it was.
  std::int64_t lo = sc.minTicks, hi = sc.maxTicks;
  double speed = sc.playbackSpeed, by = sc.playbackBy, v = 0;
  // The order matters when both names of one end are given: -ast is read after -min and -aet after
  // -max, so the later one wins. The second letter picks the end: 'i' of min and 's' of ast go to
  // lo, 'a' of max and 'e' of aet go to hi.
  for (const char* f : {"min", "ast", "max", "aet"}) {
    if (!has(p, f)) continue;
    std::int64_t t = 0;
    if (!flagNumber(p, f, v) || !uiTicks(v, t))
      return error("playbackOptions", "Invalid time: " + uses(p, f).back().text(), MS::kInvalidParameter);
    (f[1] == 'i' || f[1] == 's' ? lo : hi) = t;
  }
  // A speed of 0 is accepted and only negative ones are refused. The step below must be above 0.
  if (has(p, "ps") && (!flagNumber(p, "ps", speed) || speed < 0))
    return error("playbackOptions", "Invalid playback speed: " + uses(p, "ps").back().text(), MS::kInvalidParameter);
  if (has(p, "by") && (!flagNumber(p, "by", by) || by <= 0))
    return error("playbackOptions", "Invalid step: " + uses(p, "by").back().text(), MS::kInvalidParameter);
  // Tested once all flags are read, so both ends can move together. With a range of 1 to 24, -min
  // 50 alone fails, while -min 50 -max 100 passes. Equal ends are allowed.
  if (lo > hi) return error("playbackOptions", "The start time is after the end time", MS::kInvalidParameter);
  const std::int64_t oldLo = sc.minTicks, oldHi = sc.maxTicks;
  const double oldSpeed = sc.playbackSpeed, oldBy = sc.playbackBy;
  // The scene is looked up when the lambda runs, so the undo record holds only numbers and no
  // reference to sc.
  auto apply = [](std::int64_t a, std::int64_t b, double sp, double st) {
    Scene& c = scene();
    c.minTicks = a;
    c.maxTicks = b;
    c.playbackSpeed = sp;
    c.playbackBy = st;
  };
  apply(lo, hi, speed, by);
  recordUndo([=] { apply(oldLo, oldHi, oldSpeed, oldBy); }, [=] { apply(lo, hi, speed, by); });
  return MS::kSuccess;
}

// ---- play [-q] [-st on|off] [-f b] [-w]
MStatus playCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("st", "state", {MSyntax::kBoolean}), flag("f", "forward", {MSyntax::kBoolean}),
                                flag("w", "wait")},
                               0, 0, true),
                        args, p);
  if (!s) return s;
  Scene& sc = scene();
  if (p.query) {
    result.kind = CommandResult::Int;
    result.ints = {sc.playing ? 1 : 0};
    return MS::kSuccess;
  }
  // A plain play without -st starts playback.
  bool on = true;
  if (has(p, "st")) {
    const Arg a = uses(p, "st").back();
    const std::string t = a.text();
    // A string must match one of these words exactly, in lower case, and any other string means
    // off. Other kinds of argument count as on when a.i is not zero.
    on = a.kind == Arg::String ? t == "on" || t == "true" || t == "yes" || t == "1" : a.i != 0;
  }
  // Only the flag is set, and no undo step is recorded for it.
  sc.playing = on;
  return MS::kSuccess;
}

// Dirt from a plug: connected plugs and computed outputs evaluate again;
// other plugs keep their value and dirty what they affect.
void dirtyPlug(const PlugKey& k) {
  // The lookup does not create a missing element. A plug without a slot counts as unconnected, and
  // then only the output test decides whether it is recomputed.
  Slot* s = resolve(k, false);
  const bool recompute = (s && s->source) || isOutputDirtyAtStart(k.node->type, k.attr());
  propagateDirty(k, false, !recompute);
}

void dirtyNode(NodeRec* n) {
  // Both loops walk copies of the attribute lists, so they stay valid if a list changes while dirt
  // spreads.
  const std::vector<AttrDef*> top = n->type->topLevel;
  for (AttrDef* a : top) dirtyPlug(topKey(n, a));
  // Dynamic attributes are listed together with their children, so those with a parent are passed
  // over and reached through their top plug.
  for (AttrDef* a : std::vector<AttrDef*>(n->dynamicAttrs))
    if (!a->parent) dirtyPlug(topKey(n, a));
}

// ---- dgdirty [-a] [node|plug...]
MStatus dgdirtyCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("a", "allPlugs")}), args, p);
  if (!s) return s;
  if (p.objects.empty()) {
    // The copied list holds a reference to each node, so none can be freed during the loop. The
    // state test then skips nodes that are not live in the scene.
    std::vector<Ref<NodeRec>> all(scene().nodes);
    for (const Ref<NodeRec>& n : all)
      if (n->state == NodeState::Live) dirtyNode(n.get());
    return MS::kSuccess;
  }
  for (const std::string& o : p.objects) {
    // Without a dot the position is npos, and substr(0, npos) gives the whole name: "ball" means
    // the node and "ball.tx" means one plug.
    const std::size_t dot = o.find('.');
    NodeRec* n = findNode(o.substr(0, dot));
    PlugKey k;
    // Names are handled one by one, so an unknown one ends the command after the names before it
    // have been dirtied.
    if (!n || (dot != std::string::npos && !parsePlugPath(n, o.substr(dot + 1), k)))
      return error("dgdirty", "No object matches name: " + o, MS::kInvalidParameter);
    if (dot == std::string::npos)
      dirtyNode(n);
    else
      dirtyPlug(k);
  }
  return MS::kSuccess;
}

}  // namespace
}  // namespace mstandin::mel

namespace mstandin {
namespace {
// A node shows only if it and its ancestors are all visible, so the walk goes up through the
// parents and stops at the first hidden one. Visibility is pulled rather than read from the slot,
// so a connected value is brought up to date. Nodes without the attribute do not hide anything.
bool visible(NodeRec* n) {
  for (; n; n = n->parent.get()) {
    AttrDef* v = n->attribute("visibility");
    if (v && !pull(topKey(n, v))->asBool()) return false;
  }
  return true;
}

}  // namespace

void refreshScene() {
  std::vector<Ref<NodeRec>> all;  // the geometry, held while it evaluates
  for (const Ref<NodeRec>& n : scene().nodes)
    if (n->type->builtinType && (n->type->fnType == MFn::kMesh || n->type->fnType == MFn::kNurbsCurve)) all.push_back(n);
  for (const Ref<NodeRec>& n : all) {
    // Tested again here because evaluating an earlier shape may have changed what is in the scene
    // since the list was made.
    if (n->state != NodeState::Live) continue;
    const bool mesh = n->type->fnType == MFn::kMesh;
    // The cheap test comes first: an intermediate shape is dropped without evaluating the
    // visibility of its ancestors, and a hidden shape without evaluating its geometry.
    if (isIntermediate(n.get()) || !visible(n.get())) continue;
    PlugKey k = topKey(n.get(), n->attribute(mesh ? "worldMesh" : "worldSpace"));
    // The world outputs are arrays, and element 0 is the one evaluated.
    k.steps[0].index = 0;
    pullTree(k);
  }
  // Drawing comes last, once the geometry above has been evaluated.
  drawScene();
}

}  // namespace mstandin

namespace mstandin::mel {
namespace {
// ---- refresh [-f]
MStatus refreshCmd(const std::vector<Arg>& args, CommandResult&) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("f", "force"), flag("cv", "currentView")}, 0, 0), args, p);
  if (!s) return s;
  refreshScene();
  return MS::kSuccess;
}

// The curve feeding a plug, made and connected when there is none.
MStatus curveFor(EditLog& log, const PlugKey& plug, Ref<NodeRec>& curve) {
  if (Connection* c = sourceConnection(plug)) {
    // The time node type is ruled out by its fnType, so a plug driven straight by time is refused
    // below instead of being taken for a curve. An existing curve is reused and adds nothing to
    // the log.
    if (c->src.node->type->builtinCompute == timeCompute && c->src.node->type->fnType != MFn::kTime) {
      curve = Ref<NodeRec>(c->src.node);
      return MS::kSuccess;
    }
    return error("setKeyframe", "'" + plug.name() + "' is connected and cannot be keyed", MS::kInvalidParameter);
  }
  const AttrDef* a = plug.attr();
  // Angles get an animCurveTA and every other kind of number an animCurveTL.
  const bool angle = a->akind == AttrKind::Unit && a->unit == MFnUnitAttribute::kAngle;
  curve = Ref<NodeRec>(createNodeRecord(findType(angle ? "animCurveTA" : "animCurveTL"), nullptr));
  if (!curve) return MS::kFailure;
  // curve has taken its own reference, so this drops the one that came with the new record. The
  // null test above has to come first.
  release(curve.get());
  // The curve is named after its plug: attribute translateX of node ball asks for
  // "ball_translateX".
  MStatus s = log.add(curve.get(), plug.node->name + "_" + a->longName);
  if (!s) return s;
  // The node must be in the scene before it is connected. If either step fails, setKeyframeCmd
  // rolls the log back.
  return log.connect(topKey(curve.get(), curve->attribute("output")), plug);
}

// Sets the key at `ticks` (replacing one at the same time) to `value`, in
// internal units.
MStatus addKey(EditLog& log, NodeRec* curve, std::int64_t ticks, double value) {
  AttrDef* ktv = curve->attribute("keyTimeValue");
  Slot* arr = topSlot(curve, ktv);
  // An empty array starts at index 0. Otherwise a key at exactly the same tick gives its own
  // index, and with no match the new key goes one past the last element. With keys at ticks 0, 250
  // and 500 in elements 0 to 2, tick 250 gives 1 and tick 750 gives 3.
  int index = 0;
  if (arr->elements) {
    for (const Element& e : *arr->elements) {
      // An element whose children were never made has no time to compare and counts as no match.
      if (e.slot.children && e.slot.children[0].asInt() == ticks) {
        index = e.logical;
        break;
      }
      index = e.logical + 1;
    }
  }
  PlugKey k = topKey(curve, ktv);
  // The key has two steps: the element of keyTimeValue, then one of its children. The child is not
  // an array, so its index is -1.
  k.steps[0].index = index;
  k.depth = 2;
  Value t, v;
  t.setTicks(ticks);
  v.setDouble(value);
  k.steps[1] = Step{ktv->children[0], -1};
  MStatus s = log.setValue(k, t);
  // The same key is pointed at the second child, the value. It is written only if the time was
  // stored.
  k.steps[1] = Step{ktv->children[1], -1};
  if (s) s = log.setValue(k, v);
  return s;
}

// ---- setKeyframe [-t time]... [-v value] [-at attr]... node|plug...
MStatus setKeyframeCmd(const std::vector<Arg>& args, CommandResult& result) {
  ParsedArgs p;
  MStatus s = parseArgs(syntax({flag("t", "time", {MSyntax::kString}, true), flag("v", "value", {MSyntax::kString}),
                                flag("at", "attribute", {MSyntax::kString}, true)},
                               1),
                        args, p);
  if (!s) return s;
  // Times, value and plugs are all worked out before the first edit, so errors up to the creation
  // of the log need no rollback.
  std::vector<std::int64_t> times;
  for (const Arg& a : uses(p, "t")) {
    double v = 0;
    std::int64_t t = 0;
    if (!numberOf(a, v) || !uiTicks(v, t)) return error("setKeyframe", "Invalid time: " + a.text(), MS::kInvalidParameter);
    times.push_back(t);
  }
  // Without -t the key goes at the current time.
  if (times.empty()) times.push_back(scene().currentTicks);
  double given = 0;
  const bool hasValue = has(p, "v");
  if (hasValue && !flagNumber(p, "v", given))
    return error("setKeyframe", "Invalid value: " + uses(p, "v").back().text(), MS::kInvalidParameter);
  // The plugs to key: named ones, -at attributes of named nodes, else every keyable number.
  std::vector<PlugKey> plugs;
  for (const std::string& o : p.objects) {
    const std::size_t dot = o.find('.');
    NodeRec* n = findNode(o.substr(0, dot));
    if (!n) return error("setKeyframe", "No object matches name: " + o, MS::kInvalidParameter);
    PlugKey k;
    if (dot != std::string::npos) {
      if (!parsePlugPath(n, o.substr(dot + 1), k)) return error("setKeyframe", "No attribute matches: " + o, MS::kInvalidParameter);
      // A name that already has an attribute is taken as it stands, and -at is not applied to it.
      plugs.push_back(k);
    } else if (has(p, "at")) {
      // Every -at applies to every bare node: two nodes with two attributes give four plugs.
      for (const Arg& a : uses(p, "at")) {
        if (!parsePlugPath(n, a.text(), k))
          return error("setKeyframe", "No attribute matches: " + o + "." + a.text(), MS::kInvalidParameter);
        plugs.push_back(k);
      }
    } else {
      // Only single numbers qualify. Compounds are skipped because their children are visited on
      // their own, and arrays and children of arrays because no element index is known here.
      for (AttrDef* a : n->type->attrs)
        if (a->keyable && a->isNumericLike() && a->children.empty() && !a->array && (!a->parent || !a->parent->array))
          plugs.push_back(keyFor(n, a));
    }
  }
  EditLog log;
  int keys = 0;
  for (const PlugKey& k : plugs) {
    const AttrDef* a = k.attr();
    // Plugs named by the user can still be compounds, non-numbers or whole arrays. One element of
    // an array, with an index of 0 or more, is accepted.
    if (!a->isNumericLike() || !a->children.empty() || (a->array && k.index() < 0)) {
      log.rollback();
      return error("setKeyframe", "'" + k.name() + "' cannot be keyed", MS::kInvalidParameter);
    }
    // The value to key, in internal units: -v is in UI units.
    double value = pull(k)->asDouble();
    if (hasValue) {
      value = given;
      // With degrees as the UI unit, -v 180 is keyed as about 3.14159.
      if (a->akind == AttrKind::Unit && a->unit == MFnUnitAttribute::kAngle) value = MAngle(given, MAngle::uiUnit()).asRadians();
      // With metres as the UI unit, -v 2 is keyed as 200, since the internal unit is the
      // centimetre. Numbers that are neither angles nor distances are keyed as given.
      if (a->akind == AttrKind::Unit && a->unit == MFnUnitAttribute::kDistance) value = MDistance::uiToInternal(given);
    }
    Ref<NodeRec> curve;
    // The plug's value has to be read before this call, because a newly connected curve drives the
    // plug from then on.
    s = curveFor(log, k, curve);
    // The same value is keyed at each time, and the loop stops at the first failure.
    for (std::size_t i = 0; s && i < times.size(); ++i) s = addKey(log, curve.get(), times[i], value);
    if (!s) {
      // The log spans all plugs of the command, so this also runs the inverses of edits made for
      // earlier plugs.
      log.rollback();
      return s;
    }
    // Counts plugs times times, so three plugs at two times report 6. Keys that replaced an older
    // one are included.
    keys += static_cast<int>(times.size());
  }
  // Hands over the edits of all plugs as one undo step.
  log.commit();
  result.kind = CommandResult::Int;
  result.ints = {keys};
  return MS::kSuccess;
}

struct Entry {
  const char* name;
  Builtin fn;
};
const Entry kTimeBuiltins[] = {
    {"currentTime", currentTimeCmd}, {"currentUnit", currentUnitCmd}, {"playbackOptions", playbackOptionsCmd},
    {"play", playCmd},               {"dgdirty", dgdirtyCmd},         {"refresh", refreshCmd},
    {"setKeyframe", setKeyframeCmd},
};
}  // namespace

// Names are matched exactly, case included. A name that is not in the table gives nullptr.
Builtin findTimeBuiltin(const std::string& name) {
  for (const Entry& e : kTimeBuiltins)
    if (name == e.name) return e.fn;
  return nullptr;
}

}  // namespace mstandin::mel
