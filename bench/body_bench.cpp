// Soft-body force models on the 40^3-cell tetrahedral cube grid (384,000
// tets, 68,921 nodes):
// - forces and stiffness of Orvane::SoftBodyForceModel (neo-Hookean,
//   clamped stiffness) with 0, 1 and 8 fibres, on 1 and 15 threads, beside
//   the bare invariant-based model on the same mesh (the reference).
//   Counters: ns_per_tet, vs_bare (this time / the bare model's on the same
//   thread count) and, with 8 fibres, vs_one_fibre;
// - building the inertial damping of the grid (its consistent mass matrix,
//   the twelve affine modes) beside LAPACKE_dgesdd alone on the same M P
//   (the reference). Counter: vs_dgesdd.
// Arguments: fibre count (-1 for the bare model), then the thread count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <lapacke.h>
#include <tbb/global_control.h>

#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Tavrin/InertialDamping.h"
#include "Tavrin/SoftBodyForceModel.h"
#include "fixtures/InertiaModes.h"
#include "fixtures/MuscleFibers.h"
#include "fixtures/TetCubeGrid.h"

namespace {

constexpr int kCells = 40;
constexpr int kBare = -1;

struct GridProblem {
  std::shared_ptr<TetMesh> mesh;
  std::vector<double> u;
  GridProblem() {
    const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(kCells, 1.0 / kCells);
    mesh = std::make_shared<TetMesh>(grid.numVertices, grid.positions.data(), grid.numTets(), grid.tets.data(), 1e5,
                                     0.45, 1000.0);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uniform(-0.1 / kCells, 0.1 / kCells);
    u.resize(3 * static_cast<std::size_t>(mesh->getNumVertices()));
    for (double& x : u) x = uniform(rng);
  }
};

GridProblem& problem() {
  static GridProblem p;
  return p;
}

// Seconds per evaluation by (fibre count, threads).
std::map<std::pair<int, int>, double>& measured() {
  static std::map<std::pair<int, int>, double> seconds;
  return seconds;
}

std::unique_ptr<tbb::global_control> limitThreads(int threads) {
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<std::size_t>(threads));
}

template <typename Evaluate>
double secondsPerCall(benchmark::State& state, const Evaluate& evaluate) {
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    evaluate();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return total / static_cast<double>(state.iterations());
}

void BM_SoftBodyForces(benchmark::State& state) {
  const int fibres = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  GridProblem& p = problem();
  const auto limit = limitThreads(threads);
  // The bare model, or the body with its fibres (excitation 1, random directions).
  std::unique_ptr<InvariantBasedNeoHookeanMaterial> material;
  std::unique_ptr<InvariantBasedFEMMT> bare;
  std::vector<std::shared_ptr<Orvane::Fiber>> fibreList;
  std::unique_ptr<Orvane::SoftBodyForceModel> body;
  if (fibres == kBare) {
    material = std::make_unique<InvariantBasedNeoHookeanMaterial>(p.mesh.get(), 1, 20000.0);
    bare = std::make_unique<InvariantBasedFEMMT>(p.mesh.get(), material.get(), 0.1, false, 9.81);
    bare->clampNegativeEigenvalues = true;
  } else {
    for (int i = 0; i < fibres; ++i) {
      fibreList.push_back(Orvane::test::randomFiber(*p.mesh, 1e4f, 0.7f, 200 + static_cast<std::uint64_t>(i)));
    }
    Orvane::SoftBodyMaterialParameters parameters;
    parameters.materialType = Orvane::kMaterialNeoHookean;
    body = std::make_unique<Orvane::SoftBodyForceModel>(p.mesh, parameters, fibreList);
  }
  std::unique_ptr<Halden::SparseMatrix> K =
      bare ? bare->createStiffnessMatrixTopology() : body->getForceModel()->createStiffnessMatrixTopology();
  std::vector<double> f(p.u.size());
  const double seconds = secondsPerCall(state, [&] {
    if (bare) {
      bare->computeEnergyForceStiffness(p.u.data(), nullptr, f.data(), K.get(),
                                        IsotropicHyperelasticFEM::FORCES | IsotropicHyperelasticFEM::STIFFNESS);
    } else {
      body->getForceModel()->computeForcesAndStiffnessMatrix(p.u.data(), f.data(), K.get());
    }
    benchmark::DoNotOptimize(f.data());
  });
  measured()[{fibres, threads}] = seconds;
  state.counters["ns_per_tet"] = 1e9 * seconds / p.mesh->getNumElements();
  if (measured().count({kBare, threads})) state.counters["vs_bare"] = seconds / measured()[{kBare, threads}];
  if (fibres == 8 && measured().count({1, threads})) state.counters["vs_one_fibre"] = seconds / measured()[{1, threads}];
}

// The modes and mass matrix of the grid, and M P for the reference.
struct DampingProblem {
  std::unique_ptr<Halden::SparseMatrix> M;
  Eigen::MatrixXd modes;
  Eigen::MatrixXd MP;
  DampingProblem() {
    const TetMesh& mesh = *problem().mesh;
    Halden::SparseMatrix* mass = nullptr;
    VolumetricMesh::assembleMassMatrix(&mesh, &mass, true);
    M.reset(mass);
    modes = Orvane::test::affineInertiaModes(mesh.getVertices(), mesh.getNumVertices());
    MP.resize(modes.rows(), modes.cols());
    M->MultiplyDenseRows(static_cast<int>(modes.rows()), static_cast<int>(modes.cols()), modes.data(), MP.data());
  }
};

DampingProblem& dampingProblem() {
  static DampingProblem p;
  return p;
}

double& dgesddSeconds() {
  static double seconds = 0.0;
  return seconds;
}

void BM_DgesddReference(benchmark::State& state) {
  DampingProblem& p = dampingProblem();
  const int m = static_cast<int>(p.MP.rows()), k = static_cast<int>(p.MP.cols());
  Eigen::MatrixXd A, U(m, k), Vt(k, k);
  Eigen::VectorXd s(k);
  dgesddSeconds() = secondsPerCall(state, [&] {
    A = p.MP;
    const lapack_int info = LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'S', m, k, A.data(), m, s.data(), U.data(), m,
                                           Vt.data(), k);
    benchmark::DoNotOptimize(info);
  });
}

void BM_InertialDampingBuild(benchmark::State& state) {
  DampingProblem& p = dampingProblem();
  const double seconds = secondsPerCall(state, [&] {
    Orvane::InertialDamping damping(p.modes, *p.M);
    benchmark::DoNotOptimize(damping.getSystemBlock());
  });
  if (dgesddSeconds() > 0.0) state.counters["vs_dgesdd"] = seconds / dgesddSeconds();
}

void forceCases(benchmark::internal::Benchmark* b) {
  for (const int threads : {1, 15})
    for (const int fibres : {kBare, 0, 1, 8}) b->Args({fibres, threads});
}

BENCHMARK(BM_SoftBodyForces)->Apply(forceCases)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DgesddReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InertialDampingBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
