/*
 * Implements a data record that streams nothing: reading and writing succeed without touching any
 * state, and copy alone moves the switch.
 */
#include "Maya/plugins/qMaya/qCacheParamsData.h"

const MString qCacheParamsData::kTypeName("qCacheParamsData");
const MTypeId qCacheParamsData::kTypeId(0x123B, 0xA2);

MStatus qCacheParamsData::readASCII(const MArgList&, unsigned int&) { return MStatus::kSuccess; }
MStatus qCacheParamsData::readBinary(std::istream&, unsigned int) { return MStatus::kSuccess; }
MStatus qCacheParamsData::writeASCII(std::ostream&) { return MStatus::kSuccess; }
MStatus qCacheParamsData::writeBinary(std::ostream&) { return MStatus::kSuccess; }

void qCacheParamsData::copy(const MPxData& other) {
  // A record of another type leaves the switch unchanged and never reaches the cast.
  if (other.typeId() != kTypeId) return;
  cachingEnabled = static_cast<const qCacheParamsData&>(other).cachingEnabled;
}
