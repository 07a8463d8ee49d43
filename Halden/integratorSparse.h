#pragma once
// The implicit integrator: advances every simulated object of a DAE model by
// one step. A dynamic step solves
//   M a₁ + D v₁ + f(q₁) + Σ C_Lᵀ λ_L = f_ext,   C_L x_L + E_L λ_L = b_L
// (x₀ = q₁, x₁ = v₁, x₂ = a₁) by Newton iterations on Δ, the change of
// velocity over the step, with the method's coefficients; each linearised
// system is the bordered matrix [A Jᵀ; J G] handed to the Lagrange-multiplier
// solver. A quasi-static step drops inertia and damping and solves
// K Δq = f_ext − f(q) under constraint block 0.

#include <cstdint>
#include <memory>
#include <vector>

#include "Halden/forceModel.h"
#include "Halden/integratorCoefficients.h"
#include "Halden/integratorState.h"
#include "Halden/semiImplicitDaeModel.h"
#include "Halden/sparseMatrix.h"
#include "Halden/stepSystemSolver.h"

/// Newton settings of the integrator.
struct IntegratorOptions {
  double absoluteTolerance = 0.0;  ///< absolute part of the convergence test
  double relativeTolerance = 0.0;  ///< relative part of the convergence test
  int maxIterations = 1;           ///< Newton iterations per step (at least one is done)
};

class IntegratorSparse {
public:
  /// Takes the method (may be null until setCoefficients) and shares the
  /// model; dt is the first step size and also the previous one. The state
  /// is sized for the model and zero.
  IntegratorSparse(std::unique_ptr<Orvane::IntegratorCoefficients> coefficients,
                   std::shared_ptr<Orvane::DAEModel> model, double dt, const IntegratorOptions& options);
  ~IntegratorSparse();
  IntegratorSparse(const IntegratorSparse&) = delete;
  IntegratorSparse& operator=(const IntegratorSparse&) = delete;

  /// One step of the selected variant: 0 when the Newton loop ended
  /// (converged or at the iteration limit); 1 when the linear solver failed
  /// or the state became non-finite, both of which also mark the integrator
  /// failed. A dynamic step without coefficients raises a check failure
  /// before anything changes.
  int doTimestep();

  void setTimestep(double dt) { timestep = dt; }
  void setLoadScale(double factor) { loadScale = factor; }
  /// true: quasi-static steps; false: dynamic steps.
  void setStepVariant(bool isStatic) { staticStep = isStatic; }
  void setMaxIterations(int count) { options.maxIterations = count; }
  /// The method of the next dynamic steps; the previous one is destroyed.
  void setCoefficients(std::unique_ptr<Orvane::IntegratorCoefficients> next) { coefficients = std::move(next); }

  /// previousTimestep, the current displacements, velocities and
  /// accelerations, and the previous displacements and velocities.
  void getState(IntegratorState& state) const;
  /// The reverse of getState; previous accelerations and multipliers stay.
  /// Vectors of another length than the model's degree-of-freedom count
  /// raise a check failure and change nothing.
  void setState(const IntegratorState& state);
  /// As setState, keeping the solver's factors: the same step solved again
  /// (the contact re-solve) may precondition with them, to the direct
  /// solve's accuracy.
  void restoreStepStart(const IntegratorState& state);
  /// Zeroes both levels and clears the failure mark; step sizes stay.
  void resetToRest();
  /// Back to the previous displacements, at rest.
  void restartFromPreviousPositions();

  const Orvane::IntegratorLevel& getCurrent() const { return current; }
  const Orvane::IntegratorLevel& getPrevious() const { return previous; }
  double getTimestep() const { return timestep; }
  double getPreviousTimestep() const { return previousTimestep; }
  const std::shared_ptr<Orvane::DAEModel>& getModel() const { return model; }
  const IntegratorOptions& getOptions() const { return options; }
  /// The method of the next dynamic steps; null when none is installed.
  const Orvane::IntegratorCoefficients* getCoefficients() const { return coefficients.get(); }
  double getLoadScale() const { return loadScale; }
  bool isStaticStep() const { return staticStep; }
  /// Seconds of the last step spent assembling, creating or refactoring the
  /// solver, and solving.
  double getAssemblyTime() const { return assemblyTime; }
  double getFactorizationTime() const { return factorizationTime; }
  double getSolveTime() const { return solveTime; }
  /// Newton iterations of the last step that ended normally.
  int getNumIterations() const { return numIterations; }
  /// Unknowns of the last dynamic solve: n plus the constraint rows.
  int getNumSolverDOFs() const { return numSolverDOFs; }
  /// The linear solver of the steps and its counters.
  const StepSystemSolver& getStepSolver() const { return solver; }
  StepSystemSolver& getStepSolver() { return solver; }
  /// Set by a failed step (and by the caller for bad inputs); cleared only by resetToRest.
  bool hasFailed() const { return failed; }
  void setFailed(bool value) { failed = value; }

private:
  using MatrixPtr = std::unique_ptr<Halden::SparseMatrix>;

  int doDynamicStep();
  int doStaticStep();
  bool hasConverged(const std::vector<double>& y) const;
  void refreshConstraintMatrices(int count);
  /// The damping, stiffness and system matrices, made from the model's
  /// topologies when those were rebuilt since the last step (or never made).
  void refreshTopologies();
  /// 0, or the non-zero status of a failed factorization.
  int refreshSolver(const Halden::SparseMatrix* A, const Halden::SparseMatrix* J, const Halden::SparseMatrix* G,
                    bool forStaticStep);
  int solveSystem(const std::vector<double>& F, const std::vector<double>& r, std::vector<double>& y);
  /// Marks the step failed after a non-finite state, with its message.
  int failNonFinite();
  int failSolve(int status);

  Orvane::IntegratorLevel current;
  Orvane::IntegratorLevel previous;
  double timestep;
  double previousTimestep;
  IntegratorOptions options;
  std::unique_ptr<Orvane::IntegratorCoefficients> coefficients;
  std::shared_ptr<Orvane::DAEModel> model;
  StepSystemSolver solver;
  bool hasSolver = false;
  bool patternChanged = false;
  /// Which variant's system the solver holds: the two have different blocks.
  bool solverHoldsStaticSystem = false;
  MatrixPtr massMatrix;
  MatrixPtr dampingMatrix;
  MatrixPtr systemStiffness;
  /// A of the dynamic step: the stiffness pattern, refilled by every assembly.
  MatrixPtr systemMatrix;
  /// The model's topology and pattern revisions that the three matrices were made from.
  std::uint64_t topologyRevision = 0;
  std::uint64_t patternRevision = 0;
  MatrixPtr constraintMatrices[3];
  MatrixPtr complianceMatrices[3];
  bool staticStep = false;
  double loadScale = 1.0;
  double assemblyTime = 0.0;
  double factorizationTime = 0.0;
  double solveTime = 0.0;
  int numIterations = 0;
  int numSolverDOFs = 0;
  bool failed = false;
};

/// The integrator and its model, created together.
struct IntegratorAndModel {
  std::unique_ptr<IntegratorSparse> integrator;
  std::shared_ptr<Orvane::SemiImplicitDAEModel> model;
};

/// Builds the DAE model over the objects (see SemiImplicitDAEModel) and an
/// integrator on it with step size dt. method 0 installs backward Euler, 4
/// Newmark; any other method raises a check failure ("Unknown integration
/// method ...") before anything is built. The model's exceptions pass through.
IntegratorAndModel createIntegrator(int numObjects, const int* objectDOFs, double dt,
                                    const Halden::SparseMatrix* const* massMatrices, ForceModel* const* forceModels,
                                    double dampingMassCoefficient, double dampingStiffnessCoefficient, int method,
                                    const IntegratorOptions& options);
