#include "CholmodFactor.h"

#include <cholmod.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "SupernodalSolve.h"

namespace Orvane::mkl {

namespace {

// The Cholesky library opens OpenMP teams of its own in the factorization.
// Beside BLAS's threads and the callers' parallel loops (several
// factorizations run at once in a parallel build) their workers mostly spin
// at barriers, taking cores from the work: the regions run on the calling
// thread alone. The limit is the calling thread's own and is restored after.
class CallerOnlyOpenMP {
public:
  CallerOnlyOpenMP() : saved_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~CallerOnlyOpenMP() { omp_set_max_active_levels(saved_); }
  CallerOnlyOpenMP(const CallerOnlyOpenMP&) = delete;
  CallerOnlyOpenMP& operator=(const CallerOnlyOpenMP&) = delete;

private:
  int saved_;
};

int errorCode(int status) {
  switch (status) {
    case CHOLMOD_OK: return 0;
    case CHOLMOD_NOT_POSDEF: return -4;
    case CHOLMOD_OUT_OF_MEMORY: return -2;
    case CHOLMOD_TOO_LARGE: return -8;
    default: return status < 0 ? -5 : 0;  // positive codes are warnings
  }
}
}  // namespace

struct CholmodFactor::Impl {
  cholmod_common common{};
  cholmod_sparse matrix{};
  cholmod_factor* factor = nullptr;
  cholmod_dense* solution = nullptr;
  cholmod_dense* workY = nullptr;
  cholmod_dense* workE = nullptr;
  bool factored = false;
  // Our parallel solve over the factor's supernodes, prepared at the first
  // solve; the library's own solve serves where it cannot.
  SupernodalSolve tree;
  bool treeChecked = false;
  // The factor rounded to single precision for preconditioning solves, made
  // when first asked for after a factorization.
  enum class Single { stale, ready, unusable };
  std::vector<float> single;
  Single singleState = Single::stale;

  bool treeSolves() {
    const cholmod_factor* L = factor;
    if (!L->is_super || !L->is_ll || L->xtype != CHOLMOD_REAL || L->dtype != CHOLMOD_DOUBLE ||
        L->itype != CHOLMOD_INT || !L->x)
      return false;
    if (!treeChecked) {
      treeChecked = true;
      SupernodalLayout layout;
      layout.n = static_cast<int>(L->n);
      layout.numSupernodes = static_cast<int>(L->nsuper);
      layout.firstColumns = static_cast<const int*>(L->super);
      layout.rowPointers = static_cast<const int*>(L->pi);
      layout.valuePointers = static_cast<const int*>(L->px);
      layout.rows = static_cast<const int*>(L->s);
      layout.perm = static_cast<const int*>(L->Perm);
      tree.prepare(layout);
    }
    return tree.ready();
  }

  Impl() {
    cholmod_start(&common);
    common.print = 0;  // failures come back as codes, never as printed text
    common.supernodal = CHOLMOD_SUPERNODAL;
    common.quick_return_if_not_posdef = 1;
    common.nmethods = 1;
    common.postorder = 1;
  }
  ~Impl() {
    cholmod_free_dense(&solution, &common);
    cholmod_free_dense(&workY, &common);
    cholmod_free_dense(&workE, &common);
    cholmod_free_factor(&factor, &common);
    cholmod_finish(&common);
  }
};

CholmodFactor::CholmodFactor() : impl_(std::make_unique<Impl>()) {}
CholmodFactor::~CholmodFactor() = default;

int CholmodFactor::analyse(int n, const int* rowOffsets, const int* columns, const int* perm) {
  cholmod_sparse& A = impl_->matrix;
  // Upper triangle by rows is the lower triangle by columns.
  A.nrow = A.ncol = static_cast<size_t>(n);
  A.nzmax = static_cast<size_t>(rowOffsets[n]);
  A.p = const_cast<int*>(rowOffsets);
  A.i = const_cast<int*>(columns);
  A.nz = nullptr;
  A.x = A.z = nullptr;
  A.stype = -1;
  A.itype = CHOLMOD_INT;
  A.xtype = CHOLMOD_PATTERN;
  A.dtype = CHOLMOD_DOUBLE;
  A.sorted = 1;
  A.packed = 1;
  cholmod_common& c = impl_->common;
  c.method[0].ordering = perm ? CHOLMOD_GIVEN : CHOLMOD_AMD;
  cholmod_free_factor(&impl_->factor, &c);
  impl_->treeChecked = false;
  impl_->singleState = Impl::Single::stale;
  const CallerOnlyOpenMP serial;
  impl_->factor = cholmod_analyze_p(&A, const_cast<int*>(perm), nullptr, 0, &c);
  if (!impl_->factor) return c.status < 0 ? errorCode(c.status) : -3;
  return 0;
}

FactorOutcome CholmodFactor::factor(const double* values) {
  FactorOutcome outcome;
  cholmod_sparse& A = impl_->matrix;
  cholmod_common& c = impl_->common;
  A.xtype = CHOLMOD_REAL;
  A.x = const_cast<double*>(values);  // read only
  c.status = CHOLMOD_OK;
  {
    const CallerOnlyOpenMP serial;
    cholmod_factorize(&A, impl_->factor, &c);
  }
  A.x = nullptr;
  A.xtype = CHOLMOD_PATTERN;
  const cholmod_factor* L = impl_->factor;
  outcome.error = errorCode(c.status);
  if (outcome.error == 0 && L->minor < L->n) outcome.error = -4;
  if (outcome.error == -4 && L->minor < L->n && L->Perm)
    outcome.failedRow = static_cast<const int*>(L->Perm)[L->minor];
  impl_->factored = outcome.error == 0;
  impl_->singleState = Impl::Single::stale;
  if (impl_->factored) outcome.positivePivots = static_cast<int>(L->n);
  return outcome;
}

int CholmodFactor::solve(const double* b, double* x, int nrhs) {
  if (!impl_->factored) return -4;
  const cholmod_factor* L = impl_->factor;
  // One right-hand side (the iterative solves' case) goes to our tree-parallel
  // solve; blocks of them to the library's, which works on them as blocks.
  if (nrhs == 1 && impl_->treeSolves()) {
    impl_->tree.solve(static_cast<const double*>(L->x), b, x);
    return 0;
  }
  cholmod_dense B{};
  B.nrow = L->n;
  B.ncol = static_cast<size_t>(nrhs);
  B.nzmax = B.nrow * B.ncol;
  B.d = L->n;
  B.x = const_cast<double*>(b);  // read only
  B.xtype = CHOLMOD_REAL;
  B.dtype = CHOLMOD_DOUBLE;
  cholmod_common& c = impl_->common;
  const CallerOnlyOpenMP serial;
  if (!cholmod_solve2(CHOLMOD_A, impl_->factor, &B, nullptr, &impl_->solution, nullptr, &impl_->workY,
                      &impl_->workE, &c))
    return std::min(errorCode(c.status), -5);
  std::memcpy(x, impl_->solution->x, sizeof(double) * B.nzmax);
  return 0;
}

bool CholmodFactor::solveSingle(const double* b, double* x, int& error) {
  Impl& impl = *impl_;
  if (!impl.factored || !impl.treeSolves()) return false;
  if (impl.singleState == Impl::Single::stale) {
    const bool usable = impl.tree.roundToSingle(static_cast<const double*>(impl.factor->x), impl.single);
    impl.singleState = usable ? Impl::Single::ready : Impl::Single::unusable;
    if (!usable) std::vector<float>().swap(impl.single);
  }
  if (impl.singleState != Impl::Single::ready) return false;
  impl.tree.solve(impl.single.data(), b, x);
  error = 0;
  return true;
}

FactorStatistics CholmodFactor::statistics() const {
  // Entries of L and the flops of LL^T, as the analysis counted them.
  return {impl_->common.lnz, impl_->common.fl};
}

}  // namespace Orvane::mkl
