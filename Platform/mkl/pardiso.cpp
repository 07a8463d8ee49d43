// The sparse direct solver entry point: argument checks, the handle, the
// settings array and the phases, over DirectSolver.

#include "mkl_pardiso.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "DirectSolver.h"

namespace Orvane::mkl {
namespace {

// Every live solver state. A handle's first word is looked up here before use,
// so that a released, copied or never-zeroed handle is refused, not followed.
class Registry {
public:
  // Once a pointer is in the set, run accepts it as a handle, so a state must be fully analysed
  // before it is added here.
  void add(DirectSolver* s) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(s);
  }
  // True only for the call that took the pointer out. If two threads release the same state, one
  // gets true and deletes it, and the other gets false.
  bool remove(DirectSolver* s) {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.erase(s) != 0;
  }
  // Compares pointer values and never dereferences s, so any word found in a caller's handle can
  // be asked about.
  bool contains(void* s) {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(static_cast<DirectSolver*>(s)) != 0;
  }

private:
  std::mutex mutex_;
  std::unordered_set<DirectSolver*> live_;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The comparison comes before the cast because converting a double outside int's range is
// undefined. A count of 3e9 comes back as 2147483647.
int clampToInt(double value) { return value >= INT_MAX ? INT_MAX : static_cast<int>(value); }

void reportStatistics(const DirectSolver& solver, int* iparm) {
  const FactorStatistics stats = solver.statistics();
  iparm[17] = clampToInt(stats.entries);
  // Whole millions, with the fraction cut off: 2.5e9 operations give 2500, and 900,000 give 0.
  iparm[18] = clampToInt(stats.flops / 1e6);
}

bool validType(int type) {
  return type == kPositiveDefinite || type == kSymmetricIndefinite || type == kUnsymmetric;
}

// The arguments of one call, borrowed from the caller for its duration. The scalars are already
// read out; nrhs stays a pointer because only the solve phase needs it and checks it for null.
struct Call {
  void** handle;
  int maxfct, mnum, type, phase, n;
  const double* a;
  const int *ia, *ja;
  const int* nrhs;
  int* iparm;
  bool verbose;
  const double* b;
  double* x;
  bool single;  // a preconditioning solve: a single-precision factor may serve
};

int release(void** handle) {
  void* state = handle[0];
  if (!state) return 0;  // nothing held: released already or never analysed
  // The registry is asked before anything is deleted. A word it does not know gives -1 and stays
  // in the handle untouched.
  if (!registry().remove(static_cast<DirectSolver*>(state))) return -1;
  handle[0] = nullptr;
  delete static_cast<DirectSolver*>(state);
  return 0;
}

int analyse(const Call& c, const SolverSettings& settings) {
  // The old state goes before the new matrix is checked, so an analysis that then fails leaves the
  // handle null, and phases 22 and 33 answer -1 until one succeeds.
  if (c.handle[0] && release(c.handle) != 0) return -1;  // a stale or garbage handle
  if (!c.a || checkPattern(c.type, c.n, c.ia, c.ja) != 0) return -1;
  // Held by unique_ptr so that an error return or an exception from the analysis frees the
  // half-built solver.
  auto solver = std::make_unique<DirectSolver>(c.type, c.n, c.verbose);
  const int error = solver->analyse(c.ia, c.ja, c.a, settings);
  if (error != 0) return error;
  reportStatistics(*solver, c.iparm);
  if (c.verbose) {
    // The offsets are 1-based, so the last one is the entry count plus one: ia = {1, 3, 4} for n =
    // 2 means 4 - 1 = 3 entries.
    std::printf("Sparse direct solver: analysed %d x %d matrix of type %d, %d entries, %s ordering, %s: "
                "%d factor entries, %d MFLOP\n",
                c.n, c.n, c.type, c.ia[c.n] - 1, settings.nestedDissection ? "nested dissection" : "minimum degree",
                solver->backendName(), c.iparm[17], c.iparm[18]);
    const std::string unmatched = settings.unmatched();
    if (!unmatched.empty()) std::printf("Sparse direct solver: accepted without effect: %s\n", unmatched.c_str());
  }
  // Ownership passes from the unique_ptr to the caller's handle; release is what deletes the state
  // later. It has to be registered, or run would refuse the handle.
  DirectSolver* state = solver.release();
  registry().add(state);
  c.handle[0] = state;
  return 0;
}

int factor(DirectSolver& solver, const Call& c, const SolverSettings& settings) {
  // The numbers are factored within the structure found in phase 11, so ia and ja must still
  // describe the analysed pattern; only the values in a may differ.
  if (!c.a || !c.ia || !c.ja || !solver.samePattern(c.ia, c.ja)) return -1;
  const FactorOutcome outcome = solver.factor(c.a, settings);
  // The pivot outputs are written before the error is returned, so a caller can read them after a
  // failed factorization too.
  c.iparm[13] = outcome.perturbedPivots;
  if (c.type == kSymmetricIndefinite) {
    c.iparm[21] = outcome.positivePivots;
    c.iparm[22] = outcome.negativePivots;
  }
  c.iparm[29] = outcome.failedRow + 1;  // 0 unless a Cholesky pivot failed
  if (outcome.error == 0) reportStatistics(solver, c.iparm);
  if (c.verbose)
    std::printf("Sparse direct solver: factorization by %s: error %d, %d perturbed pivots, inertia (%d, %d)\n",
                solver.backendName(), outcome.error, outcome.perturbedPivots, outcome.positivePivots,
                outcome.negativePivots);
  return outcome.error;
}

int solve(DirectSolver& solver, const Call& c, const SolverSettings& settings) {
  if (!c.nrhs || *c.nrhs < 1 || !c.b || !c.x) return -1;
  // Both factors are at least 1 here and below 2^31, so the 64-bit product cannot wrap. With n and
  // nrhs both 2,000,000,000 it is 4e18, above the limit of about 2.3e18 on a 64-bit system, and
  // the result is -8.
  if (static_cast<std::uint64_t>(c.n) * static_cast<std::uint64_t>(*c.nrhs) > SIZE_MAX / sizeof(double))
    return -8;
  int steps = 0;
  int error = 0;
  // A false return means no single-precision solve took place, and the call falls through to the
  // double-precision one. On true the outcome is final, even when error is set.
  if (c.single && *c.nrhs == 1 && solver.solveSingle(c.b, c.x, error)) {
    c.iparm[6] = 0;
    if (c.verbose) std::printf("Sparse direct solver: single-precision solve: error %d\n", error);
    return error;
  }
  error = solver.solve(c.a, c.b, c.x, *c.nrhs, settings, steps);
  c.iparm[6] = steps;
  if (c.verbose) std::printf("Sparse direct solver: solve: error %d, %d refinement steps\n", error, steps);
  return error;
}

int run(const Call& c) {
  // Release comes before the other checks because it needs nothing but the handle; the matrix
  // type, size and settings may hold anything.
  if (c.phase == -1) return release(c.handle);
  if (c.maxfct < 1 || c.mnum != 1 || !validType(c.type) || c.n <= 0) return -1;
  if (c.phase != 11 && c.phase != 22 && c.phase != 33) return -1;
  SolverSettings settings;
  if (SolverSettings::read(c.iparm, c.type, settings) != 0) return -1;
  if (c.phase == 11) return analyse(c, settings);

  void* state = c.handle[0];
  if (!state || !registry().contains(state)) return -1;  // not analysed, or released
  DirectSolver& solver = *static_cast<DirectSolver*>(state);
  // The caller's n sizes the vectors in solve, so it has to be the order the state was analysed
  // with.
  if (solver.matrixType() != c.type || solver.order() != c.n) return -1;
  return c.phase == 22 ? factor(solver, c, settings) : solve(solver, c, settings);
}

// Failures to allocate and anything else thrown come back as error codes.
int guardedRun(const Call& c) {
  // Callers come in through C linkage, so no exception may leave this function.
  try {
    return run(c);
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (...) {
    return -5;
  }
}

}  // namespace
}  // namespace Orvane::mkl

extern "C" void pardiso(void* pt, const MKL_INT* maxfct, const MKL_INT* mnum, const MKL_INT* mtype,
                        const MKL_INT* phase, const MKL_INT* n, const void* a, const MKL_INT* ia,
                        const MKL_INT* ja, MKL_INT* /*perm*/, const MKL_INT* nrhs, MKL_INT* iparm,
                        const MKL_INT* msglvl, void* b, void* x, MKL_INT* error) {
  using namespace Orvane::mkl;
  if (!error) return;  // nowhere to report anything
  // Only the pointers read for every phase are checked here. The matrix, nrhs, b and x may be null
  // at this point, since the phase decides which of them are needed.
  if (!pt || !maxfct || !mnum || !mtype || !phase || !n || !iparm || !msglvl) {
    *error = -1;
    return;
  }
  const Call call{static_cast<void**>(pt), *maxfct, *mnum, *mtype, *phase, *n,
                  static_cast<const double*>(a), ia, ja, nrhs, iparm, *msglvl != 0,
                  static_cast<const double*>(b), static_cast<double*>(x), false};
  *error = guardedRun(call);
}

extern "C" void orvane_pardiso_precondition(void* pt, const MKL_INT* mtype, const MKL_INT* n, const void* a,
                                            MKL_INT* iparm, const MKL_INT* msglvl, const void* b, void* x,
                                            MKL_INT* error) {
  using namespace Orvane::mkl;
  if (!error) return;
  if (!pt || !mtype || !n || !iparm || !msglvl) {
    *error = -1;
    return;
  }
  // Call takes nrhs by address, so the constant 1 needs an object to point at.
  static const MKL_INT one = 1;
  // The pattern is passed as null because phase 33 reads neither ia nor ja.
  const Call call{static_cast<void**>(pt), 1, 1, *mtype, 33, *n,
                  static_cast<const double*>(a), nullptr, nullptr, &one, iparm, *msglvl != 0,
                  static_cast<const double*>(b), static_cast<double*>(x), true};
  *error = guardedRun(call);
}
