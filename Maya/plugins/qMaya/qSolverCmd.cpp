/*
 * Carries out one orvane command call, which must hold exactly one flag. Help and verbosity
 * queries are answered first; then the objects named in the call, or the current selection, are
 * parsed, and a solver is looked up for just those operations that need one. Edits go to a shared
 * modifier, with new nodes gathered in a list for the result, so that redoIt and undoIt can replay
 * or revert them. The default solver lives outside that modifier, so its old and new values are
 * kept and set separately. One table feeds the syntax, another the help text, and a new flag
 * belongs in both.
 */
#include "Maya/plugins/qMaya/qSolverCmd.h"

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <maya/MArgDatabase.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MObjectArray.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Halden/tetMesh.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/pluginGlobals.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/plugins/qMaya/qSolverDrawData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaLog.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Tavrin/Creature.h"
#include "Tavrin/SoftBodyBuilder.h"

// The help text spells this name out literally, so renaming the command means editing those
// strings too.
const MString qSolverCmd::kCommandName("orvane");

namespace {

// One accepted flag. Names keep their leading dash because doItImpl looks flags up by the same
// dashed short name. The argument type is not stored here; newSyntax decides it.
struct Flag {
  const char* shortName;
  const char* longName;
};

// Syntax order.
const Flag kFlags[] = {
    {"-h", "-help"},
    {"-b", "-bone"},
    {"-t", "-tissue"},
    {"-c", "-cloth"},
    {"-rm", "-remove"},
    {"-tm", "-tissueCopyMesh"},
    {"-ast", "-addSubtissue"},
    {"-rst", "-removeSubtissue"},
    {"-tcm", "-tissueCollisionMesh"},
    {"-rcm", "-removeCollisionMesh"},
    {"-m", "-material"},
    {"-f", "-fiber"},
    {"-loa", "-lineOfAction"},
    {"-e", "-embed"},
    {"-re", "-removeEmbed"},
    {"-s", "-solver"},
    {"-def", "-defaultSolver"},
    {"-sel", "-selectSolver"},
    {"-a", "-attachment"},
    {"-ga", "-goalingAttachment"},
    {"-sai", "-swapAttachmentInputs"},
    {"-acn", "-addCacheNode"},
    {"-cut", "-connectUserTetMesh"},
    {"-dut", "-detachUserTetMesh"},
    {"-mq", "-meshQuality"},
    {"-r", "-refresh"},
    {"-i", "-info"},
    {"-vb", "-verbosity"},
    {"-vbq", "-verbosityQuery"},
    {"-q", "-about"},
    {"-cf", "-connectField"},
};

// One entry of the printed help. helpText reads lines[0] without a check, so each row needs at
// least one line; further lines are printed below it.
struct HelpRow {
  const char* shortName;
  const char* longName;
  const char* argument;
  std::vector<const char*> lines;
};

// Help order.
const std::vector<HelpRow>& helpRows() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<HelpRow> rows{
      {"-h", "-help", "<n/a>", {"This message."}},
      {"-s", "-solver", "<n/a>", {"Creates an empty solver."}},
      {"-b", "-bone", "<n/a>", {"Creates a \"bone\" (externally animated object) from the selected Maya mesh(es)."}},
      {"-t", "-tissue", "<n/a>", {"Creates a \"tissue\" (simulated deformable solid) from the selected Maya mesh(es)."}},
      {"-c",
       "-cloth",
       "<n/a>",
       {"Creates a \"cloth\" (simulated deformable polygonal mesh) from the selected Maya mesh(es)."}},
      {"-rm", "-remove", "<n/a>", {"Removes all selected bodies (tissues, cloth, bones)."}},
      {"-tm", "-tissueCopyMesh", "<n/a>", {"Makes the tissue mesh a copy of the selected Maya mesh."}},
      {"-m", "-material", "<n/a>", {"Adds a qMaterial node(s) to the selected \"tissue(s)\"."}},
      {"-f", "-fiber", "<n/a>", {"Adds a qFiber node(s) to the selected \"tissue(s)\"."}},
      {"-loa",
       "-lineOfAction",
       "<n/a>",
       {"Connects the specified curve to the specified qFiber via a qLineOfAction node to drive excitation."}},
      {"-ast",
       "-addSubtissue",
       "<n/a>",
       {"Sets the first specified tissue to have all of the remaining tissues as subtissues."}},
      {"-rst",
       "-removeSubtissue",
       "<n/a>",
       {"Sets the selected subtissues to be stand-alone tissues, disconnecting them from their parent tissue."}},
      {"-tcm",
       "-tissueCollisionMesh",
       "<n/a>",
       {"Selects a tissue and a mesh to use for collisions with that tissue."}},
      {"-rcm",
       "-removeCollisionMesh",
       "<n/a>",
       {"Removes the alternate collision meshes associated with the selected tissues."}},
      {"-e", "-embed", "<n/a>", {"Selects tissue and a 'hero' Maya mesh to deform based on the tissue's motion."}},
      {"-re", "-removeEmbed", "<n/a>", {"Un-embeds selected meshes from the tissue meshes they're embedded in."}},
      {"-a",
       "-attachment",
       "<n/a>",
       {"Selects the bodies (tissues or bones) you would like to attach in the order of:",
        "source, target. The projection will originate at the source."}},
      {"-ga",
       "-goalingAttachment",
       "<n/a>",
       {"Selects the tissue mesh and a goal bone that you would like the tissue to goal to."}},
      {"-sai",
       "-swapAttachmentInputs",
       "<n/a>",
       {"Selects the attachment(s) whose inputs you would like to swap and execute this command."}},
      {"-acn",
       "-addCacheNode",
       "<n/a>",
       {"Adds a simulation cache node to the selected solver if one doesn't already exist."}},
      {"-cut",
       "-connectUserTetMesh",
       "<n/a>",
       {"Connects any user supplied tet mesh to the selected tissue. This replaces the",
        "automatically-generated mesh for the simulation."}},
      {"-dut",
       "-detachUserTetMesh",
       "<n/a>",
       {"Detaches any user-supplied tet mesh from the selected tissue. This causes the",
        "tissue to use an automatically-generated mesh for the simulation."}},
      {"-mq",
       "-meshQuality",
       "<n/a>",
       {"This selects vertices that are connected to mesh components that do not meet",
        "the input requirements of our system (mesh is not closed, contains non-manifold edges,",
        "contains poor quality triangles with tiny angles)."}},
      {"-r", "-refresh", "<n/a>", {"Refreshes the selected solver."}},
      {"-i",
       "-info",
       "<n/a>",
       {"Prints info about the current solver, e.g., number of vertices in the tet mesh, etc."}},
      {"-def",
       "-defaultSolver",
       "solverName",
       {"Sets the default solver to solverName, or infers it from selection if solverName not specified.",
        "The default solver is used for orvane commands whereby there is two or more solvers",
        "in the scene, and the specific solver was not explicitly selected, and the selected",
        "objects do not belong to any solver. The full description is in the User's Manual (\"Menus\" "
        "section)."}},
      {"-sel",
       "-selectSolver",
       "",
       {"Selects the solver node that contains the selected Orvane object. If selection contains",
        "no Orvane objects, selects the solver (if there is exactly 1 solver in the scene), or the",
        "default solver (if 2 or more solvers in the scene)."}},
      {"-vb",
       "-verbosity",
       "<int>",
       {"Sets console verbosity level. Each level automatically displays all lower levels. Default: 2.",
        "  0: only show errors,  1: also show warnings,",
        "  2: also show important notices, 3: also show operation and progress.",
        "Returns the set verbosity level."}},
      {"-vbq", "-verbosityQuery", "<n/a>", {"Returns the current verbosity level."}},
      {"-cf",
       "-connectField",
       "<nodeNames>",
       {"With no arguments, connects all selected Field nodes to all selected Orvane bodies.",
        "If passed a set of node names, will attempt to connect specified Field nodes to specified Orvane bodies.",
        "This functionality is used to model external forces to be applied to the Orvane bodies, using Maya "
        "fields."}},
      {"-q", "-about", "<n/a>", {"Prints product info."}},
  };
  return rows;
}

// Pads on the right to a column width. Text that already fills the column comes back unchanged,
// which also keeps the unsigned subtraction from wrapping. No gap would follow such text, so
// columns must be wider than their longest entry: "-swapAttachmentInputs" has 21 characters and
// leaves two spaces in a column of 23.
std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The text is passed as an argument to "%s" rather than as the format, so percent signs in a
// message print literally. The file and line recorded are those of this helper, not of its caller.
void logAt(int verbosity, const char* text) { corelog::log(verbosity, __FILE__, __LINE__, "%s", text); }
void logError(const char* text) { logAt(corelog::Verbosity_ERROR, text); }

// Logs and yields a failure status in one expression, so it can sit in a return statement or in
// one arm of a conditional.
MStatus failWith(const char* text) {
  logError(text);
  return MStatus::kFailure;
}

}  // namespace

// The lambda assembles the text once, on first use; later calls return the same string.
const MString& qSolverCmd::helpText() {
  static const MString text = [] {
    std::string out = "Flags:\norvane ...\n";
    for (const HelpRow& row : helpRows()) {
      out += "  " + padded(row.shortName, 7) + padded(row.longName, 23) + padded(row.argument, 13) + row.lines[0] +
             "\n";
      // Two leading spaces plus columns of 7, 23 and 13 make 45, so continuation lines start right
      // under the first description line. Changing a column width means changing this number too.
      for (std::size_t i = 1; i < row.lines.size(); ++i) out += std::string(45, ' ') + row.lines[i] + "\n";
    }
    out +=
        "\nUsage example:\n"
        "First, create a solver:\n"
        "   orvane -s;\n"
        "Then select the Maya meshes you want to add to the solver, and then create tissues from those Maya meshes "
        "by executing:\n"
        "   orvane -t;\n"
        "If there is more than one solver in the scene, you should select the solver before running orvane "
        "commands; or use orvane -def.\n"
        "The command will return the name of the created node(s).";
    return MString(out.c_str());
  }();
  return text;
}

MSyntax qSolverCmd::newSyntax() {
  MSyntax syntax;
  // A minimum of zero objects lets flags such as -h and -s run with nothing selected.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  // When the call names no objects, Maya supplies the active selection, so doItImpl reads both
  // cases through getObjects.
  syntax.useSelectionAsDefault(true);
  // With query mode off, -q is free to serve as the short name of -about.
  syntax.enableQuery(false);
  syntax.enableEdit(false);
  // Only -vb takes a value. The short name is wrapped in std::string so that characters are
  // compared, not pointers.
  for (const Flag& flag : kFlags)
    syntax.addFlag(flag.shortName, flag.longName,
                   std::string(flag.shortName) == "-vb" ? MSyntax::kLong : MSyntax::kNoArg);
  return syntax;
}

// Branches are ordered by what they need: first those that need no objects, then those that work
// from the parsed selection, then those that need a solver, and last those that also need the
// start frame and a mesh. Moving a branch changes which checks it passes through.
MStatus qSolverCmd::doItImpl(const MArgList& args) {
  MStatus s;
  MArgDatabase db(syntax(), args, &s);
  if (!s) return s;
  // Counts distinct flags: "-t -b" gives 2 and is refused, and a call with objects but no flag
  // gives 0 and is refused as well.
  int used = 0;
  for (const Flag& flag : kFlags) used += db.isFlagSet(flag.shortName) ? 1 : 0;
  if (used != 1) {
    logAt(corelog::Verbosity_INFO, helpText().asChar());
    return failWith(used == 0 ? "No flags specified. See the printed message for usage."
                              : "Too many flags specified. See the printed message for usage.");
  }
  auto set = [&](const char* shortName) { return db.isFlagSet(shortName); };

  if (set("-h")) {
    // Nothing in the scene changes here, so there is nothing to undo.
    undoable = false;
    setResult(helpText());
    return MStatus::kSuccess;
  }
  if (set("-q")) {
    undoable = false;
    setResult("Orvane soft tissue simulation plug-in, version 1.7");
    return MStatus::kSuccess;
  }
  if (set("-vb")) {
    int level = 0;
    // If the value cannot be read the level stays as it was, and the call still reports the
    // current one.
    if (db.getFlagArgument("-vb", 0, level)) qMaya::setMayaScriptVerbosity(level);
    return setVerbosity();
  }
  if (set("-vbq")) return setVerbosity();
  if (set("-mq")) {
    displayWarning("The 'orvane -mq' command is deprecated. Use 'qMeshCheck -select' instead");
    // This only queues the replacement command; it runs when redoIt executes the modifier.
    return modifier.commandToExecute("qMeshCheck -select");
  }

  // From here on the branches work on parsed objects. The same selection is sorted into several
  // lists because operations differ in what they take: paths, shapes, meshes with vertices, or
  // plain nodes.
  MSelectionList objects;
  if (!(s = db.getObjects(objects))) return s;
  MDagPathArray paths, shapes, meshes;
  std::vector<MIntArray> vertices;
  MObjectArray nodes;
  bool otherComponents = false;
  if (!(s = qMaya::parseSelection(objects, paths, &shapes, &meshes, &vertices, &nodes, &otherComponents))) {
    logError("Error while accessing selected meshes");
    return s;
  }

  MObjectArray created;
  // A successful operation returns the names of the nodes it made.
  auto finish = [&](const MStatus& status) {
    // A failed operation adds no names to the result, even if it had already put nodes in the
    // created list. The status passes through unchanged.
    if (status)
      for (unsigned int i = 0; i < created.length(); ++i) selection.add(created[i]);
    return status;
  };

  if (set("-sel")) return finish(selectSolver(shapes, modifier));
  if (set("-def")) {
    // Saved before the new default is chosen, since undoIt needs the old one.
    previousDefaultSolver = getDefaultSolver();
    if (!(s = setDefaultSolverFromSelection(shapes, &newDefaultSolver))) return s;
    MStatus p;
    // The solver is a shape, and the name returned is that of its parent transform. With no new
    // default there is no parent to look up: the call still succeeds, returns no name, and leaves
    // redoIt and undoIt with no default to set.
    const MObject parent = newDefaultSolver.isNull() ? MObject() : MFnDagNode(newDefaultSolver).parent(0, &p);
    if (!newDefaultSolver.isNull()) {
      if (!p || parent.isNull()) return failWith("Error getting DAG parent of qSolver node.");
      created.append(parent);
    }
    return finish(MStatus::kSuccess);
  }
  if (set("-s")) {
    createSolverWithEmbedder(modifier, created, &s);
    return finish(s);
  }
  // Body creation finds or makes its own solver.
  if (set("-t")) return finish(addBodies(0, shapes, modifier, created));
  // The first argument picks the kind of body: 0 for -t, 1 for -b and 2 for -c.
  if (set("-b")) return finish(addBodies(1, shapes, modifier, created));
  if (set("-c")) return finish(addBodies(2, shapes, modifier, created));
  if (set("-cut")) {
    // A failure returns before the notice below, so the message is logged only once the connection
    // has been set up.
    if (!(s = connectUserTetMesh(meshes, modifier))) return s;
    logAt(corelog::Verbosity_INFO, "Tissue now uses the user tet mesh.");
    return finish(s);
  }
  if (set("-dut")) {
    if (!(s = detachUserTetMesh(meshes, modifier))) return s;
    logAt(corelog::Verbosity_INFO,
          "User tet mesh disconnected from the tissue. The tissue now uses the automatic tet mesh.");
    return finish(s);
  }
  if (set("-sai")) {
    s = swapAttachmentInputs(nodes, modifier);
    // A kNotFound status becomes a plain failure with a message; other failures are passed on as
    // they are.
    return finish(s == MStatus::kNotFound ? failWith("No attachments selected.") : s);
  }
  if (set("-loa")) return finish(addLineOfAction(paths, nodes, modifier, created));

  // The branches below act on the solver found here. If the lookup fails, the caller gets a
  // general failure rather than the status in s.
  const SolverNodes solverNodes = findSolverNodesForCommand(shapes, true, &s);
  if (!s) return MStatus::kFailure;
  // Refresh, info and the cache node come before the start-frame check, so they also work on other
  // frames.
  if (set("-r")) {
    undoable = false;
    return refresh(solverNodes);
  }
  if (set("-i")) {
    undoable = false;
    return printInfo(solverNodes, meshes);
  }
  if (set("-acn")) return finish(addCacheNode(solverNodes, created, modifier));

  // The branches after this one change the creature and are held to the solver's start frame.
  // Those handled above never reach this check.
  if (!canModifyCreature(solverNodes.solverTransform))
    return failWith("Modifications to creature must be done on the solver's start frame.");
  // This holds for -cf too: selecting field nodes alone leaves the mesh list empty and stops here.
  if (meshes.length() == 0) return failWith("No meshes are selected.");
  if (set("-rm")) return finish(removeBodies(meshes, modifier));
  if (set("-tm")) return finish(changeTissueMesh(meshes, solverNodes, modifier));
  if (set("-ast")) return finish(addSubtissues(meshes, modifier));
  if (set("-rst")) return finish(removeSubtissues(meshes, modifier));
  if (set("-tcm")) return finish(addCollisionMesh(meshes, solverNodes, modifier));
  if (set("-rcm")) return finish(removeCollisionMeshes(meshes, solverNodes, modifier));
  if (set("-e")) return finish(embedMeshes(meshes, solverNodes, modifier));
  if (set("-re")) return finish(removeEmbeddedMeshes(meshes, solverNodes, modifier));
  if (set("-a")) return finish(createAttachment(meshes, vertices, otherComponents, solverNodes, modifier, created));
  if (set("-ga"))
    return finish(createGoalAttachment(meshes, vertices, otherComponents, solverNodes, modifier, created));
  if (set("-f")) return finish(addFibers(meshes, vertices, solverNodes, modifier, created));
  if (set("-m")) return finish(addMaterials(meshes, vertices, modifier, created));
  if (set("-cf")) return finish(connectFields(paths, meshes, modifier));
  // Reached only by a flag that is in the syntax table but has no branch above.
  return MStatus::kFailure;
}

// Applies the edits that doItImpl queued. Only -def fills newDefaultSolver, so for other flags the
// modifier's status is the result.
MStatus qSolverCmd::redoIt() {
  const MStatus s = modifier.doIt();
  qSolverDrawData::updateSelectionLists();
  if (!newDefaultSolver.isNull()) return setDefaultSolver(newDefaultSolver);
  return s;
}

MStatus qSolverCmd::undoIt() {
  const MStatus s = modifier.undoIt();
  qSolverDrawData::updateSelectionLists();
  // The test is on the new default, not the old one, so a previous value of null is handed back as
  // well.
  if (!newDefaultSolver.isNull()) return setDefaultSolver(previousDefaultSolver);
  return s;
}

// Reports the level rather than changing it; for -vb the caller has already applied the new value.
// The command result is the bare number, while the log line also carries the level's name.
MStatus qSolverCmd::setVerbosity() {
  MString name;
  const int index = qMaya::getMayaScriptVerbosity(name);
  const std::string text = "Orvane log verbosity level: " + std::to_string(index) + " (" + name.asChar() + ")";
  logAt(corelog::Verbosity_INFO, text.c_str());
  setResult(index);
  undoable = false;
  return MStatus::kSuccess;
}

// Describes the selected tissues, or the solver when no mesh is selected. The text is collected in
// a stream and becomes the result only at the end, so a failure midway returns none of it.
MStatus qSolverCmd::printInfo(const SolverNodes& nodes, const MDagPathArray& meshes) {
  std::ostringstream out;
  if (meshes.length() > 0) {
    for (unsigned int i = 0; i < meshes.length(); ++i) {
      const NodeTrain train = NodeTrain::fromShape(meshes[i]);
      // Checked before train.tet() is used below. One mesh that is not a tissue fails the whole
      // call, even after others were described.
      if (!train.hasTet()) return failWith("selected mesh(es) must be tissue(s)");
      MStatus s;
      MFnPluginData fn;
      const MPlug plug = qMaya::findPlugByName(MFnDependencyNode(train.tet()), "oGeo", &s);
      // If the plug was not found the read is skipped and s keeps that error. The cast gives null
      // when the plug holds data of another type.
      auto* geo = s ? dynamic_cast<qGeoData*>(qMaya::getPluginData(plug, fn, &s)) : nullptr;
      if (!s || !geo) {
        logError("Error getting qGeoData from qTet node's oGeo plug.");
        // Null data can come with a success status, which must be turned into a failure or the
        // caller would take the call as done.
        return s ? MStatus(MStatus::kFailure) : s;
      }
      const auto& builder = geo->softBodyBuilder;
      // A missing builder is noted in the text and the loop moves on to the next mesh.
      if (!builder) {
        out << "\nSoftBodyBuilder is null";
        continue;
      }
      // Either mesh may be null and then counts as 0, so a zero in the printout can mean an absent
      // mesh or an empty one.
      const auto& surface = builder->getSurfaceMesh();
      const auto& tets = builder->getTetMesh();
      out << "\n\n"
          << "Tissue Info"
          << "\n==============="
          << "\nName : " << meshes[i].fullPathName().asChar()
          << "\nNum Tri Vertices : " << (surface ? surface->positions.size() : 0)
          << "\nNum Tris : " << (surface ? surface->triangles.size() : 0)
          << "\nNum Tet Vertices : " << (tets ? tets->getNumVertices() : 0)
          << "\nNum Tets : " << (tets ? tets->getNumElements() : 0);
    }
    out << "\n";
    setResult(MString(out.str().c_str()));
    return MStatus::kSuccess;
  }
  MStatus s;
  MFnPluginData fn;
  const MPlug solved = qMaya::findPlugByName(MFnDependencyNode(nodes.solver), "oSolved", &s);
  auto* output = s ? dynamic_cast<qSolverOutputData*>(qMaya::getPluginData(solved, fn, &s)) : nullptr;
  if (!s || !output) {
    logError("Error getting qSolverOutputData from solver node.");
    return s ? MStatus(MStatus::kFailure) : s;
  }
  // A null creature is not an error: the call succeeds and says so in its text.
  if (output->creature) {
    out << "\n\n"
        << "Solver Info"
        << "\n===============\n";
    output->creature->printStats(out);
  } else {
    out << "\nCreature is null";
  }
  out << "\n";
  setResult(MString(out.str().c_str()));
  return MStatus::kSuccess;
}

// Does no solving itself: it raises a flag on the node and queues a command that marks the output
// dirty, leaving the evaluation to Maya.
MStatus qSolverCmd::refresh(const SolverNodes& nodes) {
  MStatus s;
  qSolver* solver = asSolverNode(nodes.solver, &s);
  if (!s || !solver) {
    logError("Error getting qSolver plugin node.");
    return s ? MStatus(MStatus::kFailure) : s;
  }
  // Raised before the dirty command is queued, so it is already set when oSolved is next
  // evaluated.
  solver->forceRefresh = true;
  // The full path: two solvers under different transforms may share a name.
  const MString path = MFnDagNode(nodes.solver).fullPathName(&s);
  if (!s) return s;
  // The command runs later, when Maya is idle, so the returned status does not tell whether
  // dgdirty itself succeeded.
  return MGlobal::executeCommandOnIdle("dgdirty " + path + ".oSolved;", false);
}
