#pragma once
// The eleven per-vertex material arrays of a soft body, in the order Young's
// modulus, Poisson's ratio, mass density, tensile, shear and bend stiffness,
// cloth mass density, volume conservation, rest scale, pressure, surface
// tension. A material node owns them; the records down its chain refer to
// them weakly. An empty array is one no material node has painted.

#include <array>
#include <cstddef>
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

  /// Same lengths and equal elements in all eleven arrays; a NaN is unequal.
  bool equals(const qMaterialMaps& other) const {
    for (std::size_t k = 0; k < maps.size(); ++k) {
      if (maps[k].size() != other.maps[k].size()) return false;
      for (std::size_t i = 0; i < maps[k].size(); ++i)
        if (!(maps[k][i] == other.maps[k][i])) return false;
    }
    return true;
  }

  /// Copies of the upstream arrays, or, without upstream maps, each array at
  /// its current length filled with the builder's default for its property.
  void assignFrom(const qMaterialMaps* upstream, const Orvane::SoftBodyBuilder& builder) {
    if (upstream) {
      maps = upstream->maps;
      return;
    }
    const Orvane::MaterialValues& defaults = builder.getMaterialDefaults();
    for (std::size_t k = 0; k < maps.size(); ++k) maps[k].assign(maps[k].size(), defaults[k]);
  }

  bool allEmpty() const {
    for (const auto& map : maps)
      if (!map.empty()) return false;
    return true;
  }
};
