/*
 * Runs Newton iterations that carry the model's displacements, velocities and accelerations across
 * one time step, with the constraint multipliers as extra unknowns. doTimestep fits the multiplier
 * vectors to the model's constraint rows and then picks the dynamic or the static loop. Both loops
 * refresh the cached matrices, assemble a residual, call refreshSolver and then solveSystem, and
 * add the solution to current, while previous keeps the start of the step. The refresh functions
 * record a new sparsity pattern in patternChanged, which refreshSolver consumes, so it has to run
 * between a refresh and a solve. A failed step does not roll current back.
 */
#include "Halden/integratorSparse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"

using Halden::SparseMatrix;
using Orvane::IntegratorLevel;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds the seconds from construction to destruction to a counter.
class Stopwatch {
public:
  explicit Stopwatch(double& total) : total_(total), start_(Clock::now()) {}
  ~Stopwatch() { total_ += secondsSince(start_); }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

private:
  double& total_;
  Clock::time_point start_;
};

std::unique_ptr<SparseMatrix> created(void (Orvane::DAEModel::*create)(SparseMatrix**), Orvane::DAEModel& model) {
  SparseMatrix* raw = nullptr;
  (model.*create)(&raw);
  return std::unique_ptr<SparseMatrix>(raw);
}

// Reads only the first n values, so a solution vector that also carries multipliers can be passed;
// n = 0 gives 0.
double norm(const double* v, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

constexpr const char* kNonFiniteMessage = "Solver produced infinity or NaN. Likely, something too extreme happened.";

}  // namespace

IntegratorSparse::IntegratorSparse(std::unique_ptr<Orvane::IntegratorCoefficients> coefficients_,
                                   std::shared_ptr<Orvane::DAEModel> model_, double dt,
                                   const IntegratorOptions& options_)
    : timestep(dt),
      previousTimestep(dt),
      options(options_),
      coefficients(std::move(coefficients_)),
      model(std::move(model_)) {
  ORVANE_CHECK(model != nullptr, "An integrator needs a model");
  Orvane::resizeStateVectors(current, model->getNumDOFs());
  for (int k = 0; k < 3; ++k) Orvane::resizeLevelVector(current, k, model->getNumConstraintRows(k));
  Orvane::zeroStateVectors(current);
  previous = current;
  massMatrix = created(&Orvane::DAEModel::createMassMatrix, *model);
}

IntegratorSparse::~IntegratorSparse() = default;

int IntegratorSparse::doTimestep() {
  ORVANE_CHECK(staticStep || coefficients != nullptr, "No integration method is set for the dynamic step");
  // The number of constraint rows may change between steps, so both levels are resized before
  // either is read.
  for (int k = 0; k < 3; ++k) {
    const int rows = model->getNumConstraintRows(k);
    Orvane::resizeLevelVector(current, k, rows);
    Orvane::resizeLevelVector(previous, k, rows);
  }
  return staticStep ? doStaticStep() : doDynamicStep();
}

int IntegratorSparse::failNonFinite() {
  failed = true;
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", kNonFiniteMessage);
  return 1;
}

int IntegratorSparse::failSolve(int /*status*/) {
  // A step whose linear system could not be solved has not advanced the
  // world: the caller must see it as failed, not as finished.
  failed = true;
  return 1;
}

// Solves for Δ, the velocity change over the step. Displacements, velocities and accelerations are
// terms[j] + c[j]·Δ for j = 0, 1, 2, so one solution updates all three. The momentum equation is
// multiplied by dt throughout.
int IntegratorSparse::doDynamicStep() {
  const int n = model->getNumDOFs();
  const auto size = static_cast<std::size_t>(n);
  const double dt = timestep;
  const double dtPrev = previousTimestep;
  const double gamma = coefficients->stepFactor(dt, dtPrev);
  assemblyTime = factorizationTime = solveTime = 0.0;

  std::vector<double> terms[3];
  double c[3];
  // Needs current and previous to still hold the last two time levels and dtPrev the old step
  // size, so it runs before the shift that follows.
  for (int j = 0; j < 3; ++j) {
    terms[j].assign(size, 0.0);
    coefficients->computeTerms(j, current, previous, dt, dtPrev, terms[j].data());
    c[j] = coefficients->termCoefficient(j, dt, dtPrev);
  }
  previous = current;
  previousTimestep = dt;
  // Newton starts from Δ = 0, where each level equals its constant term.
  current.displacements = terms[0];
  current.velocities = terms[1];
  current.accelerations = terms[2];

  refreshConstraintMatrices(3);
  refreshTopologies();
  // Bound only now, because refreshTopologies may replace the matrix.
  SparseMatrix& A = *systemMatrix;

  int rows[3];
  int offsets[4] = {0, 0, 0, 0};
  // Stacks the three constraint blocks: rows 2, 0 and 3 give offsets 0, 2, 2, 5 and m = 5. The
  // multipliers restart from zero.
  for (int L = 0; L < 3; ++L) {
    rows[L] = model->getNumConstraintRows(L);
    offsets[L + 1] = offsets[L] + rows[L];
    current.multipliers[static_cast<std::size_t>(L)].assign(static_cast<std::size_t>(rows[L]), 0.0);
  }
  const int m = offsets[3];
  double s[3];
  // Block L linearises to c[L]·C·Δ + E·δλ = rest. Multiplying it by dt / c[L] turns the first
  // factor into dt·C, the transpose of the dt·Cᵀ in the momentum rows, which keeps the bordered
  // matrix symmetric. So J is scaled by dt, but G and the right-hand side r by s[L]; these
  // scalings must change together.
  for (int L = 0; L < 3; ++L) s[L] = dt / c[L];

  const SparseMatrix* constraintBlocks[3] = {constraintMatrices[0].get(), constraintMatrices[1].get(),
                                             constraintMatrices[2].get()};
  const SparseMatrix* complianceBlocks[3] = {complianceMatrices[0].get(), complianceMatrices[1].get(),
                                             complianceMatrices[2].get()};
  // Built once per step, as the constraint matrices stay fixed during the Newton loop.
  SparseMatrix J(3, constraintBlocks, SparseMatrix::StackedTag{});
  J.ScaleRowRange(0, J.GetNumRows(), dt);
  SparseMatrix G(3, complianceBlocks, SparseMatrix::BlockDiagonalTag{});
  for (int L = 0; L < 3; ++L) G.ScaleRowRange(offsets[L], offsets[L + 1], s[L]);

  // Weights of M, D and K in A, for the momentum equation times dt. With gamma = 1 and dt = 0.01
  // they are 1, 0.01 and 0.0001.
  const double cM = gamma, cD = dt, cK = dt * dt / gamma;
  std::vector<double> F(size), r(static_cast<std::size_t>(m)), y, scratch(size), fext(size), x;
  for (int i = 0;;) {
    {
      Stopwatch clock(assemblyTime);
      // The first pass evaluates forces and stiffness at the start of the step, not at the
      // prediction; the product of dt, stiffness and predicted velocities below makes up the
      // difference to first order. With the default single iteration this is the step's only force
      // evaluation.
      const std::vector<double>& u = i == 0 ? previous.displacements : current.displacements;
      model->computeForcesAndMatrices(u.data(), cM, cD, cK, F.data(), nullptr, nullptr, dampingMatrix.get(),
                                      systemStiffness.get(), &A);
      if (i == 0 && n > 0) {
        // Stands for the change of the forces between qₙ and the predicted displacements.
        systemStiffness->MultiplyVector(current.velocities.data(), scratch.data());
        for (std::size_t k = 0; k < size; ++k) F[k] += dt * scratch[k];
      }
      model->getExternalForces(fext.data());
      // F collects f + M·a + D·v − f_ext, and the factor −dt then makes it a right-hand side. The
      // multiplier forces are subtracted with their own dt, so they must come after that factor.
      for (std::size_t k = 0; k < size; ++k) F[k] -= fext[k];
      if (n > 0) {
        massMatrix->MultiplyVectorAdd(current.accelerations.data(), F.data());
        dampingMatrix->MultiplyVectorAdd(current.velocities.data(), F.data());
      }
      for (double& v : F) v *= -dt;

      for (int L = 0; L < 3; ++L) {
        if (rows[L] > 0) model->getConstraintRhs(L, r.data() + offsets[L]);
      }
      for (int L = 0; L < 3; ++L) {
        if (rows[L] == 0) continue;
        const SparseMatrix& C = *constraintMatrices[L];
        const SparseMatrix& E = *complianceMatrices[L];
        const std::vector<double>& lambda = current.multipliers[static_cast<std::size_t>(L)];
        C.MultiplyTransposeVector(lambda.data(), scratch.data());
        for (std::size_t k = 0; k < size; ++k) F[k] -= dt * scratch[k];
        x.resize(size);
        for (std::size_t k = 0; k < size; ++k) {
          // The constraint acts on x, level L after the velocity change made so far, so r becomes
          // b − C·x − E·λ before scaling.
          x[k] = terms[L][k] + c[L] * (current.velocities[k] - previous.velocities[k]);
        }
        double* rL = r.data() + offsets[L];
        C.MultiplyVectorSubtract(x.data(), rL);
        E.MultiplyVectorSubtract(lambda.data(), rL);
        for (int k = 0; k < rows[L]; ++k) rL[k] *= s[L];
      }
    }

    // Placed outside the assembly block, whose stopwatch has stopped, so that factorization is not
    // counted twice.
    const int factorStatus = refreshSolver(&A, &J, &G, false);
    if (factorStatus != 0) return failSolve(factorStatus);
    const int status = solveSystem(F, r, y);
    numSolverDOFs = n + m;
    if (status != 0) return failSolve(status);

    // The first n entries of y are the increment of Δ, the rest those of λ in block order.
    for (std::size_t k = 0; k < size; ++k) {
      current.displacements[k] += c[0] * y[k];
      current.velocities[k] += c[1] * y[k];
      current.accelerations[k] += c[2] * y[k];
    }
    for (int L = 0; L < 3; ++L) {
      std::vector<double>& lambda = current.multipliers[static_cast<std::size_t>(L)];
      for (int k = 0; k < rows[L]; ++k) lambda[static_cast<std::size_t>(k)] += y[size + static_cast<std::size_t>(offsets[L] + k)];
    }

    // Counted before the test, so one iteration runs even with maxIterations of 0 or less.
    ++i;
    if (hasConverged(y) || i >= options.maxIterations) {
      numIterations = i;
      return 0;
    }
    if (!Orvane::allFinite(current)) return failNonFinite();
  }
}

// The unknowns are the displacement increment and the multipliers of block 0, so K, C and E enter
// the system without the factors of dt that the dynamic step needs.
int IntegratorSparse::doStaticStep() {
  const int n = model->getNumDOFs();
  const auto size = static_cast<std::size_t>(n);
  const double dt = timestep;
  previous = current;
  previousTimestep = dt;
  assemblyTime = factorizationTime = solveTime = 0.0;

  refreshConstraintMatrices(1);
  refreshTopologies();
  const int rows = model->getNumConstraintRows(0);
  current.multipliers[0].assign(static_cast<std::size_t>(rows), 0.0);
  const SparseMatrix& C = *constraintMatrices[0];
  const SparseMatrix& E = *complianceMatrices[0];

  std::vector<double> F(size), g(size), r(static_cast<std::size_t>(rows)), y;
  for (int i = 0;;) {
    {
      Stopwatch clock(assemblyTime);
      model->computeStiffnessMatrix(current.displacements.data(), systemStiffness.get());
      model->getExternalForces(F.data());
      model->computeInternalForces(current.displacements.data(), g.data());
      if (rows > 0) {
        C.MultiplyTransposeVectorAdd(current.multipliers[0].data(), g.data());
        model->getConstraintRhs(0, r.data());
        C.MultiplyVectorSubtract(current.displacements.data(), r.data());
        E.MultiplyVectorSubtract(current.multipliers[0].data(), r.data());
      }
      // F becomes f_ext − f(q) − Cᵀλ, the force still out of balance.
      for (std::size_t k = 0; k < size; ++k) F[k] -= g[k];
    }

    const int factorStatus = refreshSolver(systemStiffness.get(), &C, &E, true);
    if (factorStatus != 0) return failSolve(factorStatus);
    const int status = solveSystem(F, r, y);
    if (status != 0) return failSolve(status);

    for (std::size_t k = 0; k < size; ++k) {
      // loadScale applies to the displacement increment, not to the multipliers. Velocities and
      // accelerations are differences over the whole step, recomputed in each pass: moving from
      // 0.1 to 0.3 in dt = 0.1 gives a velocity of 2.
      current.displacements[k] += loadScale * y[k];
      // A load step of no length reaches equilibrium without moving.
      current.velocities[k] = dt > 0.0 ? (current.displacements[k] - previous.displacements[k]) / dt : 0.0;
      current.accelerations[k] = dt > 0.0 ? (current.velocities[k] - previous.velocities[k]) / dt : 0.0;
    }
    for (int k = 0; k < rows; ++k) current.multipliers[0][static_cast<std::size_t>(k)] += y[size + static_cast<std::size_t>(k)];
    // The static system has no unknowns for blocks 1 and 2, so their multipliers must not keep
    // values from an earlier dynamic step.
    std::fill(current.multipliers[1].begin(), current.multipliers[1].end(), 0.0);
    std::fill(current.multipliers[2].begin(), current.multipliers[2].end(), 0.0);

    ++i;
    if (hasConverged(y) || i >= options.maxIterations) {
      numIterations = i;
      return 0;
    }
    if (!Orvane::allFinite(current)) return failNonFinite();
  }
}

// Compares the last increment with the largest of three bounds. In a dynamic step the increment is
// a velocity, so the displacement bounds are divided by dt: an absolute tolerance of 1e-5 at dt =
// 0.01 allows 1e-3. The multipliers are left out, and a NaN increment fails the comparison.
bool IntegratorSparse::hasConverged(const std::vector<double>& y) const {
  const auto n = static_cast<std::size_t>(model->getNumDOFs());
  const double dt = timestep;
  const double step = norm(y.data(), n);
  const double bound =
      std::max(options.relativeTolerance * norm(current.velocities.data(), n),
               std::max(options.relativeTolerance * norm(current.displacements.data(), n) / dt,
                        options.absoluteTolerance / dt));
  return step <= bound;
}

// Makes and fills the first count pairs of matrices anew. The old matrix is kept until its pattern
// has been compared, so new values alone leave patternChanged as it was.
void IntegratorSparse::refreshConstraintMatrices(int count) {
  using Create = void (Orvane::DAEModel::*)(int, SparseMatrix**);
  using Get = void (Orvane::DAEModel::*)(int, SparseMatrix*);
  const auto refresh = [&](Create create, Get get, MatrixPtr* cache) {
    for (int k = 0; k < count; ++k) {
      SparseMatrix* raw = nullptr;
      ((*model).*create)(k, &raw);
      MatrixPtr fresh(raw);
      ((*model).*get)(k, fresh.get());
      if (!cache[k] || !cache[k]->SameTopology(*fresh)) patternChanged = true;
      cache[k] = std::move(fresh);
    }
  };
  refresh(&Orvane::DAEModel::createConstraintMatrix, &Orvane::DAEModel::getConstraintMatrix, constraintMatrices);
  refresh(&Orvane::DAEModel::createConstraintCompliance, &Orvane::DAEModel::getConstraintCompliance,
          complianceMatrices);
}

void IntegratorSparse::refreshTopologies() {
  // Every assembly overwrites all values, so the matrices are only made anew
  // when the model rebuilt its patterns or index maps.
  const std::uint64_t revision = model->getTopologyRevision();
  // The null test is needed because the stored revisions start at 0, which the model's own
  // revision could equal.
  if (systemStiffness && revision == topologyRevision) return;
  const std::uint64_t patterns = model->getPatternRevision();
  // The patterns still hold and just the index maps are newer. systemMatrix comes second because
  // it shares the indices that systemStiffness has just received.
  if (systemStiffness && patterns == patternRevision) {
    model->shareIndexMaps(dampingMatrix.get(), systemStiffness.get());
    systemMatrix->ShareSubMatrixIndices(*systemStiffness);
    topologyRevision = revision;
    return;
  }
  dampingMatrix = created(&Orvane::DAEModel::createDampingTopology, *model);
  auto fresh = created(&Orvane::DAEModel::createStiffnessTopology, *model);
  // A new pattern revision need not mean a different pattern, so the solver is told of a change
  // only when the comparison finds one.
  if (!systemStiffness || !systemStiffness->SameTopology(*fresh)) patternChanged = true;
  systemStiffness = std::move(fresh);
  systemMatrix = std::make_unique<SparseMatrix>(*systemStiffness);
  topologyRevision = revision;
  patternRevision = patterns;
}

// Hands the blocks to the solver together with any pattern change recorded since the last call.
// The flag is cleared nowhere else, so a change found before a step that ends early is kept for
// the next update.
int IntegratorSparse::refreshSolver(const SparseMatrix* A, const SparseMatrix* J, const SparseMatrix* G,
                                    bool forStaticStep) {
  Stopwatch clock(factorizationTime);
  // The two variants hand over different blocks; a switch is a new system.
  if (hasSolver && solverHoldsStaticSystem != forStaticStep) patternChanged = true;
  const int status = solver.update(*A, J, G, patternChanged || !hasSolver);
  hasSolver = true;
  patternChanged = false;
  solverHoldsStaticSystem = forStaticStep;
  if (status != 0) ORVANE_LOG(corelog::Verbosity_ERROR, "solver returned non-zero exit status {}.", status);
  return status;
}

// Joins F and r into one right-hand side and gives y one unknown per entry. A call of 5 ms with 2
// ms of factoring adds 2 ms to factorizationTime and 3 ms to solveTime; both add up over the
// iterations of a step.
int IntegratorSparse::solveSystem(const std::vector<double>& F, const std::vector<double>& r, std::vector<double>& y) {
  const Clock::time_point start = Clock::now();
  std::vector<double> rhs(F);
  rhs.insert(rhs.end(), r.begin(), r.end());
  y.assign(rhs.size(), 0.0);
  const int status = solver.solve(rhs.data(), y.data());
  // A solve that had to refactor counts that part as factorization.
  const double factoring = solver.lastFactorSeconds();
  factorizationTime += factoring;
  solveTime += secondsSince(start) - factoring;
  if (status != 0) ORVANE_LOG(corelog::Verbosity_ERROR, "solver returned non-zero exit status {}.", status);
  return status;
}

void IntegratorSparse::getState(IntegratorState& state) const {
  state.previousTimestep = previousTimestep;
  state.displacements = current.displacements;
  state.velocities = current.velocities;
  state.accelerations = current.accelerations;
  state.previousDisplacements = previous.displacements;
  state.previousVelocities = previous.velocities;
}

void IntegratorSparse::setState(const IntegratorState& state) {
  restoreStepStart(state);
  // Steps from a restored state solve as they did the first time round.
  solver.forgetFactors();
}

void IntegratorSparse::restoreStepStart(const IntegratorState& state) {
  const std::size_t n = static_cast<std::size_t>(model->getNumDOFs());
  // The five sizes are checked before the first assignment, so a state of the wrong size cannot be
  // half restored.
  for (const std::vector<double>* v : {&state.displacements, &state.velocities, &state.accelerations,
                                       &state.previousDisplacements, &state.previousVelocities}) {
    ORVANE_CHECK(v->size() == n, "Integrator state holds vectors of {} values, the system has {} degrees of freedom",
                 v->size(), n);
  }
  current.displacements = state.displacements;
  current.velocities = state.velocities;
  current.accelerations = state.accelerations;
  previous.displacements = state.previousDisplacements;
  previous.velocities = state.previousVelocities;
  previousTimestep = state.previousTimestep;
}

void IntegratorSparse::resetToRest() {
  Orvane::zeroStateVectors(current);
  Orvane::zeroStateVectors(previous);
  failed = false;
  solver.forgetFactors();
}

// Velocities and accelerations are cleared in both levels, since the next dynamic step computes
// its terms from both. The failure mark and the solver's factors stay.
void IntegratorSparse::restartFromPreviousPositions() {
  current.displacements = previous.displacements;
  std::fill(current.velocities.begin(), current.velocities.end(), 0.0);
  std::fill(current.accelerations.begin(), current.accelerations.end(), 0.0);
  std::fill(previous.velocities.begin(), previous.velocities.end(), 0.0);
  std::fill(previous.accelerations.begin(), previous.accelerations.end(), 0.0);
}

IntegratorAndModel createIntegrator(int numObjects, const int* objectDOFs, double dt,
                                    const SparseMatrix* const* massMatrices, ForceModel* const* forceModels,
                                    double dampingMassCoefficient, double dampingStiffnessCoefficient, int method,
                                    const IntegratorOptions& options) {
  std::unique_ptr<Orvane::IntegratorCoefficients> coefficients;
  if (method == 0) {
    coefficients = std::make_unique<Orvane::ImplicitBackwardEulerCoefficients>();
  } else if (method == 4) {
    coefficients = std::make_unique<Orvane::ImplicitNewmarkCoefficients>();
  } else {
    // Without coefficients the first dynamic step would have no method.
    ORVANE_CHECK(false, "Unknown integration method {}: 0 (backward Euler) and 4 (Newmark) can be created", method);
  }
  // The model comes first because the integrator's constructor asks it for its sizes. The
  // integrator and the result share its ownership.
  IntegratorAndModel out;
  out.model = std::make_shared<Orvane::SemiImplicitDAEModel>(numObjects, objectDOFs, massMatrices,
                                                             dampingMassCoefficient, dampingStiffnessCoefficient,
                                                             forceModels);
  out.integrator = std::make_unique<IntegratorSparse>(std::move(coefficients), out.model, dt, options);
  return out;
}
