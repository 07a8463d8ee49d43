#pragma once
// Carrying a sculpt made on a posed (simulated) surface back to the neutral
// surface: each vertex's sculpted offset is mapped from the simulated frame
// into the neutral frame by a local linear map averaged over the triangles
// around it and smoothed over the mesh.

#include <vector>

#include <Eigen/Core>

namespace Orvane {

/// out_v = neutral_v + F_v (sculpted_v - simulated_v), where F_v is the mean
/// over v's triangles of the map taking the simulated triangle, extruded
/// along its normal, onto the neutral one, then averaged `smoothingPasses`
/// times over v and its triangle neighbours. The three position arrays must
/// have one entry per vertex (std::runtime_error otherwise); a non-manifold
/// neutral mesh fails with "TriMeshAdjacency only supports manifold
/// geometry". A vertex in no triangle keeps its offset unmapped. Nothing is
/// written on failure.
void computeRestShapeCorrective(const std::vector<Eigen::Vector3i>& triangles,
                                const std::vector<Eigen::Vector3d>& neutral,
                                const std::vector<Eigen::Vector3d>& simulated,
                                const std::vector<Eigen::Vector3d>& sculpted, int smoothingPasses,
                                std::vector<Eigen::Vector3d>& output);

}  // namespace Orvane
