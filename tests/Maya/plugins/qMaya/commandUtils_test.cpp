// The graph finders on the hand-wired query rig: what each finds, and the
// statuses and messages of each way a lookup can fail; body creation and
// removal through the main command.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>
#include <maya_standin/TestHooks.h>

#include "Maya/plugins/qMaya/commandUtils.h"
#include "QueryRig.h"

namespace solver_test {
namespace {

using Names = std::vector<std::string>;

/// Messages this test binary's copy of the finders logs.
struct FinderLog {
  // Existing callbacks are dropped first, then this object's own is added at error verbosity. It
  // is registered with the raw this pointer, so a FinderLog must stay at one address while it
  // lives.
  FinderLog() {
    corelog::remove_all_callbacks();
    corelog::add_callback("finders", &FinderLog::receive, this, corelog::Verbosity_ERROR);
  }
  // The callback holds a pointer to this object, so it has to go before the object does. The call
  // takes out the whole callback list, not just "finders".
  ~FinderLog() { corelog::remove_all_callbacks(); }
  // Static so that it can be passed as a plain function; the object comes back through the user
  // pointer given at registration.
  static void receive(void* self, const corelog::Message& m) {
    static_cast<FinderLog*>(self)->messages.push_back(m.message);
  }
  /// The messages since the last call.
  Names take() {
    // Swapping with an empty list returns the messages and resets the log in one step, so two
    // checks in a row do not see the same message twice.
    Names out;
    out.swap(messages);
    return out;
  }
  Names messages;
};

// A null object gives "", which lets a test write "nothing found" as an ordinary name comparison.
std::string nameOf(const MObject& o) { return o.isNull() ? "" : MFnDependencyNode(o).name().asChar(); }

// Each test gets its own session with the query rig built in it, so a test may disconnect and
// rewire the rig without putting it back.
class Finders : public SolverSession {
protected:
  void SetUp() override {
    SolverSession::SetUp();
    registerQueryFixtures();
    ASSERT_TRUE(mel(queryRig()));
    // Errors logged while the rig was being built are thrown away here, so the first take() in a
    // test returns only what its own lookups logged.
    finderLog.take();
  }
  // Statuses are not checked: a name that is not in the scene leaves the list empty and the
  // returned path invalid.
  static MDagPath pathOf(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MDagPath p;
    l.getDagPath(0, p);
    return p;
  }
  FinderLog finderLog;
};

// The rig is left unchanged here. A status check after a lookup shows that success is reported
// explicitly, and the empty log at the end covers all the lookups together.
TEST_F(Finders, FindTheRigsPartsFromEachNode) {
  MStatus s;
  MFnDependencyNode solver(node("qSolver1Shape")), geoA(node("qGeoA")), geoD(node("qGeoD"));
  EXPECT_EQ(nodeNames(attachmentsOfSolver(solver, &s)), Names({"qAttachment1"}));
  EXPECT_TRUE(s);
  EXPECT_EQ(nodeNames(attachmentsOfGeoNode(geoA, &s)), Names({"qAttachment1"}));
  EXPECT_TRUE(s);
  EXPECT_EQ(nodeNames(geoNodesOfSolver(solver, &s)), Names({"qGeoA", "qGeoB", "qGeoD"}));
  EXPECT_TRUE(s);
  // One train comes back for each of the three geo nodes found above, in the same order, so index
  // 2 is the train of qGeoD and its body is the bone.
  const std::vector<NodeTrain> trains = nodeTrainsOfSolver(solver, &s);
  ASSERT_EQ(trains.size(), 3u);
  EXPECT_EQ(nameOf(trains[2].bone()), "qBoneD");
  EXPECT_EQ(nameOf(cacheOfSolver(MFnDagNode(node("qSolver1Shape")), &s)), "qSolver1CacheShape");
  EXPECT_TRUE(s);
  MFnDependencyNode transformA(node("A"));
  EXPECT_EQ(nameOf(geoNodesOfTransform(transformA, &s)), "qGeoA");
  EXPECT_TRUE(s);
  MObject geo1, geo2;
  MFnDependencyNode attachment(node("qAttachment1"));
  // Both ends are returned through the reference arguments, geo1 from iGeo1 and geo2 from iGeo2.
  EXPECT_TRUE(geoNodesOfAttachment(attachment, geo1, geo2));
  EXPECT_EQ(nameOf(geo1) + " " + nameOf(geo2), "qGeoA qGeoD");
  // The path handed in is that of the transform A, not of AShape; the finder accepts it.
  EXPECT_EQ(nameOf(tissueOfShape(pathOf("A"), &s)), "qTissueA");
  EXPECT_TRUE(s);
  MFnDependencyNode tissueA(node("qTissueA")), tissueB(node("qTissueB")), fiber(node("qFiberA"));
  EXPECT_EQ(nameOf(collisionMeshOfTissue(tissueA, &s)), "CShape");
  EXPECT_TRUE(s);
  EXPECT_EQ(nameOf(lineOfActionOfFiber(fiber, &s)), "qLineOfActionA");
  EXPECT_TRUE(s);
  EXPECT_EQ(nodeNames(subtissuesOfTissue(tissueA, &s)), Names({"qTissueB"}));
  EXPECT_TRUE(s);
  // A tissue without subtissues gives an empty list with success, so an empty result alone does
  // not mean failure.
  EXPECT_EQ(nodeNames(subtissuesOfTissue(tissueB, &s)), Names());
  EXPECT_TRUE(s);

  MFnDependencyNode c(node("CShape")), b(node("BShape"));
  // The output argument starts out holding an unrelated node. A false answer must leave it alone,
  // and a true one must replace it with the tissue that uses the mesh.
  MObject tissue = node("qBoneD");
  EXPECT_FALSE(isCollisionMesh(b, &tissue));
  EXPECT_EQ(nameOf(tissue), "qBoneD");
  EXPECT_TRUE(isCollisionMesh(c, &tissue));
  EXPECT_EQ(nameOf(tissue), "qTissueA");
  EXPECT_EQ(nameOf(collisionTissueOfShape(b)), "");

  // The embedder deforms A itself and R with A's body.
  const MDagPathArray embedded = shapePathsOfGeoNode(geoA, &s);
  EXPECT_TRUE(s);
  ASSERT_EQ(embedded.length(), 1u);
  EXPECT_EQ(std::string(embedded[0].fullPathName().asChar()), "|R|RShape");
  // A geo node that drives no embedded shape gives an empty array.
  EXPECT_EQ(shapePathsOfGeoNode(geoD, &s).length(), 0u);
  MFnDependencyNode embedder(node("qEmbedder1"));
  MObject set;
  EXPECT_TRUE(isShapeInEmbedderSet(MFnDagNode(node("RShape")), embedder, set));
  EXPECT_EQ(nameOf(set), "qEmbedder1Set");
  EXPECT_TRUE(isShapeInEmbedderSet(MFnDagNode(node("AShape")), embedder, set));
  EXPECT_FALSE(isShapeInEmbedderSet(MFnDagNode(node("BShape")), embedder, set));
  // A function set with no object attached is answered with false, not with an error message.
  EXPECT_FALSE(isShapeInEmbedderSet(MFnDagNode(), embedder, set));
  EXPECT_EQ(finderLog.take(), Names());
}

// The rig is changed step by step: first valid wiring with wrong node types, then inputs cut off,
// then inputs fed by the wrong kind of node. Later steps rely on the disconnections made by
// earlier ones, so their order matters.
TEST_F(Finders, LookupsFailWithTheirStatusAndMessage) {
  MStatus s;
  MFnDependencyNode tissue(node("qTissueA")), bone(node("qBoneD")), fiber(node("qFiberA"));
  MObject geo1, geo2;
  // Each finder refuses a node of the wrong type.
  struct Case {
    // The call writes its status through the pointer. The lambdas capture the test's locals by
    // reference, so the table can only be run inside this test.
    std::function<void(MStatus*)> call;
    MStatus::MStatusCode status;
    Names messages;
  } cases[] = {
      {[&](MStatus* st) { attachmentsOfSolver(tissue, st); }, MStatus::kFailure, {"Given node is not a qSolver."}},
      {[&](MStatus* st) { nodeTrainsOfSolver(tissue, st); }, MStatus::kFailure, {"Given node is not a qSolver."}},
      {[&](MStatus* st) { geoNodesOfSolver(tissue, st); }, MStatus::kFailure,
       {"Given node is not a qSolver.", "Failure finding Node Trains from solver."}},
      {[&](MStatus* st) { attachmentsOfGeoNode(tissue, st); }, MStatus::kFailure, {"Given node is not a qGeoNode."}},
      {[&](MStatus* st) { shapePathsOfGeoNode(tissue, st); }, MStatus::kFailure, {"Given node is not a qGeoNode."}},
      {[&](MStatus* st) { collisionMeshOfTissue(bone, st); }, MStatus::kFailure, {"Given node is not a qTissue."}},
      {[&](MStatus* st) { subtissuesOfTissue(bone, st); }, MStatus::kFailure, {"Given node is not a qTissue."}},
      {[&](MStatus* st) { lineOfActionOfFiber(bone, st); }, MStatus::kFailure, {"Given node is not a qFiber."}},
      {[&](MStatus* st) { *st = geoNodesOfAttachment(bone, geo1, geo2); }, MStatus::kFailure,
       {"Given nodes is not a qAttachment."}},
      {[&](MStatus* st) { tissueOfShape(pathOf("D"), st); }, MStatus::kFailure, {"The shape is not a tissue."}},
      {[&](MStatus* st) { cacheOfSolver(MFnDagNode(node("D")), st); }, MStatus::kInvalidParameter, {}},
      {[&](MStatus* st) { lineOfActionOfFiber(fiber, st); }, MStatus::kSuccess, {}},
  };
  // A fresh status and an emptied log for each case keep one case from passing on what another
  // left behind. The last case is a valid lookup and must report success. The geoNodesOfSolver
  // case expects two messages, the refusal by the train finder it builds on and then its own.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    MStatus got;
    cases[i].call(&got);
    EXPECT_EQ(got.statusCode(), cases[i].status) << i;
    EXPECT_EQ(finderLog.take(), cases[i].messages) << i;
  }

  // Unconnected ends.
  ASSERT_TRUE(mel("disconnectAttr qLineOfActionA.oLineOfActionData qFiberA.iLineOfActionData;"
                  "disconnectAttr CShape.message qTissueA.collisionShape;"
                  "disconnectAttr qSolver1Cache.oCacheParams qSolver1Shape.iCacheParams"));
  // A missing connection is reported as kNotFound with a null object and, as the log check below
  // shows, without an error message.
  EXPECT_TRUE(lineOfActionOfFiber(fiber, &s).isNull());
  EXPECT_EQ(s, MStatus::kNotFound);
  EXPECT_TRUE(collisionMeshOfTissue(tissue, &s).isNull());
  EXPECT_EQ(s, MStatus::kNotFound);
  const MFnDagNode solverShape(node("qSolver1Shape"));
  EXPECT_TRUE(cacheOfSolver(solverShape, &s).isNull());
  EXPECT_EQ(s, MStatus::kNotFound);
  EXPECT_EQ(finderLog.take(), Names());

  // Sources of the wrong kind are returned with kFailure.
  ASSERT_TRUE(mel("connectAttr B.message qTissueA.collisionShape;"
                  "createNode qFiber -n stray; addAttr -ln fakeLine -dt qLineOfActionData C;"
                  "connectAttr C.fakeLine stray.iLineOfActionData;"
                  "createNode qCacheTransform -n otherCache; createNode transform -n odd -p otherCache;"
                  "connectAttr otherCache.oCacheParams qSolver1Shape.iCacheParams"));
  // B is a transform, so it can feed the message plug but is not a shape. The object returned is
  // not null, so a caller has to look at the status and not only at isNull().
  EXPECT_EQ(nameOf(collisionMeshOfTissue(tissue, &s)), "B");
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(), Names({"Error: Node attached to collisionMeshMsg plug is not a shape."}));
  MFnDependencyNode stray(node("stray"));
  // C.fakeLine has the data type that the fiber's input accepts, so the connection is made; only
  // the check of the source node's type turns it down.
  EXPECT_EQ(nameOf(lineOfActionOfFiber(stray, &s)), "C");
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(),
            Names({"Error: Node attached to lineOfActionP plug is not connected to a qLineOfAction."}));
  // The finder goes from the connected cache transform to its child. Here that child is the plain
  // transform "odd", which is returned along with the failure.
  EXPECT_EQ(nameOf(cacheOfSolver(solverShape, &s)), "odd");
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(), Names({"Error: Child of qCacheTransform is not qCache."}));
}

// These lookups return what they had gathered when they met the bad element, with a failing
// status. The subtissue lookup at the end differs and returns nothing.
TEST_F(Finders, WalksOverArraysEndAtTheFirstBadElement) {
  MStatus s;
  MFnDependencyNode solver(node("qSolver1Shape"));
  // The elements drop out when disconnected, so a walk meets no gap; a
  // source of another type ends it.
  ASSERT_TRUE(mel("createNode qAttachment -n qAttachment2; createNode testBody -n stranger;"
                  "connectAttr qAttachment2.oAttachment qSolver1Shape.iAttachment[1];"
                  "disconnectAttr qAttachment2.oAttachment qSolver1Shape.iAttachment[1];"
                  "connectAttr stranger.oAttachment qSolver1Shape.iAttachment[2];"
                  "connectAttr qAttachment2.oAttachment qSolver1Shape.iAttachment[3];"));
  // Element 2 is fed by a testBody and element 3 by a real qAttachment. The walk ends at element
  // 2, so qAttachment2 is missing from the result although it is properly connected.
  EXPECT_EQ(nodeNames(attachmentsOfSolver(solver, &s)), Names({"qAttachment1"}));
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(), Names({"Error: node connected to iAttachment not a qAttachment node."}));

  // A solver input fed by something that is no car: the failed train is last.
  ASSERT_TRUE(mel("connectAttr stranger.oGeo qSolver1Shape.iGeo[5]"));
  // The three good trains are followed by one for iGeo[5], which makes four. The last has no geo
  // node, so a caller that ignores the status would meet an unusable train.
  const std::vector<NodeTrain> trains = nodeTrainsOfSolver(solver, &s);
  EXPECT_FALSE(s);
  ASSERT_EQ(trains.size(), 4u);
  EXPECT_FALSE(trains.back().hasGeoNode());
  // Only the final message is compared, since building the failed train may log others before it.
  EXPECT_EQ(finderLog.take().back(), "Failure creating NodeTrain from boxcar node.");

  // Two geo nodes on one transform: the first, with kFailure.
  ASSERT_TRUE(mel("createNode qGeo -n qGeoExtra; connectAttr A.worldMatrix[0] qGeoExtra.iNeutralMatrix"));
  MFnDependencyNode transformA(node("A")), transformC(node("C"));
  // qGeo and qGeoExtra both read A's world matrix now. The first found is returned, but the status
  // tells the caller that the answer is not unique.
  EXPECT_EQ(nameOf(geoNodesOfTransform(transformA, &s)), "qGeoA");
  EXPECT_EQ(s, MStatus::kFailure);
  // A transform that feeds no geo node is a plain kNotFound with a null object.
  EXPECT_TRUE(geoNodesOfTransform(transformC, &s).isNull());
  EXPECT_EQ(s, MStatus::kNotFound);

  // Attachment inputs: what was found stays.
  ASSERT_TRUE(mel("createNode qAttachment -n half; connectAttr qGeoA.oGeo half.iGeo1;"
                  "connectAttr qTissueB.oGeo half.iGeo2; createNode qAttachment -n none"));
  MFnDependencyNode half(node("half")), none(node("none"));
  MObject geo1, geo2;
  // iGeo1 is fed by a geo node and iGeo2 by a tissue. The call fails, yet both sources are handed
  // back, including the one of the wrong type.
  EXPECT_EQ(geoNodesOfAttachment(half, geo1, geo2), MStatus::kFailure);
  EXPECT_EQ(nameOf(geo1) + " " + nameOf(geo2), "qGeoA qTissueB");
  // With neither input connected the lookup stops at iGeo1, so there is a message for that plug
  // and none for iGeo2.
  EXPECT_EQ(geoNodesOfAttachment(none, geo1, geo2), MStatus::kNotFound);
  EXPECT_EQ(finderLog.take(), Names({"Error: node connected to iGeo2 plug is not a qGeoNode.",
                                     "Error finding node connected to iGeo1 plug."}));

  // A child-tissue output that also feeds a node of another type.
  ASSERT_TRUE(mel("addAttr -ln childLink -dt qSubTissueData C; connectAttr qTissueA.oChildTissue C.childLink"));
  MFnDependencyNode tissueA(node("qTissueA"));
  // qTissueB is still connected, but the foreign node on the same output makes the whole lookup
  // give an empty list and kNotFound, without a message.
  EXPECT_EQ(subtissuesOfTissue(tissueA, &s).length(), 0u);
  EXPECT_EQ(s, MStatus::kNotFound);
  EXPECT_EQ(finderLog.take(), Names());
}

}  // namespace
}  // namespace solver_test

// Body creation and removal through the main command, each step undone and
// redone against the scene's dump.
namespace solver_test {
namespace {

// Tests run the command as MEL and read the outcome back through getAttr, listConnections and ls.
// undoable() adds the check that the step can be undone and redone.
class Bodies : public SolverSession {
protected:
  // A command that fails is recorded as a test failure but does not stop the test; the text
  // returned is then whatever the last result happens to be.
  std::string result(const std::string& text) {
    EXPECT_TRUE(mel(text)) << text;
    return MayaStandin::lastResult();
  }
  /// The scene's nodes, stored values and connections as sorted lines (the
  /// stand-in's redo may create a deformer's orig shape and set in another
  /// order), without the solver's id counter (which undo keeps), values the
  /// nodes compute or pull when evaluated, and the deformer-input numbering,
  /// which the stand-in's redo of a binding advances past elements that
  /// evaluation left. `weights` false also drops painted weights, which the
  /// stand-in's undo of a deformer's deletion does not bring back.
  static std::string dump(bool weights = true) {
    // A line that matches is dropped whole. The attribute alternatives require a closing quote and
    // a space after the name, so longer names that merely begin the same way are kept.
    static const std::regex computed(
        R"(\.(unL|unH|ig|gi|SzC|cHash|iT|cR|taf)\" |^setAttr -cb |\.iog\[0\]\.og\[)");
    // Only the number is blanked and the line stays: .ip[12] becomes .ip[], so a connection still
    // counts while its position does not.
    static const std::regex inputIndex(R"(\.(ip|og)\[\d+\])");
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(MayaStandin::graphDump());
    while (std::getline(in, line))
      if (!std::regex_search(line, computed) && (weights || line.find(".wl[") == std::string::npos))
        lines.push_back(std::regex_replace(line, inputIndex, ".$1[]"));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  /// Runs the command; undo gives the scene from before, redo the one after.
  bool undoable(const std::string& command, bool weights = true) {
    // A command that fails returns false at once and nothing is undone. Differences found after
    // undo or redo are recorded as failures, but the function still returns true, because its
    // result speaks only for the command.
    const std::string before = dump(weights);
    if (!mel(command)) return false;
    // Read before undo and redo, which run as MEL themselves and could replace the last result.
    const std::string text = MayaStandin::lastResult();
    const std::string after = dump(weights);
    // A single undo has to restore the dump, even when the command string holds a select in front
    // of the orvane call.
    EXPECT_TRUE(mel("undo"));
    EXPECT_EQ(dump(weights), before) << command;
    EXPECT_TRUE(mel("redo"));
    EXPECT_EQ(dump(weights), after) << command;
    last = text;
    return true;
  }
  // The transform is made first and serves as the parent of the new mesh. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  void makeMesh(const std::string& name, const std::vector<MPoint>& points,
                const std::vector<std::vector<int>>& faces) {
    ASSERT_TRUE(mel("createNode transform -n " + name));
    MPointArray p;
    for (const MPoint& x : points) p.append(x);
    MIntArray counts, connects;
    // MFnMesh wants flat arrays: the face {0, 3, 4, 1} adds a 4 to counts and 0, 3, 4, 1 to
    // connects. With no faces both stay empty, which is how a lone vertex is made.
    for (const auto& f : faces) {
      counts.append(static_cast<int>(f.size()));
      for (int v : f) connects.append(v);
    }
    MFnMesh fn;
    MStatus s;
    const MObject shape = fn.create(static_cast<int>(points.size()), static_cast<int>(faces.size()), p, counts,
                                    connects, node(name), &s);
    ASSERT_TRUE(s);
    // The shape is renamed explicitly because the tests address it as the transform's name
    // followed by "Shape".
    MFnDagNode(shape).setName((name + "Shape").c_str());
  }
  /// A 3 x 3 grid of vertices in the xz plane: open.
  void makeGrid(const std::string& name) {
    // Points are added row by row, so the vertex at (x, 0, z) has index 3 * z + x; the middle one,
    // (1, 0, 1), is 4.
    std::vector<MPoint> points;
    for (int z = 0; z < 3; ++z)
      for (int x = 0; x < 3; ++x) points.emplace_back(x, 0, z);
    // The four quads all meet at vertex 4. Of the 12 edges the 4 inner ones are shared by two
    // faces, and the 8 outer ones belong to a single face, which is what leaves the mesh open.
    makeMesh(name, points, {{0, 3, 4, 1}, {1, 4, 5, 2}, {3, 6, 7, 4}, {4, 7, 8, 5}});
  }
  std::vector<std::string> warnings() const { return logAt(corelog::Verbosity_WARNING); }
  static MDagPath pathOf(const std::string& name) {
    MSelectionList list;
    list.add(name.c_str());
    MDagPath path;
    list.getDagPath(0, path);
    return path;
  }
  // What the latest successful undoable() command returned, kept because undo and redo have run
  // since.
  std::string last;
};

const char kChannels[][4] = {"tx", "ty", "tz", "rx", "ry", "rz", "sx", "sy", "sz"};

// The first call on an empty scene also has to make the solver and the embedder, so seven nodes
// are returned. The second call finds them there and returns only the four of its own train.
TEST_F(Bodies, ATissueGetsItsTrainSolverAndEmbedding) {
  MayaStandin::setCurrentFrame(12);
  ASSERT_TRUE(mel("polyCube -w 7 -h 2 -d 1 -n box; select -r box"));
  ASSERT_TRUE(undoable("orvane -tissue"));
  EXPECT_EQ(last, "qSolver1Shape qSolver1 qEmbedder1 qGeo1 qTissue1 qTet1 qMaterial1");
  EXPECT_EQ(result("getAttr qSolver1.startFrame"), "12");
  // For sides of 7, 2 and 1 the expected default is 2, the middle one, and not the longest side or
  // the mean of 10/3.
  EXPECT_EQ(result("getAttr qTet1.tetSize"), "2");
  // Vertices 0 and 7 are the first and last of the cube's eight.
  EXPECT_EQ(result("getAttr qTet1.weightList[0].weights[0]"), "0");
  EXPECT_EQ(result("getAttr qTet1.weightList[0].weights[7]"), "0");
  // The checks from here follow the train: qGeo1 feeds the tissue, then the tet node, then the
  // material, whose output enters the solver. qGeo1 also feeds the embedder directly.
  EXPECT_EQ(result("listConnections -p 1 qMaterial1.oGeo"), "qSolver1Shape.iGeo[0]");
  EXPECT_EQ(result("getAttr -lock qMaterial1.weightList"), "1");
  EXPECT_EQ(result("getAttr -lock qMaterial1.envelope"), "1");
  EXPECT_EQ(result("listConnections -p 1 qGeo1.oGeo"), "qTissue1.iGeo qEmbedder1.iGeo[0]");
  EXPECT_EQ(result("listConnections -p 1 qTissue1.oGeo"), "qTet1.iGeo");
  EXPECT_EQ(result("listConnections -p 1 qTet1.oGeo"), "qMaterial1.iGeo");
  EXPECT_EQ(result("listConnections -p 1 qGeo1.iNeutralMatrix"), "box.worldMatrix[0]");
  // A tissue's geo node follows the transform's matrix but has no live connection to the mesh,
  // unlike the bone's geo node in the next test.
  EXPECT_EQ(result("listConnections qGeo1.iNeutralMesh"), "");
  EXPECT_EQ(result("listConnections -p 1 qGeo1.iSolverParams"), "qSolver1.oSolverParams");
  EXPECT_EQ(result("getAttr qGeo1.mode"), "0");
  EXPECT_EQ(result("getAttr qEmbedder1.envelope"), "1");
  for (const char* channel : kChannels) EXPECT_EQ(result(std::string("getAttr -lock box.") + channel), "1") << channel;
  MObject set;
  MFnDependencyNode embedder(node("qEmbedder1"));
  EXPECT_TRUE(isShapeInEmbedderSet(MFnDagNode(node("boxShape")), embedder, set));
  EXPECT_EQ(result("getAttr qGeo1.IDLo"), "1");

  // On the kept solver the id counter is not taken back by undo.
  ASSERT_TRUE(mel("polyCube -n second; select -r second"));
  ASSERT_TRUE(undoable("orvane -t"));
  EXPECT_EQ(last, "qGeo2 qTissue2 qTet2 qMaterial2");
  // undoable() has already undone and redone the command by now; redo brings back the same id 2
  // and does not draw a new one.
  EXPECT_EQ(result("getAttr qGeo2.IDLo"), "2");
  ASSERT_TRUE(mel("undo; select -r second; orvane -t"));
  // The undone body had id 2, and the counter stays where it was, so the new body gets 3. Node
  // names and the solver index are reused, though: it is qGeo2 again, on iGeo[1].
  EXPECT_EQ(result("getAttr qGeo2.IDLo"), "3");
  EXPECT_EQ(result("listConnections -p 1 qMaterial2.oGeo"), "qSolver1Shape.iGeo[1]");
}

TEST_F(Bodies, BonesAndClothOnAnOpenMeshAndTheOptionalChecks) {
  MayaStandin::setCurrentFrame(1);
  // With the solver made beforehand, the results below list only the nodes of each body.
  ASSERT_TRUE(mel("orvane -s"));
  makeGrid("grid");
  makeGrid("sheet");
  makeGrid("pad");
  log->clear();
  ASSERT_TRUE(undoable("select -r grid; orvane -bone"));
  EXPECT_EQ(last, "qGeo1 qBone1");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(warnings().empty()) << warnings().front();
  // The open grid encloses no volume, so the switch is turned off and then locked to keep it from
  // being turned on again.
  EXPECT_EQ(result("getAttr qBone1.collisionVolume"), "0");
  EXPECT_EQ(result("getAttr -lock qBone1.collisionVolume"), "1");
  // A bone is driven by its mesh: the same world mesh output feeds both the geo node and the
  // bone's animatedMesh.
  EXPECT_EQ(result("listConnections -p 1 qGeo1.iNeutralMesh"), "gridShape.worldMesh[0]");
  EXPECT_EQ(result("listConnections -p 1 qBone1.animatedMesh"), "gridShape.worldMesh[0]");
  EXPECT_EQ(result("listConnections -p 1 qGeo1.oGeo"), "qBone1.iGeo");
  EXPECT_EQ(result("listConnections -p 1 qBone1.oGeo"), "qSolver1Shape.iGeo[0]");
  EXPECT_EQ(result("getAttr qGeo1.mode"), "1");
  // Unlike a tissue's transform, a bone's keeps all nine channels unlocked.
  for (const char* channel : kChannels) EXPECT_EQ(result(std::string("getAttr -lock grid.") + channel), "0");

  ASSERT_TRUE(undoable("select -r sheet; orvane -cloth"));
  EXPECT_EQ(last, "qGeo2 qCloth1 qMaterial1");
  EXPECT_TRUE(warnings().empty()) << warnings().front();
  EXPECT_EQ(result("listConnections -p 1 qMaterial1.oGeo"), "qSolver1Shape.iGeo[1]");
  EXPECT_EQ(result("getAttr qGeo2.mode"), "2");

  ASSERT_TRUE(undoable("select -r pad; orvane -tissue"));
  // Numbering goes on for each node type by itself: the cloth already used qMaterial1, so this
  // material is the second, while the tissue and tet nodes are the first of theirs.
  EXPECT_EQ(last, "qGeo3 qTissue1 qTet1 qMaterial2");
  // The list has exactly one entry although the log was last cleared before the bone was made. So
  // bone and cloth accept an open mesh silently, and undo and redo do not repeat the warning.
  EXPECT_EQ(warnings(),
            std::vector<std::string>({"Mesh, |pad|padShape, fails optional checks (qMeshCheck -boundaryEdges "
                                      "-negativeVolume ). Computation will proceed, but some features may not work "
                                      "correctly. Inspect it with qMeshCheck or \"Orvane Tools.Run Mesh "
                                      "Analysis\"."}));
  EXPECT_EQ(result("getAttr qTissue1.collisionVolume"), "0");
  EXPECT_EQ(result("getAttr -lock qTissue1.collisionVolume"), "1");
}

TEST_F(Bodies, UnsuitableShapesAreSkippedAndAllSkippedFails) {
  MayaStandin::setCurrentFrame(1);
  // A becomes a body first, so the later selection mixes one usable mesh with a curve and a mesh
  // that is already taken.
  ASSERT_TRUE(mel("polyCube -n A; curve -d 1 -p 0 0 0 -p 1 0 0 -n crv; polyCube -n B;"
                  "select -r A; orvane -t"));
  log->clear();
  ASSERT_TRUE(undoable("select -r B crv A; orvane -t"));
  EXPECT_EQ(last, "qGeo2 qTissue2 qTet2 qMaterial2");
  // The warnings come in selection order, and the skipped shapes do not keep B from getting its
  // body.
  EXPECT_EQ(warnings(), std::vector<std::string>({"shape (|crv|crvShape) is not a mesh - skipping this shape",
                                                  "shape (|A|AShape) is already a simulation object - skipping "
                                                  "this mesh"}));
  // A mesh with an edge of three triangles fails the required checks.
  makeMesh("fin", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  log->clear();
  // Compared after the failing call to show that it leaves no half-built nodes behind.
  const std::string before = dump();
  EXPECT_FALSE(mel("select -r fin; orvane -t"));
  EXPECT_EQ(dump(), before);
  const auto errors = logAt(corelog::Verbosity_ERROR);
  ASSERT_FALSE(errors.empty());
  // rfind with position 0 tests for a prefix. The rest of the message is left open because further
  // failed checks may be listed after this one.
  EXPECT_EQ(errors.front().rfind("Mesh, |fin|finShape, fails required checks (qMeshCheck -nonmanifoldEdges", 0), 0u)
      << errors.front();
  EXPECT_EQ(warnings(), std::vector<std::string>({"Skipping mesh |fin|finShape"}));

  // In an empty scene the solver made for a call that skips everything goes.
  ASSERT_TRUE(mel("file -f -new; curve -d 1 -p 0 0 0 -p 1 0 0 -n crv2; select -r crv2"));
  EXPECT_FALSE(mel("orvane -t"));
  EXPECT_EQ(result("ls -type qSolver -type qGeo -type qEmbedder"), "");
}

// Gaps are not filled: with elements 0 and 3 in use the next index is 4, and the two bones take 4
// and 5.
TEST_F(Bodies, NewTrainsTakeTheIndicesAfterTheLargestUsed) {
  MayaStandin::setCurrentFrame(1);
  ASSERT_TRUE(mel("orvane -s; createNode qGeo -n g0; createNode qGeo -n g3;"
                  "connectAttr g0.oGeo qSolver1Shape.iGeo[0]; connectAttr g3.oGeo qSolver1Shape.iGeo[3];"
                  "createNode qMaterial -n m; polyCube -n P; polyCube -n Q; select -r P Q"));
  EXPECT_EQ(nextGeoIndex(node("qSolver1Shape")), 4);
  // No muscle input is in use, so numbering starts at 0.
  EXPECT_EQ(nextMuscleIndex(node("qSolver1Shape")), 0);
  MStatus s;
  // For a node that is not a solver the index is -1 and the status fails, so the result must be
  // checked before it is used as an index.
  EXPECT_EQ(nextGeoIndex(node("m"), &s), -1);
  EXPECT_FALSE(s);
  ASSERT_TRUE(undoable("orvane -b"));
  EXPECT_EQ(result("listConnections -p 1 qSolver1Shape.iGeo[4] qSolver1Shape.iGeo[5]"), "qBone1.oGeo qBone2.oGeo");
}

// The attachment joins the bodies of T and U, and both are removed in one call, so it is reached
// from either side but must be deleted a single time. The plain cube has no body and is passed
// over.
TEST_F(Bodies, RemovalDeletesAttachmentsOnceAndFreesTheChannels) {
  MayaStandin::setCurrentFrame(1);
  ASSERT_TRUE(mel("polyCube -n T; polyCube -n U; setAttr U.tx 3; polyCube -n plain;"
                  "select -r T; orvane -t; select -r U; orvane -b;"
                  "createNode qAttachment -n att; connectAttr qGeo1.oGeo att.iGeo1; connectAttr qGeo2.oGeo att.iGeo2;"
                  "connectAttr att.oAttachment qSolver1Shape.iAttachment[0]"));
  log->clear();
  // The shape leaves the embedder (the stand-in's redo brings back set
  // memberships, so this is looked at before undo).
  ASSERT_TRUE(mel("select -r T U plain; orvane -remove"));
  MObject set;
  MFnDependencyNode embedder(node("qEmbedder1"));
  EXPECT_FALSE(isShapeInEmbedderSet(MFnDagNode(node("TShape")), embedder, set));
  ASSERT_TRUE(mel("undo"));
  // Removal deletes deformers, so the painted weights are left out of the dumps that are compared.
  ASSERT_TRUE(undoable("select -r T U plain; orvane -remove", false));
  EXPECT_EQ(result("ls -type qGeo -type qTissue -type qTet -type qMaterial -type qBone -type qAttachment"), "");
  // The solver and the embedder belong to the scene rather than to one body, and they stay even
  // when the last body goes.
  EXPECT_EQ(result("ls -type qSolver -type qEmbedder"), "qSolver1Shape qEmbedder1");
  for (const char* channel : kChannels) EXPECT_EQ(result(std::string("getAttr -lock T.") + channel), "0");
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty()) << logAt(corelog::Verbosity_ERROR).front();
  ASSERT_TRUE(mel("setAttr T.tx 2"));

  // Nothing to remove: the command fails.
  EXPECT_FALSE(mel("select -r plain; orvane -rm"));
  EXPECT_TRUE(logged("No simulation bodies to remove"));
}

// The collision-volume switch follows the mesh; cloth is left alone and the
// default tet size has a floor.
TEST_F(Bodies, TheCollisionSwitchAndTheTetSizeFollowTheMesh) {
  // Creating this log drops the callbacks registered before it, so errors are read from here for
  // the rest of the test.
  FinderLog errors;
  makeGrid("grid");
  // One vertex without faces has a bounding box of size zero, the case that the lower limit on the
  // tet size is meant for.
  makeMesh("dot", {{3, 4, 5}}, {});
  ASSERT_TRUE(mel("polyCube -n closed; createNode qTissue -n t; createNode qCloth -n c; createNode qGeo -n g;"
                  "setAttr t.collisionVolume 0; setAttr -lock 1 t.collisionVolume"));
  MDGModifier modifier;
  // A cloth is accepted without any change, so callers need not tell body types apart first.
  ASSERT_TRUE(setCollisionVolume(true, node("c"), modifier));
  // For the closed mesh the switch is only unlocked. Its value stays 0, as the checks below show,
  // and turning it on is left to the user.
  ASSERT_TRUE(updateCollisionVolume(MFnMesh(pathOf("closedShape")), node("t"), modifier));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_EQ(result("getAttr -lock t.collisionVolume"), "0");
  EXPECT_EQ(result("getAttr t.collisionVolume"), "0");
  // Set to 1 first so that the following check proves that an open mesh forces the value back to 0
  // as well as locking it.
  ASSERT_TRUE(mel("setAttr t.collisionVolume 1"));
  ASSERT_TRUE(updateCollisionVolume(MFnMesh(pathOf("gridShape")), node("t"), modifier));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_EQ(result("getAttr t.collisionVolume"), "0");
  EXPECT_EQ(result("getAttr -lock t.collisionVolume"), "1");
  EXPECT_FALSE(setCollisionVolume(true, node("g"), modifier));
  EXPECT_EQ(errors.take(), Names({"object is of unknown type - neither tissue, bone, or cloth"}));

  EXPECT_DOUBLE_EQ(defaultTetSize(MFnMesh(pathOf("dotShape"))), 1e-4);
  ASSERT_TRUE(mel("setAttr closed.scale 7 2 1; setAttr closed.rotateZ 90"));
  // The cube's own points span 1 unit, so the scale has to be taken into account to get 2. Turning
  // it by 90 degrees about z swaps the x and y extents, which must not change the result; the
  // tolerance allows for rounding in the rotation.
  EXPECT_NEAR(defaultTetSize(MFnMesh(pathOf("closedShape"))), 2.0, 1e-12);
}

// A body whose tail no longer feeds the solver is removed all the same.
TEST_F(Bodies, ABodyCutOffFromItsSolverIsRemoved) {
  MayaStandin::setCurrentFrame(1);
  ASSERT_TRUE(mel("polyCube -n T; select -r T; orvane -t;"
                  "disconnectAttr qMaterial1.oGeo qSolver1Shape.iGeo[0]"));
  log->clear();
  // With the last connection cut, the train can no longer be reached from the solver and has to be
  // found from the selected mesh.
  ASSERT_TRUE(undoable("select -r T; orvane -rm", false));
  EXPECT_EQ(result("ls -type qGeo -type qTissue -type qTet -type qMaterial"), "");
  EXPECT_FALSE(logged("removing node train from Maya DG"));
}

}  // namespace
}  // namespace solver_test
