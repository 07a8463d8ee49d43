#pragma once
// The deformer that gives a tissue or a cloth its material: its sixteen
// settings become eleven per-vertex values, laid over the maps of the material
// node before it in the chain in proportion to the painted weights times the
// envelope (the first node of a chain covers the whole body). The maps are
// rebuilt only at the start frame and only when something they depend on
// changed; the records down the chain refer to them weakly. The shape's
// points are left as they are.

#include <array>
#include <memory>
#include <vector>

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/qMaterialMaps.h"
#include "Maya/qMayaUtils/MPxNodeBase.h"

class qMaterial : public MPxDeformerNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qMaterial; }
  static MStatus initialize();

  using Values = std::array<double, Orvane::kNumMaterialProperties>;

  qMaterial();
  ~qMaterial() override;
  void postConstructor() override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MPlug passThroughToOne(const MPlug& plug) const override;
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  MStatus applyMaterial(MDataBlock& block);
  /// map[i] = (1 - w[i]) map[i] + w[i] value, in single precision.
  static void blendMap(const std::vector<float>& weights, std::vector<float>& map, float value);
  /// The tissue group and the cloth group of settings, made not keyable and
  /// hidden from the channel box.
  static MStatus hideClothAttributes(const MObject& node);
  static MStatus hideTissueAttributes(const MObject& node);

  const std::shared_ptr<qMaterialMaps>& materialMaps() const { return maps; }
  /// Rebuilds of the maps so far (tests count them).
  int rebuilds() const { return rebuilds_; }

  static MObject ad_youngsModulus;
  static MObject ae_youngsModulusExp;
  static MObject ad_poissonsRatio;
  static MObject ad_volumeConservation;
  static MObject ae_volumeConservationExp;
  static MObject ad_massDensity;
  static MObject ad_tensileStiffness;
  static MObject ae_tensileStiffnessExp;
  static MObject ad_shearStiffness;
  static MObject ae_shearStiffnessExp;
  static MObject ad_bendStiffness;
  static MObject ae_bendStiffnessExp;
  static MObject ad_clothMassDensity;
  static MObject ad_restScale;
  static MObject ad_pressure;
  static MObject ad_surfaceTension;
  static MObject ax_iGeo;
  static MObject ax_oGeo;

private:
  /// The painted weights of the first n points, n = out.size().
  void readWeights(MDataBlock& block, std::vector<float>& out);
  /// The maps from the upstream ones (or the builder's defaults) blended
  /// with the values, and lastUpstreamMaps a copy of the upstream ones.
  void rebuildMaps(const std::vector<float>& vertexWeights, const qMaterialMaps* upstream, const Values& values,
                   const Orvane::SoftBodyBuilder& builder);
  MStatus readValues(MDataBlock& block, bool biharmonic, Values& values);

  std::vector<float> lastWeights;
  qMaterialMaps lastUpstreamMaps;
  Values lastValues;
  std::shared_ptr<qMaterialMaps> maps;
  int rebuilds_ = 0;
};
