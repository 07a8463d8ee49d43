/*
 * Drives the implicit integrator through whole time steps on small systems and compares the
 * results with hand calculations, a dense solve, or a second run. A rig assembles several objects
 * with constant stiffness and diagonal mass into one system, keeps dense copies of the matrices
 * for the checks, and lets createIntegrator build the integrator and its model. Loads and
 * constraints go in through the model, the method, step size and state through the integrator;
 * doTimestep then moves the current level to the previous one and solves for the new one. It
 * returns 0 on success and 1 on failure, which also sets a flag that hasFailed reports.
 */
#include "Halden/integratorSparse.h"

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/linearFEMForceModel.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"
#include "fixtures/SmallSystems.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Halden::SparseMatrix;
using Orvane::test::makeMatrix;
using Orvane::test::sparseOf;


// Returns a copy, not a view, so the result may outlive the vector or be kept across a step that
// changes it.
VectorXd asVector(const std::vector<double>& v) {
  return Eigen::Map<const VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// Objects with constant stiffness and diagonal masses, and their dense system.
struct Rig {
  std::vector<int> dofs;
  // Held through unique_ptr so that the addresses handed to createIntegrator stay the same when
  // these vectors grow or the rig is moved out of a function.
  std::vector<std::unique_ptr<SparseMatrix>> masses;
  std::vector<std::unique_ptr<LinearFEMForceModel>> models;
  MatrixXd M, K;
  double alpha, beta;
  // Declared last and therefore destroyed first, while the masses and force models it was created
  // from still exist.
  IntegratorAndModel created;

  // The default options are zero tolerances and an iteration limit of 1, which makes a step a
  // single linear solve.
  Rig(const std::vector<MatrixXd>& stiffness, const std::vector<MatrixXd>& mass, double alpha_, double beta_,
      double dt, int method = 0, IntegratorOptions options = {0.0, 0.0, 1})
      : alpha(alpha_), beta(beta_) {
    std::vector<const SparseMatrix*> massPointers;
    std::vector<ForceModel*> modelPointers;
    Eigen::Index n = 0;
    // The total size is needed before the loop, because the dense matrices are allocated once and
    // then filled block by block.
    for (const auto& k : stiffness) n += k.rows();
    M = K = MatrixXd::Zero(n, n);
    Eigen::Index at = 0;
    for (std::size_t d = 0; d < stiffness.size(); ++d) {
      const Eigen::Index size = stiffness[d].rows();
      dofs.push_back(static_cast<int>(size));
      // Each object takes the next diagonal block: sizes 4, 3 and 5 start at 0, 4 and 7. The
      // objects are uncoupled unless a test adds constraints or extra stiffness.
      K.block(at, at, size, size) = stiffness[d];
      M.block(at, at, size, size) = mass[d];
      at += size;
      masses.push_back(std::make_unique<SparseMatrix>(sparseOf(mass[d])));
      models.push_back(std::make_unique<LinearFEMForceModel>(new SparseMatrix(sparseOf(stiffness[d]))));
      massPointers.push_back(masses.back().get());
      modelPointers.push_back(models.back().get());
    }
    // The pointer arrays are locals and end with the constructor; the matrices and models they
    // point to belong to the rig.
    created = createIntegrator(static_cast<int>(dofs.size()), dofs.data(), dt, massPointers.data(),
                               modelPointers.data(), alpha, beta, method, options);
  }
  IntegratorSparse& integrator() { return *created.integrator; }
  Orvane::SemiImplicitDAEModel& model() { return *created.model; }
  int n() const { return static_cast<int>(M.rows()); }
};

// A spring of stiffness k and mass m on one degree of freedom.
Rig oneUnknown(double k, double m, double dt, int method) {
  // Both damping factors are zero, so the expected values need only k, m and dt.
  return Rig({MatrixXd::Constant(1, 1, k)}, {MatrixXd::Constant(1, 1, m)}, 0.0, 0.0, dt, method);
}


// Entries between 0.5 and 2 keep the mass matrix positive and well scaled.
MatrixXd randomDiagonal(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(0.5, 2.0);
  MatrixXd m = MatrixXd::Zero(n, n);
  for (int i = 0; i < n; ++i) m(i, i) = value(rng);
  return m;
}

// Three objects with 12 unknowns in total. The engine is seeded anew from the salt, and tests that
// compare two rigs bit for bit rely on equal salts giving equal matrices.
Rig randomRig(std::uint64_t salt, double dt, IntegratorOptions options = {0.0, 0.0, 1}) {
  auto rng = Orvane::test::seededEngine(salt);
  std::vector<MatrixXd> stiffness, mass;
  for (int size : {4, 3, 5}) {
    stiffness.push_back(Orvane::test::randomSymmetric(size, rng, 6.0, 0.4));
    mass.push_back(randomDiagonal(size, rng));
  }
  return Rig(stiffness, mass, 0.2, 0.01, dt, 0, options);
}

std::vector<double> randomVector(int n, std::uint64_t salt, double scale = 1.0) {
  auto rng = Orvane::test::seededEngine(salt);
  std::uniform_real_distribution<double> value(-scale, scale);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = value(rng);
  return v;
}

// Takes the salts from salt to salt + 4, one for each vector, so that the five vectors differ from
// one another.
IntegratorState randomState(int n, std::uint64_t salt, double previousTimestep) {
  IntegratorState s(n);
  s.previousTimestep = previousTimestep;
  s.displacements = randomVector(n, salt);
  s.velocities = randomVector(n, salt + 1);
  s.accelerations = randomVector(n, salt + 2);
  s.previousDisplacements = randomVector(n, salt + 3);
  s.previousVelocities = randomVector(n, salt + 4);
  return s;
}

TEST(IntegratorSparse, OneUnknownBackwardEulerAndNewmark) {
  const double dt = 0.1;
  // These are the codes of createIntegrator; the loops over 0 to 2 further down use a numbering of
  // their own for the coefficient classes.
  for (int method : {0, 4}) {
    Rig rig = oneUnknown(0.0, 1.0, dt, method);
    const double one = 1.0;
    rig.model().setExternalForces(&one);
    ASSERT_EQ(rig.integrator().doTimestep(), 0);
    const Orvane::IntegratorLevel& level = rig.integrator().getCurrent();
    const double gamma = method == 0 ? 1.0 : 2.0;
    // A = γ·1 and F = dt·1; the direct solver's scaling may cost an ulp.
    const double delta = dt / gamma;
    EXPECT_DOUBLE_EQ(level.velocities[0], delta);
    EXPECT_DOUBLE_EQ(level.displacements[0], dt / gamma * delta);
    EXPECT_DOUBLE_EQ(level.accelerations[0], 1.0);
    // Unit mass, unit load and no stiffness, from rest: backward Euler gives v = 0.1 and q = 0.1 ·
    // 0.1, while Newmark averages the starting acceleration 0 with 1 and gives v = 0.05 and q =
    // 0.05 · 0.05.
    EXPECT_DOUBLE_EQ(level.velocities[0], method == 0 ? 0.1 : 0.05);
    EXPECT_DOUBLE_EQ(level.displacements[0], method == 0 ? 0.01 : 0.0025);
    EXPECT_EQ(rig.integrator().getNumIterations(), 1);
    EXPECT_EQ(rig.integrator().getNumSolverDOFs(), 1);
    EXPECT_FALSE(rig.integrator().hasFailed());
    // After the step the previous level holds the state the step began with, here rest.
    EXPECT_EQ(rig.integrator().getPrevious().velocities[0], 0.0);
  }
}

TEST(IntegratorSparse, StaticLoadStep) {
  Rig rig = oneUnknown(2.0, 1.0, 0.1, 0);
  const double one = 1.0;
  rig.model().setExternalForces(&one);
  rig.integrator().setStepVariant(true);
  rig.integrator().setLoadScale(0.5);
  ASSERT_EQ(rig.integrator().doTimestep(), 0);
  // The static step solves K q = scale · f, so q = 0.5 · 1 / 2 = 0.25. Velocity and acceleration
  // are then differences from rest: 0.25 / 0.1 = 2.5 and 2.5 / 0.1 = 25.
  EXPECT_DOUBLE_EQ(rig.integrator().getCurrent().displacements[0], 0.25);
  EXPECT_DOUBLE_EQ(rig.integrator().getCurrent().velocities[0], 2.5);
  EXPECT_DOUBLE_EQ(rig.integrator().getCurrent().accelerations[0], 25.0);
  // The static step ignores the method.
  rig.integrator().setCoefficients(nullptr);
  rig.integrator().setLoadScale(1.0);
  ASSERT_EQ(rig.integrator().doTimestep(), 0);
  EXPECT_DOUBLE_EQ(rig.integrator().getCurrent().displacements[0], 0.5);
}

// Oracle: the step equations of the method, M a₁ + D v₁ + K q₁ + C₀ᵀλ₀ +
// C₂ᵀλ₂ = f, C₀ q₁ = b₀, C₂ a₁ = b₂, with q₁, v₁, a₁ affine in Δ through the
// method's terms, solved densely.
TEST(IntegratorSparse, StepsSolveTheMethodsEquationsWithConstraints) {
  const double dt = 0.02;
  for (int method = 0; method < 3; ++method) {
    Rig rig = randomRig(31, dt, {0.0, 1e-14, 4});
    const int n = rig.n();
    std::unique_ptr<Orvane::IntegratorCoefficients> coefficients;
    if (method == 0) coefficients = std::make_unique<Orvane::ImplicitBackwardEulerCoefficients>();
    if (method == 1) coefficients = std::make_unique<Orvane::ImplicitNewmarkCoefficients>();
    if (method == 2) coefficients = std::make_unique<Orvane::BDF2Coefficients>();
    // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
    // reference stays usable as long as the integrator keeps these coefficients.
    const Orvane::IntegratorCoefficients& method_ = *coefficients;
    rig.integrator().setCoefficients(std::move(coefficients));
    // The state says the last step was 0.03 while the next is 0.02, so BDF2 has to use its
    // unequal-step form.
    rig.integrator().setState(randomState(n, 40, 0.03));

    // The rows of C₀ ask for q₀ - q₅ = 0.01 and 2 q₁₁ = -0.02, and the row of C₂ for a₃ + a₄ =
    // 0.5. Both C₀'s first row and C₂'s row involve the first two objects, which couples their
    // blocks.
    const SparseMatrix C0 = makeMatrix(2, n, {{{0, 1.0}, {5, -1.0}}, {{11, 2.0}}});
    const SparseMatrix C2 = makeMatrix(1, n, {{{3, 1.0}, {4, 1.0}}});
    const double b0[] = {0.01, -0.02}, b2[] = {0.5};
    rig.model().setHardConstraints(&C0, nullptr, b0);
    rig.model().setSecondaryHardConstraints(&C2, nullptr, b2);
    const std::vector<double> f = randomVector(n, 41, 3.0);
    rig.model().setExternalForces(f.data());

    // Copies, not references: doTimestep overwrites both levels, and the terms must come from the
    // state before it.
    const Orvane::IntegratorLevel start = rig.integrator().getCurrent();
    Orvane::IntegratorLevel before = rig.integrator().getPrevious();
    std::vector<double> P(static_cast<std::size_t>(n)), V(P), A(P);
    method_.computeTerms(0, start, before, dt, 0.03, P.data());
    method_.computeTerms(1, start, before, dt, 0.03, V.data());
    method_.computeTerms(2, start, before, dt, 0.03, A.data());
    const double c0 = method_.termCoefficient(0, dt, 0.03), c2 = method_.termCoefficient(2, dt, 0.03);

    ASSERT_EQ(rig.integrator().doTimestep(), 0);
    const MatrixXd D = rig.alpha * rig.M + rig.beta * rig.K;
    const MatrixXd c0d = Orvane::test::toDense(C0), c2d = Orvane::test::toDense(C2);
    MatrixXd kkt = MatrixXd::Zero(n + 3, n + 3);
    // Inserting q₁ = P + c₀Δ, v₁ = V + Δ and a₁ = A + c₂Δ into the equation of motion leaves this
    // matrix on Δ and moves the parts known beforehand to the right-hand side.
    kkt.topLeftCorner(n, n) = c2 * rig.M + D + c0 * rig.K;
    kkt.block(0, n, n, 2) = c0d.transpose();
    kkt.block(0, n + 2, n, 1) = c2d.transpose();
    // Constraint rows carry c₀ or c₂ because they act on q₁ or a₁ rather than Δ, while the columns
    // stay unscaled so that the multipliers come out as plain forces. The matrix is thus not
    // symmetric, which full-pivoting LU does not mind.
    kkt.block(n, 0, 2, n) = c0 * c0d;
    kkt.block(n + 2, 0, 1, n) = c2 * c2d;
    VectorXd rhs(n + 3);
    rhs.head(n) = asVector(f) - rig.M * asVector(A) - D * asVector(V) - rig.K * asVector(P);
    rhs.segment(n, 2) = Eigen::Vector2d(b0[0], b0[1]) - c0d * asVector(P);
    rhs(n + 2) = b2[0] - (c2d * asVector(A))(0);
    const VectorXd solution = kkt.fullPivLu().solve(rhs);
    const VectorXd delta = solution.head(n);

    const Orvane::IntegratorLevel& end = rig.integrator().getCurrent();
    const double tol = 1e-10;
    EXPECT_LE((asVector(end.velocities) - (asVector(V) + delta)).cwiseAbs().maxCoeff(), tol) << method;
    EXPECT_LE((asVector(end.displacements) - (asVector(P) + c0 * delta)).cwiseAbs().maxCoeff(), tol) << method;
    // Wider than for q and v, since an error in Δ is multiplied by c₂, between 50 and 100 for
    // these methods at dt = 0.02.
    EXPECT_LE((asVector(end.accelerations) - (asVector(A) + c2 * delta)).cwiseAbs().maxCoeff(), 1e-8) << method;
    // The unknowns are ordered as Δ, the two multipliers of C₀, then the one of C₂; the integrator
    // keeps the last in block 2, not directly after block 0.
    EXPECT_LE(std::abs(end.multipliers[0][1] - solution(n + 1)), 1e-8) << method;
    EXPECT_LE(std::abs(end.multipliers[2][0] - solution(n + 2)), 1e-8) << method;
    EXPECT_LE((c0d * asVector(end.displacements) - Eigen::Vector2d(b0[0], b0[1])).cwiseAbs().maxCoeff(), tol);
    EXPECT_EQ(rig.integrator().getNumSolverDOFs(), n + 3);
    EXPECT_EQ(asVector(rig.integrator().getPrevious().displacements), asVector(start.displacements));
    EXPECT_EQ(rig.integrator().getPreviousTimestep(), dt);
  }
}

TEST(IntegratorSparse, OneIterationLimitSolvesOnceAndReportsSuccess) {
  Rig rig = randomRig(50, 0.01, {0.0, 0.0, 1});
  const std::vector<double> f = randomVector(rig.n(), 51);
  rig.model().setExternalForces(f.data());
  // Running into the iteration limit is a normal end of the step, not a failure: the result is 0
  // even though nothing converged.
  EXPECT_EQ(rig.integrator().doTimestep(), 0);
  EXPECT_EQ(rig.integrator().getNumIterations(), 1);
  rig.integrator().setMaxIterations(3);
  EXPECT_EQ(rig.integrator().doTimestep(), 0);
  // Zero tolerances never converge: the limit ends the loop.
  EXPECT_EQ(rig.integrator().getNumIterations(), 3);
  EXPECT_GE(rig.integrator().getAssemblyTime(), 0.0);
  // Only the sum has to be positive; how the solver divides its time between the two phases is
  // left open.
  EXPECT_GT(rig.integrator().getFactorizationTime() + rig.integrator().getSolveTime(), 0.0);
}

// Stricter than ==: 0.0 and -0.0 count as different, while NaNs with the same bits count as equal.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Saving, stepping on, and restoring (directly or through the stream) gives
// the same next steps bit for bit, for every method, BDF2 included.
TEST(IntegratorSparse, SavedStateReproducesTheNextStepsBitForBit) {
  const auto makeMethod = [](int method) -> std::unique_ptr<Orvane::IntegratorCoefficients> {
    if (method == 0) return std::make_unique<Orvane::ImplicitBackwardEulerCoefficients>();
    if (method == 1) return std::make_unique<Orvane::ImplicitNewmarkCoefficients>();
    return std::make_unique<Orvane::BDF2Coefficients>();
  };
  // The step size changes along the way, so BDF2 only repeats its results if the length of the
  // last step is restored as well.
  const double steps[] = {0.01, 0.02, 0.015, 0.01};
  for (int method = 0; method < 3; ++method) {
    Rig rig = randomRig(60, 0.01, {1e-12, 1e-9, 3});
    const std::vector<double> f = randomVector(rig.n(), 61, 5.0);
    rig.model().setExternalForces(f.data());
    const SparseMatrix C0 = makeMatrix(1, rig.n(), {{{2, 1.0}, {7, 1.0}}});
    const double b0 = 0.003;
    rig.model().setHardConstraints(&C0, nullptr, &b0);
    const auto step = [&](IntegratorSparse& integrator, double dt) {
      // Each step gets a new coefficients object, because setCoefficients takes ownership of the
      // one passed in.
      integrator.setCoefficients(makeMethod(method));
      integrator.setTimestep(dt);
      EXPECT_EQ(integrator.doTimestep(), 0);
    };
    // Two steps before saving give both levels nonzero values and leave 0.02 as the last step, so
    // the first repeated step of 0.01 has ω = 0.5.
    step(rig.integrator(), 0.01);
    step(rig.integrator(), 0.02);
    IntegratorState saved;
    rig.integrator().getState(saved);
    std::ostringstream stream(std::ios::binary);
    saved.write(stream);

    std::vector<std::vector<double>> first;
    for (double dt : steps) {
      step(rig.integrator(), dt);
      // Three vectors per step, in the order displacements, velocities, accelerations; the
      // comparison loop walks through them with k in this same order.
      first.push_back(rig.integrator().getCurrent().displacements);
      first.push_back(rig.integrator().getCurrent().velocities);
      first.push_back(rig.integrator().getCurrent().accelerations);
    }

    // Restored into the same integrator, and from the stream into a new one.
    Rig fresh = randomRig(60, 0.01, {1e-12, 1e-9, 3});
    // The new integrator has taken no steps, so whatever the next steps depend on must come from
    // the loaded state or from the load and constraint set here.
    fresh.model().setExternalForces(f.data());
    fresh.model().setHardConstraints(&C0, nullptr, &b0);
    IntegratorState loaded;
    std::istringstream in(stream.str(), std::ios::binary);
    loaded.read(in);
    ASSERT_TRUE(in);
    rig.integrator().setState(saved);
    fresh.integrator().setState(loaded);
    // The multipliers are not part of the state: every step starts them from zero.
    for (IntegratorSparse* integrator : {&rig.integrator(), &fresh.integrator()}) {
      std::size_t k = 0;
      for (double dt : steps) {
        step(*integrator, dt);
        EXPECT_TRUE(sameBits(integrator->getCurrent().displacements, first[k++])) << method << " " << dt;
        EXPECT_TRUE(sameBits(integrator->getCurrent().velocities, first[k++])) << method << " " << dt;
        EXPECT_TRUE(sameBits(integrator->getCurrent().accelerations, first[k++])) << method << " " << dt;
      }
    }
  }
}

// The integrator keeps its matrices from step to step while the model's
// patterns hold. Additional damping of a new pattern with as many entries
// must still reach them: through the old index map its values would land on
// the old places.
TEST(IntegratorSparse, KeptMatricesTakeTheModelsNewPatterns) {
  const int n = 12;
  MatrixXd stiffness = MatrixXd::Zero(n, n);
  stiffness(0, 0) = stiffness(1, 1) = 3.0;
  stiffness(0, 1) = stiffness(1, 0) = -1.0;
  // Unknowns 2 and 9 belong to the first and third object, so this entry lies outside the diagonal
  // blocks of the objects.
  stiffness(2, 9) = stiffness(9, 2) = 0.5;
  const SparseMatrix K = sparseOf(stiffness);
  // D1 puts its two entries at (0,0) and (1,1), D2 at (0,1) and (1,0). The entry counts agree in
  // total and in each row, so a check that only counts entries would take them for the same
  // pattern.
  const SparseMatrix D1 = makeMatrix(n, n, {{{0, 40.0}}, {{1, 40.0}}});
  const SparseMatrix D2 = makeMatrix(n, n, {{{1, 40.0}}, {{0, 40.0}}});
  const std::vector<double> f = randomVector(n, 101, 4.0);
  const auto rigWith = [&](const SparseMatrix& damping) {
    Rig rig = randomRig(100, 0.01);
    rig.model().setExternalForces(f.data());
    rig.model().setAdditionalForcesAndStiffness(nullptr, &K, 1.0, &damping);
    return rig;
  };
  Rig kept = rigWith(D1);
  // The steps with D1 make sure that matrices and index maps already exist when the pattern
  // changes.
  for (int step = 0; step < 2; ++step) ASSERT_EQ(kept.integrator().doTimestep(), 0);
  IntegratorState state;
  kept.integrator().getState(state);
  kept.model().setAdditionalForcesAndStiffness(nullptr, &K, 1.0, &D2);
  // The reference has only ever seen D2, so it cannot hold a map from the old pattern.
  Rig fresh = rigWith(D2);
  // Both solve directly from the same state, so the steps must agree bit for bit.
  for (Rig* rig : {&kept, &fresh}) {
    rig->integrator().setState(state);
    ASSERT_EQ(rig->integrator().doTimestep(), 0);
  }
  EXPECT_TRUE(sameBits(kept.integrator().getCurrent().velocities, fresh.integrator().getCurrent().velocities));
  EXPECT_TRUE(sameBits(kept.integrator().getCurrent().displacements, fresh.integrator().getCurrent().displacements));
}

// The per-object assembly runs in parallel; the steps must come out the same
// bit for bit whatever the number of threads.
TEST(IntegratorSparse, StepsDoNotDependOnTheThreadCount) {
  const auto run = [] {
    // The rig is built inside the function, so setup as well as stepping happens under the chosen
    // thread count and no state passes between the two runs.
    Rig rig = randomRig(90, 0.01, {1e-12, 1e-9, 3});
    const std::vector<double> f = randomVector(rig.n(), 91, 4.0);
    rig.model().setExternalForces(f.data());
    const SparseMatrix C0 = makeMatrix(1, rig.n(), {{{1, 1.0}, {8, -1.0}}});
    const double b0 = 0.002;
    rig.model().setHardConstraints(&C0, nullptr, &b0);
    std::vector<std::vector<double>> states;
    for (int step = 0; step < 3; ++step) {
      EXPECT_EQ(rig.integrator().doTimestep(), 0);
      states.push_back(rig.integrator().getCurrent().displacements);
      states.push_back(rig.integrator().getCurrent().velocities);
      // Multipliers are compared as well, so a difference in the constraint part of the solution
      // is also caught.
      states.push_back(rig.integrator().getCurrent().multipliers[0]);
    }
    return states;
  };
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  ASSERT_EQ(few.size(), many.size());
  for (std::size_t k = 0; k < few.size(); ++k) EXPECT_TRUE(sameBits(few[k], many[k])) << k;
}

TEST(IntegratorSparse, RestAndRestart) {
  Rig rig = randomRig(70, 0.01);
  const std::vector<double> f = randomVector(rig.n(), 71);
  rig.model().setExternalForces(f.data());
  // Two steps are taken so that the previous level is no longer the initial rest state and its
  // displacements can be told from zero.
  rig.integrator().doTimestep();
  rig.integrator().doTimestep();
  const std::vector<double> before = rig.integrator().getPrevious().displacements;
  // Goes back to the positions before the last step but drops the motion: velocities of the
  // current level and accelerations of the previous one must be zero.
  rig.integrator().restartFromPreviousPositions();
  EXPECT_EQ(rig.integrator().getCurrent().displacements, before);
  EXPECT_EQ(rig.integrator().getCurrent().velocities, std::vector<double>(static_cast<std::size_t>(rig.n()), 0.0));
  EXPECT_EQ(rig.integrator().getPrevious().accelerations, std::vector<double>(static_cast<std::size_t>(rig.n()), 0.0));

  // Sets the flag by hand to show that the reset clears it without a real failure.
  rig.integrator().setFailed(true);
  rig.integrator().resetToRest();
  EXPECT_FALSE(rig.integrator().hasFailed());
  for (const Orvane::IntegratorLevel* level : {&rig.integrator().getCurrent(), &rig.integrator().getPrevious()}) {
    EXPECT_EQ(level->displacements, std::vector<double>(static_cast<std::size_t>(rig.n()), 0.0));
    EXPECT_EQ(level->accelerations.size(), static_cast<std::size_t>(rig.n()));
  }
  // The reset leaves the step size alone.
  EXPECT_EQ(rig.integrator().getTimestep(), 0.01);

  // Vectors of the wrong length are refused with both sizes in the message; 12 is the sum of 4, 3
  // and 5.
  Orvane::test::expectCheckFailure([&] { rig.integrator().setState(IntegratorState(3)); },
                                   "Integrator state holds vectors of 3 values, the system has 12 degrees of freedom");
}

// A new constraint pattern must reach the solver as a new system, also when
// its size is unchanged, and so must a switch between the two step variants.
TEST(IntegratorSparse, ChangedPatternsAreHandedOverAsNewSystems) {
  Rig rig = randomRig(80, 0.01, {0.0, 1e-13, 3});
  const int n = rig.n();
  const std::vector<double> f = randomVector(n, 81);
  rig.model().setExternalForces(f.data());
  // Each pass has one constraint row with one entry, and only its column moves, so size and entry
  // count cannot reveal the change. If the old pattern were kept, the wrong unknown would be held;
  // the targets 0.001, 0.006 and 0.01 differ to make that visible.
  for (int dof : {0, 5, 9}) {
    const SparseMatrix C = makeMatrix(1, n, {{{dof, 1.0}}});
    const double b = 0.001 * (dof + 1);
    rig.model().setHardConstraints(&C, nullptr, &b);
    ASSERT_EQ(rig.integrator().doTimestep(), 0);
    EXPECT_NEAR(rig.integrator().getCurrent().displacements[static_cast<std::size_t>(dof)], b, 1e-12) << dof;
  }
  const SparseMatrix C2 = makeMatrix(1, n, {{{1, 1.0}}});
  const double b2 = 0.25;
  // Adds a row for a₁ = 0.25 while the constraint on unknown 9 from the last pass stays in force.
  rig.model().setSecondaryHardConstraints(&C2, nullptr, &b2);
  ASSERT_EQ(rig.integrator().doTimestep(), 0);
  EXPECT_NEAR(rig.integrator().getCurrent().accelerations[1], b2, 1e-9);
  rig.integrator().setStepVariant(true);
  ASSERT_EQ(rig.integrator().doTimestep(), 0);
  // Static equilibrium K q + C₀ᵀλ = f with C₀ q = b.
  const VectorXd q = asVector(rig.integrator().getCurrent().displacements);
  // Mass, damping and the acceleration constraint have no part in the static balance. C₀ᵀλ touches
  // entry 9 alone, since the row has a single 1 in that column.
  VectorXd residual = rig.K * q - asVector(f);
  residual(9) += rig.integrator().getCurrent().multipliers[0][0];
  EXPECT_LE(residual.cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_NEAR(q(9), 0.01, 1e-12);
  // Going back to the dynamic step must bring the acceleration constraint back without its being
  // set again.
  rig.integrator().setStepVariant(false);
  ASSERT_EQ(rig.integrator().doTimestep(), 0);
  EXPECT_NEAR(rig.integrator().getCurrent().accelerations[1], b2, 1e-9);
}

TEST(IntegratorSparse, FailedSolveMarksTheStepFailed) {
  // The capture has to exist before the step, since the error is logged during doTimestep.
  Orvane::test::LogCapture log;
  // An infinite load reaches the solver, which refuses the right-hand side.
  Rig rig = oneUnknown(1.0, 1.0, 0.1, 0);
  const double infinite = std::numeric_limits<double>::infinity();
  rig.model().setExternalForces(&infinite);
  EXPECT_EQ(rig.integrator().doTimestep(), 1);
  EXPECT_TRUE(rig.integrator().hasFailed());
  ASSERT_FALSE(log.messages().empty());
  // rfind with position 0 tests for a prefix, which leaves the solver's own status number open.
  EXPECT_EQ(log.texts().back().rfind("solver returned non-zero exit status ", 0), 0u) << log.texts().back();
  EXPECT_EQ(log.messages().back().verbosity, corelog::Verbosity_ERROR);
  rig.integrator().resetToRest();
  EXPECT_FALSE(rig.integrator().hasFailed());
}

TEST(IntegratorSparse, NonFiniteStateMarksTheStepFailed) {
  Orvane::test::LogCapture log;
  // A finite system whose solution overflows.
  Rig rig = oneUnknown(0.0, 1e-300, 1e-3, 0);
  rig.integrator().setMaxIterations(2);
  const double huge = 1e300;
  // The inputs are finite, but the velocity would be dt · f / m = 1e-3 · 1e300 / 1e-300 = 1e597,
  // far above the largest double of about 1.8e308.
  rig.model().setExternalForces(&huge);
  EXPECT_EQ(rig.integrator().doTimestep(), 1);
  EXPECT_TRUE(rig.integrator().hasFailed());
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.texts().back(), "Solver produced infinity or NaN. Likely, something too extreme happened.");
  EXPECT_EQ(log.messages().back().verbosity, corelog::Verbosity_ERROR);
}

TEST(IntegratorSparse, UnknownMethodsAreRefused) {
  // The refusal comes from creation itself, so the whole rig is built inside the checked call.
  for (int method : {1, 2, 3, 5, -1}) {
    Orvane::test::expectCheckFailure(
        [&] { oneUnknown(1.0, 1.0, 0.1, method); },
        "Unknown integration method " + std::to_string(method) +
            ": 0 (backward Euler) and 4 (Newmark) can be created");
  }
  Rig rig = oneUnknown(1.0, 1.0, 0.1, 0);
  // Removing the method is accepted; the error comes only with the dynamic step, which must leave
  // the state as it was.
  rig.integrator().setCoefficients(nullptr);
  Orvane::test::expectCheckFailure([&] { rig.integrator().doTimestep(); },
                                   "No integration method is set for the dynamic step");
  EXPECT_EQ(rig.integrator().getCurrent().displacements[0], 0.0);
}

}  // namespace
