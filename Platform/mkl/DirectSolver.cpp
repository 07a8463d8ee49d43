/*
 * Solves sparse linear systems given in 1-based compressed rows, with CHOLMOD where the matrix may
 * be positive definite and MUMPS elsewhere. analyse() stores a 0-based copy of the pattern and an
 * ordering, and prepares one backend. factor() chooses again from the new values and may prepare
 * or switch to the other, so it needs analyse() first. solve() uses the factor that factor() left
 * in active_, or returns the stored error, and can refine the result. Symmetric matrices are
 * stored as their upper triangle, with the diagonal first in each row.
 */
#include "DirectSolver.h"

#include "BlasThreads.h"
#include "ParallelBlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "CholmodFactor.h"
#include "FillReducingOrdering.h"
#include "MumpsFactor.h"

namespace Orvane::mkl {

namespace {

bool isSymmetric(int type) { return type != kUnsymmetric; }

// Patterns of symmetric indefinite matrices whose Cholesky factorization
// failed: a new handle on the same pattern goes straight to the pivoting
// solver. A hash collision only costs a choice of the slower solver.
class IndefinitePatterns {
public:
  bool contains(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.count(key) != 0;
  }
  void insert(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropping the whole set bounds its memory. A forgotten pattern only costs one more failed
    // Cholesky attempt.
    if (keys_.size() >= kCapacity) keys_.clear();
    keys_.insert(key);
  }

private:
  static constexpr std::size_t kCapacity = 1024;
  std::mutex mutex_;
  std::unordered_set<std::uint64_t> keys_;
};

IndefinitePatterns& indefinitePatterns() {
  // One set for the whole process, shared by solvers on different threads, hence the lock in each
  // method.
  static IndefinitePatterns patterns;
  return patterns;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// Hashes the type, the size and the 1-based pattern but no values, so matrices that differ only in
// values share a key.
std::uint64_t patternKey(int type, int n, const int* ia, const int* ja) {
  std::uint64_t h = mix(static_cast<std::uint64_t>(type + 16), static_cast<std::uint64_t>(n));
  for (int i = 0; i <= n; ++i) h = mix(h, static_cast<std::uint32_t>(ia[i]));
  for (int k = 0; k < ia[n] - 1; ++k) h = mix(h, static_cast<std::uint32_t>(ja[k]));
  return h;
}

bool allFinite(const double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool overlap(const double* a, const double* b, std::size_t count) {
  // std::less orders pointers into unrelated arrays, for which a plain < has no specified result.
  // Arrays that merely touch do not overlap: with count 4 and b = a + 4, less(b, a + 4) is false.
  const std::less<const double*> less;
  return less(a, b + count) && less(b, a + count);
}

constexpr int kMaxRefinementSteps = 100;

}  // namespace

int SolverSettings::read(int* iparm, int matrixType, SolverSettings& s) {
  // A first entry of 0 asks for defaults. They are written back into the caller's array with the
  // first entry set to 1, so a later call reads them like explicit settings.
  if (iparm[0] == 0) {
    std::fill(iparm, iparm + 64, 0);
    iparm[0] = 1;
    iparm[1] = 2;
    iparm[9] = matrixType == kUnsymmetric ? 13 : 8;
    iparm[10] = iparm[12] = matrixType == kUnsymmetric ? 1 : 0;
    iparm[17] = iparm[18] = -1;
    iparm[20] = 1;
  }
  if (iparm[1] != 0 && iparm[1] != 2 && iparm[1] != 3) return -1;
  // User ordering, solution in b, transposed solve, single precision, partial
  // solve, 0-based indices, Schur complement: none of these is offered.
  for (int field : {4, 5, 11, 27, 30, 34, 35})
    if (iparm[field] != 0) return -1;
  // Without it no permutation is computed here, and the backend is given a null ordering.
  s.nestedDissection = iparm[1] != 0;
  s.refinementSteps = iparm[7];
  s.scaling = iparm[10] != 0;
  s.matching = iparm[12] != 0;
  s.iterativeMode = iparm[3];
  s.pivotPerturbation = iparm[9];
  s.pivoting = iparm[20];
  s.blockFormat = iparm[36];
  s.outOfCore = iparm[59];
  return 0;
}

// Lists the non-zero ones among these settings. The defaults of a symmetric matrix give "pivot
// perturbation 8, pivoting 1".
std::string SolverSettings::unmatched() const {
  std::string text;
  auto add = [&text](const char* name, int value) {
    if (value == 0) return;
    text += text.empty() ? "" : ", ";
    text += name;
    text += ' ';
    text += std::to_string(value);
  };
  add("iterative mode", iterativeMode);
  add("pivot perturbation", pivotPerturbation);
  add("pivoting", pivoting);
  add("block format", blockFormat);
  add("out of core", outOfCore);
  return text;
}

int checkPattern(int matrixType, int n, const int* ia, const int* ja) {
  if (!ia || !ja || ia[0] != 1) return -1;
  // All offsets are checked before any column is read, so that the loop below indexes ja only
  // within its ia[n] - 1 entries.
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) return -1;
  for (int i = 0; i < n; ++i) {
    const int begin = ia[i] - 1, end = ia[i + 1] - 1;
    // Other methods read a row's diagonal as its first entry, without a search. Together with the
    // ascending order below, this also rules out entries under the diagonal.
    if (isSymmetric(matrixType) && (begin == end || ja[begin] != i + 1)) return -1;
    // Starting from 0 lets one comparison reject columns below 1, duplicates and descending order.
    int previous = 0;
    for (int k = begin; k < end; ++k) {
      if (ja[k] <= previous || ja[k] > n) return -1;
      previous = ja[k];
    }
  }
  return 0;
}

DirectSolver::DirectSolver(int matrixType, int n, bool verbose)
    : type_(matrixType), n_(n), verbose_(verbose) {}

DirectSolver::~DirectSolver() = default;

int DirectSolver::analyse(const int* ia, const int* ja, const double* a, const SolverSettings& settings) {
  const int nnz = ia[n_] - 1;
  // CholmodFactor keeps pointers into these two vectors, so they must not be resized while such a
  // factor is in use. The offsets {1, 3, 4} become {0, 2, 3}.
  rowOffsets_.resize(n_ + 1);
  for (int i = 0; i <= n_; ++i) rowOffsets_[i] = ia[i] - 1;
  columns_.resize(nnz);
  for (int k = 0; k < nnz; ++k) columns_[k] = ja[k] - 1;
  patternKey_ = patternKey(type_, n_, ia, ja);
  preferMumps_ = type_ == kSymmetricIndefinite && indefinitePatterns().contains(patternKey_);
  if (settings.nestedDissection) {
    // Zero diagonal entries (the constraint rows of a saddle point) are kept
    // beside a partner row for the pivoting factorization.
    std::vector<char> zeroDiagonal;
    if (type_ == kSymmetricIndefinite) {
      zeroDiagonal.resize(n_);
      for (int i = 0; i < n_; ++i) zeroDiagonal[i] = a[rowOffsets_[i]] == 0;
      // Without zero diagonals the flags are emptied, which selects the plain ordering below and a
      // graph built without values.
      if (std::find(zeroDiagonal.begin(), zeroDiagonal.end(), 1) == zeroDiagonal.end()) zeroDiagonal.clear();
    }
    AdjacencyGraph graph = symmetricGraph(n_, ia, ja, isSymmetric(type_), zeroDiagonal.empty() ? nullptr : a);
    Ordering ordering = zeroDiagonal.empty() ? nestedDissection(graph) : pairedNestedDissection(graph, zeroDiagonal);
    if (ordering.error != 0) return ordering.error;
    // Both directions are kept, since CHOLMOD takes perm_ and MUMPS takes inverse_, and factor()
    // may change from one to the other.
    perm_ = std::move(ordering.perm);
    inverse_ = std::move(ordering.inverse);
  }
  return chooseBackend(a) == Backend::cholmod ? analyseCholmod() : analyseMumps(a, settings);
}

bool DirectSolver::samePattern(const int* ia, const int* ja) const {
  // Offsets come first: once they match, ja has as many entries as columns_ and the second loop
  // stays within it.
  for (int i = 0; i <= n_; ++i)
    if (ia[i] != rowOffsets_[i] + 1) return false;
  for (std::size_t k = 0; k < columns_.size(); ++k)
    if (ja[k] != columns_[k] + 1) return false;
  return true;
}

DirectSolver::Backend DirectSolver::chooseBackend(const double* a) const {
  if (type_ == kPositiveDefinite) return Backend::cholmod;
  if (type_ == kUnsymmetric || preferMumps_) return Backend::mumps;
  // A zero or negative diagonal entry (a saddle point) rules out Cholesky.
  for (int i = 0; i < n_; ++i)
    if (!(a[rowOffsets_[i]] > 0)) return Backend::mumps;
  // A positive diagonal does not prove the matrix positive definite. For the indefinite type,
  // factor() turns to MUMPS if Cholesky fails.
  return Backend::cholmod;
}

int DirectSolver::analyseCholmod() {
  cholmod_ = std::make_unique<CholmodFactor>();
  const int error = cholmod_->analyse(n_, rowOffsets_.data(), columns_.data(),
                                      perm_.empty() ? nullptr : perm_.data());
  // A null pointer tells factor() that the analysis still has to be done.
  if (error != 0) cholmod_.reset();
  return error;
}

int DirectSolver::analyseMumps(const double* a, const SolverSettings& settings) {
  MumpsFactor::Options options;
  options.symmetric = isSymmetric(type_);
  options.matching = settings.matching;
  options.verbose = verbose_;
  mumps_ = std::make_unique<MumpsFactor>();
  const int error = mumps_->analyse(options, n_, rowOffsets_.data(), columns_.data(), a,
                                    inverse_.empty() ? nullptr : inverse_.data());
  if (error != 0) mumps_.reset();
  return error;
}

FactorOutcome DirectSolver::factor(const double* a, const SolverSettings& settings) {
  FactorOutcome outcome;
  // Cleared first, so that after a failure solve() returns factorError_ instead of using an older
  // factor.
  active_ = Backend::none;
  perturbedPivots_ = 0;
  if (!allFinite(a, columns_.size())) {
    outcome.error = factorError_ = -1;
    return outcome;
  }
  // Chosen again for each set of values, because a diagonal entry may have changed its sign since
  // the analysis.
  Backend backend = chooseBackend(a);
  useDynamicOpenMPTeams();
  useParallelBlas();
  if (backend == Backend::cholmod) {
    // The analysis is made here if this backend was not the one chosen before.
    outcome.error = cholmod_ ? 0 : analyseCholmod();
    if (outcome.error == 0) {
      BlasSharing sharing(cholmod_->statistics().flops);
      outcome = sharing.run([&] { return cholmod_->factor(a); });
    }
    // Only the indefinite type falls back. For a matrix declared positive definite, the -4 goes to
    // the caller.
    if (type_ == kSymmetricIndefinite && outcome.error == -4) {
      // Not positive definite: this pattern goes to the pivoting solver from now on.
      preferMumps_ = true;
      indefinitePatterns().insert(patternKey_);
      cholmod_.reset();
      backend = Backend::mumps;
      // Clears the error and failed row of the Cholesky attempt before MUMPS reports its own.
      outcome = FactorOutcome();
    }
  }
  if (backend == Backend::mumps) {
    outcome.error = mumps_ ? 0 : analyseMumps(a, settings);
    if (outcome.error == 0) {
      BlasSharing sharing(mumps_->statistics().flops);
      outcome = sharing.run([&] { return mumps_->factor(a); });
    }
  }
  factorError_ = outcome.error;
  if (outcome.error == 0) {
    active_ = backend;
    perturbedPivots_ = outcome.perturbedPivots;
    // One factor in memory: the other backend's goes.
    if (backend == Backend::cholmod) mumps_.reset();
    else cholmod_.reset();
  }
  return outcome;
}

int DirectSolver::backendSolve(const double* b, double* x, int nrhs) {
  if (active_ == Backend::cholmod) return cholmod_->solve(b, x, nrhs);
  // MUMPS solves in place, so the right-hand sides are moved into x first.
  std::memmove(x, b, sizeof(double) * static_cast<std::size_t>(n_) * nrhs);
  return mumps_->solve(x, nrhs);
}

void DirectSolver::multiply(const double* a, const double* x, double* y) const {
  std::fill(y, y + n_, 0.0);
  const bool symmetric = isSymmetric(type_);
  for (int i = 0; i < n_; ++i) {
    double sum = 0;
    for (int k = rowOffsets_[i]; k < rowOffsets_[i + 1]; ++k) {
      const int j = columns_[k];
      sum += a[k] * x[j];
      // An entry of the upper triangle also stands for its mirror image, while the diagonal counts
      // once.
      if (symmetric && j != i) y[j] += a[k] * x[i];
    }
    // Adds, because earlier rows may already have put mirrored terms here. For [[2, 1], [1, 3]]
    // and x = (1, 1), row 0 leaves 1 in y[1], and row 1 adds 3 to make 4.
    y[i] += sum;
  }
}

int DirectSolver::solve(const double* a, const double* b, double* x, int nrhs,
                        const SolverSettings& settings, int& refinementSteps) {
  refinementSteps = 0;
  if (active_ == Backend::none) return factorError_;
  const std::size_t n = static_cast<std::size_t>(n_), total = n * nrhs;
  if (!allFinite(b, total)) return -1;
  std::vector<double> rhsCopy;
  // Refinement needs the original b after x has been written.
  if (overlap(b, x, total)) {
    rhsCopy.assign(b, b + total);
    b = rhsCopy.data();
  }
  int error = backendSolve(b, x, nrhs);
  // The sign of the setting is ignored and the cap applies: -5 gives 5 steps, 250 gives 100. With
  // 0, two steps are made only if the factorization perturbed pivots.
  int maxSteps = settings.refinementSteps != 0 ? std::min(std::abs(settings.refinementSteps), kMaxRefinementSteps)
                                               : (perturbedPivots_ > 0 ? 2 : 0);
  if (error != 0 || maxSteps == 0 || !a) return error;

  // Iterative refinement, column by column: a correction is kept only where it
  // lowers the residual, and the loop stops when no column improves.
  std::vector<double> r(total), d(total), trial(total), trialResidual(total);
  std::vector<double> norm(nrhs), trialNorm(nrhs);
  // Computes b - A x for each column and its largest absolute entry as the norm.
  auto residual = [&](const double* xs, double* rs, std::vector<double>& norms) {
    for (int j = 0; j < nrhs; ++j) {
      double* rj = rs + j * n;
      multiply(a, xs + j * n, rj);
      double m = 0;
      for (std::size_t i = 0; i < n; ++i) {
        rj[i] = b[j * n + i] - rj[i];
        m = std::max(m, std::abs(rj[i]));
      }
      norms[j] = m;
    }
  };
  residual(x, r.data(), norm);
  for (int step = 0; step < maxSteps; ++step) {
    if (*std::max_element(norm.begin(), norm.end()) == 0) break;
    // A failed correction ends the refinement without an error, since x still holds the best
    // solution so far.
    if (backendSolve(r.data(), d.data(), nrhs) != 0) break;
    for (std::size_t i = 0; i < total; ++i) trial[i] = x[i] + d[i];
    residual(trial.data(), trialResidual.data(), trialNorm);
    bool improved = false;
    for (int j = 0; j < nrhs; ++j) {
      // Written as a negation so that a NaN norm is rejected as well as one that is equal or
      // larger.
      if (!(trialNorm[j] < norm[j])) continue;
      improved = true;
      norm[j] = trialNorm[j];
      std::copy_n(trial.begin() + j * n, n, x + j * n);
      // The accepted residual is the right-hand side of the next correction. A column that did not
      // improve keeps its solution and residual.
      std::copy_n(trialResidual.begin() + j * n, n, r.begin() + j * n);
    }
    if (!improved) break;
    // Counts the steps that improved at least one column, so the last, fruitless one is left out.
    ++refinementSteps;
  }
  return 0;
}

// False asks the caller to use solve() instead. True means the call was dealt with and error holds
// the result, which is -1 for a right-hand side with NaN or infinity.
bool DirectSolver::solveSingle(const double* b, double* x, int& error) {
  if (active_ != Backend::cholmod) return false;
  if (!allFinite(b, static_cast<std::size_t>(n_))) {
    error = -1;
    return true;
  }
  return cholmod_->solveSingle(b, x, error);
}

FactorStatistics DirectSolver::statistics() const {
  // Available from the analysis on, before any factorization.
  if (cholmod_) return cholmod_->statistics();
  if (mumps_) return mumps_->statistics();
  return {};
}

const char* DirectSolver::backendName() const {
  if (cholmod_) return "supernodal Cholesky";
  if (mumps_) return isSymmetric(type_) ? "multifrontal LDL^T" : "multifrontal LU";
  return "none";
}

}  // namespace Orvane::mkl
