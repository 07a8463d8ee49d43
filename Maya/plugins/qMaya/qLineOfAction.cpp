/*
 * Sums the lengths of the connected NURBS curves and publishes the sum together with five limited
 * tuning values. A request for either output runs the same path: computeImpl reads the tuning
 * values, totalCurveLength walks the curve array, and writeOutputs fills both outputs and marks
 * them clean. A negative length is the signal between these steps that no usable curve input
 * exists, and it ends the evaluation before anything is written.
 */
#include "Maya/plugins/qMaya/qLineOfAction.h"

#include <limits>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qLineOfActionData.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qLineOfAction::kTypeName("qLineOfAction");
// Maya identifies the node type by this id in binary scene files, so changing it would cut saved
// scenes off from the node.
const MTypeId qLineOfAction::kTypeId(0x123B, 0xA7);

MObject qLineOfAction::af_maxExcitation;
MObject qLineOfAction::af_stretchBias;
MObject qLineOfAction::af_posSensitivity;
MObject qLineOfAction::af_velSensitivity;
MObject qLineOfAction::af_accSensitivity;
MObject qLineOfAction::ac_curves;
MObject qLineOfAction::af_oLength;
MObject qLineOfAction::ax_oLineOfActionData;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

MStatus qLineOfAction::initialize() {
  MFnNumericAttribute n;
  MFnTypedAttribute t;
  // One row for each tuning attribute, with its default and the limits it gets: a minimum is
  // always 0 and a maximum always 1. Only maxExcitation has both. stretchBias has neither here,
  // since it may be negative; computeImpl holds it at -1 or above.
  const struct {
    MObject* attribute;
    const char* longName;
    const char* shortName;
    double value;
    bool hasMin, hasMax;
  } tuning[] = {{&af_maxExcitation, "maxExcitation", "laME", 1.0, true, true},
                {&af_stretchBias, "stretchBias", "laSb", 0.0, false, false},
                {&af_posSensitivity, "posSensitivity", "laPS", 1.0, true, false},
                {&af_velSensitivity, "velSensitivity", "laVS", 0.0, true, false},
                {&af_accSensitivity, "accSensitivity", "laAS", 0.0, true, false}};
  for (const auto& a : tuning) {
    *a.attribute = n.create(a.longName, a.shortName, MFnNumericData::kFloat, a.value, &QSTATUS.status);
    if (a.hasMin) QSTATUS = n.setMin(0.0);
    if (a.hasMax) QSTATUS = n.setMax(1.0);
    QSTATUS = n.setKeyable(true);
    QSTATUS = addAttribute(*a.attribute);
  }

  ac_curves = t.create("curves", "cRv", MFnData::kNurbsCurve, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setArray(true);
  // Disconnecting a curve deletes its array element. An element left behind would still be counted
  // by totalCurveLength, though no curve feeds it.
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kDelete);
  QSTATUS = addAttribute(ac_curves);

  af_oLength = n.create("oLength", "oLen", MFnNumericData::kFloat, 0.0, &QSTATUS.status);
  QSTATUS = n.setWritable(false);
  // Shows the length in the channel box although the attribute is not keyable.
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(af_oLength);

  ax_oLineOfActionData =
      t.create("oLineOfActionData", "oLoAd", qLineOfActionData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setConnectable(true);
  // The record is derived from the inputs and can be computed again, so it is not saved with the
  // scene.
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setWritable(false);
  QSTATUS = t.setDisconnectBehavior(MFnAttribute::kDelete);
  QSTATUS = addAttribute(ax_oLineOfActionData);

  // The length depends on the curves alone, yet the tuning values dirty it too. This matches
  // writeOutputs, which refreshes both outputs whichever one was requested.
  QSTATUS = qMaya::attributeAffectsAll(
      {af_maxExcitation, af_stretchBias, af_posSensitivity, af_velSensitivity, af_accSensitivity, ac_curves},
      {ax_oLineOfActionData, af_oLength});
  return MStatus::kSuccess;
}

MStatus qLineOfAction::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != ax_oLineOfActionData && plug != af_oLength) return MStatus::kUnknownParameter;
  const float inf = std::numeric_limits<float>::infinity();
  Orvane::LineOfActionOptions options;
  // The limits are applied again on reading, so the record respects them independently of the
  // attribute settings. An upper bound of infinity leaves a value limited from below only.
  options.maxExcitation = qMaya::inputFloatClamped(block, af_maxExcitation, 0.0f, 1.0f, &QSTATUS.status);
  options.stretchBias = qMaya::inputFloatClamped(block, af_stretchBias, -1.0f, inf, &QSTATUS.status);
  options.posSensitivity = qMaya::inputFloatClamped(block, af_posSensitivity, 0.0f, inf, &QSTATUS.status);
  options.velSensitivity = qMaya::inputFloatClamped(block, af_velSensitivity, 0.0f, inf, &QSTATUS.status);
  options.accSensitivity = qMaya::inputFloatClamped(block, af_accSensitivity, 0.0f, inf, &QSTATUS.status);
  const float length = totalCurveLength(block);
  // Tests for below zero and not for zero, because curves of no extent give a valid length of 0.
  if (length < 0.0f) {
    QERR << "LineOfAction has no input curves - " << name();
    return MStatus::kFailure;
  }
  writeOutputs(block, options, length);
  return MStatus::kSuccess;
}

float qLineOfAction::totalCurveLength(MDataBlock& block) {
  MArrayDataHandle curves = block.inputArrayValue(ac_curves, &QSTATUS.status);
  const unsigned int count = curves.elementCount(&QSTATUS.status);
  // Minus one cannot be a real sum, so it can stand for missing input without a separate status.
  if (count == 0) return -1.0f;
  float sum = 0.0f;
  for (unsigned int i = 0; i < count; ++i) {
    // The handle already stands on the first element, so next() is called from the second pass on;
    // calling it at i = 0 would skip a curve. It moves through existing elements, so gaps in the
    // logical indices do no harm.
    if (i > 0 && !curves.next()) break;
    MDataHandle element = curves.inputValue(&QSTATUS.status);
    MObject curve = element.asNurbsCurve();
    if (curve.isNull()) {
      QERR << "failed reading nurbs curve. object is null. " << name();
      return -1.0f;
    }
    MStatus s;
    // The first argument is the tolerance of the length measurement. Curves measuring 2, 3.5 and 4
    // add up to 9.5.
    const double length = MFnNurbsCurve(curve, &s).length(0.001, &s);
    if (!s) {
      QERR << "failed reading nurbs curve. object is null. " << name();
      return -1.0f;
    }
    sum += static_cast<float>(length);
  }
  return sum;
}

void qLineOfAction::writeOutputs(MDataBlock& block, const Orvane::LineOfActionOptions& options, float length) {
  MDataHandle lengthHandle = block.outputValue(af_oLength, &QSTATUS.status);
  lengthHandle.setFloat(length);
  QSTATUS = block.setClean(af_oLength);

  MDataHandle out = block.outputValue(ax_oLineOfActionData, &QSTATUS.status);
  MPxData* existing = out.asPluginData();
  MObject object;
  qLineOfActionData* record = nullptr;
  // The data object already on the output is reused and overwritten in place. Only when there is
  // none is a new one made, and then object holds it, which keeps the pointer from fn.data() valid
  // after fn goes out of scope.
  if (!existing) {
    MFnPluginData fn;
    object = fn.create(qLineOfActionData::kTypeId, &QSTATUS.status);
    existing = fn.data(&QSTATUS.status);
  }
  // The type id is compared before the static_cast, which does no checking of its own.
  if (!existing || existing->typeId() != qLineOfActionData::kTypeId) QSTATUS = MStatus(MStatus::kFailure);
  record = static_cast<qLineOfActionData*>(existing);
  record->maxExcitation = options.maxExcitation;
  record->stretchBias = options.stretchBias;
  record->posSensitivity = options.posSensitivity;
  record->velSensitivity = options.velSensitivity;
  record->accSensitivity = options.accSensitivity;
  record->length = length;
  // object is null when the existing record was reused, so only a new one has to be put on the
  // handle, after its fields are filled.
  if (!object.isNull()) QSTATUS = out.set(object);
  QSTATUS = block.setClean(ax_oLineOfActionData);
}
