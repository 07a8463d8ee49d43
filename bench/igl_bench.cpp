// The tet operators and bounded biharmonic weights of the igl layer, each
// beside a reference in the same run:
// - cotangent plus mass matrix of a 1M-tet cube grid beside the tet
//   library's gradient Laplacian of the same mesh (goal within 1.5x);
// - the fixed-value precompute and solve of Q = L M⁻¹ L with 16 handles
//   fixed, on jittered bone grids of 5k and 20k vertices, beside Eigen's
//   SimplicialLDLT factor and solve of the same reduced system (goal within
//   1.1x);
// - whole weights with 4, 16 and 64 handles on 1k, 5k and 20k vertices with
//   the bone warp's settings (10 iterations): the counter ms_per_round is
//   the time over the mean number of active-set solves per handle; beside it
//   the reference runs one factor and solve of the reduced system per handle
//   in the same parallel loop, that is (handles / threads) of the Eigen
//   solves (goal within 1.5x).
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <Eigen/SparseCholesky>
#include <igl/bbw.h>
#include <igl/cotmatrix.h>
#include <igl/massmatrix.h>
#include <igl/min_quad_with_fixed.h>

#include "Halden/tetLaplacian.h"
#include "fixtures/Random.h"
#include "fixtures/TetArrays.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::MatrixXd;
using Eigen::SparseMatrix;
using Eigen::VectorXi;
using Orvane::test::TetArrays;

// ---- cotangent and mass matrices beside the gradient Laplacian ----

constexpr int kMillionTetCells = 55;  // 55³ cells x 6 = 998k tets, 176k vertices

const Orvane::test::TetCubeGrid& millionTetGrid() {
  static const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(kMillionTetCells, 1.0 / kMillionTetCells);
  return grid;
}

void BM_CotmatrixMassmatrix(benchmark::State& state) {
  const TetArrays a = Orvane::test::tetArraysOf(millionTetGrid());
  SparseMatrix<double> L, M;
  for (auto _ : state) {
    igl::cotmatrix(a.V, a.T, L);
    igl::massmatrix(a.V, a.T, igl::MASSMATRIX_TYPE_BARYCENTRIC, M);
    benchmark::DoNotOptimize(L.valuePtr());
    benchmark::DoNotOptimize(M.valuePtr());
  }
  state.SetLabel("tets=" + std::to_string(a.T.rows()) + " entries=" + std::to_string(L.nonZeros()));
}
BENCHMARK(BM_CotmatrixMassmatrix)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CotmatrixReference(benchmark::State& state) {
  const TetMesh mesh = Orvane::test::tetMeshOf(millionTetGrid());
  for (auto _ : state) {
    Halden::SparseMatrix K = Orvane::tetLaplacian(mesh, false);
    benchmark::DoNotOptimize(&K);
  }
}
BENCHMARK(BM_CotmatrixReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- bone grids ----

/// A jittered cube grid of about `vertices` vertices and its handles spread
/// at random, with Q as the weights build it.
struct BoneGrid {
  TetArrays a;
  VectorXi handles;
  SparseMatrix<double> Q;
};

int cellsFor(int vertices) { return std::max(1, static_cast<int>(std::lround(std::cbrt(vertices))) - 1); }

const BoneGrid& boneGrid(int vertices, int numHandles) {
  static std::map<std::pair<int, int>, BoneGrid> grids;
  auto [at, added] = grids.try_emplace({vertices, numHandles});
  BoneGrid& g = at->second;
  if (!added) return g;
  const int cells = cellsFor(vertices);
  auto rng = Orvane::test::seededEngine(51);
  g.a = Orvane::test::tetArraysOf(Orvane::test::disorderedTetGrid(cells, 1.0 / cells, {0.2 / cells, 0.0, 0.0}, rng));
  std::vector<int> all(static_cast<std::size_t>(g.a.V.rows()));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  std::shuffle(all.begin(), all.end(), rng);
  g.handles = Eigen::Map<const VectorXi>(all.data(), numHandles);
  SparseMatrix<double> L, M;
  igl::cotmatrix(g.a.V, g.a.T, L);
  igl::massmatrix(g.a.V, g.a.T, igl::MASSMATRIX_TYPE_BARYCENTRIC, M);
  const Eigen::VectorXd inverseMass = M.diagonal().cwiseInverse();
  const SparseMatrix<double> LM = L * inverseMass.asDiagonal();
  g.Q = igl::detail::symmetricPart(LM * L);
  return g;
}

/// The free block of Q and the right-hand side of handle `column`.
struct Reduced {
  SparseMatrix<double> Auu;
  Eigen::VectorXd rhs;
};

Reduced reducedSystem(const BoneGrid& g, int column) {
  const Eigen::Index n = g.Q.rows();
  std::vector<int> local(static_cast<std::size_t>(n), 0);
  for (Eigen::Index k = 0; k < g.handles.size(); ++k) local[static_cast<std::size_t>(g.handles[k])] = -1;
  std::vector<int> freeList;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (local[static_cast<std::size_t>(i)] < 0) continue;
    local[static_cast<std::size_t>(i)] = static_cast<int>(freeList.size());
    freeList.push_back(static_cast<int>(i));
  }
  std::vector<Eigen::Triplet<double>> entries;
  Reduced r{SparseMatrix<double>(static_cast<Eigen::Index>(freeList.size()), static_cast<Eigen::Index>(freeList.size())),
            Eigen::VectorXd::Zero(static_cast<Eigen::Index>(freeList.size()))};
  for (Eigen::Index j = 0; j < n; ++j) {
    for (SparseMatrix<double>::InnerIterator it(g.Q, j); it; ++it) {
      const int row = local[static_cast<std::size_t>(it.row())], col = local[static_cast<std::size_t>(j)];
      if (row >= 0 && col >= 0) entries.emplace_back(row, col, it.value());
      if (row >= 0 && j == g.handles[column]) r.rhs[row] -= it.value();
    }
  }
  r.Auu.setFromTriplets(entries.begin(), entries.end());
  return r;
}

// ---- fixed-value solve beside Eigen's own ----

void BM_MinQuadWithFixed(benchmark::State& state) {
  const BoneGrid& g = boneGrid(static_cast<int>(state.range(0)), 16);
  const Eigen::Index n = g.Q.rows();
  const MatrixXd Y = MatrixXd::Identity(16, 1), B = MatrixXd::Zero(n, 1);
  MatrixXd Z;
  for (auto _ : state) {
    igl::min_quad_with_fixed_data<double> data;
    if (!igl::min_quad_with_fixed_precompute(g.Q, g.handles, SparseMatrix<double>(), true, data) ||
        !igl::min_quad_with_fixed_solve(data, B, Y, MatrixXd(), Z)) {
      state.SkipWithError("solve failed");
      break;
    }
    benchmark::DoNotOptimize(Z.data());
  }
  state.SetLabel("vertices=" + std::to_string(n) + " Q_entries=" + std::to_string(g.Q.nonZeros()));
}
BENCHMARK(BM_MinQuadWithFixed)->Arg(5000)->Arg(20000)->ArgName("vertices")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinQuadWithFixedReference(benchmark::State& state) {
  const BoneGrid& g = boneGrid(static_cast<int>(state.range(0)), 16);
  const Reduced r = reducedSystem(g, 0);
  Eigen::VectorXd x;
  for (auto _ : state) {
    Eigen::SimplicialLDLT<SparseMatrix<double>> ldlt(r.Auu);
    x = ldlt.solve(r.rhs);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_MinQuadWithFixedReference)->Arg(5000)->Arg(20000)->ArgName("vertices")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- whole weights ----

igl::BBWData boneWarpSettings() {
  igl::BBWData data;
  data.active_set_params.Auu_pd = true;
  data.active_set_params.max_iter = 10;
  data.active_set_params.inactive_threshold = 1e-14;
  data.active_set_params.constraint_threshold = 1e-14;
  data.active_set_params.solution_diff_threshold = 1e-14;
  return data;
}

/// Mean active-set solves per handle of the weights of `g`, counted by
/// running each handle's solve alone as the weights do.
double meanSolves(const BoneGrid& g) {
  const Eigen::Index n = g.Q.rows(), h = g.handles.size();
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(n), lower = zero, upper = Eigen::VectorXd::Ones(n);
  std::vector<int> solves(static_cast<std::size_t>(h), 0);
  tbb::parallel_for(Eigen::Index(0), h, [&](Eigen::Index j) {
    Eigen::VectorXd z;
    const Eigen::VectorXd values = Eigen::VectorXd::Unit(h, j);
    igl::detail::activeSetChecked(g.Q, zero, g.handles, values, lower, upper, boneWarpSettings().active_set_params, z,
                                  solves[static_cast<std::size_t>(j)]);
  });
  return std::accumulate(solves.begin(), solves.end(), 0.0) / static_cast<double>(h);
}

void BM_Bbw(benchmark::State& state) {
  const BoneGrid& g = boneGrid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Eigen::Index h = g.handles.size();
  const igl::BBWData data = boneWarpSettings();
  MatrixXd W;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!igl::bbw(g.a.V, g.a.T, g.handles, MatrixXd::Identity(h, h), data, W)) {
      state.SkipWithError("bbw failed");
      break;
    }
    benchmark::DoNotOptimize(W.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double rounds = meanSolves(g);
  state.counters["rounds"] = rounds;
  state.counters["ms_per_round"] = 1e3 * seconds / static_cast<double>(state.iterations()) / rounds;
  state.SetLabel("vertices=" + std::to_string(g.a.V.rows()));
}

void BM_BbwReference(benchmark::State& state) {
  const BoneGrid& g = boneGrid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Eigen::Index h = g.handles.size();
  std::vector<Reduced> systems;
  for (Eigen::Index j = 0; j < h; ++j) systems.push_back(reducedSystem(g, static_cast<int>(j)));
  std::vector<Eigen::VectorXd> x(static_cast<std::size_t>(h));
  for (auto _ : state) {
    tbb::parallel_for(Eigen::Index(0), h, [&](Eigen::Index j) {
      const Reduced& r = systems[static_cast<std::size_t>(j)];
      Eigen::SimplicialLDLT<SparseMatrix<double>> ldlt(r.Auu);
      x[static_cast<std::size_t>(j)] = ldlt.solve(r.rhs);
    });
    benchmark::DoNotOptimize(x.data());
  }
}

void bbwArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"vertices", "handles"});
  for (const int vertices : {1000, 5000, 20000}) {
    for (const int handles : {4, 16, 64}) b->Args({vertices, handles});
  }
}
BENCHMARK(BM_Bbw)->Apply(bbwArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BbwReference)->Apply(bbwArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
