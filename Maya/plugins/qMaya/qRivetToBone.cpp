/*
 * Moves the bound CVs of a curve onto a bone mesh and keeps the bind that makes this possible. The
 * bind in riveter_ comes either from createBind or, when stored data is set on the node, from
 * readBind; writeBind turns it back into bytes. evaluateSegments combines the bind, the bone and
 * the input curve into segmentPoints, which deformImpl and computeSegments share, whichever runs
 * first. segmentsValid guards that shared result, so a change to anything the segments depend on
 * has to clear it before the next evaluation.
 */
#include "Maya/plugins/qMaya/qRivetToBone.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include <maya/MArrayDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MIntArray.h>
#include <maya/MItGeometry.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qSerializedBinaryData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Tavrin/TetMesh.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

const MString qRivetToBoneNode::kTypeName("qRivetToBone");
// Maya binary scenes identify a node's type by this id, so changing it would leave saved rivets
// unreadable.
const MTypeId qRivetToBoneNode::kTypeId(0x123B, 0xAB);

MObject qRivetToBoneNode::ax_storage;
MObject qRivetToBoneNode::ax_cvIndices;
MObject qRivetToBoneNode::am_rivetMesh;
MObject qRivetToBoneNode::ax_segments;

qRivetToBoneNode::~qRivetToBoneNode() = default;

MStatus qRivetToBoneNode::initialize() {
  MFnTypedAttribute t;
  // Being internal, this attribute is read and written through getInternalValueInContext and
  // setInternalValueInContext, with riveter_ as the real store. Being storable, it is what carries
  // the bind into the scene file.
  ax_storage = t.create("storage", "stg", qSerializedBinaryData::kTypeId, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(true);
  QSTATUS = t.setInternal(true);
  QSTATUS = t.setCached(false);
  QSTATUS = t.setHidden(true);
  QSTATUS = t.setConnectable(false);
  QSTATUS = addAttribute(ax_storage);

  // A pure output derived from riveter_, so it is neither saved nor writable.
  ax_cvIndices = t.create("cvIndices", "cvi", MFnData::kIntArray, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setStorable(false);
  QSTATUS = t.setWritable(false);
  QSTATUS = t.setCached(false);
  QSTATUS = addAttribute(ax_cvIndices);

  am_rivetMesh = t.create("rivetMesh", "rmsh", MFnData::kMesh, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = addAttribute(am_rivetMesh);

  ax_segments = t.create("segments", "seg", MFnData::kPointArray, MObject::kNullObj, &QSTATUS.status);
  QSTATUS = t.setWritable(false);
  QSTATUS = addAttribute(ax_segments);

  QSTATUS = attributeAffects(ax_storage, ax_cvIndices);
  QSTATUS = attributeAffects(am_rivetMesh, outputGeom);
  QSTATUS = attributeAffects(am_rivetMesh, ax_segments);
  // The deformer base class already ties input and envelope to outputGeom, but it knows nothing of
  // ax_segments. Without these two lines the locator would keep old segments when the curve or the
  // envelope changes.
  QSTATUS = attributeAffects(input, ax_segments);
  QSTATUS = attributeAffects(envelope, ax_segments);
  return MStatus::kSuccess;
}

MString qRivetToBoneNode::name() const { return MFnDependencyNode(thisMObject()).name(); }

int qRivetToBoneNode::highestCv() const {
  return *std::max_element(riveter_->cvIndices.begin(), riveter_->cvIndices.end());
}

MStatus qRivetToBoneNode::createBind(const Orvane::TriMeshView& mesh, const std::vector<Eigen::Vector3d>& points,
                                     std::vector<int> indices) {
  try {
    // The new Riveter is built completely before riveter_ is assigned, so an exception from
    // createRiveter leaves the old pointer and its segments in place.
    riveter_ = std::make_unique<qRivetToBone::Riveter>(
        qRivetToBone::createRiveter(mesh, points, std::move(indices), name().asChar()));
    // Segments of an earlier bind would not match this one's CVs.
    segmentsValid = false;
  } catch (const std::runtime_error& e) {
    QERR << e.what();
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

// Fills segmentPoints but leaves segmentsValid to the caller, which sets it only on success. A
// failed evaluation is therefore tried again at the next request.
MStatus qRivetToBoneNode::evaluateSegments(MDataBlock& block) {
  if (!riveter_) {
    QERR << name() << " has no stored bind data. This node can only be created by command.";
    return MStatus::kFailure;
  }
  if (riveter_->cvIndices.empty()) return MStatus::kSuccess;
  const double e = block.inputValue(envelope, &QSTATUS.status).asFloat();

  Orvane::TriMeshData bone;
  // Bone and curve are both read in world space, so the two can be combined whatever transforms
  // they sit under.
  QSTATUS = qMaya::inputTriMesh(block, am_rivetMesh, MSpace::kWorld, bone);

  MArrayDataHandle inputs = block.inputArrayValue(input, &QSTATUS.status);
  QSTATUS = inputs.jumpToElement(0);
  MDataHandle geometry = inputs.inputValue(&QSTATUS.status).child(inputGeom);
  // Opened read-only: the input curve is just sampled here, and deformImpl does the writing
  // through its own iterator.
  MItGeometry it(geometry, true, &QSTATUS.status);
  MPointArray curve;
  QSTATUS = it.allPositions(curve, MSpace::kWorld);
  (void)Orvane::narrow<unsigned int>(curve.length());

  std::vector<Eigen::Vector3d> out;
  try {
    qRivetToBone::evaluateSegments(*riveter_, Orvane::pointsView(bone.positions), qMaya::toPositionVector(curve), e,
                                   out, name().asChar());
  } catch (const std::runtime_error& err) {
    QERR << err.what();
    return MStatus::kFailure;
  }
  segmentPoints = qMaya::toMPointArray(out);
  return MStatus::kSuccess;
}

// Lists the attributes that evaluateSegments depends on. An attribute newly read there must be
// added here too, or the cached segments would outlive a change to it. inputGeom stands beside
// input because a plug may name the child and not the array.
void qRivetToBoneNode::invalidateSegments(const MPlug& plug) {
  const MObject a = plug.attribute();
  if (a == envelope || a == input || a == inputGeom || a == am_rivetMesh || a == ax_storage) segmentsValid = false;
}

MStatus qRivetToBoneNode::setDependentsDirty(const MPlug& plug, MPlugArray& plugArray) {
  invalidateSegments(plug);
  return MPxNode::setDependentsDirty(plug, plugArray);
}

// Under the evaluation manager, playback does not go through setDependentsDirty for each frame, so
// the same invalidation is repeated here from the list of dirty plugs.
MStatus qRivetToBoneNode::preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) {
  for (MEvaluationNodeIterator it = evaluationNode.iterator(); !it.isDone(); it.next()) invalidateSegments(it.plug());
  return MPxNode::preEvaluation(context, evaluationNode);
}

MStatus qRivetToBoneNode::deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                                     unsigned int multiIndex) {
  // evaluateSegments reads input element 0 and there is one segmentPoints for the node, so a
  // second curve would receive the first one's positions.
  if (multiIndex != 0) {
    QERR << name() << " has input " << multiIndex << " connected, but only index 0 is allowed";
    return MStatus::kFailure;
  }
  // With a zero envelope the curve passes through untouched, before the bind is even looked at.
  // The segments can still be requested through computeSegments.
  if (block.inputValue(envelope, &QSTATUS.status).asFloat() == 0.0f) return MStatus::kSuccess;
  if (!segmentsValid) {
    const MStatus s = evaluateSegments(block);
    if (!s) return s;
    segmentsValid = true;
  }
  // highestCv dereferences the largest element, so an empty bind has to leave before it is called.
  if (riveter_->cvIndices.empty()) return MStatus::kSuccess;
  MPointArray points;
  QSTATUS = iter.allPositions(points, MSpace::kObject);
  const int highest = highestCv();
  // Indices start at 0, so a highest index of 7 needs at least 8 points; a curve with 7 is refused
  // instead of being written past its end.
  if (points.length() <= static_cast<unsigned int>(highest)) {
    QERR << name() << " input curve has " << points.length() << " vertices, but the bind was constructed with at least "
         << highest + 1;
    return MStatus::kFailure;
  }
  // Bound segments always match the bind: evaluateSegments refuses otherwise.
  const MMatrix toObject = worldMatrix.inverse();
  // segmentPoints holds two points per bound CV, and the odd entry is the CV's new position: for i
  // = 1 that is segmentPoints[3]. The points are in world space while the iterator is written in
  // object space, hence the inverse matrix. CVs outside the bind keep their input positions.
  for (std::size_t i = 0; i < riveter_->cvIndices.size(); ++i)
    points[static_cast<unsigned int>(riveter_->cvIndices[i])] = segmentPoints[static_cast<unsigned int>(2 * i + 1)] * toObject;
  QSTATUS = iter.setAllPositions(points, MSpace::kObject);
  return MStatus::kSuccess;
}

MStatus qRivetToBoneNode::computeCvIndices(const MPlug& plug, MDataBlock& block) {
  if (!riveter_) {
    QERR << name() << " has no stored bind data. This node can only be created by command.";
    return MStatus::kFailure;
  }
  MIntArray values;
  QSTATUS = values.setLength(Orvane::narrow<unsigned int>(Orvane::narrow<int>(riveter_->cvIndices.size())));
  for (std::size_t i = 0; i < riveter_->cvIndices.size(); ++i)
    values[static_cast<unsigned int>(i)] = riveter_->cvIndices[i];
  MFnIntArrayData fn;
  const MObject data = fn.create(values, &QSTATUS.status);
  MDataHandle out = block.outputValue(plug, &QSTATUS.status);
  QSTATUS = out.setMObject(data);
  QSTATUS = block.setClean(plug);
  return MStatus::kSuccess;
}

MStatus qRivetToBoneNode::computeSegments(const MPlug& plug, MDataBlock& block) {
  // If deformImpl has already evaluated for the current inputs, its result is published as it is.
  if (!segmentsValid) {
    const MStatus s = evaluateSegments(block);
    if (!s) return s;
    segmentsValid = true;
  }
  MDataHandle out = block.outputValue(ax_segments, &QSTATUS.status);
  MObject held = out.data();
  MFnPointArrayData fn;
  // The point array already held by the output is refilled in place; a new data object is made
  // only when there is none or it has another type.
  if (held.isNull() || !fn.setObject(held)) {
    const MObject data = fn.create(segmentPoints, &QSTATUS.status);
    QSTATUS = out.setMObject(data);
  } else {
    QSTATUS = fn.set(segmentPoints);
  }
  QSTATUS = block.setClean(plug);
  return MStatus::kSuccess;
}

MStatus qRivetToBoneNode::computeImpl(const MPlug& plug, MDataBlock& block) {
  if (plug.attribute() == ax_cvIndices) return computeCvIndices(plug, block);
  if (plug.attribute() == ax_segments) return computeSegments(plug, block);
  return MPxDeformerNodeBase::computeImpl(plug, block);
}

// Creates an empty data object of the storage type, fills its bytes from riveter_ and hands it to
// the handle.
bool qRivetToBoneNode::writeBind(const MPlug& plug, MDataHandle& handle) {
  MStatus s;
  MFnPluginData fn;
  MObject data = fn.create(qSerializedBinaryData::kTypeId, &s);
  if (!s) {
    QERR << "Creating MFnPluginData for plug " << plug.name();
    return false;
  }
  auto* blob = dynamic_cast<qSerializedBinaryData*>(fn.data(&s));
  if (!s || !blob) {
    QERR << "Casting MFnPluginData cache returned null - " << name();
    return false;
  }
  // An unbound node is not an error: the handle is left as it came.
  if (!riveter_) return true;
  std::vector<char> bytes;
  bytes.reserve(1000);
  qRivetToBone::saveBindData(*riveter_, bytes);
  blob->bytes.assign(bytes.begin(), bytes.end());
  if (!handle.setMObject(data)) {
    QERR << "Writing cache to " << plug.name() << " data handle failed";
    return false;
  }
  return true;
}

bool qRivetToBoneNode::readBind(const MDataHandle& handle) {
  // A bind made by the command, or read once, is never replaced.
  if (riveter_) return true;
  const qSerializedBinaryData* blob = nullptr;
  MDataHandle h(handle);
  MStatus s;
  MFnPluginData fn(h.data(), &s);
  if (s) blob = dynamic_cast<const qSerializedBinaryData*>(fn.data(&s));
  // Missing data, data of another type and an empty byte array are all refused alike, and riveter_
  // stays null.
  if (!s || !blob || blob->bytes.empty()) {
    QERR << "No bind data is present in " << name();
    return false;
  }
  // Read into a record of our own: a refused blob leaves the node unbound.
  auto loaded = std::make_unique<qRivetToBone::Riveter>();
  try {
    qRivetToBone::loadBindData(std::vector<char>(blob->bytes.begin(), blob->bytes.end()), *loaded);
  } catch (const std::exception& e) {
    QERR << "Bind data of " << name() << " refused - " << e.what();
    return false;
  }
  riveter_ = std::move(loaded);
  return true;
}

// Only storage is served from riveter_; other internal attributes go to the parent class.
bool qRivetToBoneNode::getInternalValueInContext(const MPlug& plug, MDataHandle& handle, MDGContext& context) {
  if (plug.attribute() != ax_storage) return MPxDeformerNode::getInternalValueInContext(plug, handle, context);
  return qMaya::runGuarded([&] { return writeBind(plug, handle); }, false, kTypeName.asChar(),
                           "getInternalValueInContext");
}

bool qRivetToBoneNode::setInternalValueInContext(const MPlug& plug, const MDataHandle& handle, MDGContext& context) {
  if (plug.attribute() != ax_storage) return MPxDeformerNode::setInternalValueInContext(plug, handle, context);
  return qMaya::runGuarded([&] { return readBind(handle); }, false, kTypeName.asChar(), "setInternalValueInContext");
}
