#include "Halden/LagrangeMultiplierSolver.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Halden/insertRows.h"
#include "Halden/parallelLoops.h"
#include "Halden/sparseMatrix.h"

using Halden::SparseMatrix;

namespace {

bool present(const SparseMatrix* block) {
  return block != nullptr && block->GetNumRows() > 0 && block->GetNumColumns() > 0;
}

// Sub-matrix ids of the blocks that UpdateSystem writes into the system.
constexpr int kJTransposeId = 0;
constexpr int kComplianceId = 1;

// Earlier solutions a preconditioned solve may start from.
constexpr int kHistory = 2;

unsigned int raiseThreshold(unsigned int threshold) {
  return threshold > (UINT_MAX - 1) / 3 ? UINT_MAX : 3 * threshold + 1;
}

}  // namespace

// ---- Settings ----

LagrangeMultiplierSolver::Settings::Settings() : threadCount(std::thread::hardware_concurrency()) {}

bool LagrangeMultiplierSolver::Settings::prepare(int /*n*/, int m) {
  // Without constraints the system is A alone, which needs no matching; the
  // first preparation (lastConstraintCount -1) counts as a change too.
  if (lastConstraintCount != 0 && m == 0) wantScalingAndMatching = false;
  lastConstraintCount = m;
  return !(options.vbsrPercentage != 0 && factorizationCount > 10);
}

PardisoSolver::Options LagrangeMultiplierSolver::Settings::pardisoOptions() const {
  PardisoSolver::Options next{-2, 3, 0, 0, wantScalingAndMatching, 0};
  // The block format pays off for patterns that change about every step (the
  // solver being replaced was factored at most once) on enough threads.
  if (!wantScalingAndMatching && threadCount > 4 && factorizationCount < 2) next.vbsrPercentage = 90;
  return next;
}

void LagrangeMultiplierSolver::Settings::adopt(const PardisoSolver::Options& newOptions) {
  factorizationCount = 0;
  options = newOptions;
  scalingStreak = options.scalingAndMatching ? scalingStreak + 1 : 0;
}

bool LagrangeMultiplierSolver::Settings::assessFactorization(const PardisoSolver::FactorInfo& info) {
  const int previous = factorizationCount++;
  if (options.scalingAndMatching) {
    if (previous == 0) ++scalingStreak;
    if (static_cast<unsigned int>(scalingStreak) >= scalingThreshold) {
      if (info.perturbedPivots == 0) {
        wantScalingAndMatching = false;
      } else {
        scalingThreshold = raiseThreshold(scalingThreshold);
      }
    }
    return true;
  }
  scalingStreak = 0;
  if (info.errorCode != 0 || info.perturbedPivots != 0) {
    wantScalingAndMatching = true;
    scalingThreshold = raiseThreshold(scalingThreshold);
    return false;
  }
  if (previous == 0) scalingThreshold /= 2;
  return true;
}

// ---- The solver ----

struct LagrangeMultiplierSolver::Impl {
  bool factored = false;
  bool keepForUpdates = false;
  int n = 0;
  int m = 0;
  int numFixedDOFs = 0;
  const int* fixedDOFs = nullptr;
  std::unique_ptr<SparseMatrix> system;
  std::unique_ptr<PardisoSolver> solver;
  std::vector<double> solution;
  std::vector<double> rightHandSide;
  std::unique_ptr<SparseMatrix> reducedA;
  std::unique_ptr<SparseMatrix> reducedJ;
  std::unique_ptr<SparseMatrix> reducedJT;
  bool hasCompliance = false;
  Settings settings;
  // Reuse of earlier factors: they exist and succeeded, the constraint rows
  // (J and C values) are those they were computed with.
  bool factorsUsable = false;
  bool constraintsChanged = false;
  double directResidual = -1.0;  // relative residual of the last direct solve
  long factorizations = 0;
  std::vector<double> residual, direction, product, preconditioned, constraintValues;
  // The solutions since the last factorization, newest first, and their
  // products with the current matrix: a preconditioned solve of a system
  // without constraint rows starts from their best combination.
  std::vector<double> history[kHistory], historyProducts[kHistory];
  int historyCount = 0;
  int preconditionerSolves = 0;  // of the last preconditioned solve

  void rememberSolution(const double* x);
  // x = the combination of the remembered solutions closest to the solution
  // in the energy norm (the matrix is positive definite without constraint
  // rows), and residual = b − K x; false when none helps.
  bool startFromHistory(double* x, const double* b);

  int order() const { return n - numFixedDOFs + m; }
  // ||b − K x|| / ||b|| on the factored system; 0 for b = 0.
  double relativeResidual(const double* b, const double* x);
  // Conjugate gradients on the system preconditioned by the current factors;
  // false (x undefined) when it does not reach the target in maxIterations.
  bool preconditionedSolve(double* x, const double* b, int maxIterations, int& iterations, const char*& why);
};

namespace {

// Plain loops: the sums must not depend on the thread count.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

double dot(const std::vector<double>& a, const double* b, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double norm2(const double* v, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

// The direct solve's residual varies with the right-hand side by a small
// factor; the iteration stops within this much of the last one measured.
constexpr double kResidualSlack = 2.0;

}  // namespace

void LagrangeMultiplierSolver::Impl::rememberSolution(const double* x) {
  const auto size = static_cast<std::size_t>(order());
  std::rotate(history, history + kHistory - 1, history + kHistory);
  history[0].assign(x, x + size);
  historyCount = std::min(historyCount + 1, kHistory);
}

bool LagrangeMultiplierSolver::Impl::startFromHistory(double* x, const double* b) {
  const auto size = static_cast<std::size_t>(order());
  if (m != 0 || historyCount == 0) return false;
  // The Gram matrix G = Hᵀ K H of the remembered solutions H and Hᵀ b.
  double G[kHistory][kHistory] = {}, g[kHistory] = {};
  for (int i = 0; i < historyCount; ++i) {
    historyProducts[i].resize(size);
    system->MultiplyVector(history[i].data(), historyProducts[i].data());
    g[i] = dot(history[i], b, size);
    for (int j = 0; j <= i; ++j) G[i][j] = G[j][i] = 0.5 * (dot(history[i], historyProducts[j].data(), size) +
                                                           dot(history[j], historyProducts[i].data(), size));
  }
  // Cholesky of G, keeping the newest solutions while it stays well posed.
  int count = historyCount;
  double R[kHistory][kHistory] = {};
  for (int k = 0; k < count; ++k) {
    double d = G[k][k];
    for (int l = 0; l < k; ++l) d -= R[k][l] * R[k][l];
    // A solution (nearly) in the span of the newer ones adds nothing.
    if (!(d > 1e-12 * G[k][k])) {
      count = k;
      break;
    }
    R[k][k] = std::sqrt(d);
    for (int i = k + 1; i < count; ++i) {
      double e = G[i][k];
      for (int l = 0; l < k; ++l) e -= R[i][l] * R[k][l];
      R[i][k] = e / R[k][k];
    }
  }
  if (count == 0) return false;
  double c[kHistory] = {};
  for (int i = 0; i < count; ++i) {
    double e = g[i];
    for (int l = 0; l < i; ++l) e -= R[i][l] * c[l];
    c[i] = e / R[i][i];
  }
  for (int i = count - 1; i >= 0; --i) {
    double e = c[i];
    for (int l = i + 1; l < count; ++l) e -= R[l][i] * c[l];
    c[i] = e / R[i][i];
  }
  for (std::size_t k = 0; k < size; ++k) {
    double xk = 0.0, kx = 0.0;
    for (int i = 0; i < count; ++i) {
      xk += c[i] * history[i][k];
      kx += c[i] * historyProducts[i][k];
    }
    x[k] = xk;
    residual[k] = b[k] - kx;
  }
  return std::isfinite(norm2(residual.data(), size));
}

double LagrangeMultiplierSolver::Impl::relativeResidual(const double* b, const double* x) {
  const auto size = static_cast<std::size_t>(order());
  residual.resize(size);
  system->MultiplyVector(x, residual.data());
  for (std::size_t i = 0; i < size; ++i) residual[i] = b[i] - residual[i];
  const double bNorm = norm2(b, size);
  return bNorm > 0.0 ? norm2(residual.data(), size) / bNorm : 0.0;
}

bool LagrangeMultiplierSolver::Impl::preconditionedSolve(double* x, const double* b, int maxIterations,
                                                         int& iterations, const char*& why) {
  const auto size = static_cast<std::size_t>(order());
  iterations = 0;
  preconditionerSolves = 0;
  why = "";
  const double bNorm = norm2(b, size);
  if (!std::isfinite(bNorm) || directResidual < 0.0) {
    why = "no measured accuracy";
    return false;
  }
  if (bNorm == 0.0) {
    std::fill(x, x + size, 0.0);
    return true;
  }
  const double tolerance = std::max(kResidualSlack * directResidual, 4.0 * std::numeric_limits<double>::epsilon()) * bNorm;
  residual.resize(size);
  direction.assign(size, 0.0);
  product.resize(size);
  preconditioned.resize(size);
  const auto computeResidual = [&] {
    system->MultiplyVector(x, residual.data());
    for (std::size_t i = 0; i < size; ++i) residual[i] = b[i] - residual[i];
    return norm2(residual.data(), size);
  };
  // Without constraint rows a single-precision copy of the factors serves:
  // half the memory traffic of a solve, and the stop rule stays the direct
  // solve's residual. Constraint rows need the exact factors (below).
  const auto precondition = [&](double* z, const double* r) {
    return m == 0 ? solver->PreconditionLinearSystem(z, r) : solver->SolveLinearSystem(z, r);
  };
  double rNorm = 0.0;
  if (startFromHistory(x, b)) {
    rNorm = norm2(residual.data(), size);
    if (rNorm <= tolerance) rNorm = computeResidual();
  } else {
    // The earlier factors solve the constraint rows exactly: every later
    // residual keeps them and every direction lies on them.
    ++preconditionerSolves;
    if (precondition(x, b) != 0) {
      why = "preconditioner failed";
      return false;
    }
    rNorm = computeResidual();
  }
  double rzOld = 0.0;
  while (true) {
    if (!std::isfinite(rNorm)) {
      why = "non-finite iterate";
      return false;
    }
    if (rNorm <= tolerance) return true;
    if (iterations >= maxIterations) {
      why = "iteration cap";
      return false;
    }
    ++iterations;
    ++preconditionerSolves;
    if (precondition(preconditioned.data(), residual.data()) != 0) {
      why = "preconditioner failed";
      return false;
    }
    const double rz = dot(residual, preconditioned);
    if (!(rz > 0.0)) {
      why = "not positive definite";
      return false;
    }
    const double beta = rzOld > 0.0 ? rz / rzOld : 0.0;
    rzOld = rz;
    for (std::size_t i = 0; i < size; ++i) direction[i] = preconditioned[i] + beta * direction[i];
    system->MultiplyVector(direction.data(), product.data());
    const double curvature = dot(direction, product);
    if (!(curvature > 0.0)) {
      why = "not positive definite";
      return false;
    }
    const double alpha = rz / curvature;
    for (std::size_t i = 0; i < size; ++i) {
      x[i] += alpha * direction[i];
      residual[i] -= alpha * product[i];
    }
    rNorm = norm2(residual.data(), size);
    // The recurrence drifts from the true residual; only the true one ends it.
    if (rNorm <= tolerance) rNorm = computeResidual();
  }
}

LagrangeMultiplierSolver::LagrangeMultiplierSolver(const SparseMatrix* A, const SparseMatrix* J,
                                                   const SparseMatrix* C, int numFixedDOFs, const int* fixedDOFs,
                                                   bool keepForUpdates)
    : impl(std::make_unique<Impl>()) {
  ORVANE_CHECK(numFixedDOFs >= 0, "Cannot fix {} DOFs", numFixedDOFs);
  ORVANE_CHECK(numFixedDOFs == 0 || fixedDOFs != nullptr, "No list of the {} fixed DOFs", numFixedDOFs);
  for (int j = 1; j < numFixedDOFs; ++j)
    ORVANE_CHECK(fixedDOFs[j] > fixedDOFs[j - 1], "Fixed DOFs must be strictly ascending; {} follows {}",
                 fixedDOFs[j], fixedDOFs[j - 1]);
  impl->keepForUpdates = keepForUpdates;
  impl->numFixedDOFs = numFixedDOFs;
  impl->fixedDOFs = numFixedDOFs > 0 ? fixedDOFs : nullptr;
  SetSystem(A, J, C);
}

LagrangeMultiplierSolver::~LagrangeMultiplierSolver() = default;

LagrangeMultiplierSolver::UniquePtr LagrangeMultiplierSolver::create(const SparseMatrix* A, const SparseMatrix* J,
                                                                     const SparseMatrix* C, int numFixedDOFs,
                                                                     const int* fixedDOFs, bool keepForUpdates) {
  return UniquePtr(new LagrangeMultiplierSolver(A, J, C, numFixedDOFs, fixedDOFs, keepForUpdates), &destroy);
}

void LagrangeMultiplierSolver::destroy(LagrangeMultiplierSolver* solver) { delete solver; }

LagrangeMultiplierSolver::Settings& LagrangeMultiplierSolver::GetSettings() { return impl->settings; }
const LagrangeMultiplierSolver::Settings& LagrangeMultiplierSolver::GetSettings() const { return impl->settings; }

void LagrangeMultiplierSolver::SetSystem(const SparseMatrix* A, const SparseMatrix* J, const SparseMatrix* C) {
  Impl& s = *impl;
  ORVANE_CHECK(A != nullptr, "The Lagrange-multiplier solver needs a system matrix");
  const int n = A->GetNumRows();
  ORVANE_CHECK(A->GetNumColumns() == n, "The system matrix must be square, not {}x{}", n, A->GetNumColumns());
  const bool hasJ = present(J);
  const bool hasC = present(C);
  ORVANE_CHECK(!hasC || hasJ, "A compliance block needs a constraint matrix");
  const int m = hasJ ? J->GetNumRows() : 0;
  ORVANE_CHECK(!hasJ || J->GetNumColumns() == n, "The constraint matrix must have {} columns, not {}", n,
               J->GetNumColumns());
  ORVANE_CHECK(!hasC || (C->GetNumRows() == m && C->GetNumColumns() == m),
               "The compliance block must be {}x{}, not {}x{}", m, m, C->GetNumRows(), C->GetNumColumns());
  const int k = s.numFixedDOFs;
  ORVANE_CHECK(k == 0 || (s.fixedDOFs[0] >= 0 && s.fixedDOFs[k - 1] < n),
               "Fixed DOFs must lie within 0..{}; the list runs from {} to {}", n - 1, k == 0 ? 0 : s.fixedDOFs[0],
               k == 0 ? 0 : s.fixedDOFs[k - 1]);

  // Everything is built aside first, so that a refused system leaves the
  // previous one in place.
  std::unique_ptr<SparseMatrix> system;
  if (hasC) {
    system = std::make_unique<SparseMatrix>(Halden::createSaddlePointMatrix(*A, *J, *C));
  } else if (hasJ) {
    // Stored zeros give every multiplier row its diagonal entry, which the
    // symmetric solver input needs.
    system = std::make_unique<SparseMatrix>(Halden::createSaddlePointMatrix(*A, *J, SparseMatrix(0.0, m)));
  } else {
    system = std::make_unique<SparseMatrix>(*A, SparseMatrix::CopyDataTag{});
  }
  system->RemoveRowsAndColumns(k, s.fixedDOFs);

  std::unique_ptr<SparseMatrix> reducedA, reducedJ, reducedJT;
  if (s.keepForUpdates) {
    reducedA = std::make_unique<SparseMatrix>(*A, SparseMatrix::CopyDataTag{});
    reducedA->RemoveRowsAndColumns(k, s.fixedDOFs);
    reducedA->BuildSuperMatrixIndices(k, s.fixedDOFs, *A);
    if (hasJ) {
      reducedJ = std::make_unique<SparseMatrix>(*J, SparseMatrix::CopyDataTag{});
      reducedJ->RemoveColumns(k, s.fixedDOFs);
      reducedJ->BuildSuperMatrixIndices(0, nullptr, k, s.fixedDOFs, *J);
      reducedJ->BuildTransposeIndices();
      reducedJT = reducedJ->CreateTranspose();
      system->BuildSubMatrixIndices(*reducedJT, kJTransposeId, 0, n - k);
    }
    if (hasC) system->BuildSubMatrixIndices(*C, kComplianceId, n - k, n - k);
  }

  s.solver.reset();
  s.factored = false;
  s.factorsUsable = false;
  s.constraintsChanged = false;
  s.n = n;
  s.m = m;
  s.system = std::move(system);
  s.reducedA = std::move(reducedA);
  s.reducedJ = std::move(reducedJ);
  s.reducedJT = std::move(reducedJT);
  s.hasCompliance = hasC;
  s.solution.assign(static_cast<std::size_t>(s.order()), 0.0);
  s.rightHandSide.assign(static_cast<std::size_t>(s.order()), 0.0);
  s.historyCount = 0;
}

void LagrangeMultiplierSolver::UpdateSystem(const SparseMatrix* A, const SparseMatrix* J, const SparseMatrix* C) {
  Impl& s = *impl;
  ORVANE_CHECK(s.keepForUpdates, "UpdateSystem needs a Lagrange-multiplier solver built to keep its updates");
  const bool hasA = A != nullptr;
  const bool hasJ = present(J);
  const bool hasC = present(C);
  // All blocks are checked before any value moves, so that a refused update
  // leaves the system as it was.
  if (hasA) {
    const auto indices = s.reducedA->GetSuperMatrixIndices();
    ORVANE_CHECK(A->GetNumRows() == s.n && A->GetNumColumns() == s.n && A->GetNumEntries() == indices->superNumEntries,
                 "The system matrix update is {}x{} with {} entries; the system was set up with {}x{} and {}",
                 A->GetNumRows(), A->GetNumColumns(), A->GetNumEntries(), s.n, s.n, indices->superNumEntries);
  }
  if (hasJ) {
    ORVANE_CHECK(s.reducedJ != nullptr, "The constraint matrix update is {}x{}; the system was set up without one",
                 J->GetNumRows(), J->GetNumColumns());
    const auto indices = s.reducedJ->GetSuperMatrixIndices();
    ORVANE_CHECK(J->GetNumRows() == s.m && J->GetNumColumns() == s.n && J->GetNumEntries() == indices->superNumEntries,
                 "The constraint matrix update is {}x{} with {} entries; the system was set up with {}x{} and {}",
                 J->GetNumRows(), J->GetNumColumns(), J->GetNumEntries(), s.m, s.n, indices->superNumEntries);
  }
  if (hasC) {
    ORVANE_CHECK(s.hasCompliance, "The compliance block update is {}x{}; the system was set up without one",
                 C->GetNumRows(), C->GetNumColumns());
    const auto indices = s.system->GetSubMatrixIndices(kComplianceId);
    ORVANE_CHECK(C->GetNumRows() == s.m && C->GetNumColumns() == s.m && C->GetNumEntries() == indices->subNumEntries,
                 "The compliance block update is {}x{} with {} entries; the system was set up with {}x{} and {}",
                 C->GetNumRows(), C->GetNumColumns(), C->GetNumEntries(), s.m, s.m, indices->subNumEntries);
  }

  SparseMatrix& system = *s.system;
  // Rows of the system begin with their A (or J) entries: those columns lie
  // below n - k, before the Jᵀ and C columns.
  const auto copyRowsInto = [&system](const SparseMatrix& block, int firstRow) {
    Halden::forEachIndex(block.GetNumRows(), [&](int i) {
      const int begin = block.GetRowOffsets()[static_cast<std::size_t>(i)];
      const int end = block.GetRowOffsets()[static_cast<std::size_t>(i) + 1];
      std::copy(block.GetValues().data() + begin, block.GetValues().data() + end,
                system.GetValues().data() + system.GetRowOffsets()[static_cast<std::size_t>(firstRow + i)]);
    });
  };
  const int free = s.n - s.numFixedDOFs;
  // The constraint rows of the system hold J's and C's values: earlier
  // factors serve as a preconditioner only while those stay.
  const auto constraintBegin = static_cast<std::size_t>(system.GetRowOffsets()[static_cast<std::size_t>(free)]);
  const auto constraintEnd = static_cast<std::size_t>(system.GetNumEntries());
  if (hasJ || hasC)
    s.constraintValues.assign(system.GetValues().data() + constraintBegin, system.GetValues().data() + constraintEnd);
  if (hasA) {
    s.reducedA->AssignSuperMatrix(*A);
    copyRowsInto(*s.reducedA, 0);
  }
  if (hasJ) {
    s.reducedJ->AssignSuperMatrix(*J);
    copyRowsInto(*s.reducedJ, free);
    s.reducedJT->AssignTransposedValues(*s.reducedJ);
    system.AssignSubMatrix(*s.reducedJT, kJTransposeId);
  }
  if (hasC) system.AssignSubMatrix(*C, kComplianceId);
  if ((hasJ || hasC) && !std::equal(s.constraintValues.begin(), s.constraintValues.end(),
                                    system.GetValues().data() + constraintBegin))
    s.constraintsChanged = true;
  s.factored = false;
}

PardisoSolver::FactorInfo LagrangeMultiplierSolver::FactorSystem(PardisoSolver& solver, const SparseMatrix& system) {
  return solver.FactorMatrixWithInfo(&system);
}

int LagrangeMultiplierSolver::Factor() {
  Impl& s = *impl;
  // Every unknown fixed and no constraints: nothing to factor.
  if (s.order() == 0) return 0;
  // A failed assessment rebuilds the solver with scaling and matching, whose
  // assessment always passes: at most two rounds.
  for (int round = 0;; ++round) {
    if (s.solver && s.factored) return 0;
    const bool keepSolver = s.settings.prepare(s.n, s.m);
    if (!s.solver || !keepSolver) {
      s.solver.reset();
      s.factorsUsable = false;
      const PardisoSolver::Options options = s.settings.pardisoOptions();
      s.solver = std::make_unique<PardisoSolver>(s.system.get(), options);
      s.settings.adopt(options);
      s.factored = false;
    }
    const PardisoSolver::FactorInfo info = FactorSystem(*s.solver, *s.system);
    ++s.factorizations;
    s.historyCount = 0;
    s.constraintsChanged = false;
    s.factorsUsable = info.errorCode == 0;
    const bool good = s.settings.assessFactorization(info);
    s.factored = true;
    if (!good && round == 0) {
      s.solver.reset();
      continue;
    }
    if (info.errorCode != 0) {
      corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
          << "Linear solver failed with error code " << info.errorCode << '\n';
      // Solving with failed factors would report success on garbage; the next
      // call factors again.
      s.factored = false;
      return info.errorCode;
    }
    return 0;
  }
}

bool LagrangeMultiplierSolver::CanReuseFactors() const {
  const Impl& s = *impl;
  return s.solver && !s.factored && s.factorsUsable && !s.constraintsChanged && s.directResidual >= 0.0;
}

void LagrangeMultiplierSolver::ForgetFactors() { impl->factorsUsable = false; }

long LagrangeMultiplierSolver::GetNumFactorizations() const { return impl->factorizations; }

LagrangeMultiplierSolver::FactorCosts LagrangeMultiplierSolver::GetFactorCosts() const {
  const Impl& s = *impl;
  FactorCosts costs;
  if (!s.solver) return costs;
  const int* iparm = s.solver->GetIparm();
  costs.factorFlops = 1e6 * std::max(iparm[18], 0);
  costs.factorEntries = std::max(iparm[17], 0);
  costs.systemEntries = s.system ? s.system->GetNumEntries() : 0.0;
  return costs;
}

int LagrangeMultiplierSolver::SolveReusingFactors(double* x, const double* rhs, int maxIterations,
                                                  ReuseReport* report) {
  Impl& s = *impl;
  ORVANE_CHECK(x != nullptr && rhs != nullptr, "No right-hand side or no room for the solution given");
  ReuseReport local;
  ReuseReport& out = report ? *report : local;
  out = ReuseReport{};
  const int full = s.n + s.m;
  RemoveRows(full, s.rightHandSide.data(), rhs, s.numFixedDOFs, s.fixedDOFs, 0);
  if (s.order() == 0) {
    InsertRows(full, s.solution.data(), x, s.numFixedDOFs, s.fixedDOFs, 0);
    return 0;
  }
  if (CanReuseFactors()) {
    const char* why = "";
    const bool solved =
        s.preconditionedSolve(s.solution.data(), s.rightHandSide.data(), maxIterations, out.iterations, why);
    out.preconditionerSolves = s.preconditionerSolves;
    if (solved) {
      out.reused = true;
      s.rememberSolution(s.solution.data());
      ORVANE_LOG(corelog::Verbosity_PERF, "Linear solve: earlier factors, {} preconditioned iterations",
                 out.iterations);
      InsertRows(full, s.solution.data(), x, s.numFixedDOFs, s.fixedDOFs, 0);
      return 0;
    }
    ORVANE_LOG(corelog::Verbosity_PERF, "Linear solve: refactoring after {} preconditioned iterations ({})",
               out.iterations, why);
  } else if (!s.factored) {
    ORVANE_LOG(corelog::Verbosity_PERF, "Linear solve: refactoring (new pattern, constraint rows or factors)");
  }
  if (!s.factored) {
    const auto start = std::chrono::steady_clock::now();
    const int factorError = Factor();
    out.factored = true;
    out.factorSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (factorError != 0) return factorError;
  }
  const int result = s.solver->SolveLinearSystem(s.solution.data(), s.rightHandSide.data());
  if (result == 0) {
    s.directResidual = s.relativeResidual(s.rightHandSide.data(), s.solution.data());
    s.rememberSolution(s.solution.data());
  }
  InsertRows(full, s.solution.data(), x, s.numFixedDOFs, s.fixedDOFs, 0);
  return result;
}

int LagrangeMultiplierSolver::SolveLinearSystem(double* x, const double* rhs) {
  Impl& s = *impl;
  ORVANE_CHECK(x != nullptr && rhs != nullptr, "No right-hand side or no room for the solution given");
  const int factorError = Factor();
  if (factorError != 0) return factorError;
  const int full = s.n + s.m;
  RemoveRows(full, s.rightHandSide.data(), rhs, s.numFixedDOFs, s.fixedDOFs, 0);
  const int result = s.order() == 0 ? 0 : s.solver->SolveLinearSystem(s.solution.data(), s.rightHandSide.data());
  InsertRows(full, s.solution.data(), x, s.numFixedDOFs, s.fixedDOFs, 0);
  return result;
}
