#pragma once
// Minimising a quadratic with fixed values and bounds, by active sets.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "igl/SolverStatus.h"

namespace igl {

/// Settings of active_set.
struct active_set_params {
  /// Whether the free block of A is positive definite once a value is fixed
  /// (Cholesky instead of LU).
  bool Auu_pd = false;
  /// Most solves; at least 1.
  int max_iter = 100;
  /// An active bound is released when its multiplier has the wrong sign by
  /// more than this.
  double inactive_threshold = 1e-14;
  /// A bound is activated when it is violated by more than this.
  double constraint_threshold = 1e-14;
  /// The iteration stops when no entry of Z changes by this much or more.
  double solution_diff_threshold = 1e-14;
};

/// Z (n) minimising 1/2 Zᵀ A Z + Zᵀ B (A n x n, its symmetric part used; B
/// n) with Z(known) = Y and lx <= Z <= ux (n each; empty for no bound on
/// that side). Aeq, Beq, Aieq and Bieq must be empty. On entry Z is empty or
/// a start (n): the bounds it reaches or passes start active. Each round
/// solves with the active bounds fixed at their values, then activates the
/// bounds the result violates by more than `constraint_threshold` and
/// releases the active ones whose multiplier (the gradient A Z + B, which
/// must not be negative at a lower bound nor positive at an upper one) has
/// the wrong sign by more than `inactive_threshold`. Converged when that
/// leaves the active set as it was, or when no entry of Z moved by
/// `solution_diff_threshold` or more since the start or the last round;
/// SOLVER_STATUS_MAX_ITER, with the last iterate in Z, after `max_iter`
/// solves. SOLVER_STATUS_ERROR, with Z untouched, for a size that does not
/// fit, a known index out of range or repeated, input that is not finite
/// (bounds may be infinite), `max_iter` below 1, a threshold that is NaN, or
/// a failing solve (a singular free block).
SolverStatus active_set(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXd>& B,
                        const Eigen::Ref<const Eigen::VectorXi>& known, const Eigen::Ref<const Eigen::VectorXd>& Y,
                        const Eigen::SparseMatrix<double>& Aeq, const Eigen::Ref<const Eigen::VectorXd>& Beq,
                        const Eigen::SparseMatrix<double>& Aieq, const Eigen::Ref<const Eigen::VectorXd>& Bieq,
                        const Eigen::Ref<const Eigen::VectorXd>& lx, const Eigen::Ref<const Eigen::VectorXd>& ux,
                        const active_set_params& params, Eigen::VectorXd& Z);

namespace detail {

/// active_set for an A already known to be symmetric and finite, with the
/// other input already checked (B, Y finite; known distinct and in range;
/// lx and ux of n rows, not NaN, lx <= ux; Z empty or a finite start); adds
/// the number of solves to `solves`.
SolverStatus activeSetChecked(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXd>& B,
                              const Eigen::Ref<const Eigen::VectorXi>& known, const Eigen::Ref<const Eigen::VectorXd>& Y,
                              const Eigen::Ref<const Eigen::VectorXd>& lx, const Eigen::Ref<const Eigen::VectorXd>& ux,
                              const active_set_params& params, Eigen::VectorXd& Z, int& solves);

}  // namespace detail

}  // namespace igl
