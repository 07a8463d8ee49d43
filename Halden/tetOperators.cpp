#include "Halden/tetOperators.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "Core/ErrorHandling.h"
#include "Halden/meshIncidence.h"
#include "Halden/parallelLoops.h"
#include "Halden/sparseMatrixRowBuilder.h"

namespace {

constexpr int kStripes = 1024;
constexpr int kGradientReserve = 4;

Eigen::Vector3d cross(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return Eigen::Vector3d(a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(), a.x() * b.y() - a.y() * b.x());
}

/// The weighted gradient product of corners i and j of an element.
double gradientProduct(const double* g, int i, int j, double w) {
  return (g[3 * i] * g[3 * j] + g[3 * i + 1] * g[3 * j + 1] + g[3 * i + 2] * g[3 * j + 2]) * w;
}

// L row by row: a row gathers the 4 entries of each element at its vertex
// and sorts and merges them as the row builder's compaction does (each
// column summed in ascending order of value), so the sums do not depend on
// the order of the elements or on the threads. Besides the result only the
// elements at each vertex and the merged rows are kept, not a builder
// reserve of every element's entries (which took most of the memory of a
// large mesh).
Halden::SparseMatrix gradientProductByRows(const VolumetricMesh& mesh, const double* elementWeights) {
  using Entry = SparseMatrixRowBuilder::Entry;
  const int numVertices = mesh.getNumVertices();
  const auto n = static_cast<std::size_t>(numVertices);
  const Orvane::IndexGroups incidence = Halden::buildVertexElementIncidence(mesh);

  // Gathers the row's entries into `entries` and merges them.
  const auto gatherRow = [&](int row, std::vector<Entry>& entries) {
    entries.clear();
    const int* begin = incidence.groupBegin(row);
    for (const int* at = begin; at != incidence.groupEnd(row); ++at) {
      const int e = *at;
      // A corner repeated in an element lists the element once per occurrence.
      if (at != begin && at[-1] == e) continue;
      const int* corners = mesh.getVertexIndices(e);
      double g[12];
      elementShapeGradients(mesh, e, g);
      const double w = elementWeights != nullptr ? elementWeights[e] : 1.0;
      for (int i = 0; i < 4; ++i) {
        if (corners[i] != row) continue;
        for (int j = 0; j < 4; ++j) entries.emplace_back(corners[j], gradientProduct(g, i, j, w));
      }
    }
    entries.resize(SparseMatrixRowBuilder::SortAndMerge(entries.data(), entries.data() + entries.size()));
  };
  // Merged rows are kept by blocks of rows until the offsets are known: about
  // the size of the result, for one pass of gradients and sorts.
  constexpr int kBlockRows = 512;
  const int numBlocks = (numVertices + kBlockRows - 1) / kBlockRows;
  std::vector<std::vector<Entry>> blocks(static_cast<std::size_t>(numBlocks));
  tbb::enumerable_thread_specific<std::vector<Entry>> scratch;
  Orvane::PrimitiveArray<int> offsets(static_cast<std::uint64_t>(numVertices) + 1);
  offsets[0] = 0;
  Halden::forEachIndex(numBlocks, [&](int b) {
    std::vector<Entry>& entries = scratch.local();
    std::vector<Entry>& block = blocks[static_cast<std::size_t>(b)];
    const int end = std::min(numVertices, (b + 1) * kBlockRows);
    for (int row = b * kBlockRows; row < end; ++row) {
      gatherRow(row, entries);
      block.insert(block.end(), entries.begin(), entries.end());
      offsets[static_cast<std::size_t>(row) + 1] = static_cast<int>(entries.size());
    }
  });
  for (std::size_t v = 0; v < n; ++v)
    offsets[v + 1] = Orvane::narrow<int>(static_cast<std::int64_t>(offsets[v]) + offsets[v + 1]);
  const auto numEntries = static_cast<std::uint64_t>(offsets[n]);
  Orvane::PrimitiveArray<int> columns(numEntries);
  Orvane::PrimitiveArray<double> values(numEntries);
  Halden::forEachIndex(numBlocks, [&](int b) {
    std::vector<Entry>& block = blocks[static_cast<std::size_t>(b)];
    auto p = static_cast<std::size_t>(offsets[static_cast<std::size_t>(b) * kBlockRows]);
    for (const Entry& entry : block) {
      columns[p] = entry.first;
      values[p] = entry.second;
      ++p;
    }
    std::vector<Entry>().swap(block);
  });
  return Halden::SparseMatrix(numVertices, numVertices, std::move(offsets), std::move(columns), std::move(values));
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
  if (gradientOut != nullptr) {
    std::vector<std::mutex> stripes(kStripes);
    Halden::forEachIndex(numElements, [&](int e) {
      double g[12];
      elementShapeGradients(*mesh, e, g);
      const int* corners = mesh->getVertexIndices(e);
      for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
          const int row = 3 * e + k;
          std::lock_guard<std::mutex> lock(stripes[static_cast<std::size_t>(row % kStripes)]);
          gradient.AddEntry(row, corners[i], g[3 * i + k]);
        }
      }
    });
    *gradientOut = std::make_unique<Halden::SparseMatrix>(gradient.BuildMatrix());
  }
  if (laplacianOut != nullptr)
    *laplacianOut = std::make_unique<Halden::SparseMatrix>(gradientProductByRows(*mesh, elementWeights));
}
