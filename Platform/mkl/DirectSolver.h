#pragma once
// The state behind one solver handle: a checked copy of the sparsity pattern,
// its fill-reducing ordering, and the factorization backend that suits the
// matrix type (supernodal Cholesky for positive definite matrices, multifrontal
// LDL^T / LU with pivoting otherwise).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FactorOutcome.h"

namespace Orvane::mkl {

class CholmodFactor;
class MumpsFactor;

/// Matrix types: real symmetric positive definite, symmetric indefinite, unsymmetric.
enum MatrixType : int { kPositiveDefinite = 2, kSymmetricIndefinite = -2, kUnsymmetric = 11 };

/// The integer settings (the 64-entry parameter array) that the solver acts on,
/// and those it accepts without a counterpart.
struct SolverSettings {
  bool nestedDissection = true;  // else minimum degree
  int refinementSteps = 0;       // 0: two steps when pivots were perturbed
  bool matching = false;
  // Accepted and recorded, with no effect on these backends (the pivoting
  // factorization always scales).
  bool scaling = false;
  int iterativeMode = 0;        // preconditioned CG/CGS with the factor
  int pivotPerturbation = 0;    // exponent of the small-pivot threshold
  int pivoting = 0;             // symmetric pivoting variant
  int blockFormat = 0;          // variable-block storage (negative: percentage)
  int outOfCore = 0;

  /// Reads iparm (64 entries); writes the defaults into it first when
  /// iparm[0] is 0. Returns 0, or -1 for a setting that would change the
  /// meaning of the inputs or outputs and is not supported.
  static int read(int* iparm, int matrixType, SolverSettings& settings);
  /// The accepted settings that have no counterpart, as text ("" if none).
  std::string unmatched() const;
};

/// Checks a 1-based compressed-row pattern: ia[0] = 1, offsets ascending,
/// columns in 1..n and strictly ascending within each row, and for the
/// symmetric types only columns >= row with the diagonal present. Reads
/// ia[0..n] and ja[0..ia[n]-1). Returns 0 or -1.
int checkPattern(int matrixType, int n, const int* ia, const int* ja);

class DirectSolver {
public:
  DirectSolver(int matrixType, int n, bool verbose);
  ~DirectSolver();
  DirectSolver(const DirectSolver&) = delete;
  DirectSolver& operator=(const DirectSolver&) = delete;

  int matrixType() const { return type_; }
  int order() const { return n_; }

  /// Ordering and symbolic factorization of a checked pattern; a holds values
  /// in the pattern's order (used by matching and to pick the first backend).
  int analyse(const int* ia, const int* ja, const double* a, const SolverSettings& settings);

  /// True when ia and ja describe the analysed pattern (reads n + 1 offsets
  /// and then as many columns as the analysed pattern has).
  bool samePattern(const int* ia, const int* ja) const;

  /// Numerical factorization with new values of the analysed pattern.
  FactorOutcome factor(const double* a, const SolverSettings& settings);

  /// Solves for nrhs right-hand sides (b and x: n values each, one after
  /// another; b may equal x). a, when given, holds the factored values for
  /// iterative refinement. refinementSteps receives the steps taken.
  int solve(const double* a, const double* b, double* x, int nrhs, const SolverSettings& settings,
            int& refinementSteps);

  /// One right-hand side solved for preconditioning with a single-precision
  /// copy of a Cholesky factor (x may overlap b). False, with nothing
  /// written, where there is none: solve() serves instead. error receives 0,
  /// or -1 for a right-hand side that is not finite.
  bool solveSingle(const double* b, double* x, int& error);

  FactorStatistics statistics() const;
  const char* backendName() const;

private:
  enum class Backend { none, cholmod, mumps };

  Backend chooseBackend(const double* a) const;
  int analyseCholmod();
  int analyseMumps(const double* a, const SolverSettings& settings);
  int backendSolve(const double* b, double* x, int nrhs);
  void multiply(const double* a, const double* x, double* y) const;

  int type_;
  int n_;
  bool verbose_;
  std::vector<int> rowOffsets_;  // 0-based, n + 1
  std::vector<int> columns_;     // 0-based
  std::vector<int> perm_, inverse_;
  std::uint64_t patternKey_ = 0;
  bool preferMumps_ = false;
  std::unique_ptr<CholmodFactor> cholmod_;
  std::unique_ptr<MumpsFactor> mumps_;
  Backend active_ = Backend::none;
  int factorError_ = -1;  // no factorization yet
  int perturbedPivots_ = 0;
};

}  // namespace Orvane::mkl
