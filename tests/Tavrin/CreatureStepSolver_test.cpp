// The world's step with earlier factorizations reused: the same steps as
// refactoring every Newton iteration, whatever the thread count.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/Creature.h"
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

}  // namespace
}  // namespace Orvane
