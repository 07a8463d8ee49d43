// The creature build: 8 tissues of 48k tets (20³ cube grids) around closed
// spheres of 2.2k vertices, each with 2 muscles across the sphere:
// - a cold build on 1 and 15 threads (goal: at least 6x faster on 15);
// - a second build without change, the reuse path (goal under 1 ms), beside
//   the world's reset to rest that it ends with;
// - a rebuild of fresh builders whose cached volume fractions were loaded
//   (as after reopening a scene), which skips the occupancy;
// - beside them, one tissue's occupancy and harmonic interpolation set-up
//   and transfers run alone on 1 and 15 threads: the floor of a tissue build.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/ExactPredicates.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/HarmonicInterpolation.h"
#include "Tavrin/Occupancy.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TissueBuild.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using namespace Orvane;

constexpr int kTissues = 8;
constexpr int kCells = 20;

test::TriMesh tissueSurface() {
  test::TriMesh sphere = test::sphereGrid(64, 36, 8.5);
  for (auto& p : sphere.positions) p += Eigen::Vector3d::Constant(0.5 * kCells);
  return sphere;
}

std::shared_ptr<SoftBodyBuilder> makeTissue(int i, const test::TriMesh& surface) {
  const std::shared_ptr<TriMeshData> mesh = surface.shared();
  auto tissue = makeSoftBodyBuilder("tissue" + std::to_string(i), mesh);
  tissue->setTetMesh(test::cubeTetMesh(kCells).get());
  // Two muscles across the sphere: pole to pole, and side to side.
  const double centre = 0.5 * kCells;
  std::vector<int> north, south, east, west;
  for (int v = 0; v < static_cast<int>(mesh->positions.size()); ++v) {
    const Eigen::Vector3d p = mesh->positions[static_cast<std::size_t>(v)] - Eigen::Vector3d::Constant(centre);
    if (p.z() > 7.0) north.push_back(v);
    if (p.z() < -7.0) south.push_back(v);
    if (p.x() > 7.0) east.push_back(v);
    if (p.x() < -7.0) west.push_back(v);
  }
  tissue->setFibers({std::make_shared<FiberBuilder>("flexor", mesh, north, south),
                     std::make_shared<FiberBuilder>("extensor", mesh, east, west)});
  return tissue;
}

struct Scene {
  test::TriMesh surface = tissueSurface();
  std::vector<std::shared_ptr<SoftBodyBuilder>> tissues;
  CreatureBuilder creature{"Creature"};

  Scene() {
    for (int i = 0; i < kTissues; ++i) tissues.push_back(makeTissue(i, surface));
    creature.setTissues(tissues);
  }
};

std::unique_ptr<tbb::global_control> limitThreads(int threads) {
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<std::size_t>(threads));
}

void BM_ColdBuild(benchmark::State& state) {
  initExactPredicates();
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(scene->creature.build());
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

void BM_UnchangedBuild(benchmark::State& state) {
  initExactPredicates();
  Scene scene;
  scene.creature.build();
  for (auto _ : state) benchmark::DoNotOptimize(scene.creature.build());
}

// What the reuse path cannot avoid: the world back to rest.
void BM_WorldResetToRest(benchmark::State& state) {
  initExactPredicates();
  Scene scene;
  const std::shared_ptr<Creature> world = scene.creature.build();
  for (auto _ : state) world->resetToRest();
}

void BM_RebuildFromCachedIntermediates(benchmark::State& state) {
  initExactPredicates();
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  std::vector<std::vector<char>> caches;
  {
    Scene first;
    first.creature.build();
    for (const auto& tissue : first.tissues) caches.push_back(tissue->serializeIntermediatesCache());
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>();
    for (int i = 0; i < kTissues; ++i) {
      const auto& bytes = caches[static_cast<std::size_t>(i)];
      scene->tissues[static_cast<std::size_t>(i)]->loadIntermediatesCache(bytes.data(), bytes.size());
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(scene->creature.build());
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

void BM_OneTissueOccupancyAndInterpolation(benchmark::State& state) {
  initExactPredicates();
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  const test::TriMesh surface = tissueSurface();
  const auto mesh = test::cubeTetMesh(kCells);
  const auto tree = makeTetMeshBVTree(*mesh);
  const std::vector<float> young(surface.positions.size(), 12000.0f);
  std::vector<float> perTet(static_cast<std::size_t>(mesh->getNumElements()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeOccupancy(*mesh, surface.view(), *tree));
    HarmonicInterpolation interpolation(surface.view(), *mesh);
    // The five material properties a tissue build carries.
    for (int k = 0; k < 5; ++k) {
      interpolateMaterialProperty(interpolation, k % 2, &young, perTet, 0.0f);
    }
    benchmark::DoNotOptimize(perTet.data());
  }
}

BENCHMARK(BM_ColdBuild)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UnchangedBuild)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WorldResetToRest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RebuildFromCachedIntermediates)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OneTissueOccupancyAndInterpolation)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
