/*
 * Turns the offset between two posed surfaces into an offset on the neutral one, in parallel
 * stages that share one matrix per vertex. The first stage averages over a vertex's triangles a
 * matrix built from a pair of extruded triangles, the next averages those matrices over a
 * neighbour list prepared beforehand, and the last applies them to the offsets. Within a stage
 * each vertex writes only its own slot and reads only finished results, so the stages must stay
 * separate loops.
 */
#include "Tavrin/RestShapeCorrective.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "Core/TriMeshAdjacency.h"
#include "Halden/matrix3x3.h"

namespace Orvane {

namespace {

/// The corners of a triangle and a fourth point at height h above corner 0
/// along the unit normal, as the columns corner - apex.
Eigen::Matrix3d extrudedEdges(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                              double h) {
  Eigen::Vector3d normal = (p1 - p0).cross(p2 - p0);
  const double length = normal.norm();
  if (length > 0.0) normal /= length;
  const Eigen::Vector3d apex = p0 + h * normal;
  Eigen::Matrix3d E;
  // Equals -h times the normal. Without this third direction the edges of a flat triangle would
  // span only a plane, and the matrix could not be inverted.
  E.col(0) = p0 - apex;
  E.col(1) = p1 - apex;
  E.col(2) = p2 - apex;
  return E;
}

}  // namespace

void computeRestShapeCorrective(const std::vector<Eigen::Vector3i>& triangles,
                                const std::vector<Eigen::Vector3d>& neutral,
                                const std::vector<Eigen::Vector3d>& simulated,
                                const std::vector<Eigen::Vector3d>& sculpted, int smoothingPasses,
                                std::vector<Eigen::Vector3d>& output) {
  const std::size_t n = neutral.size();
  if (simulated.size() != n || sculpted.size() != n) {
    throw std::runtime_error(fmt::format("The sculpt meshes have {}, {} and {} vertices", n, simulated.size(),
                                         sculpted.size()));
  }
  const int numVertices = static_cast<int>(n);
  // Views the vector's own storage without copying it. An empty list has no element 0 to take the
  // address of, hence the null pointer with zero columns.
  const TriMeshAdjacency::TriangleMap triangleMap(triangles.empty() ? nullptr : triangles[0].data(), 3,
                                                  static_cast<Eigen::Index>(triangles.size()));
  const TriMeshAdjacency adjacency(triangleMap, numVertices);

  // Each vertex with every vertex that shares a triangle with it, once.
  std::vector<std::vector<int>> pattern(n);
  tbb::parallel_for(tbb::blocked_range<int>(0, numVertices), [&](const tbb::blocked_range<int>& range) {
    for (int v = range.begin(); v != range.end(); ++v) {
      std::vector<int>& row = pattern[static_cast<std::size_t>(v)];
      for (const int f : adjacency.vertexTriangles(v)) {
        for (int k = 0; k < 3; ++k) row.push_back(triangles[static_cast<std::size_t>(f)][k]);
      }
      // A vertex shared by several triangles was pushed once for each, and v itself once per
      // triangle. Around an interior vertex with six triangles, 18 entries shrink to 7: v and its
      // six neighbours.
      std::sort(row.begin(), row.end());
      row.erase(std::unique(row.begin(), row.end()), row.end());
    }
  });

  std::vector<Eigen::Matrix3d> F(n), next(n);
  tbb::parallel_for(tbb::blocked_range<int>(0, numVertices), [&](const tbb::blocked_range<int>& range) {
    for (int v = range.begin(); v != range.end(); ++v) {
      Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
      int count = 0;
      for (const int f : adjacency.vertexTriangles(v)) {
        const Eigen::Vector3i& t = triangles[static_cast<std::size_t>(f)];
        const auto P = [&](int k) -> const Eigen::Vector3d& { return neutral[static_cast<std::size_t>(t[k])]; };
        const auto Q = [&](int k) -> const Eigen::Vector3d& { return simulated[static_cast<std::size_t>(t[k])]; };
        const double longest =
            std::max({(P(1) - P(0)).squaredNorm(), (P(2) - P(1)).squaredNorm(), (P(0) - P(2)).squaredNorm()});
        // The square root of the longest edge length.
        const double h = std::sqrt(std::sqrt(longest));
        // Both triangles are extruded by the same h, taken from the neutral one, so it cancels in
        // the product: the simulated unit normal goes to the neutral unit normal and simulated
        // edges go to neutral edges. A longest edge of 4 gives h = 2.
        const Eigen::Matrix3d EP = extrudedEdges(P(0), P(1), P(2), h);
        const Eigen::Matrix3d EQ = extrudedEdges(Q(0), Q(1), Q(2), h);
        sum += EP * adjugateInverse3x3(EQ);
        ++count;
      }
      F[static_cast<std::size_t>(v)] = count > 0 ? Eigen::Matrix3d(sum / count) : Eigen::Matrix3d::Identity();
    }
  });

  for (int pass = 0; pass < smoothingPasses; ++pass) {
    tbb::parallel_for(tbb::blocked_range<int>(0, numVertices), [&](const tbb::blocked_range<int>& range) {
      for (int v = range.begin(); v != range.end(); ++v) {
        const std::vector<int>& row = pattern[static_cast<std::size_t>(v)];
        if (row.empty()) {
          // The buffers are swapped after the pass, so a vertex without triangles must be copied
          // too or it would lose its identity matrix.
          next[static_cast<std::size_t>(v)] = F[static_cast<std::size_t>(v)];
          continue;
        }
        Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
        for (const int u : row) sum += F[static_cast<std::size_t>(u)];
        next[static_cast<std::size_t>(v)] = sum / static_cast<double>(row.size());
      }
    });
    // Passes read F and write next, so no vertex sees a neighbour already smoothed in the same
    // pass.
    F.swap(next);
  }

  output.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t v = range.begin(); v != range.end(); ++v) {
      output[v] = neutral[v] + F[v] * (sculpted[v] - simulated[v]);
    }
  });
}

}  // namespace Orvane
