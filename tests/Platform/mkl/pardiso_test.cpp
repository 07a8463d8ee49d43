// The sparse direct solver entry point. Oracle: Eigen's dense solves and
// eigenvalues of the same small matrices.
#include <mkl.h>
#include <omp.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures/Random.h"
#include "fixtures/TetGridElasticity.h"
#include "fixtures/Threads.h"

namespace {

// Drives the pardiso entry point through its phases and checks the results against dense Eigen
// computations. Small matrices are built dense, converted to the solver's 1-based compressed rows
// and passed to a Handle, which owns the solver's pointer array and settings and releases them at
// the end of its scope. The usual order of calls is analyse, factor, solve; one analysis serves
// several factorizations of the same pattern, and the error tests break that order on purpose.
// Random inputs come from seeded engines, so changing the order of draws inside a test changes its
// later matrices.
constexpr double kEps = std::numeric_limits<double>::epsilon();

/// A matrix in the solver's input form: 1-based compressed rows, the upper
/// triangle for the symmetric types.
struct SparseSystem {
  // The matrix type as PARDISO numbers it: 2 is symmetric positive definite, -2 symmetric
  // indefinite, 11 unsymmetric.
  int type = 2;
  int n = 0;
  std::vector<int> ia, ja;
  std::vector<double> a;

  // Rebuilds the full matrix for the dense reference. Symmetric types store one triangle, so each
  // entry is written to its mirror position too; type 11 stores both sides and must not be
  // mirrored.
  Eigen::MatrixXd dense() const {
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i)
      for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
        m(i, ja[k] - 1) = a[k];
        if (type != 11) m(ja[k] - 1, i) = a[k];
      }
    return m;
  }
};

/// Entries of m that are not zero (and every diagonal entry of a symmetric type).
SparseSystem fromDense(int type, const Eigen::MatrixXd& m) {
  SparseSystem s;
  s.type = type;
  s.n = static_cast<int>(m.rows());
  s.ia.push_back(1);
  for (int i = 0; i < s.n; ++i) {
    // Symmetric types start at the diagonal and type 11 at column 0. The diagonal entry of a
    // symmetric type is stored even if it is zero, because the solver refuses a symmetric row
    // without one.
    for (int j = type == 11 ? 0 : i; j < s.n; ++j)
      if (m(i, j) != 0 || (type != 11 && i == j)) {
        s.ja.push_back(j + 1);
        s.a.push_back(m(i, j));
      }
    s.ia.push_back(static_cast<int>(s.ja.size()) + 1);
  }
  return s;
}

// The fixture holds an upper triangle, so it fits only the symmetric types 2 and -2.
SparseSystem fromFixture(int type, const Orvane::test::UpperCsr& m) {
  return SparseSystem{type, m.n, m.ia, m.ja, m.a};
}

/// A random sparse matrix with about `perRow` entries per row, values in [-1, 1].
Eigen::MatrixXd randomSparse(int n, int perRow, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> column(0, n - 1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
  // Two draws may hit the same column, and the later one then overwrites the earlier, so a row can
  // end up with fewer than perRow entries.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < perRow; ++k) m(i, column(rng)) = value(rng);
  return m;
}

// The product of b transposed and b has no negative eigenvalue, and the added 0.1 lifts each of
// them to at least 0.1, even if b is singular.
Eigen::MatrixXd randomSpd(int n, std::mt19937_64& rng) {
  const Eigen::MatrixXd b = randomSparse(n, 2, rng);
  return b.transpose() * b + 0.1 * Eigen::MatrixXd::Identity(n, n);
}

/// Symmetric, positive diagonal, yet indefinite: Cholesky fails part way.
Eigen::MatrixXd randomIndefinitePositiveDiagonal(int n, std::mt19937_64& rng) {
  // With 0.5 on the whole diagonal, a single off-diagonal entry above 0.5 in magnitude makes the
  // matrix indefinite: an entry of 1 gives the 2 x 2 minor 0.25 - 1 = -0.75.
  const Eigen::MatrixXd s = randomSparse(n, 2, rng);
  Eigen::MatrixXd m = 2.0 * (s + s.transpose());
  m.diagonal() = Eigen::VectorXd::Constant(n, 0.5);
  return m;
}

/// Unsymmetric, with zero diagonal entries that force row exchanges.
Eigen::MatrixXd randomUnsymmetric(int n, std::mt19937_64& rng) {
  Eigen::MatrixXd m = randomSparse(n, 3, rng) + Eigen::MatrixXd::Identity(n, n);
  for (int i = 0; i < n; i += 3) m(i, i) = 0;
  for (int i = 0; i + 1 < n; ++i) m(i, i + 1) += 1.0;  // keeps it non-singular
  for (int i = 0; i + 1 < n; ++i) m(i + 1, i) -= 1.0;
  return m;
}

/// One solver handle, set up as the engine's solver wrapper sets it up.
class Handle {
public:
  // The non-zero iparm[0] makes the solver use the entries set here; with a zero there it fills in
  // its defaults, which another test checks. The -1 in iparm[17] asks for the count of factor
  // entries, and it is replaced by that count during the analysis.
  explicit Handle(int type, bool scalingAndMatching = false) : type_(type) {
    iparm[0] = 1;
    iparm[1] = 3;
    iparm[9] = type == 11 ? 13 : 8;
    iparm[10] = iparm[12] = scalingAndMatching ? 1 : 0;
    iparm[17] = -1;
    iparm[20] = 1;
  }
  // Releases whatever the handle still holds, also after a test has returned early from a failed
  // ASSERT. Releasing an empty or already released handle is accepted, so tests may call release()
  // themselves.
  ~Handle() { call(-1, 0, nullptr, nullptr, nullptr); }
  // Two copies would hold the same pt entries, and the second destructor would release a handle
  // that is already gone.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // The single path to pardiso for the phases. It fixes one factor per handle, passes null arrays
  // when m is null, and takes n apart from m so that tests can give an order that disagrees with
  // the matrix.
  int call(int phase, int n, const SparseSystem* m, const double* b, double* x, int nrhs = 1, int msglvl = 0) {
    const int maxfct = 1, mnum = 1;
    // No solver code has this value, so a call that forgets to write its error fails each
    // comparison with 0, -1 or -4.
    int error = 12345;
    pardiso(pt, &maxfct, &mnum, &type_, &phase, &n, m ? m->a.data() : nullptr, m ? m->ia.data() : nullptr,
            m ? m->ja.data() : nullptr, nullptr, &nrhs, iparm, &msglvl, const_cast<double*>(b), x, &error);
    return error;
  }
  int analyse(const SparseSystem& m, int msglvl = 0) { return call(11, m.n, &m, nullptr, nullptr, 1, msglvl); }
  int factor(const SparseSystem& m, int msglvl = 0) { return call(22, m.n, &m, nullptr, nullptr, 1, msglvl); }
  int solve(const SparseSystem& m, const double* b, double* x, int nrhs = 1) {
    return call(33, m.n, &m, b, x, nrhs);
  }
  int release() { return call(-1, 0, nullptr, nullptr, nullptr); }
  // Takes the values but neither offsets nor columns: the pattern comes from the analysis already
  // held in pt, so the handle must have been analysed and factored.
  int precondition(const SparseSystem& m, const double* b, double* x, int msglvl = 0) {
    int error = 12345;
    orvane_pardiso_precondition(pt, &type_, &m.n, m.a.data(), iparm, &msglvl, b, x, &error);
    return error;
  }

  // All zeros means that nothing is held yet. The first analysis fills it in, and a release sets
  // pt[0] back to null.
  void* pt[64] = {};
  int iparm[64] = {};

private:
  int type_;
};

std::vector<double> randomVector(std::size_t size, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(size);
  for (double& x : v) x = value(rng);
  return v;
}

/// The dense reference and the error bound a backward-stable solve meets:
/// 64 n eps cond(A), relative to the solution.
void expectMatchesDenseSolve(const SparseSystem& m, const std::vector<double>& b, const std::vector<double>& x,
                             int nrhs) {
  const Eigen::MatrixXd A = m.dense();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A);
  // Eigen sorts singular values in descending order, so this is the largest over the smallest. A
  // singular matrix would give a huge or infinite value and the check would accept anything, so
  // such matrices need a residual check instead.
  const double cond = svd.singularValues()(0) / svd.singularValues()(m.n - 1);
  // For n = 60 and cond = 100 this is 64 * 60 * 2.2e-16 * 100, about 8.5e-11 relative to the
  // largest entry of the reference.
  const double tolerance = 64.0 * m.n * kEps * cond;
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(A);
  for (int j = 0; j < nrhs; ++j) {
    // Right-hand sides lie one after another, n values each, so number j starts at j * n in both b
    // and x.
    const Eigen::VectorXd reference = lu.solve(Eigen::Map<const Eigen::VectorXd>(b.data() + j * m.n, m.n));
    const Eigen::Map<const Eigen::VectorXd> solution(x.data() + j * m.n, m.n);
    EXPECT_LE((solution - reference).lpNorm<Eigen::Infinity>(), tolerance * reference.lpNorm<Eigen::Infinity>())
        << "type " << m.type << ", right-hand side " << j << ", cond " << cond;
  }
}

/// Factors m on an analysed handle and checks a solve of nrhs random right-hand sides.
void factorAndCheckSolve(Handle& h, const SparseSystem& m, std::mt19937_64& rng, int nrhs = 1) {
  // A failed ASSERT leaves only this helper; the calling test carries on with its next statement.
  ASSERT_EQ(h.factor(m), 0);
  const std::vector<double> b = randomVector(static_cast<std::size_t>(m.n) * nrhs, rng);
  std::vector<double> x(b.size());
  ASSERT_EQ(h.solve(m, b.data(), x.data(), nrhs), 0);
  expectMatchesDenseSolve(m, b, x, nrhs);
}

struct TypeCase {
  const char* name;
  // Builds the matrix when the case runs, drawing from the test's engine. The matrix therefore
  // depends on the cases and right-hand sides drawn before it, and a new case in the middle
  // changes those after it.
  std::function<SparseSystem(std::mt19937_64&)> make;
};

std::vector<TypeCase> typeCases() {
  using namespace Orvane::test;
  return {
      {"positive definite elasticity (2)", [](auto&) { return fromFixture(2, cubeGridElasticity(3)); }},
      {"positive definite random (2)", [](auto& rng) { return fromDense(2, randomSpd(60, rng)); }},
      {"indefinite type, positive definite values (-2)", [](auto& rng) { return fromDense(-2, randomSpd(60, rng)); }},
      {"indefinite, positive diagonal (-2)",
       [](auto& rng) { return fromDense(-2, randomIndefinitePositiveDiagonal(60, rng)); }},
      {"saddle point (-2)",
       [](auto&) { return fromFixture(-2, saddlePointSystem(cubeGridElasticity(2), 2, 0.1, 5)); }},
      {"unsymmetric with zero diagonal entries (11)",
       [](auto& rng) { return fromDense(11, randomUnsymmetric(60, rng)); }},
  };
}

TEST(Pardiso, EachMatrixTypeMatchesDenseSolve) {
  auto rng = Orvane::test::seededEngine(1);
  for (const TypeCase& c : typeCases()) {
    SCOPED_TRACE(c.name);
    const SparseSystem m = c.make(rng);
    Handle h(m.type);
    ASSERT_EQ(h.analyse(m), 0);
    EXPECT_GT(h.iparm[17], 0) << "factor entries after the analysis";
    // Three right-hand sides in one call also check the column offsets and not just the first
    // solution.
    factorAndCheckSolve(h, m, rng, 3);
    // No pivot had to be perturbed, not even for the saddle point's zero diagonal block or the
    // unsymmetric matrix with zero diagonal entries.
    EXPECT_EQ(h.iparm[13], 0);
    EXPECT_EQ(h.release(), 0);
    EXPECT_EQ(h.pt[0], nullptr);
  }
}

// A preconditioning solve: with a single-precision copy of a Cholesky
// factor, near the solve's solution; with any other factor the solve itself.
TEST(Pardiso, PreconditioningSolvesUseASinglePrecisionCholeskyFactor) {
  auto rng = Orvane::test::seededEngine(2);
  for (const TypeCase& c : typeCases()) {
    SCOPED_TRACE(c.name);
    const SparseSystem m = c.make(rng);
    Handle h(m.type);
    ASSERT_EQ(h.analyse(m), 0);
    ASSERT_EQ(h.factor(m), 0);
    const std::vector<double> b = randomVector(static_cast<std::size_t>(m.n), rng);
    std::vector<double> x(b.size()), y(b.size());
    ASSERT_EQ(h.solve(m, b.data(), x.data()), 0);
    ASSERT_EQ(h.precondition(m, b.data(), y.data()), 0);
    double difference = 0.0, largest = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      difference = std::max(difference, std::abs(x[k] - y[k]));
      largest = std::max(largest, std::abs(x[k]));
    }
    // The type alone does not tell the backend: a type -2 matrix with positive definite values is
    // factored by Cholesky as well. The name is compared as a std::string because comparing two
    // char pointers would compare addresses.
    const bool cholesky = m.type == 2 || c.name == std::string("indefinite type, positive definite values (-2)");
    if (cholesky) {
      EXPECT_GT(difference, 0.0) << "the factor was rounded";
      EXPECT_LE(difference, 1e-4 * largest);
    } else {
      // Without a single-precision copy the call runs the ordinary solve, so the results must
      // agree to the last bit.
      EXPECT_EQ(x, y);
    }
    // A factorization makes a new copy: the next solve follows the new values.
    SparseSystem doubled = m;
    for (double& v : doubled.a) v *= 2.0;
    ASSERT_EQ(h.factor(doubled), 0);
    std::vector<double> z(b.size());
    ASSERT_EQ(h.precondition(doubled, b.data(), z.data()), 0);
    double fromHalf = 0.0;
    // Doubling A halves the solution, so z should be close to y / 2. Had the copy of the first
    // factor been kept, z would equal y and miss the bound by far.
    for (std::size_t k = 0; k < z.size(); ++k) fromHalf = std::max(fromHalf, std::abs(z[k] - 0.5 * y[k]));
    EXPECT_LE(fromHalf, 1e-4 * largest);
    // Solution in place, and a right-hand side that is not finite.
    std::vector<double> inPlace = b;
    ASSERT_EQ(h.precondition(doubled, inPlace.data(), inPlace.data()), 0);
    EXPECT_EQ(inPlace, z);
    std::vector<double> bad = b;
    bad[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(h.precondition(doubled, bad.data(), z.data()), -1);
  }
  // Handles that were never analysed or have been released.
  const SparseSystem m = fromFixture(2, Orvane::test::cubeGridElasticity(2));
  std::vector<double> b(static_cast<std::size_t>(m.n), 1.0), x(b.size());
  Handle h(2);
  EXPECT_EQ(h.precondition(m, b.data(), x.data()), -1);
  ASSERT_EQ(h.analyse(m), 0);
  EXPECT_NE(h.precondition(m, b.data(), x.data()), 0) << "analysed, not factored";
  ASSERT_EQ(h.release(), 0);
  EXPECT_EQ(h.precondition(m, b.data(), x.data()), -1);
}

TEST(Pardiso, ScalingAndMatchingGiveTheSameSolution) {
  auto rng = Orvane::test::seededEngine(2);
  for (const TypeCase& c : typeCases()) {
    SCOPED_TRACE(c.name);
    const SparseSystem m = c.make(rng);
    // The second argument switches on iparm[10] and iparm[12]. Scaling and row matching change the
    // matrix that is factored, and the solve has to undo both for the solution to match the dense
    // one.
    Handle h(m.type, true);
    ASSERT_EQ(h.analyse(m), 0);
    factorAndCheckSolve(h, m, rng);
  }
}

TEST(Pardiso, InertiaOfSmallIndefiniteMatrices) {
  auto rng = Orvane::test::seededEngine(3);
  const Eigen::MatrixXd half = randomSparse(9, 9, rng);
  const Eigen::MatrixXd random = half + half.transpose();
  Eigen::MatrixXd saddle = Eigen::MatrixXd::Zero(5, 5);
  saddle.topLeftCorner(3, 3) = randomSpd(3, rng);
  // The two constraint rows are independent, so with the positive definite 3 x 3 block the matrix
  // has exactly three positive and two negative eigenvalues.
  saddle.bottomLeftCorner(2, 3) << 1, 0, 1, 0, 1, 1;
  saddle.topRightCorner(3, 2) = saddle.bottomLeftCorner(2, 3).transpose();
  const std::vector<std::pair<const char*, Eigen::MatrixXd>> cases = {
      {"one by one negative", Eigen::MatrixXd::Constant(1, 1, -2.0)},
      {"positive diagonal, one negative eigenvalue", (Eigen::MatrixXd(2, 2) << 1, 2, 2, 1).finished()},
      {"mixed diagonal", Eigen::Vector4d(3, -1, 2, -5).asDiagonal().toDenseMatrix()},
      {"zero diagonal pair", (Eigen::MatrixXd(2, 2) << 0, 1, 1, 0).finished()},
      {"saddle point, 3 + 2", saddle},
      {"random dense", random},
      {"positive definite", randomSpd(6, rng)},
  };
  for (const auto& [name, matrix] : cases) {
    SCOPED_TRACE(name);
    const Eigen::VectorXd eigenvalues = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(matrix).eigenvalues();
    const int negative = static_cast<int>((eigenvalues.array() < 0).count());
    const SparseSystem m = fromDense(-2, matrix);
    Handle h(-2);
    ASSERT_EQ(h.analyse(m), 0);
    ASSERT_EQ(h.factor(m), 0);
    // None of the cases is meant to have a zero eigenvalue, so those that are not negative count
    // as positive. The diagonal 3, -1, 2, -5 gives 2 in each field.
    EXPECT_EQ(h.iparm[21], m.n - negative);
    EXPECT_EQ(h.iparm[22], negative);
  }
}

// A singular matrix never passes as a clean success: positive definite
// factorization fails with -4 and the solve after it fails too; the pivoting
// types set the dependent rows aside, count them as perturbed pivots and still
// solve a consistent system.
TEST(Pardiso, SingularMatrices) {
  // Both matrices start with pivot 1, and elimination then leaves 1 - 1 = 0 in the semidefinite
  // and 1 - 4 = -3 in the indefinite one. Neither is a valid Cholesky pivot.
  const Eigen::MatrixXd semidefinite = (Eigen::MatrixXd(3, 3) << 1, 1, 0, 1, 1, 0, 0, 0, 2).finished();
  const Eigen::MatrixXd indefinite = (Eigen::MatrixXd(2, 2) << 1, 2, 2, 1).finished();
  for (const auto& [name, matrix] : {std::pair{"semidefinite", semidefinite}, std::pair{"indefinite", indefinite}}) {
    SCOPED_TRACE(name);
    const SparseSystem m = fromDense(2, matrix);
    Handle h(2);
    ASSERT_EQ(h.analyse(m), 0);
    EXPECT_EQ(h.factor(m), -4);
    // The 1-based row whose pivot failed: one of the two coupled rows.
    EXPECT_TRUE(h.iparm[29] == 1 || h.iparm[29] == 2) << h.iparm[29];
    // The fill value 7 makes any write to x by the failed solve visible.
    std::vector<double> b(m.n, 1.0), x(m.n, 7.0);
    EXPECT_EQ(h.solve(m, b.data(), x.data()), -4);
    EXPECT_EQ(x, std::vector<double>(m.n, 7.0)) << "a failed solve leaves x alone";
  }

  // Two identical constraint rows, a zero row, and a rank-one unsymmetric block.
  Eigen::MatrixXd redundant = Eigen::MatrixXd::Zero(5, 5);
  redundant.topLeftCorner(3, 3) = (Eigen::MatrixXd(3, 3) << 4, 1, 0, 1, 4, 1, 0, 1, 4).finished();
  // Both constraint rows read 1 1 0, so the second adds nothing and one pivot vanishes after the
  // first is eliminated.
  redundant.block(3, 0, 2, 3) << 1, 1, 0, 1, 1, 0;
  redundant.block(0, 3, 3, 2) = redundant.block(3, 0, 2, 3).transpose();
  // Row 2 is zero throughout, yet the conversion for type -2 still stores its diagonal, so the
  // solver sees a complete pattern with a zero value.
  Eigen::MatrixXd zeroRow = Eigen::Vector4d(2, 3, 0, 5).asDiagonal().toDenseMatrix();
  zeroRow(0, 1) = zeroRow(1, 0) = 1;
  // Row 1 is twice row 0, which leaves rank 2.
  Eigen::MatrixXd rankDeficient = (Eigen::MatrixXd(3, 3) << 1, 2, 0, 2, 4, 0, 0, 1, 3).finished();
  // For type 11 the zero row stores no entry at all, so two neighbouring offsets are equal.
  Eigen::MatrixXd emptyRow = (Eigen::MatrixXd(3, 3) << 1, 2, 0, 0, 0, 0, 0, 1, 3).finished();
  for (const auto& [name, type, matrix] : {std::tuple{"redundant constraints", -2, redundant},
                                           std::tuple{"zero row", -2, zeroRow},
                                           std::tuple{"unsymmetric, rank deficient", 11, rankDeficient},
                                           std::tuple{"unsymmetric, empty row", 11, emptyRow}}) {
    SCOPED_TRACE(name);
    const SparseSystem m = fromDense(type, matrix);
    Handle h(type);
    ASSERT_EQ(h.analyse(m), 0);
    ASSERT_EQ(h.factor(m), 0);
    EXPECT_GE(h.iparm[13], 1) << "dependent rows are reported as perturbed pivots";
    // A consistent right-hand side: b = A * ones.
    const Eigen::VectorXd b = matrix * Eigen::VectorXd::Ones(m.n);
    Eigen::VectorXd x(m.n);
    ASSERT_EQ(h.solve(m, b.data(), x.data()), 0);
    // A singular matrix has many solutions for one right-hand side, so the residual is checked
    // here and x is not compared with the vector of ones.
    EXPECT_LE((matrix * x - b).lpNorm<Eigen::Infinity>(), 1e-12 * b.lpNorm<Eigen::Infinity>());
    EXPECT_LE(h.iparm[6], 2) << "refinement steps";
  }
}

TEST(Pardiso, ManyRightHandSides) {
  using namespace Orvane::test;
  auto rng = seededEngine(4);
  const auto elasticity = cubeGridElasticity(3);
  for (const SparseSystem& m :
       {fromFixture(2, elasticity), fromFixture(-2, saddlePointSystem(elasticity, 3, 0.05, 9)),
        fromDense(11, randomUnsymmetric(80, rng))}) {
    SCOPED_TRACE(m.type);
    Handle h(m.type);
    ASSERT_EQ(h.analyse(m), 0);
    // An odd count well above one exercises the solve with many columns, including a remainder if
    // the columns are handled in groups.
    factorAndCheckSolve(h, m, rng, 37);
  }
}

// Systems whose large fronts split the factorizations' BLAS calls into tiles:
// the solution is the same bits on 1 and 15 threads, for the Cholesky and the
// pivoting backend alike.
TEST(Pardiso, LargeFactorizationsGiveTheSameBitsOnAnyThreadCount) {
  using namespace Orvane::test;
  auto rng = seededEngine(12);
  const auto elasticity = cubeGridElasticity(12);
  for (const SparseSystem& m : {fromFixture(2, elasticity), fromFixture(-2, saddlePointSystem(elasticity, 12, 0.05, 9))}) {
    SCOPED_TRACE(m.type);
    const std::vector<double> b = randomVector(static_cast<std::size_t>(m.n), rng);
    // The handle is created inside the lambda so that analysis, factorization and solve all run
    // under the given thread count. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto solve = [&] {
      Handle h(m.type);
      std::vector<double> x(b.size());
      EXPECT_EQ(h.analyse(m), 0);
      EXPECT_EQ(h.factor(m), 0);
      EXPECT_EQ(h.solve(m, b.data(), x.data()), 0);
      return x;
    };
    const std::vector<double> one = withThreads(kFewThreads, solve), many = withThreads(kManyThreads, solve);
    EXPECT_EQ(one, many);
  }
}

// The Cholesky library's own OpenMP regions run on the calling thread alone
// during the analysis, factorization and solve; the caller's limit on active
// OpenMP levels is its own again afterwards, after a failed factorization too.
TEST(Pardiso, CholeskyLeavesTheCallersOpenMPLimitAsItWas) {
  auto rng = Orvane::test::seededEngine(11);
  const int before = omp_get_max_active_levels();
  // A distinct value set by the test, so that a call that resets the limit to 1 instead of
  // restoring it is noticed.
  omp_set_max_active_levels(3);
  const SparseSystem m = fromFixture(2, Orvane::test::cubeGridElasticity(3));
  Handle h(m.type);
  ASSERT_EQ(h.analyse(m), 0);
  EXPECT_EQ(omp_get_max_active_levels(), 3);
  factorAndCheckSolve(h, m, rng, 2);
  EXPECT_EQ(omp_get_max_active_levels(), 3);
  SparseSystem indefinite = m;
  // The first stored value is the diagonal entry of row 0. A negative diagonal rules out a
  // Cholesky factorization, so this reaches the failure path with the pattern unchanged.
  indefinite.a[0] = -indefinite.a[0];
  EXPECT_NE(h.factor(indefinite), 0);
  EXPECT_EQ(omp_get_max_active_levels(), 3);
  // Gives the remaining tests of the process the limit they would have had without this one.
  omp_set_max_active_levels(before);
}

TEST(Pardiso, SolutionMayOverwriteTheRightHandSide) {
  auto rng = Orvane::test::seededEngine(5);
  for (int type : {2, -2, 11}) {
    SCOPED_TRACE(type);
    const SparseSystem m = type == 11 ? fromDense(11, randomUnsymmetric(30, rng)) : fromDense(type, randomSpd(30, rng));
    Handle h(type);
    ASSERT_EQ(h.analyse(m), 0);
    ASSERT_EQ(h.factor(m), 0);
    const std::vector<double> b = randomVector(m.n, rng);
    std::vector<double> x(m.n), inPlace = b;
    ASSERT_EQ(h.solve(m, b.data(), x.data()), 0);
    // The same array serves as right-hand side and solution, so the solver has to finish reading
    // an entry of b before it overwrites it. The outcome must equal the separate solve bit for
    // bit.
    ASSERT_EQ(h.solve(m, inPlace.data(), inPlace.data()), 0);
    EXPECT_EQ(inPlace, x);
  }
}

// Redirects standard output while f runs and returns the text. GoogleTest allows one such capture
// at a time, so f must not call captured itself.
std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// One analysis serves every later factorization of the pattern; a symmetric
// indefinite pattern whose Cholesky factorization failed goes straight to the
// pivoting solver afterwards, on this handle and on new ones.
TEST(Pardiso, PatternReuseAcrossFactorizations) {
  auto rng = Orvane::test::seededEngine(6);
  // One pattern: indefinite with a positive diagonal, and shifted to positive definite.
  const Eigen::MatrixXd matrix = randomIndefinitePositiveDiagonal(40, rng);
  // Eigen returns the eigenvalues in ascending order, so the first is the lowest.
  const double lowest = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(matrix).eigenvalues()(0);
  ASSERT_LT(lowest, 0);
  const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(40, 40);
  const SparseSystem indefinite = fromDense(-2, matrix);
  // Adding 1 - lowest to the diagonal moves the lowest eigenvalue to 1, and the next line moves it
  // to 2. With lowest = -3 the shifts are 4 and 5.
  const SparseSystem spd = fromDense(-2, matrix + (1 - lowest) * identity);
  const SparseSystem otherSpd = fromDense(-2, matrix + (2 - lowest) * identity);
  // Only diagonal values differ, and the conversion stores every diagonal entry, so the patterns
  // must be equal. The reuse of one analysis below rests on that.
  ASSERT_EQ(spd.ja, indefinite.ja);

  Handle h(-2);
  EXPECT_NE(captured([&] { ASSERT_EQ(h.analyse(spd, 1), 0); }).find("Cholesky"), std::string::npos);
  const std::vector<double> b = randomVector(spd.n, rng);
  // The order of the cases is the point. The first succeeds with Cholesky, the second fails there
  // and falls back to LDL^T, and the third stays with LDL^T although its values are positive
  // definite again.
  for (const auto& [name, values, backend] : {std::tuple{"positive definite", &spd, "Cholesky"},
                                              std::tuple{"indefinite", &indefinite, "LDL^T"},
                                              std::tuple{"positive definite again", &otherSpd, "LDL^T"}}) {
    SCOPED_TRACE(name);
    const std::string log = captured([&] { EXPECT_EQ(h.factor(*values, 1), 0); });
    EXPECT_NE(log.find(backend), std::string::npos) << log;
    std::vector<double> x(spd.n);
    ASSERT_EQ(h.solve(*values, b.data(), x.data()), 0);
    expectMatchesDenseSolve(*values, b, x, 1);
  }

  // This handle has seen no failure of its own, so the choice of LDL^T already at the analysis
  // shows that the record of the pattern is kept outside the handles.
  Handle fresh(-2);
  EXPECT_NE(captured([&] { ASSERT_EQ(fresh.analyse(otherSpd, 1), 0); }).find("LDL^T"), std::string::npos);
}

TEST(Pardiso, DefaultSettingsWhenFirstEntryIsZero) {
  auto rng = Orvane::test::seededEngine(7);
  const SparseSystem m = fromDense(11, randomUnsymmetric(25, rng));
  Handle h(11);
  // Wipes the settings made by the constructor, including iparm[0], which tells the solver to
  // choose its own.
  std::fill(std::begin(h.iparm), std::end(h.iparm), 0);
  ASSERT_EQ(h.analyse(m), 0);
  // The defaults are written back into the caller's array, so the later phases on this handle read
  // them as explicit settings.
  EXPECT_EQ(h.iparm[0], 1);
  EXPECT_EQ(h.iparm[1], 2);
  EXPECT_EQ(h.iparm[9], 13);
  factorAndCheckSolve(h, m, rng);
}

TEST(Pardiso, SettingsWithoutCounterpartAreAcceptedAndRecorded) {
  auto rng = Orvane::test::seededEngine(8);
  const SparseSystem m = fromDense(-2, randomSpd(20, rng));
  Handle h(-2);
  h.iparm[36] = -90;  // variable-block storage
  const std::string log = captured([&] { ASSERT_EQ(h.analyse(m, 1), 0); });
  // The setting changes nothing in the results, but the log must name it so that a user can see it
  // was received.
  EXPECT_NE(log.find("block format -90"), std::string::npos) << log;
  ASSERT_EQ(h.factor(m), 0);
}

TEST(Pardiso, BadInputGivesErrorCodes) {
  // Upper rows {1, 2, 3, 4}, {2, 3}, {3}, {4}: ja = 1 2 3 4 2 3 3 4.
  const SparseSystem good =
      fromDense(-2, (Eigen::MatrixXd(4, 4) << 4, 1, 1, 1, 1, 4, 1, 0, 1, 1, 4, 0, 1, 0, 0, 4).finished());
  struct Case {
    const char* name;
    // Spoils one thing in a valid input. The order and the type are separate arguments because
    // they are passed apart from the arrays.
    std::function<void(SparseSystem&, int& n, int& type)> change;
  };
  // The valid offsets are 1 5 7 8 9. Swapping the second and third gives 1 7 5 8 9, which
  // descends. Setting ja[6] to 4 replaces the only entry of the third row, its diagonal, with
  // column 4, while ja[4] = 1 puts an entry of the second row below the diagonal.
  const std::vector<Case> cases = {
      {"n = 0", [](SparseSystem&, int& n, int&) { n = 0; }},
      {"n < 0", [](SparseSystem&, int& n, int&) { n = -3; }},
      {"unsupported matrix type", [](SparseSystem&, int&, int& type) { type = 13; }},
      {"first offset not 1", [](SparseSystem& m, int&, int&) { for (int& o : m.ia) --o; }},
      {"descending offsets", [](SparseSystem& m, int&, int&) { std::swap(m.ia[1], m.ia[2]); }},
      {"columns not ascending", [](SparseSystem& m, int&, int&) { std::swap(m.ja[2], m.ja[3]); }},
      {"repeated column", [](SparseSystem& m, int&, int&) { m.ja[2] = 2; }},
      {"lower-triangle entry", [](SparseSystem& m, int&, int&) { m.ja[4] = 1; }},
      {"missing diagonal entry", [](SparseSystem& m, int&, int&) { m.ja[6] = 4; }},
      {"column 0", [](SparseSystem& m, int&, int&) { m.ja[1] = 0; }},
      {"column beyond n", [](SparseSystem& m, int&, int&) { m.ja[3] = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseSystem m = good;
    int n = m.n, type = m.type;
    c.change(m, n, type);
    Handle h(type);
    // Goes through call() and not analyse(), since analyse() would pass m.n and lose the changed
    // order.
    EXPECT_EQ(h.call(11, n, &m, nullptr, nullptr), -1);
    EXPECT_EQ(h.pt[0], nullptr) << "nothing is kept after a failed analysis";
  }

  // The same checks for the unsymmetric type accept lower entries and no diagonal.
  SparseSystem unsymmetric = fromDense(11, (Eigen::MatrixXd(2, 2) << 0, 1, 1, 0).finished());
  Handle u(11);
  EXPECT_EQ(u.analyse(unsymmetric), 0);
}

TEST(Pardiso, BadCallsGiveErrorCodes) {
  const SparseSystem m = fromDense(2, (Eigen::MatrixXd(3, 3) << 4, 1, 0, 1, 4, 1, 0, 1, 4).finished());
  std::vector<double> b(3, 1.0), x(3);
  const int one = 1;
  int error = 0;

  Handle h(2);
  EXPECT_EQ(h.factor(m), -1) << "factorization before analysis";
  EXPECT_EQ(h.solve(m, b.data(), x.data()), -1) << "solve before analysis";
  EXPECT_EQ(h.call(12, m.n, &m, nullptr, nullptr), -1) << "unsupported phase";
  ASSERT_EQ(h.analyse(m), 0);
  EXPECT_EQ(h.solve(m, b.data(), x.data()), -1) << "solve before factorization";
  // The matrix is the analysed one, but the order says 2 instead of 3.
  EXPECT_EQ(h.call(22, 2, &m, nullptr, nullptr), -1) << "another order than analysed";

  SparseSystem changed = m;
  // The first row now holds columns 1 and 3, which is still a valid pattern. Only a comparison
  // with the analysed one can reject it.
  changed.ja[1] = 3;
  EXPECT_EQ(h.factor(changed), -1) << "another pattern than analysed";
  SparseSystem nan = m;
  nan.a[0] = std::nan("");
  EXPECT_EQ(h.factor(nan), -1) << "a value that is not finite";
  // A good factor has to be in place here; otherwise the solves below would return -1 for lack of
  // a factor and their own bad arguments would go untested.
  ASSERT_EQ(h.factor(m), 0);
  EXPECT_EQ(h.solve(m, b.data(), x.data(), 0), -1) << "no right-hand side";
  std::vector<double> nanRhs = {1.0, std::nan(""), 1.0};
  EXPECT_EQ(h.solve(m, nanRhs.data(), x.data()), -1) << "a right-hand side that is not finite";
  EXPECT_EQ(h.solve(m, nullptr, x.data()), -1) << "no right-hand side array";

  const int two = 2, zero = 0, type = 2, phase = 22;
  // Called directly because Handle::call always asks for factor 1 of 1 and passes its own type.
  // Here only one factor is kept and the second is requested.
  pardiso(h.pt, &one, &two, &type, &phase, &m.n, m.a.data(), m.ia.data(), m.ja.data(), nullptr, &one, h.iparm,
          &zero, nullptr, nullptr, &error);
  EXPECT_EQ(error, -1) << "factor number 2";
  pardiso(h.pt, &zero, &one, &type, &phase, &m.n, m.a.data(), m.ia.data(), m.ja.data(), nullptr, &one, h.iparm,
          &zero, nullptr, nullptr, &error);
  EXPECT_EQ(error, -1) << "no factor kept";
  pardiso(h.pt, &one, &one, nullptr, &phase, &m.n, m.a.data(), m.ia.data(), m.ja.data(), nullptr, &one, h.iparm,
          &zero, nullptr, nullptr, &error);
  EXPECT_EQ(error, -1) << "no matrix type";

  for (int field : {1, 4, 5, 11, 27, 34, 35}) {
    SCOPED_TRACE(field);
    // A new handle for each field, so that a setting from one round cannot cause the refusal in
    // the next.
    Handle s(2);
    s.iparm[field] = field == 1 ? 7 : 1;  // ordering 7 does not exist
    EXPECT_EQ(s.analyse(m), -1) << "a setting that is not offered";
  }
}

TEST(Pardiso, ReleasedHandlesAreSafe) {
  const SparseSystem m = fromDense(-2, (Eigen::MatrixXd(2, 2) << 0, 1, 1, 0).finished());
  std::vector<double> b = {1.0, 2.0}, x(2);
  Handle h(-2);
  ASSERT_EQ(h.analyse(m), 0);
  void* copy[64];
  // Taken while the handle is live, so the copy keeps the pointer values that the release below
  // clears in h.pt.
  std::copy(std::begin(h.pt), std::end(h.pt), copy);
  ASSERT_EQ(h.factor(m), 0);
  EXPECT_EQ(h.release(), 0);
  // The first release cleared pt[0], and releasing an empty handle counts as success.
  EXPECT_EQ(h.release(), 0) << "released twice";
  EXPECT_EQ(h.factor(m), -1) << "used after release";
  EXPECT_EQ(h.solve(m, b.data(), x.data()), -1);

  // A stale copy of the released handle and a handle that was never zeroed.
  std::copy(std::begin(copy), std::end(copy), std::begin(h.pt));
  EXPECT_EQ(h.factor(m), -1);
  // Unlike an empty handle, a stale one is not empty, so even its release is an error.
  EXPECT_EQ(h.release(), -1);
  EXPECT_EQ(h.analyse(m), -1);
  // An arbitrary value that no analysis returned. The solver has to recognise it as unknown
  // without reading through it, which would most likely crash the test.
  h.pt[0] = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(h.solve(m, b.data(), x.data()), -1);
  // Makes the handle empty again, so the analysis below starts a new one and the destructor has
  // something valid to release.
  h.pt[0] = nullptr;

  // Analysing again on a live handle replaces its pattern.
  ASSERT_EQ(h.analyse(m), 0);
  // Has three rows where the analysed pattern had two, so any data kept from the old analysis
  // would not fit the factorization.
  const SparseSystem bigger = fromDense(-2, Eigen::Vector3d(1, -2, 3).asDiagonal().toDenseMatrix());
  ASSERT_EQ(h.analyse(bigger), 0);
  ASSERT_EQ(h.factor(bigger), 0);
  std::vector<double> b3 = {1, 2, 3}, x3(3);
  ASSERT_EQ(h.solve(bigger, b3.data(), x3.data()), 0);
  // The second equation is -2 x = 2, so x = -1.
  EXPECT_DOUBLE_EQ(x3[1], -1.0);
}

}  // namespace
