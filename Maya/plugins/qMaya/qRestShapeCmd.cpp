/*
 * Wires meshes into the target array of a tissue's rest-shape node, takes them out again, or
 * builds a new mesh that carries a sculpted correction back to the neutral shape. doItImpl checks
 * the flags, then either goes to pullBackGeo or has parseTissueAndTargets split the selection
 * before an add or remove method runs. Graph edits go through one MDagModifier, executed in stages
 * because later steps look up nodes, plugs or names that earlier ones made. A target and its
 * weight use the same logical index in their two arrays, so they are added and removed as a pair.
 */
#include "Maya/plugins/qMaya/qRestShapeCmd.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <maya/MArgDatabase.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/qRestShape.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Tavrin/RestShapeCorrective.h"

const MString qRestShapeCmd::kCommandName("qRestShape");

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QWARN corelog::StreamLogger(corelog::Verbosity_WARNING, __FILE__, __LINE__)

namespace {
const char* const kHelp = "-h";
const char* const kAddTargets = "-a";
const char* const kRemoveTargets = "-r";
const char* const kSmoothing = "-s";
const char* const kPullBackGeo = "-pg";
const char* const kRemoveDisconnected = "-rd";

/// Logs `text` and hands back a failed status: `s` when it failed, else kFailure.
MStatus failWith(const MStatus& s, const std::string& text, const char* file, int line) {
  // The text goes through %s so that a percent sign in a node name is not read as a format.
  corelog::log(corelog::Verbosity_ERROR, file, static_cast<unsigned>(line), "%s", text.c_str());
  // A caller may report a problem of its own while its status still says success; that becomes
  // kFailure, so the error path does not return success.
  return s ? MStatus(MStatus::kFailure) : s;
}
// A macro, so that the logged file and line are those of the failing call.
#define FAIL(s, text) failWith((s), (text), __FILE__, __LINE__)

std::string str(const MString& s) { return s.asChar(); }
std::string fullPath(const MDagPath& path) { return str(path.fullPathName()); }

/// Runs one MEL line through the modifier, with the house messages.
MStatus runMel(const MString& text, MDagModifier& modifier) {
  // commandToExecute only queues the line; the MEL runs in doIt, hence the two separate error
  // messages.
  MStatus s = modifier.commandToExecute(text);
  if (!s) return FAIL(s, "error running: " + str(text));
  if (!(s = modifier.doIt())) return FAIL(s, "error executing: " + str(text));
  return MStatus::kSuccess;
}

/// Element k of the node's target array that the plug feeds, if any.
bool connectedTargetElement(const MPlug& worldMesh, const MObject& restShape, MPlug& element) {
  MPlugArray destinations;
  // Asks for the plugs this one feeds, not for its sources. Both node and attribute are compared
  // below, as the mesh may drive other nodes or other rest-shape nodes at the same time.
  worldMesh.connectedTo(destinations, false, true);
  for (unsigned int i = 0; i < destinations.length(); ++i)
    if (destinations[i].node() == restShape && destinations[i].attribute() == qRestShape::ata_target) {
      element = destinations[i];
      return true;
    }
  return false;
}
}  // namespace

const char* qRestShapeCmd::usage() {
  return "\n"
         "qRestShape [flags] [Meshes ...]\n"
         "\n"
         "Helps create, manipulate, and use the qRestShape node.\n"
         "\n"
         "  -h  -help               <n/a>   This message.\n"
         "  -a  -addTargets         <n/a>   Adds Target meshes to the Tissue as RestShape targets.\n"
         "                                  Input Meshes must be the Tissue, then the target meshes.\n"
         "  -r  -removeTargets      <n/a>   Removes Target meshes from the Tissue's qRestShape node.\n"
         "                                  Inputs Meshes must be the Tissue, then the target meshes.\n"
         "  -rd -removeDisconnected Tissue  Removes all Targets with no input connections.\n"
         "  -pg -pullBackGeo        <n/a>   This flag is for creating a rest shape for a Tissue.\n"
         "       It needs three meshes as input:\n"
         "        - First, the neutral shape of a Tissue - as found on qGeo.iNeutralMesh.\n"
         "        - Second, the shape of the Tissue after simulation, out in world space somewhere.\n"
         "        - Third, a sculpted/corrected version of the simulated mesh.\n"
         "       The sculpt should be in the same location as the simulated mesh,\n"
         "       as the deltas between the second and third mesh will be used.\n"
         "       This flag creates a new mesh, similar to the neutral shape, but with the correctives applied.\n"
         "       The expectation is that this mesh will be used as a tissue rest shape.\n"
         "       The name of the new mesh's transform is returned.\n"
         "  -s  -smoothing          int     Specify how many smoothing passes to apply with -pullBackGeo.\n"
         "                                  Default value: 3.\n"
         "\n"
         "Example:\n"
         "\n"
         "file -f -new;\n"
         "// Make some test geometry and a tissue\n"
         "polyCube -n Tissue;\n"
         "polyCube -n Target1 -width 2;\n"
         "polyCube -n Target2 -height 2;\n"
         "orvane -t Tissue;\n"
         "\n"
         "// Add two meshes to the tissue as rest shape targets\n"
         "qRestShape -addTargets Tissue Target1 Target2;\n"
         "\n"
         "// Remove the first target\n"
         "qRestShape -removeTargets Tissue Target1;\n"
         "\n"
         "// Add the first target back again\n"
         "qRestShape -addTargets Tissue Target1;\n"
         "\n"
         "// Disconnect the Target1. This does not change the behavior at all.\n"
         "disconnectAttr Target1Shape.worldMesh[0] qRestShape1.target[2];\n"
         "\n"
         "// Remove disconnected targets, which removes the effect of Target1.\n"
         "qRestShape -removeDisconnected Tissue;\n";
}

MSyntax qRestShapeCmd::newSyntax() {
  MSyntax syntax;
  // At least one object is required; with none named, the current selection stands in.
  syntax.setObjectType(MSyntax::kSelectionList, 1);
  syntax.useSelectionAsDefault(true);
  syntax.addFlag(kHelp, "-help");
  syntax.addFlag(kAddTargets, "-addTargets");
  syntax.addFlag(kRemoveTargets, "-removeTargets");
  // The one flag with a value; the tissue and the meshes are passed as objects, also for
  // -removeDisconnected.
  syntax.addFlag(kSmoothing, "-smoothing", MSyntax::kLong);
  syntax.addFlag(kPullBackGeo, "-pullBackGeo");
  syntax.addFlag(kRemoveDisconnected, "-removeDisconnected");
  return syntax;
}

MStatus qRestShapeCmd::doItImpl(const MArgList& argList) {
  MStatus s;
  const MArgDatabase args(syntax(), argList, &s);
  if (!s) return s;

  int flags = 0;
  for (const char* flag : {kHelp, kAddTargets, kRemoveTargets, kSmoothing, kPullBackGeo, kRemoveDisconnected})
    flags += args.isFlagSet(flag) ? 1 : 0;
  const bool smoothing = args.isFlagSet(kSmoothing);
  const bool pullBack = args.isFlagSet(kPullBackGeo);
  // Without -smoothing exactly one flag must be set, and -smoothing needs -pullBackGeo beside it.
  // So -pg alone (1 flag) and -s 5 -pg (2 flags) pass, while no flag, -a -r, or -s alone end here.
  if ((smoothing && !pullBack) || (flags != 1 && !smoothing)) {
    setResult(usage());
    QERR << "Bad combination of flags.";
    // Nothing in the scene has changed, so there is nothing to undo.
    undoable = false;
    return MStatus::kFailure;
  }
  if (args.isFlagSet(kHelp)) {
    setResult(usage());
    undoable = false;
    return MStatus::kSuccess;
  }

  MSelectionList objects;
  if (!(s = args.getObjects(objects))) return s;

  if (pullBack) {
    int passes = 3;
    if (smoothing && !(s = args.getFlagArgument(kSmoothing, 0, passes)))
      return FAIL(s, "Error reading number of smoothing passes");
    MDagPath transform;
    if (!(s = pullBackGeo(objects, passes, modifier, transform))) return s;
    selection.add(transform);
    return MStatus::kSuccess;
  }

  MDagPath tissue;
  MDagPathArray targets;
  if (!(s = parseTissueAndTargets(objects, tissue, targets))) return s;
  if (args.isFlagSet(kAddTargets)) {
    MObjectArray created;
    if (!(s = addTargets(tissue, targets, modifier, created))) return s;
    for (unsigned int i = 0; i < created.length(); ++i) selection.add(created[i]);
    return MStatus::kSuccess;
  }
  if (args.isFlagSet(kRemoveTargets)) return removeTargets(tissue, targets, modifier);
  if (args.isFlagSet(kRemoveDisconnected)) return removeDisconnected(tissue, modifier);
  return MStatus::kSuccess;
}

// The first object must be a mesh whose train holds a qTet node and becomes the tissue; the others
// need only be meshes and are appended in selection order. A tissue alone is accepted, with
// targets left empty.
MStatus qRestShapeCmd::parseTissueAndTargets(const MSelectionList& selection, MDagPath& tissue,
                                             MDagPathArray& targets) {
  targets.clear();
  const unsigned int count = selection.length();
  if (count == 0) return FAIL(MStatus::kFailure, "no tissue specified");
  const std::string expected = ". Selection must be meshes, starting with a Tissue mesh.";
  for (unsigned int i = 0; i < count; ++i) {
    MDagPath path;
    MStatus s = selection.getDagPath(i, path);
    if (!s) {
      MObject node;
      // This second lookup only serves the message: an object without a DAG path can still be
      // named if it is a dependency node.
      const MStatus nodeStatus = selection.getDependNode(i, node);
      if (!nodeStatus)
        return FAIL(nodeStatus, "Could not get Dag path to a selected object" + expected);
      return FAIL(s, "Could not get Dag path to " + str(MFnDependencyNode(node).name()) + expected);
    }
    // Lets the user pick transforms as well as shapes.
    path.extendToShape();
    if (!path.isValid()) return FAIL(MStatus::kFailure, "DagPath is invalid " + fullPath(path));
    if (!qMaya::isMesh(MFnDagNode(path))) return FAIL(MStatus::kFailure, fullPath(path) + " is not a mesh" + expected);
    if (i == 0) {
      const NodeTrain train = NodeTrain::fromShape(path, &s);
      if (!s) return s;
      if (train.tet().isNull()) return FAIL(MStatus::kFailure, fullPath(path) + " must be a tissue, but has no qTet node");
      tissue = path;
    } else {
      targets.append(path);
    }
  }
  return MStatus::kSuccess;
}

// Reuses the tissue's rest-shape node or inserts one after the tail of the train, then connects
// each target to a new index with weight 1 and an alias. Targets are finished one at a time, so a
// refusal halfway returns with the earlier ones already connected.
MStatus qRestShapeCmd::addTargets(const MDagPath& tissue, const MDagPathArray& targets, MDagModifier& modifier,
                                  MObjectArray& created) {
  const std::string tissuePath = fullPath(tissue);
  Orvane::TriMeshData tissueMesh;
  MStatus s = qMaya::extractTriMeshObjectSpace(MFnMesh(tissue), tissueMesh);
  if (!s) return FAIL(s, "error reading mesh from " + tissuePath);
  const NodeTrain train = NodeTrain::fromShape(tissue, &s);
  if (!s) return s;
  if (train.tet().isNull()) return FAIL(MStatus::kFailure, tissuePath + " has no qTet node");

  MObject restShape = train.restShape();
  if (restShape.isNull()) {
    restShape = insertDeformerAfterTail(train.tail(), MFnDagNode(tissue), qRestShape::kTypeId, modifier, created, &s);
    if (!s) return FAIL(s, "error creating rest shape node");
    // The node has to exist in the graph before its plugs are looked up below.
    if (!(s = modifier.doIt())) return FAIL(s, "error executing creation of rest shape node");
  }
  MFnDependencyNode node(restShape);
  MPlug weightPlug = node.findPlug(qRestShape::ada_targetWeight, false, &s);
  if (!s) return FAIL(s, "error finding targetWeight plug");
  MPlug targetPlug = node.findPlug(qRestShape::ata_target, false, &s);
  if (!s) return FAIL(s, "error finding target plug");
  // One past the highest index in use, so gaps are not refilled. With targets at 0 and 1 and the
  // first removed, the next goes to 2, as in the usage example.
  int k = qMaya::getMaxArrayIndex(targetPlug, &s) + 1;
  if (!s) return FAIL(s, "error finding target array attribute indices");

  const MObject tissueSolver = train.solverTransform();
  for (unsigned int t = 0; t < targets.length(); ++t) {
    const MDagPath& target = targets[t];
    const std::string targetPath = fullPath(target);
    const MPlug worldMesh = qMaya::findWorldMeshPlug(MFnDependencyNode(target.node()), &s);
    if (!s) return FAIL(s, "error getting worldmesh plug of " + targetPath);
    Orvane::TriMeshData targetMesh;
    if (!(s = qMaya::extractTriMeshObjectSpace(MFnMesh(target), targetMesh)))
      return FAIL(s, "error reading mesh from " + targetPath);
    // The same comparison as in the node's compute, made here so that a mismatched mesh is refused
    // before it is connected.
    if (targetMesh.triangles.size() != tissueMesh.triangles.size() ||
        targetMesh.positions.size() != tissueMesh.positions.size())
      return FAIL(MStatus::kFailure,
                  fmt::format("Mesh topology mismatch. {} has {} triangles and {} vertices, but {} has {} triangles "
                              "and {} vertices.",
                              tissuePath, tissueMesh.triangles.size(), tissueMesh.positions.size(), targetPath,
                              targetMesh.triangles.size(), targetMesh.positions.size()));
    MPlug existing;
    // A mesh listed twice in one call is caught here too, since its first pass has already run
    // doIt on the connection.
    if (connectedTargetElement(worldMesh, restShape, existing))
      return FAIL(MStatus::kFailure, targetPath + " is already a target shape of " + str(node.name()));

    MFnDagNode targetShape(target);
    MStatus lookup;
    // lookup is kept apart from s: a mesh with no geo node or no readable train is taken as an
    // ordinary mesh and accepted as a target, not reported as an error.
    const MObject geo = geoNodeOfShape(targetShape, &lookup);
    if (lookup && !geo.isNull()) {
      const NodeTrain targetTrain = NodeTrain::fromShape(target, &lookup);
      // Refuses a mesh simulated by the tissue's own solver; a simulated mesh of another solver is
      // let through.
      if (lookup && (targetTrain.hasTissue() || targetTrain.hasCloth()) &&
          targetTrain.solverTransform() == tissueSolver)
        return FAIL(MStatus::kFailure,
                    "cannot use " + targetPath + " as target because it is already a simulated Soft Body");
    }

    // The target and its weight take the same k, which is how computeImpl finds the weight of a
    // target.
    const MPlug element = targetPlug.elementByLogicalIndex(static_cast<unsigned int>(k), &s);
    if (!s) return FAIL(s, "error finding target plug " + std::to_string(k));
    if (!(s = modifier.connect(worldMesh, element)))
      return FAIL(s, "error connecting " + str(worldMesh.name()) + " to " + str(element.name()));
    const MPlug weight = weightPlug.elementByLogicalIndex(static_cast<unsigned int>(k), &s);
    if (!s) return FAIL(s, "error finding target weight plug " + std::to_string(k));
    // The attribute default is 0, which would leave the new target without influence.
    if (!(s = qMaya::newPlugValueFloat(weight, 1.0f, modifier)))
      return FAIL(s, "error setting default value on " + str(weight.name()));
    // Connection and weight must be in the graph before the alias command below names the weight
    // element.
    if (!(s = modifier.doIt())) return FAIL(s, "error executing graph operations");

    const MObject transform = targetShape.parent(0, &s);
    if (!s) return FAIL(s, "error getting transform node of " + targetPath);
    MFnDagNode transformFn(transform, &s);
    if (!s) return FAIL(s, "error getting transform DagNode of " + targetPath);
    // Names the weight after the target's transform, for example aliasAttr Target1
    // qRestShape1.targetWeight[2], so that the channel can be recognised.
    const MString alias = "aliasAttr " + transformFn.name() + " " + weight.name() + ";";
    // Both names are spliced into MEL text, so they are checked before the line is run. A refusal
    // returns with the target connected and weighted but without its alias.
    if (!qMaya::isMelSafeName(transformFn.name()) || !qMaya::isMelSafeName(weight.name(), true))
      return FAIL(MStatus::kInvalidParameter, "error running: " + str(alias));
    if (!(s = runMel(alias, modifier))) return s;
    ++k;
  }
  return MStatus::kSuccess;
}

// Common entry check of both remove methods: the selection has to lead to a tissue that already
// has a rest-shape node, since unlike addTargets they do not create one.
MStatus qRestShapeCmd::restShapeOfTissue(const MDagPath& tissue, MObject& restShape) {
  MStatus s;
  const NodeTrain train = NodeTrain::fromShape(tissue, &s);
  if (!s || !train.hasTissue())
    return FAIL(MStatus::kFailure,
                "No Tissue found for object " + fullPath(tissue) + " - selection should start with a Tissue mesh");
  if (!train.hasRestShape())
    return FAIL(MStatus::kFailure, "No qRestShape node found for " + fullPath(tissue) +
                                       " - selection should start with a Tissue that has a qRestShape node");
  restShape = train.restShape();
  MFnDependencyNode fn(restShape, &s);
  if (!s) return FAIL(s, "failure accessing rest shape dependency node");
  return MStatus::kSuccess;
}

// Takes out the target element first, then the alias of its weight, then the weight element. k is
// a logical index, shared by both arrays.
MStatus qRestShapeCmd::removeTarget(MFnDependencyNode& restShape, int k, MDagModifier& modifier) {
  MStatus s;
  const MPlug targetPlug = restShape.findPlug(qRestShape::ata_target, false, &s);
  if (!s) return FAIL(s, "error finding target plug");
  const MPlug element = targetPlug.elementByLogicalIndex(static_cast<unsigned int>(k), &s);
  if (!s) return FAIL(s, "error getting plug element " + std::to_string(k) + " of " + str(targetPlug.name()));
  if (!(s = qMaya::removeMultiInstance(element, modifier, true)))
    return FAIL(s, "could not remove plug " + str(element.name()));
  if (!(s = modifier.doIt())) return FAIL(s, "could note remove " + str(element.name()));

  const MPlug weightPlug = restShape.findPlug(qRestShape::ada_targetWeight, false, &s);
  if (!s) return FAIL(s, "error finding targetWeight plug");
  const MPlug weight = weightPlug.elementByLogicalIndex(static_cast<unsigned int>(k), &s);
  // With no weight element to be had, the removal ends as a success, the target itself being gone
  // already.
  if (!s) return MStatus::kSuccess;
  const MString alias = restShape.plugsAlias(weight);
  // An empty alias means none was set, and the MEL step is skipped. Otherwise it is removed while
  // the weight element it names still exists.
  if (alias.length() > 0) {
    const MString text = MString(fmt::format("aliasAttr -rm {}.{};", str(restShape.name()), str(alias)).c_str());
    if (!qMaya::isMelSafeName(restShape.name()) || !qMaya::isMelSafeName(alias))
      return FAIL(MStatus::kInvalidParameter, "error running: " + str(text));
    if (!(s = runMel(text, modifier))) return s;
  }
  if (!(s = qMaya::removeMultiInstance(weight, modifier, true)))
    return FAIL(s, "could not remove plug " + str(weight.name()));
  if (!(s = modifier.doIt())) return FAIL(s, "could note remove " + str(weight.name()));
  return MStatus::kSuccess;
}

// Finds each mesh's element through its connection, so a target that was disconnected earlier is
// not found by this route and needs removeDisconnected.
MStatus qRestShapeCmd::removeTargets(const MDagPath& tissue, const MDagPathArray& targets, MDagModifier& modifier) {
  MObject restShape;
  MStatus s = restShapeOfTissue(tissue, restShape);
  if (!s) return s;
  MFnDependencyNode node(restShape, &s);
  if (!s) return FAIL(s, "failure accessing rest shape dependency node");
  const std::string nodeName = str(node.name());
  for (unsigned int t = 0; t < targets.length(); ++t) {
    const MPlug worldMesh = qMaya::findWorldMeshPlug(MFnDependencyNode(targets[t].node()), &s);
    if (!s) return FAIL(s, "error getting worldmesh plug of " + fullPath(targets[t]));
    MPlug element;
    if (!connectedTargetElement(worldMesh, restShape, element)) {
      // Not an error: the remaining meshes are still handled.
      QWARN << "Skipping " << worldMesh.name() << " because it has no connection to " << nodeName;
      continue;
    }
    const unsigned int k = element.logicalIndex(&s);
    if (!s) return FAIL(s, "could not get multi-index that " + str(worldMesh.name()) + " is connected to");
    if (!(s = removeTarget(node, static_cast<int>(k), modifier))) return s;
  }
  return MStatus::kSuccess;
}

// Removes the elements left behind when a target's connection is broken, which the node keeps and
// goes on using.
MStatus qRestShapeCmd::removeDisconnected(const MDagPath& tissue, MDagModifier& modifier) {
  MObject restShape;
  MStatus s = restShapeOfTissue(tissue, restShape);
  if (!s) return s;
  MFnDependencyNode node(restShape, &s);
  if (!s) return FAIL(s, "failure accessing rest shape dependency node");
  const MPlug targetPlug = node.findPlug(qRestShape::ata_target, false, &s);
  if (!s) return FAIL(s, "error finding target plug");
  const unsigned int count = targetPlug.numElements(&s);
  if (!s) return FAIL(s, "error getting number of elements on " + str(targetPlug.name()));
  // From the back, so that removing an element leaves the physical indices
  // still to visit in place.
  for (unsigned int i = count; i-- > 0;) {
    const MPlug element = targetPlug.elementByPhysicalIndex(i, &s);
    if (!s) return FAIL(s, "error getting plug element " + std::to_string(i) + " of " + str(targetPlug.name()));
    MPlugArray sources;
    // Asks for the plugs feeding this element; one with a source is kept.
    element.connectedTo(sources, true, false, &s);
    if (!s) return FAIL(s, "error finding input connections to " + str(element.name()));
    if (sources.length() > 0) continue;
    // removeTarget wants the logical index: with elements 0 and 2 left, physical index 1 is
    // logical index 2.
    const unsigned int k = element.logicalIndex(&s);
    if (!s) return FAIL(s, "could not get multi-index of " + str(element.name()));
    if (!(s = removeTarget(node, static_cast<int>(k), modifier))) return s;
  }
  return MStatus::kSuccess;
}

// On failure an empty path is returned and the status carries the error, so callers have to test
// the status before using the path.
MDagPath qRestShapeCmd::meshPathOfSelection(const MSelectionList& selection, unsigned int index, MStatus* status) {
  MDagPath path;
  MStatus s = selection.getDagPath(index, path);
  if (!s) {
    qMaya::setStatus(status, FAIL(s, "Could not get DagPath to selected object"));
    return MDagPath();
  }
  if (!(s = path.extendToShape())) {
    qMaya::setStatus(status, FAIL(s, "Could not get shape on object " + fullPath(path)));
    return MDagPath();
  }
  if (!qMaya::isMesh(MFnDagNode(path))) {
    qMaya::setStatus(status, FAIL(MStatus::kFailure, "Selected DAG object " + fullPath(path) + " is not a mesh"));
    return MDagPath();
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return path;
}

// Points come in world space, so the simulated and sculpted meshes can be compared where they
// stand. An error from the path lookup is passed on without being logged a second time.
Orvane::TriMeshData qRestShapeCmd::readWorldMesh(const MSelectionList& selection, unsigned int index,
                                                 MStatus* status) {
  Orvane::TriMeshData mesh;
  MStatus s;
  const MDagPath path = meshPathOfSelection(selection, index, &s);
  if (!s) {
    qMaya::setStatus(status, s);
    return mesh;
  }
  if (!(s = qMaya::extractTriMesh(MFnMesh(path), MSpace::kWorld, mesh)))
    s = FAIL(s, "Failed to read mesh " + fullPath(path));
  qMaya::setStatus(status, s);
  return mesh;
}

// Compares counts, a against b and a against c, which also settles b against c.
// computeRestShapeCorrective takes one triangle list for three position arrays, so the vertices
// have to correspond.
MStatus qRestShapeCmd::checkSameTopology(const Orvane::TriMeshData& a, const Orvane::TriMeshData& b,
                                         const Orvane::TriMeshData& c) {
  if (a.triangles.size() != b.triangles.size() || a.triangles.size() != c.triangles.size())
    return FAIL(MStatus::kFailure, "Input meshes do not have the same number of triangles");
  if (a.positions.size() != b.positions.size() || a.positions.size() != c.positions.size())
    return FAIL(MStatus::kFailure, "Input meshes do not have the same number of vertices");
  return MStatus::kSuccess;
}

// Reads the neutral, simulated and sculpted meshes in that order, computes corrected positions
// from them and puts these into a copy of the sculpt. transform receives the path of the copy's
// transform.
MStatus qRestShapeCmd::pullBackGeo(const MSelectionList& selection, int smoothingPasses, MDagModifier& modifier,
                                   MDagPath& transform) {
  const unsigned int count = selection.length();
  if (count != 3)
    return FAIL(MStatus::kFailure,
                fmt::format("Expected 3 arguments, 'neutral_mesh, simulated_mesh, sculpted_mesh', but found {} "
                            "object{} selected.",
                            count, count == 1 ? "" : "s"));
  MStatus s;
  // Only the status is wanted; the neutral path is looked up again by readWorldMesh.
  meshPathOfSelection(selection, 0, &s);
  if (!s) return s;
  const MDagPath sculptPath = meshPathOfSelection(selection, 2, &s);
  if (!s) return s;
  const Orvane::TriMeshData neutral = readWorldMesh(selection, 0, &s);
  if (!s) return s;
  const Orvane::TriMeshData simulated = readWorldMesh(selection, 1, &s);
  if (!s) return s;
  const Orvane::TriMeshData sculpted = readWorldMesh(selection, 2, &s);
  if (!s) return s;
  // Tested before the copy is made, so mismatched input adds no mesh to the scene.
  if (!(s = checkSameTopology(neutral, simulated, sculpted))) return s;

  // The copy supplies the faces; its points are overwritten at the end.
  const MObject copy = qMaya::copyMeshToNewTransform(MFnMesh(sculptPath), "_rest_shape_corrective", modifier, &s);
  if (!s) return FAIL(s, "Error duplicating mesh " + fullPath(sculptPath));
  const MObject parent = MFnDagNode(copy).parent(0, &s);
  if (s) s = MDagPath::getAPathTo(parent, transform);
  if (!s) return FAIL(s, "Failed to get path of new mesh's transform.");
  // A second path is extended to the shape so that the caller's one stays on the transform.
  MDagPath shapePath = transform;
  s = shapePath.extendToShape();
  if (!s) return FAIL(s, "Error attaching MFnMesh to duplicated mesh.");
  // Attached by path rather than by object because setPoints in world space needs to know the
  // transform.
  MFnMesh mesh(shapePath, &s);
  if (!s) return FAIL(s, "Error attaching MFnMesh to duplicated mesh.");

  std::vector<Eigen::Vector3d> corrected;
  Orvane::computeRestShapeCorrective(neutral.triangles, neutral.positions, simulated.positions, sculpted.positions,
                                     smoothingPasses, corrected);
  // World space again, matching the space in which the three meshes were read.
  if (!(s = mesh.setPoints(qMaya::toMPointArray(corrected), MSpace::kWorld)))
    return FAIL(s, "Failed to set point positions on new mesh.");
  return MStatus::kSuccess;
}
