// Graph modifiers and the undo queue of top-level MEL.
#include <maya/MDGModifier.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>

#include "MayaTest.h"

using mayatest::SceneTest;

namespace {

class Modifier : public SceneTest {
protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b; createNode fixtureNode -n c"));
    ASSERT_TRUE(mel("connectAttr c.outSum b.inDouble"));
    ASSERT_TRUE(mel("flushUndo"));
  }
};

TEST_F(Modifier, DoItStopsAtAFailureAndResumes) {
  MDGModifier mod;
  ASSERT_TRUE(mod.newPlugValueDouble(plug("a.inDouble"), 3.0));
  ASSERT_TRUE(mod.connect(plug("a.outSum"), plug("b.inDouble")));  // b.inDouble already has a source
  ASSERT_TRUE(mod.newPlugValueInt(plug("a.inInt"), 4));
  EXPECT_FALSE(mod.doIt());
  EXPECT_EQ(get("a.inDouble"), "3");
  EXPECT_EQ(get("a.inInt"), "2");
  ASSERT_TRUE(mel("disconnectAttr c.outSum b.inDouble"));
  ASSERT_TRUE(mod.doIt());  // the failed edit was still pending
  EXPECT_EQ(plug("b.inDouble").source(), plug("a.outSum"));
  EXPECT_EQ(get("a.inInt"), "4");
}

TEST_F(Modifier, UndoItRestoresValuesAndConnections) {
  ASSERT_TRUE(mel("disconnectAttr c.outSum b.inDouble"));
  const std::string before = MayaStandin::graphDump();
  MDGModifier mod;
  ASSERT_TRUE(mod.newPlugValueDouble(plug("a.inDouble"), -3.0));
  ASSERT_TRUE(mod.connect(plug("a.outSum"), plug("b.inDouble")));
  ASSERT_TRUE(mod.connect(plug("a.outSum"), plug("b.inArray")));
  ASSERT_TRUE(mod.renameNode(node("c"), "renamed"));
  ASSERT_TRUE(mod.deleteNode(node("b")));
  ASSERT_TRUE(mod.doIt());
  const std::string after = MayaStandin::graphDump();
  EXPECT_NE(after, before);
  ASSERT_TRUE(mod.undoIt());
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(MayaStandin::graphDump(), after);
}

TEST_F(Modifier, CreatedNodesStayUnnamedUntilDoIt) {
  MDGModifier mod;
  MStatus s;
  MObject n = mod.createNode("fixtureNode", &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(MFnDependencyNode(n).name(), MString(""));
  MSelectionList l;
  EXPECT_FALSE(l.add("fixtureNode1"));
  // Its plugs work before it is in the scene.
  MPlug p = MFnDependencyNode(n).findPlug("inDouble");
  ASSERT_TRUE(p.setValue(2.5));
  EXPECT_EQ(p.asDouble(), 2.5);
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(MFnDependencyNode(n).name(), MString("fixtureNode1"));
  EXPECT_EQ(get("fixtureNode1.inDouble"), "2.5");
  ASSERT_TRUE(mod.undoIt());
  EXPECT_FALSE(l.add("fixtureNode1"));
}

TEST_F(Modifier, NullPlugEditsFailWhenQueued) {
  MDGModifier mod;
  EXPECT_EQ(mod.disconnect(MPlug(), plug("b.inDouble")), MS::kInvalidParameter);
  EXPECT_EQ(mod.connect(plug("a.outSum"), MPlug()), MS::kInvalidParameter);
  // An unconnected pair is a no-op.
  ASSERT_TRUE(mod.disconnect(plug("a.outSum"), plug("a.inDouble")));
  EXPECT_TRUE(mod.doIt());
}

TEST_F(Modifier, MelEditsUndoAndRedoToTheSameGraph) {
  const std::string before = MayaStandin::graphDump();
  const char* edits[] = {"createNode fixtureNode -n d", "setAttr a.inDouble 4", "connectAttr a.outSum c.inDouble",
                         "disconnectAttr c.outSum b.inDouble", "delete c", "fixtureCmd -v 2 a",
                         "setAttr a.inArray[3] 1"};
  for (const char* edit : edits) {
    SCOPED_TRACE(edit);
    const std::string pre = MayaStandin::graphDump();
    ASSERT_TRUE(mel(edit));
    const std::string post = MayaStandin::graphDump();
    ASSERT_TRUE(mel("undo"));
    EXPECT_EQ(MayaStandin::graphDump(), pre);
    ASSERT_TRUE(mel("redo"));
    EXPECT_EQ(MayaStandin::graphDump(), post);
  }
  EXPECT_EQ(MayaStandin::undoQueueLength(), 7u);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(MayaStandin::graphDump(), before);
}

TEST_F(Modifier, FailedOrNonUndoableCommandsLeaveNoEntry) {
  EXPECT_FALSE(mel("fixtureCmd -f a"));
  EXPECT_FALSE(mel("fixtureCmd -t a"));
  EXPECT_FALSE(mel("fixtureCmd -bogus a"));
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
  EXPECT_EQ(get("a.inDouble"), "1");
  ASSERT_TRUE(mel("fixtureCmd -v 3 a"));
  EXPECT_EQ(result(), "3");
  EXPECT_EQ(MayaStandin::undoQueueLength(), 1u);
}

}  // namespace

namespace {

// MEL queued on a modifier runs at doIt and is undone and redone with it.
TEST_F(Modifier, QueuedMelIsUndoneWithTheModifier) {
  const std::string before = MayaStandin::graphDump();
  MDGModifier mod;
  ASSERT_TRUE(mod.commandToExecute("createNode fixtureNode -n viaMel; setAttr viaMel.inInt 9"));
  ASSERT_TRUE(mod.newPlugValueDouble(plug("a.inDouble"), 6.0));
  ASSERT_TRUE(mod.doIt());
  const std::string after = MayaStandin::graphDump();
  EXPECT_EQ(get("viaMel.inInt"), "9");
  ASSERT_TRUE(mod.undoIt());
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(MayaStandin::graphDump(), after);
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);  // the modifier's owner records it, not the queue
}

}  // namespace

namespace {

// The queued five-line form that copies a mesh, feeds the copy to two
// inputs, refreshes and deletes the copy, undone with its modifier.
TEST_F(Modifier, QueuedCopyMeshLinesRunAndUndo) {
  ASSERT_TRUE(mel("polyCube -n target; polyCube -n neutral; flushUndo"));
  ASSERT_TRUE(mel("global proc string qCopyMeshStandIn(string $source, string $target) {"
                  "  string $made[] = `polyCube -n copied`;"
                  "  string $shapes[] = `listRelatives -s -f $made[0]`;"
                  "  return $shapes[0]; }"));
  const std::string before = MayaStandin::graphDump();
  MDGModifier mod;
  ASSERT_TRUE(mod.commandToExecute("\nstring $ret = `qCopyMeshStandIn |target|targetShape |target|targetShape`;\n"
                                   "connectAttr -f ($ret + \".outMesh\") |target|targetShape.inMesh;\n"
                                   "connectAttr -f ($ret + \".outMesh\") neutralShape.inMesh;\n"
                                   "refresh;\n"
                                   "delete $ret;\n"));
  ASSERT_TRUE(mod.doIt()) << ::testing::PrintToString(errors());
  const std::string after = MayaStandin::graphDump();
  ASSERT_TRUE(mel("objExists copiedShape"));
  EXPECT_EQ(result(), "0");
  EXPECT_NE(after, before);
  ASSERT_TRUE(mod.undoIt());
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(MayaStandin::graphDump(), after);
}

}  // namespace

namespace {

// A dynamic attribute added through a modifier: there after doIt (and
// connectable), gone with undo, back with redo; a second node's attribute
// of the same definition is refused when queued.
TEST_F(Modifier, AddedAttributesUndoAndRedo) {
  const std::string before = MayaStandin::graphDump();
  MFnNumericAttribute fn;
  const MObject attribute = fn.create("goal", "gl", MFnNumericData::kFloat, 1.0);
  fn.setKeyable(true);
  fn.setMin(0.0);
  MDGModifier mod;
  ASSERT_TRUE(mod.addAttribute(node("a"), attribute));
  ASSERT_TRUE(mod.doIt());
  ASSERT_TRUE(MFnDependencyNode(node("a")).hasAttribute("goal"));
  EXPECT_EQ(get("a.goal"), "1");
  ASSERT_TRUE(mod.connect(node("a"), attribute, node("c"), MFnDependencyNode(node("c")).attribute("inDouble")));
  ASSERT_TRUE(mod.newPlugValueFloat(plug("a.goal"), -2.0f));  // clamped to the minimum
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(get("a.goal"), "0");
  EXPECT_EQ(plug("c.inDouble").source(), plug("a.goal"));
  const std::string after = MayaStandin::graphDump();
  ASSERT_TRUE(mod.undoIt());
  EXPECT_FALSE(MFnDependencyNode(node("a")).hasAttribute("goal"));
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(MayaStandin::graphDump(), after);
  MDGModifier other;
  EXPECT_EQ(other.addAttribute(node("c"), attribute), MS::kInvalidParameter);
  EXPECT_EQ(other.addAttribute(MObject(), fn.create("spare", "sp", MFnNumericData::kFloat, 0.0)),
            MS::kInvalidParameter);
}

}  // namespace

namespace {

// An int-pair numeric data object sets both halves of a k2Int attribute,
// through a modifier (undone with it) and through the plug; other data is
// still refused there.
TEST_F(Modifier, IntPairDataSetsAPairAttribute) {
  MFnNumericData fn;
  const MObject pair = fn.create(MFnNumericData::k2Int);
  ASSERT_TRUE(fn.setData(-1, 7));
  const std::string before = get("a.inPair");
  MDGModifier mod;
  ASSERT_TRUE(mod.newPlugValue(plug("a.inPair"), pair));
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(get("a.inPair"), "-1 7");
  ASSERT_TRUE(mod.undoIt());
  EXPECT_EQ(get("a.inPair"), before);
  ASSERT_TRUE(fn.setData(3, 4));
  ASSERT_TRUE(plug("b.inPair").setValue(pair));
  EXPECT_EQ(get("b.inPair"), "3 4");
  const MObject triple = fn.create(MFnNumericData::k3Double);
  EXPECT_EQ(mod.newPlugValue(plug("a.inPair"), triple), MS::kInvalidParameter);
  EXPECT_EQ(mod.newPlugValue(plug("a.inDouble"), pair), MS::kInvalidParameter);
}

}  // namespace

namespace {

// A new deformer bound to two shapes by queued MEL, after its input was
// pulled: undo takes the input elements away with the bindings, so that redo
// binds at the same geometry indices again.
TEST_F(Modifier, RedoneBindingsKeepTheirGeometryIndices) {
  ASSERT_TRUE(mel("polyCube -n one; polyCube -n two; flushUndo"));
  const std::string before = MayaStandin::graphDump();
  MDGModifier mod;
  MStatus s;
  const MObject d = mod.createNode("fixtureDeformer", &s);
  ASSERT_TRUE(s);
  ASSERT_TRUE(mod.doIt());
  const std::string name = MFnDependencyNode(d).name().asChar();
  ASSERT_TRUE(mod.commandToExecute(("deformer -e -g oneShape " + name + "; deformer -e -g twoShape " + name).c_str()));
  ASSERT_TRUE(mod.doIt());
  for (const char* shape : {"oneShape", "twoShape"}) MFnMesh(node(shape)).numVertices();  // pulls both inputs
  const std::string after = MayaStandin::graphDump();
  ASSERT_TRUE(mod.undoIt());
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(MayaStandin::graphDump(), after);
  EXPECT_EQ(plug("twoShape.inMesh").source(), plug(name + ".outputGeom[1]"));
}

}  // namespace
