/*
 * Finds its way through the simulation graph by plug connections and edits that graph through a
 * modifier the caller passes in. The lookups start at a node or shape, follow named plugs to its
 * neighbours and check the type of what they reach. The editing functions use them first, then
 * queue links, values and MEL; several run the modifier midway, because names, deformer indices
 * and stack positions exist only after doIt, and leave their last steps queued for the caller.
 * Most new nodes are noted in the caller's created array, which undoCreatedNodes works through.
 * The cache functions act directly on the Creature behind the solver's output.
 */
#include "Maya/plugins/qMaya/commandUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFn.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnGeometryFilter.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPluginData.h>
#include <maya/MGlobal.h>
#include <maya/MObjectArray.h>
#include <maya/MObjectHandle.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MPxGeometryFilter.h>
#include <maya/MTime.h>
#include <maya/MTypeId.h>

#include "Core/MeshChecks.h"
#include "Core/TriMeshView.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/pluginGlobals.h"
#include "Maya/plugins/qMaya/qAttachment.h"
#include "Maya/plugins/qMaya/qBone.h"
#include "Maya/plugins/qMaya/qCache.h"
#include "Maya/plugins/qMaya/qCacheTransformNode.h"
#include "Maya/plugins/qMaya/qCloth.h"
#include "Maya/plugins/qMaya/qDelaunayTetMesh.h"
#include "Maya/plugins/qMaya/qEmbedder.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/plugins/qMaya/qFieldAdaptor.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/plugins/qMaya/qIsoMesh.h"
#include "Maya/plugins/qMaya/qLineOfAction.h"
#include "Maya/plugins/qMaya/qMaterial.h"
#include "Maya/plugins/qMaya/qMeshCheckCmd.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/plugins/qMaya/qSolverParamsData.h"
#include "Maya/plugins/qMaya/qSolverTransformNode.h"
#include "Maya/plugins/qMaya/qTetNode.h"
#include "Maya/plugins/qMaya/qTissue.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"
#include "Tavrin/Creature.h"
#include "Tavrin/FiberDirectionField.h"

// Macros, because __FILE__ and __LINE__ then expand where the message is written; inside a helper
// function they would name the helper instead.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QWARN corelog::StreamLogger(corelog::Verbosity_WARNING, __FILE__, __LINE__)
#define QINFO corelog::StreamLogger(corelog::Verbosity_INFO, __FILE__, __LINE__)

namespace {

// The finders and the solver lookup report from the train's source file, beside
// the walks they extend.
void logError(int line, const char* text) { corelog::log(corelog::Verbosity_ERROR, "NodeTrain", line, "%s", text); }
// A macro so that __LINE__ is the line of the failing check and not a line inside logError.
#define FINDER_ERROR(text) logError(__LINE__, text)

void finish(MStatus* status, const MStatus& value) { qMaya::setStatus(status, value); }

// Error and warning lines of the rig commands, and a failure after one.
void rigError(const std::string& text) { corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", text.c_str()); }
void rigWarning(const std::string& text) {
  corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__, "%s", text.c_str());
}
// Logs the text and hands the status back, so a failing step can report and return in one
// statement. The status is kFailure unless the caller needs another code to reach its own caller.
MStatus fail(const std::string& text, const MStatus& status = MStatus::kFailure) {
  rigError(text);
  return status;
}

// The null test comes first, so a null handle counts as a mismatch and no function set is built on
// it. Lookups can therefore pass their result straight in.
bool objectIs(const MObject& node, bool (*test)(const MFnDependencyNode&)) {
  return !node.isNull() && test(MFnDependencyNode(node));
}

bool isLineOfAction(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qLineOfAction::kTypeId); }

/// The attribute's own name of a plug, without node or indices.
MString attributeName(const MPlug& plug) {
  // An unreadable attribute gives an empty string, which matches neither of the names the callers
  // compare with, so they treat it as some other plug.
  MStatus s;
  const MFnAttribute attribute(plug.attribute(), &s);
  return s ? attribute.name() : MString();
}
}  // namespace

// Goes from the solver's iCacheParams back to the node that feeds it. The status separates three
// misses: kInvalidParameter for a node that is no qSolver, kNotFound for a solver with nothing
// connected, and kFailure for a source of the wrong type. addCacheNode depends on that
// distinction.
MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status) {
  if (!qMaya::hasObject(solver) || solver.typeId() != qSolver::kTypeId) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  // By name: the finders also run where the solver's attribute handles were
  // never set up (another module's copy of this file).
  MPlugArray sources;
  // The arguments true, false ask for the plugs that feed this one and leave out those it feeds.
  qMaya::findPlugByName(solver, "iCacheParams").connectedTo(sources, true, false);
  if (sources.length() == 0) {
    qMaya::setStatus(status, MStatus::kNotFound);
    return MObject::kNullObj;
  }
  const MObject node = sources[0].node();
  // A foreign source must not look like "no cache yet": kNotFound here would let addCacheNode go
  // on and queue a second link into an occupied plug.
  if (sources.length() > 1 || MFnDependencyNode(node).typeId() != qCacheTransformNode::kTypeId) {
    qMaya::setStatus(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return node;
}

// Writes startFrame and endFrame on the solver's cache transform. The writes go straight to the
// plugs and not through a modifier, so undoing a command's modifier does not bring the old values
// back. A solver without a cache transform returns the lookup's status, kNotFound included.
MStatus setCachedFrameRange(const MObject& solver, double first, double last) {
  MStatus s;
  const MFnDagNode fn(solver, &s);
  if (!s) return s;
  const MObject transform = cacheTransformOfSolver(fn, &s);
  if (!s) return s;
  const MFnDependencyNode cache(transform);
  for (const auto& [name, value] : {std::make_pair("startFrame", first), std::make_pair("endFrame", last)}) {
    MPlug plug = cache.findPlug(name, false, &s);
    if (!s) return s;
    // A locked plug refuses a write, so the lock is lifted for setDouble and put back before the
    // status is looked at. A failed write thus still leaves the plug locked.
    plug.setLocked(false);
    s = plug.setDouble(value);
    plug.setLocked(true);
    if (!s) return s;
  }
  return MStatus::kSuccess;
}

// Graph finders.

MObjectArray attachmentsOfSolver(MFnDependencyNode& solver, MStatus* status) {
  // Collects the source of each iAttachment element. An element with nothing connected, or with a
  // node of another type, ends the walk as an error. The attachments gathered up to then are still
  // returned, so the status has to be checked before the list is used.
  MObjectArray found;
  if (!isSolverNode(solver)) {
    FINDER_ERROR("Given node is not a qSolver.");
    finish(status, MStatus::kFailure);
    return found;
  }
  MStatus s;
  const MPlug array = qMaya::findPlugByName(solver, "iAttachment", &s);
  if (!s) {
    FINDER_ERROR("Error getting iAttachment plug on qSolver.");
    finish(status, s);
    return found;
  }
  // The count is read anew each step: the elements are the graph's, not ours.
  for (unsigned i = 0; i < array.numElements(); ++i) {
    MObject source;
    // Physical indices run over the elements that exist, so gaps in the logical numbering are
    // passed over: with elements 0 and 5, the physical indices are 0 and 1.
    s = qMaya::getSourceNode(array.elementByPhysicalIndex(i), source);
    if (!s) {
      FINDER_ERROR("Error getting node connected to iAttachment plug.");
      finish(status, s);
      return found;
    }
    if (!objectIs(source, isAttachmentNode)) {
      FINDER_ERROR("Error: node connected to iAttachment not a qAttachment node.");
      finish(status, MStatus::kFailure);
      return found;
    }
    found.append(source);
  }
  finish(status, MStatus::kSuccess);
  return found;
}

// Looks at the destinations of the geo node's oGeo, because createAttachment takes a body's
// description from that plug and not from the tail of the train. The next car and the embedder can
// hang on the same plug and are filtered out. A geo node without attachments among its
// destinations gives an empty list with kSuccess.
MObjectArray attachmentsOfGeoNode(MFnDependencyNode& geo, MStatus* status) {
  MObjectArray found;
  if (!isGeoNode(geo)) {
    FINDER_ERROR("Given node is not a qGeoNode.");
    finish(status, MStatus::kFailure);
    return found;
  }
  MStatus s;
  const MPlug out = findOGeoPlug(geo, &s);
  if (!s) {
    FINDER_ERROR("Failure finding oGeo plug on qGeoNode.");
    finish(status, s);
    return found;
  }
  MObjectArray destinations;
  s = qMaya::getDestinationNodes(out, destinations);
  if (!s) {
    FINDER_ERROR("Failure finding nodes connected to oGeo plug.");
    finish(status, s);
    return found;
  }
  finish(status, MStatus::kSuccess);
  return qMaya::filterObjects(destinations, [](const MObject& o) { return objectIs(o, isAttachmentNode); });
}

// Takes two steps: cacheTransformOfSolver, then child 0 of the transform, where createCacheNodes
// puts the qCache. A failure of the first step is passed on unchanged and without a log line, so
// kNotFound still means that the solver has no cache.
MObject cacheOfSolver(const MFnDagNode& solver, MStatus* status) {
  MStatus s;
  const MObject transform = cacheTransformOfSolver(solver, &s);
  if (!s) {
    finish(status, s);
    return MObject::kNullObj;
  }
  const MObject child = qMaya::getChild(MFnDagNode(transform), 0, &s);
  if (!s) {
    FINDER_ERROR("Error finding child of qCacheTransform.");
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!objectIs(child, isCacheNode)) {
    FINDER_ERROR("Error: Child of qCacheTransform is not qCache.");
    finish(status, MStatus::kFailure);
    // The child is handed back although it has the wrong type; the status alone tells the caller
    // that it is no qCache.
    return child;
  }
  finish(status, MStatus::kSuccess);
  return child;
}

// Follows the transform's worldMatrix plug to the geo nodes among its destinations. addBody makes
// that link when it connects worldMatrix to iNeutralMatrix, and it stays in place for all three
// kinds of body.
MObject geoNodesOfTransform(MFnDependencyNode& transform, MStatus* status) {
  MStatus s;
  const MPlug matrix = qMaya::findWorldMatrixPlug(transform, &s);
  if (!s) {
    FINDER_ERROR("Failure finding worldMatrix plug on transform node.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObjectArray destinations;
  s = qMaya::getDestinationNodes(matrix, destinations);
  if (!s) {
    FINDER_ERROR("Failure finding destination nodes of worldMatrix plug.");
    finish(status, s);
    return MObject::kNullObj;
  }
  const MObjectArray geos = qMaya::filterObjects(destinations, [](const MObject& o) { return objectIs(o, isGeoNode); });
  if (geos.length() == 0) {
    finish(status, MStatus::kNotFound);
    return MObject::kNullObj;
  }
  // One geo node is the expected answer. With two or more the first is still returned, but under
  // kFailure; none at all was answered above with kNotFound.
  finish(status, geos.length() == 1 ? MStatus::kSuccess : MStatus::kFailure);
  return geos[0];
}

// Rebuilds every train that feeds the solver. An iGeo element is connected to the last car of a
// train, so the walk begins at the element's source and fromCar works out the rest. One train that
// cannot be built stops the walk with a failed status.
std::vector<NodeTrain> nodeTrainsOfSolver(MFnDependencyNode& solver, MStatus* status) {
  std::vector<NodeTrain> trains;
  if (!isSolverNode(solver)) {
    FINDER_ERROR("Given node is not a qSolver.");
    finish(status, MStatus::kFailure);
    return trains;
  }
  MStatus s;
  const MPlug array = findIGeoPlug(solver, &s);
  if (!s) {
    FINDER_ERROR("Failure getting iGeo plug on qSolver.");
    finish(status, s);
    return trains;
  }
  for (unsigned i = 0; i < array.numElements(); ++i) {
    MObject tail;
    s = qMaya::getSourceNode(array.elementByPhysicalIndex(i), tail);
    if (!s) {
      FINDER_ERROR("Failure getting node connected to iGeo plug.");
      finish(status, s);
      return trains;
    }
    MFnDependencyNode car(tail);
    // The train is stored before its status is examined. After a failure the list therefore ends
    // with the train that could not be built, and callers have to look at the status first, as
    // geoNodesOfSolver does.
    trains.push_back(NodeTrain::fromCar(car, &s));
    if (!s) {
      FINDER_ERROR("Failure creating NodeTrain from boxcar node.");
      finish(status, s);
      return trains;
    }
  }
  finish(status, MStatus::kSuccess);
  return trains;
}

// Gives one geo node per train, in the order of the solver's iGeo elements. A train without a geo
// node is treated as an error, so the list does not contain null entries.
MObjectArray geoNodesOfSolver(MFnDependencyNode& solver, MStatus* status) {
  MObjectArray geos;
  MStatus s;
  const std::vector<NodeTrain> trains = nodeTrainsOfSolver(solver, &s);
  if (!s) {
    FINDER_ERROR("Failure finding Node Trains from solver.");
    finish(status, s);
    return geos;
  }
  for (const NodeTrain& train : trains) {
    if (!train.hasGeoNode()) {
      FINDER_ERROR("Invalid Node Train found; no qGeoNode present.");
      finish(status, MStatus::kFailure);
      return geos;
    }
    geos.append(train.geoNode());
  }
  finish(status, MStatus::kSuccess);
  return geos;
}

// Resolves iGeo1 first and iGeo2 second. The outputs are written as each side is read, so after a
// failure geo1 may hold a node while geo2 does not. createAttachment links the first selected
// shape to iGeo1 and the second to iGeo2; swapAttachmentInputs exchanges the two.
MStatus geoNodesOfAttachment(MFnDependencyNode& attachment, MObject& geo1, MObject& geo2) {
  if (!isAttachmentNode(attachment)) {
    FINDER_ERROR("Given nodes is not a qAttachment.");
    return MStatus::kFailure;
  }
  MStatus s;
  const MPlug in1 = qMaya::findPlugByName(attachment, "iGeo1", &s);
  if (!s) {
    FINDER_ERROR("Error finding iGeo1 plug on qAttachment.");
    return s;
  }
  s = qMaya::getSourceNode(in1, geo1);
  if (!s) {
    FINDER_ERROR("Error finding node connected to iGeo1 plug.");
    return s;
  }
  if (!objectIs(geo1, isGeoNode)) {
    FINDER_ERROR("Error: node connected to iGeo1 plug is not a qGeoNode.");
    return MStatus::kFailure;
  }
  const MPlug in2 = qMaya::findPlugByName(attachment, "iGeo2", &s);
  if (!s) return s;
  s = qMaya::getSourceNode(in2, geo2);
  if (!s) {
    FINDER_ERROR("Error finding node connected to iGeo2 plug.");
    return s;
  }
  if (!objectIs(geo2, isGeoNode)) {
    FINDER_ERROR("Error: node connected to iGeo2 plug is not a qGeoNode.");
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

// Builds the shape's whole train and picks the tissue from it. Cloth, bones and free meshes are
// all answered with a null object and a failed status, which the sub-tissue functions use as their
// test for a tissue.
MObject tissueOfShape(const MDagPath& shape, MStatus* status) {
  MStatus s;
  const NodeTrain train = NodeTrain::fromShape(shape, &s);
  if (!s || !train.hasTissue()) {
    FINDER_ERROR("The shape is not a tissue.");
    // A train that was built but has no tissue leaves s at success, so kFailure takes its place.
    // When the train itself could not be built, its own error is passed on.
    finish(status, s ? MStatus(MStatus::kFailure) : s);
    return MObject::kNullObj;
  }
  finish(status, MStatus::kSuccess);
  return train.tissue();
}

// Reads the mesh that addCollisionMesh linked to the tissue's collisionShape plug. No link is an
// ordinary answer: a null object with kNotFound and no log line. A connected node that is not a
// shape is returned together with kFailure.
MObject collisionMeshOfTissue(MFnDependencyNode& tissue, MStatus* status) {
  if (!isTissueNode(tissue)) {
    FINDER_ERROR("Given node is not a qTissue.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug link = qMaya::findPlugByName(tissue, "collisionShape", &s);
  if (!s) {
    FINDER_ERROR("Error getting collisionMeshMsg plug on qTissue.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObject mesh;
  s = qMaya::getSourceNode(link, mesh);
  if (s == MStatus::kNotFound) {
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!s) {
    FINDER_ERROR("Error finding node connected to collisionMeshMsg plug on qTissue.");
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!mesh.hasFn(MFn::kShape)) {
    FINDER_ERROR("Error: Node attached to collisionMeshMsg plug is not a shape.");
    finish(status, MStatus::kFailure);
    return mesh;
  }
  finish(status, MStatus::kSuccess);
  return mesh;
}

// Follows iLineOfActionData back to its source, with the same answers as collisionMeshOfTissue: a
// silent kNotFound when nothing is connected, and the foreign node under kFailure when the source
// is not a qLineOfAction.
MObject lineOfActionOfFiber(MFnDependencyNode& fiber, MStatus* status) {
  if (!isFiberNode(fiber)) {
    FINDER_ERROR("Given node is not a qFiber.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug link = qMaya::findPlugByName(fiber, "iLineOfActionData", &s);
  if (!s) {
    FINDER_ERROR("Error getting lineOfAction plug on qFiber.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObject line;
  s = qMaya::getSourceNode(link, line);
  if (s == MStatus::kNotFound) {
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!s) {
    FINDER_ERROR("Error finding node connected to lineOfActionP plug on qFiber.");
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!objectIs(line, isLineOfAction)) {
    FINDER_ERROR("Error: Node attached to lineOfActionP plug is not connected to a qLineOfAction.");
    finish(status, MStatus::kFailure);
    return line;
  }
  finish(status, MStatus::kSuccess);
  return line;
}

// Lists the tissues linked below this one by connectSubtissue, which joins the parent's
// oChildTissue to the child's iParentTissue. The result is all or nothing: one destination that is
// no tissue, or whose iParentTissue has no source, drops the whole list and gives kNotFound.
MObjectArray subtissuesOfTissue(MFnDependencyNode& tissue, MStatus* status) {
  if (!isTissueNode(tissue)) {
    FINDER_ERROR("Given node is not a qTissue.");
    finish(status, MStatus::kFailure);
    return MObjectArray();
  }
  MStatus s;
  const MPlug out = qMaya::findPlugByName(tissue, "oChildTissue", &s);
  if (!s) {
    FINDER_ERROR("Error getting parentTissueInMsg plug on qTissue.");
    finish(status, s);
    return MObjectArray();
  }
  MObjectArray children;
  MPlugArray plugs;
  // children and plugs are parallel arrays; the loop below needs the nodes and asks each for its
  // own parent plug.
  s = qMaya::getDestinationNodesAndPlugs(out, children, plugs);
  if (!s) {
    FINDER_ERROR("Error finding node connected to parentTissueInMsg plug on qTissue.");
    finish(status, s);
    return children;
  }
  for (unsigned i = 0; i < children.length(); ++i) {
    const MFnDependencyNode child(children[i]);
    // Anything else on the output means the link is not a plain sub-tissue one.
    if (!isTissueNode(child) || !qMaya::findPlugByName(child, "iParentTissue").isDestination()) {
      finish(status, MStatus::kNotFound);
      return MObjectArray();
    }
  }
  finish(status, MStatus::kSuccess);
  return children;
}

// Searches the link of addCollisionMesh from the mesh's end. A message plug can feed many nodes,
// so both the node type and the name of the receiving attribute are tested. The first match wins,
// and a plug that cannot be read gives the same null answer as a mesh that serves no tissue.
MObject collisionTissueOfShape(MFnDependencyNode& shape) {
  MStatus s;
  const MPlug message = qMaya::findPlugByName(shape, "message", &s);
  if (!s) return MObject::kNullObj;
  MObjectArray nodes;
  MPlugArray plugs;
  if (!qMaya::getDestinationNodesAndPlugs(message, nodes, plugs)) return MObject::kNullObj;
  for (unsigned i = 0; i < nodes.length() && i < plugs.length(); ++i)
    if (objectIs(nodes[i], isTissueNode) && attributeName(plugs[i]) == "collisionShape") return nodes[i];
  return MObject::kNullObj;
}

// *tissue is written only when the answer is true. Callers that want just the yes or no leave the
// pointer null.
bool isCollisionMesh(MFnDependencyNode& shape, MObject* tissue) {
  const MObject found = collisionTissueOfShape(shape);
  if (found.isNull()) return false;
  if (tissue) *tissue = found;
  return true;
}

// Lists the other shapes that follow this geo node through an embedder: collision meshes and
// meshes added by embedMeshes. The body's own shape hangs on the same oGeo plug and is left out.
// After a failure the list may be partly filled, so the status has to be checked first.
MDagPathArray shapePathsOfGeoNode(MFnDependencyNode& geo, MStatus* status) {
  MDagPathArray paths;
  if (!isGeoNode(geo)) {
    FINDER_ERROR("Given node is not a qGeoNode.");
    finish(status, MStatus::kFailure);
    return paths;
  }
  MStatus s;
  const MObject own = shapeOfCar(geo, &s);
  if (!s) {
    FINDER_ERROR("Failed to find shape associated with qGeoNode.");
    finish(status, s);
    return paths;
  }
  const MPlug out = findOGeoPlug(geo, &s);
  if (!s) {
    FINDER_ERROR("Error finding oGeo plug on qGeoNode.");
    finish(status, s);
    return paths;
  }
  MPlugArray fed;
  out.connectedTo(fed, false, true, &s);
  if (!s) {
    FINDER_ERROR("Error finding plugs connected to the oGeo plug.");
    finish(status, s);
    return paths;
  }
  for (unsigned i = 0; i < fed.length(); ++i) {
    const MObject node = fed[i].node();
    if (!objectIs(node, isEmbedderNode)) continue;
    const MFnGeometryFilter embedder(node, &s);
    if (!s) {
      FINDER_ERROR("Error creating MFnGeometryFilter on qEmbedder.");
      finish(status, s);
      return paths;
    }
    MDagPath path;
    // The index of the iGeo element equals the index of the deformed geometry, because
    // addShapeToEmbedder connects them that way. A geo node that feeds iGeo[0] and iGeo[3]
    // therefore asks the embedder for paths 0 and 3.
    s = embedder.getPathAtIndex(fed[i].logicalIndex(), path);
    if (!s) {
      FINDER_ERROR("Error finding DagPath deformed by qEmbedder.");
      finish(status, s);
      return paths;
    }
    // Compares nodes and not paths, so the body's own shape is recognised under whichever instance
    // path the embedder reports.
    if (!(path.node() == own)) paths.append(path);
  }
  finish(status, MStatus::kSuccess);
  return paths;
}

// Tells whether the shape already belongs to the embedder's objectSet. A lookup error is answered
// with true, which makes addShapeToEmbedder refuse the shape instead of adding it on uncertain
// ground. A shape without an object and an embedder without a set give false. When a set is found
// it is left in `set`.
bool isShapeInEmbedderSet(const MFnDagNode& shape, MFnDependencyNode& embedder, MObject& set) {
  if (!qMaya::hasObject(shape)) return false;
  MStatus s;
  const MPlug message = qMaya::findPlugByName(embedder, "message", &s);
  if (!s) {
    FINDER_ERROR("finding message plug on embedder");
    return true;
  }
  set = MObject::kNullObj;
  MObjectArray fed;
  if (!qMaya::getDestinationNodes(message, fed)) {
    FINDER_ERROR("finding nodes connected via 'message' on embedder");
    return true;
  }
  // The embedder is joined to its set by its message plug. The search stops at the first objectSet
  // and takes that one as the set of deformed shapes.
  for (unsigned i = 0; i < fed.length() && set.isNull(); ++i)
    if (qMaya::hasTypeName(MFnDependencyNode(fed[i]), "objectSet")) set = fed[i];
  if (set.isNull()) return false;
  // Membership is read from the shape's side: instObjGroups has one element per instance of the
  // shape, and the objectGroups below it feed the sets that hold parts of that instance.
  const MPlug groups = qMaya::findPlugByName(shape, "instObjGroups", &s);
  if (!s) {
    FINDER_ERROR("getting instObjGroups plug on shape");
    return true;
  }
  if (!groups.isArray()) {
    FINDER_ERROR("Expected instObjGroups to be an array plug");
    return true;
  }
  for (unsigned i = 0; i < groups.numElements(); ++i) {
    const MPlug instance = groups.elementByPhysicalIndex(i);
    for (unsigned c = 0; c < instance.numChildren(); ++c) {
      const MPlug child = instance.child(c);
      const std::string text = attributeName(child).asChar();
      const std::string suffix = "objectGroups";
      // Matches objectGroups and longer names that end in it. The size test has to come first: for
      // a name of 5 characters against the suffix's 12, the unsigned subtraction would wrap around
      // to a huge position and compare would throw.
      if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      for (unsigned k = 0; k < child.numElements(); ++k) {
        MObjectArray members;
        qMaya::getDestinationNodes(child.elementByPhysicalIndex(k), members);
        for (unsigned m = 0; m < members.length(); ++m)
          if (members[m] == set) return true;
      }
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Solver lookup, creation and the rig-editing building blocks. Plugs are
// found by name: the same code also runs where the node classes' attribute
// handles belong to another copy of the module.

namespace {


// A null node answers false, so the result of a lookup can be tested without a separate null
// check. Several callers also rely on this test to spot lookups that return a node of the wrong
// type with a failed status.
bool hasType(const MObject& node, const MTypeId& id) {
  if (node.isNull()) return false;
  return qMaya::hasTypeId(MFnDependencyNode(node), id);
}

bool contains(const MObjectArray& list, const MObject& node) {
  for (unsigned int i = 0; i < list.length(); ++i)
    if (list[i] == node) return true;
  return false;
}

// Some callers pass a null status and give the plug directly to a setter; the setter's own status
// is then the one that decides.
MPlug namedPlug(const MObject& node, const char* name, MStatus* status) {
  return qMaya::findPlugByName(MFnDependencyNode(node), name, status);
}
}  // namespace

// Tries the candidates in a fixed order: solvers and caches in the paths, solvers reached from
// simulated shapes, then, with allowDefault, the stored default and a lone solver in the scene.
// Two or more candidates at one step end the search with a Multiple result and do not fall through
// to the next. The returned object is null unless the result is Found; the result pointer may be
// null.
MObject findSolver(const MDagPathArray& paths, bool allowDefault, FindSolverResult* result) {
  auto answer = [&](FindSolverResult r, const MObject& solver) {
    if (result) *result = r;
    return solver;
  };
  MStatus s;
  const MObjectArray nodes = qMaya::pathsToNodes(paths, &s);
  MObjectArray solvers;
  if (s) solvers = qMaya::filterByTypeId(nodes, qSolver::kTypeId);
  if (s) {
    const MObjectArray caches = qMaya::filterByTypeId(nodes, qCache::kTypeId);
    // s is part of the loop condition, so the first cache whose solver cannot be found stops the
    // loop and the search ends as InternalFailure.
    for (unsigned int i = 0; s && i < caches.length(); ++i) {
      const MObject solver = solverOfCacheTransform(MFnDagNode(caches[i]), &s);
      // A selected cache stands for its solver. Without the test for duplicates, selecting a
      // solver together with its own cache would count two and end as MultipleSelected.
      if (s && !contains(solvers, solver)) solvers.append(solver);
    }
  }
  if (!s) {
    FINDER_ERROR("Error filtering qSolver/qCache nodes.");
    return answer(FindSolverResult::InternalFailure, MObject::kNullObj);
  }
  if (solvers.length() == 1) return answer(FindSolverResult::Found, solvers[0]);
  if (solvers.length() > 1) return answer(FindSolverResult::MultipleSelected, MObject::kNullObj);

  const MObjectArray connected = solversConnectedToShapes(paths);
  if (connected.length() == 1) return answer(FindSolverResult::Found, connected[0]);
  if (connected.length() > 1) return answer(FindSolverResult::MultipleConnected, MObject::kNullObj);

  // A handle is kept instead of a bare object because the default solver may have been deleted
  // since it was set; isValid notices that, and the search then goes on to the solvers in the
  // scene.
  if (allowDefault && defaultSolverHandle.isValid() && !defaultSolverHandle.object().isNull())
    return answer(FindSolverResult::Found, defaultSolverHandle.object());

  const MObjectArray all = allSolverNodes(&s);
  if (!s) {
    FINDER_ERROR("Error finding qSolver nodes in the scene.");
    return answer(FindSolverResult::InternalFailure, MObject::kNullObj);
  }
  // With two solvers in the scene and nothing selected, allowDefault leads to MultipleInScene, and
  // without it the answer is NoneSelected. With no solver both lead to NoSolverInScene, the result
  // on which addBodies creates one.
  if (allowDefault && all.length() == 1) return answer(FindSolverResult::Found, all[0]);
  if (allowDefault && all.length() > 1) return answer(FindSolverResult::MultipleInScene, MObject::kNullObj);
  return answer(all.length() > 0 ? FindSolverResult::NoneSelected : FindSolverResult::NoSolverInScene,
                MObject::kNullObj);
}

// Reduces the selection to shape paths and passes them to findSolver. A selection that cannot be
// read is reported through the same result value, so callers have one place to look.
MObject findSolverInSelection(const MSelectionList& selection, bool allowDefault, FindSolverResult* result) {
  MStatus s;
  const MDagPathArray shapes = qMaya::getSelectedShapes(selection, &s);
  if (!s) {
    if (result) *result = FindSolverResult::InternalFailure;
    return MObject::kNullObj;
  }
  return findSolver(shapes, allowDefault, result);
}

// Turns a search result into one log line and a status: an ambiguous search is kInvalidParameter,
// an empty one kNotFound, an internal error kFailure, and Found logs nothing. A value outside the
// enumeration leaves the switch and throws, so a new enumerator needs a case here.
MStatus reportFindSolverResult(FindSolverResult result) {
  switch (result) {
    case FindSolverResult::Found:
      return MStatus::kSuccess;
    case FindSolverResult::MultipleSelected:
      FINDER_ERROR("More than one solver explicitly selected");
      return MStatus::kInvalidParameter;
    case FindSolverResult::MultipleConnected:
      FINDER_ERROR("More than one solver found connected to selected shapes");
      return MStatus::kInvalidParameter;
    case FindSolverResult::NoneSelected:
      FINDER_ERROR("No solvers or simulation objects selected.");
      return MStatus::kNotFound;
    case FindSolverResult::MultipleInScene:
      FINDER_ERROR(
          "More than one solver in the scene. Select the one to use before running the command, or set the default "
          "solver.");
      return MStatus::kInvalidParameter;
    case FindSolverResult::NoSolverInScene:
      FINDER_ERROR("No qSolver node found. Does one exist in the scene?");
      return MStatus::kNotFound;
    case FindSolverResult::InternalFailure:
      FINDER_ERROR("Unexpected internal failure while finding solver node.");
      return MStatus::kFailure;
  }
  throw std::runtime_error("Unexpected value for FindSolverResult.");
}

// Goes from shape to geo node, from its iSolverParams back to the solver transform, and from there
// to the solver. Each step is checked by type, and a shape that breaks off at any of them is left
// out silently, since free meshes may well be selected. Duplicates are dropped: three bodies of
// one solver give one entry, which findSolver reads as an unambiguous answer.
MObjectArray solversConnectedToShapes(const MDagPathArray& paths) {
  MObjectArray solvers;
  for (unsigned int i = 0; i < paths.length(); ++i) {
    MFnDagNode shape(paths[i]);
    const MObject geo = geoNodeOfShape(shape);
    if (!hasType(geo, qGeoNode::kTypeId)) continue;
    const MObject transform = solverTransformOfGeoNode(MFnDependencyNode(geo));
    if (!hasType(transform, qSolverTransformNode::kTypeId)) continue;
    const MObject solver = solverOfSolverTransform(MFnDagNode(transform));
    if (hasType(solver, qSolver::kTypeId) && !contains(solvers, solver)) solvers.append(solver);
  }
  return solvers;
}

MObjectArray allSolverNodes(MStatus* status) {
  return qMaya::findNodes(
      MFn::kPluginDependNode, [](const MObject& node) { return isSolverNode(MFnDependencyNode(node)); }, status);
}

// The geo node gets its iSolverParams from the solver transform, a link addBody makes. A missing
// plug, no source and a source of another type all end in the same kFailure, without a log line.
MObject solverTransformOfGeoNode(const MFnDependencyNode& geo, MStatus* status) {
  MStatus s;
  const MPlug plug = qMaya::findPlugByName(geo, "iSolverParams", &s);
  MPlugArray sources;
  if (s) plug.connectedTo(sources, true, false, &s);
  if (s && sources.length() == 1 && hasType(sources[0].node(), qSolverTransformNode::kTypeId))
    return sources[0].node();
  qMaya::setStatus(status, MStatus::kFailure);
  return MObject::kNullObj;
}

// Looks at child 0 alone, which is where createSolver puts the solver. The cache transform is
// parented to the same node later, so the solver has to remain the first child. A child of another
// type is returned under kNotFound; callers that ignore the status have to test the type
// themselves.
MObject solverOfSolverTransform(const MFnDagNode& transform, MStatus* status) {
  if (!isSolverTransformNode(transform)) {
    FINDER_ERROR("Given node is not a solver transform.");
    qMaya::setStatus(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject child = transform.child(0, &s);
  if (!s) {
    FINDER_ERROR("Error getting child of solver transform.");
    qMaya::setStatus(status, s);
    return child;
  }
  qMaya::setStatus(status, hasType(child, qSolver::kTypeId) ? MStatus::kSuccess : MStatus::kNotFound);
  return child;
}

// Accepts the qCache or its transform. For a qCache it calls itself once more with the parent, so
// the plug lookup below runs on the transform in both cases. It is the counterpart of
// cacheTransformOfSolver, following oCacheParams forwards.
MObject solverOfCacheTransform(const MFnDagNode& node, MStatus* status) {
  if (isCacheNode(node)) {
    MStatus s;
    const MObject parent = node.parent(0, &s);
    if (!s) {
      FINDER_ERROR("Error finding DAG parent of qCache node.");
      qMaya::setStatus(status, s);
      return MObject::kNullObj;
    }
    return solverOfCacheTransform(MFnDagNode(parent), status);
  }
  if (!isCacheTransformNode(node)) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug plug = qMaya::findPlugByName(node, "oCacheParams", &s);
  if (!s) {
    FINDER_ERROR("Error finding oCacheParams plug on qCacheTransform.");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  MObjectArray destinations;
  if (!(s = qMaya::getDestinationNodes(plug, destinations))) {
    FINDER_ERROR("Error finding nodes connected to oCacheParams plug.");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  const MObjectArray solvers = qMaya::filterByTypeId(destinations, qSolver::kTypeId);
  if (solvers.length() == 1) {
    qMaya::setStatus(status, MStatus::kSuccess);
    return solvers[0];
  }
  // Set once for the two cases that remain. With several solvers the first is returned all the
  // same, under this kFailure; with none the object is null.
  qMaya::setStatus(status, MStatus::kFailure);
  if (solvers.length() > 1) {
    FINDER_ERROR("Multiple qSolver nodes found attached to qCacheTransform.");
    return solvers[0];
  }
  FINDER_ERROR("No qSolver node found attached to qCacheTransform.");
  return MObject::kNullObj;
}

// Follows iSolved back to the solver, the link createEmbedder makes. A source of another type is
// handed back with kFailure, so the object may be used only when the status is a success.
MObject solverOfEmbedder(const MFnDependencyNode& embedder, MStatus* status) {
  if (!isEmbedderNode(embedder)) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug plug = qMaya::findPlugByName(embedder, "iSolved", &s);
  if (!s) {
    FINDER_ERROR("Failure getting iSolved plug on qEmbedder.");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  MObject source;
  if (!(s = qMaya::getSourceNode(plug, source))) {
    FINDER_ERROR("Failure finding node connected to iSolved plug.");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  if (!hasType(source, qSolver::kTypeId)) {
    FINDER_ERROR("Error: node connected to iSolved plug is not a qSolver.");
    qMaya::setStatus(status, MStatus::kFailure);
    return source;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return source;
}

// Follows oAttachment forwards to the solver. If it feeds several solvers, the first is returned
// under kFailure and nothing is logged; if it feeds none, the answer is null and logged.
MObject solverOfAttachment(const MFnDependencyNode& attachment, MStatus* status) {
  if (!isAttachmentNode(attachment)) {
    FINDER_ERROR("Given node is not a qAttachment.");
    qMaya::setStatus(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug plug = qMaya::findPlugByName(attachment, "oAttachment", &s);
  if (!s) {
    FINDER_ERROR("Failure getting oAttachment plug of qAttachment.");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  MObjectArray destinations;
  qMaya::getDestinationNodes(plug, destinations);
  const MObjectArray solvers = qMaya::filterByTypeId(destinations, qSolver::kTypeId);
  if (solvers.length() > 0) {
    qMaya::setStatus(status, solvers.length() == 1 ? MStatus::kSuccess : MStatus::kFailure);
    return solvers[0];
  }
  FINDER_ERROR("Error: No qSolver node connected to qAttachment.");
  qMaya::setStatus(status, MStatus::kFailure);
  return MObject::kNullObj;
}

// kSuccess says only that the train could be built. A train not yet fed into a solver gives a null
// object with it, so the object needs its own test.
MObject solverOfCar(MFnDependencyNode& car, MStatus* status) {
  MStatus s;
  const NodeTrain train = NodeTrain::fromCar(car, &s);
  if (!s) {
    FINDER_ERROR("Failure building NodeTrain from boxcar node.");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return train.solver();
}

// Completes a solver with its transform and embedder. The result is all or nothing: if either is
// missing, an empty set comes back with kFailure, so callers that check the status can use all
// three handles.
SolverNodes solverNodesOfSolver(const MFnDagNode& solver, MStatus* status) {
  const MObject transform = qMaya::getTransform(solver);
  if (!hasType(transform, qSolverTransformNode::kTypeId)) {
    FINDER_ERROR("Failure finding qSolverTransform attached to solver.");
    qMaya::setStatus(status, MStatus::kFailure);
    return {};
  }
  const MObject embedder = embedderOfSolver(solver);
  if (embedder.isNull()) {
    FINDER_ERROR("Failure finding embedder attached to solver.");
    qMaya::setStatus(status, MStatus::kFailure);
    return {};
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  // The values are given in the member order of SolverNodes: transform, solver, embedder.
  return {transform, solver.object(), embedder};
}

// Returns the first qEmbedder fed by oSolved. kSuccess with a null object means that the plug was
// read but feeds no embedder, which is why solverNodesOfSolver tests the object and not the
// status.
MObject embedderOfSolver(const MFnDependencyNode& solver, MStatus* status) {
  if (!isSolverNode(solver)) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug plug = qMaya::findPlugByName(solver, "oSolved", &s);
  if (!s) {
    FINDER_ERROR("Failure reading oSolved plug from solver");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  MObjectArray destinations;
  if (!(s = qMaya::getDestinationNodes(plug, destinations))) {
    FINDER_ERROR("Failure finding output connections of solver.");
    qMaya::setStatus(status, s);
    return MObject::kNullObj;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  for (unsigned int i = 0; i < destinations.length(); ++i)
    if (hasType(destinations[i], qEmbedder::kTypeId)) return destinations[i];
  return MObject::kNullObj;
}

namespace {
// Gives the plug-in object behind a node as a T. For a null node getUserNode is not called and s
// keeps its initial success; the cast of the null pointer then gives null, so the final status is
// kFailure in that case too.
template <class T>
T* asUserNode(const MObject& node, MStatus* status) {
  MStatus s;
  MPxNode* user = node.isNull() ? nullptr : qMaya::getUserNode(MFnDependencyNode(node), &s);
  T* cast = s ? dynamic_cast<T*>(user) : nullptr;
  qMaya::setStatus(status, cast ? MStatus::kSuccess : MStatus::kFailure);
  return cast;
}
}  // namespace

qSolver* asSolverNode(const MObject& node, MStatus* status) { return asUserNode<qSolver>(node, status); }
qMaterial* asMaterialNode(const MObject& node, MStatus* status) { return asUserNode<qMaterial>(node, status); }

// Creation.

MStatus createSolver(MDagModifier& modifier, MObject& solver, MObject& solverTransform) {
  // Both nodes go into the graph with the doIt below before they are renamed and wired. The links
  // and values queued after it wait for the caller's next doIt, which createSolverWithEmbedder
  // runs.
  MStatus s;
  solverTransform = modifier.createNode(qSolverTransformNode::kTypeId, MObject::kNullObj, &s);
  if (!s) return fail("creating qSolverTransformNode");
  // Created under the solver transform, which makes the solver its first child;
  // solverOfSolverTransform looks for it there.
  solver = modifier.createNode(qSolver::kTypeId, solverTransform, &s);
  if (!s) return fail("creating qSolver node");
  if (!modifier.doIt()) return fail("executing dagMod");
  if (!qMaya::renameTransformAndShape(modifier, solverTransform, solver)) return fail("renaming solver node");
  // time1 is Maya's own time node; its outTime drives the solver transform as the scene is played.
  const MObject time = qMaya::getNodeByName("time1", &s);
  if (!s || time.isNull()) return fail("finding time1 node");
  if (!qMaya::connectNamedPlugs(time, "outTime", solverTransform, "iTime", modifier))
    return fail("Failed to connect iTime plug on SolverTransform");
  double now = 0.0;
  if (!MGlobal::executeCommand("currentTime -q", now, false, false)) return fail("Failed to get current time");
  // The simulation starts at the frame the scene stands on when the solver is made.
  // canModifyCreature later compares the time with this value.
  if (!qMaya::newPlugValueDouble(namedPlug(solverTransform, "startFrame", nullptr), now, modifier))
    return fail("Failed to set start frame plug to current time");
  if (!qMaya::connectNamedPlugs(solverTransform, "oSolverParams", solver, "iSolverParams", modifier))
    return fail("Failed to connect oSolverParams on solver transform to iSolverParams on solver");
  // The transform's scale holds the length of one metre in Maya's internal unit. When that unit is
  // the centimetre, one metre is 100 and the three axes get a scale of 100.
  const double metre = qMaya::metresToInternalUnit(1.0);
  // Written as a negated comparison so that NaN is refused along with zero and negative values;
  // any of these as a scale would flatten, mirror or spoil the transform.
  if (!(metre > 0.0)) return fail("Failed to convert 1 meter to internal Maya units.");
  for (const auto& [axis, message] :
       {std::make_pair("scaleX", "Failed to set scaleX plug on solver transform"),
        std::make_pair("scaleY", "Failed to set scaleY plug on solver transform"),
        std::make_pair("scaleZ", "Failed to set scaleZ plug on solver transform")})
    if (!qMaya::newPlugValueDouble(namedPlug(solverTransform, axis, nullptr), metre, modifier)) return fail(message);
  // A copy of the frame rate at creation time. Nothing connects the plug to the setting, so a
  // later change of Maya's frame rate does not reach it from here.
  if (!qMaya::newPlugValueDouble(namedPlug(solver, "framesPerSecond", nullptr), qMaya::uiFramesPerSecond(), modifier))
    return fail("Failed to set framesPerSecond plug to current maya FPS");
  return MStatus::kSuccess;
}

MObject createEmbedder(const MObject& solver, const MObject& solverTransform, MDGModifier& modifier,
                       MStatus* status) {
  // Both objects are checked before anything is queued, so a refused call leaves the modifier
  // untouched. The new embedder deforms nothing yet; addShapeToEmbedder gives it shapes one by
  // one. The caller runs the modifier.
  if (!hasType(solver, qSolver::kTypeId)) {
    qMaya::setStatus(status, fail("Object passed to createEmbedder() is not a solver"));
    return MObject::kNullObj;
  }
  if (!hasType(solverTransform, qSolverTransformNode::kTypeId)) {
    qMaya::setStatus(status, fail("Object passed to createEmbedder() is not a solver transform"));
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject embedder = modifier.createNode(qEmbedder::kTypeId, &s);
  if (!s) {
    rigError("Error creating Embedder node");
    qMaya::setStatus(status, s);
    return embedder;
  }
  // This link is what embedderOfSolver and solverOfEmbedder follow. If it cannot be queued, the
  // embedder already created on the modifier is still returned along with the failed status.
  if (!(s = qMaya::connectNamedPlugs(solver, "oSolved", embedder, "iSolved", modifier))) {
    rigError("Error connecting solver to embedder");
    qMaya::setStatus(status, s);
    return embedder;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return embedder;
}

// Chains createSolver and createEmbedder and runs the modifier, so all three nodes are in the
// graph on success. After a failure the returned set may be partly filled and the status has to
// decide.
SolverNodes createSolverWithEmbedder(MDagModifier& modifier, MObjectArray& created, MStatus* status) {
  SolverNodes nodes;
  MStatus s = createSolver(modifier, nodes.solver, nodes.solverTransform);
  if (!s) {
    rigError("Error creating solver node");
    qMaya::setStatus(status, s);
    return nodes;
  }
  // Recorded as soon as the step has succeeded, so undoCreatedNodes knows these two even if the
  // embedder fails afterwards.
  created.append(nodes.solver);
  created.append(nodes.solverTransform);
  nodes.embedder = createEmbedder(nodes.solver, nodes.solverTransform, modifier, &s);
  if (!s) {
    rigError("Error creating embedder");
    qMaya::setStatus(status, s);
    return nodes;
  }
  created.append(nodes.embedder);
  if (!(s = modifier.doIt())) {
    rigError("Error executing dagMod");
    qMaya::setStatus(status, s);
    return nodes;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return nodes;
}

MStatus createCacheNodes(const MObject& solver, const MObject& solverTransform, MDagModifier& modifier,
                         MObject& cacheTransform, MObject& cache) {
  // Both outputs are cleared before the checks, so a refused call leaves null handles in them and
  // not whatever the caller had there.
  cacheTransform = MObject::kNullObj;
  cache = MObject::kNullObj;
  if (!hasType(solver, qSolver::kTypeId)) return fail("object passed to cache creation is not a solver");
  if (!hasType(solverTransform, qSolverTransformNode::kTypeId))
    return fail("object passed to cache creation is not a solver transform");
  // The cache types are named here, not linked: their classes live in their own sources.
  MStatus s;
  // The cache transform becomes a child of the solver transform, beside the solver, and the qCache
  // a child of the cache transform. cacheOfSolver depends on the second relation.
  cacheTransform = modifier.createNode(qCacheTransformNode::kTypeId, solverTransform, &s);
  if (!s) return fail("creating qCacheTransformNode");
  cache = modifier.createNode(qCache::kTypeId, cacheTransform, &s);
  if (!s) return fail("creating qCache");
  // The name is derived from the solver transform: for one called solverA it is solverACache.
  const MString name = MFnDependencyNode(solverTransform).name() + "Cache";
  if (!qMaya::renameTransformAndShape(modifier, cacheTransform, cache, name)) return fail("renaming cache node");
  // Two links in opposite directions: the parameters go from the cache transform to the solver,
  // and the solver's oCache goes to the qCache. cacheTransformOfSolver and solverOfCacheTransform
  // both find their way by the first one.
  if (!qMaya::connectNamedPlugs(cacheTransform, "oCacheParams", solver, "iCacheParams", modifier))
    return fail("connecting cacheTransform to solver");
  if (!qMaya::connectNamedPlugs(solver, "oCache", cache, "iCache", modifier)) return fail("connecting solver to cache");
  return MStatus::kSuccess;
}

// Allows one cache per solver. The new nodes are only queued and recorded here; the caller runs
// the modifier.
MStatus addCacheNode(const SolverNodes& nodes, MObjectArray& created, MDagModifier& modifier) {
  MStatus s;
  MFnDagNode solverFn(nodes.solver);
  cacheTransformOfSolver(solverFn, &s);
  // The lookup is expected to fail here. kNotFound alone lets the creation go on; success means
  // that a cache exists, and any other code is an error of the lookup itself.
  if (s == MStatus::kSuccess) return fail("A qCache node is already connected to the selected solver.");
  if (s != MStatus::kNotFound) return fail(s.errorString().asChar());
  MObject cacheTransform, cache;
  if (!createCacheNodes(nodes.solver, nodes.solverTransform, modifier, cacheTransform, cache))
    return fail("creating cache");
  created.append(cache);
  created.append(cacheTransform);
  return MStatus::kSuccess;
}

// Runs the search, logs its reason and completes the solver with its transform and embedder. An
// empty set comes back with a failed status, whether no single solver was found or the one found
// lacks its embedder.
SolverNodes findSolverNodesForCommand(const MDagPathArray& selection, bool allowDefault, MStatus* status) {
  FindSolverResult result = FindSolverResult::InternalFailure;
  const MObject solver = findSolver(selection, allowDefault, &result);
  const MStatus s = reportFindSolverResult(result);
  if (result != FindSolverResult::Found) {
    qMaya::setStatus(status, s);
    return {};
  }
  return solverNodesOfSolver(MFnDagNode(solver), status);
}

// allowDefault is false here, so neither the present default nor a lone solver in the scene can be
// picked: the new default has to come from the selection or from the bodies in it.
MStatus setDefaultSolverFromSelection(const MDagPathArray& selection, MObject* solver) {
  if (solver) *solver = MObject::kNullObj;
  FindSolverResult result = FindSolverResult::InternalFailure;
  const MObject found = findSolver(selection, false, &result);
  if (!reportFindSolverResult(result)) return MStatus::kFailure;
  if (!found.isNull() && !hasType(found, qSolver::kTypeId)) return MStatus::kInvalidParameter;
  const MStatus s = setDefaultSolver(found);
  // *solver was cleared at the start and is filled only now, so a non-null value tells the caller
  // that the default really changed.
  if (s && solver) *solver = found;
  return s;
}

// Searches with allowDefault, so it also works with nothing selected as long as the choice is
// clear. The transform is selected, not the solver shape, and the selection is queued on the
// modifier.
MStatus selectSolver(const MDagPathArray& selection, MDGModifier& modifier) {
  FindSolverResult result = FindSolverResult::InternalFailure;
  const MObject solver = findSolver(selection, true, &result);
  if (result == FindSolverResult::MultipleInScene)
    return fail("Multiple solvers in the scene. Select simulation objects or set the default solver to resolve the "
                "ambiguity.");
  if (result != FindSolverResult::Found) {
    reportFindSolverResult(result);
    return MStatus::kFailure;
  }
  MStatus s;
  const MObject transform = qMaya::getTransform(MFnDagNode(solver), &s);
  if (!s || transform.isNull()) return fail("Failed to find the transform of the solver node.");
  return qMaya::selectObject(transform, modifier);
}

// The answer and the status are separate: false with kSuccess means that the scene time lies
// before the start frame, false with kFailure that a plug could not be read.
bool canModifyCreature(const MObject& solverTransform, MStatus* status) {
  auto refuse = [&](const char* text) {
    rigError(text);
    qMaya::setStatus(status, MStatus::kFailure);
    return false;
  };
  MStatus s;
  const MPlug start = namedPlug(solverTransform, "startFrame", &s);
  if (!s) return refuse("Failed to get startFrame plug on SolverTransform.");
  const double startFrame = start.asDouble(&s);
  if (!s) return refuse("Failed to get startFrame value on SolverTransform.");
  const MPlug time = namedPlug(solverTransform, "iTime", &s);
  if (!s) return refuse("Failed to get iTime plug on SolverTransform.");
  // The start frame is a frame of the UI unit (the solver stores the current
  // time there), so the time is read in that unit too.
  const double t = time.asMTime(&s).as(MTime::uiUnit());
  if (!s) return refuse("Failed to get iTime plug on SolverTransform.");
  qMaya::setStatus(status, MStatus::kSuccess);
  // The start frame itself counts: with a start of 10, time 10 gives true and time 9.5 gives
  // false.
  return t >= startFrame;
}

// Adds a deformer to the shape and places it behind tail in two orders that have to agree: the
// shape's deformer stack and the chain of oGeo to iGeo links. The modifier is run twice on the
// way, because the node's name and its binding to the shape exist only afterwards. The reordering
// and the rewiring that follow remain queued.
MObject insertDeformerAfterTail(const MObject& tail, const MFnDagNode& shape, const MTypeId& type,
                                MDGModifier& modifier, MObjectArray& created, MStatus* status) {
  if (!qMaya::hasObject(shape)) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject node = qMaya::createNodeByTypeId(type, modifier, &s);
  if (!s) {
    qMaya::setStatus(status, fail("Error creating deformer node", s ? MStatus(MStatus::kFailure) : s));
    return MObject::kNullObj;
  }
  // From here on a failure still returns the new node. The status passed in may read as success
  // when a check had no status of its own, and is then replaced by kFailure.
  const auto failed = [&](const MStatus& f, const char* text) {
    qMaya::setStatus(status, fail(text, f ? MStatus(MStatus::kFailure) : f));
    return node;
  };
  // The deformer has to be in the graph before a shape can be attached to it, and the shape has to
  // be attached before the stack can be reordered.
  if (!(s = modifier.doIt())) return failed(s, "Error adding deformer node to the DG");
  const MFnDependencyNode deformer(node);
  if (!(s = qMaya::addShapeToDeformer(shape, deformer, modifier))) return failed(s, "Error applying deformer to shape");
  if (!(s = modifier.doIt())) return failed(s, "Error deforming shape");

  // Read after doIt, when Maya has settled the final name; the MEL command below needs exactly
  // that name.
  const MString newName = deformer.name(&s);
  if (!s) return failed(s, "Error getting name of new deformer node. Has it been added to the DG?");
  created.append(node);
  const MString shapePath = shape.fullPathName(&s);
  if (!s) return failed(s, "Error finding full path to given shape");
  MFnDependencyNode tailFn(tail, &s);
  const MString tailName = tailFn.name(&s);
  if (!s) return failed(s, "Error finding name of tail node");
  const MString tailType = tailFn.typeName(&s);
  if (!s) return failed(s, "Error getting typename of given tail node");

  // Body nodes are not deformers: only a deformer car needs the new node
  // moved behind it in the shape's deformer stack.
  if (!isGeoNode(tailFn) && tailType != "qTissue" && tailType != "qCloth") {
    // The names become part of a MEL command, so each has to pass the check before any text is put
    // together; one that does not makes the whole insertion fail.
    if (!qMaya::isMelSafeName(tailName) || !qMaya::isMelSafeName(newName) || !qMaya::isMelSafeName(shapePath))
      return failed(MStatus::kInvalidParameter, "Error reordering deformers");
    // reorderDeformers puts its second deformer in front of its first. The first command brings
    // the new node directly in front of the tail, the second then moves the tail in front of the
    // new node, so the two end up as neighbours with the new node working on the tail's result.
    for (const MString& text : {"reorderDeformers " + tailName + " " + newName + " " + shapePath,
                                "reorderDeformers " + newName + " " + tailName + " " + shapePath})
      if (!(s = modifier.commandToExecute(text))) return failed(s, "Error reordering deformers");
  }

  MPlug tailOut = tailFn.findPlug("oGeo", false, &s);
  if (!s) return failed(s, "Error finding oGeo plug on tail node");
  MPlugArray destinations;
  // The plugs the tail feeds now, listed before the new node is linked in, so that the loop below
  // moves the old consumers and not the new link.
  tailOut.connectedTo(destinations, false, true, &s);
  if (!s) return failed(s, "Error finding destinations of tail oGeo plug");
  const MPlug newIn = deformer.findPlug("iGeo", false, &s);
  if (!s) return failed(s, "Error finding iGeo plug on new node");
  const MPlug newOut = deformer.findPlug("oGeo", false, &s);
  if (!s) return failed(s, "Error finding oGeo plug on new node");
  if (!(s = modifier.connect(tailOut, newIn))) return failed(s, "Error connecting tail's oGeo to new node's iGeo");
  // Moves each old consumer to the new node: a tail that fed the solver's iGeo[2] now feeds the
  // new node, which feeds iGeo[2]. The old link is cut first because an input takes one source and
  // the modifier's connect does not replace an existing one.
  for (unsigned int i = 0; i < destinations.length(); ++i) {
    if (!(s = modifier.disconnect(tailOut, destinations[i]))) return failed(s, "Error disconnecting tail's oGeo plug");
    if (!(s = modifier.connect(newOut, destinations[i]))) return failed(s, "Error connecting new node's oGeo plug");
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return node;
}

namespace {
enum class CacheAction { Clear, Save, Load };

const char* actionWord(CacheAction a) {
  switch (a) {
    case CacheAction::Clear: return "clearing";
    case CacheAction::Save: return "saving";
    case CacheAction::Load: return "loading";
  }
  return "";
}

// The world behind the solver's current output, after the checks that every
// cache action makes first; null (logged) when one fails.
std::shared_ptr<Orvane::Creature> cacheWorld(const MObject& solver, CacheAction action) {
  MStatus s;
  const MFnDagNode fn(solver, &s);
  if (!s || !isSolverNode(fn)) {
    QERR << actionWord(action) << " cache. Selected node is not a solver";
    return nullptr;
  }
  const MObject transform = cacheTransformOfSolver(fn, &s);
  if (!s || transform.isNull()) {
    QERR << actionWord(action) << " cache. No cache node present. Create a cache node before "
         << (action == CacheAction::Load ? "loading" : "saving") << " cache";
    return nullptr;
  }
  MObject value;
  // Reading the plug makes Maya evaluate the solver if its output is out of date, so the world
  // belongs to the current state of the scene.
  const MPlug solved = fn.findPlug("oSolved", false, &s);
  const qSolverOutputData* output = nullptr;
  if (s && solved.getValue(value) && !value.isNull()) {
    MFnPluginData data(value, &s);
    const MPxData* record = s ? data.data(&s) : nullptr;
    // The plug delivers its record as a plain MPxData. Comparing the type id first is what permits
    // the static_cast on the next line.
    if (s && record && record->typeId() == qSolverOutputData::kTypeId)
      output = static_cast<const qSolverOutputData*>(record);
  }
  if (!output || !output->creature) {
    QERR << actionWord(action) << " cache. Could not access solver data";
    return nullptr;
  }
  // Returned as a shared pointer, so the world stays alive for the caller even if the solver
  // replaces its output in the meantime.
  return output->creature;
}

// Shows the world's cached range on the cache transform, (0, -1) when empty.
void showCachedRange(const MObject& solver, const Orvane::Creature& creature) {
  auto [first, last] = creature.getCacheTimeRange();
  // A bound that is NaN stands for an empty cache. The pair 0 and -1 takes its place because an
  // end before the start cannot be mistaken for cached frames.
  if (std::isnan(first) || std::isnan(last)) std::tie(first, last) = std::make_pair(0.0, -1.0);
  setCachedFrameRange(solver, first, last);
}

// Re-evaluates the solver's output once Maya is idle. The full path names
// this solver even when another one shares its short name.
void dirtySolvedOnIdle(const MObject& solver) {
  const MString path = MFnDagNode(solver).fullPathName();
  MGlobal::executeCommandOnIdle("dgdirty " + path + ".oSolved", false);
}
}  // namespace

// Acts on the world directly and not through the modifier, so there is nothing here for an undo to
// take back. A cache that is already empty counts as success and leaves the plugs and the output
// as they are.
MStatus clearCache(const MObject& solver, double timeStart, double timeEnd, double tolerance) {
  const std::shared_ptr<Orvane::Creature> creature = cacheWorld(solver, CacheAction::Clear);
  if (!creature) return MStatus::kFailure;
  if (creature->isCacheEmpty()) {
    QINFO << "Cache already clear";
    return MStatus::kSuccess;
  }
  creature->clearCache(timeStart, timeEnd, tolerance);
  QINFO << fmt::format("Cache cleared. Cleared frame range {}:{}", timeStart, timeEnd);
  qSolver* node = asSolverNode(solver);
  if (!node) {
    QERR << "could not access solver node as plugin node type";
    return MStatus::kFailure;
  }
  // Follows the change to the world and precedes the dirtying of oSolved, so the evaluation that
  // comes next already meets the invalidated builder.
  node->invalidateCreatureBuilder();
  showCachedRange(solver, *creature);
  dirtySolvedOnIdle(solver);
  return MStatus::kSuccess;
}

MStatus saveCache(const MObject& solver, const std::string& fileName, double timeStart, double timeEnd,
                  double tolerance) {
  const std::shared_ptr<Orvane::Creature> creature = cacheWorld(solver, CacheAction::Save);
  if (!creature) return MStatus::kFailure;
  const double inf = std::numeric_limits<double>::infinity();
  // Starts as infinity and is filled by saveCache with the frames it wrote. Finite bounds
  // afterwards mean that something was saved; if they are still infinite, no cached frame lay in
  // the requested range, which gives a warning but still a success.
  std::pair<double, double> range(inf, inf);
  const int code = creature->saveCache(fileName, range, timeStart, timeEnd, tolerance) ? 1 : 0;
  if (code != 0) {
    QERR << "Failed to save the cache to " << fileName << ". Error code " << code;
    return MStatus::kFailure;
  }
  if (std::isfinite(range.first) && std::isfinite(range.second))
    QINFO << "Cache saved to " << fileName << ". Saved frame range " << range.first << ":" << range.second;
  else
    QWARN << "Cache saved to " << fileName << ", but nothing was written. No cached frames in range";
  return MStatus::kSuccess;
}

MStatus loadCache(const MObject& solver, const std::string& fileName, double timeStart, double timeEnd,
                  double tolerance) {
  const std::shared_ptr<Orvane::Creature> creature = cacheWorld(solver, CacheAction::Load);
  if (!creature) return MStatus::kFailure;
  std::set<double> times;
  // Zero means success here; other values are error codes and go into the log.
  const int code = creature->loadCache(fileName, times, timeStart, timeEnd, tolerance);
  if (code != 0) {
    QERR << "Failed to load the cache from " << fileName << ". Error code " << code;
    return MStatus::kFailure;
  }
  // Asks the world for its whole range after the load, which also covers frames that were cached
  // before and can be wider than the range requested. The log line and the cache transform both
  // show this range.
  const auto [first, last] = creature->getCacheTimeRange();
  QINFO << fmt::format("Cache loaded from {}. Cached frame range is now {}:{}", fileName, first, last);
  showCachedRange(solver, *creature);
  dirtySolvedOnIdle(solver);
  return MStatus::kSuccess;
}

// ---------------------------------------------------------------------------
// Free array indices, the rig-editing building blocks, body creation and
// body removal.

namespace {

// Gives one past the largest index in use, so gaps left by removed elements are not filled again:
// with elements 0, 1 and 4 the answer is 5. Failure is -1, which is why callers test for a
// negative index before they cast it to unsigned.
int nextIndexOf(const MObject& node, const char* plugName, MStatus* status) {
  MStatus s;
  MPlug plug = namedPlug(node, plugName, &s);
  if (!s) {
    rigError(std::string("Cannot find ") + plugName + " plug");
    finish(status, MStatus::kFailure);
    return -1;
  }
  const int largest = qMaya::getMaxArrayIndex(plug, &s);
  if (!s) {
    rigError("Error finding array attribute indices");
    finish(status, MStatus::kFailure);
    return -1;
  }
  finish(status, MStatus::kSuccess);
  return largest + 1;
}

MString plugName(const MPlug& plug) { return plug.name(); }
}  // namespace

// The type is checked first because the cars have a plug called iGeo as well, but a single one; an
// array of them exists on the solver and the embedder.
int nextGeoIndex(const MObject& node, MStatus* status) {
  if (!objectIs(node, isSolverNode) && !objectIs(node, isEmbedderNode)) {
    rigError("Error: expected solver or embedder node");
    finish(status, MStatus::kFailure);
    return -1;
  }
  return nextIndexOf(node, "iGeo", status);
}

int nextMuscleIndex(const MObject& solver, MStatus* status) {
  if (!objectIs(solver, isSolverNode)) {
    rigError("Error: expected solver node");
    finish(status, MStatus::kFailure);
    return -1;
  }
  return nextIndexOf(solver, "iMuscle", status);
}

// Locks weightList and envelope so that the material made together with a body keeps covering the
// whole of it. addMaterials does not call this, so the weights of materials added later stay open
// for painting.
MStatus lockMaterialWeights(const MObject& material, MDGModifier& modifier) {
  MStatus s;
  const MPlug weights = namedPlug(material, "weightList", &s);
  if (!s) return fail("getting weightList plug on material node");
  if (!qMaya::lockPlug(weights, modifier)) return fail("locking new material node weightList");
  const MPlug envelope = namedPlug(material, "envelope", &s);
  if (!s) return fail("getting envelope plug on material node");
  if (!qMaya::lockPlug(envelope, modifier)) return fail("locking new material node envelope");
  return MStatus::kSuccess;
}

// A surface with a boundary is open and encloses no volume, so the plug is set to false and
// locked. For a closed surface it is unlocked and its value left alone: a body that goes from an
// open mesh to a closed one keeps false until someone changes it. Cloth is skipped with success.
MStatus setCollisionVolume(bool hasBoundary, const MObject& body, MDGModifier& modifier) {
  if (objectIs(body, isClothNode)) return MStatus::kSuccess;
  if (!objectIs(body, isBoneNode) && !objectIs(body, isTissueNode))
    return fail("object is of unknown type - neither tissue, bone, or cloth");
  MStatus s;
  const MPlug plug = namedPlug(body, "collisionVolume", &s);
  if (!s) return fail("getting collision-volume plug");
  // The value is queued before the lock below, since a locked plug would refuse it.
  if (hasBoundary && !qMaya::newPlugValueBool(plug, false, modifier)) return fail("setting collision-volume plug");
  if (!qMaya::setPlugLock(plug, hasBoundary, modifier)) return fail("setting collision-volume plug lock status");
  return MStatus::kSuccess;
}

// Decides from the given mesh, which need not be the body's own shape: addCollisionMesh passes the
// collision mesh and removeCollisionMeshes goes back to the tissue's. Object space is enough,
// because whether a surface is closed does not depend on where it stands.
MStatus updateCollisionVolume(const MFnMesh& mesh, const MObject& body, MDGModifier& modifier) {
  MStatus s;
  // Called for its status alone, which tells whether the function set really holds a mesh.
  mesh.numVertices(&s);
  if (!s) return MStatus::kInvalidParameter;
  qMaya::Points points;
  qMaya::Triangles triangles;
  if (!qMaya::extractMeshVectors(mesh, MSpace::kObject, points, triangles)) return fail("failure reading mesh");
  return setCollisionVolume(Orvane::hasBoundary(Orvane::TriMeshView(points, triangles)), body, modifier);
}

// World space needs a function set made from a DAG path, so that the transform is included. If the
// points cannot be read, the result is 1.0 with a failed status.
double defaultTetSize(const MFnMesh& mesh, MStatus* status) {
  MPointArray points;
  const MStatus s = mesh.getPoints(points, MSpace::kWorld);
  if (!s) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", "reading points from mesh");
    qMaya::setStatus(status, s);
    return 1.0;
  }
  MBoundingBox box;
  for (unsigned int i = 0; i < points.length(); ++i) box.expand(points[i]);
  qMaya::setStatus(status, MStatus::kSuccess);
  if (points.length() == 0) return 1e-4;
  // The longest side of the box divided by 3.5, but at least 1e-4: a mesh of 7 by 3.5 by 2 gives 7
  // / 3.5 = 2, and one shrunk to a point gives 1e-4 instead of a size of zero.
  return std::max(std::max(std::max(box.width(), box.height()), box.depth()) / 3.5, 1e-4);
}

// ---- the mesher nodes' wiring

namespace {

/// Queues each (attribute, value) in order; the first failure logs its message.
struct PlugValue {
  // Points to a node class's static attribute handle, so an entry stays usable as long as the
  // plug-in's node classes do.
  const MObject* attribute;
  enum { kBool, kInt, kDouble } kind;
  // Carries all three kinds: a bool travels as 1.0 or 0.0 and is compared with 0.0, an int is cast
  // back when it is queued. A double holds a 32-bit int exactly, so nothing is lost on the way.
  double value;
  const char* message;
};
MStatus queuePlugValues(const MObject& node, MDGModifier& modifier, std::initializer_list<PlugValue> values) {
  for (const PlugValue& v : values) {
    // Built from the attribute handle and not by name, so this works only where the mesher classes
    // have set up their attributes, unlike the lookups by name used for the rig nodes.
    const MPlug plug(node, *v.attribute);
    MStatus s;
    switch (v.kind) {
      case PlugValue::kBool: s = qMaya::newPlugValueBool(plug, v.value != 0.0, modifier); break;
      case PlugValue::kInt: s = qMaya::newPlugValueInt(plug, static_cast<int>(v.value), modifier); break;
      case PlugValue::kDouble: s = qMaya::newPlugValueDouble(plug, v.value, modifier); break;
    }
    // Values queued before the failing one stay in the modifier; the caller has to undo them.
    if (!s) return fail(v.message);
  }
  return MStatus::kSuccess;
}

// Holds what differs between the two mesher commands, so createMesherNodes can do the wiring for
// both. The reference members bind to the node classes' static ids and attributes, which outlive
// each call.
struct MesherNode {
  const MTypeId& typeId;
  const MObject& iMesh;
  const MObject& oMesh;
  const char* suffix;
  const char* creatingMessage;
  const char* parametersMessage;
};

/// The wiring both mesher commands share; `setParameters` queues the node's
/// settings.
template <typename SetParameters>
MStatus createMesherNodes(const MesherNode& kind, const MDagPathArray& meshes, MDagModifier& modifier,
                          MObjectArray& created, SetParameters setParameters) {
  // Builds one mesher node per mesh: the source's worldMesh goes in, and the output drives the
  // inMesh of a new copy under its own transform. The source keeps its shape. The first failure
  // returns and leaves the nodes made so far in `created` for the undo.
  for (unsigned int i = 0; i < meshes.length(); ++i) {
    MStatus s;
    const MObject node = qMaya::createNodeByTypeId(kind.typeId, modifier, &s);
    if (!s) return fail(kind.creatingMessage);
    created.append(node);
    if (!(s = setParameters(node))) return fail(kind.parametersMessage);
    const MFnMesh mesh(meshes[i], &s);
    if (!s) return fail("getting worldMesh plug");
    const MPlug worldMesh = qMaya::findWorldMeshPlug(mesh, &s);
    if (!s) return fail("getting worldMesh plug");
    if (!(s = modifier.connect(worldMesh, MPlug(node, kind.iMesh))))
      return fail("connecting worldMesh to iMesh plug");
    // A real mesh is needed as the receiver of the output. Its first content is a copy of the
    // source; the link to inMesh at the end of the loop replaces that with the mesher's result.
    const MObject copy = qMaya::copyMeshToNewTransform(mesh, kind.suffix, modifier, &s);
    if (!s) return fail("creating copy of mesh");
    if (!(s = qMaya::selectObject(copy, modifier))) {
      QERR << "Error executing 'select' command on new mesh.";
      return s;
    }
    const MObject transform = MFnDagNode(copy).parent(0, &s);
    if (!s) return fail("finding parent transform of new mesh");
    // The transform is recorded and not the mesh below it, since deleting the transform takes its
    // shape along.
    created.append(transform);
    if (!(s = qMaya::connectAttributeToNamedPlug(node, kind.oMesh, copy, "inMesh", modifier)))
      return fail("connecting oMesh plug to inMesh");
  }
  return MStatus::kSuccess;
}
}  // namespace

MStatus setDelaunayTetMeshParameters(const MObject& node, MDGModifier& modifier, bool recompute,
                                     double refinementQuality, bool limitMaxTime, double maxTimeSeconds) {
  using V = PlugValue;
  return queuePlugValues(node, modifier,
                         {{&qDelaunayTetMesh::ab_recompute, V::kBool, recompute ? 1.0 : 0.0, "setting recompute plug"},
                          {&qDelaunayTetMesh::ad_refinementQuality, V::kDouble, refinementQuality,
                           "setting refinementQuality plug"},
                          {&qDelaunayTetMesh::ab_limitMaxTime, V::kBool, limitMaxTime ? 1.0 : 0.0,
                           "setting limitMaxTime plug"},
                          {&qDelaunayTetMesh::ad_maxTimeSeconds, V::kDouble, maxTimeSeconds,
                           "setting maxTimeSeconds plug"}});
}

MStatus createDelaunayTetMesh(const MDagPathArray& meshes, MDagModifier& modifier, MObjectArray& created,
                              double refinementQuality, bool limitMaxTime, double maxTimeSeconds) {
  const MesherNode kind{qDelaunayTetMesh::kTypeId, qDelaunayTetMesh::am_iMesh, qDelaunayTetMesh::am_oMesh,
                        "_tetMesh", "creating qDelaunayTetMesh node", "setting parameters of qDelaunayTetMesh node"};
  // The lambda captures the settings, so the shared wiring need not know them. A new node starts
  // with recompute off.
  return createMesherNodes(kind, meshes, modifier, created, [&](const MObject& node) {
    return setDelaunayTetMeshParameters(node, modifier, false, refinementQuality, limitMaxTime, maxTimeSeconds);
  });
}

MStatus setIsoMeshParameters(const MObject& node, MDGModifier& modifier, bool recompute, double isosurfaceValue,
                             double triangleSize, int resolution, int precision, int inputGeometry,
                             bool produceManifoldMesh, bool limitMaxIterations, int maxIterations, bool limitMaxTime,
                             double maxTimeSeconds) {
  using V = PlugValue;
  return queuePlugValues(
      node, modifier,
      {{&qIsoMesh::ab_recompute, V::kBool, recompute ? 1.0 : 0.0, "setting recompute plug"},
       {&qIsoMesh::ad_isosurfaceValue, V::kDouble, isosurfaceValue, "setting isosurfaceValue plug"},
       {&qIsoMesh::ad_triangleSize, V::kDouble, triangleSize, "setting triangleSize plug"},
       {&qIsoMesh::ai_resolution, V::kInt, static_cast<double>(resolution), "setting resolution plug"},
       {&qIsoMesh::ae_precision, V::kInt, static_cast<double>(precision), "setting precision plug"},
       {&qIsoMesh::ae_inputGeometry, V::kInt, static_cast<double>(inputGeometry), "setting input geometry plug"},
       {&qIsoMesh::ab_produceManifoldMesh, V::kBool, produceManifoldMesh ? 1.0 : 0.0,
        "setting produceManifoldMesh plug"},
       {&qIsoMesh::ab_limitMaxIterations, V::kBool, limitMaxIterations ? 1.0 : 0.0,
        "setting limitMaxIterations plug"},
       {&qIsoMesh::ai_maxIterations, V::kInt, static_cast<double>(maxIterations), "setting maxIterations plug"},
       {&qIsoMesh::ab_limitMaxTime, V::kBool, limitMaxTime ? 1.0 : 0.0, "setting limitMaxTime plug"},
       {&qIsoMesh::ad_maxTimeSeconds, V::kDouble, maxTimeSeconds, "setting maxTimeSeconds plug"}});
}

MStatus createIsoMesh(const MDagPathArray& meshes, MDagModifier& modifier, MObjectArray& created,
                      double isosurfaceValue, double triangleSize, int resolution, int precision, int inputGeometry,
                      bool produceManifoldMesh, bool limitMaxIterations, int maxIterations, bool limitMaxTime,
                      double maxTimeSeconds) {
  const MesherNode kind{qIsoMesh::kTypeId, qIsoMesh::am_iMesh, qIsoMesh::am_oMesh, "_isoMesh",
                        "creating qIsoMesh node", "setting parameters on new qIsoMesh node"};
  return createMesherNodes(kind, meshes, modifier, created, [&](const MObject& node) {
    return setIsoMeshParameters(node, modifier, false, isosurfaceValue, triangleSize, resolution, precision,
                                inputGeometry, produceManifoldMesh, limitMaxIterations, maxIterations, limitMaxTime,
                                maxTimeSeconds);
  });
}

namespace {
/// In the scene under its own name: neither deleted nor still waiting on a
/// modifier that never ran.
bool isInScene(const MObject& node) {
  // A valid handle is not enough, so the name test below has to agree as well.
  if (!MObjectHandle(node).isValid()) return false;
  MStatus s;
  // A DAG node is looked up by its full path, because short names may occur more than once in the
  // hierarchy; other nodes have names that are unique.
  const MString name =
      node.hasFn(MFn::kDagNode) ? MFnDagNode(node).fullPathName(&s) : MFnDependencyNode(node).name(&s);
  if (!s || name.length() == 0) return false;
  // The lookup has to return this very node. A different node that meanwhile carries the same name
  // therefore does not count, and the caller does not delete by mistake something it did not
  // create.
  return qMaya::getNodeByName(name) == node;
}
}  // namespace

// The modifier is undone first and a second modifier deletes what is left. If the undo itself
// fails, nothing is deleted and the list is kept as it was.
MStatus undoCreatedNodes(MDGModifier& modifier, MObjectArray& created) {
  if (!modifier.undoIt()) {
    QERR << "could not undo graph actions";
    return MStatus::kFailure;
  }
  // Undoing the modifier took back the nodes it made; delete only what it left.
  MDGModifier deletions;
  for (unsigned int i = 0; i < created.length(); ++i) {
    if (!isInScene(created[i])) continue;
    if (!deletions.deleteNode(created[i])) {
      QERR << "could delete node " << MFnDependencyNode(created[i]).name();
      return MStatus::kFailure;
    }
  }
  const MStatus s = deletions.doIt();
  // Emptied before the status is looked at: after the deletions have been tried, the handles are
  // of no more use to the caller, whatever the outcome.
  created.clear();
  if (!s) {
    QERR << "could delete nodes";
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

// Formats in two passes: the first vsnprintf has no buffer and only measures, the second writes. A
// va_list is used up by a pass, so the copy for the second one is taken before the first begins.
// Both lists need their own va_end.
MString formatHelpText(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The measured length leaves out the terminating zero, hence the extra byte: text of 3
  // characters gets 4. A length of zero or a negative one, which signals an encoding error, leaves
  // a single zero byte and so an empty string.
  std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return MString(text.data());
}

// Makes the shape follow the body that the train describes. The shape may be the body's own mesh,
// its collision mesh or a free one. The refusals at the top come before the first queued change,
// so a refused call leaves the modifier as it was. The body must be connected to a solver and have
// a tet node or be cloth.
MStatus addShapeToEmbedder(const NodeTrain& train, const MFnDagNode& shape, const MObject& embedder,
                           MDGModifier& modifier) {
  if (!qMaya::hasObject(shape)) return MStatus::kInvalidParameter;
  if (!train.hasShape()) return fail("When embedding shape, input shape is null");
  if (!train.hasGeoNode()) return fail("When embedding shape, input geo is null");
  if (!train.hasTet() && !train.hasCloth()) return fail("When embedding shape, cannot embed object without a tet mesh");
  if (!train.hasSolver()) return fail("When embedding shape, input solver is null");
  if (embedder.isNull()) return fail("embedder must not be null when calling addShapeToEmbedder");
  MFnDependencyNode embedderFn(embedder);
  if (!isEmbedderNode(embedderFn)) return fail("given embedder object is not actually an embedder");
  if (qMaya::isNodeReferenced(shape)) return fail("Cannot embed a referenced shape.");
  MObject set;
  if (isShapeInEmbedderSet(shape, embedderFn, set)) {
    // isShapeInEmbedderSet also answers true when it could not read the set, so this warning can
    // stand for a failed lookup too; the finder's own error line then comes before it.
    rigWarning(std::string("Shape ") + shape.fullPathName().asChar() +
                              " is already embedded - not re-embedding");
    return MStatus::kInvalidParameter;
  }
  MStatus s;
  const MPlug envelope = qMaya::findPlugByName(embedderFn, "envelope", &s);
  if (!s) return fail("Could not find envelope plug on Embedder.");
  // The embedder is switched off while its membership changes: in the doIt below, the new shape is
  // already bound but has no iGeo link yet. The old value is kept and restored at the end, so an
  // envelope the user had set to 0.3 returns to 0.3 and not to 1.
  const float previous = envelope.asFloat(&s);
  if (!s) return fail("Could not read envelope plug value from Embedder.");
  if (!qMaya::newPlugValueFloat(envelope, 0.0f, modifier)) return fail("Failed to disable embedder before adding new shape.");
  if (!qMaya::addShapeToDeformer(shape, embedderFn, modifier)) return fail("Failed to add shape to embedder deformer");
  // Run now because the shape gets its index in the deformer only when it is really bound, and
  // indexForOutputShape asks for it next.
  if (!modifier.doIt()) return fail("Could not add shape to embedder deformer");
  MFnGeometryFilter filter(embedder, &s);
  if (!s) return fail("Could not construct MFnGeometryFilter from embedder");
  const unsigned int index = filter.indexForOutputShape(shape.object(), &s);
  if (!s) return fail("Could not get indexForOutputShape");
  MFnDependencyNode geoFn(train.geoNode());
  const MPlug geoOut = findOGeoPlug(geoFn, &s);
  if (!s) return fail("Failed to find oGeo plug on GeoNode!");
  const MPlug embedderIn = findIGeoPlug(embedderFn, &s);
  if (!s) return fail("Failed to find iGeo plug on Embedder!");
  // The iGeo element takes the same index as the deformed geometry: the shape at output 2 reads
  // its body from iGeo[2]. shapePathsOfGeoNode and removeShapeFromEmbedder go from one to the
  // other by this index, so the two must stay equal.
  const MPlug element = embedderIn.elementByLogicalIndex(index, &s);
  if (!s) return fail("Failed to find element of Embedder iGeo array");
  // The source is the geo node's own oGeo and not the tail's. removeShapeFromEmbedder checks that
  // a geo node stands at the other end.
  if (!modifier.connect(geoOut, element)) return fail("Failed to connect iGeo plug of Embedder.");
  if (!qMaya::newPlugValueFloat(envelope, previous, modifier))
    return fail("Failed to re-enable embedder after adding new shape.");
  return MStatus::kSuccess;
}

namespace {
// These numbers are written to the geo node's mode plug by addBody and read back through
// geoNodeMode, so they have to match the values documented there.
const int kTissue = 0, kBone = 1, kCloth = 2;

MStatus connectPlugs(const MPlug& source, const MPlug& destination, MDGModifier& modifier) {
  if (!modifier.connect(source, destination))
    return fail(std::string("connecting attributes ") + plugName(source).asChar() + " " +
              plugName(destination).asChar());
  return MStatus::kSuccess;
}

/// A new body node of `type` spliced in after the geo node.
MStatus addBodyCar(NodeTrain& train, const MTypeId& type, MDGModifier& modifier, MObjectArray& created,
                   const char* creating, const char* adding, const char* inserting, MObject& node) {
  // The car has to be in the graph before it is spliced in, hence the doIt between creation and
  // insertNode. It is recorded right after that run, so a failing splice still leaves it known to
  // the undo.
  MStatus s;
  node = qMaya::createNodeByTypeId(type, modifier, &s);
  if (!s) return fail(creating);
  if (!modifier.doIt()) return fail(adding);
  created.append(node);
  if (!train.insertNode(node, train.geoNode(), modifier)) return fail(inserting);
  return MStatus::kSuccess;
}

/// A material behind the tail, its weights locked and the other kind's
/// attributes hidden.
MStatus addBodyMaterial(NodeTrain& train, const MFnDagNode& shape, bool tissue, MDGModifier& modifier,
                        MObjectArray& created) {
  MStatus s;
  const MObject tail = train.tail();
  const MObject material = insertDeformerAfterTail(tail, shape, materialNodeTypeId(), modifier, created, &s);
  if (!s) return fail("creating new material node");
  if (!train.insertNode(material, tail, modifier)) return fail("adding new material node");
  if (!(s = lockMaterialWeights(material, modifier))) return s;
  // Only the status matters: it confirms that the plug-in object behind the node is a qMaterial
  // before the static functions work on it.
  asMaterialNode(material, &s);
  if (!s) return fail("casting node to qMaterial");
  return tissue ? qMaterial::hideClothAttributes(material) : qMaterial::hideTissueAttributes(material);
}

/// One body for the shape; `made` is false when the shape was skipped.
MStatus addBody(int kind, const MDagPath& path, const SolverNodes& solver, int& index, MDGModifier& modifier,
                MObjectArray& created, bool& made) {
  // Three outcomes: a body was made, the shape was skipped (kSuccess with `made` false and the
  // index unchanged), or a failure that ends the whole command. All tests that can skip a shape
  // come before the first node is created, so a skipped mesh leaves nothing behind.
  made = false;
  MStatus s;
  const MString fullPath = path.fullPathName(&s);
  if (!s) return fail("Failed to get fullPathName of shapeNode.");
  const std::string P = fullPath.asChar();
  const MObject shapeNode = path.node(&s);
  if (!s) return fail("failure getting node from path " + P);
  MFnDependencyNode shapeDep(shapeNode);
  // Solvers and caches may be part of the selection because findSolver uses them to choose the
  // solver. They are passed over without a warning.
  if (isSolverNode(shapeDep) || isCacheNode(shapeDep)) return MStatus::kSuccess;
  MFnDagNode shape(path, &s);
  if (!s || !path.hasFn(MFn::kMesh)) {
    rigWarning("shape (" + P + ") is not a mesh - skipping this shape");
    return MStatus::kSuccess;
  }
  if (qMaya::isNodeReferenced(shape)) {
    rigWarning("shape (" + P + ") is referenced, which is not supported - skipping this mesh");
    return MStatus::kSuccess;
  }
  if (isCollisionMesh(shapeDep)) {
    rigWarning("shape (" + P + ") is already a collision mesh - skipping this mesh");
    return MStatus::kSuccess;
  }
  NodeTrain train = NodeTrain::fromShape(path, &s);
  if (!s) return fail("detected while initializing node train");
  // A geo node marks a shape that is already simulated. The train also has to be empty for
  // addGeoNode further down, which accepts no other.
  if (train.hasGeoNode()) {
    rigWarning("shape (" + P + ") is already a simulation object - skipping this mesh");
    return MStatus::kSuccess;
  }
  path.inclusiveMatrix(&s);
  if (!s) return fail("Could not read the inclusive matrix");
  {
    // Checks that the solver can deliver its parameters before anything is built for the shape.
    // The value itself is not used; the inner block ends the life of its holder at once.
    MFnPluginData data;
    const MPlug params = namedPlug(solver.solver, "iSolverParams", &s);
    MPxData* value = s ? qMaya::getPluginData(params, data, &s) : nullptr;
    if (!s || !dynamic_cast<qSolverParamsData*>(value)) return fail("accessing qSolverParamsData from iSolverParams plug");
  }
  MFnMesh mesh(path, &s);
  Orvane::TriMeshData triangles;
  // Read in world space, so the checks below judge the mesh as it stands in the scene, with the
  // scale and placement of its transforms.
  if (!s || !qMaya::extractTriMesh(mesh, MSpace::kWorld, triangles)) return fail("failure reading mesh " + P);
  // Worked out once from the triangles already at hand and used later to set collisionVolume on
  // the tissue or bone.
  const bool hasBoundary = Orvane::hasBoundary(triangles.view());
  const bool passed = kind == kTissue  ? qMeshCheckCmd::checkTissueMesh(triangles.view(), fullPath)
                      : kind == kBone ? qMeshCheckCmd::checkBoneMesh(triangles.view(), fullPath)
                                      : qMeshCheckCmd::checkClothMesh(triangles.view(), fullPath);
  // A mesh that fails its check is skipped with a warning, so the other selected meshes still get
  // their bodies.
  if (!passed) {
    rigWarning("Skipping mesh " + P);
    return MStatus::kSuccess;
  }

  // The geo node.
  const MObject geo = qMaya::createNodeByTypeId(qGeoNode::kTypeId, modifier, &s);
  if (!s) return fail("creating GeoNode");
  if (!modifier.doIt()) return fail("adding GeoNode to the scene");
  created.append(geo);
  MFnDependencyNode geoFn(geo);
  MPxNode* user = MFnDependencyNode(solver.solver).userNode(&s);
  if (!s || !user) return fail("accessing plugin node");
  auto* solverNode = dynamic_cast<qSolver*>(user);
  if (!solverNode) return fail("converting to plugin node");
  int high = 0, low = 0;
  // The solver hands out a number for each body, and it is stored as two ints, high and low half,
  // on the geo node. The counter moves on at once, whether or not the rest of this function
  // succeeds.
  qMaya::splitHiLo(solverNode->nextUniqueInteger(), high, low);
  if (!qMaya::newPlugValueInt(namedPlug(geo, "IDHi", nullptr), high, modifier)) return fail("setting IDHi plug on qGeoNode");
  if (!qMaya::newPlugValueInt(namedPlug(geo, "IDLo", nullptr), low, modifier)) return fail("setting IDLo plug on qGeoNode");

  const MObject transform = qMaya::getTransform(shape, &s);
  if (!s) return fail("getting shapeTransformNode");
  MFnDependencyNode transformFn(transform);
  const MPlug worldMatrix = qMaya::findWorldMatrixPlug(transformFn, &s);
  if (!s) return fail("getting world matrix plug");
  const MPlug neutralMatrix = namedPlug(geo, "iNeutralMatrix", &s);
  if (!s) return fail(std::string("getting plug iMatrix on node ") + geoFn.name().asChar());
  // This link stays for every kind of body, and the finders rely on it: geoNodesOfTransform
  // follows it forwards and shapeOfGeoNode backwards.
  if (!(s = connectPlugs(worldMatrix, neutralMatrix, modifier))) return s;
  const bool simulated = kind != kBone;
  // The transform of a tissue or cloth is locked, and removeBody unlocks it again. A bone's
  // transform stays free, so it can go on being animated.
  if (simulated && !qMaya::lockTransformChannels(transformFn, modifier))
    return fail(std::string("locking transform of node ") + transformFn.name().asChar());
  const MPlug worldMesh = qMaya::findWorldMeshPlug(shapeDep, &s);
  if (!s) return fail("getting worldMesh plug");
  const MPlug neutralMesh = namedPlug(geo, "iNeutralMesh", &s);
  if (!s) return fail("getting neutral mesh plug");
  if (!(s = connectPlugs(worldMesh, neutralMesh, modifier))) return s;
  // A simulated body keeps a copy of its rest mesh, not a live link.
  if (simulated && !modifier.disconnect(worldMesh, neutralMesh))
    return fail("breaking connection between mesh and geo node");
  if (!qMaya::connectNamedPlugs(solver.solverTransform, "oSolverParams", geo, "iSolverParams", modifier))
    return fail("connecting solverParams attributes");
  // addFibers and addMaterials read this plug to decide which shapes they accept, and addMaterials
  // also to choose the attributes it hides.
  if (!qMaya::newPlugValueInt(namedPlug(geo, "mode", nullptr), kind, modifier)) return fail("setting mode plug on geo node");
  if (!train.addGeoNode(geoFn)) return fail("adding geoNode to node train");

  if (kind == kTissue) {
    // A tissue's train is built front to back: geo node, qTissue, qTetNode, qMaterial. The tissue
    // goes right behind the geo node, the tet node behind the tissue, and the material behind
    // whatever is then the tail.
    MObject tissue;
    if (!(s = addBodyCar(train, qTissue::kTypeId, modifier, created, "creating Tissue node",
                         "adding Tissue node to the scene", "Failed to add new qTissue node", tissue)))
      return s;
    if (!(s = setCollisionVolume(hasBoundary, tissue, modifier))) return s;
    const MObject tet = insertDeformerAfterTail(tissue, shape, qTetNode::kTypeId, modifier, created, &s);
    if (!s) return fail("creating new tet node");
    if (!train.insertNode(tet, tissue, modifier)) return fail("adding new tet node");
    MFnMesh weightsMesh(path, &s);
    if (!s) return fail("finding mesh");
    // Every vertex starts with weight 0 on the tet node, written out explicitly because a deformer
    // weight that was not set counts as 1.
    if (!qMaya::setDeformerWeightsForMesh(MFnDependencyNode(tet), 0, weightsMesh, 0.0, modifier))
      return fail("setting default tet weights");
    // The size comes from the mesh's extent in world space, so a model built ten times larger
    // starts with tets ten times larger.
    const double size = defaultTetSize(weightsMesh, &s);
    if (!s) return fail("computing the default tet mesh size");
    if (!qMaya::newPlugValueDouble(namedPlug(tet, "tetSize", nullptr), size, modifier))
      return fail("Could not set 'tetSize' attribute on new tet node");
    if (!(s = addBodyMaterial(train, shape, true, modifier, created))) return s;
  } else if (kind == kCloth) {
    // Cloth has no tet node: its train is geo node, qCloth, qMaterial. addShapeToEmbedder accepts
    // a train without a tet node for cloth alone.
    MObject cloth;
    if (!(s = addBodyCar(train, qCloth::kTypeId, modifier, created, "creating Cloth node",
                         "adding Cloth node to the scene", "Failed to add new qCloth node", cloth)))
      return s;
    if (!(s = addBodyMaterial(train, shape, false, modifier, created))) return s;
  } else if (!train.hasBone()) {
    MObject bone;
    if (!(s = addBodyCar(train, qBone::kTypeId, modifier, created, "creating Bone node",
                         "adding Bone node to the scene", "creating new bone node", bone)))
      return s;
    // A bone gets neither material nor embedder. It keeps a live link from the shape's worldMesh
    // to animatedMesh, so the animation of the mesh goes on reaching it frame by frame.
    const MPlug animated = namedPlug(bone, "animatedMesh", &s);
    if (!s) return fail("getting animatedMesh plug");
    if (!(s = connectPlugs(worldMesh, animated, modifier))) return s;
    if (!(s = setCollisionVolume(hasBoundary, bone, modifier))) return s;
  }

  // A negative index is refused before the cast, which would turn -1 into a huge element number.
  if (index < 0 || !train.connectToSolver(solver.solver, static_cast<unsigned int>(index), modifier))
    return fail("connecting solver to shape " + P);
  // Moves on only after a body was connected, so skipped shapes leave no gap: with a free index of
  // 3 and the second of three shapes skipped, the bodies get 3 and 4.
  ++index;
  // Comes last because addShapeToEmbedder refuses a train without a solver. Bones are left out,
  // since their shape is animated from outside and not moved by the result of the simulation.
  if (simulated && !addShapeToEmbedder(train, shape, solver.embedder, modifier)) return fail("adding shape to embedder");
  made = true;
  return MStatus::kSuccess;
}
}  // namespace

// Settles the solver first, creating one if the scene has none, and then adds the shapes in the
// order given. A failing shape ends the loop; the nodes made up to then are in `created`. If every
// shape was skipped, the result is kInvalidParameter and not a success.
MStatus addBodies(int kind, const MDagPathArray& shapes, MDGModifier& modifier, MObjectArray& created) {
  if (shapes.length() == 0) return fail("No meshes are selected");
  FindSolverResult result = FindSolverResult::InternalFailure;
  const MObject found = findSolver(shapes, true, &result);
  SolverNodes solver;
  MStatus s;
  if (result == FindSolverResult::NoSolverInScene) {
    // Creating a solver adds DAG nodes, which takes an MDagModifier. With a plain MDGModifier the
    // function works as long as a solver exists, and fails here otherwise.
    auto* dag = dynamic_cast<MDagModifier*>(&modifier);
    if (!dag) return fail("Error creating solver node");
    solver = createSolverWithEmbedder(*dag, created, &s);
    if (!s) return MStatus::kFailure;
  } else if (result == FindSolverResult::Found) {
    solver = solverNodesOfSolver(MFnDagNode(found), &s);
    if (!s) return MStatus::kFailure;
  } else {
    reportFindSolverResult(result);
    return MStatus::kFailure;
  }
  // Read from the graph once and then counted by addBody. The new links may still be waiting in
  // the modifier, so asking the solver again could give the same index twice.
  int index = nextGeoIndex(solver.solver, &s);
  if (!s) return fail("finding index for iGeo array on solver");
  bool any = false;
  for (unsigned int i = 0; i < shapes.length(); ++i) {
    bool made = false;
    if (!(s = addBody(kind, shapes[i], solver, index, modifier, created, made))) return MStatus::kFailure;
    any = any || made;
  }
  return any ? MStatus::kSuccess : MStatus::kInvalidParameter;
}

// kInvalidParameter means that the shape is no body, and removeBodies passes over it; anything
// else that is not a success is a real failure.
MStatus removeBody(const MDagPath& shape, MDGModifier& modifier) {
  MStatus s;
  NodeTrain train = NodeTrain::fromShape(shape, &s);
  if (!s) return fail("while building node train from input shape");
  if (!train.hasGeoNode()) return MStatus::kInvalidParameter;
  MFnDependencyNode geo(train.geoNode());
  // The attachments are reached through the geo node's oGeo, so they are found and deleted before
  // the train is taken apart.
  const MObjectArray attachments = attachmentsOfGeoNode(geo, &s);
  if (!s) return fail("while finding attachments on node");
  if (!qMaya::deleteNodes(attachments, modifier)) return fail("deleting attachments");
  if (!train.removeFromDG(modifier)) return fail("removing node train from Maya DG");
  const MObject transform = qMaya::getTransform(MFnDagNode(shape), &s);
  if (!s) return fail("finding parent transform of given shape");
  // Reverses the lock that addBody put on the transform of tissue and cloth, so the remaining mesh
  // can be moved again.
  if (!qMaya::unlockTransformChannels(MFnDependencyNode(transform), modifier))
    return fail("unlocking transform of given shape");
  return MStatus::kSuccess;
}

// Shapes that are no bodies are skipped, while a real failure stops the loop at that shape. When
// not a single body was removed the result is kInvalidParameter, so a command on the wrong
// selection does not look successful.
MStatus removeBodies(const MDagPathArray& meshes, MDGModifier& modifier) {
  int removed = 0;
  for (unsigned int i = 0; i < meshes.length(); ++i) {
    const MStatus s = removeBody(meshes[i], modifier);
    if (s == MStatus::kInvalidParameter) continue;
    if (!s) return fail(std::string("removing body: ") + meshes[i].fullPathName().asChar());
    ++removed;
  }
  if (removed == 0) {
    rigError("No simulation bodies to remove");
    return MStatus::kInvalidParameter;
  }
  return MStatus::kSuccess;
}

// ---------------------------------------------------------------------------
// Embedding, sub-tissues, collision meshes and mesh replacement.

namespace {
std::string fullPathOf(const MDagPath& path) { return path.fullPathName().asChar(); }

// The shape of a selected path; the path itself when it has none.
MDagPath shapePath(const MDagPath& path) {
  MDagPath shape(path);
  shape.extendToShape();
  return shape;
}

bool isSolverOrCache(const MDagPath& shape) {
  const MFnDependencyNode fn(shape.node());
  return isSolverNode(fn) || isCacheNode(fn);
}
}  // namespace

// The order of selection gives the roles: the first shape is the body, the second the mesh that
// will follow it. Solver and cache shapes are not counted, so they may be selected too, in any
// place.
MStatus embedMeshes(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier) {
  const std::string usage = "embed command requires two objects: tissue, mesh to embed. ";
  MDagPath body, embedded;
  int counted = 0;
  for (unsigned int i = 0; i < meshes.length(); ++i) {
    const MDagPath shape = shapePath(meshes[i]);
    if (isSolverOrCache(shape)) continue;
    // Reached with two shapes already stored, so this is the third one that counts.
    if (counted == 2) return fail(usage + "Too many objects selected");
    (counted++ == 0 ? body : embedded) = shape;
  }
  if (counted < 2) return fail(usage + "Too few objects selected");
  MStatus s;
  const NodeTrain bodyTrain = NodeTrain::fromShape(body, &s);
  if (!s) return fail("exploring connections of given shape node");
  if (!bodyTrain.hasCloth() && !bodyTrain.hasTissue())
    return fail("Cannot embed. *First* selected mesh must be a tissue or a cloth");
  const NodeTrain embeddedTrain = NodeTrain::fromShape(embedded, &s);
  if (!s) return fail("exploring connection of given shape node");
  if (embeddedTrain.hasGeoNode())
    return fail("Cannot embed. *Second* selected mesh (to embed) is not free (GeoNode is present)");
  return addShapeToEmbedder(bodyTrain, MFnDagNode(embedded), nodes.embedder, modifier);
}

// Takes back what addShapeToEmbedder wired. kInvalidParameter means that the shape is not deformed
// by this embedder, or that there is none; the callers treat that as a skip or a warning and not
// as a failure.
MStatus removeShapeFromEmbedder(const MDagPath& shape, const MFnGeometryFilter& embedder, MDGModifier& modifier) {
  if (!qMaya::hasObject(embedder)) return MStatus::kInvalidParameter;
  MStatus s;
  // The shape's index in the deformer is also the index of its iGeo element. It is looked up
  // before the removal is queued, while the shape is still bound.
  const unsigned int index = embedder.indexForOutputShape(shape.node(), &s);
  if (!s) return MStatus::kInvalidParameter;
  const MPlug array = qMaya::findPlugByName(embedder, "iGeo", &s);
  if (!s) return fail("Failed to find iGeo plug array on embedder node");
  const MPlug element = array.elementByLogicalIndex(index, &s);
  if (!s) return fail("Failed to find iGeo plug on embedder node");
  MObject node;
  MPlug source;
  if (!qMaya::getSourceNodeAndPlug(element, node, source))
    return fail("Failed to find source of iGeo plug on embedder node");
  // Both ends are verified before anything is cut: the source has to be a geo node and its plug
  // has to carry geo data.
  if (!isGeoNode(MFnDependencyNode(node))) return fail("Failed to find GeoNode connected to embedder node");
  if (!carriesGeoData(source)) return fail("Failed to find GeoData source to embedder node");
  if (!qMaya::removeShapeFromDeformer(MFnDagNode(shape), embedder, modifier))
    return fail("Failed to remove shape " + fullPathOf(shape) + " from embedder " + embedder.name().asChar());
  if (!modifier.disconnect(source, element))
    return fail(std::string("Failed to disconnect plug ") + source.name().asChar() + " from " +
                      element.name().asChar());
  return MStatus::kSuccess;
}

MStatus removeEmbeddedMeshes(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier) {
  MFnGeometryFilter embedder;
  // Without an embedder the function set stays empty. removeShapeFromEmbedder then gives
  // kInvalidParameter for each shape, and the command ends with the message that nothing was
  // selected.
  if (!nodes.embedder.isNull()) embedder.setObject(nodes.embedder);
  int handled = 0;
  for (unsigned int i = 0; i < meshes.length(); ++i) {
    MDagPath shape(meshes[i]);
    MStatus s = shape.extendToShape();
    const MObject node = s ? shape.node(&s) : MObject();
    if (!s || node.isNull()) return fail("finding node corresponding to given shape path: " + fullPathOf(meshes[i]));
    if (isSolverOrCache(shape)) continue;
    const NodeTrain train = NodeTrain::fromShape(shape, &s);
    // Logged but not fatal: the shape may still be on the embedder, so its removal is tried all
    // the same.
    if (!s) QERR << "finding connections to given shape node: " << fullPathOf(shape);
    MFnDependencyNode shapeFn(node);
    // Bodies and collision meshes leave through their own flags.
    if ((s && train.hasGeoNode()) || isCollisionMesh(shapeFn)) continue;
    s = removeShapeFromEmbedder(shape, embedder, modifier);
    // Not on this embedder, so the shape is passed over and does not count as handled.
    if (s.statusCode() == MStatus::kInvalidParameter) continue;
    if (!s) QERR << "removing shape from embedder";
    ++handled;
  }
  if (handled > 0) return MStatus::kSuccess;
  return fail("No embedded meshes selected", MStatus::kInvalidParameter);
}

namespace {
// Queues the disconnection of the tissue's parent link, if any; the plug goes
// to `link`.
MStatus leaveParentTissue(MDGModifier& modifier, const MDagPath& shape, MObject& tissue, MPlug& link) {
  // Finds the child's tissue and frees its iParentTissue plug. A tissue without a parent is a
  // success and nothing is queued. Both outputs are for connectSubtissue, which links the freed
  // plug to a new parent.
  MStatus s;
  tissue = tissueOfShape(shape, &s);
  if (!s) return s;
  link = qMaya::findPlugByName(MFnDependencyNode(tissue), "iParentTissue", &s);
  if (!s) return s;
  MPlugArray sources;
  link.connectedTo(sources, true, false, &s);
  if (!s) return fail(std::string("failure getting plugs connected to ") + link.name().asChar());
  if (sources.length() > 0 && !modifier.disconnect(sources[0], link))
    return fail(std::string("failure disconnecting plug '") + sources[0].name().asChar() + "' from '" +
                      link.name().asChar() + "'");
  return MStatus::kSuccess;
}
}  // namespace

// A tissue has one parent at a time. The old link is queued for removal before the new one,
// because iParentTissue takes a single source; a tissue thus moves from parent to parent in one
// call.
MStatus connectSubtissue(MDGModifier& modifier, const MObject& parentTissue, const MDagPath& child) {
  MObject tissue;
  MPlug link;
  MStatus s = leaveParentTissue(modifier, child, tissue, link);
  if (!s) return s;
  const MPlug out = qMaya::findPlugByName(MFnDependencyNode(parentTissue), "oChildTissue", &s);
  if (!s || !modifier.connect(out, link))
    return fail(std::string("failure connecting plug '") + out.name().asChar() + "' from '" +
                      link.name().asChar() + "'");
  return MStatus::kSuccess;
}

// Does the leaving half of connectSubtissue and nothing more; the tissue and the plug it finds are
// dropped.
MStatus disconnectSubtissue(MDGModifier& modifier, const MDagPath& shape) {
  MObject tissue;
  MPlug link;
  return leaveParentTissue(modifier, shape, tissue, link);
}

// The first object is the parent, all the others become its children. A child that cannot be
// linked is skipped with a warning and does not change the result, which is a failure only if
// there are fewer than two objects or the first is no tissue.
MStatus addSubtissues(const MDagPathArray& meshes, MDGModifier& modifier) {
  if (meshes.length() < 2) return fail("Not enough objects selected. Expected a multiple tissues");
  MStatus s;
  const MObject parent = tissueOfShape(meshes[0], &s);
  if (!s) return fail("first object must be a tissue");
  for (unsigned int i = 1; i < meshes.length(); ++i)
    if (!connectSubtissue(modifier, parent, meshes[i]))
      QWARN << "skipping object " << fullPathOf(meshes[i]) << " due to an error";
  return MStatus::kSuccess;
}

// Treats each object on its own: one that is no tissue gives a warning, a tissue without a parent
// passes quietly, and the result is kSuccess in both cases.
MStatus removeSubtissues(const MDagPathArray& meshes, MDGModifier& modifier) {
  for (unsigned int i = 0; i < meshes.length(); ++i)
    if (!disconnectSubtissue(modifier, meshes[i]))
      QWARN << "skipping object " << fullPathOf(meshes[i]) << " due to an error";
  return MStatus::kSuccess;
}

// The tissue comes first in the selection and the mesh second. The tissue gets a copy of the mesh,
// a message link that remembers which mesh it came from, and the mesh itself is embedded so that
// it follows the tissue.
MStatus addCollisionMesh(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier) {
  if (meshes.length() > 2) return fail("Too many objects selected. Expected a tissue and a mesh");
  if (meshes.length() < 2) return fail("Not enough objects selected. Expected a tissue and a mesh");
  MStatus s;
  const NodeTrain train = NodeTrain::fromShape(meshes[0], &s);
  if (!s)
    return fail(
        "getting orvane nodes on first selected object. First selected object should be the tissue mesh");
  if (!train.hasTissue()) return fail("First selected object must be a tissue");
  const MDagPath collision = shapePath(meshes[1]);
  const MFnMesh mesh(collision, &s);
  if (!s) return fail("Selected collision mesh must be of mesh type");
  const MFnDagNode collisionFn(collision);
  if (qMaya::isNodeReferenced(collisionFn)) return fail("Cannot use a referenced shape as a collision mesh.");
  // From now on the tissue collides with this mesh, so its boundary decides about collisionVolume
  // and not that of the tissue's own shape. removeCollisionMeshes reverses this.
  if (!(s = updateCollisionVolume(mesh, train.body(), modifier))) return s;
  const MPlug worldMesh = qMaya::findWorldMeshPlug(collisionFn, &s);
  if (!s) return fail("getting worldMesh plug");
  const MFnDependencyNode tissue(train.tissue());
  const MPlug collisionMesh = qMaya::findPlugByName(tissue, "collisionMesh", &s);
  if (!s) return fail("getting collision mesh plug");
  const std::string pair = std::string(worldMesh.name().asChar()) + " " + collisionMesh.name().asChar();
  // Connected and at once disconnected: the tissue keeps a copy, not a live link.
  if (!modifier.connect(worldMesh, collisionMesh)) return fail("connecting attributes " + pair);
  if (!modifier.disconnect(worldMesh, collisionMesh)) return fail("disconnecting attributes " + pair);
  // This link carries no geometry. isCollisionMesh and collisionMeshOfTissue read it to tell which
  // mesh belongs to which tissue, since the geometry link has already been cut.
  if (!qMaya::connectNamedPlugToAttribute(collision.node(), "message", train.tissue(), tissue.attribute("collisionShape"),
                                          modifier))
    return fail("connecting collision mesh message plug");
  if (!addShapeToEmbedder(train, collisionFn, nodes.embedder, modifier))
    return fail("adding collision mesh shape to embedder");
  return MStatus::kSuccess;
}

// Works from either end: for a tissue its train is used directly, and for a collision mesh the
// train is built from the tissue it serves. Objects that are neither are passed over.
MStatus removeCollisionMeshes(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier) {
  MFnGeometryFilter embedder;
  if (!nodes.embedder.isNull()) embedder.setObject(nodes.embedder);
  std::vector<MObject> handled;
  for (unsigned int i = 0; i < meshes.length(); ++i) {
    MStatus s;
    NodeTrain train = NodeTrain::fromShape(meshes[i], &s);
    if (!s) return fail("while exploring connections of shape node");
    if (!train.hasTissue()) {
      MFnDependencyNode shapeFn(shapePath(meshes[i]).node());
      MObject served;
      if (!isCollisionMesh(shapeFn, &served)) continue;
      MFnDependencyNode servedFn(served);
      train = NodeTrain::fromCar(servedFn, &s);
      if (!s) return fail("Failed to build node train from collision mesh tissue node");
    }
    const MObject tissue = train.tissue();
    // A tissue and its collision mesh may both be selected and lead to the same tissue. The
    // changes are still queued, so a second pass would see the old links and queue their removal
    // again.
    if (std::find(handled.begin(), handled.end(), tissue) != handled.end()) continue;
    const MFnDependencyNode tissueFn(tissue);
    const MPlug collisionMesh = qMaya::findPlugByName(tissueFn, "collisionMesh", &s);
    if (!s) return fail("finding collisionMesh plug on tissue node");
    MFnMeshData data;
    const MObject empty = data.create(&s);
    if (!s) return fail("creating default mesh data object");
    // The tissue holds a copy of the mesh and no live link, so cutting connections would not
    // remove it. An empty mesh is written over it instead.
    if (!(s = modifier.newPlugValue(collisionMesh, empty))) return fail("creating default mesh data object", s);
    const char* missing = "Failed to find collision mesh connected to selected tissue node";
    const MPlug collisionShape = qMaya::findPlugByName(tissueFn, "collisionShape", &s);
    if (!s) return fail(missing);
    MObject meshNode;
    MPlug source;
    // A tissue with no mesh linked is passed over with a warning and is not added to `handled`, so
    // it does not make the command a success.
    if (!qMaya::getSourceNodeAndPlug(collisionShape, meshNode, source)) {
      QWARN << missing;
      continue;
    }
    if (!modifier.disconnect(source, collisionShape)) return fail("Failed to disconnect collision mesh message plug");
    MDagPath meshPath;
    if (!MDagPath::getAPathTo(meshNode, meshPath)) return fail("Failed to find DagPath for collision mesh node");
    s = removeShapeFromEmbedder(meshPath, embedder, modifier);
    // The mesh may have been taken off the embedder in some other way, which should not keep the
    // tissue from losing it; the rest of the clean-up goes on.
    if (s.statusCode() == MStatus::kInvalidParameter)
      QWARN << "Unable to remove collision mesh shape from embedder";
    else if (!s)
      return fail("removing collision mesh shape from embedder");
    // With the collision mesh gone, the tissue's own shape decides about collisionVolume again.
    if (!(s = updateCollisionVolume(MFnMesh(train.shape()), train.body(), modifier))) return s;
    handled.push_back(tissue);
  }
  if (!handled.empty()) return MStatus::kSuccess;
  return fail("No collision meshes to remove", MStatus::kInvalidParameter);
}

namespace {
// Queues the MEL and runs the modifier; names pasted into it were checked.
MStatus runMeshMel(const std::string& mel, MDGModifier& modifier) {
  // The modifier runs its queue in order, so whatever the caller had queued before, such as a new
  // collisionVolume, takes effect ahead of this script.
  if (!modifier.commandToExecute(MString(mel.c_str()))) return fail("to schedule mel command");
  if (!modifier.doIt()) return fail("executing mel");
  return MStatus::kSuccess;
}
}  // namespace

// With one object, the body takes its own present mesh as its new rest shape; with two, the second
// mesh replaces the first one's. Three ways follow from that: a single object, a bone with a new
// mesh, and a tissue or cloth with a new mesh.
MStatus changeTissueMesh(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier) {
  const unsigned int count = meshes.length();
  if (count >= 3) return fail("Too many objects selected. Expected a tissue and, optionally, a new mesh");
  if (count == 0) return fail("Changing tissue mesh requires at least 1 selected object (the tissue)");
  MStatus s;
  const NodeTrain train = NodeTrain::fromShape(meshes[0], &s);
  if (!s)
    return fail(
        "getting orvane nodes on first selected object. First selected object should be the tissue or cloth mesh");
  if (!train.hasTissue() && !train.hasCloth() && !train.hasBone())
    return fail("First selected object must be a tissue, cloth or bone");
  const MString geo = MFnDependencyNode(train.geoNode()).name();
  // The last object is the source of the new shape in both cases: index 0 with one object and
  // index 1 with two.
  const MDagPath newPath = shapePath(meshes[count - 1]);
  const MFnMesh newMesh(newPath, &s);
  if (!s) return fail("Selected new mesh must be of mesh type ");
  // The new mesh may be open where the old one was closed, or the other way round, so the plug and
  // its lock are brought in line with it.
  if (!(s = updateCollisionVolume(newMesh, train.body(), modifier))) return s;
  const MString body = shapePath(meshes[0]).fullPathName();
  const MString replacement = newPath.fullPathName();
  if (!qMaya::isMelSafeName(geo) || !qMaya::isMelSafeName(body) || !qMaya::isMelSafeName(replacement))
    return fail("to schedule mel command", MStatus::kInvalidParameter);
  const std::string g = geo.asChar(), n = replacement.asChar();
  // The -f flag replaces a link already on iNeutralMesh. Connecting and at once disconnecting
  // leaves the geo node with a copy of the mesh, as addBody does for a simulated body.
  if (count == 1)
    return runMeshMel(fmt::format("connectAttr -f {1}.outMesh {0}.iNeutralMesh;\n"
                                  "disconnectAttr {1}.outMesh {0}.iNeutralMesh;",
                                  g, n),
                      modifier);
  // A bone's link stays in place: the new mesh goes on driving the shape's inMesh, and through the
  // shape it reaches the bone's animatedMesh.
  if (train.hasBone()) return runMeshMel(fmt::format("connectAttr -f {}.worldMesh[0] {}.inMesh;", n, body.asChar()), modifier);
  if (nodes.embedder.isNull()) return fail("Embedder is null");
  const MFnGeometryFilter embedder(nodes.embedder, &s);
  if (!s) return fail("Could not construct MFnGeometryFilter from embedder");
  const unsigned int index = embedder.indexForOutputShape(shapePath(meshes[0]).node(), &s);
  if (!s) return fail("Could not get indexForOutputShape");
  // The visible shape of a tissue or cloth is the output of its deformers, so new geometry put
  // there would be overwritten. It has to go into the undeformed input shape at the start of the
  // stack.
  const MObject orig = embedder.inputShapeAtIndex(index, &s);
  if (!s || orig.isNull()) return fail("Could not get corresponding inputShape from embedder");
  const MFnDagNode origFn(orig, &s);
  if (!s) return fail("Could not get dag node for tissue's orig shape");
  const MString origPath = origFn.fullPathName();
  if (!qMaya::isMelSafeName(origPath)) return fail("to schedule mel command", MStatus::kInvalidParameter);
  // The temporary copy feeds both the input shape and the geo node's rest mesh. The refresh makes
  // Maya evaluate while the copy still exists; deleting it afterwards removes the links, and the
  // received geometry stays behind as plain values.
  return runMeshMel(fmt::format("\n"
                                "string $ret = `qCopyMesh {1} {2}`;\n"
                                "connectAttr -f ($ret + \".outMesh\") {2}.inMesh;\n"
                                "connectAttr -f ($ret + \".outMesh\") {0}.iNeutralMesh;\n"
                                "refresh;\n"
                                "delete $ret;\n",
                                g, n, origPath.asChar()),
                    modifier);
}

MStatus connectUserTetMesh(const MDagPathArray& meshes, MDagModifier& modifier) {
  if (meshes.length() != 2) return fail("must select two objects: tissue and tet mesh");
  // The tissue reads a copy of the selected tet mesh, so the original can be changed or deleted
  // without an effect on it. A tissue takes one such mesh: to exchange it, detachUserTetMesh has
  // to come first.
  MStatus s;
  const NodeTrain train = NodeTrain::fromShape(meshes[0], &s);
  if (!s) return fail("constructing node train from shape");
  if (!train.hasTet()) return fail("first selected object must be a tissue");
  const MFnMesh tetMesh(shapePath(meshes[1]), &s);
  if (!s) return fail("second selected object must be a tet mesh");
  const MPlug iTet = qMaya::findPlugByName(MFnDependencyNode(train.tet()), "iTet", &s);
  if (!s) return fail("could not read iTet plug on tet node");
  // Refused before the copy, so a failed call leaves no stray mesh behind.
  if (iTet.isDestination()) return fail("tissue already has a user tet mesh");
  const MObject copy = qMaya::copyMeshToNewTransform(tetMesh, "", modifier, &s);
  if (!s) return fail("copying tet mesh failed");
  if (!(s = qMaya::selectObject(copy, modifier))) return fail("Error executing 'select' command on new mesh.", s);
  const MPlug worldMesh = qMaya::findWorldMeshPlug(MFnDependencyNode(copy), &s);
  // This link stays live, so edits to the copy go on reaching the tet node.
  if (!s || !modifier.connect(worldMesh, iTet)) return fail("cannot access plug worldMesh[0] on tet mesh");
  return MStatus::kSuccess;
}

// Cuts the link to iTet and nothing else: the mesh copy made by connectUserTetMesh remains in the
// scene.
MStatus detachUserTetMesh(const MDagPathArray& meshes, MDGModifier& modifier) {
  if (meshes.length() != 1) return fail("must select single tissue");
  MStatus s;
  const NodeTrain train = NodeTrain::fromShape(meshes[0], &s);
  if (!s) return fail("constructing node train from shape");
  if (!train.hasTet()) return fail("selected object must be a tissue");
  const MPlug iTet = qMaya::findPlugByName(MFnDependencyNode(train.tet()), "iTet", &s);
  if (!s) return fail("could not read iTet plug on tet node");
  MPlug source;
  s = qMaya::getSourcePlug(iTet, source);
  // No source is reported as a failure of its own, so the user learns that there was nothing to
  // detach.
  if (s.statusCode() == MStatus::kNotFound) return fail("selected object has no user tet mesh");
  if (!s) return fail("finding input to iTet on tet node");
  if (!modifier.disconnect(source, iTet)) return fail("failed while disconnecting plugs");
  return MStatus::kSuccess;
}

// ---------------------------------------------------------------------------
// Attachments, fibres, lines of action, materials and force fields.

namespace {
// Logs the text at error level where the failure is found and gives kFailure.
#define EDIT_FAILURE(text) (QERR << text, MStatus(MStatus::kFailure))

/// True when the mesh was selected whole (its list is {-1}, or missing).
bool wholeMesh(const std::vector<MIntArray>& vertices, unsigned int mesh) {
  // The order of the tests matters: the index is checked before the list is read and the length
  // before its first entry. {-1} and an empty list mean the whole mesh; {3, 7} means two vertices.
  return mesh >= vertices.size() || vertices[mesh].length() == 0 || vertices[mesh][0] == -1;
}

/// 0.0 on every vertex of the mesh for the deformer's geometry `index`, then
/// 1.0 on the listed ones.
MStatus paintSelectedVertices(const MFnDependencyNode& deformer, unsigned int index, const MFnMesh& mesh,
                              const MIntArray& selected, MDGModifier& modifier, bool* clearFailed = nullptr) {
  // Clearing comes first because a weight that was not set counts as 1; without it the vertices
  // outside the selection would keep full influence. clearFailed tells the caller which of the two
  // steps went wrong, for its message.
  MStatus s = qMaya::setDeformerWeightsForMesh(deformer, index, mesh, 0.0, modifier);
  if (clearFailed) *clearFailed = !s;
  if (!s) return s;
  return qMaya::setDeformerWeightsForVertices(deformer, index, selected, 1.0, modifier);
}

/// The sources of a destination plug (none or one).
MPlugArray sourcesOf(const MPlug& plug) {
  MPlugArray sources;
  plug.connectedTo(sources, true, false);
  return sources;
}
MPlugArray destinationsOf(const MPlug& plug) {
  MPlugArray destinations;
  plug.connectedTo(destinations, false, true);
  return destinations;
}

/// The vertex count of the mesh the first source delivers; 0 without one.
int vertexCountOfSource(const MPlugArray& sources) {
  // Counts the vertices of the mesh that flows into a plug, which may come from another deformer
  // and not from a shape. Missing or unreadable data gives 0, and swapAttachmentInputs then has no
  // weights to read for that side.
  if (sources.length() == 0) return 0;
  MObject data;
  if (!sources[0].getValue(data) || data.isNull()) return 0;
  MStatus s;
  const MFnMesh mesh(data, &s);
  if (!s) return 0;
  const int n = mesh.numVertices(&s);
  return s ? std::max(n, 0) : 0;
}
}  // namespace

// First come the checks on both bodies, which change nothing. Then the node is created and bound
// to both shapes, put in its place in each deformer stack, fed by both geo nodes, painted, given
// an id and connected to the solver. Two runs of the modifier lie in between; what follows the
// second stays queued.
MStatus createAttachment(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices, bool otherComponents,
                         const SolverNodes& solverNodes, MDGModifier& modifier, MObjectArray& created) {
  const unsigned int count = meshes.length();
  if (count != 2) {
    QERR << "Attachments require two orvane objects, but there " << (count < 2 ? "is only" : "are") << " " << count
         << " object" << (count > 1 ? "s" : "") << " selected";
    return MStatus::kFailure;
  }
  if (otherComponents)
    return EDIT_FAILURE("Non-vertex components were selected. This command only permits selecting vertices");

  MStatus s;
  NodeTrain trains[2];
  MString paths[2];
  bool simulated = false;
  for (unsigned int i = 0; i < 2; ++i) {
    trains[i] = NodeTrain::fromShape(meshes[i], &s);
    if (!s) return EDIT_FAILURE("Failed to build node train from selected shape");
    if (!trains[i].hasGeoNode())
      return EDIT_FAILURE(
          "Cannot create attachment. Both selected objects must be orvane objects. You may need to convert Maya "
          "meshes to tissues, cloth or bones");
    // The attachment is read by one solver, so both bodies have to be simulated by it.
    if (!(trains[i].solver() == solverNodes.solver))
      return EDIT_FAILURE("Selected object is attached to different solver than the selected solver");
    paths[i] = meshes[i].fullPathName(&s);
    if (!s) return EDIT_FAILURE("Failed to build node train from selected shape");
    // One simulated side is enough: tissue with bone passes, bone with bone does not, since
    // neither of them could react.
    simulated = simulated || trains[i].hasTissue() || trains[i].hasCloth();
  }
  if (!simulated) return EDIT_FAILURE("Cannot create an attachment between two bones");

  const MObject node = qMaya::createNodeByTypeId(qAttachment::kTypeId, modifier, &s);
  if (!s || node.isNull()) return EDIT_FAILURE("creating qAttachment node");
  if (!modifier.doIt()) return EDIT_FAILURE("adding qAttachment node to the scene");
  const MFnDependencyNode attachment(node);
  // Bound in selection order, so that geometry 0 is the source and 1 the target.
  for (unsigned int i = 0; i < 2; ++i)
    if (!qMaya::addShapeToDeformer(MFnDagNode(meshes[i]), attachment, modifier))
      return EDIT_FAILURE("applying qAttachment");
  // The node must already deform both shapes before reorderDeformers can move it in their stacks,
  // and its name is read only after it is in the graph.
  if (!modifier.doIt()) return EDIT_FAILURE("applying qAttachment deformer to shapes");
  created.append(node);
  const MString name = attachment.name(&s);
  if (!s) return EDIT_FAILURE("applying qAttachment deformer to shapes");

  for (unsigned int i = 0; i < 2; ++i) {
    // The embedder's output is the shape's final one: the attachment goes before it.
    const MObject embedder = trains[i].embedder();
    // Bones are not embedded by addBody, so they have no embedder to stay ahead of and their stack
    // is left as it is.
    if (!embedder.isNull()) {
      const MString embedderName = MFnDependencyNode(embedder).name(&s);
      if (!s || !qMaya::isMelSafeName(embedderName) || !qMaya::isMelSafeName(name) ||
          !qMaya::isMelSafeName(paths[i]))
        return EDIT_FAILURE("reordering deformers");
      // The second deformer named goes in front of the first, so the attachment ends up in front
      // of the embedder.
      if (!modifier.commandToExecute("reorderDeformers " + embedderName + " " + name + " " + paths[i]))
        return EDIT_FAILURE("reordering deformers");
    }
    // The description comes straight from the geo node, not the train's tail.
    const MPlug out = namedPlug(trains[i].geoNode(), "oGeo", &s);
    // Geometry 0 belongs to iGeo1 and geometry 1 to iGeo2, and the weights below use the same
    // numbering. swapAttachmentInputs has to exchange all of these together.
    const MPlug in = s ? qMaya::findPlugByName(attachment, i == 0 ? "iGeo1" : "iGeo2", &s) : MPlug();
    if (!s || !modifier.connect(out, in)) return EDIT_FAILURE("connecting oGeo-to-iGeo plug");
  }

  for (unsigned int g = 0; g < 2; ++g) {
    // Without a vertex selection nothing is painted and the node keeps its default weights, so the
    // whole mesh takes part.
    if (wholeMesh(vertices, g)) continue;
    const MFnMesh mesh(meshes[g], &s);
    if (!s) return EDIT_FAILURE("finding mesh");
    bool clearFailed = false;
    if (!paintSelectedVertices(attachment, g, mesh, vertices[g], modifier, &clearFailed))
      return EDIT_FAILURE((clearFailed ? "setting deformer weights" : "setting selected deformer weights"));
  }

  MPxNode* user = qMaya::getUserNode(MFnDependencyNode(solverNodes.solver), &s);
  if (!s || !user) return EDIT_FAILURE("accessing solver node");
  auto* solver = dynamic_cast<qSolver*>(user);
  if (!solver) return EDIT_FAILURE("converting to plugin node");
  // Advanced at once: an undo does not give the id back.
  int high = 0, low = 0;
  qMaya::splitHiLo(solver->nextUniqueInteger(), high, low);
  const MPlug idPlug = qMaya::findPlugByName(attachment, "uniqueID", &s);
  if (!s) return EDIT_FAILURE("finding uniqueID plug on qAttachment node");
  MFnNumericData numeric;
  const MObject id = numeric.create(MFnNumericData::k2Int, &s);
  if (!s) return EDIT_FAILURE("creating numeric data k2Int");
  // The low half is stored first and the high half second, the reverse of the order in which
  // splitHiLo returns them. Whoever reads the plug has to put the number together accordingly.
  if (!numeric.setData(low, high)) return EDIT_FAILURE("setting value on numeric data");
  if (!modifier.newPlugValue(idPlug, id)) return EDIT_FAILURE("setting value on unique id plug");

  MPlug array = namedPlug(solverNodes.solver, "iAttachment", &s);
  if (!s) return EDIT_FAILURE("Cannot find iAttachment plug");
  // The next element after the largest one in use, as in nextIndexOf. The status is tested before
  // the index is used, so a meaningless sum does no harm.
  const int index = qMaya::getMaxArrayIndex(array, &s) + 1;
  if (!s) return EDIT_FAILURE("getting maximum index of iAttachment array");
  const MPlug element = array.elementByLogicalIndex(static_cast<unsigned int>(index), &s);
  if (!s) return EDIT_FAILURE("Cannot get element " << index << " on solver iAttachment plug");
  const MPlug output = qMaya::findPlugByName(attachment, "oAttachment", &s);
  if (!s || !modifier.connect(output, element)) return EDIT_FAILURE("connecting oAttachment-to-iAttachment plug");
  return MStatus::kSuccess;
}

// Builds on createAttachment and then changes the new node's settings. The requirements are
// stricter: the first object must be a tissue, the second a bone, and both meshes must share one
// topology. They are checked first, so a refused pair creates no node.
MStatus createGoalAttachment(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices,
                             bool otherComponents, const SolverNodes& solverNodes, MDGModifier& modifier,
                             MObjectArray& created) {
  const unsigned int count = meshes.length();
  if (count != 2) {
    QERR << "Goal attachment requires 2 objects, but there " << (count == 1 ? "is" : "are") << " " << count
         << " selected";
    return MStatus::kFailure;
  }
  if (otherComponents)
    return EDIT_FAILURE("Non-vertex components were selected. This command only permits selecting vertices");
  MStatus s;
  const NodeTrain source = NodeTrain::fromShape(meshes[0], &s);
  if (!s) return EDIT_FAILURE("constructing train for goal attachment source");
  const NodeTrain target = NodeTrain::fromShape(meshes[1], &s);
  if (!s) return EDIT_FAILURE("constructing train for goal attachment target");
  if (!source.hasTissue()) return EDIT_FAILURE("First object must be a tissue");
  if (!target.hasBone()) return EDIT_FAILURE("Second object must be a bone");
  if (!qMaya::sameMeshTopology(source.shape(), target.shape()))
    return EDIT_FAILURE("Goal source and target meshes must have same topology");

  s = createAttachment(meshes, vertices, false, solverNodes, modifier, created);
  if (!s) return s;
  // createAttachment appends one node, so the last entry of the list is the new attachment,
  // whatever the caller had recorded before. The type test below guards this assumption.
  const MObject node = created.length() > 0 ? created[created.length() - 1] : MObject::kNullObj;
  if (!objectIs(node, isAttachmentNode)) return EDIT_FAILURE("Expected attachment node, but MObject has wrong type");
  const MFnDependencyNode attachment(node);
  if (!qMaya::newPlugValueBool(qMaya::findPlugByName(attachment, "maintainOffset"), false, modifier))
    return EDIT_FAILURE("setting maintainOffset");
  if (!qMaya::newPlugValueShort(qMaya::findPlugByName(attachment, "correspondence"), 1, modifier))
    return EDIT_FAILURE("setting correspondence style");
  if (!qMaya::newPlugValueShort(qMaya::findPlugByName(attachment, "attachmentMode"), 1, modifier))
    return EDIT_FAILURE("setting attachment mode");
  if (!modifier.renameNode(node, "qGoalAttachment1")) return EDIT_FAILURE("setting name on new attachment node");

  const MFnDependencyNode bone(target.bone());
  const MString boneName = bone.name();
  if (!qMaya::newPlugValueBool(qMaya::findPlugByName(bone, "collisions"), false, modifier))
    return EDIT_FAILURE("setting collisions plug on bone " << boneName);
  const MPlug volume = qMaya::findPlugByName(bone, "collisionVolume", &s);
  if (!s) return EDIT_FAILURE("getting collision volume plug on bone " << boneName);
  const bool locked = volume.isLocked(&s);
  if (!s) return EDIT_FAILURE("getting collision volume lock status on bone " << boneName);
  // A locked plug would refuse the write and need not be changed: setCollisionVolume locks it for
  // open meshes after setting it to false, the value wanted here.
  if (!locked && !qMaya::newPlugValueBool(volume, false, modifier))
    return EDIT_FAILURE("setting collision volume plug on bone " << boneName);

  // One envelope per solver transform, shared by all of its goal attachments.
  const MFnDependencyNode transform(solverNodes.solverTransform);
  const MString transformName = transform.name();
  MObject envelope = transform.attribute("goalEnvelope", &s);
  // kInvalidParameter means that the transform has no such attribute yet. The first goal
  // attachment of a solver adds it, later ones find it and share it; any other error ends the
  // command.
  if (s == MStatus::kInvalidParameter) {
    MFnNumericAttribute fn;
    envelope = fn.create("goalEnvelope", "gEnv", MFnNumericData::kFloat, 1.0, &s);
    // Each step runs only if the one before succeeded, so the single test at the end covers them
    // all.
    if (s) s = fn.setKeyable(true);
    if (s) s = fn.setMin(0.0);
    if (s) s = modifier.addAttribute(solverNodes.solverTransform, envelope);
    // The connection below needs the attribute on the node.
    if (s) s = modifier.doIt();
    if (!s) return EDIT_FAILURE("adding goalEnvelope dynamic attribute to solver transform");
  } else if (!s) {
    return EDIT_FAILURE("finding goalEnvelope attribute on solver transform " << transformName);
  }
  // Drives the deformer's own envelope, so one value on the solver transform fades all goal
  // attachments of that solver together.
  if (!modifier.connect(solverNodes.solverTransform, envelope, node, MPxGeometryFilter::envelope))
    return EDIT_FAILURE("connecting " << transformName << ".goalEnvelope to " << attachment.name() << ".envelope");
  return MStatus::kSuccess;
}

MStatus swapAttachmentInputs(const MObjectArray& nodes, MDGModifier& modifier) {
  // Stays kNotFound until an attachment turns up in the list; nodes of other types are passed over
  // without a message.
  MStatus result = MStatus::kNotFound;
  for (unsigned int n = 0; n < nodes.length(); ++n) {
    if (!objectIs(nodes[n], isAttachmentNode)) continue;
    result = MStatus::kSuccess;
    const MFnDependencyNode attachment(nodes[n]);
    MStatus s;
    // All present links are collected before any change is queued. Exchanging the sides means
    // moving four things together: the iGeo links, the input geometry with its group ids, the
    // output links and the painted weights. If one were left behind, body data, mesh and weights
    // would no longer belong to each other.
    const MPlug in1 = qMaya::findPlugByName(attachment, "iGeo1", &s);
    if (!s) return EDIT_FAILURE("finding iGeo1 plug");
    const MPlugArray sources1 = sourcesOf(in1);
    const MPlug in2 = qMaya::findPlugByName(attachment, "iGeo2", &s);
    if (!s) return EDIT_FAILURE("finding iGeo2 plug");
    const MPlugArray sources2 = sourcesOf(in2);

    const MPlug input = qMaya::findPlug(attachment, MPxGeometryFilter::input, &s);
    if (!s) return EDIT_FAILURE("finding input plug");
    const MPlug input0 = input.elementByLogicalIndex(0, &s);
    if (!s) return EDIT_FAILURE("finding first element of input plug");
    const MPlug input1 = input.elementByLogicalIndex(1, &s);
    if (!s) return EDIT_FAILURE("finding second element of input plug");
    // Child 0 is the input geometry, child 1 its group id.
    const MPlug geometry[2] = {input0.child(0), input1.child(0)};
    const MPlug group[2] = {input0.child(1), input1.child(1)};
    const MPlugArray geometrySources[2] = {sourcesOf(geometry[0]), sourcesOf(geometry[1])};
    const MPlugArray groupSources[2] = {sourcesOf(group[0]), sourcesOf(group[1])};
    // The number of vertices that now arrive at each input. It sets how many weights are read for
    // that side further down.
    const int counts[2] = {vertexCountOfSource(geometrySources[0]), vertexCountOfSource(geometrySources[1])};

    const MPlug output = qMaya::findPlug(attachment, MPxGeometryFilter::outputGeom, &s);
    if (!s) return EDIT_FAILURE("finding outputGeometry plug");
    const MPlug output0 = output.elementByLogicalIndex(0, &s);
    if (!s) return EDIT_FAILURE("finding first element of outputGeometry plug");
    const MPlug output1 = output.elementByLogicalIndex(1, &s);
    if (!s) return EDIT_FAILURE("finding second element of outputGeometry plug");
    const MPlug outputs[2] = {output0, output1};
    const MPlugArray destinations[2] = {destinationsOf(output0), destinationsOf(output1)};

    auto disconnectAll = [&](const MPlugArray& from, const MPlug& to) {
      for (unsigned int i = 0; i < from.length(); ++i)
        if (!modifier.disconnect(from[i], to)) return false;
      return true;
    };
    auto connectAll = [&](const MPlugArray& from, const MPlug& to) {
      for (unsigned int i = 0; i < from.length(); ++i)
        if (!modifier.connect(from[i], to)) return false;
      return true;
    };
    // All old input links are cut before the first new one is made, because each input takes one
    // source and would refuse the other side's link while its own is in place.
    if (!disconnectAll(sources1, in1) || !disconnectAll(sources2, in2)) return EDIT_FAILURE("disconnecting iGeo plugs");
    for (int g = 0; g < 2; ++g)
      if (!disconnectAll(geometrySources[g], geometry[g]) || !disconnectAll(groupSources[g], group[g]))
        return EDIT_FAILURE("disconnecting input geometry plugs");
    // 1 - g is the other side: what fed input 0 goes to input 1 and what fed input 1 goes to input
    // 0, each geometry along with its group id.
    for (int g = 0; g < 2; ++g)
      if (!connectAll(geometrySources[g], geometry[1 - g]) || !connectAll(groupSources[g], group[1 - g]))
        return EDIT_FAILURE("connecting input geometry plugs");
    for (int g = 0; g < 2; ++g)
      for (unsigned int i = 0; i < destinations[g].length(); ++i)
        if (!modifier.disconnect(outputs[g], destinations[g][i])) return EDIT_FAILURE("disconnecting output plugs");
    // The outputs cross over as well, so each mesh still arrives where it did before: a mesh moved
    // from input 0 to input 1 now leaves through output 1, which takes over the old destinations
    // of output 0.
    for (int g = 0; g < 2; ++g)
      for (unsigned int i = 0; i < destinations[1 - g].length(); ++i)
        if (!modifier.connect(outputs[g], destinations[1 - g][i])) return EDIT_FAILURE("connecting output plugs");

    const MPlug list = qMaya::findPlug(attachment, MPxDeformerNode::weightList, &s);
    if (!s) return EDIT_FAILURE("finding weightList plug");
    std::vector<double> weights[2];
    MPlug weightPlugs[2];
    // Both sides are read into memory before any weight is written, so neither side can pick up a
    // value that has already been exchanged.
    for (unsigned int g = 0; g < 2; ++g) {
      const MPlug element = list.elementByLogicalIndex(g, &s);
      if (s) weightPlugs[g] = element.child(MPxDeformerNode::weights, &s);
      if (!s) return EDIT_FAILURE("finding weightList plug");
      weights[g].resize(static_cast<std::size_t>(counts[g]));
      for (int v = 0; v < counts[g]; ++v)
        weights[g][static_cast<std::size_t>(v)] =
            weightPlugs[g].elementByLogicalIndex(static_cast<unsigned int>(v)).asDouble();
    }
    // The weights move with their mesh. With 8 vertices on side 0 and 5 on side 1, side 0 receives
    // 5 weights; its old entries 5 to 7 remain, but no vertex of the mesh now there refers to
    // them.
    for (unsigned int g = 0; g < 2; ++g) {
      const std::vector<double>& from = weights[1 - g];
      for (std::size_t v = 0; v < from.size(); ++v)
        if (!modifier.newPlugValueDouble(weightPlugs[g].elementByLogicalIndex(static_cast<unsigned int>(v)), from[v]))
          return EDIT_FAILURE("setting swapped weights");
    }

    // The iGeo links, cut above, are put back crosswise, so that body data and geometry change
    // sides together.
    if (!connectAll(sources2, in1) || !connectAll(sources1, in2)) return EDIT_FAILURE("connecting iGeo plugs");
  }
  return result;
}

// Adds one fibre node to each selected tissue. Shapes that are no tissue are logged and skipped,
// while other errors end the command. If no fibre was added, the result is kInvalidParameter.
MStatus addFibers(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices, const SolverNodes& solverNodes,
                  MDGModifier& modifier, MObjectArray& created) {
  MStatus s;
  // Read once and counted on by hand, because the links made in the loop may still be waiting in
  // the modifier and would not show up in a second lookup.
  int index = nextMuscleIndex(solverNodes.solver, &s);
  if (!s || index < 0) return EDIT_FAILURE("finding index of iMuscle array plug");
  MPlug muscles = namedPlug(solverNodes.solver, "iMuscle", &s);
  if (!s) return EDIT_FAILURE("finding iMuscle plug on solver");
  bool added = false;
  for (unsigned int m = 0; m < meshes.length(); ++m) {
    const NodeTrain train = NodeTrain::fromShape(meshes[m], &s);
    if (!s) return EDIT_FAILURE("finding downstream geo node of shape");
    const MString path = meshes[m].fullPathName();
    if (!train.hasGeoNode()) {
      QERR << "shape (" << path << ") is not a tissue or cloth - skipping this mesh";
      continue;
    }
    MStatus modeStatus;
    // geoNodeMode runs first and fills modeStatus, which the right-hand side then tests. An
    // unreadable mode is thus skipped like a bone or a cloth.
    if (geoNodeMode(train, &modeStatus) != 0 || !modeStatus) {
      QERR << "shape (" << path << ") is not a tissue - skipping this mesh";
      continue;
    }
    // A new fibre goes behind the last one there is, so the order of creation is the order in the
    // train. The first fibre goes behind the last deformer car, and the tail is the last resort.
    MObject behind = train.lastFiber();
    if (behind.isNull()) behind = train.lastDeformerCar();
    if (behind.isNull()) behind = train.tail();
    if (behind.isNull()) return EDIT_FAILURE("finding deformer nodes downstream of geo node");
    const MFnDagNode shape(meshes[m]);
    const MObject fiber = insertDeformerAfterTail(behind, shape, qFiber::kTypeId, modifier, created, &s);
    if (!s || fiber.isNull()) return EDIT_FAILURE("creating Fiber node");
    const MFnDependencyNode fiberFn(fiber);

    const MFnMesh mesh(meshes[m], &s);
    if (!s) return EDIT_FAILURE("reading mesh data from selected shape");
    const int count = mesh.numVertices(&s);
    if (!s || count < 0) return EDIT_FAILURE("getting number of vertices in selected mesh");
    // Both cases write every weight: 1 throughout for a whole mesh, or 0 with 1 on the selected
    // vertices.
    if (wholeMesh(vertices, m)) {
      if (!qMaya::setDeformerWeightsForMesh(fiberFn, 0, mesh, 1.0, modifier))
        return EDIT_FAILURE("setting deformer weights");
    } else {
      bool clearFailed = false;
      if (!paintSelectedVertices(fiberFn, 0, mesh, vertices[m], modifier, &clearFailed))
        return EDIT_FAILURE((clearFailed ? "setting deformer weights" : "setting selected deformer weights"));
    }

    // The default end points: 0.5 everywhere, 0 and 1 at the two extreme
    // vertices of every connected piece of the surface.
    Orvane::TriMeshData surface;
    const MFnMesh trainMesh(train.shape(), &s);
    if (s) s = qMaya::extractTriMeshObjectSpace(trainMesh, surface);
    if (!s) return EDIT_FAILURE("reading mesh " << MFnDependencyNode(train.shape()).name());
    MDoubleArray ends(static_cast<unsigned int>(count), 0.5);
    for (const auto& [head, tail] : Orvane::findComponentEndpointPairs(surface.view())) {
      // The surface and the vertex count come from two separate reads, so the indices are checked
      // against the size of the array. With 10 vertices and one piece whose ends are 2 and 9,
      // entry 2 becomes 0, entry 9 becomes 1 and the other eight stay at 0.5.
      if (head >= 0 && head < count) ends[static_cast<unsigned int>(head)] = 0.0;
      if (tail >= 0 && tail < count) ends[static_cast<unsigned int>(tail)] = 1.0;
    }
    if (!qMaya::newPlugValueDoubleArray(qMaya::findPlugByName(fiberFn, "endPoints"), ends, modifier))
      return EDIT_FAILURE("setting default endPoints map data");

    const MPlug element = muscles.elementByLogicalIndex(static_cast<unsigned int>(index), &s);
    const MPlug out = s ? qMaya::findPlugByName(fiberFn, "oMuscle", &s) : MPlug();
    if (!s || !modifier.connect(out, element)) return EDIT_FAILURE("connecting new fiber node to solver");
    // Counts up after the link was queued, so skipped shapes use no element.
    ++index;
    added = true;
  }
  return added ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kInvalidParameter);
}

// Needs at least one curve and exactly one fibre. The fibre is named either by a tissue that has a
// single qFiber or by the node itself; naming it twice is refused even if both mean the same node.
// All this is settled before the first node is created.
MStatus addLineOfAction(const MDagPathArray& paths, const MObjectArray& nodes, MDGModifier& modifier,
                        MObjectArray& created) {
  MStatus s;
  MDagPathArray curves;
  MObject fiber;
  const char* const kTwoFibers = "Found more than one qFiber specified node.";
  for (unsigned int i = 0; i < paths.length(); ++i) {
    MDagPath shape = paths[i];
    const MString selected = paths[i].fullPathName();
    if (!shape.extendToShape()) return EDIT_FAILURE("Failure extending to shape " << selected);
    const MString path = shape.fullPathName();
    if (shape.hasFn(MFn::kNurbsCurve)) {
      curves.append(shape);
      continue;
    }
    if (!shape.hasFn(MFn::kMesh)) return EDIT_FAILURE("Unexpected object selected: " << path);
    const NodeTrain train = NodeTrain::fromShape(shape, &s);
    if (!s) {
      QERR << "Failure getting Orvane nodes connected to " << path;
      return s;
    }
    if (!train.hasTissue()) return EDIT_FAILURE("Specified mesh " << path << " is not a tissue object.");
    const MObjectArray fibers = train.fibers();
    if (fibers.length() == 0) return EDIT_FAILURE("Specified mesh " << path << " has no qFiber nodes on it");
    if (fibers.length() > 1) return EDIT_FAILURE("Specified mesh " << path << " has more than one qFiber node on it");
    if (!fiber.isNull()) return EDIT_FAILURE(kTwoFibers);
    fiber = fibers[0];
  }
  if (nodes.length() > 1)
    return EDIT_FAILURE("Too many (" << nodes.length() << ") DG nodes specified. Only 1 qFiber node may be given.");
  // A single node of another type is not an error by itself: it is ignored, and the test below
  // complains only if no tissue supplied a fibre either.
  if (nodes.length() == 1 && objectIs(nodes[0], isFiberNode)) {
    if (!fiber.isNull()) return EDIT_FAILURE(kTwoFibers);
    fiber = nodes[0];
  }
  if (fiber.isNull()) return EDIT_FAILURE("No tissue object or qFiber node specified.");
  if (curves.length() == 0) return EDIT_FAILURE("No curves specified.");

  const MObject line = qMaya::createNodeByTypeName("qLineOfAction", modifier, &s);
  if (!s || line.isNull()) return EDIT_FAILURE("Failure creating qLineOfAction node");
  // Recorded before the modifier runs. If that run fails, undoCreatedNodes sees that the node
  // never reached the scene and passes over it.
  created.append(line);
  if (!modifier.doIt()) return EDIT_FAILURE("Failure creating qLineOfAction node");
  // The commands below address the node by name, which is why it had to be added to the graph
  // first.
  const MString lineName = MFnDependencyNode(line).name();
  const MString fiberName = MFnDependencyNode(fiber).name();
  for (unsigned int i = 0; i < curves.length(); ++i) {
    const MString curve = curves[i].fullPathName();
    // The curves keep their selection order: the first goes to curves[0], the second to curves[1].
    // The names are checked before they become part of the command.
    if (!qMaya::isMelSafeName(curve) || !qMaya::isMelSafeName(lineName) ||
        !modifier.commandToExecute("connectAttr " + curve + ".worldSpace[0] " + lineName + ".curves[" + i + "]"))
      return EDIT_FAILURE("Failure connecting curve worldSpace to qLineOfAction curves attribute");
  }
  // The forced form replaces a line of action the fibre already has.
  if (!qMaya::isMelSafeName(fiberName) || !qMaya::isMelSafeName(lineName) ||
      !modifier.commandToExecute("connectAttr -f " + lineName + ".oLineOfActionData " + fiberName +
                                 ".iLineOfActionData"))
    return EDIT_FAILURE("Failure connecting qLineOfAction output to qFiber input");
  return MStatus::kSuccess;
}

// Adds one more material to each selected tissue or cloth. Its weights are neither locked nor, for
// a whole mesh, written, unlike those of the material addBody creates. If all shapes were skipped
// the result is kInvalidParameter.
MStatus addMaterials(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices, MDGModifier& modifier,
                     MObjectArray& created) {
  bool added = false;
  for (unsigned int m = 0; m < meshes.length(); ++m) {
    MStatus s;
    const NodeTrain train = NodeTrain::fromShape(meshes[m], &s);
    if (!s) return EDIT_FAILURE("finding downstream geo node for shape");
    const MString path = meshes[m].fullPathName();
    MStatus modeStatus;
    // -1 stands for a shape without a geo node, so that mode has a defined value there; the test
    // below then skips bones, free meshes and unreadable modes alike.
    const int mode = train.hasGeoNode() ? geoNodeMode(train, &modeStatus) : -1;
    if (!train.hasGeoNode() || !modeStatus || (mode != 0 && mode != 2)) {
      QERR << "shape (" << path << ") is not a tissue or cloth - skipping this mesh";
      continue;
    }
    // Materials stay in order of creation: the new one goes behind the last material, or behind
    // the last deformer car or the tail if there is none.
    MObject behind = train.lastMaterial();
    if (behind.isNull()) behind = train.lastDeformerCar();
    if (behind.isNull()) behind = train.tail();
    if (behind.isNull()) return EDIT_FAILURE("finding nodes downstream of geo node");
    const MObject material =
        insertDeformerAfterTail(behind, MFnDagNode(meshes[m]), materialNodeTypeId(), modifier, created, &s);
    if (!s || material.isNull()) return EDIT_FAILURE("creating material node");
    // Makes sure that the node really is a qMaterial before the attribute functions are used on
    // it.
    if (!asMaterialNode(material)) return EDIT_FAILURE("casting node to qMaterial");
    // Not undone with the command: a plain setting on the new node's plugs.
    if (mode == 2)
      qMaterial::hideTissueAttributes(material);
    else
      qMaterial::hideClothAttributes(material);
    if (!wholeMesh(vertices, m)) {
      const MFnMesh mesh(meshes[m], &s);
      if (!s) return EDIT_FAILURE("finding mesh");
      if (!paintSelectedVertices(MFnDependencyNode(material), 0, mesh, vertices[m], modifier))
        return EDIT_FAILURE("setting weights on material node");
    }
    added = true;
  }
  return added ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kInvalidParameter);
}

// A link into any plug of the node counts, not one into a particular attribute. False can also
// mean that the destinations could not be read, so the status has to be checked along with it.
bool isConnectedToNode(const MPlug& plug, const MObject& node, MStatus* status) {
  MObjectArray destinations;
  const MStatus s = qMaya::getDestinationNodes(plug, destinations);
  qMaya::setStatus(status, s);
  if (!s) return false;
  return contains(destinations, node);
}

// Works in two rounds: first an adaptor is found or created for each field in the paths, then
// every adaptor is connected to every tissue or cloth among the meshes. Meshes that are neither
// give a warning and do not change the result.
MStatus connectFields(const MDagPathArray& paths, const MDagPathArray& meshes, MDGModifier& modifier) {
  MObjectArray fields;
  for (unsigned int i = 0; i < paths.length(); ++i) {
    if (!paths[i].hasFn(MFn::kField)) continue;
    MStatus s;
    const MObject field = paths[i].node(&s);
    if (!s) return EDIT_FAILURE("Error getting node from DagPath");
    fields.append(field);
  }
  if (fields.length() == 0) {
    QWARN << "No Field node selected";
    return MStatus::kInvalidParameter;
  }

  // One adaptor per field, shared by every body the field pushes.
  MObjectArray adaptors;
  for (unsigned int f = 0; f < fields.length(); ++f) {
    const MFnDependencyNode field(fields[f]);
    MObject adaptor;
    MObjectArray fed;
    // An adaptor is linked to its field by the field's message plug, so an existing one is found
    // by following that plug. Without this search each call would give the field another adaptor.
    qMaya::getDestinationNodes(qMaya::findPlugByName(field, "message"), fed);
    for (unsigned int i = 0; i < fed.length() && adaptor.isNull(); ++i)
      if (qMaya::hasTypeName(MFnDependencyNode(fed[i]), qFieldAdaptor::kTypeName)) adaptor = fed[i];
    if (adaptor.isNull()) {
      MStatus s;
      const MObject message = field.attribute("message", &s);
      if (!s) return EDIT_FAILURE("Accessing field node message attribute");
      adaptor = qMaya::createNodeByTypeId(qFieldAdaptor::kTypeId, modifier, &s);
      if (!s || adaptor.isNull()) return EDIT_FAILURE("Creating a qFieldAdaptor node");
      const MPlug input = qMaya::findPlugByName(MFnDependencyNode(adaptor), "field", &s);
      // Makes the link that the search above will find the next time the same field is used.
      if (!s || !modifier.connect(qMaya::findPlug(field, message), input))
        return EDIT_FAILURE("connecting field message to qFieldAdaptor");
    }
    adaptors.append(adaptor);
  }

  for (unsigned int m = 0; m < meshes.length(); ++m) {
    MStatus s;
    const NodeTrain train = NodeTrain::fromShape(meshes[m], &s);
    if (!s) return EDIT_FAILURE("Error while accessing selected meshes");
    const bool tissue = train.hasTissue();
    if (!tissue && !train.hasCloth()) {
      QWARN << "No Tissue or Cloth node found for selected mesh: " << MFnDependencyNode(meshes[m].node()).name();
      continue;
    }
    const MObject body = tissue ? train.tissue() : train.cloth();
    const MFnDependencyNode bodyFn(body);
    // The status is not examined here; a missing attribute leaves a null handle, and that is
    // tested before the connection is made.
    const MObject fieldsAttribute = bodyFn.attribute("fields", &s);
    for (unsigned int a = 0; a < adaptors.length(); ++a) {
      const MPlug out = qMaya::findPlugByName(MFnDependencyNode(adaptors[a]), "outField", &s);
      if (!s) return EDIT_FAILURE("getting qFieldAdaptor::OutField plug");
      // Only links already in the graph are seen. The test keeps a repeated command from
      // connecting the same field to the same body twice, which would use a second element of the
      // array.
      const bool connected = isConnectedToNode(out, body, &s);
      if (!s) return EDIT_FAILURE("checking " << out.name() << " connections");
      if (connected) {
        QINFO << "A selected field is already connected to a selected mesh via a qFieldAdaptor";
        continue;
      }
      // By node and attribute: Maya picks the element of the array.
      if (fieldsAttribute.isNull() || !modifier.connect(adaptors[a], out.attribute(), body, fieldsAttribute))
        return EDIT_FAILURE((tissue ? "connecting qFieldAdaptor field data to qTissue fields"
                                    : "connecting qFieldAdaptor field data to qCloth fields"));
    }
  }
  return MStatus::kSuccess;
}
