/*
 * Runs MKL's PARDISO sparse direct solver on a CSR copy of a square matrix that the object keeps
 * for itself. Construction fixes the pattern and the options and does the analysis; FactorMatrix
 * then refreshes the values and factors numerically, as often as the values change; the solves
 * work from the latest factors. These steps share the handle, iparm, phase and error members, so
 * they must run in that order and one at a time on an object. With directIterative set, factoring
 * is a no-op and the solves here refuse to run.
 */
#include "Halden/PardisoSolver.h"

#include <cstddef>
#include <stdexcept>

#include <mkl.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/sparseMatrix.h"

using Halden::SparseMatrix;

// The matrix is read only during construction and no pointer to it is kept. No numerical
// factorization happens yet: FactorMatrix must succeed before the first solve.
PardisoSolver::PardisoSolver(const SparseMatrix* matrix, Options options)
    : matrixType(options.matrixType),
      ordering(options.ordering),
      directIterative(options.directIterative),
      verbose(options.verbose) {
  // Checked before PARDISO is first called, so this throw has nothing to release.
  const std::string reason = validateOptions(options);
  if (!reason.empty()) throw std::runtime_error("Cannot build Pardiso solver with bad options: " + reason);
  ORVANE_CHECK(matrix != nullptr, "Cannot build Pardiso solver without a matrix");
  ORVANE_CHECK(matrix->GetNumRows() == matrix->GetNumColumns(),
               "Cannot build Pardiso solver for a {}x{} matrix: it must be square", matrix->GetNumRows(),
               matrix->GetNumColumns());

  n = matrix->GetNumRows();
  if (verbose >= 1) ORVANE_LOG(corelog::Verbosity_DETAIL, "Converting matrix to Pardiso format...");
  const bool upper = exportsUpperTriangle();
  const int numEntries = upper ? matrix->GetNumUpperTriangleEntries() : matrix->GetNumEntries();
  values.resize(static_cast<std::size_t>(numEntries));
  rowOffsets.resize(static_cast<std::size_t>(n) + 1);
  columnIndices.resize(static_cast<std::size_t>(numEntries));
  // The values are exported along with the pattern because scaling and matching, when switched on,
  // already need them during the analysis.
  matrix->ExportCSR(values.data(), rowOffsets.data(), columnIndices.data(), upper, 1);
  if (verbose >= 2) ORVANE_LOG(corelog::Verbosity_DETAIL, "numEntries: {}", numEntries);

  // PARDISO's own output starts one level later than the messages logged here: verbose 0 and 1
  // both give 0, verbose 2 gives 1.
  messageLevel = verbose >= 1 ? verbose - 1 : 0;
  iparm[0] = 1;
  iparm[1] = ordering;
  // The last digit picks the iteration (2 is conjugate gradients for positive definite matrices, 1
  // the variant for nonsymmetric ones) and the leading 6 a tolerance of 1e-6.
  iparm[3] = directIterative ? (matrixType == 2 ? 62 : 61) : 0;
  // Exponent of the pivot perturbation: tiny pivots are replaced relative to 1e-13 for
  // nonsymmetric matrices (type 11) and to 1e-8 for the other types.
  iparm[9] = matrixType == 11 ? 13 : 8;
  iparm[10] = options.scalingAndMatching ? 1 : 0;
  iparm[12] = options.scalingAndMatching ? 1 : 0;
  // A negative value asks the analysis to report the number of nonzeros in the factors, which
  // overwrites this entry and is logged below.
  iparm[17] = -1;
  iparm[20] = 1;
  // The negated percentage is the block similarity threshold, so 80 is passed as -80; 0 stays 0
  // and keeps the plain CSR format.
  iparm[36] = -options.vbsrPercentage;

  if (verbose >= 1) ORVANE_LOG(corelog::Verbosity_DETAIL, "Reordering and symbolically factorizing the matrix...");
  phase = 11;
  callPardiso(nullptr, nullptr);
  if (error != 0) {
    ORVANE_LOG(corelog::Verbosity_ERROR,
               "Error: Pardiso matrix re-ordering/symbolic factorization returned non-zero exit code {}.", error);
    // The destructor does not run for a constructor that throws: whatever the
    // solver holds behind the handle is released here; the arrays free themselves.
    const int code = error;
    release();
    // Callers receive the PARDISO code as a plain int, so a handler for std::exception does not
    // catch it, unlike the exception for bad options.
    throw code;
  }
  if (verbose >= 2) {
    ORVANE_LOG(corelog::Verbosity_DETAIL, "Reordering and symbolic factorization completed...");
    ORVANE_LOG(corelog::Verbosity_DETAIL, "Number of nonzeros in factors = {}", iparm[17]);
    ORVANE_LOG(corelog::Verbosity_DETAIL, "Number of factorization MFLOPS = {}", iparm[18]);
  }
}

PardisoSolver::PardisoSolver(const SparseMatrix* matrix, int matrixType, int ordering, int directIterative,
                             int verbose)
    : PardisoSolver(matrix, Options{matrixType, ordering, directIterative, verbose, false, 0}) {}

PardisoSolver::~PardisoSolver() { release(); }

// Phase -1 makes PARDISO free all its internal memory for this handle. The call overwrites error,
// so a caller that still needs an earlier code must copy it first. A failure is only logged, since
// the destructor comes through here too.
void PardisoSolver::release() {
  phase = -1;
  callPardiso(nullptr, nullptr);
  if (error != 0)
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error: Pardiso Cholesky dealloacation returned non-zero exit code {}.",
               error);
}

std::string PardisoSolver::validateOptions(const Options& options) {
  if (options.scalingAndMatching && options.vbsrPercentage > 0)
    return "Scaling-and-Matching cannot be used with VBSR";
  // The cast covers both ends of the range with one comparison: -1 becomes 4294967295 and is
  // refused like 101.
  if (static_cast<unsigned>(options.vbsrPercentage) > 100u)
    return "VBSR percentage " + std::to_string(options.vbsrPercentage) +
           " is out of range - must be between 0 and 100";
  return {};
}

// Callers set phase beforehand and read error afterwards. Analysis, factorization and release pass
// null for both vectors because only the solve phase uses them.
void PardisoSolver::callPardiso(const double* rhs, double* x) {
  int* noPermutation = nullptr;
  // The solve phases only read the right-hand side (solutions go to x).
  pardiso(handle, &maxFactors, &factorNumber, &matrixType, &phase, &n, values.data(), rowOffsets.data(),
          columnIndices.data(), noPermutation, &numRightHandSides, iparm, &messageLevel, const_cast<double*>(rhs), x,
          &error);
}

// The nonzeros must sit where they sat at construction. The checks compare only dimensions and
// entry count, so keeping the same positions is up to the caller.
int PardisoSolver::FactorMatrix(const SparseMatrix* matrix) {
  if (directIterative) return 0;
  ORVANE_CHECK(matrix != nullptr, "Cannot factor without a matrix");
  const bool upper = exportsUpperTriangle();
  // Values are written into the arrays sized at construction: a matrix of
  // another size would write past them.
  ORVANE_CHECK(matrix->GetNumRows() == n && matrix->GetNumColumns() == n,
               "Cannot factor a {}x{} matrix: the solver was built for {}x{}", matrix->GetNumRows(),
               matrix->GetNumColumns(), n, n);
  const int numEntries = upper ? matrix->GetNumUpperTriangleEntries() : matrix->GetNumEntries();
  ORVANE_CHECK(numEntries == GetNumEntries(),
               "Cannot factor a matrix with {} entries handed over: the solver was built for {}", numEntries,
               GetNumEntries());
  if (verbose >= 1) ORVANE_LOG(corelog::Verbosity_DETAIL, "Factoring the {} x {} matrix...", n, n);
  // Null offsets and columns leave the stored pattern alone; only the values are rewritten, so the
  // analysis stays valid and phase 22 can run without repeating it.
  matrix->ExportCSR(values.data(), nullptr, nullptr, upper, 1);
  phase = 22;
  callPardiso(nullptr, nullptr);
  if (error != 0)
    ORVANE_LOG(corelog::Verbosity_ERROR, "Error: Pardiso Cholesky decomposition returned non-zero exit code {}.",
               error);
  if (verbose >= 1) ORVANE_LOG(corelog::Verbosity_DETAIL, "Factorization completed.");
  return error;
}

// The counts come from iparm, where PARDISO leaves its statistics. Eigenvalue signs are reported
// only for symmetric indefinite matrices (type -2); for other types those fields keep their
// defaults.
PardisoSolver::FactorInfo PardisoSolver::FactorMatrixWithInfo(const SparseMatrix* matrix) {
  FactorInfo info;
  info.errorCode = FactorMatrix(matrix);
  info.perturbedPivots = iparm[13];
  if (matrixType == -2) {
    info.positiveEigenvalues = iparm[21];
    info.negativeEigenvalues = iparm[22];
  }
  return info;
}

int PardisoSolver::solve(int count, const double* rhs, double* x) {
  if (directIterative) {
    ORVANE_LOG(corelog::Verbosity_ERROR,
               "Error: direct-iterative flag was specified in the constructor (must use "
               "SolveLinearSystemDirectIterative routine).");
    return 101;
  }
  if (verbose >= 2) ORVANE_LOG(corelog::Verbosity_DETAIL, "Solving linear system...");
  phase = 33;
  // callPardiso passes this member in every phase, so it is raised only for this call and put back
  // to 1 right after.
  numRightHandSides = count;
  callPardiso(rhs, x);
  numRightHandSides = 1;
  if (error != 0) ORVANE_LOG(corelog::Verbosity_ERROR, "Error: Pardiso solve returned non-zero exit code {}.", error);
  if (verbose >= 2) ORVANE_LOG(corelog::Verbosity_DETAIL, "Solve completed.");
  return error;
}

int PardisoSolver::SolveLinearSystem(double* x, const double* rhs) { return solve(1, rhs, x); }

// Applies the existing factors without going through callPardiso, so phase and numRightHandSides
// are neither used nor changed.
int PardisoSolver::PreconditionLinearSystem(double* x, const double* rhs) {
  if (directIterative) return solve(1, rhs, x);  // its refusal and message
  orvane_pardiso_precondition(handle, &matrixType, &n, values.data(), iparm, &messageLevel, rhs, x, &error);
  if (error != 0) ORVANE_LOG(corelog::Verbosity_ERROR, "Error: Pardiso solve returned non-zero exit code {}.", error);
  return error;
}

// Both rhs and x hold n rows of count values, one column per system. The result is PARDISO's code,
// or 0 straight away when count is 0.
int PardisoSolver::SolveLinearSystemMultipleRHS(int count, double* x, const double* rhs) {
  ORVANE_CHECK(count >= 0, "Cannot solve for {} right-hand sides", count);
  if (count == 0) return 0;
  ORVANE_CHECK(x != nullptr && rhs != nullptr, "No right-hand sides or no room for the solutions given");
  const std::size_t rows = static_cast<std::size_t>(n);
  const std::size_t columns = static_cast<std::size_t>(count);
  // The solver wants each right-hand side contiguous: n x count becomes count x n.
  std::vector<double> buffer(rows * columns);
  // With n = 3 and count = 2, a0 b0 a1 b1 a2 b2 becomes a0 a1 a2 b0 b1 b2. Working from this copy
  // leaves rhs unmodified by the reordering.
  mkl_domatcopy('R', 'T', rows, columns, 1.0, rhs, columns, buffer.data(), rows);
  const int result = solve(count, buffer.data(), x);
  // The solutions come one after another; back to n rows of count values.
  mkl_dimatcopy('C', 'T', rows, columns, 1.0, x, rows, columns);
  return result;
}
