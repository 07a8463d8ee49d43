#pragma once
// The solver shape: holds one rig's creature builder and simulated world,
// gathers the body, attachment and fibre records on its inputs, builds the
// world at the start frame, restores stored frames or steps it substep by
// substep through nested evaluations of its own output, and publishes it on
// oSolved.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <maya/MBoundingBox.h>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MSelectionMask.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class qGeoData;
class qMuscleData;
class qSolverParamsData;

namespace Orvane {
class Bone;
class Creature;
class CreatureBuilder;
}  // namespace Orvane

class qSolver : public MPxSurfaceShape {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static const MString kDrawClassification;
  static const MString kDrawRegistrantId;
  static void* creator() { return new qSolver; }
  static MStatus initialize();

  qSolver();
  ~qSolver() override;

  void postConstructor() override;
  MStatus compute(const MPlug& plug, MDataBlock& block) override;
  MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  bool isBounded() const override { return true; }
  MBoundingBox boundingBox() const override;
  MSelectionMask getShapeSelectionMask() const override;

  /// The next persistent id of this solver's bodies and attachments (first
  /// 1); 0, with the counter unchanged, when a counter plug is missing.
  std::int64_t nextUniqueInteger();
  /// With a world, the next start frame builds a new one.
  MStatus invalidateCreatureBuilder();

  // Frame logic.
  MStatus computeSolved(MDataBlock& block);
  MStatus readSolverParams(MDataBlock& block, qSolverParamsData*& params);
  MStatus readCacheParams(MDataBlock& block, bool& caching);
  MStatus writeSolvedOutput(MDataBlock& block, const qSolverParamsData& params);

  // Building at the start frame.
  MStatus buildAtStartFrame(MDataBlock& block, const qSolverParamsData& params, bool caching);
  MStatus updateCreatureBuilder(MDataBlock& block);
  MStatus buildCreature(bool caching);
  void applyMaterialMaps(qGeoData& geo);
  MStatus gatherMuscleData(MDataBlock& block, std::vector<qMuscleData*>& records);
  MStatus updateMuscleParameters(MDataBlock& block);
  MStatus updateAttachmentParameters(MDataBlock& block);
  MStatus updateTissueParameters(MDataBlock& block);
  void storeBonePositions(const std::vector<std::shared_ptr<Orvane::Bone>>& bones);
  void setBonePositions(const std::vector<std::shared_ptr<Orvane::Bone>>& bones, double x);

  // Time advance.
  struct FrameRequest {
    double t, prevFrame, nextFrame, cachedBefore, cachedAtOrAfter, current;
    int substeps;
    double fps;
  };
  MStatus stepToTime(MDataBlock& block, const qSolverParamsData& params, bool caching);
  MStatus restoreState(double time, bool caching);
  MStatus readTimeSettings(double time, int& substeps, double& fps);
  MStatus advanceToTime(MDataBlock& block, const qSolverParamsData& params, const FrameRequest& request,
                        bool caching);
  MStatus runSubsteps(MDataBlock& block, const qSolverParamsData& params, double fLeft, double fMid, double fRight,
                      bool caching);
  MStatus stepOnce(MDataBlock& block, const qSolverParamsData& params, double dt, double target, bool caching);
  MStatus evaluateSolvedAt(double time);

  MString nodeName() const;
  const std::shared_ptr<Orvane::Creature>& getCreature() const { return creature; }
  const std::shared_ptr<Orvane::CreatureBuilder>& getCreatureBuilder() const { return creatureBuilder; }

  static MObject axa_iGeo;
  static MObject axa_iAttachment;
  static MObject axa_iMuscle;
  static MObject ab_collisionDetection;
  static MObject ad_collisionPointSpacing;
  static MObject ae_integrator;
  static MObject ai_maxNewtonIterations;
  static MObject ai_substeps;
  static MObject ad_framesPerSecond;
  static MObject ad_stiffnessDamping;
  static MObject ad_massDamping;
  static MObject ac_gravity;
  static MObject ad_gravityX;
  static MObject ad_gravityY;
  static MObject ad_gravityZ;
  static MObject ax_iSolverParams;
  static MObject ax_iCacheParams;
  static MObject ab_showBones;
  static MObject ab_showVolumes;
  static MObject ae_showAttachments;
  static MObject ae_showCollisions;
  static MObject ae_showMaterials;
  static MObject ab_showMuscleFibers;
  static MObject ab_showAxes;
  static MObject acr_attachmentColorRamp;
  static MObject acr_collisionColorRamp;
  static MObject acr_materialColorRamp;
  static MObject ax_oSolved;
  static MObject am_oCache;
  static MObject ai_uniqueIntegerHi;
  static MObject ai_uniqueIntegerLo;

  bool cacheInputConnected = false;
  bool cachingEnabled = false;
  bool forceRefresh = false;
  double lastInstabilityTime;
  // The substeps and fps of the frame whose substeps are being evaluated, for
  // the nested evaluations of that frame; frame is NaN outside them.
  struct TimeSettings {
    double frame;
    int substeps;
    double fps;
  };
  TimeSettings substepFrameSettings{std::numeric_limits<double>::quiet_NaN(), 1, 24.0};
  Eigen::Affine3d matrix;
  Eigen::Affine3d inverseMatrix;
  std::shared_ptr<Orvane::CreatureBuilder> creatureBuilder;
  std::shared_ptr<Orvane::Creature> creature;
  std::vector<std::vector<Eigen::Vector3d>> bonePositions;
  std::vector<std::vector<Eigen::Vector3d>> previousBonePositions;
};
