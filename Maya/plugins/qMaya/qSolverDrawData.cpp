#include "Maya/plugins/qMaya/qSolverDrawData.h"

#include <stdexcept>

#include <maya/MColor.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MGlobal.h>
#include <maya/MHWGeometry.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MSelectionMask.h>
#include <maya/MUIDrawManager.h>

#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/qMayaUtils/MayaUtils.h"

using Prim = MHWRender::MUIDrawManager;
using Render = MHWRender::MRenderItem;

namespace {
const MColor kAxisX(1.0f, 0.4f, 0.4f, 1.0f);
const MColor kAxisY(0.4f, 1.0f, 0.4f, 1.0f);
const MColor kAxisZ(0.4f, 0.4f, 1.0f, 1.0f);
const MColor kBonePoints(1, 1, 1, 1);
const MColor kBoneEdges(1, 1, 1, 0.05f);
const MColor kBoneFaces(1, 1, 1, 0.03f);

// Selection types the legacy viewport adds items with.
constexpr auto kSolverMask = MSelectionMask::SelectionType(12);
constexpr auto kAttachmentMask = MSelectionMask::SelectionType(33);
constexpr auto kFiberMask = MSelectionMask::SelectionType(34);

const MColorArray* colorsOrNone(const MColorArray& colors) { return colors.length() ? &colors : nullptr; }
}  // namespace

MSelectionList qSolverDrawData::selectedSoftBodyGeoNodes;
MSelectionList qSolverDrawData::selectedBoneGeoNodes;
MSelectionList qSolverDrawData::selectedAttachmentNodes;
MSelectionList qSolverDrawData::selectedTrainCars;

void qSolverDrawData::addGeoNodeToSelectionLists(const MObject& geo) {
  MStatus s;
  MFnDependencyNode fn(geo, &s);
  if (!s) return;
  const NodeTrain train = NodeTrain::fromGeoNode(fn, &s);
  if (!s) return;
  switch (geoNodeMode(train)) {
    case 0:
    case 2: selectedSoftBodyGeoNodes.add(geo); break;
    case 1: selectedBoneGeoNodes.add(geo); break;
    default: throw std::invalid_argument("Invalid GeoData mode.");
  }
}

void qSolverDrawData::updateSelectionLists() {
  MSelectionList active;
  if (!MGlobal::getActiveSelectionList(active)) return;
  selectedSoftBodyGeoNodes.clear();
  selectedBoneGeoNodes.clear();
  selectedAttachmentNodes.clear();
  selectedTrainCars.clear();
  for (unsigned i = 0; i < active.length(); ++i) {
    MObject object;
    if (!active.getDependNode(i, object) || object.isNull()) continue;
    MFnDependencyNode fn(object);
    if (isTrainCar(fn) && !isGeoNode(fn)) {
      selectedTrainCars.add(object);
      continue;
    }
    if (isAttachmentNode(fn)) {
      selectedAttachmentNodes.add(object);
      continue;
    }
    const bool solverShape = isSolverNode(fn);
    if (!solverShape && !isSolverTransformNode(fn) && object.hasFn(MFn::kDagNode)) {
      MFnDagNode dag(object);
      MStatus s;
      const MObject geo = geoNodeOfShape(dag, &s);
      if (s && !geo.isNull()) {
        addGeoNodeToSelectionLists(geo);
        continue;
      }
    }
    // A solver (through its transform) or any other node: every geometry
    // node it feeds.
    MObject root = object;
    if (solverShape) root = qMaya::getParent(MFnDagNode(object));
    if (root.isNull()) continue;
    MObjectArray downstream;
    if (!qMaya::getDownstreamNodes(MFnDependencyNode(root), downstream)) continue;
    const MObjectArray geos = qMaya::filterByTypeId(downstream, qGeoNode::kTypeId);
    for (unsigned g = 0; g < geos.length(); ++g) addGeoNodeToSelectionLists(geos[g]);
  }
}

void qSolverDrawData::clearBuffers() {
  bones.clear();
  materials.clear();
  tetMeshes.clear();
  fibers.clear();
  attachments.clear();
  softContacts = qDrawMesh();
  hardContacts = qDrawMesh();
}

void qSolverDrawData::prepare(const MDagPath& path, unsigned int, int) {
  clearBuffers();
  MStatus s;
  const MObject node = path.node(&s);
  if (!s || node.isNull()) return;
  const MFnDependencyNode solver(node);
  if (!isSolverNode(solver)) return;
  MObject value;
  const MPlug solved = qMaya::findPlugByName(solver, "oSolved", &s);
  if (!s || !solved.getValue(value) || value.isNull()) return;
  MFnPluginData data(value, &s);
  MPxData* record = s ? data.data(&s) : nullptr;
  if (!s || !record || record->typeId() != qSolverOutputData::kTypeId) return;
  output.copy(*record);
  if (!output.creatureBuilder || !output.creature) return;

  auto flag = [&](const char* name, bool& out) {
    const MPlug p = qMaya::findPlugByName(solver, name, &s);
    if (s) out = p.asBool();
  };
  auto mode = [&](const char* name, int& out) {
    const MPlug p = qMaya::findPlugByName(solver, name, &s);
    if (s) out = p.asShort();
  };
  flag("showAxes", showAxes);
  flag("showBones", showBones);
  flag("showTetMeshes", showTetMeshes);
  flag("showMuscleFibers", showMuscleFibers);
  mode("showAttachments", showAttachments);
  mode("showCollisions", showCollisions);
  mode("showMaterials", showMaterials);
}

void qSolverDrawData::drawAxes(OrvaneDrawManager& m, bool selected) const {
  m.begin();
  m.setLineStyle(Prim::kSolid);
  m.setDepthPriority(selected ? Render::sActiveLineDepthPriority : Render::sDormantWireDepthPriority);
  m.setLineWidth(2);
  const MPoint origin(0, 0, 0);
  m.setColor(kAxisX);
  m.line(origin, MPoint(1, 0, 0));
  m.text(MPoint(1, 0, 0), "1m", Prim::kLeft);
  m.setColor(kAxisY);
  m.line(origin, MPoint(0, 1, 0));
  m.setColor(kAxisZ);
  m.line(origin, MPoint(0, 0, 1));
  m.end();
}

void qSolverDrawData::drawContacts(OrvaneDrawManager& m) const {
  m.begin();
  m.setPointSize(8);
  m.setLineWidth(2);
  m.setLineStyle(Prim::kDotted);
  for (const qDrawMesh* contacts : {&hardContacts, &softContacts}) {
    m.setDepthPriority(Render::sDormantWireDepthPriority);
    m.mesh(Prim::kLines, contacts->segmentPoints, nullptr, colorsOrNone(contacts->colors), nullptr);
    m.setDepthPriority(Render::sDormantPointDepthPriority);
    m.mesh(Prim::kPoints, contacts->segmentPoints, nullptr, colorsOrNone(contacts->colors), nullptr);
  }
  m.end();
}

void qSolverDrawData::drawBone(OrvaneDrawManager& m, const qSolverDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(2);
  m.setColor(kBonePoints);
  m.setDepthPriority(Render::sDormantPointDepthPriority);
  m.mesh(Prim::kPoints, b.positions, nullptr, nullptr, nullptr);
  m.setColor(kBoneEdges);
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kLines, b.positions, nullptr, nullptr, &b.lineIndices);
  m.setColor(kBoneFaces);
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kTriangles, b.positions, nullptr, nullptr, &b.triangleIndices);
  m.end();
}

void qSolverDrawData::drawMaterial(OrvaneDrawManager& m, const qSolverDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(3);
  m.mesh(Prim::kPoints, b.positions, nullptr, colorsOrNone(b.colors), nullptr);
  m.mesh(Prim::kLines, b.positions, nullptr, colorsOrNone(b.colors), &b.lineIndices);
  m.end();
}

void qSolverDrawData::drawFiber(OrvaneDrawManager& m, const qSolverDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setDepthPriority(Render::sActiveLineDepthPriority);
  if (b.colors.length()) m.setColor(b.colors[0]);
  m.setLineStyle(Prim::kSolid);
  m.setLineWidth(2);
  m.mesh(Prim::kLines, b.segmentPoints, nullptr, nullptr, nullptr);
  m.end();
}

void qSolverDrawData::drawAttachment(OrvaneDrawManager& m, const qSolverAttachmentDrawItem& item) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(8);
  m.setLineWidth(2);
  m.setLineStyle(item.hard ? Prim::kDotted : Prim::kShortDashed);
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kLines, b.segmentPoints, nullptr, colorsOrNone(b.colors), nullptr);
  m.setDepthPriority(Render::sDormantPointDepthPriority);
  m.mesh(Prim::kPoints, b.segmentPoints, nullptr, colorsOrNone(b.colors), nullptr);
  m.end();
}

void qSolverDrawData::drawTetMesh(OrvaneDrawManager& m, const qSolverDrawItem& item, float alpha) {
  const qDrawMesh& b = item.mesh;
  m.begin();
  m.setPointSize(2);
  m.setLineWidth(2);
  m.setColor(MColor(0, 0, 0, 1));
  m.setDepthPriority(Render::sDormantPointDepthPriority);
  m.mesh(Prim::kPoints, b.positions, nullptr, nullptr, nullptr);
  m.setColor(MColor(0, 0, 0, 4.5f * alpha));
  m.setDepthPriority(Render::sDormantWireDepthPriority);
  m.mesh(Prim::kLines, b.positions, nullptr, nullptr, &b.lineIndices);
  m.setColor(MColor(1, 1, 1, alpha));
  m.setDepthPriority(Render::sDormantFilledDepthPriority);
  m.mesh(Prim::kTriangles, b.positions, nullptr, nullptr, &b.triangleIndices);
  m.end();
}

void qSolverDrawData::draw(OrvaneDrawManager& m, const MDagPath&, unsigned int, int displayStatus) const {
  const bool selected = qMaya::isActiveOrLead(displayStatus);
  if (showAxes) drawAxes(m, selected);
  drawContacts(m);
  for (const auto& item : bones) drawBone(m, item);
  for (const auto& item : materials) drawMaterial(m, item);
  for (const auto& item : fibers) drawFiber(m, item);
  for (const auto& item : attachments) drawAttachment(m, item);
  const float alpha = selected ? 0.07f : 0.03f;
  for (const auto& item : tetMeshes) drawTetMesh(m, item, alpha);
}

bool qSolverDrawData::select(OrvaneDrawManager& m, const MPxSurfaceShapeUI& ui, MSelectInfo& selectInfo,
                             MSelectionList& selectionList, MPointArray& worldSpaceSelectPoints) {
  const MMatrix matrix = selectInfo.selectPath().inclusiveMatrix();
  M3dView view = selectInfo.view();
  bool added = false;
  auto add = [&](const MObject& node, const MPoint& point, MSelectionMask::SelectionType type) {
    MSelectionList item;
    if (node.isNull())
      item.add(selectInfo.selectPath());
    else
      item.add(node);
    selectInfo.addSelection(item, point * matrix, selectionList, worldSpaceSelectPoints, MSelectionMask(type),
                            false);
    added = true;
  };

  MPoint centre(0, 0, 0, 1);
  if (ui.surfaceShape()) centre = ui.surfaceShape()->boundingBox().center();
  view.beginSelect();
  if (showAxes) drawAxes(m, false);
  drawContacts(m);
  if (view.endSelect() > 0) add(MObject::kNullObj, centre, kSolverMask);

  auto each = [&](const auto& items, MSelectionMask::SelectionType type, auto drawItem) {
    for (const auto& item : items) {
      view.beginSelect();
      drawItem(item);
      if (view.endSelect() > 0) add(item.node, item.center, type);
    }
  };
  each(attachments, kAttachmentMask, [&](const qSolverAttachmentDrawItem& i) { drawAttachment(m, i); });
  each(tetMeshes, kSolverMask, [&](const qSolverDrawItem& i) { drawTetMesh(m, i, 0.03f); });
  each(fibers, kFiberMask, [&](const qSolverDrawItem& i) { drawFiber(m, i); });
  each(materials, kSolverMask, [&](const qSolverDrawItem& i) { drawMaterial(m, i); });
  each(bones, kSolverMask, [&](const qSolverDrawItem& i) { drawBone(m, i); });
  return added;
}

MBoundingBox qSolverDrawData::boundingBox(const MDagPath& objPath, const MDagPath&) {
  MStatus s;
  const MFnDagNode fn(objPath, &s);
  MBoundingBox box = s ? fn.boundingBox(&s) : MBoundingBox();
  if (!s) box = MBoundingBox();
  box.expand(MPoint(0, 0, 0));
  box.expand(MPoint(1, 1, 1));
  return box;
}
