#pragma once
// Soft bodies: the deformable bodies of the world (tissue on a tet mesh, cloth
// on a triangle mesh carried by dummy tets) and what they share.

#include <cstddef>

#include <Eigen/Core>

namespace Orvane {

/// dst[i] -= src[i] for i in [begin, end).
void subtractInPlaceRange(double* dst, const double* src, std::size_t begin, std::size_t end);

/// The squared edge lengths of a triangle (column k corner k): entry k is the
/// edge opposite corner k, (|p1 - p2|², |p0 - p2|², |p0 - p1|²).
Eigen::Vector3d triangleSquaredEdgeLengths(const Eigen::Matrix3d& corners);

}  // namespace Orvane
