// Attachments on 1 and 15 threads, each beside a reference in the same run.
//
// Fixed: 100,000 points of a tissue (the unit cube, 20^3 cells) held at a
// bone (a 100 x 100 sheet under it) that moves every step. One step is the
// attachment's apply into a cleared constraint set and its
// postIntegrationUpdate. The reference is a plain parallel copy of half the
// bytes the step streams through its per-point arrays (each byte copied is
// read once and written once); gathers from the bone's and tissue's small
// vertex arrays are not counted. Counter vs_copy = step time / copy time.
// BM_FixedUpdate times postIntegrationUpdate alone.
//
// Sliding: 100,000 points in the bottom slab of the same tissue, sliding on
// a wavy bone sheet of 199,712 triangles (316 x 316 cells, 4/5 of them
// painted) that drifts and ripples a little every step. BM_SlidingStep times
// apply and postIntegrationUpdate, BM_SlidingWalk the walk of
// postIntegrationUpdate alone, BM_FreshQuery the reference: refitting a tree
// over the painted triangles and a fresh nearest-triangle query for every
// point. Counter vs_fresh = fresh query time / walk time (goal: >= 5).
//
// Creating attachments: AttachmentBuilder::create of a fixed WORLD_SPACE
// attachment from 100,000 painted vertices of a tissue's surface (a 316 x 316
// sheet of 199,712 triangles embedded in the same tet cube) to a bone sheet
// of 199,712 triangles, and of a sliding one from 100,000 vertices of a bone
// sheet onto that tissue surface. BM_CreateReference: another library's
// bounding-volume tree over the bone's triangles, built and answering the
// same 100,000 closest-point queries (on 15 threads split as ours are).
// Counter vs_reference = create time / reference time (goal: <= 1.5).
//
// Argument: thread count. The bone's motion is made outside the timed part.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "Halden/bvTree.h"
#include "Halden/nearestNeighborQuery.h"
#include "Halden/softConstraints.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/AttachmentConstraints.h"
#include "Tavrin/AttachmentSliding.h"
#include "Tavrin/Bone.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/SoftBodies.h"

#ifdef ORVANE_BENCH_WITH_CGAL
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#endif

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;

constexpr int kPoints = 100000;

std::unique_ptr<tbb::global_control> limitThreads(int threads) {
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<std::size_t>(threads));
}

/// An n x n sheet of cell size 1/n over the unit square at height z.
void sheet(int n, double z, std::vector<Vector3d>& positions, std::vector<Vector3i>& triangles) {
  const Orvane::test::ClothSheet s = Orvane::test::makeClothSheet(n, n, 1.0 / n);
  positions.resize(static_cast<std::size_t>(s.numParticles));
  for (std::size_t v = 0; v < positions.size(); ++v) {
    positions[v] = Eigen::Map<const Vector3d>(&s.positions[3 * v]) + Vector3d(0, 0, z);
  }
  triangles = Orvane::test::sheetTriangles(s);
}

/// Random points in the unit cube with z in [z0, z1].
std::vector<Vector3d> randomPoints(double z0, double z1, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Vector3d> points(kPoints);
  for (Vector3d& p : points) p = Vector3d(0.01 + 0.98 * unit(rng), 0.01 + 0.98 * unit(rng), z0 + (z1 - z0) * unit(rng));
  return points;
}

struct World {
  std::shared_ptr<Orvane::Tissue> tissue = Orvane::test::makeTissueBody(Orvane::test::cubeTetMesh(20, 0.05));
  std::vector<int> dofCounts{3 * tissue->numSimVerts()};
  std::vector<double> rest;
  World() {
    for (const Vector3d& x : tissue->getRestPositions()) rest.insert(rest.end(), {x[0], x[1], x[2]});
  }
  Orvane::AttachmentConstraints makeSet() const {
    return Orvane::AttachmentConstraints(1, dofCounts.data(), rest.data());
  }
};

World& world() {
  static World w;
  return w;
}

template <typename Body>
double timed(const Body& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<std::pair<int, int>, double>& measured() {
  static std::map<std::pair<int, int>, double> seconds;
  return seconds;
}

enum Kind { kFixedStep, kFixedCopy, kSlidingWalk, kSlidingFresh, kCreateReference };

// ---- Fixed. ----

struct FixedProblem {
  std::shared_ptr<Orvane::Bone> bone;
  std::unique_ptr<Orvane::AttachmentFixedTetBone> attachment;
  std::vector<Vector3d> poses[2];
  Eigen::Matrix3Xd velocities;
  /// Bytes one step reads and writes of its per-point arrays.
  std::size_t traffic = 0;

  FixedProblem() {
    std::vector<Vector3d> positions;
    std::vector<Vector3i> triangles;
    sheet(100, -0.05, positions, triangles);
    poses[0] = positions;
    poses[1] = positions;
    for (Vector3d& x : poses[1]) x += Vector3d(0.001, -0.002, 0.003);
    velocities = Eigen::Matrix3Xd::Constant(3, static_cast<Eigen::Index>(positions.size()), 0.1);
    bone = std::make_shared<Orvane::Bone>(
        "bone", std::make_shared<Orvane::TriMeshData>(std::move(positions), std::move(triangles)));
    const Orvane::Tissue& tissue = *world().tissue;
    const std::vector<Vector3d> points = randomPoints(0.0, 1.0, 1);
    Orvane::TetMeshEmbedding embedding(tissue.getTetMesh(), tissue.getEmbeddingTetTree(), Orvane::pointsView(points));
    const Orvane::TriMeshView view = bone->restMesh().view();
    const Orvane::TriMeshBVTree tree(view);
    Orvane::StabilizedTriMeshWrap wrap(Orvane::TriMeshWrap(view, tree, Orvane::pointsView(points)), view);
    attachment = std::make_unique<Orvane::AttachmentFixedTetBone>(tissue, std::move(embedding), *bone, std::move(wrap),
                                                                  1e4f, std::vector<float>(kPoints, 1.0f),
                                                                  std::vector<float>(kPoints, 1.0f));
    // Per point: the wrap record (read three times), the safe normal (read
    // and written twice), target and velocity (written twice, read once),
    // the source and display points (written), the embedding (read twice),
    // the local stiffness and the soft record appended.
    traffic = kPoints * (3 * sizeof(Orvane::TriWrappedPoint) + 4 * sizeof(Vector3d) + 6 * sizeof(Vector3d) +
                         2 * sizeof(Vector3d) + 2 * (sizeof(Eigen::Vector4f) + sizeof(Eigen::Vector4i)) +
                         sizeof(float) + sizeof(SoftConstraints::FixedWeightedPositionsAndVelocity<4>));
  }

  void moveBone(int which) {
    bone->setPositions(Orvane::pointsView(poses[which]));
    bone->setVelocities(velocities);
  }
};

FixedProblem& fixedProblem() {
  static FixedProblem p;
  return p;
}

void BM_FixedStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  FixedProblem& p = fixedProblem();
  Orvane::AttachmentConstraints set = world().makeSet();
  double total = 0.0;
  int which = 0;
  for (auto _ : state) {
    p.moveBone(which);
    which = 1 - which;
    const double t = timed([&] {
      set.clear();
      p.attachment->apply(set);
      p.attachment->postIntegrationUpdate();
    });
    state.SetIterationTime(t);
    total += t;
  }
  const double seconds = total / static_cast<double>(state.iterations());
  measured()[{kFixedStep, threads}] = seconds;
  if (measured().count({kFixedCopy, threads})) state.counters["vs_copy"] = seconds / measured()[{kFixedCopy, threads}];
  state.counters["MB"] = static_cast<double>(p.traffic) / 1e6;
}

void BM_FixedUpdate(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  FixedProblem& p = fixedProblem();
  int which = 0;
  for (auto _ : state) {
    p.moveBone(which);
    which = 1 - which;
    state.SetIterationTime(timed([&] { p.attachment->postIntegrationUpdate(); }));
  }
}

void BM_FixedCopyReference(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  const std::size_t bytes = fixedProblem().traffic / 2;
  std::vector<char> from(bytes, 1), to(bytes, 0);
  double total = 0.0;
  for (auto _ : state) {
    const double t = timed([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bytes, 1 << 16),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          std::copy(from.data() + r.begin(), from.data() + r.end(), to.data() + r.begin());
                        });
    });
    benchmark::DoNotOptimize(to.data());
    state.SetIterationTime(t);
    total += t;
  }
  const double seconds = total / static_cast<double>(state.iterations());
  measured()[{kFixedCopy, threads}] = seconds;
}

// ---- Sliding. ----

struct SlidingProblem {
  std::shared_ptr<Orvane::Bone> bone;
  std::unique_ptr<Orvane::AttachmentSlidingTissueOnBone> attachment;
  std::vector<Vector3d> rest;
  std::vector<Vector3i> triangles;
  std::vector<int> painted;
  std::vector<int> paintedVertices;
  std::vector<Vector3d> pose;
  int step = 0;

  SlidingProblem() {
    sheet(316, -0.02, rest, triangles);
    for (Vector3d& x : rest) x[2] += 0.01 * std::sin(20.0 * x[0]) * std::cos(17.0 * x[1]);
    for (int t = 0; t < static_cast<int>(triangles.size()); ++t) {
      if (t % 5 == 4) continue;
      painted.push_back(t);
      for (int k = 0; k < 3; ++k) paintedVertices.push_back(triangles[static_cast<std::size_t>(t)][k]);
    }
    pose = rest;
    bone = std::make_shared<Orvane::Bone>(
        "bone", std::make_shared<Orvane::TriMeshData>(std::vector<Vector3d>(rest), std::vector<Vector3i>(triangles)));
    const Orvane::Tissue& tissue = *world().tissue;
    std::vector<Vector3d> points = randomPoints(0.0, 0.1, 2);
    Orvane::TetMeshEmbedding embedding(tissue.getTetMesh(), tissue.getEmbeddingTetTree(), Orvane::pointsView(points));
    attachment = std::make_unique<Orvane::AttachmentSlidingTissueOnBone>(
        tissue, std::move(points), std::move(embedding), *bone, painted, 1e4f, std::vector<float>(kPoints, 1.0f),
        std::vector<float>(kPoints, 1.0f));
  }

  /// The sheet drifts by about a third of a cell and its ripple moves.
  void moveBone() {
    ++step;
    const Vector3d drift(0.001 * std::sin(0.3 * step), 0.001 * std::cos(0.2 * step), 0.0);
    for (std::size_t v = 0; v < rest.size(); ++v) {
      pose[v] = rest[v] + drift + Vector3d(0, 0, 0.002 * std::sin(10.0 * rest[v][0] + 0.5 * step));
    }
    bone->setPositions(Orvane::pointsView(pose));
  }
};

SlidingProblem& slidingProblem() {
  static SlidingProblem p;
  return p;
}

void BM_SlidingStep(benchmark::State& state) {
  const auto limit = limitThreads(static_cast<int>(state.range(0)));
  SlidingProblem& p = slidingProblem();
  Orvane::AttachmentConstraints set = world().makeSet();
  for (auto _ : state) {
    p.moveBone();
    state.SetIterationTime(timed([&] {
      set.clear();
      p.attachment->apply(set);
      p.attachment->postIntegrationUpdate();
    }));
  }
}

void BM_SlidingWalk(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  SlidingProblem& p = slidingProblem();
  double total = 0.0;
  for (auto _ : state) {
    p.moveBone();
    const double t = timed([&] { p.attachment->postIntegrationUpdate(); });
    state.SetIterationTime(t);
    total += t;
  }
  const double seconds = total / static_cast<double>(state.iterations());
  measured()[{kSlidingWalk, threads}] = seconds;
  if (measured().count({kSlidingFresh, threads})) {
    state.counters["vs_fresh"] = measured()[{kSlidingFresh, threads}] / seconds;
  }
}

void BM_FreshQuery(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  SlidingProblem& p = slidingProblem();
  const int numPainted = static_cast<int>(p.painted.size());
  const int numVertices = static_cast<int>(p.rest.size());
  const BVTree tree(numVertices, p.rest[0].data(), numPainted, p.paintedVertices.data(), 2, 5, INT_MAX);
  BoundingVolumes<AABB> boxes(tree);
  NearestNeighborLayout layout(tree);
  const std::vector<Vector3d>& points = p.attachment->dynamicState().sourceProxiesWorld_;
  std::vector<int> found(points.size());
  double total = 0.0;
  for (auto _ : state) {
    p.moveBone();
    const double* positions = p.bone->vertexPositions()[0].data();
    const double t = timed([&] {
      boxes.fit(numVertices, positions, numPainted, p.paintedVertices.data(), tree);
      layout.setBoxes(boxes);
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, points.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
              int triangle = -1, feature = 0, hint = 0;
              double w0, w1, w2, distance;
              NearestNeighborCounters counters;
              nearestTriangleQuery(points[i].data(), positions, numPainted, p.paintedVertices.data(), layout, triangle,
                                   feature, w0, w1, w2, distance, hint, counters, DBL_MAX);
              found[i] = triangle;
            }
          });
    });
    benchmark::DoNotOptimize(found.data());
    state.SetIterationTime(t);
    total += t;
  }
  measured()[{kSlidingFresh, threads}] = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_FixedCopyReference)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedStep)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedUpdate)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshQuery)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlidingWalk)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlidingStep)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Creating attachments. ----

struct CreateProblem {
  std::shared_ptr<Orvane::Tissue> tissue;
  std::shared_ptr<Orvane::SoftBodyBuilder> tissueBuilder;
  std::shared_ptr<Orvane::Bone> bone;
  std::shared_ptr<Orvane::Bone> slider;
  std::unique_ptr<Orvane::AttachmentBuilder> fixed;
  std::unique_ptr<Orvane::AttachmentBuilder> sliding;
  /// The fixed attachment's painted points: the reference's queries.
  std::vector<Vector3d> queries;

  CreateProblem() {
    auto mesh = Orvane::test::cubeTetMesh(20, 0.05);
    std::shared_ptr<Orvane::TetMeshBVTree> tree = Orvane::makeTetMeshBVTree(*mesh);
    std::vector<Vector3d> positions;
    std::vector<Vector3i> triangles;
    sheet(316, 0.5, positions, triangles);
    Orvane::EmbeddedTriMesh surface(positions, triangles, *mesh, *tree);
    std::vector<float> occupancies(static_cast<std::size_t>(mesh->getNumElements()), 1.0f);
    tissue = std::make_shared<Orvane::Tissue>(0, mesh, tree, std::move(surface),
                                              std::vector<std::shared_ptr<Orvane::EmbeddedTriMesh>>{}, nullptr,
                                              Orvane::SoftBodyMaterialParameters{},
                                              std::vector<std::shared_ptr<Orvane::Fiber>>{}, std::move(occupancies));
    queries.assign(positions.begin(), positions.begin() + kPoints);
    tissueBuilder = Orvane::makeSoftBodyBuilder(
        "tissue", std::make_shared<Orvane::TriMeshData>(std::move(positions), std::move(triangles)));
    tissueBuilder->setBuiltSoftBody(tissue);
    bone = makeSheetBone(-0.02);
    slider = makeSheetBone(0.55);

    const std::size_t n = tissueBuilder->getSurfaceMesh()->positions.size();
    std::vector<float> painted(n, 0.0f);
    std::fill(painted.begin(), painted.begin() + kPoints, 1.0f);
    fixed = std::make_unique<Orvane::AttachmentBuilder>("fixed", tissueBuilder.get(), bone.get(), painted,
                                                        std::vector<std::uint8_t>(n, 1), 1.0f,
                                                        Orvane::AttachmentType::FIXED);
    sliding = std::make_unique<Orvane::AttachmentBuilder>("sliding", slider.get(), tissueBuilder.get(), painted,
                                                          std::vector<std::uint8_t>(n, 1), 1.0f,
                                                          Orvane::AttachmentType::SLIDING);
  }

  static std::shared_ptr<Orvane::Bone> makeSheetBone(double z) {
    std::vector<Vector3d> positions;
    std::vector<Vector3i> triangles;
    sheet(316, z, positions, triangles);
    return std::make_shared<Orvane::Bone>(
        "bone", std::make_shared<Orvane::TriMeshData>(std::move(positions), std::move(triangles)));
  }
};

CreateProblem& createProblem() {
  static CreateProblem p;
  return p;
}

void createBenchmark(benchmark::State& state, Orvane::AttachmentBuilder& builder) {
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  double total = 0.0;
  for (auto _ : state) {
    const double t = timed([&] { benchmark::DoNotOptimize(builder.create()); });
    state.SetIterationTime(t);
    total += t;
  }
  const double seconds = total / static_cast<double>(state.iterations());
  if (measured().count({kCreateReference, threads})) {
    state.counters["vs_reference"] = seconds / measured()[{kCreateReference, threads}];
  }
}

void BM_CreateFixedWorldSpace(benchmark::State& state) { createBenchmark(state, *createProblem().fixed); }
void BM_CreateSliding(benchmark::State& state) { createBenchmark(state, *createProblem().sliding); }

#ifdef ORVANE_BENCH_WITH_CGAL
void BM_CreateReference(benchmark::State& state) {
  using Kernel = CGAL::Simple_cartesian<double>;
  using Triangle = Kernel::Triangle_3;
  using Tree = CGAL::AABB_tree<
      CGAL::AABB_traits<Kernel, CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::const_iterator>>>;
  const int threads = static_cast<int>(state.range(0));
  const auto limit = limitThreads(threads);
  const CreateProblem& p = createProblem();
  const auto point = [](const Vector3d& x) { return Kernel::Point_3(x[0], x[1], x[2]); };
  const std::vector<Vector3d>& rest = p.bone->restPositions();
  std::vector<Triangle> triangles;
  for (const Vector3i& t : p.bone->triangles()) triangles.emplace_back(point(rest[t[0]]), point(rest[t[1]]), point(rest[t[2]]));
  std::vector<double> distances(p.queries.size());
  double total = 0.0;
  for (auto _ : state) {
    const double t = timed([&] {
      Tree tree(triangles.begin(), triangles.end());
      tree.build();
      tree.accelerate_distance_queries();
      // Whatever the tree builds on its first query, before the threads start.
      tree.closest_point(point(p.queries[0]));
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, p.queries.size(), 1),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                            const Kernel::Point_3 q = point(p.queries[i]);
                            distances[i] = CGAL::squared_distance(q, tree.closest_point(q));
                          }
                        });
    });
    benchmark::DoNotOptimize(distances.data());
    state.SetIterationTime(t);
    total += t;
  }
  measured()[{kCreateReference, threads}] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CreateReference)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_CreateFixedWorldSpace)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateSliding)->Arg(1)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
