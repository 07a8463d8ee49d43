// The simulated world's per-step passes on the 384k-tet cube grid (41^3
// nodes), on 1 and 15 threads, each beside a streaming reference in the same
// run:
// - embedded positions of 5M points (16 bytes of weights and 16 of indices
//   read, 24 bytes written per point) beside a loop that reads and writes the
//   same bytes without the gather (goal: within 2x of it on 15 threads);
// - the volume-conservation block (G's values written, its right-hand side;
//   its compliance kept) beside one plain pass over the same three value
//   arrays (goal: within 3x).
//
// The anchor problem of the world's step: the unit cube of N³ nodes (N = 21,
// 31; the tet cube grid), neo-Hookean, E 1e5 Pa, ν 0.45, 1000 kg/m³, falling
// from rest under gravity while its face y = 1 is held by a hard attachment
// (rows pinning single DOFs, solved as fixed DOFs) or, as a variant, by a
// stiff soft one; backward Euler, dt 1/240, 240 steps, no damping, one Newton
// iteration. Per step: the whole step and its assembly, factorization and
// solve, on the path that reuses earlier factorizations and on the one that
// refactors every iteration (factorizations per 240 steps, preconditioned
// iterations per step, the probe's largest difference between the two);
// node (0.5, 0, 0.5)'s y displacement (minimum, mean, final; the linear
// backward-Euler reference minimum is −0.0892 m at N = 21). Beside it
// the direct solver alone on the step's own system (goal: the step within
// 1.3x), and 240 frames at N = 31 stored, saved and loaded beside a plain
// write and read of the same bytes (goal: within 1.5x).
//
// The same anchor in fresh processes, best of 3 rounds run in turn (the
// refactor-every-iteration reference beside the peer: one round): beside
// the peer (another library's implicit deformables, neo-Hookean, one Newton
// iteration, single thread: world_peer_reference, in double and in single
// precision) at N = 21 and 31 (goals:
// no slower than the peer; the hard step at most a third of the peer's time);
// on 1 and 15 threads (goal: at least 4x faster on 15); while 15 threads of
// another program spin, with the BLAS calls split into tasks and with one BLAS
// thread (goal: never slower than the one-thread run). A check of the peer's
// setting: at 1/100 of the gravity its probe follows ours.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/Logging.h"
#include "Halden/LagrangeMultiplierSolver.h"
#include "Halden/stepSystemSolver.h"
#include "fixtures/Worlds.h"

#include "Tavrin/Embedder.h"
#include "Tavrin/VolumeConservation.h"
#include "fixtures/Random.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

constexpr int kCells = 40;
constexpr int kPoints = 5000000;

const TetMesh& grid() {
  static const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(kCells, 1.0 / kCells));
  return mesh;
}

// 5M points swept through the tets in order (about 13 per tet, as a render
// mesh's vertices are laid out), random weights inside their tet.
const Orvane::TetMeshEmbedding& embedding() {
  static const Orvane::TetMeshEmbedding points = [] {
    const TetMesh& mesh = grid();
    std::mt19937_64 rng(20261218);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Eigen::Vector4f> weights(kPoints);
    std::vector<Eigen::Vector4i> indices(kPoints);
    std::vector<std::int32_t> tets(kPoints);
    const std::int64_t m = mesh.getNumElements();
    for (std::int64_t i = 0; i < kPoints; ++i) {
      const auto t = static_cast<int>(i * m / kPoints);
      Eigen::Vector4f w(unit(rng), unit(rng), unit(rng), unit(rng));
      weights[static_cast<std::size_t>(i)] = w / w.sum();
      indices[static_cast<std::size_t>(i)] = Orvane::getTetVertices(mesh, t);
      tets[static_cast<std::size_t>(i)] = t;
    }
    return Orvane::TetMeshEmbedding(std::move(weights), std::move(indices), std::move(tets), mesh.getNumVertices());
  }();
  return points;
}

std::unique_ptr<tbb::global_control> limitThreads(int threads) {
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<std::size_t>(threads));
}

void setBytes(benchmark::State& state, double bytesPerIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerIteration * static_cast<double>(state.iterations())));
}

void BM_EmbeddedPositions(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  const Orvane::TetMeshEmbedding& points = embedding();
  const Eigen::Matrix3Xd positions = Orvane::tetMeshPositionsView(grid()) * 1.01;
  Eigen::Matrix3Xd out(3, kPoints);
  for (auto _ : state) {
    points.computeEmbeddedPositions(out, positions);
    benchmark::ClobberMemory();
  }
  setBytes(state, 56.0 * kPoints);
  state.counters["ns_per_point"] =
      benchmark::Counter(static_cast<double>(kPoints), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// The same bytes in and out, without the gather: every point's weights and
// indices read, three doubles written.
void BM_EmbeddedPositionsStreamReference(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  const Orvane::TetMeshEmbedding& points = embedding();
  const Eigen::Vector4f* weights = points.weights().data();
  const Eigen::Vector4i* indices = points.indices().data();
  Eigen::Matrix3Xd out(3, kPoints);
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, kPoints, 10), [&](const tbb::blocked_range<int>& r) {
      for (int i = r.begin(); i != r.end(); ++i) {
        const Eigen::Vector4f& w = weights[i];
        const Eigen::Vector4i& v = indices[i];
        out.col(i) = Eigen::Vector3d(w[0] + w[1], w[2] + w[3], (v[0] ^ v[1]) + (v[2] ^ v[3]));
      }
    });
    benchmark::ClobberMemory();
  }
  setBytes(state, 56.0 * kPoints);
}

struct VolumeProblem {
  Orvane::VolumeConservation volume{grid(), 1.0};
  std::vector<double> u;
  Eigen::Matrix3Xd x;
  VolumeProblem() {
    const int n = grid().getNumVertices();
    u = Orvane::test::randomDisplacements(n, 0.1 / kCells, 7113);
    x = Orvane::tetMeshPositionsView(grid()) + Eigen::Map<const Eigen::Matrix3Xd>(u.data(), 3, n);
  }
};

VolumeProblem& volumeProblem() {
  static VolumeProblem problem;
  return problem;
}

// The values the block consists of: G's, the compliance's and the
// right-hand side.
double volumeBytes(const Orvane::VolumeConstraintBlock& block) {
  return 8.0 * (block.G->GetNumEntries() + block.C->GetNumEntries() + block.numRows);
}

void BM_VolumeConservation(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  VolumeProblem& problem = volumeProblem();
  Orvane::VolumeConstraintBlock block{};
  for (auto _ : state) {
    block = problem.volume.computeConstraints(problem.x, problem.u);
    benchmark::ClobberMemory();
  }
  setBytes(state, volumeBytes(block));
  state.counters["tets"] = grid().getNumElements();
  state.counters["G_entries"] = block.G->GetNumEntries();
}

// One plain pass over the block's value arrays: G's values, the
// compliance's and the right-hand side read and written once.
void BM_VolumeConservationPlainPass(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  VolumeProblem& problem = volumeProblem();
  const Orvane::VolumeConstraintBlock block = problem.volume.computeConstraints(problem.x, problem.u);
  double* values = const_cast<Halden::SparseMatrix*>(block.G)->GetValues().data();
  const int entries = block.G->GetNumEntries();
  std::vector<double> compliance(block.C->GetValues().data(), block.C->GetValues().data() + block.C->GetNumEntries());
  std::vector<double> rhs(block.rightHandSide, block.rightHandSide + block.numRows);
  volatile double one = 1.0;  // unknown to the compiler: the pass is not elided
  const double factor = one;
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, entries, 4096), [&](const tbb::blocked_range<int>& r) {
      for (int p = r.begin(); p != r.end(); ++p) values[p] *= factor;
    });
    tbb::parallel_for(tbb::blocked_range<int>(0, block.numRows, 4096), [&](const tbb::blocked_range<int>& r) {
      for (int i = r.begin(); i != r.end(); ++i) {
        compliance[static_cast<std::size_t>(i)] *= factor;
        rhs[static_cast<std::size_t>(i)] *= factor;
      }
    });
    benchmark::ClobberMemory();
  }
  setBytes(state, volumeBytes(block));
}


// ---------------------------------------------------------------------------
// The anchor problem

constexpr double kAnchorDt = 1.0 / 240.0;
constexpr int kAnchorSteps = 240;
constexpr float kStiffSoft = 1e8f;

Orvane::test::HangingCube anchorWorld(int nodesPerSide, bool hard) {
  const Orvane::test::CubeMaterial material{1000.0, 1e5, 0.45, Orvane::kMaterialNeoHookean};
  const int cells = nodesPerSide - 1;
  Orvane::test::HangingCube scene =
      Orvane::test::makeHangingCube(cells, 1.0 / cells, hard ? Orvane::test::kHardStiffness : kStiffSoft, material);
  scene.world->setStiffnessDamping(0.0);
  scene.world->setMassDamping(0.0);
  scene.world->maxNewtonIterations = 1;
  return scene;
}

// The probe's trajectory of the path that refactors every iteration, by
// (N, hard), for the reuse path's difference from it in the same run.
std::map<std::pair<int, bool>, std::vector<double>>& refactorTrajectories() {
  static std::map<std::pair<int, bool>, std::vector<double>> trajectories;
  return trajectories;
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// What one run of the anchor's steps gives.
struct AnchorFigures {
  double seconds = 0.0, cpuSeconds = 0.0, assembly = 0.0, factorization = 0.0, solve = 0.0;
  double lowest = 0.0, sum = 0.0, last = 0.0;
  StepSystemSolver::Statistics stats;
  std::vector<double> trajectory;  ///< the probe's y displacement after each step
};

/// The anchor's steps on a freshly built world (N nodes per side), on the path
/// that reuses earlier factorizations or on the one that refactors every
/// iteration.
AnchorFigures stepAnchor(Orvane::Creature& world, int n, bool reuse) {
  const int watched = (n - 1) / 2 + n * n * ((n - 1) / 2);  // node (0.5, 0, 0.5)
  AnchorFigures figures;
  figures.lowest = std::numeric_limits<double>::infinity();
  figures.trajectory.reserve(kAnchorSteps);
  const double cpuStart = processCpuSeconds();
  for (int s = 0; s < kAnchorSteps; ++s) {
    const std::int64_t start = Orvane::monotonicNanoseconds();
    world.step(kAnchorDt, kAnchorDt, false, Orvane::kBackwardEuler);
    figures.seconds += 1e-9 * static_cast<double>(Orvane::monotonicNanoseconds() - start);
    // The integrator comes with the first step: from then on the reference
    // path refactors every changed system.
    if (s == 0 && !reuse) world.integrator->getStepSolver().setMaxIterations(-1);
    figures.assembly += world.integrator->getAssemblyTime();
    figures.factorization += world.integrator->getFactorizationTime();
    figures.solve += world.integrator->getSolveTime();
    figures.last = world.positions[static_cast<std::size_t>(watched)].y() - world.restPositions[static_cast<std::size_t>(watched)].y();
    figures.trajectory.push_back(figures.last);
    figures.lowest = std::min(figures.lowest, figures.last);
    figures.sum += figures.last;
  }
  figures.cpuSeconds = processCpuSeconds() - cpuStart;
  figures.stats = world.integrator->getStepSolver().statistics();
  return figures;
}

/// The figures by name, per step where they are times.
std::vector<std::pair<std::string, double>> anchorCounters(const AnchorFigures& figures) {
  const double perStep = 1e3 / kAnchorSteps;
  return {{"step_ms", figures.seconds * perStep},
          {"cpu_ms", figures.cpuSeconds * perStep},
          {"assembly_ms", figures.assembly * perStep},
          {"factor_ms", figures.factorization * perStep},
          {"solve_ms", figures.solve * perStep},
          {"other_ms", (figures.seconds - figures.assembly - figures.factorization - figures.solve) * perStep},
          {"factorizations", static_cast<double>(figures.stats.factorizations)},
          {"pcg_per_step", static_cast<double>(figures.stats.preconditionedIterations) / kAnchorSteps},
          {"precond_solves_per_step", static_cast<double>(figures.stats.preconditionerSolves) / kAnchorSteps},
          {"pinned_rows", figures.stats.pinnedRows},
          {"saddle_rows", figures.stats.remainingRows},
          {"y_min", figures.lowest},
          {"y_mean", figures.sum / kAnchorSteps},
          {"y_final", figures.last}};
}

/// The largest difference between two trajectories relative to the largest
/// value of the second; NaN when their lengths differ.
double trajectoryDifference(const std::vector<double>& trajectory, const std::vector<double>& reference) {
  if (trajectory.size() != reference.size() || reference.empty()) return std::numeric_limits<double>::quiet_NaN();
  double difference = 0.0, scale = 0.0;
  for (std::size_t s = 0; s < trajectory.size(); ++s) {
    difference = std::max(difference, std::abs(trajectory[s] - reference[s]));
    scale = std::max(scale, std::abs(reference[s]));
  }
  return scale > 0.0 ? difference / scale : difference;
}

void BM_AnchorStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool hard = state.range(1) != 0;
  const bool reuse = state.range(2) != 0;
  AnchorFigures figures;
  for (auto _ : state) {
    state.PauseTiming();
    Orvane::test::HangingCube scene = anchorWorld(n, hard);
    state.ResumeTiming();
    figures = stepAnchor(*scene.world, n, reuse);
  }
  for (const auto& [name, value] : anchorCounters(figures)) state.counters[name] = value;
  auto& reference = refactorTrajectories()[{n, hard}];
  if (!reuse) {
    reference = figures.trajectory;
  } else if (reference.size() == figures.trajectory.size()) {
    state.counters["probe_rel_diff"] = trajectoryDifference(figures.trajectory, reference);
  }
}

// The hard-attachment anchor on the reuse path with at most `threads` threads
// taking part (arguments N, hard, reuse, threads); the split BLAS calls keep
// to the same limit.
void BM_AnchorStepOnThreads(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(3)));
  BM_AnchorStep(state);
}

// The direct solver alone on the system of the anchor's first step: A =
// M + dt² K at rest and the step's constraint rows, refactored (numerically,
// the analysis kept) and solved once per iteration, as the step does.
void BM_AnchorDirectSolver(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool hard = state.range(1) != 0;
  Orvane::test::HangingCube scene = anchorWorld(n, hard);
  Orvane::Creature& world = *scene.world;
  world.step(kAnchorDt, kAnchorDt, false, Orvane::kBackwardEuler);
  Orvane::SemiImplicitDAEModel& model = *world.model;
  Halden::SparseMatrix* raw = nullptr;
  model.createStiffnessTopology(&raw);
  std::unique_ptr<Halden::SparseMatrix> A(raw);
  const std::vector<double>& u = world.integrator->getCurrent().displacements;
  model.computeForcesAndMatrices(u.data(), 1.0, kAnchorDt, kAnchorDt * kAnchorDt, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, A.get());
  std::unique_ptr<Halden::SparseMatrix> J, E;
  if (model.getNumConstraintRows(0) > 0) {
    model.createConstraintMatrix(0, &raw);
    J.reset(raw);
    model.createConstraintCompliance(0, &raw);
    E.reset(raw);
  }
  const int rows = J ? J->GetNumRows() : 0;
  auto solver = LagrangeMultiplierSolver::create(A.get(), J.get(), E.get(), 0, nullptr, true);
  std::vector<double> rhs(static_cast<std::size_t>(A->GetNumRows() + rows), 1e-3), x(rhs.size());
  solver->Factor();
  for (auto _ : state) {
    solver->UpdateSystem(A.get(), J.get(), E.get());
    solver->Factor();
    solver->SolveLinearSystem(x.data(), rhs.data());
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["dofs"] = A->GetNumRows();
  state.counters["constraint_rows"] = rows;
}

// 240 frames of the N = 31 anchor after one step: stored, saved and loaded.
struct CacheProblem {
  Orvane::test::HangingCube scene = anchorWorld(31, true);
  std::string path = (std::filesystem::temp_directory_path() / "orvane-world-bench.cache").string();
  CacheProblem() { scene.world->step(kAnchorDt, kAnchorDt, false, Orvane::kBackwardEuler); }
  ~CacheProblem() { std::filesystem::remove(path); }
};

CacheProblem& cacheProblem() {
  static CacheProblem problem;
  return problem;
}

void BM_CacheStoreSaveLoad(benchmark::State& state) {
  CacheProblem& problem = cacheProblem();
  Orvane::Creature& world = *problem.scene.world;
  std::set<double> times;
  std::pair<double, double> written;
  for (auto _ : state) {
    world.cache.frames.clear();
    for (int f = 0; f < kAnchorSteps; ++f) world.storeFrame(f / 24.0);
    if (world.saveCache(problem.path, written, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN())) {
      state.SkipWithError("save failed");
    }
    world.cache.frames.clear();
    if (world.loadCache(problem.path, times, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN()) != 0) {
      state.SkipWithError("load failed");
    }
  }
  state.counters["file_MB"] = 1e-6 * static_cast<double>(std::filesystem::file_size(problem.path));
  setBytes(state, static_cast<double>(std::filesystem::file_size(problem.path)));
}

// The same bytes copied into a buffer, written and read back.
void BM_CachePlainWriteRead(benchmark::State& state) {
  CacheProblem& problem = cacheProblem();
  Orvane::Creature& world = *problem.scene.world;
  world.cache.frames.clear();
  for (int f = 0; f < kAnchorSteps; ++f) world.storeFrame(f / 24.0);
  std::ostringstream bytes;
  world.cache.write(bytes, -1e300, 1e300, 0.0);
  const std::string image = bytes.str();
  const std::string path = problem.path + ".plain";
  std::string back(image.size(), '\0');
  for (auto _ : state) {
    std::string copy = image;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(copy.data(), static_cast<std::streamsize>(copy.size()));
    }
    std::ifstream in(path, std::ios::binary);
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    benchmark::DoNotOptimize(back.data());
  }
  std::filesystem::remove(path);
  setBytes(state, static_cast<double>(image.size()));
}

// ---------------------------------------------------------------------------
// The anchor in fresh processes: beside the peer, on 1 and 15 threads, and
// on a machine made busy by another program. Every configuration runs once
// per round, the rounds in turn, and the run with the least time per step
// counts (best of kRounds).

constexpr int kRounds = 3;
constexpr double kGravity = 9.81;
constexpr int kMachineThreads = 15;

/// The arguments that make this program run the anchor once and print its
/// figures ("key value" lines and a "trajectory" line) instead of the
/// benchmarks: N hard reuse threads gravity (threads 0: as many as the
/// machine gives).
constexpr const char* kAnchorChildFlag = "--anchor-child";
/// The argument that makes this program spin the given number of threads until
/// its standard input closes.
constexpr const char* kSpinFlag = "--spin";

// The peer against the library's double-precision build, and against its
// single-precision one.
#ifdef ORVANE_WORLD_PEER
constexpr const char* kPeerProgram = ORVANE_WORLD_PEER;
#else
constexpr const char* kPeerProgram = "";
#endif
#ifdef ORVANE_WORLD_PEER_SINGLE
constexpr const char* kPeerSingleProgram = ORVANE_WORLD_PEER_SINGLE;
#else
constexpr const char* kPeerSingleProgram = "";
#endif

/// What a child program printed: its "key value" lines and its trajectory.
struct ChildRun {
  bool ok = false;
  std::map<std::string, double> values;
  std::vector<double> trajectory;
  double value(const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
  }
};

/// This process's environment with the "NAME=value" entries of `overrides`
/// put over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const std::string& o) { return o.compare(0, name.size() + 1, name + "=") == 0; });
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// Runs `program` with `arguments` and the environment overrides, reading the
/// "key value" lines it prints (lower-case keys); ok when it exits with 0 and
/// printed step_ms.
ChildRun runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& overrides = {}) {
  ChildRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), program);
  std::vector<std::string> environment = environmentWith(overrides);
  std::vector<char*> argv = pointersTo(words), envp = pointersTo(environment);
  pid_t child = 0;
  const bool spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; spawned && (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  if (!spawned || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    // Only our own names: a library may print lines of its own.
    const bool named = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (key == "trajectory") {
      for (double y; words >> y;) run.trajectory.push_back(y);
    } else if (double value; named && words >> value) {
      run.values[key] = value;
    }
  }
  run.ok = run.values.count("step_ms") != 0;
  return run;
}

/// A run of the anchor in a fresh process of this program: N, hard or stiff
/// soft attachment, reuse or refactor path, TBB threads (0: all), gravity.
ChildRun runAnchorChild(int n, bool hard, bool reuse, int threads, const std::vector<std::string>& overrides = {},
                        double gravity = kGravity) {
  return runChild("/proc/self/exe",
                  {kAnchorChildFlag, std::to_string(n), hard ? "1" : "0", reuse ? "1" : "0", std::to_string(threads),
                   fmt::format("{}", gravity)},
                  overrides);
}

bool peerBuilt(const char* program = kPeerProgram) { return program[0] != '\0' && access(program, X_OK) == 0; }

ChildRun runPeer(int n, double gravity = kGravity, bool plainLame = false, const char* program = kPeerProgram) {
  std::vector<std::string> arguments{std::to_string(n), std::to_string(kAnchorSteps), fmt::format("{}", gravity)};
  if (plainLame) arguments.emplace_back("plain");
  return runChild(program, arguments);
}

/// A configuration of runs and how many rounds it takes part in.
struct Configuration {
  std::function<ChildRun()> run;
  int rounds = kRounds;
};

/// Every configuration once per round, the rounds in turn; for each the run
/// with the least time per step (a failed run never counts).
std::vector<ChildRun> bestOfRounds(const std::vector<Configuration>& configurations) {
  std::vector<ChildRun> best(configurations.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t c = 0; c < configurations.size(); ++c) {
      if (round >= configurations[c].rounds) continue;
      ChildRun run = configurations[c].run();
      if (run.ok && (!best[c].ok || run.value("step_ms") < best[c].value("step_ms"))) best[c] = std::move(run);
    }
  }
  return best;
}

double loadAverage() {
  double one = std::numeric_limits<double>::quiet_NaN();
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &one) != 1) one = std::numeric_limits<double>::quiet_NaN();
    std::fclose(file);
  }
  return one;
}

/// A run's figures as the benchmark's counters, its time per step as the
/// benchmark's time.
void reportRun(benchmark::State& state, const ChildRun& run, const char* label) {
  const double seconds = run.ok ? 1e-3 * run.value("step_ms") : 0.0;
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetLabel(label);
  if (!run.ok) {
    state.SkipWithError("the run failed");
    return;
  }
  for (const auto& [key, value] : run.values) state.counters[key] = value;
}

// Ours beside the peer: the peer, then ours held hard and by the stiff soft
// attachment, each on the reuse path (the step as it runs) and on the one that
// refactors every iteration (the reference of its probe; one round, as it
// takes many times as long and no goal rests on its time). probe_rel_diff:
// the largest difference of the probe from the refactor path of the same
// attachment (the hard one for the peer), relative to that path's largest
// displacement; over_peer and over_peer_single: time per step over the
// peer's in double and in single precision.
struct VersusCase {
  const char* label;
  const char* peer;  // the peer's program; null for ours
  bool hard, reuse;
  int rounds;
};
constexpr VersusCase kVersusCases[] = {{"peer", kPeerProgram, true, false, kRounds},
                                       {"hard, reuse", nullptr, true, true, kRounds},
                                       {"hard, refactor (one round)", nullptr, true, false, 1},
                                       {"soft, reuse", nullptr, false, true, kRounds},
                                       {"soft, refactor (one round)", nullptr, false, false, 1},
                                       {"peer, single precision", kPeerSingleProgram, true, false, kRounds}};
constexpr std::size_t kPeerSingleCase = 5;

struct VersusResult {
  std::vector<ChildRun> runs;  // by case
  double load = 0.0;
};

const VersusResult& versusRuns(int n) {
  static std::map<int, VersusResult> results;
  auto found = results.find(n);
  if (found != results.end()) return found->second;
  std::vector<Configuration> configurations;
  for (const VersusCase& c : kVersusCases) {
    configurations.push_back(
        {[n, c] { return c.peer ? runPeer(n, kGravity, false, c.peer) : runAnchorChild(n, c.hard, c.reuse, 0); },
         c.rounds});
  }
  VersusResult& result = results[n];
  result.runs = bestOfRounds(configurations);
  result.load = loadAverage();
  return result;
}

void BM_AnchorVersusPeer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto which = static_cast<std::size_t>(state.range(1));
  const VersusCase& c = kVersusCases[which];
  if (c.peer && !peerBuilt(c.peer)) {
    for (auto _ : state) state.SetIterationTime(0.0);
    state.SkipWithError("the peer is not built (scripts/bench.sh installs its library)");
    return;
  }
  const VersusResult& result = versusRuns(n);
  const ChildRun& run = result.runs[which];
  reportRun(state, run, c.label);
  if (!run.ok) return;
  state.counters["load"] = result.load;
  const std::size_t reference = c.peer || c.hard ? 2 : 4;
  if (which != reference) state.counters["probe_rel_diff"] = trajectoryDifference(run.trajectory, result.runs[reference].trajectory);
  if (c.peer) return;
  const ChildRun& peer = result.runs[0];
  const ChildRun& single = result.runs[kPeerSingleCase];
  if (peer.ok) state.counters["over_peer"] = run.value("step_ms") / peer.value("step_ms");
  if (single.ok) state.counters["over_peer_single"] = run.value("step_ms") / single.value("step_ms");
}

// The peer's setting checked against ours at 1/100 of the gravity, where both
// materials act as the same linear one: the peer's probe must follow ours
// (hard attachment, refactor path) up to the lumped against consistent masses;
// with E and ν mapped as for the classical neo-Hookean energy it must not.
// At full gravity the two differ by their nonlinear terms.
constexpr const char* kCheckLabels[] = {"ours", "peer", "peer, plain Lame mapping", "ours, full gravity",
                                        "peer, full gravity"};

void BM_AnchorPeerCheck(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto which = static_cast<std::size_t>(state.range(1));
  if (which != 0 && which != 3 && !peerBuilt()) {
    for (auto _ : state) state.SetIterationTime(0.0);
    state.SkipWithError("the peer is not built (scripts/bench.sh installs its library)");
    return;
  }
  static std::map<std::pair<int, std::size_t>, ChildRun> runs;
  const auto get = [&](std::size_t k) -> const ChildRun& {
    auto found = runs.find({n, k});
    if (found != runs.end()) return found->second;
    const double g = k >= 3 ? kGravity : kGravity / 100.0;
    ChildRun run = k == 0 || k == 3 ? runAnchorChild(n, true, false, 0, {}, g) : runPeer(n, g, k == 2);
    return runs[{n, k}] = std::move(run);
  };
  const ChildRun& run = get(which);
  reportRun(state, run, kCheckLabels[which]);
  if (!run.ok) return;
  state.counters["load"] = loadAverage();
  const std::size_t reference = which >= 3 ? 3 : 0;
  if (which != reference) state.counters["probe_rel_diff"] = trajectoryDifference(run.trajectory, get(reference).trajectory);
}

// Thread scaling: the anchor (hard, reuse path) on 1 thread (TBB, BLAS and
// the Cholesky library's OpenMP threads) and on all 15; speedup: the 1-thread
// time over this one.
void BM_AnchorThreads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  static std::map<int, std::vector<ChildRun>> results;
  auto found = results.find(n);
  if (found == results.end()) {
    const std::vector<std::string> single{"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1"};
    found = results
                .emplace(n, bestOfRounds({{[n, single] { return runAnchorChild(n, true, true, 1, single); }},
                                          {[n] { return runAnchorChild(n, true, true, kMachineThreads); }}}))
                .first;
  }
  const ChildRun& run = found->second[threads == 1 ? 0 : 1];
  reportRun(state, run, threads == 1 ? "1 thread" : "15 threads");
  if (!run.ok) return;
  state.counters["load"] = loadAverage();
  if (found->second[0].ok) state.counters["speedup"] = found->second[0].value("step_ms") / run.value("step_ms");
}

/// Another program's threads spinning while it lives: a process of this
/// program started with kSpinFlag, stopped by closing its standard input.
class Spinner {
public:
  explicit Spinner(int threads) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    std::vector<std::string> words{"/proc/self/exe", kSpinFlag, std::to_string(threads)};
    std::vector<char*> argv = pointersTo(words);
    if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input = fds[1];
  }
  ~Spinner() {
    if (input >= 0) close(input);
    if (child > 0) waitpid(child, nullptr, 0);
  }
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  bool running() const { return child > 0; }

private:
  pid_t child = -1;
  int input = -1;
};

// The anchor (hard, reuse path) while 15 threads of another program spin:
// with the BLAS calls split into tasks, and with one BLAS thread forced
// through the environment. over_one_blas: the time per step over the one-thread run's.
void BM_AnchorBusy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool forced = state.range(1) != 0;
  static std::map<int, std::pair<std::vector<ChildRun>, double>> results;
  auto found = results.find(n);
  if (found == results.end()) {
    Spinner spinner(kMachineThreads);
    if (!spinner.running()) {
      for (auto _ : state) state.SetIterationTime(0.0);
      state.SkipWithError("the busy threads did not start");
      return;
    }
    std::vector<ChildRun> runs =
        bestOfRounds({{[n] { return runAnchorChild(n, true, true, 0); }},
                      {[n] { return runAnchorChild(n, true, true, 0, {"OPENBLAS_NUM_THREADS=1"}); }}});
    found = results.emplace(n, std::make_pair(std::move(runs), loadAverage())).first;
  }
  const std::vector<ChildRun>& runs = found->second.first;
  const ChildRun& run = runs[forced ? 1 : 0];
  reportRun(state, run, forced ? "15 busy threads, one BLAS thread" : "15 busy threads, BLAS split into tasks");
  if (!run.ok) return;
  state.counters["load"] = found->second.second;
  if (runs[1].ok) state.counters["over_one_blas"] = run.value("step_ms") / runs[1].value("step_ms");
}

BENCHMARK(BM_EmbeddedPositions)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbeddedPositionsStreamReference)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeConservation)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeConservationPlainPass)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorStep)
    ->ArgsProduct({{21, 31}, {1, 0}, {0, 1}})
    ->ArgNames({"N", "hard", "reuse"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_AnchorStepOnThreads)
    ->ArgsProduct({{21, 31}, {1}, {1}, {1, 15}})
    ->ArgNames({"N", "hard", "reuse", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_AnchorDirectSolver)
    ->ArgsProduct({{21, 31}, {1, 0}})
    ->ArgNames({"N", "hard"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CacheStoreSaveLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachePlainWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorPeerCheck)
    ->ArgsProduct({{11}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{21}, {0, 1, 2}})
    ->ArgNames({"N", "case"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorVersusPeer)
    ->ArgsProduct({{21, 31}, {0, 1, 2, 3, 4, 5}})
    ->ArgNames({"N", "case"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorThreads)
    ->ArgsProduct({{21, 31}, {1, kMachineThreads}})
    ->ArgNames({"N", "threads"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorBusy)
    ->ArgsProduct({{21}, {0, 1}})
    ->ArgNames({"N", "one_blas"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The child of runAnchorChild: runs the anchor once and prints its figures.
int runAnchorChildProcess(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s %s N hard reuse threads gravity\n", argv[0], kAnchorChildFlag);
    return 2;
  }
  const int n = std::atoi(argv[2]);
  const bool hard = std::atoi(argv[3]) != 0;
  const bool reuse = std::atoi(argv[4]) != 0;
  const int threads = std::atoi(argv[5]);
  const double gravity = std::atof(argv[6]);
  if (n < 2 || n > 200 || threads < 0 || !std::isfinite(gravity)) return 2;
  const auto limit = threads > 0 ? limitThreads(threads) : nullptr;
  Orvane::test::HangingCube scene = anchorWorld(n, hard);
  scene.world->setGravity(Eigen::Vector3d(0.0, -gravity, 0.0));
  const AnchorFigures figures = stepAnchor(*scene.world, n, reuse);
  for (const auto& [name, value] : anchorCounters(figures)) std::printf("%s %.17g\n", name.c_str(), value);
  std::printf("trajectory");
  for (const double y : figures.trajectory) std::printf(" %.17g", y);
  std::printf("\n");
  return 0;
}

/// The child of Spinner: spins until its standard input closes.
int runSpinnerProcess(int argc, char** argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  if (count < 1 || count > 1024) return 2;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&stop] {
      volatile double x = 1.0;
      while (!stop.load(std::memory_order_relaxed)) x = x * 0.999999 + 1e-9;
    });
  }
  char ignored[64];
  while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], kAnchorChildFlag) == 0) return runAnchorChildProcess(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], kSpinFlag) == 0) return runSpinnerProcess(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
