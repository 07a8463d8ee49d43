#include "Halden/stepSystemSolver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/corelog.h"

using Halden::SparseMatrix;

namespace {

bool present(const SparseMatrix* block) {
  return block != nullptr && block->GetNumRows() > 0 && block->GetNumColumns() > 0;
}

// Relative size below which a constraint entry is rounding noise.
constexpr double kNegligibleEntry = 64.0 * std::numeric_limits<double>::epsilon();

// A factorization's operations run as dense blocks at several times the rate
// of a preconditioned iteration's, whose triangular solves and product stream
// the factors and the matrix from memory. On the step system of the 21³-node
// cube grid on 15 threads a factorization took 30 to 65 times as long as one
// substitution with its factors; its operation count over this many per
// entry read gives about 45.
constexpr double kIterationOperationsPerEntry = 10.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

StepSystemSolver::StepSystemSolver() : solver(nullptr, &LagrangeMultiplierSolver::destroy) {}

StepSystemSolver::~StepSystemSolver() = default;

double StepSystemSolver::factorToIterationCost() const {
  if (!solver) return 0.0;
  const LagrangeMultiplierSolver::FactorCosts costs = solver->GetFactorCosts();
  // Forward and back substitution read the factors twice; the product reads
  // the bordered matrix once.
  const double iteration = kIterationOperationsPerEntry * (2.0 * costs.factorEntries + costs.systemEntries);
  return iteration > 0.0 ? costs.factorFlops / iteration : 0.0;
}

int StepSystemSolver::iterationCap() const {
  if (!capFromCosts) return maxIterations;
  const double ratio = factorToIterationCost();
  if (!(ratio > kMaxIterations)) return kMaxIterations;
  return ratio >= kMostIterations ? kMostIterations : static_cast<int>(ratio);
}

void StepSystemSolver::forgetFactors() {
  if (solver) solver->ForgetFactors();
  lastReusedIterations = 0;
}

int StepSystemSolver::factor() {
  const long before = solver->GetNumFactorizations();
  const auto start = std::chrono::steady_clock::now();
  const int status = solver->Factor();
  factorSeconds += secondsSince(start);
  stats.factorizations += solver->GetNumFactorizations() - before;
  return status;
}

StepSystemSolver::Pins StepSystemSolver::findPins(int n, const SparseMatrix* J, const SparseMatrix* G) {
  Pins found;
  if (!present(J)) return found;
  const int m = J->GetNumRows();
  // Rows or columns of G with a non-zero value couple their multiplier to
  // others: those rows are no plain pins.
  std::vector<char> compliant(static_cast<std::size_t>(m), 0);
  if (present(G)) {
    for (int i = 0; i < G->GetNumRows(); ++i) {
      for (int k = G->GetRowOffsets()[static_cast<std::size_t>(i)]; k < G->GetRowOffsets()[static_cast<std::size_t>(i) + 1];
           ++k) {
        if (G->GetValues()[static_cast<std::size_t>(k)] != 0.0) {
          compliant[static_cast<std::size_t>(i)] = 1;
          compliant[static_cast<std::size_t>(G->GetColumnIndices()[static_cast<std::size_t>(k)])] = 1;
        }
      }
    }
  }
  std::vector<int> pinsPerDOF(static_cast<std::size_t>(n), 0);
  std::vector<int> candidateDOF(static_cast<std::size_t>(m), -1);
  std::vector<double> candidateValue(static_cast<std::size_t>(m), 0.0);
  for (int i = 0; i < m; ++i) {
    if (compliant[static_cast<std::size_t>(i)]) continue;
    // Entries at rounding level beside the row's largest (an embedded point
    // that sits on a node has weights like 1e-17 for the tet's other nodes)
    // do not make the row couple several DOFs.
    const int begin = J->GetRowOffsets()[static_cast<std::size_t>(i)];
    const int end = J->GetRowOffsets()[static_cast<std::size_t>(i) + 1];
    double largest = 0.0;
    bool finite = true;
    for (int k = begin; k < end; ++k) {
      const double v = J->GetValues()[static_cast<std::size_t>(k)];
      finite = finite && std::isfinite(v);
      largest = std::max(largest, std::abs(v));
    }
    // A non-finite coefficient stays in the system, whose solver reports it.
    if (!finite) continue;
    const double negligible = kNegligibleEntry * largest;
    int column = -1;
    double value = 0.0;
    int nonZeros = 0;
    for (int k = begin; k < end; ++k) {
      const double v = J->GetValues()[static_cast<std::size_t>(k)];
      if (!(std::abs(v) > negligible)) continue;
      ++nonZeros;
      column = J->GetColumnIndices()[static_cast<std::size_t>(k)];
      value = v;
    }
    if (nonZeros != 1) continue;
    candidateDOF[static_cast<std::size_t>(i)] = column;
    candidateValue[static_cast<std::size_t>(i)] = value;
    ++pinsPerDOF[static_cast<std::size_t>(column)];
  }
  // A DOF pinned twice keeps both rows: fixing it would hide their conflict.
  for (int i = 0; i < m; ++i) {
    const int d = candidateDOF[static_cast<std::size_t>(i)];
    if (d < 0 || pinsPerDOF[static_cast<std::size_t>(d)] != 1) continue;
    found.rows.push_back(i);
    found.dofs.push_back(d);
    found.coefficients.push_back(candidateValue[static_cast<std::size_t>(i)]);
  }
  return found;
}

void StepSystemSolver::reduceConstraints(const SparseMatrix* J, const SparseMatrix* G, bool rebuild) {
  keptRows.clear();
  for (int i = 0, p = 0; i < m; ++i) {
    if (p < static_cast<int>(pins.rows.size()) && pins.rows[static_cast<std::size_t>(p)] == i) {
      ++p;
    } else {
      keptRows.push_back(i);
    }
  }
  if (keptRows.empty()) {
    reducedJ.reset();
    reducedG.reset();
    return;
  }
  if (rebuild || !reducedJ) {
    reducedJ = std::make_unique<SparseMatrix>(*J, SparseMatrix::CopyDataTag{});
    reducedJ->RemoveRows(static_cast<int>(pins.rows.size()), pins.rows.data());
  } else {
    // Same pattern: the kept rows' values in place.
    for (std::size_t r = 0; r < keptRows.size(); ++r) {
      const auto from = static_cast<std::size_t>(J->GetRowOffsets()[static_cast<std::size_t>(keptRows[r])]);
      const auto to = static_cast<std::size_t>(reducedJ->GetRowOffsets()[r]);
      const auto count = static_cast<std::size_t>(reducedJ->GetRowOffsets()[r + 1]) - to;
      std::copy_n(J->GetValues().data() + from, count, reducedJ->GetValues().data() + to);
    }
  }
  if (present(G)) {
    reducedG = std::make_unique<SparseMatrix>(*G, SparseMatrix::CopyDataTag{});
    reducedG->RemoveRowsAndColumns(static_cast<int>(pins.rows.size()), pins.rows.data());
  } else {
    reducedG.reset();
  }
}

int StepSystemSolver::update(const SparseMatrix& A_, const SparseMatrix* J, const SparseMatrix* G,
                             bool patternChanged) {
  factorSeconds = 0.0;
  const int newN = A_.GetNumRows();
  const int newM = present(J) ? J->GetNumRows() : 0;
  ORVANE_CHECK(newM == 0 || J->GetNumColumns() == newN, "The constraint matrix must have {} columns, not {}", newN,
               J->GetNumColumns());
  Pins found = findPins(newN, J, G);
  const bool pinsChanged = !(found == pins);
  const bool sizeChanged = newN != n || newM != m;
  A = &A_;
  n = newN;
  m = newM;
  pins = std::move(found);
  const bool rebuild = !solver || patternChanged || pinsChanged || sizeChanged;
  reduceConstraints(J, G, rebuild);
  stats.pinnedRows = static_cast<int>(pins.rows.size());
  stats.remainingRows = static_cast<int>(keptRows.size());

  if (!solver || pinsChanged || sizeChanged) {
    // The fixed DOFs are given at construction: a new pin set needs a new
    // solver, which inherits the self-tuning settings.
    std::vector<int> dofs = pins.dofs;
    std::sort(dofs.begin(), dofs.end());
    auto fresh = LagrangeMultiplierSolver::create(&A_, reducedJ.get(), reducedG.get(), static_cast<int>(dofs.size()),
                                                  dofs.empty() ? nullptr : dofs.data(), true);
    if (solver) fresh->GetSettings() = solver->GetSettings();
    solver = std::move(fresh);
    fixedDOFs = std::move(dofs);  // the buffer moves with the vector: the solver's pointer stays valid
  } else if (patternChanged) {
    solver->SetSystem(&A_, reducedJ.get(), reducedG.get());
  } else {
    solver->UpdateSystem(&A_, reducedJ.get(), reducedG.get());
  }

  // Factored here when the earlier factors cannot serve, so that the step's
  // timers tell factorization from solving. A solve that needed the whole cap
  // foretells one that exceeds it: factoring now spares that failing attempt.
  const int cap = iterationCap();
  if (cap >= 0 && solver->CanReuseFactors()) {
    if (cap == 0 || lastReusedIterations < cap) return 0;
    ORVANE_LOG(corelog::Verbosity_PERF,
               "Linear solve: refactoring (the last preconditioned solve needed all {} iterations)", cap);
  }
  lastReusedIterations = 0;
  return factor();
}

int StepSystemSolver::solve(const double* rhs, double* y) {
  ORVANE_CHECK(solver != nullptr, "No system to solve: the step solver was never updated");
  const auto size = static_cast<std::size_t>(n);
  const std::size_t kept = keptRows.size();
  const std::size_t numPins = pins.rows.size();
  factorSeconds = 0.0;
  LagrangeMultiplierSolver::ReuseReport report;
  const long before = solver->GetNumFactorizations();
  const auto reducedSolve = [&](double* x, const double* b) {
    const int status = solver->SolveReusingFactors(x, b, iterationCap(), &report);
    stats.factorizations += solver->GetNumFactorizations() - before;
    factorSeconds = report.factorSeconds;
    ++stats.solves;
    stats.preconditionerSolves += report.preconditionerSolves;
    lastReusedIterations = report.reused ? report.iterations : 0;
    if (report.reused) {
      ++stats.reusedSolves;
      stats.preconditionedIterations += report.iterations;
    }
    return status;
  };
  if (numPins == 0) return reducedSolve(y, rhs);

  // The pinned values, and the right-hand side with their columns moved over.
  yPinned.assign(size, 0.0);
  for (std::size_t p = 0; p < numPins; ++p)
    yPinned[static_cast<std::size_t>(pins.dofs[p])] = rhs[size + static_cast<std::size_t>(pins.rows[p])] / pins.coefficients[p];
  reducedRhs.resize(size + kept);
  scratch.resize(std::max(size, kept));
  A->MultiplyVector(yPinned.data(), scratch.data());
  for (std::size_t k = 0; k < size; ++k) reducedRhs[k] = rhs[k] - scratch[k];
  if (kept > 0) {
    reducedJ->MultiplyVector(yPinned.data(), scratch.data());
    for (std::size_t r = 0; r < kept; ++r)
      reducedRhs[size + r] = rhs[size + static_cast<std::size_t>(keptRows[r])] - scratch[r];
  }
  reducedSolution.assign(size + kept, 0.0);
  const int status = reducedSolve(reducedSolution.data(), reducedRhs.data());
  if (status != 0) return status;

  for (std::size_t k = 0; k < size; ++k) y[k] = reducedSolution[k] + yPinned[k];
  for (std::size_t r = 0; r < kept; ++r) y[size + static_cast<std::size_t>(keptRows[r])] = reducedSolution[size + r];
  // A pin's multiplier balances its DOF's row: a μ = f_d − (A y)_d − (J'ᵀ μ')_d.
  scratch.assign(size, 0.0);
  if (kept > 0) reducedJ->MultiplyTransposeVector(reducedSolution.data() + size, scratch.data());
  for (std::size_t p = 0; p < numPins; ++p) {
    const int d = pins.dofs[p];
    double row = 0.0;
    for (int k = A->GetRowOffsets()[static_cast<std::size_t>(d)]; k < A->GetRowOffsets()[static_cast<std::size_t>(d) + 1]; ++k)
      row += A->GetValues()[static_cast<std::size_t>(k)] * y[static_cast<std::size_t>(A->GetColumnIndices()[static_cast<std::size_t>(k)])];
    y[size + static_cast<std::size_t>(pins.rows[p])] =
        (rhs[static_cast<std::size_t>(d)] - row - scratch[static_cast<std::size_t>(d)]) / pins.coefficients[p];
  }
  return 0;
}
