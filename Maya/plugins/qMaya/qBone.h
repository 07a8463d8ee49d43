#pragma once
// The box-car node that makes a body record a bone: on every evaluation the
// contact settings, the enable flag and (when they moved) the animated points
// in simulation space go straight into the shared engine bone.

#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

class qBone : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qBone; }
  static MStatus initialize();

  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
  MPlug passThroughToOne(const MPlug& plug) const override;

  /// The animated mesh's points in world space, then through `worldToSimulation`.
  MStatus readAnimatedMesh(MDataBlock& block, const Eigen::Affine3d& worldToSimulation,
                           std::vector<Eigen::Vector3d>& positions);

  static MObject ax_iGeo;
  static MObject ax_oGeo;
  static MObject ab_enable;
  static MObject am_animatedMesh;
  static MObject ab_collisions;
  static MObject ab_collisionVolume;
  static MObject ab_hardContact;
  static MObject ad_contactStiffness;
  static MObject ae_contactStiffnessExp;
  static MObject ab_contactSliding;

private:
  bool iGeoConnected = false;
};
