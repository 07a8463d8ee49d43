#pragma once
// The base of weighted deformers: weightList[]{weights[]}, 1.0 where unset.

#include <maya/MPxGeometryFilter.h>
#include <maya/MTypes.h>

class MPxDeformerNode : public MPxGeometryFilter {
public:
  MPxDeformerNode();
  virtual ~MPxDeformerNode();
  MPxNode::Type type() const override;
  float weightValue(MDataBlock& block, unsigned int multiIndex, unsigned int wtIndex);
  MStatus setUseExistingConnectionWhenSetEditing(bool state);

  static MObject weightList;
  static MObject weights;
};
