/*
 * Evaluates an energy that is polynomial in IC and IIC, with its derivatives, from per-element
 * Lame parameters computed once at construction; IIIC enters only through the compression
 * resistance added last.
 */
#include "Halden/invariantBasedStVKMaterial.h"

InvariantBasedStVKMaterial::InvariantBasedStVKMaterial(const VolumetricMesh* mesh, int enableCompressionResistance,
                                                       double compressionResistanceFactor)
    : InvariantBasedMaterialWithCompressionResistance(enableCompressionResistance),
      compressionResistance(compressionResistanceFactor),
      lame(computeElementLameParameters(*mesh, enableCompressionResistance != 0, compressionResistanceFactor,
                                        "Error: StVKIsotropicMaterial: mesh does not consist of E, nu materials.")) {}

InvariantBasedStVKMaterial::~InvariantBasedStVKMaterial() = default;

double InvariantBasedStVKMaterial::computeEnergy(int element, const double* invariants) const {
  const double lambda = getLambda(element), mu = getMu(element);
  const double IC = invariants[0], IIC = invariants[1];
  // With E = (C - I) / 2 this is mu tr(E^2) + 0.5 lambda (tr E)^2. A uniform stretch of 2 gives IC
  // = 12 and IIC = 48, hence 6.75 mu + 10.125 lambda.
  double energy = 0.25 * mu * (IIC - 2.0 * IC + 3.0) + 0.125 * lambda * (IC - 3.0) * (IC - 3.0);
  addCompressionResistanceEnergy(element, invariants, &energy);
  return energy;
}

void InvariantBasedStVKMaterial::computeEnergyGradient(int element, const double* invariants,
                                                       double* gradient) const {
  const double lambda = getLambda(element), mu = getMu(element);
  // At rest this is -0.5 mu, which the IIC term balances in the stress.
  gradient[0] = 0.25 * lambda * (invariants[0] - 3.0) - 0.5 * mu;
  gradient[1] = 0.25 * mu;
  // Has to be zeroed, not skipped, because the resistance term is subtracted from it.
  gradient[2] = 0.0;
  addCompressionResistanceGradient(element, invariants, gradient);
}

void InvariantBasedStVKMaterial::computeEnergyHessian(int element, const double* invariants,
                                                      double* hessian) const {
  // The elastic energy is quadratic in IC and linear in IIC, so this constant is its only second
  // derivative.
  hessian[0] = 0.25 * getLambda(element);
  for (int i = 1; i < 6; ++i) hessian[i] = 0.0;
  addCompressionResistanceHessian(element, invariants, hessian);
}

// Read only with resistance enabled, when the vector is filled.
double InvariantBasedStVKMaterial::getCompressionResistanceCoefficient(int element) const {
  return lame.compressionResistance[static_cast<std::size_t>(element)];
}
