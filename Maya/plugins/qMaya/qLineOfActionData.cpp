/*
 * Copies a line-of-action record field by field, leaving the target unchanged for another data
 * type or for itself; a new field has to be added here too.
 */
#include "Maya/plugins/qMaya/qLineOfActionData.h"

const MString qLineOfActionData::kTypeName("qLineOfActionData");
const MTypeId qLineOfActionData::kTypeId(0x123B, 0xA8);

void qLineOfActionData::copy(const MPxData& other) {
  if (other.typeId() != kTypeId || &other == this) return;
  const auto& o = static_cast<const qLineOfActionData&>(other);
  maxExcitation = o.maxExcitation;
  stretchBias = o.stretchBias;
  posSensitivity = o.posSensitivity;
  velSensitivity = o.velSensitivity;
  accSensitivity = o.accSensitivity;
  length = o.length;
}
