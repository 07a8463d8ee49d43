#pragma once
// The record of a fibre node: the tissue's and the fibre's builders, shared,
// and the per-frame contraction settings the solver copies into the built
// fibre before every step. Never stored: the fibre node makes it again.

#include <array>
#include <memory>

#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

namespace Orvane {
class FiberBuilder;
class SoftBodyBuilder;
}  // namespace Orvane

class qMuscleData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qMuscleData; }

  qMuscleData();
  ~qMuscleData() override;
  MStatus readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) override;
  MStatus readBinary(std::istream& in, unsigned int length) override;
  MStatus writeASCII(std::ostream& out) override;
  MStatus writeBinary(std::ostream& out) override;
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  std::shared_ptr<Orvane::SoftBodyBuilder> softBodyBuilder;
  std::shared_ptr<Orvane::FiberBuilder> fiberBuilder;
  float envelope = 1.0f;
  float excitation = 0.0f;
  float strength = 1200.0f;
  float contractionLimit = 0.0f;
  bool muscleGrowthEnabled = false;
  double muscleGrowthScale = 1.0;
  bool useLineOfActionForGrowth = false;
  bool hasLineOfAction = false;
  float lineOfActionLength = 0.0f;
  /// Maximum excitation, stretch bias, position, velocity and acceleration sensitivity.
  std::array<float, 5> lineOfActionValues{1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
};
