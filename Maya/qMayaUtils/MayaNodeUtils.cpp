/*
 * Reads typed node inputs out of a Maya data block and copies sparse float arrays into dense ones.
 * The ranged floating-point readers wrap the plain ones and adjust the value after the read, so
 * the result of a failed read is clamped as well and only the status tells it apart. The array
 * readers stop at the first failing step and pass its status back.
 */
#include "Maya/qMayaUtils/MayaNodeUtils.h"

#include <cmath>
#include <limits>

#include "Core/Logging.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace qMaya {

namespace {
template <typename T>
T clampValue(T v, T min, T max) {
  // Ordered comparisons with NaN are false, so without the isnan test a NaN would slip past both
  // checks and come out unchanged. With the range 0 to 1, NaN gives 0 and 2 gives 1.
  if (v < min || std::isnan(v)) return min;
  if (v > max) return max;
  return v;
}
}  // namespace

bool inputBool(MDataBlock& block, const MObject& attribute, MStatus* status) {
  return block.inputValue(attribute, status).asBool();
}
short inputShort(MDataBlock& block, const MObject& attribute, MStatus* status) {
  return block.inputValue(attribute, status).asShort();
}
float inputFloat(MDataBlock& block, const MObject& attribute, MStatus* status) {
  return block.inputValue(attribute, status).asFloat();
}
double inputDouble(MDataBlock& block, const MObject& attribute, MStatus* status) {
  return block.inputValue(attribute, status).asDouble();
}
double inputDoubleClamped(MDataBlock& block, const MObject& attribute, double min, double max, MStatus* status) {
  return clampValue(inputDouble(block, attribute, status), min, max);
}
double inputDoubleAtLeast(MDataBlock& block, const MObject& attribute, double min, MStatus* status) {
  return inputDoubleClamped(block, attribute, min, std::numeric_limits<double>::infinity(), status);
}
float inputDoubleClampedAsFloat(MDataBlock& block, const MObject& attribute, float min, float max, MStatus* status) {
  // The clamp runs in double before the narrowing, so 1e300 is cut to max first and the cast never
  // sees a value outside the float bounds.
  return static_cast<float>(inputDoubleClamped(block, attribute, min, max, status));
}
float inputDoubleAtLeastAsFloat(MDataBlock& block, const MObject& attribute, float min, MStatus* status) {
  return static_cast<float>(inputDoubleAtLeast(block, attribute, min, status));
}
float inputFloatClamped(MDataBlock& block, const MObject& attribute, float min, float max, MStatus* status) {
  return clampValue(inputFloat(block, attribute, status), min, max);
}
float inputFloatAtLeast(MDataBlock& block, const MObject& attribute, float min, MStatus* status) {
  const float v = inputFloat(block, attribute, status);
  return v < min || std::isnan(v) ? min : v;
}
int inputIntAtLeast(MDataBlock& block, const MObject& attribute, int min, MStatus* status) {
  const int v = block.inputValue(attribute, status).asInt();
  return v < min ? min : v;
}

MDataHandle inputArrayElement(MDataBlock& block, const MObject& attribute, unsigned int logicalIndex,
                              MStatus* status, bool log) {
  MStatus s;
  MArrayDataHandle array = block.inputArrayValue(attribute, &s);
  if (!s) {
    if (log) ORVANE_LOG(corelog::Verbosity_ERROR, "Error getting an input array data handle");
    setStatus(status, s);
    return MDataHandle();
  }
  // Takes the logical index, not the position: in an array holding elements 2 and 5, asking for 5
  // succeeds and asking for 3 fails.
  s = array.jumpToElement(logicalIndex);
  if (!s) {
    if (log)
      ORVANE_LOG(corelog::Verbosity_ERROR, "Error jumping to array element at index {} in input array data handle",
                 logicalIndex);
    setStatus(status, s);
    return MDataHandle();
  }
  MDataHandle element = array.inputValue(&s);
  if (!s) {
    if (log)
      ORVANE_LOG(corelog::Verbosity_ERROR, "Error getting inputValue from an input array handle at index {}",
                 logicalIndex);
    setStatus(status, s);
    return MDataHandle();
  }
  setStatus(status, s);
  return element;
}

MFloatArray denseFloatArray(MArrayDataHandle& array, float fill, MStatus* status) {
  MFloatArray out;
  MStatus s;
  const unsigned int count = array.elementCount(&s);
  for (unsigned int i = 0; s && i < count; ++i) {
    s = array.jumpToArrayElement(i);
    if (!s) break;
    const unsigned int logical = array.elementIndex(&s);
    if (!s) break;
    const float v = array.inputValue(&s).asFloat();
    if (!s) break;
    while (out.length() < logical) out.append(fill);
    // The padding brings the length up to `logical`, so the append lands in that very slot. Values
    // a and b at logical 1 and 3 give {fill, a, fill, b}. This relies on elements arriving in
    // ascending logical order.
    out.append(v);
  }
  setStatus(status, s);
  return out;
}

MFloatArray resizeFloatArray(MArrayDataHandle& array, unsigned int count, float fill, MStatus* status) {
  // An array already longer than `count` keeps its length. After a failed read the partial result
  // is still padded, with the failure left in `status`.
  MFloatArray out = denseFloatArray(array, fill, status);
  while (out.length() < count) out.append(fill);
  return out;
}

}  // namespace qMaya
