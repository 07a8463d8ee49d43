/*
 * Evaluates a Maya node that updates a bone from an animated mesh and contact attributes, then
 * passes its geometry record on. A pull on oGeo takes the bone from the iGeo record, sets its
 * collision parameters and enabled state, moves the mesh points into simulation space and gives
 * them to the bone if they differ and pass the mesh checks. The bone is modified in place, while
 * the output is a copy of the input record with its change flag updated. The connection callbacks
 * maintain the flag that lets the evaluation start.
 */
#include "Maya/plugins/qMaya/qBone.h"

#include <cmath>

#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPointArray.h>

#include "Core/TriMeshView.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qMeshCheckCmd.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Collisions.h"

const MString qBone::kTypeName("qBone");
// Saved binary scenes refer to the node type by this id, so it must stay fixed and unique.
const MTypeId qBone::kTypeId(0x123B, 0x9B);

MObject qBone::ax_iGeo;
MObject qBone::ax_oGeo;
MObject qBone::ab_enable;
MObject qBone::am_animatedMesh;
MObject qBone::ab_collisions;
MObject qBone::ab_collisionVolume;
MObject qBone::ab_hardContact;
MObject qBone::ad_contactStiffness;
MObject qBone::ae_contactStiffnessExp;
MObject qBone::ab_contactSliding;

#define QLOG(level) corelog::StreamLogger(level, __FILE__, __LINE__)
#define QERR QLOG(corelog::Verbosity_ERROR)

namespace {

// Exact comparison, field by field. A field added to CollisionParameters has to be added here too,
// or a change to it alone would not raise the change flag.
bool sameParameters(const Orvane::CollisionParameters& a, const Orvane::CollisionParameters& b) {
  return a.collisions == b.collisions && a.contactStiffness == b.contactStiffness &&
         a.contactSliding == b.contactSliding && a.hardContact == b.hardContact &&
         a.collisionVolume == b.collisionVolume && a.selfCollisions == b.selfCollisions &&
         a.collisionPointSpacing == b.collisionPointSpacing;
}

}  // namespace

// As the function sets keep working on their latest attribute, each block of setters belongs to
// the create call above it.
MStatus qBone::initialize() {
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;

  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_iGeo);

  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oGeo);

  ab_enable = n.create("enable", "enb", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setConnectable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_enable);

  // On disconnect the mesh returns to its null default, which readAnimatedMesh reports as an error
  // instead of going on with the last mesh.
  am_animatedMesh = t.create("animatedMesh", "aM", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kReset);
  QSTATUS = addAttribute(am_animatedMesh);

  ab_collisions = n.create("collisions", "eC", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_collisions);

  ab_collisionVolume = n.create("collisionVolume", "cV", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setConnectable(false);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_collisionVolume);

  ab_hardContact = n.create("hardContact", "hC", MFnNumericData::kBoolean, 0.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setHidden(true);
  QSTATUS = addAttribute(ab_hardContact);

  // 1e6 split into a mantissa in [1, 10) and its power of ten.
  ad_contactStiffness = n.create("contactStiffness", "cSt", MFnNumericData::kDouble, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setMin(0.0);
  QSTATUS = addAttribute(ad_contactStiffness);

  ae_contactStiffnessExp = e.create("contactStiffnessExp", "csE", 6, &QSTATUS.status);
  QSTATUS = e.setKeyable(true);
  QSTATUS = qMaya::addExponentEnumFields(e, false);
  QSTATUS = addAttribute(ae_contactStiffnessExp);

  ab_contactSliding = n.create("contactSliding", "cSl", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_contactSliding);

  // Changes to the listed inputs dirty oGeo; a new attribute that computeImpl reads has to join
  // this list.
  QSTATUS = qMaya::attributeAffectsAll({ax_iGeo, ab_enable, am_animatedMesh, ab_collisionVolume, ab_collisions,
                                        ab_hardContact, ad_contactStiffness, ae_contactStiffnessExp,
                                        ab_contactSliding},
                                       {ax_oGeo});
  return MStatus::kSuccess;
}

// Records the connection for computeImpl, which declines to evaluate without it. kUnknownParameter
// keeps Maya's default handling.
MStatus qBone::connectionMade(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo) iGeoConnected = true;
  return MStatus::kUnknownParameter;
}

MStatus qBone::connectionBroken(const MPlug& plug, const MPlug&, bool) {
  if (plug == ax_iGeo) iGeoConnected = false;
  return MStatus::kUnknownParameter;
}

// Pairs iGeo and oGeo in both directions, which lets Maya join the neighbours directly when this
// node is deleted from a chain. Other plugs get a null plug, meaning no counterpart.
MPlug qBone::passThroughToOne(const MPlug& plug) const {
  if (plug == ax_iGeo) return MPlug(thisMObject(), ax_oGeo);
  if (plug == ax_oGeo) return MPlug(thisMObject(), ax_iGeo);
  return MPlug();
}

// Replaces the contents of positions with the mesh points in simulation space. On failure it
// returns before touching the vector.
MStatus qBone::readAnimatedMesh(MDataBlock& block, const Eigen::Affine3d& worldToSimulation,
                                std::vector<Eigen::Vector3d>& positions) {
  MStatus s;
  MDataHandle handle = block.inputValue(am_animatedMesh, &s);
  if (!s) {
    QERR << "Error: retrieving animatedMesh attribute: " << name();
    return s;
  }
  MObject mesh = handle.asMesh();
  if (mesh.isNull()) {
    QERR << "animated mesh is null on " << name();
    return MStatus::kFailure;
  }
  // The connected world mesh carries its world matrix: its world-space points
  // need no DAG path.
  MPointArray points;
  if (!MFnMesh(mesh).getPoints(points, MSpace::kWorld)) {
    QERR << "Couldn't convert animated mesh to simulation space.";
    return MStatus::kFailure;
  }
  // The affine product includes the translation: with a matrix that only shifts by (-10, 0, 0),
  // the world point (12, 0, 0) becomes (2, 0, 0).
  positions.resize(points.length());
  for (unsigned int i = 0; i < points.length(); ++i)
    positions[i] = worldToSimulation * Eigen::Vector3d(points[i].x, points[i].y, points[i].z);
  return MStatus::kSuccess;
}

MStatus qBone::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != ax_oGeo || !iGeoConnected) return MStatus::kUnknownParameter;

  MStatus s;
  MDataHandle in = block.inputValue(ax_iGeo, &s);
  if (!s) {
    QERR << "Error: reading iGeo from block - qBone";
    return s;
  }
  MPxData* data = in.asPluginData();
  if (!data || data->typeId() != qGeoData::kTypeId) {
    QERR << "GeoData: qBone node is null";
    return MStatus::kSuccess;
  }
  // Not const, because the change flag of the input record is cleared further down.
  auto* input = static_cast<qGeoData*>(data);
  if (!input->bone) {
    QERR << "qBone node has null input";
    return MStatus::kSuccess;
  }
  Orvane::Bone& bone = *input->bone;

// Expands to bare statements with no enclosing block, so that constants declared in the expression
// remain visible afterwards. The attribute argument must be a string literal, as it is joined to
// the texts around it.
#define READ(expression, attribute) \
  expression;                       \
  if (!s) {                         \
    QERR << "Error: reading " attribute " - qBone " << name(); \
    return s;                       \
  }
  READ(const bool enable = qMaya::inputBool(block, ab_enable, &s), "enable")
  Orvane::CollisionParameters parameters;
  // The attribute reads below replace these values except for selfCollisions and
  // collisionPointSpacing, which keep the ones set here. Those two must be filled as well, since
  // sameParameters compares them.
  parameters.collisions = true;
  parameters.contactStiffness = 1e6f;
  parameters.contactSliding = true;
  parameters.hardContact = false;
  parameters.collisionVolume = true;
  parameters.selfCollisions = false;
  parameters.collisionPointSpacing = 1e99;
  // The stiffness and its exponent are read apart and combined after the last read: 2.5 with
  // exponent 6 gives 2.5e6.
  READ(parameters.collisionVolume = qMaya::inputBool(block, ab_collisionVolume, &s), "collisionVolume")
  READ(parameters.collisions = qMaya::inputBool(block, ab_collisions, &s), "collisions")
  READ(parameters.hardContact = qMaya::inputBool(block, ab_hardContact, &s), "hardContact")
  READ(parameters.contactSliding = qMaya::inputBool(block, ab_contactSliding, &s), "contactSliding")
  READ(const float stiffness = qMaya::inputDoubleAtLeastAsFloat(block, ad_contactStiffness, 0.0f, &s),
       "contactStiffness")
  READ(const short exponent = qMaya::inputShort(block, ae_contactStiffnessExp, &s), "contactStiffnessExp")
#undef READ
  parameters.contactStiffness = stiffness * std::pow(10.0f, static_cast<float>(exponent));

  // Has to be worked out before the two setters, which overwrite the old state it compares with.
  const bool changed = !sameParameters(parameters, bone.getCollisionParameters()) || enable != bone.enabled();
  bone.setCollisionParameters(parameters);
  bone.setEnabled(enable);

  std::vector<Eigen::Vector3d> positions;
  // The inverse matrix of the input record serves as the world-to-simulation transform.
  s = readAnimatedMesh(block, input->inverseMatrix, positions);
  if (!s) return s;

  const std::vector<Eigen::Vector3d>& current = bone.vertexPositions();
  // Different sizes count as moved at once, which also skips the loop and keeps its indexing in
  // range. A NaN coordinate never compares equal, so such points count as moved and reach the mesh
  // check.
  bool moved = positions.size() != current.size();
  for (std::size_t i = 0; !moved && i < positions.size(); ++i) moved = !(positions[i] == current[i]);
  // Unchanged points skip both the check and the update. Two empty meshes also count as unmoved,
  // so the mapping below always has a first element to point to.
  if (moved) {
    if (positions.size() != current.size())
      throw std::runtime_error("new positions must have same size as old positions");
    // Checked before the bone takes them: a bone with points that are not
    // finite would reach the world's collisions.
    const std::string failures =
        qMeshCheckCmd::boneNodeMeshFailures(Orvane::TriMeshView(positions, bone.triangles()));
    if (!failures.empty()) {
      QERR << "qBone " << name() << " - mesh failed basic quality checks: " << failures;
      return MStatus::kFailure;
    }
    // Views the vector as a 3 by N matrix without copying, one column per point; this works
    // because each Vector3d is three adjacent doubles with no padding.
    bone.setPositions(Eigen::Map<const Eigen::Matrix3Xd>(positions.data()->data(), 3,
                                                         static_cast<Eigen::Index>(positions.size())));
  }

  MObject outObject;
  // A null result means the copy failed, and s then holds the status to return.
  qGeoData* output = qGeoData::makeOutputCopy(*input, outObject, "qBone", s);
  if (!output) return s;
  // Combined with the flag already in the copy, so a change reported upstream is not lost when
  // this node's own attributes are unchanged.
  output->changed = output->changed || changed;
  // Cleared only after the output copy exists, so that evaluating the same input record again does
  // not report the old change a second time.
  input->changed = false;

  MDataHandle out = block.outputValue(ax_oGeo, &s);
  if (!s) {
    QERR << "Error: getting a handle on the oGeo attribute - qBone";
    return s;
  }
  out.set(outObject);
  block.setClean(ax_oGeo);
  return MStatus::kSuccess;
}
