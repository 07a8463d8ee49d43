#include "Maya/plugins/qMaya/commandUtils.h"

#include <algorithm>

#include <maya/MBoundingBox.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPointArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MTypeId.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qSolver.h"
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

double defaultTetSize(const MFnMesh& mesh, MStatus* status) {
  MPointArray points;
  const MStatus s = mesh.getPoints(points, MSpace::kWorld);
  if (!s) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", "reading points from mesh");
    qMaya::setStatus(status, s);
    return 1.0;
  }
  MBoundingBox box;
  for (unsigned int i = 0; i < points.length(); ++i) box.expand(points[i]);
  qMaya::setStatus(status, MStatus::kSuccess);
  if (points.length() == 0) return 1e-4;
  return std::max(std::max(std::max(box.width(), box.height()), box.depth()) / 3.5, 1e-4);
}
