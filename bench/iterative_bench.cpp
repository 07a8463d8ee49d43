// Iterative solves and constraint assembly:
// - conjugate gradients with the block-Jacobi preconditioner on the Dirichlet
//   Laplacian of a tetrahedral cube grid (99 cells per axis: 1M vertices,
//   0.94M unknowns), 1 and 3 right-hand sides, on 1 and 15 threads, beside
//   Eigen's ConjugateGradient with its incomplete Cholesky and its diagonal
//   preconditioners on the same matrix, stopped at the same relative residual
//   ‖b − A x‖ / ‖b‖ that ours reached (counters: iterations, residual);
// - one preconditioner application and one matrix product with 1 and 3
//   columns, the parts of an iteration;
// - the soft-constraint set: Finalize and the tangent stiffness for 1e5
//   records on 1 and 15 threads, beside Eigen's triplet assembly of the same
//   blocks.
// Arguments: right-hand sides, then threads where they apply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#include <tbb/global_control.h>

#include "Halden/ApproximateBlockJacobi.h"
#include "Halden/CGSolver.h"
#include "Halden/softConstraints.h"
#include "Halden/sparseMatrix.h"
#include "fixtures/GridLaplacian.h"
#include "fixtures/TetCubeGrid.h"

namespace {

using Halden::SparseMatrix;
using EigenRowMajor = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using Vector = std::vector<double>;

constexpr int kCells = 99;
constexpr double kTolerance = 1e-6;  // the engine's solver setting
constexpr int kMaxIterations = 10000;

double boundaryValue(const Eigen::Vector3d& p, int j) {
  switch (j) {
    case 0: return p.x() * p.x() - 0.5 * p.y() + std::sin(3.0 * p.z());
    case 1: return std::cos(4.0 * p.x()) * p.y();
    default: return p.squaredNorm();
  }
}

struct LaplaceProblem {
  Orvane::test::GridLaplacian grid = Orvane::test::makeGridLaplacian(kCells);
  std::unique_ptr<Orvane::ApproximateBlockJacobi> preconditioner;
  Vector B;                 ///< n x 3, row by row
  Eigen::MatrixXd eigenB;   ///< the same columns
  double reached[4] = {};   ///< ours: the largest relative residual, per right-hand side count
  EigenRowMajor eigenA;

  LaplaceProblem() {
    const int n = grid.size();
    B.resize(3 * static_cast<std::size_t>(n));
    eigenB.resize(n, 3);
    for (int j = 0; j < 3; ++j) {
      const Vector b = grid.rightHandSide([j](const Eigen::Vector3d& p) { return boundaryValue(p, j); });
      for (int i = 0; i < n; ++i) B[3 * static_cast<std::size_t>(i) + j] = eigenB(i, j) = b[static_cast<std::size_t>(i)];
    }
    preconditioner = std::make_unique<Orvane::ApproximateBlockJacobi>(&grid.interior, grid.points, 0);
    const SparseMatrix& A = grid.interior;
    eigenA = Eigen::Map<const EigenRowMajor>(n, n, A.GetNumEntries(), A.GetRowOffsets().data(),
                                             A.GetColumnIndices().data(), A.GetValues().data());
  }
  /// The first k columns, row by row.
  Vector columns(int k) const {
    Vector out(static_cast<std::size_t>(grid.size()) * k);
    for (int i = 0; i < grid.size(); ++i) {
      for (int j = 0; j < k; ++j) out[static_cast<std::size_t>(i) * k + j] = B[3 * static_cast<std::size_t>(i) + j];
    }
    return out;
  }
  /// The largest ‖b_j − A x_j‖ / ‖b_j‖ over the k columns of X (row by row).
  double residual(const Vector& X, int k) const {
    const int n = grid.size();
    Vector AX(X.size());
    grid.interior.MultiplyVectors(k, X.data(), AX.data());
    double worst = 0;
    for (int j = 0; j < k; ++j) {
      double r2 = 0, b2 = 0;
      for (int i = 0; i < n; ++i) {
        const double b = B[3 * static_cast<std::size_t>(i) + j];
        const double r = b - AX[static_cast<std::size_t>(i) * k + j];
        r2 += r * r;
        b2 += b * b;
      }
      worst = std::max(worst, std::sqrt(r2 / b2));
    }
    return worst;
  }
};

LaplaceProblem& laplace() {
  static LaplaceProblem problem;
  return problem;
}

/// The loops PreconditionedCGSolver runs (one right-hand side: the single
/// loop; several: the block loop), called directly for their iteration counts.
int solveOurs(LaplaceProblem& p, int k, Vector& X) {
  const Vector rhs = p.columns(k);
  std::fill(X.begin(), X.end(), 0.0);
  if (k == 1) {
    CGSolver loop(&p.grid.interior);
    return loop.SolvePreconditioned(*p.preconditioner, X.data(), rhs.data(), kTolerance, kMaxIterations, 0);
  }
  return Orvane::blockConjugateGradient(p.grid.interior, *p.preconditioner, k, X.data(), rhs.data(), kTolerance,
                                        kMaxIterations, 0);
}

void BM_BlockJacobiSetup(benchmark::State& state) {
  LaplaceProblem& p = laplace();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Orvane::ApproximateBlockJacobi preconditioner(&p.grid.interior, p.grid.points, 0);
    benchmark::DoNotOptimize(preconditioner.GetNumBlocks());
  }
  state.counters["unknowns"] = p.grid.size();
  state.counters["blocks"] = p.preconditioner->GetNumBlocks();
}

/// op(k, out, in) on the first k right-hand sides, timed.
template <typename Operation>
void runOnColumns(benchmark::State& state, const Operation& op) {
  LaplaceProblem& p = laplace();
  const int k = static_cast<int>(state.range(0));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  const Vector in = p.columns(k);
  Vector out(in.size());
  for (auto _ : state) {
    op(p, k, out.data(), in.data());
    benchmark::ClobberMemory();
  }
}

/// One application of the preconditioner to k columns, and the product with
/// k columns: what one iteration of the block loop costs beyond its vector
/// updates and dot products.
void BM_BlockJacobiApply(benchmark::State& state) {
  runOnColumns(state, [](LaplaceProblem& p, int k, double* out, const double* in) {
    p.preconditioner->SolveLinearSystemMultipleRHS(k, out, in);
  });
}

void BM_MultiplyVectors(benchmark::State& state) {
  runOnColumns(state, [](LaplaceProblem& p, int k, double* out, const double* in) {
    p.grid.interior.MultiplyVectors(k, in, out);
  });
}

void BM_PreconditionedCG(benchmark::State& state) {
  LaplaceProblem& p = laplace();
  const int k = static_cast<int>(state.range(0));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  Vector X(static_cast<std::size_t>(p.grid.size()) * k);
  int iterations = 0;
  for (auto _ : state) {
    iterations = solveOurs(p, k, X);
    benchmark::ClobberMemory();
  }
  p.reached[k] = p.residual(X, k);
  state.counters["iterations"] = iterations;
  state.counters["residual"] = p.reached[k];
}

/// Eigen's conjugate gradients to the relative residual ours reached.
template <typename Preconditioner>
void runEigen(benchmark::State& state) {
  LaplaceProblem& p = laplace();
  const int k = static_cast<int>(state.range(0));
  if (p.reached[k] == 0) {
    Vector X(static_cast<std::size_t>(p.grid.size()) * k);
    solveOurs(p, k, X);
    p.reached[k] = p.residual(X, k);
  }
  Eigen::ConjugateGradient<EigenRowMajor, Eigen::Lower | Eigen::Upper, Preconditioner> cg;
  cg.setMaxIterations(kMaxIterations);
  cg.setTolerance(p.reached[k]);
  cg.compute(p.eigenA);
  Eigen::MatrixXd X(p.grid.size(), k);
  int iterations = 0;
  for (auto _ : state) {
    iterations = 0;
    for (int j = 0; j < k; ++j) {
      X.col(j) = cg.solve(p.eigenB.col(j));
      iterations = std::max(iterations, static_cast<int>(cg.iterations()));
    }
    benchmark::ClobberMemory();
  }
  Vector ours(X.size());
  for (int i = 0; i < X.rows(); ++i) {
    for (int j = 0; j < k; ++j) ours[static_cast<std::size_t>(i) * k + j] = X(i, j);
  }
  state.counters["iterations"] = iterations;
  state.counters["residual"] = p.residual(ours, k);
}

void BM_EigenCG_IncompleteCholesky(benchmark::State& state) { runEigen<Eigen::IncompleteCholesky<double>>(state); }
void BM_EigenCG_Diagonal(benchmark::State& state) { runEigen<Eigen::DiagonalPreconditioner<double>>(state); }

void BM_EigenIncompleteCholeskySetup(benchmark::State& state) {
  LaplaceProblem& p = laplace();
  for (auto _ : state) {
    Eigen::IncompleteCholesky<double> factor(p.eigenA);
    benchmark::DoNotOptimize(factor.info());
  }
}

// ---- Soft constraints ----

/// Two coinciding tetrahedral grids of 30 cells per axis (29791 vertices
/// each) and 1e5 records on random tetrahedra: one-object records on a face or
/// a whole tetrahedron, two-object records joining a tetrahedron of one grid
/// to the same one of the other, as attachments join touching bodies.
struct SoftProblem {
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(30, 1.0 / 30);
  std::vector<int> counts;
  Vector X;
  std::unique_ptr<SoftConstraints> set;
  std::unique_ptr<SparseMatrix> K;
  Vector u;

  SoftProblem() {
    const int dofs = 3 * grid.numVertices;
    counts = {dofs, dofs};
    X = grid.positions;
    X.insert(X.end(), grid.positions.begin(), grid.positions.end());
    u.assign(X.size(), 0.01);
    set = std::make_unique<SoftConstraints>(2, counts.data(), X);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> tet(0, grid.numTets() - 1), kind(0, 9);
    std::uniform_real_distribution<double> real(0.1, 1.0);
    const Eigen::Vector3d normal = Eigen::Vector3d(1, 2, 3).normalized();
    for (int i = 0; i < 100000; ++i) {
      const int* a = grid.tets.data() + 4 * tet(rng);
      const int* b = a;
      const double w[4] = {real(rng), real(rng), real(rng), real(rng)};
      const Eigen::Vector3d target(real(rng), real(rng), real(rng));
      const double ks = 1e3 * real(rng);
      switch (kind(rng)) {
        case 0: set->addFixedWeightedPositionsAndVelocity<4>(0, a, w, target, target, ks); break;
        case 1: set->addFixedWeightedPositionsAndVelocity<3>(1, a, w, target, target, ks); break;
        case 2: set->addFixedWeightedTangentAndVelocity<4>(1, a, w, target, target, normal, ks); break;
        case 3: set->addFixedWeightedTangentAndVelocity<3>(0, a, w, target, target, normal, ks); break;
        case 4: set->addFixedWeightedPosition<8>(0, a, w, 1, b, w, ks); break;
        case 5: set->addFixedWeightedPosition<7>(0, a, w, 1, b, w, ks); break;
        case 6: set->addFixedWeightedPosition<6>(1, a, w, 0, b, w, target, ks); break;
        case 7: set->addFixedWeightedTangent<8>(0, a, w, 1, b, w, normal, -0.01, ks); break;
        case 8: set->addFixedWeightedTangent<7>(1, a, w, 0, b, w, normal, -0.01, ks); break;
        default: set->addFixedWeightedTangent<6>(0, a, w, 1, b, w, normal, -0.01, ks); break;
      }
    }
    set->Finalize();
    K = set->CopyStiffnessMatrix();
  }
};

SoftProblem& soft() {
  static SoftProblem problem;
  return problem;
}

void BM_SoftFinalizeAndStiffness(benchmark::State& state) {
  SoftProblem& p = soft();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    p.set->Finalize();
    p.set->GetTangentStiffnessMatrix(p.u.data(), *p.K);
    benchmark::ClobberMemory();
  }
  state.counters["records"] = static_cast<double>(p.set->GetConstraints().size());
  state.counters["entries"] = p.K->GetNumEntries();
}

void BM_SoftFinalize(benchmark::State& state) {
  SoftProblem& p = soft();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    p.set->Finalize();
    benchmark::ClobberMemory();
  }
}

void BM_SoftTangentStiffness(benchmark::State& state) {
  SoftProblem& p = soft();
  p.set->Finalize();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    p.set->GetTangentStiffnessMatrix(p.u.data(), *p.K);
    benchmark::ClobberMemory();
  }
}

/// Reference: the same 3 x 3 blocks as triplets, assembled by Eigen (serial).
void BM_SoftEigenTriplets(benchmark::State& state) {
  SoftProblem& p = soft();
  p.set->Finalize();
  const int n = static_cast<int>(p.X.size());
  std::vector<Eigen::Triplet<double>> triplets;
  Vector local(24), stiffness(24 * 24);
  for (auto _ : state) {
    triplets.clear();
    for (const auto* record : p.set->GetConstraints()) {
      const int k = record->GetNumVertices();
      const int* g = record->GetVertexIndices();
      for (int j = 0; j < k; ++j) {
        for (int c = 0; c < 3; ++c) local[static_cast<std::size_t>(3 * j + c)] = p.u[static_cast<std::size_t>(3 * g[j] + c)];
      }
      record->ComputeStiffness(local.data(), stiffness.data(), p.u.data());
      for (int b = 0; b < 3 * k; ++b) {
        for (int a = 0; a < 3 * k; ++a) {
          triplets.emplace_back(3 * g[a / 3] + a % 3, 3 * g[b / 3] + b % 3, stiffness[static_cast<std::size_t>(a + 3 * k * b)]);
        }
      }
    }
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> K(n, n);
    K.setFromTriplets(triplets.begin(), triplets.end());
    benchmark::DoNotOptimize(K.nonZeros());
  }
}

}  // namespace

BENCHMARK(BM_BlockJacobiSetup)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlockJacobiApply)->ArgsProduct({{1, 3}, {1, 15}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiplyVectors)->ArgsProduct({{1, 3}, {1, 15}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreconditionedCG)->ArgsProduct({{1, 3}, {1, 15}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EigenCG_IncompleteCholesky)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EigenCG_Diagonal)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EigenIncompleteCholeskySetup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SoftFinalizeAndStiffness)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftFinalize)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftTangentStiffness)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftEigenTriplets)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
