#pragma once
// The solver transform's parameter record: the enable switch, the frame
// decision, the times and the transform's matrices. Recomputed on every
// evaluation and never stored with the scene.

#include <maya/MMatrix.h>
#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class qSolverParamsData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qSolverParamsData; }

  MStatus readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) override;
  MStatus readBinary(std::istream& in, unsigned int length) override;
  MStatus writeASCII(std::ostream& out) override;
  MStatus writeBinary(std::ostream& out) override;
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  /// True when 0 <= startFrame - time < 1; a NaN on either side gives false.
  static bool isStartFrame(double startFrame, double time) {
    const double d = startFrame - time;
    return d >= 0.0 && d < 1.0;
  }

  bool enable = true;
  bool atStartFrame = false;
  double startFrame = 1.0;
  double time = 1.0;
  MMatrix matrix;
  MMatrix inverseMatrix;
};
