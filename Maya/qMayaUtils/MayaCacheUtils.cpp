/*
 * Compares a freshly computed 64-bit hash with the one stored on a node, and stores a new one, for
 * single attributes and for array elements. The comparisons answer true whenever the stored value
 * cannot be read, so a failed read looks like changed input and not like a valid cache. The
 * writers split the hash into two ints and mark the written value clean.
 */
#include "Maya/qMayaUtils/MayaCacheUtils.h"

#include <maya/MArrayDataBuilder.h>
#include <maya/MArrayDataHandle.h>

#include "Core/Logging.h"
#include "Maya/qMayaUtils/MayaUtils.h"

namespace qMaya {

bool cachedHashDiffers(MDataHandle& stored, std::uint64_t hash) {
  const int2& pair = stored.asInt2();
  const std::uint64_t value = static_cast<std::uint64_t>(joinHiLo(pair[0], pair[1]));
  ORVANE_LOG(corelog::Verbosity_DETAIL, "Accessed cached hash: {}", value);
  // A stored 0 counts as different even when the new hash is 0 too, so a hash of 0 is never taken
  // as a hit.
  return !(value == hash && value != 0);
}

bool inputHashDiffers(MDataBlock& block, const MObject& attribute, std::uint64_t hash) {
  MStatus s;
  MDataHandle h = block.inputValue(attribute, &s);
  return !s || cachedHashDiffers(h, hash);
}

bool inputArrayHashDiffers(unsigned int logicalIndex, MDataBlock& block, const MObject& attribute,
                           std::uint64_t hash) {
  MStatus s;
  MArrayDataHandle array = block.inputArrayValue(attribute, &s);
  if (!s) return true;
  ORVANE_LOG(corelog::Verbosity_DETAIL, "Element count of hash array: {}. Accessing element: {}",
             array.elementCount(), logicalIndex);
  // Array attributes are sparse; an element that was never written cannot be reached and counts as
  // different.
  if (!array.jumpToElement(logicalIndex)) return true;
  MDataHandle element = array.inputValue(&s);
  return !s || cachedHashDiffers(element, hash);
}

MStatus writeHash(MDataBlock& block, const MObject& attribute, std::uint64_t hash) {
  MStatus s;
  MDataHandle out = block.outputValue(attribute, &s);
  if (!s) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error accessing output attribute data handle.");
    return s;
  }
  int high = 0, low = 0;
  splitHiLo(static_cast<std::int64_t>(hash), high, low);
  out.set(high, low);
  // Marked clean so that Maya does not ask the node to compute this value again on the next read.
  out.setClean();
  return MStatus::kSuccess;
}

}  // namespace qMaya

MStatus writeHashCodeToArray(unsigned int logicalIndex, MDataBlock& block, const MObject& attribute,
                             std::uint64_t hash) {
  MStatus s;
  MArrayDataHandle array = block.outputArrayValue(attribute, &s);
  if (!s) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error accessing output attribute array data handle");
    return s;
  }
  // New elements are added through a builder, and they reach the data block when the builder is
  // set back on the array below.
  MArrayDataBuilder builder = array.builder(&s);
  if (!s) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error creating arrayDataBuilder for output attribute");
    return s;
  }
  MDataHandle element = builder.addElement(logicalIndex, &s);
  if (!s) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error adding entry to output attribute array");
    return s;
  }
  int high = 0, low = 0;
  qMaya::splitHiLo(static_cast<std::int64_t>(hash), high, low);
  element.set(high, low);
  s = array.set(builder);
  if (!s) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error setting the output attribute array");
    return s;
  }
  ORVANE_LOG(corelog::Verbosity_DETAIL, "[writeHashCodeToArray] Element count of hash array: {}. Logical index: {}",
             array.elementCount(), logicalIndex);
  // The handle must stand on the element before it can be marked clean. A failed jump is ignored
  // because the hash is already stored.
  if (array.jumpToElement(logicalIndex)) array.outputValue().setClean();
  return MStatus::kSuccess;
}
