#include "Tavrin/TetMesh.h"

#include <Eigen/Geometry>

namespace Orvane {

Eigen::Map<Eigen::Matrix3Xd> tetMeshPositionsView(VolumetricMesh& mesh) {
  return Eigen::Map<Eigen::Matrix3Xd>(mesh.getVertices(), 3, mesh.getNumVertices());
}

Eigen::Map<const Eigen::Matrix3Xd> tetMeshPositionsView(const VolumetricMesh& mesh) {
  return Eigen::Map<const Eigen::Matrix3Xd>(mesh.getVertices(), 3, mesh.getNumVertices());
}

Eigen::Vector4d pointTetBarycentricWeights(const Eigen::Vector3d& point, const Eigen::Vector3d& c0,
                                           const Eigen::Vector3d& c1, const Eigen::Vector3d& c2,
                                           const Eigen::Vector3d& c3) {
  // M = [c0 - c3, c1 - c3, c2 - c3]; the rows of its inverse are the cross
  // products of pairs of columns (the cofactors) over the determinant.
  const Eigen::Vector3d a = c0 - c3, b = c1 - c3, c = c2 - c3;
  const Eigen::Vector3d bc = b.cross(c), ca = c.cross(a), ab = a.cross(b);
  const double determinant = a.dot(bc);
  Eigen::Matrix3d inverse;
  inverse.row(0) = bc / determinant;
  inverse.row(1) = ca / determinant;
  inverse.row(2) = ab / determinant;
  const Eigen::Vector3d w = inverse * (point - c3);
  return Eigen::Vector4d(w[0], w[1], w[2], 1.0 - (w[0] + w[1] + w[2]));
}

}  // namespace Orvane
