#pragma once
// The record of a line-of-action node: five tuning values, clamped, and the
// total length of its curves at the evaluation. Never stored.

#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Tavrin/FiberBuilder.h"

class qLineOfActionData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qLineOfActionData; }

  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  /// The five values and the length as a fibre builder takes them.
  Orvane::LineOfActionSpec settings() const { return {{maxExcitation, stretchBias, posSensitivity, velSensitivity,
                                                    accSensitivity}, length}; }

  float maxExcitation = 1.0f;
  float stretchBias = 0.0f;
  float posSensitivity = 1.0f;
  float velSensitivity = 0.0f;
  float accSensitivity = 0.0f;
  /// In Maya's internal length unit.
  float length = 0.0f;
};
