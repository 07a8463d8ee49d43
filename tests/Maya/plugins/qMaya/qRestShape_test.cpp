// The rest-shape node on a meshed tissue: the blend it hands the engine
// (a uniformly scaled target is an analytic rest stretch), its weights,
// envelope and penalty, the targets it reads again, and its refusals.
#include <cmath>
#include <memory>
#include <string>

#include <Eigen/Core>
#include <maya/MDagPath.h>
#include <maya/MFnMesh.h>
#include <maya/MPoint.h>

#include "Maya/plugins/qMaya/qRestShape.h"
#include "SolverRig.h"
#include "Tavrin/Creature.h"
#include "Tavrin/RestShapeSolver.h"
#include "Tavrin/Tissue.h"

namespace solver_test {
namespace {

class RestShape : public SolverSession {
protected:
  /// box (a unit cube at the origin) -> qGeo1 -> qTissue1 -> qTet1 ->
  /// qSolver1.iGeo[0], and sculpt, a cube of the same topology scaled by 2
  /// about the origin, added by the command.
  void makeRig() {
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; createNode qGeo -n qGeo1;"
                    "connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                    "deformer -type qTet -n qTet1 box; setAttr qTet1.tetSize 0.5;"
                    "connectAttr qTissue1.oGeo qTet1.iGeo; connectAttr qTet1.oGeo qSolver1.iGeo[0];"
                    "polyCube -n sculpt; setAttr sculpt.translate 3 0 0; setAttr sculpt.scale 2 2 2;"
                    "qRestShape -addTargets box sculpt"));
  }
  /// The simulated tissue once the solver built it and the chain ran again.
  Orvane::Tissue* tissueAt(double frame) {
    solvedAt(1);
    solvedAt(frame);
    const auto& creature = solver()->getCreature();
    if (!creature || creature->softBodies.size() != 1) return nullptr;
    return dynamic_cast<Orvane::Tissue*>(creature->softBodies[0].get());
  }
  /// The largest difference between two lists of rest stretches.
  static double maxDifference(const std::vector<Orvane::RestShapeSolver::Matrix>& a,
                              const std::vector<Orvane::RestShapeSolver::Matrix>& b) {
    EXPECT_EQ(a.size(), b.size());
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, (a[i] - b[i]).norm());
    return worst;
  }
  static std::vector<Orvane::RestShapeSolver::Matrix> squared(std::vector<Orvane::RestShapeSolver::Matrix> m) {
    for (auto& x : m) x = (x * x).eval();
    return m;
  }
  qRestShape* node() { return userNode<qRestShape>("qRestShape1"); }
};

TEST_F(RestShape, TheTargetReachesTheSolverInVertexOrderAndBlendsByWeightTimesEnvelope) {
  makeRig();
  Orvane::Tissue* tissue = tissueAt(2);
  ASSERT_NE(tissue, nullptr);
  Orvane::RestShapeSolver* blender = tissue->getRestShapeBlender();
  ASSERT_NE(blender, nullptr);
  EXPECT_EQ(blender->settings().surfacePenalty, 1e6);
  ASSERT_TRUE(blender->hasTarget(0));
  EXPECT_EQ(blender->targets().size(), 1u);
  EXPECT_EQ(blender->target(0).weight, 1.0);
  // Rigidly aligned onto the unit cube about its centre (the origin), the
  // doubled cube is twice each rest vertex.
  const auto& rest = tissue->getTriMeshSecondView();
  const auto& aligned = blender->target(0).surfaceTarget;
  ASSERT_EQ(aligned.size(), rest.numVertices());
  for (int v = 0; v < rest.numVertices(); ++v)
    EXPECT_LT((aligned[static_cast<std::size_t>(v)] - 2.0 * rest.positions.col(v)).norm(), 1e-9) << v;

  // The blend is exp(w L / 2) of the target's log-stretch L: weight 1/2
  // squared is weight 1; the envelope scales the weight; 0 is the identity.
  const auto full = blender->blend();
  ASSERT_FALSE(full.empty());
  ASSERT_GT(maxDifference(full, std::vector<Orvane::RestShapeSolver::Matrix>(
                                    full.size(), Orvane::RestShapeSolver::Matrix::Identity())),
            0.1);
  ASSERT_TRUE(mel("setAttr qRestShape1.targetWeight[0] 0.5"));
  ASSERT_EQ(tissueAt(2), tissue);
  const auto half = blender->blend();
  EXPECT_LT(maxDifference(squared(half), full), 1e-9);
  ASSERT_TRUE(mel("setAttr qRestShape1.targetWeight[0] 1; setAttr qRestShape1.envelope 0.5"));
  ASSERT_EQ(tissueAt(2), tissue);
  EXPECT_EQ(blender->target(0).weight, 0.5);
  EXPECT_EQ(maxDifference(blender->blend(), half), 0.0);
  // A weight that is not a number takes no part, with a message.
  ASSERT_TRUE(mel("setAttr qRestShape1.envelope 1"));
  ASSERT_TRUE(plug("qRestShape1.targetWeight[0]").setDouble(std::nan("")));
  ASSERT_EQ(tissueAt(2), tissue);
  EXPECT_EQ(blender->target(0).weight, 0.0);
  const auto errors = logAt(corelog::Verbosity_ERROR);
  ASSERT_FALSE(errors.empty());
  for (const std::string& e : errors)
    EXPECT_EQ(e, "qRestShape1 - weight of target 0 is not a finite number; the target takes no part.");
  log->clear();
  ASSERT_TRUE(mel("setAttr qRestShape1.targetWeight[0] 1; setAttr qRestShape1.envelope 0"));
  ASSERT_EQ(tissueAt(2), tissue);
  EXPECT_EQ(maxDifference(blender->blend(), std::vector<Orvane::RestShapeSolver::Matrix>(
                                                full.size(), Orvane::RestShapeSolver::Matrix::Identity())),
            0.0);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

// Under classic dirty propagation the node hears of a dirtied target in
// setDependentsDirty, under the evaluation manager in preEvaluation.
TEST_F(RestShape, OnlyAMovedOrSculptedTargetIsReadAgain) {
  for (const bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "evaluation manager" : "dirty propagation");
    MayaStandin::newScene();
    MayaStandin::setEvaluationManager(manager);
    makeRig();
    Orvane::Tissue* tissue = tissueAt(2);
    ASSERT_NE(tissue, nullptr);
    Orvane::RestShapeTarget& target = tissue->getRestShapeBlender()->target(0);
    const auto shape = target.surfaceTarget;
    EXPECT_EQ(node()->getLoadedTargets().count(0), 1u);
    // A stale hash shows whether the node hands the shape over again.
    target.hash = 0;

    ASSERT_TRUE(mel("setAttr qRestShape1.targetWeight[0] 0.25; setAttr qRestShape1.surfacePenalty 2"));
    ASSERT_EQ(tissueAt(2), tissue);
    EXPECT_EQ(target.weight, 0.25);
    EXPECT_EQ(target.hash, 0u);  // numbers only

    ASSERT_TRUE(mel("setAttr sculpt.translateX 5"));
    ASSERT_EQ(tissueAt(2), tissue);
    EXPECT_EQ(node()->getLoadedTargets().count(0), 1u);
    EXPECT_NE(target.hash, 0u);
    // A rigid move changes the target's positions, not its aligned shape.
    ASSERT_EQ(target.surfaceTarget.size(), shape.size());
    for (std::size_t v = 0; v < shape.size(); ++v)
      EXPECT_LT((target.surfaceTarget[v] - shape[v]).norm(), 1e-9) << v;

    target.hash = 0;
    MSelectionList l;
    l.add("sculptShape");
    MDagPath path;
    l.getDagPath(0, path);
    MFnMesh mesh(path);
    MPoint p;
    mesh.getPoint(3, p);
    ASSERT_TRUE(mesh.setPoint(3, p + MVector(0.1, 0, 0)));
    ASSERT_EQ(tissueAt(2), tissue);
    EXPECT_NE(target.hash, 0u);
  }
  MayaStandin::setEvaluationManager(false);
}

TEST_F(RestShape, ThePenaltyIsMantissaTimesAPowerOfTenAndZeroFallsBackToOne) {
  makeRig();
  Orvane::Tissue* tissue = tissueAt(2);
  ASSERT_NE(tissue, nullptr);
  const struct {
    const char* penalty;
    int exponent;
    double expected;
    bool error;
  } cases[] = {{"2", 3, 2000.0, false}, {"0", 3, 1.0, true}, {"-4", 9, 1.0, true}, {"1.5", 0, 1.5, false}};
  for (const auto& c : cases) {
    log->clear();
    ASSERT_TRUE(mel(std::string("setAttr qRestShape1.surfacePenalty ") + c.penalty +
                    "; setAttr qRestShape1.surfacePenaltyExp " + std::to_string(c.exponent)));
    ASSERT_EQ(tissueAt(2), tissue) << c.penalty;
    EXPECT_EQ(tissue->getRestShapeBlender()->settings().surfacePenalty, c.expected) << c.penalty;
    EXPECT_EQ(logged("surfacePenalty must be greater than zero - qRestShape1"), c.error) << c.penalty;
  }
}

TEST_F(RestShape, ATargetOfAnotherTopologyFailsTheComputeAndTheBodyStillPasses) {
  makeRig();
  ASSERT_NE(tissueAt(2), nullptr);
  ASSERT_TRUE(mel("polySphere -n ball; connectAttr ballShape.worldMesh[0] qRestShape1.target[5]"));
  log->clear();
  Orvane::Tissue* tissue = tissueAt(2);
  ASSERT_NE(tissue, nullptr);
  EXPECT_TRUE(logged("qRestShape1 - Mesh topology mismatch. qTissue1 has 12 triangles and 8 vertices, but "
                     "qRestShape1.target has 760 triangles and 382 vertices."));
  MObject keep;
  const qGeoData* out = pull<qGeoData>("qRestShape1.oGeo", keep);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out->softBodyBuilder, nullptr);
  // Target 0 stays with the solver; the failed evaluation replaced nothing.
  EXPECT_TRUE(tissue->getRestShapeBlender()->hasTarget(0));
  EXPECT_FALSE(tissue->getRestShapeBlender()->hasTarget(5));
}

TEST_F(RestShape, AWeightlessTargetLeavesTheBlendAndRemovingTheLastTargetDropsIt) {
  makeRig();
  ASSERT_TRUE(mel("polyCube -n other; setAttr other.scale 3 1 1; connectAttr otherShape.worldMesh[0] "
                  "qRestShape1.target[5]"));
  Orvane::Tissue* tissue = tissueAt(2);
  ASSERT_NE(tissue, nullptr);
  Orvane::RestShapeSolver* blender = tissue->getRestShapeBlender();
  ASSERT_NE(blender, nullptr);
  ASSERT_TRUE(blender->hasTarget(5));
  EXPECT_EQ(blender->target(5).weight, 0.0);
  const auto withWeightless = blender->blend();

  ASSERT_TRUE(mel("qRestShape -removeTargets box other"));
  ASSERT_EQ(tissueAt(2), tissue);
  EXPECT_FALSE(blender->hasTarget(5));
  EXPECT_EQ(maxDifference(blender->blend(), withWeightless), 0.0);

  ASSERT_TRUE(mel("qRestShape -removeTargets box sculpt"));
  ASSERT_EQ(tissueAt(2), tissue);
  EXPECT_EQ(tissue->getRestShapeBlender(), nullptr);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(RestShape, ANewNodePassesTheBodyOnAndFailsUntilTheTissueIsBuilt) {
  ASSERT_TRUE(mel("createNode qRestShape -n qRestShape1"));
  EXPECT_TRUE(node()->getLoadedTargets().empty());
  EXPECT_GE(node()->getLoadedTargets().bucket_count(), 8u);
  EXPECT_EQ(node()->passThroughToOne(plug("qRestShape1.iGeo")).name(), plug("qRestShape1.oGeo").name());
  EXPECT_EQ(node()->passThroughToOne(plug("qRestShape1.oGeo")).name(), plug("qRestShape1.iGeo").name());
  EXPECT_TRUE(node()->passThroughToOne(plug("qRestShape1.envelope")).isNull());

  BodyNode* body = nullptr;
  makeSolver();
  body = addBody("body1", false, 0);
  ASSERT_TRUE(mel("disconnectAttr body1.oGeo qSolver1.iGeo[0]; connectAttr body1.oGeo qRestShape1.iGeo;"
                  "polyCube -n target; connectAttr targetShape.worldMesh[0] qRestShape1.target[0]"));
  MObject keep;
  const qGeoData* out = pull<qGeoData>("qRestShape1.oGeo", keep);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->softBodyBuilder, body->tissue);  // passed on before anything was built
  EXPECT_TRUE(node()->getLoadedTargets().empty());
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

}  // namespace
}  // namespace solver_test
