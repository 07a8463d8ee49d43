/*
 * Carries the solver's result through the dependency graph as plug-in data. The constructor
 * completes the matrices' bottom rows, copy transfers a record field by field, and the read and
 * write hooks report success without storing anything.
 */
#include "Maya/plugins/qMaya/qSolverOutputData.h"

#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"

const MString qSolverOutputData::kTypeName("qSolverOutputData");
const MTypeId qSolverOutputData::kTypeId(0x123B, 0x91);

qSolverOutputData::qSolverOutputData() {
  // Only the bottom rows are fixed before a solver writes the record.
  matrix.matrix().row(3) << 0, 0, 0, 1;
  inverseMatrix.matrix().row(3) << 0, 0, 0, 1;
}

qSolverOutputData::~qSolverOutputData() = default;

MStatus qSolverOutputData::readASCII(const MArgList&, unsigned int&) { return MStatus::kSuccess; }
MStatus qSolverOutputData::readBinary(std::istream&, unsigned int) { return MStatus::kSuccess; }
MStatus qSolverOutputData::writeASCII(std::ostream&) { return MStatus::kSuccess; }
MStatus qSolverOutputData::writeBinary(std::ostream&) { return MStatus::kSuccess; }

void qSolverOutputData::copy(const MPxData& other) {
  // The type test must precede the static_cast; data of another type leaves this record unchanged,
  // with no error raised.
  if (other.typeId() != kTypeId || &other == this) return;
  const auto& o = static_cast<const qSolverOutputData&>(other);
  matrix = o.matrix;
  inverseMatrix = o.inverseMatrix;
  // Both records then share one builder and one world by reference count; the engine objects are
  // not duplicated.
  creatureBuilder = o.creatureBuilder;
  creature = o.creature;
  enable = o.enable;
  atStartFrame = o.atStartFrame;
  startFrame = o.startFrame;
  time = o.time;
  showMaterials = o.showMaterials;
  solverNode = o.solverNode;
  materialColorRampAttribute = o.materialColorRampAttribute;
}
