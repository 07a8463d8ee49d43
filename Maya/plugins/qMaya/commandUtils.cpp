#include "Maya/plugins/qMaya/commandUtils.h"

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MTypeId.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Creature.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QWARN corelog::StreamLogger(corelog::Verbosity_WARNING, __FILE__, __LINE__)
#define QINFO corelog::StreamLogger(corelog::Verbosity_INFO, __FILE__, __LINE__)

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
enum class CacheAction { Clear, Save, Load };

const char* actionWord(CacheAction a) {
  switch (a) {
    case CacheAction::Clear: return "clearing";
    case CacheAction::Save: return "saving";
    case CacheAction::Load: return "loading";
  }
  return "";
}

// The world behind the solver's current output, after the checks that every
// cache action makes first; null (logged) when one fails.
std::shared_ptr<Orvane::Creature> cacheWorld(const MObject& solver, CacheAction action) {
  MStatus s;
  const MFnDagNode fn(solver, &s);
  if (!s || !isSolverNode(fn)) {
    QERR << actionWord(action) << " cache. Selected node is not a solver";
    return nullptr;
  }
  const MObject transform = cacheTransformOfSolver(fn, &s);
  if (!s || transform.isNull()) {
    QERR << actionWord(action) << " cache. No cache node present. Create a cache node before "
         << (action == CacheAction::Load ? "loading" : "saving") << " cache";
    return nullptr;
  }
  MObject value;
  const MPlug solved = fn.findPlug("oSolved", false, &s);
  const qSolverOutputData* output = nullptr;
  if (s && solved.getValue(value) && !value.isNull()) {
    MFnPluginData data(value, &s);
    const MPxData* record = s ? data.data(&s) : nullptr;
    if (s && record && record->typeId() == qSolverOutputData::kTypeId)
      output = static_cast<const qSolverOutputData*>(record);
  }
  if (!output || !output->creature) {
    QERR << actionWord(action) << " cache. Could not access solver data";
    return nullptr;
  }
  return output->creature;
}

// Shows the world's cached range on the cache transform, (0, -1) when empty.
void showCachedRange(const MObject& solver, const Orvane::Creature& creature) {
  auto [first, last] = creature.getCacheTimeRange();
  if (std::isnan(first) || std::isnan(last)) std::tie(first, last) = std::make_pair(0.0, -1.0);
  setCachedFrameRange(solver, first, last);
}

// Re-evaluates the solver's output once Maya is idle. The full path names
// this solver even when another one shares its short name.
void dirtySolvedOnIdle(const MObject& solver) {
  const MString path = MFnDagNode(solver).fullPathName();
  MGlobal::executeCommandOnIdle("dgdirty " + path + ".oSolved", false);
}
}  // namespace

MStatus clearCache(const MObject& solver, double timeStart, double timeEnd, double tolerance) {
  const std::shared_ptr<Orvane::Creature> creature = cacheWorld(solver, CacheAction::Clear);
  if (!creature) return MStatus::kFailure;
  if (creature->isCacheEmpty()) {
    QINFO << "Cache already clear";
    return MStatus::kSuccess;
  }
  creature->clearCache(timeStart, timeEnd, tolerance);
  QINFO << fmt::format("Cache cleared. Cleared frame range {}:{}", timeStart, timeEnd);
  MStatus s;
  MPxNode* user = qMaya::getUserNode(MFnDependencyNode(solver), &s);
  auto* node = s ? dynamic_cast<qSolver*>(user) : nullptr;
  if (!node) {
    QERR << "could not access solver node as plugin node type";
    return MStatus::kFailure;
  }
  node->invalidateCreatureBuilder();
  showCachedRange(solver, *creature);
  dirtySolvedOnIdle(solver);
  return MStatus::kSuccess;
}

MStatus saveCache(const MObject& solver, const std::string& fileName, double timeStart, double timeEnd,
                  double tolerance) {
  const std::shared_ptr<Orvane::Creature> creature = cacheWorld(solver, CacheAction::Save);
  if (!creature) return MStatus::kFailure;
  const double inf = std::numeric_limits<double>::infinity();
  std::pair<double, double> range(inf, inf);
  const int code = creature->saveCache(fileName, range, timeStart, timeEnd, tolerance) ? 1 : 0;
  if (code != 0) {
    QERR << "Failed to save the cache to " << fileName << ". Error code " << code;
    return MStatus::kFailure;
  }
  if (std::isfinite(range.first) && std::isfinite(range.second))
    QINFO << "Cache saved to " << fileName << ". Saved frame range " << range.first << ":" << range.second;
  else
    QWARN << "Cache saved to " << fileName << ", but nothing was written. No cached frames in range";
  return MStatus::kSuccess;
}

MStatus loadCache(const MObject& solver, const std::string& fileName, double timeStart, double timeEnd,
                  double tolerance) {
  const std::shared_ptr<Orvane::Creature> creature = cacheWorld(solver, CacheAction::Load);
  if (!creature) return MStatus::kFailure;
  std::set<double> times;
  const int code = creature->loadCache(fileName, times, timeStart, timeEnd, tolerance);
  if (code != 0) {
    QERR << "Failed to load the cache from " << fileName << ". Error code " << code;
    return MStatus::kFailure;
  }
  const auto [first, last] = creature->getCacheTimeRange();
  QINFO << fmt::format("Cache loaded from {}. Cached frame range is now {}:{}", fileName, first, last);
  showCachedRange(solver, *creature);
  dirtySolvedOnIdle(solver);
  return MStatus::kSuccess;
}
