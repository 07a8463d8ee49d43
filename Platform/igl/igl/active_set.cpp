/*
 * Solves the bounded problem as a series of problems with fixed values only. active_set checks the
 * input, fills in missing bounds with infinities and symmetrises A; activeSetChecked then
 * iterates. Each round fixes the known values and the active bounds, solves for the rest, and uses
 * the result and its gradient to choose the next active set. The caller's Z is read as the start
 * and written only on the two exits that return an iterate.
 */
#include "igl/active_set.h"

#include <cmath>
#include <limits>
#include <vector>

#include "igl/min_quad_with_fixed.h"

namespace igl {

namespace detail {

SolverStatus activeSetChecked(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXd>& B,
                              const Eigen::Ref<const Eigen::VectorXi>& known, const Eigen::Ref<const Eigen::VectorXd>& Y,
                              const Eigen::Ref<const Eigen::VectorXd>& lx, const Eigen::Ref<const Eigen::VectorXd>& ux,
                              const active_set_params& params, Eigen::VectorXd& Z, int& solves) {
  const Eigen::Index n = A.rows();
  enum Activity : char { kFree, kKnown, kLower, kUpper };
  std::vector<Activity> activity(static_cast<std::size_t>(n), kFree);
  // Known entries are marked first, so neither the start nor a later round can turn them into
  // bounds.
  for (Eigen::Index k = 0; k < known.size(); ++k) activity[static_cast<std::size_t>(known[k])] = kKnown;
  Eigen::VectorXd previous;
  // A start also serves as the previous iterate, so a first solve that reproduces it already
  // counts as settled. Without one, all the unknown entries begin free.
  if (Z.size() == n) {
    previous = Z;
    for (Eigen::Index i = 0; i < n; ++i) {
      Activity& a = activity[static_cast<std::size_t>(i)];
      if (a != kFree) continue;
      if (Z[i] <= lx[i]) {
        a = kLower;
      } else if (Z[i] >= ux[i]) {
        a = kUpper;
      }
    }
  }

  min_quad_with_fixed_data<double> data;
  Eigen::VectorXi fixed;
  Eigen::VectorXd fixedValues;
  Eigen::MatrixXd solution;
  Eigen::VectorXd gradient;
  const Eigen::VectorXd noEquations;
  for (int round = 0; round < params.max_iter; ++round) {
    // The known values first, then the active bounds in ascending order.
    Eigen::Index numFixed = known.size();
    // The comparison yields a bool, so each entry at a bound adds one.
    for (const Activity a : activity) numFixed += a == kLower || a == kUpper;
    fixed.resize(numFixed);
    fixedValues.resize(numFixed);
    fixed.head(known.size()) = known;
    fixedValues.head(known.size()) = Y;
    // fixed and fixedValues are matched by position, so both are written at the same index, which
    // advances once per active bound.
    Eigen::Index at = known.size();
    for (Eigen::Index i = 0; i < n; ++i) {
      const Activity a = activity[static_cast<std::size_t>(i)];
      if (a != kLower && a != kUpper) continue;
      fixed[at] = static_cast<int>(i);
      fixedValues[at++] = a == kLower ? lx[i] : ux[i];
    }
    ++solves;
    // The set of fixed indices can differ from round to round, so the factorisation is made anew
    // each time.
    if (!precomputeSymmetric(A, fixed, params.Auu_pd, data)) return SOLVER_STATUS_ERROR;
    if (!min_quad_with_fixed_solve(data, B, fixedValues, noEquations, solution)) return SOLVER_STATUS_ERROR;
    // The size test comes first: in a first round without a start, previous is empty and the
    // subtraction would not fit.
    const bool settled =
        previous.size() == n && (solution.col(0) - previous).cwiseAbs().maxCoeff() < params.solution_diff_threshold;
    previous = solution.col(0);
    if (settled) break;

    // Zero at a free entry, up to rounding; at a fixed entry it is the multiplier that tells which
    // way the objective would pull it.
    gradient = A * previous + B;
    bool changed = false;
    for (Eigen::Index i = 0; i < n; ++i) {
      Activity& a = activity[static_cast<std::size_t>(i)];
      const Activity before = a;
      // With A = diag(2, 2), B = (-4, -2) and upper bounds (1, 5), the first solve gives (2, 1),
      // so entry 0 goes to its upper bound. The second gives (1, 1) with gradient (-2, 0); -2 is
      // not positive, so the bound is kept, nothing changes and the loop ends.
      if (a == kFree) {
        if (previous[i] < lx[i] - params.constraint_threshold) {
          a = kLower;
        } else if (previous[i] > ux[i] + params.constraint_threshold) {
          a = kUpper;
        }
      } else if (a == kLower && gradient[i] < -params.inactive_threshold) {
        a = kFree;
      } else if (a == kUpper && gradient[i] > params.inactive_threshold) {
        a = kFree;
      }
      changed |= a != before;
    }
    if (!changed) break;
    // Reached only when the set has just changed, so the returned iterate may still violate a
    // bound. A last round that settles or leaves the set unchanged counts as converged.
    if (round + 1 == params.max_iter) {
      Z = previous;
      return SOLVER_STATUS_MAX_ITER;
    }
  }
  Z = previous;
  return SOLVER_STATUS_CONVERGED;
}

}  // namespace detail

SolverStatus active_set(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXd>& B,
                        const Eigen::Ref<const Eigen::VectorXi>& known, const Eigen::Ref<const Eigen::VectorXd>& Y,
                        const Eigen::SparseMatrix<double>& Aeq, const Eigen::Ref<const Eigen::VectorXd>& Beq,
                        const Eigen::SparseMatrix<double>& Aieq, const Eigen::Ref<const Eigen::VectorXd>& Bieq,
                        const Eigen::Ref<const Eigen::VectorXd>& lx, const Eigen::Ref<const Eigen::VectorXd>& ux,
                        const active_set_params& params, Eigen::VectorXd& Z) {
  const Eigen::Index n = A.rows();
  if (A.cols() != n || B.size() != n || Y.size() != known.size()) return SOLVER_STATUS_ERROR;
  if (Aeq.rows() != 0 || Beq.size() != 0 || Aieq.rows() != 0 || Bieq.size() != 0) return SOLVER_STATUS_ERROR;
  if ((lx.size() != 0 && lx.size() != n) || (ux.size() != 0 && ux.size() != n)) return SOLVER_STATUS_ERROR;
  if (Z.size() != 0 && (Z.size() != n || !Z.allFinite())) return SOLVER_STATUS_ERROR;
  // Comparisons with NaN are false, so a NaN threshold would silently switch off the test it
  // belongs to.
  if (params.max_iter < 1 || std::isnan(params.inactive_threshold) || std::isnan(params.constraint_threshold) ||
      std::isnan(params.solution_diff_threshold)) {
    return SOLVER_STATUS_ERROR;
  }
  if (!B.allFinite() || !Y.allFinite() || !detail::distinctIndices(known, n)) return SOLVER_STATUS_ERROR;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // An infinite bound lets the loop treat both sides alike: no finite value lies beyond it, so it
  // is not activated.
  const Eigen::VectorXd lower = lx.size() == n ? Eigen::VectorXd(lx) : Eigen::VectorXd::Constant(n, -kInfinity);
  const Eigen::VectorXd upper = ux.size() == n ? Eigen::VectorXd(ux) : Eigen::VectorXd::Constant(n, kInfinity);
  for (Eigen::Index i = 0; i < n; ++i) {
    // Written as a negated <= so that a NaN on either side is refused too; equal bounds pass.
    if (!(lower[i] <= upper[i])) return SOLVER_STATUS_ERROR;  // also NaN
  }
  // A Z + B is the gradient of the quadratic only for a symmetric A, and the multiplier signs
  // depend on it.
  const Eigen::SparseMatrix<double> S = detail::symmetricPart(A);
  for (Eigen::Index k = 0; k < S.nonZeros(); ++k) {
    if (!std::isfinite(S.valuePtr()[k])) return SOLVER_STATUS_ERROR;
  }
  // The checked routine reports its number of solves, which this entry point does not pass on.
  int solves = 0;
  return detail::activeSetChecked(S, B, known, Y, lower, upper, params, Z, solves);
}

}  // namespace igl
