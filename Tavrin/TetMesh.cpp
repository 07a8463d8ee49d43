#include "Tavrin/TetMesh.h"

#include <algorithm>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "Core/ContentHash.h"
#include "Core/ErrorHandling.h"
#include "Halden/tetMesh.h"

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


Eigen::Map<Eigen::Matrix3Xd> pointsView(std::vector<Eigen::Vector3d>& points) {
  return Eigen::Map<Eigen::Matrix3Xd>(points.empty() ? nullptr : points.data()->data(), 3,
                                      static_cast<Eigen::Index>(points.size()));
}

Eigen::Map<const Eigen::Matrix3Xd> pointsView(const std::vector<Eigen::Vector3d>& points) {
  return Eigen::Map<const Eigen::Matrix3Xd>(points.empty() ? nullptr : points.data()->data(), 3,
                                            static_cast<Eigen::Index>(points.size()));
}

std::vector<Eigen::Vector3d> getTetMeshPositions(const VolumetricMesh& mesh) {
  std::vector<Eigen::Vector3d> positions(static_cast<std::size_t>(mesh.getNumVertices()));
  pointsView(positions) = tetMeshPositionsView(mesh);
  return positions;
}

void setTetMeshPositions(VolumetricMesh& tetMesh, const PositionsRef& positions) {
  if (tetMesh.getNumVertices() != positions.cols()) {
    abortCheckFailure("tetMesh.getNumVertices() == positions.cols()",
                      "range mismatch between mesh vertices and positions array");
  }
  tetMeshPositionsView(tetMesh) = positions;
}

Eigen::Vector4i getTetVertices(const VolumetricMesh& mesh, int tet) {
  return Eigen::Map<const Eigen::Vector4i>(mesh.getVertexIndices(tet));
}

void computeTetVertexVolumes(const VolumetricMesh& tetMesh, const PositionsRef& tetPositions, Span<double> volumes) {
  if (!areEqual(volumes.size(), tetMesh.getNumVertices())) {
    abortCheckFailure("volumes.size() == tetMesh.getNumVertices()",
                      "vertex-volume vector size doesn't match number of tet vertices");
  }
  if (tetPositions.cols() != tetMesh.getNumVertices()) {
    abortCheckFailure("tetPositions.cols() == tetMesh.getNumVertices()",
                      "vertex-position vector size doesn't match number of tet vertices");
  }
  std::fill(volumes.begin(), volumes.end(), 0.0);
  for (int t = 0; t < tetMesh.getNumElements(); ++t) {
    const int* v = tetMesh.getVertexIndices(t);
    const double quarter = TetMesh::getSignedTetVolume(tetPositions.col(v[0]), tetPositions.col(v[1]),
                                                       tetPositions.col(v[2]), tetPositions.col(v[3])) *
                           0.25;
    for (int k = 0; k < 4; ++k) volumes[static_cast<std::size_t>(v[k])] += quarter;
  }
}

double tetMaxSquaredEdgeLength(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                               const Eigen::Vector3d& p3) {
  const double edges[6] = {(p1 - p0).squaredNorm(), (p2 - p0).squaredNorm(), (p3 - p0).squaredNorm(),
                           (p2 - p1).squaredNorm(), (p3 - p1).squaredNorm(), (p3 - p2).squaredNorm()};
  double largest = 0.0;
  for (const double e : edges) largest = std::max(largest, e);
  return largest;
}

Eigen::Matrix4d principalAxesFrame(const PositionsRef& points) {
  const Eigen::Vector3d centroid = points.rowwise().sum() / static_cast<double>(points.cols());
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (Eigen::Index i = 0; i < points.cols(); ++i) {
    const Eigen::Vector3d x = points.col(i) - centroid;
    scatter += x * x.transpose();
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
  Eigen::Matrix3d axes = solver.eigenvectors();
  if (axes.determinant() < 0.0) axes.col(0) = -axes.col(0);
  // Through a unit quaternion: removes the rounding that keeps R from being
  // a rotation.
  Eigen::Quaterniond q(Eigen::Matrix3d(axes.transpose()));
  if (q.norm() > 0.0) q.normalize();
  const Eigen::Matrix3d rotation = q.toRotationMatrix();
  Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
  frame.topLeftCorner<3, 3>() = rotation;
  frame.topRightCorner<3, 1>() = -rotation * centroid;
  return frame;
}

namespace {

std::uint64_t hashCoordinates(const VolumetricMesh& mesh) {
  std::uint64_t h = 0;
  foldCoordinatesIntoHash(h, mesh.getVertices(), 3 * static_cast<std::size_t>(mesh.getNumVertices()));
  return h;
}

}  // namespace

std::uint64_t hashTetMesh(const VolumetricMesh& mesh) {
  std::uint64_t h = hashCoordinates(mesh);
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const int* v = mesh.getVertexIndices(t);
    foldIntoHash(h, indexHashKey(v[0]) ^ indexHashKey(v[1]) ^ indexHashKey(v[2]) ^ indexHashKey(v[3]));
  }
  return h;
}

std::uint64_t hashTetMeshOrdered(const VolumetricMesh& mesh) {
  std::uint64_t h = hashCoordinates(mesh);
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const int* v = mesh.getVertexIndices(t);
    for (int k = 0; k < 4; ++k) foldIntoHash(h, indexHashKey(v[k]));
  }
  return h;
}

bool tetMeshesEqual(const VolumetricMesh& a, const VolumetricMesh& b) {
  if (a.getNumVertices() != b.getNumVertices()) return false;
  const std::size_t count = 3 * static_cast<std::size_t>(a.getNumVertices());
  for (std::size_t i = 0; i < count; ++i) {
    if (!(a.getVertices()[i] == b.getVertices()[i])) return false;
  }
  if (a.getNumElements() != b.getNumElements()) return false;
  for (int t = 0; t < a.getNumElements(); ++t) {
    const int* va = a.getVertexIndices(t);
    const int* vb = b.getVertexIndices(t);
    for (int k = 0; k < 4; ++k) {
      if (std::find(vb, vb + 4, va[k]) == vb + 4) return false;
    }
  }
  return true;
}

}  // namespace Orvane
