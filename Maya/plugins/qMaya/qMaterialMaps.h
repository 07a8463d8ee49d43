#pragma once
// The eleven per-vertex material arrays of a soft body, in the order Young's
// modulus, Poisson's ratio, mass density, tensile, shear and bend stiffness,
// cloth mass density, volume conservation, rest scale, pressure, surface
// tension. An empty array is one the material nodes do not paint.

#include <array>
#include <vector>

#include "Tavrin/SoftBodyBuilder.h"

struct qMaterialMaps {
  std::array<std::vector<float>, Orvane::kNumMaterialProperties> maps;

  /// The arrays as the builder takes them: null for an empty one.
  std::array<const std::vector<float>*, Orvane::kNumMaterialProperties> pointers() const {
    std::array<const std::vector<float>*, Orvane::kNumMaterialProperties> out{};
    for (std::size_t i = 0; i < maps.size(); ++i) out[i] = maps[i].empty() ? nullptr : &maps[i];
    return out;
  }
};
