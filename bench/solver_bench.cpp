// The direct solvers of the engine on the elasticity systems of a tetrahedral
// cube grid and on their saddle-point forms (bench/DirectSolverReference.h):
// analysis, factorization and solve through PardisoSolver (types 2 and -2)
// and through LagrangeMultiplierSolver, beside CHOLMOD (elasticity) and MUMPS
// (saddle points, without and with matching) called directly on the same
// matrices, with each factorization's GFLOP/s beside the DGEMM rate of the
// same run. The Lagrange-multiplier solver factors the bordered system that
// it builds from A and J, which equals the saddle-point matrix handed to the
// references.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DirectSolverReference.h"
#include "Halden/LagrangeMultiplierSolver.h"
#include "Halden/PardisoSolver.h"
#include "Halden/sparseMatrix.h"

namespace {

using namespace Orvane::bench;
using Halden::SparseMatrix;

/// The whole symmetric matrix of a 1-based upper triangle, 0-based: row r
/// holds the mirrored entries of the rows above it, then its own.
SparseMatrix fullMatrix(const UpperCsr& m) {
  const std::size_t n = static_cast<std::size_t>(m.n);
  Orvane::PrimitiveArray<int> offsets(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
      const std::size_t j = static_cast<std::size_t>(m.ja[static_cast<std::size_t>(k)] - 1);
      ++offsets[i + 1];
      if (j != i) ++offsets[j + 1];
    }
  }
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  const std::size_t entries = static_cast<std::size_t>(offsets[n]);
  Orvane::PrimitiveArray<int> columns(entries);
  Orvane::PrimitiveArray<double> values(entries);
  std::vector<int> cursor(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(n));
  // Rows in ascending order: each row receives its mirrored entries in
  // ascending column order before its own upper entries.
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
      const std::size_t j = static_cast<std::size_t>(m.ja[static_cast<std::size_t>(k)] - 1);
      const double v = m.a[static_cast<std::size_t>(k)];
      const std::size_t own = static_cast<std::size_t>(cursor[i]++);
      columns[own] = static_cast<int>(j);
      values[own] = v;
      if (j != i) {
        const std::size_t mirrored = static_cast<std::size_t>(cursor[j]++);
        columns[mirrored] = static_cast<int>(i);
        values[mirrored] = v;
      }
    }
  }
  return SparseMatrix(m.n, m.n, std::move(offsets), std::move(columns), std::move(values));
}

/// The constraint rows J (m x n) of a saddle-point upper triangle whose first
/// n rows are A: the entries of those rows right of column n are Jᵀ.
SparseMatrix constraintRows(const UpperCsr& saddle, int n) {
  Orvane::PrimitiveArray<int> offsets(static_cast<std::size_t>(n) + 1, 0);
  std::vector<int> columns;
  std::vector<double> values;
  for (int i = 0; i < n; ++i) {
    for (int k = saddle.ia[i] - 1; k < saddle.ia[i + 1] - 1; ++k) {
      const int column = saddle.ja[static_cast<std::size_t>(k)] - 1;
      if (column < n) continue;
      columns.push_back(column - n);
      values.push_back(saddle.a[static_cast<std::size_t>(k)]);
    }
    offsets[static_cast<std::size_t>(i) + 1] = static_cast<int>(columns.size());
  }
  Orvane::PrimitiveArray<int> columnArray(columns.size());
  Orvane::PrimitiveArray<double> valueArray(values.size());
  std::copy(columns.begin(), columns.end(), columnArray.begin());
  std::copy(values.begin(), values.end(), valueArray.begin());
  const SparseMatrix transposed(n, saddle.n - n, std::move(offsets), std::move(columnArray), std::move(valueArray));
  return SparseMatrix(transposed, SparseMatrix::TransposeTag{});
}

/// Problem `index` as the engine holds it: the whole matrix, and A and J apart.
struct EngineProblem {
  SparseMatrix full;
  SparseMatrix A;
  SparseMatrix J;  // 0 rows for elasticity
};

const EngineProblem& engineProblem(int index) {
  static std::array<std::unique_ptr<EngineProblem>, kProblems.size()> cache;
  auto& slot = cache[static_cast<std::size_t>(index)];
  if (!slot) {
    const UpperCsr& m = problem(index);
    const UpperCsr& a = elasticity(kProblems[static_cast<std::size_t>(index)].cells);
    slot = std::make_unique<EngineProblem>();
    slot->full = fullMatrix(m);
    slot->A = fullMatrix(a);
    slot->J = constraintRows(m, a.n);
    // The references factor the saddle-point matrix; the Lagrange-multiplier
    // solver must be handed the same one.
    if (slot->J.GetNumRows() > 0) {
      const SparseMatrix bordered =
          Halden::createSaddlePointMatrix(slot->A, slot->J, SparseMatrix(0.0, slot->J.GetNumRows()));
      if (!bordered.SameTopology(slot->full) ||
          !std::equal(bordered.GetValues().begin(), bordered.GetValues().end(), slot->full.GetValues().begin()))
        throw std::logic_error("bordered matrix differs from the saddle-point problem");
    }
  }
  return *slot;
}

// ---- PardisoSolver ----

void BM_PardisoAnalysis(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  describe(state, problem(index));
  const SparseMatrix& full = engineProblem(index).full;
  for (auto _ : state) {
    auto solver = std::make_unique<PardisoSolver>(&full, static_cast<int>(state.range(1)), 3, 0, 0);
    state.PauseTiming();
    solver.reset();
    state.ResumeTiming();
  }
}

void BM_PardisoFactor(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  describe(state, problem(index));
  const SparseMatrix& full = engineProblem(index).full;
  PardisoSolver solver(&full, static_cast<int>(state.range(1)), 3, 0, 0);
  for (auto _ : state)
    if (solver.FactorMatrix(&full) != 0) state.SkipWithError("factorization failed");
  setGflops(state, solver.GetIparm()[18] * 1e6);
  state.counters["perturbed"] = solver.GetIparm()[13];
  state.counters["negative"] = solver.GetIparm()[22];
}

void BM_PardisoSolve(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  describe(state, problem(index));
  const SparseMatrix& full = engineProblem(index).full;
  PardisoSolver solver(&full, static_cast<int>(state.range(1)), 3, 0, 0);
  if (solver.FactorMatrix(&full) != 0) state.SkipWithError("factorization failed");
  const std::vector<double> b = rightHandSide(full.GetNumRows());
  std::vector<double> x(b.size());
  for (auto _ : state)
    if (solver.SolveLinearSystem(x.data(), b.data()) != 0) state.SkipWithError("solve failed");
}

// ---- LagrangeMultiplierSolver, as the implicit integrator drives it ----

// Keeps the figures of the last factorization.
class MeasuredLagrangeSolver : public LagrangeMultiplierSolver {
public:
  using LagrangeMultiplierSolver::LagrangeMultiplierSolver;
  double megaflops = 0;
  bool scaled = false;

protected:
  PardisoSolver::FactorInfo FactorSystem(PardisoSolver& solver, const SparseMatrix& system) override {
    const PardisoSolver::FactorInfo info = LagrangeMultiplierSolver::FactorSystem(solver, system);
    megaflops = solver.GetIparm()[18];
    scaled = solver.GetIparm()[10] != 0;
    return info;
  }
};

const SparseMatrix* constraintsOf(const EngineProblem& p) { return p.J.GetNumRows() > 0 ? &p.J : nullptr; }

// The bordered matrix and the index maps that updates use.
void BM_LagrangeSetSystem(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  describe(state, problem(index));
  const EngineProblem& p = engineProblem(index);
  for (auto _ : state) {
    auto solver = LagrangeMultiplierSolver::create(&p.A, constraintsOf(p), nullptr, 0, nullptr, true);
    state.PauseTiming();
    solver.reset();
    state.ResumeTiming();
  }
}

// The first step: the system, the analysis and the first factorization.
void BM_LagrangeFirstFactor(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  describe(state, problem(index));
  const EngineProblem& p = engineProblem(index);
  double megaflops = 0;
  for (auto _ : state) {
    auto solver = std::make_unique<MeasuredLagrangeSolver>(&p.A, constraintsOf(p), nullptr, 0, nullptr, true);
    if (solver->Factor() != 0) state.SkipWithError("factorization failed");
    state.PauseTiming();
    megaflops = solver->megaflops;
    state.counters["scaled"] = solver->scaled;
    solver.reset();
    state.ResumeTiming();
  }
  setGflops(state, megaflops * 1e6);
}

// Every later step: new values through the index maps, a numerical factorization.
void BM_LagrangeFactor(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  describe(state, problem(index));
  const EngineProblem& p = engineProblem(index);
  MeasuredLagrangeSolver solver(&p.A, constraintsOf(p), nullptr, 0, nullptr, true);
  if (solver.Factor() != 0) state.SkipWithError("factorization failed");
  for (auto _ : state) {
    solver.UpdateSystem(&p.A, constraintsOf(p), nullptr);
    if (solver.Factor() != 0) state.SkipWithError("factorization failed");
  }
  setGflops(state, solver.megaflops * 1e6);
  state.counters["scaled"] = solver.scaled;
}

void BM_LagrangeSolve(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  describe(state, problem(index));
  const EngineProblem& p = engineProblem(index);
  LagrangeMultiplierSolver solver(&p.A, constraintsOf(p), nullptr, 0, nullptr, true);
  if (solver.Factor() != 0) state.SkipWithError("factorization failed");
  const std::vector<double> b = rightHandSide(p.full.GetNumRows());
  std::vector<double> x(b.size());
  for (auto _ : state)
    if (solver.SolveLinearSystem(x.data(), b.data()) != 0) state.SkipWithError("solve failed");
}

// Problem by problem and phase by phase, the engine's solvers right beside
// the library that does the work (CHOLMOD for elasticity, MUMPS for saddle
// points), so that all see the same load on a shared machine.
const bool registered = [] {
  registerDgemm();
  using Function = void (*)(benchmark::State&);
  // second: the name of the second argument, or null for none.
  auto add = [](const char* name, Function f, const char* second, std::vector<std::int64_t> args) {
    benchmark::RegisterBenchmark(name, f)
        ->ArgNames(second ? std::vector<std::string>{"problem", second} : std::vector<std::string>{"problem"})
        ->Args(args)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
  };
  struct Phase {
    const char* pardisoName;
    Function pardiso;
    std::vector<std::pair<const char*, Function>> lagrange;
    const char* cholmodName;
    Function cholmod;
    const char* mumpsName;
    Function mumps;
  };
  const Phase phases[] = {
      {"BM_PardisoAnalysis", BM_PardisoAnalysis,
       {{"BM_LagrangeSetSystem", BM_LagrangeSetSystem}, {"BM_LagrangeFirstFactor", BM_LagrangeFirstFactor}},
       "BM_CholmodAnalysis", BM_CholmodAnalysis, "BM_MumpsAnalysis", BM_MumpsAnalysis},
      {"BM_PardisoFactor", BM_PardisoFactor, {{"BM_LagrangeFactor", BM_LagrangeFactor}}, "BM_CholmodFactor",
       BM_CholmodFactor, "BM_MumpsFactor", BM_MumpsFactor},
      {"BM_PardisoSolve", BM_PardisoSolve, {{"BM_LagrangeSolve", BM_LagrangeSolve}}, "BM_CholmodSolve",
       BM_CholmodSolve, "BM_MumpsSolve", BM_MumpsSolve},
  };
  for (int p = 0; p < static_cast<int>(kProblems.size()); ++p) {
    const bool elasticity = kProblems[static_cast<std::size_t>(p)].constraints == 0;
    for (const Phase& phase : phases) {
      if (elasticity) add(phase.pardisoName, phase.pardiso, "type", {p, 2});
      add(phase.pardisoName, phase.pardiso, "type", {p, -2});
      for (const auto& [name, f] : phase.lagrange) add(name, f, nullptr, {p});
      if (elasticity) {
        add(phase.cholmodName, phase.cholmod, "threads", {p, 0});
      } else {
        add(phase.mumpsName, phase.mumps, "matching", {p, 0});
        add(phase.mumpsName, phase.mumps, "matching", {p, 1});
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
