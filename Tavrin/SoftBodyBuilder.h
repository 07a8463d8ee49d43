#pragma once
// The parts of a soft body's description that the body itself keeps.

#include <cstdint>

namespace Orvane {

/// Material models of a soft body, the codes of SoftBodyMaterialParameters::materialType.
enum SoftBodyMaterialType : std::int32_t {
  kMaterialStVK = 0,
  kMaterialCorotational = 1,
  kMaterialNeoHookean = 2,
  kMaterialAnisotropic = 3,
  kMaterialBiharmonic = 4,
  kMaterialCloth = 5,
};

/// The material record a soft body hands, unchanged, to its force model.
struct SoftBodyMaterialParameters {
  std::int32_t materialType = kMaterialStVK;
  /// With compressionResistance, parameterises the StVK and neo-Hookean materials.
  std::int32_t compressionResistanceEnabled = 1;
  double compressionResistance = 20000.0;
  /// Anisotropic model: transverse Young's modulus = E × this.
  double transverseAnisotropy = 1.0;
  /// Cloth: bending rests at the rest mesh's angles (else flat).
  bool bendRestAngleFromMesh = true;
  /// Exponent applied to the per-element rest scales.
  double restScaleEnvelope = 1.0;
  double pressureEnvelope = 1.0;
  double surfaceTensionEnvelope = 1.0;
};

}  // namespace Orvane
