/*
 * Wraps Maya API calls for identifying nodes, walking connections, reading plugs, packing 64-bit
 * values and driving playback. Helpers that need several API steps keep a local status and copy
 * the outcome to the caller's optional one, while one-call wrappers hand the caller's pointer
 * straight to Maya. The connection helpers are layered on getSourcePlug and getDestinationPlugs,
 * which hold the direction flags and the one-source rule. Results gathered before a failure are
 * still returned by the array builders, so callers must check the status before taking a list as
 * complete.
 */
#include "Maya/qMayaUtils/MayaUtils.h"

#include <algorithm>
#include <string>

#include <maya/MDistance.h>
#include <maya/MGlobal.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MTime.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace qMaya {

MStatus addExponentEnumFieldRange(MFnEnumAttribute& attribute, int first, int end, bool negative) {
  for (int value = first; value < end; ++value) {
    // The sign exists only in the label: with `negative`, the value 3 is shown as "10^-3" but
    // stored as 3, so code reading the attribute must negate the exponent itself.
    const std::string name = std::string("10^") + (negative ? "-" : "") + std::to_string(value);
    const MStatus s = attribute.addField(name.c_str(), static_cast<short>(value));
    if (!s) {
      ORVANE_LOG(corelog::Verbosity_ERROR, "Failure adding field to enum attribute.");
      return s;
    }
  }
  return MStatus::kSuccess;
}

MStatus addExponentEnumFields(MFnEnumAttribute& attribute, bool negative) {
  return addExponentEnumFieldRange(attribute, 0, 13, negative);
}

bool hasObject(const MFnBase& fn) { return fn.hasObj(fn.object()); }

bool hasTypeId(const MFnDependencyNode& fn, const MTypeId& id) {
  if (fn.object().isNull()) return false;
  MStatus s;
  const MTypeId t = fn.typeId(&s);
  // A type id that cannot be read counts as no match, so false does not prove that the node has
  // another type.
  return s && t == id;
}

bool hasTypeName(const MFnDependencyNode& fn, const MString& name) {
  if (fn.object().isNull()) return false;
  MStatus s;
  const MString t = fn.typeName(&s);
  return s && t == name;
}

bool isMesh(const MFnBase& fn) { return fn.object().hasFn(MFn::kMesh); }
bool isShape(const MFnBase& fn) { return fn.object().hasFn(MFn::kShape); }
bool isTransform(const MFnBase& fn) { return fn.object().hasFn(MFn::kTransform); }

bool isValidMesh(const MFnMesh& fn) {
  MStatus s;
  fn.numVertices(&s);
  return s;
}

MPxNode* getUserNode(const MFnDependencyNode& fn, MStatus* status) {
  MStatus s;
  MPxNode* node = fn.userNode(&s);
  // The status follows the pointer and not `s`: a built-in node, which has no MPxNode behind it,
  // yields null and kFailure.
  setStatus(status, node ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kFailure));
  return node;
}

MString getName(const MFnDependencyNode& fn, MStatus* status) { return fn.name(status); }
MString getTypeName(const MFnDependencyNode& fn, MStatus* status) { return fn.typeName(status); }

MStringArray getNodeNames(const MObjectArray& nodes, MStatus* status) {
  MStringArray names;
  for (unsigned int i = 0; i < nodes.length(); ++i) {
    MStatus s;
    MFnDependencyNode fn(nodes[i], &s);
    // A failed attach skips the name call and leaves `s` failed, so the single test below covers
    // both steps.
    const MString name = s ? fn.name(&s) : MString();
    if (!s) {
      setStatus(status, s);
      return names;
    }
    names.append(name);
  }
  setStatus(status, MStatus::kSuccess);
  return names;
}

MObject getNodeByName(const MString& name, MStatus* status) {
  MSelectionList list;
  const MStatus s = list.add(name);
  if (!s) {
    setStatus(status, s);
    return MObject();
  }
  setStatus(status, MStatus::kSuccess);
  // The status is already success at this point. A pattern such as "ball*" can match several
  // nodes, so callers must test the returned object for null as well as the status.
  if (list.length() != 1) return MObject();
  MObject node;
  setStatus(status, list.getDependNode(0, node));
  return node;
}

MString getFullPathName(const MFnDagNode& fn, MStatus* status) { return fn.fullPathName(status); }
MObject getChild(const MFnDagNode& fn, unsigned int index, MStatus* status) { return fn.child(index, status); }
MObject getParent(const MFnDagNode& fn, MStatus* status) { return fn.parent(0, status); }

MDagPath getDagPath(const MFnDagNode& fn, MStatus* status) {
  MStatus s;
  MDagPath path = fn.dagPath(&s);
  // Each fallback runs only while the previous attempt has failed, and the caller sees the status
  // of the last one tried.
  if (!s) s = fn.getPath(path);
  if (!s) s = MDagPath::getAPathTo(fn.object(), path);
  setStatus(status, s);
  return path;
}

MObject getShapeNode(const MFnDagNode& fn, MStatus* status) {
  MDagPath path;
  MStatus s = fn.getPath(path);
  // Maya extends a transform's path only when the choice of shape is unambiguous; with several
  // shapes beneath it the call fails, and so does this lookup.
  if (s) s = path.extendToShape();
  MObject shape;
  if (s) shape = path.node(&s);
  setStatus(status, s);
  return s ? shape : MObject();
}

MObject getTransform(const MFnDagNode& fn, MStatus* status) {
  MDagPath path;
  MStatus s = fn.getPath(path);
  MObject transform;
  if (s) transform = path.transform(&s);
  setStatus(status, s);
  return s ? transform : MObject();
}

MMatrix getInclusiveMatrix(const MFnDagNode& fn, MStatus* status) {
  MStatus s;
  // Goes through getDagPath, so its fallbacks apply here too, unlike getShapeNode and
  // getTransform, which depend on getPath alone.
  const MDagPath path = getDagPath(fn, &s);
  MMatrix m;
  if (s) m = path.inclusiveMatrix(&s);
  setStatus(status, s);
  return s ? m : MMatrix();
}

MObjectArray pathsToNodes(const MDagPathArray& paths, MStatus* status) {
  MObjectArray nodes;
  MStatus s;
  for (unsigned int i = 0; i < paths.length() && s; ++i) {
    const MObject node = paths[i].node(&s);
    if (s) s = nodes.append(node);
  }
  setStatus(status, s);
  return nodes;
}

MObjectArray filterObjects(const MObjectArray& objects, const std::function<bool(const MObject&)>& keep) {
  MObjectArray out;
  for (unsigned int i = 0; i < objects.length(); ++i)
    if (keep(objects[i]) && !out.append(objects[i])) break;
  return out;
}

MObjectArray filterByTypeId(const MObjectArray& objects, const MTypeId& id) {
  // Capturing `id` by reference is sound because filterObjects calls the predicate only before it
  // returns and does not keep it.
  return filterObjects(objects, [&id](const MObject& o) {
    MFnDependencyNode fn(o);
    return hasObject(fn) && hasTypeId(fn, id);
  });
}

MObjectArray findNodes(MFn::Type type, const std::function<bool(const MObject&)>& keep, MStatus* status) {
  MObjectArray out;
  MStatus s;
  MItDependencyNodes it(type, &s);
  for (; s && !it.isDone(&s); it.next()) {
    const MObject node = it.thisNode(&s);
    if (!s) break;
    // The append result is stored in `s` inside the condition, so a failed append ends the walk
    // and is also what the caller gets as status.
    if (keep(node) && !(s = out.append(node))) break;
  }
  setStatus(status, s);
  return out;
}

MStatus getSourcePlug(const MPlug& plug, MPlug& source) {
  MPlugArray sources;
  MStatus s;
  // The flags ask for connections in which this plug is the destination, which yields what feeds
  // it; getDestinationPlugs passes them the other way round. `source` is written only on success,
  // so on failure the caller's plug keeps its old value.
  plug.connectedTo(sources, true, false, &s);
  if (!s) return s;
  if (sources.length() == 0) return MStatus::kNotFound;
  if (sources.length() > 1) return MStatus::kFailure;
  source = sources[0];
  return MStatus::kSuccess;
}

MStatus getSourceNode(const MPlug& plug, MObject& node) {
  MPlug source;
  const MStatus s = getSourcePlug(plug, source);
  if (s) node = source.node();
  return s;
}

MStatus getSourceNodeAndPlug(const MPlug& plug, MObject& node, MPlug& source) {
  const MStatus s = getSourcePlug(plug, source);
  if (s) node = source.node();
  return s;
}

MStatus getDestinationPlugs(const MPlug& plug, MPlugArray& destinations) {
  MStatus s;
  plug.connectedTo(destinations, false, true, &s);
  return s;
}

MStatus getDestinationNodesAndPlugs(const MPlug& plug, MObjectArray& nodes, MPlugArray& plugs) {
  // Cleared before the lookup, so a reused array holds no old nodes even if the lookup fails.
  // getDownstreamNodes differs: it adds to whatever its array already holds.
  nodes.clear();
  MStatus s = getDestinationPlugs(plug, plugs);
  if (!s) return s;
  for (unsigned int i = 0; i < plugs.length(); ++i) {
    const MObject node = plugs[i].node(&s);
    if (!s) return s;
    nodes.append(node);
  }
  return MStatus::kSuccess;
}

MStatus getDestinationNodes(const MPlug& plug, MObjectArray& nodes) {
  MPlugArray plugs;
  return getDestinationNodesAndPlugs(plug, nodes, plugs);
}

MStatus getDownstreamNodes(const MFnDependencyNode& fn, MObjectArray& nodes) {
  if (fn.object().isNull()) return MStatus::kInvalidParameter;
  MPlugArray connected;
  fn.getConnections(connected);
  for (unsigned int i = 0; i < connected.length(); ++i) {
    // getConnections lists plugs connected in either direction. One that is only a destination
    // leaves `fed` empty and adds nothing, while a node fed through two plugs is appended twice.
    MObjectArray fed;
    const MStatus s = getDestinationNodes(connected[i], fed);
    if (!s) return s;
    for (unsigned int k = 0; k < fed.length(); ++k) nodes.append(fed[k]);
  }
  return MStatus::kSuccess;
}

MPlug findPlug(const MFnDependencyNode& fn, const MObject& attribute, MStatus* status) {
  // `false` is the wantNetworkedPlug argument: the caller gets a plug independent of the node's
  // networked ones.
  return fn.findPlug(attribute, false, status);
}

MPlug findPlugByName(const MFnDependencyNode& fn, const MString& name, MStatus* status) {
  return fn.findPlug(name, false, status);
}

MPlug findFirstElementPlug(const MFnDependencyNode& fn, const MString& name, MStatus* status) {
  MStatus s;
  const MPlug array = fn.findPlug(name, false, &s);
  if (!s) {
    setStatus(status, s);
    return MPlug();
  }
  // Addresses logical index 0, which is not the first existing element: in an array holding only 2
  // and 5 the plug still refers to 0.
  return array.elementByLogicalIndex(0, status);
}

MPlug findWorldMatrixPlug(const MFnDependencyNode& fn, MStatus* status) {
  // A DAG node has one worldMatrix element per instance, so this plug carries the matrix of the
  // first instance only.
  return findFirstElementPlug(fn, "worldMatrix", status);
}

int getMaxArrayIndex(MPlug& plug, MStatus* status) {
  MIntArray indices;
  MStatus s;
  plug.getExistingArrayAttributeIndices(indices, &s);
  setStatus(status, s);
  // Both a failed read and an empty array give -1; the status separates the two. The scan below
  // does not assume sorted indices, so {4, 7, 1} gives 7.
  if (!s || indices.length() == 0) return -1;
  int largest = indices[0];
  for (unsigned int i = 1; i < indices.length(); ++i) largest = std::max(largest, indices[i]);
  return largest;
}

float plugAsFloat(const MPlug& plug, MStatus* status) { return plug.asFloat(status); }
MDataHandle plugAsDataHandle(const MPlug& plug, MStatus* status) { return plug.asMDataHandle(status); }
MDataHandle plugAsDataHandleInContext(const MPlug& plug, const MDGContext& context, MStatus* status) {
  return plug.asMDataHandle(context, status);
}

MPxData* getPluginData(const MPlug& plug, MFnPluginData& fn, MStatus* status) {
  MStatus s;
  const MObject data = plug.asMObject(&s);
  // An unreadable plug, null data and data the function set rejects are all reported as the same
  // kFailure. On success `fn` stays attached to the data, and the pointer returned below belongs
  // to that data, so callers must not delete it.
  if (!s || data.isNull() || !fn.setObject(data)) {
    setStatus(status, MStatus::kFailure);
    return nullptr;
  }
  MPxData* d = fn.data(&s);
  setStatus(status, d ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kFailure));
  return d;
}

bool plugAcceptsData(const MPlug& plug, MFnData::Type type) {
  // The null test comes first so that attribute() is not asked of an empty plug.
  return !plug.isNull() && MFnAttribute(plug.attribute()).accepts(type);
}

std::int64_t joinHiLo(int high, int low) {
  // Both halves pass through uint32_t to stop sign extension: a negative `low` widened directly
  // would set all the upper bits and overwrite `high`. For high 1 and low -1 the result is
  // 0x1FFFFFFFF, or 8589934591.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                                   static_cast<std::uint32_t>(low));
}

void splitHiLo(std::int64_t value, int& high, int& low) {
  // Inverse of joinHiLo. The value -2 is 0xFFFFFFFFFFFFFFFE, which splits into high -1 and low -2,
  // and joining those gives -2 again.
  const std::uint64_t u = static_cast<std::uint64_t>(value);
  high = static_cast<int>(static_cast<std::uint32_t>(u >> 32));
  low = static_cast<int>(static_cast<std::uint32_t>(u));
}

bool isInteractive(MStatus* status) {
  MStatus s;
  const MGlobal::MMayaState state = MGlobal::mayaState(&s);
  // Set before the fallback below, so a caller can tell an assumed batch session from a real one.
  setStatus(status, s);
  if (!s) {
    ORVANE_LOG(corelog::Verbosity_WARNING, "Could not determine Maya batch/UI state. Assuming batch.");
    return false;
  }
  return state == MGlobal::kInteractive || state == MGlobal::kBaseUIMode;
}

MStatus getPlaybackSpeed(double& speed) {
  // The two false flags keep the command from being echoed and from entering the undo queue;
  // setPlayState passes the same ones.
  return MGlobal::executeCommand("playbackOptions -q -playbackSpeed", speed, false, false);
}

MStatus setPlayState(bool playing) {
  return MGlobal::executeCommand(playing ? "play -state on" : "play -state off", false, false);
}

// With the UI set to film time this gives 24.
double uiFramesPerSecond() { return MTime(1.0, MTime::kSeconds).as(MTime::uiUnit()); }

double uiTimeValue(double x) { return MTime(x, MTime::uiUnit()).value(); }

double metresToInternalUnit(double metres) {
  // With centimetres as the internal unit, 2 metres become 200.
  return MDistance(metres, MDistance::kMeters).as(MDistance::internalUnit());
}

MStatus setProgress(MComputation& computation, int value) { return computation.setProgress(value); }

MStatus setProgressRange(MComputation& computation, int minValue, int maxValue) {
  return computation.setProgressRange(minValue, maxValue);
}

void sortUnique(MIntArray& values) {
  std::vector<int> v;
  for (unsigned int i = 0; i < values.length(); ++i) v.push_back(values[i]);
  std::sort(v.begin(), v.end());
  // std::unique drops only adjacent repeats, hence the sort first: {3, 1, 3, 2} becomes {1, 2, 3,
  // 3} and then {1, 2, 3}.
  v.erase(std::unique(v.begin(), v.end()), v.end());
  // The vector is never longer than the original array, so its size fits unsigned int and this
  // call only shortens `values`.
  values.setLength(Orvane::narrow<unsigned int>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) values[static_cast<unsigned int>(i)] = v[i];
}

MStatus attributeAffectsAll(const std::vector<MObject>& inputs, const std::vector<MObject>& outputs) {
  for (const MObject& in : inputs)
    for (const MObject& out : outputs) {
      // Maya expects this call during the node type's initialization, after both attributes have
      // been added. A failure returns at once and leaves the pairs before it registered.
      const MStatus s = MPxNode::attributeAffects(in, out);
      if (!s) return s;
    }
  return MStatus::kSuccess;
}

}  // namespace qMaya
