/*
 * Builds a binary tree of triangle clusters once, then answers each query by walking it down from
 * the root. The constructor fans the faces into triangles, summarises each triangle, and lets
 * build order an index array in place while it appends nodes. It then sorts the triangles the same
 * way, so a leaf's first and count address triangles_ directly. A query adds up solid angles and
 * divides by 4 pi once, at the root.
 */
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
  // Without triangles nodes_ stays empty, and a query answers 0.
  if (triangles_.empty()) return;
  // Each triangle's terms once; the tree orders indices and the triangles
  // follow the final order.
  const int n = static_cast<int>(triangles_.size());
  std::vector<Summary> summaries(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    const auto& p = triangles_[t];
    Summary& s = summaries[t];
    s.normal = 0.5 * (p[1] - p[0]).cross(p[2] - p[0]);
    s.area = s.normal.norm();
    s.weightedCenter = s.area * (p[0] + p[1] + p[2]) / 3.0;
    // Leaving out the division by three doesn't change the order, which is all the split needs.
    for (int axis = 0; axis < 3; ++axis) s.key[axis] = p[0][axis] + p[1][axis] + p[2][axis];
  }
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) order[t] = t;
  build(0, n, summaries, order);
  std::vector<std::array<Vector3d, 3>> sorted(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) sorted[t] = triangles_[order[t]];
  triangles_.swap(sorted);
}

int WindingNumberTree::build(int first, int count, const std::vector<Summary>& summaries, std::vector<int>& order) {
  // The recursive calls append to nodes_ and may reallocate it, so the node is filled as a local
  // and stored by index after both return. Taking the slot first puts the root at 0.
  const int index = static_cast<int>(nodes_.size());
  nodes_.emplace_back();
  Node node;
  node.first = first;
  node.count = count;
  double area = 0.0;
  Vector3d lo = Vector3d::Constant(INFINITY), hi = Vector3d::Constant(-INFINITY);
  for (int t = first; t < first + count; ++t) {
    const Summary& s = summaries[order[t]];
    node.normal += s.normal;
    node.center += s.weightedCenter;
    area += s.area;
    for (const Vector3d& x : triangles_[order[t]]) {
      lo = lo.cwiseMin(x);
      hi = hi.cwiseMax(x);
    }
  }
  // When all the triangles are degenerate there is no area to weigh by, and the middle of the box
  // stands in.
  node.center = area > 0.0 ? Vector3d(node.center / area) : Vector3d(0.5 * (lo + hi));
  // The largest distance as the root of the largest square: the root is
  // monotone, so the value is the same.
  double farthest = 0.0;
  for (int t = first; t < first + count; ++t) {
    for (const Vector3d& x : triangles_[order[t]]) farthest = std::max(farthest, (x - node.center).squaredNorm());
  }
  node.radius = std::sqrt(farthest);
  if (count > kLeafSize) {
    // Split at the median centroid along the widest axis of the box.
    int axis = 0;
    (hi - lo).maxCoeff(&axis);
    // Nine triangles split into 4 and 5. The halves are cut by count, so neither is empty even
    // when all keys are equal.
    const int half = count / 2;
    std::nth_element(order.begin() + first, order.begin() + first + half, order.begin() + first + count,
                     [&](int a, int b) { return summaries[a].key[axis] < summaries[b].key[axis]; });
    node.child[0] = build(first, half, summaries, order);
    node.child[1] = build(first + half, count - half, summaries, order);
  }
  nodes_[index] = node;
  return index;
}

double WindingNumberTree::evaluate(int index, const Vector3d& q) const {
  const Node& node = nodes_[index];
  const Vector3d d = node.center - q;
  const double distance = d.norm();
  // A cluster of radius 1 is taken whole from beyond distance 2. The strict comparison also keeps
  // a zero distance out of the division.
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
