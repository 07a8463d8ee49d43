/*
 * Carries bone meshes through a harmonic cage warp while keeping them close to rigid. Plug
 * notifications only record which geometry indices are stale. The deform pass then brings the
 * harmonic warp up to date, followed by the bone's tet mesh, its landmark weights and its best-fit
 * rotation, in that order because the later steps use the results of the earlier ones. Painted
 * landmarks become frames that follow the warp, and the frames skin the tet mesh, which moves the
 * bone's vertices. Per-bone results live in maps keyed by the geometry's logical index, and the
 * drawing data is copied from those maps.
 */
#include "Maya/plugins/qMaya/qBoneWarp.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MPxGeometryFilter.h>

#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Halden/generateSurfaceMesh.h"
#include "Halden/tetMesh.h"
#include "Maya/qMayaUtils/MayaCacheUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/TetMesh.h"

// These are macros rather than functions so that __FILE__ and __LINE__ expand where the message is
// written and the log points at the caller.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QSHORT corelog::StreamLogger(corelog::Verbosity_SHORT, __FILE__, __LINE__)
#define QDETAIL corelog::StreamLogger(corelog::Verbosity_DETAIL, __FILE__, __LINE__)

const MString qBoneWarpNode::kTypeName("qBoneWarp");
// Maya identifies the node type by this id in binary scene files, so changing it stops saved
// scenes from finding the node.
const MTypeId qBoneWarpNode::kTypeId(0x123B, 0xC2);

MObject qBoneWarpNode::am_sourceMesh;
MObject qBoneWarpNode::am_targetMesh;
MObject qBoneWarpNode::ab_recompute;
MObject qBoneWarpNode::ax_oDraw;
MObject qBoneWarpNode::am_tetMesh;
MObject qBoneWarpNode::ai_cacheHash;
MObject qBoneWarpNode::ad_tetSize;
MObject qBoneWarpNode::ai_maxResolution;
MObject qBoneWarpNode::ad_surfacePenalty;
MObject qBoneWarpNode::ab_showTetMesh;
MObject qBoneWarpNode::afa_landmarks;
MObject qBoneWarpNode::aca_landmarkList;
MObject qBoneWarpNode::ai_boneTetMeshResolution;
MObject qBoneWarpNode::ai_maxIterations;
MObject qBoneWarpNode::ab_showBoneTetMesh;
MObject qBoneWarpNode::ab_showLandmarks;
MObject qBoneWarpNode::amha_boneTetMeshes;
MObject qBoneWarpNode::ai2a_boneCacheHashes;

namespace {
/// "<name>: <index>", the timing scopes' names.
std::string scopeName(const char* name, unsigned int index) {
  // snprintf keeps at most 95 characters plus the terminator, so a longer name is cut short in the
  // profile instead of running past the buffer.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s: %u", name, index);
  return buffer;
}
}  // namespace

qBoneWarpNode::~qBoneWarpNode() = default;

// Creates the attributes and wires the dependencies. Settings meant for the user are keyable or
// shown in the channel box, while the cached meshes and hashes are hidden and not connectable but
// stay storable, which is what lets them be saved with the scene.
MStatus qBoneWarpNode::initialize() {
  MFnTypedAttribute t;
  MFnNumericAttribute n;
  MFnCompoundAttribute c;
  am_sourceMesh = t.create("sourceMesh", "smsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_sourceMesh);
  am_targetMesh = t.create("targetMesh", "tmsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_targetMesh);
  ab_recompute = n.create("recompute", "rec", MFnNumericData::kBoolean, 1, &QSTATUS.status);
  QSTATUS = n.setKeyable(false);
  QSTATUS = n.setChannelBox(true);
  QSTATUS = addAttribute(ab_recompute);
  ax_oDraw = t.create("oDraw", "oD", qWarpData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  // The draw data is derived on evaluation, so it is kept out of the saved scene.
  QSTATUS = t.setStorable(false);
  QSTATUS = addAttribute(ax_oDraw);
  am_tetMesh = t.create("tetMesh", "tmh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setHidden(true);
  QSTATUS = t.setConnectable(false);
  QSTATUS = addAttribute(am_tetMesh);
  // Two 32-bit integers give room for a 64-bit hash, which a single kInt could not hold.
  ai_cacheHash = n.create("cacheHash", "cHash", MFnNumericData::k2Int, 0, &QSTATUS.status);
  QSTATUS = n.setHidden(true);
  QSTATUS = n.setConnectable(false);
  QSTATUS = addAttribute(ai_cacheHash);
  ad_tetSize = n.create("tetSize", "tsz", MFnNumericData::kDouble, 1.0, &QSTATUS.status);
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
  // The paint is nested as landmarkList[geometry].landmarks[vertex]. This child gets no
  // addAttribute call of its own, because adding the compound below registers its children too.
  afa_landmarks = n.create("landmarks", "lan", MFnNumericData::kFloat, 0.0, &QSTATUS.status);
  QSTATUS = n.setArray(true);
  QSTATUS = n.setUsesArrayDataBuilder(true);
  aca_landmarkList = c.create("landmarkList", "lal", &QSTATUS.status);
  QSTATUS = c.addChild(afa_landmarks);
  QSTATUS = c.setArray(true);
  QSTATUS = c.setUsesArrayDataBuilder(true);
  QSTATUS = addAttribute(aca_landmarkList);
  ai_boneTetMeshResolution = n.create("boneTetMeshResolution", "BTM", MFnNumericData::kInt, 10, &QSTATUS.status);
  QSTATUS = n.setMin(1);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ai_boneTetMeshResolution);
  ai_maxIterations = n.create("maxIterations", "mBI", MFnNumericData::kInt, 10, &QSTATUS.status);
  QSTATUS = n.setMin(1);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ai_maxIterations);
  ab_showBoneTetMesh = n.create("showBoneTetMesh", "sBTM", MFnNumericData::kBoolean, 0, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_showBoneTetMesh);
  ab_showLandmarks = n.create("showLandmarks", "sLM", MFnNumericData::kBoolean, 1, &QSTATUS.status);
  QSTATUS = n.setKeyable(true);
  QSTATUS = addAttribute(ab_showLandmarks);
  amha_boneTetMeshes = t.create("boneTetMeshes", "btmh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setArray(true);
  QSTATUS = t.setUsesArrayDataBuilder(true);
  QSTATUS = t.setHidden(true);
  QSTATUS = t.setConnectable(false);
  QSTATUS = addAttribute(amha_boneTetMeshes);
  ai2a_boneCacheHashes = n.create("boneCacheHashes", "bcHash", MFnNumericData::k2Int, 0, &QSTATUS.status);
  QSTATUS = n.setArray(true);
  QSTATUS = n.setUsesArrayDataBuilder(true);
  QSTATUS = n.setHidden(true);
  QSTATUS = n.setConnectable(false);
  QSTATUS = addAttribute(ai2a_boneCacheHashes);
  // The per-bone tet mesh and hash arrays are left out of the affecting list on purpose to be
  // noted when adding attributes: the node writes them itself while evaluating, so they are a
  // cache of results and not inputs. A new setting that changes the result has to be listed here,
  // or editing it will not trigger an evaluation.
  QSTATUS = qMaya::attributeAffectsAll(
      {am_sourceMesh, am_targetMesh, ab_recompute, envelope, ad_tetSize, ai_maxResolution, ad_surfacePenalty,
       ab_showTetMesh, afa_landmarks, aca_landmarkList, ai_boneTetMeshResolution, ai_maxIterations,
       ab_showBoneTetMesh, ab_showLandmarks},
      {outputGeom, ax_oDraw});
  return MStatus::kSuccess;
}

// Clean means that no tet mesh, rotation fit or weight rebuild is pending for this bone.
// dirtyIndices is not consulted here, so a change that marks only that set, such as the envelope,
// leaves the index clean by this test.
bool qBoneWarpNode::isIndexClean(unsigned int index) const {
  return dirtyTetMeshIndices.count(index) == 0 && dirtyInputMeshIndices.count(index) == 0 &&
         dirtyShapeDeformerIndices.count(index) == 0;
}

// Fills mesh with the world-space points and triangles of one input geometry. The hash is computed
// only when the caller passes a pointer, so callers that just need the points do not pay for it.
// On a failure status the contents of mesh must not be used.
MStatus qBoneWarpNode::readInputMesh(unsigned int index, MDataBlock& block, Orvane::TriMeshData& mesh,
                                     std::uint64_t* hash) {
  MStatus s;
  MArrayDataHandle inputs = block.inputArrayValue(input, &s);
  if (!s) {
    QERR << "Error: reading input - qWarp";
    return s;
  }
  // A missing element would leave the handle on another bone.
  s = inputs.jumpToElement(index);
  MDataHandle element;
  if (s) element = inputs.inputValue(&s);
  if (!s) {
    QERR << "Error: reading input geom array element " << index << "- qWarp";
    return s;
  }
  // The transformed variant carries the geometry's world transform along with the mesh data, which
  // the kWorld read below relies on.
  const MObject geometry = element.child(inputGeom).asMeshTransformed();
  MFnMesh fn(geometry, &s);
  if (geometry.isNull() || !s) {
    QERR << "Error building mesh function set - qWarp";
    return MStatus::kFailure;
  }
  s = qMaya::extractTriMesh(fn, MSpace::kWorld, mesh);
  if (!s) {
    QERR << "Error with orig mesh - qWarp";
    return s;
  }
  if (hash) {
    *hash = qMaya::hashMesh(fn, &s);
    if (!s) {
      QERR << "Error: could not compute the hash of the mesh - qBoneWarp.";
      return s;
    }
  }
  return MStatus::kSuccess;
}

// Turns the painted values of one bone into landmark positions. Failure is reported through
// status, because an empty result with a good status is legal and means that the bone has no
// landmarks. As a side effect it records the bone's bounding box diagonal, which setDrawData
// passes on.
std::vector<Eigen::Vector3d> qBoneWarpNode::computeLandmarks(unsigned int index, MDataBlock& block, MStatus& status) {
  Orvane::ProfileScope scope(scopeName("qBoneWarp::computeLandmarks", index));
  Orvane::TriMeshData mesh;
  status = readInputMesh(index, block, mesh);
  if (!status) {
    QERR << "Could not read input mesh - qBoneWarp.";
    return {};
  }
  const Eigen::AlignedBox3d box = mesh.view().boundingBox();
  boneDiagonalByIndex[index] = mesh.positions.empty() ? 0.0 : (box.max() - box.min()).norm();
  MPlug plug(thisMObject(), afa_landmarks);
  // A plug made from the attribute alone does not say which landmarkList element it lies under.
  // Selecting the ancestor index ties it to this bone's paint.
  status = plug.selectAncestorLogicalIndex(index, aca_landmarkList);
  if (!status) {
    QERR << "Could not get afa_landmarks plug for multiIndex - qBoneWarp.";
    return {};
  }
  const unsigned int count = static_cast<unsigned int>(mesh.positions.size());
  MStatus s;
  MArrayDataHandle array = block.inputArrayValue(plug, &s);
  MFloatArray paint;
  if (s) {
    // The painted array is brought to one value per vertex with 0 as the fill value, since the
    // landmark search pairs values with mesh vertices by position.
    paint = qMaya::resizeFloatArray(array, count, 0.0f, &status);
    if (!status) {
      QERR << "Could not read mpaint weights from data block.";
      return {};
    }
  } else if (s == MStatus::kInvalidParameter) {
    // This status is taken to mean that the bone has no paint array yet. It is treated as zero
    // paint on all vertices rather than as an error.
    status = paint.setLength(count);
    for (unsigned int i = 0; status && i < count; ++i) status = paint.set(0.0f, i);
    if (!status) {
      QERR << "Could not set length of mpaint.";
      return {};
    }
  }
  std::vector<float> values(paint.length());
  for (unsigned int i = 0; i < paint.length(); ++i) values[i] = paint[i];
  return Orvane::landmarksFromPaint(mesh.view(), values);
}

// Provides the coarse tet mesh of one bone, either by meshing it or by reading back the one kept
// on the node. The choice rests on a key that combines the mesh hash with the resolution, so
// changing either one leads to a new mesh. Both paths fill the in-memory tet mesh and record the
// resolution, which buildBoneTetMeshAndDeformerIfNeeded compares later.
MStatus qBoneWarpNode::buildBoneDeformerTetMesh(unsigned int index, MDataBlock& block, int resolution) {
  Orvane::ProfileScope scope(scopeName("qBoneWarp::buildBoneDeformerTetMesh", index));
  Orvane::TriMeshData mesh;
  std::uint64_t meshHash = 0;
  MStatus s = readInputMesh(index, block, mesh, &meshHash);
  if (!s) {
    QERR << "Could not read input mesh - qBoneWarp.";
    return s;
  }
  const std::uint64_t key = combineHash(meshHash, static_cast<std::uint64_t>(static_cast<std::int64_t>(resolution)));
  QSHORT << "[buildBoneDeformerTetMesh] Read input triangle mesh for index: " << index << ". " << mesh.positions.size()
         << " vertices, " << mesh.triangles.size() << " triangles.";
  QDETAIL << "  Triangle mesh hash code: " << key;
  if (qMaya::inputArrayHashDiffers(index, block, ai2a_boneCacheHashes, key)) {
    std::shared_ptr<::TetMesh> bone;
    try {
      const Eigen::AlignedBox3d box = mesh.view().boundingBox();
      const double diagonal = mesh.positions.empty() ? 0.0 : (box.max() - box.min()).norm();
      // The resolution counts tets along the bounding box diagonal: a diagonal of 20 with
      // resolution 10 asks for tets of size 2, and resolution 20 for size 1. An empty mesh, or one
      // whose points all coincide, has diagonal 0 and is rejected on the next line. The caller
      // asks for a resolution of at least 1, which keeps the division valid.
      const double size = diagonal / resolution;
      if (size == 0.0) throw std::runtime_error("Degenerate bone encountered - qBoneWarp.");
      bone = Orvane::makeRedGreenTetMesh(mesh.view(), size, 0.0, 0.0);
      if (!bone || bone->getNumElements() == 0) throw std::runtime_error("Tet mesh computation failed - qBoneWarp.");
      boneTetMeshByIndex[index] = bone;
      QSHORT << "  Tet mesh created: " << bone->getNumVertices() << " vertices, " << bone->getNumElements() << " tets.";
      boneTetTrianglesByIndex[index] = Orvane::getObjMeshTriangles(*generateSurfaceMesh(*bone, true));
      boneTetMeshResolutionByIndex[index] = resolution;
    } catch (const std::exception& e) {
      QERR << "qBoneWarp: Failure tetrahedralizing mesh - exception: " << e.what();
      return MStatus::kFailure;
    }
    s = writeTetMeshToArray(index, block, amha_boneTetMeshes, *bone);
    if (!s) {
      QERR << "Failure writing amha_boneTetMeshes attribute - qBoneWarp.";
      return s;
    }
    // The hash is written only after the mesh has been stored. In the other order, a failed mesh
    // write would leave a matching hash next to an outdated mesh, and the next call would read
    // that mesh back.
    s = writeHashCodeToArray(index, block, ai2a_boneCacheHashes, key);
    if (!s) {
      QERR << "Failure writing ai2a_boneCacheHashes attribute - qBoneWarp.";
      return s;
    }
    return MStatus::kSuccess;
  }
  std::shared_ptr<::TetMesh> stored = readTetMeshFromArray(index, block, amha_boneTetMeshes, s);
  if (!s) {
    QERR << "Failure reading amha_boneTetMeshes attribute - qBoneWarp.";
    return s;
  }
  boneTetMeshByIndex[index] = stored;
  QSHORT << "  Bone tet mesh for mesh " << index << " read from plug: " << stored->getNumVertices() << " vertices, "
         << stored->getNumElements() << " tets.";
  std::vector<Eigen::Vector3i>& triangles = boneTetTrianglesByIndex[index];
  // The surface triangles are not kept on the node, so they are derived again when this session
  // has none for the bone, as after opening a scene.
  if (triangles.empty()) triangles = Orvane::getObjMeshTriangles(*generateSurfaceMesh(*stored, true));
  boneTetMeshResolutionByIndex[index] = resolution;
  return MStatus::kSuccess;
}

// Finds the bone's landmarks and computes the weights that bind its tet mesh to them. The tet mesh
// must already be in boneTetMeshByIndex; buildBoneTetMeshAndDeformerIfNeeded keeps that order.
MStatus qBoneWarpNode::buildBoneShapeDeformer(unsigned int index, MDataBlock& block, int iterations) {
  Orvane::ProfileScope scope(scopeName("qBoneWarp::buildBoneShapeDeformer", index));
  Orvane::TriMeshData mesh;
  MStatus s = readInputMesh(index, block, mesh);
  if (!s) {
    QERR << "Could not read input mesh - qBoneWarp.";
    return s;
  }
  // The result is stored before the status is checked. A failed read therefore leaves an empty
  // list, which hasUsableShapeDeformer rejects, and not the landmarks of an earlier state.
  std::vector<Eigen::Vector3d>& landmarks = landmarksByIndex[index] = computeLandmarks(index, block, s);
  if (!s) {
    QERR << "Error computing landmarks - qBoneWarp";
    return s;
  }
  qBoneWarp::BoneShapeDeformer& deformer = shapeDeformerByIndex[index];
  if (landmarks.empty()) {
    if (deformer.isReady()) QERR << "Error: Empty landmarks encountered - qBoneWarp.";
    // A bone without landmarks is not a failure here; deformImpl passes its points through
    // unchanged. While the deformer is not ready, buildBoneTetMeshAndDeformerIfNeeded comes back
    // on the next evaluation and looks for landmarks again.
    return MStatus::kSuccess;
  }
  deformer.reset();
  try {
    deformer.initialize(mesh.view(), landmarks, boneTetMeshByIndex[index]);
  } catch (const std::exception& e) {
    QERR << "Failure initializing bone warping meshes - qBoneWarp.";
    QERR << e.what();
    return MStatus::kFailure;
  }
  QSHORT << "[buildBoneShapeDeformer] Building bounded biharmonic weights for index: " << index
         << " . Num iterations: " << iterations;
  try {
    deformer.computeWeights(iterations, 1e-14);
  } catch (const std::exception& e) {
    QERR << "Failure creating bone warping weights - qBoneWarp.";
    QERR << e.what();
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

// Rebuilds only the stale stages of one bone. A new tet mesh forces new weights, since those are
// solved on that mesh, while new paint or another iteration count redoes the weights and keeps the
// tet mesh.
MStatus qBoneWarpNode::buildBoneTetMeshAndDeformerIfNeeded(unsigned int index, MDataBlock& block) {
  Orvane::ProfileScope scope(scopeName("qBoneWarp::buildBoneTetMeshAndDeformerIfNeeded", index));
  MStatus s;
  const int resolution = qMaya::inputIntAtLeast(block, ai_boneTetMeshResolution, 1, &s);
  if (!s) {
    QERR << "Error reading ai_boneTetMeshResolution attribute - qBoneWarp";
    return s;
  }
  const auto stored = boneTetMeshResolutionByIndex.find(index);
  // The resolution is compared directly as well as through the dirty set, so a bone meshed at 10
  // is redone when the attribute reads 12. A bone with no entry in this session also enters, and
  // may then be served from the stored mesh without meshing.
  if (dirtyTetMeshIndices.count(index) || stored == boneTetMeshResolutionByIndex.end() ||
      stored->second != resolution) {
    s = buildBoneDeformerTetMesh(index, block, resolution);
    if (!s) return s;
    dirtyShapeDeformerIndices.insert(index);
    // Erased only after the build succeeded, so a bone whose meshing failed stays marked and is
    // tried again.
    dirtyTetMeshIndices.erase(index);
  }
  const int iterations = qMaya::inputIntAtLeast(block, ai_maxIterations, 1, &s);
  if (!s) {
    QERR << "Error reading ai_maxIterations attribute - qBoneWarp";
    return s;
  }
  const auto deformer = shapeDeformerByIndex.find(index);
  if (deformer == shapeDeformerByIndex.end() || !deformer->second.isReady() ||
      deformer->second.maxIterations != iterations || dirtyShapeDeformerIndices.count(index)) {
    dirtyShapeDeformerIndices.erase(index);
    s = buildBoneShapeDeformer(index, block, iterations);
    if (!s) return s;
  }
  return MStatus::kSuccess;
}

// Fits the bone's rotation by sending its vertices through the harmonic warp and handing the
// original and warped positions to the warper. The rotation is stored there under the bone's index
// for warpBoneTransform, so the warp has to be ready before this runs.
MStatus qBoneWarpNode::updateBoneFit(unsigned int index, MDataBlock& block) {
  Orvane::TriMeshData mesh;
  const MStatus s = readInputMesh(index, block, mesh);
  if (!s) {
    QERR << "Could not read input mesh - qBoneWarp.";
    return s;
  }
  std::vector<Eigen::Vector3d> warped(mesh.positions.size());
  warper.warpPoints(Orvane::Span<const Eigen::Vector3d>(mesh.positions),
                    Orvane::Span<Eigen::Vector3d>(warped.data(), warped.size()));
  warper.storeBoneRotation(index, mesh.view(), Orvane::Span<const Eigen::Vector3d>(warped));
  return MStatus::kSuccess;
}

// The size comparison catches a changed landmark count: a deformer built with three handles is
// refused when the bone now has two landmarks, because deformImpl supplies one matrix per
// landmark.
bool qBoneWarpNode::hasUsableShapeDeformer(unsigned int index) const {
  const auto deformer = shapeDeformerByIndex.find(index);
  const auto landmarks = landmarksByIndex.find(index);
  // Paint cleared after the build leaves a ready deformer whose handles no
  // longer have landmarks to follow.
  return deformer != shapeDeformerByIndex.end() && deformer->second.isReady() && landmarks != landmarksByIndex.end() &&
         !landmarks->second.empty() && landmarks->second.size() == deformer->second.handles.tets.size();
}

MStatus qBoneWarpNode::deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                                  unsigned int index) {
  Orvane::ProfileScope scope(scopeName("qBoneWarp::deform", index));
  // This local hides the inherited envelope attribute, which notifyPlugDirtied compares plugs
  // against.
  float envelope = 0.0f;
  bool handled = false;
  MStatus s = deformPrologue(block, iter, worldMatrix, index, envelope, handled);
  if (!s) return s;
  if (handled) return MStatus::kSuccess;
  dirtyIndices.erase(index);
  if (needsInitialization) {
    // The flag is cleared before the attempt, so a failed build is not repeated on each evaluation
    // but waits until the flag is set again, for example by a dirtied cage or tet size.
    needsInitialization = false;
    s = initializeHarmonic(block);
    if (!s) return s;
  }
  // The rotation fit and the frames below both evaluate the harmonic warp, so nothing further can
  // be computed without it.
  if (!tetMesh || !harmonicReady_) return MStatus::kFailure;
  // The bone's own meshing goes first: it names a bone that cannot be
  // meshed, where the rotation fit would only find no area.
  s = buildBoneTetMeshAndDeformerIfNeeded(index, block);
  if (!s) return s;
  // A change to the warp inputs marks all existing bones here, since a new warp invalidates their
  // fitted rotations. A bone with no stored rotation gets its first one. The mark is removed only
  // after a successful fit.
  if (dirtyInputMeshIndices.count(index) || !warper.hasBoneRotation(index)) {
    s = updateBoneFit(index, block);
    if (!s) return s;
    dirtyInputMeshIndices.erase(index);
  }
  const Points& in = inputPoints[index];
  Points& out = warpedPoints[index];
  if (!hasUsableShapeDeformer(index)) {
    out = in;
    s = deformEpilogue(block, iter, worldMatrix, index, false, in, out);
    // The points go out undeformed, yet the method still reports kInvalidParameter, so a caller
    // can tell this pass-through from a real deformation. A failure of the epilogue itself takes
    // precedence.
    return s ? MStatus(MStatus::kInvalidParameter) : s;
  }
  qBoneWarp::BoneShapeDeformer& deformer = shapeDeformerByIndex[index];
  const std::vector<Eigen::Vector3d>& landmarks = landmarksByIndex[index];
  std::vector<Eigen::Matrix4d>& frames = landmarkFramesByIndex[index];
  frames.assign(landmarks.size(), Eigen::Matrix4d::Identity());
  // Each frame starts unrotated at its landmark: a landmark at (1, 2, 3) gives the identity with
  // that point in the last column. These rest frames are also what gets drawn when the envelope is
  // zero.
  for (std::size_t k = 0; k < landmarks.size(); ++k) frames[k].block<3, 1>(0, 3) = landmarks[k];
  if (envelope != 0.0f) {
    std::vector<Eigen::Matrix4d> skinning(landmarks.size());
    for (std::size_t k = 0; k < landmarks.size(); ++k) {
      frames[k] = warper.warpBoneTransform(index, frames[k], 1.0);
      // Maps x to the warped frame applied to x - p_k.
      skinning[k] = frames[k];
      // Take a landmark at (1, 0, 0) whose frame turns 90 degrees about z and ends at (5, 0, 0).
      // The rotated landmark is (0, 1, 0), so the translation becomes (5, -1, 0), and the landmark
      // itself maps to (0, 1, 0) + (5, -1, 0) = (5, 0, 0), the frame's new origin. Without the
      // subtraction it would land at (5, 1, 0).
      skinning[k].block<3, 1>(0, 3) -= frames[k].block<3, 3>(0, 0) * landmarks[k];
    }
    deformer.deform(Orvane::Span<const Eigen::Matrix4d>(skinning),
                    Orvane::Span<Eigen::Vector3d>(out.data(), out.size()));
    boneTetPositionsByIndex[index] = deformer.tetPositions;
  } else {
    out = in;
    // With a zero envelope the deformer does not run, so its last tet positions could belong to an
    // earlier evaluation. The rest positions match the unmoved points.
    boneTetPositionsByIndex[index] = Orvane::getTetMeshPositions(*deformer.tetMesh);
  }
  return deformEpilogue(block, iter, worldMatrix, index, false, in, out);
}

// Returns -1 when the plug lies under none of the three arrays. For landmarkList[1].landmarks[7]
// the walk goes from the element to the landmarks array, then to its parent landmarkList[1], and
// returns 1. The vertex index 7 is passed over because landmarks is not one of the attributes
// tested for.
int qBoneWarpNode::geometryIndexOfPlug(const MPlug& plug) {
  // Up from the plug to the element of input, weightList or landmarkList.
  MStatus s;
  MPlug p = plug;
  for (int depth = 0; depth < 8; ++depth) {
    const MObject attribute = p.attribute(&s);
    if (!s) return -1;
    // The isElement test matters because the whole array plug has the same attribute as its
    // elements but no logical index.
    if (p.isElement(&s) && (attribute == input || attribute == weightList || attribute == aca_landmarkList)) {
      const unsigned int index = p.logicalIndex(&s);
      return s ? static_cast<int>(index) : -1;
    }
    // A top-level plug has no parent: the status then ends the walk.
    p = p.isElement() ? p.array(&s) : p.parent(&s);
    if (!s) return -1;
  }
  return -1;
}

MStatus qBoneWarpNode::notifyPlugDirtied(const MPlug& plug) {
  QDETAIL << "Plug " << plug.name() << " dirtied.";
  const MObject attribute = plug.attribute();
  if (isWarpFunctionInput(attribute)) {
    needsInitialization = true;
    // The warp is shared by all bones, so every existing input index is marked, both for
    // evaluation and for a new rotation fit.
    MStatus s = collectExistingIndices(thisMObject(), input, dirtyIndices);
    if (!s) return s;
    s = collectExistingIndices(thisMObject(), input, dirtyInputMeshIndices);
    if (!s) return s;
    QDETAIL << "Bone warp harmonic warp function dirtied.";
  } else if (attribute == envelope) {
    const MStatus s = collectExistingIndices(thisMObject(), input, dirtyIndices);
    if (!s) return s;
    QDETAIL << "Envelope dirtied.";
  } else if (attribute == inputGeom) {
    const int index = geometryIndexOfPlug(plug);
    if (index >= 0) dirtyTetMeshIndices.insert(static_cast<unsigned int>(index));
    QDETAIL << "Input mesh " << index << " dirtied.";
  } else if (attribute == ai_boneTetMeshResolution || attribute == ai_maxIterations) {
    // No rebuild set is touched here, because buildBoneTetMeshAndDeformerIfNeeded compares both
    // values with those of the last build and redoes only what differs.
    const MStatus s = collectExistingIndices(thisMObject(), input, dirtyIndices);
    if (!s) return s;
    QDETAIL << "Bone warp parameters dirtied.";
  } else if (isDisplaySetting(attribute)) {
    // Display switches only ask for new draw data; the bones' geometry and weights stay valid.
    refreshDrawData = true;
    QDETAIL << "Bone warp visualization settings dirtied.";
  } else if (attribute == weights) {
    const int index = geometryIndexOfPlug(plug);
    if (index >= 0) dirtyIndices.insert(static_cast<unsigned int>(index));
    QDETAIL << "Weights on mesh " << index << " have been dirtied.";
  } else if (attribute == afa_landmarks) {
    const int index = geometryIndexOfPlug(plug);
    // Paint affects the landmarks and weights but not the tet mesh, so only the shape deformer is
    // marked.
    if (index >= 0) dirtyShapeDeformerIndices.insert(static_cast<unsigned int>(index));
    QDETAIL << "Landmarks on mesh " << index << " have been dirtied.";
  }
  return MStatus::kSuccess;
}

// This runs while Maya propagates dirtiness, so it only records what is stale and leaves the
// rebuilding to deformImpl.
MStatus qBoneWarpNode::setDependentsDirty(const MPlug& plug, MPlugArray& plugArray) {
  const MStatus s = notifyPlugDirtied(plug);
  if (!s) {
    QERR << "notifyPlugDirtied failed - qBoneWarp";
    return s;
  }
  return MPxNode::setDependentsDirty(plug, plugArray);
}

MStatus qBoneWarpNode::preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) {
  // Under the evaluation manager, playback does not go through setDependentsDirty for each frame.
  // The dirty plugs are taken from the evaluation node instead, so that both modes fill the same
  // sets.
  for (MEvaluationNodeIterator it = evaluationNode.iterator(); !it.isDone(); it.next()) notifyPlugDirtied(it.plug());
  return MPxNode::preEvaluation(context, evaluationNode);
}

MStatus qBoneWarpNode::connectionMade(const MPlug& plug, const MPlug& otherPlug, bool) {
  QDETAIL << "Connection made from: " << otherPlug.name() << " to " << plug.name() << " .";
  // Returning kUnknownParameter tells Maya to carry on with its own handling of the connection;
  // this override only logs.
  return MStatus::kUnknownParameter;
}

MStatus qBoneWarpNode::connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool) {
  QDETAIL << "Connection broken from: " << otherPlug.name() << " to " << plug.name() << " .";
  return MStatus::kUnknownParameter;
}

// Extends the base class's draw data with the per-bone results. The base call comes first, and the
// write to the plug comes last so that it includes the fields set here.
MStatus qBoneWarpNode::setDrawData(MDataBlock& block) {
  Orvane::ProfileScope scope("qBoneWarp::setDrawData");
  MStatus s = qInternalWarp::setDrawData(block);
  if (!s) return s;
  drawData->kind = 2;
  auto copyMap = [](const auto& from, auto& to) {
    // Clearing first drops bones that are no longer in the source map. The cast is needed because
    // the draw data is keyed by int and the node's maps by unsigned int.
    to.clear();
    for (const auto& [index, value] : from) to[static_cast<int>(index)] = value;
  };
  copyMap(boneTetMeshByIndex, drawData->boneTetMeshes);
  copyMap(boneTetPositionsByIndex, drawData->boneTetMeshPositions);
  copyMap(boneTetTrianglesByIndex, drawData->boneTetMeshTriangles);
  copyMap(boneDiagonalByIndex, drawData->boundingBoxDiagonal);
  copyMap(landmarkFramesByIndex, drawData->landmarkFrames);
  drawData->showBoneTetMesh = qMaya::inputBool(block, ab_showBoneTetMesh, &s);
  if (!s) {
    QERR << "Error: reading ab_showBoneTetMesh from block - qBoneWarp.";
    return s;
  }
  drawData->showLandmarks = qMaya::inputBool(block, ab_showLandmarks, &s);
  if (!s) {
    QERR << "Error: reading ab_showLandmarks from block - qBoneWarp.";
    return s;
  }
  s = writeDrawDataToPlug(block, *drawData);
  if (!s) {
    QERR << "Failed writing output draw data - qBoneWarp.";
    return s;
  }
  return MStatus::kSuccess;
}
