/*
 * Draws a warp's record as points and lines, and computes its bounds, in the local space of the
 * display. Both start at findWarpData, which goes from the display's iDraw to the warp behind it
 * and reads that warp's oDraw. draw then checks the warp against the shared highlight lists and
 * chooses kernel points, tet-mesh edges or bone extras by the record's kind. Positions in the
 * record are in world space, so each is multiplied by the inverse of the display's matrix before
 * use.
 */
#include "Maya/plugins/qMaya/qWarpDraw.h"

#include <algorithm>

#include <maya/MColor.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MVector.h>
#include <maya/MUintArray.h>

#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Halden/tetMesh.h"
#include "Maya/plugins/qMaya/qWarpData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

void qWarpHighlights::clear() {
  warpSource.clear();
  warpTarget.clear();
  rbfSource.clear();
  rbfTarget.clear();
  boneWarpOutput.clear();
  boneWarpOutputPlugs.clear();
}

// The function-local static is built on the first call and shared from then on: the selection
// refresh fills it and the drawing reads it, so a draw sees whatever the last refresh left.
qWarpHighlights& warpHighlights() {
  static qWarpHighlights lists;
  return lists;
}

qWarpDataLookup findWarpData(const MDagPath& display) {
  qWarpDataLookup found;
  MStatus s;
  MFnDependencyNode fn(display.node(), &s);
  // In these returns the comma operator stores the status first and then returns the lookup as
  // filled so far, so warp may be set even where data is null.
  if (!s) return found.status = s, found;
  const MPlug iDraw = fn.findPlug("iDraw", false, &s);
  if (!s) return found.status = s, found;
  s = qMaya::getSourceNode(iDraw, found.warp);
  if (!s) return found.status = s, found;
  const MPlug oDraw = MFnDependencyNode(found.warp).findPlug("oDraw", false, &s);
  if (!s || oDraw.isNull()) return found.status = MStatus::kSuccess, found;
  // The record pointer obtained below points into this data object, so callers have to hold on to
  // the whole lookup for as long as they use data.
  if (!oDraw.getValue(found.keep) || found.keep.isNull()) return found.status = MStatus::kSuccess, found;
  MFnPluginData data(found.keep, &s);
  if (!s) return found.status = s, found;
  MPxData* record = data.data(&s);
  if (!s || !record) return found.status = MStatus::kSuccess, found;
  // Plug-in data of another type gives null here and is reported as a failure, unlike a missing
  // record, which counts as success.
  found.data = dynamic_cast<const qWarpData*>(record);
  found.status = found.data ? MStatus::kSuccess : MStatus::kFailure;
  return found;
}

namespace {
MMatrix worldToDisplay(const MDagPath& path) {
  MStatus s;
  const MMatrix m = path.inclusiveMatrixInverse(&s);
  if (s) return m;
  QERR << "Fail to get " << path.fullPathName() << " dag path inclusive inverse matrix";
  // The identity fallback draws the world positions as they are, which is right only for a display
  // without a transform.
  return MMatrix();
}

// Turns each triangle into three index pairs for line drawing: (4, 7, 9) becomes 4,7, 7,9, 9,4. An
// edge shared by two triangles is emitted twice.
MUintArray triangleEdgeIndices(const std::vector<Eigen::Vector3i>& triangles) {
  MUintArray out;
  for (const Eigen::Vector3i& t : triangles)
    for (int k = 0; k < 3; ++k) {
      out.append(static_cast<unsigned int>(t[k]));
      out.append(static_cast<unsigned int>(t[(k + 1) % 3]));
    }
  return out;
}

void drawWarpPoints(OrvaneDrawManager& manager, const qWarpData& data, const Orvane::TriMeshData* cage,
                    const MMatrix& m, const MColor& colour) {
  if (!cage) return;
  MPointArray points;
  // The same kernel indices are applied to the source and the target cage. An index outside this
  // cage's vertices is dropped, so a cage with fewer points just shows fewer kernels.
  for (std::int64_t k : data.kernelIndices)
    if (k >= 0 && static_cast<std::size_t>(k) < cage->positions.size())
      points.append(qMaya::toMPoint(cage->positions[static_cast<std::size_t>(k)]) * m);
  manager.begin();
  manager.setPointSize(10);
  manager.setColor(colour);
  manager.mesh(MHWRender::MUIDrawManager::kPoints, points, nullptr, nullptr, nullptr);
  manager.end();
}

void drawTetMeshEdges(OrvaneDrawManager& manager, const qWarpData& data, const ::TetMesh* mesh, const MMatrix& m,
                      const MColor& colour) {
  if (!mesh) return;
  MPointArray points;
  // Every vertex is added in order, including interior ones, so the triangle indices can be used
  // without renumbering.
  for (int v = 0; v < mesh->getNumVertices(); ++v) points.append(qMaya::toMPoint(Eigen::Vector3d(mesh->getVertex(v))) * m);
  // Triangles of another mesh (a record mixing two) must not index past it.
  std::vector<Eigen::Vector3i> triangles;
  for (const Eigen::Vector3i& t : data.surfaceTriangles)
    if (t.minCoeff() >= 0 && t.maxCoeff() < mesh->getNumVertices()) triangles.push_back(t);
  const MUintArray indices = triangleEdgeIndices(triangles);
  manager.begin();
  manager.setLineStyle(MHWRender::MUIDrawManager::kSolid);
  manager.setColor(colour);
  manager.mesh(MHWRender::MUIDrawManager::kLines, points, nullptr, nullptr, &indices);
  manager.end();
}

/// Whether `plug` is one of the bone-warp output plugs the selection concerns.
bool isHighlightedOutput(const MPlug& plug) {
  const MSelectionList& plugs = warpHighlights().boneWarpOutputPlugs;
  for (unsigned int i = 0; i < plugs.length(); ++i) {
    MPlug listed;
    if (plugs.getPlug(i, listed) && listed == plug) return true;
  }
  return false;
}

/// Per deformed bone of a selected mesh: its skinned tet mesh in black, and
/// its landmark frames as yellow points with red, green and blue axes.
void drawBoneWarpExtras(OrvaneDrawManager& manager, const MObject& warp, const qWarpData& data, const MMatrix& m,
                        bool selected) {
  if (!selected || !(data.showBoneTetMesh || data.showLandmarks)) return;
  MStatus s;
  MPlug outputs = MFnDependencyNode(warp).findPlug("outputGeom", false, &s);
  if (!s) return;
  MIntArray existing;
  // Lists the logical indices in use, which may have gaps.
  if (!outputs.getExistingArrayAttributeIndices(existing)) return;
  MMatrix linear = m;
  // Maya matrices multiply row vectors and keep the translation in row 3. Clearing it leaves the
  // part that applies to directions, so the axes below aren't shifted by the display's position.
  linear[3][0] = linear[3][1] = linear[3][2] = 0.0;
  for (unsigned int e = 0; e < existing.length(); ++e) {
    // The record's maps are keyed by logical index, not by the position in this list: with
    // elements 0 and 3 in use, e = 1 looks up key 3.
    const int g = existing[e];
    if (!isHighlightedOutput(outputs.elementByLogicalIndex(static_cast<unsigned int>(g)))) continue;
    const auto positions = data.boneTetMeshPositions.find(g);
    const auto triangles = data.boneTetMeshTriangles.find(g);
    // A geometry without tet-mesh data skips just this block; its landmarks are still tried below.
    if (data.showBoneTetMesh && positions != data.boneTetMeshPositions.end() &&
        triangles != data.boneTetMeshTriangles.end()) {
      MPointArray points;
      for (const Eigen::Vector3d& p : positions->second) points.append(qMaya::toMPoint(p) * m);
      // Triangles of another mesh must not index past these positions.
      std::vector<Eigen::Vector3i> kept;
      for (const Eigen::Vector3i& t : triangles->second)
        if (t.minCoeff() >= 0 && static_cast<std::size_t>(t.maxCoeff()) < positions->second.size()) kept.push_back(t);
      const MUintArray indices = triangleEdgeIndices(kept);
      manager.begin();
      manager.setLineStyle(MHWRender::MUIDrawManager::kSolid);
      manager.setColor(MColor(0, 0, 0, 1));
      manager.mesh(MHWRender::MUIDrawManager::kLines, points, nullptr, nullptr, &indices);
      manager.end();
    }
    const auto diagonal = data.boundingBoxDiagonal.find(g);
    const auto frames = data.landmarkFrames.find(g);
    if (!data.showLandmarks || diagonal == data.boundingBoxDiagonal.end() || frames == data.landmarkFrames.end())
      continue;
    // Axes are 5% of the geometry's diagonal, so a diagonal of 40 gives a length of 2 for a unit
    // axis, before the display's matrix acts on it.
    const double length = diagonal->second * 0.05;
    MPointArray origins;
    // The frames use the column convention, opposite to MMatrix: columns 0 to 2 are the axes and
    // column 3 is the origin.
    for (const Eigen::Matrix4d& frame : frames->second)
      origins.append(qMaya::toMPoint(frame.block<3, 1>(0, 3)) * m);
    manager.begin();
    manager.setPointSize(6);
    manager.setColor(MColor(1, 1, 0, 1));
    manager.mesh(MHWRender::MUIDrawManager::kPoints, origins, nullptr, nullptr, nullptr);
    manager.end();
    // One batch per axis, because the colour is set for a whole batch.
    for (int axis = 0; axis < 3; ++axis) {
      MPointArray segments;
      MUintArray indices;
      for (std::size_t k = 0; k < frames->second.size(); ++k) {
        const MVector direction = qMaya::toMVector(frames->second[k].block<3, 1>(0, axis)) * linear;
        // origins holds one point per frame in the same order, so k addresses both. Each frame
        // adds two points, and frame 2 uses indices 4 and 5.
        segments.append(origins[static_cast<unsigned int>(k)]);
        segments.append(origins[static_cast<unsigned int>(k)] + length * direction);
        indices.append(static_cast<unsigned int>(2 * k));
        indices.append(static_cast<unsigned int>(2 * k + 1));
      }
      manager.begin();
      manager.setLineStyle(MHWRender::MUIDrawManager::kSolid);
      manager.setLineWidth(3);
      manager.setColor(MColor(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f, 1.0f));
      manager.mesh(MHWRender::MUIDrawManager::kLines, segments, nullptr, nullptr, &indices);
      manager.end();
    }
  }
}
}  // namespace

MBoundingBox warpDataBox(const qWarpData& data, const MDagPath& display) {
  // Both boxes store the minimum x, y, z in entries 0 to 2 and the maximum in entries 3 to 5.
  const double* b = data.kind == 1 ? data.rbfBox : data.tetMeshBox;
  // A box that is inverted on some axis encloses nothing, so it is handed on without being mapped.
  if (b[0] > b[3] || b[1] > b[4] || b[2] > b[5]) return MBoundingBox(MPoint(b[0], b[1], b[2]), MPoint(b[3], b[4], b[5]));
  // The box is in world space; the drawing maps world into display space.
  const MMatrix m = worldToDisplay(display);
  MBoundingBox box;
  // All eight corners are mapped, since under a rotation any of them can become an extreme. The
  // bits of corner choose minimum or maximum per axis: 5 is binary 101 and takes maximum x,
  // minimum y and maximum z.
  for (int corner = 0; corner < 8; ++corner) {
    const MPoint p(b[(corner & 1) ? 3 : 0], b[(corner & 2) ? 4 : 1], b[(corner & 4) ? 5 : 2]);
    const MPoint q = p * m;
    // The first corner seeds the box, so the default-constructed value has no part in the result.
    if (corner == 0)
      box = MBoundingBox(q, q);
    else
      box.expand(q);
  }
  return box;
}

// Nothing is cached between the two phases; draw looks up the record itself.
void qWarpDrawData::prepare(const MDagPath&, unsigned int, int) {}

void qWarpDrawData::draw(OrvaneDrawManager& manager, const MDagPath& path, unsigned int, int) const {
  const qWarpDataLookup found = findWarpData(path);
  if (!found.status || !found.data) return;
  const qWarpData& data = *found.data;
  const MMatrix m = worldToDisplay(path);
  const qWarpHighlights& lists = warpHighlights();
  if (data.kind == 1) {
    if (!data.showKernels) return;
    // The source side is drawn in bright red and the target side in dark red. The tests are
    // separate, so selecting one cage shows one side and selecting the warp shows both.
    if (lists.rbfSource.hasItem(found.warp))
      drawWarpPoints(manager, data, data.sourceMesh.get(), m, MColor(1, 0, 0, 1));
    if (lists.rbfTarget.hasItem(found.warp))
      drawWarpPoints(manager, data, data.targetMesh.get(), m, MColor(0.2f, 0, 0, 1));
  } else if (data.kind == 0 || data.kind == 2) {
    if (data.showTetMesh && lists.warpSource.hasItem(found.warp))
      drawTetMeshEdges(manager, data, data.tetMesh.get(), m, MColor(1, 0, 0, 1));
    if (data.showTetMesh && lists.warpTarget.hasItem(found.warp))
      drawTetMeshEdges(manager, data, data.warpedTetMesh.get(), m, MColor(0.2f, 0, 0, 1));
    // The bone extras follow their own switches.
    if (data.kind == 2) drawBoneWarpExtras(manager, found.warp, data, m, lists.boneWarpOutput.hasItem(found.warp));
  }
}

MBoundingBox qWarpDrawData::boundingBox(const MDagPath& objPath, const MDagPath&) {
  Orvane::ProfileScope scope("qWarpDrawData::boundingBox");
  const qWarpDataLookup found = findWarpData(objPath);
  if (found.status && found.data) return warpDataBox(*found.data, objPath);
  MStatus s;
  const MBoundingBox own = MFnDagNode(objPath, &s).boundingBox(&s);
  return s ? own : MBoundingBox(MPoint(0, 0, 0), MPoint(1, 1, 1));
}
