/*
 * Implements a Maya node in the middle of a geometry chain: it takes a qGeoData record on iGeo,
 * applies cloth settings to the soft body builder and passes a record on through oGeo. computeImpl
 * works in two stages. At the start frame it sets up the builder: enabled state, material,
 * collision mesh, tet meshes and force fields. On every successful evaluation it also pushes the
 * live settings into the soft body, if there is one. The connection callbacks maintain
 * iGeoConnected, without which computeImpl declines to compute.
 */
#include "Maya/plugins/qMaya/qCloth.h"

#include <cmath>

#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>

#include "Core/corelog.h"
#include "Halden/tetMesh.h"
#include "Maya/plugins/qMaya/MayaExternalForceField.h"
#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Cloth.h"
#include "Tavrin/ClothBuild.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qCloth::kTypeName("qCloth");
const MTypeId qCloth::kTypeId(0x123B, 0xA4);

MObject qCloth::ab_enable;
MObject qCloth::ae_material;
MObject qCloth::ae_bendRestAngle;
MObject qCloth::ad_restScaleEnvelope;
MObject qCloth::ad_pressureEnvelope;
MObject qCloth::ad_surfaceTensionEnvelope;
MObject qCloth::ad_inertialDamping;
MObject qCloth::ab_collisions;
MObject qCloth::ab_selfCollisions;
MObject qCloth::am_collisionMesh;
MObject qCloth::amsg_collisionShape;
MObject qCloth::ab_hardContact;
MObject qCloth::ad_contactStiffness;
MObject qCloth::ae_contactStiffnessExp;
MObject qCloth::ab_contactSliding;
MObject qCloth::ax_iGeo;
MObject qCloth::ax_oGeo;
MObject qCloth::ax_fields;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {

// Compares exactly, with no tolerance, so that computeImpl updates the builder and raises changed
// only when a setting differs. A parameter that computeImpl starts to fill in must be added here
// too, or an edit to it alone would not reach the builder.
bool sameMaterial(const Orvane::SoftBodyMaterialParameters& a, const Orvane::SoftBodyMaterialParameters& b) {
  return a.materialType == b.materialType && a.compressionResistanceEnabled == b.compressionResistanceEnabled &&
         a.compressionResistance == b.compressionResistance && a.transverseAnisotropy == b.transverseAnisotropy &&
         a.bendRestAngleFromMesh == b.bendRestAngleFromMesh && a.restScaleEnvelope == b.restScaleEnvelope &&
         a.pressureEnvelope == b.pressureEnvelope && a.surfaceTensionEnvelope == b.surfaceTensionEnvelope;
}

}  // namespace

MStatus qCloth::initialize() {
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;
  MFnMessageAttribute m;

  ab_enable = n.create("enable", "enb", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setConnectable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_enable);

  ae_material = e.create("material", "mT", 0, &QSTATUS.status);
  QSTATUS = e.addField("BaraffWitkinOrvane", 0);
  QSTATUS = e.setChannelBox(true);
  QSTATUS = addAttribute(ae_material);

  ae_bendRestAngle = e.create("bendRestAngle", "bRA", 0, &QSTATUS.status);
  QSTATUS = e.addField("mesh", 0);
  QSTATUS = e.addField("zero", 1);
  QSTATUS = e.setChannelBox(true);
  QSTATUS = addAttribute(ae_bendRestAngle);

  // These settings differ only in name, type and default, so one loop creates them. Boolean
  // defaults are given as doubles too: 1.0 is on, 0.0 is off.
  const struct {
    MObject* attribute;
    const char* longName;
    const char* shortName;
    MFnNumericData::Type type;
    double value;
  } keyable[] = {
      {&ad_restScaleEnvelope, "restScaleEnvelope", "rSE", MFnNumericData::kDouble, 1.0},
      {&ad_pressureEnvelope, "pressureEnvelope", "pE", MFnNumericData::kDouble, 1.0},
      {&ad_surfaceTensionEnvelope, "surfaceTensionEnvelope", "sTE", MFnNumericData::kDouble, 1.0},
      {&ad_inertialDamping, "inertialDamping", "iD", MFnNumericData::kDouble, 0.0},
      {&ab_collisions, "collisions", "eC", MFnNumericData::kBoolean, 1.0},
      {&ab_selfCollisions, "selfCollisions", "eSC", MFnNumericData::kBoolean, 0.0},
  };
  for (const auto& k : keyable) {
    *k.attribute = n.create(k.longName, k.shortName, k.type, k.value, &QSTATUS.status);
    QSTATUS = n.setKeyable(true);
    // computeImpl clamps to the same range of 0 to 1 when it reads the value, so change both
    // together.
    if (k.attribute == &ad_inertialDamping) {
      QSTATUS = n.setMin(0.0);
      QSTATUS = n.setMax(1.0);
    }
    QSTATUS = addAttribute(*k.attribute);
  }

  am_collisionMesh = t.create("collisionMesh", "cM", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setHidden(true);
  // A disconnected mesh must not linger as data: the next start frame clears it.
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(am_collisionMesh);

  amsg_collisionShape = m.create("collisionShape", "cS", &QSTATUS.status);
  QSTATUS = addAttribute(amsg_collisionShape);

  ab_hardContact = n.create("hardContact", "hC", MFnNumericData::kBoolean, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setHidden(true);
  QSTATUS = addAttribute(ab_hardContact);

  // 1e5 split into a mantissa in [1, 10) and its power of ten.
  ad_contactStiffness = n.create("contactStiffness", "cSt", MFnNumericData::kDouble, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  // Only the lower bound is enforced, so 25 with exponent 4 gives the same 250000 as 2.5 with
  // exponent 5.
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(ad_contactStiffness);

  ae_contactStiffnessExp = e.create("contactStiffnessExp", "csE", 5, &QSTATUS.status);
  QSTATUS = e.setKeyable(true);
  QSTATUS = qMaya::addExponentEnumFields(e, false);
  QSTATUS = addAttribute(ae_contactStiffnessExp);

  ab_contactSliding = n.create("contactSliding", "cSl", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_contactSliding);

  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  // Not saved with the scene, since the record comes from the connected node; the reset on
  // disconnect drops the old record.
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iGeo);

  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oGeo);

  ax_fields = t.create("fields", "fs", qFieldData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setArray(true);
  QSTATUS = addAttribute(ax_fields);

  // An input missing from this list would not dirty oGeo, and an edit to it would go unseen until
  // something else forced an evaluation.
  QSTATUS = qMaya::attributeAffectsAll({ab_enable, ae_material, ae_bendRestAngle, ad_inertialDamping,
                                        ad_restScaleEnvelope, ad_pressureEnvelope, ad_surfaceTensionEnvelope,
                                        ab_collisions, ab_selfCollisions, am_collisionMesh, ab_hardContact,
                                        ad_contactStiffness, ae_contactStiffnessExp, ab_contactSliding, ax_iGeo,
                                        ax_fields},
                                       {ax_oGeo});
  return MStatus::kSuccess;
}

// Records that iGeo has a source, which computeImpl requires. Returning kUnknownParameter tells
// Maya to carry on with its own handling of the connection.
MStatus qCloth::connectionMade(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo) iGeoConnected = true;
  return MStatus::kUnknownParameter;
}

MStatus qCloth::connectionBroken(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo) iGeoConnected = false;
  return MStatus::kUnknownParameter;
}

// Pairs iGeo with oGeo in both directions, so Maya can treat the geometry as running straight
// through the node. Other plugs have no partner and give a null plug.
MPlug qCloth::passThroughToOne(const MPlug& plug) const {
  if (plug == ax_iGeo) return MPlug(thisMObject(), ax_oGeo);
  if (plug == ax_oGeo) return MPlug(thisMObject(), ax_iGeo);
  return MPlug();
}

// Builds the rest mesh from the record's input mesh and makes the simulation mesh a separate copy
// of it, so moving one leaves the other alone. The caller must have checked that inputMesh is set,
// because it is dereferenced here.
void qCloth::rebuildTetMeshes(const qGeoData& record) {
  restTetMesh.reset();
  simulationTetMesh.reset();
  // A zero matrix equals no real transform, whose last entry is 1, so the next
  // updateSimulationTetMesh cannot return early and leave the new mesh in rest space.
  lastTransform.setZero();
  restTetMesh = Orvane::makeDummyTetMesh(record.inputMesh->view());
  simulationTetMesh = std::make_shared<TetMesh>(*restTetMesh);
}

// Fills the simulation mesh with the rest vertices moved by inverseMatrix and gives it to the
// builder. It starts from the rest positions each time, so transforms do not pile up from one call
// to the next. Both meshes must exist and have the same vertex count, as rebuildTetMeshes ensures.
void qCloth::updateSimulationTetMesh(const qGeoData& record) {
  const Eigen::Matrix4d transform = record.inverseMatrix.matrix();
  const Eigen::Matrix4d old = lastTransform;
  lastTransform = transform;
  if (old == transform) return;
  const int n = restTetMesh->getNumVertices();
  const double* rest = restTetMesh->getVertices();
  double* sim = simulationTetMesh->getVertices();
  for (int i = 0; i < n; ++i) {
    // Coordinates are packed as x, y, z triples: vertex 2 occupies entries 6 to 8.
    const Eigen::Vector3d p = record.inverseMatrix * Eigen::Map<const Eigen::Vector3d>(rest + 3 * i);
    Eigen::Map<Eigen::Vector3d>(sim + 3 * i) = p;
  }
  // The builder gets a raw pointer; simulationTetMesh keeps the ownership, so this node must hold
  // on to the mesh.
  record.softBodyBuilder->setTetMesh(simulationTetMesh.get());
}

MStatus qCloth::setExternalForceFields(const qGeoData& record, Orvane::SoftBodyBuilder& builder) {
  return setBodyExternalForceFields(thisMObject(), ax_fields, "qCloth", "Cloth", record, builder);
}

MStatus qCloth::computeImpl(const MPlug& plug, MDataBlock& block) {
  const short material = block.inputValue(ae_material).asShort();
  if (plug != ax_oGeo || !iGeoConnected) return MStatus::kUnknownParameter;

  MStatus s;
// Runs a read and leaves the calling function if it fails. The expression is not wrapped in
// braces, so that variables declared in it stay visible afterwards; for the same reason it cannot
// be the body of an if without braces. It relies on a local status named s.
#define READ(expression, message) \
  expression;                     \
  if (!s) {                       \
    QERR << message;              \
    return s;                     \
  }
  READ(const bool enable = qMaya::inputBool(block, ab_enable, &s), "Error: reading enable - qCloth")
  READ(const double inertialDamping = qMaya::inputDoubleClamped(block, ad_inertialDamping, 0.0, 1.0, &s),
       "Error: reading inertialDamping - qCloth")
  READ(const double restScaleEnvelope = qMaya::inputDouble(block, ad_restScaleEnvelope, &s),
       "Error: reading restScaleEnvelope - qCloth")
  READ(const double pressureEnvelope = qMaya::inputDouble(block, ad_pressureEnvelope, &s),
       "Error: reading pressureEnvelope - qCloth")
  READ(const double surfaceTensionEnvelope = qMaya::inputDouble(block, ad_surfaceTensionEnvelope, &s),
       "Error: reading surfaceTensionEnvelope - qCloth")
  READ(const short bendRestAngle = qMaya::inputShort(block, ae_bendRestAngle, &s),
       "Error: retrieving bendRestAngle attribute: qCloth")
  READ(MDataHandle geoHandle = block.inputValue(ax_iGeo, &s), "Error: Error: reading iGeo from block - qCloth")

  MPxData* inData = geoHandle.asPluginData();
  // An empty or foreign record is logged but does not fail the evaluation; oGeo is simply not
  // written. The type check also protects the static_cast below.
  if (!inData || inData->typeId() != qGeoData::kTypeId) {
    QERR << "GeoData: qCloth node is null";
    return MStatus::kSuccess;
  }
  auto* input = static_cast<qGeoData*>(inData);
  if (!input->softBodyBuilder) {
    QERR << "GeoData: qCloth node has null tissue";
    return MStatus::kSuccess;
  }

  MObject outObject;
  // Later changes to the record's own fields go to output, and outObject is what finally lands on
  // oGeo.
  qGeoData* output = qGeoData::makeOutputCopy(*input, outObject, "qCloth", s);
  if (!output) return s;
  const std::shared_ptr<Orvane::SoftBodyBuilder> builder = output->softBodyBuilder;

  Orvane::CollisionParameters collision;
  READ(collision.collisions = qMaya::inputBool(block, ab_collisions, &s), "Error: reading collisions - qCloth")
  READ(collision.selfCollisions = qMaya::inputBool(block, ab_selfCollisions, &s),
       "Error: reading selfCollisions - qCloth")
  READ(collision.contactSliding = qMaya::inputBool(block, ab_contactSliding, &s),
       "Error: reading contactSliding - qCloth")
  READ(const float stiffness = qMaya::inputDoubleAtLeastAsFloat(block, ad_contactStiffness, 0.0f, &s),
       "Error: reading contactStiffness - qCloth")
  READ(const short exponent = qMaya::inputShort(block, ae_contactStiffnessExp, &s),
       "Error: reading contactStiffnessExp - qCloth")
  READ(collision.hardContact = qMaya::inputBool(block, ab_hardContact, &s), "Error: reading hardContact - qCloth")
  READ(MDataHandle collisionMeshHandle = block.inputValue(am_collisionMesh, &s),
       "Error: reading collisionMesh - qCloth")
#undef READ
  collision.contactStiffness = stiffness * std::pow(10.0f, static_cast<float>(exponent));
  // No attribute controls these two, so they have the same values on every evaluation.
  collision.collisionVolume = false;
  collision.collisionPointSpacing = 1e99;

  // Set-up that happens only at the start frame. Edits to enable, material, bendRestAngle, the
  // collision mesh or the list of force fields made on a later frame therefore wait until the
  // start frame is evaluated again.
  if (output->atStartFrame) {
    // changed is raised only for a real difference, so evaluating the start frame again with the
    // same settings does not raise it here.
    if (enable != builder->isEnabled()) {
      builder->setEnabled(enable);
      output->changed = true;
    }
    Orvane::SoftBodyMaterialParameters parameters;
    parameters.materialType = material == 0 ? Orvane::kMaterialCloth : 0;
    parameters.compressionResistanceEnabled = 0;
    parameters.compressionResistance = 0.0;
    parameters.transverseAnisotropy = 0.0;
    parameters.bendRestAngleFromMesh = bendRestAngle == 0;
    parameters.restScaleEnvelope = restScaleEnvelope;
    parameters.pressureEnvelope = pressureEnvelope;
    parameters.surfaceTensionEnvelope = surfaceTensionEnvelope;
    if (!sameMaterial(parameters, builder->getMaterialParameters())) {
      builder->setMaterialParameters(parameters);
      output->changed = true;
    }

    std::shared_ptr<Orvane::TriMeshData> collisionMesh;
    MObject meshObject = collisionMeshHandle.asMesh();
    if (!meshObject.isNull()) {
      collisionMesh = std::make_shared<Orvane::TriMeshData>();
      // The mesh is brought through inverseMatrix, the same transform updateSimulationTetMesh
      // applies to the cloth, so both end up in one space.
      s = qMaya::extractTransformedTriMesh(MFnMesh(meshObject), output->inverseMatrix, *collisionMesh);
      if (!s) {
        QERR << "Failed to extract mesh in simulation world space.";
        return s;
      }
      collisionMesh->name = "simWorldMesh_collision";
    }
    // Called even when collisionMesh is null, so that a mesh from an earlier start frame is
    // removed once its input is disconnected.
    builder->setCollisionMesh(collisionMesh);
    builder->getCollisionParameters() = collision;

    // Must come before rebuildTetMeshes, which dereferences inputMesh.
    if (!output->inputMesh) {
      QERR << "GeoData: qCloth node has no input mesh";
      return MStatus::kFailure;
    }
    // The order matters: the rebuild makes both meshes and resets lastTransform, and the update
    // then moves the vertices and hands the mesh to the builder.
    rebuildTetMeshes(*output);
    updateSimulationTetMesh(*output);
    setExternalForceFields(*input, *builder);
    input->changed = false;
  }

  // Runs at every frame, the start frame included, so animated envelopes, damping and contact
  // settings take effect during the simulation. Force field transforms are refreshed here as well,
  // although the fields themselves are set only at the start frame. While the builder has no body
  // yet, the step is skipped.
  if (const std::shared_ptr<Orvane::SoftBody> body = builder->getSoftBody()) {
    updateForceFieldTransforms(*body, output->matrix, output->inverseMatrix);
    Orvane::SoftBody& cloth = body->asCloth();
    cloth.setCollisionParameters(collision);
    cloth.setInertialDamping(inertialDamping);
    cloth.setRestScaleEnvelope(restScaleEnvelope);
    cloth.setPressureEnvelope(pressureEnvelope);
    cloth.setSurfaceTensionEnvelope(surfaceTensionEnvelope);
  }

  MDataHandle out = block.outputValue(ax_oGeo, &s);
  if (!s) {
    QERR << "Error: getting a handle on the oGeo attribute - qCloth";
    return s;
  }
  // Reached only after all reads have succeeded, so a failed evaluation leaves the previous oGeo
  // in place and not marked clean here.
  out.set(outObject);
  block.setClean(ax_oGeo);
  return MStatus::kSuccess;
}
