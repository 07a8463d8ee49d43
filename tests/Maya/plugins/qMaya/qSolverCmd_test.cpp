// The main command: flag counting and help, verbosity, the solver lookup and
// its messages, solver and cache creation, the default solver with undo and
// redo, the start-frame gate, statistics and refresh.
#include <sstream>

#include <maya/MDGModifier.h>
#include <maya/MFnDagNode.h>
#include <maya/MGlobal.h>
#include <maya/MObjectArray.h>

#include "Maya/plugins/qMaya/commandUtils.h"
#include "SolverRig.h"
#include "Tavrin/Creature.h"

namespace solver_test {
namespace {

// The help text as a rigger reads it, column by column.
const char kHelp[] =
    "Flags:\n"
    "orvane ...\n"
    "  -h     -help                  <n/a>        This message.\n"
    "  -s     -solver                <n/a>        Creates an empty solver.\n"
    "  -b     -bone                  <n/a>        Creates a \"bone\" (externally animated object) from the selected "
    "Maya mesh(es).\n"
    "  -t     -tissue                <n/a>        Creates a \"tissue\" (simulated deformable solid) from the selected "
    "Maya mesh(es).\n"
    "  -c     -cloth                 <n/a>        Creates a \"cloth\" (simulated deformable polygonal mesh) from the "
    "selected Maya mesh(es).\n"
    "  -rm    -remove                <n/a>        Removes all selected bodies (tissues, cloth, bones).\n"
    "  -tm    -tissueCopyMesh        <n/a>        Makes the tissue mesh a copy of the selected Maya mesh.\n"
    "  -m     -material              <n/a>        Adds a qMaterial node(s) to the selected \"tissue(s)\".\n"
    "  -f     -fiber                 <n/a>        Adds a qFiber node(s) to the selected \"tissue(s)\".\n"
    "  -loa   -lineOfAction          <n/a>        Connects the specified curve to the specified qFiber via a "
    "qLineOfAction node to drive excitation.\n"
    "  -ast   -addSubtissue          <n/a>        Sets the first specified tissue to have all of the remaining "
    "tissues as subtissues.\n"
    "  -rst   -removeSubtissue       <n/a>        Sets the selected subtissues to be stand-alone tissues, "
    "disconnecting them from their parent tissue.\n"
    "  -tcm   -tissueCollisionMesh   <n/a>        Selects a tissue and a mesh to use for collisions with that "
    "tissue.\n"
    "  -rcm   -removeCollisionMesh   <n/a>        Removes the alternate collision meshes associated with the "
    "selected tissues.\n"
    "  -e     -embed                 <n/a>        Selects tissue and a 'hero' Maya mesh to deform based on the "
    "tissue's motion.\n"
    "  -re    -removeEmbed           <n/a>        Un-embeds selected meshes from the tissue meshes they're embedded "
    "in.\n"
    "  -a     -attachment            <n/a>        Selects the bodies (tissues or bones) you would like to attach in "
    "the order of:\n"
    "                                             source, target. The projection will originate at the source.\n"
    "  -ga    -goalingAttachment     <n/a>        Selects the tissue mesh and a goal bone that you would like the "
    "tissue to goal to.\n"
    "  -sai   -swapAttachmentInputs  <n/a>        Selects the attachment(s) whose inputs you would like to swap and "
    "execute this command.\n"
    "  -acn   -addCacheNode          <n/a>        Adds a simulation cache node to the selected solver if one doesn't "
    "already exist.\n"
    "  -cut   -connectUserTetMesh    <n/a>        Connects any user supplied tet mesh to the selected tissue. This "
    "replaces the\n"
    "                                             automatically-generated mesh for the simulation.\n"
    "  -dut   -detachUserTetMesh     <n/a>        Detaches any user-supplied tet mesh from the selected tissue. This "
    "causes the\n"
    "                                             tissue to use an automatically-generated mesh for the simulation.\n"
    "  -mq    -meshQuality           <n/a>        This selects vertices that are connected to mesh components that do "
    "not meet\n"
    "                                             the input requirements of our system (mesh is not closed, contains "
    "non-manifold edges,\n"
    "                                             contains poor quality triangles with tiny angles).\n"
    "  -r     -refresh               <n/a>        Refreshes the selected solver.\n"
    "  -i     -info                  <n/a>        Prints info about the current solver, e.g., number of vertices in "
    "the tet mesh, etc.\n"
    "  -def   -defaultSolver         solverName   Sets the default solver to solverName, or infers it from selection "
    "if solverName not specified.\n"
    "                                             The default solver is used for orvane commands whereby there is two "
    "or more solvers\n"
    "                                             in the scene, and the specific solver was not explicitly selected, "
    "and the selected\n"
    "                                             objects do not belong to any solver. The full description is "
    "in the User's Manual (\"Menus\" section).\n"
    "  -sel   -selectSolver                       Selects the solver node that contains the selected Orvane object. "
    "If selection contains\n"
    "                                             no Orvane objects, selects the solver (if there is exactly 1 solver "
    "in the scene), or the\n"
    "                                             default solver (if 2 or more solvers in the scene).\n"
    "  -vb    -verbosity             <int>        Sets console verbosity level. Each level automatically displays "
    "all lower levels. Default: 2.\n"
    "                                               0: only show errors,  1: also show warnings,\n"
    "                                               2: also show important notices, 3: also show operation and "
    "progress.\n"
    "                                             Returns the set verbosity level.\n"
    "  -vbq   -verbosityQuery        <n/a>        Returns the current verbosity level.\n"
    "  -cf    -connectField          <nodeNames>  With no arguments, connects all selected Field nodes to all "
    "selected Orvane bodies.\n"
    "                                             If passed a set of node names, will attempt to connect specified "
    "Field nodes to specified Orvane bodies.\n"
    "                                             This functionality is used to model external forces to be applied "
    "to the Orvane bodies, using Maya fields.\n"
    "  -q     -about                 <n/a>        Prints product info.\n"
    "\n"
    "Usage example:\n"
    "First, create a solver:\n"
    "   orvane -s;\n"
    "Then select the Maya meshes you want to add to the solver, and then create tissues from those Maya meshes by "
    "executing:\n"
    "   orvane -t;\n"
    "If there is more than one solver in the scene, you should select the solver before running orvane commands; "
    "or use orvane -def.\n"
    "The command will return the name of the created node(s).";

class MainCommand : public SolverSession {
protected:
  std::string result(const std::string& text) {
    EXPECT_TRUE(mel(text)) << text;
    return MayaStandin::lastResult();
  }
  /// The command fails and logs exactly this error, among others.
  void refused(const std::string& text, const std::string& error) {
    log->clear();
    EXPECT_FALSE(mel(text)) << text;
    EXPECT_TRUE(logged(error)) << text << " did not log " << error;
  }
  int undoQueue() { return std::stoi(result("orvaneTest -undoQueueLength")); }
  /// A string MEL result, read back through a variable so that nothing of
  /// it is reformatted.
  std::string text(const std::string& command) {
    EXPECT_TRUE(mel("global string $mainCmdText; $mainCmdText = `" + command + "`;")) << command;
    EXPECT_TRUE(mel("global string $mainCmdText; size($mainCmdText)"));
    const std::size_t n = std::stoul(MayaStandin::lastResult());
    EXPECT_TRUE(mel("global string $mainCmdText; $mainCmdText"));
    std::string out = MayaStandin::lastResult();
    EXPECT_EQ(out.size(), n);
    return out;
  }
};

TEST_F(MainCommand, OneFlagPerCallAndTheHelpText) {
  refused("orvane", "No flags specified. See the printed message for usage.");
  EXPECT_TRUE(logged(kHelp));
  refused("orvane -s -t", "Too many flags specified. See the printed message for usage.");
  EXPECT_TRUE(logged(kHelp));
  EXPECT_EQ(result("ls -type qSolver"), "");  // nothing ran
  const int queued = undoQueue();
  EXPECT_EQ(text("orvane -h"), kHelp);
  EXPECT_EQ(text("orvane -help"), kHelp);
  EXPECT_EQ(undoQueue(), queued);
  EXPECT_EQ(text("orvane -q"), "Orvane soft tissue simulation plug-in, version 1.7");
  EXPECT_EQ(undoQueue(), queued);
  EXPECT_FALSE(mel("orvane -bogus"));
}

// A new solver: the transform takes the shape's name and the shape that name
// + "Shape"; started at the current time, scaled to one metre, at the scene's
// rate; the result names shape, transform and embedder.
TEST_F(MainCommand, ASolverComesWithItsEmbedder) {
  MayaStandin::setCurrentFrame(12);
  EXPECT_EQ(result("orvane -s"), "qSolver1Shape qSolver1 qEmbedder1");
  EXPECT_EQ(result("listRelatives -s qSolver1"), "qSolver1Shape");
  EXPECT_EQ(result("nodeType qSolver1"), "qSolverTransform");
  EXPECT_EQ(result("getAttr qSolver1.startFrame"), "12");
  EXPECT_EQ(result("getAttr qSolver1.scaleX") + result("getAttr qSolver1.scaleY") + result("getAttr qSolver1.scaleZ"),
            "100100100");
  EXPECT_EQ(result("getAttr qSolver1Shape.framesPerSecond"), "24");
  EXPECT_EQ(result("listConnections -p 1 qSolver1.iTime"), "time1.outTime");
  EXPECT_EQ(result("listConnections -p 1 qSolver1Shape.iSolverParams"), "qSolver1.oSolverParams");
  EXPECT_EQ(result("listConnections -p 1 qEmbedder1.iSolved"), "qSolver1Shape.oSolved");
  // Undo removes all three, redo brings them back.
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(result("ls -type qSolver -type qSolverTransform -type qEmbedder"), "");
  ASSERT_TRUE(mel("redo"));
  EXPECT_EQ(result("ls -type qEmbedder"), "qEmbedder1");
  EXPECT_EQ(result("listConnections -p 1 qEmbedder1.iSolved"), "qSolver1Shape.oSolved");
}

// A cache pair below the solver transform, named after it and wired both
// ways; a second one is refused. Selecting the cache then finds its solver.
TEST_F(MainCommand, ACacheNodeIsAddedOncePerSolver) {
  ASSERT_TRUE(mel("orvane -s; orvane -s; select -r qSolver1"));
  EXPECT_EQ(result("orvane -acn"), "qSolver1CacheShape qSolver1Cache");
  EXPECT_EQ(result("listRelatives -p qSolver1Cache"), "qSolver1");
  EXPECT_EQ(result("listRelatives -p qSolver1CacheShape"), "qSolver1Cache");
  EXPECT_EQ(result("listConnections -p 1 qSolver1Shape.iCacheParams"), "qSolver1Cache.oCacheParams");
  EXPECT_EQ(result("listConnections -p 1 qSolver1CacheShape.iCache"), "qSolver1Shape.oCache");
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(result("ls -type qCache -type qCacheTransform"), "");
  ASSERT_TRUE(mel("redo"));
  EXPECT_EQ(result("listConnections -p 1 qSolver1Shape.iCacheParams"), "qSolver1Cache.oCacheParams");
  refused("select -r qSolver1; orvane -addCacheNode", "A qCache node is already connected to the selected solver.");
  EXPECT_EQ(result("ls -type qCache"), "qSolver1CacheShape");
  // The cache, or its transform, stands for its solver.
  ASSERT_TRUE(mel("select -r qSolver1Cache; orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver1");
  ASSERT_TRUE(mel("select -r qSolver1CacheShape qSolver1; orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver1");
  refused("select -r qSolver1CacheShape qSolver2; orvane -r", "More than one solver explicitly selected");
}

// The cache transform locks its range when it is made; a saved scene still
// brings the range back, locked, in both file forms.
TEST_F(MainCommand, TheCachedRangeSurvivesASavedScene) {
  ASSERT_TRUE(mel("orvane -s; orvane -acn"));
  MPlug start = plug("qSolver1Cache.startFrame");
  ASSERT_TRUE(start.isLocked());
  start.setLocked(false);
  ASSERT_TRUE(start.setDouble(2.0));
  start.setLocked(true);
  for (const char* form : {"oma", "omb"}) {
    SCOPED_TRACE(form);
    const std::string path = ::testing::TempDir() + "cached_range." + form;
    ASSERT_TRUE(MayaStandin::saveScene(path));
    MayaStandin::newScene();
    MayaStandin::clearMessages();
    ASSERT_TRUE(MayaStandin::openScene(path));
    for (const auto& m : MayaStandin::messages()) EXPECT_NE(m.severity, MayaStandin::Message::kError) << m.text;
    EXPECT_EQ(result("getAttr qSolver1Cache.startFrame"), "2");
    EXPECT_TRUE(plug("qSolver1Cache.startFrame").isLocked());
  }
}

// Which solver a command means, seen through -refresh: a selected solver or
// its transform, else the one the selected body belongs to, else the scene's
// only one, else the default.
TEST_F(MainCommand, TheSolverLookupNamesEveryAmbiguity) {
  refused("orvane -r", "No qSolver node found. Does one exist in the scene?");
  ASSERT_TRUE(mel("orvane -s; select -cl"));
  EXPECT_TRUE(mel("orvane -r"));  // the only one
  ASSERT_TRUE(mel("orvane -s; select -cl"));
  refused("orvane -r",
          "More than one solver in the scene. Select the one to use before running the command, or set the default "
          "solver.");
  refused("orvane -sel",
          "Multiple solvers in the scene. Select simulation objects or set the default solver to resolve the "
          "ambiguity.");
  refused("select -r qSolver1 qSolver2Shape; orvane -r", "More than one solver explicitly selected");
  EXPECT_TRUE(mel("select -r qSolver2; orvane -r"));
  // A body on each solver.
  ASSERT_TRUE(mel("polyCube -n a; polyCube -n b; createNode qGeo -n geoA; createNode qGeo -n geoB;"
                  "connectAttr a.worldMatrix[0] geoA.iNeutralMatrix; connectAttr b.worldMatrix[0] geoB.iNeutralMatrix;"
                  "connectAttr qSolver1.oSolverParams geoA.iSolverParams;"
                  "connectAttr qSolver2.oSolverParams geoB.iSolverParams;"));
  ASSERT_TRUE(mel("select -r b; orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver2");
  refused("select -r a b; orvane -r", "More than one solver found connected to selected shapes");
  // -defaultSolver takes no default and refuses the ambiguity.
  refused("select -cl; orvane -def", "No solvers or simulation objects selected.");
  // A solver without an embedder is of no use to the commands.
  ASSERT_TRUE(mel("delete qEmbedder2"));
  refused("select -r qSolver2; orvane -r", "Failure finding embedder attached to solver.");
}

// Creation undoes to the scene as it was and redoes to the scene it made; the
// frame rate follows the time unit; a body's own solver beats the default,
// which qQuery reports.
TEST_F(MainCommand, CreationUndoesWholeAndABodysSolverBeatsTheDefault) {
  const std::string before = result("orvaneTest -graphDump");
  ASSERT_TRUE(mel("orvane -s"));
  const std::string after = result("orvaneTest -graphDump");
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(result("orvaneTest -graphDump"), before);
  ASSERT_TRUE(mel("redo"));
  EXPECT_EQ(result("orvaneTest -graphDump"), after);
  ASSERT_TRUE(mel("currentUnit -t ntsc; orvane -s; currentUnit -t film"));
  EXPECT_EQ(result("getAttr qSolver2Shape.framesPerSecond"), "30");

  EXPECT_EQ(result("qQuery -def"), "");
  ASSERT_TRUE(mel("select -r qSolver1; orvane -def"));
  EXPECT_EQ(result("qQuery -def"), "qSolver1");
  EXPECT_EQ(result("qQuery -def -l"), "|qSolver1");
  ASSERT_TRUE(mel("polyCube -n b; createNode qGeo -n geoB; connectAttr b.worldMatrix[0] geoB.iNeutralMatrix;"
                  "connectAttr qSolver2.oSolverParams geoB.iSolverParams;"));
  ASSERT_TRUE(mel("select -r b; orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver2");
  ASSERT_TRUE(mel("select -cl; orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver1");
}

// -def with the second solver selected makes it the default, which -sel then
// selects; undo restores the former default and redo the new one.
TEST_F(MainCommand, TheDefaultSolverFollowsUndoAndRedo) {
  ASSERT_TRUE(mel("orvane -s; orvane -s"));
  // Clearing the selection from here leaves the undo queue alone.
  auto clear = [] { MGlobal::setActiveSelectionList(MSelectionList()); };
  EXPECT_EQ(result("select -r qSolver2; orvane -def"), "qSolver2");
  clear();
  ASSERT_TRUE(mel("orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver2");
  ASSERT_TRUE(mel("undo; undo"));
  clear();
  refused("orvane -sel",
          "Multiple solvers in the scene. Select simulation objects or set the default solver to resolve the "
          "ambiguity.");
  ASSERT_TRUE(mel("redo"));
  clear();
  ASSERT_TRUE(mel("orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver2");
  // A name given as the command's object picks the solver too.
  EXPECT_EQ(result("select -cl; orvane -def qSolver1"), "qSolver1");
  ASSERT_TRUE(mel("select -cl; orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver1");
  // A deleted default no longer counts.
  ASSERT_TRUE(mel("delete qSolver1; select -cl"));
  ASSERT_TRUE(mel("orvane -sel"));
  EXPECT_EQ(result("ls -sl"), "qSolver2");
}

// Edits are refused before the solver's start frame and without meshes; the
// gate compares both in the scene's time unit.
TEST_F(MainCommand, EditsWaitForTheStartFrameInTheSceneUnit) {
  for (const char* unit : {"film", "ntsc"}) {
    SCOPED_TRACE(unit);
    MayaStandin::newScene();
    ASSERT_TRUE(mel(std::string("currentUnit -t ") + unit));
    MayaStandin::setCurrentFrame(10);
    ASSERT_TRUE(mel("orvane -s; polyCube -n box; select -cl"));
    EXPECT_EQ(result("getAttr qSolver1.startFrame"), "10");
    MayaStandin::setCurrentFrame(9);
    refused("orvane -m", "Modifications to creature must be done on the solver's start frame.");
    for (double frame : {10.0, 11.0}) {
      MayaStandin::setCurrentFrame(frame);
      refused("select -cl; orvane -m", "No meshes are selected.");
      refused("select -r box; orvane -material", "shape (|box|boxShape) is not a tissue or cloth - skipping this mesh");
    }
  }
  ASSERT_TRUE(mel("currentUnit -t film"));
}

// -info: the world's statistics, or a tissue's meshes; a bone is refused.
TEST_F(MainCommand, InfoReportsTheWorldOrItsTissues) {
  // Before its start frame the solver holds no world.
  MayaStandin::setCurrentFrame(1);
  ASSERT_TRUE(mel("orvane -s; select -cl"));
  MayaStandin::setCurrentFrame(0);
  EXPECT_EQ(text("orvane -i"), "\nCreature is null\n");
  MayaStandin::setCurrentFrame(1);
  ASSERT_TRUE(mel("createNode testBody -n tissueBody; connectAttr time1.outTime tissueBody.iTime;"
                  "connectAttr tissueBody.oGeo qSolver1Shape.iGeo[0]"));
  userNode<BodyNode>("tissueBody")->tissue =
      Orvane::test::gridTissue("tissueBody", Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}), 2, 0.5);
  const std::string info = text("orvane -info");
  MObject keep;
  auto* solved = pull<qSolverOutputData>("qSolver1Shape.oSolved", keep);
  ASSERT_TRUE(solved && solved->creature);
  std::ostringstream stats;
  solved->creature->printStats(stats);
  EXPECT_EQ(info, "\n\nSolver Info\n===============\n" + stats.str() + "\n");
  int lines = 1;
  for (char c : stats.str()) lines += c == '\n';
  EXPECT_EQ(lines, 9) << stats.str();

  // A bone's mesh: geo node in bone mode, bone car behind it.
  ASSERT_TRUE(mel("polyCube -n boneMesh; createNode qGeo -n boneGeo; setAttr boneGeo.mode 1;"
                  "connectAttr boneMesh.worldMatrix[0] boneGeo.iNeutralMatrix;"
                  "createNode qBone -n boneCar; connectAttr boneGeo.oGeo boneCar.iGeo;"));
  refused("select -r boneMesh; orvane -i", "selected mesh(es) must be tissue(s)");
}

// The refresh marks the solver and dirties its output by its full path, so
// that of two solvers with one short name only the selected one recomputes.
TEST_F(MainCommand, RefreshDirtiesTheSelectedSolverByItsPath) {
  MayaStandin::setCurrentFrame(1);
  ASSERT_TRUE(mel("orvane -s; orvane -s; rename qSolver2Shape qSolver1Shape"));
  ASSERT_EQ(result("ls qSolver1Shape"), "qSolver1|qSolver1Shape qSolver2|qSolver1Shape");
  MObject keep;
  pull<qSolverOutputData>("qSolver1|qSolver1Shape.oSolved", keep);
  pull<qSolverOutputData>("qSolver2|qSolver1Shape.oSolved", keep);
  MayaStandin::clearComputeLog();
  MayaStandin::setComputeLogging(true);
  log->clear();
  ASSERT_TRUE(mel("select -r qSolver2; orvane -r"));
  MayaStandin::flushIdle();
  EXPECT_TRUE(userNode<qSolver>("qSolver2|qSolver1Shape")->forceRefresh);
  EXPECT_FALSE(userNode<qSolver>("qSolver1|qSolver1Shape")->forceRefresh);
  for (const auto& m : MayaStandin::messages()) EXPECT_NE(m.severity, MayaStandin::Message::kError) << m.text;
  // The compute log names nodes by their short names: count the computes.
  auto solverComputes = [] {
    int n = 0;
    for (const auto& e : MayaStandin::computeLog()) n += e.plug == "oSd";
    return n;
  };
  pull<qSolverOutputData>("qSolver1|qSolver1Shape.oSolved", keep);
  EXPECT_EQ(solverComputes(), 0);
  pull<qSolverOutputData>("qSolver2|qSolver1Shape.oSolved", keep);
  EXPECT_EQ(solverComputes(), 1);
  MayaStandin::setComputeLogging(false);
}

// The deformer splice: after a tet car the new node takes over the tet's
// downstream connections and is ordered right behind it in the stack.
TEST_F(MainCommand, ADeformerIsSplicedInBehindTheTail) {
  ASSERT_TRUE(mel("orvane -s; polySphere -n ball; deformer -type qTet -n tet ball;"
                  "createNode qGeo -n geo; createNode qTissue -n tissue;"
                  "connectAttr geo.oGeo tissue.iGeo; connectAttr tissue.oGeo tet.iGeo;"
                  "connectAttr tet.oGeo qSolver1Shape.iGeo[0];"));
  MDGModifier modifier;
  MObjectArray created;
  MStatus s;
  MFnDagNode shape(node("ballShape"));
  const MObject fiber = insertDeformerAfterTail(node("tet"), shape, MTypeId(0x123B, 0x9C), modifier, created, &s);
  ASSERT_TRUE(s);
  ASSERT_TRUE(modifier.doIt());
  ASSERT_EQ(created.length(), 1u);
  EXPECT_EQ(created[0], fiber);
  const std::string name = MFnDependencyNode(fiber).name().asChar();
  EXPECT_EQ(result("listConnections -p 1 " + name + ".iGeo"), "tet.oGeo");
  EXPECT_EQ(result("listConnections -p 1 " + name + ".oGeo"), "qSolver1Shape.iGeo[0]");
  EXPECT_EQ(result("listConnections -p 1 tet.oGeo"), name + ".iGeo");
  EXPECT_EQ(result("listConnections -p 1 qSolver1Shape.iGeo[0]"), name + ".oGeo");
  // After a tissue car nothing is reordered; a null shape is refused.
  MObjectArray none;
  insertDeformerAfterTail(node("tet"), MFnDagNode(), MTypeId(0x123B, 0x9C), modifier, none, &s);
  EXPECT_EQ(s, MStatus::kInvalidParameter);
  EXPECT_EQ(none.length(), 0u);
}

}  // namespace
}  // namespace solver_test

namespace solver_test {
namespace {

// The log verbosity as the script editor sees it: the plug-in's own sink,
// no capture in front of it.
class MainCommandVerbosity : public ::testing::Test {
protected:
  void SetUp() override {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
    MayaStandin::newScene();
    MayaStandin::clearMessages();
  }
  void TearDown() override {
    MayaStandin::clearFailures();
    mel("orvane -vb 2");
    MayaStandin::newScene();
    MayaStandin::unloadPlugin("orvane", true);
  }
  bool shown(const std::string& text) {
    for (const auto& m : MayaStandin::messages())
      if (m.text.size() >= text.size() && m.text.compare(m.text.size() - text.size(), text.size(), text) == 0)
        return true;
    return false;
  }
};

TEST_F(MainCommandVerbosity, LevelsAreClampedAndReportedAndNotUndone) {
  const int queued = [] {
    mel("orvaneTest -undoQueueLength");
    return std::stoi(MayaStandin::lastResult());
  }();
  ASSERT_TRUE(mel("orvane -vb 5"));
  EXPECT_EQ(MayaStandin::lastResult(), "3");  // the sink shows at most operation and progress lines
  EXPECT_TRUE(shown("Orvane log verbosity level: 3 (INFO)"));
  ASSERT_TRUE(mel("orvane -vb -1"));
  EXPECT_EQ(MayaStandin::lastResult(), "0");
  MayaStandin::clearMessages();
  ASSERT_TRUE(mel("orvane -vbq"));
  EXPECT_EQ(MayaStandin::lastResult(), "0");
  EXPECT_FALSE(shown("Orvane log verbosity level: 0 (ERROR)"));  // an info line, below errors only
  ASSERT_TRUE(mel("orvane -verbosity 2; orvane -verbosityQuery"));
  EXPECT_EQ(MayaStandin::lastResult(), "2");
  mel("orvaneTest -undoQueueLength");
  EXPECT_EQ(std::stoi(MayaStandin::lastResult()), queued);
  EXPECT_FALSE(mel("orvane -vb"));  // the level is its argument
}

// -meshQuality warns that it is deprecated and hands over to the mesh check,
// whose failure is the command's.
TEST_F(MainCommandVerbosity, MeshQualityHandsOverToTheMeshCheck) {
  ASSERT_TRUE(mel("polyCube -n box; orvaneTest -failMel \"qMeshCheck -select\" 1"));
  MayaStandin::clearMessages();
  EXPECT_FALSE(mel("orvane -mq"));
  EXPECT_TRUE(shown("The 'orvane -mq' command is deprecated. Use 'qMeshCheck -select' instead"));
  MayaStandin::clearFailures();
  // A closed cube passes the check.
  EXPECT_TRUE(mel("select -r box; orvane -meshQuality"));
}

}  // namespace
}  // namespace solver_test
