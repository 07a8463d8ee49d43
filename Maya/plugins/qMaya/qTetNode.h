#pragma once
// The deformer that gives a tissue its tet mesh: meshes the body's neutral
// surface with the painted refinement weights, or takes a user tet mesh on
// iTet, keeps the result in iTet behind a hash of what it was made from, and
// hands a simulation-space copy to the body's builder. The shape's points are
// left as they are.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Core/TriMeshView.h"
#include "Maya/plugins/qMaya/MayaHaldenMeshUtils.h"
#include "Maya/qMayaUtils/MPxNodeBase.h"
#include "Tavrin/TetMeshRedGreen.h"

class qGeoData;

class TetMesh;

class qTetNode : public MPxDeformerNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qTetNode; }
  static MStatus initialize();

  struct Parameters {
    float tetSize = 10.0f;
    float surfaceRefinement = 1.0f;
    float refinementPropagation = 0.0f;
    int fillInterior = 1;
    std::vector<float> weights;
    int maxResolution = 150;
    bool operator==(const Parameters& other) const;
    bool operator!=(const Parameters& other) const { return !(*this == other); }
  };

  qTetNode();
  void postConstructor() override;
  MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MPlug passThroughToOne(const MPlug& plug) const override;
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  Parameters readParameters(MDataBlock& block);
  MStatus readDeformerWeights(MDataBlock& block, std::vector<float>& weights);
  MStatus writeParameters(MDataBlock& block, const Parameters& p);
  MStatus updateTetMesh(MDataBlock& block, qGeoData& geo, const Parameters& p);
  std::shared_ptr<::TetMesh> tetrahedralize(const Orvane::TriMeshView& surface, const std::vector<float>& weights,
                                                  const Orvane::TetMeshRedGreen::Parameters& options,
                                                  Orvane::TetMeshRedGreen::ResolutionCheck& report);
  MStatus storeTetMesh(MDataBlock& block, const ::TetMesh& mesh);
  MStatus readTetMesh(MDataBlock& block, const qGeoData& geo);
  MStatus writeOutputs(const MPlug& plug, MDataBlock& block, qGeoData& geo);
  static std::uint64_t meshingHash(const Orvane::TriMeshView& surface, const Parameters& p);
  void reportMeshingFailure();
  void resetTetMeshes();

  /// Meshing runs so far (tests count them).
  int meshingRuns() const { return meshingRuns_; }

  static MObject af_tetSize;
  static MObject af_surfaceRefinement;
  static MObject af_refinementPropagation;
  static MObject ae_fillInterior;
  static MObject ai_maxResolution;
  static MObject ai_cacheHash;
  static MObject am_iTet;
  static MObject ax_iGeo;
  static MObject am_oMesh;
  static MObject ax_oGeo;

private:
  MString plugName(const MObject& attribute) const;

  bool userTetMesh = false;
  Parameters lastParameters;
  std::vector<double> lastSurfacePositions;
  bool lastMeshingFailed = false;
  Orvane::TetMeshRedGreen::ResolutionCheck resolutionReport;
  std::shared_ptr<::TetMesh> tetMesh;
  std::shared_ptr<::TetMesh> simulationTetMesh;
  bool tetMeshHandedOver = false;
  /// A user tet mesh was disconnected and nothing has been meshed since: the
  /// stored hash no longer describes what iTet holds.
  bool userTetMeshDetached = false;
  Eigen::Matrix4d appliedTransform = Eigen::Matrix4d::Zero();
  int meshingRuns_ = 0;
};
