#pragma once
// The record a field adaptor hands to the body nodes: which Maya field node
// pushes the body, and whether only the force along each point's normal acts.
// Never stored.

#include <maya/MObjectHandle.h>
#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class qFieldData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qFieldData; }

  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  /// Same field node and same normal flag.
  bool operator==(const qFieldData& other) const { return field == other.field && isNormal == other.isNormal; }
  bool operator!=(const qFieldData& other) const { return !(*this == other); }

  MObjectHandle field;
  bool isNormal = false;
};
