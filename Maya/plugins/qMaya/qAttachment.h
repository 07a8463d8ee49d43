#pragma once
// The deformer that describes one attachment between the bodies on iGeo1
// (source) and iGeo2 (target): its two painted weight lists become the
// source weights and the target region. The builder is made on the first
// evaluation and whenever an end changes; the settings and maps reach it at
// the solver's start frame, the stiffness on every evaluation. The deform
// hook moves nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"
#include "Tavrin/AttachmentBuilder.h"

class qAttachment : public MPxDeformerNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qAttachment; }
  static MStatus initialize();

  /// The values read in one evaluation.
  struct Settings {
    Orvane::AttachmentBuilder::BodyRef source;
    Orvane::AttachmentBuilder::BodyRef target;
    std::vector<float> sourceWeights;
    std::vector<std::uint8_t> targetRegion;
    Orvane::AttachmentType type = Orvane::AttachmentType::FIXED;
    std::int32_t correspondence = 0;
    bool noOffset = false;
    float stiffness = 0.0f;
    bool isHard = false;
    std::uint64_t uniqueId = 0;
  };

  /// Makes the deformer's weight plugs not keyable.
  void postConstructor() override;
  MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  MStatus computeAttachment(MDataBlock& block);
  MStatus readInputGeos(MDataBlock& block, Settings& settings, bool& atStartFrame);
  MStatus clampSettings(Settings& settings);
  void updateChannelBox(const Settings& settings);
  static bool endsDiffer(const Settings& settings, const Orvane::AttachmentBuilder& builder);
  static bool settingsDiffer(const Settings& settings, const Orvane::AttachmentBuilder& builder);
  MStatus createBuilder(const Settings& settings);
  MStatus applySettings(const Settings& settings);
  MStatus updateDynamicAttachment(const Settings& settings);
  MStatus writeOutput(MDataBlock& block, const std::shared_ptr<Orvane::AttachmentBuilder>& builder, bool changed);

  /// A painted target weight as a region byte: rounded to the nearest, with
  /// values outside [0, 255] clamped and NaN taken as 0.
  static std::uint8_t regionByte(float weight);

  const std::shared_ptr<Orvane::AttachmentBuilder>& getBuilder() const { return builder; }

  static MObject ae_attachmentMode;
  static MObject af_stiffness;
  static MObject ae_stiffnessExp;
  static MObject ab_isHard;
  static MObject ab_maintainOffset;
  static MObject ae_correspondence;
  static MObject ab_show;
  static MObject ax_iGeo1;
  static MObject ax_iGeo2;
  static MObject ai_uniqueID;
  static MObject ax_oAttachment;

private:
  std::shared_ptr<Orvane::AttachmentBuilder> builder;
};
