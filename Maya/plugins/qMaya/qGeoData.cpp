#include "Maya/plugins/qMaya/qGeoData.h"

#include "Core/TriMeshView.h"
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
  if (other.typeId() != kTypeId || &other == this) return;
  const auto& o = static_cast<const qGeoData&>(other);
  changed = o.changed;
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

bool qGeoData::hasTissue() const { return softBodyBuilder && !softBodyBuilder->isCloth(); }
bool qGeoData::hasCloth() const { return softBodyBuilder && softBodyBuilder->isCloth(); }

void qGeoData::releaseBody() {
  softBodyBuilder.reset();
  bone.reset();
}
