// time1's outTime and the animation curves animCurveTL and animCurveTA:
// both follow the time evaluation runs at (a curve with a connected input
// follows that instead).
#include <algorithm>

#include <maya/MDataBlock.h>

#include "Internal.h"

namespace mstandin {

namespace {
using namespace attrs;

// A time attribute keeps its default as integer ticks, the form in which curveCompute reads key
// times. Distance and angle defaults are stored as doubles.
AttrDef* unitAttr(const char* l, const char* s, MFnUnitAttribute::Type unit) {
  AttrDef* a = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, l, s);
  a->unit = unit;
  if (unit == MFnUnitAttribute::kTime)
    a->def.setTicks(0);
  else
    a->def.setDouble(0.0);
  a->builtin = true;
  return a;
}

// Linear between keys, constant outside; keys in time order (ties: the
// later element wins past the shared time).
double curveValue(std::vector<std::pair<std::int64_t, double>>& keys, std::int64_t t) {
  // A curve without keys evaluates to 0. The list is sorted in place, so the caller's vector comes
  // back in time order.
  if (keys.empty()) return 0.0;
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (t <= keys.front().first) return keys.front().second;
  if (t >= keys.back().first) return keys.back().second;
  // Here t lies strictly between the first and last key times, so hi is neither begin nor end and
  // lo exists. Keys (0, 0) and (100, 10) at t = 25 give u = 0.25 and the value 2.5.
  auto hi = std::upper_bound(keys.begin(), keys.end(), t, [](std::int64_t v, const auto& k) { return v < k.first; });
  auto lo = hi - 1;
  // In doubles: tick differences of far-apart keys overflow 64 bits.
  const double u = (static_cast<double>(t) - static_cast<double>(lo->first)) /
                   (static_cast<double>(hi->first) - static_cast<double>(lo->first));
  return lo->second + (hi->second - lo->second) * u;
}

MStatus curveCompute(NodeRec* n) {
  AttrDef* in = n->attribute("input");
  AttrDef* ktv = n->attribute("keyTimeValue");
  AttrDef* out = n->attribute("output");
  Slot* is = topSlot(n, in);
  // Only a connection makes the input count. A number merely set on the plug is ignored and the
  // evaluation time is used instead.
  const std::int64_t t = is && is->source ? pull(topKey(n, in))->asInt() : evalTicks();
  std::vector<std::pair<std::int64_t, double>> keys;
  Slot* arr = pullTree(topKey(n, ktv));
  // Elements that have no children yet are skipped and add no key. Child 0 is the time and child 1
  // the value, the order in which curveType builds the compound.
  if (arr && arr->elements)
    for (const Element& e : *arr->elements)
      if (e.slot.children) keys.emplace_back(e.slot.children[0].asInt(), e.slot.children[1].asDouble());
  Slot* o = topSlot(n, out);
  storeNumber(out, *o, curveValue(keys, t));
  o->flags &= ~Slot::kDirty;
  return MS::kSuccess;
}

NodeType* curveType(const char* name, unsigned int id, MFn::Type fn, MFnUnitAttribute::Type unit) {
  auto type = std::make_unique<NodeType>();
  // The raw pointer stays valid after the unique_ptr moves into sc.types, which owns the type.
  // typesById holds a plain pointer to the same object.
  NodeType* t = type.get();
  inheritType(t, baseType(BaseKind::DG));
  t->builtinType = true;
  t->name = name;
  t->id = id;
  t->fnType = fn;
  t->alsoFn = {MFn::kAnimCurve};
  Scene& sc = scene();
  sc.typesById[t->id] = t;
  sc.types[name] = std::move(type);
  AttrDef* in = unitAttr("input", "i", MFnUnitAttribute::kTime);
  AttrDef* kt = unitAttr("keyTime", "kt", MFnUnitAttribute::kTime);
  AttrDef* kv = unitAttr("keyValue", "kv", unit);
  AttrDef* ktv = compound("keyTimeValue", "ktv", {kt, kv}, true);
  AttrDef* out = unitAttr("output", "o", unit);
  out->writable = false;
  out->storable = false;
  for (AttrDef* a : {in, ktv, out}) addAttributeToType(t, a);
  // Both the input and the keys feed the output, matching the two things curveCompute reads.
  declareAffects(t, in, out);
  declareAffects(t, ktv, out);
  t->builtinCompute = timeCompute;
  return t;
}
}  // namespace

// The compute shared by the time node and both curve types, told apart by fnType. For time,
// outTime is found as the last top-level attribute, so it must stay the last one added to that
// type.
MStatus timeCompute(NodeRec* n, const MPlug&, MDataBlock&) {
  if (n->type->fnType != MFn::kTime) return curveCompute(n);
  Slot* s = topSlot(n, n->type->topLevel.back());
  s->setTicks(evalTicks());
  s->flags &= ~Slot::kDirty;
  return MS::kSuccess;
}

// Takes two consecutive ids, firstId and firstId + 1, so the caller must keep both free.
void registerAnimCurveTypes(unsigned int firstId) {
  curveType("animCurveTL", firstId, MFn::kAnimCurveTimeToDistance, MFnUnitAttribute::kDistance);
  curveType("animCurveTA", firstId + 1, MFn::kAnimCurveTimeToAngular, MFnUnitAttribute::kAngle);
}

}  // namespace mstandin
