#pragma once
// The cage warp for skeleton meshes: each deformed mesh (a bone) is carried
// by the harmonic warp of the cages, but kept close to rigid. Painted
// landmark regions on a bone become frames that follow the warp with the
// bone's best-fit rotation; a coarse tet mesh per bone, skinned by those
// frames through bounded biharmonic weights, moves the bone's vertices. The
// bone tet meshes are kept in the scene behind a hash of the bone and the
// resolution, so a reopened scene does not mesh again.

#include <map>
#include <memory>
#include <set>
#include <vector>

#include <Eigen/Core>
#include <maya/MDGContext.h>
#include <maya/MEvaluationNode.h>
#include <maya/MPlugArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Core/TriMeshView.h"
#include "Maya/plugins/qMaya/qInternalWarp.h"
#include "Tulvard/BoneWarp.h"

// The class carries a suffix because the engine's per-bone records live in
// the namespace of the node's type name.
class qBoneWarpNode : public qInternalWarp {
 public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qBoneWarpNode; }
  static MStatus initialize();

  ~qBoneWarpNode() override;
  MStatus setDependentsDirty(const MPlug& plug, MPlugArray& plugArray) override;
  MStatus preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) override;
  SchedulingType schedulingType() const override { return MPxNode::kParallel; }
  MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                     unsigned int multiIndex) override;
  MStatus setDrawData(MDataBlock& block) override;

  MObject& sourceMeshAttribute() const override { return am_sourceMesh; }
  MObject& targetMeshAttribute() const override { return am_targetMesh; }
  MObject& recomputeAttribute() const override { return ab_recompute; }
  MObject& drawDataAttribute() const override { return ax_oDraw; }
  bool isIndexClean(unsigned int multiIndex) const override;
  MObject& tetMeshAttribute() const override { return am_tetMesh; }
  MObject& maxResolutionAttribute() const override { return ai_maxResolution; }
  MObject& surfacePenaltyAttribute() const override { return ad_surfacePenalty; }
  MObject& showTetMeshAttribute() const override { return ab_showTetMesh; }
  MObject& tetSizeAttribute() const override { return ad_tetSize; }
  MObject& cacheHashAttribute() const override { return ai_cacheHash; }

  bool isWarpFunctionInput(const MObject& a) const override {
    return a == am_sourceMesh || a == am_targetMesh || a == ad_tetSize || a == ai_maxResolution ||
           a == ad_surfacePenalty;
  }
  bool isDisplaySetting(const MObject& a) const override {
    return a == ab_showTetMesh || a == ab_showBoneTetMesh || a == ab_showLandmarks;
  }
  const char* warpDescription() const override { return "Bone warp"; }
  /// Marks what a dirtied plug makes stale (see the dirty table in the
  /// implementation).
  MStatus notifyPlugDirtied(const MPlug& plug);

  // Read by tests.
  const std::map<unsigned int, std::vector<Eigen::Matrix4d>>& landmarkFrames() const { return landmarkFramesByIndex; }
  const std::map<unsigned int, std::vector<Eigen::Vector3d>>& landmarks() const { return landmarksByIndex; }
  const std::map<unsigned int, std::shared_ptr<::TetMesh>>& boneTetMeshes() const { return boneTetMeshByIndex; }
  const std::map<unsigned int, std::vector<Eigen::Vector3d>>& boneTetPositions() const {
    return boneTetPositionsByIndex;
  }

  static MObject am_sourceMesh;
  static MObject am_targetMesh;
  static MObject ab_recompute;
  static MObject ax_oDraw;
  static MObject am_tetMesh;
  static MObject ai_cacheHash;
  static MObject ad_tetSize;
  static MObject ai_maxResolution;
  static MObject ad_surfacePenalty;
  static MObject ab_showTetMesh;
  static MObject afa_landmarks;
  static MObject aca_landmarkList;
  static MObject ai_boneTetMeshResolution;
  static MObject ai_maxIterations;
  static MObject ab_showBoneTetMesh;
  static MObject ab_showLandmarks;
  static MObject amha_boneTetMeshes;
  static MObject ai2a_boneCacheHashes;

 private:
  MStatus readInputMesh(unsigned int index, MDataBlock& block, Orvane::TriMeshData& mesh,
                        std::uint64_t* hash = nullptr);
  std::vector<Eigen::Vector3d> computeLandmarks(unsigned int index, MDataBlock& block, MStatus& status);
  MStatus buildBoneDeformerTetMesh(unsigned int index, MDataBlock& block, int resolution);
  MStatus buildBoneShapeDeformer(unsigned int index, MDataBlock& block, int iterations);
  MStatus buildBoneTetMeshAndDeformerIfNeeded(unsigned int index, MDataBlock& block);
  MStatus updateBoneFit(unsigned int index, MDataBlock& block);
  /// The logical index of the per-geometry element (of input, weightList or
  /// landmarkList) that the plug lies under.
  static int geometryIndexOfPlug(const MPlug& plug);
  /// A ready deformer built from as many landmarks as the bone has now.
  bool hasUsableShapeDeformer(unsigned int index) const;

  std::set<unsigned int> dirtyTetMeshIndices;
  std::set<unsigned int> dirtyInputMeshIndices;
  std::set<unsigned int> dirtyShapeDeformerIndices;
  std::map<unsigned int, int> boneTetMeshResolutionByIndex;
  std::map<unsigned int, std::shared_ptr<::TetMesh>> boneTetMeshByIndex;
  std::map<unsigned int, std::vector<Eigen::Vector3d>> boneTetPositionsByIndex;
  std::map<unsigned int, std::vector<Eigen::Vector3i>> boneTetTrianglesByIndex;
  std::map<unsigned int, qBoneWarp::BoneShapeDeformer> shapeDeformerByIndex;
  std::map<unsigned int, std::vector<Eigen::Vector3d>> landmarksByIndex;
  std::map<unsigned int, std::vector<Eigen::Matrix4d>> landmarkFramesByIndex;
  std::map<unsigned int, double> boneDiagonalByIndex;
};
