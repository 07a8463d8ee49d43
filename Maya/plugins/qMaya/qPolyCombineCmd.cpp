/*
 * Creates a combining node, connects the world meshes of the given objects to it and displays its
 * output in a new mesh shape. doItImpl works through one modifier in stages: the node, its input
 * connections and the new transform are executed first, because the shape can only be looked up
 * once it exists. Renaming, shading and the output connection follow and depend on that lookup.
 */
#include "Maya/plugins/qMaya/qPolyCombineCmd.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>

#include "Core/Logging.h"
#include "Maya/plugins/qMaya/qPolyCombine.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qPolyCombineCmd::kCommandName("qPolyCombine");
const char* const qPolyCombineCmd::kHelpText =
    "\nqPolyCombine [<mesh>...]\n\nCreate a qPolyCombine node with the specified (by name or selection) "
    "meshes.\nA new mesh is added to the DAG.\n";

namespace {
const char kMeshName[] = "qPolyCombineMesh1";

MStatus failWith(const MStatus& s, const char* message) {
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", message);
  return s;
}
}  // namespace

MSyntax qPolyCombineCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  // An empty list is refused by the command itself, so that -help works with
  // nothing selected.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

MStatus qPolyCombineCmd::doItImpl(const MArgList& args) {
  MStatus s;
  const MArgDatabase db(syntax(), args, &s);
  if (!s) return s;
  if (db.numberOfFlagsUsed() >= 2) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Too many flags given.");
    ORVANE_LOG(corelog::Verbosity_INFO, "{}", kHelpText);
    return MStatus::kFailure;
  }
  if (db.isFlagSet("-help")) {
    setResult(kHelpText);
    undoable = false;
    return MStatus::kSuccess;
  }
  MSelectionList objects;
  if (!(s = db.getObjects(objects))) return s;
  if (objects.length() == 0) return failWith(MStatus::kFailure, "No objects specified or selected");

  const MDagPathArray meshes = qMaya::getSelectedMeshes(objects, &QSTATUS.status);
  const MObject node = qMaya::createNodeByTypeId(qPolyCombine::kTypeId, modifier, &QSTATUS.status);
  const MPlug inputs = qMaya::findPlug(MFnDependencyNode(node), qPolyCombine::am_inputPoly, &QSTATUS.status);
  // Mesh i goes to element i, so the combined mesh lists its polygons in the order of the meshes
  // array.
  for (unsigned int i = 0; i < meshes.length(); ++i) {
    // The world mesh plug carries the shape's transform with it; an object-space output would pile
    // the inputs up around the origin.
    const MPlug world = qMaya::findWorldMeshPlug(MFnDependencyNode(meshes[i].node()), &QSTATUS.status);
    const MPlug element = inputs.elementByLogicalIndex(i, &QSTATUS.status);
    QSTATUS = modifier.connect(world, element);
  }

  // Asked for a mesh without a parent, the DAG modifier creates a transform with the shape below
  // it and returns the transform.
  const MObject transform = modifier.createNode("mesh", MObject::kNullObj, &QSTATUS.status);
  QSTATUS = modifier.doIt();
  MDagPath path;
  // The path exists only after the doIt above. It is extended to the shape because the shading set
  // and the inMesh connection both need the shape and not its transform.
  QSTATUS = MDagPath::getAPathTo(transform, path);
  QSTATUS = path.extendToShape();
  const MObject shape = path.node(&QSTATUS.status);

  if (!(s = qMaya::renameTransformAndShape(modifier, transform, shape, kMeshName)))
    return failWith(s, "Error renaming qPolyCombineMesh node");
  // The rename is executed before fullPathName is read below; otherwise the shading command would
  // be built from the old name.
  if (!(s = modifier.doIt())) return failWith(s, "Error executing DAG Modifier to rename qPolyCombineMesh node.");

  // A mesh created through the API joins no shading set by itself, and without one it has no
  // material to be drawn with.
  QSTATUS = modifier.commandToExecute("sets -e -forceElement initialShadingGroup " + path.fullPathName());
  QSTATUS = qMaya::connectAttributeToNamedPlug(node, qPolyCombine::am_output, shape, "inMesh", modifier);
  QSTATUS = selection.add(node);
  QSTATUS = selection.add(transform);
  return MStatus::kSuccess;
}
