// The direct solver over the sparse direct solver entry point. Oracle:
// Eigen's dense solves and eigenvalues of the same small matrices.
#include "Halden/PardisoSolver.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SparseSystems.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::LogCapture;
using Orvane::test::sparseFromDense;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Relative residual bound of a backward-stable solve of a well-conditioned
// n x n system.
double tolerance(const Eigen::MatrixXd& a) {
  // JacobiSVD is built without asking for U or V, which is enough for the singular values. Eigen
  // sorts them in decreasing order, so entry 0 over the last entry is the 2-norm condition number.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a);
  const double condition = svd.singularValues()(0) / svd.singularValues().tail(1)(0);
  // For n = 9 and a condition number of 10 this gives 64 * 9 * 2.2e-16 * 10, about 1.3e-12. A
  // singular matrix would make the quotient huge or infinite and any comparison against it
  // meaningless, so callers pass invertible matrices.
  return 64.0 * static_cast<double>(a.rows()) * kEps * condition;
}

Eigen::MatrixXd indefiniteDense() {
  Eigen::MatrixXd d = Orvane::test::randomSpdDense(9, 0.3, 7);
  // A positive definite matrix has a positive diagonal, so negating two of its entries gives
  // directions of negative curvature while the untouched diagonal entries keep positive ones. The
  // sparsity pattern and the symmetry stay as they were.
  d(2, 2) = -d(2, 2);
  d(5, 5) = -d(5, 5);
  d(7, 7) = 0.0;  // a stored zero on the diagonal, as in saddle-point systems
  return d;
}

Eigen::MatrixXd unsymmetricDense() {
  Eigen::MatrixXd d = Orvane::test::randomSparseDense(9, 9, 0.3, 8);
  // The diagonal is overwritten with 4, 5, ..., 12, so whatever the random fill left there, zero
  // or not, every row has a sizeable pivot candidate.
  for (int i = 0; i < 9; ++i) d(i, i) = 4.0 + i;
  return d;
}

// Gives the message of the failure raised by the call. The options test relies on an empty string
// coming back when nothing is thrown.
std::string exceptionText(const std::function<void()>& call) { return Orvane::test::checkFailureText(call); }

TEST(PardisoSolver, OptionsAreValidatedWithTheirReasons) {
  struct Case {
    bool scaling;
    int vbsr;
    std::string reason;
  };
  // The range runs from 0 to 100 inclusive, hence 100 passes and 101 does not. Zero means no
  // conflict with scaling, while 50 with scaling is refused. The last case breaks the range with
  // scaling on and expects the range message, which pins the order in which the reasons are
  // tested.
  const Case cases[] = {
      {true, 50, "Scaling-and-Matching cannot be used with VBSR"},
      {true, 0, ""},
      {false, 0, ""},
      {false, 100, ""},
      {false, 101, "VBSR percentage 101 is out of range - must be between 0 and 100"},
      {false, -5, "VBSR percentage -5 is out of range - must be between 0 and 100"},
      {true, -5, "VBSR percentage -5 is out of range - must be between 0 and 100"},
  };
  const SparseMatrix matrix = sparseFromDense(Orvane::test::randomSpdDense(5, 0.4, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scaling) + " " + std::to_string(c.vbsr));
    PardisoSolver::Options options;
    options.scalingAndMatching = c.scaling;
    options.vbsrPercentage = c.vbsr;
    EXPECT_EQ(PardisoSolver::validateOptions(options), c.reason);
    // The constructor must apply the same validation and put its own prefix before the reason.
    // Fields not set here keep their defaults, so these must be acceptable for the empty-reason
    // cases to build.
    const std::string thrown = exceptionText([&] { PardisoSolver solver(&matrix, options); });
    EXPECT_EQ(thrown, c.reason.empty() ? "" : "Cannot build Pardiso solver with bad options: " + c.reason);
  }
}

// The arrays handed over: the entries with column >= row for the symmetric
// types (stored zeros on the diagonal kept), every entry otherwise, 1-based;
// and the parameters that depend on the options.
TEST(PardisoSolver, ExportsTheMatrixAndSetsTheParameters) {
  struct Case {
    int type;
    int directIterative;
    bool scaling;
    int vbsr;
    int iterativeMode;  // iparm[3]
    int perturbation;   // iparm[9]
  };
  // Mode entry 3 stays 0 for direct solving. With the direct-iterative flag it is 62 for type 2
  // and 61 for types -2 and 11. The perturbation entry depends on the type alone: 8 for the
  // symmetric types, 13 for type 11. Scaling and VBSR are switched on in separate cases because
  // together they are refused.
  const Case cases[] = {
      {2, 0, false, 0, 0, 8},  {-2, 0, true, 0, 0, 8},  {11, 0, false, 90, 0, 13},
      {2, 1, false, 0, 62, 8}, {-2, 1, false, 0, 61, 8}, {11, 1, false, 0, 61, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " directIterative " + std::to_string(c.directIterative));
    // Type 2 gets the indefinite matrix as well. That works because the test stops after
    // construction, where the pattern is analysed, and no numeric factorization asks for positive
    // definiteness.
    const Eigen::MatrixXd dense = c.type == 11 ? unsymmetricDense() : indefiniteDense();
    const SparseMatrix matrix = sparseFromDense(dense);
    PardisoSolver solver(&matrix, PardisoSolver::Options{c.type, 3, c.directIterative, 0, c.scaling, c.vbsr});

    // Rebuilds the expected arrays independently of the solver. Offsets start at 1, and after each
    // row the next 1-based position is appended: a first row with three kept entries gives 1, 4.
    std::vector<int> offsets{1}, columns;
    std::vector<double> values;
    for (int r = 0; r < matrix.GetNumRows(); ++r) {
      for (int p = matrix.GetRowOffsets()[r]; p < matrix.GetRowOffsets()[r + 1]; ++p) {
        const int column = matrix.GetColumnIndices()[p];
        if (c.type == 11 || column >= r) {
          columns.push_back(column + 1);
          values.push_back(matrix.GetValues()[p]);
        }
      }
      offsets.push_back(static_cast<int>(columns.size()) + 1);
    }
    ASSERT_EQ(solver.GetNumRows(), 9);
    // The two sizes are asserted rather than expected because the comparisons below read that many
    // elements through raw pointers.
    ASSERT_EQ(solver.GetNumEntries(), static_cast<int>(columns.size()));
    EXPECT_EQ(std::vector<int>(solver.GetRowOffsets(), solver.GetRowOffsets() + 10), offsets);
    EXPECT_EQ(std::vector<int>(solver.GetColumnIndices(), solver.GetColumnIndices() + columns.size()), columns);
    EXPECT_EQ(std::vector<double>(solver.GetValues(), solver.GetValues() + values.size()), values);
    if (c.type != 11) {
      // Row 7 holds the stored zero of indefiniteDense. With the lower triangle dropped, the
      // diagonal is the first entry of its row, and subtracting 1 turns the 1-based offset into a
      // C++ index. A conversion that skipped zeros would put another value here.
      EXPECT_EQ(solver.GetValues()[solver.GetRowOffsets()[7] - 1], 0.0);
    }

    const int* iparm = solver.GetIparm();
    EXPECT_EQ(iparm[0], 1);
    EXPECT_EQ(iparm[1], 3);
    EXPECT_EQ(iparm[3], c.iterativeMode);
    EXPECT_EQ(iparm[9], c.perturbation);
    EXPECT_EQ(iparm[10], c.scaling ? 1 : 0);
    EXPECT_EQ(iparm[12], c.scaling ? 1 : 0);
    EXPECT_EQ(iparm[20], 1);
    // The percentage is handed over negated, so 90 becomes -90 and 0 leaves the entry at 0.
    EXPECT_EQ(iparm[36], -c.vbsr);
    EXPECT_GT(iparm[17], 0);  // factor entries reported by the analysis
  }
}

TEST(PardisoSolver, SolvesEachMatrixType) {
  struct Case {
    int type;
    Eigen::MatrixXd dense;
  };
  // Each type is paired with a matrix that satisfies its demands: positive definite for 2,
  // symmetric indefinite for -2 and unsymmetric for 11.
  const Case cases[] = {{2, Orvane::test::randomSpdDense(12, 0.3, 3)}, {-2, indefiniteDense()}, {11, unsymmetricDense()}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    const SparseMatrix matrix = sparseFromDense(c.dense);
    PardisoSolver solver(&matrix, c.type, 3, 0, 0);
    // The constructor leaves the numeric factorization to this call, so it has to succeed before a
    // solve. A failure ends the test here instead of comparing a meaningless solution.
    ASSERT_EQ(solver.FactorMatrix(&matrix), 0);
    const Eigen::VectorXd rhs = Orvane::test::randomSparseDense(static_cast<int>(c.dense.rows()), 1, 1.0, 4);
    Eigen::VectorXd x = Eigen::VectorXd::Zero(rhs.size());
    ASSERT_EQ(solver.SolveLinearSystem(x.data(), rhs.data()), 0);
    // LU with partial pivoting serves as the oracle for all three types, since it needs neither
    // symmetry nor definiteness.
    const Eigen::VectorXd expected = c.dense.lu().solve(rhs);
    EXPECT_LE((x - expected).norm(), tolerance(c.dense) * expected.norm());
  }
}

// Right-hand sides and solutions are n rows of count values; one right-hand
// side through either call gives the same bits.
TEST(PardisoSolver, SolvesManyRightHandSidesInRowLayout) {
  const Eigen::MatrixXd dense = indefiniteDense();
  const SparseMatrix matrix = sparseFromDense(dense);
  PardisoSolver solver(&matrix, -2, 3, 0, 0);
  ASSERT_EQ(solver.FactorMatrix(&matrix), 0);
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // Eigen stores matrices by column unless told otherwise. The row-major type makes data() deliver
  // the layout the call expects, with the four values of one equation side by side.
  const RowMajor rhs = Orvane::test::randomSparseDense(9, 4, 1.0, 5);
  RowMajor x = RowMajor::Zero(9, 4);
  ASSERT_EQ(solver.SolveLinearSystemMultipleRHS(4, x.data(), rhs.data()), 0);
  const Eigen::MatrixXd expected = dense.lu().solve(Eigen::MatrixXd(rhs));
  EXPECT_LE((Eigen::MatrixXd(x) - expected).norm(), tolerance(dense) * expected.norm());

  // A column of a row-major matrix is strided, here with four doubles between neighbours. Copying
  // it into a vector gives the contiguous array that both calls read.
  const Eigen::VectorXd one = rhs.col(2);
  Eigen::VectorXd single(9), multiple(9);
  ASSERT_EQ(solver.SolveLinearSystem(single.data(), one.data()), 0);
  ASSERT_EQ(solver.SolveLinearSystemMultipleRHS(1, multiple.data(), one.data()), 0);
  EXPECT_EQ(single, multiple);
}

TEST(PardisoSolver, DirectIterativeFlagFactorsNothingAndRefusesSolves) {
  const SparseMatrix matrix = sparseFromDense(Orvane::test::randomSpdDense(3, 0.5, 6));
  PardisoSolver solver(&matrix, 2, 3, 1, 0);
  // Capturing starts after construction, so the lines compared at the end come from the factor and
  // solve calls alone.
  LogCapture capture;
  EXPECT_EQ(solver.FactorMatrix(&matrix), 0);
  // Six values serve both calls on the 3 x 3 system: the single solve concerns the first three,
  // the two-column solve all of them.
  const double rhs[6] = {1, 2, 3, 4, 5, 6};
  double x[6] = {10, 11, 12, 13, 14, 15};
  // The refusal has its own code, 101, and must come before x is touched. The distinct starting
  // values 10 to 15 would reveal any write.
  EXPECT_EQ(solver.SolveLinearSystem(x, rhs), 101);
  EXPECT_EQ(std::vector<double>(x, x + 6), (std::vector<double>{10, 11, 12, 13, 14, 15}));
  // Two right-hand sides: x is still turned from n x count column-major into
  // n rows of count values, as after a solve.
  EXPECT_EQ(solver.SolveLinearSystemMultipleRHS(2, x, rhs), 101);
  // Read by columns, x holds (10, 11, 12) and (13, 14, 15). Written out by rows it becomes (10,
  // 13), (11, 14), (12, 15), which is the order expected here.
  EXPECT_EQ(std::vector<double>(x, x + 6), (std::vector<double>{10, 13, 11, 14, 12, 15}));
  const std::string line =
      "Error: direct-iterative flag was specified in the constructor (must use SolveLinearSystemDirectIterative "
      "routine).";
  // Two refused solves give two identical lines, which also shows that the skipped factorization
  // logs nothing. The solver was built with verbosity 0, so errors are reported regardless of that
  // setting.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{line, line}));
  for (const auto& m : capture.messages()) EXPECT_EQ(m.verbosity, -3);
}

TEST(PardisoSolver, LogLinesAtEachVerbosity) {
  const SparseMatrix matrix = sparseFromDense(Orvane::test::randomSpdDense(4, 0.0, 9));  // diagonal: 4 entries
  const double rhs[4] = {1, 2, 3, 4};
  double x[4];
  for (int verbose : {0, 1, 2}) {
    SCOPED_TRACE(verbose);
    // The capture has to exist before the solver, because conversion and analysis log from inside
    // the constructor.
    LogCapture capture;
    PardisoSolver solver(&matrix, 2, 3, 0, verbose);
    // These counts are read right after construction, since the analysis that fills them also
    // prints them in the lines expected at verbosity 2.
    const std::string factorEntries = std::to_string(solver.GetIparm()[17]);
    const std::string megaflops = std::to_string(solver.GetIparm()[18]);
    ASSERT_EQ(solver.FactorMatrix(&matrix), 0);
    ASSERT_EQ(solver.SolveLinearSystem(x, rhs), 0);
    std::vector<std::string> expected;
    // Verbosity 0 falls through both branches and expects an empty log. Level 1 reports the stages
    // up to the factorization, and level 2 adds the counts and the solve. The setting selects
    // which lines appear; their own message level is 4 in either case.
    if (verbose == 1) {
      expected = {"Converting matrix to Pardiso format...", "Reordering and symbolically factorizing the matrix...",
                  "Factoring the 4 x 4 matrix...", "Factorization completed."};
    } else if (verbose == 2) {
      expected = {"Converting matrix to Pardiso format...",
                  "numEntries: 4",
                  "Reordering and symbolically factorizing the matrix...",
                  "Reordering and symbolic factorization completed...",
                  "Number of nonzeros in factors = " + factorEntries,
                  "Number of factorization MFLOPS = " + megaflops,
                  "Factoring the 4 x 4 matrix...",
                  "Factorization completed.",
                  "Solving linear system...",
                  "Solve completed."};
    }
    EXPECT_EQ(capture.texts(), expected);
    for (const auto& m : capture.messages()) EXPECT_EQ(m.verbosity, 4);
  }
}

// A matrix that is not positive definite fails to factor as type 2; the
// solver stays usable for better values of the same pattern.
TEST(PardisoSolver, FailedFactorizationIsReturnedAndLogged) {
  Eigen::MatrixXd dense = Orvane::test::randomSpdDense(6, 0.4, 10);
  const SparseMatrix good = sparseFromDense(dense);
  // Flipping one diagonal sign destroys positive definiteness but keeps the pattern, so the matrix
  // passes the solver's fit checks and fails in the numeric phase.
  dense(3, 3) = -dense(3, 3);
  const SparseMatrix bad = sparseFromDense(dense);
  PardisoSolver solver(&good, 2, 3, 0, 0);
  LogCapture capture;
  EXPECT_EQ(solver.FactorMatrix(&bad), -4);
  const double rhs[6] = {1, 1, 1, 1, 1, 1};
  double x[6];
  // Without a valid factor the solve must report an error too. Its exact code is left open: the
  // log check below requires no more than a negative number.
  EXPECT_NE(solver.SolveLinearSystem(x, rhs), 0);
  const auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Error: Pardiso Cholesky decomposition returned non-zero exit code -4.");
  // rfind with start position 0 can match at the beginning of the string alone, so this is a
  // prefix test.
  EXPECT_EQ(texts[1].rfind("Error: Pardiso solve returned non-zero exit code -", 0), 0u) << texts[1];
  EXPECT_EQ(capture.messages()[0].verbosity, -3);
  // The analysis made in the constructor survives the failure, so factoring good values again is
  // enough to recover; no new solver is needed.
  EXPECT_EQ(solver.FactorMatrix(&good), 0);
  EXPECT_EQ(solver.SolveLinearSystem(x, rhs), 0);
}

// A failed analysis throws its code as an int and releases what it holds
// (the sanitizer build checks for leaks).
TEST(PardisoSolver, FailedAnalysisThrowsItsCodeAndReleasesEverything) {
  // Row 1 of a symmetric matrix without its diagonal entry is refused.
  const SparseMatrix missingDiagonal = Orvane::test::makeMatrix(2, 2, {{{0, 2.0}, {1, 1.0}}, {{0, 1.0}}});
  for (int type : {2, -2}) {
    LogCapture capture;
    // Zero is not an error code here, so a constructor that fails to throw is caught by the
    // comparison with -1.
    int thrown = 0;
    try {
      // An object whose constructor throws does not get its destructor run, so the constructor
      // itself has to free what it acquired before the exception leaves it.
      PardisoSolver solver(&missingDiagonal, type, 3, 0, 0);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, -1);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                   "Error: Pardiso matrix re-ordering/symbolic factorization returned non-zero exit "
                                   "code -1."}));
  }
}

TEST(PardisoSolver, InertiaAndPerturbedPivotsOfIndefiniteMatrices) {
  const Eigen::MatrixXd dense = indefiniteDense();
  const SparseMatrix matrix = sparseFromDense(dense);
  PardisoSolver solver(&matrix, -2, 3, 0, 0);
  const PardisoSolver::FactorInfo info = solver.FactorMatrixWithInfo(&matrix);
  const Eigen::VectorXd eigenvalues = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(dense).eigenvalues();
  EXPECT_EQ(info.errorCode, 0);
  EXPECT_EQ(info.perturbedPivots, 0);
  // The factorization is a congruence, and by Sylvester's law of inertia that keeps the number of
  // positive and negative eigenvalues. The counts can therefore be compared with Eigen's, although
  // the pivots are not the eigenvalues.
  EXPECT_EQ(info.positiveEigenvalues, (eigenvalues.array() > 0).count());
  EXPECT_EQ(info.negativeEigenvalues, (eigenvalues.array() < 0).count());

  // [1 1; 1 1] plus an independent row: one pivot is numerically zero.
  const SparseMatrix singular =
      Orvane::test::makeMatrix(3, 3, {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {1, 1.0}}, {{2, -2.0}}});
  // The eigenvalues are 2, 0 and -2. The zero shows up as one perturbed pivot and is counted on
  // neither side, which leaves one positive and one negative. Perturbation is not a failure, so
  // the error code stays 0.
  PardisoSolver singularSolver(&singular, -2, 3, 0, 0);
  const PardisoSolver::FactorInfo singularInfo = singularSolver.FactorMatrixWithInfo(&singular);
  EXPECT_EQ(singularInfo.errorCode, 0);
  EXPECT_EQ(singularInfo.perturbedPivots, 1);
  EXPECT_EQ(singularInfo.positiveEigenvalues, 1);
  EXPECT_EQ(singularInfo.negativeEigenvalues, 1);

  // The inertia is reported for the indefinite type only.
  const SparseMatrix spd = sparseFromDense(Orvane::test::randomSpdDense(5, 0.4, 11));
  // All five eigenvalues are positive, yet the expected counts are zero: for type 2 zero means not
  // reported, and callers must not read it as an inertia.
  PardisoSolver spdSolver(&spd, 2, 3, 0, 0);
  const PardisoSolver::FactorInfo spdInfo = spdSolver.FactorMatrixWithInfo(&spd);
  EXPECT_EQ(spdInfo.errorCode, 0);
  EXPECT_EQ(spdInfo.positiveEigenvalues, 0);
  EXPECT_EQ(spdInfo.negativeEigenvalues, 0);
}

TEST(PardisoSolver, RefusesMatricesThatDoNotFit) {
  Eigen::MatrixXd tridiagonal = 4.0 * Eigen::MatrixXd::Identity(4, 4);
  // The upper triangle then has 4 diagonal and 3 off-diagonal entries, so the solver below is
  // built for 7 entries.
  for (int i = 0; i < 3; ++i) tridiagonal(i, i + 1) = tridiagonal(i + 1, i) = 1.0;
  const SparseMatrix square = sparseFromDense(tridiagonal);
  const SparseMatrix other = sparseFromDense(Orvane::test::randomSpdDense(5, 0.5, 12));
  const SparseMatrix wide = Orvane::test::makeMatrix(2, 3, {{{0, 1.0}}, {{1, 1.0}}});
  Orvane::test::expectCheckFailure([&] { PardisoSolver solver(&wide, 11, 3, 0, 0); },
                                   "Cannot build Pardiso solver for a 2x3 matrix: it must be square");
  PardisoSolver solver(&square, 2, 3, 0, 0);
  Orvane::test::expectCheckFailure([&] { solver.FactorMatrix(&other); },
                                   "Cannot factor a 5x5 matrix: the solver was built for 4x4");
  // The size matches at 4 x 4, so this gets past the dimension check and is stopped by the entry
  // count, 4 against 7.
  const SparseMatrix diagonal(1.0, 4);
  Orvane::test::expectCheckFailure([&] { solver.FactorMatrix(&diagonal); },
                                   "Cannot factor a matrix with 4 entries handed over: the solver was built for " +
                                       std::to_string(square.GetNumUpperTriangleEntries()));
  // Refused matrices must leave the solver's state alone, so the matrix it was built for still
  // factors.
  EXPECT_EQ(solver.FactorMatrix(&square), 0);
}

}  // namespace
