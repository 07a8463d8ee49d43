// The world's step with earlier factorizations reused: the same steps as
// refactoring every Newton iteration, whatever the thread count.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/Creature.h"
#include "fixtures/CollisionScenes.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Threads.h"
#include "fixtures/Worlds.h"

namespace Orvane {
namespace {

constexpr double kDt = 1.0 / 240.0;

struct Scene {
  std::string name;
  int cells;
  float stiffness;
  bool contacts;  // a tissue-bone contact set appears every 10 steps
};

struct Outcome {
  std::vector<std::vector<Eigen::Vector3d>> positions;
  StepSystemSolver::Statistics stats;
  int reuseLines = 0;
};

// The hanging cube of the benchmark, small: neo-Hookean, no damping, one
// Newton iteration, backward Euler.
Outcome simulate(const Scene& scene, int steps, bool refactorEveryIteration) {
  test::LogCapture log(corelog::Verbosity_PERF);
  test::HangingCube cube = test::makeHangingCube(scene.cells, 1.0 / scene.cells, scene.stiffness,
                                                 {1000.0, 1e5, 0.45, kMaterialNeoHookean});
  Creature& world = *cube.world;
  world.setStiffnessDamping(0.0);
  world.setMassDamping(0.0);
  world.maxNewtonIterations = 1;
  Outcome run;
  for (int s = 0; s < steps; ++s) {
    if (scene.contacts && s % 10 == 5) {
      auto set = std::make_unique<ContactsTissueBones>(cube.tissue.get(), cube.bone.get(), true);
      set->addContact(Eigen::Vector4i(0, 1, 2, 3), Eigen::Vector4d(0.25, 0.25, 0.25, 0.25), Eigen::Vector3d::Zero(),
                      Eigen::Vector3i(0, 1, 2), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d::Zero(),
                      Eigen::Vector3d::Zero(), 0, Eigen::Vector3d(0, 1, 0), 1.0f, 0.0f, false, false);
      world.contacts.addTissueBoneContacts(std::move(set));
    }
    world.step(kDt, kDt, scene.contacts, kBackwardEuler);
    if (s == 0 && refactorEveryIteration) world.integrator->getStepSolver().setMaxIterations(-1);
    run.positions.push_back(world.positions);
  }
  run.stats = world.integrator->getStepSolver().statistics();
  for (const std::string& text : log.texts()) run.reuseLines += text.rfind("Linear solve: earlier factors", 0) == 0;
  return run;
}

TEST(CreatureStepSolver, ReusedFactorsGiveTheStepsOfRefactoringEveryIteration) {
  const std::vector<Scene> scenes = {
      {"hard attachment", 4, test::kHardStiffness, false},
      {"stiff soft attachment", 4, 1e8f, false},
      {"contacts appearing", 3, test::kHardStiffness, true},
  };
  const int steps = 40;
  for (const Scene& scene : scenes) {
    const Outcome reused = simulate(scene, steps, false);
    const Outcome reference = simulate(scene, steps, true);
    EXPECT_EQ(reference.stats.reusedSolves, 0) << scene.name;
    EXPECT_EQ(reference.stats.factorizations, reference.stats.solves) << scene.name;
    EXPECT_GT(reused.stats.reusedSolves, 0) << scene.name;
    EXPECT_EQ(reused.reuseLines, reused.stats.reusedSolves) << scene.name;
    EXPECT_LT(reused.stats.factorizations, reused.stats.solves) << scene.name;
    if (scene.stiffness == test::kHardStiffness) {
      EXPECT_GT(reused.stats.pinnedRows, 0) << scene.name;
    }
    double largest = 0.0, difference = 0.0;
    const std::vector<Eigen::Vector3d>& rest = reference.positions.front();
    for (int s = 0; s < steps; ++s) {
      for (std::size_t v = 0; v < rest.size(); ++v) {
        const auto step = static_cast<std::size_t>(s);
        largest = std::max(largest, (reference.positions[step][v] - rest[v]).norm());
        difference = std::max(difference, (reused.positions[step][v] - reference.positions[step][v]).norm());
      }
    }
    EXPECT_GT(largest, 1e-3) << scene.name;
    EXPECT_LE(difference, 1e-6 * largest) << scene.name;
  }
}

TEST(CreatureStepSolver, ReusedStepsDoNotDependOnTheThreadCount) {
  const Scene scene{"hard attachment", 4, test::kHardStiffness, false};
  const auto run = [&] { return simulate(scene, 30, false).positions; };
  const auto few = test::withThreads(test::kFewThreads, run);
  const auto many = test::withThreads(test::kManyThreads, run);
  ASSERT_EQ(few.size(), many.size());
  for (std::size_t s = 0; s < few.size(); ++s) {
    for (std::size_t v = 0; v < few[s].size(); ++v) {
      ASSERT_EQ(few[s][v], many[s][v]) << "step " << s << " node " << v;
    }
  }
}

// A tissue cube of 4³ cells (side 0.2 m) held at its top face by a hard
// attachment to a bone that first presses it onto a floor box and then lifts
// it off again, so that soft contacts appear, move and vanish; or, as the
// second scene, a smaller cube resting on it, whose contacts couple the two
// bodies' degrees of freedom.
struct PressScene {
  std::string name;
  bool secondTissue;
};

struct PressRun {
  std::vector<std::vector<Eigen::Vector3d>> positions;
  std::vector<std::size_t> contacts;  // per step
  StepSystemSolver::Statistics stats;
  std::uint64_t patternsAfterFirstStep = 0, patternsAtEnd = 0;  // the model's pattern revisions
};

constexpr double kPressSide = 0.2;
constexpr int kPressSteps = 48;

PressRun press(const PressScene& scene, bool refactorEverySolve) {
  const int cells = 4;
  std::shared_ptr<Tissue> tissue =
      test::makeCubeTissue(cells, kPressSide / cells, {1000.0, 1e5, 0.45, kMaterialNeoHookean});
  std::shared_ptr<Bone> holder = test::makeTopFaceBone(*tissue, cells);
  CollisionParameters passive = holder->getCollisionParameters();
  passive.collisions = false;
  holder->setCollisionParameters(passive);
  const std::vector<int> top = test::topFaceNodes(cells);
  auto attachment = test::attachNodesToBone(*tissue, top, *holder, test::kHardStiffness);
  auto floor = test::makeBone(test::boxMesh({0.05, -0.2, 0.05}, {0.15, -0.005, 0.15}), Eigen::Vector3d::Zero(), "floor");
  floor->setUniqueId(101);

  auto world = std::make_shared<Creature>();
  world->setBones({holder, floor});
  world->addSoftBody(tissue);
  if (scene.secondTissue) {
    std::shared_ptr<Tissue> rider = test::makeCubeTissue(2, 0.05, {1000.0, 1e5, 0.45, kMaterialNeoHookean}, 2, "rider");
    test::translateBody(*rider, Eigen::Vector3d(0.075, kPressSide - 0.004, 0.075));
    world->addSoftBody(rider);
  }
  world->addAttachment(attachment);
  world->setStiffnessDamping(0.0);
  world->setMassDamping(0.0);
  world->maxNewtonIterations = 1;
  world->finalizeSetup();

  const std::vector<Eigen::Vector3d> rest = holder->vertexPositions();
  PressRun run;
  for (int s = 0; s < kPressSteps; ++s) {
    // Down by up to 2 cm over the first half, back up over the second.
    const double depth = 0.02 * std::sin(M_PI * (s + 1) / kPressSteps);
    std::vector<Eigen::Vector3d> moved = rest;
    for (Eigen::Vector3d& p : moved) p.y() -= depth;
    holder->setPositions(pointsView(moved));
    world->step(kDt, kDt, true, kBackwardEuler);
    if (s == 0 && refactorEverySolve) world->integrator->getStepSolver().setMaxIterations(-1);
    if (s == 0) run.patternsAfterFirstStep = world->model->getPatternRevision();
    run.positions.push_back(world->positions);
    run.contacts.push_back(world->contacts.size());
  }
  run.stats = world->integrator->getStepSolver().statistics();
  run.patternsAtEnd = world->model->getPatternRevision();
  return run;
}

double largestRelativeDifference(const PressRun& a, const PressRun& reference) {
  double largest = 0.0, difference = 0.0;
  for (std::size_t s = 0; s < reference.positions.size(); ++s) {
    for (std::size_t v = 0; v < reference.positions[s].size(); ++v) {
      largest = std::max(largest, reference.positions[s][v].norm());
      difference = std::max(difference, (a.positions[s][v] - reference.positions[s][v]).norm());
    }
  }
  return difference / largest;
}

const std::vector<PressScene> kPressScenes = {{"pressed onto a bone", false}, {"two tissues in contact", true}};

// Oracle: the path that refactors every changed system, to the direct
// solve's accuracy, with the same contacts in every step.
TEST(CreatureStepSolver, ContactsComingAndGoingGiveTheStepsOfRefactoringEverySolve) {
  for (const PressScene& scene : kPressScenes) {
    const PressRun reused = press(scene, false);
    const PressRun reference = press(scene, true);
    EXPECT_EQ(reused.contacts, reference.contacts) << scene.name;
    // Contacts appear and vanish again.
    EXPECT_EQ(reference.contacts.front(), scene.secondTissue ? reference.contacts.front() : 0u) << scene.name;
    EXPECT_GT(*std::max_element(reference.contacts.begin(), reference.contacts.end()), 10u) << scene.name;
    EXPECT_EQ(reference.contacts.back(), scene.secondTissue ? reference.contacts.back() : 0u) << scene.name;
    EXPECT_LE(largestRelativeDifference(reused, reference), 1e-10) << scene.name;
    EXPECT_EQ(reference.stats.reusedSolves, 0) << scene.name;
    EXPECT_GT(reused.stats.reusedSolves, 0) << scene.name;
  }
}

// Contacts with a bone stay within the tissue's stiffness pattern: the
// patterns of the first step serve every later one, however the contacts
// change; contacts between two tissues widen them.
TEST(CreatureStepSolver, ContactsWithABoneKeepTheSystemPatterns) {
  const PressRun onBone = press(kPressScenes[0], false);
  EXPECT_EQ(onBone.patternsAtEnd, onBone.patternsAfterFirstStep);
  const PressRun twoTissues = press(kPressScenes[1], false);
  EXPECT_GT(twoTissues.patternsAtEnd, twoTissues.patternsAfterFirstStep);
}

// Oracle: one thread, bit for bit; also while other threads keep every core busy.
TEST(CreatureStepSolver, ContactStepsDoNotDependOnTheThreadCount) {
  for (const PressScene& scene : kPressScenes) {
    const auto run = [&] { return press(scene, false).positions; };
    const auto few = test::withThreads(test::kFewThreads, run);
    const auto many = test::withThreads(test::kManyThreads, run);
    std::vector<std::vector<Eigen::Vector3d>> busy;
    {
      test::BusyMachine machine;
      busy = test::withThreads(test::kManyThreads, run);
    }
    ASSERT_EQ(few.size(), many.size());
    ASSERT_EQ(few.size(), busy.size());
    for (std::size_t s = 0; s < few.size(); ++s) {
      for (std::size_t v = 0; v < few[s].size(); ++v) {
        ASSERT_EQ(few[s][v], many[s][v]) << scene.name << ": step " << s << " node " << v;
        ASSERT_EQ(few[s][v], busy[s][v]) << scene.name << ": step " << s << " node " << v << " (busy)";
      }
    }
  }
}

}  // namespace
}  // namespace Orvane
