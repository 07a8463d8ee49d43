/*
 * Adds a cubic penalty in J, the product of the three stretches, and its derivatives to values the
 * caller has already filled in. The three add methods share one early return, and they subtract
 * from their output, so it must be initialised first. The coefficient comes through a virtual
 * call, which lets a derived material set it per element.
 */
#include "Halden/stretchBasedMaterial.h"

StretchBasedMaterial::~StretchBasedMaterial() = default;

double StretchBasedMaterialWithCompressionResistance::getCompressionResistanceCoefficient(int) const { return 1.0; }

void StretchBasedMaterialWithCompressionResistance::addCompressionResistanceEnergy(int element,
                                                                                   const double* s,
                                                                                   double* energy) const {
  const double J = s[0] * s[1] * s[2];
  // At J = 1 the cubic, its slope and its curvature are zero, so this cut-off causes no jump. With
  // J = 0.5 and coefficient 1 the energy grows by 0.125 / 2592.
  if (!enableCompressionResistance || J >= 1.0) return;
  *energy -= getCompressionResistanceCoefficient(element) * (J - 1.0) * (J - 1.0) * (J - 1.0) / 2592.0;
}

void StretchBasedMaterialWithCompressionResistance::addCompressionResistanceGradient(int element,
                                                                                     const double* s,
                                                                                     double* gradient) const {
  const double J = s[0] * s[1] * s[2];
  if (!enableCompressionResistance || J >= 1.0) return;
  // 3 / 2592 = 1 / 864. The chain rule then needs dJ/ds_k, written as a product of the other two
  // stretches so that a zero stretch causes no division.
  const double h = getCompressionResistanceCoefficient(element) * (J - 1.0) * (J - 1.0) / 864.0;
  gradient[0] -= h * s[1] * s[2];
  gradient[1] -= h * s[0] * s[2];
  gradient[2] -= h * s[0] * s[1];
}

void StretchBasedMaterialWithCompressionResistance::addCompressionResistanceHessian(int element,
                                                                                    const double* s,
                                                                                    double* hessian) const {
  const double J = s[0] * s[1] * s[2];
  if (!enableCompressionResistance || J >= 1.0) return;
  const double c = getCompressionResistanceCoefficient(element);
  const double Jm = J - 1.0;
  hessian[0] -= c / 432.0 * Jm * s[1] * s[1] * s[2] * s[2];
  hessian[3] -= c / 432.0 * Jm * s[0] * s[0] * s[2] * s[2];
  hessian[5] -= c / 432.0 * Jm * s[0] * s[0] * s[1] * s[1];
  // Mixed entries have a second term because d2J/(ds1 ds2) = s3; on the diagonal that derivative
  // is zero.
  hessian[1] -= c / 864.0 * (2.0 * s[0] * s[1] * s[2] * s[2] * Jm + Jm * Jm * s[2]);
  hessian[2] -= c / 864.0 * (2.0 * s[0] * s[1] * s[1] * s[2] * Jm + Jm * Jm * s[1]);
  hessian[4] -= c / 864.0 * (2.0 * s[0] * s[0] * s[1] * s[2] * Jm + Jm * Jm * s[0]);
}
