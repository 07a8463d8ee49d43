// Harmonic cage warp of 100k points in a 105k-tet grid (26³ cells), each
// step beside a reference in the same run:
// - the whole warpPoints call, which locates each point and sums its four
//   weighted corners in one pass with double weights, beside a plain TBB
//   loop over the tet tree's enclosing-tet query (goal within 1.2x);
// - the embedding with single weights (location, then evaluation of four
//   weighted corners per point) beside the same query loop and a parallel
//   sparse matrix product with the same four weights per row (goal within
//   1.5x), the split the fused pass replaced.
// And the radial-basis warp:
// - deform of 100k points with 50 and 200 centres, one point at a time,
//   beside one product of the 3 x (m + 4) weights with a precomputed
//   (m + 4) x 100k matrix of kernel values and homogeneous points (goal
//   within 2x);
// - fit of a 10k-vertex cage with k = 50 (centre selection and weights)
//   beside LAPACKE_dgesvd of the same (N + m + 4) x (m + 4) matrix (goal
//   within 3x).
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <memory>
#include <random>
#include <vector>

#include <Eigen/Sparse>
#include <lapacke.h>

#include "Tavrin/Embedder.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tulvard/HarmonicWarper.h"
#include "Tulvard/RBFWarp.h"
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

// ---- Radial-basis warp ----

struct RBFScene {
  FastOrvane::PointList source, target, centers;
  Eigen::MatrixXd weights;
  Points points;

  RBFScene(int cageVertices, std::uint64_t kernels) {
    std::mt19937_64 rng(20261229);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int i = 0; i < cageVertices; ++i) {
      const Eigen::Vector3d p = Eigen::Vector3d(uniform(rng), uniform(rng), uniform(rng)).normalized();
      source.push_back(p);
      target.push_back(p + 0.2 * Eigen::Vector3d(p.y() * p.z(), std::sin(2 * p.x()), p.x() * p.y()));
    }
    centers = FastOrvane::selectKernelCenters(source, target, kernels, nullptr);
    weights = FastOrvane::computeRBFWeights(centers, source, target, 0.0);
    points.resize(kPoints);
    for (Eigen::Vector3d& p : points) p = 0.9 * Eigen::Vector3d(uniform(rng), uniform(rng), uniform(rng));
  }
};

RBFScene& rbfScene(int kernels) {
  static RBFScene fifty(2000, 50), twoHundred(2000, 200);
  return kernels == 50 ? fifty : twoHundred;
}

void BM_RBFDeform(benchmark::State& state) {
  const RBFScene& s = rbfScene(static_cast<int>(state.range(0)));
  state.counters["centres"] = static_cast<double>(s.centers.size());
  Points out(s.points.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.points.size(); ++i) FastOrvane::evaluateRBF(s.points[i], s.weights, s.centers, out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_RBFDeform)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RBFDeformReference(benchmark::State& state) {
  const RBFScene& s = rbfScene(static_cast<int>(state.range(0)));
  const auto m = static_cast<Eigen::Index>(s.centers.size());
  Eigen::MatrixXd basis(m + 4, kPoints);
  for (Eigen::Index j = 0; j < kPoints; ++j) {
    const Eigen::Vector3d& p = s.points[static_cast<std::size_t>(j)];
    for (Eigen::Index i = 0; i < m; ++i) basis(i, j) = (p - s.centers[static_cast<std::size_t>(i)]).norm();
    basis.block<3, 1>(m, j) = p;
    basis(m + 3, j) = 1.0;
  }
  Eigen::Matrix3Xd out(3, kPoints);
  for (auto _ : state) {
    out.noalias() = s.weights * basis;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_RBFDeformReference)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kFitVertices = 10000;
constexpr std::uint64_t kFitKernels = 50;

void BM_RBFFit(benchmark::State& state) {
  const RBFScene s(kFitVertices, 0);
  for (auto _ : state) {
    const FastOrvane::PointList centers = FastOrvane::selectKernelCenters(s.source, s.target, kFitKernels, nullptr);
    const Eigen::MatrixXd weights = FastOrvane::computeRBFWeights(centers, s.source, s.target, 0.0);
    benchmark::DoNotOptimize(weights.data());
  }
}
BENCHMARK(BM_RBFFit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RBFFitReference(benchmark::State& state) {
  const RBFScene s(kFitVertices, 0);
  const FastOrvane::PointList centers = FastOrvane::selectKernelCenters(s.source, s.target, kFitKernels, nullptr);
  const auto m = static_cast<Eigen::Index>(centers.size()), N = static_cast<Eigen::Index>(s.source.size());
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(N + m + 4, m + 4);
  for (Eigen::Index h = 0; h < N; ++h) {
    for (Eigen::Index i = 0; i < m; ++i) M(h, i) = (s.source[static_cast<std::size_t>(h)] - centers[static_cast<std::size_t>(i)]).norm();
    M.block<1, 3>(h, m) = s.source[static_cast<std::size_t>(h)].transpose();
    M(h, m + 3) = 1.0;
  }
  M.bottomLeftCorner(4, m) = FastOrvane::homogeneousColumns(centers);
  Eigen::MatrixXd U(N + m + 4, m + 4), Vt(m + 4, m + 4);
  Eigen::VectorXd sigma(m + 4), superb(m + 4);
  for (auto _ : state) {
    Eigen::MatrixXd work = M;
    LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'S', 'S', static_cast<lapack_int>(work.rows()), static_cast<lapack_int>(work.cols()),
                   work.data(), static_cast<lapack_int>(work.rows()), sigma.data(), U.data(),
                   static_cast<lapack_int>(U.rows()), Vt.data(), static_cast<lapack_int>(Vt.rows()), superb.data());
    benchmark::DoNotOptimize(sigma.data());
  }
}
BENCHMARK(BM_RBFFitReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
