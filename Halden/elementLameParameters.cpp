/*
 * Converts the E, nu material of each element in one serial pass, so every filled array is indexed
 * by element number, and gives up at the first element whose material does not convert.
 */
#include "Halden/elementLameParameters.h"

#include "Core/corelog.h"
#include "Halden/volumetricMesh.h"

ElementLameParameters computeElementLameParameters(const VolumetricMesh& mesh, bool withCompressionResistance,
                                                   double compressionResistanceFactor, const char* errorMessage) {
  const std::size_t n = static_cast<std::size_t>(mesh.getNumElements());
  ElementLameParameters p;
  p.lambda.resize(n);
  p.mu.resize(n);
  if (withCompressionResistance) p.compressionResistance.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const VolumetricMesh::ENuMaterial* material =
        VolumetricMesh::asENuMaterial(mesh.getMaterial(mesh.getElementMaterial(static_cast<int>(i))));
    if (material == nullptr) {
      corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", errorMessage);
      throw 1;
    }
    const double E = material->getE(), nu = material->getNu();
    // E = 1000 and nu = 0.25 give 250 / (0.5 * 1.25) = 400 here and 1000 / 2.5 = 400 for mu.
    p.lambda[i] = E * nu / ((1.0 - 2.0 * nu) * (1.0 + nu));
    p.mu[i] = E / (2.0 * (1.0 + nu));
    if (withCompressionResistance) p.compressionResistance[i] = E * compressionResistanceFactor / (1.0 - 2.0 * nu);
  }
  return p;
}
