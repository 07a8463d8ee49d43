#pragma once
// The record that carries one body down its node chain: shared pointers to
// the body's description (a soft-body builder or a bone), shallow-copied from
// node to node, with the frame flags and the solver's matrices. Never stored.

#include <memory>

#include <Eigen/Geometry>
#include <maya/MObject.h>
#include <maya/MPxData.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/qMaterialMaps.h"

namespace Orvane {
class Bone;
class SoftBodyBuilder;
class TriMeshData;
}  // namespace Orvane

enum GeoDataMode : int { kGeoTissue = 0, kGeoBone = 1, kGeoCloth = 2 };

class qGeoData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qGeoData; }

  qGeoData();
  ~qGeoData() override;
  MStatus readASCII(const MArgList& args, unsigned int& endOfTheLastParsedElement) override;
  MStatus readBinary(std::istream& in, unsigned int length) override;
  MStatus writeASCII(std::ostream& out) override;
  MStatus writeBinary(std::ostream& out) override;
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  bool hasTissue() const;
  bool hasCloth() const;
  /// Drops this record's references to its body; nothing else changes.
  void releaseBody();
  /// A new record in `object` holding a copy of `input`, for a chain node
  /// named by `nodeType` to publish; null with the error logged on failure.
  static qGeoData* makeOutputCopy(const qGeoData& input, MObject& object, const char* nodeType, MStatus& s);

  bool changed = false;
  std::shared_ptr<Orvane::SoftBodyBuilder> softBodyBuilder;
  std::weak_ptr<Orvane::SoftBodyBuilder> parentTissue;
  std::shared_ptr<Orvane::Bone> bone;
  std::shared_ptr<Orvane::TriMeshData> inputMesh;
  bool enable = true;
  bool atStartFrame = false;
  Eigen::Affine3d matrix = Eigen::Affine3d::Identity();
  Eigen::Affine3d inverseMatrix = Eigen::Affine3d::Identity();
  std::weak_ptr<qMaterialMaps> materialMaps;
  int mode = kGeoBone;
};
