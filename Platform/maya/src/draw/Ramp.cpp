// Colour and curve ramps: an array of {position, value, interpolation}
// entries, read sorted by position with the end values held outside.
#include <algorithm>
#include <cmath>

#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MRampAttribute.h>

#include "Internal.h"

using namespace mstandin;

namespace {

// Creates ramp attributes and reads, extends and evaluates them through the plug fPlug. A ramp is
// an array compound whose children are, in order, position, value and interpolation, and the code
// addresses them by child index 0, 1 and 2. Reads of entries go through readEntries, which turns
// the array elements into sorted Entry records; valueAt picks one or two of these and blends them.
// Writes go through appendEntries, straight to new plug elements. Colour and curve ramps share
// these helpers, a curve using only value[0], so the public methods test isColor to pair each
// overload with the right kind.
struct Entry {
  int index;
  float position;
  float value[3];
  int interp;
};

// The value child of a ramp's compound: a colour (three floats) or one float.
bool isColor(const MPlug& ramp) {
  // The child count is tested first so that children[1] is in range. The array flag is not tested
  // here, so a caller that needs a whole ramp also asks isRamp.
  AttrDef* a = attrOf(ramp.attribute());
  return a && a->children.size() == 3 && a->children[1]->children.size() == 3;
}
bool isRamp(const MPlug& ramp) {
  AttrDef* a = attrOf(ramp.attribute());
  return a && a->array && a->children.size() == 3;
}

// Every entry with a finite position, sorted by position (ties by logical index).
MStatus readEntries(const MPlug& ramp, const MDGContext& context, std::vector<Entry>& out) {
  // Cleared before the checks, so a rejected plug leaves the caller with no entries instead of old
  // ones.
  out.clear();
  if (ramp.isNull() || !isRamp(ramp)) return MS::kInvalidParameter;
  const bool color = isColor(ramp);
  // Logical indices may have gaps, so the loop walks physical ones: elements at logical 0, 5 and 9
  // are visited as 0, 1 and 2.
  const unsigned int n = ramp.numElements();
  for (unsigned int i = 0; i < n; ++i) {
    const MPlug e = ramp.elementByPhysicalIndex(i);
    // The logical index is kept because sorting loses the element's place in the array. For a
    // curve, value[1] and value[2] stay 0.
    Entry entry{static_cast<int>(e.logicalIndex()), 0.0f, {0, 0, 0}, 1};
    e.child(0).getValue(entry.position, context);
    if (color) {
      const MPlug c = e.child(1);
      for (unsigned int k = 0; k < 3; ++k) c.child(k).getValue(entry.value[k], context);
    } else {
      e.child(1).getValue(entry.value[0], context);
    }
    e.child(2).getValue(entry.interp, context);
    // A NaN would break the ordering that the sort needs, and an infinite position would spoil the
    // division in valueAt.
    if (std::isfinite(entry.position)) out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.position < b.position; });
  return MS::kSuccess;
}

// The value at a position: end values held outside; between entries k and
// k + 1, k's interpolation (none, linear, smooth 3t² − 2t³; spline as smooth).
MStatus valueAt(const MPlug& ramp, float position, const MDGContext& context, float out[3]) {
  std::vector<Entry> entries;
  MStatus s = readEntries(ramp, context, entries);
  if (!s) return s;
  // A NaN position would fail both range tests below and pass for a position before the first
  // entry, so it is refused here.
  if (entries.empty() || std::isnan(position)) return MS::kFailure;
  // With hi null, lo's value is returned unblended. This starting choice serves positions at or
  // before the first entry.
  const Entry* lo = &entries.front();
  const Entry* hi = nullptr;
  if (position >= entries.back().position) {
    lo = &entries.back();
  } else if (position > entries.front().position) {
    // The interval is closed below and open above. With entries at 0, 0.5, 0.5 and 1, position 0.5
    // skips the empty pair and takes the second 0.5 as lo, so hi is strictly above lo and the
    // division by their distance cannot be by zero.
    for (std::size_t k = 0; k + 1 < entries.size(); ++k)
      if (entries[k].position <= position && position < entries[k + 1].position) {
        lo = &entries[k];
        hi = &entries[k + 1];
        break;
      }
  }
  double t = 0.0;
  // For kNone t stays 0, which holds lo's value until the next entry is reached.
  if (hi && lo->interp != MRampAttribute::kNone) {
    t = (static_cast<double>(position) - lo->position) / (static_cast<double>(hi->position) - lo->position);
    // Eases both ends: t = 0.25 becomes 0.0625 * 2.5 = 0.15625, while 0, 0.5 and 1 stay as they
    // are.
    if (lo->interp == MRampAttribute::kSmooth || lo->interp == MRampAttribute::kSpline) t = t * t * (3.0 - 2.0 * t);
  }
  // With lo 2, hi 4 and t 0.15625 the result is 2.3125. All three floats are written for a curve
  // too, and its caller reads the first.
  for (int k = 0; k < 3; ++k)
    out[k] = hi ? static_cast<float>(lo->value[k] + t * (hi->value[k] - lo->value[k])) : lo->value[k];
  return MS::kSuccess;
}

// Child names are built from the ramp's own: short name "r" gives "rp", "rc" or "rfv", and "ri".
// The order of the addChild calls is a contract with every e.child(n) in this code.
MObject createRamp(const MString& longName, const MString& shortName, bool color, MStatus* ReturnStatus) {
  MFnNumericAttribute numeric;
  MObject position = numeric.create(longName + "_Position", shortName + "p", MFnNumericData::kFloat, 0.0);
  // The colour's three component children are what isColor later looks for; the plain float has
  // none.
  MObject value = color ? numeric.createColor(longName + "_Color", shortName + "c")
                        : numeric.create(longName + "_FloatValue", shortName + "fv", MFnNumericData::kFloat, 0.0);
  MFnEnumAttribute enumeration;
  MObject interp = enumeration.create(longName + "_Interp", shortName + "i", MRampAttribute::kLinear);
  enumeration.addField("None", MRampAttribute::kNone);
  enumeration.addField("Linear", MRampAttribute::kLinear);
  enumeration.addField("Smooth", MRampAttribute::kSmooth);
  enumeration.addField("Spline", MRampAttribute::kSpline);
  MFnCompoundAttribute compound;
  MObject ramp = compound.create(longName, shortName, ReturnStatus);
  compound.addChild(position);
  compound.addChild(value);
  compound.addChild(interp);
  // isRamp requires the array flag, so without this the other methods would reject the attribute.
  compound.setArray(true);
  return ramp;
}

// Writes entries after the largest existing logical index.
void appendEntries(MPlug& ramp, const MFloatArray& positions, const float* values, int stride,
                   const MIntArray& interps, MStatus* ReturnStatus) {
  // The stride is 3 for colours and 1 for curves. Everything is checked before the first write, so
  // a mismatch leaves the ramp unchanged.
  if (ramp.isNull() || !isRamp(ramp) || (stride == 3) != isColor(ramp) || positions.length() != interps.length()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return;
  }
  // The element count would not do as the next index: with logical indices 0 and 2 it is 2, which
  // is taken, while this loop gives 3. An empty ramp starts at 0.
  int next = 0;
  for (unsigned int i = 0; i < ramp.numElements(); ++i)
    next = std::max(next, static_cast<int>(ramp.elementByPhysicalIndex(i).logicalIndex()) + 1);
  for (unsigned int i = 0; i < positions.length(); ++i) {
    MPlug e = ramp.elementByLogicalIndex(static_cast<unsigned int>(next + static_cast<int>(i)));
    e.child(0).setValue(positions[i]);
    if (stride == 3) {
      MPlug c = e.child(1);
      // Colours lie flat as r, g, b: the green of entry 2 is values[7].
      for (unsigned int k = 0; k < 3; ++k) c.child(k).setValue(values[3 * i + k]);
    } else {
      e.child(1).setValue(values[i]);
    }
    e.child(2).setValue(interps[i]);
  }
  setStatus(ReturnStatus, MS::kSuccess);
}

}  // namespace

MObject MRampAttribute::createColorRamp(const MString& attrLongName, const MString& attrShortName,
                                        MStatus* ReturnStatus) {
  return createRamp(attrLongName, attrShortName, true, ReturnStatus);
}
MObject MRampAttribute::createCurveRamp(const MString& attrLongName, const MString& attrShortName,
                                        MStatus* ReturnStatus) {
  return createRamp(attrLongName, attrShortName, false, ReturnStatus);
}

// Counts elements without reading them, so one whose position is not finite is included here
// though getEntries leaves it out.
unsigned int MRampAttribute::getNumEntries(MStatus* ReturnStatus) {
  const bool ok = !fPlug.isNull() && isRamp(fPlug);
  setStatus(ReturnStatus, ok ? MS::kSuccess : MS::kInvalidParameter);
  return ok ? fPlug.numElements() : 0;
}

void MRampAttribute::getEntries(MIntArray& indexes, MFloatArray& positions, MColorArray& values, MIntArray& interps,
                                MStatus* ReturnStatus) {
  std::vector<Entry> entries;
  MStatus s = isColor(fPlug) ? readEntries(fPlug, MDGContext::fsNormal, entries) : MStatus(MS::kInvalidParameter);
  // The outputs are emptied even on failure, and entries is then empty too, so the caller gets
  // four empty arrays. On success they run in parallel, sorted by position.
  indexes.clear(), positions.clear(), values.clear(), interps.clear();
  for (const Entry& e : entries) {
    indexes.append(e.index);
    positions.append(e.position);
    values.append(MColor(e.value[0], e.value[1], e.value[2]));
    interps.append(e.interp);
  }
  setStatus(ReturnStatus, s);
}
void MRampAttribute::getEntries(MIntArray& indexes, MFloatArray& positions, MFloatArray& values, MIntArray& interps,
                                MStatus* ReturnStatus) {
  std::vector<Entry> entries;
  // The test is the reverse of the colour overload's: a colour ramp is refused before any entry is
  // read.
  MStatus s = isColor(fPlug) ? MStatus(MS::kInvalidParameter) : readEntries(fPlug, MDGContext::fsNormal, entries);
  indexes.clear(), positions.clear(), values.clear(), interps.clear();
  for (const Entry& e : entries) {
    indexes.append(e.index);
    positions.append(e.position);
    values.append(e.value[0]);
    interps.append(e.interp);
  }
  setStatus(ReturnStatus, s);
}

void MRampAttribute::addEntries(MFloatArray& positions, MColorArray& values, MIntArray& interps,
                                MStatus* ReturnStatus) {
  // Checked here because appendEntries gets only a bare pointer and cannot tell how many values it
  // holds. It compares positions with interps itself.
  if (values.length() != positions.length()) return setStatus(ReturnStatus, MS::kInvalidParameter);
  std::vector<float> flat;
  // Alpha is dropped, since a ramp's colour has three components.
  for (unsigned int i = 0; i < values.length(); ++i) flat.insert(flat.end(), {values[i].r, values[i].g, values[i].b});
  appendEntries(fPlug, positions, flat.data(), 3, interps, ReturnStatus);
}
void MRampAttribute::addEntries(MFloatArray& positions, MFloatArray& values, MIntArray& interps,
                                MStatus* ReturnStatus) {
  if (values.length() != positions.length()) return setStatus(ReturnStatus, MS::kInvalidParameter);
  std::vector<float> flat;
  for (unsigned int i = 0; i < values.length(); ++i) flat.push_back(values[i]);
  appendEntries(fPlug, positions, flat.data(), 1, interps, ReturnStatus);
}

void MRampAttribute::getColorAtPosition(float position, MColor& color, MStatus* ReturnStatus,
                                        const MDGContext& context) {
  float v[3];
  MStatus s = isColor(fPlug) ? valueAt(fPlug, position, context, v) : MStatus(MS::kInvalidParameter);
  // The caller's colour is assigned only on success, so a default set beforehand survives an empty
  // ramp or a NaN position.
  if (s) color = MColor(v[0], v[1], v[2]);
  setStatus(ReturnStatus, s);
}
void MRampAttribute::getValueAtPosition(float position, float& value, MStatus* ReturnStatus,
                                        const MDGContext& context) {
  float v[3];
  MStatus s = isColor(fPlug) ? MStatus(MS::kInvalidParameter) : valueAt(fPlug, position, context, v);
  if (s) value = v[0];
  setStatus(ReturnStatus, s);
}
// The status is success whatever the answer; only the return value tells the kind.
bool MRampAttribute::isColorRamp(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return isRamp(fPlug) && isColor(fPlug);
}
bool MRampAttribute::isCurveRamp(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return isRamp(fPlug) && !isColor(fPlug);
}
