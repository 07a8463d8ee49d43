// Harmonic cage warp of 100k points in a 105k-tet grid (26³ cells), each
// step beside a reference in the same run:
// - point location (the embedding the warp builds on every call) beside a
//   plain TBB loop over the tet tree's enclosing-tet query (goal within 1.2x);
// - evaluation (four weighted corners per point) beside a parallel sparse
//   matrix product with the same four weights per row (goal within 1.5x);
// - the whole warpPoints call, for the total.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <memory>
#include <random>
#include <vector>

#include <Eigen/Sparse>

#include "Tavrin/Embedder.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tulvard/HarmonicWarper.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Points = std::vector<Eigen::Vector3d>;

constexpr int kCells = 26;
constexpr int kPoints = 100000;

struct WarpScene {
  std::shared_ptr<TetMesh> tets;
  Orvane::test::TriMesh cage;
  Orvane::HarmonicWarper warper;
  Points points;

  WarpScene()
      : tets(std::make_shared<TetMesh>(Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(kCells, 1.0 / kCells)))),
        cage(Orvane::test::boxMesh(Eigen::Vector3d::Constant(0.1), Eigen::Vector3d::Constant(0.9))) {
    Points target = cage.positions;
    target[7] += Eigen::Vector3d(0.05, 0.1, 0.08);
    Orvane::HarmonicInterpolationOptions options;
    options.laplaceMethod = Orvane::LaplaceMethod::Biharmonic;
    options.constraintMode = Orvane::HarmonicInterpolation::ConstraintMode::SurfacePenalty;
    options.compliance = 1e-3;
    warper.initialize(cage.view(), target, tets, options);
    std::mt19937_64 rng(20261228);
    std::uniform_real_distribution<double> uniform(0.02, 0.98);
    points.resize(kPoints);
    for (Eigen::Vector3d& p : points) p = Eigen::Vector3d(uniform(rng), uniform(rng), uniform(rng));
  }
  Eigen::Map<const Eigen::Matrix3Xd> pointMatrix() const { return Orvane::pointsView(points); }
};

WarpScene& scene() {
  static WarpScene s;
  return s;
}

void BM_WarpPoints(benchmark::State& state) {
  WarpScene& s = scene();
  Points out(s.points.size());
  for (auto _ : state) {
    s.warper.warpPoints(s.points, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WarpPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarpLocate(benchmark::State& state) {
  WarpScene& s = scene();
  const auto tree = Orvane::makeTetMeshBVTree(*s.tets);
  for (auto _ : state) {
    const Orvane::TetMeshEmbedding embedding(*s.tets, *tree, s.pointMatrix());
    benchmark::DoNotOptimize(embedding.weights().data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WarpLocate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same queries, their results kept in double precision.
void BM_WarpLocateReference(benchmark::State& state) {
  WarpScene& s = scene();
  const auto tree = Orvane::makeTetMeshBVTree(*s.tets);
  std::vector<Orvane::TetQueryResult> found(s.points.size());
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s.points.size()), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) found[i] = tree->findEnclosingTet(s.points[i]);
    });
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WarpLocateReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarpEvaluate(benchmark::State& state) {
  WarpScene& s = scene();
  const Orvane::TetMeshEmbedding embedding(*s.tets, s.pointMatrix());
  Eigen::Matrix3Xd out(3, kPoints);
  for (auto _ : state) {
    embedding.computeEmbeddedPositions(out, s.warper.warpedPositions());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WarpEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Points x vertices, four weights a row, times the n x 3 warped positions,
// rows split into blocks on TBB's threads.
void BM_WarpEvaluateReference(benchmark::State& state) {
  WarpScene& s = scene();
  const Orvane::TetMeshEmbedding embedding(*s.tets, s.pointMatrix());
  std::vector<Eigen::Triplet<double>> entries;
  for (int i = 0; i < kPoints; ++i) {
    for (int k = 0; k < 4; ++k)
      entries.emplace_back(i, embedding.indices()[static_cast<std::size_t>(i)][k],
                           embedding.weights()[static_cast<std::size_t>(i)][k]);
  }
  Eigen::SparseMatrix<double, Eigen::RowMajor> W(kPoints, s.tets->getNumVertices());
  W.setFromTriplets(entries.begin(), entries.end());
  const Eigen::Matrix<double, Eigen::Dynamic, 3> P = s.warper.warpedPositions().transpose();
  Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor> out(kPoints, 3);
  constexpr int kBlock = 2048;
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, (kPoints + kBlock - 1) / kBlock), [&](const tbb::blocked_range<int>& r) {
      for (int b = r.begin(); b != r.end(); ++b) {
        const int begin = b * kBlock, rows = std::min(kBlock, kPoints - begin);
        out.middleRows(begin, rows).noalias() = W.middleRows(begin, rows) * P;
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WarpEvaluateReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
