#pragma once
// Per-element Lame parameters of a volumetric mesh's isotropic materials, as
// the hyperelastic materials hold them.

#include <vector>

class VolumetricMesh;

struct ElementLameParameters {
  std::vector<double> lambda;  ///< E nu / ((1 - 2 nu)(1 + nu)) per element
  std::vector<double> mu;      ///< E / (2 (1 + nu)) per element
  /// E cR / (1 - 2 nu) per element; empty unless asked for.
  std::vector<double> compressionResistance;
};

/// The parameters of every element from its material. When an element's
/// material is not an E, nu material, logs `errorMessage` at error verbosity
/// and throws the integer 1. nu = 0.5 gives infinite lambda (not guarded).
ElementLameParameters computeElementLameParameters(const VolumetricMesh& mesh, bool withCompressionResistance,
                                                   double compressionResistanceFactor, const char* errorMessage);
