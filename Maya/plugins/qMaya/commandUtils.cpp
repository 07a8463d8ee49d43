#include "Maya/plugins/qMaya/commandUtils.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MTypeId.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace {
const MTypeId kCacheTransformId(0x123B, 0xA1);
}

MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status) {
  if (!qMaya::hasObject(solver) || solver.typeId() != qSolver::kTypeId) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MPlugArray sources;
  MPlug(solver.object(), qSolver::ax_iCacheParams).connectedTo(sources, true, false);
  if (sources.length() == 0) {
    qMaya::setStatus(status, MStatus::kNotFound);
    return MObject::kNullObj;
  }
  const MObject node = sources[0].node();
  if (sources.length() > 1 || MFnDependencyNode(node).typeId() != kCacheTransformId) {
    qMaya::setStatus(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return node;
}

MStatus setCachedFrameRange(const MObject& solver, double first, double last) {
  MStatus s;
  const MFnDagNode fn(solver, &s);
  if (!s) return s;
  const MObject transform = cacheTransformOfSolver(fn, &s);
  if (!s) return s;
  const MFnDependencyNode cache(transform);
  for (const auto& [name, value] : {std::make_pair("startFrame", first), std::make_pair("endFrame", last)}) {
    MPlug plug = cache.findPlug(name, false, &s);
    if (!s) return s;
    plug.setLocked(false);
    s = plug.setDouble(value);
    plug.setLocked(true);
    if (!s) return s;
  }
  return MStatus::kSuccess;
}

namespace {
#define TRAIN_EDIT_ERROR(text) corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", text)

MStatus failInsert(const MStatus& s, const char* text) {
  TRAIN_EDIT_ERROR(text);
  return s ? MStatus(MStatus::kFailure) : s;
}
}  // namespace

MObject insertDeformerAfterTail(const MObject& tail, const MFnDagNode& shape, const MTypeId& type,
                                MDGModifier& modifier, MObjectArray& created, MStatus* status) {
  if (!qMaya::hasObject(shape)) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject node = qMaya::createNodeByTypeId(type, modifier, &s);
  if (!s) {
    qMaya::setStatus(status, failInsert(s, "Error creating deformer node"));
    return MObject::kNullObj;
  }
  const auto failed = [&](const MStatus& f, const char* text) {
    qMaya::setStatus(status, failInsert(f, text));
    return node;
  };
  if (!(s = modifier.doIt())) return failed(s, "Error adding deformer node to the DG");
  const MFnDependencyNode deformer(node);
  if (!(s = qMaya::addShapeToDeformer(shape, deformer, modifier))) return failed(s, "Error applying deformer to shape");
  if (!(s = modifier.doIt())) return failed(s, "Error deforming shape");

  const MString newName = deformer.name(&s);
  if (!s) return failed(s, "Error getting name of new deformer node. Has it been added to the DG?");
  created.append(node);
  const MString shapePath = shape.fullPathName(&s);
  if (!s) return failed(s, "Error finding full path to given shape");
  MFnDependencyNode tailFn(tail, &s);
  const MString tailName = tailFn.name(&s);
  if (!s) return failed(s, "Error finding name of tail node");
  const MString tailType = tailFn.typeName(&s);
  if (!s) return failed(s, "Error getting typename of given tail node");

  // Body nodes are not deformers: only a deformer car needs the new node
  // moved behind it in the shape's deformer stack.
  if (!isGeoNode(tailFn) && tailType != "qTissue" && tailType != "qCloth") {
    if (!qMaya::isMelSafeName(tailName) || !qMaya::isMelSafeName(newName) || !qMaya::isMelSafeName(shapePath))
      return failed(MStatus::kInvalidParameter, "Error reordering deformers");
    for (const MString& text : {"reorderDeformers " + tailName + " " + newName + " " + shapePath,
                                "reorderDeformers " + newName + " " + tailName + " " + shapePath})
      if (!(s = modifier.commandToExecute(text))) return failed(s, "Error reordering deformers");
  }

  MPlug tailOut = tailFn.findPlug("oGeo", false, &s);
  if (!s) return failed(s, "Error finding oGeo plug on tail node");
  MPlugArray destinations;
  tailOut.connectedTo(destinations, false, true, &s);
  if (!s) return failed(s, "Error finding destinations of tail oGeo plug");
  const MPlug newIn = deformer.findPlug("iGeo", false, &s);
  if (!s) return failed(s, "Error finding iGeo plug on new node");
  const MPlug newOut = deformer.findPlug("oGeo", false, &s);
  if (!s) return failed(s, "Error finding oGeo plug on new node");
  if (!(s = modifier.connect(tailOut, newIn))) return failed(s, "Error connecting tail's oGeo to new node's iGeo");
  for (unsigned int i = 0; i < destinations.length(); ++i) {
    if (!(s = modifier.disconnect(tailOut, destinations[i]))) return failed(s, "Error disconnecting tail's oGeo plug");
    if (!(s = modifier.connect(newOut, destinations[i]))) return failed(s, "Error connecting new node's oGeo plug");
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return node;
}
