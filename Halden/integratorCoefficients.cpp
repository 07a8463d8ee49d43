/*
 * Implements the time level helpers and three implicit methods that express the end of a step
 * through the velocity change Δ. For each term, computeTerms supplies the part known from earlier
 * levels and termCoefficient the factor of Δ; the two must use the same step sizes to describe the
 * same step. The one-step methods share a helper, while BDF2 also reads the previous level. The
 * methods hold no state of their own, so their results depend on the arguments alone.
 */
#include "Halden/integratorCoefficients.h"

#include <algorithm>
#include <cmath>

namespace Orvane {

void resizeStateVectors(IntegratorLevel& level, int n) {
  ORVANE_CHECK(n >= 0, "Cannot size a level for {} degrees of freedom", n);
  const auto size = static_cast<std::size_t>(n);
  // Values already present below the new size are kept, so this does not reset a level;
  // zeroStateVectors does.
  level.displacements.resize(size, 0.0);
  level.velocities.resize(size, 0.0);
  level.accelerations.resize(size, 0.0);
}

void resizeLevelVector(IntegratorLevel& level, int k, int m) {
  // std::array's operator[] does not check its index, so k is validated before it is used.
  ORVANE_CHECK(k >= 0 && k < 3 && m >= 0, "Cannot size multiplier block {} to {} rows", k, m);
  level.multipliers[static_cast<std::size_t>(k)].resize(static_cast<std::size_t>(m), 0.0);
}

void zeroStateVectors(IntegratorLevel& level) {
  for (std::vector<double>* v : {&level.displacements, &level.velocities, &level.accelerations,
                                 &level.multipliers[0], &level.multipliers[1], &level.multipliers[2]}) {
    std::fill(v->begin(), v->end(), 0.0);
  }
}

// Multipliers are not examined, and neither are velocity or acceleration entries beyond the length
// of displacements.
bool allFinite(const IntegratorLevel& level) {
  const std::size_t n = level.displacements.size();
  // Shorter velocity or acceleration vectors are a broken level, not a finite one.
  if (level.velocities.size() < n || level.accelerations.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(level.displacements[i]) || !std::isfinite(level.velocities[i]) ||
        !std::isfinite(level.accelerations[i])) {
      return false;
    }
  }
  return true;
}

IntegratorCoefficients::~IntegratorCoefficients() = default;

double IntegratorCoefficients::termCoefficient(int j, double dt, double dtPrev) const {
  ORVANE_CHECK(j >= 0 && j < 3, "Integrator term {} does not exist", j);
  // The position and acceleration factors are reciprocals, so dt must be nonzero. For the
  // trapezoidal rule with dt = 0.1 they are 0.05 and 20.
  const double gamma = stepFactor(dt, dtPrev);
  if (j == 0) return dt / gamma;
  if (j == 1) return 1.0;
  return gamma / dt;
}

namespace {

// Checks the term index and that every vector the term reads holds n entries.
std::size_t checkTerm(int j, const IntegratorLevel& current, std::initializer_list<const std::vector<double>*> read) {
  ORVANE_CHECK(j >= 0 && j < 3, "Integrator term {} does not exist", j);
  const std::size_t n = current.displacements.size();
  // Callers list just the vectors their method reads, so an unused one may be shorter. Running
  // this before the output loop keeps a failure from leaving partial results.
  for (const std::vector<double>* v : read) {
    ORVANE_CHECK(v->size() >= n, "Integrator level holds {} values where {} are needed", v->size(), n);
  }
  return n;
}

}  // namespace

namespace {

// P = qₙ + dt·vₙ and V = vₙ for both one-step methods; A = −aₙ for the
// trapezoidal rule and 0 for backward Euler.
void oneStepTerms(int j, const IntegratorLevel& current, double dt, bool trapezoidal, double* out) {
  // Backward Euler leaves accelerations out of the check, which is why the loop may dereference
  // `a` just in the trapezoidal case.
  const std::size_t n = trapezoidal ? checkTerm(j, current, {&current.velocities, &current.accelerations})
                                    : checkTerm(j, current, {&current.velocities});
  const double* q = current.displacements.data();
  const double* v = current.velocities.data();
  const double* a = current.accelerations.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (j == 0) {
      // Adding (dt/γ)Δ gives q + dt·v₁ for γ = 1, and q + (dt/2)(v + v₁) for γ = 2.
      out[i] = q[i] + dt * v[i];
    } else if (j == 1) {
      out[i] = v[i];
    } else {
      // Adding (γ/dt)Δ gives Δ/dt for backward Euler and 2Δ/dt - a for the trapezoidal rule, whose
      // mean of old and new acceleration is then Δ/dt.
      out[i] = trapezoidal ? -a[i] : 0.0;
    }
  }
}

}  // namespace

void ImplicitBackwardEulerCoefficients::computeTerms(int j, const IntegratorLevel& current,
                                                     const IntegratorLevel& /*previous*/, double dt,
                                                     double /*dtPrev*/, double* out) const {
  oneStepTerms(j, current, dt, false, out);
}

double ImplicitBackwardEulerCoefficients::stepFactor(double /*dt*/, double /*dtPrev*/) const { return 1.0; }

void ImplicitNewmarkCoefficients::computeTerms(int j, const IntegratorLevel& current,
                                               const IntegratorLevel& /*previous*/, double dt, double /*dtPrev*/,
                                               double* out) const {
  oneStepTerms(j, current, dt, true, out);
}

double ImplicitNewmarkCoefficients::stepFactor(double /*dt*/, double /*dtPrev*/) const { return 2.0; }

void BDF2Coefficients::computeTerms(int j, const IntegratorLevel& current, const IntegratorLevel& previous,
                                    double dt, double dtPrev, double* out) const {
  // The previous level has to be filled to the current length even for terms that do not read it,
  // and dtPrev must be nonzero because h and e divide by it.
  const std::size_t n =
      checkTerm(j, current, {&current.velocities, &previous.displacements, &previous.velocities});
  // Grouped once per call so that every entry sees the same rounded factors.
  const double d = dt + dtPrev;
  // The difference formula is v₁ = q₁/m - h·q + e·qPrev, with m = dt/γ. For dt = dtPrev = 1, h =
  // 2, e = 0.5 and m = 2/3, so q₁ = 4/3 q - 1/3 qPrev + 2/3 v₁.
  const double h = d / (dt * dtPrev);
  const double e = dt / (d * dtPrev);
  const double m = d * dt / (2.0 * dt + dtPrev);
  const double* q = current.displacements.data();
  const double* v = current.velocities.data();
  const double* qPrev = previous.displacements.data();
  const double* vPrev = previous.velocities.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (j == 0) {
      // The formula solved for q₁, with v₁ split into v + Δ; the missing m·Δ is what
      // termCoefficient(0) covers.
      out[i] = m * (h * q[i] - e * qPrev[i] + v[i]);
    } else if (j == 1) {
      out[i] = v[i];
    } else {
      // The same formula applied to velocities gives (1/m - h)·v + e·vPrev besides Δ/m. Since 1/m
      // - h equals -e, it collapses to this one difference, which vanishes when the velocity did
      // not change over the previous step.
      out[i] = e * (vPrev[i] - v[i]);
    }
  }
}

// Equal steps give 1.5. For positive steps the factor lies between 1 and 2, nearing 2 as dt grows
// large against dtPrev.
double BDF2Coefficients::stepFactor(double dt, double dtPrev) const { return (2.0 * dt + dtPrev) / (dt + dtPrev); }

}  // namespace Orvane
