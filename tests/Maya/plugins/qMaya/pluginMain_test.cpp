// Loading and unloading the plug-in module on the stand-in.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MFnPluginData.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya/MTypeId.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

namespace {

// Filters the host's message list by severity and keeps the order of arrival.
std::vector<std::string> lines(MayaStandin::Message::Severity severity) {
  std::vector<std::string> out;
  for (const auto& m : MayaStandin::messages())
    if (m.severity == severity) out.push_back(m.text);
  return out;
}

// Looks for a substring, so the host may wrap the text in a longer message.
bool contains(const std::vector<std::string>& v, const std::string& text) {
  for (const std::string& s : v)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

// The plug-in's own log lines of a severity: the text after the preamble
// ("orvane <date> <time> <level>| "), in order.
std::vector<std::string> pluginLines(MayaStandin::Message::Severity severity) {
  std::vector<std::string> out;
  for (const std::string& text : lines(severity)) {
    // Messages from the host or from other plug-ins do not begin with this name and are left out.
    if (text.rfind("orvane ", 0) != 0) continue;
    const std::size_t bar = text.find("| ");
    // A logged empty line ends right after the bar and becomes "", which stays in the list, so
    // tests can expect it. A line without a bar is kept whole and will show up in a comparison.
    out.push_back(bar == std::string::npos ? text : text.substr(bar + 2));
  }
  return out;
}

// Joined with single spaces, the form in which pluginInfo returns its lists.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The order in this and the following tables is the order of registration, which the tests depend
// on. These eleven are rows 1 to 11.
const std::vector<std::string> kDataTypes = {
    "qSolverParamsData", "qCacheParamsData",  "qGeoData",    "qSubTissueData",
    "qAttachmentData",   "qSolverOutputData", "qMuscleData", "qSerializedBinaryData",
    "qLineOfActionData", "qFieldData",        "qWarpData"};
// Rows 12 to 20.
const std::vector<std::string> kDependNodes = {"qIsoMesh", "qDelaunayTetMesh", "qGeo",         "qTissue",      "qBone",
                                               "qCloth",   "qLineOfAction",    "qPolyCombine", "qFieldAdaptor"};
// Rows 21 to 30.
const std::vector<std::string> kDeformers = {"qTet",          "qEmbedder", "qAttachment", "qMaterial",    "qFiber",
                                             "qHarmonicWarp", "qRBFWarp",  "qBoneWarp",   "qRivetToBone", "qRestShape"};
// Rows 31 and 32, registered as transforms and not as plain nodes.
const std::vector<std::string> kTransforms = {"qSolverTransform", "qCacheTransform"};
// Rows 33 to 50. Some names, such as qIsoMesh and qRBFWarp, are also node types; the two kinds are
// registered separately.
const std::vector<std::string> kCommands = {"orvane",
                                            "qCache",
                                            "qQuery",
                                            "qIsoMesh",
                                            "qDelaunayTetMesh",
                                            "qCopyMesh",
                                            "qFindVerticesByProximity",
                                            "qPaintAttachmentsByProximity",
                                            "qLineOfActionUtil",
                                            "qPolyCombine",
                                            "qMeshCheck",
                                            "qFindIntersections",
                                            "qFindSelfIntersections",
                                            "qHarmonicWarp",
                                            "qRBFWarp",
                                            "qBoneWarp",
                                            "qRivetToBone",
                                            "qRestShape"};
// Rows 51 to 54. The first is registered as a shape and the other three as nodes, and each has a
// draw override as well.
const std::vector<std::string> kDrawn = {"qSolver", "qCache", "qWarpDisplay", "qRivetToBoneLocator"};
// Rows 55 to 64: node type, attribute, attribute type, whether painted as a deformer's.
struct Paintable {
  std::string node, attribute, type;
  bool deformer;
  // Has to match the text the host lists for a paintable, for example "qFiber.endPoints
  // doubleArray plain".
  std::string line() const { return node + "." + attribute + " " + type + (deformer ? " deformer" : " plain"); }
  // Builds the exact command the plug-in runs, since it also serves as the pattern for refusing
  // that command. For qFiber.endPoints it is makePaintable -at "doubleArray" "qFiber" "endPoints";
  // the -sm flag appears only for deformer weights.
  std::string mel(bool remove) const {
    return std::string("makePaintable") + (remove ? " -rm" : "") + " -at \"" + type + "\"" +
           (deformer ? " -sm \"deformer\"" : "") + " \"" + node + "\" \"" + attribute + "\"";
  }
};
const std::vector<Paintable> kPaintables = {
    {"qEmbedder", "weights", "multiFloat", true},  {"qAttachment", "weights", "multiFloat", true},
    {"qMaterial", "weights", "multiFloat", true},  {"qFiber", "weights", "multiFloat", true},
    {"qTet", "weights", "multiFloat", true},       {"qHarmonicWarp", "weights", "multiFloat", true},
    {"qRBFWarp", "weights", "multiFloat", true},   {"qBoneWarp", "weights", "multiFloat", true},
    {"qFiber", "endPoints", "doubleArray", false}, {"qBoneWarp", "landmarks", "multiFloat", true}};

// The lines of the first count paintables; a count beyond the table gives the whole table.
std::vector<std::string> paintableLines(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count && i < kPaintables.size(); ++i) out.push_back(kPaintables[i].line());
  return out;
}

// One row of the registration table as a test refuses it.
struct Row {
  // Counted from 1, so row n is found at index n - 1 of the table.
  int number;
  std::string kind;      // the hook's kind, or "mel" for a paintable
  std::string which;     // the hook's name, or the MEL pattern
  std::string failure;   // the template's line
  bool errorLine;        // whether the load adds its empty error line
  std::string nodeType;  // the node type the row registers, if any
};

// Joins the name tables into the 64 rows in load order, giving each group the wording its failure
// uses. A new registration has to be added at its place in the matching table, or the row numbers
// used in the tests no longer fit.
std::vector<Row> registrationTable() {
  std::vector<Row> rows;
  int n = 0;
  for (const std::string& t : kDataTypes) rows.push_back({++n, "registerData", t, "Error: register " + t, true, ""});
  for (const std::string& t : kDependNodes)
    rows.push_back({++n, "registerNode", t, "Failure registering " + t, true, t});
  for (const std::string& t : kDeformers) rows.push_back({++n, "registerNode", t, "Failure registering " + t, true, t});
  for (const std::string& t : kTransforms)
    rows.push_back({++n, "registerTransform", t, "Error registering " + t, true, t});
  for (const std::string& c : kCommands)
    rows.push_back({++n, "registerCommand", c, "Error: register command " + c, true, ""});
  rows.push_back({++n, "registerShape", "qSolver", "Error: register shape qSolver", false, "qSolver"});
  // Starts at 1 because kDrawn[0], the solver shape, has its own row just above.
  for (std::size_t i = 1; i < kDrawn.size(); ++i)
    rows.push_back({++n, "registerNode", kDrawn[i], "Error: register " + kDrawn[i], false, kDrawn[i]});
  for (const Paintable& p : kPaintables)
    rows.push_back({++n, "mel", p.mel(false), "Error: makePaintable " + p.node + "." + p.attribute, true, ""});
  return rows;
}

// Whether a command exists: an unknown flag is the command's own refusal,
// never the interpreter's.
bool commandAnswers(const std::string& command) {
  // Clears the message list, so a caller must read any messages it still needs before asking.
  MayaStandin::clearMessages();
  MayaStandin::executeMel(command + " -noSuchFlagAtAll");
  return !contains(lines(MayaStandin::Message::kError), "Cannot find procedure");
}

bool creates(const std::string& type) {
  const bool made = MayaStandin::executeMel("createNode " + type);
  // The scene is emptied whether or not the node was made. A node left behind would make a later
  // unforced unload refuse.
  MayaStandin::newScene();
  return made;
}

// Each test loads the module itself. The injected failures, the message list and the interactive
// or batch state live in the host and outlast a test, so they are reset around each one.
class PluginMain : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    MayaStandin::setEcho(false);
    // The load reads MEL scripts by name, so their folder must be on the script path before any
    // test loads the plug-in.
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
  }
  void SetUp() override {
    MayaStandin::clearFailures();
    MayaStandin::clearMessages();
    // Batch is the default because no menus are built in it; tests about menus switch to
    // interactive.
    MayaStandin::setMayaState(MGlobal::kBatch);
  }
  void TearDown() override {
    // Forced, so nodes left in the scene by a test that stopped early cannot keep the plug-in
    // loaded for the next one.
    if (MayaStandin::isPluginLoaded("orvane")) MayaStandin::unloadPlugin("orvane", true);
    MayaStandin::clearFailures();
  }
};

TEST_F(PluginMain, BatchLoadRegistersTheWholeTableInOrder) {
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_TRUE(lines(MayaStandin::Message::kWarning).empty());
  EXPECT_TRUE(pluginLines(MayaStandin::Message::kError).empty());
  // Loading orvane also loads the host's matrixNodes plug-in.
  EXPECT_TRUE(MayaStandin::isPluginLoaded("matrixNodes"));
  EXPECT_TRUE(MayaStandin::menus().empty());
  EXPECT_EQ(MayaStandin::paintables(), paintableLines(10));

  std::vector<std::string> nodeTypes = kDependNodes;
  // The groups are appended in registration order, because the joined list is compared below with
  // what pluginInfo reports.
  for (const auto* group : {&kDeformers, &kTransforms, &kDrawn})
    nodeTypes.insert(nodeTypes.end(), group->begin(), group->end());
  // Checks the tables themselves: 9 dependency nodes, 10 deformers, 2 transforms and 4 drawn
  // types.
  ASSERT_EQ(nodeTypes.size(), 25u);
  for (const std::string& type : nodeTypes) EXPECT_TRUE(creates(type)) << type;
  EXPECT_FALSE(MayaStandin::executeMel("createNode qSerializedBinaryData"));  // a data type, not a node
  for (const std::string& command : kCommands) EXPECT_TRUE(commandAnswers(command)) << command;

  ASSERT_TRUE(MayaStandin::executeMel("pluginInfo -q -dependNode orvane"));
  EXPECT_EQ(MayaStandin::lastResult(), joined(nodeTypes));
  ASSERT_TRUE(MayaStandin::executeMel("pluginInfo -q -data orvane"));
  EXPECT_EQ(MayaStandin::lastResult(), joined(kDataTypes));
  ASSERT_TRUE(MayaStandin::executeMel("pluginInfo -q -command orvane"));
  EXPECT_EQ(MayaStandin::lastResult(), joined(kCommands));

  // A second load of a loaded plug-in does nothing.
  MayaStandin::clearMessages();
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_TRUE(MayaStandin::messages().empty());
  // Still ten and not twenty: the second load did not repeat the makePaintable calls.
  EXPECT_EQ(MayaStandin::paintables().size(), 10u);

  MayaStandin::clearMessages();
  // Not forced; it succeeds because creates() empties the scene after each node it tries.
  ASSERT_TRUE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_TRUE(lines(MayaStandin::Message::kWarning).empty());  // nothing left behind
  EXPECT_TRUE(lines(MayaStandin::Message::kError).empty());
  EXPECT_TRUE(MayaStandin::paintables().empty());
  EXPECT_FALSE(creates("qTissue"));
}

// The same load in the interactive state adds three menus, and unloading has to take them away
// without help.
TEST_F(PluginMain, InteractiveLoadBuildsMenusAndUnloadRemovesThem) {
  MayaStandin::setMayaState(MGlobal::kInteractive);
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_EQ(MayaStandin::menus(), (std::vector<std::string>{"orvaneMainMenu", "orvaneToolMenu", "orvaneTransferMenu"}));
  ASSERT_TRUE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_TRUE(MayaStandin::menus().empty());
}

// The scripts define their procedures (a call with the wrong arguments is
// refused by the procedure, not as unknown) and the demo is defined, not run.
TEST_F(PluginMain, TheScriptsDefineProceduresMenusAndTheDemo) {
  MayaStandin::setMayaState(MGlobal::kInteractive);
  MayaStandin::newScene();
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_TRUE(lines(MayaStandin::Message::kError).empty());
  EXPECT_EQ(MayaStandin::menuItems("orvaneToolMenu"), (std::vector<std::string>{"Run Mesh Analysis", "Demo: Muscle"}));
  EXPECT_EQ(MayaStandin::menuItems("orvaneTransferMenu"), (std::vector<std::string>{"Copy Mesh"}));
  // Three arguments fit none of these procedures. The error about their number proves that a
  // procedure exists without running its body.
  for (const char* proc : {"orvaneDemoMuscle", "orvaneMakeTissue", "orvaneAttach", "orvaneMeshAnalysis"}) {
    MayaStandin::clearMessages();
    EXPECT_FALSE(MayaStandin::executeMel(std::string(proc) + "(1, 2, 3);"));
    EXPECT_EQ(lines(MayaStandin::Message::kError),
              (std::vector<std::string>{"line 1: Wrong number of arguments on call to " + std::string(proc) + "."}));
  }
  // An empty list of meshes shows that loading did not run the demo.
  ASSERT_TRUE(MayaStandin::executeMel("ls -type mesh"));
  EXPECT_EQ(MayaStandin::lastResult(), "");
  // Each menu goes with deleteUI, its items with it.
  for (const char* menu : {"orvaneMainMenu", "orvaneToolMenu", "orvaneTransferMenu"})
    ASSERT_TRUE(MayaStandin::executeMel(std::string("deleteUI -menu ") + menu));
  EXPECT_TRUE(MayaStandin::menus().empty());
  EXPECT_TRUE(MayaStandin::menuItems("orvaneToolMenu").empty());
  // The status is not checked: the menus are already gone, and unloading reports a failure when
  // its menu remover cannot find them.
  MayaStandin::unloadPlugin("orvane", true);
}

// The menus are removed in the order they were built. With the first one missing the remover gives
// up, and the other two are still there afterwards.
TEST_F(PluginMain, AMissingMenuStopsMenuRemoval) {
  MayaStandin::setMayaState(MGlobal::kInteractive);
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  ASSERT_TRUE(MayaStandin::executeMel("deleteUI -menu orvaneMainMenu"));
  MayaStandin::clearMessages();
  EXPECT_FALSE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_EQ(MayaStandin::menus(), (std::vector<std::string>{"orvaneToolMenu", "orvaneTransferMenu"}));
  EXPECT_TRUE(contains(lines(MayaStandin::Message::kError), "failure removing menu"));
  EXPECT_TRUE(contains(lines(MayaStandin::Message::kWarning), "Not all Orvane plugin element deregistered"));
  // Menus outlive the plug-in, so the remaining two are deleted here to keep them out of later
  // tests.
  MayaStandin::executeMel("deleteUI -menu orvaneToolMenu orvaneTransferMenu");
}

// Each row refused in turn: the load stops there with Maya's status, the
// template's line and (but for the shape and locators) the load's empty
// error line; the rows before it stay registered, none after it is.
TEST_F(PluginMain, EachRefusedRowStopsTheLoadThere) {
  const std::vector<Row> rows = registrationTable();
  // Stops the test if a table was edited without the row numbers 33 and 55 used further down being
  // looked at again.
  ASSERT_EQ(rows.size(), 64u);
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(row.number) + ": " + row.failure);
    MayaStandin::clearFailures();
    MayaStandin::clearMessages();
    // kLicenseFailure is a status the plug-in has no reason to produce itself, so getting it back
    // shows that the host's own status was passed on.
    if (row.kind == "mel")
      MayaStandin::failMel(row.which, MStatus::kLicenseFailure);
    else
      MayaStandin::failRegistration(row.kind, row.which, MStatus::kLicenseFailure);
    // A refused MEL command is Maya's generic failure.
    EXPECT_EQ(MayaStandin::loadPlugin(ORVANE_PLUGIN, true),
              row.kind == "mel" ? MStatus::kFailure : MStatus::kLicenseFailure);
    std::vector<std::string> expected{row.failure};
    if (row.errorLine) expected.push_back("");
    EXPECT_EQ(pluginLines(MayaStandin::Message::kError), expected);
    // The refusal is lifted before the checks and the unloading, which would otherwise run into it
    // too.
    MayaStandin::clearFailures();

    // Finds the nearest node types on either side of the refusal. For row 33, the first command,
    // earlier ends as row 32, qCacheTransform, and next as row 51, qSolver. Rows 1 to 12 have no
    // earlier one, and rows 55 to 64 have no next.
    const Row* earlier = nullptr;
    const Row* next = nullptr;
    for (const Row& r : rows) {
      if (r.nodeType.empty()) continue;
      if (r.number < row.number) earlier = &r;
      if (r.number >= row.number && !next) next = &r;
    }
    if (earlier) {
      EXPECT_TRUE(creates(earlier->nodeType)) << earlier->nodeType;
    }
    if (next) {
      EXPECT_FALSE(creates(next->nodeType)) << next->nodeType;
    }
    if (row.kind == "registerCommand") {
      EXPECT_FALSE(commandAnswers(row.which));
      // Row 33 is the first command, so only later ones have a command before them. Rows count
      // from 1, so the row before row 34 is rows[32].
      if (row.number > 33) {
        EXPECT_TRUE(commandAnswers(rows[static_cast<std::size_t>(row.number - 2)].which));
      }
    }
    // Row 55 is the first paintable. Refusing row 58 leaves the three before it, and refusing row
    // 55 or an earlier row leaves none.
    EXPECT_EQ(MayaStandin::paintables(),
              paintableLines(row.number > 55 ? static_cast<std::size_t>(row.number - 55) : 0));
    // Every registration made before the refusal has its action on the list:
    // unloading removes it all without a warning (nothing at all after row 1).
    MayaStandin::clearMessages();
    EXPECT_TRUE(MayaStandin::unloadPlugin("orvane", true));
    // Any message at all would fail this, so neither a failed removal nor something left for the
    // host to clean up can pass unnoticed.
    EXPECT_TRUE(MayaStandin::messages().empty());
    EXPECT_TRUE(MayaStandin::paintables().empty());
  }
}

// A refused draw override keeps its node registered and stops the load with
// the template's line alone.
TEST_F(PluginMain, ARefusedDrawOverrideKeepsItsNode) {
  for (std::size_t k = 0; k < kDrawn.size(); ++k) {
    SCOPED_TRACE(kDrawn[k]);
    MayaStandin::clearFailures();
    MayaStandin::clearMessages();
    // The override is chosen by the order of calls: "#1" is the first registerDrawOverride of the
    // load, which belongs to kDrawn[0].
    MayaStandin::failRegistration("registerDrawOverride", "#" + std::to_string(k + 1), MStatus::kInsufficientMemory);
    EXPECT_EQ(MayaStandin::loadPlugin(ORVANE_PLUGIN, true), MStatus::kInsufficientMemory);
    EXPECT_EQ(pluginLines(MayaStandin::Message::kError),
              std::vector<std::string>{"Error: register draw override " + kDrawn[k]});
    MayaStandin::clearFailures();
    EXPECT_TRUE(creates(kDrawn[k]));
    // The last drawn type has no successor to check.
    if (k + 1 < kDrawn.size()) {
      EXPECT_FALSE(creates(kDrawn[k + 1]));
    }
    // The paintables come after all drawn types, so none has been made at this point.
    EXPECT_TRUE(MayaStandin::paintables().empty());
    MayaStandin::clearMessages();
    EXPECT_TRUE(MayaStandin::unloadPlugin("orvane", true));
    EXPECT_TRUE(MayaStandin::messages().empty());
  }
}

// The script steps and Maya's matrix nodes fail the load with their own line
// alone, after every registration.
TEST_F(PluginMain, AFailedScriptOrMatrixNodesStepFailsTheLoad) {
  // A case either hides a script from the load or makes one MEL command fail; the unused field is
  // null. The menu script needs the interactive state, since batch loads build no menus.
  struct Case {
    const char* hideScript;
    const char* failMel;
    MGlobal::MMayaState state;
    const char* line;
  } cases[] = {
      {"orvaneCommands", nullptr, MGlobal::kBatch, "Error: fail to load orvaneCommands.mel."},
      {"orvaneMenu", nullptr, MGlobal::kInteractive, "Error: fail to load orvaneMenu.mel."},
      {nullptr, "loadPlugin -qt matrixNodes", MGlobal::kBatch, "Error: failed to initialize the matrixNodes plugin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MayaStandin::clearFailures();
    MayaStandin::clearMessages();
    MayaStandin::setMayaState(c.state);
    if (c.hideScript) MayaStandin::hideScript(c.hideScript);
    if (c.failMel) MayaStandin::failMel(c.failMel, MStatus::kNotFound);
    EXPECT_FALSE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
    EXPECT_EQ(pluginLines(MayaStandin::Message::kError), std::vector<std::string>{c.line});
    // All ten paintables exist although the load failed, so these steps run after the last row of
    // the table.
    EXPECT_EQ(MayaStandin::paintables(), paintableLines(10));
    // The menu remover is on the list all the same and finds no menu.
    const bool menu = c.state == MGlobal::kInteractive;
    MayaStandin::clearFailures();
    MayaStandin::clearMessages();
    // After the interactive case the menu remover finds nothing to remove and unloading fails.
    // After the batch cases unloading succeeds.
    EXPECT_EQ(bool(MayaStandin::unloadPlugin("orvane", true)), !menu);
    EXPECT_EQ(pluginLines(MayaStandin::Message::kError),
              menu ? std::vector<std::string>{"failure removing menu"} : std::vector<std::string>{});
    MayaStandin::setMayaState(MGlobal::kBatch);
  }
}

// An attribute that the tissue's initialize cannot add: its message, then
// the template's line, and the load stops at the tissue's row.
TEST_F(PluginMain, AFailedAttributeInTheTissuesInitializeStopsAtItsRow) {
  // The refused attribute makes the node type's own initialize fail, so the failure passes through
  // two layers and each logs a line. The load then reports kFailure and not the
  // kInsufficientMemory that was injected.
  MayaStandin::failRegistration("addAttribute", "qTissue.enable", MStatus::kInsufficientMemory);
  EXPECT_EQ(MayaStandin::loadPlugin(ORVANE_PLUGIN, true), MStatus::kFailure);
  MayaStandin::clearFailures();
  const std::vector<std::string> errors = pluginLines(MayaStandin::Message::kError);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].rfind("Failure initializing qTissue node: Error '", 0), 0u) << errors[0];
  // The message names the source file where the failure arose; the line number after it is left
  // out of the check because it changes with edits.
  EXPECT_NE(errors[0].find("qTissue.cpp:"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "Failure registering qTissue");
  EXPECT_EQ(errors[2], "");
  // qGeo, qTissue and qBone are rows 14, 15 and 16, so the neighbours on both sides show that the
  // load stopped exactly there.
  EXPECT_TRUE(creates("qGeo"));
  EXPECT_FALSE(creates("qTissue"));
  EXPECT_FALSE(creates("qBone"));
}

TEST_F(PluginMain, UnloadingRunsEveryActionAndNamesEachRefusal) {
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  MayaStandin::clearMessages();
  // A full load and unload without any refusal, as a baseline: any message in the cases below then
  // comes from the injected failure.
  ASSERT_TRUE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_TRUE(MayaStandin::messages().empty());

  // The first action of each kind to run is the last row of that kind.
  struct Case {
    const char* kind;
    // "#1" stands for the first call of that kind during unloading. Unloading runs backwards, so
    // that is the row registered last: for nodes, qRivetToBoneLocator.
    const char* which;
    const char* line;  // none for the callback's removal
    const char* left;  // what the host then removes itself
  } cases[] = {
      {"deregisterNode", "#1", "Error: deregister qRivetToBoneLocator", "node type 'qRivetToBoneLocator'"},
      {"deregisterDrawOverride", "#1", "Error: deregister draw override qRivetToBoneLocator",
       "draw override 'drawdb/geometry/qRivetToBone'"},
      {"deregisterCommand", "#1", "Error: deregister command qRestShape", "command 'qRestShape'"},
      {"deregisterData", "#1", "Error: deregister qWarpData", "data type 'qWarpData'"},
      {"mel", "makePaintable -rm", "Error: makePaintable remove qBoneWarp.landmarks", nullptr},
      {"removeCallback", "#1", nullptr, "a callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
    MayaStandin::clearMessages();
    // The pattern spells out the whole command for the last paintable, so the other nine removals
    // still go through.
    if (std::string(c.kind) == "mel")
      MayaStandin::failMel(std::string(c.which) + " -at \"multiFloat\" -sm \"deformer\" \"qBoneWarp\" \"landmarks\"",
                           MStatus::kFailure);
    else
      MayaStandin::failRegistration(c.kind, c.which, MStatus::kFailure);
    EXPECT_EQ(MayaStandin::unloadPlugin("orvane"), MStatus::kFailure);
    MayaStandin::clearFailures();
    EXPECT_EQ(pluginLines(MayaStandin::Message::kError),
              c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    // One summary warning is expected, besides the error line that names the registration.
    EXPECT_EQ(pluginLines(MayaStandin::Message::kWarning),
              std::vector<std::string>{"Not all Orvane plugin element deregistered"});
    // Only the refused registration is left for the host to remove.
    std::vector<std::string> left;
    // The host's own warnings carry a different prefix from the plug-in's log lines, so they are
    // picked out separately here.
    for (const std::string& w : lines(MayaStandin::Message::kWarning))
      if (w.rfind("Plug-in 'orvane' left ", 0) == 0) left.push_back(w);
    EXPECT_EQ(left,
              c.left ? std::vector<std::string>{"Plug-in 'orvane' left " + std::string(c.left) + " registered; removed"}
                     : std::vector<std::string>{});
    // qIsoMesh was the first node type registered and so is among the last removed. That it is
    // gone shows that one refusal does not stop the remaining actions.
    EXPECT_FALSE(creates("qIsoMesh"));
    if (std::string(c.kind) == "mel") {
      EXPECT_EQ(MayaStandin::paintables(), std::vector<std::string>{kPaintables.back().line()});
      // The host does not clean up paintables, so the refused one is removed by hand, or the next
      // load would start with it in the list.
      MayaStandin::executeMel(kPaintables.back().mel(true));
    } else {
      EXPECT_TRUE(MayaStandin::paintables().empty());
    }
  }
}

// Every inverse action refused at once: one line each, in the exact reverse
// order of the registrations.
TEST_F(PluginMain, UnloadingRunsTheActionsInReverseOrder) {
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  // Filled in registration order, with the paintables last, and then turned round as a whole. The
  // first line expected is therefore the removal of qBoneWarp.landmarks and the last is
  // qSolverParamsData.
  std::vector<std::string> expected;
  for (const std::string& t : kDataTypes) {
    MayaStandin::failRegistration("deregisterData", t, MStatus::kFailure);
    expected.push_back("Error: deregister " + t);
  }
  for (const auto* group : {&kDependNodes, &kDeformers, &kTransforms})
    for (const std::string& t : *group) {
      MayaStandin::failRegistration("deregisterNode", t, MStatus::kFailure);
      expected.push_back("Error: deregister " + t);
    }
  for (const std::string& c : kCommands) {
    MayaStandin::failRegistration("deregisterCommand", c, MStatus::kFailure);
    expected.push_back("Error: deregister command " + c);
  }
  // Draw overrides are refused by classification, which cannot be derived from the node name:
  // qRivetToBoneLocator is drawn under drawdb/geometry/qRivetToBone.
  const char* classifications[] = {"drawdb/geometry/qSolver", "drawdb/geometry/qCache", "drawdb/geometry/qWarpDisplay",
                                   "drawdb/geometry/qRivetToBone"};
  for (std::size_t i = 0; i < kDrawn.size(); ++i) {
    MayaStandin::failRegistration("deregisterNode", kDrawn[i], MStatus::kFailure);
    MayaStandin::failRegistration("deregisterDrawOverride", classifications[i], MStatus::kFailure);
    // The node is listed before its override, as on loading. After the reversal each override is
    // expected to go before the node it draws.
    expected.push_back("Error: deregister " + kDrawn[i]);
    expected.push_back("Error: deregister draw override " + kDrawn[i]);
  }
  // This short pattern covers all ten removals, while the previous test names one command in full.
  MayaStandin::failMel("makePaintable -rm", MStatus::kFailure);
  for (const Paintable& p : kPaintables)
    expected.push_back("Error: makePaintable remove " + p.node + "." + p.attribute);
  std::reverse(expected.begin(), expected.end());
  MayaStandin::clearMessages();
  EXPECT_EQ(MayaStandin::unloadPlugin("orvane"), MStatus::kFailure);
  MayaStandin::clearFailures();
  EXPECT_EQ(pluginLines(MayaStandin::Message::kError), expected);
  // The summary warning comes once, however many actions were refused.
  EXPECT_EQ(pluginLines(MayaStandin::Message::kWarning),
            std::vector<std::string>{"Not all Orvane plugin element deregistered"});
  // The host removes what the plug-in could not, the paintables excepted.
  EXPECT_FALSE(creates("qTissue"));
  EXPECT_EQ(MayaStandin::paintables(), paintableLines(10));
  // Removed by hand with the failures lifted, since the list of paintables is carried over to the
  // next test.
  for (const Paintable& p : kPaintables) MayaStandin::executeMel(p.mel(true));
}

TEST_F(PluginMain, UnloadingIsRefusedWhileANodeExistsUnlessForced) {
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  ASSERT_TRUE(MayaStandin::executeMel("createNode qTissue"));
  // A refused unload must change nothing: the plug-in stays loaded and its ten paintables stay
  // registered.
  EXPECT_FALSE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_TRUE(MayaStandin::isPluginLoaded("orvane"));
  EXPECT_EQ(MayaStandin::paintables().size(), 10u);
  MayaStandin::clearMessages();
  // Forcing it removes everything cleanly in spite of the node in the scene.
  ASSERT_TRUE(MayaStandin::unloadPlugin("orvane", true));
  EXPECT_FALSE(MayaStandin::isPluginLoaded("orvane"));
  EXPECT_TRUE(lines(MayaStandin::Message::kWarning).empty());
  EXPECT_TRUE(lines(MayaStandin::Message::kError).empty());
  EXPECT_TRUE(MayaStandin::paintables().empty());
  EXPECT_FALSE(creates("qTissue"));
}

// Another plug-in holding a data type id or a command name of the table: the
// load stops at that row with the template's line and the empty error line.
TEST_F(PluginMain, AnotherPluginHoldingARowsIdOrNameStopsTheLoadThere) {
  struct Case {
    const char* plugin;
    const char* name;
    const char* failure;
    // Null when no node type is registered before the failing row.
    const char* lastCreatable;
    const char* firstRefused;
  } cases[] = {
      {CLASH_DATA_PLUGIN, "clash_data", "Error: register qGeoData", nullptr, "qIsoMesh"},
      {CLASH_COMMAND_PLUGIN, "clash_command", "Error: register command qQuery", "qCacheTransform", "qSolver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other plug-in has to be loaded first so that the id or name is already taken. qGeoData
    // is row 3, before any node type; qQuery is row 35, after the transforms and before the drawn
    // types, which is why these neighbours are checked.
    ASSERT_TRUE(MayaStandin::loadPlugin(c.plugin, true));
    MayaStandin::clearMessages();
    EXPECT_EQ(MayaStandin::loadPlugin(ORVANE_PLUGIN, true), MStatus::kFailure);
    EXPECT_EQ(pluginLines(MayaStandin::Message::kError), (std::vector<std::string>{c.failure, ""}));
    if (c.lastCreatable) {
      EXPECT_TRUE(creates(c.lastCreatable));
    }
    EXPECT_FALSE(creates(c.firstRefused));
    // Forced and unchecked, because it only clears away the rows that were registered before the
    // clash.
    MayaStandin::unloadPlugin("orvane", true);
    EXPECT_TRUE(MayaStandin::unloadPlugin(c.name));
  }
}

// A name that cannot be resolved gives a null plug.
MPlug plugNamed(const std::string& name) {
  MSelectionList list;
  MPlug plug;
  if (list.add(name.c_str())) list.getPlug(0, plug);
  return plug;
}

// Binary mode keeps the bytes unchanged, which the search for the id depends on. A file that
// cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scene naming a data type id that no plug-in registers, or a node type
// that is not loaded, loses that one value or keeps that node unknown; the
// rest of the scene loads.
TEST_F(PluginMain, AScenesUnknownIdOrTypeFailsOnlyItsOwnLine) {
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  MayaStandin::newScene();
  // The dynamic attribute holds the value that will be lost. The translation and the geo node's
  // mode are there to show that their neighbours survive.
  ASSERT_TRUE(
      MayaStandin::executeMel("createNode transform -n holder; "
                              "addAttr -ln state -sn st -dt qSerializedBinaryData holder; "
                              "setAttr holder.tx 2; createNode qGeo -n geoA; setAttr geoA.mode 1"));
  MFnPluginData fn;
  MStatus s;
  // The two arguments are the prefix and the low byte: 0x123B and 0xD6 make the id 0x123BD6.
  const MObject blob = fn.create(MTypeId(0x123B, 0xD6), &s);
  ASSERT_TRUE(s);
  ASSERT_TRUE(plugNamed("holder.state").setValue(blob));
  const std::string binary = ::testing::TempDir() + "plugin_main_unused_id.omb";
  ASSERT_TRUE(MayaStandin::saveScene(binary));
  // The one record of the blob's id (0x123BD6, little-endian) now names 0x123BA5.
  std::string bytes = readFile(binary);
  // The length is given explicitly because the last byte is zero and would otherwise end the
  // string after three characters.
  const std::string id("\xD6\x3B\x12\x00", 4);
  const std::size_t at = bytes.find(id);
  ASSERT_NE(at, std::string::npos);
  // The id must occur exactly once, or the replacement might change bytes that only look like it.
  ASSERT_EQ(bytes.find(id, at + 1), std::string::npos);
  // Four bytes replace four bytes, so the size of the file and the position of everything after
  // the id stay the same.
  bytes.replace(at, 4, std::string("\xA5\x3B\x12\x00", 4));
  // The temporary stream closes at the end of the statement, so the file is completely written
  // before it is opened as a scene.
  std::ofstream(binary, std::ios::binary | std::ios::trunc) << bytes;

  MayaStandin::newScene();
  MayaStandin::clearMessages();
  ASSERT_TRUE(MayaStandin::openScene(binary));
  std::vector<std::string> warnings = lines(MayaStandin::Message::kWarning);
  ASSERT_EQ(warnings.size(), 1u);
  // 1194917 is 0x123BA5 in decimal: 0x12 * 65536 + 0x3B * 256 + 0xA5 = 1179648 + 15104 + 165.
  EXPECT_NE(warnings[0].find("no plug-in data type has the id 1194917"), std::string::npos) << warnings[0];
  EXPECT_EQ(plugNamed("holder.tx").asDouble(), 2.0);
  EXPECT_EQ(plugNamed("geoA.mode").asInt(), 1);
  EXPECT_TRUE(lines(MayaStandin::Message::kError).empty());

  const std::string text = ::testing::TempDir() + "plugin_main_unloaded_type.oma";
  // The unknown type stands between two lines about geoA, so the mode checked below also proves
  // that reading went on after it.
  std::ofstream(text) << "createNode qGeo -n \"geoA\";\n"
                         "createNode qNotLoaded -n \"ghost\";\n"
                         "setAttr \"geoA.mode\" 1;\n";
  MayaStandin::clearMessages();
  ASSERT_TRUE(MayaStandin::openScene(text));
  warnings = lines(MayaStandin::Message::kWarning);
  // The unknown type is reported as one warning, and opening the scene still succeeds.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Unknown object type: qNotLoaded"), std::string::npos) << warnings[0];
  EXPECT_EQ(plugNamed("geoA.mode").asInt(), 1);
  ASSERT_TRUE(MayaStandin::executeMel("nodeType geoA"));
  EXPECT_EQ(MayaStandin::lastResult(), "qGeo");
  // Clears the scene so that it holds no nodes of the plug-in when TearDown unloads it.
  MayaStandin::newScene();
}

}  // namespace
