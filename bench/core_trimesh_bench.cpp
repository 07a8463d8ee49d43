// Triangle meshes: the content hash, building the adjacency and the whole
// mesh-check table on a closed torus of one million triangles, beside one plain
// pass over the same position and triangle arrays (the memory-bound floor).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/MeshChecks.h"
#include "Core/TriMeshAdjacency.h"
#include "Core/TriMeshView.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

const Orvane::test::TriMesh& torus() {
  static const Orvane::test::TriMesh mesh = Orvane::test::torusGrid(1000, 500);
  return mesh;
}

std::int64_t meshBytes(const Orvane::TriMeshView& view) {
  return std::int64_t{24} * view.numVertices() + std::int64_t{12} * view.numTriangles();
}

void setCounters(benchmark::State& state, const Orvane::TriMeshView& view) {
  state.SetBytesProcessed(state.iterations() * meshBytes(view));
  state.counters["triangles"] = view.numTriangles();
}

// Reference: every coordinate and every index read once, with independent
// accumulators so that only memory bounds the loop.
void BM_PlainPass(benchmark::State& state) {
  const Orvane::TriMeshView view = torus().view();
  const double* p = view.positions.data();
  const int* t = view.triangles.data();
  const std::int64_t coordinates = 3 * std::int64_t{view.numVertices()};
  const std::int64_t indices = 3 * std::int64_t{view.numTriangles()};
  for (auto _ : state) {
    std::uint64_t a[4] = {0, 0, 0, 0};
    for (std::int64_t i = 0; i + 3 < coordinates; i += 4)
      for (int k = 0; k < 4; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, p + i + k, sizeof bits);
        a[k] += bits;
      }
    std::uint64_t b = 0;
    for (std::int64_t i = 0; i < indices; ++i) b += static_cast<std::uint32_t>(t[i]);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  setCounters(state, view);
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
  const Orvane::TriMeshView view = torus().view();
  for (auto _ : state) benchmark::DoNotOptimize(view.hash());
  setCounters(state, view);
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond);

void BM_AdjacencyBuild(benchmark::State& state) {
  const Orvane::TriMeshView view = torus().view();
  for (auto _ : state) {
    Orvane::TriMeshAdjacency adjacency(view);
    benchmark::DoNotOptimize(adjacency.neighbors.data());
  }
  setCounters(state, view);
}
BENCHMARK(BM_AdjacencyBuild)->Unit(benchmark::kMillisecond);

void BM_MeshCheckTable(benchmark::State& state) {
  const Orvane::TriMeshView view = torus().view();
  std::vector<int> vertices;
  for (auto _ : state) {
    bool failed = false;
    vertices.clear();
    for (const auto& entry : Orvane::meshCheckTable()) entry.check(view, vertices, failed);
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(failed);
  }
  setCounters(state, view);
}
BENCHMARK(BM_MeshCheckTable)->Unit(benchmark::kMillisecond);

// One entry of the table at a time, to see where the table's time goes.
void BM_MeshCheckEntry(benchmark::State& state) {
  const Orvane::TriMeshView view = torus().view();
  const auto& entry = Orvane::meshCheckTable()[state.range(0)];
  state.SetLabel(entry.longFlag);
  std::vector<int> vertices;
  for (auto _ : state) {
    bool failed = false;
    vertices.clear();
    entry.check(view, vertices, failed);
    benchmark::DoNotOptimize(vertices.data());
  }
  setCounters(state, view);
}
BENCHMARK(BM_MeshCheckEntry)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
