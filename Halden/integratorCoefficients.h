#pragma once
// How an implicit integration method turns the velocity change Δ of a step
// into the state at its end: for the step size dt and a method factor γ,
//   q₁ = P + (dt/γ) Δ,   v₁ = V + Δ,   a₁ = A + (γ/dt) Δ,
// with P, V, A depending only on the known levels. A method is its choice of
// γ, P, V and A. Also the integrator's record of one time level.

#include <array>
#include <vector>

#include "Core/ErrorHandling.h"

namespace Orvane {

/// The state of the system at one time level. displacements, velocities and
/// accelerations have the degree-of-freedom count n; multipliers[k] holds the
/// Lagrange multipliers of constraint block k (0 displacements, 1 velocities,
/// 2 accelerations) and has that block's row count.
struct IntegratorLevel {
  std::vector<double> displacements;
  std::vector<double> velocities;
  std::vector<double> accelerations;
  std::array<std::vector<double>, 3> multipliers;
};

/// Resizes the three state vectors to n entries; new entries are 0.0.
void resizeStateVectors(IntegratorLevel& level, int n);
/// Resizes multipliers[k] to m entries; new entries are 0.0.
void resizeLevelVector(IntegratorLevel& level, int k, int m);
/// Every entry of all six vectors becomes 0.0; lengths stay.
void zeroStateVectors(IntegratorLevel& level);
/// True when every displacement, velocity and acceleration (up to the length
/// of displacements) is finite; true for an empty level.
bool allFinite(const IntegratorLevel& level);
/// The length of the vector as an int; Orvane::narrowing_error when it does not fit.
template <typename T>
int checkedSize(const std::vector<T>& values) {
  return narrow<int>(values.size());
}

/// The integration method of one step. Implementations carry no data.
class IntegratorCoefficients {
public:
  virtual ~IntegratorCoefficients();
  /// Writes term j (0: P, 1: V, 2: A) for the step from `current` (previous
  /// level `previous`, step sizes dt and dtPrev) into `out`, which has room
  /// for the n = length of current.displacements doubles. A term index
  /// outside 0..2, or a level vector that the method reads and that is
  /// shorter than n, raises a check failure before anything is written.
  virtual void computeTerms(int j, const IntegratorLevel& current, const IntegratorLevel& previous, double dt,
                            double dtPrev, double* out) const = 0;
  /// γ for the step sizes.
  virtual double stepFactor(double dt, double dtPrev) const = 0;
  /// Coefficient of Δ in term j: dt/γ, 1 and γ/dt for j = 0, 1, 2.
  double termCoefficient(int j, double dt, double dtPrev) const;

protected:
  IntegratorCoefficients() = default;
};

/// γ = 1: q₁ = qₙ + dt·v₁, a₁ = (v₁ − vₙ)/dt.
class ImplicitBackwardEulerCoefficients : public IntegratorCoefficients {
public:
  void computeTerms(int j, const IntegratorLevel& current, const IntegratorLevel& previous, double dt,
                    double dtPrev, double* out) const override;
  double stepFactor(double dt, double dtPrev) const override;
};

/// The trapezoidal rule, γ = 2: q₁ = qₙ + (dt/2)(vₙ + v₁), (aₙ + a₁)/2 = (v₁ − vₙ)/dt.
class ImplicitNewmarkCoefficients : public IntegratorCoefficients {
public:
  void computeTerms(int j, const IntegratorLevel& current, const IntegratorLevel& previous, double dt,
                    double dtPrev, double* out) const override;
  double stepFactor(double dt, double dtPrev) const override;
};

/// Two-step backward differentiation with the variable step ratio
/// ω = dt/dtPrev, on displacements and velocities alike:
/// γ = (2·dt + dtPrev)/(dt + dtPrev). Reads the previous level.
class BDF2Coefficients : public IntegratorCoefficients {
public:
  void computeTerms(int j, const IntegratorLevel& current, const IntegratorLevel& previous, double dt,
                    double dtPrev, double* out) const override;
  double stepFactor(double dt, double dtPrev) const override;
};

}  // namespace Orvane
