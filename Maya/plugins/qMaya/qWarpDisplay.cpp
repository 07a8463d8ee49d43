/*
 * Works out which warps the current selection concerns and gives the display locator its input,
 * bounds and legacy drawing. refreshSelectionHighlights empties the shared lists, then tries each
 * selected item as a warp, as a cage feeding one, as a mesh fed by a bone warp, and as a display
 * connected to a warp. The lists hold nodes and plugs, not records. Drawing and bounds fetch the
 * record afresh through findWarpData.
 */
#include "Maya/plugins/qMaya/qWarpDisplay.h"

#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qBoneWarp.h"
#include "Maya/plugins/qMaya/qHarmonicWarp.h"
#include "Maya/plugins/qMaya/qRBFWarp.h"
#include "Maya/plugins/qMaya/qWarpData.h"
#include "Maya/plugins/qMaya/qWarpDraw.h"
#include "Maya/qMayaUtils/MayaUtils.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

const MString qWarpDisplay::kTypeName("qWarpDisplay");
const MTypeId qWarpDisplay::kTypeId(0x123B, 0xC3);
const MString qWarpDisplay::kDrawClassification("drawdb/geometry/qWarpDisplay");
const MString qWarpDisplay::kDrawRegistrantId("qWarpDisplayPlugin");

MObject qWarpDisplay::ax_iDraw;

namespace {
enum class WarpKind { None, Internal, RBF };

// Harmonic and bone warps share one kind because both draw a rest and a warped tet mesh and so use
// the same two lists. None covers unrelated nodes as well as those whose type can't be read.
WarpKind warpKind(const MObject& node) {
  MStatus s;
  MFnDependencyNode fn(node, &s);
  if (!s) return WarpKind::None;
  const MTypeId id = fn.typeId(&s);
  if (!s) return WarpKind::None;
  if (id == qHarmonicWarp::kTypeId || id == qBoneWarpNode::kTypeId) return WarpKind::Internal;
  if (id == qRBFWarp::kTypeId) return WarpKind::RBF;
  return WarpKind::None;
}

// A warp picked directly goes into both its source and its target list, so both sides are drawn.
// False tells the caller that the item is no warp and still has to be examined as a DAG path.
bool addSelectedWarp(const MObject& node, qWarpHighlights& lists) {
  switch (warpKind(node)) {
    case WarpKind::Internal:
      lists.warpSource.add(node);
      lists.warpTarget.add(node);
      return true;
    case WarpKind::RBF:
      lists.rbfSource.add(node);
      lists.rbfTarget.add(node);
      return true;
    default:
      return false;
  }
}

// Two failures count as "nothing of that sort here", so a shape that fails a mesh lookup with one
// of them still gets the later checks. Another failure ends the work on that item.
bool goesOn(const MStatus& s) {
  return s == MStatus::kSuccess || s == MStatus::kInvalidParameter || s == MStatus::kNotFound;
}

MStatus addWarpsFedByMesh(const MObject& shape, qWarpHighlights& lists) {
  MStatus s;
  const MPlug world = qMaya::findFirstElementPlug(MFnDependencyNode(shape), "worldMesh", &s);
  if (!s) return s;
  MObjectArray nodes;
  MPlugArray plugs;
  s = qMaya::getDestinationNodesAndPlugs(world, nodes, plugs);
  if (!s) return s;
  // Nodes and plugs are read as pairs: plugs[i] is the input of nodes[i] that the mesh feeds.
  for (unsigned int i = 0; i < nodes.length() && i < plugs.length(); ++i) {
    const WarpKind kind = warpKind(nodes[i]);
    if (kind == WarpKind::None) continue;
    const MString attribute = MFnAttribute(plugs[i].attribute()).name();
    const bool source = attribute == "sourceMesh", target = attribute == "targetMesh";
    // The four tests are independent, so a mesh wired to both cage inputs of one warp lands in its
    // source and its target list.
    if (kind == WarpKind::Internal && source) lists.warpSource.add(nodes[i]);
    if (kind == WarpKind::RBF && source) lists.rbfSource.add(nodes[i]);
    if (kind == WarpKind::Internal && target) lists.warpTarget.add(nodes[i]);
    if (kind == WarpKind::RBF && target) lists.rbfTarget.add(nodes[i]);
  }
  return MStatus::kSuccess;
}

MStatus addBoneWarpFeedingMesh(const MObject& shape, qWarpHighlights& lists) {
  MStatus s;
  const MPlug inMesh = MFnDependencyNode(shape).findPlug("inMesh", false, &s);
  if (!s) return s;
  MObject source;
  MPlug sourcePlug;
  s = qMaya::getSourceNodeAndPlug(inMesh, source, sourcePlug);
  if (!s) return s;
  if (MFnDependencyNode(source).typeId() == qBoneWarpNode::kTypeId && sourcePlug.isElement() &&
      MFnAttribute(sourcePlug.attribute()).name() == "outputGeom") {
    lists.boneWarpOutput.add(source);
    // The element plug is kept beside the node because one warp can deform several geometries, and
    // the drawing shows extras just for the listed elements.
    lists.boneWarpOutputPlugs.add(sourcePlug);
  }
  return MStatus::kSuccess;
}
}  // namespace

MStatus qWarpDisplay::initialize() {
  // Typed like the warps' oDraw: a message attribute would refuse that
  // connection. The record is still read from the warp's own plug.
  MStatus s;
  MFnTypedAttribute m;
  ax_iDraw = m.create("iDraw", "iD", qWarpData::kTypeId, MObject::kNullObj, &s);
  // The record comes in through the connection, so nothing of it is written to the scene file.
  if (s) s = m.setStorable(false);
  if (!s) {
    QERR << "creating iDraw - qWarpDisplay";
    return s;
  }
  s = addAttribute(ax_iDraw);
  if (!s) {
    QERR << "initializing iDraw - qWarpDisplay";
    return s;
  }
  return MStatus::kSuccess;
}

void qWarpDisplay::postConstructor() {
  MFnDependencyNode fn(thisMObject());
  for (const char* name : {"localPositionX", "localPositionY", "localPositionZ", "localScaleX", "localScaleY",
                           "localScaleZ"}) {
    MStatus s;
    MPlug p = fn.findPlug(name, false, &s);
    // Hides the locator's inherited position and scale channels from the channel box; a name that
    // isn't found is skipped.
    if (s) p.setChannelBox(false);
  }
}

void qWarpDisplay::draw(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style,
                        M3dView::DisplayStatus status) {
  qWarpDrawData data;
  data.drawLegacy(view, path, style, status);
}

MBoundingBox qWarpDisplay::boundingBox() const {
  MDagPath path;
  // This yields a single path, so for an instanced display the box is computed in the space of
  // that one instance. Without a path or a record the unit cube stands in.
  if (MDagPath::getAPathTo(thisMObject(), path)) {
    const qWarpDataLookup found = findWarpData(path);
    if (found.status && found.data) return warpDataBox(*found.data, path);
  }
  return MBoundingBox(MPoint(0, 0, 0), MPoint(1, 1, 1));
}

void qWarpDisplay::refreshSelectionHighlights() {
  MSelectionList active;
  // The lists are cleared only after the selection was read, so a failure here leaves the previous
  // highlights in place.
  if (!MGlobal::getActiveSelectionList(active)) return;
  qWarpHighlights& lists = warpHighlights();
  lists.clear();
  for (unsigned int i = 0; i < active.length(); ++i) {
    MObject node;
    if (!active.getDependNode(i, node)) continue;
    if (addSelectedWarp(node, lists)) continue;
    MDagPath path;
    if (!active.getDagPath(i, path)) continue;
    // Picking a mesh usually selects its transform, while the mesh plugs examined below belong to
    // the shape.
    MStatus s = path.extendToShape();
    if (!goesOn(s)) continue;
    const MObject shape = path.node();
    s = addWarpsFedByMesh(shape, lists);
    if (!goesOn(s)) continue;
    s = addBoneWarpFeedingMesh(shape, lists);
    if (!goesOn(s)) continue;
    // A selected display stands for the warp that feeds it: picking the display of an RBF warp
    // puts that warp in rbfSource and rbfTarget, as if the warp itself were selected.
    if (MFnDependencyNode(shape).typeId() == kTypeId) {
      const MPlug in = MFnDependencyNode(shape).findPlug("iDraw", false, &s);
      MObject warp;
      if (s && qMaya::getSourceNode(in, warp)) addSelectedWarp(warp, lists);
    }
  }
}
