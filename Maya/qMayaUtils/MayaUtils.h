#pragma once
// Small helpers over the Maya API: exponent enum fields, node identity tests,
// plug look-up, connection walking, 64-bit values as two ints and the
// interactive test. None throws; failures go to the optional status.

#include <cstdint>
#include <functional>
#include <vector>

#include <maya/MComputation.h>
#include <maya/MDGContext.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MDataHandle.h>
#include <maya/MFn.h>
#include <maya/MFnData.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MMatrix.h>
#include <maya/MFnPluginData.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPxData.h>
#include <maya/MStringArray.h>
#include <maya/MTypeId.h>

namespace qMaya {

/// Fields 0..12 named "10^0".."10^12" ("10^-0".."10^-12" when negative).
MStatus addExponentEnumFields(MFnEnumAttribute& attribute, bool negative);
/// The same naming over first .. end - 1.
MStatus addExponentEnumFieldRange(MFnEnumAttribute& attribute, int first, int end, bool negative);

bool hasObject(const MFnBase& fn);
bool hasTypeId(const MFnDependencyNode& fn, const MTypeId& id);
bool hasTypeName(const MFnDependencyNode& fn, const MString& name);
bool isMesh(const MFnBase& fn);
bool isShape(const MFnBase& fn);
bool isTransform(const MFnBase& fn);
/// MFnMesh::numVertices succeeds.
bool isValidMesh(const MFnMesh& fn);
MPxNode* getUserNode(const MFnDependencyNode& fn, MStatus* status = nullptr);

MString getName(const MFnDependencyNode& fn, MStatus* status = nullptr);
MString getTypeName(const MFnDependencyNode& fn, MStatus* status = nullptr);
MString getFullPathName(const MFnDagNode& fn, MStatus* status = nullptr);
MObject getChild(const MFnDagNode& fn, unsigned int index, MStatus* status = nullptr);
MObject getParent(const MFnDagNode& fn, MStatus* status = nullptr);
/// dagPath, else getPath, else the first path to the object.
MDagPath getDagPath(const MFnDagNode& fn, MStatus* status = nullptr);
MObject getShapeNode(const MFnDagNode& fn, MStatus* status = nullptr);
MObject getTransform(const MFnDagNode& fn, MStatus* status = nullptr);
/// The identity when the node has no path.
MMatrix getInclusiveMatrix(const MFnDagNode& fn, MStatus* status = nullptr);
/// Stops at the first path without a node.
MObjectArray pathsToNodes(const MDagPathArray& paths, MStatus* status = nullptr);
/// Names of the nodes in order; stops at the first that cannot be read.
MStringArray getNodeNames(const MObjectArray& nodes, MStatus* status = nullptr);
/// The one node a name matches; null with success when several match.
MObject getNodeByName(const MString& name, MStatus* status = nullptr);

MObjectArray filterObjects(const MObjectArray& objects, const std::function<bool(const MObject&)>& keep);
MObjectArray filterByTypeId(const MObjectArray& objects, const MTypeId& id);
MObjectArray findNodes(MFn::Type type, const std::function<bool(const MObject&)>& keep,
                       MStatus* status = nullptr);

/// kNotFound without a source; kFailure with more than one.
MStatus getSourcePlug(const MPlug& plug, MPlug& source);
MStatus getSourceNode(const MPlug& plug, MObject& node);
MStatus getSourceNodeAndPlug(const MPlug& plug, MObject& node, MPlug& source);
MStatus getDestinationPlugs(const MPlug& plug, MPlugArray& destinations);
/// The node of each destination plug in connection order (repeats kept).
MStatus getDestinationNodes(const MPlug& plug, MObjectArray& nodes);
MStatus getDestinationNodesAndPlugs(const MPlug& plug, MObjectArray& nodes, MPlugArray& plugs);
/// Appends the nodes fed by every connected plug of the node.
MStatus getDownstreamNodes(const MFnDependencyNode& fn, MObjectArray& nodes);

MPlug findPlug(const MFnDependencyNode& fn, const MObject& attribute, MStatus* status = nullptr);
MPlug findPlugByName(const MFnDependencyNode& fn, const MString& name, MStatus* status = nullptr);
MPlug findFirstElementPlug(const MFnDependencyNode& fn, const MString& name, MStatus* status = nullptr);
MPlug findWorldMatrixPlug(const MFnDependencyNode& fn, MStatus* status = nullptr);
/// The largest existing logical index, -1 when none.
int getMaxArrayIndex(MPlug& plug, MStatus* status = nullptr);
float plugAsFloat(const MPlug& plug, MStatus* status = nullptr);
MDataHandle plugAsDataHandle(const MPlug& plug, MStatus* status = nullptr);
MDataHandle plugAsDataHandleInContext(const MPlug& plug, const MDGContext& context, MStatus* status = nullptr);
MPxData* getPluginData(const MPlug& plug, MFnPluginData& fn, MStatus* status = nullptr);
bool plugAcceptsData(const MPlug& plug, MFnData::Type type);

/// high << 32 | low taken as unsigned 32 bits.
std::int64_t joinHiLo(int high, int low);
void splitHiLo(std::int64_t value, int& high, int& low);

/// True in interactive and base-UI sessions; batch (with a warning) when the
/// state cannot be read.
bool isInteractive(MStatus* status = nullptr);

/// The playback speed (0: every frame), through "playbackOptions -q -playbackSpeed".
MStatus getPlaybackSpeed(double& speed);
/// Turns playback on or off through "play -state on|off".
MStatus setPlayState(bool playing);
/// One second in the UI time unit.
double uiFramesPerSecond();
/// x as an MTime in the UI time unit reads back: x itself.
double uiTimeValue(double x);
/// Metres in the internal distance unit.
double metresToInternalUnit(double metres);
MStatus setProgress(MComputation& computation, int value);
MStatus setProgressRange(MComputation& computation, int minValue, int maxValue);

/// Sorts ascending and drops repeats.
void sortUnique(MIntArray& values);
/// attributeAffects for every (input, output) pair, inputs outermost.
MStatus attributeAffectsAll(const std::vector<MObject>& inputs, const std::vector<MObject>& outputs);

}  // namespace qMaya
