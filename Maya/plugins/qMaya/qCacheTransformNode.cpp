/*
 * Implements a transform node that turns its cache checkbox into a qCacheParamsData record on
 * oCacheParams and displays a frame range in two locked attributes. A change to an attribute
 * passes through setDependentsDirty, which decides whether the record is stale; compute then reads
 * the checkbox into params and copies that into a new record. postConstructor fixes the node's
 * placement and locks what users should not edit.
 */
#include "Maya/plugins/qMaya/qCacheTransformNode.h"

#include <utility>

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>

#include "Core/corelog.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qCacheTransformNode::kTypeName("qCacheTransform");
const MTypeId qCacheTransformNode::kTypeId(0x123B, 0xA1);

MObject qCacheTransformNode::ab_cache;
MObject qCacheTransformNode::ad_startFrame;
MObject qCacheTransformNode::ad_endFrame;
MObject qCacheTransformNode::ax_oCacheParams;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

MStatus qCacheTransformNode::initialize() {
  MFnNumericAttribute n;
  MFnTypedAttribute t;

  ab_cache = n.create("cache", "cac", MFnNumericData::kBoolean, 1.0, &QSTATUS.status);
  // Neither connectable nor keyable, so the switch is set directly and not driven by another node
  // or by animation.
  QSTATUS = n.setConnectable(false);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_cache);

  // The range only shows what the solver has cached; 0 and -1 mean none.
  ad_startFrame = n.create("startFrame", "stF", MFnNumericData::kDouble, 0.0, &QSTATUS.status);
  QSTATUS = n.setConnectable(false);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ad_startFrame);

  ad_endFrame = n.create("endFrame", "enF", MFnNumericData::kDouble, -1.0, &QSTATUS.status);
  QSTATUS = n.setConnectable(false);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ad_endFrame);

  ax_oCacheParams = t.create("oCacheParams", "ocp", qCacheParamsData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  // The record is left out of saved scenes; compute can always rebuild it from the cache
  // attribute.
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oCacheParams);

  QSTATUS = attributeAffects(ab_cache, ax_oCacheParams);
  return MStatus::kSuccess;
}

void qCacheTransformNode::postConstructor() {
  MFnDependencyNode fn(thisMObject());
  // The label sits at a fixed place beside the solver.
  for (const auto& [name, value] : {std::make_pair("translateX", -1.0), std::make_pair("translateY", 1.5)}) {
    MStatus s;
    MPlug p = fn.findPlug(name, false, &s);
    if (s) p.setDouble(value);
  }
  for (const char* name : {"translateX", "translateY", "translateZ", "rotateX", "rotateY", "rotateZ", "scaleX",
                           "scaleY", "scaleZ"}) {
    MStatus s;
    MPlug p = fn.findPlug(name, false, &s);
    if (!s) continue;
    // Locking stops edits, and clearing keyable keeps the channels from being keyed. Rotation,
    // scale and translateZ keep their defaults.
    p.setKeyable(false);
    p.setLocked(true);
  }
  // Display only: the lock keeps users from typing in a range that the solver has not cached.
  MPlug(thisMObject(), ad_startFrame).setLocked(true);
  MPlug(thisMObject(), ad_endFrame).setLocked(true);
}

MStatus qCacheTransformNode::compute(const MPlug& plug, MDataBlock& block) {
  // Only oCacheParams is built here; the inherited transform attributes, such as the matrices, are
  // left to the base class.
  if (plug.attribute() != ax_oCacheParams) return MPxTransform::compute(plug, block);

  MStatus s;
  const MDataHandle in = block.inputValue(ab_cache, &s);
  if (!s) {
    QERR << "Failure reading cache in qCacheTransformNode";
    return s;
  }
  params.cachingEnabled = in.asBool();

  MFnPluginData fn;
  // A new data object is made on each evaluation, so a record already handed downstream is not
  // altered in place.
  const MObject dataObject = fn.create(qCacheParamsData::kTypeId, &s);
  if (!s) {
    QERR << "Error creating qCacheParamsData - qCacheTransformNode";
    return s;
  }
  MPxData* data = fn.data(&s);
  if (!s || !data) {
    QERR << "Error: getting mpxdata from MFnPluginData - qCacheTransformNode";
    return s ? MStatus(MStatus::kFailure) : s;
  }
  // Guards the static_cast below, which would accept an object of any type.
  if (data->typeId() != qCacheParamsData::kTypeId) {
    QERR << "Error: casting MFnPluginData.data to qCacheParamsData - qCacheTransformNode";
    return MStatus::kFailure;
  }
  static_cast<qCacheParamsData*>(data)->copy(params);
  MDataHandle out = block.outputValue(ax_oCacheParams, &s);
  if (!s) {
    QERR << "Error: getting a handle for oCacheParams - qCacheTransformNode";
    return s;
  }
  out.set(dataObject);
  // Marks the output as up to date, so that Maya does not ask for it again until something dirties
  // it.
  out.setClean();
  return MPxTransform::compute(plug, block);
}

MStatus qCacheTransformNode::setDependentsDirty(const MPlug& plug, MPlugArray& affected) {
  // The solver writes the shown range from its own compute: re-evaluating the
  // record for it would dirty the solver again and compute every frame twice.
  const MObject attribute = plug.attribute();
  if (attribute == ad_startFrame || attribute == ad_endFrame) return MStatus::kSuccess;
  // Any plug other than the two range attributes makes the record stale, not just cache.
  affected.append(MPlug(thisMObject(), ax_oCacheParams));
  return MStatus::kSuccess;
}
