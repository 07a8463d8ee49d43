/*
 * Evaluates the StVK energy density, its gradient and its Hessian from the principal stretches.
 * Each evaluation overwrites its output with the StVK terms and then has the base class add the
 * compression resistance, which accumulates and so must come second. The base class fetches the
 * coefficient back through the override at the end.
 */
#include "Halden/stretchBasedStVKMaterial.h"

StretchBasedStVKMaterial::StretchBasedStVKMaterial(const VolumetricMesh* mesh, int enableCompressionResistance,
                                                   double compressionResistanceFactor)
    : StretchBasedMaterialWithCompressionResistance(enableCompressionResistance),
      compressionResistance(compressionResistanceFactor),
      lame(computeElementLameParameters(*mesh, enableCompressionResistance != 0, compressionResistanceFactor,
                                        "Error: StVKIsotropicMaterial: mesh does not consist of E, nu materials.")) {}

StretchBasedStVKMaterial::~StretchBasedStVKMaterial() = default;

double StretchBasedStVKMaterial::computeEnergy(int element, const double* s) const {
  const double lambda = getLambda(element), mu = getMu(element);
  const double S = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  const double fourth = s[0] * s[0] * s[0] * s[0] + s[1] * s[1] * s[1] * s[1] + s[2] * s[2] * s[2] * s[2];
  // The mu bracket equals the sum of (s_k^2 - 1)^2, so the energy is zero at rest. Stretches (2,
  // 1, 1) give S = 6 and fourth = 18, hence 2.25 mu + 1.125 lambda.
  double energy = 0.25 * mu * (fourth - 2.0 * S + 3.0) + 0.125 * lambda * (S - 3.0) * (S - 3.0);
  addCompressionResistanceEnergy(element, s, &energy);
  return energy;
}

void StretchBasedStVKMaterial::computeEnergyGradient(int element, const double* s, double* gradient) const {
  const double lambda = getLambda(element), mu = getMu(element);
  const double S = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  for (int k = 0; k < 3; ++k) gradient[k] = mu * s[k] * (s[k] * s[k] - 1.0) + 0.5 * lambda * s[k] * (S - 3.0);
  addCompressionResistanceGradient(element, s, gradient);
}

void StretchBasedStVKMaterial::computeEnergyHessian(int element, const double* s, double* hessian) const {
  const double lambda = getLambda(element), mu = getMu(element);
  const double S = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  // Second derivative by one stretch; at rest it is lambda + 2 mu.
  const auto diagonal = [&](int k) { return 0.5 * lambda * (2.0 * s[k] * s[k] + S - 3.0) + mu * (3.0 * s[k] * s[k] - 1.0); };
  hessian[0] = diagonal(0);
  // Mixed entries come from the lambda term alone, since the mu term is a sum of functions of
  // single stretches.
  hessian[1] = lambda * s[0] * s[1];
  hessian[2] = lambda * s[0] * s[2];
  hessian[3] = diagonal(1);
  hessian[4] = lambda * s[1] * s[2];
  hessian[5] = diagonal(2);
  addCompressionResistanceHessian(element, s, hessian);
}

double StretchBasedStVKMaterial::getCompressionResistanceCoefficient(int element) const {
  // The base class asks for this after testing the enable flag and J < 1. The index is not checked
  // here.
  return lame.compressionResistance[static_cast<std::size_t>(element)];
}
