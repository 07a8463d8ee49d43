/*
 * Implements a Maya command that parses its flags, resolves one solver from the named or selected
 * objects, and runs a single cache action on it. doIt goes through strict stages: help, action
 * count, solver, cache node, then time range and action. Each stage returns early on failure, so
 * the cache is not touched until all the checks have passed. newSyntax defines the flags that doIt
 * later queries by the same short names.
 */
#include "Maya/plugins/qMaya/qCacheCmd.h"

#include <limits>
#include <string>

#include <maya/MArgDatabase.h>
#include <maya/MFnDagNode.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

const MString qCacheCmd::kCommandName("qCache");

namespace {
const char kHelp[] = "-h", kClear[] = "-c", kSave[] = "-s", kLoad[] = "-l", kTimeStart[] = "-ts", kTimeEnd[] = "-te";
}  // namespace

const MString& qCacheCmd::helpText() {
  // Built on the first call and kept for the life of the plugin, so the returned reference stays
  // valid.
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
  // A minimum of 0 objects makes the solver name optional; with none given, the current selection
  // is used in its place.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

MStatus qCacheCmd::doIt(const MArgList& args) {
  MStatus s;
  const MArgDatabase db(syntax(), args, &s);
  if (!s) return s;
  // Help wins over any action flags given with it, so nothing is changed.
  if (db.isFlagSet(kHelp)) {
    setResult(helpText());
    return MStatus::kSuccess;
  }
  // Counts the action flags: `-c -s a` gives 2 and `-ts 5` alone gives 0, and both are refused
  // below.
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
  // Starts as a failure, so a result that was never filled in is not taken for a solver that was
  // found.
  FindSolverResult found = FindSolverResult::InternalFailure;
  const MObject solver = findSolverInSelection(selection, true, &found);
  if (!reportFindSolverResult(found)) return MStatus::kFailure;

  const MObject transform = cacheTransformOfSolver(MFnDagNode(solver), &s);
  // A solver without a cache node shows up either as kNotFound or as success with a null object.
  // This test has to come before the general one, since kNotFound is also a failing status and
  // would get the vaguer message.
  if (s == MStatus::kNotFound || (s && transform.isNull())) {
    QERR << "No cache node found. Does one exist on the solver?";
    return MStatus::kFailure;
  }
  if (!s) {
    QERR << "Error finding cache node associated with solver.";
    return MStatus::kFailure;
  }

  const double inf = std::numeric_limits<double>::infinity();
  // A missing bound leaves that side open: `-c -ts 10` clears from 10 to infinity, and `-c` alone
  // covers the whole range.
  const double start = qMaya::getFlagDouble(kTimeStart, db, -inf);
  const double end = qMaya::getFlagDouble(kTimeEnd, db, inf);
  constexpr double kTolerance = 1e-6;
  if (db.isFlagSet(kClear)) return clearCache(solver, start, end, kTolerance);
  if (db.isFlagSet(kLoad)) {
    // Copied into a std::string because the MString that owns the characters is a temporary.
    const std::string file = qMaya::getFlagString(kLoad, db, "cache.qCache").asChar();
    return loadCache(solver, file, start, end, kTolerance);
  }
  // Save needs no test of its own: exactly one action is set, and clear and load have already
  // returned.
  const std::string file = qMaya::getFlagString(kSave, db, "cache.qCache").asChar();
  return saveCache(solver, file, start, end, kTolerance);
}
