#pragma once
// Plug-in state that must survive saving the scene: a byte payload (a
// portable-archive stream that belongs to the owner), stored compressed.

#include <vector>

#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class qSerializedBinaryData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qSerializedBinaryData; }

  MStatus readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) override;
  MStatus readBinary(std::istream& in, unsigned int length) override;
  MStatus writeASCII(std::ostream& out) override;
  MStatus writeBinary(std::ostream& out) override;
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  std::vector<unsigned char> bytes;
};
