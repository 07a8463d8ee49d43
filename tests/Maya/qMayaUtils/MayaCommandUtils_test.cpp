// Graph edits on a modifier: the exact queued MEL, names that could change a
// line refused, deletion, renaming, weights, selection parsing; the DAG
// command base and the deformer guard's defaults.
#include "Maya/qMayaUtils/MayaCommandUtils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MDagPath.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MPointArray.h>

#include "Maya/qMayaUtils/DGCommand.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/TestNode.h"
#include "fixtures/LogCapture.h"

namespace {

using Lines = std::vector<std::string>;

// Drives the modifier helpers against the MayaStandin scene. A test builds its scene with MEL,
// lets a helper put work on an MDGModifier, then either compares the queued text or runs doIt and
// undoIt and reads the graph back. The fixture starts each test from a new scene, because names
// such as box and d are reused between tests. MakeGroup covers the DagCommand base in the same
// way, with dumps of the whole graph compared before and after.
class CommandUtils : public ::testing::Test {
protected:
  void SetUp() override {
    mayautils_test::registerUtilNode();
    MayaStandin::setEcho(false);
    MayaStandin::newScene();
    // Cleared last, so messages from the registration or the new scene do not reach a test that
    // looks at the message list.
    MayaStandin::clearMessages();
  }
  void TearDown() override { MayaStandin::newScene(); }
  static MStatus mel(const std::string& text) { return MayaStandin::executeMel(text); }
  static MObject node(const char* name) { return qMaya::getNodeByName(name); }
  // The statuses are dropped here, so a misspelt name has to be caught by the caller's own check
  // on the plug.
  static MPlug plug(const char* name) {
    MSelectionList l;
    l.add(name);
    MPlug p;
    l.getPlug(0, p);
    return p;
  }
  // Copies the active selection, in its order, into standard strings that gtest can compare and
  // print.
  static Lines selectionStrings() {
    MSelectionList active;
    MGlobal::getActiveSelectionList(active);
    MStringArray s;
    active.getSelectionStrings(s);
    Lines out;
    for (unsigned int i = 0; i < s.length(); ++i) out.push_back(s[i].asChar());
    return out;
  }
  // A quad: 4 vertices, one polygon, under a new transform.
  static MObject quad() {
    MPointArray pts;
    for (const MPoint& p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(1, 1, 0), MPoint(0, 1, 0)}) pts.append(p);
    // The counts array has one element of value 4, meaning one polygon with four corners. It does
    // not hold the two values 1 and 4.
    MIntArray counts(1, 4), connects;
    for (int v : {0, 1, 2, 3}) connects.append(v);
    // With no parent given, create makes a transform and returns that rather than the mesh shape,
    // which is why the weights test extends its path to the shape.
    return MFnMesh().create(4, 1, pts, counts, connects);
  }
};

TEST_F(CommandUtils, QueuedMelLinesAreExact) {
  ASSERT_TRUE(mel("polyCube -n box; deformer -type utilDeformer -n d box"));
  MDGModifier m;
  const MFnDagNode shape(node("boxShape"));
  const MFnDependencyNode deformer(node("d"));
  // This modifier is never run, so box keeps its name and the lines queued after the rename still
  // resolve to |box|boxShape.
  ASSERT_TRUE(qMaya::renameNode(MFnDagNode(node("box")), "arm", m));
  ASSERT_TRUE(qMaya::addShapeToDeformer(shape, deformer, m));
  ASSERT_TRUE(qMaya::removeShapeFromDeformer(shape, deformer, m));
  ASSERT_TRUE(qMaya::lockPlug(plug("box.tx"), m));
  MStringArray picks;
  picks.append("box.vtx[0:5]");
  picks.append("d");
  ASSERT_TRUE(qMaya::selectStrings(picks, m));
  // The rename and deformer lines carry full DAG paths, which stay unambiguous when two nodes
  // share a short name. The order is the order of the calls above.
  Lines expected = {"rename |box arm", "deformer -e -g |box|boxShape d", "deformer -e -rm -g |box|boxShape d",
                    "setAttr -lock on box.tx", "select -r box.vtx[0:5] d"};
  EXPECT_EQ(MayaStandin::queuedMel(m), expected);
  MDGModifier channels;
  ASSERT_TRUE(qMaya::unlockTransformChannels(MFnDependencyNode(node("box")), channels));
  expected.clear();
  for (const char* c : {"tx", "ty", "tz", "rx", "ry", "rz", "sx", "sy", "sz"})
    expected.push_back(std::string("setAttr -lock off box.") + c);
  EXPECT_EQ(MayaStandin::queuedMel(channels), expected);
  // The lines run: the channels lock, and unlock on undo.
  MDGModifier lock;
  ASSERT_TRUE(qMaya::lockTransformChannels(MFnDependencyNode(node("box")), lock));
  // The checks so far compared text. Running the modifier shows that Maya accepts the lines, and
  // sz, the last channel in the list, shows that the run got to the end.
  ASSERT_TRUE(lock.doIt());
  EXPECT_TRUE(plug("box.sz").isLocked());
  ASSERT_TRUE(lock.undoIt());
  EXPECT_FALSE(plug("box.sz").isLocked());
  // Without objects nothing is queued.
  MDGModifier none;
  EXPECT_EQ(qMaya::renameNode(MFnDagNode(), "x", none).statusCode(), MStatus::kInvalidParameter);
  EXPECT_EQ(qMaya::addShapeToDeformer(MFnDagNode(), deformer, none).statusCode(), MStatus::kInvalidParameter);
  EXPECT_EQ(qMaya::selectStrings(MStringArray(), none).statusCode(), MStatus::kInvalidParameter);
  // The three refused calls share one modifier, so its empty queue shows that each of them
  // returned before queueing a line.
  EXPECT_TRUE(MayaStandin::queuedMel(none).empty());
}

// A name pasted into queued MEL could end the statement and run another.
TEST_F(CommandUtils, NamesOutsideMayasCharactersAreRefused) {
  ASSERT_TRUE(mel("polyCube -n box"));
  MDGModifier m;
  Orvane::test::LogCapture log;
  // Pasted into a rename line, the semicolon would end the statement and the rest would run as a
  // delete.
  EXPECT_EQ(qMaya::renameNode(MFnDagNode(node("box")), "x; delete box", m).statusCode(), MStatus::kInvalidParameter);
  MStringArray picks;
  picks.append("box");
  // One bad entry refuses the whole selection: box is a valid name, yet no select line is queued
  // for it either.
  picks.append("box;file -f -new");
  EXPECT_EQ(qMaya::selectStrings(picks, m).statusCode(), MStatus::kInvalidParameter);
  EXPECT_TRUE(MayaStandin::queuedMel(m).empty());
  // Running the empty modifier succeeds, and box still being there afterwards shows that the
  // pasted delete never ran.
  ASSERT_TRUE(m.doIt());
  EXPECT_FALSE(node("box").isNull());
  EXPECT_EQ(log.texts(),
            (Lines{"Refusing to queue MEL for the name 'x; delete box': it holds characters that are not part of a "
                   "Maya name.",
                   "Refusing to queue MEL for the name 'box;file -f -new': it holds characters that are not part of a "
                   "Maya name."}));
  // Plug and component names keep their dots and brackets; plain names do not.
  EXPECT_TRUE(qMaya::isMelSafeName("ns:box|boxShape"));
  // The second argument admits the characters of plugs and components. Without it, the dot in
  // box.tx is enough for a refusal below.
  EXPECT_TRUE(qMaya::isMelSafeName("box.vtx[0:5]", true));
  // Spaces, quotes and line breaks would split or end a MEL argument, and text between backquotes
  // would be run as a command.
  for (const char* bad : {"", "box.tx", "a b", "a\"b", "a`b`", "a\nb"}) EXPECT_FALSE(qMaya::isMelSafeName(bad)) << bad;
}

TEST_F(CommandUtils, DeleteRenameAndUndo) {
  ASSERT_TRUE(mel("polyCube -n box; createNode transform -n arm"));
  // The shape goes with its transform and is skipped.
  MObjectArray both;
  both.append(node("box"));
  both.append(node("boxShape"));
  MDGModifier del;
  ASSERT_TRUE(qMaya::deleteNodes(both, del));
  // There is no doIt before this check: the delete has taken effect by the time deleteNodes
  // returns, unlike the helpers above that just queue a line. The same modifier still undoes it.
  EXPECT_TRUE(node("boxShape").isNull());
  ASSERT_TRUE(del.undoIt());
  EXPECT_FALSE(node("boxShape").isNull());
  // Renaming to a taken name: the transform settles on Maya's unique name and
  // the shape follows once the modifier runs again.
  MDGModifier m;
  // The name arm belongs to the transform created above, so box becomes arm1. The shape's name has
  // to come from that result, giving arm1Shape and not armShape.
  ASSERT_TRUE(qMaya::renameTransformAndShape(m, node("box"), node("boxShape"), "arm"));
  ASSERT_TRUE(m.doIt());
  MDagPath shape;
  ASSERT_TRUE(MDagPath::getAPathTo(node("arm1Shape"), shape));
  EXPECT_EQ(shape.fullPathName(), "|arm1|arm1Shape");
}

TEST_F(CommandUtils, WeightsOfAFourVertexMesh) {
  const MObject transform = quad();
  ASSERT_TRUE(mel("deformer -type utilDeformer -n w " + std::string(MFnDependencyNode(transform).name().asChar())));
  const MFnDependencyNode deformer(node("w"));
  MDagPath path;
  ASSERT_TRUE(MDagPath::getAPathTo(transform, path));
  ASSERT_TRUE(path.extendToShape());
  MDGModifier m;
  ASSERT_TRUE(qMaya::setDeformerWeightsForMesh(deformer, 0, MFnMesh(path), 0.25, m));
  ASSERT_TRUE(m.doIt());
  MPlug weights = qMaya::getDeformerWeightsPlug(deformer, 0);
  EXPECT_EQ(weights.name(), "w.wl[0].w");
  MIntArray indices;
  // This lists the elements that exist in the array, so the four indices show that a weight was
  // really stored per vertex and not read as a default.
  weights.getExistingArrayAttributeIndices(indices);
  EXPECT_EQ(qMaya::toIntVector(indices), (std::vector<int>{0, 1, 2, 3}));
  for (unsigned int v = 0; v < 4; ++v) EXPECT_EQ(weights.elementByLogicalIndex(v).asDouble(), 0.25);
  MIntArray some;
  some.append(2);
  // A second modifier keeps the two edits apart: undoing it takes vertex 2 from 0.5 back to the
  // 0.25 of the first edit, not to the attribute's default.
  MDGModifier one;
  ASSERT_TRUE(qMaya::setDeformerWeightsForVertices(deformer, 0, some, 0.5, one));
  ASSERT_TRUE(one.doIt());
  EXPECT_EQ(weights.elementByLogicalIndex(2).asDouble(), 0.5);
  ASSERT_TRUE(one.undoIt());
  EXPECT_EQ(weights.elementByLogicalIndex(2).asDouble(), 0.25);
}

TEST_F(CommandUtils, ParseSelectionAndSelectWithUndo) {
  // The final select sets the active selection that the undo at the end of the test has to bring
  // back.
  ASSERT_TRUE(mel("polyCube -n box; polyCube -n other; spaceLocator -n loc; select -r other"));
  MSelectionList list;
  for (const char* item : {"box", "other.vtx[5]", "other.vtx[1:2]", "time1"}) ASSERT_TRUE(list.add(item)) << item;
  MDagPathArray paths, shapes, meshes;
  std::vector<MIntArray> vertices;
  MObjectArray nodes;
  // Starts as true so that the false expected below must have been written by parseSelection.
  bool other = true;
  ASSERT_TRUE(qMaya::parseSelection(list, paths, &shapes, &meshes, &vertices, &nodes, &other));
  // Four items give two paths: time1 is no DAG node, and the two component entries of other are
  // merged into one path.
  ASSERT_EQ(paths.length(), 2u);
  EXPECT_EQ(meshes[1].fullPathName(), "|other|otherShape");
  ASSERT_EQ(vertices.size(), 2u);
  // A mesh selected as a whole has the single entry -1 in place of vertex indices. For other,
  // vertex 5 and the range 1 to 2 come back sorted as 1, 2, 5.
  EXPECT_EQ(qMaya::toIntVector(vertices[0]), (std::vector<int>{-1}));
  EXPECT_EQ(qMaya::toIntVector(vertices[1]), (std::vector<int>{1, 2, 5}));
  ASSERT_EQ(nodes.length(), 1u);
  EXPECT_EQ(MFnDependencyNode(nodes[0]).name(), "time1");
  EXPECT_FALSE(other);
  // Locators stand for their transforms; repeated paths go.
  MSelectionList picks;
  picks.add("locShape");
  picks.add("box");
  picks.add("box");
  const MDagPathArray unique = qMaya::uniquePaths(qMaya::transformPathsOfLocators(qMaya::getSelectionDagPaths(picks)));
  ASSERT_EQ(unique.length(), 2u);
  EXPECT_EQ(unique[0].fullPathName(), "|loc");
  // A selection queued on a modifier runs with it and reverts on undo.
  MDGModifier m;
  ASSERT_TRUE(qMaya::selectObject(node("box"), m));
  ASSERT_TRUE(m.doIt());
  EXPECT_EQ(selectionStrings(), (Lines{"box"}));
  ASSERT_TRUE(m.undoIt());
  EXPECT_EQ(selectionStrings(), (Lines{"other"}));
}

// A command that queues one transform. With fail set it runs the modifier before returning the
// failure, so the graph has already changed and the base class has to roll it back.
class MakeGroup : public qMaya::DagCommand {
public:
  bool fail = false;
  MStatus doItImpl(const MArgList&) override {
    modifier.createNode("transform");
    if (fail) {
      modifier.doIt();
      return MStatus::kFailure;
    }
    // The modifier is left unrun on this path. The base class runs it after a success, which is
    // why transform1 exists once doIt returns.
    return MStatus::kSuccess;
  }
};

TEST_F(CommandUtils, DagCommandUndoesItsModifier) {
  // The dump taken before any command is the baseline for both the failed command and the undone
  // one, so a leftover node of any kind would show.
  const std::string empty = MayaStandin::graphDump();
  MakeGroup failing;
  failing.fail = true;
  EXPECT_FALSE(failing.doIt(MArgList()));
  EXPECT_EQ(MayaStandin::graphDump(), empty);
  MakeGroup making;
  ASSERT_TRUE(making.doIt(MArgList()));
  EXPECT_FALSE(node("transform1").isNull());
  ASSERT_TRUE(making.undoIt());
  EXPECT_EQ(MayaStandin::graphDump(), empty);
  ASSERT_TRUE(making.redoIt());
  EXPECT_FALSE(node("transform1").isNull());
}

// A deformer without deformImpl succeeds and leaves the points as they were.
TEST_F(CommandUtils, DeformGuardDefaultsLeavePointsUntouched) {
  ASSERT_TRUE(mel("polyCube -n box"));
  MPointArray before, after;
  // Read before the deformer exists, as the reference for the exact comparison below.
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(before));
  ASSERT_TRUE(mel("deformer -type utilDeformer -n d box"));
  // Cleared between creating the deformer and reading the points, so the empty list at the end
  // speaks for the evaluation alone.
  MayaStandin::clearMessages();
  ASSERT_TRUE(MFnMesh(node("boxShape")).getPoints(after));
  ASSERT_EQ(after.length(), before.length());
  for (unsigned int i = 0; i < before.length(); ++i) EXPECT_EQ(after[i], before[i]);
  EXPECT_TRUE(MayaStandin::messages().empty());
}

}  // namespace
