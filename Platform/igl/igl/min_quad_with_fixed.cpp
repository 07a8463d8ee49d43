/*
 * Minimises a quadratic with some variables held fixed by eliminating them and solving a linear
 * system for the rest. The precompute step symmetrises A, splits it into free and known blocks and
 * factors the free one; the solve step can then run repeatedly with new B and Y. Both share
 * min_quad_with_fixed_data, whose ready flag is cleared at the start of a precompute and set only
 * at its successful end.
 */
#include "igl/min_quad_with_fixed.h"

#include <cmath>
#include <vector>

#include "Platform/mkl/CholmodFactor.h"
#include "Platform/mkl/ParallelBlas.h"

namespace igl {

namespace detail {

bool distinctIndices(const Eigen::Ref<const Eigen::VectorXi>& indices, Eigen::Index n) {
  std::vector<bool> seen(static_cast<std::size_t>(n), false);
  for (Eigen::Index k = 0; k < indices.size(); ++k) {
    const int i = indices[k];
    // The range tests come before the lookup, which they keep within the array.
    if (i < 0 || i >= n || seen[static_cast<std::size_t>(i)]) return false;
    seen[static_cast<std::size_t>(i)] = true;
  }
  return true;
}

Eigen::SparseMatrix<double> symmetricPart(const Eigen::SparseMatrix<double>& A) {
  Eigen::SparseMatrix<double> a = A;
  a.makeCompressed();
  // Column j of the transpose is row j of A, with its entries sorted, as the merge below needs.
  const Eigen::SparseMatrix<double> t = a.transpose();
  Eigen::SparseMatrix<double> S(a.rows(), a.cols());
  S.reserve(a.nonZeros() + a.nonZeros() / 8);
  // Column j of A merged with row j: equal pairs are kept as they are, so a
  // symmetric A comes back bit for bit.
  for (Eigen::Index j = 0; j < a.outerSize(); ++j) {
    S.startVec(j);
    Eigen::SparseMatrix<double>::InnerIterator x(a, j), y(t, j);
    while (x || y) {
      // An entry without a mirror partner is averaged with an implicit zero: A(0,1) = 4 with no
      // A(1,0) gives 2 in both places.
      if (x && (!y || x.row() < y.row())) {
        S.insertBack(x.row(), j) = 0.5 * x.value();
        ++x;
      } else if (y && (!x || y.row() < x.row())) {
        S.insertBack(y.row(), j) = 0.5 * y.value();
        ++y;
      } else {
        // Halving before adding keeps two very large values from overflowing in their sum.
        S.insertBack(x.row(), j) = x.value() == y.value() ? x.value() : 0.5 * x.value() + 0.5 * y.value();
        ++x;
        ++y;
      }
    }
  }
  S.finalize();
  return S;
}

namespace {

// The free block's lower triangle (its upper triangle by rows) goes to the
// supernodal Cholesky factor in its own minimum-degree order: on blocks of
// bone-mesh size it beats a nested dissection, whose graph library takes
// one ordering at a time across all threads.
bool factorCholesky(const Eigen::SparseMatrix<double>& Auu, min_quad_with_fixed_data<double>& data) {
  Orvane::mkl::useParallelBlas();
  const Eigen::Index m = Auu.cols();
  data.lowerOffsets.assign(static_cast<std::size_t>(m) + 1, 0);
  data.lowerRows.clear();
  std::vector<double> values;
  for (Eigen::Index c = 0; c < m; ++c) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(Auu, c); it; ++it) {
      // The block [[4,1],[1,3]] gives offsets 0, 2, 3, rows 0, 1, 1 and values 4, 1, 3.
      if (it.row() >= c) {
        data.lowerRows.push_back(static_cast<int>(it.row()));
        values.push_back(it.value());
      }
    }
    data.lowerOffsets[static_cast<std::size_t>(c) + 1] = static_cast<int>(data.lowerRows.size());
  }
  data.cholesky = std::make_shared<Orvane::mkl::CholmodFactor>();
  // The analysis sees only the pattern; the values enter at the factorisation.
  if (data.cholesky->analyse(static_cast<int>(m), data.lowerOffsets.data(), data.lowerRows.data(), nullptr) != 0) {
    return false;
  }
  return data.cholesky->factor(values.data()).error == 0;
}

}  // namespace

bool precomputeSymmetric(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXi>& known, bool pd,
                         min_quad_with_fixed_data<double>& data) {
  // Cleared first, so that an early return cannot leave an older factorisation marked as usable.
  data.ready = false;
  const Eigen::Index n = A.rows();
  // Free variables get their place among the free ones; known ones -1.
  std::vector<int> local(static_cast<std::size_t>(n), 0);
  for (Eigen::Index k = 0; k < known.size(); ++k) local[static_cast<std::size_t>(known[k])] = -1;
  data.n = n;
  data.known = known;
  data.unknown.resize(n - known.size());
  int numFree = 0;
  // With n = 5 and known = {3, 1}, unknown becomes {0, 2, 4} and local becomes {0, -1, 1, -1, 2}.
  for (Eigen::Index i = 0; i < n; ++i) {
    if (local[static_cast<std::size_t>(i)] < 0) continue;
    data.unknown[numFree] = static_cast<int>(i);
    local[static_cast<std::size_t>(i)] = numFree++;
  }
  data.Auu_pd = pd;

  Eigen::SparseMatrix<double> Auu(numFree, numFree);
  Auu.reserve(A.nonZeros());
  // insertBack needs increasing rows within a column. The free numbering keeps the order of the
  // original indices, so sorted columns of A stay sorted.
  for (Eigen::Index c = 0; c < numFree; ++c) {
    Auu.startVec(c);
    for (Eigen::SparseMatrix<double>::InnerIterator it(A, data.unknown[c]); it; ++it) {
      const int row = local[static_cast<std::size_t>(it.row())];
      if (row >= 0) Auu.insertBack(row, c) = it.value();
    }
  }
  Auu.finalize();
  data.Auk = Eigen::SparseMatrix<double>(numFree, known.size());
  // Columns follow the order of known, which need not be sorted, so that column c meets row c of Y
  // in the solve.
  for (Eigen::Index c = 0; c < known.size(); ++c) {
    data.Auk.startVec(c);
    for (Eigen::SparseMatrix<double>::InnerIterator it(A, known[c]); it; ++it) {
      const int row = local[static_cast<std::size_t>(it.row())];
      if (row >= 0) data.Auk.insertBack(row, c) = it.value();
    }
  }
  data.Auk.finalize();

  // With every variable known there is nothing to factor, and the data still becomes ready.
  if (numFree > 0) {
    if (pd) {
      if (!factorCholesky(Auu, data)) return false;
    } else {
      data.lu.compute(Auu);
      if (data.lu.info() != Eigen::Success) return false;
    }
  }
  data.ready = true;
  return true;
}

}  // namespace detail

bool min_quad_with_fixed_precompute(const Eigen::SparseMatrix<double>& A, const Eigen::Ref<const Eigen::VectorXi>& known,
                                    const Eigen::SparseMatrix<double>& Aeq, bool pd,
                                    min_quad_with_fixed_data<double>& data) {
  data.ready = false;
  if (A.rows() != A.cols() || Aeq.rows() != 0 || !detail::distinctIndices(known, A.rows())) return false;
  const Eigen::SparseMatrix<double> S = detail::symmetricPart(A);
  // Testing the symmetric part is enough: an infinite or NaN entry of A stays non-finite through
  // the averaging.
  for (Eigen::Index k = 0; k < S.nonZeros(); ++k) {
    if (!std::isfinite(S.valuePtr()[k])) return false;
  }
  return detail::precomputeSymmetric(S, known, pd, data);
}

bool min_quad_with_fixed_solve(const min_quad_with_fixed_data<double>& data, const Eigen::Ref<const Eigen::MatrixXd>& B,
                               const Eigen::Ref<const Eigen::MatrixXd>& Y, const Eigen::Ref<const Eigen::MatrixXd>& Beq,
                               Eigen::MatrixXd& Z) {
  const Eigen::Index numKnown = data.known.size(), numFree = data.unknown.size();
  if (!data.ready || B.rows() != data.n || Beq.size() != 0) return false;
  const Eigen::Index k = B.cols();
  // Without known variables Y must have no rows, but its column count is ignored.
  if (Y.rows() != numKnown || (numKnown > 0 && Y.cols() != k)) return false;
  if (!B.allFinite() || !Y.allFinite()) return false;
  Eigen::MatrixXd rhs(numFree, k);
  // Setting the gradient to zero on the free rows gives Auu z = -B_free - Auk Y. For A =
  // [[2,1],[1,2]], B = 0 and variable 1 fixed at 3, the right side is -3 and z = -1.5.
  for (Eigen::Index i = 0; i < numFree; ++i) rhs.row(i) = -B.row(data.unknown[i]);
  if (numKnown > 0) rhs.noalias() -= data.Auk * Y;
  Eigen::MatrixXd freeValues;
  if (numFree > 0 && data.Auu_pd) {
    freeValues.resize(numFree, k);
    if (data.cholesky->solve(rhs.data(), freeValues.data(), static_cast<int>(k)) != 0) return false;
  } else if (numFree > 0) {
    freeValues = data.lu.solve(rhs);
  }
  // The LU branch checks no status of its own, so a solve that yields infinities or NaNs is caught
  // here.
  if (!freeValues.allFinite()) return false;
  // Assembled apart from Z, which therefore keeps its old content on each failing return above.
  Eigen::MatrixXd result(data.n, k);
  for (Eigen::Index i = 0; i < numFree; ++i) result.row(data.unknown[i]) = freeValues.row(i);
  for (Eigen::Index i = 0; i < numKnown; ++i) result.row(data.known[i]) = Y.row(i);
  Z.swap(result);
  return true;
}

}  // namespace igl
