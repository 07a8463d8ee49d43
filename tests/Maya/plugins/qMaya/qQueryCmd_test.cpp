// The scene query command on a rig wired by hand: what each query flag
// returns for every kind of selected object, the usage errors, and bodies
// that are wired wrongly.
#include <string>
#include <vector>

#include <maya/MGlobal.h>
#include <maya/MStringArray.h>

#include "QueryRig.h"

namespace solver_test {
namespace {

using Names = std::vector<std::string>;

// Checks qQuery on a scene wired by hand: the node names it returns for a set of flags and
// objects, the errors it logs, and how it copes with bodies that are wired wrongly. Tests build
// the scene with queryRig(), run the command through query(), which splits the result into names,
// and then call errors(), which returns the logged error lines and empties the log. Because of
// that emptying, the order of calls matters: an errors() call covers just what happened since the
// one before. The string below is the exact help text, and the command's help must match it to the
// character.
const char kQueryHelp[] = R"(
qQuery [flags] [<node>...]
  -h     -help              <n/a>       this message
  -t     -type              <string>    Returns the nodes of the specified type connected to the selected simulation bodies.
                                        Supported node types are:
                                          qTissue, qBone, qCloth, qTet, qFiber, qMaterial, qGeo, qAttachment, qRestShape,
                                          qSolver, qSolverTransform, qEmbedder, qCache, qCacheTransform.
  -a     -allTypes          <n/a>       Returns all Orvane nodes associated with the given selection.
  -m     -mesh              <n/a>       Returns the maya meshes of the selected simulation bodies.
                                        Can be used in combination with -type to filter the meshes that are returned based
                                        on their association to nodes of the requested type.
  -cm    -collisionMesh     <n/a>       Returns a collision mesh affiliated with the selected tissue or cloth.
  -em    -embeddedMeshes    <n/a>       Returns any additional embedded meshes attached to the selected tissue or cloth.
  -st    -subTissues        <n/a>       Returns the name(s) of the immediate subTissue children of the current qTissue node(s).
  -loa   -lineOfAction      <n/a>       Returns the qLineOfAction node(s) affiliated with the current qFiber node(s).
  -as    -attachmentSource  <n/a>       Returns the source geometry of the selected attachments.
  -at    -attachmentTarget  <n/a>       Returns the target geometry of the selected attachments.
  -bt    -bodyType          <n/a>       Returns the body type (qBone, qTissue, or qCloth) of the selected simulation bodies.
                                        Can be used in combination with the -attachmentSource and -attachmentTarget flags, in which case
                                        the body types of the source/target bodies are returned instead of their meshes.
  -def   -defaultSolver     <n/a>       Returns the default solver node, if it has been set in the scene.
  -l     -longNames         <n/a>       Returned nodes will be given by fully-qualified long names. Default: Return unqualified short names.

Usage:
First, select the desired node(s) about which you want to query related Orvane simulation information.
The node(s) can be provided to the command either by name, or in the current scene selection.
The qQuery command will search for nodes of the requested type connected to the selected simulation
bodies and/or solvers.
If nothing is selected, the entire Maya scene will be searched.

To select a simulation body, you can select the mesh or transform of that body, any of the Orvane
dependency nodes that are part of that body (eg: qGeo, qBone, qMaterial, etc.),
any Orvane nodes that solve and deform that body (eg: qSolver, qEmbedder, qCache, etc.),
or any qAttachment nodes that constrain that body.

To select an attachment, select the qAttachment node representing that attachment.

Examples:
  string $allOrvaneNodes[] = `qQuery -a`;
  string $tissues[] = `qQuery -t "qTissue"`;
  string $meshes[] = `qQuery -m qSolver1`;
  string $collisionMesh[] = `qQuery -cm myTissue`;
  string $bodyType = `qQuery -bt pSphereShape5`;
  string $sources[] = `qQuery -as attachment3`;
  string $sourceTypes[] = `qQuery -as -bt attachment3`;
)";

// Fixture that pairs the command's returned names with the module's log. Failures are told apart
// by the log lines, as the status alone does not say which refusal occurred.
class Query : public SolverSession {
protected:
  void SetUp() override {
    SolverSession::SetUp();
    // The base session is set up first, and the fixtures for the query rig are registered on top
    // of it.
    registerQueryFixtures();
  }
  void TearDown() override {
    // The default solver is cleared before the base class tears the session down, as clearing goes
    // through a function looked up in the plugin. A null MObject stands for no default.
    setDefault(MObject());
    SolverSession::TearDown();
  }

  struct Run {
    MStatus status;
    Names names;
  };
  /// The command's status (MEL reports every failure alike) and its result.
  Run query(const std::string& args) {
    Run run;
    const std::string text =
        MGlobal::executeCommandStringResult(("qQuery " + args).c_str(), false, false, &run.status).asChar();
    // Splits at single spaces: "qGeoA qGeoD" gives two names, and an empty result gives none.
    // min() turns the npos of the last search into the text's length, so the last name is kept.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find(' ', start), text.size());
      run.names.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return run;
  }
  /// The error-level lines of the module's log since the last call.
  Names errors() {
    Names out;
    for (const auto& m : log->messages())
      if (m.verbosity == -3) out.push_back(m.message);
    // Emptying the log makes this a read that cannot be repeated: a second call in a row returns
    // nothing. Tests also call it with the result unused, to discard lines they don't care about.
    log->clear();
    return out;
  }
  static void setDefault(const MObject& solver) {
    using Set = MStatus (*)(const MObject&);
    // The function is looked up by its mangled C++ name, which encodes the name and the parameter
    // but not the return type, so Set has to be kept in step by hand. If the lookup yields null
    // the call is skipped without a message, and the first sign would be a failing -def
    // expectation.
    if (const auto set = pluginFunction<Set>("_Z16setDefaultSolverRK7MObject")) set(solver);
  }
};

TEST_F(Query, EachFlagReturnsItsNodesForEveryKindOfSelectedObject) {
  ASSERT_TRUE(mel(queryRig()));
  // The three bodies that hang off the solver; the solver, embedder and cache cases below all lead
  // back to this same list.
  const Names bodies{"qGeoA", "qGeoB", "qGeoD"};
  // Results are compared in order and with repeats. For "-t qGeo D qAttachment1 A", D comes first,
  // the attachment then leads to A and D again, and A is named once more, yet the answer is qGeoD,
  // qGeoA: the order of first meeting, without duplicates. "-bt" gives one entry per body, so
  // qTissue appears twice.
  struct Case {
    std::string args;
    Names want;
  } cases[] = {
      {"-a",
       {"qGeoA", "qGeoB", "qGeoD", "qTissueA", "qTissueB", "qBoneD", "qTetA", "qMaterialA1", "qMaterialA2",
        "qMaterialB1", "qFiberA", "qSolver1Shape", "qSolver1", "qEmbedder1", "qSolver1CacheShape", "qSolver1Cache",
        "qAttachment1"}},
      // Every kind of object leads to its bodies.
      {"-t qGeo qAttachment1", {"qGeoA", "qGeoD"}},
      {"-t qGeo A", {"qGeoA"}},
      {"-t qGeo AShape", {"qGeoA"}},
      {"-t qGeo qMaterialA2", {"qGeoA"}},
      {"-t qGeo qSolver1", bodies},
      {"-t qGeo qSolver1Shape", bodies},
      {"-t qGeo qEmbedder1", bodies},
      {"-t qGeo qSolver1Cache", bodies},
      {"-t qGeo qSolver1CacheShape", bodies},
      {"-t qGeo D qAttachment1 A", {"qGeoD", "qGeoA"}},
      {"-t qAttachment D", {"qAttachment1"}},
      {"-t qSolver B", {"qSolver1Shape"}},
      // Nothing hangs off these.
      {"-a C", {}},
      {"-a time1", {}},
      {"-m -t qMaterial", {"A", "B"}},
      {"-m -t qTissue", {"A", "B"}},
      {"-m", {"A", "B", "D"}},
      {"-em", {"R"}},
      {"-cm", {"C"}},
      {"-st", {"qTissueB"}},
      {"-st -m", {"B"}},
      {"-st -cm", {"qTissueB"}},
      {"-loa", {"qLineOfActionA"}},
      {"-as", {"A"}},
      {"-as -bt", {"qTissue"}},
      {"-at", {"D"}},
      {"-at -bt", {"qBone"}},
      {"-bt", {"qTissue", "qTissue", "qBone"}},
      {"-bt D", {"qBone"}},
      {"-t qTissue -loa", {"qTissueA", "qTissueB"}},
      // Full paths for DAG nodes, short names for the others and for lines
      // of action and sub-tissues.
      {"-m -l", {"|A", "|B", "|D"}},
      {"-t qSolver -l", {"|qSolver1|qSolver1Shape"}},
      {"-t qCacheTransform -l", {"|qSolver1|qSolver1Cache"}},
      {"-t qGeo -l D", {"qGeoD"}},
      {"-loa -l", {"qLineOfActionA"}},
      {"-st -l", {"qTissueB"}},
      {"-st -m -l", {"|B"}},
      {"-def", {}},
  };
  for (const Case& c : cases) {
    // Cases without a node name search the whole scene only while nothing is selected, so a
    // leftover selection would narrow their results.
    ASSERT_TRUE(mel("select -cl"));
    const Run run = query(c.args);
    EXPECT_TRUE(run.status) << c.args;
    EXPECT_EQ(run.names, c.want) << c.args;
    EXPECT_EQ(errors(), Names()) << c.args;
  }
  // The active selection stands in for named objects.
  ASSERT_TRUE(mel("select -r qAttachment1"));
  // The attachment joins bodies A and D, so selecting it gives the same pair as naming it in the
  // table above.
  EXPECT_EQ(query("-t qGeo").names, Names({"qGeoA", "qGeoD"}));

  // A rest shape and a cloth body fill the remaining rows of the table.
  ASSERT_TRUE(mel("polyCube -n E; createNode qRestShape -n qRestShapeA; connectAttr qFiberA.oGeo qRestShapeA.iGeo;"
                  "disconnectAttr qFiberA.oGeo qSolver1Shape.iGeo[0];"
                  "connectAttr qRestShapeA.oGeo qSolver1Shape.iGeo[0];" +
                  queryTrain("E", 2, {"qCloth qClothE"}, 3) + "select -cl;"));
  // The rest shape was put between qFiberA and the solver's first input, and the selection cleared
  // again, so this searches the whole scene.
  EXPECT_EQ(query("-t qRestShape").names, Names({"qRestShapeA"}));
  // -t narrows the bodies and -m turns them into meshes, which leaves E, the only cloth body.
  EXPECT_EQ(query("-t qCloth -m").names, Names({"E"}));
  EXPECT_EQ(query("-bt E").names, Names({"qCloth"}));
  // All fourteen types, in the table's order.
  EXPECT_EQ(query("-a").names,
            Names({"qGeoA", "qGeoB", "qGeoD", "qGeoE", "qTissueA", "qTissueB", "qBoneD", "qClothE", "qTetA",
                   "qMaterialA1", "qMaterialA2", "qMaterialB1", "qFiberA", "qSolver1Shape", "qSolver1", "qEmbedder1",
                   "qSolver1CacheShape", "qSolver1Cache", "qAttachment1", "qRestShapeA"}));
}

TEST_F(Query, TheDefaultSolverIsItsTransformWhileItExists) {
  ASSERT_TRUE(mel(queryRig()));
  // With no default set, the query succeeds with an empty result and is not an error.
  EXPECT_EQ(query("-def").names, Names());
  // The default is set as the solver's shape, while the query answers with the transform above it.
  setDefault(node("qSolver1Shape"));
  EXPECT_EQ(query("-def").names, Names({"qSolver1"}));
  EXPECT_EQ(query("-def -l").names, Names({"|qSolver1"}));
  ASSERT_TRUE(mel("delete qSolver1"));
  // Drops whatever the deletion logged, so the check at the end sees only lines from the query
  // itself.
  errors();
  // The default was never reset, so the command has to cope with one whose node is gone.
  const Run run = query("-def");
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.names, Names());
  EXPECT_EQ(errors(), Names());
}

TEST_F(Query, UsageErrorsFailWithTheirMessages) {
  ASSERT_TRUE(mel(queryRig()));
  struct Case {
    std::string args;
    Names errors;
  } cases[] = {
      {"", {"No flag provided to qQuery command."}},
      {"-l", {"'-longNames' flag cannot be the only flag given to qQuery."}},
      {"-t foo", {"Invalid node type 'foo' given to '-type' flag."}},
      {"-t qEmbedder -m", {"Cannot query meshes on requested node type 'qEmbedder'."}},
      {"-as -at", {"Cannot specify '-attachmentSource' and '-attachmentTarget' flags simultaneously."}},
      {"-def -m", {"Cannot specify '-defaultSolver' flag with other flags."}},
      {"-def -l -st", {"Cannot specify '-defaultSolver' flag with other flags."}},
      // Every conflict is reported before the command gives up.
      {"-t qGeo -a -cm -bt",
       {"Invalid flags specified with '-type' flag.", "Cannot specify '-allTypes' flag with other flags.",
        "Cannot specify '-collisionMesh' flag with other flags."}},
      {"-m -em", {"Invalid flags specified with '-mesh' flag."}},
      {"-em -as", {"Cannot specify '-embeddedMeshes' flag with other flags."}},
      {"-t", {}},
  };
  // Each refusal must fail, return no names and log exactly the listed lines in that order. A "-t"
  // without its value also fails but logs nothing in the module's log, hence its empty list.
  for (const Case& c : cases) {
    const Run run = query(c.args);
    EXPECT_FALSE(run.status) << c.args;
    EXPECT_EQ(run.names, Names()) << c.args;
    EXPECT_EQ(errors(), c.errors) << c.args;
  }
  // "-l" beside another flag is no error.
  EXPECT_TRUE(query("-l -bt D").status);

  MString help;
  ASSERT_TRUE(MGlobal::executeCommand("qQuery -h", help));
  EXPECT_EQ(std::string(help.asChar()), kQueryHelp);
  // Help wins over a named object: the answer is the same text and no query is run on A.
  ASSERT_TRUE(MGlobal::executeCommand("qQuery -help A", help));
  EXPECT_EQ(std::string(help.asChar()), kQueryHelp);
  EXPECT_EQ(errors(), Names());
}

TEST_F(Query, AnEmptySceneSaysSoAndSucceeds) {
  // No rig is built here. The message is logged at error level, yet the command succeeds with an
  // empty result, so a caller cannot tell this case by status.
  const Run run = query("-a");
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.names, Names());
  EXPECT_EQ(errors(), Names({"No Orvane nodes found in scene. Has a solver been created for the scene yet?"}));
}

TEST_F(Query, BodiesWiredWronglyFailOrAddNothing) {
  ASSERT_TRUE(mel(queryRig()));
  // A transform feeding two geo nodes names no single body.
  ASSERT_TRUE(mel("createNode qGeo -n qGeoExtra; connectAttr A.worldMatrix[0] qGeoExtra.iNeutralMatrix;"));
  EXPECT_FALSE(query("-t qGeo A").status);
  EXPECT_EQ(errors(), Names({"Error finding qGeoNode from transform node."}));
  // The extra node is removed so that A leads to a single qGeo again for the steps that follow.
  ASSERT_TRUE(mel("delete qGeoExtra"));

  // A plain mesh, an empty transform: nothing, silently.
  ASSERT_TRUE(mel("polyCube -n plain; createNode transform -n empty; select -cl"));
  for (const char* args : {"-a plain", "-a plainShape", "-a empty", "-m plain empty"}) {
    const Run run = query(args);
    EXPECT_TRUE(run.status) << args;
    EXPECT_EQ(run.names, Names()) << args;
  }
  EXPECT_EQ(errors(), Names());

  // A child-tissue output that also feeds something else: no sub-tissues.
  ASSERT_TRUE(mel("addAttr -ln childLink -dt qSubTissueData plain; connectAttr qTissueA.oChildTissue plain.childLink"));
  EXPECT_EQ(query("-st").names, Names());
  EXPECT_EQ(errors(), Names());

  // A geo node whose iNeutralMatrix a shape feeds: the train has no shape.
  ASSERT_TRUE(mel("disconnectAttr B.worldMatrix[0] qGeoB.iNeutralMatrix;"
                  "connectAttr BShape.worldMatrix[0] qGeoB.iNeutralMatrix"));
  // Naming the qGeo node still leads to its body, but the mesh is reached through the transform
  // that should feed iNeutralMatrix, so asking for meshes fails.
  EXPECT_FALSE(query("-m qGeoB").status);
  Names logged = errors();
  // front() and back() are undefined on an empty vector, so the test has to stop here if nothing
  // was logged.
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), "Error: Node connected to iNeutralMatrix plug is not a tranform.");
  // Only the first and last lines are pinned: the cause, and the final message of the command.
  // Lines between them may vary.
  EXPECT_EQ(logged.back(), "Invalid simulation body; could not find mesh.");

  // Two cars feeding each other and no geo node: the walk ends.
  ASSERT_TRUE(mel("createNode qTissue -n loopA; createNode qTet -n loopB; connectAttr loopA.oGeo loopB.iGeo;"
                  "connectAttr loopB.oGeo loopA.iGeo"));
  // loopA and loopB feed each other, so following the connections comes back to the start without
  // meeting a qGeo. A walk that did not notice this would hang the test rather than fail it.
  EXPECT_FALSE(query("-a loopA").status);
  EXPECT_EQ(errors(), Names({"Error finding qGeoNode from box car node."}));

  // A collector that fails is logged and the next object is still collected.
  ASSERT_TRUE(mel("createNode qAttachment -n loose"));
  // The unconnected attachment is named first on purpose: D's geo node must still be returned and
  // the status stay good, with loose leaving its trace only in the log.
  const Run run = query("-t qGeo loose D");
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.names, Names({"qGeoD"}));
  EXPECT_EQ(errors(), Names({"Error finding node connected to iGeo1 plug.",
                             "Error finding bodies attached to qAttachment."}));
}

}  // namespace
}  // namespace solver_test
