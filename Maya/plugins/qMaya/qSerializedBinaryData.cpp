/*
 * Stores and reloads a byte payload by handing the text and binary forms to shared blob helpers,
 * with `bytes` as the shared state.
 */
#include "Maya/plugins/qMaya/qSerializedBinaryData.h"

#include "Maya/qMayaUtils/MayaBlob.h"

const MString qSerializedBinaryData::kTypeName("qSerializedBinaryData");
// Binary scene files identify the data by this number, so changing it breaks loading of scenes
// saved earlier.
const MTypeId qSerializedBinaryData::kTypeId(0x123B, 0xD6);

MStatus qSerializedBinaryData::readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) {
  return qMaya::readBlobASCII(args, endOfTheLastParsedElement, bytes);
}

MStatus qSerializedBinaryData::readBinary(std::istream& in, unsigned int length) {
  return qMaya::readBlobBinary(in, length, bytes);
}

MStatus qSerializedBinaryData::writeASCII(std::ostream& out) { return qMaya::writeBlobASCII(out, bytes); }

MStatus qSerializedBinaryData::writeBinary(std::ostream& out) { return qMaya::writeBlobBinary(out, bytes); }

void qSerializedBinaryData::copy(const MPxData& other) {
  const auto* o = dynamic_cast<const qSerializedBinaryData*>(&other);
  if (o && o != this) bytes = o->bytes;
}
