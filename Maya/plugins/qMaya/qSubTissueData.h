#pragma once
// A weak reference to a tissue's builder, published by the tissue so that a
// child tissue can name it as its parent. Never stored.

#include <memory>

#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

namespace Orvane {
class SoftBodyBuilder;
}  // namespace Orvane

class qSubTissueData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qSubTissueData; }

  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  std::weak_ptr<Orvane::SoftBodyBuilder> tissue;
};
