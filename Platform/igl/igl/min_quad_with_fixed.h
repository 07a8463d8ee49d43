#pragma once
// Minimising a quadratic with some values fixed.

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

namespace Orvane::mkl {
class CholmodFactor;
}

namespace igl {

/// What min_quad_with_fixed_precompute prepares for min_quad_with_fixed_solve:
/// the split into known and free variables, the free-by-known block of A's
/// symmetric part and the factorisation of its free block (supernodal
/// Cholesky when positive definite, else LU).
template <typename Scalar>
struct min_quad_with_fixed_data {
  Eigen::Index n = 0;
  Eigen::VectorXi known;
  Eigen::VectorXi unknown;
  bool Auu_pd = false;
  /// True once a precompute succeeded.
  bool ready = false;
  Eigen::SparseMatrix<Scalar> Auk;
  /// The free block's lower triangle by columns, which the Cholesky factor
  /// keeps pointing at.
  std::vector<int> lowerOffsets, lowerRows;
  std::shared_ptr<Orvane::mkl::CholmodFactor> cholesky;
  Eigen::SparseLU<Eigen::SparseMatrix<Scalar>> lu;
};

/// Prepares the minimisation of 1/2 Zᵀ A Z + Zᵀ B over Z (n rows) with
/// Z(known) fixed: A (n x n; its symmetric part is used), known (distinct
/// row indices). Aeq must have no rows. The free block of A is factored
/// once, by Cholesky when `pd` says it is positive definite, else by LU. False,
/// with `data` not ready, when A is not square or not finite, a known index
/// is out of range or repeated, Aeq has rows, or the factorisation fails
/// (with `pd`, also when the block is not positive definite; a block that
/// is singular only up to rounding may still factor). The result does not
/// depend on the thread count.
bool min_quad_with_fixed_precompute(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXi>& known,
                                    const Eigen::SparseMatrix<double>& Aeq, bool pd,
                                    min_quad_with_fixed_data<double>& data);

/// Z (n x k) minimising the quadratic of `data` for each column of B (n x k)
/// with Z(known, :) = Y (known x k, exactly). Beq must be empty. False, with
/// Z untouched, when `data` is not ready, a size is wrong, B or Y is not
/// finite, or the result is not.
bool min_quad_with_fixed_solve(const min_quad_with_fixed_data<double>& data, const Eigen::Ref<const Eigen::MatrixXd>& B,
                               const Eigen::Ref<const Eigen::MatrixXd>& Y, const Eigen::Ref<const Eigen::MatrixXd>& Beq,
                               Eigen::MatrixXd& Z);

namespace detail {

/// min_quad_with_fixed_precompute of an A already known to be symmetric and
/// finite, with known indices already checked.
bool precomputeSymmetric(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXi>& known, bool pd,
                         min_quad_with_fixed_data<double>& data);

/// (A + Aᵀ) / 2, which is A itself, bit for bit, when A is symmetric.
Eigen::SparseMatrix<double> symmetricPart(const Eigen::SparseMatrix<double>& A);

/// Whether every index lies in [0, n) and none repeats.
bool distinctIndices(const Eigen::Ref<const Eigen::VectorXi>& indices, Eigen::Index n);

}  // namespace detail

}  // namespace igl
