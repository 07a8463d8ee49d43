#pragma once
// The transform under a solver's transform that shows the solver's cached
// frame range and hands the caching switch to the solver as the record on
// oCacheParams (connected to the solver's iCacheParams).

#include <maya/MObject.h>
#include <maya/MPlugArray.h>
#include <maya/MPxTransform.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/qCacheParamsData.h"

class qCacheTransformNode : public MPxTransform {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qCacheTransformNode; }
  static MStatus initialize();

  void postConstructor() override;
  MStatus compute(const MPlug& plug, MDataBlock& block) override;
  MStatus setDependentsDirty(const MPlug& plug, MPlugArray& affected) override;

  static MObject ab_cache;
  static MObject ad_startFrame;
  static MObject ad_endFrame;
  static MObject ax_oCacheParams;

  // Read by tests.
  const qCacheParamsData& parameters() const { return params; }

private:
  /// The switch last read; copied into every new output record.
  qCacheParamsData params;
};
