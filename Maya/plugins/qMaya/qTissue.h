#pragma once
// The box-car node that makes a soft-body record a tissue: material model,
// envelopes, inertial damping, collisions, collision mesh, sub-tissue
// parent and force fields reach the shared builder at the start frame (and a built body in
// every evaluation); the builder's build intermediates live in the scene in
// serializedCache.

#include <memory>
#include <vector>

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

namespace Orvane {
class SoftBodyBuilder;
}  // namespace Orvane
class qGeoData;

class qTissue : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qTissue; }
  static MStatus initialize();

  struct Material {
    int engineType;
    int enumValue;
    float rampPosition;
    bool showCompressionResistance;
    bool showTransverseAnisotropy;
  };
  static const Material kMaterials[4];
  /// The first row with that value; "bad material type %i" and an
  /// invalid-argument error when none has it.
  static const Material& findMaterialByEnumValue(int value);
  static const Material& findMaterialByEngineType(int type);

  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MPlug passThroughToOne(const MPlug& plug) const override;
  bool setInternalValueImpl(const MPlug& plug, const MDataHandle& handle) override;
  bool getInternalValueImpl(const MPlug& plug, MDataHandle& handle) override;

  MStatus computeGeo(MDataBlock& block);
  MStatus computeChildTissue(MDataBlock& block);
  /// The Maya fields on `fields` become the builder's force fields at S and
  /// S^-1 of `record`; a duplicate is skipped with a warning.
  MStatus setExternalForceFields(const qGeoData& record, Orvane::SoftBodyBuilder& builder);
  bool setSerializedCache(const MDataHandle& handle);
  bool getSerializedCache(const MPlug& plug, MDataHandle& handle);

  const std::shared_ptr<Orvane::SoftBodyBuilder>& builder() const { return tissueBuilder; }
  const std::vector<char>& pending() const { return pendingCache; }

  static MObject ab_enable;
  static MObject ae_material;
  static MObject ad_compressionResistance;
  static MObject ad_transverseAnisotropy;
  static MObject ad_inertialDamping;
  static MObject ad_restScaleEnvelope;
  static MObject ad_pressureEnvelope;
  static MObject ad_surfaceTensionEnvelope;
  static MObject ab_collisions;
  static MObject ab_collisionVolume;
  static MObject ab_selfCollisions;
  static MObject am_collisionMesh;
  static MObject amsg_collisionShape;
  static MObject ab_hardContact;
  static MObject ad_contactStiffness;
  static MObject ae_contactStiffnessExp;
  static MObject ab_contactSliding;
  static MObject ax_oChildTissue;
  static MObject ax_iParentTissue;
  static MObject ax_iGeo;
  static MObject ax_oGeo;
  static MObject ax_serializedCache;
  static MObject ax_fields;

private:
  MString nodeName() const { return name(); }

  bool iGeoConnected = false;
  std::vector<char> pendingCache;
  std::shared_ptr<Orvane::SoftBodyBuilder> tissueBuilder;
};
