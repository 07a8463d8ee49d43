// The sparse direct solver entry point on elasticity systems of a tetrahedral
// cube grid and on their saddle-point forms (bench/DirectSolverReference.h):
// analysis, factorization and solve through the entry point (types 2 and -2)
// beside CHOLMOD and MUMPS called directly on the same matrices, each
// factorization's GFLOP/s beside the DGEMM rate of the same run, and the
// supernodal factorization at several BLAS thread counts; the solve with one
// right-hand side also on 1 and 15 threads, beside the preconditioning solve
// with the factor's single-precision copy.
#include <tbb/global_control.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DirectSolverReference.h"
#include "Platform/mkl/mkl_pardiso.h"

namespace {

using namespace Orvane::bench;

// ---- through the entry point ----

struct Pardiso {
  void* pt[64] = {};
  int iparm[64] = {};
  int type;
  const UpperCsr& m;

  Pardiso(int matrixType, const UpperCsr& matrix) : type(matrixType), m(matrix) {
    iparm[0] = 1;
    iparm[1] = 3;
    iparm[9] = 8;
    iparm[17] = -1;
    iparm[20] = 1;
  }
  ~Pardiso() { call(-1); }
  int call(int phase, const double* b = nullptr, double* x = nullptr) {
    const int one = 1, zero = 0;
    int error = 0;
    pardiso(pt, &one, &one, &type, &phase, &m.n, m.a.data(), m.ia.data(), m.ja.data(), nullptr, &one, iparm, &zero,
            const_cast<double*>(b), x, &error);
    return error;
  }
  int precondition(const double* b, double* x) {
    const int zero = 0;
    int error = 0;
    orvane_pardiso_precondition(pt, &type, &m.n, m.a.data(), iparm, &zero, b, x, &error);
    return error;
  }
};

void BM_EntryAnalysis(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  for (auto _ : state) {
    Pardiso p(static_cast<int>(state.range(1)), m);
    if (p.call(11) != 0) state.SkipWithError("analysis failed");
    state.PauseTiming();
    p.call(-1);
    state.ResumeTiming();
  }
}

void BM_EntryFactor(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Pardiso p(static_cast<int>(state.range(1)), m);
  if (p.call(11) != 0) state.SkipWithError("analysis failed");
  for (auto _ : state)
    if (p.call(22) != 0) state.SkipWithError("factorization failed");
  setGflops(state, p.iparm[18] * 1e6);
  state.counters["perturbed"] = p.iparm[13];
  state.counters["negative"] = p.iparm[22];
}

void BM_EntrySolve(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Pardiso p(static_cast<int>(state.range(1)), m);
  if (p.call(11) != 0 || p.call(22) != 0) state.SkipWithError("factorization failed");
  const std::vector<double> b = rightHandSide(m.n);
  std::vector<double> x(m.n);
  for (auto _ : state)
    if (p.call(33, b.data(), x.data()) != 0) state.SkipWithError("solve failed");
}

// The solve with one right-hand side, at most `threads` threads taking part
// (arguments problem, threads; type 2); single: the preconditioning solve
// with the factor's single-precision copy (made before the timing, as by the
// first such solve).
void solveOnThreads(benchmark::State& state, bool single) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(state.range(1)));
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Pardiso p(2, m);
  if (p.call(11) != 0 || p.call(22) != 0) state.SkipWithError("factorization failed");
  const std::vector<double> b = rightHandSide(m.n);
  std::vector<double> x(m.n);
  const auto solve = [&] { return single ? p.precondition(b.data(), x.data()) : p.call(33, b.data(), x.data()); };
  if (single && solve() != 0) state.SkipWithError("solve failed");
  for (auto _ : state)
    if (solve() != 0) state.SkipWithError("solve failed");
  state.counters["factor_MB"] = (single ? 4e-6 : 8e-6) * p.iparm[17];
}

void BM_EntrySolveThreads(benchmark::State& state) { solveOnThreads(state, false); }
void BM_EntryPreconditionThreads(benchmark::State& state) { solveOnThreads(state, true); }

// Problem by problem and phase by phase, the entry point (types 2 and -2 for
// elasticity, -2 for saddle points) right beside the library it hands the
// work to (CHOLMOD for elasticity, MUMPS for saddle points), so that both see
// the same load on a shared machine.
const bool registered = [] {
  registerDgemm();
  benchmark::RegisterBenchmark("BM_CholmodFactorThreads", BM_CholmodFactor)
      ->ArgNames({"problem", "threads"})
      ->ArgsProduct({{0}, {1, 2, 4, 8, 12, 15}})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(2);
  using Function = void (*)(benchmark::State&);
  auto add = [](const char* name, Function f, std::vector<std::int64_t> args) {
    const std::string text(name);
    const char* second = text.find("Entry") != std::string::npos   ? "type"
                         : text.find("Mumps") != std::string::npos ? "matching"
                                                                   : "threads";
    benchmark::RegisterBenchmark(name, f)
        ->ArgNames({"problem", second})
        ->Args(args)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
  };
  struct Phase {
    const char* entryName;
    Function entry;
    const char* cholmodName;
    Function cholmod;
    const char* mumpsName;
    Function mumps;
  };
  const Phase phases[] = {
      {"BM_EntryAnalysis", BM_EntryAnalysis, "BM_CholmodAnalysis", BM_CholmodAnalysis, "BM_MumpsAnalysis",
       BM_MumpsAnalysis},
      {"BM_EntryFactor", BM_EntryFactor, "BM_CholmodFactor", BM_CholmodFactor, "BM_MumpsFactor", BM_MumpsFactor},
      {"BM_EntrySolve", BM_EntrySolve, "BM_CholmodSolve", BM_CholmodSolve, "BM_MumpsSolve", BM_MumpsSolve},
  };
  for (const int p : {0, 1}) {
    benchmark::RegisterBenchmark("BM_EntrySolveThreads", BM_EntrySolveThreads)
        ->ArgNames({"problem", "threads"})
        ->ArgsProduct({{p}, {1, 15}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
    benchmark::RegisterBenchmark("BM_EntryPreconditionThreads", BM_EntryPreconditionThreads)
        ->ArgNames({"problem", "threads"})
        ->ArgsProduct({{p}, {1, 15}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
    benchmark::RegisterBenchmark("BM_CholmodSolve", BM_CholmodSolve)
        ->ArgNames({"problem", "threads"})
        ->Args({p, 0})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
  }
  for (int p = 0; p < static_cast<int>(kProblems.size()); ++p) {
    const bool elasticity = kProblems[p].constraints == 0;
    for (const Phase& phase : phases) {
      if (elasticity) add(phase.entryName, phase.entry, {p, 2});
      add(phase.entryName, phase.entry, {p, -2});
      if (elasticity) add(phase.cholmodName, phase.cholmod, {p, 0});
      else add(phase.mumpsName, phase.mumps, {p, 0});
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
