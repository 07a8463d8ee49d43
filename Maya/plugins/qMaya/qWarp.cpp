/*
 * Runs the shared part of a cage-driven Maya deformer: it decides per geometry index whether a
 * warp must be computed again, and blends the warped points with the input ones. Dirty
 * notifications set the flags and index set that deformPrologue tests. The prologue then either
 * replays stored results through deformEpilogue and sets handled, or refreshes the stored input
 * points and leaves handled false. Points are kept in world space between the two steps, while the
 * final positions are cached in object space. The epilogue needs the input and warped points that
 * the prologue stores for the same index.
 */
#include "Maya/plugins/qMaya/qWarp.h"

#include <string>

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPxGeometryFilter.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"

// These are macros so that __FILE__ and __LINE__ expand where the message is logged.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QDETAIL corelog::StreamLogger(corelog::Verbosity_DETAIL, __FILE__, __LINE__)

qWarp::~qWarp() = default;

MObject& qWarp::envelopeAttribute() const { return MPxGeometryFilter::envelope; }

// Returning true adds no condition to the unchanged test in deformPrologue; a false result there
// would rule out the unchanged shortcut for that index.
bool qWarp::isIndexClean(unsigned int) const { return true; }

// A stored set of the wrong size counts as absent: 8 stored points against a count of 10 give
// false, so points from an earlier topology are not reused.
bool qWarp::hasWarpedPoints(const std::map<unsigned int, Points>& warped, unsigned int multiIndex, int count) {
  const auto it = warped.find(multiIndex);
  return it != warped.end() && Orvane::narrow<int>(it->second.size()) == count;
}

// Converts object-space positions to world space, the space in which the cages are read too. A
// failed read returns before out is touched.
MStatus qWarp::readInputPoints(MItGeometry& iter, const MMatrix& worldMatrix, Points& out) {
  MPointArray points;
  if (!iter.allPositions(points, MSpace::kObject)) {
    QERR << "Error reading input points from geometry iterator - qWarp";
    return MStatus::kFailure;
  }
  out.resize(points.length());
  for (unsigned int i = 0; i < points.length(); ++i) {
    // Maya points are row vectors, so the matrix goes on the right; cartesianize divides by w,
    // which makes x, y and z usable on their own.
    const MPoint p = (points[i] * worldMatrix).cartesianize();
    out[i] = Eigen::Vector3d(p.x, p.y, p.z);
  }
  return MStatus::kSuccess;
}

MStatus qWarp::readCagePoints(MDataBlock& block, Points& source, Points& target) {
  MStatus s;
  const MPointArray sourceArray = qMaya::inputMeshWorldPoints(block, sourceMeshAttribute(), &s);
  if (!s) {
    QERR << "Invalid sourceMesh attribute - qWarp";
    return s;
  }
  const MPointArray targetArray = qMaya::inputMeshWorldPoints(block, targetMeshAttribute(), &s);
  if (!s) {
    QERR << "Invalid targetMesh attribute - qWarp";
    return s;
  }
  source = qMaya::toPositionVector(sourceArray);
  target = qMaya::toPositionVector(targetArray);
  // Source and target points are paired by index, so the counts must agree. Both outputs have
  // already been overwritten when this check fails.
  if (source.size() != target.size()) {
    QERR << "Source and target cage meshes must have same topology.";
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

// Adds the logical indices of the array plug, which may be sparse: elements 0 and 5 add 0 and 5,
// not 0 and 1. The set is not cleared first, so indices marked earlier stay marked.
MStatus qWarp::collectExistingIndices(const MObject& node, const MObject& arrayAttribute,
                                      std::set<unsigned int>& indices) {
  MStatus s;
  MFnDependencyNode fn(node, &s);
  if (!s) {
    QERR << "Unable to create MFnDependencyNode - qWarp";
    return s;
  }
  MPlug plug = fn.findPlug(arrayAttribute, false, &s);
  if (!s) {
    QERR << "Unable to get attribute plug on MFnDependencyNode - qWarp";
    return s;
  }
  MIntArray existing;
  plug.getExistingArrayAttributeIndices(existing, &s);
  if (!s) {
    QERR << "Unable to get array indices - qWarp";
    return s;
  }
  for (unsigned int i = 0; i < existing.length(); ++i) indices.insert(static_cast<unsigned int>(existing[i]));
  return MStatus::kSuccess;
}

// When handled comes back true, the returned status is that of deformEpilogue and the output needs
// no further work. On an error handled is still false, so the status has to be checked first.
MStatus qWarp::deformPrologue(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                              unsigned int multiIndex, float& envelope, bool& handled) {
  Orvane::ProfileScope scope("qWarp::deformPrologue");
  handled = false;
  MStatus s;
  envelope = qMaya::inputFloat(block, envelopeAttribute(), &s);
  if (!s) {
    QERR << "Error reading envelope attribute - qWarp";
    return s;
  }
  const bool recompute = qMaya::inputBool(block, recomputeAttribute(), &s);
  if (!s) {
    QERR << "Error reading recompute attribute - qWarp";
    return s;
  }
  const auto matrix = lastWorldMatrix.find(multiIndex);
  // An index seen for the first time has no stored matrix and therefore counts as changed.
  const bool matrixUnchanged = matrix != lastWorldMatrix.end() && matrix->second == worldMatrix;
  const bool unchanged = !needsInitialization && dirtyIndices.count(multiIndex) == 0 && envelope == lastEnvelope &&
                         matrixUnchanged && isIndexClean(multiIndex);
  const int count = iter.exactCount(&s);
  if (!s) {
    QERR << "Error calling MItGeometry::exactCount - qWarp";
    return s;
  }
  // With recompute off, stored points are used even if inputs have changed, but only while their
  // number still fits the geometry.
  if ((unchanged || !recompute) && hasWarpedPoints(warpedPoints, multiIndex, count)) {
    QDETAIL << "Skipping qWarp computation on multiIndex: " << multiIndex
            << ". Calling deformEpilogue with useCachedPoints=" << (refreshDrawData ? "false" : "true") << ".";
    // Draw data is rebuilt only on the uncached route through deformEpilogue, so a pending display
    // change turns the cached positions off. The flag belongs to the whole node, so the first
    // index handled uses it up.
    const bool useCached = !refreshDrawData;
    refreshDrawData = false;
    handled = true;
    return deformEpilogue(block, iter, worldMatrix, multiIndex, useCached, inputPoints[multiIndex],
                          warpedPoints[multiIndex]);
  }
  lastEnvelope = envelope;
  lastWorldMatrix[multiIndex] = worldMatrix;
  // Reading into a local keeps the previously stored points intact if the read fails.
  Points read;
  s = readInputPoints(iter, worldMatrix, read);
  if (!s) return s;
  Points& input = inputPoints[multiIndex] = std::move(read);
  // Starting from the input means zero displacement: blending a point with itself returns that
  // point for any weight. With recompute off and no usable warp, this lets the geometry through
  // without computing one.
  if (!hasWarpedPoints(warpedPoints, multiIndex, count)) {
    warpedPoints[multiIndex] = input;
    if (!recompute) {
      handled = true;
      return deformEpilogue(block, iter, worldMatrix, multiIndex, true, input, warpedPoints[multiIndex]);
    }
  }
  Points& warped = warpedPoints[multiIndex];
  if (warped.size() != input.size()) warped = input;
  refreshDrawData = false;
  return MStatus::kSuccess;
}

MStatus qWarp::deformEpilogue(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                              unsigned int multiIndex, bool useCachedPoints, const Points& unwarped,
                              const Points& warped) {
  Orvane::ProfileScope scope("qWarp::deformEpilogue");
  MStatus s;
  const int count = iter.exactCount(&s);
  if (!s) {
    QERR << "Error calling MItGeometry::exactCount - qWarp";
    return s;
  }
  // Cached positions are already blended and in object space, so they are written back directly,
  // without reading weights or rebuilding draw data. A missing entry or a different count falls
  // through to the full blend.
  if (useCachedPoints) {
    const auto cached = outputPositions.find(multiIndex);
    if (cached != outputPositions.end() && static_cast<int>(cached->second.length()) == count) {
      if (!iter.setAllPositions(cached->second, MSpace::kObject)) {
        QERR << "Error setting positions on geometry iterator - qWarp";
        return MStatus::kFailure;
      }
      return MStatus::kSuccess;
    }
  }
  MPointArray output;
  if (!output.setLength(Orvane::narrow<unsigned int>(warped.size()))) {
    QERR << "Failed to resize the output point array - qWarp";
    return MStatus::kFailure;
  }
  const float envelope = qMaya::inputFloat(block, envelopeAttribute(), &s);
  if (!s) {
    QERR << "Error reading envelope attribute - qWarp";
    return s;
  }
  // The blend happens in world space, but the iterator is given object-space positions.
  const MMatrix inverse = worldMatrix.inverse();
  // A geometry whose cached unwarped points are shorter than the warped ones
  // (it cannot happen through the prologue) blends nothing beyond them.
  for (unsigned int i = 0; i < output.length(); ++i) {
    const float w = weightValue(block, multiIndex, i);
    // Painted weight and envelope multiply. With w = 0.5 and envelope = 0.5, a is 0.25 and b is
    // 0.75, so a point going from x = 0 to a warped x = 4 ends at x = 1.
    const float a = w * envelope;
    const float b = 1.0f - a;
    const Eigen::Vector3d& u = i < unwarped.size() ? unwarped[i] : warped[i];
    const Eigen::Vector3d p = static_cast<double>(b) * u + static_cast<double>(a) * warped[i];
    output[i] = MPoint(p.x(), p.y(), p.z()) * inverse;
  }
  // Kept per index so that a later call with useCachedPoints can replay it.
  MPointArray& stored = outputPositions[multiIndex] = output;
  if (!iter.setAllPositions(stored, MSpace::kObject)) {
    QERR << "Error setting positions on geometry iterator - qWarp";
    return MStatus::kFailure;
  }
  return setDrawData(block);
}

// Snapshots both cages in world space. Fresh mesh objects are allocated on each call, so a holder
// of an earlier shared pointer keeps its mesh unaltered.
MStatus qWarp::setDrawData(MDataBlock& block) {
  Orvane::ProfileScope scope("qWarp::setDrawData");
  if (!drawData) drawData = std::make_unique<qWarpData>();
  drawData->sourceMesh = std::make_shared<Orvane::TriMeshData>();
  drawData->sourceMesh->name = "sourceMesh";
  if (!qMaya::inputTriMesh(block, sourceMeshAttribute(), MSpace::kWorld, *drawData->sourceMesh)) {
    QERR << "Failed to set qWarp draw data - error when reading source mesh.";
    return MStatus::kFailure;
  }
  drawData->targetMesh = std::make_shared<Orvane::TriMeshData>();
  drawData->targetMesh->name = "targetMesh";
  if (!qMaya::inputTriMesh(block, targetMeshAttribute(), MSpace::kWorld, *drawData->targetMesh)) {
    QERR << "Failed to set qWarp draw data - error when reading target mesh.";
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

MStatus qWarp::writeDrawDataToPlug(MDataBlock& block, const qWarpData& data) {
  MStatus s;
  MFnPluginData fn;
  MObject object = fn.create(qWarpData::kTypeId, &s);
  if (!s) {
    QERR << "Error creating MFnPluginData qWarpData - qWarp.";
    return s;
  }
  // The record is owned by the data object created above, so it is filled in place and not deleted
  // here.
  auto* record = dynamic_cast<qWarpData*>(fn.data(&s));
  if (!s || !record) {
    QERR << "Error casting MFnPluginData qWarpData - qWarp.";
    return MStatus::kFailure;
  }
  record->copy(data);
  MDataHandle handle = block.outputValue(drawDataAttribute(), &s);
  if (!s) {
    QERR << "Error getting the oDraw handle - qWarp.";
    return s;
  }
  s = handle.set(object);
  if (!s) {
    QERR << "Error setting the oDraw handle - qWarp.";
    return s;
  }
  // Marks the output as up to date, so Maya does not ask for it again until it is next dirtied.
  handle.setClean();
  return MStatus::kSuccess;
}

// Sorts a dirtied plug into three cases by how much must be redone: the warp function, the
// envelope or the display only. Other plugs change no state here.
MStatus qWarp::notifyPlugDirtied(const MPlug& plug) {
  QDETAIL << "Plug " << plug.name() << " dirtied.";
  const MObject attribute = plug.attribute();
  if (isWarpFunctionInput(attribute)) {
    // The warp function is shared by all geometries, so besides asking for initialization, every
    // existing input index is marked dirty.
    needsInitialization = true;
    const MStatus s = collectExistingIndices(thisMObject(), input, dirtyIndices);
    if (!s) return s;
    QDETAIL << warpDescription() << " function dirtied.";
    return MStatus::kSuccess;
  }
  // The envelope also affects every geometry, but it leaves needsInitialization alone.
  if (attribute == envelopeAttribute()) {
    const MStatus s = collectExistingIndices(thisMObject(), input, dirtyIndices);
    if (!s) return s;
    QDETAIL << "Envelope dirtied.";
    return MStatus::kSuccess;
  }
  if (isDisplaySetting(attribute)) {
    // No index is marked, so stored warped points stay usable and only the blend and draw data are
    // redone.
    refreshDrawData = true;
    QDETAIL << warpDescription() << " visualization settings dirtied.";
  }
  return MStatus::kSuccess;
}

// The flags are updated before the base class continues; a failure here returns without calling
// it.
MStatus qWarp::setDependentsDirty(const MPlug& plug, MPlugArray& plugArray) {
  const MStatus s = notifyPlugDirtied(plug);
  if (!s) {
    QERR << "notifyPlugDirtied failed - " << typeName();
    return s;
  }
  return MPxNode::setDependentsDirty(plug, plugArray);
}

// Under Maya's evaluation manager, normal dirty propagation is bypassed during playback, so the
// dirty plugs listed in the evaluation node are passed to the same handler to keep the caches in
// step.
MStatus qWarp::preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) {
  for (MEvaluationNodeIterator it = evaluationNode.iterator(); !it.isDone(); it.next()) notifyPlugDirtied(it.plug());
  return MPxNode::preEvaluation(context, evaluationNode);
}
