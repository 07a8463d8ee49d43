/*
 * Copies the field handle and the normal flag between records, ignoring a source of another type.
 */
#include "Maya/plugins/qMaya/qFieldData.h"

const MString qFieldData::kTypeName("qFieldData");
const MTypeId qFieldData::kTypeId(0x123B, 0xA9);

void qFieldData::copy(const MPxData& other) {
  if (other.typeId() != kTypeId) return;
  const auto& source = static_cast<const qFieldData&>(other);
  field = source.field;
  isNormal = source.isNormal;
}
