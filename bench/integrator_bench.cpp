// One dynamic step of the implicit integrator on a tetrahedral cube grid of
// linear elastic material (LinearFEMForceModel), its bottom face held by hard
// constraints and gravity as the load: about 53k unknowns (25 cells per
// axis) and 207k (40 cells). The integrator's own timers split each step
// into assembly, factorization and solve (seconds per step, as counters).
// Reference in the same run: the bare Lagrange-multiplier solver refactoring
// and solving the same bordered system, the floor under a step.
// Argument: cells per axis.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "Halden/LagrangeMultiplierSolver.h"
#include "Halden/elementTopology.h"
#include "Halden/integratorSparse.h"
#include "Halden/linearFEMForceModel.h"
#include "Halden/sparseMatrix.h"
#include "Halden/tetMesh.h"
#include "fixtures/TetCubeGrid.h"

namespace {

using Halden::SparseMatrix;

// With these values the first Lamé constant in buildElasticity is 1e5 * 0.45 / (1.45 * 0.1), about
// 310345, and the second is 1e5 / 2.9, about 34483. The ratio must stay below 0.5, where the
// divisor 1 - 2 * kPoisson reaches zero.
constexpr double kYoung = 1e5, kPoisson = 0.45, kDensity = 1000.0, kStep = 1.0 / 24.0;

// Linear elasticity stiffness (3 unknowns per vertex) and consistent mass of the grid.
struct Elasticity {
  std::unique_ptr<SparseMatrix> stiffness;
  std::unique_ptr<SparseMatrix> mass;
};

Elasticity buildElasticity(const Orvane::test::TetCubeGrid& grid) {
  const double lambda = kYoung * kPoisson / ((1 + kPoisson) * (1 - 2 * kPoisson));
  const double mu = kYoung / (2 * (1 + kPoisson));
  // The pattern starts with one entry per pair of vertices sharing a tet and is then widened to 3
  // x 3 blocks. The values must be zero before the loop because the element blocks are added with
  // +=.
  SparseMatrix K = createTetElementTopology(grid.numVertices, static_cast<std::size_t>(grid.numTets()), grid.tets.data());
  K.Expand3x3Blocks();
  K.ResetToZero();
  const auto& offsets = K.GetRowOffsets();
  const auto& columns = K.GetColumnIndices();
  auto& values = K.GetValues();
  const auto position = [&](int v) { return Eigen::Vector3d(grid.positions.data() + 3 * static_cast<std::size_t>(v)); };
  for (int t = 0; t < grid.numTets(); ++t) {
    const int* tet = grid.tets.data() + 4 * static_cast<std::size_t>(t);
    Eigen::Matrix3d edges;
    // The columns are the edges leaving vertex 0, so the rows of the inverse are the gradients of
    // the linear shape functions of vertices 1 to 3. A flat tet would have no inverse.
    for (int k = 0; k < 3; ++k) edges.col(k) = position(tet[k + 1]) - position(tet[0]);
    // The absolute value makes the volume independent of the order of the tet's vertices. Edges
    // along the unit axes give a determinant of 1 and a volume of 1/6.
    const double volume = std::abs(edges.determinant()) / 6.0;
    const Eigen::Matrix3d inverse = edges.inverse();
    std::array<Eigen::Vector3d, 4> g;
    for (int k = 0; k < 3; ++k) g[static_cast<std::size_t>(k) + 1] = inverse.row(k).transpose();
    // The four shape functions sum to one everywhere, so their gradients sum to zero. This also
    // makes a rigid translation produce no elastic force.
    g[0] = -(g[1] + g[2] + g[3]);
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        const Eigen::Vector3d& ga = g[static_cast<std::size_t>(a)];
        const Eigen::Vector3d& gb = g[static_cast<std::size_t>(b)];
        const Eigen::Matrix3d block =
            volume * (lambda * ga * gb.transpose() + mu * gb * ga.transpose() + mu * ga.dot(gb) * Eigen::Matrix3d::Identity());
        for (int i = 0; i < 3; ++i) {
          const int row = 3 * tet[a] + i;
          const int* begin = columns.data() + offsets[static_cast<std::size_t>(row)];
          const int* end = columns.data() + offsets[static_cast<std::size_t>(row) + 1];
          // The search finds the first column of vertex b's block, and the next two entries are
          // its other columns. This needs sorted columns within a row and a pattern that holds the
          // pair (a, b), since the result is used without a check.
          const std::size_t at = static_cast<std::size_t>(std::lower_bound(begin, end, 3 * tet[b]) - columns.data());
          for (int j = 0; j < 3; ++j) values[at + static_cast<std::size_t>(j)] += block(i, j);
        }
      }
    }
  }
  Elasticity out;
  out.stiffness = std::make_unique<SparseMatrix>(std::move(K));
  const TetMesh mesh(grid.numVertices, grid.positions.data(), grid.numTets(), grid.tets.data(), kYoung, kPoisson,
                     kDensity);
  // The assembly hands back a raw pointer, which the unique_ptr below takes over. Problem
  // multiplies this matrix by a vector with three entries per vertex, so it needs as many rows as
  // the stiffness.
  SparseMatrix* mass = nullptr;
  VolumetricMesh::assembleMassMatrix(&mesh, &mass, true);
  out.mass.reset(mass);
  return out;
}

// Member order matters: the grid must exist before buildElasticity reads it, and the integrator
// and model in created are destroyed before the force model and mass matrix they were made from.
struct Problem {
  Orvane::test::TetCubeGrid grid;
  Elasticity elasticity;
  std::unique_ptr<LinearFEMForceModel> forces;
  IntegratorAndModel created;

  explicit Problem(int cells)
      : grid(Orvane::test::makeTetCubeGrid(cells, 1.0 / cells)), elasticity(buildElasticity(grid)) {
    const int n = elasticity.stiffness->GetNumRows();
    forces = std::make_unique<LinearFEMForceModel>(new SparseMatrix(*elasticity.stiffness, SparseMatrix::CopyDataTag{}));
    const SparseMatrix* masses[] = {elasticity.mass.get()};
    ForceModel* models[] = {forces.get()};
    created = createIntegrator(1, &n, kStep, masses, models, 0.1, 0.01, 0, IntegratorOptions{1e-8, 1e-6, 1});
    // Gravity M g; the bottom face (z = 0) held in place.
    std::vector<double> g(static_cast<std::size_t>(n), 0.0), gravity(static_cast<std::size_t>(n));
    // An acceleration is set on the z component of each vertex, and the mass matrix below turns it
    // into nodal forces.
    for (int v = 0; v < grid.numVertices; ++v) g[3 * static_cast<std::size_t>(v) + 2] = -9.81;
    elasticity.mass->MultiplyVector(g.data(), gravity.data());
    created.model->setExternalForces(gravity.data());
    std::vector<int> pinned;
    // This collects the three components of (cells + 1)² vertices: 25 cells give 26 * 26 * 3 =
    // 2028 pinned unknowns.
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i)
        for (int d = 0; d < 3; ++d) pinned.push_back(3 * grid.vertex(i, j, 0) + d);
    const int rows = static_cast<int>(pinned.size());
    Orvane::PrimitiveArray<int> offsets(static_cast<std::uint64_t>(rows) + 1), indices(static_cast<std::uint64_t>(rows));
    // Offset r equals r, so each row holds a single entry: a 1 in the column of one pinned
    // component. With the zero targets below, that component's displacement is held at zero.
    for (int r = 0; r <= rows; ++r) offsets[static_cast<std::size_t>(r)] = r;
    std::copy(pinned.begin(), pinned.end(), indices.begin());
    const SparseMatrix pins(rows, n, std::move(offsets), std::move(indices),
                            Orvane::PrimitiveArray<double>(static_cast<std::uint64_t>(rows), 1.0));
    const std::vector<double> targets(static_cast<std::size_t>(rows), 0.0);
    created.model->setHardConstraints(&pins, nullptr, targets.data());
  }
  IntegratorSparse& integrator() { return *created.integrator; }
};

// Scenes are built on first request and kept for the whole run, so both benchmarks share one per
// size. Whatever state a benchmark leaves in the model is seen by the next caller.
Problem& problem(int cells) {
  static std::map<int, std::unique_ptr<Problem>> problems;
  auto& p = problems[cells];
  if (!p) p = std::make_unique<Problem>(cells);
  return *p;
}

void BM_DynamicStep(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  IntegratorSparse& integrator = p.integrator();
  // The library may call this function several times with different iteration counts, and the
  // scene is shared, so each call starts again from rest. The step after it stays outside the
  // timed loop to keep the pattern analysis out of the averages.
  integrator.resetToRest();
  integrator.doTimestep();  // the first step also analyses the pattern
  double assembly = 0, factorization = 0, solve = 0;
  for (auto _ : state) {
    if (integrator.doTimestep() != 0) state.SkipWithError("step failed");
    assembly += integrator.getAssemblyTime();
    factorization += integrator.getFactorizationTime();
    solve += integrator.getSolveTime();
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["unknowns"] = integrator.getNumSolverDOFs();
  state.counters["assembly_s"] = assembly / steps;
  state.counters["factor_s"] = factorization / steps;
  state.counters["solve_s"] = solve / steps;
  // The share is relative to the three timed phases, not to the whole step: 1 s, 2 s and 1 s give
  // 0.25.
  state.counters["assembly_share"] = assembly / (assembly + factorization + solve);
}

// The same bordered system refactored and solved by the bare solver.
void BM_SolverOnly(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  auto& model = *p.created.model;
  const int n = model.getNumDOFs();
  // One raw pointer serves three calls in turn. Each result must be wrapped in its unique_ptr
  // before the next call overwrites the pointer.
  SparseMatrix* raw = nullptr;
  model.createStiffnessTopology(&raw);
  std::unique_ptr<SparseMatrix> A(raw);
  model.createConstraintMatrix(0, &raw);
  std::unique_ptr<SparseMatrix> J(raw);
  model.createConstraintCompliance(0, &raw);
  std::unique_ptr<SparseMatrix> G(raw);
  std::vector<double> u(static_cast<std::size_t>(n), 0.0);
  // The matrix is evaluated at zero displacement with the factors 1, h and h², the usual weights
  // of mass, damping and stiffness in an implicit Euler step. For h = 1/24 they are 1, 0.0417 and
  // 0.00174. The null arguments leave A as the one output requested.
  model.computeForcesAndMatrices(u.data(), 1.0, kStep, kStep * kStep, nullptr, nullptr, nullptr, nullptr, nullptr, A.get());
  J->ScalarMultiply(kStep);
  // The right-hand side holds the n displacement unknowns plus one multiplier for each row of J.
  std::vector<double> rhs(static_cast<std::size_t>(n + J->GetNumRows()), 1e-3), x(rhs.size());
  auto solver = LagrangeMultiplierSolver::create(A.get(), J.get(), G.get(), 0, nullptr, true);
  // This first solve runs before timing starts, so one-off work on first use stays out of the
  // loop.
  solver->SolveLinearSystem(x.data(), rhs.data());
  for (auto _ : state) {
    // The values are the same in each pass; the call is here for the refactorization it brings
    // about, to match what a step does.
    solver->UpdateSystemValues(A.get(), J.get(), G.get());
    if (solver->SolveLinearSystem(x.data(), rhs.data()) != 0) state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["unknowns"] = static_cast<double>(rhs.size());
}

BENCHMARK(BM_DynamicStep)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolverOnly)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
