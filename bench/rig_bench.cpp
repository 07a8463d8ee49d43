// A rig as a user builds it, beside the anchor problem of the same mesh in
// the same run: the unit cube of N³ nodes (N = 21, 48k tets; the tet cube
// grid) described as a tissue (neo-Hookean, E 1e5 Pa, ν 0.45, 1000 kg/m³),
// two excited muscles on its surface (the faces x = 0 and x = 1, from the
// bottom edge to the top edge, excitation ramping to 1 over the first 24
// frames), its top face held by a hard attachment to a bone that moves down
// and sideways, and a box bone under it that it is pressed onto (soft sliding
// contacts, the default). Everything goes through the creature builder; one
// backward-Euler step per frame at dt 1/24 and 1/240, 48 frames, with
// collision detection on and off. Counters: ms per frame and frames per
// second, factorizations and solves, contacts per frame, and the world's own
// timing lines summed per name (ms per frame). The anchor beside it: the same
// cube hanging from a hard attachment of its top face, no contacts, the same
// steps. Goals: with collisions within 1.3x of without; at most one
// factorization per 10 frames once the rig moves; the rig frame within 1.5x
// of the anchor step.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/Worlds.h"

namespace {

constexpr int kFrames = 48;
constexpr int kThreads = 15;

const std::pair<const char*, const char*> kRefactorReasons[] = {
    {"Linear solve: refactoring after", "refactor:iterations"},
    {"Linear solve: refactoring (new pattern", "refactor:new_system"},
    {"Linear solve: refactoring (the last", "refactor:foretold"},
};

// The world's timing lines ("  0.012 seconds - name") summed per name.
class TimingLines {
public:
  TimingLines() {
    corelog::set_stderr_verbosity(corelog::Verbosity_OFF);
    corelog::add_callback("rig_bench", &TimingLines::receive, this, corelog::Verbosity_PERF, nullptr, nullptr);
  }
  ~TimingLines() { corelog::remove_all_callbacks(); }
  TimingLines(const TimingLines&) = delete;
  TimingLines& operator=(const TimingLines&) = delete;
  std::map<std::string, double> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, double> out;
    out.swap(seconds_);
    return out;
  }

private:
  static void receive(void* self, const corelog::Message& m) {
    const std::string text = m.message;
    auto* lines = static_cast<TimingLines*>(self);
    // Why the step system was refactored, by the solver's own line.
    for (const auto& [prefix, label] : kRefactorReasons) {
      if (text.rfind(prefix, 0) == 0) {
        std::lock_guard<std::mutex> lock(lines->mutex_);
        lines->seconds_[label] += 1.0;
        return;
      }
    }
    const auto dash = text.find(" seconds - ");
    if (dash == std::string::npos) return;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return;
    std::string name = text.substr(dash + 11);
    name.erase(0, name.find_first_not_of(' '));
    std::lock_guard<std::mutex> lock(lines->mutex_);
    lines->seconds_[name] += value;
  }
  std::mutex mutex_;
  std::map<std::string, double> seconds_;
};

Orvane::MaterialValues tissueMaterial() {
  Orvane::MaterialValues values = Orvane::kDefaultMaterialValues;
  values[static_cast<std::size_t>(Orvane::MaterialProperty::youngsModulus)] = 1e5f;
  values[static_cast<std::size_t>(Orvane::MaterialProperty::poissonsRatio)] = 0.45f;
  values[static_cast<std::size_t>(Orvane::MaterialProperty::massDensity)] = 1000.0f;
  return values;
}

struct RigScene {
  std::shared_ptr<Orvane::Creature> world;
  std::shared_ptr<Orvane::Bone> holder;
  std::vector<Eigen::Vector3d> holderRest;
};

// The tissue's surface: the cube's boundary nodes as a triangle mesh.
Orvane::test::TriMesh cubeSurface(const TetMesh& mesh) {
  const auto tree = Orvane::makeTetMeshBVTree(mesh);
  Orvane::EmbeddedTriMesh surface = Orvane::test::boundarySurface(mesh, *tree);
  return {surface.positions(), surface.triangles()};
}

std::vector<int> verticesWhere(const Orvane::test::TriMesh& mesh, bool (*inside)(const Eigen::Vector3d&)) {
  std::vector<int> out;
  for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
    if (inside(mesh.positions[v])) out.push_back(static_cast<int>(v));
  }
  return out;
}

constexpr double kEdge = 1e-6;

RigScene buildRig(int nodesPerSide) {
  const int cells = nodesPerSide - 1;
  const std::shared_ptr<TetMesh> tets = Orvane::test::cubeTetMesh(cells, 1.0 / cells);
  const Orvane::test::TriMesh surface = cubeSurface(*tets);

  auto tissue = Orvane::makeSoftBodyBuilder("tissue", surface.shared());
  tissue->setMaterialDefaults(tissueMaterial());
  Orvane::SoftBodyMaterialParameters parameters;
  parameters.materialType = Orvane::kMaterialNeoHookean;
  tissue->setMaterialParameters(parameters);
  tissue->setTetMesh(tets.get());
  tissue->setUniqueId(1);

  const auto muscle = [&](const char* name, bool (*head)(const Eigen::Vector3d&),
                          bool (*tail)(const Eigen::Vector3d&)) {
    auto fibre = std::make_shared<Orvane::FiberBuilder>(name, tissue->getSurfaceMesh(), verticesWhere(surface, head),
                                                        verticesWhere(surface, tail));
    fibre->setStrength(2e4f);
    return fibre;
  };
  tissue->setFibers({muscle(
                         "left", [](const Eigen::Vector3d& p) { return p.x() < kEdge && p.y() < kEdge; },
                         [](const Eigen::Vector3d& p) { return p.x() < kEdge && p.y() > 1.0 - kEdge; }),
                     muscle(
                         "right", [](const Eigen::Vector3d& p) { return p.x() > 1.0 - kEdge && p.y() < kEdge; },
                         [](const Eigen::Vector3d& p) { return p.x() > 1.0 - kEdge && p.y() > 1.0 - kEdge; })});

  // The holder: a thin slab on the top face; the floor: a box under the
  // middle of the bottom face, just below it.
  auto holder = std::make_shared<Orvane::Bone>(
      "holder", Orvane::test::boxMesh({-0.1, 1.0, -0.1}, {1.1, 1.1, 1.1}).shared());
  holder->setUniqueId(2);
  Orvane::CollisionParameters passive;
  passive.collisions = false;
  holder->setCollisionParameters(passive);
  auto floor = std::make_shared<Orvane::Bone>(
      "floor", Orvane::test::boxMesh({0.1, -0.5, 0.1}, {0.9, -0.01, 0.9}).shared());
  floor->setUniqueId(3);

  std::vector<float> top(surface.positions.size(), 0.0f);
  for (std::size_t v = 0; v < top.size(); ++v) top[v] = surface.positions[v].y() > 1.0 - kEdge ? 1.0f : 0.0f;
  auto attachment = std::make_shared<Orvane::AttachmentBuilder>(
      "hold", tissue.get(), holder.get(), top, std::vector<std::uint8_t>(holder->restMesh().positions.size(), 1),
      std::numeric_limits<float>::infinity(), Orvane::AttachmentType::FIXED);

  Orvane::CreatureBuilder creature("rig");
  creature.setTissues({tissue});
  creature.setBones({holder, floor});
  creature.setAttachments({attachment});
  RigScene scene;
  scene.world = creature.build();
  scene.world->setStiffnessDamping(0.0);
  scene.world->setMassDamping(0.0);
  scene.world->maxNewtonIterations = 1;
  scene.holder = holder;
  scene.holderRest = holder->vertexPositions();
  return scene;
}

struct FrameFigures {
  double seconds = 0.0;
  long factorizations = 0, solves = 0, laterFactorizations = 0;
  double contacts = 0.0;
  int pinnedRows = 0, saddleRows = 0;
  long iterations = 0, reused = 0, substitutions = 0;
  double costRatio = 0.0;
  std::map<std::string, double> lines;
};

void setCounters(benchmark::State& state, const FrameFigures& f) {
  const double perFrame = 1e3 / kFrames;
  state.counters["frame_ms"] = f.seconds * perFrame;
  state.counters["fps"] = kFrames / f.seconds;
  state.counters["factorizations"] = static_cast<double>(f.factorizations);
  state.counters["factorizations_after_8"] = static_cast<double>(f.laterFactorizations);
  state.counters["solves"] = static_cast<double>(f.solves);
  state.counters["contacts_per_frame"] = f.contacts / kFrames;
  state.counters["pinned_rows"] = f.pinnedRows;
  state.counters["saddle_rows"] = f.saddleRows;
  state.counters["reused_solves"] = static_cast<double>(f.reused);
  // Factorization over one substitution with the factors: foretold by the
  // operation counts, and as measured by the timing lines.
  state.counters["cost_ratio"] = f.costRatio;
  if (f.factorizations > 0 && f.substitutions > 0 && f.lines.count("integrator.solveSystem")) {
    state.counters["measured_ratio"] = (f.lines.at("integrator.lagrangeSolverInit") / static_cast<double>(f.factorizations)) /
                                       (f.lines.at("integrator.solveSystem") / static_cast<double>(f.substitutions));
  }
  state.counters["pcg_per_solve"] = f.solves > 0 ? static_cast<double>(f.iterations) / static_cast<double>(f.solves) : 0.0;
  for (const auto& [name, seconds] : f.lines) {
    if (name.rfind("refactor:", 0) == 0) {
      state.counters[name] = seconds;
      continue;
    }
    // Only the lines worth a look: at least 0.5% of the frame.
    if (seconds < 0.005 * f.seconds) continue;
    state.counters["t:" + name] = seconds * perFrame;
  }
}

// The holder's frame f: down by up to 5 cm and sideways by up to 3 cm over
// one second of scene time.
void moveHolder(RigScene& scene, double t) {
  const Eigen::Vector3d offset(0.03 * std::sin(2.0 * M_PI * t), -0.05 * std::sin(M_PI * std::min(t, 0.5)), 0.0);
  std::vector<Eigen::Vector3d> moved = scene.holderRest;
  for (Eigen::Vector3d& p : moved) p += offset;
  scene.holder->setPositions(Orvane::pointsView(moved));
}

void BM_RigFrame(benchmark::State& state) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kThreads);
  const int n = static_cast<int>(state.range(0));
  const double dt = 1.0 / static_cast<double>(state.range(1));
  const bool collisions = state.range(2) != 0;
  FrameFigures figures;
  for (auto _ : state) {
    state.PauseTiming();
    RigScene scene = buildRig(n);
    figures = FrameFigures();
    TimingLines lines;
    state.ResumeTiming();
    long before = 0;
    for (int f = 0; f < kFrames; ++f) {
      moveHolder(scene, (f + 1) * dt);
      const double excitation = std::min(1.0, (f + 1) / 24.0);
      for (const auto& fibre : scene.world->softBodies[0]->getFibers()) fibre->excitation = static_cast<float>(excitation);
      const std::int64_t start = Orvane::monotonicNanoseconds();
      scene.world->step(dt, dt, collisions, Orvane::kBackwardEuler);
      figures.seconds += 1e-9 * static_cast<double>(Orvane::monotonicNanoseconds() - start);
      figures.contacts += static_cast<double>(scene.world->contacts.size());
      if (f == 7) before = scene.world->integrator->getStepSolver().statistics().factorizations;
    }
    const StepSystemSolver::Statistics& stats = scene.world->integrator->getStepSolver().statistics();
    figures.factorizations = stats.factorizations;
    figures.laterFactorizations = stats.factorizations - before;
    figures.solves = stats.solves;
    figures.pinnedRows = stats.pinnedRows;
    figures.saddleRows = stats.remainingRows;
    figures.iterations = stats.preconditionedIterations;
    figures.reused = stats.reusedSolves;
    figures.substitutions = stats.preconditionerSolves + stats.solves - stats.reusedSolves;
    figures.costRatio = scene.world->integrator->getStepSolver().factorToIterationCost();
    figures.lines = lines.take();
  }
  setCounters(state, figures);
}

// The anchor on the same mesh: the cube hanging from its top face, no
// contacts, the same steps.
void BM_AnchorFrame(benchmark::State& state) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kThreads);
  const int n = static_cast<int>(state.range(0));
  const double dt = 1.0 / static_cast<double>(state.range(1));
  FrameFigures figures;
  for (auto _ : state) {
    state.PauseTiming();
    Orvane::test::CubeMaterial material;
    material.youngsModulus = 1e5;
    material.poissonRatio = 0.45;
    material.materialType = Orvane::kMaterialNeoHookean;
    Orvane::test::HangingCube scene = Orvane::test::makeHangingCube(n - 1, 1.0 / (n - 1), Orvane::test::kHardStiffness,
                                                                    material);
    scene.world->setStiffnessDamping(0.0);
    scene.world->setMassDamping(0.0);
    scene.world->maxNewtonIterations = 1;
    figures = FrameFigures();
    TimingLines lines;
    state.ResumeTiming();
    long before = 0;
    for (int f = 0; f < kFrames; ++f) {
      const std::int64_t start = Orvane::monotonicNanoseconds();
      scene.world->step(dt, dt, false, Orvane::kBackwardEuler);
      figures.seconds += 1e-9 * static_cast<double>(Orvane::monotonicNanoseconds() - start);
      if (f == 7) before = scene.world->integrator->getStepSolver().statistics().factorizations;
    }
    const StepSystemSolver::Statistics& stats = scene.world->integrator->getStepSolver().statistics();
    figures.factorizations = stats.factorizations;
    figures.laterFactorizations = stats.factorizations - before;
    figures.solves = stats.solves;
    figures.pinnedRows = stats.pinnedRows;
    figures.saddleRows = stats.remainingRows;
    figures.iterations = stats.preconditionedIterations;
    figures.reused = stats.reusedSolves;
    figures.substitutions = stats.preconditionerSolves + stats.solves - stats.reusedSolves;
    figures.costRatio = scene.world->integrator->getStepSolver().factorToIterationCost();
    figures.lines = lines.take();
  }
  setCounters(state, figures);
}

}  // namespace

BENCHMARK(BM_AnchorFrame)
    ->ArgNames({"N", "per_s"})
    ->Args({21, 24})
    ->Args({21, 240})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_RigFrame)
    ->ArgNames({"N", "per_s", "collisions"})
    ->Args({21, 24, 1})
    ->Args({21, 24, 0})
    ->Args({21, 240, 1})
    ->Args({21, 240, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
