/*
 * Builds an isosurface mesh around an input mesh and caches the result by its settings.
 * computeImpl gathers the plugs into settings, settles an automatic isosurface value and asks
 * isoBuilder for the mesh, which calls buildIsoMesh or hands back the earlier result for equal
 * settings. Equality is Params::operator==, covering the scalars and the mesh itself. A failed
 * build is forgotten, and the output plug keeps what it held. With recompute off, an existing
 * output is kept and none of this runs.
 */
#include "Maya/plugins/qMaya/qIsoMesh.h"

#include <limits>
#include <memory>

#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>

#include "Core/corelog.h"
#include "Halden/objMesh.h"
#include "Maya/plugins/qMaya/MayaHaldenMeshUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/IsoMesh.h"

const MString qIsoMesh::kTypeName("qIsoMesh");
const MTypeId qIsoMesh::kTypeId(0x123B, 0xA0);

MObject qIsoMesh::ab_recompute;
MObject qIsoMesh::ad_isosurfaceValue;
MObject qIsoMesh::ad_triangleSize;
MObject qIsoMesh::ai_resolution;
MObject qIsoMesh::ae_precision;
MObject qIsoMesh::ae_inputGeometry;
MObject qIsoMesh::ab_produceManifoldMesh;
MObject qIsoMesh::ab_limitMaxIterations;
MObject qIsoMesh::ai_maxIterations;
MObject qIsoMesh::ab_limitMaxTime;
MObject qIsoMesh::ad_maxTimeSeconds;
MObject qIsoMesh::am_iMesh;
MObject qIsoMesh::am_oMesh;

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {
// Used both for the automatic isosurface value and for the mesher, so the two work with the same
// ratio.
const double kExpansionRatio = 1.5;

// Order counts: 0 1 2 and 1 2 0 describe the same triangle but compare as different, which costs a
// rebuild and never reuses a wrong mesh.
bool sameIndices(const MIntArray& a, const MIntArray& b) {
  if (a.length() != b.length()) return false;
  for (unsigned int i = 0; i < a.length(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Written as a negated equality so that a NaN coordinate counts as a difference; such a mesh does
// not even match itself.
bool samePoints(const MPointArray& a, const MPointArray& b) {
  if (a.length() != b.length()) return false;
  for (unsigned int i = 0; i < a.length(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}
}  // namespace

// The scalars come first so that a changed setting ends the comparison before the long arrays are
// walked. A field added to Params and read by buildIsoMesh has to be compared here too, or two
// different requests would count as equal.
bool qIsoMesh::Params::operator==(const Params& o) const {
  return isosurfaceValue == o.isosurfaceValue && triangleSize == o.triangleSize && resolution == o.resolution &&
         precision == o.precision && inputGeometry == o.inputGeometry &&
         produceManifoldMesh == o.produceManifoldMesh && limitMaxTime == o.limitMaxTime &&
         maxTimeSeconds == o.maxTimeSeconds && limitMaxIterations == o.limitMaxIterations &&
         maxIterations == o.maxIterations && samePoints(points, o.points) && sameIndices(indices, o.indices);
}

// buildIsoMesh reads nothing but its Params argument, which is what makes its result reusable for
// equal settings.
qIsoMesh::qIsoMesh() : isoBuilder(&qIsoMesh::buildIsoMesh) {}

MStatus qIsoMesh::initialize() {
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;
  // Creates a numeric attribute and leaves n attached to it, so a setMin that follows applies to
  // the attribute just created. It must therefore come before the next call of numeric. Booleans
  // take their default as 0.0 or 1.0.
  const auto numeric = [&](MObject& handle, const char* longName, const char* shortName, MFnNumericData::Type type,
                           double value) {
    handle = n.create(longName, shortName, type, value, &QSTATUS.status);
    QSTATUS = n.setKeyable(true);
  };
  const auto add = [](const MObject& handle) { QSTATUS = addAttribute(handle); };

  numeric(ab_recompute, "recompute", "rec", MFnNumericData::kBoolean, 0.0);
  add(ab_recompute);
  // Has no minimum, since computeImpl accepts any value and treats positive infinity as a request
  // for an automatic one.
  numeric(ad_isosurfaceValue, "isosurfaceValue", "iso", MFnNumericData::kDouble, 0.1);
  add(ad_isosurfaceValue);
  numeric(ad_triangleSize, "triangleSize", "trs", MFnNumericData::kDouble, kDefaultTriangleSize);
  // The minimum itself is allowed on the attribute, but computeImpl refuses a size of 0.
  QSTATUS = n.setMin(0.0);
  add(ad_triangleSize);
  numeric(ai_resolution, "resolution", "res", MFnNumericData::kInt, kDefaultResolution);
  QSTATUS = n.setMin(2);
  add(ai_resolution);

  ae_precision = e.create("precision", "pre", 0, &QSTATUS.status);
  // The field numbers are what computeImpl reads and buildIsoMesh compares with 1, and scenes
  // store them, so they must not be renumbered.
  QSTATUS = e.addField("Double", 0);
  QSTATUS = e.addField("Exact", 1);
  QSTATUS = e.setKeyable(true);
  add(ae_precision);
  ae_inputGeometry = e.create("inputGeometry", "ige", 0, &QSTATUS.status);
  QSTATUS = e.addField("PolygonSoup", 0);
  QSTATUS = e.addField("Manifold", 1);
  QSTATUS = e.setKeyable(true);
  add(ae_inputGeometry);

  numeric(ab_produceManifoldMesh, "produceManifoldMesh", "pmm", MFnNumericData::kBoolean, 1.0);
  add(ab_produceManifoldMesh);
  numeric(ab_limitMaxIterations, "limitMaxIterations", "lmi", MFnNumericData::kBoolean, 1.0);
  add(ab_limitMaxIterations);
  numeric(ai_maxIterations, "maxIterations", "lmI", MFnNumericData::kInt, kDefaultMaxIterations);
  QSTATUS = n.setMin(1);
  add(ai_maxIterations);
  numeric(ab_limitMaxTime, "limitMaxTime", "lmt", MFnNumericData::kBoolean, 1.0);
  add(ab_limitMaxTime);
  numeric(ad_maxTimeSeconds, "maxTimeSeconds", "lmT", MFnNumericData::kDouble, kDefaultMaxTimeSeconds);
  QSTATUS = n.setMin(0.0);
  add(ad_maxTimeSeconds);

  am_iMesh = t.create("iMesh", "imsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  add(am_iMesh);
  am_oMesh = t.create("oMesh", "omsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  add(am_oMesh);

  QSTATUS = qMaya::attributeAffectsAll({am_iMesh, ad_isosurfaceValue, ad_triangleSize, ai_resolution, ae_precision,
                                        ae_inputGeometry, ab_produceManifoldMesh, ab_recompute},
                                       {am_oMesh});
  return MStatus::kSuccess;
}

// Turns the settings into a Maya mesh. A null object is the failure signal, returned when the
// input makes no surface or the mesher gives no result.
MObject qIsoMesh::buildIsoMesh(const Params& r) {
  const std::shared_ptr<ObjMesh> surface = createObjMesh(r.points, r.indices);
  if (!surface) return MObject();
  int iterationsExceeded = 0, timeExceeded = 0;
  // A limit that is switched off is passed as -1: with maxIterations at 500 the mesher gets 500
  // when limitMaxIterations is on and -1 when it is off. The enum values are translated as well,
  // so precision 1 is passed as 3 and precision 0 as 1.
  const std::unique_ptr<ObjMesh> result = Orvane::generateIsoMesh(
      *surface, r.isosurfaceValue, r.triangleSize, r.resolution, -1.0, -1.0, 30.0, kExpansionRatio, 20,
      r.precision == 1 ? 3 : 1, r.inputGeometry == 1 ? 1 : 0, r.produceManifoldMesh,
      r.limitMaxIterations ? r.maxIterations : -1, r.limitMaxTime ? r.maxTimeSeconds : -1.0, &iterationsExceeded,
      &timeExceeded);
  if (!result) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "failed to create the isosurface mesh.");
    return MObject();
  }
  corelog::log(corelog::Verbosity_INFO, __FILE__, __LINE__, "Isosurface mesher done.  Vertices: %d.  Triangles: %u.\n",
               result->getNumVertices(), static_cast<unsigned>(result->getNumFaces()));
  // Running into a limit is a warning, not a failure: the mesh reached so far is still converted
  // and returned.
  if (iterationsExceeded)
    corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__,
                 "exceeded the maximum number of iterations and stopped the isosurface mesher.");
  if (timeExceeded)
    corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__,
                 "exceeded the maximum computation time and stopped the isosurface mesher.");
  return objMeshToMayaMesh(*result);
}

// Serves oMesh alone. The settings are read into a member, whose arrays are filled again on each
// build request.
MStatus qIsoMesh::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug != am_oMesh) return MStatus::kUnknownParameter;
  MDataHandle output = block.outputValue(am_oMesh, &QSTATUS.status);
  const bool recompute = qMaya::inputBool(block, ab_recompute, &QSTATUS.status);
  // Recompute off freezes the mesh already in the plug. An empty plug, as on a new node, is still
  // built once so that there is something to show.
  if (!recompute && !output.data().isNull()) return MStatus::kSuccess;

  QSTATUS = qMaya::inputMeshArraysWorld(block, am_iMesh, settings.points, settings.indices);
  const double infinity = std::numeric_limits<double>::infinity();
  // A lower bound of minus infinity lets any value through, so negative values and positive
  // infinity reach the code below.
  settings.isosurfaceValue = qMaya::inputDoubleAtLeast(block, ad_isosurfaceValue, -infinity, &QSTATUS.status);
  settings.resolution = qMaya::inputIntAtLeast(block, ai_resolution, 2, &QSTATUS.status);
  settings.triangleSize = qMaya::inputDoubleAtLeast(block, ad_triangleSize, 0.0, &QSTATUS.status);
  settings.precision = qMaya::inputShort(block, ae_precision);
  settings.inputGeometry = qMaya::inputShort(block, ae_inputGeometry);
  settings.produceManifoldMesh = qMaya::inputBool(block, ab_produceManifoldMesh, &QSTATUS.status);
  settings.maxTimeSeconds = qMaya::inputDoubleAtLeast(block, ad_maxTimeSeconds, -1.0, &QSTATUS.status);
  settings.maxIterations = qMaya::inputIntAtLeast(block, ai_maxIterations, -1, &QSTATUS.status);
  settings.limitMaxTime = qMaya::inputBool(block, ab_limitMaxTime, &QSTATUS.status);
  settings.limitMaxIterations = qMaya::inputBool(block, ab_limitMaxIterations, &QSTATUS.status);
  // A size of 0 would mesh without end when neither limit stops it.
  if (!(settings.triangleSize > 0.0)) {
    QERR << "triangleSize on " << name() << " must be > 0";
    return MStatus::kFailure;
  }

  // Positive infinity asks for a value derived from the input mesh. If that mesh makes no surface,
  // infinity stays in the settings, but buildIsoMesh then fails on the same arrays before using
  // it.
  if (settings.isosurfaceValue == infinity) {
    if (const std::shared_ptr<ObjMesh> surface = createObjMesh(settings.points, settings.indices)) {
      const double automatic = Orvane::isoMeshDefaultSize(*surface, kExpansionRatio);
      MDataHandle iso = block.inputValue(ad_isosurfaceValue, &QSTATUS.status);
      // The found value goes into the data block as well as the settings, so the block holds the
      // number the mesh was built with.
      iso.setDouble(automatic);
      settings.isosurfaceValue = automatic;
    }
  }

  // reused tells whether the mesh comes from an earlier call with equal settings. The automatic
  // value has to be filled in before this, because the comparison works on the final number and
  // not on infinity.
  const auto [result, reused] = isoBuilder(settings);
  if (result.isNull()) {
    // A failed build is not kept: the same settings try again, and fail again.
    isoBuilder.forget();
    QERR << "Failure creating the isosurface mesh in " << name();
    return MStatus::kFailure;
  }
  // A reused mesh was put into the plug by the call that built it, so setting it again is skipped;
  // the plug still has to be marked clean.
  if (!reused) QSTATUS = output.set(result);
  output.setClean();
  return MStatus::kSuccess;
}
