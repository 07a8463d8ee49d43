// Spatial queries: bounding-volume tree build and refit over triangles (a
// closed torus grid) and tets (a cube grid split into tets), on 1 and 15
// threads; the broad phase beside a plain double loop over the same boxes.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <map>
#include <random>
#include <vector>

#include "Halden/bvTree.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/MeshGrids.h"

namespace {

using Orvane::test::GridMesh;

// Triangle counts 100k and 1M: torus grids of 2 * around * across triangles.
const GridMesh& torus(int triangles) {
  static std::map<int, GridMesh> meshes;
  auto it = meshes.find(triangles);
  if (it == meshes.end()) {
    const int around = triangles == 100000 ? 250 : 1000;
    const int across = triangles == 100000 ? 200 : 500;
    it = meshes.emplace(triangles, Orvane::test::torusGrid(around, across)).first;
  }
  return it->second;
}

// About 100k and 1M tets: 6 * n^3 with n = 26 (105,456) and 55 (998,250).
const GridMesh& tetGrid(int tets) {
  static std::map<int, GridMesh> meshes;
  auto it = meshes.find(tets);
  if (it == meshes.end()) {
    const int n = tets == 100000 ? 26 : 55;
    it = meshes.emplace(tets, Orvane::test::cubeTetGrid(n, n, n, 1.0 / n)).first;
  }
  return it->second;
}

BVTree buildTree(const GridMesh& mesh) {
  if (mesh.cornersPerElement == 3) {
    return BVTree(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), 4, 5);
  }
  std::vector<BVPrimitive> records(static_cast<std::size_t>(mesh.numElements()));
  computeTetPrimitives(records.data(), mesh.positions.data(), mesh.numElements(), mesh.elements.data());
  return BVTree(mesh.numElements(), records.data(), 4, 5);
}

void fit(BoundingVolumes<AABB>& volumes, const GridMesh& mesh, const std::vector<double>& positions, const BVTree& tree) {
  if (mesh.cornersPerElement == 3) {
    volumes.fit(mesh.numVertices(), positions.data(), mesh.numElements(), mesh.elements.data(), tree);
  } else {
    volumes.fitTets(mesh.numVertices(), positions.data(), mesh.numElements(), mesh.elements.data(), tree);
  }
}

const GridMesh& meshFor(const benchmark::State& state, bool tets) {
  const int size = static_cast<int>(state.range(0));
  return tets ? tetGrid(size) : torus(size);
}

void BM_Build(benchmark::State& state, bool tets) {
  const GridMesh& mesh = meshFor(state, tets);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    BVTree tree = buildTree(mesh);
    benchmark::DoNotOptimize(tree.nodes.data());
  }
  state.counters["time/primitive"] = benchmark::Counter(static_cast<double>(mesh.numElements()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// The topology stays and the vertices move, as in a simulation step.
void BM_Refit(benchmark::State& state, bool tets) {
  const GridMesh& mesh = meshFor(state, tets);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  const BVTree tree = buildTree(mesh);
  BoundingVolumes<AABB> volumes(tree);
  std::vector<double> moved = mesh.positions;
  for (std::size_t i = 0; i < moved.size(); ++i) moved[i] += 1e-3 * static_cast<double>(i % 7);
  for (auto _ : state) {
    fit(volumes, mesh, moved, tree);
    benchmark::DoNotOptimize(volumes.boxes.data());
  }
  state.counters["time/primitive"] = benchmark::Counter(static_cast<double>(mesh.numElements()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_Build, triangles, false)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Build, tets, true)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Refit, triangles, false)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Refit, tets, true)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Bodies' boxes scattered in a cube so that each overlaps a handful of others.
std::vector<AABB> scatteredBoxes(int n) {
  std::mt19937_64 rng(7);
  const double side = std::cbrt(static_cast<double>(n));
  std::uniform_real_distribution<double> corner(0.0, side), size(0.2, 1.2);
  std::vector<AABB> boxes;
  for (int i = 0; i < n; ++i) {
    const Eigen::Vector3d lo(corner(rng), corner(rng), corner(rng));
    boxes.emplace_back(lo, lo + Eigen::Vector3d(size(rng), size(rng), size(rng)));
  }
  return boxes;
}

void BM_BroadPhaseSelf(benchmark::State& state) {
  const std::vector<AABB> boxes = scatteredBoxes(static_cast<int>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  const auto phase = Orvane::makeBroadPhaseAABBNaive();
  phase->setBoxes(boxes.data(), boxes.size());
  std::size_t pairs = 0;
  for (auto _ : state) pairs = phase->collidingPairs().size();
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_BroadPhaseSelf)->ArgsProduct({{100, 1000, 10000}, {1, 15}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reference: the same pairs by a plain serial double loop.
void BM_BroadPhaseBruteForce(benchmark::State& state) {
  const std::vector<AABB> boxes = scatteredBoxes(static_cast<int>(state.range(0)));
  std::vector<std::pair<int, int>> pairs;
  for (auto _ : state) {
    pairs.clear();
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i)
      for (int j = i + 1; j < static_cast<int>(boxes.size()); ++j)
        if (AABB::overlaps(boxes[i], boxes[j])) pairs.emplace_back(i, j);
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_BroadPhaseBruteForce)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
