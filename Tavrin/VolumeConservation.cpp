#include "Tavrin/VolumeConservation.h"

#include <algorithm>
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

// Rows per block of the evaluation. No sum depends on the blocks; large
// enough that few tets cross blocks, small enough that a block's tet terms
// (16 values a tet) stay in a core's cache.
constexpr int kBlockVertices = 256;

template <typename Body>
void forEachVertex(int count, const Body& body) {
  if (count <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, kRowGrain), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i != r.end(); ++i) body(i);
  });
}

inline Eigen::Vector3d column(const double* positions, Eigen::Index stride, int v) {
  return Eigen::Map<const Eigen::Vector3d>(positions + stride * v);
}

// A running sum of corner vectors (three values and a fourth that is
// summed along and dropped), started at 0 as a row entry is.
struct TermSum {
#if defined(__SSE2__)
  __m128d xy = _mm_setzero_pd(), zw = _mm_setzero_pd();
  void add(const double* term) {
    xy = _mm_add_pd(xy, _mm_loadu_pd(term));
    zw = _mm_add_pd(zw, _mm_loadu_pd(term + 2));
  }
  void storeScaled(double* out, double factor) const {
    const __m128d f = _mm_set1_pd(factor);
    _mm_storeu_pd(out, _mm_mul_pd(xy, f));
    _mm_store_sd(out + 2, _mm_mul_sd(zw, f));
  }
  void storeDivided(double* out, double divisor) const {
    const __m128d d = _mm_set1_pd(divisor);
    _mm_storeu_pd(out, _mm_div_pd(xy, d));
    _mm_store_sd(out + 2, _mm_div_sd(zw, d));
  }
#else
  double sum[3] = {0.0, 0.0, 0.0};
  void add(const double* term) {
    for (int c = 0; c < 3; ++c) sum[c] += term[c];
  }
  void storeScaled(double* out, double factor) const {
    for (int c = 0; c < 3; ++c) out[c] = sum[c] * factor;
  }
  void storeDivided(double* out, double divisor) const {
    for (int c = 0; c < 3; ++c) out[c] = sum[c] / divisor;
  }
#endif
};

// A tet's terms at positions x (column stride `stride`) and displacements u
// (or none): 24 times the derivatives of a quarter of its signed volume with
// respect to its corners, which are the cofactors of its edge matrix (finite
// also for a flat tet), the first one negated so that every term adds; in
// the fourth places, 24 times a quarter of its volume and of the product of
// its derivatives with u, then zeros.
void tetTerms(const int* v, const double* x, Eigen::Index stride, const double* u, double* term) {
  const Eigen::Vector3d p0 = column(x, stride, v[0]);
  const Eigen::Vector3d e1 = column(x, stride, v[1]) - p0, e2 = column(x, stride, v[2]) - p0,
                        e3 = column(x, stride, v[3]) - p0;
  const Eigen::Vector3d g1 = e2.cross(e3), g2 = e3.cross(e1), g3 = e1.cross(e2);
  const Eigen::Vector3d g0 = g1 + g2 + g3;
  double product = 0.0;
  if (u != nullptr) {
    // Σ_b g_b · u(v_b), g_0 = -(g_1 + g_2 + g_3).
    const Eigen::Vector3d u0 = column(u, 3, v[0]);
    product = g1.dot(column(u, 3, v[1]) - u0) + g2.dot(column(u, 3, v[2]) - u0) + g3.dot(column(u, 3, v[3]) - u0);
  }
  const auto put = [&](int corner, const Eigen::Vector3d& g, double fourth) {
    Eigen::Map<Eigen::Vector3d>{term + 4 * corner} = g;
    term[4 * corner + 3] = fourth;
  };
  put(0, -g0, e1.dot(g1));
  put(1, g1, product);
  put(2, g2, 0.0);
  put(3, g3, 0.0);
}

#if defined(__SSE2__)
// tetTerms of two tets (corners va and vb) at once, one in each lane, by
// the same operations in the same order, so with the same results; their
// terms go to term and term + 16.
void tetTermsPair(const int* va, const int* vb, const double* x, Eigen::Index stride, const double* u, double* term) {
  struct Pair3 {
    __m128d c[3];
  };
  const auto load = [](const double* a, const double* b) { return _mm_loadh_pd(_mm_load_sd(a), b); };
  const auto corner = [&](const double* base, Eigen::Index step, int b) {
    const double* a = base + step * va[b];
    const double* o = base + step * vb[b];
    return Pair3{{load(a, o), load(a + 1, o + 1), load(a + 2, o + 2)}};
  };
  const auto minus = [](const Pair3& l, const Pair3& r) {
    return Pair3{{_mm_sub_pd(l.c[0], r.c[0]), _mm_sub_pd(l.c[1], r.c[1]), _mm_sub_pd(l.c[2], r.c[2])}};
  };
  const auto plus = [](const Pair3& l, const Pair3& r) {
    return Pair3{{_mm_add_pd(l.c[0], r.c[0]), _mm_add_pd(l.c[1], r.c[1]), _mm_add_pd(l.c[2], r.c[2])}};
  };
  const auto cross = [](const Pair3& l, const Pair3& r) {
    return Pair3{{_mm_sub_pd(_mm_mul_pd(l.c[1], r.c[2]), _mm_mul_pd(l.c[2], r.c[1])),
                  _mm_sub_pd(_mm_mul_pd(l.c[2], r.c[0]), _mm_mul_pd(l.c[0], r.c[2])),
                  _mm_sub_pd(_mm_mul_pd(l.c[0], r.c[1]), _mm_mul_pd(l.c[1], r.c[0]))}};
  };
  const auto dot = [](const Pair3& l, const Pair3& r) {
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(l.c[0], r.c[0]), _mm_mul_pd(l.c[1], r.c[1])), _mm_mul_pd(l.c[2], r.c[2]));
  };
  const Pair3 p0 = corner(x, stride, 0);
  const Pair3 e1 = minus(corner(x, stride, 1), p0), e2 = minus(corner(x, stride, 2), p0),
              e3 = minus(corner(x, stride, 3), p0);
  const Pair3 g1 = cross(e2, e3), g2 = cross(e3, e1), g3 = cross(e1, e2);
  const Pair3 g0 = plus(plus(g1, g2), g3);
  const __m128d sign = _mm_set1_pd(-0.0);
  const Pair3 h0{{_mm_xor_pd(g0.c[0], sign), _mm_xor_pd(g0.c[1], sign), _mm_xor_pd(g0.c[2], sign)}};
  __m128d product = _mm_setzero_pd();
  if (u != nullptr) {
    const Pair3 u0 = corner(u, 3, 0);
    product = _mm_add_pd(_mm_add_pd(dot(g1, minus(corner(u, 3, 1), u0)), dot(g2, minus(corner(u, 3, 2), u0))),
                         dot(g3, minus(corner(u, 3, 3), u0)));
  }
  const __m128d zero = _mm_setzero_pd();
  const auto put = [&](int at, const Pair3& g, __m128d fourth) {
    _mm_storeu_pd(term + 4 * at, _mm_unpacklo_pd(g.c[0], g.c[1]));
    _mm_storeu_pd(term + 4 * at + 2, _mm_unpacklo_pd(g.c[2], fourth));
    _mm_storeu_pd(term + 16 + 4 * at, _mm_unpackhi_pd(g.c[0], g.c[1]));
    _mm_storeu_pd(term + 16 + 4 * at + 2, _mm_unpackhi_pd(g.c[2], fourth));
  };
  put(0, h0, dot(e1, g1));
  put(1, g1, product);
  put(2, g2, zero);
  put(3, g3, zero);
}
#endif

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

  // Each vertex block's tets, and each of its row entries' items: the
  // terms of a serial pass over the tets that land in the entry.
  vertexTets_ = Halden::buildVertexElementIncidence(restMesh);
  const int* rowOffsetsOfG = G_.GetRowOffsets().data();
  diagonalEntry_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int at = G_.FindColumnInRow(i, 3 * i);
    diagonalEntry_[static_cast<std::size_t>(i)] = at < 0 ? -1 : at / 3;
  }
  // Blocks of rows grown breadth first over shared tets, each from the
  // lowest vertex not yet in a block (and on from the next such vertex when
  // its part of the mesh is used up), so that a block is a compact piece of
  // the mesh that few tets cross out of, whatever the vertex order.
  blockRows_.reserve(static_cast<std::size_t>(n));
  blockRowStart_.assign(1, 0);
  {
    std::vector<char> placed(static_cast<std::size_t>(n), 0);
    std::vector<int> queuedFor(static_cast<std::size_t>(n), -1);
    std::vector<int> queue;
    int seed = 0;
    while (blockRows_.size() < static_cast<std::size_t>(n)) {
      const int block = static_cast<int>(blockRowStart_.size()) - 1;
      const std::size_t start = blockRows_.size();
      queue.clear();
      std::size_t head = 0;
      while (blockRows_.size() - start < static_cast<std::size_t>(kBlockVertices)) {
        if (head == queue.size()) {
          while (seed < n && placed[static_cast<std::size_t>(seed)]) ++seed;
          if (seed == n) break;
          queue.push_back(seed);
          queuedFor[static_cast<std::size_t>(seed)] = block;
        }
        const int v = queue[head++];
        if (placed[static_cast<std::size_t>(v)]) continue;
        placed[static_cast<std::size_t>(v)] = 1;
        blockRows_.push_back(v);
        for (int p = rowOffsetsOfG[v]; p < rowOffsetsOfG[v + 1]; p += 3) {
          const int w = G_.GetColumnIndices()[static_cast<std::size_t>(p)] / 3;
          if (placed[static_cast<std::size_t>(w)] || queuedFor[static_cast<std::size_t>(w)] == block) continue;
          queuedFor[static_cast<std::size_t>(w)] = block;
          queue.push_back(w);
        }
      }
      // Rows in index order, so that G is written in runs.
      std::sort(blockRows_.begin() + static_cast<std::ptrdiff_t>(start), blockRows_.end());
      blockRowStart_.push_back(blockRows_.size());
    }
  }
  const int blocks = static_cast<int>(blockRowStart_.size()) - 1;
  struct BlockPlan {
    std::vector<int> tets;
    std::vector<std::uint32_t> items;
  };
  std::vector<BlockPlan> plans(static_cast<std::size_t>(blocks));
  tbb::parallel_for(0, blocks, [&](int k) {
    const int* rows = blockRows_.data() + blockRowStart_[static_cast<std::size_t>(k)];
    const int* rowsEnd = blockRows_.data() + blockRowStart_[static_cast<std::size_t>(k) + 1];
    BlockPlan& plan = plans[static_cast<std::size_t>(k)];
    for (const int* i = rows; i != rowsEnd; ++i) {
      plan.tets.insert(plan.tets.end(), vertexTets_.groupBegin(*i), vertexTets_.groupEnd(*i));
    }
    std::sort(plan.tets.begin(), plan.tets.end());
    plan.tets.erase(std::unique(plan.tets.begin(), plan.tets.end()), plan.tets.end());
    std::vector<std::pair<int, std::uint32_t>> entryItems;
    for (const int* row = rows; row != rowsEnd; ++row) {
      const int i = *row;
      entryItems.clear();
      const int* begin = vertexTets_.groupBegin(i);
      for (const int* at = begin; at != vertexTets_.groupEnd(i); ++at) {
        // A tet that repeats vertex i is listed once per such corner; its
        // corners are walked at once.
        if (at != begin && *at == at[-1]) continue;
        const auto slot = static_cast<std::uint64_t>(
            std::lower_bound(plan.tets.begin(), plan.tets.end(), *at) - plan.tets.begin());
        const int* v = restMesh.getVertexIndices(*at);
        for (int a = 0; a < 4; ++a) {
          if (v[a] != i) continue;
          for (int b = 0; b < 4; ++b) {
            const auto item = narrow<std::uint32_t>(((4 * std::uint64_t{slot} + static_cast<std::uint64_t>(b)) << 2) |
                                                    (a == b ? 2u : 0u));
            entryItems.emplace_back(G_.FindColumnInRow(i, 3 * v[b]) / 3, item);
          }
        }
      }
      std::stable_sort(entryItems.begin(), entryItems.end(),
                       [](const auto& p, const auto& q) { return p.first < q.first; });
      int entries = 0;
      for (std::size_t p = 0; p < entryItems.size(); ++p) {
        const bool lastOfEntry = p + 1 == entryItems.size() || entryItems[p + 1].first != entryItems[p].first;
        if (lastOfEntry) ++entries;
        plan.items.push_back(entryItems[p].second | (lastOfEntry ? 1u : 0u));
      }
      // Every entry of the row's pattern comes from a tet, so each has items.
      if (3 * entries != rowOffsetsOfG[i + 1] - rowOffsetsOfG[i]) {
        abortCheckFailure("3 * entries == rowLength", "VolumeConservation: a row's pattern and its tets disagree");
      }
    }
  });
  std::size_t mostTets = 0;
  for (const BlockPlan& plan : plans) mostTets = std::max(mostTets, plan.tets.size());
  // Narrow items address up to 4096 tets per block.
  const bool narrowItems = mostTets <= (std::numeric_limits<std::uint16_t>::max() + std::size_t{1}) / 16;
  blockTetStart_.assign(1, 0);
  blockItemStart_.assign(1, 0);
  for (const BlockPlan& plan : plans) {
    blockTets_.insert(blockTets_.end(), plan.tets.begin(), plan.tets.end());
    blockTetStart_.push_back(blockTets_.size());
    if (narrowItems) {
      narrowItems_.insert(narrowItems_.end(), plan.items.begin(), plan.items.end());
    } else {
      wideItems_.insert(wideItems_.end(), plan.items.begin(), plan.items.end());
    }
    blockItemStart_.push_back(narrowItems_.size() + wideItems_.size());
  }

  // G at the rest positions, and the rest vertex volumes by the same sums as
  // every evaluation's, so that the rest state asks for no change at all.
  restVolumes_.resize(static_cast<std::size_t>(n));
  const auto rest = tetMeshPositionsView(restMesh);
  forEachBlock<true>(rest.data(), 3, nullptr);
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

template <bool kAtRest, typename Item>
void VolumeConservation::evaluateBlock(int block, const Item* items, const double* x, Eigen::Index stride,
                                       const double* u, double* terms) {
  const auto k = static_cast<std::size_t>(block);
  const int* tets = blockTets_.data() + blockTetStart_[k];
  const auto count = static_cast<std::ptrdiff_t>(blockTetStart_[k + 1] - blockTetStart_[k]);
  const int* elements = restMesh_.getNumElements() > 0 ? restMesh_.getVertexIndices(0) : nullptr;
  std::ptrdiff_t s = 0;
#if defined(__SSE2__)
  for (; s + 2 <= count; s += 2) {
    tetTermsPair(elements + 4 * static_cast<std::size_t>(tets[s]), elements + 4 * static_cast<std::size_t>(tets[s + 1]),
                 x, stride, u, terms + 16 * s);
  }
#endif
  for (; s < count; ++s) tetTerms(elements + 4 * static_cast<std::size_t>(tets[s]), x, stride, u, terms + 16 * s);

  const int* rowOffsets = G_.GetRowOffsets().data();
  double* values = G_.GetValues().data();
  for (std::size_t r = blockRowStart_[k]; r != blockRowStart_[k + 1]; ++r) {
    const int i = blockRows_[r];
    const auto slot = static_cast<std::size_t>(i);
    const int entries = (rowOffsets[i + 1] - rowOffsets[i]) / 3;
    const int diagonal = diagonalEntry_[slot];
    double* row = values + rowOffsets[i];
    // Rest rows are G's rest values; evaluated ones are scaled.
    const double factor = kAtRest ? 24.0 : rowScales_[slot] / 24.0;
    double volume = 0.0, product = 0.0;
    for (int e = 0; e < entries; ++e) {
      // The corner vectors' fourth values are summed along and dropped.
      TermSum sum;
      Item item;
      if (e == diagonal) {
        do {
          item = *items++;
          sum.add(terms + (item & ~Item{3}));
          if ((item & 2u) != 0) {
            const double* term = terms + 16 * static_cast<std::size_t>(item >> 4);
            volume += term[3];
            product += term[7];
          }
        } while ((item & 1u) == 0);
      } else {
        do {
          item = *items++;
          sum.add(terms + (item & ~Item{3}));
        } while ((item & 1u) == 0);
      }
      if (kAtRest) {
        sum.storeDivided(row + 3 * e, factor);
      } else {
        sum.storeScaled(row + 3 * e, factor);
      }
    }
    if (kAtRest) {
      restVolumes_[slot] = volume / 24.0;
    } else {
      const double s = rowScales_[slot];
      rhs_[slot] = (restVolumes_[slot] - volume / 24.0 + product / 24.0) * s;
    }
  }
}

template <bool kAtRest>
void VolumeConservation::forEachBlock(const double* x, Eigen::Index stride, const double* u) {
  tbb::parallel_for(tbb::blocked_range<int>(0, static_cast<int>(blockRowStart_.size()) - 1, 1),
                    [&](const tbb::blocked_range<int>& r) {
                      std::vector<double>& terms = scratch_.local();
                      for (int block = r.begin(); block != r.end(); ++block) {
                        const auto k = static_cast<std::size_t>(block);
                        const std::size_t size = 16 * (blockTetStart_[k + 1] - blockTetStart_[k]);
                        if (terms.size() < size) terms.resize(size);
                        if (wideItems_.empty()) {
                          evaluateBlock<kAtRest>(block, narrowItems_.data() + blockItemStart_[k], x, stride, u,
                                                 terms.data());
                        } else {
                          evaluateBlock<kAtRest>(block, wideItems_.data() + blockItemStart_[k], x, stride, u,
                                                 terms.data());
                        }
                      }
                    });
}

VolumeConstraintBlock VolumeConservation::computeConstraints(const PositionsRef& positions,
                                                             Span<const double> displacements) {
  const int n = restMesh_.getNumVertices();
  ORVANE_CHECK(positions.cols() == n && areEqual(displacements.size(), 3 * static_cast<long long>(n)),
               "VolumeConservation: {} positions and {} displacements for a mesh of {} vertices", positions.cols(),
               displacements.size(), n);
  forEachBlock<false>(positions.data(), positions.outerStride(), displacements.data());
  return VolumeConstraintBlock{&G_, &C_, rhs_.data(), n};
}

}  // namespace Orvane
