#pragma once
// The base of weighted deformers: weightList[]{weights[]}, 1.0 where unset.

#include <maya/MPxGeometryFilter.h>
#include <maya/MTypes.h>

class MPxDeformerNode : public MPxGeometryFilter {
public:
  MPxDeformerNode();
  virtual ~MPxDeformerNode();
  MPxNode::Type type() const override;
  float weightValue(MDataBlock& block, unsigned int multiIndex, unsigned int wtIndex) {
    if (multiIndex == fWeightIndex && wtIndex < fWeightCount) return fWeights ? fWeights[wtIndex] : 1.0f;
    return slowWeightValue(block, multiIndex, wtIndex);
  }
  MStatus setUseExistingConnectionWhenSetEditing(bool state);

  static MObject weightList;
  static MObject weights;

private:
  friend struct mstandin::Access;
  float slowWeightValue(MDataBlock& block, unsigned int multiIndex, unsigned int wtIndex);
  // While deform runs for geometry fWeightIndex: the weights of its first
  // fWeightCount points (null: all 1.0). fWeightIndex is ~0u otherwise.
  const float* fWeights;
  unsigned int fWeightCount;
  unsigned int fWeightIndex;
};
