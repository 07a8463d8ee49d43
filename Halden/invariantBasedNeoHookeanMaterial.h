#pragma once
// The NeoHookean material in the invariants of C = F^T F, with optional compression
// resistance; Lame parameters per element from the mesh's E, nu materials.

#include <vector>

#include "Halden/elementLameParameters.h"
#include "Halden/invariantBasedMaterial.h"

class VolumetricMesh;

class InvariantBasedNeoHookeanMaterial : public InvariantBasedMaterialWithCompressionResistance {
public:
  /// Reads every element's E, nu material: lambda, mu and, when enabled, the
  /// compression-resistance coefficient E cR / (1 - 2 nu). Logs an error and
  /// throws the integer 1 when an element's material is not an E, nu material.
  explicit InvariantBasedNeoHookeanMaterial(const VolumetricMesh* mesh, int enableCompressionResistance = 0,
                                     double compressionResistance = 0.0);
  ~InvariantBasedNeoHookeanMaterial() override;

  double computeEnergy(int element, const double* invariants) const override;
  void computeEnergyGradient(int element, const double* invariants, double* gradient) const override;
  void computeEnergyHessian(int element, const double* invariants, double* hessian) const override;
  double getCompressionResistanceCoefficient(int element) const override;

  double getLambda(int element) const { return lame.lambda[static_cast<std::size_t>(element)]; }
  double getMu(int element) const { return lame.mu[static_cast<std::size_t>(element)]; }
  /// Empty unless compression resistance is enabled.
  const std::vector<double>& getCompressionResistanceCoefficients() const { return lame.compressionResistance; }

protected:
  double compressionResistance;
  /// lambda, mu and the compression-resistance coefficients per element.
  ElementLameParameters lame;
};
