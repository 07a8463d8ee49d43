#pragma once
// Engine-side operations over tetrahedral meshes: the positions of a mesh as
// a matrix view, and barycentric weights of a point in a tetrahedron.

#include <Eigen/Core>

#include "Halden/volumetricMesh.h"

namespace Orvane {

/// A mesh's own vertex array as a 3 x n matrix (column j is vertex j); writing
/// through it moves the mesh's vertices. Valid while the mesh lives.
Eigen::Map<Eigen::Matrix3Xd> tetMeshPositionsView(VolumetricMesh& mesh);
Eigen::Map<const Eigen::Matrix3Xd> tetMeshPositionsView(const VolumetricMesh& mesh);

/// Weights (w0, w1, w2, w3) of `point` for the corners c0 .. c3, in that order:
/// they sum to 1 and reproduce the point, and all are >= 0 exactly when it
/// lies in the closed tetrahedron (some are negative outside). A tetrahedron
/// of zero volume gives infinite or NaN weights.
Eigen::Vector4d pointTetBarycentricWeights(const Eigen::Vector3d& point, const Eigen::Vector3d& c0,
                                           const Eigen::Vector3d& c1, const Eigen::Vector3d& c2,
                                           const Eigen::Vector3d& c3);

}  // namespace Orvane
