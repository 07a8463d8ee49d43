/*
 * Extends Maya's transform with one output that bundles the enable switch, the times, the
 * start-frame decision and the local matrix with its inverse. initialize declares the attributes
 * and their dependencies, and setDependentsDirty widens the dirtying to other plugs. When the
 * output is pulled, compute gathers the values into the params member, then copies them into a
 * fresh data object and publishes that.
 */
#include "Maya/plugins/qMaya/qSolverTransformNode.h"

#include <utility>
#include <vector>

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MPlug.h>
#include <maya/MTime.h>

#include "Core/corelog.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qSolverTransformNode::kTypeName("qSolverTransform");
// Maya binary scenes identify nodes by this id, so changing it stops saved solver transforms from
// loading.
const MTypeId qSolverTransformNode::kTypeId(0x123B, 0x92);

MObject qSolverTransformNode::ab_enable;
MObject qSolverTransformNode::at_iTime;
MObject qSolverTransformNode::ad_startFrame;
MObject qSolverTransformNode::ax_oSolverParams;

// A macro rather than a function, so that the file and line logged are those of the failing call.
#define QLOG corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

MStatus qSolverTransformNode::initialize() {
  MFnNumericAttribute n;
  MFnUnitAttribute u;
  MFnTypedAttribute t;

  ab_enable = n.create("enable", "enb", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  QSTATUS = n.setConnectable(true);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_enable);

  at_iTime = u.create("iTime", "iT", MFnUnitAttribute::kTime, 0.0, &QSTATUS.status);
  // Time is not saved with the scene; its value comes from a connection or the default of 0.
  QSTATUS = u.setStorable(false);
  QSTATUS = u.setConnectable(true);
  QSTATUS = u.setHidden(true);
  QSTATUS = addAttribute(at_iTime);

  ad_startFrame = n.create("startFrame", "sF", MFnNumericData::kDouble, 1.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ad_startFrame);

  ax_oSolverParams = t.create("oSolverParams", "osp", qSolverParamsData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oSolverParams);

  // The transform channels reach the record through their parents' children.
  MFnCompoundAttribute translateFn(translate), rotateAxisFn(rotateAxis), scaleFn(scale);
  const std::vector<std::pair<MObject, const char*>> inputs = {
      {ab_enable, "ab_enable"},
      {at_iTime, "at_iTime"},
      {ad_startFrame, "ad_startFrame"},
      {translate, "translate"},
      {translateFn.child(0), "translateX"},
      {translateFn.child(1), "translateY"},
      {translateFn.child(2), "translateZ"},
      {rotate, "rotate"},
      {rotateAxisFn.child(0), "rotateAxisX"},
      {rotateAxisFn.child(1), "rotateAxisY"},
      {rotateAxisFn.child(2), "rotateAxisZ"},
      {scale, "scale"},
      {scaleFn.child(0), "scaleX"},
      {scaleFn.child(1), "scaleY"},
      {scaleFn.child(2), "scaleZ"},
      {worldMatrix, "worldMatrix"},
      {matrix, "matrix"},
  };
  // The first refused dependency aborts the initialization, and the label tells which input it
  // was.
  for (const auto& [input, label] : inputs) {
    const MStatus s = attributeAffects(input, ax_oSolverParams);
    if (!s) {
      QLOG << "Failure: attributeAffects " << label << " to ax_oSolverParams";
      return s;
    }
  }
  return MStatus::kSuccess;
}

MString qSolverTransformNode::nodeName() const { return MFnDependencyNode(thisMObject()).name(); }

MStatus qSolverTransformNode::compute(const MPlug& plug, MDataBlock& block) {
  // Every other plug, the inherited transform channels included, is left to the base class.
  if (plug.attribute() != ax_oSolverParams) return MPxTransform::compute(plug, block);

  MStatus s;
  MDataHandle h = block.inputValue(at_iTime, &s);
  if (!s) {
    QLOG << "Failure reading iTime in SolverTransformNode " << nodeName();
    return s;
  }
  // The number is in the time's own unit, so comparing it with startFrame assumes that unit is
  // frames. An error return from here on may leave params partly updated, but nothing is published
  // until the copy below.
  params.time = h.asTime().value();
  h = block.inputValue(ad_startFrame, &s);
  if (!s) {
    QLOG << "Failure reading startFrame in SolverTransformNode " << nodeName();
    return s;
  }
  params.startFrame = h.asDouble();
  h = block.inputValue(ab_enable, &s);
  if (!s) {
    QLOG << "Failure reading 'enables' in SolverTransformNode " << nodeName();
    return s;
  }
  params.enable = h.asBool();

  const MDGContext context = block.context(&s);
  if (!s) {
    QLOG << "Failure getting context " << nodeName();
    return s;
  }
  // Runs before the matrix plug is read, with the block's own context, so that the matrix belongs
  // to the evaluated time.
  updateMatrixAttrs(context);
  MObject matrixObject;
  s = MPlug(thisMObject(), matrix).getValue(matrixObject, context);
  if (!s || matrixObject.isNull()) {
    QLOG << "Failure reading " << nodeName() << ".matrix - object on plug is null";
    // A null object can come with a successful status; it is turned into a failure so that the
    // caller does not take the output as computed.
    return s ? MStatus(MStatus::kFailure) : s;
  }
  params.matrix = MFnMatrixData(matrixObject).matrix();
  params.inverseMatrix = params.matrix.inverse();
  // With startFrame 1, time 1 gives a difference of 0 and time 0.5 gives 0.5, both true; time 0
  // gives 1 and time 1.25 gives -0.25, both false.
  params.atStartFrame = qSolverParamsData::isStartFrame(params.startFrame, params.time);

  MFnPluginData fn;
  const MObject dataObject = fn.create(qSolverParamsData::kTypeId, &s);
  if (!s) {
    QLOG << "Error creating qSolverParamsData - qSolverTransformNode";
    return s;
  }
  MPxData* data = fn.data(&s);
  if (!s || !data) {
    QLOG << "Error: getting mpxdata from MFnPluginData - qSolverTransformNode";
    return s ? MStatus(MStatus::kFailure) : s;
  }
  if (data->typeId() != qSolverParamsData::kTypeId) {
    QLOG << "Error: casting MFnPluginData.data to qSolverParamsData - qSolverTransformNode";
    return MStatus::kFailure;
  }
  // The type check above makes this cast valid. The new object receives its own copy, so later
  // changes to params do not reach a record already published.
  static_cast<qSolverParamsData*>(data)->copy(params);
  MDataHandle out = block.outputValue(ax_oSolverParams, &s);
  if (!s) {
    QLOG << "Error: getting a handle for oSolverParams - qSolverTransformNode";
    return s;
  }
  out.set(dataObject);
  out.setClean();
  return MPxTransform::compute(plug, block);
}

// The attributeAffects table covers only the inputs named at initialization; this hook marks the
// record dirty whichever plug Maya passes in.
MStatus qSolverTransformNode::setDependentsDirty(const MPlug&, MPlugArray& affected) {
  // Any change on the transform, added attributes included, re-evaluates the record.
  affected.append(MPlug(thisMObject(), ax_oSolverParams));
  return MStatus::kSuccess;
}
