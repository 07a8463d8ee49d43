#pragma once
// The transform above every solver: turns the enable switch, the scene time,
// the start frame and its own matrix into the parameter record on
// oSolverParams, which the solver and every geometry node of the rig read.

#include <maya/MObject.h>
#include <maya/MPlugArray.h>
#include <maya/MPxTransform.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/qSolverParamsData.h"

class qSolverTransformNode : public MPxTransform {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qSolverTransformNode; }
  static MStatus initialize();

  MStatus compute(const MPlug& plug, MDataBlock& block) override;
  MStatus setDependentsDirty(const MPlug& plug, MPlugArray& affected) override;

  static MObject ab_enable;
  static MObject at_iTime;
  static MObject ad_startFrame;
  static MObject ax_oSolverParams;

  // Read by tests.
  const qSolverParamsData& parameters() const { return params; }

private:
  MString nodeName() const;

  /// The last values read; a failed compute keeps what it overwrote so far.
  qSolverParamsData params;
};
