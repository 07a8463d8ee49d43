/*
 * Deforms geometry with a radial basis function warp fitted from a source cage to a target cage. A
 * deform call refits only when the node is flagged for initialization, then evaluates the fit at
 * each input point and hands the result to the shared epilogue. The centres, weights and cage
 * points kept by the fit are shared state: deformation reads the first two, and the draw data
 * takes its kernel indices and bounding box from the same fit.
 */
#include "Maya/plugins/qMaya/qRBFWarp.h"

#include <algorithm>
#include <cfloat>

#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxGeometryFilter.h>

#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tulvard/RBFWarp.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QDETAIL corelog::StreamLogger(corelog::Verbosity_DETAIL, __FILE__, __LINE__)

const MString qRBFWarp::kTypeName("qRBFWarp");
// Binary scene files identify the node by this id, so changing it stops saved scenes from finding
// the type.
const MTypeId qRBFWarp::kTypeId(0x123B, 0xC1);

MObject qRBFWarp::am_sourceMesh;
MObject qRBFWarp::am_targetMesh;
MObject qRBFWarp::ab_recompute;
MObject qRBFWarp::ax_oDraw;
MObject qRBFWarp::ai_maxKernelCenters;
MObject qRBFWarp::ab_showKernels;

qRBFWarp::~qRBFWarp() = default;

MStatus qRBFWarp::initialize() {
  MFnTypedAttribute t;
  MFnNumericAttribute n;
  am_sourceMesh = t.create("sourceMesh", "smsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_sourceMesh);
  am_targetMesh = t.create("targetMesh", "tmsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_targetMesh);
  ab_recompute = n.create("recompute", "rec", MFnNumericData::kBoolean, 1, &QSTATUS.status);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_recompute);
  ax_oDraw = t.create("oDraw", "oD", qWarpData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  // The draw data is derived from the other inputs, so it is not saved with the scene.
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oDraw);
  ai_maxKernelCenters = n.create("maxKernelCenters", "mkc", MFnNumericData::kInt, 50, &QSTATUS.status);
  // Keep this minimum equal to the 3 passed to inputIntAtLeast in deformImpl.
  QSTATUS = n.setMin(3);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ai_maxKernelCenters);
  ab_showKernels = n.create("showKernels", "sK", MFnNumericData::kBoolean, 1, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_showKernels);
  QSTATUS = qMaya::attributeAffectsAll({am_sourceMesh, am_targetMesh, ab_recompute}, {outputGeom, ax_oDraw});
  QSTATUS = qMaya::attributeAffectsAll({envelope, ai_maxKernelCenters, ab_showKernels}, {outputGeom, ax_oDraw});
  return MStatus::kSuccess;
}

void qRBFWarp::initializeRBF(std::uint64_t maxCenters, const Points& source, const Points& target) {
  Orvane::ProfileScope scope("qRBFWarp::initializeRBF");
  // The fit from the same cages already uses as many centres as the count
  // allows; a count raised beyond the old one must still refit.
  const std::uint64_t wanted = std::min<std::uint64_t>(maxCenters, source.size());
  // With 8 cage points and 8 centres held, raising the limit from 50 to 100 still wants min(100,
  // 8) = 8, so the old fit stands. Lowering it to 5 refits.
  if (fits_ > 0 && kernelCenters.size() == wanted && source == sourcePoints && target == targetPoints) return;
  targetPoints = target;
  sourcePoints = source;
  // Fills the centres and their indices together; the weights below belong to exactly this set of
  // centres, so the two calls must stay paired.
  kernelCenters = FastOrvane::selectKernelCenters(sourcePoints, targetPoints, maxCenters, &kernelIndices);
  weights = FastOrvane::computeRBFWeights(kernelCenters, sourcePoints, targetPoints, 0.0);
  ++fits_;
}

MStatus qRBFWarp::deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                             unsigned int multiIndex) {
  Orvane::ProfileScope scope("qRBFWarp::deform");
  float env = 0.0f;
  bool handled = false;
  MStatus s = deformPrologue(block, iter, worldMatrix, multiIndex, env, handled);
  if (!s) return s;
  if (handled) return MStatus::kSuccess;
  dirtyIndices.erase(multiIndex);
  if (needsInitialization) {
    // Cleared first so that an early return below leaves the node without a valid fit and still
    // flagged, and the next call tries again.
    rbfValid = false;
    Points source, target;
    s = readCagePoints(block, source, target);
    // A failed read that produced no points returns its status without the mismatch message below.
    if (!s && source.empty() && target.empty()) return s;
    if (source.size() != target.size()) {
      QERR << "Source and target meshes do not have the same topology - qRBFWarp";
      return MStatus::kFailure;
    }
    if (!s) return s;
    const int k = qMaya::inputIntAtLeast(block, ai_maxKernelCenters, 3, &s);
    if (!s) {
      QERR << "Error reading maxKernelCenters attribute - qRBFWarp";
      return s;
    }
    initializeRBF(static_cast<std::uint64_t>(k), source, target);
    needsInitialization = false;
    rbfValid = true;
  }
  // Stops evaluation with stale or absent weights when no fit has succeeded.
  if (!rbfValid) return MStatus::kFailure;
  const Points& in = inputPoints[multiIndex];
  Points& out = warpedPoints[multiIndex];
  // Only an envelope of exactly zero skips the warp; any other value evaluates it in full here.
  // The loop writes by index, so out must already hold as many points as in.
  if (env != 0.0f) {
    for (std::size_t i = 0; i < in.size(); ++i) FastOrvane::evaluateRBF(in[i], weights, kernelCenters, out[i]);
  } else {
    out = in;
  }
  return deformEpilogue(block, iter, worldMatrix, multiIndex, false, in, out);
}

MStatus qRBFWarp::setDrawData(MDataBlock& block) {
  Orvane::ProfileScope scope("qRBFWarp::setDrawData");
  // The base class goes first, and drawData must be non-null once it succeeds, because the lines
  // below write through it.
  MStatus s = qWarp::setDrawData(block);
  if (!s) return s;
  drawData->kind = 1;
  drawData->kernelIndices.assign(kernelIndices.begin(), kernelIndices.end());
  // Starts inverted, minimums then maximums, so the first point replaces all six values. Points
  // (1,2,3) and (4,0,5) give 1,0,3,4,2,5; with both cages empty it stays inverted.
  double box[6] = {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (const Points* cage : {&sourcePoints, &targetPoints})
    for (const Eigen::Vector3d& p : *cage)
      for (int k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], p[k]);
        box[3 + k] = std::max(box[3 + k], p[k]);
      }
  std::copy(box, box + 6, drawData->rbfBox);
  const bool show = qMaya::inputBool(block, ab_showKernels, &s);
  if (!s) {
    QERR << "Error: reading showKernels from block - qRBFWarp " << name();
    return s;
  }
  drawData->showKernels = show;
  // Written last so that the plug receives the kernel indices, box and display flag set above.
  s = writeDrawDataToPlug(block, *drawData);
  if (!s) {
    QERR << "Failed writing output draw data - qRBFWarp.";
    return s;
  }
  return MStatus::kSuccess;
}
