// Elastic force models: energy, forces and stiffness evaluated together.
// - the invariant-based model (neo-Hookean, compression resistance, clamped
//   stiffness) and the corotational model on tetrahedral cube grids of about
//   10k, 100k and 1M tets (12, 26 and 55 cells per axis);
// - the cloth model on sheets of about 100k and 1M triangles.
// Each size runs the serial class (the reference), then the coloured parallel
// class on 1 and on 15 threads. Counters: ns_per_element, and on the parallel
// runs speedup = serial time / this time and, on 15 threads,
// speedup_vs_1_thread = the parallel class's time on 1 thread / this time.
// Arguments: cells per axis (or per side of the sheet), then the thread count
// (0 for the serial class).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <tbb/global_control.h>

#include "Halden/clothBWMT.h"
#include "Halden/corotationalLinearFEM.h"
#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Halden/tetMesh.h"
#include "fixtures/TetCubeGrid.h"

namespace {

constexpr int kSerial = 0;

std::vector<double> smallDisplacements(std::size_t count, double amplitude) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
  std::vector<double> u(count);
  for (double& x : u) x = uniform(rng);
  return u;
}

// Seconds per evaluation by benchmark family, size and thread count (0 the
// serial class), for the speed-ups.
std::map<std::tuple<std::string, int, int>, double>& measuredSeconds() {
  static std::map<std::tuple<std::string, int, int>, double> seconds;
  return seconds;
}

// Times `evaluate` per iteration and reports ns per element and the speed-up.
template <typename Evaluate>
void timeEvaluations(benchmark::State& state, const std::string& family, int size, int threads, double elements,
                     const Evaluate& evaluate) {
  std::unique_ptr<tbb::global_control> limit;
  if (threads > 0) {
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
  }
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    evaluate();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perEvaluation = total / static_cast<double>(state.iterations());
  state.counters["ns_per_element"] = 1e9 * perEvaluation / elements;
  state.counters["elements"] = elements;
  auto& measured = measuredSeconds();
  measured[{family, size, threads}] = perEvaluation;
  if (threads == kSerial) return;
  if (measured.count({family, size, kSerial})) state.counters["speedup"] = measured[{family, size, kSerial}] / perEvaluation;
  if (threads > 1 && measured.count({family, size, 1})) {
    state.counters["speedup_vs_1_thread"] = measured[{family, size, 1}] / perEvaluation;
  }
}

struct TetProblem {
  TetMesh mesh;
  std::vector<double> u;
  explicit TetProblem(int cells)
      : mesh([cells] {
          const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(cells, 1.0 / cells);
          return TetMesh(grid.numVertices, grid.positions.data(), grid.numTets(), grid.tets.data(), 1e5, 0.45, 1000.0);
        }()),
        u(smallDisplacements(3 * static_cast<std::size_t>(mesh.getNumVertices()), 0.1 / cells)) {}
};

// One mesh at a time: the million-tet models take a few GB.
TetProblem& tetProblem(int cells) {
  static std::unique_ptr<TetProblem> problem;
  static int current = -1;
  if (current != cells) {
    problem.reset();
    problem = std::make_unique<TetProblem>(cells);
    current = cells;
  }
  return *problem;
}

void BM_InvariantBasedFEM(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  TetProblem& p = tetProblem(cells);
  const InvariantBasedNeoHookeanMaterial material(&p.mesh, 1, 0.5);
  std::unique_ptr<IsotropicHyperelasticFEM> model;
  if (threads == kSerial) model = std::make_unique<InvariantBasedFEM>(&p.mesh, &material, 0.1, false, 9.81);
  else model = std::make_unique<InvariantBasedFEMMT>(&p.mesh, &material, 0.1, false, 9.81);
  model->clampNegativeEigenvalues = true;
  auto K = model->createStiffnessMatrixTopology();
  std::vector<double> f(p.u.size());
  double energy = 0.0;
  timeEvaluations(state, "invariant", cells, threads, p.mesh.getNumElements(), [&] {
    model->computeEnergyForceStiffness(p.u.data(), &energy, f.data(), K.get(), 7);
    benchmark::DoNotOptimize(energy);
  });
}

void BM_CorotationalLinearFEM(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  TetProblem& p = tetProblem(cells);
  std::unique_ptr<CorotationalLinearFEM> model;
  if (threads == kSerial) model = std::make_unique<CorotationalLinearFEM>(&p.mesh);
  else model = std::make_unique<CorotationalLinearFEMMT>(&p.mesh);
  auto K = model->createStiffnessMatrixTopology();
  std::vector<double> f(p.u.size());
  double energy = 0.0;
  timeEvaluations(state, "corotational", cells, threads, p.mesh.getNumElements(), [&] {
    model->computeEnergyForceStiffness(p.u.data(), &energy, f.data(), K.get());
    benchmark::DoNotOptimize(energy);
  });
}

// A side x side sheet of particles, two triangles per cell, lightly crumpled.
struct ClothProblem {
  int numParticles;
  std::vector<double> positions, masses;
  std::vector<int> triangles, groups;
  std::vector<double> u;
  explicit ClothProblem(int cells) {
    const int side = cells + 1;
    numParticles = side * side;
    const double h = 1.0 / cells;
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) positions.insert(positions.end(), {i * h, j * h, 0.1 * h * ((i + j) % 3)});
    for (int j = 0; j < cells; ++j) {
      for (int i = 0; i < cells; ++i) {
        const int a = i + side * j, b = a + 1, c = a + side + 1, d = a + side;
        triangles.insert(triangles.end(), {a, b, c, a, c, d});
      }
    }
    masses.assign(static_cast<std::size_t>(numParticles), h * h);
    groups.assign(triangles.size() / 3, 0);
    u = smallDisplacements(3 * static_cast<std::size_t>(numParticles), 0.05 * h);
  }
  int numTriangles() const { return static_cast<int>(triangles.size() / 3); }
};

void BM_ClothBW(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const ClothProblem p(cells);
  const ClothBW::TriangleMaterial material{1e3, 3e2, 1.0, 1.0, 0.9, 1.0, 0.0};
  std::unique_ptr<ClothBW> cloth;
  if (threads == kSerial) {
    cloth = std::make_unique<ClothBW>(p.numParticles, p.positions.data(), p.masses.data(), p.numTriangles(),
                                      p.triangles.data(), p.groups.data(), 1, &material);
  } else {
    cloth = std::make_unique<ClothBWMT>(p.numParticles, p.positions.data(), p.masses.data(), p.numTriangles(),
                                        p.triangles.data(), p.groups.data(), 1, &material);
  }
  cloth->projectToSPD = true;
  auto K = cloth->createStiffnessMatrixTopology();
  std::vector<double> f(p.u.size());
  timeEvaluations(state, "cloth", cells, threads, p.numTriangles(), [&] {
    double energy = cloth->computeEnergy(p.u.data());
    cloth->computeForcesAndStiffness(p.u.data(), f.data(), K.get());
    benchmark::DoNotOptimize(energy);
  });
}

void tetSizes(benchmark::internal::Benchmark* b) {
  for (const int cells : {12, 26, 55})
    for (const int threads : {kSerial, 1, 15}) b->Args({cells, threads});
}

void clothSizes(benchmark::internal::Benchmark* b) {
  for (const int cells : {224, 708})
    for (const int threads : {kSerial, 1, 15}) b->Args({cells, threads});
}

BENCHMARK(BM_InvariantBasedFEM)->Apply(tetSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorotationalLinearFEM)->Apply(tetSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClothBW)->Apply(clothSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
