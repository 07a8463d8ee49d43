// The sparse direct solver entry point on elasticity systems of a tetrahedral
// cube grid (3 unknowns per vertex: 30^3 cells give 89k unknowns, 40^3 cells
// 207k) and on their saddle-point forms with 1% and 5% constraint rows:
// analysis, factorization and solve through the entry point (types 2 and -2)
// beside CHOLMOD and MUMPS called directly on the same matrices, each
// factorization's GFLOP/s beside the DGEMM rate of the same run, and the
// supernodal factorization at several BLAS thread counts.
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

#include "Platform/mkl/BlasThreads.h"
#include "Platform/mkl/FillReducingOrdering.h"
#include "Platform/mkl/mkl_pardiso.h"
#include "fixtures/TetGridElasticity.h"

namespace {

using Orvane::test::UpperCsr;

// Problems by index: elasticity at 30 and 40 cells, then their saddle-point
// forms with 1% and 5% constraint rows.
struct Problem {
  int cells;
  double constraints;
};
constexpr std::array<Problem, 6> kProblems = {
    {{30, 0.0}, {40, 0.0}, {30, 0.01}, {30, 0.05}, {40, 0.01}, {40, 0.05}}};

const UpperCsr& problem(int index) {
  static std::array<std::unique_ptr<UpperCsr>, kProblems.size()> cache;
  static std::array<std::unique_ptr<UpperCsr>, 2> elasticity;
  auto& slot = cache[index];
  if (!slot) {
    const Problem p = kProblems[index];
    const int base = p.cells == 30 ? 0 : 1;
    if (!elasticity[base]) elasticity[base] = std::make_unique<UpperCsr>(Orvane::test::cubeGridElasticity(p.cells));
    slot = std::make_unique<UpperCsr>(p.constraints == 0 ? *elasticity[base]
                                                          : Orvane::test::saddlePointSystem(
                                                                *elasticity[base], p.cells, p.constraints, 11));
  }
  return *slot;
}

void describe(benchmark::State& state, const UpperCsr& m) {
  const Problem p = kProblems[state.range(0)];
  state.SetLabel("n=" + std::to_string(m.n) + " nnz(upper)=" + std::to_string(m.ja.size()) +
                 (p.constraints == 0 ? " elasticity" : " saddle " + std::to_string(int(p.constraints * 100)) + "%"));
}

void setGflops(benchmark::State& state, double flops) {
  state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<double> rightHandSide(int n) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> b(n);
  for (double& v : b) v = value(rng);
  return b;
}

// ---- DGEMM: the machine's dense rate in this run ----

void BM_Dgemm(benchmark::State& state) {
  const int n = 4000;
  openblas_set_num_threads(static_cast<int>(state.range(0)));
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.5), b(a.size(), 0.25), c(a.size(), 0.0);
  for (auto _ : state) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(),
                n);
    benchmark::DoNotOptimize(c.data());
  }
  setGflops(state, 2.0 * n * n * static_cast<double>(n));
  openblas_set_num_threads(Orvane::mkl::kBlasThreads);
}
BENCHMARK(BM_Dgemm)->ArgName("threads")->Arg(Orvane::mkl::kBlasThreads)->Arg(15)->Unit(benchmark::kMillisecond)
    ->Iterations(5)->UseRealTime();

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
    A.nrow = A.ncol = m.n;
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
  void analyse() {
    cholmod_free_factor(&L, &c);
    L = cholmod_analyze(&A, &c);
  }
};

void BM_CholmodAnalysis(benchmark::State& state) {
  openblas_set_num_threads(Orvane::mkl::kBlasThreads);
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

// Second argument: the BLAS threads, 0 for the entry point's choice.
void BM_CholmodFactor(benchmark::State& state) {
  openblas_set_num_threads(state.range(1) > 0 ? static_cast<int>(state.range(1)) : Orvane::mkl::kBlasThreads);
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Cholmod ch(m);
  ch.analyse();
  for (auto _ : state)
    if (!cholmod_factorize(&ch.A, ch.L, &ch.c) || ch.c.status != CHOLMOD_OK) state.SkipWithError("not factored");
  setGflops(state, ch.c.fl);
  openblas_set_num_threads(Orvane::mkl::kBlasThreads);
}

void BM_CholmodSolve(benchmark::State& state) {
  openblas_set_num_threads(Orvane::mkl::kBlasThreads);
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Cholmod ch(m);
  ch.analyse();
  cholmod_factorize(&ch.A, ch.L, &ch.c);
  std::vector<double> b = rightHandSide(m.n);
  cholmod_dense B{};
  B.nrow = B.d = m.n;
  B.ncol = 1;
  B.nzmax = m.n;
  B.x = b.data();
  B.xtype = CHOLMOD_REAL;
  B.dtype = CHOLMOD_DOUBLE;
  cholmod_dense *X = nullptr, *Y = nullptr, *E = nullptr;
  for (auto _ : state) cholmod_solve2(CHOLMOD_A, ch.L, &B, nullptr, &X, nullptr, &Y, &E, &ch.c);
  cholmod_free_dense(&X, &ch.c);
  cholmod_free_dense(&Y, &ch.c);
  cholmod_free_dense(&E, &ch.c);
}

// ---- MUMPS directly: symmetric, with the same controls and the same METIS
// ordering (constraint rows beside a partner) that the entry point hands it ----

struct Mumps {
  DMUMPS_STRUC_C s{};
  std::vector<int> irn, jcn, order;
  std::vector<double> a;

  explicit Mumps(const UpperCsr& m) : jcn(m.ja), a(m.a) {
    for (int r = 0; r < m.n; ++r)
      for (int k = m.ia[r] - 1; k < m.ia[r + 1] - 1; ++k) irn.push_back(r + 1);
    s.par = 1;
    s.sym = 2;
    s.comm_fortran = -987654;
    s.job = -1;
    dmumps_c(&s);
    s.icntl[0] = s.icntl[1] = s.icntl[2] = -1;
    s.icntl[3] = 0;
    s.icntl[5] = 0;    // no matching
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
  void analyse(const UpperCsr& m) {
    std::vector<char> zero(m.n);
    for (int r = 0; r < m.n; ++r) zero[r] = m.a[m.ia[r] - 1] == 0;
    Orvane::mkl::AdjacencyGraph graph = Orvane::mkl::symmetricGraph(m.n, m.ia.data(), m.ja.data(), true, m.a.data());
    const Orvane::mkl::Ordering ordering = Orvane::mkl::pairedNestedDissection(graph, zero);
    order.resize(m.n);
    for (int k = 0; k < m.n; ++k) order[k] = ordering.inverse[k] + 1;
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

void BM_MumpsAnalysis(benchmark::State& state) {
  openblas_set_num_threads(Orvane::mkl::kBlasThreads);
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  // From the 1-based rows, as a caller holding them would start.
  for (auto _ : state) {
    auto mumps = std::make_unique<Mumps>(m);
    mumps->analyse(m);
    state.PauseTiming();
    mumps.reset();
    state.ResumeTiming();
  }
}

void BM_MumpsFactor(benchmark::State& state) {
  openblas_set_num_threads(Orvane::mkl::kBlasThreads);
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Mumps mumps(m);
  mumps.analyse(m);
  for (auto _ : state)
    if (!mumps.factor()) state.SkipWithError("not factored");
  setGflops(state, mumps.s.rinfog[2]);
  state.counters["negative"] = mumps.s.infog[11];
}

void BM_MumpsSolve(benchmark::State& state) {
  openblas_set_num_threads(Orvane::mkl::kBlasThreads);
  const UpperCsr& m = problem(static_cast<int>(state.range(0)));
  describe(state, m);
  Mumps mumps(m);
  mumps.analyse(m);
  mumps.factor();
  const std::vector<double> b = rightHandSide(m.n);
  std::vector<double> x(m.n);
  mumps.s.nrhs = 1;
  mumps.s.lrhs = m.n;
  mumps.s.job = 3;
  for (auto _ : state) {
    x = b;
    mumps.s.rhs = x.data();
    dmumps_c(&mumps.s);
  }
}

BENCHMARK(BM_CholmodFactor)
    ->ArgNames({"problem", "threads"})
    ->ArgsProduct({{0}, {1, 2, 4, 8, 12, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Name("BM_CholmodFactorThreads");

// Problem by problem and phase by phase, the entry point (types 2 and -2 for
// elasticity, -2 for saddle points) right beside the library it hands the
// work to (CHOLMOD for elasticity, MUMPS for saddle points), so that both see
// the same load on a shared machine.
const bool registered = [] {
  using Function = void (*)(benchmark::State&);
  auto add = [](const char* name, Function f, std::vector<std::int64_t> args) {
    const bool entry = std::string(name).find("Entry") != std::string::npos;
    benchmark::RegisterBenchmark(name, f)
        ->ArgNames({"problem", entry ? "type" : "threads"})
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
