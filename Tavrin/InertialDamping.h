#pragma once
// Inertial damping of a soft body: a block of constraint rows, with zero
// right-hand side, that takes a share x of the body's inertia away within the
// span of its affine modes. Built once; only the share changes afterwards.

#include <memory>

#include <Eigen/Core>

#include "Halden/sparseMatrix.h"

namespace Orvane {

/// With P an orthonormal basis of the kept modes (n columns), Π = P Pᵀ and M
/// the mass matrix, the constraint block C = [-(M P)ᵀ; x Pᵀ] (2n x 3N) and the
/// system block D = [[Pᵀ M P, -I], [-I, 0]] (2n x 2n) satisfy
/// Cᵀ D⁻¹ C = M - (I - xΠ) M (I - xΠ): in a saddle-point system [[A, Cᵀ],
/// [C, D]] with zero right-hand side on these rows, a mass term M inside A
/// acts as (I - xΠ) M (I - xΠ). Entries below the pruning thresholds are not
/// stored. Not locked: setCoefficient must not overlap a read of the blocks.
class InertialDamping {
public:
  /// `modes`: 3N x k columns of motions (the body passes its twelve affine
  /// motions); `M`: 3N x 3N. Combinations of modes that M maps to (nearly)
  /// zero are dropped, so a flat body keeps 9 and a zero mass none. A row
  /// count other than M's or a non-square M is a violated invariant (the
  /// process ends); LAPACK failures and unsorted singular values throw.
  InertialDamping(Eigen::MatrixXd modes, const Halden::SparseMatrix& M);
  ~InertialDamping();
  InertialDamping(const InertialDamping&) = delete;
  InertialDamping& operator=(const InertialDamping&) = delete;

  /// The coefficient is not 0 (NaN counts as not 0) and at least one mode is kept.
  bool isActive() const;
  const Halden::SparseMatrix* getConstraintBlock() const { return constraintBlock_.get(); }
  const Halden::SparseMatrix* getSystemBlock() const { return systemBlock_.get(); }
  /// Rewrites C's lower half as x Pᵀ when x differs from the coefficient
  /// (NaN on either side counts as different); no allocation.
  void setCoefficient(double x);
  double getCoefficient() const { return coefficient_; }
  /// n, the number of modes kept.
  int numModes() const { return basisTranspose_->GetNumRows(); }

private:
  std::unique_ptr<Halden::SparseMatrix> systemBlock_;
  std::unique_ptr<Halden::SparseMatrix> constraintBlock_;
  std::unique_ptr<Halden::SparseMatrix> basisTranspose_;
  double coefficient_ = 1.0;
};

}  // namespace Orvane
