#pragma once
// The record of an attachment node: its builder, shared, and whether the
// builder's settings changed in the evaluation that wrote it. Never stored.

#include <memory>

#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

namespace Orvane {
class AttachmentBuilder;
}

class qAttachmentData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qAttachmentData; }

  qAttachmentData();
  ~qAttachmentData() override;
  MStatus readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) override;
  MStatus readBinary(std::istream& in, unsigned int length) override;
  MStatus writeASCII(std::ostream& out) override;
  MStatus writeBinary(std::ostream& out) override;
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  std::shared_ptr<Orvane::AttachmentBuilder> builder;
  bool changed = true;
};
