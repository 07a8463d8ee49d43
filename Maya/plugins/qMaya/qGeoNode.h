#pragma once
// The head of every simulated shape's node chain: reads the shape's neutral
// mesh and world matrix and the solver's parameter record, creates the body
// (a soft-body builder for a tissue or cloth, a bone for a bone) once, refreshes
// its mesh in simulation space at the start frame and emits the body's record
// on oGeo in every evaluation.

#include <memory>

#include <Eigen/Geometry>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

class qGeoData;
class qSolverParamsData;

namespace Orvane {
class TriMeshData;
}  // namespace Orvane

class qGeoNode : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qGeoNode; }
  static MStatus initialize();

  qGeoNode();
  ~qGeoNode() override;
  void postConstructor() override;
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  MStatus computeGeo(MDataBlock& block);
  MStatus readSolverParams(MDataBlock& block, qSolverParamsData*& params);
  MStatus prepareGeoDataCache(MDataBlock& block);
  /// World-space mesh into `world`, simulation-space mesh into `simulation`
  /// when given.
  MStatus extractSimulationMesh(MDataBlock& block, Orvane::TriMeshData& world, Orvane::TriMeshData* simulation);
  MStatus checkMeshQuality(const Orvane::TriMeshData& simulation);
  MStatus updateNeutralState(MDataBlock& block, bool& changed);
  MStatus updateBodyPositions(const Eigen::Affine3d& toSimulation, const Eigen::Affine3d& toWorld, bool& changed);
  MStatus writeOutput(MDataBlock& block, const qGeoData& record);

  /// The body's record, null until the first successful preparation.
  const qGeoData* cachedRecord() const { return geoDataCache; }

  static MObject ax_oGeo;
  static MObject ae_mode;
  static MObject ax_iSolverParams;
  static MObject am_iNeutralMesh;
  static MObject ax_iNeutralMatrix;
  static MObject ai_IDHi;
  static MObject ai_IDLo;

private:
  MString nodeName() const;
  MString plugName(const MObject& attribute) const;

  qGeoData* geoDataCache = nullptr;
  /// A bone's rest mesh, the object the bone keeps and the node rewrites.
  std::shared_ptr<Orvane::TriMeshData> boneMesh;
};
