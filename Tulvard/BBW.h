#pragma once
// Bounded biharmonic weights of handle vertices on a tet mesh, and the
// linear blend skinning that applies them.

#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

/// W (tet vertices x handles): the bounded biharmonic weights of the handle
/// vertices (handle j weighs 1 at itself and 0 at the others), each row then
/// divided by its sum. Throws "igl::bbw fails" when the solve fails, and a
/// runtime error naming the vertex when a row sums to zero or a non-finite
/// value; W is cleared on every failure.
void computeBoundedBiharmonicWeights(Eigen::MatrixXd& W, const TetMesh& mesh, Span<const int> handles,
                                     int maxIterations, double tolerance);

/// Divides every row of W by its sum. A row summing to zero or to a value
/// that is not finite throws a runtime error naming the row and clears W.
void normalizeWeightRows(Eigen::MatrixXd& W);

/// out_i = Σ_j W(i, j) · (transforms[j] applied to rest_i), transforms
/// column-major affine 4x4 (row 3 unused). Sizes must agree (throws).
void linearBlendSkinning(const Eigen::MatrixXd& W, const PositionsRef& rest, Span<const Eigen::Matrix4d> transforms,
                         PositionsOut out);

}  // namespace Orvane
