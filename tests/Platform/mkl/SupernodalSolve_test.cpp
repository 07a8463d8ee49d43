// The tree-parallel solve with a supernodal Cholesky factor. Oracles: the
// Cholesky library's own solve with the same factor, and the residual of the
// original matrix; bit-identical results on 1 and 15 threads.
#include "Platform/mkl/SupernodalSolve.h"

#include <cholmod.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/Random.h"
#include "fixtures/SparseSystems.h"
#include "fixtures/TetGridElasticity.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::mkl::SupernodalLayout;
using Orvane::mkl::SupernodalSolve;
using Orvane::test::UpperCsr;

// Compares the tree-parallel solve with CHOLMOD's own solve on one shared factor. LibraryFactor
// turns an upper-triangle matrix into a supernodal factor and lends out its arrays as a layout and
// a value pointer; SupernodalSolve first checks the layout in prepare, then solves with values
// handed in at each call, in double or rounded to single precision. The layout and values are
// borrowed, so the LibraryFactor has to outlive their use. Other tests compare bits across thread
// counts and feed prepare hand-made layouts that it must accept or refuse.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Keeps the non-zero entries on and above the diagonal in 1-based compressed rows. The diagonal is
// stored even when it is zero, so each row starts with its own column. A 2 x 2 diagonal matrix
// gives ia = 1 2 3 and ja = 1 2.
UpperCsr upperOf(const Eigen::MatrixXd& d) {
  UpperCsr m;
  m.n = static_cast<int>(d.rows());
  m.ia.push_back(1);
  for (int i = 0; i < m.n; ++i) {
    for (int j = i; j < m.n; ++j)
      if (d(i, j) != 0 || i == j) {
        m.ja.push_back(j + 1);
        m.a.push_back(d(i, j));
      }
    m.ia.push_back(static_cast<int>(m.ja.size()) + 1);
  }
  return m;
}

// The library's supernodal factor of one matrix, and its own solve.
class LibraryFactor {
public:
  // Copies the three arrays because the offsets and columns are shifted to 0-based in place, as
  // CHOLMOD expects, and because A_ points into the copies for the rest of the constructor.
  explicit LibraryFactor(const UpperCsr& m) : p_(m.ia), i_(m.ja), x_(m.a) {
    for (int& v : p_) --v;
    for (int& v : i_) --v;
    cholmod_start(&c_);
    c_.print = 0;
    // Forces supernodal factors even for tiny or diagonal matrices. With the automatic choice
    // CHOLMOD may build a simplicial factor, which has no supernode arrays for layout() to hand
    // out.
    c_.supernodal = CHOLMOD_SUPERNODAL;
    A_.nrow = A_.ncol = static_cast<std::size_t>(m.n);
    A_.nzmax = m.ja.size();
    A_.p = p_.data();
    A_.i = i_.data();
    A_.x = x_.data();
    A_.stype = -1;  // upper triangle by rows is the lower one by columns
    A_.itype = CHOLMOD_INT;
    A_.xtype = CHOLMOD_REAL;
    A_.dtype = CHOLMOD_DOUBLE;
    A_.sorted = A_.packed = 1;
    L_ = cholmod_analyze(&A_, &c_);
    // A matrix that is not positive definite can still return a factor, with a warning status and
    // minor set to the column that failed. Only minor == n means that every column was factored.
    factored_ = L_ && cholmod_factorize(&A_, L_, &c_) && c_.status == CHOLMOD_OK && L_->minor == L_->n;
  }
  // The factor is freed through the common object, so cholmod_finish has to come last.
  ~LibraryFactor() {
    cholmod_free_factor(&L_, &c_);
    cholmod_finish(&c_);
  }
  // A copy would free the same factor a second time, and its A_ would point into the vectors of
  // the source object.
  LibraryFactor(const LibraryFactor&) = delete;
  LibraryFactor& operator=(const LibraryFactor&) = delete;

  // Both flags matter: the layout needs supernodes, and the solve expects an L L^T factor and not
  // L D L^T.
  bool factored() const { return factored_ && L_->is_super && L_->is_ll; }
  // Nothing is copied: the pointers lead into L_ and stay valid only while this object lives. The
  // casts to int hold because A_ was declared with CHOLMOD_INT indices.
  SupernodalLayout layout() const {
    SupernodalLayout l;
    l.n = static_cast<int>(L_->n);
    l.numSupernodes = static_cast<int>(L_->nsuper);
    l.firstColumns = static_cast<const int*>(L_->super);
    l.rowPointers = static_cast<const int*>(L_->pi);
    l.valuePointers = static_cast<const int*>(L_->px);
    l.rows = static_cast<const int*>(L_->s);
    l.perm = static_cast<const int*>(L_->Perm);
    return l;
  }
  const double* values() const { return static_cast<const double*>(L_->x); }
  /// The largest supernode's entries (rows x columns).
  std::int64_t largestSupernode() const {
    // A supernode's rows include its own columns, so the product counts its whole rectangular
    // block. Three columns with five rows give 15 entries.
    const SupernodalLayout l = layout();
    std::int64_t largest = 0;
    for (int s = 0; s < l.numSupernodes; ++s)
      largest = std::max(largest, std::int64_t{l.rowPointers[s + 1] - l.rowPointers[s]} *
                                      (l.firstColumns[s + 1] - l.firstColumns[s]));
    return largest;
  }
  // Takes b by value since cholmod_dense wants a pointer to non-const data. CHOLMOD allocates the
  // solution X, so it is copied into a vector and then freed with the same common object.
  std::vector<double> solve(std::vector<double> b) {
    cholmod_dense B{};
    B.nrow = B.d = L_->n;
    B.ncol = 1;
    B.nzmax = b.size();
    B.x = b.data();
    B.xtype = CHOLMOD_REAL;
    B.dtype = CHOLMOD_DOUBLE;
    // CHOLMOD_A solves the full system, including the fill-reducing permutation and both
    // triangular sweeps, so the result is in the original row order like that of the tree solve.
    cholmod_dense* X = cholmod_solve(CHOLMOD_A, L_, &B, &c_);
    std::vector<double> x(static_cast<const double*>(X->x), static_cast<const double*>(X->x) + b.size());
    cholmod_free_dense(&X, &c_);
    return x;
  }

private:
  // Backing storage of A_, which holds raw pointers into these vectors; resizing one of them would
  // leave A_ dangling.
  std::vector<int> p_, i_;
  std::vector<double> x_;
  cholmod_common c_{};
  cholmod_sparse A_{};
  cholmod_factor* L_ = nullptr;
  bool factored_ = false;
};

double maxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (const double x : v) m = std::max(m, std::abs(x));
  return m;
}

// The off-diagonal blocks stay zero, so the two parts share no entry and the elimination structure
// has at least two separate roots.
Eigen::MatrixXd blockDiagonal(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(a.rows() + b.rows(), a.cols() + b.cols());
  d.topLeftCorner(a.rows(), a.cols()) = a;
  d.bottomRightCorner(b.rows(), b.cols()) = b;
  return d;
}

TEST(SupernodalSolve, AgreesWithTheLibrarysSolveOnTheSameFactor) {
  struct Case {
    std::string name;
    UpperCsr matrix;
  };
  // The cases run from a single column through forests of unconnected roots to dense matrices,
  // where all columns can join one supernode, and finally elasticity grids with a real tree.
  const std::vector<Case> cases = {
      {"1 x 1", upperOf(Eigen::MatrixXd::Constant(1, 1, 4.0))},
      {"diagonal: every column a root", upperOf(Eigen::VectorXd::LinSpaced(9, 1.0, 9.0).asDiagonal())},
      {"sparse random", upperOf(Orvane::test::randomSpdDense(80, 0.04, 1201))},
      {"two disconnected blocks",
       upperOf(blockDiagonal(Orvane::test::randomSpdDense(40, 0.08, 1202), Orvane::test::randomSpdDense(30, 0.1, 1203)))},
      {"dense: one supernode of several panels", upperOf(Orvane::test::randomSpdDense(150, 1.0, 1204))},
      {"dense, its rows shared out", upperOf(Orvane::test::randomSpdDense(300, 1.0, 1205))},
      {"cube grid elasticity, 4 cells", Orvane::test::cubeGridElasticity(4)},
      {"cube grid elasticity, 9 cells", Orvane::test::cubeGridElasticity(9)},
  };
  for (const Case& c : cases) {
    LibraryFactor library(c.matrix);
    ASSERT_TRUE(library.factored()) << c.name;
    SupernodalSolve tree;
    ASSERT_TRUE(tree.prepare(library.layout())) << c.name;
    const int n = c.matrix.n;
    const std::vector<double> b = Orvane::test::randomValues(static_cast<std::size_t>(n), 1.0, 1210);
    std::vector<double> x(b.size());
    tree.solve(library.values(), b.data(), x.data());
    const std::vector<double> expected = library.solve(b);
    std::vector<double> difference(x.size()), residual(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) difference[k] = x[k] - expected[k];
    // Well-conditioned systems (diagonally dominant, or stiffness beside a
    // large mass term): two orders of the same sums agree to a few ε·√n.
    EXPECT_LE(maxAbs(difference), 16 * std::sqrt(double(n)) * kEps * maxAbs(expected)) << c.name;
    // The residual of the original matrix, at the library's level.
    c.matrix.multiply(x.data(), residual.data());
    for (std::size_t k = 0; k < x.size(); ++k) residual[k] -= b[k];
    std::vector<double> libraryResidual(x.size());
    c.matrix.multiply(expected.data(), libraryResidual.data());
    for (std::size_t k = 0; k < x.size(); ++k) libraryResidual[k] -= b[k];
    // The second term keeps the bound above zero when the library's residual happens to be exactly
    // zero, as it can be for the 1 x 1 system.
    EXPECT_LE(maxAbs(residual), 4 * maxAbs(libraryResidual) + 16 * n * kEps * maxAbs(b)) << c.name;
    // In place: the solution overwrites the right-hand side.
    std::vector<double> inPlace = b;
    tree.solve(library.values(), inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, x) << c.name;
  }
}

// The single-precision solve rounds only the factor's entries: it must give
// the very bits of the double solve with those rounded entries, and stay
// within the rounding's effect of the exact factor's solution.
TEST(SupernodalSolve, SinglePrecisionCopyRoundsOnlyTheFactor) {
  struct Case {
    std::string name;
    UpperCsr matrix;
  };
  const std::vector<Case> cases = {
      {"diagonal", upperOf(Eigen::VectorXd::LinSpaced(9, 1.0, 9.0).asDiagonal())},
      {"sparse random", upperOf(Orvane::test::randomSpdDense(80, 0.04, 1231))},
      {"dense, its rows shared out", upperOf(Orvane::test::randomSpdDense(300, 1.0, 1232))},
      {"cube grid elasticity, 9 cells", Orvane::test::cubeGridElasticity(9)},
  };
  for (const Case& c : cases) {
    LibraryFactor library(c.matrix);
    ASSERT_TRUE(library.factored()) << c.name;
    SupernodalSolve tree;
    ASSERT_TRUE(tree.prepare(library.layout())) << c.name;
    std::vector<float> single;
    ASSERT_TRUE(tree.roundToSingle(library.values(), single)) << c.name;
    const SupernodalLayout layout = library.layout();
    // The last value pointer is the total number of stored entries, so the copy must hold exactly
    // one float for each factor entry.
    ASSERT_EQ(single.size(), static_cast<std::size_t>(layout.valuePointers[layout.numSupernodes])) << c.name;
    std::vector<double> widened(single.size());
    for (std::size_t k = 0; k < single.size(); ++k) {
      ASSERT_EQ(single[k], static_cast<float>(library.values()[k])) << c.name << ", entry " << k;
      // Widening a float to double is exact, so both solves below see the same numbers and any
      // difference between them comes from arithmetic done in single precision.
      widened[k] = single[k];
    }
    const std::vector<double> b = Orvane::test::randomValues(static_cast<std::size_t>(c.matrix.n), 1.0, 1233);
    std::vector<double> x(b.size()), fromWidened(b.size()), exact(b.size());
    tree.solve(single.data(), b.data(), x.data());
    tree.solve(widened.data(), b.data(), fromWidened.data());
    tree.solve(library.values(), b.data(), exact.data());
    EXPECT_EQ(x, fromWidened) << c.name;
    std::vector<double> difference(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) difference[k] = x[k] - exact[k];
    // These systems are well conditioned: the rounding (2^-24 relative)
    // moves the solution by a small multiple of it.
    EXPECT_LE(maxAbs(difference), 64 * std::ldexp(1.0, -24) * maxAbs(exact)) << c.name;
    // Even the diagonal case has to differ: its factor holds values such as the square root of 2,
    // which a float cannot represent.
    EXPECT_GT(maxAbs(difference), 0.0) << c.name << ": the entries were rounded";
  }
}

TEST(SupernodalSolve, SinglePrecisionCopyRefusesFactorsOutsideItsRange) {
  struct Case {
    std::string name;
    double diagonal;  // of a 3 x 3 diagonal matrix beside entries 1 and 4
    bool representable;
  };
  // The factor holds the square roots: 1e76 gives 1e38 (a float), 1e78 gives
  // 1e39 (beyond), 1e-92 gives 1e-46 (rounds to zero).
  const std::vector<Case> cases = {
      {"ordinary", 2.0, true},
      {"largest entries a float holds", 1e76, true},
      {"entries beyond the float range", 1e78, false},
      {"a pivot that rounds to zero", 1e-92, false},
  };
  for (const Case& c : cases) {
    LibraryFactor library(upperOf(Eigen::Vector3d(1.0, c.diagonal, 4.0).asDiagonal().toDenseMatrix()));
    ASSERT_TRUE(library.factored()) << c.name;
    SupernodalSolve tree;
    ASSERT_TRUE(tree.prepare(library.layout())) << c.name;
    std::vector<float> single;
    // The largest float is about 3.4e38 and the smallest positive one about 1.4e-45, which is why
    // 1e38 passes, 1e39 overflows and 1e-46 becomes a zero pivot that the solve would divide by.
    EXPECT_EQ(tree.roundToSingle(library.values(), single), c.representable) << c.name;
  }
  SupernodalSolve unprepared;
  std::vector<float> single;
  // Without a prepared layout the call must give up before it touches the values, since the
  // pointer here is null.
  EXPECT_FALSE(unprepared.roundToSingle(nullptr, single));
}

TEST(SupernodalSolve, ResultDoesNotDependOnTheThreadCount) {
  // Large enough for parallel subtrees and for supernodes whose rows and
  // columns are shared out.
  LibraryFactor library(Orvane::test::cubeGridElasticity(14));
  ASSERT_TRUE(library.factored());
  // Guards the test itself: with only small supernodes the parallel path inside a node would not
  // run, and equal bits would prove nothing about it.
  ASSERT_GE(library.largestSupernode(), 4 * SupernodalSolve::kParallelNodeEntries);
  SupernodalSolve tree;
  ASSERT_TRUE(tree.prepare(library.layout()));
  const std::vector<double> b = Orvane::test::randomValues(static_cast<std::size_t>(tree.order()), 1.0, 1220);
  std::vector<float> single;
  ASSERT_TRUE(tree.roundToSingle(library.values(), single));
  // Joins the double and the single-precision solution in one vector, so one comparison covers
  // both.
  const auto run = [&] {
    std::vector<double> x(b.size()), y(b.size());
    tree.solve(library.values(), b.data(), x.data());
    tree.solve(single.data(), b.data(), y.data());
    x.insert(x.end(), y.begin(), y.end());
    return x;
  };
  const std::vector<double> few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  // Tasks may be scheduled differently each time, so a result that depends on their order has
  // several chances to show up.
  for (int repeat = 0; repeat < 3; ++repeat) {
    const std::vector<double> many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
    ASSERT_EQ(few, many) << "repeat " << repeat;
  }
}

// Hand-made layouts of 3 columns; values are never read by prepare.
TEST(SupernodalSolve, RefusesLayoutsItCannotSolve) {
  struct Case {
    std::string name;
    std::vector<int> firstColumns, rowPointers, valuePointers, rows, perm;
    bool accepted;
  };
  // In the first case supernode 0 is column 0 with rows {0, 2}, and supernode 1 is columns 1 and 2
  // with rows {1, 2}. The blocks need 2 x 1 = 2 and 2 x 2 = 4 values, hence value pointers 0, 2,
  // 6; with 5 at the end the second block is one short. In the "not consecutive" case supernode 0
  // has parent 2, and supernode 1 lies between them without being part of that subtree.
  const std::vector<Case> cases = {
      {"child rows among the parent's", {0, 1, 3}, {0, 2, 4}, {0, 2, 6}, {0, 2, 1, 2}, {}, true},
      {"with a permutation", {0, 1, 3}, {0, 2, 4}, {0, 2, 6}, {0, 2, 1, 2}, {2, 0, 1}, true},
      {"child row missing from the parent", {0, 1, 2, 3}, {0, 3, 4, 5}, {0, 3, 4, 5}, {0, 1, 2, 1, 2}, {}, false},
      {"first rows are not the columns", {0, 1, 3}, {0, 2, 4}, {0, 2, 6}, {0, 2, 2, 1}, {}, false},
      {"rows not ascending", {0, 1, 3}, {0, 3, 5}, {0, 3, 7}, {0, 2, 1, 1, 2}, {}, false},
      {"row beyond the matrix", {0, 1, 3}, {0, 2, 4}, {0, 2, 6}, {0, 3, 1, 2}, {}, false},
      {"too few values for a block", {0, 1, 3}, {0, 2, 4}, {0, 2, 5}, {0, 2, 1, 2}, {}, false},
      {"columns not covering the matrix", {0, 1, 2}, {0, 2, 3}, {0, 2, 3}, {0, 1, 1}, {}, false},
      {"fewer rows than columns", {0, 1, 3}, {0, 2, 3}, {0, 2, 4}, {0, 2, 1}, {}, false},
      {"subtree not consecutive", {0, 1, 2, 3}, {0, 2, 3, 4}, {0, 2, 3, 4}, {0, 2, 1, 2}, {}, false},
      {"permutation repeating a row", {0, 1, 3}, {0, 2, 4}, {0, 2, 6}, {0, 2, 1, 2}, {2, 0, 2}, false},
  };
  for (const Case& c : cases) {
    SupernodalLayout layout;
    layout.n = 3;
    // The column list has one entry more than there are supernodes, its last being the end column.
    // The list {0, 1, 2} therefore describes two supernodes that stop before column 2 of the
    // three.
    layout.numSupernodes = static_cast<int>(c.firstColumns.size()) - 1;
    layout.firstColumns = c.firstColumns.data();
    layout.rowPointers = c.rowPointers.data();
    layout.valuePointers = c.valuePointers.data();
    layout.rows = c.rows.data();
    // A null permutation stands for the natural order, so the empty vector's data pointer is not
    // passed on.
    layout.perm = c.perm.empty() ? nullptr : c.perm.data();
    SupernodalSolve tree;
    EXPECT_EQ(tree.prepare(layout), c.accepted) << c.name;
    // A refused layout must leave the object not ready, so that a caller who tests ready() does
    // not solve with a half-built state.
    EXPECT_EQ(tree.ready(), c.accepted) << c.name;
  }
}

}  // namespace
