/*
 * Evaluates a node that turns a triangle mesh into a tet mesh, given out as Maya mesh data.
 * computeImpl gathers the attributes into the member record `inputs` and passes it to tetBuilder,
 * which calls buildTetMesh or returns the result kept for an equal record. Equality of the record
 * therefore decides whether the costly mesher runs, and whatever buildTetMesh reads has to be part
 * of it. A null result means failure and is forgotten instead of kept.
 */
#include "Maya/plugins/qMaya/qDelaunayTetMesh.h"

#include <cmath>
#include <limits>
#include <memory>

#include <maya/MDataHandle.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>

#include "Core/corelog.h"
#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Halden/tetMesher.h"
#include "Maya/plugins/qMaya/MayaHaldenMeshUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qDelaunayTetMesh::kTypeName("qDelaunayTetMesh");
const MTypeId qDelaunayTetMesh::kTypeId(0x123B, 0x9F);

MObject qDelaunayTetMesh::ab_recompute;
MObject qDelaunayTetMesh::ad_refinementQuality;
MObject qDelaunayTetMesh::ab_limitMaxTime;
MObject qDelaunayTetMesh::ad_maxTimeSeconds;
MObject qDelaunayTetMesh::am_iMesh;
MObject qDelaunayTetMesh::am_oMesh;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {
/// Logs "<what> <long name> - qDelaunayTetMesh" when `s` failed.
bool failed(const MStatus& s, const char* what, const char* longName) {
  // The result is true on failure, so a caller can log and leave in one line: if (failed(...))
  // return s.
  if (s) return false;
  QERR << what << " " << longName << " - qDelaunayTetMesh";
  return true;
}

// The comparison has no tolerance: the smallest move of one point counts as a change and leads to
// a new build.
bool samePoints(const MPointArray& a, const MPointArray& b) {
  if (a.length() != b.length()) return false;
  for (unsigned int i = 0; i < a.length(); ++i)
    if (!(a[i].x == b[i].x && a[i].y == b[i].y && a[i].z == b[i].z && a[i].w == b[i].w)) return false;
  return true;
}

bool sameIndices(const MIntArray& a, const MIntArray& b) {
  if (a.length() != b.length()) return false;
  for (unsigned int i = 0; i < a.length(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

// The scalars are compared first, so a changed setting is found without walking the point and
// index arrays.
bool qDelaunayTetMesh::TetMeshingInputs::operator==(const TetMeshingInputs& o) const {
  return refinementQuality == o.refinementQuality && maxTimeSeconds == o.maxTimeSeconds &&
         limitMaxTime == o.limitMaxTime && samePoints(points, o.points) && sameIndices(indices, o.indices);
}

qDelaunayTetMesh::qDelaunayTetMesh() : tetBuilder(&qDelaunayTetMesh::buildTetMesh) {}

MStatus qDelaunayTetMesh::initialize() {
  MStatus s;
  MFnNumericAttribute n;
  MFnTypedAttribute t;
  // One row per numeric attribute. The flags only switch the limits on; the values are fixed in
  // the loop below, 0 for a minimum and 1 for a maximum.
  struct Numeric {
    MObject* handle;
    const char* longName;
    const char* shortName;
    MFnNumericData::Type type;
    double value;
    bool hasMin, hasMax;
  };
  const Numeric numerics[] = {
      {&ab_recompute, "recompute", "rec", MFnNumericData::kBoolean, 0.0, false, false},
      {&ad_refinementQuality, "refinementQuality", "rq", MFnNumericData::kDouble, kDefaultQuality, true, true},
      {&ab_limitMaxTime, "limitMaxTime", "lmt", MFnNumericData::kBoolean, kDefaultLimitMaxTime ? 1.0 : 0.0, false,
       false},
      {&ad_maxTimeSeconds, "maxTimeSeconds", "mts", MFnNumericData::kDouble, kDefaultMaxTimeSeconds, true, false},
  };
  // The function set n works on the attribute it created last, so the limits and the keyable flag
  // must be set before the next row is created. The inner assignments store each status in s
  // before failed reads it, which is why returning s gives the right code.
  for (const Numeric& a : numerics) {
    *a.handle = n.create(a.longName, a.shortName, a.type, a.value, &s);
    if (failed(s, "creating", a.longName)) return s;
    if (a.hasMin && failed(s = n.setMin(0.0), "creating", a.longName)) return s;
    if (a.hasMax && failed(s = n.setMax(1.0), "creating", a.longName)) return s;
    if (failed(s = n.setKeyable(true), "creating", a.longName)) return s;
    if (failed(s = addAttribute(*a.handle), "initializing", a.longName)) return s;
  }
  for (const auto& [handle, longName, shortName] :
       {std::make_tuple(&am_iMesh, "iMesh", "iMh"), std::make_tuple(&am_oMesh, "oMesh", "oMh")}) {
    *handle = t.create(longName, shortName, MFnData::kMesh, MObject::kNullObj, &s);
    if (failed(s, "creating", longName)) return s;
    if (failed(s = addAttribute(*handle), "initializing", longName)) return s;
  }
  QSTATUS = qMaya::attributeAffectsAll({ad_refinementQuality, am_iMesh, ab_recompute}, {am_oMesh});
  return MStatus::kSuccess;
}

MObject qDelaunayTetMesh::buildTetMesh(const TetMeshingInputs& r) {
  const std::shared_ptr<ObjMesh> surface = createObjMesh(r.points, r.indices);
  if (!surface) return MObject();
  // A higher quality gives a tighter bound: 1 gives 1, the default 0.8 gives about 1.118 and 0.25
  // gives 2. Near zero the bound becomes infinity, which avoids a division by zero.
  const double bound = r.refinementQuality < 1e-16 ? std::numeric_limits<double>::infinity()
                                                   : 1.0 / std::sqrt(r.refinementQuality);
  int timedOut = 0;
  std::shared_ptr<::TetMesh> mesh;
  {
    TetMesher mesher;
    // The mesher returns a raw pointer, which the shared pointer takes over. The inner scope
    // destroys the mesher before the result is converted.
    mesh.reset(mesher.compute(*surface, bound, 1.0, 0.0, -1, r.maxTimeSeconds, &timedOut));
  }
  if (!mesh) return MObject();
  corelog::log(corelog::Verbosity_INFO, __FILE__, __LINE__,
               "Delaunay Tet mesher done.  Input: %d vertices.  Output: %d vertices, %d tets.",
               surface->getNumVertices(), mesh->getNumVertices(), mesh->getNumElements());
  // Running out of time is logged as an error, but a mesh that came back is still converted and
  // returned.
  if (timedOut)
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__,
                 "exceeded the maximum computation time and stopped the tet mesher.");
  return tetMeshToMayaMesh(*mesh);
}

MStatus qDelaunayTetMesh::computeImpl(const MPlug& plug, MDataBlock& block) {
  // This status tells Maya that the plug is not computed here, so that it can handle the plug
  // itself.
  if (plug != am_oMesh) return MStatus::kUnknownParameter;
  const MString nodeName = name();
  MStatus s;
  MDataHandle output = block.outputValue(am_oMesh, &s);
  if (!s) {
    QERR << "Error: getting the handle to " << nodeName << ".oMesh";
    return s;
  }
  const bool recompute = qMaya::inputBool(block, ab_recompute, &s);
  if (!s) {
    QERR << "Failure reading recompute plug on " << nodeName;
    return s;
  }
  // Both conditions are needed: a node whose output is still null builds its first mesh even with
  // recompute off.
  if (!recompute && !output.data().isNull()) return MStatus::kSuccess;

  // The arrays are read into the member record in world space, so moving the input's transform
  // changes the points and thus the record.
  if (!(s = qMaya::inputMeshArrays(block, am_iMesh, MSpace::kWorld, inputs.points, inputs.indices))) {
    QERR << "Failure reading mesh geometry in " << nodeName;
    return s;
  }
  inputs.refinementQuality = qMaya::inputDoubleClamped(block, ad_refinementQuality, 0.0, 1.0, &s);
  if (!s) {
    QERR << "Failure reading refinementQuality plug on " << nodeName;
    return s;
  }
  inputs.limitMaxTime = qMaya::inputBool(block, ab_limitMaxTime, &s);
  if (!s) {
    QERR << "Failure reading limitMaxTime plug on " << nodeName;
    return s;
  }
  inputs.maxTimeSeconds = qMaya::inputDoubleAtLeast(block, ad_maxTimeSeconds, -1.0, &s);
  if (!s) {
    QERR << "Failure reading maxTimeSeconds plug on " << nodeName;
    return s;
  }
  // With the limit off, the time is replaced by one fixed value, so editing maxTimeSeconds from 60
  // to 90 leaves the record equal and the kept mesh is reused.
  if (!inputs.limitMaxTime) inputs.maxTimeSeconds = std::numeric_limits<double>::max();

  const auto [result, reused] = tetBuilder(inputs);
  if (result.isNull()) {
    // A failed build is not kept: the same inputs try again, and fail again.
    tetBuilder.forget();
    QERR << "Failure creating the tet mesh in " << nodeName;
    return MStatus::kFailure;
  }
  // A reused result is not set again; the handle is just marked clean below.
  if (!reused && !(s = output.set(result))) {
    QERR << "Error: setting the oMesh handle: qDelaunayTetMesh";
    return s;
  }
  output.setClean();
  return MStatus::kSuccess;
}
