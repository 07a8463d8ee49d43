/*
 * Copies a tissue reference between plug values as a weak pointer, leaving the builder's lifetime
 * untouched.
 */
#include "Maya/plugins/qMaya/qSubTissueData.h"

const MString qSubTissueData::kTypeName("qSubTissueData");
const MTypeId qSubTissueData::kTypeId(0x123B, 0xA6);

void qSubTissueData::copy(const MPxData& other) {
  if (other.typeId() != kTypeId) return;
  tissue = static_cast<const qSubTissueData&>(other).tissue;
}
