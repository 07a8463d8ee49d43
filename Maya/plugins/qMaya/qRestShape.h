#pragma once
// The deformer that gives a tissue sculpted rest shapes: a car of the
// tissue's node train that passes the body record through unchanged and, as
// a side effect of computing oGeo, hands its target meshes, their weights and
// the surface penalty to the rest-shape solver of the tissue last built from
// that record. Moves no points.

#include <unordered_set>

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MEvaluationNode.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

class qRestShape : public MPxDeformerNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qRestShape; }
  static MStatus initialize();

  qRestShape();
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  MPlug passThroughToOne(const MPlug& plug) const override;
  MStatus setDependentsDirty(const MPlug& plug, MPlugArray& affected) override;
  MStatus preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) override;

  /// surfacePenalty x 10^surfacePenaltyExp in single precision; 1 (with a
  /// logged error) when surfacePenalty is not above 0.
  float readSurfacePenalty(MDataBlock& block, MStatus* status = nullptr);
  /// A dirtied target element (or the whole array) is read again at the next
  /// compute.
  void forgetTarget(const MPlug& plug);

  /// Logical indices of the targets handed to the solver and not dirtied since.
  const std::unordered_set<int>& getLoadedTargets() const { return loadedTargets; }

  static MObject ax_iGeo;
  static MObject ax_oGeo;
  static MObject af_surfacePenalty;
  static MObject ae_surfacePenaltyExp;
  static MObject ata_target;
  static MObject ada_targetWeight;

private:
  std::unordered_set<int> loadedTargets;
};
