/*
 * Finds the cached time range of the solver connected to a locator and draws it as a point with a
 * text label. prepare walks from the locator's iCache to the solver, reads its oSolved record and
 * stores the range in first and last; draw and label then work from those two values alone, so
 * prepare has to run first for the label to be current.
 */
#include "Maya/plugins/qMaya/qCacheDrawData.h"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <maya/MColor.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>

#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Tavrin/Creature.h"

void qCacheDrawData::prepare(const MDagPath& path, unsigned int, int) {
  // Cleared first, so that each early return below leaves "no range" and not the values of an
  // earlier call.
  first = last = std::numeric_limits<double>::quiet_NaN();
  MStatus s;
  const MObject node = path.node(&s);
  if (!s || node.isNull()) return;
  const MPlug input = MFnDependencyNode(node).findPlug("iCache", false, &s);
  if (!s) return;
  MPlugArray sources;
  // Asks for sources only (as destination true, as source false); an input plug has at most one,
  // hence sources[0] below.
  if (!input.connectedTo(sources, true, false) || sources.length() == 0) return;
  const MFnDependencyNode solver(sources[0].node());
  if (!isSolverNode(solver)) return;
  const MPlug solved = solver.findPlug("oSolved", false, &s);
  if (!s || solved.isNull()) return;
  // Reading the output evaluates the solver for the current time.
  MObject value;
  if (!solved.getValue(value) || value.isNull()) return;
  MFnPluginData data(value, &s);
  const MPxData* record = s ? data.data(&s) : nullptr;
  // The type id has to match before the static_cast below, which checks nothing itself.
  if (!s || !record || record->typeId() != qSolverOutputData::kTypeId) return;
  const auto& output = static_cast<const qSolverOutputData&>(*record);
  if (!output.creature) return;
  std::tie(first, last) = output.creature->getCacheTimeRange();
}

MString qCacheDrawData::label() const {
  // Testing first is enough to tell an empty range; 1.5 and 24.5 give "CACHE [1.5 to 24.5]".
  if (std::isnan(first) || std::isinf(first)) return "CACHE [ empty ]";
  return fmt::format("CACHE [{} to {}]", first, last).c_str();
}

void qCacheDrawData::draw(OrvaneDrawManager& manager, const MDagPath&, unsigned int, int) const {
  const MPoint origin(0.0, 0.0, 0.0);
  MPointArray points;
  points.append(origin);
  manager.begin();
  manager.setPointSize(10.0f);
  manager.setColor(MColor(0.45f, 0.0f, 0.0f, 1.0f));
  manager.mesh(MHWRender::MUIDrawManager::kPoints, points, nullptr, nullptr, nullptr);
  manager.text(origin, label(), MHWRender::MUIDrawManager::kLeft);
  manager.end();
}

MBoundingBox qCacheDrawData::boundingBox(const MDagPath&, const MDagPath&) {
  return MBoundingBox(MPoint(0.0, 0.0, 0.0), MPoint(1.0, 1.0, 1.0));
}
