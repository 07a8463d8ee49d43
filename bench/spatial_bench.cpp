// Spatial queries: bounding-volume tree build and refit over triangles (a
// closed torus grid) and tets (a cube grid split into tets), on 1 and 15
// threads; closest-point queries on a 1M-triangle torus, cold and with hints;
// the self-overlapping triangle pairs of a folded sheet; the broad phase
// beside a plain double loop over the same boxes. References in the same run,
// when their packages are installed: another library's bounding-volume tree
// (build and closest point) and a ray-tracing kernel's tree build.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/ExactPredicates.h"
#include "Core/TriMeshAdjacency.h"
#include "Halden/bvTree.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/MeshGrids.h"

#ifdef ORVANE_BENCH_WITH_CGAL
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#endif
#ifdef ORVANE_BENCH_WITH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using Orvane::test::GridMesh;

// Triangle counts 100k and 1M: torus grids of 2 * around * across triangles.
const GridMesh& torus(int triangles) {
  // The cache outlives a single benchmark call, because the library may call a benchmark function
  // several times while it settles on an iteration count. The returned reference stays valid when
  // another size is added, since inserting into a std::map does not move its existing entries.
  static std::map<int, GridMesh> meshes;
  auto it = meshes.find(triangles);
  if (it == meshes.end()) {
    // A count other than 100000 falls through to the larger grid, so a new size in an argument
    // list needs its own case here. The two cases give 2 * 250 * 200 = 100,000 and 2 * 1000 * 500
    // = 1,000,000.
    const int around = triangles == 100000 ? 250 : 1000;
    const int across = triangles == 100000 ? 200 : 500;
    it = meshes.emplace(triangles, Orvane::test::torusGridArrays(around, across)).first;
  }
  return it->second;
}

// About 100k and 1M tets: 6 * n^3 with n = 26 (105,456) and 55 (998,250).
const GridMesh& tetGrid(int tets) {
  static std::map<int, GridMesh> meshes;
  auto it = meshes.find(tets);
  if (it == meshes.end()) {
    // The map key is the nominal count and not the true one: asking for 100000 yields 105,456
    // tets. Per-primitive figures must therefore divide by numElements() and not by the benchmark
    // argument.
    const int n = tets == 100000 ? 26 : 55;
    it = meshes.emplace(tets, Orvane::test::cubeTetGrid(n, n, n, 1.0 / n)).first;
  }
  return it->second;
}

// Corners per element choose the path: triangles go straight to a tree constructor, while tets are
// first reduced to one record each. Both paths pass the same last two arguments, so the two kinds
// of tree are built with equal settings.
BVTree buildTree(const GridMesh& mesh) {
  if (mesh.cornersPerElement == 3) {
    return BVTree(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), 4, 5);
  }
  // Sized in advance because computeTetPrimitives gets only a raw pointer to write through. This
  // allocation and the record computation count towards the tet build time, as BM_Build calls the
  // whole function inside its timed loop.
  std::vector<BVPrimitive> records(static_cast<std::size_t>(mesh.numElements()));
  computeTetPrimitives(records.data(), mesh.positions.data(), mesh.numElements(), mesh.elements.data());
  return BVTree(mesh.numElements(), records.data(), 4, 5);
}

// Positions come separately from the mesh so that a caller can pass moved vertices; only the
// connectivity and the counts are read from the mesh. The tree must come from that same
// connectivity, and positions must hold three values for each of the mesh's vertices.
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
  // The cap on TBB's threads holds only while this object lives, so it must stay in scope over the
  // timed loop, and it lapses before the next benchmark sets its own.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    // The tree is a local of the loop body, so the measured time covers its destruction as well as
    // its construction.
    BVTree tree = buildTree(mesh);
    benchmark::DoNotOptimize(tree.nodes.data());
  }
  // The two flags turn the count into seconds per primitive: the value is multiplied by the
  // iterations, divided by the elapsed time, then inverted. With 1,000,000 triangles and 50 ms per
  // iteration the counter shows 50 ns.
  state.counters["time/primitive"] = benchmark::Counter(static_cast<double>(mesh.numElements()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// The topology stays and the vertices move, as in a simulation step.
void BM_Refit(benchmark::State& state, bool tets) {
  const GridMesh& mesh = meshFor(state, tets);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  // Built before the loop, so that only the fit is timed. The same tree and volumes serve every
  // iteration.
  const BVTree tree = buildTree(mesh);
  BoundingVolumes<AABB> volumes(tree);
  std::vector<double> moved = mesh.positions;
  // The array is flat x, y, z, and 7 shares no factor with 3, so the shift differs between axes
  // and neighbouring vertices instead of moving the mesh rigidly. Vertex 0 moves by (0, 0.001,
  // 0.002), vertex 1 by (0.003, 0.004, 0.005) and vertex 2 by (0.006, 0, 0.001).
  for (std::size_t i = 0; i < moved.size(); ++i) moved[i] += 1e-3 * static_cast<double>(i % 7);
  for (auto _ : state) {
    fit(volumes, mesh, moved, tree);
    benchmark::DoNotOptimize(volumes.boxes.data());
  }
  state.counters["time/primitive"] = benchmark::Counter(static_cast<double>(mesh.numElements()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// ArgsProduct crosses the lists into four runs, with range(0) the size and range(1) the threads.
// Real time is needed because the default CPU time covers the main thread alone and would miss the
// work of TBB's other threads.
BENCHMARK_CAPTURE(BM_Build, triangles, false)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Build, tets, true)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Refit, triangles, false)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Refit, tets, true)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Bodies' boxes scattered in a cube so that each overlaps a handful of others.
std::vector<AABB> scatteredBoxes(int n) {
  // The fixed seed gives both broad-phase benchmarks the same boxes for the same n, which makes
  // their pair counters comparable.
  std::mt19937_64 rng(7);
  // A cube of volume n keeps the density at one box per unit volume, so pairs grow about linearly
  // with n. Extents average 0.7, so two boxes meet when their corners differ by less than about
  // 0.7 on each axis, or roughly 1.4^3 = 2.7 neighbours per box away from the border.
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
  // The boxes are handed over before the loop, so the timing covers the pair search alone. The
  // vector is declared before the phase and so outlives it.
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
    // Clearing keeps the capacity, so after the first iteration the loop no longer pays for
    // growing the vector.
    pairs.clear();
    // Starting j at i + 1 tests each unordered pair once and never a box against itself: n * (n -
    // 1) / 2 tests, or 499,500 for 1000 boxes.
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i)
      for (int j = i + 1; j < static_cast<int>(boxes.size()); ++j)
        if (AABB::overlaps(boxes[i], boxes[j])) pairs.emplace_back(i, j);
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_BroadPhaseBruteForce)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Closest points on the 1M-triangle torus: one query near every triangle, in
// mesh order, so that consecutive queries lie close together (as the vertices
// of a body moving against a collider do).
struct ClosestPointSetup {
  // Member order matters: the view is initialized from the mesh, and the constructor body reads
  // both. The mesh belongs to the cache in torus(), so this reference stays good for the setup's
  // whole life.
  const GridMesh& mesh = torus(1000000);
  Orvane::TriMeshView view{mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data()};
  std::vector<Eigen::Vector3d> queries;

  ClosestPointSetup() {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> offset(-0.02, 0.02);
    queries.reserve(static_cast<std::size_t>(mesh.numElements()));
    for (int t = 0; t < mesh.numElements(); ++t) {
      // The corners are the matrix's columns, so the row-wise mean below is the triangle's
      // centroid.
      const Eigen::Matrix3d corners = view.trianglePositions(t);
      const Eigen::Vector3d normal = view.triangleCrossProduct(t).normalized();
      // The query leaves the centroid by up to 0.02 along the unit normal, to either side of the
      // surface, plus a jitter of at most 0.02 * 0.05 = 0.001 per axis that takes it off the
      // normal line.
      queries.push_back(corners.rowwise().mean() + offset(rng) * normal +
                        Eigen::Vector3d(offset(rng), offset(rng), offset(rng)) * 0.05);
    }
  }
  // Built on the first call and then shared by the closest-point benchmarks, so a run filtered to
  // other benchmarks never makes the million queries.
  static ClosestPointSetup& get() {
    static ClosestPointSetup setup;
    return setup;
  }
};

// arg 0: cold (every query from the root), 1: each from the previous hint.
void BM_ClosestPoint(benchmark::State& state) {
  const ClosestPointSetup& setup = ClosestPointSetup::get();
  const bool hinted = state.range(0) == 1;
  const Orvane::TriMeshBVTree tree(setup.view);
  const Orvane::TriMeshAdjacency adjacency(setup.view);
  double sum = 0.0;
  for (auto _ : state) {
    // The hint starts over in each iteration, so every pass over the queries does the same work.
    // In the cold case it stays 0 for all of them.
    int hint = 0;
    for (const Eigen::Vector3d& q : setup.queries) {
      const Orvane::ClosestPointResult r = tree.closestPoint(adjacency, q, hint, DBL_MAX);
      if (hinted) hint = r.hint;
      // The distances are summed and the sum is handed to DoNotOptimize after the loop, so the
      // compiler cannot drop the queries as unused.
      sum += r.distance;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["time/query"] = benchmark::Counter(static_cast<double>(setup.queries.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClosestPoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same queries on 15 threads, each block of queries handing its hints on.
void BM_ClosestPointParallel(benchmark::State& state) {
  const ClosestPointSetup& setup = ClosestPointSetup::get();
  const Orvane::TriMeshBVTree tree(setup.view);
  const Orvane::TriMeshAdjacency adjacency(setup.view);
  // Set after the tree and the adjacency are made, so the cap applies to the queries and not to
  // the setup.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 15);
  const int n = static_cast<int>(setup.queries.size());
  std::vector<double> distances(setup.queries.size());
  for (auto _ : state) {
    // A range is split only while it holds more than 4096 queries. The grain keeps blocks long, so
    // that the one query per block that starts without a neighbour's hint weighs little.
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 4096), [&](const tbb::blocked_range<int>& range) {
      // Local to the block, so threads share no hint and a block's results do not depend on which
      // thread runs it.
      int hint = 0;
      for (int i = range.begin(); i != range.end(); ++i) {
        const Orvane::ClosestPointResult r = tree.closestPoint(adjacency, setup.queries[i], hint, DBL_MAX);
        hint = r.hint;
        // Each index is written by exactly one block, so the shared vector needs no lock.
        distances[i] = r.distance;
      }
    });
  }
  benchmark::DoNotOptimize(distances.data());
  state.counters["time/query"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClosestPointParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_BENCH_WITH_CGAL
namespace reference {
using Kernel = CGAL::Simple_cartesian<double>;
using Triangle = Kernel::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// Copies the indexed mesh into standalone triangles, three points each. Vertex v sits at positions
// 3v to 3v + 2, so vertex 5 reads entries 15, 16 and 17.
std::vector<Triangle> triangles(const GridMesh& mesh) {
  std::vector<Triangle> out;
  out.reserve(static_cast<std::size_t>(mesh.numElements()));
  const auto point = [&](int v) {
    return Kernel::Point_3(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
  };
  for (int t = 0; t < mesh.numElements(); ++t)
    out.emplace_back(point(mesh.elements[3 * t]), point(mesh.elements[3 * t + 1]), point(mesh.elements[3 * t + 2]));
  return out;
}
}  // namespace reference

// Reference: the other library's tree over the same triangles, with its
// default acceleration of distance queries; arg 1 hands each query the
// previous answer as its hint.
void BM_ClosestPointReference(benchmark::State& state) {
  const ClosestPointSetup& setup = ClosestPointSetup::get();
  const bool hinted = state.range(0) == 1;
  // The tree's primitives keep iterators into this vector, so it must outlive the tree and must
  // not be resized while the tree is in use.
  const std::vector<reference::Triangle> triangles = reference::triangles(setup.mesh);
  reference::Tree tree(triangles.begin(), triangles.end());
  // This library otherwise builds its tree lazily at the first query, which would put the build
  // inside the timed loop.
  tree.build();
  tree.accelerate_distance_queries();
  double sum = 0.0;
  for (auto _ : state) {
    // Gives the first hinted query a valid previous answer. It is timed, but adds just one query
    // to a million.
    auto previous = tree.closest_point_and_primitive(reference::Kernel::Point_3(0, 0, 0));
    for (const Eigen::Vector3d& q : setup.queries) {
      const reference::Kernel::Point_3 p(q[0], q[1], q[2]);
      const auto found = hinted ? tree.closest_point_and_primitive(p, previous) : tree.closest_point_and_primitive(p);
      previous = found;
      // The library returns a squared distance; the root matches the plain distances that
      // BM_ClosestPoint sums.
      sum += std::sqrt(CGAL::squared_distance(p, found.first));
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["time/query"] = benchmark::Counter(static_cast<double>(setup.queries.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClosestPointReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the other library's queries on 15 threads, each block of queries
// handing its previous answers on as hints, as ours do.
void BM_ClosestPointParallelReference(benchmark::State& state) {
  const ClosestPointSetup& setup = ClosestPointSetup::get();
  const std::vector<reference::Triangle> triangles = reference::triangles(setup.mesh);
  reference::Tree tree(triangles.begin(), triangles.end());
  tree.build();
  tree.accelerate_distance_queries();
  // Builds whatever the tree makes on its first query before the threads start.
  const auto first = tree.closest_point_and_primitive(reference::Kernel::Point_3(0, 0, 0));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 15);
  const int n = static_cast<int>(setup.queries.size());
  std::vector<double> distances(setup.queries.size());
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 4096), [&](const tbb::blocked_range<int>& range) {
      // Every block starts from its own copy of the same answer, so no hint passes between
      // threads.
      auto previous = first;
      for (int i = range.begin(); i != range.end(); ++i) {
        const Eigen::Vector3d& q = setup.queries[i];
        const reference::Kernel::Point_3 p(q[0], q[1], q[2]);
        previous = tree.closest_point_and_primitive(p, previous);
        distances[i] = std::sqrt(CGAL::squared_distance(p, previous.first));
      }
    });
  }
  benchmark::DoNotOptimize(distances.data());
  state.counters["time/query"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClosestPointParallelReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same library's tree build (with its distance acceleration).
void BM_BuildReference(benchmark::State& state) {
  const std::vector<reference::Triangle> triangles = reference::triangles(torus(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    reference::Tree tree(triangles.begin(), triangles.end());
    // The explicit call is what makes the loop measure a build, since constructing the tree from a
    // range only stores the primitives.
    tree.build();
    tree.accelerate_distance_queries();
    benchmark::DoNotOptimize(tree.size());
  }
}
BENCHMARK(BM_BuildReference)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef ORVANE_BENCH_WITH_EMBREE
// Reference: a ray-tracing kernel's tree build over the same triangles (single
// precision, its default build quality) on 1 and 15 threads.
void BM_BuildEmbreeReference(benchmark::State& state) {
  const GridMesh& mesh = torus(static_cast<int>(state.range(0)));
  // Embree takes its thread count from the device's configuration string, so no TBB cap is set
  // here.
  const std::string config = "threads=" + std::to_string(state.range(1));
  RTCDevice device = rtcNewDevice(config.c_str());
  for (auto _ : state) {
    // Scene creation and the copying of vertices and indices are left out of the time; only
    // rtcCommitScene, which builds the tree, is measured. A new scene per iteration makes each
    // commit a full build.
    state.PauseTiming();
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), static_cast<std::size_t>(mesh.numVertices())));
    // Writes positions.size() floats into a buffer sized for numVertices() points, so the mesh
    // must hold exactly three coordinates per vertex.
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) vertices[i] = static_cast<float>(mesh.positions[i]);
    auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                   3 * sizeof(unsigned), static_cast<std::size_t>(mesh.numElements())));
    for (std::size_t i = 0; i < mesh.elements.size(); ++i) indices[i] = static_cast<unsigned>(mesh.elements[i]);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    // Attaching gave the scene its own reference, so dropping this one leaves the scene as sole
    // owner, and releasing the scene later frees the geometry too.
    rtcReleaseGeometry(geometry);
    state.ResumeTiming();
    rtcCommitScene(scene);
    state.PauseTiming();
    rtcReleaseScene(scene);
    // The pauses must balance: the timer has to be running again when the loop tests for its next
    // iteration.
    state.ResumeTiming();
  }
  rtcReleaseDevice(device);
}
BENCHMARK(BM_BuildEmbreeReference)->ArgsProduct({{100000, 1000000}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// A sheet of 100k triangles folded onto itself: the upper half waves through
// the flat lower half, crossing it along many lines.
GridMesh foldedSheet() {
  GridMesh mesh;
  // These give 2 * 250 * 200 = 100,000 triangles on 251 * 201 = 50,451 vertices.
  const int nu = 250, nv = 200;
  const double pi = std::acos(-1.0);
  for (int i = 0; i <= nu; ++i) {
    // Runs from 0 to 2 along the sheet, with the fold at u = 1, which is row i = 125. That row
    // takes the flat branch, and the wave below would also be 0 there, so the halves join without
    // a gap.
    const double u = 2.0 * i / nu;
    for (int j = 0; j <= nv; ++j) {
      const double v = static_cast<double>(j) / nv;
      if (u <= 1.0) {
        mesh.positions.insert(mesh.positions.end(), {u, v, 0.0});
      } else {
        // Mirroring x to 2 - u lays this half back over the first. The second sine fades the wave
        // to zero at the fold and at the far edge, while the first crosses z = 0 at every multiple
        // of 0.1 in u. At u = 1.25 the point lies at x = 0.75 with height 0.02 * 1 * 0.707, about
        // 0.014.
        mesh.positions.insert(mesh.positions.end(), {2.0 - u, v, 0.02 * std::sin(10 * pi * u) * std::sin(pi * (u - 1))});
      }
    }
  }
  // Vertices were appended with j running fastest, so a step in i skips nv + 1 = 201 entries.
  const auto at = [&](int i, int j) { return i * (nv + 1) + j; };
  for (int i = 0; i < nu; ++i) {
    for (int j = 0; j < nv; ++j) {
      // Splits each cell along the diagonal from (i, j) to (i + 1, j + 1), both halves wound the
      // same way. Cell (0, 0) gives triangles 0, 201, 202 and 0, 202, 1.
      mesh.elements.insert(mesh.elements.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// arg 0: the floating-point overlap test, 1: the exact intersection test.
void BM_SelfOverlapFoldedSheet(benchmark::State& state) {
  initExactPredicates();
  // Static, so the sheet is generated once and both arguments test the same triangles.
  static const GridMesh mesh = foldedSheet();
  const Orvane::TriMeshBVTree tree(Orvane::TriMeshView(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data()));
  std::vector<std::pair<int, int>> pairs;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      tree.findSelfOverlappingTrianglePairs(pairs);
    } else {
      tree.findSelfIntersectingTrianglePairs(pairs);
    }
  }
  // A counter without flags is reported as it is, so this shows the pairs left by the last
  // iteration and not a sum or a rate.
  state.counters["pairs"] = static_cast<double>(pairs.size());
  state.counters["triangles"] = static_cast<double>(mesh.numElements());
}
BENCHMARK(BM_SelfOverlapFoldedSheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Expands to the program's main, which runs the registered benchmarks, so it must stand outside
// the unnamed namespace.
BENCHMARK_MAIN();
