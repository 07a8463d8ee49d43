/*
 * Applies a tissue's settings to the soft body builder that arrives on iGeo and sends a copy of
 * the record on through oGeo, with a weak reference to the builder on oChildTissue for a child
 * tissue. At the start frame computeGeo writes material, collision mesh, saved cache, parent and
 * force fields; on other frames too it updates a body that already exists. The serialized cache
 * goes around compute: loading a scene leaves its bytes in pendingCache, the next start frame
 * feeds them to the builder, and saving asks the builder for fresh ones.
 */
#include "Maya/plugins/qMaya/qTissue.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>

#include "Core/TriMeshView.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/MayaExternalForceField.h"
#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qSerializedBinaryData.h"
#include "Maya/plugins/qMaya/qSubTissueData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"

const MString qTissue::kTypeName("qTissue");
const MTypeId qTissue::kTypeId(0x123B, 0x9E);

// The rows follow the enum values 0 to 3 that initialize adds. computeGeo takes the engine type
// and the channel box visibility from the row it finds, so a new enum field needs a row here or
// the lookup throws.
const qTissue::Material qTissue::kMaterials[4] = {
    {0, 0, 0.2f, true, false},
    {1, 1, 0.4f, false, false},
    {2, 2, 0.6f, true, false},
    {3, 3, 0.8f, false, true},
};

MObject qTissue::ab_enable;
MObject qTissue::ae_material;
MObject qTissue::ad_compressionResistance;
MObject qTissue::ad_transverseAnisotropy;
MObject qTissue::ad_inertialDamping;
MObject qTissue::ad_restScaleEnvelope;
MObject qTissue::ad_pressureEnvelope;
MObject qTissue::ad_surfaceTensionEnvelope;
MObject qTissue::ab_collisions;
MObject qTissue::ab_collisionVolume;
MObject qTissue::ab_selfCollisions;
MObject qTissue::am_collisionMesh;
MObject qTissue::amsg_collisionShape;
MObject qTissue::ab_hardContact;
MObject qTissue::ad_contactStiffness;
MObject qTissue::ae_contactStiffnessExp;
MObject qTissue::ab_contactSliding;
MObject qTissue::ax_oChildTissue;
MObject qTissue::ax_iParentTissue;
MObject qTissue::ax_iGeo;
MObject qTissue::ax_oGeo;
MObject qTissue::ax_serializedCache;
MObject qTissue::ax_fields;

#define QLOG(level) corelog::StreamLogger(level, __FILE__, __LINE__)
#define QERR QLOG(corelog::Verbosity_ERROR)
#define QWARN QLOG(corelog::Verbosity_WARNING)

namespace {

/// Mantissa in [1, 10) and power of ten of a single-precision value.
void splitExponent(float value, float& mantissa, int& exponent) {
  mantissa = value;
  exponent = 0;
  // Neither 0 nor an infinity would ever leave the loops below: 0 times 10 stays 0, and infinity
  // over 10 stays infinite.
  if (mantissa == 0.0f || !std::isfinite(mantissa)) return;
  // Each step keeps mantissa times ten to the exponent at the input value, up to rounding: 25000
  // becomes 2.5 and 4, and 0.03 becomes 3 and -2.
  while (std::fabs(mantissa) >= 10.0f) {
    mantissa /= 10.0f;
    ++exponent;
  }
  while (std::fabs(mantissa) < 1.0f) {
    mantissa *= 10.0f;
    --exponent;
  }
}

/// Exact, with NaN never equal.
bool sameMaterial(const Orvane::SoftBodyMaterialParameters& a, const Orvane::SoftBodyMaterialParameters& b) {
  // These are the fields computeGeo fills. One added there has to be compared here too, or a
  // change to it alone would not reach the builder.
  return a.materialType == b.materialType && a.compressionResistanceEnabled == b.compressionResistanceEnabled &&
         a.compressionResistance == b.compressionResistance && a.transverseAnisotropy == b.transverseAnisotropy &&
         a.bendRestAngleFromMesh == b.bendRestAngleFromMesh && a.restScaleEnvelope == b.restScaleEnvelope &&
         a.pressureEnvelope == b.pressureEnvelope && a.surfaceTensionEnvelope == b.surfaceTensionEnvelope;
}

}  // namespace

// The function sets n, e, t and m each work on the attribute they created last, so an attribute's
// setters must come before the next create on the same set.
MStatus qTissue::initialize() {
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;
  MFnMessageAttribute m;

  ab_enable = n.create("enable", "enb", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setConnectable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_enable);

  ae_material = e.create("material", "mT", 0, &QSTATUS.status);
  QSTATUS = e.addField("StVK", 0);
  QSTATUS = e.addField("Corotational", 1);
  QSTATUS = e.addField("NeoHookean", 2);
  QSTATUS = e.addField("Anisotropic", 3);
  QSTATUS = e.setChannelBox(true);
  QSTATUS = addAttribute(ae_material);

  ad_compressionResistance = n.create("compressionResistance", "cR", MFnNumericData::kDouble, 20000.0, &QSTATUS.status);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(ad_compressionResistance);

  ad_transverseAnisotropy = n.create("transverseAnisotropy", "taf", MFnNumericData::kDouble, 1.0, &QSTATUS.status);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(ad_transverseAnisotropy);

  ad_inertialDamping = n.create("inertialDamping", "iD", MFnNumericData::kDouble, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setMax(1.0);
  QSTATUS = addAttribute(ad_inertialDamping);

  // Attributes that differ just in name, type and default share one loop; three on/off switches
  // are in the table beside the envelopes.
  struct Keyable {
    MObject* attribute;
    const char* longName;
    const char* shortName;
    MFnNumericData::Type type;
    double value;
  };
  const Keyable envelopes[] = {
      {&ad_restScaleEnvelope, "restScaleEnvelope", "rSE", MFnNumericData::kDouble, 1.0},
      {&ad_pressureEnvelope, "pressureEnvelope", "pE", MFnNumericData::kDouble, 1.0},
      {&ad_surfaceTensionEnvelope, "surfaceTensionEnvelope", "sTE", MFnNumericData::kDouble, 1.0},
      {&ab_collisions, "collisions", "eC", MFnNumericData::kBoolean, 1.0},
      {&ab_collisionVolume, "collisionVolume", "cV", MFnNumericData::kBoolean, 1.0},
      {&ab_selfCollisions, "selfCollisions", "eSC", MFnNumericData::kBoolean, 0.0},
  };
  for (const Keyable& k : envelopes) {
    *k.attribute = n.create(k.longName, k.shortName, k.type, k.value, &QSTATUS.status);
    QSTATUS = n.setKeyable(true);
    QSTATUS = addAttribute(*k.attribute);
  }

  am_collisionMesh = t.create("collisionMesh", "cM", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setHidden(true);
  QSTATUS = addAttribute(am_collisionMesh);

  amsg_collisionShape = m.create("collisionShape", "cS", &QSTATUS.status);
  QSTATUS = addAttribute(amsg_collisionShape);

  ab_hardContact = n.create("hardContact", "hC", MFnNumericData::kBoolean, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setHidden(true);
  QSTATUS = addAttribute(ab_hardContact);

  // The default comes from the engine's own contactStiffness, split over two plugs, so untouched
  // plugs multiply back to about the engine's default.
  float mantissa = 0.0f;
  int exponent = 0;
  splitExponent(Orvane::CollisionParameters().contactStiffness, mantissa, exponent);
  ad_contactStiffness = n.create("contactStiffness", "cSt", MFnNumericData::kDouble, mantissa, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(ad_contactStiffness);

  ae_contactStiffnessExp = e.create("contactStiffnessExp", "csE", static_cast<short>(exponent), &QSTATUS.status);
  QSTATUS = e.setKeyable(true);
  QSTATUS = qMaya::addExponentEnumFields(e, false);
  QSTATUS = addAttribute(ae_contactStiffnessExp);

  ab_contactSliding = n.create("contactSliding", "cSl", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_contactSliding);

  ax_oChildTissue = t.create("oChildTissue", "oCT", qSubTissueData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_oChildTissue);

  // Resetting on disconnect empties the plug, which computeGeo reads as having no parent.
  ax_iParentTissue = t.create("iParentTissue", "iPT", qSubTissueData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iParentTissue);

  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(ax_iGeo);

  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oGeo);

  // Stored with the scene but internal and uncached, so saving and loading go through
  // getInternalValueImpl and setInternalValueImpl instead of a value kept in the data block.
  ax_serializedCache =
      t.create("serializedCache", "SzC", qSerializedBinaryData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(true);
  QSTATUS = t.setInternal(true);
  QSTATUS = t.setCached(false);
  QSTATUS = t.setHidden(true);
  QSTATUS = t.setConnectable(false);
  QSTATUS = addAttribute(ax_serializedCache);

  ax_fields = t.create("fields", "fs", qFieldData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setArray(true);
  QSTATUS = addAttribute(ax_fields);

  // collisionShape is a message and carries no data to compute from, so it is left out here.
  QSTATUS = qMaya::attributeAffectsAll(
      {ab_enable, ae_material, ad_compressionResistance, ad_transverseAnisotropy, ad_inertialDamping,
       ad_restScaleEnvelope, ad_pressureEnvelope, ad_surfaceTensionEnvelope, ab_collisions, ab_collisionVolume,
       ab_selfCollisions, am_collisionMesh, ab_hardContact, ad_contactStiffness, ae_contactStiffnessExp,
       ab_contactSliding, ax_oChildTissue, ax_iParentTissue, ax_fields, ax_iGeo},
      {ax_oGeo});
  // The child reference is made from iGeo alone, so changing a setting does not dirty it.
  QSTATUS = attributeAffects(ax_iGeo, ax_oChildTissue);
  // serializedCache is read through its hook when saved; an input affecting
  // it would make it a computed value, which scenes do not store.
  return MStatus::kSuccess;
}

// Maps the material plug's value to its table row; a value outside the table is logged and throws
// instead of falling back to some material.
const qTissue::Material& qTissue::findMaterialByEnumValue(int value) {
  for (const Material& m : kMaterials)
    if (m.enumValue == value) return m;
  corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "bad material type %i", value);
  throw std::invalid_argument("material type not in table");
}

// Searches by the engine's type number instead, and fails the same way.
const qTissue::Material& qTissue::findMaterialByEngineType(int type) {
  for (const Material& m : kMaterials)
    if (m.engineType == type) return m;
  corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "bad material type %i", type);
  throw std::invalid_argument("material type not in table");
}

MStatus qTissue::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug == ax_oGeo) return computeGeo(block);
  if (plug == ax_oChildTissue) return computeChildTissue(block);
  // This plug is served by the internal value hooks, so a compute call for it produces nothing.
  if (plug == ax_serializedCache) {
    QWARN << "MPxNode::compute called on " << plug.name() << ", which is unexpected and ignored.";
    return MStatus::kUnknownParameter;
  }
  return MStatus::kUnknownParameter;
}

// The flag tells computeGeo and computeChildTissue whether an iGeo record can be expected.
// kUnknownParameter leaves Maya's own handling of the connection in place.
MStatus qTissue::connectionMade(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo) iGeoConnected = true;
  return MStatus::kUnknownParameter;
}

MStatus qTissue::connectionBroken(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo) iGeoConnected = false;
  return MStatus::kUnknownParameter;
}

// Lets Maya join the iGeo source to the oGeo targets when the node is taken out; the null plug
// means that other plugs have no such partner.
MPlug qTissue::passThroughToOne(const MPlug& plug) const {
  if (plug == ax_iGeo) return MPlug(thisMObject(), ax_oGeo);
  if (plug == ax_oGeo) return MPlug(thisMObject(), ax_iGeo);
  return MPlug();
}

// Wraps the builder found on iGeo in a qSubTissueData. An absent record or builder is logged and
// returns success without writing a new reference.
MStatus qTissue::computeChildTissue(MDataBlock& block) {
  if (!iGeoConnected) return MStatus::kFailure;
  MStatus s;
  MDataHandle in = block.inputValue(ax_iGeo, &s);
  if (!s) {
    QERR << "Error: reading iGeo from block - qTissue - " << nodeName();
    return s;
  }
  MPxData* data = in.asPluginData();
  if (!data || data->typeId() != qGeoData::kTypeId) {
    QERR << "GeoData: qTissue node is null - qTissue - " << nodeName();
    return MStatus::kSuccess;
  }
  const auto* geo = static_cast<const qGeoData*>(data);
  if (!geo->softBodyBuilder) {
    QERR << "GeoData: qTissue node has null tissue - qTissue - " << nodeName();
    return MStatus::kSuccess;
  }
  MFnPluginData fn;
  MObject object = fn.create(qSubTissueData::kTypeId, &s);
  if (!s) {
    QERR << "Error: creating MFnPluginData qSubTissueData - qTissue - " << nodeName();
    return s;
  }
  auto* child = dynamic_cast<qSubTissueData*>(fn.data(&s));
  if (!s || !child) {
    QERR << "Error: casting MFnPluginData qSubTissueData - qTissue - " << nodeName();
    return s ? MStatus(MStatus::kFailure) : s;
  }
  // Assigning to a weak pointer does not keep the builder alive; the child's computeGeo must lock
  // it before use.
  child->tissue = geo->softBodyBuilder;
  MDataHandle out = block.outputValue(ax_oChildTissue, &s);
  if (!s) {
    QERR << "Error: getting a handle on the oChildTissue attribute - qTissue - " << nodeName();
    return s;
  }
  s = out.set(object);
  if (!s) {
    QERR << "Error: setting qTissue.oChildTissue output data - qTissue - " << nodeName();
    return s;
  }
  s = block.setClean(ax_oChildTissue);
  if (!s) {
    QERR << "Error: marking qTissue.oChildTissue clean - qTissue - " << nodeName();
    return s;
  }
  return MStatus::kSuccess;
}

// Works on a copy of the iGeo record. Builder settings go in at the start frame, while settings
// that a running body can take are applied on each compute where the body exists. Read errors
// return before oGeo is written.
MStatus qTissue::computeGeo(MDataBlock& block) {
  // Done before the connection test, so the channel box follows the chosen material even on an
  // unconnected node.
  const Material& material = findMaterialByEnumValue(block.inputValue(ae_material).asShort());
  MPlug(thisMObject(), ad_compressionResistance).setChannelBox(material.showCompressionResistance);
  MPlug(thisMObject(), ad_transverseAnisotropy).setChannelBox(material.showTransverseAnisotropy);
  if (!iGeoConnected) return MStatus::kUnknownParameter;

  MStatus s;
// The macro opens no scope, so variables declared in its argument stay visible to the code after
// it. It relies on the local s, and a comma outside parentheses would split its argument.
#define READ(expression, message) \
  expression;                     \
  if (!s) {                       \
    QERR << message;              \
    return s;                     \
  }
  // The lower bound of 0 and the damping range of 0 to 1 are asked for again at reading.
  READ(const bool enable = qMaya::inputBool(block, ab_enable, &s), "Error: reading enable")
  READ(const double compressionResistance = qMaya::inputDoubleAtLeast(block, ad_compressionResistance, 0.0, &s),
       "Error: reading compressionResistance")
  READ(const double transverseAnisotropy = qMaya::inputDoubleAtLeast(block, ad_transverseAnisotropy, 0.0, &s),
       "Error: reading tranverseAnisotropy")
  READ(const double inertialDamping = qMaya::inputDoubleClamped(block, ad_inertialDamping, 0.0, 1.0, &s),
       "Error: reading inertialDamping")
  READ(const double restScaleEnvelope = qMaya::inputDouble(block, ad_restScaleEnvelope, &s),
       "Error: reading restScaleEnvelope")
  READ(const double pressureEnvelope = qMaya::inputDouble(block, ad_pressureEnvelope, &s),
       "Error: reading pressureEnvelope")
  READ(const double surfaceTensionEnvelope = qMaya::inputDouble(block, ad_surfaceTensionEnvelope, &s),
       "Error: reading surfaceTensionEnvelope")
  READ(MDataHandle geoHandle = block.inputValue(ax_iGeo, &s), "Error: reading iGeo from block - qTissue")

  MPxData* inData = geoHandle.asPluginData();
  // An empty iGeo is logged but does not count as a failed compute; oGeo is not written.
  if (!inData || inData->typeId() != qGeoData::kTypeId) {
    QERR << "GeoData: qTissue node is null";
    return MStatus::kSuccess;
  }
  auto* input = static_cast<qGeoData*>(inData);
  if (!input->softBodyBuilder) {
    QERR << "GeoData: qTissue node has null tissue";
    return MStatus::kSuccess;
  }

  MObject outObject;
  qGeoData* output = qGeoData::makeOutputCopy(*input, outObject, "qTissue", s);
  if (!output) return s;

  // Read on each compute, since an existing body gets these values on other frames as well.
  // Stiffness is the mantissa times ten to the exponent: 2.5 with 4 gives 25000.
  Orvane::CollisionParameters collision;
  READ(collision.collisions = qMaya::inputBool(block, ab_collisions, &s), "Error: reading collisions")
  READ(collision.collisionVolume = qMaya::inputBool(block, ab_collisionVolume, &s), "Error: reading collisionVolume")
  READ(collision.selfCollisions = qMaya::inputBool(block, ab_selfCollisions, &s), "Error: reading selfCollisions")
  READ(collision.contactSliding = qMaya::inputBool(block, ab_contactSliding, &s), "Error: reading contactSliding")
  READ(const float stiffness = qMaya::inputDoubleAtLeastAsFloat(block, ad_contactStiffness, 0.0f, &s),
       "Error: reading contactStiffness")
  READ(MDataHandle expHandle = block.inputValue(ae_contactStiffnessExp, &s),
       "Error: retrieving contactStiffnessExp attribute: qTissue")
  READ(collision.hardContact = qMaya::inputBool(block, ab_hardContact, &s), "Error reading hardContact")
  READ(MDataHandle collisionMeshHandle = block.inputValue(am_collisionMesh, &s),
       "Error: retrieving collisionMesh attribute: qTissue")
#undef READ
  collision.contactStiffness = stiffness * std::pow(10.0f, static_cast<float>(expHandle.asShort()));
  collision.collisionPointSpacing = 1e99;

  const std::shared_ptr<Orvane::SoftBodyBuilder> builder = output->softBodyBuilder;
  bool materialChanged = false;
  if (output->atStartFrame) {
    // Remembered so that getSerializedCache can ask this builder for its cache when the scene is
    // saved.
    if (builder != tissueBuilder) tissueBuilder = builder;
    builder->setEnabled(enable);

    Orvane::SoftBodyMaterialParameters parameters;
    parameters.materialType = material.engineType;
    parameters.compressionResistanceEnabled = 1;
    parameters.compressionResistance = compressionResistance;
    parameters.transverseAnisotropy = transverseAnisotropy;
    parameters.bendRestAngleFromMesh = true;
    parameters.restScaleEnvelope = restScaleEnvelope;
    parameters.pressureEnvelope = pressureEnvelope;
    parameters.surfaceTensionEnvelope = surfaceTensionEnvelope;
    // Setting the material just when it differs keeps this step from raising output->changed at
    // each start frame, and lets the fiber warning below appear on a change instead of on each
    // compute.
    if (!sameMaterial(parameters, builder->getMaterialParameters())) {
      materialChanged = true;
      builder->setMaterialParameters(parameters);
      output->changed = true;
    }

    // Stays null when the plug is empty, and that null is passed on to replace a mesh set earlier.
    std::shared_ptr<Orvane::TriMeshData> collisionMesh;
    MObject meshObject = collisionMeshHandle.asMesh();
    if (!meshObject.isNull()) {
      collisionMesh = std::make_shared<Orvane::TriMeshData>();
      // inverseMatrix takes the scene mesh into simulation space, where the builder's other
      // geometry lies.
      s = qMaya::extractTransformedTriMesh(MFnMesh(meshObject), output->inverseMatrix, *collisionMesh);
      if (!s) {
        QERR << "Failed to extract mesh in simulation world space.";
        return s;
      }
      collisionMesh->name = "simWorldMesh_collision";
    }
    builder->setCollisionMesh(collisionMesh);
    builder->getCollisionParameters() = collision;

    // Loaded bytes are used at the first start frame after a scene is read. They are dropped even
    // if the builder refuses them, and swapping with an empty vector frees the memory, which
    // clear() need not do.
    if (!pendingCache.empty()) {
      if (!builder->loadIntermediatesCache(pendingCache.data(), pendingCache.size()))
        QWARN << "Failed to use cached data about tissue " << builder->getName() << ". It will be recomputed.";
      std::vector<char>().swap(pendingCache);
    }

    MDataHandle parentHandle = block.inputValue(ax_iParentTissue, &s);
    if (!s) {
      QERR << "Error: reading iParentTissue from block - qTissue";
      return s;
    }
    std::shared_ptr<Orvane::SoftBodyBuilder> parent;
    MPxData* parentData = parentHandle.asPluginData();
    if (parentData && parentData->typeId() == qSubTissueData::kTypeId) {
      // A record whose builder is gone locks to null and stops the compute; an empty plug is valid
      // and leaves parent null.
      parent = static_cast<qSubTissueData*>(parentData)->tissue.lock();
      if (!parent) {
        QERR << "qTissue.iParentTissue is connected, but has null tissue - " << nodeName();
        return MStatus::kFailure;
      }
    }
    output->parentTissue = parent;
    builder->setName(nodeName().asChar());
    setExternalForceFields(*input, *builder);
    // Cleared after the last check of this block, so a start frame that fails earlier leaves the
    // input marked as changed.
    input->changed = false;
  }

  // The body is optional here. When it exists it is updated on each compute, so envelopes, damping
  // and contact settings can be animated after the start frame.
  if (const std::shared_ptr<Orvane::SoftBody> body = builder->getSoftBody()) {
    body->setCollisionParameters(collision);
    body->setInertialDamping(inertialDamping);
    updateForceFieldTransforms(*body, output->matrix, output->inverseMatrix);
    body->setRestScaleEnvelope(restScaleEnvelope);
    body->setPressureEnvelope(pressureEnvelope);
    body->setSurfaceTensionEnvelope(surfaceTensionEnvelope);
    if (materialChanged && builder->getMaterialParameters().materialType == Orvane::kMaterialAnisotropic &&
        body->numFibers() == 0)
      QWARN << "Tissue has no muscle fibers. Material will be co-rotational isotropic. Anisotropy parameter "
               "ignored. Generate a muscle fiber to define the anisotropy direction.";
  }

  MDataHandle out = block.outputValue(ax_oGeo, &s);
  if (!s) {
    QERR << "Error: getting a handle on the oGeo attribute - qTissue";
    return s;
  }
  // Set last, after the record held by outObject has been completed.
  out.set(outObject);
  block.setClean(ax_oGeo);
  return MStatus::kSuccess;
}

MStatus qTissue::setExternalForceFields(const qGeoData& record, Orvane::SoftBodyBuilder& builder) {
  return setBodyExternalForceFields(thisMObject(), ax_fields, "qTissue", "Tissue", record, builder);
}

// Returning false hands a plug back to Maya's normal storage; true means that the value has been
// taken over here.
bool qTissue::setInternalValueImpl(const MPlug& plug, const MDataHandle& handle) {
  if (plug != ax_serializedCache) return false;
  return setSerializedCache(handle);
}

bool qTissue::getInternalValueImpl(const MPlug& plug, MDataHandle& handle) {
  if (plug != ax_serializedCache) return false;
  return getSerializedCache(plug, handle);
}

// Keeps a copy of the saved bytes until the next start-frame compute. A missing or empty cache is
// a normal case: it warns and still returns true, and the tissue is rebuilt.
bool qTissue::setSerializedCache(const MDataHandle& handle) {
  // Bytes still waiting win over newly set ones.
  if (!pendingCache.empty()) return true;
  MPxData* data = const_cast<MDataHandle&>(handle).asPluginData();
  auto* stored = data && data->typeId() == qSerializedBinaryData::kTypeId ? static_cast<qSerializedBinaryData*>(data)
                                                                          : nullptr;
  if (!stored || stored->bytes.empty()) {
    QWARN << "No stored data present for tissue. It will be reconstructed. qTissue - " << nodeName();
    return true;
  }
  pendingCache.assign(stored->bytes.begin(), stored->bytes.end());
  // The stored copy is freed at once, so that a large cache is not held twice.
  std::vector<unsigned char>().swap(stored->bytes);
  return true;
}

// Supplies the value Maya saves with the scene, in a new plugin data object made for each request.
bool qTissue::getSerializedCache(const MPlug& plug, MDataHandle& handle) {
  MStatus s;
  MFnPluginData fn;
  MObject object = fn.create(qSerializedBinaryData::kTypeId, &s);
  if (!s) {
    QERR << "Creating MFnPluginData for qTissue plug " << plug.name();
    return false;
  }
  auto* stored = dynamic_cast<qSerializedBinaryData*>(fn.data(&s));
  if (!s || !stored) {
    QERR << "Casting MFnPluginData tissueCache returned null - " << nodeName();
    return false;
  }
  // A builder seen at a start frame has the current data. Without one, as when a scene is opened
  // and saved before a start-frame compute, the loaded bytes are written back unchanged.
  if (tissueBuilder) {
    const std::vector<char> bytes = tissueBuilder->serializeIntermediatesCache();
    stored->bytes.assign(bytes.begin(), bytes.end());
  } else {
    stored->bytes.assign(pendingCache.begin(), pendingCache.end());
  }
  if (!handle.set(object)) {
    QERR << "Writing tissue cache to data handle failed - " << nodeName();
    return false;
  }
  return true;
}
