/*
 * Builds iso-mesh nodes from the selected meshes and the command's flags, and removes them again
 * on undo. doIt keeps the arguments and resolves the selection once, then hands over to redoIt,
 * which parses the flags again and does the building, so the first run and a redo share one path.
 * The modifier and the list of created nodes carry the work from redoIt to undoIt. The defaults
 * come from the node class, except for the isosurface value, where a missing flag becomes
 * infinity.
 */
#include "Maya/plugins/qMaya/qIsoMeshCmd.h"

#include <limits>

#include <maya/MArgDatabase.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/qIsoMesh.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"

const MString qIsoMeshCmd::kCommandName("qIsoMesh");

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that logs.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {
const char kHelp[] = "-h", kHelpLong[] = "-help";
const char kValue[] = "-imv", kValueLong[] = "-isoMeshIsosurfaceValue";
const char kSize[] = "-ims", kSizeLong[] = "-isoMeshTriangleSize";
const char kResolution[] = "-imr", kResolutionLong[] = "-isoMeshResolution";
const char kPrecision[] = "-imp", kPrecisionLong[] = "-isoMeshPrecision";
const char kGeometry[] = "-img", kGeometryLong[] = "-isoMeshInputGeometry";
const char kManifold[] = "-imm", kManifoldLong[] = "-isoMeshProduceManifoldMesh";
// The iteration and time flags come in pairs whose short names differ only in case: -imi switches
// the limit on or off and -imI sets its count, as -imt and -imT do for the time.
const char kLimitIterations[] = "-imi", kLimitIterationsLong[] = "-isoMeshLimitMaxIterations";
const char kIterations[] = "-imI", kIterationsLong[] = "-isoMeshMaxIterations";
const char kLimitTime[] = "-imt", kLimitTimeLong[] = "-isoMeshLimitMaxTime";
const char kTime[] = "-imT", kTimeLong[] = "-isoMeshMaxTime";

const char* text(bool b) { return b ? "true" : "false"; }
}  // namespace

MSyntax qIsoMeshCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag(kHelp, kHelpLong);
  syntax.addFlag(kValue, kValueLong, MSyntax::kDouble);
  syntax.addFlag(kSize, kSizeLong, MSyntax::kDouble);
  syntax.addFlag(kResolution, kResolutionLong, MSyntax::kLong);
  syntax.addFlag(kPrecision, kPrecisionLong, MSyntax::kLong);
  syntax.addFlag(kGeometry, kGeometryLong, MSyntax::kLong);
  syntax.addFlag(kManifold, kManifoldLong, MSyntax::kBoolean);
  syntax.addFlag(kLimitIterations, kLimitIterationsLong, MSyntax::kBoolean);
  syntax.addFlag(kIterations, kIterationsLong, MSyntax::kLong);
  syntax.addFlag(kLimitTime, kLimitTimeLong, MSyntax::kBoolean);
  syntax.addFlag(kTime, kTimeLong, MSyntax::kDouble);
  // The minimum of zero lets an empty selection through the parser; the demand for at least one
  // mesh is left to the length check in redoIt.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

MString qIsoMeshCmd::helpText() {
  // The arguments after the text fill its conversions by position, so a new line that shows a
  // default needs its argument at the same place in the list, with a matching type. The triangle
  // size of 2.0 prints as 2 through %G, and the booleans pass through text() to suit %s.
  return formatHelpText(
      "\n"
      "This command creates an isosurface Maya mesh for the selected Maya mesh(es), by adding a qIsoMesh node to the "
      "selected Maya mesh(es).\n"
      "\n"
      "qIsoMesh [flags] [<mesh>...]\n"
      "  -h     -help                         <n/a>       this message\n"
      "  -imv   -isoMeshIsosurfaceValue       <float>     set the isosurface value (default: good automatic value) "
      "(can be positive, zero, or negative)\n"
      "  -ims   -isoMeshTriangleSize          <float>     set the triangle size (default: %G) (must be > 0)\n"
      "  -imr   -isoMeshResolution            <int>       set the resolution (default: %d)\n"
      "  -imp   -isoMeshPrecision             <int>       set the precision (0: double, 1: exact) (default: %d)\n"
      "  -img   -isoMeshInputGeometry         <int>       set the input geometry type (0: polygon soup, 1: manifold "
      "self-intersection free) (default: %d)\n"
      "  -imm   -isoMeshProduceManifoldMesh   <bool>      whether to post-process the output towards a manifold mesh "
      "(default: %s)\n"
      "  -imi   -isoMeshLimitMaxIterations    <bool>      whether to limit the maximum number of iterations (default: "
      "%s)\n"
      "  -imI   -isoMeshMaxIterations         <int>       maximum number of iterations (default: %d)\n"
      "  -imt   -isoMeshLimitMaxTime          <bool>      whether to limit the maximum running time (default: %s)\n"
      "  -imT   -isoMeshMaxTime               <float>     maximum running time (in seconds) (default: %G)\n"
      "\n"
      "Usage example:\n"
      "Select a Maya mesh and then execute:\n"
      "qIsoMesh;\n"
      "\n"
      "The command will return the name of the created node(s).",
      qIsoMesh::kDefaultTriangleSize, qIsoMesh::kDefaultResolution, qIsoMesh::kDefaultPrecision,
      qIsoMesh::kDefaultInputGeometry, text(qIsoMesh::kDefaultProduceManifoldMesh),
      text(qIsoMesh::kDefaultLimitMaxIterations), qIsoMesh::kDefaultMaxIterations,
      text(qIsoMesh::kDefaultLimitMaxTime), qIsoMesh::kDefaultMaxTimeSeconds);
}

MStatus qIsoMeshCmd::doIt(const MArgList& args) {
  // Kept because redoIt receives no arguments and has to read the same flags again.
  arguments = args;
  MStatus s;
  const MArgDatabase database(newSyntax(), arguments, &s);
  if (!s) {
    QERR << "Could not parse command arguments.";
    return s;
  }
  MSelectionList objects;
  if (!(s = database.getObjects(objects))) {
    QERR << "Could not retrieve selected objects from command.";
    return s;
  }
  // Resolved here and not in redoIt, so that a redo works on the same meshes whatever is selected
  // by then.
  selectedMeshes = qMaya::getSelectedMeshes(objects, &s);
  if (!s) {
    QERR << "Error while accessing selected meshes";
    return s;
  }
  return redoIt();
}

MStatus qIsoMeshCmd::redoIt() {
  // Each run starts with an empty modifier, so undoIt reverses the operations of this run and
  // nothing older.
  modifier = std::make_unique<MDagModifier>();
  MStatus s;
  const MArgDatabase database(newSyntax(), arguments, &s);
  if (!s) return s;
  // Answered before the mesh count is checked. Nothing in the scene changes, so the command
  // reports itself as not undoable and Maya keeps it off the undo queue.
  if (database.isFlagSet(kHelp)) {
    setResult(helpText());
    undoable = false;
    return MStatus::kSuccess;
  }
  if (selectedMeshes.length() == 0) {
    QERR << "a minimum of one mesh must be selected.";
    return MStatus::kFailure;
  }
  // The values go by position and neighbours share types: resolution, precision and input geometry
  // follow each other as integers, so a swap would still compile. Infinity marks a missing -imv
  // because zero and negative numbers are legal isosurface values and could not serve as the mark.
  s = createIsoMesh(selectedMeshes, *modifier, created,
                    qMaya::getFlagDouble(kValue, database, std::numeric_limits<double>::infinity()),
                    qMaya::getFlagDouble(kSize, database, qIsoMesh::kDefaultTriangleSize),
                    qMaya::getFlagInt(kResolution, database, qIsoMesh::kDefaultResolution),
                    qMaya::getFlagInt(kPrecision, database, qIsoMesh::kDefaultPrecision),
                    qMaya::getFlagInt(kGeometry, database, qIsoMesh::kDefaultInputGeometry),
                    qMaya::getFlagBool(kManifold, database, qIsoMesh::kDefaultProduceManifoldMesh),
                    qMaya::getFlagBool(kLimitIterations, database, qIsoMesh::kDefaultLimitMaxIterations),
                    qMaya::getFlagInt(kIterations, database, qIsoMesh::kDefaultMaxIterations),
                    qMaya::getFlagBool(kLimitTime, database, qIsoMesh::kDefaultLimitMaxTime),
                    qMaya::getFlagDouble(kTime, database, qIsoMesh::kDefaultMaxTimeSeconds));
  if (s) {
    setResult(qMaya::getNodeNames(created));
    corelog::log(corelog::Verbosity_INFO, __FILE__, __LINE__, "(running)");
    // Reuses s, so that the one test below catches a failure to build the nodes as well as a
    // failure to execute the modifier.
    s = modifier->doIt();
  }
  // Nothing half-made stays behind a failure.
  if (!s) undoCreatedNodes(*modifier, created);
  // This is still the status of the step that failed; the result of the clean-up does not replace
  // it.
  return s;
}

MStatus qIsoMeshCmd::undoIt() {
  // The pointer is empty before the first run and after an undo, so a repeated call has nothing to
  // reverse and succeeds.
  if (!modifier) return MStatus::kSuccess;
  const MStatus s = undoCreatedNodes(*modifier, created);
  modifier.reset();
  return s;
}
