/*
 * Warps deformer geometry and a list of matrices through one harmonic warp held by the node. Both
 * paths, deformImpl for geometry and computeImpl with computeOutputTransform for matrices, first
 * run initializeHarmonic when needsInitialization is set and then use the shared warper if
 * harmonicReady_ says it was solved. Whichever runs first pays for the meshing and the solve, and
 * the other finds them done. After a failed solve the two differ: later matrix calls pass their
 * input through unchanged, while geometry keeps reporting a failure. setDrawData publishes the
 * state for drawing once the matrices are done.
 */
#include "Maya/plugins/qMaya/qHarmonicWarp.h"

#include <maya/MArrayDataBuilder.h>
#include <maya/MArrayDataHandle.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxGeometryFilter.h>

#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QDETAIL corelog::StreamLogger(corelog::Verbosity_DETAIL, __FILE__, __LINE__)

const MString qHarmonicWarp::kTypeName("qHarmonicWarp");
// The prefix and the id combine to 0x123BC0, which Maya stores in binary scenes to find the node
// type, so changing either number orphans nodes already saved.
const MTypeId qHarmonicWarp::kTypeId(0x123B, 0xC0);

MObject qHarmonicWarp::am_sourceMesh;
MObject qHarmonicWarp::am_targetMesh;
MObject qHarmonicWarp::ab_recompute;
MObject qHarmonicWarp::ax_oDraw;
MObject qHarmonicWarp::axa_inputTransforms;
MObject qHarmonicWarp::axa_outputTransforms;
MObject qHarmonicWarp::am_tetMesh;
MObject qHarmonicWarp::ai_cacheHash;
MObject qHarmonicWarp::ad_tetSize;
MObject qHarmonicWarp::ai_maxResolution;
MObject qHarmonicWarp::ad_surfacePenalty;
MObject qHarmonicWarp::ab_showTetMesh;

qHarmonicWarp::~qHarmonicWarp() = default;

MStatus qHarmonicWarp::initialize() {
  MFnTypedAttribute t;
  MFnNumericAttribute n;
  MFnMatrixAttribute m;
  am_sourceMesh = t.create("sourceMesh", "smsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_sourceMesh);
  am_targetMesh = t.create("targetMesh", "tmsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_targetMesh);
  ab_recompute = n.create("recompute", "rec", MFnNumericData::kBoolean, 1, &QSTATUS.status);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_recompute);
  ax_oDraw = t.create("oDraw", "oD", qWarpData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oDraw);
  axa_inputTransforms = m.create("inputTransforms", "itr", MFnMatrixAttribute::kDouble, &QSTATUS.status);
  QSTATUS = m.setArray(true);
  QSTATUS = addAttribute(axa_inputTransforms);
  axa_outputTransforms = m.create("outputTransforms", "otr", MFnMatrixAttribute::kDouble, &QSTATUS.status);
  QSTATUS = m.setArray(true);
  // Without this flag the builder call in computeOutputTransform fails.
  QSTATUS = m.setUsesArrayDataBuilder(true);
  QSTATUS = m.setStorable(false);
  QSTATUS = addAttribute(axa_outputTransforms);
  am_tetMesh = t.create("tetMesh", "tmh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setHidden(true);
  QSTATUS = t.setConnectable(false);
  QSTATUS = addAttribute(am_tetMesh);
  // Two ints have room for the 64-bit hash from meshingHash. The attribute stays storable, as
  // tetMesh does, so that hash and mesh are saved together; oDraw and outputTransforms are not
  // saved.
  ai_cacheHash = n.create("cacheHash", "cHash", MFnNumericData::k2Int, 0, &QSTATUS.status);
  QSTATUS = n.setHidden(true);
  QSTATUS = n.setConnectable(false);
  QSTATUS = addAttribute(ai_cacheHash);
  ad_tetSize = n.create("tetSize", "tsz", MFnNumericData::kDouble, 1.0, &QSTATUS.status);
  // A size of 0 is accepted here; generateTetMesh raises it to a tiny positive value before use.
  QSTATUS = n.setMin(0.0);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ad_tetSize);
  ai_maxResolution = n.create("maxResolution", "mR", MFnNumericData::kInt, 150, &QSTATUS.status);
  QSTATUS = n.setMin(1);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ai_maxResolution);
  ad_surfacePenalty = n.create("surfacePenalty", "spn", MFnNumericData::kDouble, 2.0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ad_surfacePenalty);
  ab_showTetMesh = n.create("showTetMesh", "sTM", MFnNumericData::kBoolean, 1, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_showTetMesh);
  QSTATUS = qMaya::attributeAffectsAll(
      {am_sourceMesh, am_targetMesh, ab_recompute, envelope, ad_tetSize, ai_maxResolution, ad_surfacePenalty,
       ab_showTetMesh},
      {outputGeom, ax_oDraw, axa_outputTransforms});
  return MStatus::kSuccess;
}

// Writes one element of outputTransforms from the element with the same logical index in
// inputTransforms. With recompute off it returns success before touching the output, so the
// element keeps the value it had.
MStatus qHarmonicWarp::computeOutputTransform(unsigned int index, MDataBlock& block) {
  Orvane::ProfileScope scope("qHarmonicWarp::computeOutputTransform");
  MStatus s;
  MDataHandle in = qMaya::inputArrayElement(block, axa_inputTransforms, index, &s, false);
  if (!s) {
    QERR << "Error getting one element handle from inputTransforms - qHarmonicWarp";
    return s;
  }
  const MMatrix inputMatrix = in.asMatrix();
  const bool rec = qMaya::inputBool(block, ab_recompute, &s);
  if (!s) {
    QERR << "Error reading recompute attribute - qHarmonicWarp";
    return s;
  }
  if (!rec) return MStatus::kSuccess;
  if (needsInitialization) {
    // Cleared before the attempt, so a cage that cannot be solved is not tried again for each
    // element. With three transforms the first call returns the error and the other two go on with
    // harmonicReady_ still false.
    needsInitialization = false;
    s = initializeHarmonic(block);
    if (!s) return s;
  }
  const float env = qMaya::inputFloat(block, envelope, &s);
  if (!s) {
    QERR << "Error reading envelope attribute - qHarmonicWarp";
    return s;
  }
  MMatrix result = inputMatrix;
  // At envelope 0, or without a solved warp, the result stays the input matrix and the warper is
  // not asked.
  if (env != 0.0f && harmonicReady_) {
    const Eigen::Matrix4d warped = warper.warpTransform(qMaya::toAffine3d(inputMatrix).matrix(),
                                                       Orvane::WarpTransformMode::RotationAndScale, env);
    result = qMaya::toMMatrix(Eigen::Affine3d(warped));
  }
  MArrayDataHandle outputs = block.outputArrayValue(axa_outputTransforms, &s);
  if (!s) {
    QERR << "Error finding outputTransforms - qHarmonicWarp";
    return s;
  }
  // The builder starts from the elements already in the array, so adding one index and setting the
  // builder back leaves the others in place.
  MArrayDataBuilder builder = outputs.builder(&s);
  if (!s) {
    QERR << "Error finding output index in outputTransforms - qHarmonicWarp";
    return s;
  }
  MDataHandle out = builder.addElement(index, &s);
  if (!s) {
    QERR << "Error getting output data handle on outputTransforms - qHarmonicWarp";
    return s;
  }
  out.set(result);
  out.setClean();
  s = outputs.set(builder);
  if (!s) {
    QERR << "Error getting output data handle on outputTransforms - qHarmonicWarp";
    return s;
  }
  return MStatus::kSuccess;
}

// Handles outputTransforms itself and leaves other plugs to the base deformer. The plug is marked
// clean here only after the elements and the draw data have all succeeded.
MStatus qHarmonicWarp::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug.attribute() != axa_outputTransforms) return MPxDeformerNodeBase::computeImpl(plug, block);
  Orvane::ProfileScope scope("qHarmonicWarp::compute");
  if (block.isClean(plug)) return MStatus::kSuccess;
  MStatus s;
  // Every element is written even when one fails; the compute then fails.
  MStatus result = MStatus::kSuccess;
  if (plug.isArray()) {
    MArrayDataHandle inputs = block.inputArrayValue(axa_inputTransforms, &s);
    if (!s) {
      QERR << "Error finding inputTransforms - qHarmonicWarp";
      return s;
    }
    // elementCount counts the existing elements, while elementIndex gives the logical index, which
    // may have gaps: a list holding elements 0 and 5 runs twice, with index 0 and then 5.
    const unsigned int count = inputs.elementCount();
    for (unsigned int k = 0; k < count; ++k, inputs.next()) {
      const unsigned int index = inputs.elementIndex(&s);
      if (!s) {
        QERR << "Error getting one element handle index from inputTransforms - qHarmonicWarp";
        return s;
      }
      const MStatus e = computeOutputTransform(index, block);
      // Keeps the first error: if elements 1 and 3 of four fail, 0 and 2 are still written and the
      // status of 1 is returned.
      if (!e && result) result = e;
    }
  } else {
    const unsigned int index = plug.logicalIndex(&s);
    if (!s) {
      QERR << "Error getting logical index on outputTransforms - qHarmonicWarp";
      return s;
    }
    result = computeOutputTransform(index, block);
  }
  // Comes before the check of result, so the draw data is refreshed even when an element failed.
  s = setDrawData(block);
  if (!s) return s;
  if (!result) return result;
  block.setClean(plug);
  return MStatus::kSuccess;
}

// The base call fills in the meshes, their box and the display flag first, and the record is
// written to oDraw last, so the plug receives it complete.
MStatus qHarmonicWarp::setDrawData(MDataBlock& block) {
  Orvane::ProfileScope scope("qHarmonicWarp::setDrawData");
  MStatus s = qInternalWarp::setDrawData(block);
  if (!s) return s;
  drawData->kind = 0;
  s = writeDrawDataToPlug(block, *drawData);
  if (!s) {
    QERR << "Failed writing output draw data - qHarmonicWarp.";
    return s;
  }
  return MStatus::kSuccess;
}

// Deforms the geometry at one multi index. deformPrologue can finish the call by itself, which it
// reports through handled; otherwise the points go from inputPoints to warpedPoints and
// deformEpilogue receives both.
MStatus qHarmonicWarp::deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                                  unsigned int multiIndex) {
  Orvane::ProfileScope scope("qHarmonicWarp::deform");
  float env = 0.0f;
  bool handled = false;
  MStatus s = deformPrologue(block, iter, worldMatrix, multiIndex, env, handled);
  if (!s) return s;
  if (handled) return MStatus::kSuccess;
  dirtyIndices.erase(multiIndex);
  if (needsInitialization) {
    needsInitialization = false;
    s = initializeHarmonic(block);
    if (!s) return s;
  }
  // Reached without a usable warp when an earlier initialisation failed, since needsInitialization
  // is already cleared by then.
  if (!tetMesh || !harmonicReady_) return MStatus::kFailure;
  const Points& in = inputPoints[multiIndex];
  Points& out = warpedPoints[multiIndex];
  // The copy gives out the size of in, so both spans passed to warpPoints have equal length, and
  // it is itself the result at envelope 0.
  out = in;
  if (env != 0.0f)
    warper.warpPoints(Orvane::Span<const Eigen::Vector3d>(in.data(), in.size()),
                      Orvane::Span<Eigen::Vector3d>(out.data(), out.size()));
  return deformEpilogue(block, iter, worldMatrix, multiIndex, false, in, out);
}
