#pragma once
// Values carried by points embedded in a tet mesh, spread onto the vertices of
// the tets that hold them with the embedding weights.

#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"

namespace Orvane {

/// For each point i (one per value) and corner j: w = max(weight_ij, 1e-8f),
/// accumulators[index_ij] += w value_i. With `normalise`, every accumulator
/// is then divided by the sum of the w it received; an accumulator that
/// received nothing is left as it was. Accumulators are added to, not
/// cleared. Weights and indices hold four entries per point; std::runtime_error
/// when they are too short or an index is not an accumulator, before anything
/// is added.
void scatterEmbeddedValues(std::vector<Eigen::Vector3d>& accumulators, Span<const Eigen::Vector3d> values,
                           Span<const Eigen::Vector4f> weights, Span<const Eigen::Vector4i> indices, bool normalise);

}  // namespace Orvane
