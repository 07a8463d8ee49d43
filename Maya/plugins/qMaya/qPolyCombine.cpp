/*
 * Concatenates the polygon data of all connected meshes and puts one mesh on the output plug.
 * computeImpl runs three static steps in a fixed order: readInputMeshes fills inputs,
 * combineMeshes merges them into combined, and writeOutputMesh stores the result in the data
 * block. Both buffers are members and outlive one evaluation, so every record has to be refilled
 * or cleared on each run; combineMeshes also shifts the indices in inputs, and a record left over
 * would be shifted again.
 */
#include "Maya/plugins/qMaya/qPolyCombine.h"

#include <cstddef>

#include <maya/MArrayDataHandle.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnTypedAttribute.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qPolyCombine::kTypeName("qPolyCombine");
const MTypeId qPolyCombine::kTypeId(0x123B, 0xD2);

MObject qPolyCombine::am_inputPoly;
MObject qPolyCombine::am_output;

namespace {
MStatus initFailure(const MStatus& s, const char* message) {
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", message);
  return s;
}
}  // namespace

bool intArraysEqual(const MIntArray& a, const MIntArray& b) {
  if (a.length() != b.length()) return false;
  for (unsigned int i = 0; i < a.length(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

MStatus qPolyCombine::initialize() {
  MFnTypedAttribute t;
  MStatus s;
  am_inputPoly = t.create("inputPoly", "iply", MFnData::kMesh, MObject::kNullObj, &s);
  if (s) s = t.setArray(true);
  // Disconnecting a mesh deletes its array element, so the input disappears instead of staying
  // behind as an empty element that would be warned about on each evaluation.
  if (s) s = t.setDisconnectBehavior(MFnAttribute::kDelete);
  if (!s) return initFailure(s, "creating inputPoly - qPolyCombine");
  if (!(s = addAttribute(am_inputPoly))) return initFailure(s, "initializing inputPoly - qPolyCombine");

  am_output = t.create("output", "output", MFnData::kMesh, MObject::kNullObj, &s);
  if (!s) return initFailure(s, "creating output attribute - qPolyCombine");
  if (!(s = addAttribute(am_output))) return initFailure(s, "initializing output attribute - qPolyCombine");

  // Without this relation a changed input would not dirty the output, and the node would keep
  // showing the old mesh.
  QSTATUS = attributeAffects(am_inputPoly, am_output);
  return MStatus::kSuccess;
}

MStatus qPolyCombine::computeImpl(const MPlug& plug, MDataBlock& block) {
  // This status tells Maya that the plug is not computed here.
  if (plug != am_output) return MStatus::kUnknownParameter;
  Orvane::ProfileScope scope("qPolyCombine::compute");
  readInputMeshes(block, inputs, name());
  combineMeshes(inputs, combined);
  MDataHandle out = block.outputValue(am_output, &QSTATUS.status);
  writeOutputMesh(out, combined);
  // Marks the output as up to date, so Maya does not compute it again until an input changes.
  out.setClean();
  return MStatus::kSuccess;
}

void qPolyCombine::readInputMeshes(MDataBlock& block, std::vector<MeshArrays>& inputs, const MString& nodeName) {
  MArrayDataHandle array = block.inputArrayValue(am_inputPoly, &QSTATUS.status);
  // This counts the elements that exist, not the highest index. If only elements 0 and 3 are
  // present, they become records 0 and 1.
  const unsigned int n = array.elementCount(&QSTATUS.status);
  inputs.resize(n);
  for (unsigned int i = 0; i < n; ++i) {
    MeshArrays& mesh = inputs[i];
    const MDataHandle element = array.inputValue(&QSTATUS.status);
    const MObject data = element.asMesh();
    if (data.isNull()) {
      ORVANE_LOG(corelog::Verbosity_WARNING, "{} node {} - input mesh number {} is null", kTypeName.asChar(),
                 nodeName.asChar(), i);
      // The record may still hold the mesh of an earlier evaluation, so it has to be emptied and
      // not merely skipped.
      mesh.counts.clear();
      mesh.connects.clear();
      mesh.points.clear();
    } else {
      const MFnMesh fn(data, &QSTATUS.status);
      QSTATUS = fn.getVertices(mesh.counts, mesh.connects);
      // A worldMesh element carries its shape's world matrix with it, so the
      // data alone gives the world points; there is no DAG path to ask.
      QSTATUS = fn.getPoints(mesh.points, MSpace::kWorld);
    }
    // Stepping past the last element is an error, so the handle advances only while another
    // element follows.
    if (i + 1 < n) QSTATUS = array.next();
  }
}

void qPolyCombine::combineMeshes(std::vector<MeshArrays>& inputs, MeshArrays& combined) {
  std::size_t counts = 0, connects = 0, points = 0;
  for (const MeshArrays& m : inputs) {
    counts += m.counts.length();
    connects += m.connects.length();
    points += m.points.length();
  }
  combined.counts.setLength(Orvane::narrow<unsigned int>(counts));
  combined.connects.setLength(Orvane::narrow<unsigned int>(connects));
  combined.points.setLength(Orvane::narrow<unsigned int>(points));
  // Vertex indices are ints in Maya's layout: every combined point must be
  // addressable as one.
  static_cast<void>(Orvane::narrow<int>(points));
  unsigned int countsAt = 0, connectsAt = 0, pointsAt = 0;
  for (MeshArrays& m : inputs) {
    // With inputs of 4 and 8 points the offsets are 0 and 4, so vertex 0 of the second input
    // becomes vertex 4 of the combined mesh.
    const int offset = static_cast<int>(pointsAt);
    for (unsigned int k = 0; k < m.connects.length(); ++k) {
      m.connects[k] += offset;
      combined.connects[connectsAt + k] = m.connects[k];
    }
    // Counts are copied unshifted, since the number of vertices in a polygon does not depend on
    // where its points are stored.
    for (unsigned int k = 0; k < m.counts.length(); ++k) combined.counts[countsAt + k] = m.counts[k];
    for (unsigned int k = 0; k < m.points.length(); ++k) combined.points[pointsAt + k] = m.points[k];
    countsAt += m.counts.length();
    connectsAt += m.connects.length();
    pointsAt += m.points.length();
  }
}

void qPolyCombine::writeOutputMesh(MDataHandle& output, const MeshArrays& combined) {
  const MObject existing = output.asMesh();
  if (!existing.isNull()) {
    MFnMesh fn(existing, &QSTATUS.status);
    MIntArray counts, connects;
    QSTATUS = fn.getVertices(counts, connects);
    // Both arrays must match: two meshes can have the same polygon sizes and still join their
    // vertices differently.
    if (intArraysEqual(counts, combined.counts) && intArraysEqual(connects, combined.connects)) {
      // The combined points already hold world coordinates, and the bare data object has no
      // transform above it, so they are written as object space.
      QSTATUS = fn.setPoints(combined.points, MSpace::kObject);
      return;
    }
  }
  MFnMeshData dataFn;
  // The data object is created first and passed to MFnMesh::create as the parent, which places the
  // new mesh inside it.
  MObject data = dataFn.create(&QSTATUS.status);
  MFnMesh meshFn;
  meshFn.create(Orvane::narrow<int>(combined.points.length()), Orvane::narrow<int>(combined.counts.length()),
                combined.points, combined.counts, combined.connects, data, &QSTATUS.status);
  QSTATUS = output.set(data);
}
