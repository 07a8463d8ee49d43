#include "Halden/windingNumberTree.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "Halden/objMesh.h"

using Eigen::Vector3d;

namespace {
constexpr int kLeafSize = 8;
constexpr double kFarRatio = 2.0;
constexpr double kFourPi = 12.566370614359172;
}  // namespace

WindingNumberTree::WindingNumberTree(const ObjMesh& mesh) {
  mesh.validateIndices();
  for (const auto& group : mesh.groups) {
    for (const auto& face : group.faces) {
      const auto& c = face.vertices;
      for (std::size_t k = 2; k < c.size(); ++k) {
        triangles_.push_back({mesh.vertexPositions[c[0].positionIndex], mesh.vertexPositions[c[k - 1].positionIndex],
                              mesh.vertexPositions[c[k].positionIndex]});
      }
    }
  }
  if (!triangles_.empty()) build(0, static_cast<int>(triangles_.size()));
}

int WindingNumberTree::build(int first, int count) {
  const int index = static_cast<int>(nodes_.size());
  nodes_.emplace_back();
  Node node;
  node.first = first;
  node.count = count;
  double area = 0.0;
  Vector3d lo = Vector3d::Constant(INFINITY), hi = Vector3d::Constant(-INFINITY);
  for (int t = first; t < first + count; ++t) {
    const auto& p = triangles_[t];
    const Vector3d n = 0.5 * (p[1] - p[0]).cross(p[2] - p[0]);
    const double a = n.norm();
    node.normal += n;
    node.center += a * (p[0] + p[1] + p[2]) / 3.0;
    area += a;
    for (const Vector3d& x : p) {
      lo = lo.cwiseMin(x);
      hi = hi.cwiseMax(x);
    }
  }
  node.center = area > 0.0 ? Vector3d(node.center / area) : Vector3d(0.5 * (lo + hi));
  for (int t = first; t < first + count; ++t) {
    for (const Vector3d& x : triangles_[t]) node.radius = std::max(node.radius, (x - node.center).norm());
  }
  if (count > kLeafSize) {
    // Split at the median centroid along the widest axis of the box.
    int axis = 0;
    (hi - lo).maxCoeff(&axis);
    const int half = count / 2;
    const auto centroid = [axis](const std::array<Vector3d, 3>& p) { return p[0][axis] + p[1][axis] + p[2][axis]; };
    std::nth_element(triangles_.begin() + first, triangles_.begin() + first + half, triangles_.begin() + first + count,
                     [&](const auto& a, const auto& b) { return centroid(a) < centroid(b); });
    node.child[0] = build(first, half);
    node.child[1] = build(first + half, count - half);
  }
  nodes_[index] = node;
  return index;
}

double WindingNumberTree::evaluate(int index, const Vector3d& q) const {
  const Node& node = nodes_[index];
  const Vector3d d = node.center - q;
  const double distance = d.norm();
  if (distance > kFarRatio * node.radius) return node.normal.dot(d) / (distance * distance * distance);
  if (node.child[0] < 0) {
    double sum = 0.0;
    for (int t = node.first; t < node.first + node.count; ++t) {
      const auto& p = triangles_[t];
      sum += triangleSolidAngle(p[0] - q, p[1] - q, p[2] - q);
    }
    return sum;
  }
  return evaluate(node.child[0], q) + evaluate(node.child[1], q);
}

double WindingNumberTree::operator()(const Vector3d& point) const {
  return nodes_.empty() ? 0.0 : evaluate(0, point) / kFourPi;
}
