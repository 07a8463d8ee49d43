/*
 * Implements the Maya data record that carries a muscle's builders and contraction settings along
 * a connection. The four read and write methods report success without touching the stream or the
 * record, so none of its fields reach a scene file through them.
 */
#include "Maya/plugins/qMaya/qMuscleData.h"

#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qMuscleData::kTypeName("qMuscleData");
const MTypeId qMuscleData::kTypeId(0x123B, 0x9D);

qMuscleData::qMuscleData() = default;
qMuscleData::~qMuscleData() = default;

MStatus qMuscleData::readASCII(const MArgList&, unsigned int&) { return MStatus::kSuccess; }
MStatus qMuscleData::readBinary(std::istream&, unsigned int) { return MStatus::kSuccess; }
MStatus qMuscleData::writeASCII(std::ostream&) { return MStatus::kSuccess; }
MStatus qMuscleData::writeBinary(std::ostream&) { return MStatus::kSuccess; }

// Copies the builder pointers, not the builders, so both records share them afterwards. A field
// added to the class must be added here too, or the copy keeps its own old value.
void qMuscleData::copy(const MPxData& other) {
  if (other.typeId() != kTypeId || &other == this) return;
  const auto& o = static_cast<const qMuscleData&>(other);
  softBodyBuilder = o.softBodyBuilder;
  fiberBuilder = o.fiberBuilder;
  envelope = o.envelope;
  excitation = o.excitation;
  strength = o.strength;
  contractionLimit = o.contractionLimit;
  muscleGrowthEnabled = o.muscleGrowthEnabled;
  muscleGrowthScale = o.muscleGrowthScale;
  useLineOfActionForGrowth = o.useLineOfActionForGrowth;
  hasLineOfAction = o.hasLineOfAction;
  lineOfActionLength = o.lineOfActionLength;
  lineOfActionValues = o.lineOfActionValues;
}
