#pragma once
// What the solver publishes on oSolved: shared pointers to its builder and
// world, its matrices and a copy of the frame decision. A reader that keeps a
// record keeps the world alive. Never stored with the scene.

#include <memory>

#include <Eigen/Geometry>
#include <maya/MObject.h>
#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

namespace Orvane {
class Creature;
class CreatureBuilder;
}  // namespace Orvane

class qSolverOutputData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  /// startFrame and time of a record that no solver has written.
  static constexpr double kUnwritten = -12345.0;
  static void* creator() { return new qSolverOutputData; }

  qSolverOutputData();
  ~qSolverOutputData() override;
  MStatus readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) override;
  MStatus readBinary(std::istream& in, unsigned int length) override;
  MStatus writeASCII(std::ostream& out) override;
  MStatus writeBinary(std::ostream& out) override;
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  Eigen::Affine3d matrix;
  Eigen::Affine3d inverseMatrix;
  std::shared_ptr<Orvane::CreatureBuilder> creatureBuilder;
  std::shared_ptr<Orvane::Creature> creature;
  bool enable = false;
  bool atStartFrame = false;
  double startFrame = kUnwritten;
  double time = kUnwritten;
  int showMaterials = 0;
  MObject solverNode;
  MObject materialColorRampAttribute;
};
