#include "Maya/plugins/qMaya/commandUtils.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnGeometryFilter.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MTypeId.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qLineOfAction.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace {
const MTypeId kCacheTransformId(0x123B, 0xA1);

// The finders report from the train's source file, beside the walks they extend.
void logError(int line, const char* text) { corelog::log(corelog::Verbosity_ERROR, "NodeTrain", line, "%s", text); }
#define FINDER_ERROR(text) logError(__LINE__, text)

void finish(MStatus* status, const MStatus& value) { qMaya::setStatus(status, value); }

bool objectIs(const MObject& node, bool (*test)(const MFnDependencyNode&)) {
  return !node.isNull() && test(MFnDependencyNode(node));
}

bool isLineOfAction(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qLineOfAction::kTypeId); }

/// The attribute's own name of a plug, without node or indices.
MString attributeName(const MPlug& plug) {
  MStatus s;
  const MFnAttribute attribute(plug.attribute(), &s);
  return s ? attribute.name() : MString();
}
}  // namespace

MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status) {
  if (!qMaya::hasObject(solver) || solver.typeId() != qSolver::kTypeId) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  // By name: the finders also run where the solver's attribute handles were
  // never set up (another module's copy of this file).
  MPlugArray sources;
  qMaya::findPlugByName(solver, "iCacheParams").connectedTo(sources, true, false);
  if (sources.length() == 0) {
    qMaya::setStatus(status, MStatus::kNotFound);
    return MObject::kNullObj;
  }
  const MObject node = sources[0].node();
  if (sources.length() > 1 || MFnDependencyNode(node).typeId() != kCacheTransformId) {
    qMaya::setStatus(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return node;
}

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
    plug.setLocked(false);
    s = plug.setDouble(value);
    plug.setLocked(true);
    if (!s) return s;
  }
  return MStatus::kSuccess;
}

// Graph finders.

MObjectArray attachmentsOfSolver(MFnDependencyNode& solver, MStatus* status) {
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
    return child;
  }
  finish(status, MStatus::kSuccess);
  return child;
}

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
  finish(status, geos.length() == 1 ? MStatus::kSuccess : MStatus::kFailure);
  return geos[0];
}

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

MObject tissueOfShape(const MDagPath& shape, MStatus* status) {
  MStatus s;
  const NodeTrain train = NodeTrain::fromShape(shape, &s);
  if (!s || !train.hasTissue()) {
    FINDER_ERROR("The shape is not a tissue.");
    finish(status, s ? MStatus(MStatus::kFailure) : s);
    return MObject::kNullObj;
  }
  finish(status, MStatus::kSuccess);
  return train.tissue();
}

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

bool isCollisionMesh(MFnDependencyNode& shape, MObject* tissue) {
  const MObject found = collisionTissueOfShape(shape);
  if (found.isNull()) return false;
  if (tissue) *tissue = found;
  return true;
}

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
    s = embedder.getPathAtIndex(fed[i].logicalIndex(), path);
    if (!s) {
      FINDER_ERROR("Error finding DagPath deformed by qEmbedder.");
      finish(status, s);
      return paths;
    }
    if (!(path.node() == own)) paths.append(path);
  }
  finish(status, MStatus::kSuccess);
  return paths;
}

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
  for (unsigned i = 0; i < fed.length() && set.isNull(); ++i)
    if (qMaya::hasTypeName(MFnDependencyNode(fed[i]), "objectSet")) set = fed[i];
  if (set.isNull()) return false;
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

namespace {
#define TRAIN_EDIT_ERROR(text) corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", text)

MStatus failInsert(const MStatus& s, const char* text) {
  TRAIN_EDIT_ERROR(text);
  return s ? MStatus(MStatus::kFailure) : s;
}
}  // namespace

MObject insertDeformerAfterTail(const MObject& tail, const MFnDagNode& shape, const MTypeId& type,
                                MDGModifier& modifier, MObjectArray& created, MStatus* status) {
  if (!qMaya::hasObject(shape)) {
    qMaya::setStatus(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject node = qMaya::createNodeByTypeId(type, modifier, &s);
  if (!s) {
    qMaya::setStatus(status, failInsert(s, "Error creating deformer node"));
    return MObject::kNullObj;
  }
  const auto failed = [&](const MStatus& f, const char* text) {
    qMaya::setStatus(status, failInsert(f, text));
    return node;
  };
  if (!(s = modifier.doIt())) return failed(s, "Error adding deformer node to the DG");
  const MFnDependencyNode deformer(node);
  if (!(s = qMaya::addShapeToDeformer(shape, deformer, modifier))) return failed(s, "Error applying deformer to shape");
  if (!(s = modifier.doIt())) return failed(s, "Error deforming shape");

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
    if (!qMaya::isMelSafeName(tailName) || !qMaya::isMelSafeName(newName) || !qMaya::isMelSafeName(shapePath))
      return failed(MStatus::kInvalidParameter, "Error reordering deformers");
    for (const MString& text : {"reorderDeformers " + tailName + " " + newName + " " + shapePath,
                                "reorderDeformers " + newName + " " + tailName + " " + shapePath})
      if (!(s = modifier.commandToExecute(text))) return failed(s, "Error reordering deformers");
  }

  MPlug tailOut = tailFn.findPlug("oGeo", false, &s);
  if (!s) return failed(s, "Error finding oGeo plug on tail node");
  MPlugArray destinations;
  tailOut.connectedTo(destinations, false, true, &s);
  if (!s) return failed(s, "Error finding destinations of tail oGeo plug");
  const MPlug newIn = deformer.findPlug("iGeo", false, &s);
  if (!s) return failed(s, "Error finding iGeo plug on new node");
  const MPlug newOut = deformer.findPlug("oGeo", false, &s);
  if (!s) return failed(s, "Error finding oGeo plug on new node");
  if (!(s = modifier.connect(tailOut, newIn))) return failed(s, "Error connecting tail's oGeo to new node's iGeo");
  for (unsigned int i = 0; i < destinations.length(); ++i) {
    if (!(s = modifier.disconnect(tailOut, destinations[i]))) return failed(s, "Error disconnecting tail's oGeo plug");
    if (!(s = modifier.connect(newOut, destinations[i]))) return failed(s, "Error connecting new node's oGeo plug");
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return node;
}
