/*
 * Turns a selection of curve CVs and a bone into a working rivet. doItImpl first resolves and
 * reads the whole selection through the static helpers, so a wrong selection is refused before a
 * node exists. It then creates the deformer, binds it, queues its mesh and curve connections, and
 * adds a locator fed by the deformer's segments. The modifier is run in stages, because later
 * steps need the nodes of earlier ones to exist.
 */
#include "Maya/plugins/qMaya/qRivetToBoneCmd.h"

#include <maya/MArgDatabase.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MPlug.h>
#include <maya/MPoint.h>

#include "Core/TriMeshView.h"
#include "Core/corelog.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qRivetToBone.h"
#include "Maya/plugins/qMaya/qRivetToBoneLocator.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

const MString qRivetToBoneCmd::kCommandName("qRivetToBone");

namespace {

// Logs and hands the status back, so a caller can report and return in one statement.
MStatus fail(const MStatus& status, const MString& message) {
  QERR << message.asChar();
  return status;
}

const char kHelp[] =
    "\n"
    "qRivetToBone [flags] [<NURBS Curve CVs> <qBone>]\n"
    "  -h  -help  <n/a>  this message\n"
    "\n"
    "Specify a qBone and a NURBS curve.\n"
    "This command will rivet the selected CVs of the curve to the bone's mesh.\n"
    "\n"
    "Specify the bone selecting or naming a mesh with a qBone\n"
    "node on it or the qBone node themselves.\n"
    "\n"
    "Specify the NURBS curve by selecting or naming the curve or its transform.\n"
    "\n"
    "The curve CVs must be specified before the bone.\n"
    "\n"
    "Example:\n"
    "  qRivetToBone curve1.cv[1] myBone1\n";

const char kRivetName[] = "qRivet1";

}  // namespace

MSyntax qRivetToBoneCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  // The syntax only demands one object; doItImpl checks for exactly two. With no arguments the
  // current selection is used, so the order of picking matters: CVs first, bone second.
  syntax.setObjectType(MSyntax::kSelectionList, 1);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

// Accepts item 1 in two forms. A DAG object is taken as the mesh and its node train is searched
// for the bone; anything else must be the bone node itself, whose train then gives the mesh.
MStatus qRivetToBoneCmd::findBoneMesh(const MSelectionList& list, MObject& bone, MDagPath& mesh) {
  MStatus s;
  MDagPath path;
  // A node outside the DAG has no path, so this call fails for it and control falls through to the
  // dependency node branch below.
  if (list.getDagPath(1, path)) {
    const MString name = path.fullPathName();
    if (!(s = path.extendToShape())) return fail(s, "Could not get shape on object " + name);
    const MString shapeName = path.fullPathName();
    if (!qMaya::isMesh(MFnDagNode(path)))
      return fail(MStatus::kFailure, "Selected DAG object " + shapeName + " is not a mesh");
    const NodeTrain train = NodeTrain::fromShape(path, &s);
    if (!s) return fail(s, "Could not get Orvane nodes attached to " + shapeName);
    if (!train.hasBone()) return fail(MStatus::kFailure, "Selected DAG object " + shapeName + " has no qBone node");
    bone = train.bone();
    if (bone.isNull()) return fail(MStatus::kFailure, "Selected DAG object " + shapeName + " has null qBone node");
    mesh = path;
    return MStatus::kSuccess;
  }
  MObject node;
  if (!(s = list.getDependNode(1, node))) return fail(s, "Could not get dependency node of selected object");
  MFnDependencyNode fn(node);
  if (!isBoneNode(fn)) return fail(MStatus::kFailure, "Selected object " + fn.name() + " is not a qBone node");
  const NodeTrain train = NodeTrain::fromCar(fn, &s);
  const MObject shape = train.shape();
  // Returns kFailure and not s, because s may well be a success when it is the shape that is null.
  if (!s || shape.isNull()) return fail(MStatus::kFailure, "Could not get mesh shape node for " + fn.name());
  if (!(s = MDagPath::getAPathTo(shape, mesh)))
    return fail(s, "Could not get Dag Path to " + MFnDependencyNode(shape).name());
  bone = node;
  return MStatus::kSuccess;
}

MStatus qRivetToBoneCmd::getSelectedCVs(const MSelectionList& list, MDagPath& curve, MIntArray& cvs) {
  MStatus s;
  MObject component;
  if (!(s = list.getDagPath(0, curve, component)))
    return fail(s, "Could not get the curve and its CVs from the selection");
  const MString name = curve.fullPathName();
  if (!(s = curve.extendToShape())) return fail(s, "Could not get shape on object " + name);
  const MString shapeName = curve.fullPathName();
  // Picking a whole curve or its transform gives a path without a component, which is refused
  // here: the CVs have to be named, as in curve1.cv[1].
  if (component.isNull() || !component.hasFn(MFn::kCurveCVComponent))
    return fail(MStatus::kFailure, "No CVs selected on " + shapeName);
  MFnSingleIndexedComponent indices(component, &s);
  if (!s) return fail(s, "Could not build index component from " + shapeName);
  if (!(s = indices.getElements(cvs))) return fail(s, "Could not get selected elements of " + shapeName);
  return MStatus::kSuccess;
}

// out[i] belongs to cvs[i]. createBind receives both lists and relies on this shared order, so
// neither may be sorted or filtered alone.
MStatus qRivetToBoneCmd::readCVPositions(const MDagPath& curve, const MIntArray& cvs,
                                         std::vector<Eigen::Vector3d>& out) {
  MStatus s;
  MFnNurbsCurve fn(curve, &s);
  if (!s) return fail(s, "Could not build an MFnNurbsCurve from " + curve.fullPathName());
  out.resize(cvs.length());
  for (unsigned int i = 0; i < cvs.length(); ++i) {
    MPoint p;
    if (!(s = fn.getCV(static_cast<unsigned int>(cvs[i]), p, MSpace::kWorld)))
      return fail(s, MString("Could not read CV ") + i + "from " + fn.fullPathName());
    out[i] = qMaya::fromMPoint(p);
  }
  return MStatus::kSuccess;
}

MStatus qRivetToBoneCmd::doItImpl(const MArgList& argList) {
  MStatus s;
  const MArgDatabase args(syntax(), argList, &s);
  if (!s) return s;
  // Help changes nothing in the scene, so the command is marked as not undoable and ends before
  // the selection is looked at.
  if (args.isFlagSet("-h")) {
    setResult(kHelp);
    undoable = false;
    return MStatus::kSuccess;
  }
  MSelectionList list;
  if (!(s = args.getObjects(list))) return s;
  const unsigned int count = list.length(&s);
  if (!s) return fail(s, "Could not count selected objects.");
  if (count == 0) return fail(MStatus::kFailure, "No objects selected");
  // Several CVs of one curve can share a single entry, so two entries mean one curve component and
  // one bone, not two CVs.
  if (count != 2)
    return fail(MStatus::kFailure, MString("Wrong number of selected objects. Found ") + count + ". Expected 2");

  MObject bone;
  MDagPath boneMesh;
  if (!(s = findBoneMesh(list, bone, boneMesh))) return s;
  MDagPath curve;
  MIntArray cvs;
  if (!(s = getSelectedCVs(list, curve, cvs))) return s;
  Orvane::TriMeshData mesh;
  // The bone is read in world space like the CVs below, and like the bone mesh the deformer reads
  // at evaluation; a bind made in another space would not fit.
  if (!(s = qMaya::extractTriMesh(MFnMesh(boneMesh), MSpace::kWorld, mesh)))
    return fail(s, "Failed to read mesh " + boneMesh.fullPathName());
  std::vector<Eigen::Vector3d> points;
  if (!(s = readCVPositions(curve, cvs, points))) return s;

  const MObject deformer = qMaya::createNodeByTypeId(qRivetToBoneNode::kTypeId, modifier, &s);
  if (!s) return fail(s, "Failed creating " + qRivetToBoneNode::kTypeName + " node");
  // The node must really exist before its name and its C++ object can be fetched, so the creation
  // is committed here.
  if (!(s = modifier.doIt())) return fail(s, "Failure creating " + qRivetToBoneNode::kTypeName);
  const MFnDependencyNode deformerFn(deformer);
  const MString deformerName = deformerFn.name();
  auto* rivet = dynamic_cast<qRivetToBoneNode*>(qMaya::getUserNode(deformerFn));
  if (!rivet) return fail(MStatus::kFailure, deformerName + " is null when casting to plugin node class");
  // The bind is stored before the mesh and curve are connected. A deformer evaluated without a
  // bind reports an error and fails.
  if (!(s = rivet->createBind(Orvane::TriMeshView(mesh.positions, mesh.triangles), points, qMaya::toIntVector(cvs))))
    return s;

  // The worldMesh output includes the bone's transform, so moving the bone object, and not only
  // deforming it, updates the rivet.
  const MPlug world = qMaya::findWorldMeshPlug(MFnDependencyNode(boneMesh.node()), &s);
  if (!s) return fail(s, "Failure getting plug to worldmesh of " + boneMesh.fullPathName());
  const MPlug rivetMesh = qMaya::findPlug(deformerFn, qRivetToBoneNode::am_rivetMesh, &s);
  if (!s) return fail(s, "Failure getting rivet mesh plug on " + deformerName);
  modifier.connect(world, rivetMesh);
  if (!(s = qMaya::addShapeToDeformer(MFnDagNode(curve), deformerFn, modifier)))
    return fail(s, "Failed to add curve shape " + curve.fullPathName() + " to deformer " + deformerName);

  // For a shape type the modifier creates a parent transform too and returns that transform, which
  // is why the shape is looked up from its path afterwards.
  const MObject transform = modifier.createNode(qRivetToBoneLocator::kTypeId, MObject::kNullObj, &s);
  if (!s) return fail(s, "Failed to make " + qRivetToBoneLocator::kTypeName);
  // Also commits the mesh connection queued above, since a modifier's doIt runs the operations
  // added since its last call.
  if (!(s = modifier.doIt())) return fail(s, "Failure committing creation of " + qRivetToBoneLocator::kTypeName);
  MDagPath path;
  if (!(s = MDagPath::getAPathTo(transform, path))) return fail(s, "Failed to get a DAG path to qRivet transform.");
  if (!(s = path.extendToShape())) return fail(s, "Failed to get a DAG path to qRivet shape.");
  const MObject shape = path.node();
  if (!(s = qMaya::renameTransformAndShape(modifier, transform, shape, kRivetName)))
    return fail(s, "Error renaming qRivet node");
  if (!(s = modifier.doIt())) return fail(s, "Failure committing renaming " + qRivetToBoneLocator::kTypeName);
  // Left until last because it needs the locator's shape, which is known only after the creation
  // was committed. From here on the locator receives the segments that computeSegments publishes.
  s = modifier.connect(MPlug(deformer, qRivetToBoneNode::ax_segments), MPlug(shape, qRivetToBoneLocator::ax_segments));
  if (s) s = modifier.doIt();
  if (!s) return fail(s, "Failed to connect segments plugs between deformer and locator");
  selection.add(deformer);
  selection.add(transform);
  return MStatus::kSuccess;
}
