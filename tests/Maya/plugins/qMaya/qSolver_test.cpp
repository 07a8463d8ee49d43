// The solver shape: its id counter and box, the start-frame build from the
// records on its inputs, the frame decision, the time advance through nested
// evaluations, and what it does with broken or hostile inputs.
#include <cmath>
#include <limits>
#include <set>

#include "SolverRig.h"

namespace solver_test {
namespace {

using Id = std::int64_t (*)(qSolver*);

class Solver : public SolverSession {
protected:
  /// qSolver1 with a tissue (iGeo[0]) and a bone (iGeo[1]).
  void makeRig() {
    makeSolver();
    tissue = addBody("tissueBody", false, 0);
    bone = addBody("boneBody", true, 1);
  }
  Orvane::Creature* world() { return solver()->creature.get(); }
  std::vector<std::string> computeTimes() {
    std::vector<std::string> out;
    for (const auto& e : MayaStandin::computeLog())
      if (e.node == "qSolver1" && (e.plug == "oSolved" || e.plug == "oSd"))
        out.push_back(std::to_string(e.time) + ":" + std::to_string(e.status));
    return out;
  }
  BodyNode* tissue = nullptr;
  BodyNode* bone = nullptr;
};

TEST_F(Solver, IdsCountFromOneAndCarryIntoTheHighHalf) {
  makeSolver();
  const Id next = pluginFunction<Id>("_ZN7qSolver17nextUniqueIntegerEv");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next(solver()), 1);
  EXPECT_EQ(next(solver()), 2);
  ASSERT_TRUE(mel("setAttr qSolver1.uniqueIntegerHi 0; setAttr qSolver1.uniqueIntegerLo -1"));
  EXPECT_EQ(next(solver()), 4294967296LL);
  EXPECT_EQ(plug("qSolver1.uniqueIntegerHi").asInt(), 1);
  EXPECT_EQ(plug("qSolver1.uniqueIntegerLo").asInt(), 0);
}

TEST_F(Solver, TheBoxAlwaysHoldsTheUnitCube) {
  makeSolver();
  auto* shape = static_cast<MPxSurfaceShape*>(solver());
  const MBoundingBox empty = shape->boundingBox();
  EXPECT_EQ(empty.min(), MPoint(0, 0, 0));
  EXPECT_EQ(empty.max(), MPoint(1, 1, 1));
  // A world away from the origin still reaches back to it.
  addBody("boneBody", true, 0);
  ASSERT_NE(solvedAt(1), nullptr);
  const MBoundingBox box = shape->boundingBox();
  EXPECT_EQ(box.min(), MPoint(0, 0, 0));
  EXPECT_EQ(box.max(), MPoint(3, 2, 1));
}

TEST_F(Solver, TheStartFrameBuildsTheWorldWithTheBonesWhereTheAnimationHasThem) {
  makeRig();
  const qSolverOutputData* out = solvedAt(0);  // startFrame - 1: nothing to reset yet
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->creature, nullptr);
  EXPECT_EQ(out->time, 0.0);

  out = solvedAt(0.5);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->creature, nullptr);
  EXPECT_EQ(out->creature->hostTime, 1.0);
  EXPECT_EQ(out->creature->softBodies.size(), 1u);
  EXPECT_EQ(out->creatureBuilder, solver()->creatureBuilder);
  EXPECT_TRUE(out->atStartFrame);
  EXPECT_EQ(logAt(4), (std::vector<std::string>{
                          "Creating CreatureBuilder.",
                          "qSolver1 - Updated tissues:  num_erased = 0, num_added = 1, num_dirtied = 0.",
                          "qSolver1 - Updated bones:  num_erased = 0, num_added = 1, num_dirtied = 0.",
                          "Creating dynamic data structures from input.",
                      }));
  // The build left the bone at rest; it stands where the body node put it at 0.5.
  ASSERT_EQ(out->creature->bones.size(), 1u);
  EXPECT_EQ(out->creature->bones[0]->vertexPositions()[0], Eigen::Vector3d(2, 0.5, 0));

  // At startFrame - 1 the world goes back to rest.
  out = solvedAt(0);
  ASSERT_NE(out->creature, nullptr);
  EXPECT_EQ(out->creature->hostTime, 0.0);
}

// The record on oSolved names its own solver: a new scene must still free
// the node and its world, not keep them for the rest of the session.
TEST_F(Solver, ANewSceneReleasesTheSolverAndItsWorld) {
  makeRig();
  const qSolverOutputData* out = solvedAt(0.5);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->creature, nullptr);
  const std::weak_ptr<Orvane::Creature> world = solver()->getCreature();
  ASSERT_FALSE(world.expired());
  kept = MObject();
  MayaStandin::newScene();
  EXPECT_TRUE(world.expired());
}

TEST_F(Solver, AnUnchangedReturnKeepsTheWorldAndAChangedRecordMakesANewOne) {
  makeRig();
  ASSERT_TRUE(mel("createNode testBody -n cacheNode; connectAttr cacheNode.oCache qSolver1.iCacheParams"));
  ASSERT_NE(solvedAt(1), nullptr);
  const auto first = solver()->creature;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  ASSERT_NE(solvedAt(3), nullptr);
  EXPECT_EQ(first->getCacheTimeRange(), std::make_pair(2.0, 3.0));

  log->clear();
  ASSERT_NE(solvedAt(1), nullptr);
  EXPECT_EQ(solver()->creature, first);
  EXPECT_EQ(logAt(4), (std::vector<std::string>{"Creating dynamic data structures from input."}));
  EXPECT_EQ(first->getCacheTimeRange(), std::make_pair(2.0, 3.0));

  // A changed record: its maps applied again, the world new and without frames.
  log->clear();
  tissue->changed = true;
  ASSERT_TRUE(mel("dgdirty tissueBody"));
  ASSERT_NE(solvedAt(1), nullptr);
  ASSERT_NE(solver()->creature, nullptr);
  EXPECT_NE(solver()->creature, first);
  EXPECT_TRUE(solver()->creature->isCacheEmpty());
  EXPECT_TRUE(logged("qSolver1 - Updated tissues:  num_erased = 0, num_added = 0, num_dirtied = 1."));
}

TEST_F(Solver, ALeftOverFibreOrASubTissueCycleBuildsNoWorld) {
  makeRig();
  ASSERT_TRUE(mel("createNode testBody -n fibreNode; connectAttr fibreNode.oMuscle qSolver1.iMuscle[0]"));
  BodyNode* fibre = userNode<BodyNode>("fibreNode");
  fibre->muscleTissue = Orvane::test::gridTissue("stray", Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}), 1);
  fibre->fibre = std::make_shared<Orvane::FiberBuilder>("biceps", fibre->muscleTissue->getSurfaceMesh(),
                                                        std::vector<int>{0}, std::vector<int>{1});
  MayaStandin::setComputeLogging(true);
  const qSolverOutputData* out = solvedAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->creature, nullptr);
  EXPECT_TRUE(logged("Tissue stray has a qFiber (biceps) on it that feeds into qSolver (qSolver1) but that tissue "
                     "is not connected to the solver. The dependency graph is in an invalid state"));
  EXPECT_TRUE(logged("solver failed to build or update the creature description"));

  ASSERT_TRUE(mel("disconnectAttr fibreNode.oMuscle qSolver1.iMuscle[0]"));
  // Two tissues whose records name each other as parent.
  BodyNode* other = addBody("otherBody", false, 2);
  tissue->parent = other->tissue;
  other->parent = tissue->tissue;
  log->clear();
  ASSERT_TRUE(mel("dgdirty tissueBody otherBody"));
  out = solvedAt(0.75);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->creature, nullptr);
  EXPECT_TRUE(logged("subtissue connections form a cycle - invalid state - otherBody"));
  // No world until a start frame builds one.
  log->clear();
  out = solvedAt(2);
  EXPECT_EQ(out->creature, nullptr);
  EXPECT_TRUE(logged("Failure in creature solver. Creature is null."));
}

}  // namespace
}  // namespace solver_test

namespace solver_test {
namespace {

class SolverTime : public Solver {
protected:
  void SetUp() override {
    Solver::SetUp();
    makeRig();
    ASSERT_NE(solvedAt(1), nullptr);
    ASSERT_NE(world(), nullptr);
    MayaStandin::setComputeLogging(true);
    MayaStandin::clearComputeLog();
    log->clear();
  }
  void TearDown() override {
    MayaStandin::setComputeLogging(false);
    Solver::TearDown();
  }
  int steps() const {
    int n = 0;
    for (const auto& m : log->messages()) n += m.message.rfind("Single timestep complete; step to frame ", 0) == 0;
    return n;
  }
  /// A second node whose oValue (`value`) drives `destination`.
  void drive(const std::string& destination, double value) {
    ASSERT_TRUE(mel("createNode testBody -n driver; connectAttr time1.outTime driver.iTime;"
                    "connectAttr driver.oValue " + destination));
    userNode<BodyNode>("driver")->value = value;
    ASSERT_TRUE(mel("dgdirty driver"));
  }
  void cacheOn() {
    ASSERT_TRUE(mel("createNode testBody -n cacheNode; connectAttr cacheNode.oCache qSolver1.iCacheParams"));
    ASSERT_NE(solvedAt(1), nullptr);  // the caching switch makes the next build a new world
    log->clear();
  }
};

TEST_F(SolverTime, OneSubstepIsOneDirectStepOfAFrame) {
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(computeTimes(), (std::vector<std::string>{"2.000000:0"}));
  EXPECT_EQ(world()->hostTime, 2.0);
  EXPECT_DOUBLE_EQ(world()->time, 1.0 / 24.0);
  EXPECT_EQ(steps(), 1);
  // Asking again for the same time steps nothing.
  ASSERT_TRUE(mel("dgdirty qSolver1"));
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(steps(), 1);
}

TEST_F(SolverTime, FourSubstepsAreFourNestedEvaluations) {
  ASSERT_TRUE(mel("setAttr qSolver1.substeps 4"));
  MayaStandin::clearComputeLog();
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(computeTimes(), (std::vector<std::string>{"1.250000:0", "1.500000:0", "1.750000:0", "2.000000:0",
                                                      "2.000000:0"}));
  EXPECT_EQ(steps(), 4);
  EXPECT_EQ(world()->hostTime, 2.0);
  EXPECT_NEAR(world()->time, 1.0 / 24.0, 1e-15);
}

TEST_F(SolverTime, JumpsAndBackwardRequestsAreRefused) {
  ASSERT_NE(solvedAt(3), nullptr);
  EXPECT_EQ(logAt(-2), (std::vector<std::string>{"Cannot advance more than one frame - qSolver1"}));
  EXPECT_EQ(world()->hostTime, 1.0);
  log->clear();
  MayaStandin::setPlaybackSpeed(1);
  ASSERT_NE(solvedAt(4), nullptr);
  EXPECT_EQ(logAt(-2), (std::vector<std::string>{
                           "Cannot advance more than one frame - qSolver1. Maya playback speed is not set to \"Play "
                           "every frame\". Please change it in \"Preferences.Settings.Time Slider\"."}));
  MayaStandin::setPlaybackSpeed(0);
  ASSERT_NE(solvedAt(2), nullptr);
  ASSERT_NE(solvedAt(3), nullptr);
  log->clear();
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(logAt(-2), (std::vector<std::string>{"Cannot advance sim backwards in time - qSolver1"}));
  EXPECT_EQ(world()->hostTime, 3.0);
}

TEST_F(SolverTime, StoredFramesAreRestoredWithinHalfASubstep) {
  cacheOn();
  ASSERT_NE(solvedAt(2), nullptr);
  ASSERT_NE(solvedAt(3), nullptr);
  EXPECT_EQ(world()->getCacheTimeRange(), std::make_pair(2.0, 3.0));
  // A stored whole frame comes back exactly, without a step.
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(world()->hostTime, 2.0);
  EXPECT_EQ(steps(), 2);
  // Inside a frame after a stored one: that frame is restored and stepped from.
  ASSERT_TRUE(mel("setAttr qSolver1.substeps 2"));
  ASSERT_NE(solvedAt(3), nullptr);  // restored
  ASSERT_NE(solvedAt(2.5), nullptr);
  EXPECT_EQ(world()->hostTime, 2.5);
  EXPECT_EQ(steps(), 3);
  // Within 0.25 + 1e-6 of a state, that state is taken; at equal distances
  // the stored one at or after the time wins.
  ASSERT_NE(solvedAt(2.75), nullptr);
  EXPECT_EQ(world()->hostTime, 3.0);
  ASSERT_NE(solvedAt(2.7), nullptr);
  EXPECT_EQ(world()->hostTime, 2.5);
  ASSERT_NE(solvedAt(2.76), nullptr);
  EXPECT_EQ(world()->hostTime, 3.0);
  EXPECT_EQ(steps(), 3);
}

TEST_F(SolverTime, AnUnknownIntegratorStepsWithBackwardEuler) {
  ASSERT_TRUE(mel("setAttr qSolver1.integrator 7"));
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(logAt(-2), (std::vector<std::string>{"Invalid integrator type: 7. Using BackwardEuler."}));
  EXPECT_EQ(world()->hostTime, 2.0);
}

TEST_F(SolverTime, AnInterruptStopsAtTheLastSubstepAndTheNextRequestGoesOn) {
  ASSERT_TRUE(mel("setAttr qSolver1.substeps 4"));
  MayaStandin::armInterrupt(2);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(logAt(-2), (std::vector<std::string>{"Computation interrupted by user (ESC has been hit) - qSolver1"}));
  EXPECT_EQ(world()->hostTime, 1.25);
  ASSERT_TRUE(mel("dgdirty qSolver1"));
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(world()->hostTime, 2.0);
  EXPECT_EQ(steps(), 4);

  // Played on, the frame after an interrupted one catches it up first.
  MayaStandin::armInterrupt(2);
  ASSERT_NE(solvedAt(3), nullptr);
  EXPECT_EQ(world()->hostTime, 2.25);
  log->clear();
  ASSERT_NE(solvedAt(4), nullptr);
  EXPECT_EQ(world()->hostTime, 4.0);
  EXPECT_EQ(steps(), 3 + 4);
  EXPECT_TRUE(logAt(-2).empty());
}

// Limits bind set values only: a connection may bring 0 substeps.
TEST_F(SolverTime, SubstepsFromAConnectionAreClampedWhenRead) {
  drive("qSolver1.substeps", 0);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(world()->hostTime, 2.0);
  EXPECT_EQ(steps(), 1);
  EXPECT_TRUE(logAt(-3).empty());
  EXPECT_TRUE(logAt(-2).empty());
}

// A failed step leaves the failure mark: playback stops on every compute that
// finds it, and the line is written once per time.
// A gravity of 1e300 drives the state past the finite range: the step marks
// the failure and throws, so the branch fails.
TEST_F(SolverTime, AnUnstableWorldStopsPlaybackAndSaysSoOncePerTime) {
  drive("qSolver1.gravityY", 1e300);
  MayaStandin::setPlaying(true);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_FALSE(MayaStandin::isPlaying());
  EXPECT_TRUE(world()->hasNumericalFailure());
  EXPECT_TRUE(logged("Creature timestep failed due to exception: Timestep produced NaN displacements or velocities."));
  EXPECT_EQ(world()->hostTime, 1.0);
  const std::string line = "Could not compute qSolver `qSolver1'. Solver has encountered instabilities.";
  EXPECT_EQ(count(line), 1);
  MayaStandin::setPlaying(true);
  ASSERT_TRUE(mel("dgdirty qSolver1"));
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_FALSE(MayaStandin::isPlaying());
  EXPECT_EQ(count(line), 1);
  ASSERT_NE(solvedAt(3), nullptr);
  EXPECT_EQ(count(line), 2);
  // A start frame builds a sound world again (the reset would keep the mark).
  const auto unstable = solver()->creature;
  userNode<BodyNode>("driver")->value = -9.8;
  ASSERT_TRUE(mel("dgdirty driver"));
  ASSERT_NE(solvedAt(1), nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(world()->hostTime, 2.0);
  EXPECT_NE(solver()->creature, unstable);
  EXPECT_FALSE(world()->hasNumericalFailure());
  EXPECT_EQ(count(line), 2);
}

// A body record without maps throws in the middle of the update, after the
// registry changed: the world goes and nothing steps until a start frame builds.
TEST_F(SolverTime, AFailedStartFrameUpdateLeavesNoWorldToStep) {
  tissue->maps.reset();
  tissue->changed = true;
  ASSERT_TRUE(mel("dgdirty tissueBody"));
  MayaStandin::setCurrentFrame(1);
  MObject value;
  EXPECT_TRUE(plug("qSolver1.oSolved").getValue(value));
  EXPECT_TRUE(logged("Exception thrown in qSolver `qSolver1':No material map on GeoData"));
  EXPECT_EQ(world(), nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(world(), nullptr);
  EXPECT_EQ(steps(), 0);
  EXPECT_TRUE(logged("Failure in creature solver. Creature is null."));

  tissue->maps = std::make_shared<qMaterialMaps>();
  ASSERT_TRUE(mel("dgdirty tissueBody"));
  ASSERT_NE(solvedAt(1), nullptr);
  ASSERT_NE(world(), nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_EQ(steps(), 1);
}

TEST_F(SolverTime, AnAttachmentElementWithoutARecordIsPassedOver) {
  ASSERT_TRUE(mel("createNode testBody -n emptyAttachment; connectAttr emptyAttachment.oAttachment "
                  "qSolver1.iAttachment[0]"));
  ASSERT_NE(solvedAt(1), nullptr);
  EXPECT_EQ(logAt(-3), (std::vector<std::string>{"Error: attachment input to qSolver is not a attachment"}));
  log->clear();
  ASSERT_NE(solvedAt(2), nullptr);
  ASSERT_NE(solvedAt(3), nullptr);
  EXPECT_EQ(world()->hostTime, 3.0);
  EXPECT_TRUE(logAt(-3).empty());
}

TEST_F(SolverTime, ADisabledSolverPublishesItsRecordAndLeavesTheWorld) {
  ASSERT_TRUE(mel("setAttr qSolverTransform1.enable 0"));
  for (double f : {2.0, 3.0, 0.0}) {
    const qSolverOutputData* out = solvedAt(f);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->enable);
    EXPECT_EQ(out->time, f);
    EXPECT_EQ(out->creature.get(), world());
  }
  EXPECT_EQ(world()->hostTime, 1.0);
  EXPECT_EQ(steps(), 0);
}

TEST_F(Solver, BadInputsFailTheComputeAndNeverTheHost) {
  // No parameter record.
  ASSERT_TRUE(mel("createNode qSolver -n qSolver1"));
  MayaStandin::setComputeLogging(true);
  MObject value;
  plug("qSolver1.oSolved").getValue(value);
  EXPECT_EQ(logAt(-3), (std::vector<std::string>{"Error: retrieving iSolverParams", "Failure reading qSolverParams"}));
  ASSERT_FALSE(computeTimes().empty());
  for (const std::string& t : computeTimes()) EXPECT_EQ(t, "0.000000:1");
  MayaStandin::setComputeLogging(false);
  MayaStandin::newScene();

  // A record of another type on iGeo.
  makeSolver();
  addBody("tissueBody", false, 0)->foreign = true;
  log->clear();
  const qSolverOutputData* out = solvedAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->creature, nullptr);
  EXPECT_TRUE(logged("iGeo input to qSolver is not a geo data"));
  MayaStandin::newScene();

  // A start frame that is not a number builds nothing.
  makeRig();
  ASSERT_TRUE(mel("createNode testBody -n driver; connectAttr driver.oValue qSolverTransform1.startFrame"));
  userNode<BodyNode>("driver")->value = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(mel("dgdirty driver"));
  for (double f : {0.0, 1.0, 2.0}) {
    out = solvedAt(f);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->creature, nullptr);
  }
  MayaStandin::newScene();

  // A gravity that is not a number: the world's non-finite error and stopped playback.
  makeRig();
  ASSERT_TRUE(mel("createNode testBody -n driver; connectAttr driver.oValue qSolver1.gravityX"));
  userNode<BodyNode>("driver")->value = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(mel("dgdirty driver"));
  ASSERT_NE(solvedAt(1), nullptr);
  MayaStandin::setPlaying(true);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_TRUE(world()->hasNumericalFailure());
  EXPECT_FALSE(MayaStandin::isPlaying());
  EXPECT_TRUE(logged("Could not compute qSolver `qSolver1'. Solver has encountered instabilities."));
  MayaStandin::newScene();

  // A frame rate that is not a number is taken as the smallest one.
  makeRig();
  ASSERT_TRUE(mel("createNode testBody -n driver; connectAttr driver.oValue qSolver1.framesPerSecond"));
  userNode<BodyNode>("driver")->value = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(mel("dgdirty driver"));
  ASSERT_NE(solvedAt(1), nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  EXPECT_TRUE(world()->hostTime == 2.0 || world()->hasNumericalFailure());
}

TEST_F(Solver, ASolverWithoutBodiesComputesEveryFrame) {
  makeSolver();
  MayaStandin::setComputeLogging(true);
  for (int f = 1; f <= 48; ++f) ASSERT_NE(solvedAt(f), nullptr) << f;
  std::set<std::string> times;
  for (const std::string& t : computeTimes()) {
    EXPECT_EQ(t.substr(t.size() - 2), ":0") << t;
    times.insert(t);
  }
  EXPECT_EQ(times.size(), 48u);
  EXPECT_TRUE(logAt(-3).empty());
  EXPECT_TRUE(logAt(-2).empty());
}

}  // namespace
}  // namespace solver_test
