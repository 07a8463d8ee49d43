#include "Tavrin/Occupancy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unsupported/Eigen/CXX11/Tensor>

#include "Core/ErrorHandling.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

namespace {

enum SurfaceSide : std::int8_t { Inside = 0, Outside = 1, Crossing = 2, Unknown = 3 };

constexpr int kMaxGridPoints = 8;
using DistanceGrid = Eigen::TensorFixedSize<double, Eigen::Sizes<kMaxGridPoints, kMaxGridPoints, kMaxGridPoints>>;

double signedDistance(const TriMeshBVTree& tree, const TriMeshAdjacency& adjacency, const Eigen::Vector3d& point,
                      int& hint, double bound) {
  const ClosestPointResult found = tree.closestPoint(adjacency, point, hint, bound);
  hint = found.hint;
  return found.inside ? -found.distance : found.distance;
}

/// A unit cube of grid points as five tets: corner k of the cube is offset
/// (kCubeCorners[k][0], [1], [2]).
constexpr int kCubeCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int kCubeTets[5][4] = {{0, 5, 2, 7}, {6, 2, 7, 5}, {3, 2, 0, 7}, {1, 2, 5, 0}, {4, 0, 5, 7}};
constexpr double kCubeTetWeights[5] = {1.0 / 3.0, 1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0};

}  // namespace

double tetNegativeFraction(const Eigen::Vector4d& values) {
  std::array<double, 4> below{}, above{};
  int k = 0, nonNegative = 0;
  for (int i = 0; i < 4; ++i) {
    if (values[i] < 0.0) {
      below[static_cast<std::size_t>(k++)] = values[i];
    } else {
      above[static_cast<std::size_t>(nonNegative++)] = values[i];
    }
  }
  // A negative and a non-negative value always differ: no division by zero.
  switch (k) {
    case 0:
      return 0.0;
    case 1: {
      const double a = below[0], b = above[0], c = above[1], d = above[2];
      return a * a * a / ((a - b) * (a - c) * (a - d));
    }
    case 2: {
      const double a = below[0], c = below[1], b = above[0], d = above[1];
      return (((a * a + a * c + c * c) * d - (a + c) * a * c) * b + (a * c - (a + c) * d) * a * c) /
             ((a - b) * (a - d) * (c - b) * (c - d));
    }
    case 3: {
      const double b = above[0], a = below[0], c = below[1], d = below[2];
      return 1.0 - b * b * b / ((b - a) * (b - c) * (b - d));
    }
    default:
      return 1.0;
  }
}

double tetInsideFraction(const Eigen::Matrix<double, 3, 4>& corners, const Eigen::Vector4d& distances,
                         const TriMeshBVTree& tree, const TriMeshAdjacency& adjacency, int& hint, int n) {
  ORVANE_CHECK(n >= 2 && n <= kMaxGridPoints, "An occupancy grid of {} points per edge is not supported", n);
  const Eigen::Vector3d centroid = corners.rowwise().mean();
  const double r = (corners.colwise() - centroid).colwise().norm().maxCoeff();
  const Eigen::Array4d magnitude = distances.array().abs();
  // Far from the surface the corner farthest from it gives the side: a corner
  // on the surface has no side of its own.
  if ((magnitude > r).all() || (magnitude >= 2.0 * r).any()) {
    Eigen::Index farthest = 0;
    magnitude.maxCoeff(&farthest);
    return distances[farthest] <= 0.0 ? 1.0 : 0.0;
  }

  // Grid point (i, k, l), i + k + l <= m, lies at
  // (i x0 + k x1 + l x2 + (m - i - k - l) x3) / m.
  const int m = n - 1;
  DistanceGrid grid;
  grid(m, 0, 0) = distances[0];
  grid(0, m, 0) = distances[1];
  grid(0, 0, m) = distances[2];
  grid(0, 0, 0) = distances[3];
  const double bound = (magnitude.minCoeff() + 2.0 * r) * 1.1 + 1e-5;
  for (int i = 0; i <= m; ++i) {
    for (int k = 0; i + k <= m; ++k) {
      for (int l = 0; i + k + l <= m; ++l) {
        if (i == m || k == m || l == m || i + k + l == 0) continue;
        const Eigen::Vector3d point =
            (i * corners.col(0) + k * corners.col(1) + l * corners.col(2) + (m - i - k - l) * corners.col(3)) / m;
        grid(i, k, l) = signedDistance(tree, adjacency, point, hint, bound);
      }
    }
  }

  // A sample within rounding of the surface lies on it: which side its
  // distance's sign gives is noise. The scale is that of the coordinates the
  // samples were interpolated from.
  const double onSurface = 64.0 * std::numeric_limits<double>::epsilon() * corners.cwiseAbs().maxCoeff();
  int negative = 0, positive = 0;
  for (int i = 0; i <= m; ++i) {
    for (int k = 0; i + k <= m; ++k) {
      for (int l = 0; i + k + l <= m; ++l) {
        double& d = grid(i, k, l);
        if (std::abs(d) <= onSurface) d = 0.0;
        negative += d < 0.0;
        positive += d > 0.0;
      }
    }
  }
  // A cell whose samples all lie on the surface takes the side of the tet's
  // other samples; zero would count it as outside.
  const double onSurfaceCell = negative + positive == 0 ? 0.0 : static_cast<double>(negative) / (negative + positive);
  const auto fraction = [onSurfaceCell](const Eigen::Vector4d& values) {
    return (values.array() == 0.0).all() ? onSurfaceCell : tetNegativeFraction(values);
  };

  double numerator = 0.0, denominator = 0.0;
  for (int I = 0; I < m; ++I) {
    for (int J = 0; I + J < m; ++J) {
      for (int L = 0; I + J + L < m; ++L) {
        if (I + J + L + 3 < n) {
          const auto at = [&](int corner) {
            return grid(I + kCubeCorners[corner][0], J + kCubeCorners[corner][1], L + kCubeCorners[corner][2]);
          };
          for (int t = 0; t < 5; ++t) {
            const Eigen::Vector4d values(at(kCubeTets[t][0]), at(kCubeTets[t][1]), at(kCubeTets[t][2]),
                                         at(kCubeTets[t][3]));
            numerator += kCubeTetWeights[t] * fraction(values);
          }
          denominator += 1.0;
        } else {
          const Eigen::Vector4d values(grid(I, J, L), grid(I + 1, J, L), grid(I, J + 1, L), grid(I, J, L + 1));
          numerator += fraction(values) / 6.0;
          denominator += 1.0 / 6.0;
        }
      }
    }
  }
  return numerator / denominator;
}

std::vector<float> computeOccupancy(const VolumetricMesh& tets, const TriMeshView& surface,
                                    const TetMeshBVTree& tetTree) {
  // The distance queries cannot place a point that is not finite, nor any
  // point without triangles: refused here with a clear error.
  ORVANE_CHECK(surface.numTriangles() > 0, "Cannot compute occupancy inside a surface without triangles");
  ORVANE_CHECK(surface.positions.allFinite(), "Cannot compute occupancy: a surface position is not finite");
  ORVANE_CHECK(tetMeshPositionsView(tets).allFinite(), "Cannot compute occupancy: a tet-mesh position is not finite");
  const TriMeshAdjacency adjacency(surface);
  const TriMeshBVTree tree(surface);
  const int numTets = tets.getNumElements();
  const double unbounded = std::numeric_limits<double>::infinity();
  const auto vertex = [&tets](int v) {
    return Eigen::Map<const Eigen::Vector3d>(tets.getVertices() + 3 * static_cast<std::size_t>(v));
  };

  std::vector<std::int8_t> side(static_cast<std::size_t>(numTets), Unknown);
  {
    std::vector<bool> touching;
    tetTree.markTetsTouchingTriMesh(tree, touching);
    for (std::size_t t = 0; t < side.size(); ++t) {
      if (touching[t]) side[t] = Crossing;
    }
  }
  // Regions of face-connected tets that touch no triangle lie wholly on one
  // side: one query each.
  const TetNeighbors neighbors = getTetNeighbors(tets);
  std::vector<int> stack;
  for (int t = 0; t < numTets; ++t) {
    if (side[static_cast<std::size_t>(t)] != Unknown) continue;
    int hint = 0;
    const double d = signedDistance(tree, adjacency, vertex(tets.getVertexIndices(t)[0]), hint, unbounded);
    const std::int8_t regionSide = d < 0.0 ? Inside : Outside;
    stack.push_back(t);
    while (!stack.empty()) {
      const auto u = static_cast<std::size_t>(stack.back());
      stack.pop_back();
      if (side[u] != Unknown) continue;
      side[u] = regionSide;
      for (int e = neighbors.offsets[u]; e < neighbors.offsets[u + 1]; ++e) {
        const int next = neighbors.neighbors[static_cast<std::size_t>(e)];
        if (side[static_cast<std::size_t>(next)] == Unknown) stack.push_back(next);
      }
    }
  }

  std::vector<float> occupancy(static_cast<std::size_t>(numTets));
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets, 1), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      float& out = occupancy[static_cast<std::size_t>(t)];
      switch (side[static_cast<std::size_t>(t)]) {
        case Inside:
          out = 1.0f;
          break;
        case Outside:
          out = 0.0f;
          break;
        default: {
          const int* v = tets.getVertexIndices(t);
          Eigen::Matrix<double, 3, 4> corners;
          Eigen::Vector4d distances;
          int hint = 0;
          for (int k = 0; k < 4; ++k) {
            corners.col(k) = vertex(v[k]);
            distances[k] = signedDistance(tree, adjacency, corners.col(k), hint, unbounded);
          }
          out = static_cast<float>(tetInsideFraction(corners, distances, tree, adjacency, hint, 5));
        }
      }
    }
  });
  return occupancy;
}

}  // namespace Orvane
