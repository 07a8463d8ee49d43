// Delaunay tetrahedralisation and the quality tetrahedral mesher.
//
// Delaunay: build of random points and of grid points (every cell's corners
// on one sphere) in the three precision modes, beside another library's 3-D
// Delaunay triangulation of the same points (when installed). Quality mesher:
// spheres and tori of about 2k and 20k triangles at radius-edge bounds 2.0 and
// 1.5, beside the tetgen program run on the same surface (when installed).
// Counters: tetrahedra, Steiner points, smallest dihedral angle (degrees).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "Halden/delaunayMesher.h"
#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Halden/tetMesher.h"
#include "fixtures/PolygonMeshes.h"

#ifdef ORVANE_BENCH_WITH_CGAL
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#endif

namespace {

using Eigen::Vector3d;

// Times two meshing tasks and reports the size and quality of what they produce. The point-set
// builder and the surface builder each keep their results in a static cache, so competing
// benchmarks of a task get identical input and its construction stays outside the timed loops.
// Each benchmark keeps the last iteration's result and turns it into counters once the loop has
// ended. The external program gets its surface through files in a temporary directory, and its
// output is read back into the same arrays that the in-process mesher fills, so one angle routine
// measures both.
std::vector<Vector3d> randomPoints(int n) {
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Vector3d> points(static_cast<std::size_t>(n));
  for (auto& p : points) p = Vector3d(uniform(rng), uniform(rng), uniform(rng));
  return points;
}

/// The points of a side x side x side grid, in a shuffled order.
std::vector<Vector3d> gridPoints(int side) {
  std::vector<Vector3d> points;
  for (int k = 0; k < side; ++k)
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) points.emplace_back(i, j, k);
  // The fixed seed gives the same order on each run with a given standard library, which keeps
  // timings comparable between runs.
  std::shuffle(points.begin(), points.end(), std::mt19937_64(7));
  return points;
}

// Kind 0 takes the size literally; other kinds round its cube root to a grid side. For 100000 the
// root is 46.4, the side 46 and the set 97336 points, which is why the benchmarks report the real
// count. Rounding also protects exact cubes from a root that lands just below the integer.
// References into a std::map survive later insertions, so callers may hold the result.
const std::vector<Vector3d>& pointSet(int kind, int size) {
  static std::map<std::pair<int, int>, std::vector<Vector3d>> cache;
  auto& points = cache[{kind, size}];
  if (points.empty()) points = kind == 0 ? randomPoints(size) : gridPoints(static_cast<int>(std::lround(std::cbrt(size))));
  return points;
}

// Arguments: point-set kind (0 random, 1 grid), point count, precision mode.
void BM_DelaunayBuild(benchmark::State& state) {
  const auto& points = pointSet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t finite = 0;
  for (auto _ : state) {
    DelaunayMesher mesher;
    if (!mesher.build(points, 1e-9, static_cast<int>(state.range(2)))) state.SkipWithError("build failed");
    // Restarted for each iteration, since the count would otherwise add up over them.
    finite = 0;
    // Virtual balls are left out so that the number compares with the finite cells of the
    // reference. The count has to happen here, while the mesher that supplies the balls is alive.
    for (const auto* b : mesher.getBalls()) finite += b->isVirtual() ? 0 : 1;
    benchmark::DoNotOptimize(finite);
  }
  state.counters["points"] = static_cast<double>(points.size());
  state.counters["tets"] = static_cast<double>(finite);
}
// Twelve cases: two point sets, two sizes and three modes. A fixed single iteration stops the
// library from repeating long builds to collect more time.
BENCHMARK(BM_DelaunayBuild)
    ->ArgNames({"grid", "n", "mode"})
    ->ArgsProduct({{0, 1}, {100000, 1000000}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

#ifdef ORVANE_BENCH_WITH_CGAL
void BM_DelaunayReference(benchmark::State& state) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Triangulation = CGAL::Delaunay_triangulation_3<Kernel>;
  const auto& source = pointSet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // Converted before the loop, so copying into the kernel's point type is not charged to the
  // reference.
  std::vector<Kernel::Point_3> points;
  for (const auto& p : source) points.emplace_back(p[0], p[1], p[2]);
  std::size_t cells = 0;
  for (auto _ : state) {
    Triangulation t(points.begin(), points.end());
    // Finite cells exclude those that touch the triangulation's infinite vertex.
    cells = t.number_of_finite_cells();
    benchmark::DoNotOptimize(cells);
  }
  state.counters["points"] = static_cast<double>(points.size());
  state.counters["tets"] = static_cast<double>(cells);
}
BENCHMARK(BM_DelaunayReference)
    ->ArgNames({"grid", "n"})
    ->ArgsProduct({{0, 1}, {100000, 1000000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif

// ---------------------------------------------------------------- quality mesher

/// 0: sphere of 1280 triangles, 1: sphere of 20480, 2: torus of 2000, 3: torus of 20000.
const ObjMesh& surface(int which) {
  static std::map<int, ObjMesh> cache;
  auto it = cache.find(which);
  if (it == cache.end()) {
    // The counts follow from the parameters: 20 x 4^3 = 1280 and 20 x 4^5 = 20480 for the spheres,
    // 2 x 40 x 25 = 2000 and 2 x 200 x 50 = 20000 for the tori. An index above 2 also selects the
    // large torus.
    ObjMesh mesh = which == 0   ? Orvane::test::closedIcosphere(3)
                   : which == 1 ? Orvane::test::closedIcosphere(5)
                   : which == 2 ? Orvane::test::closedTorus(40, 25, 1.0, 0.4, 0.37, 0.05)
                                : Orvane::test::closedTorus(200, 50, 1.0, 0.4, 0.37, 0.05);
    it = cache.emplace(which, std::move(mesh)).first;
  }
  return it->second;
}

/// The smallest dihedral angle of the tetrahedra, in degrees.
double smallestDihedral(const std::vector<Vector3d>& x, const std::vector<std::array<int, 4>>& tets) {
  double smallest = 180.0;
  for (const auto& t : tets) {
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        // The two corners off the edge, one on each adjoining face: edge (0, 2) leaves 1 and 3.
        int others[2], n = 0;
        for (int k = 0; k < 4; ++k) {
          if (k != i && k != j) others[n++] = k;
        }
        const Vector3d axis = (x[t[j]] - x[t[i]]).normalized();
        Vector3d u = x[t[others[0]]] - x[t[i]], w = x[t[others[1]]] - x[t[i]];
        // Removing the part along the edge leaves vectors perpendicular to it, and the angle
        // between those is the dihedral angle.
        u -= u.dot(axis) * axis;
        w -= w.dot(axis) * axis;
        // Rounding can push the dot product just past 1, where acos gives NaN. The comparison in
        // std::min would then keep the old value, and a nearly flat tetrahedron would go
        // unnoticed.
        const double c = std::clamp(u.normalized().dot(w.normalized()), -1.0, 1.0);
        smallest = std::min(smallest, std::acos(c) * 180.0 / std::acos(-1.0));
      }
    }
  }
  return smallest;
}

// Arguments: surface, bound x 10, smallest dihedral angle (degrees, 0: that phase off).
void BM_TetMesher(benchmark::State& state) {
  const ObjMesh& input = surface(static_cast<int>(state.range(0)));
  // Benchmark arguments are integers, so the bound travels as tenths: 15 means 1.5.
  const double bound = state.range(1) / 10.0;
  const double dihedral = static_cast<double>(state.range(2));
  std::unique_ptr<TetMesh> mesh;
  int steiner = 0;
  for (auto _ : state) {
    TetMesher mesher;
    // The unique_ptr takes ownership of the returned mesh and frees that of the previous
    // iteration.
    mesh.reset(mesher.compute(input, bound, 1.0 / 8, dihedral, -1, -1.0, nullptr));
    steiner = mesher.getSteinerCount();
  }
  if (mesh == nullptr) {
    state.SkipWithError("no mesh");
    return;
  }
  std::vector<Vector3d> x;
  for (int i = 0; i < mesh->getNumVertices(); ++i) x.push_back(mesh->getVertex(i));
  std::vector<std::array<int, 4>> tets;
  for (int e = 0; e < mesh->getNumElements(); ++e) {
    tets.push_back({mesh->elementVertexIndex(e, 0), mesh->elementVertexIndex(e, 1), mesh->elementVertexIndex(e, 2),
                    mesh->elementVertexIndex(e, 3)});
  }
  state.counters["triangles"] = input.getNumFaces();
  state.counters["steiner"] = steiner;
  state.counters["tets"] = static_cast<double>(tets.size());
  state.counters["minDihedral"] = smallestDihedral(x, tets);
}
BENCHMARK(BM_TetMesher)
    ->ArgNames({"surface", "bound10", "dihedral"})
    ->ArgsProduct({{0, 1, 2, 3}, {20, 15}, {0, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

/// The tetgen program on the same surface (-p: conform to the surface; -q:
/// radius-edge bound), when installed. Timed as a whole program run,
/// reading and writing its files included.
void BM_TetMesherReferenceProgram(benchmark::State& state) {
  if (std::system("command -v tetgen > /dev/null 2>&1") != 0) {
    state.SkipWithError("tetgen is not installed");
    return;
  }
  const ObjMesh& input = surface(static_cast<int>(state.range(0)));
  const double bound = state.range(1) / 10.0;
  // A writable array, because mkdtemp replaces the X characters in place.
  char directory[] = "/tmp/orvane-meshing-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string base = std::string(directory) + "/surface";
  {
    // The enclosing block closes the stream, so the file is flushed before the program reads it.
    std::ofstream off(base + ".off");
    // Seventeen significant digits let a double survive the trip through text unchanged.
    off.precision(17);
    off << "OFF\n" << input.getNumVertices() << " " << input.getNumFaces() << " 0\n";
    for (const auto& p : input.vertexPositions) off << p[0] << " " << p[1] << " " << p[2] << "\n";
    // The header announces the face count of the whole mesh, so the surfaces must keep all their
    // faces in group 0.
    for (const auto& f : input.groups[0].faces) {
      off << "3 " << f.vertices[0].positionIndex << " " << f.vertices[1].positionIndex << " "
          << f.vertices[2].positionIndex << "\n";
    }
  }
  std::ostringstream command;
  command << "tetgen -pQq" << bound << " " << base << ".off > /dev/null 2>&1";
  for (auto _ : state) {
    // The work happens in a child process, so elapsed time is the figure to read; this process's
    // CPU time does not include it.
    if (std::system(command.str().c_str()) != 0) state.SkipWithError("tetgen failed");
  }
  std::vector<Vector3d> x;
  std::vector<std::array<int, 4>> tets;
  {
    std::ifstream node(base + ".1.node");
    int n = 0, dim = 0, attributes = 0, markers = 0;
    node >> n >> dim >> attributes >> markers;
    // The numbering may start at 0 or 1, so the first vertex read sets the offset. With a start of
    // 1, corner 5 becomes x[4].
    int firstIndex = 0;
    for (int i = 0; i < n; ++i) {
      int index = 0;
      Vector3d p;
      node >> index >> p[0] >> p[1] >> p[2];
      if (i == 0) firstIndex = index;
      // Steps over the trailing columns, so the next read begins at the next vertex.
      for (int a = 0; a < attributes + markers; ++a) {
        double ignored = 0;
        node >> ignored;
      }
      x.push_back(p);
    }
    std::ifstream ele(base + ".1.ele");
    int m = 0, corners = 0, regions = 0;
    ele >> m >> corners >> regions;
    for (int e = 0; e < m; ++e) {
      int index = 0;
      std::array<int, 4> t;
      ele >> index >> t[0] >> t[1] >> t[2] >> t[3];
      for (int& v : t) v -= firstIndex;
      // Skips extra nodes and region values after the four corners; with 4 corners and 1 region
      // value, one number is dropped.
      for (int a = 4; a < corners + regions; ++a) {
        double ignored = 0;
        ele >> ignored;
      }
      tets.push_back(t);
    }
  }
  std::system((std::string("rm -rf ") + directory).c_str());
  state.counters["triangles"] = input.getNumFaces();
  state.counters["steiner"] = static_cast<double>(x.size()) - input.getNumVertices();
  state.counters["tets"] = static_cast<double>(tets.size());
  // Without tetrahedra the angle routine would return 180, which would read as a perfect result.
  state.counters["minDihedral"] = tets.empty() ? 0.0 : smallestDihedral(x, tets);
}
BENCHMARK(BM_TetMesherReferenceProgram)
    ->ArgNames({"surface", "bound10"})
    ->ArgsProduct({{0, 1, 2, 3}, {20, 15}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// Expands to main, which runs the benchmarks registered during static initialisation, so a program
// can contain it only once.
BENCHMARK_MAIN();
