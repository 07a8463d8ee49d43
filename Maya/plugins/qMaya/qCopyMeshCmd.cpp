/*
 * Copies the first of two meshes and expresses the copy's points in the local space of the second.
 * doItImpl does the work in one pass: it parses the arguments, reads the source's world-space
 * points, maps them through the target's inverse matrix, and then creates the copy and writes the
 * points into it. Both meshes are resolved before the copy is made, so a bad selection fails with
 * no new node.
 */
#include "Maya/plugins/qMaya/qCopyMeshCmd.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QDETAIL corelog::StreamLogger(corelog::Verbosity_DETAIL, __FILE__, __LINE__)

const MString qCopyMeshCmd::kCommandName("qCopyMesh");

MSyntax qCopyMeshCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  // Exactly two objects are accepted, and their order matters: index 0 is the source and index 1
  // the target. With none on the command line, the current selection supplies them.
  syntax.setObjectType(MSyntax::kSelectionList, 2, 2);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

const char* qCopyMeshCmd::helpText() {
  return "\n"
         "NOTE: This command is DEPRECATED and will be removed in a future release!\n"
         "qCopyMesh [<source_mesh> <target_mesh>]\n"
         "  -h   -help        <n/a>     Print this help message.\n"
         "Usage:\n"
         "Given two meshes, 'source' and 'target', copy the source mesh's vertex\n"
         "positions and connectivity into a new mesh object.\n"
         "The vertices are then transformed into the local space of the target mesh.\n"
         "The result of the command is the name of the newly-created mesh object.\n";
}

namespace {
/// The mesh shape at or below a selected path.
bool meshShape(MDagPath& path) { return path.extendToShape() && path.hasFn(MFn::kMesh); }
}  // namespace

MStatus qCopyMeshCmd::doItImpl(const MArgList& args) {
  MStatus s;
  const MArgDatabase parsed(syntax(), args, &s);
  if (!s) return s;
  if (parsed.isFlagSet("-h")) {
    setResult(helpText());
    // Printing the help changes nothing in the scene, so there is nothing to undo.
    undoable = false;
    return MS::kSuccess;
  }
  MSelectionList objects;
  s = parsed.getObjects(objects);
  if (!s) return s;

  MDagPath source;
  s = objects.getDagPath(0, source);
  QDETAIL << "Source shape = " << source.fullPathName();
  // The comma operator logs the message first and then makes the MStatus the returned value; the
  // later error returns use the same form.
  if (!s) return QERR << "Failure in MArgDataBase.getDagPath(0)", MStatus(MS::kFailure);
  if (!meshShape(source)) return QERR << "Failure extending first shape to mesh", MStatus(MS::kFailure);
  MPointArray points;
  s = MFnMesh(source).getPoints(points, MSpace::kWorld);
  if (!s) return s;

  MDagPath target;
  if (!objects.getDagPath(1, target)) return QERR << "Failure in MArgDataBase.getDagPath(1)", MStatus(MS::kFailure);
  if (!meshShape(target)) return QERR << "Failure extending second shape to mesh", MStatus(MS::kFailure);
  const MMatrix toTarget = target.inclusiveMatrix().inverse();
  // Maya multiplies points as row vectors, so the matrix stands on the right. With a target moved
  // by 10 in x, a world point at x = 12 becomes 2.
  for (unsigned i = 0; i < points.length(); ++i) points[i] = points[i] * toTarget;

  const MObject copy = qMaya::copyMesh(MFnDagNode(source), modifier, &s);
  // A null copy can come with a successful status; it is turned into kFailure so that the caller
  // does not take it for success.
  if (!s || copy.isNull()) return QERR << "Error duplicating mesh.", s ? MStatus(MS::kFailure) : s;
  MFnMesh mesh(copy, &s);
  if (!s) return QERR << "Error attaching MFnMesh to duplicated mesh.", s;
  // A failure here leaves the copy at the source's own points, as the
  // command always has.
  mesh.setPoints(points, MSpace::kObject);
  const MObject parent = qMaya::getParent(mesh, &s);
  MDagPath path;
  // Skipped when getParent failed, so the one check below covers both calls. The result names the
  // transform above the new shape, not the shape.
  if (s) s = MDagPath::getAPathTo(parent, path);
  if (!s) return QERR << "Failed to get path of new mesh's transform.", s;
  setResult(path.fullPathName());
  return MS::kSuccess;
}
