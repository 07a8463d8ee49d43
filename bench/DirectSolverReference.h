#pragma once
// What the direct-solver benchmarks share: the test problems (elasticity of a
// tetrahedral cube grid, 3 unknowns per vertex: 30^3 cells give 89k unknowns,
// 40^3 cells 207k; and their saddle-point forms with 1% and 5% constraint
// rows), the machine's DGEMM rate, and CHOLMOD and MUMPS called directly as
// the references.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <cholmod.h>
#include <dmumps_c.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include "Platform/mkl/FillReducingOrdering.h"
#include "fixtures/TetGridElasticity.h"

namespace Orvane::bench {

using Orvane::test::UpperCsr;

// Problems by index: elasticity at 30 and 40 cells, then their saddle-point
// forms with 1% and 5% constraint rows.
struct Problem {
  int cells;
  double constraints;
};
constexpr std::array<Problem, 6> kProblems = {
    {{30, 0.0}, {40, 0.0}, {30, 0.01}, {30, 0.05}, {40, 0.01}, {40, 0.05}}};

inline const UpperCsr& elasticity(int cells) {
  static std::array<std::unique_ptr<UpperCsr>, 2> cache;
  auto& slot = cache[cells == 30 ? 0 : 1];
  if (!slot) slot = std::make_unique<UpperCsr>(Orvane::test::cubeGridElasticity(cells));
  return *slot;
}

/// The upper triangle of problem `index`, 1-based.
inline const UpperCsr& problem(int index) {
  static std::array<std::unique_ptr<UpperCsr>, kProblems.size()> cache;
  auto& slot = cache[static_cast<std::size_t>(index)];
  if (!slot) {
    const Problem p = kProblems[static_cast<std::size_t>(index)];
    const UpperCsr& A = elasticity(p.cells);
    slot = std::make_unique<UpperCsr>(p.constraints == 0 ? A
                                                         : Orvane::test::saddlePointSystem(A, p.cells, p.constraints, 11));
  }
  return *slot;
}

inline void describe(benchmark::State& state, const UpperCsr& m) {
  const Problem p = kProblems[static_cast<std::size_t>(state.range(0))];
  state.SetLabel("n=" + std::to_string(m.n) + " nnz(upper)=" + std::to_string(m.ja.size()) +
                 (p.constraints == 0 ? " elasticity" : " saddle " + std::to_string(int(p.constraints * 100)) + "%"));
}

inline void setGflops(benchmark::State& state, double flops) {
  state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

inline std::vector<double> rightHandSide(int n) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> b(static_cast<std::size_t>(n));
  for (double& v : b) v = value(rng);
  return b;
}

// ---- DGEMM: the machine's dense rate in this run ----

inline void BM_Dgemm(benchmark::State& state) {
  const int n = 4000;
  openblas_set_num_threads(static_cast<int>(state.range(0)));
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.5), b(a.size(), 0.25), c(a.size(), 0.0);
  for (auto _ : state) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(),
                n);
    benchmark::DoNotOptimize(c.data());
  }
  setGflops(state, 2.0 * n * n * static_cast<double>(n));
  // The solvers' own level-3 calls run the library on one thread.
  openblas_set_num_threads(1);
}

/// Registers the library's own DGEMM rate on one thread and with every core.
inline void registerDgemm() {
  benchmark::RegisterBenchmark("BM_Dgemm", BM_Dgemm)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(15)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
}

// ---- CHOLMOD directly: its own METIS ordering, supernodal ----

struct Cholmod {
  cholmod_common c{};
  cholmod_sparse A{};
  std::vector<int> p, i;
  cholmod_factor* L = nullptr;

  explicit Cholmod(const UpperCsr& m) : p(m.ia), i(m.ja) {
    for (int& v : p) --v;
    for (int& v : i) --v;
    cholmod_start(&c);
    c.supernodal = CHOLMOD_SUPERNODAL;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_METIS;
    A.nrow = A.ncol = static_cast<std::size_t>(m.n);
    A.nzmax = m.ja.size();
    A.p = p.data();
    A.i = i.data();
    A.x = const_cast<double*>(m.a.data());
    A.stype = -1;
    A.itype = CHOLMOD_INT;
    A.xtype = CHOLMOD_REAL;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = A.packed = 1;
  }
  ~Cholmod() {
    cholmod_free_factor(&L, &c);
    cholmod_finish(&c);
  }
  Cholmod(const Cholmod&) = delete;
  Cholmod& operator=(const Cholmod&) = delete;
  void analyse() {
    cholmod_free_factor(&L, &c);
    L = cholmod_analyze(&A, &c);
  }
  bool factor() { return cholmod_factorize(&A, L, &c) && c.status == CHOLMOD_OK; }
  /// Times solves with the factor for the right-hand sides `b`, `columns`
  /// columns of nrow values each.
  void timeSolves(benchmark::State& state, std::vector<double>& b, std::size_t columns) {
    cholmod_dense B{};
    B.nrow = B.d = A.nrow;
    B.ncol = columns;
    B.nzmax = b.size();
    B.x = b.data();
    B.xtype = CHOLMOD_REAL;
    B.dtype = CHOLMOD_DOUBLE;
    cholmod_dense *X = nullptr, *Y = nullptr, *E = nullptr;
    for (auto _ : state) cholmod_solve2(CHOLMOD_A, L, &B, nullptr, &X, nullptr, &Y, &E, &c);
    cholmod_free_dense(&X, &c);
    cholmod_free_dense(&Y, &c);
    cholmod_free_dense(&E, &c);
  }
};

inline void BM_CholmodAnalysis(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  // From the 1-based rows, as a caller holding them would start.
  for (auto _ : state) {
    auto ch = std::make_unique<Cholmod>(m);
    ch->analyse();
    state.PauseTiming();
    ch.reset();
    state.ResumeTiming();
  }
}

// Second argument: the threads that the split BLAS calls may use, 0 for all.
inline void BM_CholmodFactor(benchmark::State& state) {
  const std::size_t threads = state.range(1) > 0 ? static_cast<std::size_t>(state.range(1))
                                                 : tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Cholmod ch(m);
  ch.analyse();
  for (auto _ : state)
    if (!ch.factor()) state.SkipWithError("not factored");
  setGflops(state, ch.c.fl);
}

inline void BM_CholmodSolve(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Cholmod ch(m);
  ch.analyse();
  if (!ch.factor()) state.SkipWithError("not factored");
  std::vector<double> b = rightHandSide(m.n);
  ch.timeSolves(state, b, 1);
}

// ---- MUMPS directly: symmetric, with the same controls and the same METIS
// ordering (constraint rows beside a partner) that the entry point hands it ----

struct Mumps {
  DMUMPS_STRUC_C s{};
  std::vector<int> irn, jcn, order;
  std::vector<double> a;

  /// matching: maximum product matching with the scaling it brings, as asked
  /// for by scaling and matching at the entry point.
  Mumps(const UpperCsr& m, bool matching) : jcn(m.ja), a(m.a) {
    for (int r = 0; r < m.n; ++r)
      for (int k = m.ia[r] - 1; k < m.ia[r + 1] - 1; ++k) irn.push_back(r + 1);
    s.par = 1;
    s.sym = 2;
    s.comm_fortran = -987654;
    s.job = -1;
    dmumps_c(&s);
    s.icntl[0] = s.icntl[1] = s.icntl[2] = -1;
    s.icntl[3] = 0;
    s.icntl[5] = matching ? 5 : 0;
    s.icntl[6] = 1;    // given ordering
    s.icntl[7] = 77;   // the library's automatic scaling
    s.icntl[11] = 1;
    s.icntl[13] = 30;
    s.icntl[23] = 1;   // null pivot detection
    s.icntl[27] = 1;
    s.n = m.n;
    s.nnz = static_cast<MUMPS_INT8>(a.size());
    s.irn = irn.data();
    s.jcn = jcn.data();
    s.a = a.data();
  }
  ~Mumps() {
    s.job = -2;
    dmumps_c(&s);
  }
  Mumps(const Mumps&) = delete;
  Mumps& operator=(const Mumps&) = delete;
  void analyse(const UpperCsr& m) {
    std::vector<char> zero(static_cast<std::size_t>(m.n));
    for (int r = 0; r < m.n; ++r) zero[static_cast<std::size_t>(r)] = m.a[static_cast<std::size_t>(m.ia[r] - 1)] == 0;
    Orvane::mkl::AdjacencyGraph graph = Orvane::mkl::symmetricGraph(m.n, m.ia.data(), m.ja.data(), true, m.a.data());
    const Orvane::mkl::Ordering ordering = Orvane::mkl::pairedNestedDissection(graph, zero);
    order.resize(static_cast<std::size_t>(m.n));
    for (int k = 0; k < m.n; ++k) order[static_cast<std::size_t>(k)] = ordering.inverse[static_cast<std::size_t>(k)] + 1;
    s.perm_in = order.data();
    s.job = 1;
    dmumps_c(&s);
  }
  bool factor() {
    s.job = 2;
    dmumps_c(&s);
    return s.info[0] >= 0;
  }
};

// Second argument: 1 with matching.
inline void BM_MumpsAnalysis(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  // From the 1-based rows, as a caller holding them would start.
  for (auto _ : state) {
    auto mumps = std::make_unique<Mumps>(m, state.range(1) == 1);
    mumps->analyse(m);
    state.PauseTiming();
    mumps.reset();
    state.ResumeTiming();
  }
}

inline void BM_MumpsFactor(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Mumps mumps(m, state.range(1) == 1);
  mumps.analyse(m);
  for (auto _ : state)
    if (!mumps.factor()) state.SkipWithError("not factored");
  setGflops(state, mumps.s.rinfog[2]);
  state.counters["negative"] = mumps.s.infog[11];
}

inline void BM_MumpsSolve(benchmark::State& state) {
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Mumps mumps(m, state.range(1) == 1);
  mumps.analyse(m);
  if (!mumps.factor()) state.SkipWithError("not factored");
  const std::vector<double> b = rightHandSide(m.n);
  std::vector<double> x(static_cast<std::size_t>(m.n));
  mumps.s.nrhs = 1;
  mumps.s.lrhs = m.n;
  mumps.s.job = 3;
  for (auto _ : state) {
    x = b;
    mumps.s.rhs = x.data();
    dmumps_c(&mumps.s);
  }
}

}  // namespace Orvane::bench
