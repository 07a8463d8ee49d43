#include "MumpsFactor.h"

#include <dmumps_c.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Orvane::mkl {

namespace {
// The library numbers its controls and outputs from 1.
int& icntl(DMUMPS_STRUC_C& s, int i) { return s.icntl[i - 1]; }
double& cntl(DMUMPS_STRUC_C& s, int i) { return s.cntl[i - 1]; }
int info(const DMUMPS_STRUC_C& s, int i) { return s.info[i - 1]; }
int infog(const DMUMPS_STRUC_C& s, int i) { return s.infog[i - 1]; }
double rinfog(const DMUMPS_STRUC_C& s, int i) { return s.rinfog[i - 1]; }

// A count that the library gives in millions when negative.
double largeCount(int value) { return value < 0 ? -1e6 * value : value; }

constexpr int kHostCommunicator = -987654;  // the library's "use the one process"
constexpr int kWorkspaceRetries = 5;

// The sequential library keeps module-level state (its load accounting among
// it): two calls at once from different threads corrupt each other, so every
// call goes through one lock.
std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}

bool workspaceTooSmall(int code) {
  switch (code) {
    case -8: case -9: case -11: case -14: case -15: case -17: case -20: return true;
    default: return false;
  }
}

int errorCode(int code) {
  if (code >= 0) return 0;  // positive codes are warnings
  switch (code) {
    case -5: case -7: case -13: case -19: return -2;
    case -6: case -10: return -4;
    case -51: case -52: return -8;
    case -2: case -3: case -4: case -16: case -22: return -1;
    default: return workspaceTooSmall(code) ? -2 : -5;
  }
}
}  // namespace

struct MumpsFactor::Impl {
  DMUMPS_STRUC_C s{};
  bool initialized = false;
  bool factored = false;
  std::vector<int> rows, columns, order;
  std::vector<double> values;  // the library keeps pointers; it gets its own copy

  void run(int job) {
    s.job = job;
    const std::lock_guard<std::mutex> lock(libraryMutex());
    dmumps_c(&s);
  }
  ~Impl() {
    if (initialized) run(-2);
  }
};

MumpsFactor::MumpsFactor() : impl_(std::make_unique<Impl>()) {}
MumpsFactor::~MumpsFactor() = default;

int MumpsFactor::analyse(const Options& options, int n, const int* rowOffsets, const int* columns,
                         const double* values, const int* inverse) {
  Impl& m = *impl_;
  DMUMPS_STRUC_C& s = m.s;
  s.par = 1;
  s.sym = options.symmetric ? 2 : 0;
  s.comm_fortran = kHostCommunicator;
  m.run(-1);
  if (info(s, 1) < 0) return errorCode(info(s, 1));
  m.initialized = true;

  // Failures come back as codes; the library's own error lines only when asked.
  icntl(s, 1) = options.verbose ? 6 : -1;
  icntl(s, 2) = -1;
  icntl(s, 3) = -1;
  icntl(s, 4) = options.verbose ? 1 : 0;
  icntl(s, 5) = 0;   // assembled matrix
  icntl(s, 18) = 0;  // centralized on the host
  icntl(s, 20) = 0;  // dense right-hand sides
  icntl(s, 21) = 0;  // centralized solution
  icntl(s, 28) = 1;  // sequential analysis
  icntl(s, 6) = options.matching ? 5 : 0;  // maximum product matching, with the scaling it brings
  // Always scaled: the threshold pivoting tests magnitudes, and unscaled
  // saddle points (stiffness near 1e6 beside constraint weights near 1) delay
  // most of their pivots and run many times slower.
  icntl(s, 8) = 77;
  icntl(s, 12) = 1;  // keep the given ordering as it is
  icntl(s, 14) = 30;
  // Null pivot detection with the library's automatic threshold; no static
  // pivoting, which would perturb the zero diagonal of a saddle-point system.
  icntl(s, 24) = 1;
  cntl(s, 3) = 0.0;
  cntl(s, 4) = -1.0;

  const std::size_t nnz = static_cast<std::size_t>(rowOffsets[n]);
  m.rows.resize(nnz);
  m.columns.resize(nnz);
  for (int i = 0; i < n; ++i)
    for (int k = rowOffsets[i]; k < rowOffsets[i + 1]; ++k) {
      m.rows[k] = i + 1;
      m.columns[k] = columns[k] + 1;
    }
  m.values.assign(values, values + nnz);
  s.n = n;
  s.nnz = static_cast<MUMPS_INT8>(nnz);
  s.irn = m.rows.data();
  s.jcn = m.columns.data();
  s.a = m.values.data();
  if (inverse) {
    m.order.resize(n);
    for (int i = 0; i < n; ++i) m.order[i] = inverse[i] + 1;
    s.perm_in = m.order.data();
    icntl(s, 7) = 1;
  } else {
    icntl(s, 7) = 0;  // approximate minimum degree
  }
  m.run(1);
  return errorCode(info(s, 1));
}

FactorOutcome MumpsFactor::factor(const double* values) {
  Impl& m = *impl_;
  DMUMPS_STRUC_C& s = m.s;
  FactorOutcome outcome;
  std::copy(values, values + m.values.size(), m.values.begin());
  m.factored = false;
  for (int attempt = 0;; ++attempt) {
    m.run(2);
    if (!workspaceTooSmall(info(s, 1)) || attempt == kWorkspaceRetries) break;
    icntl(s, 14) *= 2;  // more room for delayed pivots
  }
  outcome.error = errorCode(info(s, 1));
  if (outcome.error != 0) return outcome;
  m.factored = true;
  const int nullPivots = infog(s, 28);
  outcome.perturbedPivots = nullPivots + std::max(0, infog(s, 25));
  if (s.sym != 0) {
    outcome.negativePivots = infog(s, 12);
    outcome.positivePivots = s.n - outcome.negativePivots - nullPivots;
  }
  return outcome;
}

int MumpsFactor::solve(double* x, int nrhs) {
  Impl& m = *impl_;
  if (!m.factored) return -4;
  DMUMPS_STRUC_C& s = m.s;
  s.rhs = x;
  s.nrhs = nrhs;
  s.lrhs = s.n;
  m.run(3);
  s.rhs = nullptr;
  return errorCode(info(s, 1));
}

FactorStatistics MumpsFactor::statistics() const {
  const DMUMPS_STRUC_C& s = impl_->s;
  // After a factorization its actual figures, else the analysis estimates.
  if (impl_->factored) return {largeCount(infog(s, 29)), rinfog(s, 3)};
  return {largeCount(infog(s, 20)), rinfog(s, 1)};
}

}  // namespace Orvane::mkl
