// Surface-to-volume transfers, each beside a reference in the same run:
// - harmonic interpolation in penalty mode with the direct solver on cube
//   grids of 41³ (69k) and 67³ (300k) nodes around a sphere: setup beside
//   CHOLMOD's analysis and factorisation of the same matrix, one scalar and
//   one three-component transfer beside CHOLMOD's solves (goal within 1.2x);
// - occupancy of the 384k-tet grid (40³ cells) around a closed sphere of 50k
//   triangles beside another library's tree answering the same closest-point
//   and inside queries on 15 threads (goal within 2x);
// - the fibre direction field of a 100k-vertex capped cylinder beside its
//   fixed-value solve alone.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <igl/cotmatrix.h>

#include "DirectSolverReference.h"
#include "Halden/SparseSolverUtils.h"
#include "Halden/sparseMatrixMapBuilder.h"
#include "Halden/tetLaplacian.h"
#include "Tavrin/FiberDirectionField.h"
#include "Tavrin/HarmonicInterpolation.h"
#include "Tavrin/Occupancy.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/SurfaceCoupling.h"
#include "fixtures/MuscleSurfaces.h"
#include "fixtures/VolumetricMeshes.h"

#ifdef ORVANE_BENCH_WITH_CGAL
#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

using Orvane::HarmonicInterpolation;
using Orvane::test::UpperCsr;

// ---- Harmonic interpolation, penalty mode, direct solver ----

constexpr double kCompliance = 0.1;

// Holds the inputs of the transfer and, for the CHOLMOD reference, the same penalised matrix
// assembled by hand. If the matrix built by HarmonicInterpolation changes, the assembly here has
// to follow, or the two timings no longer compare.
struct HarmonicScene {
  TetMesh tets;
  Orvane::test::TriMesh surface;
  UpperCsr system;  ///< the penalised operator, upper triangle, 1-based

  explicit HarmonicScene(int cells)
      : tets(Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(cells, 1.0 / cells))),
        surface(Orvane::test::sphereGrid(100, 50, 0.35)) {
    // The sphere of radius 0.35 moves to the middle of the unit cube and spans 0.15 to 0.85 on
    // each axis, so it lies well inside the grid.
    for (Eigen::Vector3d& p : surface.positions) p += Eigen::Vector3d(0.5, 0.5, 0.5);
    const Orvane::TriMeshView view = surface.view();
    const int N = tets.getNumVertices();
    // T couples grid nodes with grid nodes and S grid nodes with surface vertices. The system
    // matrix needs T alone; S is filled because the assembly produces both.
    SparseMatrixMapBuilder T(N, N), S(N, view.numVertices());
    Orvane::assembleSurfaceCoupling(tets, view, T, S);
    // The system is the Laplacian plus T divided by the compliance, so a compliance of 0.1 weighs
    // the surface term by 10.
    const Halden::SparseMatrix A(1.0, Orvane::tetLaplacian(tets, false), 1.0 / kCompliance, Halden::SparseMatrix(T));
    system.n = N;
    // Row starts are 1-based, and each row closes with the start of the next. If row 0 has columns
    // 0, 3 and 7, ja receives 1, 4, 8 and ia becomes 1, 4.
    system.ia.push_back(1);
    for (int r = 0; r < N; ++r) {
      for (int k = A.GetRowOffsets()[r]; k < A.GetRowOffsets()[r + 1]; ++k) {
        const int c = A.GetColumnIndices()[k];
        // The matrix is symmetric, so entries left of the diagonal are dropped as mirror images of
        // those kept.
        if (c < r) continue;
        system.ja.push_back(c + 1);
        system.a.push_back(A.GetValues()[k]);
      }
      system.ia.push_back(static_cast<int>(system.ja.size()) + 1);
    }
  }

  // There are two slots: one for 40 cells and one for the first other size requested, which is
  // then returned for every size but 40. The registrations below therefore use just 40 and 66.
  static const HarmonicScene& get(int cells) {
    static std::unique_ptr<HarmonicScene> small, large;
    auto& slot = cells == 40 ? small : large;
    if (!slot) slot = std::make_unique<HarmonicScene>(cells);
    return *slot;
  }

  // The compliance must be the constant used for the scene's matrix, so that the transfer and
  // CHOLMOD factor the same system.
  HarmonicInterpolation::Options options() const {
    HarmonicInterpolation::Options o;
    o.constraintMode = HarmonicInterpolation::ConstraintMode::SurfacePenalty;
    o.compliance = kCompliance;
    o.useDirectSolver = 1;
    return o;
  }
};

void label(benchmark::State& state, const HarmonicScene& scene) {
  state.SetLabel("nodes=" + std::to_string(scene.tets.getNumVertices()) +
                 " surface=" + std::to_string(scene.surface.positions.size()));
}

void BM_HarmonicSetup(benchmark::State& state) {
  const HarmonicScene& scene = HarmonicScene::get(static_cast<int>(state.range(0)));
  label(state, scene);
  for (auto _ : state) {
    // The object is built and destroyed inside the loop, so the time covers both.
    HarmonicInterpolation transfer(scene.surface.view(), scene.tets, scene.options());
    benchmark::DoNotOptimize(&transfer);
  }
}

// Reference: CHOLMOD's analysis and factorisation of the same matrix.
void BM_HarmonicSetupReference(benchmark::State& state) {
  const HarmonicScene& scene = HarmonicScene::get(static_cast<int>(state.range(0)));
  label(state, scene);
  for (auto _ : state) {
    // A new object per pass forces the analysis to be repeated, as the setup it is compared with
    // does.
    Orvane::bench::Cholmod cholmod(scene.system);
    cholmod.analyse();
    if (!cholmod.factor()) state.SkipWithError("not factored");
  }
}

// Argument 1: components (1 scalar, 3 a cage's positions).
void BM_HarmonicTransfer(benchmark::State& state) {
  const HarmonicScene& scene = HarmonicScene::get(static_cast<int>(state.range(0)));
  label(state, scene);
  // Setup happens once, before the loop, so that the transfer alone is timed.
  HarmonicInterpolation transfer(scene.surface.view(), scene.tets, scene.options());
  const int n = static_cast<int>(scene.surface.positions.size()), N = scene.tets.getNumVertices();
  Eigen::Matrix3Xd data = Orvane::pointsView(scene.surface.positions);
  Eigen::Matrix3Xd out(3, N);
  std::vector<double> scalar(static_cast<std::size_t>(n)), scalarOut(static_cast<std::size_t>(N));
  // The scalar data is the x coordinate of the surface vertices, which is also the first row of
  // the three-component data.
  for (int i = 0; i < n; ++i) scalar[static_cast<std::size_t>(i)] = data(0, i);
  for (auto _ : state) {
    if (state.range(1) == 3) {
      transfer.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(out), data);
    } else {
      transfer.interpolate(Orvane::Span<double>(scalarOut), Orvane::Span<const double>(scalar));
    }
    // This makes the compiler treat the output as read, so the transfer's writes cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
}

// Reference: CHOLMOD's solve with the same factors, 1 or 3 right-hand sides.
void BM_HarmonicTransferReference(benchmark::State& state) {
  const HarmonicScene& scene = HarmonicScene::get(static_cast<int>(state.range(0)));
  label(state, scene);
  Orvane::bench::Cholmod cholmod(scene.system);
  cholmod.analyse();
  if (!cholmod.factor()) state.SkipWithError("not factored");
  const auto k = static_cast<std::size_t>(state.range(1));
  // There are k right-hand sides of n ones in a single array; 67³ nodes and k = 3 give 902289
  // values. A triangular solve with given factors does the same work whatever the numbers are.
  std::vector<double> b(static_cast<std::size_t>(scene.system.n) * k, 1.0);
  cholmod.timeSolves(state, b, k);
}

// The argument counts cells, so 40 and 66 give 41 and 67 nodes per axis. Three iterations are
// fixed in place of the library's own choice.
BENCHMARK(BM_HarmonicSetup)->Arg(40)->Arg(66)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HarmonicSetupReference)->Arg(40)->Arg(66)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HarmonicTransfer)
    ->Args({40, 1})->Args({40, 3})->Args({66, 1})->Args({66, 3})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HarmonicTransferReference)
    ->Args({40, 1})->Args({40, 3})->Args({66, 1})->Args({66, 3})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Occupancy ----

struct OccupancyScene {
  // The initializers run in declaration order, and the tree is built from these tets, so they must
  // stay declared ahead of it.
  TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(40, 1.0 / 40));
  Orvane::test::TriMesh surface = [] {
    Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(200, 126, 0.4);  // 50000 triangles
    // The centre is slightly off the grid node at (0.5, 0.5, 0.5), so the sphere does not sit
    // symmetrically on the grid.
    for (Eigen::Vector3d& p : sphere.positions) p += Eigen::Vector3d(0.503, 0.498, 0.5);
    return sphere;
  }();
  std::unique_ptr<Orvane::TetMeshBVTree> tree = Orvane::makeTetMeshBVTree(tets);
  /// The points whose signed distances the occupancy asks for: the corners of
  /// the tets near the surface and the inner grid points of those not decided
  /// by their corners.
  std::vector<Eigen::Vector3d> queries;

  // Repeats the choice of sample points without computing an occupancy, so that the reference can
  // answer the same queries. A corner shared by several touching tets is stored once per tet. The
  // selection here has to stay in step with the one in computeOccupancy.
  OccupancyScene() {
    const Orvane::TriMeshView view = surface.view();
    const Orvane::TriMeshAdjacency adjacency(view);
    const Orvane::TriMeshBVTree triangles(view);
    std::vector<bool> touching;
    tree->markTetsTouchingTriMesh(triangles, touching);
    for (int t = 0; t < tets.getNumElements(); ++t) {
      if (!touching[static_cast<std::size_t>(t)]) continue;
      Eigen::Matrix<double, 3, 4> x;
      Eigen::Vector4d d;
      // The hint carries the result of one corner to the next, which lies close by, and starts
      // afresh for each tet. The infinite bound means the search is not cut off by distance.
      int hint = 0;
      for (int k = 0; k < 4; ++k) {
        x.col(k) = Eigen::Map<const Eigen::Vector3d>(tets.getVertices() + 3 * tets.getVertexIndices(t)[k]);
        const auto r = triangles.closestPoint(adjacency, x.col(k), hint, std::numeric_limits<double>::infinity());
        hint = r.hint;
        // Distances are negative inside the surface, the same sign convention the reference uses.
        d[k] = r.inside ? -r.distance : r.distance;
        queries.push_back(x.col(k));
      }
      // The radius is the largest distance from the centroid to a corner, so a ball of this size
      // around the centroid contains the tet.
      const double radius = (x.colwise() - x.rowwise().mean()).colwise().norm().maxCoeff();
      // Every point of the tet lies within radius of some corner, so if all corners are farther
      // than that from the surface, it cannot cross the tet. No two points of the tet are more
      // than 2 * radius apart, so one corner at that distance also rules out a crossing. With
      // radius 0.02, distances 0.01, 0.03, 0.03, 0.03 go on to sampling; changing one to 0.04
      // skips the tet.
      if ((d.array().abs() > radius).all() || (d.array().abs() >= 2 * radius).any()) continue;
      // The weights are quarters summing to one, which gives 35 points. The condition leaves out
      // the four corners, already stored above, so 31 remain. For example, i = 1, k = 1, l = 0
      // weighs the corners 0.25, 0.25, 0 and 0.5.
      for (int i = 0; i <= 4; ++i)
        for (int k = 0; i + k <= 4; ++k)
          for (int l = 0; i + k + l <= 4; ++l)
            if (i != 4 && k != 4 && l != 4 && i + k + l != 0)
              queries.push_back((i * x.col(0) + k * x.col(1) + l * x.col(2) + (4 - i - k - l) * x.col(3)) / 4);
    }
  }

  static const OccupancyScene& get() {
    // The scene is built on the first call, which both benchmarks make before their timed loops.
    static const OccupancyScene scene;
    return scene;
  }
};

void BM_Occupancy(benchmark::State& state) {
  const OccupancyScene& scene = OccupancyScene::get();
  // The thread limit lasts as long as this object lives, so it must stay in scope for the whole
  // loop. The scene is fetched before the limit applies.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The tree over the tets is passed in ready-made, while the surface comes as a bare view, so
    // search structures over the surface count towards the time.
    std::vector<float> occupancy = Orvane::computeOccupancy(scene.tets, scene.surface.view(), *scene.tree);
    benchmark::DoNotOptimize(occupancy.data());
  }
  state.SetLabel("tets=" + std::to_string(scene.tets.getNumElements()) +
                 " queries=" + std::to_string(scene.queries.size()));
}
BENCHMARK(BM_Occupancy)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_BENCH_WITH_CGAL
namespace reference {
using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
}  // namespace reference

// Reference: the other library's tree and inside test built over the same
// surface, then the same points' closest points and sides, in parallel.
void BM_OccupancyQueriesReference(benchmark::State& state) {
  const OccupancyScene& scene = OccupancyScene::get();
  reference::Mesh mesh;
  std::vector<reference::Mesh::Vertex_index> vertices;
  // The returned handles are kept in the order of the positions, so the triangle indices can look
  // them up directly.
  for (const Eigen::Vector3d& p : scene.surface.positions) vertices.push_back(mesh.add_vertex({p[0], p[1], p[2]}));
  for (const Eigen::Vector3i& t : scene.surface.triangles) {
    mesh.add_face(vertices[static_cast<std::size_t>(t[0])], vertices[static_cast<std::size_t>(t[1])],
                  vertices[static_cast<std::size_t>(t[2])]);
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  const int n = static_cast<int>(scene.queries.size());
  std::vector<double> distances(scene.queries.size());
  for (auto _ : state) {
    // The tree is built inside the loop because computeOccupancy also starts from the bare surface
    // in each pass.
    reference::Tree tree(faces(mesh).first, faces(mesh).second, mesh);
    tree.build();
    tree.accelerate_distance_queries();
    const CGAL::Side_of_triangle_mesh<reference::Mesh, reference::Kernel> side(mesh);
    // Both trees are completed on their first query, before the threads start.
    const reference::Kernel::Point_3 origin(0.5, 0.5, 0.5);
    // The result also serves as the starting hint for each block of queries below.
    const auto first = tree.closest_point_and_primitive(origin);
    benchmark::DoNotOptimize(side(origin));
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 64), [&](const tbb::blocked_range<int>& range) {
      // Each block has its own copy of the hint, so threads share nothing they write. Consecutive
      // queries mostly come from the same tet, which makes the previous answer a good starting
      // bound for the next.
      auto previous = first;
      for (int i = range.begin(); i != range.end(); ++i) {
        const Eigen::Vector3d& q = scene.queries[static_cast<std::size_t>(i)];
        const reference::Kernel::Point_3 p(q[0], q[1], q[2]);
        previous = tree.closest_point_and_primitive(p, previous);
        const double distance = std::sqrt(CGAL::squared_distance(p, previous.first));
        // Each index writes its own slot, so no locking is needed. A point exactly on the surface
        // does not count as inside and keeps the positive sign.
        distances[static_cast<std::size_t>(i)] = side(p) == CGAL::ON_BOUNDED_SIDE ? -distance : distance;
      }
    });
  }
  benchmark::DoNotOptimize(distances.data());
  state.SetLabel("queries=" + std::to_string(n));
}
BENCHMARK(BM_OccupancyQueriesReference)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Fibre direction field ----

const Orvane::test::MuscleSurface& muscle() {
  // 400 by 250 gives the 100k vertices; the surface is built once and shared by both direction
  // benchmarks.
  static const Orvane::test::MuscleSurface surface = Orvane::test::cappedCylinder(400, 250, 1.0, 4.0);
  return surface;
}

void BM_DirectionField(benchmark::State& state) {
  const Orvane::test::MuscleSurface& s = muscle();
  const Orvane::TriMeshView view = s.mesh.view();
  Eigen::Matrix3Xf directions(3, view.numVertices());
  for (auto _ : state) {
    Orvane::computeFiberDirectionField("muscle", view, s.head, s.tail, directions);
    benchmark::ClobberMemory();
  }
  state.SetLabel("vertices=" + std::to_string(view.numVertices()));
}
BENCHMARK(BM_DirectionField)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the fixed-value solve of the same Laplacian alone.
void BM_DirectionFieldSolveReference(benchmark::State& state) {
  const Orvane::test::MuscleSurface& s = muscle();
  const Orvane::TriMeshView view = s.mesh.view();
  Eigen::SparseMatrix<double> cotangent;
  // libigl expects one point or triangle per row, while the view stores one per column, hence the
  // transposes.
  igl::cotmatrix(view.positions.transpose(), view.triangles.transpose(), cotangent);
  // libigl's cotangent matrix is negative semidefinite; the sign is flipped to give a positive
  // semidefinite one. Fixing the vertices below removes its constant null space.
  cotangent = -cotangent;
  const Halden::SparseMatrix A{Halden::SparseMatrix::EigenRowMajor(cotangent)};
  std::vector<int> fixed(s.head);
  fixed.insert(fixed.end(), s.tail.begin(), s.tail.end());
  // Values must follow the order of fixed, head first and then tail. The resize keeps the zeros
  // and appends ones, so two head and three tail vertices give 0, 0, 1, 1, 1.
  std::vector<double> values(s.head.size(), 0.0);
  values.resize(fixed.size(), 1.0);
  // The zero right-hand side makes the solution a harmonic field running from 0 at the head to 1
  // at the tail.
  std::vector<double> x(static_cast<std::size_t>(view.numVertices())), zero(x.size(), 0.0);
  for (auto _ : state) {
    solveWithFixedDOFs(x.data(), &A, zero.data(), static_cast<int>(fixed.size()), fixed.data(), values.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DirectionFieldSolveReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
