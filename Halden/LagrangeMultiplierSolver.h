#pragma once
// Direct solves of saddle-point systems
//   [A Jᵀ; J C] [x; λ] = [f; g]
// with A n x n symmetric, J m x n linear equality constraints, C an optional
// m x m compliance block and λ the m Lagrange multipliers. Chosen degrees of
// freedom of A can be fixed (left out of the system; they come back as 0).
// The bordered matrix goes to the direct solver as symmetric indefinite, with
// options (scaling and matching, the variable-block format) that tune
// themselves from the outcome of earlier factorizations.

#include <memory>

#include "Halden/PardisoSolver.h"

class LagrangeMultiplierSolver {
public:
  /// The self-tuning direct-solver options and the counters behind them. They
  /// live as long as the solver object and survive SetSystem.
  struct Settings {
    PardisoSolver::Options options{-2, 3, 0, 0, false, 0};  ///< of the current solver
    int lastConstraintCount = -1;                           ///< m of the last preparation
    unsigned int threadCount;                               ///< hardware threads of the machine
    int factorizationCount = 20;                            ///< with the current solver
    bool wantScalingAndMatching = true;                     ///< for the next solver built
    int scalingStreak = 0;             ///< progress of the current run of solvers with scaling
    unsigned int scalingThreshold = 1; ///< streak that allows scaling to go off again

    Settings();
    /// Before a factorization of a system with m constraint rows: false when
    /// a new solver is needed (a block-format solver used more than 10 times).
    bool prepare(int n, int m);
    /// The options for the next solver built.
    PardisoSolver::Options pardisoOptions() const;
    /// A new solver with these options was built.
    void adopt(const PardisoSolver::Options& newOptions);
    /// Learns from a factorization; false when the solver must be rebuilt
    /// (with scaling and matching) and the factorization repeated.
    bool assessFactorization(const PardisoSolver::FactorInfo& info);
  };

  /// Unique ownership that frees through destroy.
  using UniquePtr = std::unique_ptr<LagrangeMultiplierSolver, void (*)(LagrangeMultiplierSolver*)>;

  /// J and C may be null (a block with no rows or no columns counts as
  /// absent; C only together with J). fixedDOFs: numFixedDOFs strictly
  /// ascending DOFs of A, borrowed (it must outlive the solver).
  /// keepForUpdates keeps what UpdateSystem needs.
  LagrangeMultiplierSolver(const Halden::SparseMatrix* A, const Halden::SparseMatrix* J,
                           const Halden::SparseMatrix* C, int numFixedDOFs, const int* fixedDOFs,
                           bool keepForUpdates);
  virtual ~LagrangeMultiplierSolver();
  LagrangeMultiplierSolver(const LagrangeMultiplierSolver&) = delete;
  LagrangeMultiplierSolver& operator=(const LagrangeMultiplierSolver&) = delete;

  static UniquePtr create(const Halden::SparseMatrix* A, const Halden::SparseMatrix* J,
                          const Halden::SparseMatrix* C, int numFixedDOFs, const int* fixedDOFs,
                          bool keepForUpdates);
  static void destroy(LagrangeMultiplierSolver* solver);

  /// Rebuilds everything from new matrices (new patterns allowed); the next
  /// factorization runs a new analysis.
  void SetSystem(const Halden::SparseMatrix* A, const Halden::SparseMatrix* J, const Halden::SparseMatrix* C);
  /// New values of the given blocks (a null or empty block keeps its values);
  /// patterns as at the last SetSystem, and keepForUpdates set. The analysis
  /// is kept: the next factorization is numerical only.
  void UpdateSystem(const Halden::SparseMatrix* A, const Halden::SparseMatrix* J, const Halden::SparseMatrix* C);
  void UpdateSystemValues(const Halden::SparseMatrix* A, const Halden::SparseMatrix* J,
                          const Halden::SparseMatrix* C) {
    UpdateSystem(A, J, C);
  }

  /// Brings the factorization up to date. Returns 0 or the error code of a
  /// factorization that failed even after the retry (logged; the next call
  /// factors again).
  int Factor();
  /// rhs and x: n + m values, first the rows of A, then the constraint rows.
  /// x gets 0 at every fixed DOF and the multipliers in its last m entries.
  /// Returns 0, or the error code of the factorization or of the solve (x is
  /// untouched when the factorization failed).
  int SolveLinearSystem(double* x, const double* rhs);

  /// How SolveReusingFactors answered.
  struct ReuseReport {
    bool reused = false;       ///< earlier factors preconditioned the solve
    bool factored = false;     ///< a factorization ran in this call
    int iterations = 0;        ///< preconditioned iterations (also of a refused attempt)
    int preconditionerSolves = 0;  ///< with the earlier factors: one per iteration and one for a start from zero
    double factorSeconds = 0.0;
  };
  /// As SolveLinearSystem, except that a system changed by UpdateSystem in A
  /// alone is first solved by conjugate gradients on the new bordered matrix,
  /// preconditioned by the factors of the earlier one (with its constraint
  /// rows, so the iterates keep to them), to the relative residual that the
  /// last direct solve reached. The system is factored and solved directly
  /// instead when there are no such factors, when the iteration needs more
  /// than maxIterations steps or breaks down (the matrix is no longer
  /// positive definite on the constraints), so a failed iteration never
  /// passes as a solve. The path taken is logged at verbosity 2.
  int SolveReusingFactors(double* x, const double* rhs, int maxIterations, ReuseReport* report = nullptr);
  /// True when factors of an earlier matrix can precondition the next solve:
  /// the factors are stale, the patterns and the constraint rows unchanged.
  bool CanReuseFactors() const;
  /// Drops the permission to reuse the factors: the next solve factors.
  void ForgetFactors();
  /// Numerical factorizations done over the solver's life.
  long GetNumFactorizations() const;
  /// What the analysis of the current system foretells: the floating-point
  /// operations of one factorization and the entries of the factors, and the
  /// entries of the bordered matrix. All 0 before the first analysis.
  struct FactorCosts {
    double factorFlops = 0.0;
    double factorEntries = 0.0;
    double systemEntries = 0.0;
  };
  FactorCosts GetFactorCosts() const;

  Settings& GetSettings();
  const Settings& GetSettings() const;

protected:
  /// One numerical factorization of the system by the current solver.
  virtual PardisoSolver::FactorInfo FactorSystem(PardisoSolver& solver, const Halden::SparseMatrix& system);

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
