// Polygon meshes: building the triangle octree over a closed torus of about a
// million triangles, and sphere queries on it, each beside a simple reference
// in the same run: a uniform grid of triangle boxes for the build, a scan of
// every triangle for the queries.
// Tet meshes: boundary faces, the stiffness pattern and the surface mesh of a
// cube grid of about a million tets, beside a hash-map count of all faces.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <unordered_map>

#include "Core/Logging.h"
#include "Halden/generateSurfaceMesh.h"
#include "Halden/objMeshOctree.h"
#include "Halden/tetMesh.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;

/// A closed torus grid: u x v quads, each split into two triangles.
std::unique_ptr<ObjMesh> torus(int u, int v, double major = 1.0, double minor = 0.3) {
  const double pi = std::acos(-1.0);
  std::vector<double> xyz;
  xyz.reserve(3 * static_cast<std::size_t>(u) * v);
  for (int i = 0; i < u; ++i) {
    for (int j = 0; j < v; ++j) {
      // Neither angle reaches 2 pi, so the seam row and column are not stored twice; the faces
      // close the surface by wrapping their indices instead.
      const double a = 2 * pi * i / u, b = 2 * pi * j / v;
      xyz.push_back((major + minor * std::cos(b)) * std::cos(a));
      xyz.push_back((major + minor * std::cos(b)) * std::sin(a));
      xyz.push_back(minor * std::sin(b));
    }
  }
  std::vector<int> triangles;
  triangles.reserve(6 * static_cast<std::size_t>(u) * v);
  // Vertices are stored row by row, v per row, and both indices wrap. With u = 1000 and v = 500,
  // at(999, 499) is 499999 and at(1000, 500) is 0 again, which joins the last quads to the first.
  const auto at = [u, v](int i, int j) { return (i % u) * v + (j % v); };
  for (int i = 0; i < u; ++i) {
    for (int j = 0; j < v; ++j) {
      // Both triangles of a quad run along the diagonal from (i, j) to (i + 1, j + 1) in the same
      // rotational order, so their windings agree.
      triangles.insert(triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      triangles.insert(triangles.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return std::make_unique<ObjMesh>(u * v, xyz.data(), 2 * u * v, triangles.data());
}

// Built on the first call and shared by the polygon benchmarks, which call it ahead of their
// timing loops so that construction stays out of the measurements. The core is initialised before
// the mesh is made.
const ObjMesh& millionTriangles() {
  static const std::unique_ptr<ObjMesh> mesh = [] {
    Orvane::initializeCore();
    return torus(1000, 500);
  }();
  return *mesh;
}

// Reads the first group and the first three corners of its faces, so the mesh has to be
// triangulated and in one group, as the torus is.
std::vector<FramedTriangle> framedRecords(const ObjMesh& mesh) {
  std::vector<FramedTriangle> out;
  out.reserve(static_cast<std::size_t>(mesh.getNumFaces()));
  for (const auto& face : mesh.groups[0].faces) {
    out.emplace_back(mesh.vertexPositions[face.vertices[0].positionIndex],
                     mesh.vertexPositions[face.vertices[1].positionIndex],
                     mesh.vertexPositions[face.vertices[2].positionIndex]);
    // The index equals the record's position in the vector: the first record gets 1 - 1 = 0. The
    // grid query relies on this when it looks up records[t].
    out.back().triangleIndex = static_cast<int>(out.size()) - 1;
  }
  return out;
}

/// Reference index: a uniform grid of cells, each listing the triangles whose
/// bounding box overlaps it.
class UniformGrid {
public:
  // Fills the cell lists by a counting sort in two passes over the triangles: the first sizes the
  // lists, the second writes them into one flat array. No cell needs an allocation of its own.
  UniformGrid(const std::vector<FramedTriangle>& triangles, int cellsPerAxis)
      : box_(triangles), n_(cellsPerAxis) {
    box_.expand(1.05);
    // Has to follow the expansion, because cellRange divides by this size and measures from the
    // corner of the same box.
    cellSize_ = 2.0 * box_.halfSides / n_;
    // Counts are stored one slot late, so the running sum turns them into start positions. Cells
    // with 2, 0 and 3 triangles give 0, 2, 0, 3 and then 0, 2, 2, 5: cell 2 starts at 2 and ends
    // at 5.
    std::vector<int> counts(static_cast<std::size_t>(n_) * n_ * n_ + 1, 0);
    forEachCell(triangles, [&](std::size_t cell, int) { ++counts[cell + 1]; });
    for (std::size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
    // The copy keeps the start positions, since the second pass advances counts as write cursors.
    offsets_ = counts;
    entries_.resize(static_cast<std::size_t>(offsets_.back()));
    forEachCell(triangles, [&](std::size_t cell, int t) { entries_[counts[cell]++] = t; });
  }

  /// Triangles listed in the cells that the sphere's box overlaps.
  void collect(const Sphere& sphere, std::vector<int>& out) const {
    // Appends without clearing, so the caller empties the vector between queries. The result is a
    // candidate list: a triangle listed in several visited cells appears once per cell, and its
    // distance to the centre is still untested.
    const auto [lo, hi] = cellRange(sphere.center - Vector3d::Constant(sphere.radius),
                                    sphere.center + Vector3d::Constant(sphere.radius));
    for (int i = lo[0]; i <= hi[0]; ++i)
      for (int j = lo[1]; j <= hi[1]; ++j)
        for (int k = lo[2]; k <= hi[2]; ++k) {
          // Must be the same flattening as in forEachCell. With n_ = 256, cell (1, 2, 3) is (1 *
          // 256 + 2) * 256 + 3 = 66051.
          const std::size_t cell = (static_cast<std::size_t>(i) * n_ + j) * n_ + k;
          out.insert(out.end(), entries_.begin() + offsets_[cell], entries_.begin() + offsets_[cell + 1]);
        }
  }

  // Counts listings, not distinct triangles; one that overlaps four cells adds four.
  std::size_t entries() const { return entries_.size(); }

private:
  // Returns the first and last cell on each axis, both inclusive. Clamping puts points beyond the
  // box into the border cells, so the loops stay within the arrays even for a sphere that sticks
  // out of the grid.
  std::pair<Eigen::Array3i, Eigen::Array3i> cellRange(const Vector3d& lo, const Vector3d& hi) const {
    const auto index = [this](const Vector3d& p) {
      Eigen::Array3i c;
      for (int a = 0; a < 3; ++a) {
        c[a] = std::clamp(static_cast<int>((p[a] - box_.bmin[a]) / cellSize_[a]), 0, n_ - 1);
      }
      return c;
    };
    return {index(lo), index(hi)};
  }

  // Calls f(cell, triangleIndex) for the cells that a triangle's bounding box overlaps. Both
  // constructor passes go through here, so they visit identical pairs and the sizes counted first
  // match the entries written later.
  template <class F>
  void forEachCell(const std::vector<FramedTriangle>& triangles, F f) const {
    for (const auto& t : triangles) {
      const auto [lo, hi] = cellRange(t.p0.cwiseMin(t.p1).cwiseMin(t.p2), t.p0.cwiseMax(t.p1).cwiseMax(t.p2));
      for (int i = lo[0]; i <= hi[0]; ++i)
        for (int j = lo[1]; j <= hi[1]; ++j)
          for (int k = lo[2]; k <= hi[2]; ++k) f((static_cast<std::size_t>(i) * n_ + j) * n_ + k, t.triangleIndex);
    }
  }

  BoundingBox box_;
  int n_;
  Vector3d cellSize_;
  // Holds n_^3 + 1 values; the list of cell c is the half-open range from offsets_[c] to
  // offsets_[c + 1] in entries_, empty when the two are equal.
  std::vector<int> offsets_;
  std::vector<int> entries_;
};

template <class Triangle>
void BM_ObjMeshOctreeBuild(benchmark::State& state) {
  const ObjMesh& mesh = millionTriangles();
  for (auto _ : state) {
    // The octree is local to the loop body, so its destruction is timed along with its
    // construction.
    ObjMeshOctree<Triangle> octree(mesh, static_cast<int>(state.range(0)), 10);
    benchmark::DoNotOptimize(octree.getOctree());
  }
  state.counters["triangles"] = mesh.getNumFaces();
}
BENCHMARK_TEMPLATE(BM_ObjMeshOctreeBuild, IndexedTriangle)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ObjMeshOctreeBuild, FramedTriangle)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ObjMeshOctreeBuild, PseudoNormalTriangle)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The records alone, then the records sorted into a tree and into the reference grid.
void BM_FramedRecords(benchmark::State& state) {
  const ObjMesh& mesh = millionTriangles();
  // The temporary vector lives until the end of the full expression, so the pointer is valid
  // during the call; freeing the records is part of the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(framedRecords(mesh).data());
}
BENCHMARK(BM_FramedRecords)->Unit(benchmark::kMillisecond)->Iterations(2);

// Argument: the thread count (0: all).
void BM_OctreeBuildFromRecords(benchmark::State& state) {
  // Made before the loop, so that the timing covers sorting the records into the tree but not
  // deriving them from the mesh.
  const auto records = framedRecords(millionTriangles());
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  // The limit holds while this object lives, which is until the function returns.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  for (auto _ : state) {
    Octree<FramedTriangle> root(10);
    root.build(records, 15);
    benchmark::DoNotOptimize(&root);
  }
}
BENCHMARK(BM_OctreeBuildFromRecords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ReferenceUniformGridBuild(benchmark::State& state) {
  const auto records = framedRecords(millionTriangles());
  for (auto _ : state) {
    // With the argument 256 the grid has 256^3 = 16777216 cells, so clearing and summing the
    // counts is a real share of the build beside placing the triangles.
    UniformGrid grid(records, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(grid.entries());
  }
}
BENCHMARK(BM_ReferenceUniformGridBuild)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);

/// Query spheres centred near the surface, radius in units of 1/1000.
std::vector<Sphere> querySpheres(double radius, int count) {
  // The fixed seed gives the octree, grid and scan benchmarks the same spheres, so their times are
  // for the same queries.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> angle(0, 2 * std::acos(-1.0)), offset(-0.02, 0.02);
  std::vector<Sphere> out;
  for (int q = 0; q < count; ++q) {
    // The tube radius 0.3 and the ring radius 1 below repeat the defaults of torus() and must
    // change with them. The offset puts centres up to 0.02 inside or outside the ideal surface.
    const double a = angle(rng), b = angle(rng), r = 0.3 + offset(rng);
    out.emplace_back(Vector3d((1 + r * std::cos(b)) * std::cos(a), (1 + r * std::cos(b)) * std::sin(a), r * std::sin(b)),
                     radius);
  }
  return out;
}

/// Counts the triangles within the radius among the candidates.
template <class Candidates, class Get>
int withinRadius(const Sphere& sphere, const Candidates& candidates, Get get) {
  int count = 0;
  int feature = 0;
  for (const auto& c : candidates) {
    // Compares squared lengths, which avoids a square root; a triangle exactly at the radius
    // counts.
    count += get(c).squaredDistanceToPoint(sphere.center, feature) <= sphere.radius * sphere.radius;
  }
  return count;
}

void BM_OctreeSphereQuery(benchmark::State& state) {
  // Static, because the library may call this function several times while choosing an iteration
  // count, and again for the other radius; the tree is built once for them all.
  static const ObjMeshOctree<FramedTriangle> octree(millionTriangles(), 15, 10);
  // The argument is in thousandths: 10 gives a radius of 0.01 and 50 gives 0.05.
  const auto spheres = querySpheres(state.range(0) * 1e-3, 1000);
  std::vector<const FramedTriangle*> found;
  std::size_t q = 0;
  long long candidates = 0;
  for (auto _ : state) {
    const Sphere& sphere = spheres[q++ % spheres.size()];
    // Clearing keeps the capacity, so later queries seldom allocate.
    found.clear();
    octree.getOctree()->collectTrianglesInSphere(sphere, found);
    candidates += static_cast<long long>(found.size());
    benchmark::DoNotOptimize(withinRadius(sphere, found, [](const FramedTriangle* t) -> const FramedTriangle& { return *t; }));
  }
  // The library divides the running total by the number of iterations, which reports the mean
  // number of candidates per query.
  state.counters["candidates"] = benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OctreeSphereQuery)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_ReferenceGridSphereQuery(benchmark::State& state) {
  static const auto records = framedRecords(millionTriangles());
  static const UniformGrid grid(records, 256);
  const auto spheres = querySpheres(state.range(0) * 1e-3, 1000);
  std::vector<int> found;
  std::size_t q = 0;
  for (auto _ : state) {
    const Sphere& sphere = spheres[q++ % spheres.size()];
    found.clear();
    grid.collect(sphere, found);
    // The grid stores triangle indices, so the lambda maps them back to records; these are static
    // and need no capture.
    benchmark::DoNotOptimize(withinRadius(sphere, found, [](int t) -> const FramedTriangle& { return records[t]; }));
  }
}
BENCHMARK(BM_ReferenceGridSphereQuery)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_BruteForceSphereQuery(benchmark::State& state) {
  static const auto records = framedRecords(millionTriangles());
  const auto spheres = querySpheres(state.range(0) * 1e-3, 1000);
  std::size_t q = 0;
  for (auto _ : state) {
    const Sphere& sphere = spheres[q++ % spheres.size()];
    // All records are candidates here, so the time is that of about a million distance tests per
    // query, with no index to help.
    benchmark::DoNotOptimize(withinRadius(sphere, records, [](const FramedTriangle& t) -> const FramedTriangle& { return t; }));
  }
}
BENCHMARK(BM_BruteForceSphereQuery)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Tet meshes

/// 55^3 cells of 6 tets: 998250 tets over 175616 vertices.
const TetMesh& millionTets() {
  static const TetMesh mesh = [] {
    Orvane::initializeCore();
    return Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(55));
  }();
  return mesh;
}

/// Argument: the thread count (0: all).
tbb::global_control threadLimit(const benchmark::State& state) {
  // The caller has to keep the returned object in a named variable through its loop; a discarded
  // result would lift the limit at once.
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  return tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
}

void BM_GetBoundaryFaces(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  const auto limit = threadLimit(state);
  std::size_t faces = 0;
  for (auto _ : state) {
    const std::vector<Orvane::TetFace> boundary = Orvane::getBoundaryFaces(mesh);
    faces = boundary.size();
    benchmark::DoNotOptimize(boundary.data());
  }
  state.counters["tets"] = mesh.getNumElements();
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_GetBoundaryFaces)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: every face keyed by its sorted corners in a hash map, then the
// faces seen once.
void BM_ReferenceHashMapFaceCount(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  std::size_t faces = 0;
  for (auto _ : state) {
    std::unordered_map<std::uint64_t, int> count;
    // A tet has four faces and inner ones are shared by two tets, so about two distinct faces per
    // tet are expected; room for three avoids rehashing during the count.
    count.reserve(3 * static_cast<std::size_t>(mesh.getNumElements()));
    for (int e = 0; e < mesh.getNumElements(); ++e) {
      for (const auto& local : Orvane::kTetFaceCorners) {
        std::uint64_t v[3];
        for (int k = 0; k < 3; ++k) v[k] = static_cast<std::uint64_t>(mesh.elementVertexIndex(e, local[k]));
        // Two tets list a shared face in different corner orders; sorting gives both the same key.
        std::sort(v, v + 3);
        // Packs 21 bits per corner, so vertex indices must stay below 2^21 = 2097152; this mesh
        // has 175616. Corners 7, 3, 5 become 3 << 42 | 5 << 21 | 7.
        ++count[(v[0] << 42) | (v[1] << 21) | v[2]];
      }
    }
    faces = 0;
    // A face counted once belongs to a single tet and so lies on the boundary; inner faces are
    // counted twice.
    for (const auto& [key, n] : count) faces += n == 1;
    benchmark::DoNotOptimize(faces);
  }
  state.counters["tets"] = mesh.getNumElements();
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_ReferenceHashMapFaceCount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildStiffnessTopology(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  const auto limit = threadLimit(state);
  for (auto _ : state) {
    Halden::SparseMatrix pattern = Orvane::buildStiffnessTopology(mesh);
    benchmark::DoNotOptimize(pattern.GetColumnIndices().data());
    // Set inside the loop because the pattern exists only there; each pass overwrites the same
    // value.
    state.counters["entries"] = pattern.GetNumEntries();
  }
}
BENCHMARK(BM_BuildStiffnessTopology)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GenerateSurfaceMesh(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  const auto limit = threadLimit(state);
  for (auto _ : state) {
    const std::unique_ptr<ObjMesh> surface = generateSurfaceMesh(mesh, true);
    benchmark::DoNotOptimize(surface.get());
    state.counters["faces"] = surface->getNumFaces();
  }
}
BENCHMARK(BM_GenerateSurfaceMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
