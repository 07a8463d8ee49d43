#include "Halden/tetOperators.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>


#include "Core/ErrorHandling.h"
#include "Halden/parallelLoops.h"
#include "Halden/sparseMatrixRowBuilder.h"

namespace {

constexpr int kStripes = 1024;
constexpr int kGradientReserve = 4;
constexpr int kProductReserve = 96;

Eigen::Vector3d cross(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return Eigen::Vector3d(a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(), a.x() * b.y() - a.y() * b.x());
}

// Each row of L receives exactly 4 entries per element occurrence of its
// vertex. Reserving at least that many means no row is compacted before all
// its contributions are in, and the compaction sums each column in ascending
// order of value: the sums then do not depend on the order of arrival.
std::vector<int> productReserves(const VolumetricMesh& mesh) {
  std::vector<int> occurrences(static_cast<std::size_t>(mesh.getNumVertices()), 0);
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    for (int i = 0; i < 4; ++i) ++occurrences[static_cast<std::size_t>(mesh.getVertexIndices(e)[i])];
  }
  for (int& count : occurrences) count = std::max(kProductReserve, Orvane::narrow<int>(4 * static_cast<std::int64_t>(count)));
  return occurrences;
}

}  // namespace

void tetShapeGradients(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                       const Eigen::Vector3d& p3, double* gradients) {
  const Eigen::Vector3d e1 = p1 - p0;
  const Eigen::Vector3d e2 = p2 - p0;
  const Eigen::Vector3d e3 = p3 - p0;
  const Eigen::Vector3d c23 = cross(e2, e3);
  const double det = e1.x() * c23.x() + e1.y() * c23.y() + e1.z() * c23.z();
  const double inv = 1.0 / det;
  // The rows of the inverse of the edge matrix [e1 e2 e3].
  const Eigen::Vector3d g1 = c23 * inv;
  const Eigen::Vector3d g2 = cross(e3, e1) * inv;
  const Eigen::Vector3d g3 = cross(e1, e2) * inv;
  const Eigen::Vector3d g0 = -(g1 + g2 + g3);
  const Eigen::Vector3d* g[4] = {&g0, &g1, &g2, &g3};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) gradients[3 * i + k] = (*g[i])[k];
  }
}

void elementShapeGradients(const VolumetricMesh& mesh, int e, double* gradients) {
  const int* corners = mesh.getVertexIndices(e);
  const double* positions = mesh.getVertices();
  auto point = [&](int i) { return Eigen::Vector3d(Eigen::Map<const Eigen::Vector3d>(positions + 3 * static_cast<std::int64_t>(corners[i]))); };
  tetShapeGradients(point(0), point(1), point(2), point(3), gradients);
}

void assembleTetOperators(const VolumetricMesh* mesh, std::unique_ptr<Halden::SparseMatrix>* gradientOut,
                          std::unique_ptr<Halden::SparseMatrix>* laplacianOut, const double* elementWeights) {
  ORVANE_CHECK(mesh != nullptr, "Tetrahedral operators need a mesh");
  ORVANE_CHECK(mesh->getNumElementVertices() == 4, "Tetrahedral operators need 4 vertices per element, not {}",
               mesh->getNumElementVertices());
  if (gradientOut == nullptr && laplacianOut == nullptr) return;
  mesh->validateVertexIndices();
  const int numVertices = mesh->getNumVertices();
  const int numElements = mesh->getNumElements();
  const int gradientRows = Orvane::narrow<int>(3 * static_cast<std::int64_t>(numElements));

  SparseMatrixRowBuilder gradient(gradientOut ? gradientRows : 0, gradientOut ? numVertices : 0,
                                  gradientOut ? kGradientReserve : 0);
  const std::vector<int> reserves = laplacianOut ? productReserves(*mesh) : std::vector<int>();
  SparseMatrixRowBuilder product(laplacianOut ? numVertices : 0, laplacianOut ? numVertices : 0, reserves.data());
  std::vector<std::mutex> stripes(kStripes);

  Halden::forEachIndex(numElements, [&](int e) {
    double g[12];
    elementShapeGradients(*mesh, e, g);
    const int* corners = mesh->getVertexIndices(e);
    if (gradientOut != nullptr) {
      for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
          const int row = 3 * e + k;
          std::lock_guard<std::mutex> lock(stripes[static_cast<std::size_t>(row % kStripes)]);
          gradient.AddEntry(row, corners[i], g[3 * i + k]);
        }
      }
    }
    if (laplacianOut != nullptr) {
      const double w = elementWeights != nullptr ? elementWeights[e] : 1.0;
      for (int i = 0; i < 4; ++i) {
        const int row = corners[i];
        std::lock_guard<std::mutex> lock(stripes[static_cast<std::size_t>(row % kStripes)]);
        for (int j = 0; j < 4; ++j) {
          const double value = (g[3 * i] * g[3 * j] + g[3 * i + 1] * g[3 * j + 1] + g[3 * i + 2] * g[3 * j + 2]) * w;
          product.AddEntry(row, corners[j], value);
        }
      }
    }
  });

  if (gradientOut != nullptr) *gradientOut = std::make_unique<Halden::SparseMatrix>(gradient.BuildMatrix());
  if (laplacianOut != nullptr) *laplacianOut = std::make_unique<Halden::SparseMatrix>(product.BuildMatrix());
}
