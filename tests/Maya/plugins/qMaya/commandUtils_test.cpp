// The graph finders on the hand-wired query rig: what each finds, and the
// statuses and messages of each way a lookup can fail.
#include <string>
#include <vector>

#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>

#include "Maya/plugins/qMaya/commandUtils.h"
#include "QueryRig.h"

namespace solver_test {
namespace {

using Names = std::vector<std::string>;

/// Messages this test binary's copy of the finders logs.
struct FinderLog {
  FinderLog() {
    corelog::remove_all_callbacks();
    corelog::add_callback("finders", &FinderLog::receive, this, corelog::Verbosity_ERROR);
  }
  ~FinderLog() { corelog::remove_all_callbacks(); }
  static void receive(void* self, const corelog::Message& m) {
    static_cast<FinderLog*>(self)->messages.push_back(m.message);
  }
  /// The messages since the last call.
  Names take() {
    Names out;
    out.swap(messages);
    return out;
  }
  Names messages;
};

std::string nameOf(const MObject& o) { return o.isNull() ? "" : MFnDependencyNode(o).name().asChar(); }

class Finders : public SolverSession {
protected:
  void SetUp() override {
    SolverSession::SetUp();
    registerQueryFixtures();
    ASSERT_TRUE(mel(queryRig()));
    finderLog.take();
  }
  static MDagPath pathOf(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MDagPath p;
    l.getDagPath(0, p);
    return p;
  }
  FinderLog finderLog;
};

TEST_F(Finders, FindTheRigsPartsFromEachNode) {
  MStatus s;
  MFnDependencyNode solver(node("qSolver1Shape")), geoA(node("qGeoA")), geoD(node("qGeoD"));
  EXPECT_EQ(nodeNames(attachmentsOfSolver(solver, &s)), Names({"qAttachment1"}));
  EXPECT_TRUE(s);
  EXPECT_EQ(nodeNames(attachmentsOfGeoNode(geoA, &s)), Names({"qAttachment1"}));
  EXPECT_TRUE(s);
  EXPECT_EQ(nodeNames(geoNodesOfSolver(solver, &s)), Names({"qGeoA", "qGeoB", "qGeoD"}));
  EXPECT_TRUE(s);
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
  EXPECT_TRUE(geoNodesOfAttachment(attachment, geo1, geo2));
  EXPECT_EQ(nameOf(geo1) + " " + nameOf(geo2), "qGeoA qGeoD");
  EXPECT_EQ(nameOf(tissueOfShape(pathOf("A"), &s)), "qTissueA");
  EXPECT_TRUE(s);
  MFnDependencyNode tissueA(node("qTissueA")), tissueB(node("qTissueB")), fiber(node("qFiberA"));
  EXPECT_EQ(nameOf(collisionMeshOfTissue(tissueA, &s)), "CShape");
  EXPECT_TRUE(s);
  EXPECT_EQ(nameOf(lineOfActionOfFiber(fiber, &s)), "qLineOfActionA");
  EXPECT_TRUE(s);
  EXPECT_EQ(nodeNames(subtissuesOfTissue(tissueA, &s)), Names({"qTissueB"}));
  EXPECT_TRUE(s);
  EXPECT_EQ(nodeNames(subtissuesOfTissue(tissueB, &s)), Names());
  EXPECT_TRUE(s);

  MFnDependencyNode c(node("CShape")), b(node("BShape"));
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
  EXPECT_EQ(shapePathsOfGeoNode(geoD, &s).length(), 0u);
  MFnDependencyNode embedder(node("qEmbedder1"));
  MObject set;
  EXPECT_TRUE(isShapeInEmbedderSet(MFnDagNode(node("RShape")), embedder, set));
  EXPECT_EQ(nameOf(set), "qEmbedder1Set");
  EXPECT_TRUE(isShapeInEmbedderSet(MFnDagNode(node("AShape")), embedder, set));
  EXPECT_FALSE(isShapeInEmbedderSet(MFnDagNode(node("BShape")), embedder, set));
  EXPECT_FALSE(isShapeInEmbedderSet(MFnDagNode(), embedder, set));
  EXPECT_EQ(finderLog.take(), Names());
}

TEST_F(Finders, LookupsFailWithTheirStatusAndMessage) {
  MStatus s;
  MFnDependencyNode tissue(node("qTissueA")), bone(node("qBoneD")), fiber(node("qFiberA"));
  MObject geo1, geo2;
  // Each finder refuses a node of the wrong type.
  struct Case {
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
  EXPECT_EQ(nameOf(collisionMeshOfTissue(tissue, &s)), "B");
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(), Names({"Error: Node attached to collisionMeshMsg plug is not a shape."}));
  MFnDependencyNode stray(node("stray"));
  EXPECT_EQ(nameOf(lineOfActionOfFiber(stray, &s)), "C");
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(),
            Names({"Error: Node attached to lineOfActionP plug is not connected to a qLineOfAction."}));
  EXPECT_EQ(nameOf(cacheOfSolver(solverShape, &s)), "odd");
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(), Names({"Error: Child of qCacheTransform is not qCache."}));
}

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
  EXPECT_EQ(nodeNames(attachmentsOfSolver(solver, &s)), Names({"qAttachment1"}));
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(finderLog.take(), Names({"Error: node connected to iAttachment not a qAttachment node."}));

  // A solver input fed by something that is no car: the failed train is last.
  ASSERT_TRUE(mel("connectAttr stranger.oGeo qSolver1Shape.iGeo[5]"));
  const std::vector<NodeTrain> trains = nodeTrainsOfSolver(solver, &s);
  EXPECT_FALSE(s);
  ASSERT_EQ(trains.size(), 4u);
  EXPECT_FALSE(trains.back().hasGeoNode());
  EXPECT_EQ(finderLog.take().back(), "Failure creating NodeTrain from boxcar node.");

  // Two geo nodes on one transform: the first, with kFailure.
  ASSERT_TRUE(mel("createNode qGeo -n qGeoExtra; connectAttr A.worldMatrix[0] qGeoExtra.iNeutralMatrix"));
  MFnDependencyNode transformA(node("A")), transformC(node("C"));
  EXPECT_EQ(nameOf(geoNodesOfTransform(transformA, &s)), "qGeoA");
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_TRUE(geoNodesOfTransform(transformC, &s).isNull());
  EXPECT_EQ(s, MStatus::kNotFound);

  // Attachment inputs: what was found stays.
  ASSERT_TRUE(mel("createNode qAttachment -n half; connectAttr qGeoA.oGeo half.iGeo1;"
                  "connectAttr qTissueB.oGeo half.iGeo2; createNode qAttachment -n none"));
  MFnDependencyNode half(node("half")), none(node("none"));
  MObject geo1, geo2;
  EXPECT_EQ(geoNodesOfAttachment(half, geo1, geo2), MStatus::kFailure);
  EXPECT_EQ(nameOf(geo1) + " " + nameOf(geo2), "qGeoA qTissueB");
  EXPECT_EQ(geoNodesOfAttachment(none, geo1, geo2), MStatus::kNotFound);
  EXPECT_EQ(finderLog.take(), Names({"Error: node connected to iGeo2 plug is not a qGeoNode.",
                                     "Error finding node connected to iGeo1 plug."}));

  // A child-tissue output that also feeds a node of another type.
  ASSERT_TRUE(mel("addAttr -ln childLink -dt qSubTissueData C; connectAttr qTissueA.oChildTissue C.childLink"));
  MFnDependencyNode tissueA(node("qTissueA"));
  EXPECT_EQ(subtissuesOfTissue(tissueA, &s).length(), 0u);
  EXPECT_EQ(s, MStatus::kNotFound);
  EXPECT_EQ(finderLog.take(), Names());
}

}  // namespace
}  // namespace solver_test
