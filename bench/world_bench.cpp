// The simulated world's per-step passes on the 384k-tet cube grid (41^3
// nodes), on 1 and 15 threads, each beside a streaming reference in the same
// run:
// - embedded positions of 5M points (16 bytes of weights and 16 of indices
//   read, 24 bytes written per point) beside a loop that reads and writes the
//   same bytes without the gather (goal: within 2x of it on 15 threads);
// - the volume-conservation block (G's values written, its right-hand side)
//   beside one plain pass over the same value arrays (goal: within 3x).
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
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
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

double volumeBytes(const Orvane::VolumeConstraintBlock& block) {
  return 8.0 * (block.G->GetNumEntries() + block.numRows);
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

// One plain pass over the block's value arrays: G's values and the
// right-hand side read and written once.
void BM_VolumeConservationPlainPass(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  VolumeProblem& problem = volumeProblem();
  const Orvane::VolumeConstraintBlock block = problem.volume.computeConstraints(problem.x, problem.u);
  double* values = const_cast<Halden::SparseMatrix*>(block.G)->GetValues().data();
  const int entries = block.G->GetNumEntries();
  std::vector<double> rhs(block.rightHandSide, block.rightHandSide + block.numRows);
  volatile double one = 1.0;  // unknown to the compiler: the pass is not elided
  const double factor = one;
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, entries, 4096), [&](const tbb::blocked_range<int>& r) {
      for (int p = r.begin(); p != r.end(); ++p) values[p] *= factor;
    });
    tbb::parallel_for(tbb::blocked_range<int>(0, block.numRows, 4096), [&](const tbb::blocked_range<int>& r) {
      for (int i = r.begin(); i != r.end(); ++i) rhs[static_cast<std::size_t>(i)] *= factor;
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

void BM_AnchorStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool hard = state.range(1) != 0;
  const bool reuse = state.range(2) != 0;
  const int watched = (n - 1) / 2 + n * n * ((n - 1) / 2);  // node (0.5, 0, 0.5)
  double seconds = 0.0, assembly = 0.0, factorization = 0.0, solve = 0.0;
  double lowest = 0.0, sum = 0.0, last = 0.0;
  StepSystemSolver::Statistics stats;
  std::vector<double> trajectory;
  for (auto _ : state) {
    state.PauseTiming();
    Orvane::test::HangingCube scene = anchorWorld(n, hard);
    Orvane::Creature& world = *scene.world;
    lowest = std::numeric_limits<double>::infinity();
    sum = seconds = assembly = factorization = solve = 0.0;
    trajectory.clear();
    state.ResumeTiming();
    for (int s = 0; s < kAnchorSteps; ++s) {
      const std::int64_t start = Orvane::monotonicNanoseconds();
      world.step(kAnchorDt, kAnchorDt, false, Orvane::kBackwardEuler);
      seconds += 1e-9 * static_cast<double>(Orvane::monotonicNanoseconds() - start);
      // The integrator comes with the first step: from then on the reference
      // path refactors every changed system.
      if (s == 0 && !reuse) world.integrator->getStepSolver().setMaxIterations(-1);
      assembly += world.integrator->getAssemblyTime();
      factorization += world.integrator->getFactorizationTime();
      solve += world.integrator->getSolveTime();
      last = world.positions[static_cast<std::size_t>(watched)].y() - world.restPositions[static_cast<std::size_t>(watched)].y();
      trajectory.push_back(last);
      lowest = std::min(lowest, last);
      sum += last;
    }
    stats = world.integrator->getStepSolver().statistics();
  }
  const double perStep = 1e3 / kAnchorSteps;
  state.counters["step_ms"] = seconds * perStep;
  state.counters["assembly_ms"] = assembly * perStep;
  state.counters["factor_ms"] = factorization * perStep;
  state.counters["solve_ms"] = solve * perStep;
  state.counters["other_ms"] = (seconds - assembly - factorization - solve) * perStep;
  state.counters["factorizations"] = static_cast<double>(stats.factorizations);
  state.counters["pcg_per_step"] = static_cast<double>(stats.preconditionedIterations) / kAnchorSteps;
  state.counters["precond_solves_per_step"] = static_cast<double>(stats.preconditionerSolves) / kAnchorSteps;
  state.counters["pinned_rows"] = stats.pinnedRows;
  state.counters["saddle_rows"] = stats.remainingRows;
  state.counters["y_min"] = lowest;
  state.counters["y_mean"] = sum / kAnchorSteps;
  state.counters["y_final"] = last;
  auto& reference = refactorTrajectories()[{n, hard}];
  if (!reuse) {
    reference = trajectory;
  } else if (reference.size() == trajectory.size()) {
    double difference = 0.0, scale = 0.0;
    for (std::size_t s = 0; s < trajectory.size(); ++s) {
      difference = std::max(difference, std::abs(trajectory[s] - reference[s]));
      scale = std::max(scale, std::abs(reference[s]));
    }
    state.counters["probe_rel_diff"] = scale > 0.0 ? difference / scale : difference;
  }
}

// The hard-attachment anchor on the reuse path with at most `threads` threads
// taking part (arguments N, hard, reuse, threads); the BLAS threads keep to
// the same limit.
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

}  // namespace

BENCHMARK_MAIN();
