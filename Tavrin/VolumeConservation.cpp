#include "Tavrin/VolumeConservation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/elementTopology.h"
#include "Halden/meshIncidence.h"
#include "Halden/tetMesh.h"

namespace Orvane {

namespace {

// Below this stiffness (1e-15 rounded to float) a row counts as absent.
constexpr double kNegligibleStiffness = static_cast<double>(1e-15f);

// Vertex loops split into blocks of at least this many rows.
constexpr int kRowGrain = 10;

// Vertices per block of the evaluation: fixed, so that the blocks and every
// sum do not depend on the thread count; large enough that few tets cross
// blocks, small enough that a block's rows stay in a core's cache.
constexpr int kBlockVertices = 512;

int numBlocks(int vertices) { return (vertices + kBlockVertices - 1) / kBlockVertices; }

template <typename Body>
void forEachVertex(int count, const Body& body) {
  if (count <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, kRowGrain), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i != r.end(); ++i) body(i);
  });
}

// out[p] = in[p], written past the caches where the processor can: G is far
// larger than a core's cache and is read by the solver afterwards, not here.
void streamCopy(const double* in, int count, double* out) {
  int p = 0;
#if defined(__SSE2__)
  if (reinterpret_cast<std::uintptr_t>(out) % 16 != 0 && count > 0) {
    out[0] = in[0];
    p = 1;
  }
  for (; p + 2 <= count; p += 2) _mm_stream_pd(out + p, _mm_loadu_pd(in + p));
  // Orders the streamed stores before whatever reads them next.
  _mm_sfence();
#endif
  for (; p < count; ++p) out[p] = in[p];
}

inline Eigen::Vector3d column(const double* positions, Eigen::Index stride, int v) {
  return Eigen::Map<const Eigen::Vector3d>(positions + stride * v);
}

}  // namespace

VolumeConservation::VolumeConservation(const VolumetricMesh& restMesh, double strength) : restMesh_(restMesh) {
  const int n = restMesh.getNumVertices();
  const int m = restMesh.getNumElements();
  ORVANE_CHECK(m == 0 || restMesh.getNumElementVertices() == 4,
               "VolumeConservation: the mesh's elements have {} vertices, not 4", restMesh.getNumElementVertices());
  vertex_weights_.assign(static_cast<std::size_t>(n), 1.0);
  rhs_.resize(static_cast<std::size_t>(n));
  rowScales_.resize(static_cast<std::size_t>(n));

  // G's pattern: row i holds columns 3j, 3j + 1, 3j + 2 of every vertex j
  // that shares a tet with i. Corners outside the mesh are refused here.
  const Halden::SparseMatrix pairs =
      createTetElementTopology(n, static_cast<std::size_t>(m), m > 0 ? restMesh.getVertexIndices(0) : nullptr);
  const int entries = narrow<int>(3 * static_cast<long long>(pairs.GetNumEntries()));
  Orvane::PrimitiveArray<int> rowOffsets(static_cast<std::size_t>(n) + 1, 0);
  Orvane::PrimitiveArray<int> columns(static_cast<std::size_t>(entries));
  for (int i = 0; i < n; ++i) {
    rowOffsets[static_cast<std::size_t>(i) + 1] = 3 * pairs.GetRowOffsets()[static_cast<std::size_t>(i) + 1];
  }
  for (int p = 0; p < pairs.GetNumEntries(); ++p) {
    for (int k = 0; k < 3; ++k) {
      columns[3 * static_cast<std::size_t>(p) + static_cast<std::size_t>(k)] =
          3 * pairs.GetColumnIndices()[static_cast<std::size_t>(p)] + k;
    }
  }
  G_ = Halden::SparseMatrix(n, narrow<int>(3 * static_cast<long long>(n)), std::move(rowOffsets), std::move(columns),
                            Orvane::PrimitiveArray<double>(static_cast<std::size_t>(entries), 0.0));

  // The corner terms of each vertex block: its tets in order, and where
  // each tet's terms go in its corners' rows. Corners outside the mesh were
  // refused above.
  vertexTets_ = Halden::buildVertexElementIncidence(restMesh);
  const int* rowOffsetsOfG = G_.GetRowOffsets().data();
  const int blocks = numBlocks(n);
  std::vector<std::vector<CornerTerm<int>>> termsOfBlock(static_cast<std::size_t>(blocks));
  tbb::parallel_for(0, blocks, [&](int k) {
    const int first = k * kBlockVertices, last = std::min(n, first + kBlockVertices);
    std::vector<int> tets;
    for (int i = first; i < last; ++i) tets.insert(tets.end(), vertexTets_.groupBegin(i), vertexTets_.groupEnd(i));
    std::sort(tets.begin(), tets.end());
    tets.erase(std::unique(tets.begin(), tets.end()), tets.end());
    std::vector<CornerTerm<int>>& terms = termsOfBlock[static_cast<std::size_t>(k)];
    for (const int t : tets) {
      const int* v = restMesh.getVertexIndices(t);
      for (int a = 0; a < 4; ++a) {
        if (v[a] < first || v[a] >= last) continue;
        CornerTerm<int> term{t, v[a] - first, {}};
        for (int b = 0; b < 4; ++b) term.at[b] = G_.FindColumnInRow(v[a], 3 * v[b]);
        terms.push_back(term);
      }
    }
  });
  int longestRow = 0;
  for (int i = 0; i < n; ++i) longestRow = std::max(longestRow, rowOffsetsOfG[i + 1] - rowOffsetsOfG[i]);
  const bool narrowOffsets = longestRow <= std::numeric_limits<std::uint16_t>::max();
  blockTerms_.assign(1, 0);
  for (const std::vector<CornerTerm<int>>& terms : termsOfBlock) {
    for (const CornerTerm<int>& term : terms) {
      if (!narrowOffsets) {
        wideTerms_.push_back(term);
        continue;
      }
      CornerTerm<std::uint16_t> small{term.tet, static_cast<std::uint16_t>(term.vertex), {}};
      for (int b = 0; b < 4; ++b) small.at[b] = static_cast<std::uint16_t>(term.at[b]);
      narrowTerms_.push_back(small);
    }
    blockTerms_.push_back(narrowTerms_.size() + wideTerms_.size());
  }

  // G at the rest positions, and the rest vertex volumes by the same sums as
  // every evaluation's, so that the rest state asks for no change at all.
  restVolumes_.resize(static_cast<std::size_t>(n));
  const auto rest = tetMeshPositionsView(restMesh);
  double* values = G_.GetValues().data();
  forEachBlock(rest.data(), 3, nullptr,
               [&](int first, int last, double* rows, const double* volumes, const double*) {
                 for (int i = first; i < last; ++i) restVolumes_[static_cast<std::size_t>(i)] = volumes[i - first] / 24.0;
                 const int base = rowOffsetsOfG[first];
                 for (int p = base; p < rowOffsetsOfG[last]; ++p) values[p] = rows[p - base] / 24.0;
               });
  C_ = Halden::SparseMatrix(-1e-20, n);
  if (!(strength == strength_)) {
    strength_ = strength;
    updateStiffness();
  }
}

void VolumeConservation::updateStiffness() {
  const int n = C_.GetNumRows();
  double* compliance = C_.GetValues().data();
  bool inactive = true;
  for (int i = 0; i < n; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    double r = vertex_weights_[slot] * strength_ / restVolumes_[slot];
    // No tet, or a stiffness that is not a non-negative number: no constraint.
    if (vertexTets_.groupSize(i) == 0 || !(r >= 0.0)) r = 0.0;
    if (r >= 1.0) {
      inactive = false;
      rowScales_[slot] = 1.0;
      compliance[slot] = -1.0 / r;
    } else {
      rowScales_[slot] = std::sqrt(r);
      compliance[slot] = -1.0;
      if (r > kNegligibleStiffness) inactive = false;
    }
  }
  inactive_ = inactive;
}

void VolumeConservation::setTetWeights(double strength, Span<const float> tetWeights) {
  const int count = narrow<int>(tetWeights.size());
  ORVANE_CHECK(count == restMesh_.getNumElements(), "bad tet weights array length");
  const int n = restMesh_.getNumVertices();
  std::vector<float> sums(static_cast<std::size_t>(n), 0.0f), counts(static_cast<std::size_t>(n), 0.0f);
  for (int t = 0; t < count; ++t) {
    for (int a = 0; a < 4; ++a) {
      const auto v = static_cast<std::size_t>(restMesh_.getVertexIndices(t)[a]);
      sums[v] += tetWeights[static_cast<std::size_t>(t)];
      counts[v] += 1.0f;
    }
  }
  for (std::size_t v = 0; v < sums.size(); ++v) sums[v] = counts[v] > 0.0f ? sums[v] / counts[v] : 0.0f;
  setVertexWeights(strength, sums);
}

void VolumeConservation::setVertexWeights(double strength, Span<const float> vertexWeights) {
  const int count = narrow<int>(vertexWeights.size());
  ORVANE_CHECK(areEqual(count, vertex_weights_.size()), "bad vertex weights array length");
  bool unchanged = strength == strength_;
  for (std::size_t v = 0; unchanged && v < vertexWeights.size(); ++v) {
    unchanged = static_cast<double>(vertexWeights[v]) == vertex_weights_[v];
  }
  if (unchanged) return;
  strength_ = strength;
  std::copy(vertexWeights.begin(), vertexWeights.end(), vertex_weights_.begin());
  updateStiffness();
}

void VolumeConservation::setRestVolumeScaling(Span<const double> perTetVolumeScaling) {
  if (!areEqual(perTetVolumeScaling.size(), restMesh_.getNumElements())) {
    abortCheckFailure("Orvane::areEqual(per_tet_volume_scaling.size(), restMesh_.getNumElements())",
                      "per_tet_volume_scaling vector size doesn't match number of tets");
  }
  std::vector<double> volumes(perTetVolumeScaling.size());
  for (int t = 0; t < restMesh_.getNumElements(); ++t) {
    const int* v = restMesh_.getVertexIndices(t);
    volumes[static_cast<std::size_t>(t)] =
        TetMesh::getSignedTetVolume(restMesh_.getVertex(v[0]), restMesh_.getVertex(v[1]), restMesh_.getVertex(v[2]),
                                    restMesh_.getVertex(v[3])) *
        perTetVolumeScaling[static_cast<std::size_t>(t)];
  }
  setRestTetVolumes(volumes);
}

void VolumeConservation::setRestTetVolumes(Span<const double> perTetVolume) {
  if (!areEqual(perTetVolume.size(), restMesh_.getNumElements())) {
    abortCheckFailure("Orvane::areEqual(per_tet_volume.size(), restMesh_.getNumElements())",
                      "per_tet_volume vector size doesn't match number of tets");
  }
  // Each vertex sums its tets in index order, as a serial pass over the tets would.
  forEachVertex(restMesh_.getNumVertices(), [&](int i) {
    const auto slot = static_cast<std::size_t>(i);
    double volume = 0.0;
    for (const int t : vertexTets_.group(i)) volume += perTetVolume[static_cast<std::size_t>(t)] * 0.25;
    restVolumes_[slot] = volume;
  });
}

template <typename Offset>
void VolumeConservation::accumulateBlock(const CornerTerm<Offset>* begin, const CornerTerm<Offset>* end, int first,
                                         int count, const double* x, Eigen::Index stride, const double* u,
                                         double* rows, double* volumes, double* products) const {
  const int* rowOffsets = G_.GetRowOffsets().data() + first;
  std::fill(rows, rows + (rowOffsets[count] - rowOffsets[0]), 0.0);
  std::fill(volumes, volumes + count, 0.0);
  std::fill(products, products + count, 0.0);
  const int* elements = restMesh_.getNumElements() > 0 ? restMesh_.getVertexIndices(0) : nullptr;
  int tet = -1;
  Eigen::Vector3d g0 = Eigen::Vector3d::Zero(), g1 = g0, g2 = g0, g3 = g0;
  double determinant = 0.0, product = 0.0;
  for (const CornerTerm<Offset>* term = begin; term != end; ++term) {
    if (term->tet != tet) {
      // The tet's terms: 24 times the derivatives of a quarter of its signed
      // volume with respect to its corners, which are the cofactors of its
      // edge matrix (finite also for a flat tet); the same for every corner.
      tet = term->tet;
      const int* v = elements + 4 * static_cast<std::size_t>(tet);
      const Eigen::Vector3d p0 = column(x, stride, v[0]);
      const Eigen::Vector3d e1 = column(x, stride, v[1]) - p0, e2 = column(x, stride, v[2]) - p0,
                            e3 = column(x, stride, v[3]) - p0;
      g1 = e2.cross(e3);
      g2 = e3.cross(e1);
      g3 = e1.cross(e2);
      g0 = g1 + g2 + g3;
      determinant = e1.dot(g1);
      if (u != nullptr) {
        // The tet's terms of a row times u: Σ_b g_b · u(v_b), g_0 = -(g_1 + g_2 + g_3).
        const Eigen::Vector3d u0 = column(u, 3, v[0]);
        product = g1.dot(column(u, 3, v[1]) - u0) + g2.dot(column(u, 3, v[2]) - u0) + g3.dot(column(u, 3, v[3]) - u0);
      }
    }
    const int vertex = term->vertex;
    double* row = rows + (rowOffsets[vertex] - rowOffsets[0]);
    Eigen::Map<Eigen::Vector3d>(row + term->at[0]) -= g0;
    Eigen::Map<Eigen::Vector3d>(row + term->at[1]) += g1;
    Eigen::Map<Eigen::Vector3d>(row + term->at[2]) += g2;
    Eigen::Map<Eigen::Vector3d>(row + term->at[3]) += g3;
    volumes[vertex] += determinant;
    products[vertex] += product;
  }
}

template <typename Finish>
void VolumeConservation::forEachBlock(const double* x, Eigen::Index stride, const double* u, const Finish& finish) {
  const int n = restMesh_.getNumVertices();
  const int* rowOffsets = G_.GetRowOffsets().data();
  tbb::parallel_for(tbb::blocked_range<int>(0, numBlocks(n), 1), [&](const tbb::blocked_range<int>& r) {
    std::array<double, kBlockVertices> volumes, products;
    std::vector<double>& rows = scratch_.local();
    for (int block = r.begin(); block != r.end(); ++block) {
      const int first = block * kBlockVertices, last = std::min(n, first + kBlockVertices);
      rows.resize(std::max(rows.size(), static_cast<std::size_t>(rowOffsets[last] - rowOffsets[first])));
      const std::size_t begin = blockTerms_[static_cast<std::size_t>(block)];
      const std::size_t end = blockTerms_[static_cast<std::size_t>(block) + 1];
      if (wideTerms_.empty()) {
        accumulateBlock(narrowTerms_.data() + begin, narrowTerms_.data() + end, first, last - first, x, stride, u,
                        rows.data(), volumes.data(), products.data());
      } else {
        accumulateBlock(wideTerms_.data() + begin, wideTerms_.data() + end, first, last - first, x, stride, u,
                        rows.data(), volumes.data(), products.data());
      }
      finish(first, last, rows.data(), volumes.data(), products.data());
    }
  });
}

VolumeConstraintBlock VolumeConservation::computeConstraints(const PositionsRef& positions,
                                                             Span<const double> displacements) {
  const int n = restMesh_.getNumVertices();
  ORVANE_CHECK(positions.cols() == n && areEqual(displacements.size(), 3 * static_cast<long long>(n)),
               "VolumeConservation: {} positions and {} displacements for a mesh of {} vertices", positions.cols(),
               displacements.size(), n);
  const int* rowOffsets = G_.GetRowOffsets().data();
  double* values = G_.GetValues().data();
  forEachBlock(positions.data(), positions.outerStride(), displacements.data(),
               [&](int first, int last, double* rows, const double* volumes, const double* products) {
                 const int base = rowOffsets[first];
                 for (int i = first; i < last; ++i) {
                   const auto slot = static_cast<std::size_t>(i);
                   const double s = rowScales_[slot];
                   const double factor = s / 24.0;
                   for (int p = rowOffsets[i] - base; p < rowOffsets[i + 1] - base; ++p) rows[p] *= factor;
                   const double volume = volumes[i - first] / 24.0;
                   rhs_[slot] = (restVolumes_[slot] - volume + products[i - first] / 24.0) * s;
                 }
                 streamCopy(rows, rowOffsets[last] - base, values + base);
               });
  return VolumeConstraintBlock{&G_, &C_, rhs_.data(), n};
}

}  // namespace Orvane
