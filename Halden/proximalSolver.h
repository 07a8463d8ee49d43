#pragma once
// Newton's method with a backtracking line search for a ProximalSolverObjective:
// each iteration factors the Hessian on its fixed pattern (the symbolic
// analysis is made once) and steps along the Newton direction, halving the
// step until the objective decreases enough.

#include <memory>
#include <vector>

#include "Halden/PardisoSolver.h"
#include "Halden/meshFittingObjective.h"
#include "Halden/sparseMatrix.h"

namespace Orvane {

class ProximalSolver {
public:
  struct Result {
    int iterations = 0;
    /// Objective values taken by the line searches (the value at each
    /// iteration's start point is not counted).
    int evaluations = 0;
    bool converged = false;
    /// A factorization or a solve failed, or the objective was not finite at
    /// the start or at every point tried: x_ is back at the start of the
    /// failed iteration and must not be used as a fit.
    bool failed = false;
  };

  /// The objective is not owned and must outlive the solver. Analyses the
  /// Hessian pattern once; a failed analysis throws the solver's error code.
  explicit ProximalSolver(ProximalSolverObjective& objective);
  ~ProximalSolver();
  ProximalSolver(const ProximalSolver&) = delete;
  ProximalSolver& operator=(const ProximalSolver&) = delete;

  /// Until called: no iterations, tolerance 0.001.
  void setOptions(int maxIterations, double tolerance);
  /// x_ takes the size and the values of x.
  void setVariables(const std::vector<double>& x) { x_ = x; }
  /// Iterates from x_; stops when the step moved x_ by less than tolerance
  /// relative to |x_| + 1, or after maxIterations.
  Result solve();

  const std::vector<double>& variables() const { return x_; }
  int maxIterations() const { return maxIterations_; }
  double tolerance() const { return tolerance_; }

private:
  /// Backtracking along -step_ from x_; false when no finite value was met.
  bool lineSearch(Result& result);

  ProximalSolverObjective& objective_;
  std::vector<double> gradient_;
  std::unique_ptr<Halden::SparseMatrix> hessian_;
  std::vector<double> x_;
  std::unique_ptr<PardisoSolver> linearSolver_;
  std::vector<double> step_;
  std::vector<double> start_;
  int maxIterations_ = 0;
  double tolerance_ = 0.001;
};

}  // namespace Orvane
