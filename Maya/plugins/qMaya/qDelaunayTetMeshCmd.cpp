/*
 * Runs the undoable command that adds tet-meshing nodes to the selected meshes. doIt stores the
 * arguments and the resolved meshes and then calls redoIt, which parses the flags again, queues
 * the nodes on a fresh modifier and executes it. undoIt takes back what `created` and the modifier
 * record. These members carry the state between the calls, so doIt has to come first.
 */
#include "Maya/plugins/qMaya/qDelaunayTetMeshCmd.h"

#include <maya/MArgDatabase.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/qDelaunayTetMesh.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"

const MString qDelaunayTetMeshCmd::kCommandName("qDelaunayTetMesh");

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {
const char kHelp[] = "-h", kHelpLong[] = "-help";
const char kQuality[] = "-dtq", kQualityLong[] = "-delaunayTetQuality";
// The short flags -dtt and -dtT differ only in the case of the last letter: the first takes a
// boolean, the second takes seconds.
const char kLimit[] = "-dtt", kLimitLong[] = "-delaunayTetLimitMaxTime";
const char kTime[] = "-dtT", kTimeLong[] = "-delaunayTetMaxTime";
}  // namespace

MSyntax qDelaunayTetMeshCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag(kHelp, kHelpLong);
  syntax.addFlag(kQuality, kQualityLong, MSyntax::kDouble);
  syntax.addFlag(kLimit, kLimitLong, MSyntax::kBoolean);
  syntax.addFlag(kTime, kTimeLong, MSyntax::kDouble);
  // The minimum of zero lets the parser accept an empty selection; redoIt rejects it with a
  // message of its own.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

MString qDelaunayTetMeshCmd::helpText() {
  // The three arguments at the end fill %G, %s and %G in that order. They are the node's own
  // constants, so the help text follows a changed default.
  return formatHelpText(
      "\n"
      "This command creates a Delaunay tet mesh from the selected Maya mesh(es), by adding a qDelaunayTet node to the "
      "selected Maya mesh(es).\n"
      "\n"
      "qDelaunayTetMesh [flags] [<mesh>...]\n"
      "\n"
      "  -h     -help                         <n/a>       this message\n"
      "  -dtq   -delaunayTetQuality           <float>     set the quality (default: %G) (must be between 0 and 1)\n"
      "  -dtt   -delaunayTetLimitMaxTime      <bool>      whether to limit the maximum running time (default: %s)\n"
      "  -dtT   -delaunayTetMaxTime           <float>     maximum running time (in seconds) (default: %G)\n"
      "\n"
      "Usage example:\n"
      "Select a Maya mesh and then execute:\n"
      "qDelaunayTetMesh;\n"
      "\n"
      "This command is best run on a surface generated using the qIsoTetMesher.\n"
      "\n"
      "The command will return the name of the created node(s).",
      qDelaunayTetMesh::kDefaultQuality, qDelaunayTetMesh::kDefaultLimitMaxTime ? "true" : "false",
      qDelaunayTetMesh::kDefaultMaxTimeSeconds);
}

MStatus qDelaunayTetMeshCmd::doIt(const MArgList& args) {
  arguments = args;
  MStatus s;
  const MArgDatabase database(newSyntax(), arguments, &s);
  if (!s) return s;
  MSelectionList objects;
  if (!(s = database.getObjects(objects))) return s;
  // The meshes are resolved once, here. A later redo works on this stored list, whatever is
  // selected by then.
  selectedMeshes = qMaya::getSelectedMeshes(objects, &s);
  if (!s) {
    QERR << "Error while accessing selected meshes";
    return s;
  }
  return redoIt();
}

MStatus qDelaunayTetMeshCmd::redoIt() {
  // Each run needs a new modifier, because undoIt discards the previous one.
  modifier = std::make_unique<MDagModifier>();
  MStatus s;
  const MArgDatabase database(newSyntax(), arguments, &s);
  if (!s) return s;
  if (database.isFlagSet(kHelp)) {
    setResult(helpText());
    // Help creates no nodes, so the command is kept out of the undo queue.
    undoable = false;
    return MStatus::kSuccess;
  }
  if (selectedMeshes.length() == 0) {
    QERR << "a minimum of one mesh must be selected.";
    return MStatus::kFailure;
  }
  // A flag that is not given falls back to the node's default, so the bare command asks for
  // quality 0.8 and a limit of 60 seconds.
  const double quality = qMaya::getFlagDouble(kQuality, database, qDelaunayTetMesh::kDefaultQuality);
  const bool limit = qMaya::getFlagBool(kLimit, database, qDelaunayTetMesh::kDefaultLimitMaxTime);
  const double time = qMaya::getFlagDouble(kTime, database, qDelaunayTetMesh::kDefaultMaxTimeSeconds);
  // The status covers two steps: doIt on the modifier runs only after the nodes were set up, and a
  // failure of either ends in the same cleanup below.
  s = createDelaunayTetMesh(selectedMeshes, *modifier, created, quality, limit, time);
  if (s) {
    setResult(qMaya::getNodeNames(created));
    corelog::log(corelog::Verbosity_INFO, __FILE__, __LINE__, "(running)");
    s = modifier->doIt();
  }
  // Nothing half-made stays behind a failure.
  if (!s) undoCreatedNodes(*modifier, created);
  return s;
}

MStatus qDelaunayTetMeshCmd::undoIt() {
  // Without a modifier there is nothing to take back, so undo succeeds and does nothing. Resetting
  // it below makes a second undo in a row harmless.
  if (!modifier) return MStatus::kSuccess;
  const MStatus s = undoCreatedNodes(*modifier, created);
  modifier.reset();
  return s;
}
