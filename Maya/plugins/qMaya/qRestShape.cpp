/*
 * Computes oGeo by copying the incoming body record, then feeds the tissue behind that record with
 * target meshes, weights and a surface penalty. Meshes are not read on every compute:
 * loadedTargets remembers which targets the solver already holds, the dirty notifications erase
 * from it, and computeImpl reads again what is absent. A target mesh and its weight are paired by
 * logical index, which is also the solver's key.
 */
#include "Maya/plugins/qMaya/qRestShape.h"

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>
#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/RestShapeSolver.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/Tissue.h"

const MString qRestShape::kTypeName("qRestShape");
const MTypeId qRestShape::kTypeId(0x123B, 0xAD);

MObject qRestShape::ax_iGeo;
MObject qRestShape::ax_oGeo;
MObject qRestShape::af_surfacePenalty;
MObject qRestShape::ae_surfacePenaltyExp;
MObject qRestShape::ata_target;
MObject qRestShape::ada_targetWeight;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

qRestShape::qRestShape() {
  loadedTargets.max_load_factor(1.0f);
  loadedTargets.rehash(8);
}

MStatus qRestShape::initialize() {
  MFnTypedAttribute t;
  MFnNumericAttribute n;
  MFnEnumAttribute e;

  ax_iGeo = t.create("iGeo", "iGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_iGeo);

  ax_oGeo = t.create("oGeo", "oGo", qGeoData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oGeo);

  af_surfacePenalty = n.create("surfacePenalty", "stf", MFnNumericData::kFloat, 1.0, &QSTATUS.status);
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(af_surfacePenalty);

  ae_surfacePenaltyExp = e.create("surfacePenaltyExp", "stE", 6, &QSTATUS.status);
  QSTATUS = qMaya::addExponentEnumFields(e, false);
  QSTATUS = e.setKeyable(true);
  QSTATUS = addAttribute(ae_surfacePenaltyExp);

  ata_target = t.create("target", "tgt", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setArray(true);
  // Breaking a connection leaves the element and its last mesh in place, so the target keeps
  // acting until the element itself is removed.
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kNothing);
  QSTATUS = addAttribute(ata_target);

  ada_targetWeight = n.create("targetWeight", "wgt", MFnNumericData::kDouble, 0.0, &QSTATUS.status);
  QSTATUS = n.setArray(true);
  QSTATUS = n.setKeyable(true);
  QSTATUS = n.setDisconnectBehavior(MFnAttribute::kNothing);
  QSTATUS = addAttribute(ada_targetWeight);

  QSTATUS = qMaya::attributeAffectsAll(
      {envelope, ax_iGeo, af_surfacePenalty, ae_surfacePenaltyExp, ata_target, ada_targetWeight}, {ax_oGeo});
  return MStatus::kSuccess;
}

// Pairs iGeo with oGeo in both directions, which lets Maya join the neighbours when this node is
// deleted from the train. Any other plug gets a null plug.
MPlug qRestShape::passThroughToOne(const MPlug& plug) const {
  if (plug == ax_iGeo) return MPlug(thisMObject(), ax_oGeo);
  if (plug == ax_oGeo) return MPlug(thisMObject(), ax_iGeo);
  return MPlug();
}

void qRestShape::forgetTarget(const MPlug& plug) {
  // Weight, penalty and envelope plugs end here, so animating them does not cause meshes to be
  // read again. Attributes are compared rather than plugs because the plug may be one element of
  // the array.
  if (plug.attribute() != ata_target) return;
  if (plug.isElement())
    loadedTargets.erase(Orvane::narrow<int>(plug.logicalIndex()));
  else if (plug.isArray())
    loadedTargets.clear();
}

MStatus qRestShape::setDependentsDirty(const MPlug& plug, MPlugArray& affected) {
  const MString subject = name();
  const MStatus s = qMaya::runGuarded(
      [&] {
        forgetTarget(plug);
        return MStatus(MStatus::kSuccess);
      },
      MStatus(MStatus::kFailure), subject.asChar(), "setDependentsDirty");
  if (!s) return s;
  return MPxDeformerNode::setDependentsDirty(plug, affected);
}

MStatus qRestShape::preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) {
  const MString subject = name();
  const MStatus s = qMaya::runGuarded(
      [&] {
        // Under the evaluation manager, playback does not send dirtiness through
        // setDependentsDirty, so the plugs listed as dirty for this evaluation are walked here.
        // Without it an animated target would keep its old shape in the solver.
        for (MEvaluationNodeIterator it = evaluationNode.iterator(); !it.isDone(); it.next()) forgetTarget(it.plug());
        return MStatus(MStatus::kSuccess);
      },
      MStatus(MStatus::kFailure), subject.asChar(), "preEvaluation");
  if (!s) return s;
  return MPxDeformerNode::preEvaluation(context, evaluationNode);
}

float qRestShape::readSurfacePenalty(MDataBlock& block, MStatus* status) {
  MStatus s;
  const float value = qMaya::inputFloatAtLeast(block, af_surfacePenalty, 0.0f, &s);
  if (!s) {
    QERR << "Error: reading surfacePenalty from block - " << name();
    qMaya::setStatus(status, s);
    return 0.0f;
  }
  // Written as a negated comparison so that NaN would be caught along with zero. The fallback of 1
  // skips the exponent and reports success, so the compute goes on.
  if (!(value > 0.0f)) {
    QERR << "surfacePenalty must be greater than zero - " << name();
    qMaya::setStatus(status, MStatus::kSuccess);
    return 1.0f;
  }
  const short exponent = qMaya::inputShort(block, ae_surfacePenaltyExp, &s);
  if (!s) {
    QERR << "Error: retrieving surfacePenaltyExp attribute - " << name();
    qMaya::setStatus(status, s);
    return 0.0f;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  // A penalty of 2 with exponent 3 gives 1000 x 2 = 2000; the attribute defaults of 1 and 6 give
  // 1000000.
  return std::pow(10.0f, static_cast<float>(exponent)) * value;
}

MStatus qRestShape::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != ax_oGeo) return MStatus::kUnknownParameter;

  MDataHandle in = block.inputValue(ax_iGeo, &QSTATUS.status);
  MPxData* data = in.asPluginData();
  // The type id is checked before the cast, so null data or a record of another type counts as no
  // input.
  const qGeoData* input =
      data && data->typeId() == qGeoData::kTypeId ? static_cast<const qGeoData*>(data) : nullptr;

  MFnPluginData fn;
  MObject object = fn.create(qGeoData::kTypeId, &QSTATUS.status);
  auto* output = dynamic_cast<qGeoData*>(fn.data(&QSTATUS.status));
  if (!output) QSTATUS = MStatus(MStatus::kFailure);
  if (input) output->copy(*input);
  MDataHandle out = block.outputValue(ax_oGeo, &QSTATUS.status);
  QSTATUS = out.set(object);
  block.setClean(plug);
  // The body description is final; what follows only feeds the engine.

  if (!input || !input->softBodyBuilder) return MStatus::kFailure;
  // A null soft body, or one of another kind, yields null here and ends the compute as a failure.
  const std::shared_ptr<Orvane::Tissue> tissue =
      std::dynamic_pointer_cast<Orvane::Tissue>(input->softBodyBuilder->getSoftBody());
  if (!tissue) return MStatus::kFailure;

  MArrayDataHandle targets = block.inputArrayValue(ata_target, &QSTATUS.status);
  const unsigned int count = targets.elementCount();
  // An array without elements takes the blender off the tissue, and the penalty and weights are
  // not read.
  if (count == 0) {
    tissue->clearRestShapeBlender();
    return MStatus::kSuccess;
  }
  Orvane::RestShapeSolver& solver = *tissue->getOrCreateRestShapeBlender();

  MStatus s;
  const float penalty = readSurfacePenalty(block, &s);
  if (!s) return s;
  solver.setSurfacePenalty(static_cast<double>(penalty));

  const double envelopeValue = static_cast<double>(qMaya::inputFloat(block, envelope, &QSTATUS.status));
  MArrayDataHandle weights = block.inputArrayValue(ada_targetWeight, &QSTATUS.status);
  const std::shared_ptr<Orvane::TriMeshData>& tissueMesh =
      input->inputMesh ? input->inputMesh : input->softBodyBuilder->getSurfaceMesh();
  const int tissueTriangles = tissueMesh ? Orvane::narrow<int>(tissueMesh->triangles.size()) : 0;
  const int tissueVertices = tissueMesh ? Orvane::narrow<int>(tissueMesh->positions.size()) : 0;

  std::set<int> seen;
  for (unsigned int i = 0; i < count; ++i) {
    QSTATUS = targets.jumpToArrayElement(i);
    // i counts the elements present while k is the logical index: with elements 0 and 2, i = 1
    // gives k = 2.
    const int k = Orvane::narrow<int>(targets.elementIndex(&QSTATUS.status));
    seen.insert(k);
    // Two conditions call for a read: the solver lacks the target, as when the blender has just
    // been created, or the element was dirtied since the last full pass. Otherwise just the weight
    // is renewed.
    if (!solver.hasTarget(k) || loadedTargets.count(k) == 0) {
      MDataHandle element = targets.inputValue(&QSTATUS.status);
      const MObject mesh = element.asMesh();
      if (mesh.isNull()) {
        QERR << name() << " - target shape " << k << " is null.";
        return MStatus::kFailure;
      }
      Orvane::TriMeshData shape;
      QSTATUS = qMaya::extractTransformedTriMesh(MFnMesh(mesh), input->inverseMatrix, shape);
      const int triangles = Orvane::narrow<int>(shape.triangles.size());
      const int vertices = Orvane::narrow<int>(shape.positions.size());
      // Only positions are handed to the solver, without triangles, so the counts have to agree
      // with those of the tissue.
      if (triangles != tissueTriangles || vertices != tissueVertices) {
        const MString targetPlug = MPlug(thisMObject(), ata_target).partialName(true, false, false, false, false, true);
        QERR << fmt::format(
            "{} - Mesh topology mismatch. {} has {} triangles and {} vertices, but {} has {} triangles and {} "
            "vertices.",
            name().asChar(), tissue->name(), tissueTriangles, tissueVertices, targetPlug.asChar(), triangles,
            vertices);
        return MStatus::kFailure;
      }
      solver.setTargetShape(k, shape.positions);
    }
    double weight = 0.0;
    // A target with no weight element keeps weight 0. Otherwise weight 0.5 under envelope 0.5 is
    // handed on as 0.25.
    if (weights.jumpToElement(static_cast<unsigned int>(k))) weight = weights.inputValue(&QSTATUS.status).asDouble();
    double handed = weight * envelopeValue;
    if (!std::isfinite(handed)) {
      // One bad driver must not turn the whole rest state into NaN.
      QERR << name() << " - weight of target " << k << " is not a finite number; the target takes no part.";
      handed = 0.0;
    }
    solver.setTargetWeight(k, handed);
  }

  // Reached only when no target failed. After an early return the set stays as it was, so dirtied
  // targets are still missing from it and are read at the next compute.
  loadedTargets.clear();
  loadedTargets.insert(seen.begin(), seen.end());
  // Drops solver targets whose array elements no longer exist.
  solver.pruneTargets(seen);
  return MStatus::kSuccess;
}
