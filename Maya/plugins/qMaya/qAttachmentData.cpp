/*
 * Implements a plugin data type that carries a shared attachment builder and a change flag; its
 * read and write hooks succeed without transferring anything.
 */
#include "Maya/plugins/qMaya/qAttachmentData.h"

#include "Tavrin/AttachmentBuilder.h"

const MString qAttachmentData::kTypeName("qAttachmentData");
const MTypeId qAttachmentData::kTypeId(0x123B, 0x98);

qAttachmentData::qAttachmentData() = default;
qAttachmentData::~qAttachmentData() = default;

MStatus qAttachmentData::readASCII(const MArgList&, unsigned int&) { return MStatus::kSuccess; }
MStatus qAttachmentData::readBinary(std::istream&, unsigned int) { return MStatus::kSuccess; }
MStatus qAttachmentData::writeASCII(std::ostream&) { return MStatus::kSuccess; }
MStatus qAttachmentData::writeBinary(std::ostream&) { return MStatus::kSuccess; }

// Copies the pointer, so both records refer to one builder. Another type or the record itself is
// ignored.
void qAttachmentData::copy(const MPxData& other) {
  if (other.typeId() != kTypeId || &other == this) return;
  const auto& o = static_cast<const qAttachmentData&>(other);
  builder = o.builder;
  changed = o.changed;
}
