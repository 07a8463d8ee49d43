// Commands through MEL: the undo queue, plug-in command lifecycles, the
// scene queries, attributes and aliases, selection and node-added events.

#include <maya/MDGMessage.h>
#include <maya/MEventMessage.h>
#include <maya/MArgDatabase.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

#include "MayaTest.h"

namespace {

using mayatest::SceneTest;

// Objects default to the active list, one or two of them; counts its runs.
class PickCmd : public MPxCommand {
public:
  static int runs;
  static void* creator() { return new PickCmd; }
  static MSyntax newSyntax() {
    MSyntax s;
    s.setObjectType(MSyntax::kSelectionList, 1, 2);
    s.useSelectionAsDefault(true);
    return s;
  }
  MStatus doIt(const MArgList&) override {
    ++runs;
    return MS::kSuccess;
  }
};
int PickCmd::runs = 0;

// Not undoable: sets a value through MEL with undo off.
class QuietSetCmd : public MPxCommand {
public:
  static void* creator() { return new QuietSetCmd; }
  MStatus doIt(const MArgList&) override { return MGlobal::executeCommand("setAttr a.inDouble 9", false, false); }
};

class Commands : public SceneTest {
protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b; polyCube -n box; flushUndo"));
    MayaStandin::clearMessages();
  }
};

// "do, undo" gives the graph from before; "do, undo, redo" the one after "do".
TEST_F(Commands, EveryCommandUndoesAndRedoesToTheSameGraph) {
  const char* commands[] = {
      "createNode fixtureNode -n c",
      "setAttr a.inDouble 4.5",
      "setAttr a.inArray[3] 2",
      "setAttr -lock true a.inInt",
      "connectAttr a.outSum b.inFloat",
      "connectAttr -f c.outSum b.inFloat",
      "disconnectAttr a.outSum b.inDouble",
      "addAttr -ln extra -at double -dv 2 a",
      "addAttr -ln mode -at enum -en \"off:on\" a",
      "aliasAttr w1 a.inArray[1]",
      "aliasAttr renamed a.inArray[1]",
      "aliasAttr -rm a.w0",
      "fixtureCmd -v 9 a",
      "setAttr a.inDouble 1; setAttr b.inDouble 2",
      "for ($i = 0; $i < 3; $i++) setAttr (\"a.inArray[\" + $i + \"]\") $i",
      "proc twoEdits() { setAttr b.inInt 7; connectAttr a.outSum b.inDouble; } twoEdits()",
      "string $made = `createNode fixtureNode`; setAttr ($made + \".inInt\") 3",
      "delete b",
  };
  ASSERT_TRUE(mel("aliasAttr w0 a.inArray[0]; connectAttr a.outSum b.inDouble; flushUndo"));
  for (const char* c : commands) {
    const std::string before = MayaStandin::graphDump();
    const std::size_t queued = MayaStandin::undoQueueLength();
    ASSERT_TRUE(mel(c)) << c << ::testing::PrintToString(errors());
    const std::string after = MayaStandin::graphDump();
    const std::size_t entries = MayaStandin::undoQueueLength() - queued;
    ASSERT_GE(entries, 1u) << c;
    for (std::size_t i = 0; i < entries; ++i) ASSERT_TRUE(mel("undo"));
    EXPECT_EQ(MayaStandin::graphDump(), before) << c;
    for (std::size_t i = 0; i < entries; ++i) ASSERT_TRUE(mel("redo"));
    EXPECT_EQ(MayaStandin::graphDump(), after) << c;
  }
}

// One entry per command invocation outside another command: a loop of three
// setAttr is three entries, a failure and a query none.
TEST_F(Commands, TheUndoQueueHoldsOneEntryPerInvocation) {
  struct Case {
    const char* script;
    std::size_t entries;
  } cases[] = {
      {"setAttr a.inDouble 2", 1},
      {"for ($i = 0; $i < 3; $i++) setAttr a.inDouble $i", 3},
      {"getAttr a.inDouble; ls; objExists a", 0},
      {"catch(`setAttr a.noSuch 1`)", 0},
      {"fixtureCmd -v 3 a", 1},
      {"catch(`fixtureCmd -fail a`)", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(mel("flushUndo"));
    ASSERT_TRUE(mel(c.script)) << c.script;
    EXPECT_EQ(MayaStandin::undoQueueLength(), c.entries) << c.script;
  }
  // Nothing is recorded with undo disabled, and a redo after a new command is gone.
  ASSERT_TRUE(mel("flushUndo"));
  ASSERT_TRUE(MGlobal::executeCommand("setAttr a.inDouble 8", false, false));
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
  ASSERT_TRUE(mel("setAttr a.inDouble 1; setAttr a.inDouble 2; undo; setAttr a.inDouble 3; redo"));
  EXPECT_EQ(get("a.inDouble"), "3");
  EXPECT_EQ(warnings().back(), "There are no more commands to redo.");
  ASSERT_TRUE(mel("undo; undo"));
  EXPECT_EQ(get("a.inDouble"), "8");
}

// MEL run with undo off records nothing, also when a command that is itself
// recorded runs it: undo afterwards leaves its edit alone.
TEST_F(Commands, MelRunWithUndoOffIsNotFoldedIntoTheCommandRunningIt) {
  MObject none;
  MFnPlugin plugin(none);
  ASSERT_TRUE(plugin.registerCommand("quietSet", QuietSetCmd::creator));
  ASSERT_TRUE(mel("setAttr a.inDouble 2; flushUndo; quietSet"));
  EXPECT_EQ(get("a.inDouble"), "9");
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(get("a.inDouble"), "9");
  EXPECT_EQ(warnings().back(), "There are no more commands to undo.");
  EXPECT_TRUE(plugin.deregisterCommand("quietSet"));
}

// Objects defaulting to the active list obey the syntax's count before the
// command runs: an empty list or one too long fails with the count error.
TEST_F(Commands, AnActiveListDefaultObeysTheObjectCountBeforeTheCommandRuns) {
  MObject none;
  MFnPlugin plugin(none);
  ASSERT_TRUE(plugin.registerCommand("pick", PickCmd::creator, PickCmd::newSyntax));
  PickCmd::runs = 0;
  struct Case {
    const char* script;
    const char* error;  // "" when it runs
  } cases[] = {
      {"select -cl; pick", "line 1: The command needs 1 to 2 objects; 0 given"},
      {"select a b box; pick", "line 1: The command needs 1 to 2 objects; 3 given"},
      {"select a b; pick", ""},
      {"select -cl; pick a", ""},
      {"select a; pick a b box", "line 1: The command needs 1 to 2 objects; 3 given"},
      {"pick -x a", "line 1: Invalid flag '-x'"},
  };
  for (const Case& c : cases) {
    const int runs = PickCmd::runs;
    MayaStandin::clearMessages();
    EXPECT_EQ(bool(mel(c.script)), *c.error == 0) << c.script;
    if (*c.error) {
      EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.script;
      EXPECT_EQ(PickCmd::runs, runs) << c.script;
    } else {
      EXPECT_EQ(PickCmd::runs, runs + 1) << c.script;
    }
  }
  EXPECT_TRUE(plugin.deregisterCommand("pick"));
}

TEST_F(Commands, APluginCommandRunsItsCreatorPerInvocationAndGivesItsResult) {
  ASSERT_TRUE(mel("fixtureCmd -v 2.5 a"));
  EXPECT_EQ(result(), "2.5");
  ASSERT_TRUE(mel("float $r = `fixtureCmd -v 4 a` * 2; $r;"));
  EXPECT_EQ(result(), "8");
  EXPECT_EQ(get("a.inDouble"), "4");
  // Each invocation is its own instance: two entries undo one after the other.
  ASSERT_TRUE(mel("fixtureCmd -v 6 a; fixtureCmd -v 7 a; undo"));
  EXPECT_EQ(get("a.inDouble"), "6");
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(get("a.inDouble"), "4");
  // A failing command's edits are gone and it leaves no entry; so does a throwing one.
  ASSERT_TRUE(mel("flushUndo"));
  EXPECT_FALSE(mel("fixtureCmd -fail -v 7 a"));
  EXPECT_EQ(get("a.inDouble"), "4");
  EXPECT_FALSE(mel("fixtureCmd -throw a"));
  EXPECT_EQ(errors().back(), "line 1: fixtureCmd: fixtureCmd exploded");
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
  // Arguments are checked against the command's syntax.
  EXPECT_FALSE(mel("fixtureCmd -v a"));
  EXPECT_EQ(errors().back(), "line 1: Flag '-v' expects a number argument, not 'a'");
  EXPECT_FALSE(mel("fixtureCmd -v"));
  EXPECT_EQ(errors().back(), "line 1: Flag '-v' needs an argument");
  EXPECT_FALSE(mel("fixtureCmd -x a"));
  EXPECT_EQ(errors().back(), "line 1: Invalid flag '-x'");
  EXPECT_FALSE(mel("fixtureCmd a b"));
  EXPECT_EQ(errors().back(), "line 1: The command needs 1 to 1 objects; 2 given");
}

// A number reaches a command with every digit, from a literal or a variable.
TEST_F(Commands, NumbersKeepTheirDigitsOnTheWayToACommand) {
  ASSERT_TRUE(mel("setAttr a.inDouble 0.123456789012345"));
  EXPECT_EQ(plug("a.inDouble").asDouble(), 0.123456789012345);
  ASSERT_TRUE(mel("float $third = 1.0 / 3; setAttr a.inDouble $third"));
  EXPECT_EQ(plug("a.inDouble").asDouble(), 1.0 / 3);
  ASSERT_TRUE(mel("setAttr a.inDouble -2.5e-300"));
  EXPECT_EQ(plug("a.inDouble").asDouble(), -2.5e-300);
}

TEST_F(Commands, QueriesListTheScene) {
  ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble; connectAttr a.outSum b.inFloat; select -r box a"));
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"ls -type fixtureNode", "a b"},
      {"ls -sl", "box a"},
      {"ls -long -type transform", "|box"},
      {"ls \"b*\"", "b box boxShape"},
      {"ls noSuchNode", ""},
      {"objExists a", "1"},
      {"objExists a.inDouble", "1"},
      {"objExists a.noSuch", "0"},
      {"objExists nothing", "0"},
      {"nodeType boxShape", "mesh"},
      {"nodeType box", "transform"},
      {"listRelatives box", "boxShape"},
      {"listRelatives -s -f box", "|box|boxShape"},
      {"listRelatives -p boxShape", "box"},
      {"listConnections a", "b b"},
      {"listConnections -s false b", ""},
      {"listConnections -p true b.inFloat", "a.outSum"},
      {"listConnections -c true -p true a", "a.outSum b.inDouble a.outSum b.inFloat"},
      {"about -batch", "1"},
      {"pluginInfo -q -loaded fixturePlugin", "1"},
      {"pluginInfo -q -loaded nothing", "0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(mel(c.script)) << c.script;
    EXPECT_EQ(result(), c.result) << c.script;
  }
  EXPECT_FALSE(mel("nodeType nothing"));
  EXPECT_EQ(errors().back(), "line 1: nodeType: No object matches name: nothing");
}

// What a loaded plug-in registered, in registration order; bad queries fail
// with the usual messages.
TEST_F(Commands, PluginInfoListsAPluginsRegistrationsInOrder) {
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"pluginInfo -q -dependNode fixturePlugin",
       "fixtureNode fixtureDeformer fixtureTimeNode fixtureTransform fixtureLocator fixtureShape"},
      {"pluginInfo -q -dn -n fixturePlugin",
       "fixtureNode fixtureDeformer fixtureTimeNode fixtureTransform fixtureLocator fixtureShape"},
      {"pluginInfo -n fixturePlugin -q -command", "fixtureCmd fixtureDrawCount fixtureLog"},
      {"pluginInfo -q -c fixturePlugin", "fixtureCmd fixtureDrawCount fixtureLog"},
      {"pluginInfo -q -data -name fixturePlugin", "fixtureData otherData"},
      {"pluginInfo -q -loaded -n fixturePlugin", "1"},
      {"pluginInfo -q -l -n nothing", "0"},
      {"pluginInfo -q -n fixturePlugin", "fixturePlugin"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(mel(c.script)) << c.script << ::testing::PrintToString(errors());
    EXPECT_EQ(result(), c.result) << c.script;
  }
  ASSERT_TRUE(mel("string $n[] = `pluginInfo -q -d fixturePlugin`; size($n)"));
  EXPECT_EQ(result(), "2");
  struct Refused {
    const char* script;
    const char* error;
  } refused[] = {
      {"pluginInfo -q -dn nothing", "line 1: pluginInfo: Plug-in \"nothing\" is not loaded"},
      {"pluginInfo -q -dn", "line 1: pluginInfo: Name a plug-in"},
      {"pluginInfo -n", "line 1: Flag '-n' needs an argument"},
      {"pluginInfo -q -nodes fixturePlugin", "line 1: Invalid flag '-nodes'"},
      {"pluginInfo -q -dn fixturePlugin other", "line 1: The command needs 0 to 1 objects; 2 given"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(mel(r.script)) << r.script;
    EXPECT_EQ(errors().back(), r.error) << r.script;
  }
}

TEST_F(Commands, AddedAttributesAndAliasesNamePlugs) {
  ASSERT_TRUE(mel("addAttr -ln weight -sn wt -at double -min 0 -max 1 -dv 0.5 a"));
  EXPECT_EQ(get("a.weight"), "0.5");
  ASSERT_TRUE(mel("setAttr a.wt 3"));
  EXPECT_EQ(get("a.weight"), "1");  // clamped to the hard maximum
  ASSERT_TRUE(mel("addAttr -ln label -dt \"string\" a; setAttr a.label -type \"string\" hello"));
  EXPECT_EQ(get("a.label"), "hello");
  EXPECT_FALSE(mel("addAttr -ln inDouble a"));
  EXPECT_EQ(errors().back(), "line 1: addAttr: The node 'a' already has an attribute named 'inDouble'");

  ASSERT_TRUE(mel("aliasAttr first a.inArray[0]; setAttr a.first 6"));
  EXPECT_EQ(get("a.inArray[0]"), "6");
  ASSERT_TRUE(mel("aliasAttr -q a"));
  EXPECT_EQ(result(), "first inArray[0]");
  MFnDependencyNode fn(node("a"));
  EXPECT_EQ(fn.plugsAlias(plug("a.inArray[0]")), "first");
  // A name of the node's own attributes or another plug's alias is refused.
  EXPECT_FALSE(mel("aliasAttr inInt a.inArray[1]"));
  EXPECT_FALSE(mel("aliasAttr first a.inArray[1]"));
  ASSERT_TRUE(mel("aliasAttr -rm a.first"));
  EXPECT_EQ(fn.plugsAlias(plug("a.inArray[0]")), "");
  EXPECT_FALSE(mel("getAttr a.first"));
}

// Many dynamic attributes on one node: each found by either name and by
// index; undo takes the last one's names away and redo brings them back.
TEST_F(Commands, DynamicAttributesAreFoundByNameAndIndex) {
  std::string script;
  for (int i = 0; i < 2000; ++i)
    script += "addAttr -ln long" + std::to_string(i) + " -sn s" + std::to_string(i) + " -dv " + std::to_string(i) + " a;";
  ASSERT_TRUE(mel(script));
  MFnDependencyNode fn(node("a"));
  const unsigned int count = fn.attributeCount();
  EXPECT_EQ(std::string(MFnAttribute(fn.attribute(count - 1)).name().asChar()), "long1999");
  EXPECT_EQ(get("a.s1234"), "1234");
  EXPECT_EQ(get("a.long1999"), "1999");
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(fn.attributeCount(), count - 1);
  ASSERT_TRUE(mel("objExists a.long1999; objExists a.s1999"));
  EXPECT_EQ(result(), "0");
  EXPECT_FALSE(mel("addAttr -ln long5 a"));
  ASSERT_TRUE(mel("addAttr -ln s1999 -sn long1999 a"));  // the names are free again
  ASSERT_TRUE(mel("undo; redo; undo; redo"));
  EXPECT_EQ(get("a.long1999"), "0");
  EXPECT_EQ(std::string(MFnAttribute(fn.attribute(count - 1)).shortName().asChar()), "long1999");
}

// Undoing many additions in a row takes out names from everywhere in the
// node's name index: every name left is still found, by either form, and
// none taken out is. Oracle: the names of the attributes not undone.
TEST_F(Commands, UndoingManyDynamicAttributesKeepsTheOthersFound) {
  constexpr int kAdded = 1200, kKept = 500;
  std::string script;
  for (int i = 0; i < kAdded; ++i) script += "addAttr -ln w" + std::to_string(i) + " -sn q" + std::to_string(i) + " a;";
  ASSERT_TRUE(mel(script));
  for (int i = kKept; i < kAdded; ++i) ASSERT_TRUE(mel("undo")) << i;
  MFnDependencyNode fn(node("a"));
  for (int i = 0; i < kAdded; ++i) {
    const bool kept = i < kKept;
    for (const std::string& name : {"w" + std::to_string(i), "q" + std::to_string(i)})
      EXPECT_EQ(fn.hasAttribute(name.c_str()), kept) << name;
  }
  ASSERT_TRUE(mel("addAttr -ln q700 -sn w700 a"));  // the undone names are free again
  EXPECT_EQ(std::string(MFnAttribute(fn.attribute("w700")).name().asChar()), "q700");
}

void countCall(void* count) { ++*static_cast<int*>(count); }
void nameCall(MObject& node, void* names) {
  static_cast<std::vector<std::string>*>(names)->push_back(MFnDependencyNode(node).name().asChar());
}

TEST_F(Commands, SelectionChangesAndNewNodesFireTheirCallbacks) {
  int changes = 0;
  MCallbackId id = MEventMessage::addEventCallback("SelectionChanged", countCall, &changes);
  ASSERT_TRUE(mel("select -r a"));
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(mel("select -add b; select -d a"));
  EXPECT_EQ(changes, 3);
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(changes, 4);
  ASSERT_TRUE(MayaStandin::userSelect({"box"}));
  EXPECT_EQ(changes, 5);
  ASSERT_TRUE(mel("ls -sl"));
  EXPECT_EQ(result(), "box");
  MMessage::removeCallback(id);

  std::vector<std::string> all, meshes;
  MCallbackId any = MDGMessage::addNodeAddedCallback(nameCall, "dependNode", &all);
  MCallbackId mesh = MDGMessage::addNodeAddedCallback(nameCall, "mesh", &meshes);
  ASSERT_TRUE(mel("createNode fixtureNode -n c; polyCube -n cube"));
  EXPECT_EQ(all, (std::vector<std::string>{"c", "cube", "cubeShape", "polyCube2"}));
  EXPECT_EQ(meshes, (std::vector<std::string>{"cubeShape"}));
  MMessage::removeCallback(any);
  MMessage::removeCallback(mesh);
}

}  // namespace
