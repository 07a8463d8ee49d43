#pragma once
// A muscle's fibre directions over its closed surface, from a harmonic field
// that is 0 on the head vertices and 1 on the tail vertices; and two far-apart
// vertices of every connected component of a surface, the default head and
// tail of a new muscle.

#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Core/TriMeshView.h"

namespace Orvane {

/// Writes one unit direction per surface vertex into `directionField` (3 x n
/// floats, n the surface's vertex count, column j for vertex j): the part of
/// the field's least-squares gradient at the vertex that is tangent to the
/// surface (the zero vector where that part is zero); at head vertices the
/// inward and at tail vertices the outward area-weighted normal; (1, 0, 0)
/// wherever the result is not finite.
///
/// The lists must pass the fibre builder's validation (sorted, unique, in
/// range, disjoint, both present in every component); they are not checked
/// again. A failed solve throws "Muscle fiber <muscleName> failed to generate
/// fibers from endpoints. <reason>", an output of another column count
/// "Output direction field must be pre-sized to one column per vertex"
/// (std::runtime_error); `directionField` is untouched then.
void computeFiberDirectionField(const std::string& muscleName, const TriMeshView& surface,
                                Span<const int> headVertices, Span<const int> tailVertices,
                                Eigen::Ref<Eigen::Matrix3Xf> directionField);

/// Row indices (first, second) of two far-apart points of the k points
/// (rows of `positions`, k x 3): the point reaching farthest along the
/// principal axis of their scatter (the highest index on a tie), then up to
/// ten passes that each move to the point farthest from the current one,
/// while that distance grows. (0, 0) for k < 2, (0, 1) for k = 2; k beyond
/// an int throws Orvane::narrowing_error.
std::pair<int, int> findEndpointPair(const Eigen::Ref<const Eigen::MatrixX3d>& positions);

/// findEndpointPair of the vertices of every connected component, mapped
/// back to vertex indices, in order of the components' smallest vertex.
/// Empty for a surface without vertices.
std::vector<std::pair<int, int>> findComponentEndpointPairs(const TriMeshView& surface);

}  // namespace Orvane
