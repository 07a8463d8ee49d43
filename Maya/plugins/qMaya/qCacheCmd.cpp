#include "Maya/plugins/qMaya/qCacheCmd.h"

#include <limits>
#include <string>

#include <maya/MArgDatabase.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/pluginGlobals.h"
#include "Maya/plugins/qMaya/qCache.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

const MString qCacheCmd::kCommandName("qCache");

namespace {
const char kHelp[] = "-h", kClear[] = "-c", kSave[] = "-s", kLoad[] = "-l", kTimeStart[] = "-ts", kTimeEnd[] = "-te";

void appendUnique(MObjectArray& list, const MObject& node) {
  for (unsigned i = 0; i < list.length(); ++i)
    if (list[i] == node) return;
  list.append(node);
}

// The solver fed by a cache transform (or by the parent of a cache locator).
MObject solverOfCacheNode(const MObject& node) {
  MFnDagNode fn(node);
  MObject transform = node;
  if (isCacheNode(fn)) {
    MStatus s;
    transform = fn.parent(0, &s);
    if (!s) return MObject::kNullObj;
  }
  const MFnDependencyNode cache(transform);
  if (!isCacheTransformNode(cache)) return MObject::kNullObj;
  MStatus s;
  const MPlug out = cache.findPlug("oCacheParams", false, &s);
  MPlugArray targets;
  if (!s || !out.connectedTo(targets, false, true)) return MObject::kNullObj;
  for (unsigned i = 0; i < targets.length(); ++i)
    if (isSolverNode(MFnDependencyNode(targets[i].node()))) return targets[i].node();
  return MObject::kNullObj;
}

// The solver whose transform feeds the shape's geo node its parameters.
MObject solverOfShape(const MDagPath& path) {
  MFnDagNode shape(path);
  const MObject geo = geoNodeOfShape(shape);
  if (geo.isNull()) return MObject::kNullObj;
  MObject source;
  if (!qMaya::getSourceNode(MFnDependencyNode(geo).findPlug("iSolverParams", false), source)) return MObject::kNullObj;
  MFnDagNode transform(source);
  if (!isSolverTransformNode(transform) || transform.childCount() == 0) return MObject::kNullObj;
  const MObject child = transform.child(0);
  return isSolverNode(MFnDependencyNode(child)) ? child : MObject::kNullObj;
}

// The solver the command works on: the selected solvers and the solvers of
// selected caches, else the solvers of the selected shapes, else the default
// solver, else the only solver of the scene. Null (logged) when none or
// several qualify.
MObject findCacheCommandSolver(const MSelectionList& selection) {
  MStatus s;
  const MDagPathArray shapes = qMaya::getSelectedShapes(selection, &s);
  if (!s) {
    QERR << "Unexpected internal failure while finding solver node.";
    return MObject::kNullObj;
  }
  MObjectArray solvers;
  for (unsigned i = 0; i < shapes.length(); ++i) {
    const MObject node = shapes[i].node();
    const MFnDependencyNode fn(node);
    if (isSolverNode(fn)) appendUnique(solvers, node);
  }
  for (unsigned i = 0; i < shapes.length(); ++i) {
    const MObject node = shapes[i].node();
    if (!isCacheNode(MFnDependencyNode(node))) continue;
    const MObject solver = solverOfCacheNode(node);
    if (!solver.isNull()) appendUnique(solvers, solver);
  }
  if (solvers.length() == 1) return solvers[0];
  if (solvers.length() > 1) {
    QERR << "More than one solver explicitly selected";
    return MObject::kNullObj;
  }
  for (unsigned i = 0; i < shapes.length(); ++i) {
    const MObject solver = solverOfShape(shapes[i]);
    if (!solver.isNull()) appendUnique(solvers, solver);
  }
  if (solvers.length() == 1) return solvers[0];
  if (solvers.length() > 1) {
    QERR << "More than one solver found connected to selected shapes";
    return MObject::kNullObj;
  }
  if (defaultSolverHandle.isValid() && !defaultSolverHandle.object().isNull()) return defaultSolverHandle.object();
  const MObjectArray all = qMaya::findNodes(
      MFn::kPluginDependNode, [](const MObject& o) { return isSolverNode(MFnDependencyNode(o)); }, &s);
  if (!s) {
    QERR << "Error finding qSolver nodes in the scene.";
    return MObject::kNullObj;
  }
  if (all.length() == 1) return all[0];
  if (all.length() > 1)
    QERR << "More than one solver in the scene. Select the one to use before running the command, or set the "
            "default solver.";
  else
    QERR << "No qSolver node found. Does one exist in the scene?";
  return MObject::kNullObj;
}
}  // namespace

const MString& qCacheCmd::helpText() {
  static const MString text(
      "\n"
      "qCache [flags] [<qSolver> | <qBody>]\n"
      "  -h   -help       <n/a>       Print this help message.\n"
      "  -c   -clear      <n/a>       Clears the simulation cache.\n"
      "  -s   -save       <filename>  Saves the simulation cache to the given file.\n"
      "  -l   -load       <filename>  Loads the simulation cache from the given file.\n"
      "  -ts  -timeStart  <float>     Start frame of cache modification (default: -infinity)\n"
      "  -te  -timeEnd    <float>     End frame of cache modification (default: infinity)\n"
      "\n"
      "This command is used to modify the simulation cache associated with a given qSolver.\n"
      "\n"
      "You can select or specify by name the specific qSolver whose cache is modified.\n"
      "Alternatively, you can specify the qSolver whose cache is modified by selecting a body associated with the "
      "desired qSolver.\n"
      "If no solver is specified, the default one in the scene will be used.\n"
      "\n"
      "The qSolver must already have a qCache node created for it.\n"
      "Use `orvane -addCacheNode` if the qCache hasn't already been created.\n"
      "\n"
      "Example: `qCache -clear -timeStart 0 -timeEnd 200` clears the cache for frames 0-200.\n"
      "Example: `qCache -save myCache.qCache` saves the full cache to the file 'myCache.qCache'.\n"
      "Example: `qCache -load myCache.qCache qSolver1` loads the cache stored in the file 'myCache.qCache' into "
      "qSolver1.\n");
  return text;
}

MSyntax qCacheCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag(kHelp, "-help");
  syntax.addFlag(kClear, "-clear");
  syntax.addFlag(kSave, "-save", MSyntax::kString);
  syntax.addFlag(kLoad, "-load", MSyntax::kString);
  syntax.addFlag(kTimeStart, "-timeStart", MSyntax::kDouble);
  syntax.addFlag(kTimeEnd, "-timeEnd", MSyntax::kDouble);
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

MStatus qCacheCmd::doIt(const MArgList& args) {
  MStatus s;
  const MArgDatabase db(syntax(), args, &s);
  if (!s) return s;
  if (db.isFlagSet(kHelp)) {
    setResult(helpText());
    return MStatus::kSuccess;
  }
  const int actions = int(db.isFlagSet(kClear)) + int(db.isFlagSet(kLoad)) + int(db.isFlagSet(kSave));
  if (actions != 1) {
    QERR << (actions == 0 ? "At least one action must be specified for qCache command."
                          : "Only specify one action at a time for qCache command.");
    setResult(helpText());
    return MStatus::kFailure;
  }
  MSelectionList selection;
  s = db.getObjects(selection);
  if (!s) return s;
  const MObject solver = findCacheCommandSolver(selection);
  if (solver.isNull()) return MStatus::kFailure;

  const MObject transform = cacheTransformOfSolver(MFnDagNode(solver), &s);
  if (s == MStatus::kNotFound || (s && transform.isNull())) {
    QERR << "No cache node found. Does one exist on the solver?";
    return MStatus::kFailure;
  }
  if (!s) {
    QERR << "Error finding cache node associated with solver.";
    return MStatus::kFailure;
  }

  const double inf = std::numeric_limits<double>::infinity();
  const double start = qMaya::getFlagDouble(kTimeStart, db, -inf);
  const double end = qMaya::getFlagDouble(kTimeEnd, db, inf);
  constexpr double kTolerance = 1e-6;
  if (db.isFlagSet(kClear)) return clearCache(solver, start, end, kTolerance);
  if (db.isFlagSet(kLoad)) {
    const std::string file = qMaya::getFlagString(kLoad, db, "cache.qCache").asChar();
    return loadCache(solver, file, start, end, kTolerance);
  }
  const std::string file = qMaya::getFlagString(kSave, db, "cache.qCache").asChar();
  return saveCache(solver, file, start, end, kTolerance);
}
