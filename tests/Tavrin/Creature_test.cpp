// The world: set-up and counts, the step with its integrator types, the
// quasi-static ramp, failure handling and log lines, the contact re-solve,
// force assembly, and a hard attachment to a moving bone.

#include "Tavrin/Creature.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/ClothSheets.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"
#include "fixtures/Worlds.h"

namespace Orvane {
namespace {

using test::HangingCube;
using test::makeCubeTissue;
using test::makeHangingCube;

// A twenty-fourth of a second. With g = 9.81 a fall from rest over one such step is 9.81 / 576 =
// 0.01703125, the figure that the free-fall test checks.
constexpr double kDt = 1.0 / 24.0;

// A cube without bones or attachments, so gravity is its only load and it falls as a rigid body.
// With the defaults it has 3³ = 27 nodes and an edge of 2 × 0.5 = 1. finalizeSetup has already
// run, so the caller can step at once.
std::shared_ptr<Creature> freeCube(int cells = 2, double h = 0.5) {
  auto world = std::make_shared<Creature>();
  world->addSoftBody(makeCubeTissue(cells, h, {}));
  world->finalizeSetup();
  return world;
}

// rfind with start position 0 can match only at index 0, so this tests for a prefix and does not
// search the rest of the text. The prefix must therefore hold the leading spaces of the message,
// as in "  Performed Newton solve.".
int countMessages(const test::LogCapture& log, const std::string& prefix) {
  int n = 0;
  for (const std::string& text : log.texts()) n += text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Tells the coefficients apart by dynamic type, as the integrator hands out a base pointer. The
// world must have an integrator, so call this after a step that made one. A null coefficient
// pointer fails each cast and gives "none".
std::string coefficientName(const Creature& world) {
  const IntegratorCoefficients* c = world.integrator->getCoefficients();
  if (dynamic_cast<const BDF2Coefficients*>(c)) return "BDF2";
  if (dynamic_cast<const ImplicitNewmarkCoefficients*>(c)) return "Newmark";
  if (dynamic_cast<const ImplicitBackwardEulerCoefficients*>(c)) return "BackwardEuler";
  return "none";
}

TEST(Creature, SetUpNumbersBodiesAndCountsThem) {
  auto world = std::make_shared<Creature>();
  auto small = makeCubeTissue(1, 1.0, {}, 11, "small");
  auto large = makeCubeTissue(2, 0.5, {}, 12, "large");
  auto cloth = test::makeClothBody(test::makeClothSheet(3, 2), 0);
  auto bone = test::makeTopFaceBone(*large, 2);
  auto attachment = test::attachNodesToBone(*large, test::topFaceNodes(2), *bone, 1e3f);
  world->setBones({bone});
  // The bodies go in as large, cloth, small, not in the order they were made, so the checks on
  // softBodies, object indices and offsets can only hold if numbering follows the addSoftBody
  // calls.
  world->addSoftBody(large);
  world->addSoftBody(cloth);
  world->addSoftBody(small);
  world->addAttachment(attachment);
  world->setGravityMagnitude(9.81f);
  // The float 9.81f widened to double is 9.8100004196167. The exact comparison shows that the
  // magnitude is widened unrounded and points down the y axis.
  EXPECT_EQ(world->gravity.y(), -9.8100004196167);
  world->finalizeSetup();

  EXPECT_EQ(world->getNumSoftBodies(), 3);
  EXPECT_EQ(world->softBodies[0], large);
  EXPECT_EQ(world->softBodies[2], small);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(world->softBodies[static_cast<std::size_t>(i)]->haldenObjectIndex(), i);
  // Running sums of the vertex counts: 3³ = 27 for large, then the cloth's, then 2³ = 8 for small.
  // The last entry is the total, so there is one entry more than there are bodies.
  const std::vector<int> offsets{0, 27, 27 + cloth->numSimVerts(), 27 + cloth->numSimVerts() + 8};
  EXPECT_EQ(world->vertexOffsets, offsets);
  EXPECT_EQ(world->positions, world->restPositions);
  ASSERT_EQ(world->vertexMasses.size(), static_cast<std::size_t>(offsets.back()));
  // Oracle: the row sums of each body's mass matrix, rounded to float.
  for (std::size_t b = 0; b < 3; ++b) {
    const Halden::SparseMatrix& M = *world->softBodies[b]->getMassMatrix();
    for (int v = 0; v < M.GetNumRows() / 3; ++v) {
      // The matrix has three rows for each vertex, and the y row, 3v + 1, stands for all three
      // axes here. The sum is taken in double and rounded to float once; a sum of floats could
      // differ in the last bit and fail the exact comparison.
      double sum = 0.0;
      for (int e = M.GetRowOffsets()[3 * v + 1]; e < M.GetRowOffsets()[3 * v + 2]; ++e) sum += M.GetValues()[e];
      const Eigen::Vector3f& mass = world->vertexMasses[static_cast<std::size_t>(offsets[b] + v)];
      EXPECT_EQ(mass, Eigen::Vector3f::Constant(static_cast<float>(sum)));
    }
  }

  // The tissues are the two cubes, and their 27 + 8 vertices make the 35 tet vertices, without the
  // cloth's. The tet count does include the cloth's, next to 8 cells × 6 = 48 and 1 × 6. The 9
  // proxy points are the 3 × 3 nodes of large's top face.
  std::ostringstream stats;
  world->printStats(stats);
  EXPECT_EQ(stats.str(),
            "Num Tissues:      2\nNum Cloth Nodes:  1\nNum Bones:        1\nNum Fiber Fields: 0\n"
            "Num Attachments:  1\nNum Proxy Points: 9\nNum Tri Vertices: " +
                std::to_string(large->numTriVerts() + cloth->numTriVerts() + small->numTriVerts()) +
                "\nNum Tet Vertices: 35\nNum Tets:         " + std::to_string(48 + 6 + cloth->numTets()));
  EXPECT_FALSE(world->hasNumericalFailure());
}

// With a bone but no soft body, set-up, reset and step all return without effect: not even
// resetToRest sets the clock back from 2, and no integrator is made. The bounding box then comes
// from the bone alone, and a world with nothing in it gives a zero box instead of an inverted or
// infinite one.
TEST(Creature, AnEmptyWorldDoesNothing) {
  Creature world;
  auto bone = test::makeTopFaceBone(*makeCubeTissue(1, 1.0, {}), 1);
  world.setBones({bone});
  world.time = 2.0;
  world.finalizeSetup();
  world.resetToRest();
  EXPECT_EQ(world.time, 2.0);
  EXPECT_TRUE(world.vertexOffsets.empty());
  world.step(kDt, kDt, true, kBackwardEuler);
  EXPECT_EQ(world.time, 2.0);
  EXPECT_EQ(world.stepCount, 0);
  EXPECT_FALSE(world.integrator);
  EXPECT_FALSE(world.hasNumericalFailure());
  const AABB box = world.getBoundingBox();
  EXPECT_EQ(box.min, bone->boundingBox().min);
  EXPECT_EQ(box.max, bone->boundingBox().max);
  Creature none;
  EXPECT_EQ(none.getBoundingBox().min, Eigen::Vector3d::Zero());
  EXPECT_EQ(none.getBoundingBox().max, Eigen::Vector3d::Zero());
}

// Backward Euler from rest: v1 = dt g, x1 = dt² g; a rigid translation meets
// neither elasticity nor stiffness damping.
TEST(Creature, FreeFallMovesEveryNodeByGravityTimesDtSquared) {
  auto world = freeCube();
  world->step(kDt, kDt, false, kBackwardEuler);
  const double expected = -9.81 * kDt * kDt;
  EXPECT_NEAR(expected, -0.01703125, 1e-15);
  for (std::size_t v = 0; v < world->positions.size(); ++v) {
    const Eigen::Vector3d u = world->positions[v] - world->restPositions[v];
    EXPECT_NEAR(u.y(), expected, 1e-6 * std::abs(expected)) << v;
    // The sideways motion should be zero, where a relative tolerance would mean nothing, so the
    // bound is taken from the size of the fall.
    EXPECT_NEAR(u.x(), 0.0, 1e-6 * std::abs(expected));
    EXPECT_NEAR(u.z(), 0.0, 1e-6 * std::abs(expected));
  }
  EXPECT_EQ(world->stepCount, 1);
  EXPECT_DOUBLE_EQ(world->time, kDt);
  EXPECT_DOUBLE_EQ(world->hostTime, kDt);
  // The body took the new state.
  EXPECT_NEAR(world->softBodies[0]->getTetNodePositions()(1, 0), expected, 1e-6 * std::abs(expected));
}

// The argument checks must come before the integrator is made, the clock moves or the bone is
// touched. The bone therefore starts with velocity 2, which has to survive the refused step. Each
// case gets a fresh scene, so nothing left by one case can hide a change made by the next.
TEST(Creature, BadStepArgumentsThrowBeforeAnythingChanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double dt;
    int type;
    std::string message;
    std::optional<double> hostDelta = std::nullopt;  // dt when not given
  };
  // The cases also fix the order of the checks. For dynamic types positivity comes first, and nan
  // has to fail it, which a test for dt <= 0 would not catch; only +inf gets through to the
  // finiteness check. Quasi-static steps are tested for finiteness first and then for sign, as 0
  // is allowed. The last two cases have a valid timestep and a bad host time advance.
  const std::vector<Case> cases{
      {0.0, kBackwardEuler, "Dynamic step requires positive timestep, but timestep is 0"},
      {-0.5, kNewmark, "Dynamic step requires positive timestep, but timestep is -0.5"},
      {nan, kBDF2, "Dynamic step requires positive timestep, but timestep is nan"},
      {inf, kBackwardEuler, "Step requires a finite timestep, but timestep is inf"},
      {inf, kTRBDF2, "Step requires a finite timestep, but timestep is inf"},
      {-inf, kNewmark, "Dynamic step requires positive timestep, but timestep is -inf"},
      {nan, kQuasiStatic, "Step requires a finite timestep, but timestep is nan"},
      {inf, kQuasiStatic, "Step requires a finite timestep, but timestep is inf"},
      {-0.5, kQuasiStatic, "Quasi-static step requires a timestep of at least 0, but timestep is -0.5"},
      {kDt, 5, "Unknown integrator type 5: the types are 0 to 4"},
      {kDt, -1, "Unknown integrator type -1: the types are 0 to 4"},
      {kDt, kBackwardEuler, "Step requires a finite advance of the host time, but it is nan", nan},
      {0.0, kQuasiStatic, "Step requires a finite advance of the host time, but it is inf", inf},
  };
  for (const Case& c : cases) {
    HangingCube scene = makeHangingCube(1, 1.0);
    scene.bone->setVelocities(Eigen::Matrix3Xd::Constant(3, 4, 2.0));
    test::expectCheckFailure([&] { scene.world->step(c.dt, c.hostDelta.value_or(c.dt), false, c.type); }, c.message);
    EXPECT_FALSE(scene.world->integrator) << c.message;
    EXPECT_EQ(scene.world->time, 0.0);
    EXPECT_EQ(scene.bone->vertexVelocities()[0], Eigen::Vector3d::Constant(2.0)) << c.message;
  }
  // Quasi-static steps may have no length.
  HangingCube scene = makeHangingCube(1, 1.0);
  scene.world->step(0.0, 0.0, false, kQuasiStatic);
  EXPECT_EQ(scene.world->stepCount, 1);
}

// One world runs through each list, so the coefficients must be replaced whenever the type
// changes. kTRBDF2 alternates between Newmark and BDF2 from step to step. Another type in between
// starts the alternation again: the second list ends in Newmark, where a flag kept from the first
// step would give BDF2. Quasi-static steps use the backward Euler coefficients.
TEST(Creature, IntegratorTypesChooseTheirCoefficients) {
  struct Case {
    std::vector<int> types;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {{kTRBDF2, kTRBDF2, kTRBDF2, kTRBDF2}, {"Newmark", "BDF2", "Newmark", "BDF2"}},
      {{kTRBDF2, kBackwardEuler, kTRBDF2}, {"Newmark", "BackwardEuler", "Newmark"}},
      {{kBDF2, kNewmark, kQuasiStatic}, {"BDF2", "Newmark", "BackwardEuler"}},
  };
  // A held cube: a free one has no static equilibrium, and its singular
  // quasi-static system may give anything once it is factored.
  for (const Case& c : cases) {
    HangingCube scene = makeHangingCube(1, 1.0);
    auto& world = scene.world;
    std::vector<std::string> used;
    for (const int type : c.types) {
      world->step(kDt, kDt, false, type);
      used.push_back(coefficientName(*world));
    }
    EXPECT_EQ(used, c.expected);
  }
}

TEST(Creature, QuasiStaticRampSplitsTheStepAndRestoresItsSettings) {
  test::LogCapture log(1);
  for (const int N : {1, 10}) {
    HangingCube scene = makeHangingCube(1, 1.0);
    scene.world->maxNewtonIterations = N;
    log.clear();
    scene.world->step(0.1, 0.2, false, kQuasiStatic);
    // With N = 10 the step is ramped over 8 solves, each with its own log line and step count, yet
    // the clock moves by 0.1 in all and not by 0.1 for each solve. N = 1 leaves a single solve.
    // The host clock follows the second argument, here 0.2, and not the timestep.
    const int integrations = N == 1 ? 1 : 8;
    EXPECT_EQ(scene.world->stepCount, integrations);
    EXPECT_NEAR(scene.world->time, 0.1, 1e-15);
    EXPECT_NEAR(scene.world->hostTime, 0.2, 1e-15);
    EXPECT_EQ(countMessages(log, "  Performed Newton solve."), integrations);
    EXPECT_EQ(scene.world->maxNewtonIterations, N);
    EXPECT_EQ(scene.world->integrator->getLoadScale(), 1.0);
    // The integrator's own iteration cap is left at 3 after the ramp, while the world's setting is
    // back at 10. Code that reads the options between steps must not take them for the world's N.
    EXPECT_EQ(scene.world->integrator->getOptions().maxIterations, N == 1 ? 1 : 3);
  }
  // A throw inside the ramp restores N and the load scale as well.
  HangingCube scene = makeHangingCube(1, 1.0);
  scene.world->maxNewtonIterations = 10;
  // A good step comes first because the integrator is made lazily, and without it there is no
  // state to spoil. Entry 4 is then the y displacement of node 1, at 3 × 1 + 1.
  scene.world->step(0.1, 0.1, false, kQuasiStatic);
  IntegratorState bad;
  scene.world->integrator->getState(bad);
  bad.displacements[4] = std::numeric_limits<double>::quiet_NaN();
  scene.world->integrator->setState(bad);
  test::expectCheckFailure([&] { scene.world->step(0.1, 0.1, false, kQuasiStatic); },
                           "Timestep produced NaN displacements or velocities.");
  EXPECT_EQ(scene.world->maxNewtonIterations, 10);
  EXPECT_EQ(scene.world->integrator->getLoadScale(), 1.0);
}

// Failure is reported in two ways. A NaN load is found before the solve: it is logged, the world
// is marked, the positions stay and the step still counts. A bad state found after the solve
// throws, and that step does not count.
TEST(Creature, NonFiniteInputsMarkTheWorldFailed) {
  test::LogCapture log(1);
  auto world = freeCube(1, 1.0);
  world->step(kDt, kDt, false, kBackwardEuler);
  // One step has moved the cube off its rest place, so a world that stays put can be told from one
  // that falls back to rest.
  const std::vector<Eigen::Vector3d> before = world->positions;
  world->setGravity(Eigen::Vector3d(0.0, std::numeric_limits<double>::quiet_NaN(), 0.0));
  log.clear();
  world->step(kDt, kDt, false, kBackwardEuler);
  EXPECT_EQ(countMessages(log, "Error: external forces have NaNs."), 1);
  EXPECT_TRUE(world->hasNumericalFailure());
  EXPECT_EQ(world->positions, before);
  EXPECT_EQ(world->stepCount, 2);
  // The mark stays, and the solve is skipped, until the world goes back to rest.
  world->setGravity(Eigen::Vector3d(0.0, -9.81, 0.0));
  world->step(kDt, kDt, false, kBackwardEuler);
  EXPECT_EQ(world->positions, before);
  EXPECT_EQ(world->stepCount, 3);
  world->resetToRest();
  EXPECT_FALSE(world->hasNumericalFailure());
  EXPECT_EQ(world->stepCount, 0);
  EXPECT_EQ(world->positions, world->restPositions);

  // A state that is not finite names the body (each name followed by a space) and throws.
  IntegratorState bad;
  world->integrator->getState(bad);
  // A finite number, but beyond the limit of 1e12, so a plain isfinite test would let it pass as a
  // good displacement.
  bad.displacements[0] = 2e12;
  world->integrator->setState(bad);
  log.clear();
  test::expectCheckFailure([&] { world->step(kDt, kDt, false, kBackwardEuler); },
                           "Timestep produced NaN displacements or velocities.");
  EXPECT_EQ(countMessages(log, "The following objects have bad (infinite or NaN) position/velocity: cube "), 1);
  EXPECT_TRUE(world->hasNumericalFailure());
  EXPECT_EQ(world->positions, world->restPositions);
  // A step that throws is undone, so the count stays at the 0 that resetToRest gave it, unlike the
  // step with NaN loads above, which was counted.
  EXPECT_EQ(world->stepCount, 0);
}

// A step that throws after it began leaves the world as it was before it:
// the saved state, the positions, the bodies, the clocks and the contacts;
// only the failure mark tells of it. Frames stored afterwards are finite.
TEST(Creature, AStepThatThrowsPutsTheWorldBack) {
  test::LogCapture log(-9);
  for (const int type : {kBackwardEuler, kTRBDF2, kNewmark, kQuasiStatic}) {
    SCOPED_TRACE(type);
    HangingCube scene = makeHangingCube(1, 1.0);
    Creature& world = *scene.world;
    // With 10 iterations the quasi-static case becomes a ramp of several solves, so the roll-back
    // has to cover the whole step and not just the solve that failed.
    world.maxNewtonIterations = 10;
    // Three steps build up a history of previous displacements and velocities. The odd number also
    // leaves kTRBDF2 halfway through its pair, with BDF2 due next, so a flag put back to its
    // starting value would show.
    for (int s = 0; s < 3; ++s) world.step(kDt, kDt, true, type);
    world.storeFrame(world.hostTime);
    // A copy, not a reference, as a later storeFrame call changes the cache. The frame is found by
    // the exact host time under which it was stored.
    const CachedFrame before = world.cache.frames.at(world.hostTime);
    const std::vector<Eigen::Vector3d> positions = world.positions;
    const Eigen::Matrix3Xd bodyPositions = world.softBodies[0]->getTetNodePositions();
    const double hostTime = world.hostTime;

    // Loads that no state can bear: the solve gives displacements beyond 1e12.
    world.setGravity(Eigen::Vector3d(0.0, -1e300, 0.0));
    test::expectCheckFailure([&] { world.step(kDt, kDt, true, type); },
                             "Timestep produced NaN displacements or velocities.");
    EXPECT_TRUE(world.hasNumericalFailure());
    EXPECT_EQ(world.positions, positions);
    EXPECT_EQ(world.softBodies[0]->getTetNodePositions(), bodyPositions);
    EXPECT_EQ(world.stepCount, before.stepCount);
    EXPECT_EQ(world.time, before.time);
    EXPECT_EQ(world.hostTime, hostTime);
    EXPECT_EQ(world.useBdf2Next, before.useBdf2Next);
    EXPECT_EQ(world.savedState.displacements, before.integratorState.displacements);
    EXPECT_EQ(world.savedState.velocities, before.integratorState.velocities);
    EXPECT_EQ(world.savedState.accelerations, before.integratorState.accelerations);
    EXPECT_EQ(world.savedState.previousDisplacements, before.integratorState.previousDisplacements);
    EXPECT_EQ(world.savedState.previousVelocities, before.integratorState.previousVelocities);
    // The integrator holds a state of its own beside the world's savedState, and the roll-back has
    // to reach both, or the next step would start from the failed displacements.
    IntegratorState integratorState;
    world.integrator->getState(integratorState);
    EXPECT_EQ(integratorState.displacements, before.integratorState.displacements);

    // The failed world steps on without solving; what it stores is finite.
    world.setGravity(Eigen::Vector3d(0.0, -9.81, 0.0));
    world.step(kDt, kDt, true, type);
    world.storeFrame(world.hostTime);
    const IntegratorState& stored = world.cache.frames.at(world.hostTime).integratorState;
    // Gravity is back to normal but the failure mark is not cleared, so the step leaves the
    // displacements exactly where the roll-back put them.
    EXPECT_EQ(stored.displacements, before.integratorState.displacements);
    EXPECT_TRUE(std::all_of(stored.velocities.begin(), stored.velocities.end(), [](double v) { return std::isfinite(v); }));
  }
}

TEST(Creature, StepLogsItsSolveAndTimingLines) {
  test::LogCapture log(2);
  HangingCube scene = makeHangingCube(1, 1.0);
  scene.world->step(kDt, kDt, false, kBackwardEuler);
  std::vector<std::string> lines;
  for (const test::CapturedMessage& m : log.messages()) {
    // Keeps the lines of level 1 and below, and of the finer ones just the integrator's timings.
    // Other messages at level 2 would otherwise upset the count and the fixed positions read
    // below.
    if (m.verbosity <= 1 || m.message.find("integrator.") != std::string::npos) lines.push_back(m.message);
  }
  ASSERT_EQ(lines.size(), 5u);
  // The 24 body DOFs are 8 nodes × 3. Counts known beforehand are matched with their padding; the
  // solver's size and the times are matched by shape only, as times differ from run to run.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("  Performed Newton solve\\. Iterations:  1; bodies:   1; "
                                                    "contacts:      0; body DOFs:     24; solver DOFs: +\\d+; "
                                                    "solver time: +[0-9.e+-]+s")))
      << lines[0];
  EXPECT_NE(lines[1].find("integrator.lagrangeSolverInit"), std::string::npos);
  EXPECT_NE(lines[2].find("integrator.calculateInternalForces"), std::string::npos);
  EXPECT_NE(lines[3].find("integrator.solveSystem"), std::string::npos);
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("Collision detection time: 0s; total solver time: [0-9.e+-]+s")))
      << lines[4];
}

// A contact set whose one contact has stiffness 0 adds no constraint: the
// step is solved twice from the same start and ends where a step without it
// ends, also for BDF2, whose history the re-solve must keep.
TEST(Creature, ContactsBeforeTheStepMakeItSolveTwiceFromTheSameStart) {
  test::LogCapture log(1);
  HangingCube plain = makeHangingCube(1, 1.0, 1e4f);
  HangingCube contact = makeHangingCube(1, 1.0, 1e4f);
  for (int s = 0; s < 3; ++s) {
    plain.world->step(kDt, kDt, true, kBDF2);
    // The set goes in before the third step, when two BDF2 steps have left a previous state
    // behind. In the first step there would be no such history for the second solve to lose.
    if (s == 2) {
      auto set = std::make_unique<ContactsTissueBones>(contact.tissue.get(), contact.bone.get(), true);
      set->addContact(Eigen::Vector4i(0, 1, 2, 3), Eigen::Vector4d(0.25, 0.25, 0.25, 0.25), Eigen::Vector3d::Zero(),
                      Eigen::Vector3i(0, 1, 2), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d::Zero(),
                      Eigen::Vector3d::Zero(), 0, Eigen::Vector3d(0, 1, 0), 1.0f, 0.0f, false, false);
      contact.world->contacts.addTissueBoneContacts(std::move(set));
      // The plain world has already taken its third step, so after this the log holds the lines of
      // the contact world's step alone: two solves, but one timing line for the step as a whole.
      log.clear();
    }
    contact.world->step(kDt, kDt, true, kBDF2);
  }
  EXPECT_EQ(countMessages(log, "  Performed Newton solve."), 2);
  EXPECT_EQ(countMessages(log, "Collision detection time: "), 1);
  for (std::size_t v = 0; v < plain.world->positions.size(); ++v) {
    EXPECT_NEAR((plain.world->positions[v] - contact.world->positions[v]).norm(), 0.0, 1e-12) << v;
  }
  log.clear();
  // The counterpart: with the same arguments but no contact set, one solve is enough.
  plain.world->step(kDt, kDt, true, kBDF2);
  EXPECT_EQ(countMessages(log, "  Performed Newton solve."), 1);
}

// The hard rows are the attachment's, then the volume block's at the
// tissue's offset; gravity is the lumped mass times g; soft attachments give
// the additional stiffness −K.
TEST(Creature, ForceAssemblyBuildsTheBlocksInOrder) {
  // The hard value sends the attachment into the constraint matrix; 1e3 leaves no attachment rows
  // there and gives an additional stiffness matrix instead.
  for (const float stiffness : {test::kHardStiffness, 1e3f}) {
    auto first = makeCubeTissue(1, 1.0, {}, 1, "first");
    HangingCube scene = makeHangingCube(1, 1.0, stiffness);
    Creature& world = *scene.world;
    // A second body in front moves the hanging cube's DOF offset.
    world.softBodies.insert(world.softBodies.begin(), first);
    scene.tissue->setVolumeConservation(10.0, std::vector<float>(6, 1.0f));
    world.finalizeSetup();
    // Runs the assembly alone, without a solve. The clear has to come before the add, or it would
    // remove the terms just gathered.
    world.lazyCreateIntegrator(kDt);
    world.clearForceTerms();
    world.addNonContactForces();
    const int offset = 3 * world.vertexOffsets[1];
    EXPECT_EQ(offset, 24);
    const int attachmentRows =
        stiffness == test::kHardStiffness ? world.attachmentConstraints->getHardConstraintMatrix()->GetNumRows() : 0;
    const VolumeConstraintBlock volume = scene.tissue->computeVolumeConservation();
    ASSERT_EQ(world.model->getNumConstraintRows(0), attachmentRows + volume.numRows);
    Halden::SparseMatrix* C = nullptr;
    world.model->createConstraintMatrix(0, &C);
    // createConstraintMatrix hands over a raw pointer that the caller has to free, which the
    // unique_ptr does even if a later assertion leaves the test early.
    const std::unique_ptr<Halden::SparseMatrix> owned(C);
    const Eigen::MatrixXd dense = test::toDense(*owned);
    if (attachmentRows > 0) {
      const Eigen::MatrixXd hard = test::toDense(*world.attachmentConstraints->getHardConstraintMatrix());
      EXPECT_EQ(dense.topRows(attachmentRows), hard);
    }
    const Eigen::MatrixXd G = test::toDense(*volume.G);
    // The tissue computes G in its own DOFs, from column 0. In the world's matrix the same block
    // starts at column 24, below the attachment rows, and the columns of the first body must stay
    // zero in these rows.
    EXPECT_EQ(dense.block(attachmentRows, offset, volume.numRows, G.cols()), G);
    EXPECT_EQ(dense.bottomLeftCorner(volume.numRows, offset).norm(), 0.0);
    std::vector<double> rhs(static_cast<std::size_t>(world.model->getNumConstraintRows(0)));
    world.model->getConstraintRhs(0, rhs.data());
    for (int r = 0; r < volume.numRows; ++r) {
      EXPECT_EQ(rhs[static_cast<std::size_t>(attachmentRows + r)], volume.rightHandSide[r]);
    }
    const Halden::SparseMatrix* K = world.model->getAdditionalStiffness();
    EXPECT_EQ(K != nullptr, stiffness != test::kHardStiffness);
    if (stiffness == test::kHardStiffness) {
      for (std::size_t v = 0; v < world.externalForces.size(); ++v) {
        // The comparison is exact, so the float masses have to be widened before the product; a
        // product in float would round differently.
        EXPECT_EQ(world.externalForces[v], world.vertexMasses[v].cast<double>().cwiseProduct(world.gravity));
      }
    }
  }
}

TEST(Creature, AssemblyDoesNotDependOnTheThreadCount) {
  // One step is taken first, so that the cube has moved and its damping and soft attachment have
  // something to act on. Clearing afterwards keeps that step's terms from being counted twice. The
  // 162 volume values are 27 cells × 6 tets.
  const auto assemble = [](int threads) {
    return test::withThreads(threads, [] {
      HangingCube scene = makeHangingCube(3, 1.0 / 3.0, 1e3f);
      scene.tissue->setVolumeConservation(10.0, std::vector<float>(162, 1.0f));
      scene.tissue->setInertialDamping(0.5);
      scene.world->step(kDt, kDt, false, kBackwardEuler);
      scene.world->clearForceTerms();
      scene.world->addNonContactForces();
      Halden::SparseMatrix* C = nullptr;
      scene.world->model->createConstraintMatrix(0, &C);
      const std::unique_ptr<Halden::SparseMatrix> owned(C);
      return std::make_tuple(scene.world->externalForces, test::toDense(*owned),
                             test::toDense(*scene.world->model->getAdditionalStiffness()));
    });
  };
  // The tuples are compared bit for bit, so parallel parts must add their floating-point terms in
  // an order that does not depend on how many threads run.
  EXPECT_EQ(assemble(test::kFewThreads), assemble(test::kManyThreads));
}

// The pinned nodes follow a moving bone exactly: they are held by equality
// constraints at the bone's pose of each step.
TEST(Creature, HardAttachmentKeepsItsPointsOnTheMovingBone) {
  HangingCube scene = makeHangingCube(2, 0.5);
  std::vector<Eigen::Vector3d> bonePositions = scene.bone->restPositions();
  for (int s = 1; s <= 5; ++s) {
    // The upward move grows with each step, 0.02, 0.04 and so on, to 0.3 in all, while x and z
    // move evenly. Nodes that lagged a step behind the bone would miss the 1e-8 tolerance.
    for (Eigen::Vector3d& p : bonePositions) p += Eigen::Vector3d(0.01, 0.02 * s, -0.005);
    scene.bone->setPositions(pointsView(bonePositions));
    scene.world->step(kDt, kDt, false, kBackwardEuler);
    for (std::size_t p = 0; p < scene.pinned.size(); ++p) {
      // pinned[p] is the node held by bone point p, so the two lists must stay in the same order.
      const Eigen::Vector3d& x = scene.world->positions[static_cast<std::size_t>(scene.pinned[p])];
      EXPECT_NEAR((x - bonePositions[p]).norm(), 0.0, 1e-8) << "step " << s << " point " << p;
    }
  }
  // The rest of the cube hangs below its rest place.
  EXPECT_LT(scene.world->positions[0].y() - bonePositions[0].y(), -1.0);
}

}  // namespace
}  // namespace Orvane
