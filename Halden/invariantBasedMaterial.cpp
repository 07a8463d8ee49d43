/*
 * Supplies the compression-resistance term as an energy, a gradient and a Hessian that derived
 * materials add to their own results; the three share one guard and one J, and must change
 * together to stay derivatives of each other.
 */
#include "Halden/invariantBasedMaterial.h"

#include <cmath>

InvariantBasedMaterial::~InvariantBasedMaterial() = default;

double InvariantBasedMaterialWithCompressionResistance::getCompressionResistanceCoefficient(int) const {
  return 1.0;
}

void InvariantBasedMaterialWithCompressionResistance::addCompressionResistanceEnergy(int element,
                                                                                     const double* invariants,
                                                                                     double* energy) const {
  // The term and its first two derivatives by IIIC all reach 0 at J = 1, so cutting it off there
  // leaves no jump.
  if (!enableCompressionResistance || invariants[2] >= 1.0) return;
  const double J = std::sqrt(invariants[2]);
  *energy -= getCompressionResistanceCoefficient(element) * (J - 1.0) * (J - 1.0) * (J - 1.0) / 2592.0;
}

void InvariantBasedMaterialWithCompressionResistance::addCompressionResistanceGradient(int element,
                                                                                       const double* invariants,
                                                                                       double* gradient) const {
  if (!enableCompressionResistance || invariants[2] >= 1.0) return;
  const double J = std::sqrt(invariants[2]);
  // The chain rule with dJ/dIIIC = 1 / (2J) turns 3 / 2592 into 1 / (1728 J). With IIIC = 0.25 and
  // a coefficient of 864 the entry drops by 0.25.
  gradient[2] -= getCompressionResistanceCoefficient(element) * (J - 1.0) * (J - 1.0) / (1728.0 * J);
}

void InvariantBasedMaterialWithCompressionResistance::addCompressionResistanceHessian(int element,
                                                                                      const double* invariants,
                                                                                      double* hessian) const {
  if (!enableCompressionResistance || invariants[2] >= 1.0) return;
  const double J = std::sqrt(invariants[2]);
  // Accumulates into the entry, so the caller must have set it before; J must be above 0.
  hessian[5] += getCompressionResistanceCoefficient(element) * (1.0 - J) * (1.0 + J) / (3456.0 * J * J * J);
}
