#pragma once
// The linear solves of the integrator's Newton loop: the bordered system
//   [A Jᵀ; J G] [y; μ] = [f; r]
// (A n x n, J m x n, G m x m) handed to the Lagrange-multiplier solver in the
// form that factors fastest, with the same solution:
// - a constraint row with one non-zero entry and no compliance pins its degree
//   of freedom to a value; such degrees of freedom are fixed in the solver and
//   their rows leave the system, so a body held by such rows alone factors as
//   a positive definite matrix. Their multipliers come from their DOF's row.
// - a factorization of an earlier matrix of the same patterns and constraint
//   values preconditions conjugate gradients on the new one (see
//   LagrangeMultiplierSolver::SolveReusingFactors); it is refactored when that
//   does not reach the direct solve's accuracy within as many iterations as
//   one factorization costs. The costs are operation counts of the analysis,
//   never clock readings, so the path taken (and every bit of the result)
//   does not depend on the thread count or the machine's load.

#include <memory>
#include <vector>

#include "Halden/LagrangeMultiplierSolver.h"
#include "Halden/sparseMatrix.h"

class StepSystemSolver {
public:
  /// Counters over the solver's life.
  struct Statistics {
    long factorizations = 0;        ///< numerical factorizations really done
    long solves = 0;
    long reusedSolves = 0;          ///< solves answered by earlier factors
    long preconditionedIterations = 0;  ///< of the reused solves
    long preconditionerSolves = 0;      ///< solves with earlier factors, in reused and refused attempts
    int pinnedRows = 0;             ///< of the last update
    int remainingRows = 0;          ///< constraint rows left in the factored system
  };

  StepSystemSolver();
  ~StepSystemSolver();
  StepSystemSolver(const StepSystemSolver&) = delete;
  StepSystemSolver& operator=(const StepSystemSolver&) = delete;

  /// The step's matrices (J and G may be null or empty; they must stay alive
  /// until solve). patternChanged: A, J or G has another pattern than at the
  /// last call. Returns 0, or the status of a factorization that failed.
  int update(const Halden::SparseMatrix& A, const Halden::SparseMatrix* J, const Halden::SparseMatrix* G,
             bool patternChanged);
  /// rhs and y: n + m values (the rows of A, then the constraint rows).
  /// Returns 0 or the status of the failed factorization or solve.
  int solve(const double* rhs, double* y);
  /// The next solve factors (the earlier factors belong to another history).
  void forgetFactors();

  const Statistics& statistics() const { return stats; }
  /// Fewest preconditioned iterations allowed before the system is refactored.
  static constexpr int kMaxIterations = 12;
  /// Most iterations that the costs may allow.
  static constexpr int kMostIterations = 60;
  /// A fixed cap instead of the one from the costs; negative: every changed
  /// system is refactored (the reference path of the tests).
  void setMaxIterations(int count) {
    maxIterations = count;
    capFromCosts = false;
  }
  /// The cap of the next reused solve: the fixed one, or as many iterations
  /// as one factorization of the current system costs, within
  /// kMaxIterations..kMostIterations.
  int iterationCap() const;
  /// Factorization cost over the cost of one preconditioned iteration, both
  /// as foretold by the current analysis; 0 before the first.
  double factorToIterationCost() const;

  /// Seconds spent factoring by the last update or the last solve.
  double lastFactorSeconds() const { return factorSeconds; }
  /// Null before the first update.
  LagrangeMultiplierSolver* lagrangeSolver() { return solver.get(); }

private:
  struct Pins {
    std::vector<int> rows;    // ascending constraint rows
    std::vector<int> dofs;    // their DOFs, in the order of rows
    std::vector<double> coefficients;
    bool operator==(const Pins& other) const { return rows == other.rows && dofs == other.dofs; }
  };
  int factor();
  static Pins findPins(int n, const Halden::SparseMatrix* J, const Halden::SparseMatrix* G);
  void reduceConstraints(const Halden::SparseMatrix* J, const Halden::SparseMatrix* G, bool rebuild);

  LagrangeMultiplierSolver::UniquePtr solver;
  Pins pins;
  std::vector<int> fixedDOFs;   // ascending, borrowed by the solver
  std::vector<int> keptRows;    // constraint rows that stay in the system
  std::unique_ptr<Halden::SparseMatrix> reducedJ;  // kept rows, all n columns
  std::unique_ptr<Halden::SparseMatrix> reducedG;
  const Halden::SparseMatrix* A = nullptr;
  int n = 0;
  int m = 0;
  double factorSeconds = 0.0;
  int maxIterations = kMaxIterations;
  bool capFromCosts = true;
  int lastReusedIterations = 0;  // of the last solve, if earlier factors answered it
  Statistics stats;
  std::vector<double> yPinned, reducedRhs, reducedSolution, scratch;
};
