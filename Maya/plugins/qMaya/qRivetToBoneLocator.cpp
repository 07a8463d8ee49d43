/*
 * Draws the rivet segments that arrive from the deformer as dashed lines and reports their bounds.
 * The points come in world space, while drawing and bounds work in the locator's own space, so
 * both paths apply the inverse of its world matrix. prepare reads and converts the points, and
 * draw then uses only that stored copy. readSegments serves both drawing and segmentBox, so the
 * two agree on what is shown.
 */
#include "Maya/plugins/qMaya/qRivetToBoneLocator.h"

#include <stdexcept>

#include <maya/MColor.h>
#include <maya/MDataHandle.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MHWGeometry.h>

#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

const MString qRivetToBoneLocator::kTypeName("qRivetToBoneLocator");
const MTypeId qRivetToBoneLocator::kTypeId(0x123B, 0xAC);
// Viewport 2.0 finds the draw override by this string, so node and override must be registered
// with the same one.
const MString qRivetToBoneLocator::kDrawClassification("drawdb/geometry/qRivetToBone");
const MString qRivetToBoneLocator::kDrawRegistrantId("qRivetToBonePlugin");

MObject qRivetToBoneLocator::ax_segments;

qRivetToBoneLocator::~qRivetToBoneLocator() = default;

MStatus qRivetToBoneLocator::initialize() {
  MFnTypedAttribute t;
  ax_segments = t.create("segments", "seg", MFnData::kPointArray, MObject::kNullObj, &QSTATUS.status);
  // An input only: the locator consumes segments and offers them to no other node.
  QSTATUS = t.setReadable(false);
  QSTATUS = addAttribute(ax_segments);
  return MStatus::kSuccess;
}

void qRivetToBoneDrawData::readSegments(const MFnDependencyNode& fn, MPointArray& out) {
  // Cleared first, so that an early return or a failure does not leave points of an earlier read
  // behind.
  out.clear();
  const MPlug plug = qMaya::findPlug(fn, qRivetToBoneLocator::ax_segments, &QSTATUS.status);
  MStatus s;
  MDataHandle handle = qMaya::plugAsDataHandle(plug, &s);
  // The plug hands out a handle of its own, released on every path.
  struct Release {
    const MPlug& plug;
    MDataHandle& handle;
    ~Release() { plug.destructHandle(handle); }
  } release{plug, handle};
  // Checked only after the guard above exists, so the handle is released even when this step
  // leaves the function.
  QSTATUS = s;
  // An unconnected locator holds no point data: nothing to draw, no error.
  if (handle.data().isNull()) return;
  out = qMaya::getPointArrayData(handle, &s);
  QSTATUS = s;
}

namespace {
// The segments in the path's space, grown into `box`.
MBoundingBox segmentBox(const MDagPath& path) {
  MBoundingBox box;
  MStatus s;
  const MMatrix toLocal = path.inclusiveMatrixInverse(&s);
  const MObject node = path.node();
  try {
    QSTATUS = s;
    MPointArray points;
    qRivetToBoneDrawData::readSegments(MFnDependencyNode(node), points);
    // With the locator moved to (5, 0, 0), a world point (7, 0, 0) enters the box as (2, 0, 0).
    // Without points the box stays empty.
    for (unsigned int i = 0; i < points.length(); ++i) box.expand(points[i] * toLocal);
  } catch (const std::runtime_error& e) {
    QERR << "Failure finding bounding box of rivet " << MFnDependencyNode(node).name() << " - " << e.what();
    return MBoundingBox();
  }
  return box;
}
}  // namespace

void qRivetToBoneDrawData::prepare(const MDagPath& path, unsigned int, int) {
  try {
    readSegments(MFnDependencyNode(path.node()), points);
    MStatus s;
    const MMatrix toLocal = path.inclusiveMatrixInverse(&s);
    QSTATUS = s;
    qMaya::transformPoints(points, toLocal);
  } catch (const std::runtime_error& e) {
    QERR << "Failure drawing rivet " << path.fullPathName() << " - " << e.what();
  }
}

void qRivetToBoneDrawData::draw(OrvaneDrawManager& manager, const MDagPath&, unsigned int, int displayStatus) const {
  const bool active = qMaya::isActiveOrLead(displayStatus);
  manager.begin();
  manager.setColor(active ? MColor(15 / 255.0f, 1.0f, 99 / 255.0f, 1.0f) : MColor(1.0f, 0.0f, 0.0f, 1.0f));
  // A selected rivet gets the higher priority, so its lines stay visible over dormant wireframes.
  manager.setDepthPriority(active ? MHWRender::MRenderItem::sActiveLineDepthPriority
                                  : MHWRender::MRenderItem::sDormantWireDepthPriority);
  manager.setLineStyle(MHWRender::MUIDrawManager::kDashed);
  // kLines takes the points in pairs, which matches the two points per bound CV.
  manager.mesh(MHWRender::MUIDrawManager::kLines, points, nullptr, nullptr, nullptr);
  manager.end();
}

MBoundingBox qRivetToBoneDrawData::boundingBox(const MDagPath& objPath, const MDagPath&) { return segmentBox(objPath); }

void qRivetToBoneLocator::draw(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style,
                               M3dView::DisplayStatus status) {
  drawData.drawLegacy(view, path, style, status);
}

MBoundingBox qRivetToBoneLocator::boundingBox() const {
  MDagPath path;
  // No particular instance is given here, so any one path to the node serves.
  if (!MDagPath::getAPathTo(thisMObject(), path)) return MBoundingBox();
  return segmentBox(path);
}
