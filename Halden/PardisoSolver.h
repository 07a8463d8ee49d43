#pragma once
// The direct solver of the linear-solver family: hands a sparse matrix to the
// PARDISO sparse direct solver, which orders and symbolically factors the
// pattern once at construction, factors numerically on demand and solves with
// the factors.

#include <string>
#include <vector>

#include "Halden/linearSolver.h"

class PardisoSolver : public LinearSolver {
public:
  /// How the solver is set up (a plain record, passed by value).
  struct Options {
    /// 2 real symmetric positive definite, -2 real symmetric indefinite, 11
    /// real unsymmetric.
    int matrixType = 2;
    /// Fill-reducing ordering code (3: nested dissection).
    int ordering = 3;
    /// Non-zero asks for the preconditioned iterative mode, in which nothing
    /// is factored and every solve fails with 101.
    int directIterative = 0;
    /// 0 quiet; 1 progress lines at detail level; 2 also statistics, solve
    /// lines and the solver's own messages.
    int verbose = 0;
    bool scalingAndMatching = false;
    /// 0 to 100; positive asks for the variable-block format with this
    /// percentage. Cannot be combined with scaling and matching.
    int vbsrPercentage = 0;
  };

  /// What a factorization reported.
  struct FactorInfo {
    int errorCode = 0;
    int perturbedPivots = 0;
    /// Inertia; filled for matrix type -2 only.
    int positiveEigenvalues = 0;
    int negativeEigenvalues = 0;
  };

  /// Validates the options, copies the matrix (its upper triangle for the
  /// symmetric types) into 1-based compressed rows and runs the analysis.
  /// Bad options raise std::runtime_error "Cannot build Pardiso solver with
  /// bad options: <reason>"; a failed analysis throws the solver's error code
  /// as an int, with everything released.
  PardisoSolver(const Halden::SparseMatrix* matrix, Options options);
  /// The same without scaling and matching and without the block format.
  PardisoSolver(const Halden::SparseMatrix* matrix, int matrixType, int ordering, int directIterative,
                int verbose);
  ~PardisoSolver() override;
  PardisoSolver(const PardisoSolver&) = delete;
  PardisoSolver& operator=(const PardisoSolver&) = delete;

  /// Empty when the options are usable, else the reason.
  static std::string validateOptions(const Options& options);

  /// Factors new values of the pattern given at construction. Returns 0 or
  /// the solver's error code (also logged at error level).
  int FactorMatrix(const Halden::SparseMatrix* matrix) override;
  /// x = A⁻¹ rhs, n values each. Returns 0 or the solver's error code; 101
  /// in the iterative mode.
  int SolveLinearSystem(double* x, const double* rhs) override;
  /// x ≈ A⁻¹ rhs for preconditioning an iteration: with a single-precision
  /// copy of a Cholesky factor where the solver keeps one (about 1e-7
  /// relative from SolveLinearSystem), else SolveLinearSystem itself.
  int PreconditionLinearSystem(double* x, const double* rhs);
  /// count right-hand sides, x and rhs both n rows of count values.
  int SolveLinearSystemMultipleRHS(int count, double* x, const double* rhs) override;
  /// FactorMatrix, with the perturbed-pivot count and (type -2) the inertia.
  FactorInfo FactorMatrixWithInfo(const Halden::SparseMatrix* matrix);

  int GetNumRows() const { return n; }
  int GetMatrixType() const { return matrixType; }
  /// The 64 integer parameters as last handed to or filled by the solver.
  const int* GetIparm() const { return iparm; }
  /// The exported matrix: 1-based compressed rows (the upper triangle for
  /// types 2 and -2), GetNumEntries() values and columns, n + 1 offsets.
  int GetNumEntries() const { return static_cast<int>(columnIndices.size()); }
  const double* GetValues() const { return values.data(); }
  const int* GetRowOffsets() const { return rowOffsets.data(); }
  const int* GetColumnIndices() const { return columnIndices.data(); }

private:
  bool exportsUpperTriangle() const { return matrixType == 2 || matrixType == -2; }
  /// One call with the current phase; rhs and x may be null where the phase
  /// reads no vectors.
  void callPardiso(const double* rhs, double* x);
  void release();
  int solve(int count, const double* rhs, double* x);

  int n = 0;
  std::vector<double> values;
  std::vector<int> rowOffsets;
  std::vector<int> columnIndices;
  void* handle[64] = {};
  int iparm[64] = {};
  int matrixType;
  int ordering;
  int directIterative;
  int verbose;
  int numRightHandSides = 1;
  int maxFactors = 1;
  int factorNumber = 1;
  int phase = 0;
  int error = 0;
  int messageLevel = 0;
};
