/*
 * Implements the parameter record as plug-in data: copy transfers all six fields, and the read and
 * write hooks succeed without touching the stream.
 */
#include "Maya/plugins/qMaya/qSolverParamsData.h"

const MString qSolverParamsData::kTypeName("qSolverParamsData");
const MTypeId qSolverParamsData::kTypeId(0x123B, 0x93);

// The record is rebuilt by the first evaluation after a load.
MStatus qSolverParamsData::readASCII(const MArgList&, unsigned int&) { return MStatus::kSuccess; }
MStatus qSolverParamsData::readBinary(std::istream&, unsigned int) { return MStatus::kSuccess; }
MStatus qSolverParamsData::writeASCII(std::ostream&) { return MStatus::kSuccess; }
MStatus qSolverParamsData::writeBinary(std::ostream&) { return MStatus::kSuccess; }

void qSolverParamsData::copy(const MPxData& other) {
  // Data of another type is rejected before the cast; the target keeps its old values and the
  // caller gets no error.
  if (other.typeId() != kTypeId || &other == this) return;
  const auto& o = static_cast<const qSolverParamsData&>(other);
  enable = o.enable;
  atStartFrame = o.atStartFrame;
  startFrame = o.startFrame;
  time = o.time;
  matrix = o.matrix;
  inverseMatrix = o.inverseMatrix;
}
