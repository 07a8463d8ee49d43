/*
 * Evaluates a logarithmic elastic energy and its derivatives by the invariants from Lame
 * parameters computed once at construction; each evaluation writes the elastic part first and then
 * lets the base class add compression resistance.
 */
#include "Halden/invariantBasedNeoHookeanMaterial.h"

#include <cmath>

InvariantBasedNeoHookeanMaterial::InvariantBasedNeoHookeanMaterial(const VolumetricMesh* mesh,
                                                                   int enableCompressionResistance,
                                                                   double compressionResistanceFactor)
    : InvariantBasedMaterialWithCompressionResistance(enableCompressionResistance),
      compressionResistance(compressionResistanceFactor),
      lame(computeElementLameParameters(*mesh, enableCompressionResistance != 0, compressionResistanceFactor,
                                        "Error: NeoHookeanIsotropicMaterial: mesh does not consist of E, nu materials.")) {}

InvariantBasedNeoHookeanMaterial::~InvariantBasedNeoHookeanMaterial() = default;

double InvariantBasedNeoHookeanMaterial::computeEnergy(int element, const double* invariants) const {
  const double lambda = getLambda(element), mu = getMu(element);
  // IIIC must be above 0: the logarithm has no finite value at 0, and the derivatives divide by
  // IIIC.
  const double logJ = std::log(std::sqrt(invariants[2]));
  double energy = 0.5 * mu * (invariants[0] - 3.0) - mu * logJ + 0.5 * lambda * logJ * logJ;
  addCompressionResistanceEnergy(element, invariants, &energy);
  return energy;
}

void InvariantBasedNeoHookeanMaterial::computeEnergyGradient(int element, const double* invariants,
                                                             double* gradient) const {
  const double lambda = getLambda(element), mu = getMu(element);
  const double IIIC = invariants[2];
  gradient[0] = 0.5 * mu;
  gradient[1] = 0.0;
  // Since ln J = 0.5 ln IIIC, differentiating 0.5 lambda (ln J)^2 gives the factor 0.25. At rest
  // (IIIC = 1) this is -0.5 mu, which cancels gradient[0] in the stress.
  gradient[2] = (0.25 * lambda * std::log(IIIC) - 0.5 * mu) / IIIC;
  addCompressionResistanceGradient(element, invariants, gradient);
}

void InvariantBasedNeoHookeanMaterial::computeEnergyHessian(int element, const double* invariants,
                                                            double* hessian) const {
  const double lambda = getLambda(element), mu = getMu(element);
  const double IIIC = invariants[2];
  for (int i = 0; i < 5; ++i) hessian[i] = 0.0;
  // Quotient rule on gradient[2]. The other entries are 0 because gradient[0] is constant and
  // gradient[2] depends on IIIC alone.
  hessian[5] = (0.5 * mu + 0.25 * lambda - 0.25 * lambda * std::log(IIIC)) / (IIIC * IIIC);
  addCompressionResistanceHessian(element, invariants, hessian);
}

// Needs resistance enabled at construction, as the vector is empty otherwise; the base class tests
// the flag before it calls this.
double InvariantBasedNeoHookeanMaterial::getCompressionResistanceCoefficient(int element) const {
  return lame.compressionResistance[static_cast<std::size_t>(element)];
}
