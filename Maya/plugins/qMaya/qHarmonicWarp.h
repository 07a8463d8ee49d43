/*
 * Binds the tet mesh warp of qInternalWarp to one concrete node type by supplying its attributes.
 * The base code reaches its plugs through the virtual accessors, so the handles returned here must
 * be the ones initialize creates. Meshing and solving are inherited; this class adds the matrix
 * path and its own deform step.
 */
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
  // Maya may evaluate several of these nodes at once on different threads, so working state
  // belongs in instance members; the statics here are the name, the id and the attribute handles.
  SchedulingType schedulingType() const override { return MPxNode::kParallel; }
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  MStatus deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                     unsigned int multiIndex) override;
  MStatus setDrawData(MDataBlock& block) override;

  // The handles are static, so a const accessor can return a mutable reference to them.
  MObject& sourceMeshAttribute() const override { return am_sourceMesh; }
  MObject& targetMeshAttribute() const override { return am_targetMesh; }
  MObject& recomputeAttribute() const override { return ab_recompute; }
  MObject& drawDataAttribute() const override { return ax_oDraw; }
  MObject& tetMeshAttribute() const override { return am_tetMesh; }
  MObject& maxResolutionAttribute() const override { return ai_maxResolution; }
  MObject& surfacePenaltyAttribute() const override { return ad_surfacePenalty; }
  MObject& showTetMeshAttribute() const override { return ab_showTetMesh; }
  MObject& tetSizeAttribute() const override { return ad_tetSize; }
  MObject& cacheHashAttribute() const override { return ai_cacheHash; }

  bool isWarpFunctionInput(const MObject& a) const override {
    // True for the inputs that shape the tet mesh or the solve. The envelope and recompute are
    // left out because they decide whether the warp is applied, not what it is.
    return a == am_sourceMesh || a == am_targetMesh || a == ad_tetSize || a == ai_maxResolution ||
           a == ad_surfacePenalty;
  }
  bool isDisplaySetting(const MObject& a) const override { return a == ab_showTetMesh; }
  const char* warpDescription() const override { return "Harmonic warp"; }
  MStatus computeOutputTransform(unsigned int index, MDataBlock& block);

  static MObject am_sourceMesh;
  static MObject am_targetMesh;
  static MObject ab_recompute;
  static MObject ax_oDraw;
  static MObject axa_inputTransforms;
  static MObject axa_outputTransforms;
  static MObject am_tetMesh;
  static MObject ai_cacheHash;
  static MObject ad_tetSize;
  static MObject ai_maxResolution;
  static MObject ad_surfacePenalty;
  static MObject ab_showTetMesh;
};
