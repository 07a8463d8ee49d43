// Soft-body force models on the 40^3-cell tetrahedral cube grid (384,000
// tets, 68,921 nodes):
// - forces and stiffness of Orvane::SoftBodyForceModel (neo-Hookean,
//   clamped stiffness) with 0, 1 and 8 fibres, on 1 and 15 threads, beside
//   the bare invariant-based model on the same mesh (the reference).
//   Counters: ns_per_tet, vs_bare (this time / the bare model's on the same
//   thread count) and, with 8 fibres, vs_one_fibre;
// - building the inertial damping of the grid (its consistent mass matrix,
//   the twelve affine modes) beside LAPACKE_dgesdd alone on the same M P
//   (the reference), wall times of the calls alone, their inputs copied
//   untimed. Counters: dgesdd_ms, the reference timed in the same
//   iterations, vs_dgesdd = this time / that one, and vs_dgesdd_alone =
//   this time / the reference's in its own benchmark just before.
// Arguments: fibre count (-1 for the bare model), then the thread count.
//
// The state update of soft bodies after a solve (setState), on 1 and 15
// threads, beside a plain parallel copy of half the bytes the update streams
// through memory (each byte copied is read once and written once) in the
// same run:
// - a tissue on the same grid: node positions and velocities, the surface
//   through its embedding, the box and the deformation gradients;
// - a cloth of about 1M triangles (708 x 708 cells): its dummy nodes, then
//   the same for its dummy tets.
// Every iteration alternates between two states, so that each does the whole
// update. Counter vs_copy = update time / copy time. Argument: thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <lapacke.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Tavrin/InertialDamping.h"
#include "Tavrin/SoftBodyForceModel.h"
#include "fixtures/InertiaModes.h"
#include "fixtures/MuscleFibers.h"
#include "fixtures/SoftBodies.h"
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

// One LAPACKE_dgesdd of M P into U, s and Vt, in seconds; the copy of M P
// into A, which dgesdd overwrites, is made first and not timed.
double timeDgesdd(const DampingProblem& p, Eigen::MatrixXd& A, Eigen::MatrixXd& U, Eigen::VectorXd& s,
                  Eigen::MatrixXd& Vt) {
  const int m = static_cast<int>(p.MP.rows()), k = static_cast<int>(p.MP.cols());
  A = p.MP;
  const auto start = std::chrono::steady_clock::now();
  const lapack_int info =
      LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'S', m, k, A.data(), m, s.data(), U.data(), m, Vt.data(), k);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(info);
  return seconds;
}

// One build of the inertial damping from modes handed over as a body hands
// them, in seconds; their copy is made first and not timed. The build's own
// memory is freed inside the time, as a body's is at the end of its life.
double timeDampingBuild(const DampingProblem& p) {
  Eigen::MatrixXd modes = p.modes;
  const auto start = std::chrono::steady_clock::now();
  {
    Orvane::InertialDamping damping(std::move(modes), *p.M);
    benchmark::DoNotOptimize(damping.getSystemBlock());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reference's mean time when it runs alone, call after call, in seconds.
double& dgesddAloneSeconds() {
  static double seconds = 0.0;
  return seconds;
}

void BM_DgesddReference(benchmark::State& state) {
  const DampingProblem& p = dampingProblem();
  Eigen::MatrixXd A, U(p.MP.rows(), p.MP.cols()), Vt(p.MP.cols(), p.MP.cols());
  Eigen::VectorXd s(p.MP.cols());
  double total = 0.0;
  for (auto _ : state) {
    const double seconds = timeDgesdd(p, A, U, s, Vt);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  dgesddAloneSeconds() = total / static_cast<double>(state.iterations());
}

// Each iteration builds ours and then runs the reference, so that both see
// the same load; the time is ours, vs_dgesdd the ratio of the two totals.
void BM_InertialDampingBuild(benchmark::State& state) {
  const DampingProblem& p = dampingProblem();
  Eigen::MatrixXd A, U(p.MP.rows(), p.MP.cols()), Vt(p.MP.cols(), p.MP.cols());
  Eigen::VectorXd s(p.MP.cols());
  double ours = 0.0, reference = 0.0;
  for (auto _ : state) {
    const double seconds = timeDampingBuild(p);
    state.SetIterationTime(seconds);
    ours += seconds;
    reference += timeDgesdd(p, A, U, s, Vt);
  }
  state.counters["dgesdd_ms"] = 1e3 * reference / static_cast<double>(state.iterations());
  state.counters["vs_dgesdd"] = ours / reference;
  // Run right after each build the reference measures slower than call
  // after call alone, so the ratio to that time is the stricter one.
  if (dgesddAloneSeconds() > 0.0) {
    state.counters["vs_dgesdd_alone"] = ours / static_cast<double>(state.iterations()) / dgesddAloneSeconds();
  }
}

void forceCases(benchmark::internal::Benchmark* b) {
  for (const int threads : {1, 15})
    for (const int fibres : {kBare, 0, 1, 8}) b->Args({fibres, threads});
}

BENCHMARK(BM_SoftBodyForces)->Apply(forceCases)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DgesddReference)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_InertialDampingBuild)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// ---- State updates. ----

struct BodyProblem {
  std::shared_ptr<Orvane::SoftBody> body;
  Eigen::Matrix3Xd positions[2];
  Eigen::Matrix3Xd velocities[2];
  /// What one update reads and writes of its arrays, in bytes.
  std::size_t traffic = 0;
};

void fillStates(BodyProblem& problem, const Eigen::Matrix3Xd& rest) {
  for (int s = 0; s < 2; ++s) {
    problem.positions[s] = rest;
    problem.velocities[s] = Eigen::Matrix3Xd::Zero(3, rest.cols());
    for (Eigen::Index i = 0; i < rest.cols(); ++i) {
      const double phase = 0.001 * static_cast<double>(i) + s;
      problem.positions[s].col(i) += 0.01 * Eigen::Vector3d(std::sin(phase), std::cos(phase), std::sin(2 * phase));
      problem.velocities[s].col(i) = Eigen::Vector3d(phase, -phase, 1.0);
    }
  }
}

// The tet-node update: the new positions and velocities and the stored ones
// read, the stored ones written; per tet its corners and rest inverse read
// and its gradient written; per surface vertex its embedding read and its
// position written.
std::size_t nodeUpdateTraffic(std::size_t nodes, std::size_t tets, std::size_t surface) {
  return 3 * 48 * nodes + tets * (16 + 72 + 72) + surface * (32 + 24);
}

BodyProblem& tissueProblem() {
  static BodyProblem problem = [] {
    BodyProblem p;
    auto tissue = Orvane::test::makeTissueBody(Orvane::test::cubeTetMesh(kCells, 1.0 / kCells), {{}, {}, {}, 1, 0});
    fillStates(p, tissue->getTetNodePositions());
    p.traffic = nodeUpdateTraffic(static_cast<std::size_t>(tissue->numTetVertices()),
                                  static_cast<std::size_t>(tissue->numTets()),
                                  static_cast<std::size_t>(tissue->numTriVerts()));
    p.body = std::move(tissue);
    return p;
  }();
  return problem;
}

BodyProblem& clothProblem() {
  static BodyProblem problem = [] {
    BodyProblem p;
    auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(708, 708, 0.01));
    fillStates(p, cloth->getTriMeshPositions());
    // Before it the full node state is assembled: the surface state read and
    // written into it, the stored surface read, per triangle its corners and
    // height read and its dummy node's position and velocity written.
    const auto n = static_cast<std::size_t>(cloth->numSimVerts()), tets = static_cast<std::size_t>(cloth->numTets());
    p.traffic = nodeUpdateTraffic(n + tets, tets, n) + 2 * 48 * n + 24 * n + tets * (12 + 8 + 48);
    p.body = std::move(cloth);
    return p;
  }();
  return problem;
}

std::map<std::pair<std::string, int>, double>& copySeconds() {
  static std::map<std::pair<std::string, int>, double> seconds;
  return seconds;
}

void parallelCopy(const std::vector<char>& from, std::vector<char>& to) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, from.size(), 1 << 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      std::copy(from.data() + r.begin(), from.data() + r.end(), to.data() + r.begin());
                    });
}

template <typename Problem>
void copyReference(benchmark::State& state, const std::string& name, Problem& problemOf) {
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  BodyProblem& problem = problemOf();
  const std::size_t bytes = problem.traffic / 2;
  std::vector<char> from(bytes, 1), to(bytes, 0);
  copySeconds()[{name, threads}] = secondsPerCall(state, [&] {
    parallelCopy(from, to);
    benchmark::DoNotOptimize(to.data());
  });
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

template <typename Problem>
void stateUpdate(benchmark::State& state, const std::string& name, Problem& problemOf) {
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  BodyProblem& problem = problemOf();
  int which = 0;
  const double seconds = secondsPerCall(state, [&] {
    problem.body->setState(problem.positions[which], problem.velocities[which]);
    which = 1 - which;
  });
  if (copySeconds().count({name, threads})) state.counters["vs_copy"] = seconds / copySeconds()[{name, threads}];
}

void BM_TissueCopyReference(benchmark::State& state) { copyReference(state, "tissue", tissueProblem); }
void BM_TissueSetState(benchmark::State& state) { stateUpdate(state, "tissue", tissueProblem); }
void BM_ClothCopyReference(benchmark::State& state) { copyReference(state, "cloth", clothProblem); }
void BM_ClothSetState(benchmark::State& state) { stateUpdate(state, "cloth", clothProblem); }

BENCHMARK(BM_TissueCopyReference)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TissueSetState)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClothCopyReference)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClothSetState)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace

BENCHMARK_MAIN();
