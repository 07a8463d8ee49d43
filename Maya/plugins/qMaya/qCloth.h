#pragma once
// The box-car node that makes a soft-body record a cloth: at the start frame
// the enable flag, the cloth material, the collision mesh and settings and
// the dummy tet mesh (one tet per triangle) reach the shared builder; on
// every evaluation the collision settings, inertial damping, envelopes and
// force-field transforms reach the cloth built last. Maya force fields
// arrive through adaptors on `fields`.

#include <memory>

#include <Eigen/Geometry>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

class TetMesh;
namespace Orvane {
class SoftBodyBuilder;
}  // namespace Orvane
class qGeoData;

class qCloth : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qCloth; }
  static MStatus initialize();

  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MPlug passThroughToOne(const MPlug& plug) const override;

  /// The dummy tet mesh of the record's world-space neutral mesh, and a copy of it.
  void rebuildTetMeshes(const qGeoData& record);
  /// Maps the copy into simulation space when S^-1 changed and hands it to the builder.
  void updateSimulationTetMesh(const qGeoData& record);
  /// The Maya fields on `fields` become the builder's force fields at S and
  /// S^-1 of the record.
  MStatus setExternalForceFields(const qGeoData& record, Orvane::SoftBodyBuilder& builder);

  static MObject ab_enable;
  static MObject ae_material;
  static MObject ae_bendRestAngle;
  static MObject ad_restScaleEnvelope;
  static MObject ad_pressureEnvelope;
  static MObject ad_surfaceTensionEnvelope;
  static MObject ad_inertialDamping;
  static MObject ab_collisions;
  static MObject ab_selfCollisions;
  static MObject am_collisionMesh;
  static MObject amsg_collisionShape;
  static MObject ab_hardContact;
  static MObject ad_contactStiffness;
  static MObject ae_contactStiffnessExp;
  static MObject ab_contactSliding;
  static MObject ax_iGeo;
  static MObject ax_oGeo;
  static MObject ax_fields;

private:
  bool iGeoConnected = false;
  std::shared_ptr<TetMesh> restTetMesh;
  std::shared_ptr<TetMesh> simulationTetMesh;
  Eigen::Matrix4d lastTransform = Eigen::Matrix4d::Zero();
};
