#pragma once
// The harmonic cage warp: deforms meshes and curves through the harmonic
// warp of a tet mesh filling the source cage, and carries the transforms
// stored in inputTransforms onto outputTransforms (joints and locators keep
// their shape and follow the cage).

#include <maya/MDGContext.h>
#include <maya/MEvaluationNode.h>
#include <maya/MPlugArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/qInternalWarp.h"

class qHarmonicWarp : public qInternalWarp {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qHarmonicWarp; }
  static MStatus initialize();

  ~qHarmonicWarp() override;
  SchedulingType schedulingType() const override { return MPxNode::kParallel; }
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  MStatus deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                     unsigned int multiIndex) override;
  MStatus setDrawData(MDataBlock& block) override;

  MObject sourceMeshAttribute() const override { return sourceMesh; }
  MObject targetMeshAttribute() const override { return targetMesh; }
  MObject recomputeAttribute() const override { return recompute; }
  MObject drawDataAttribute() const override { return oDraw; }
  MObject tetMeshAttribute() const override { return tetMesh_; }
  MObject maxResolutionAttribute() const override { return maxResolution; }
  MObject surfacePenaltyAttribute() const override { return surfacePenalty; }
  MObject showTetMeshAttribute() const override { return showTetMesh; }
  MObject tetSizeAttribute() const override { return tetSize; }
  MObject cacheHashAttribute() const override { return cacheHash; }

  bool isWarpFunctionInput(const MObject& a) const override {
    return a == sourceMesh || a == targetMesh || a == tetSize || a == maxResolution || a == surfacePenalty;
  }
  bool isDisplaySetting(const MObject& a) const override { return a == showTetMesh; }
  const char* warpDescription() const override { return "Harmonic warp"; }
  MStatus computeOutputTransform(unsigned int index, MDataBlock& block);

  static MObject sourceMesh;
  static MObject targetMesh;
  static MObject recompute;
  static MObject oDraw;
  static MObject inputTransforms;
  static MObject outputTransforms;
  static MObject tetMesh_;
  static MObject cacheHash;
  static MObject tetSize;
  static MObject maxResolution;
  static MObject surfacePenalty;
  static MObject showTetMesh;
};
