// The simulated world's per-step passes on the 384k-tet cube grid (41^3
// nodes), on 1 and 15 threads, each beside a streaming reference in the same
// run:
// - embedded positions of 5M points (16 bytes of weights and 16 of indices
//   read, 24 bytes written per point) beside a loop that reads and writes the
//   same bytes without the gather (goal: within 2x of it on 15 threads);
// - the volume-conservation block (G's values written, its right-hand side)
//   beside one plain pass over the same value arrays (goal: within 3x).
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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

BENCHMARK(BM_EmbeddedPositions)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbeddedPositionsStreamReference)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeConservation)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeConservationPlainPass)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
