/*
 * Spreads point values onto mesh vertices in two passes: the first checks each index, the second
 * adds, so a bad index throws while the accumulators are still untouched.
 */
#include "Tavrin/EmbeddedScatter.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace Orvane {

void scatterEmbeddedValues(std::vector<Eigen::Vector3d>& accumulators, Span<const Eigen::Vector3d> values,
                           Span<const Eigen::Vector4f> weights, Span<const Eigen::Vector4i> indices, bool normalise) {
  const std::size_t points = values.size();
  if (weights.size() < points || indices.size() < points) {
    throw std::runtime_error(fmt::format("Cannot scatter {} values with {} weights and {} indices", points,
                                         weights.size(), indices.size()));
  }
  const long long numVertices = static_cast<long long>(accumulators.size());
  for (std::size_t i = 0; i < points; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (indices[i][j] < 0 || indices[i][j] >= numVertices) {
        throw std::runtime_error(fmt::format("Embedded point {} refers to vertex {} of {}", i, indices[i][j],
                                             numVertices));
      }
    }
  }
  std::vector<double> weightSums(accumulators.size(), 0.0);
  for (std::size_t i = 0; i < points; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The floor gives each touched vertex a positive sum to divide by. With weights (1, 0, 0, 0)
      // and cleared accumulators, corner 1 receives 1e-8 times the value, and normalising returns
      // the value itself.
      const double w = static_cast<double>(std::max(weights[i][j], 1e-8f));
      const std::size_t v = static_cast<std::size_t>(indices[i][j]);
      accumulators[v] += w * values[i];
      weightSums[v] += w;
    }
  }
  if (!normalise) return;
  for (std::size_t v = 0; v < accumulators.size(); ++v) {
    // Whatever an accumulator held before the call is divided along with the new contributions.
    if (weightSums[v] > 0.0) accumulators[v] /= weightSums[v];
  }
}

}  // namespace Orvane
