/*
 * Passes body records between nodes without duplicating geometry: copy takes over another record's
 * pointers, and makeOutputCopy puts such a copy into new plugin data. The stream methods report
 * success but transfer nothing, so a record's contents exist only in memory.
 */
#include "Maya/plugins/qMaya/qGeoData.h"

#include <maya/MFnPluginData.h>

#include "Core/TriMeshView.h"
#include "Core/corelog.h"
#include "Tavrin/Bone.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qGeoData::kTypeName("qGeoData");
const MTypeId qGeoData::kTypeId(0x123B, 0x95);

qGeoData::qGeoData() = default;
qGeoData::~qGeoData() = default;

MStatus qGeoData::readASCII(const MArgList&, unsigned int&) { return MStatus::kSuccess; }
MStatus qGeoData::readBinary(std::istream&, unsigned int) { return MStatus::kSuccess; }
MStatus qGeoData::writeASCII(std::ostream&) { return MStatus::kSuccess; }
MStatus qGeoData::writeBinary(std::ostream&) { return MStatus::kSuccess; }

void qGeoData::copy(const MPxData& other) {
  // The type test must precede the static_cast below, which checks nothing itself.
  if (other.typeId() != kTypeId || &other == this) return;
  const auto& o = static_cast<const qGeoData&>(other);
  changed = o.changed;
  // Both records now refer to the same builder, so a change made through one is seen through the
  // other.
  softBodyBuilder = o.softBodyBuilder;
  parentTissue = o.parentTissue;
  bone = o.bone;
  inputMesh = o.inputMesh;
  enable = o.enable;
  atStartFrame = o.atStartFrame;
  matrix = o.matrix;
  inverseMatrix = o.inverseMatrix;
  materialMaps = o.materialMaps;
  mode = o.mode;
}

// With no builder, as in a bone record, both this and hasCloth are false.
bool qGeoData::hasTissue() const { return softBodyBuilder && !softBodyBuilder->isCloth(); }
bool qGeoData::hasCloth() const { return softBodyBuilder && softBodyBuilder->isCloth(); }

void qGeoData::releaseBody() {
  softBodyBuilder.reset();
  bone.reset();
}

qGeoData* qGeoData::makeOutputCopy(const qGeoData& input, MObject& object, const char* nodeType, MStatus& s) {
  MFnPluginData fn;
  object = fn.create(kTypeId, &s);
  if (!s) {
    corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
        << "Error: creating MFnPluginData qGeoData: " << nodeType;
    return nullptr;
  }
  // The record belongs to the plugin data in object, so the returned pointer is good only while
  // that data lives.
  auto* output = dynamic_cast<qGeoData*>(fn.data(&s));
  if (!s || !output) {
    corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
        << "Error: casting MFnPluginData qGeoData: " << nodeType;
    // A failed cast can leave s at success; callers that test only s would then miss the null.
    if (s) s = MStatus::kFailure;
    return nullptr;
  }
  output->copy(input);
  return output;
}
