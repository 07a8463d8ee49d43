#include "Tavrin/VolumeConservation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

#define ORVANE_KERNEL inline __attribute__((always_inline))

// What the evaluation of a block reads and writes. The block's tets'
// corners are where their vertices lie in `local`, into which the block's
// vertices' positions (column stride `stride`) and displacements (or none)
// are copied first, six values a vertex, so that one address serves both.
struct BlockWork {
  std::size_t tetCount;
  const int* vertices;
  std::size_t vertexCount;
  const double* positions;
  Eigen::Index stride;
  const double* displacements;
  double* local;
  const int* rows;
  std::size_t rowCount;
  const VolumeRow* rowPlans;
  const double* rowScales;
  const VolumeEntryGroup* groups;
  const int* rowOffsets;
  double* values;
  double* restVolumes;
  double* rhs;
  double* terms;
};

template <bool kDivide, typename Vec>
ORVANE_KERNEL void divideOrMultiply(const Vec& v, const Vec& by, Vec& out) {
  if constexpr (kDivide) {
    out = v / by;
  } else {
    out = v * by;
  }
}

// The kernels' registers: tets side by side, one in each lane, and the sum
// of a row entry's four-value corner vectors. Two lanes in SSE2 registers, or
// four in AVX2 ones in the functions compiled for AVX2. Every lane sees the
// same operations in the same order, so the results do not depend on the
// width. Vectors wider than SSE2's are passed by reference: by value they
// would be passed differently with and without AVX.
struct TwoLanes {
  static constexpr std::size_t kCount = 2;
  typedef double Vec __attribute__((vector_size(16)));
  typedef double UnalignedVec __attribute__((vector_size(16), aligned(8)));
  // The three values at base + v[l][b], in lane l.
  template <typename Index>
  static ORVANE_KERNEL void load(const double* base, const Index* const* v, int b, Vec& x, Vec& y, Vec& z) {
    const double* p0 = base + std::size_t{v[0][b]};
    const double* p1 = base + std::size_t{v[1][b]};
    x = Vec{p0[0], p1[0]};
    y = Vec{p0[1], p1[1]};
    z = Vec{p0[2], p1[2]};
  }
  // Tets s, s + 1, ... of a block's corners.
  template <typename Index>
  static ORVANE_KERNEL void tets(const Index* corners, std::size_t s, const Index** v) {
    v[0] = corners + 4 * s;
    v[1] = corners + 4 * (s + 1);
  }
  // Lane l of (x, y, z, w) as the four values at out + 16 l.
  static ORVANE_KERNEL void storeTransposed(const Vec& x, const Vec& y, const Vec& z, const Vec& w, double* out) {
    *reinterpret_cast<UnalignedVec*>(out) = __builtin_shufflevector(x, y, 0, 2);
    *reinterpret_cast<UnalignedVec*>(out + 2) = __builtin_shufflevector(z, w, 0, 2);
    *reinterpret_cast<UnalignedVec*>(out + 16) = __builtin_shufflevector(x, y, 1, 3);
    *reinterpret_cast<UnalignedVec*>(out + 18) = __builtin_shufflevector(z, w, 1, 3);
  }
  struct Sum {
    Vec xy{}, zw{};
    ORVANE_KERNEL void add(const double* v) {
      xy += *reinterpret_cast<const UnalignedVec*>(v);
      zw += *reinterpret_cast<const UnalignedVec*>(v + 2);
    }
    ORVANE_KERNEL void merge(const Sum& other) {
      xy += other.xy;
      zw += other.zw;
    }
    ORVANE_KERNEL double fourth() const { return zw[1]; }
    // 0 - the sum: the same magnitudes, and +0 for a sum of zeros.
    ORVANE_KERNEL Sum negated() const {
      Sum out;
      out.xy = Vec{} - xy;
      out.zw = Vec{} - zw;
      return out;
    }
    // Adds the products of the first three values of `s` with the three
    // at v; the fourth lane takes whatever follows them.
    ORVANE_KERNEL void addProduct(const Sum& s, const double* v) {
      xy += s.xy * *reinterpret_cast<const UnalignedVec*>(v);
      zw += s.zw * *reinterpret_cast<const UnalignedVec*>(v + 2);
    }
    ORVANE_KERNEL double firstThree() const { return xy[0] + xy[1] + zw[0]; }
    // The first three values, scaled, at out.
    template <bool kDivide>
    ORVANE_KERNEL void store(double scale, double* out) const {
      const Vec s = {scale, scale};
      Vec a{}, b{};
      divideOrMultiply<kDivide>(xy, s, a);
      divideOrMultiply<kDivide>(zw, s, b);
      *reinterpret_cast<UnalignedVec*>(out) = a;
      out[2] = b[0];
    }
  };
};

struct FourLanes {
  static constexpr std::size_t kCount = 4;
  typedef double Vec __attribute__((vector_size(32)));
  typedef double UnalignedVec __attribute__((vector_size(32), aligned(8)));
  template <typename Index>
  static ORVANE_KERNEL void load(const double* base, const Index* const* v, int b, Vec& x, Vec& y, Vec& z) {
    const double* p0 = base + std::size_t{v[0][b]};
    const double* p1 = base + std::size_t{v[1][b]};
    const double* p2 = base + std::size_t{v[2][b]};
    const double* p3 = base + std::size_t{v[3][b]};
    // Four values at each point, transposed; the fourth ones are dropped.
    const Vec a0 = *reinterpret_cast<const UnalignedVec*>(p0), a1 = *reinterpret_cast<const UnalignedVec*>(p1);
    const Vec a2 = *reinterpret_cast<const UnalignedVec*>(p2), a3 = *reinterpret_cast<const UnalignedVec*>(p3);
    const Vec xz01 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6), xz23 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6);
    const Vec y01 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7), y23 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
    x = __builtin_shufflevector(xz01, xz23, 0, 1, 4, 5);
    y = __builtin_shufflevector(y01, y23, 0, 1, 4, 5);
    z = __builtin_shufflevector(xz01, xz23, 2, 3, 6, 7);
  }
  template <typename Index>
  static ORVANE_KERNEL void tets(const Index* corners, std::size_t s, const Index** v) {
    v[0] = corners + 4 * s;
    v[1] = corners + 4 * (s + 1);
    v[2] = corners + 4 * (s + 2);
    v[3] = corners + 4 * (s + 3);
  }
  static ORVANE_KERNEL void storeTransposed(const Vec& x, const Vec& y, const Vec& z, const Vec& w, double* out) {
    const Vec xy0 = __builtin_shufflevector(x, y, 0, 4, 2, 6), xy1 = __builtin_shufflevector(x, y, 1, 5, 3, 7);
    const Vec zw0 = __builtin_shufflevector(z, w, 0, 4, 2, 6), zw1 = __builtin_shufflevector(z, w, 1, 5, 3, 7);
    *reinterpret_cast<UnalignedVec*>(out) = __builtin_shufflevector(xy0, zw0, 0, 1, 4, 5);
    *reinterpret_cast<UnalignedVec*>(out + 16) = __builtin_shufflevector(xy1, zw1, 0, 1, 4, 5);
    *reinterpret_cast<UnalignedVec*>(out + 32) = __builtin_shufflevector(xy0, zw0, 2, 3, 6, 7);
    *reinterpret_cast<UnalignedVec*>(out + 48) = __builtin_shufflevector(xy1, zw1, 2, 3, 6, 7);
  }
  struct Sum {
    Vec xyzw{};
    ORVANE_KERNEL void add(const double* v) { xyzw += *reinterpret_cast<const UnalignedVec*>(v); }
    ORVANE_KERNEL void merge(const Sum& other) { xyzw += other.xyzw; }
    ORVANE_KERNEL double fourth() const { return xyzw[3]; }
    ORVANE_KERNEL Sum negated() const {
      Sum out;
      out.xyzw = Vec{} - xyzw;
      return out;
    }
    ORVANE_KERNEL void addProduct(const Sum& s, const double* v) {
      xyzw += s.xyzw * *reinterpret_cast<const UnalignedVec*>(v);
    }
    ORVANE_KERNEL double firstThree() const { return xyzw[0] + xyzw[1] + xyzw[2]; }
    template <bool kDivide>
    ORVANE_KERNEL void store(double scale, double* out) const {
      const Vec s = {scale, scale, scale, scale};
      Vec a{};
      divideOrMultiply<kDivide>(xyzw, s, a);
      out[0] = a[0];
      out[1] = a[1];
      out[2] = a[2];
    }
  };
};

// Three coordinates of a few tets' points, one tet in each lane.
template <typename Lanes>
struct Lanes3 {
  typename Lanes::Vec x, y, z;
};

// Corner b of the tets with corners v[0], v[1], ... in the block's local values.
template <typename Lanes, typename Index>
ORVANE_KERNEL void loadCorner(const double* base, const Index* const* v, int b, Lanes3<Lanes>& out) {
  Lanes::load(base, v, b, out.x, out.y, out.z);
}
template <typename Lanes>
ORVANE_KERNEL void subtract(const Lanes3<Lanes>& l, const Lanes3<Lanes>& r, Lanes3<Lanes>& out) {
  out.x = l.x - r.x;
  out.y = l.y - r.y;
  out.z = l.z - r.z;
}
template <typename Lanes>
ORVANE_KERNEL void cross(const Lanes3<Lanes>& l, const Lanes3<Lanes>& r, Lanes3<Lanes>& out) {
  out.x = l.y * r.z - l.z * r.y;
  out.y = l.z * r.x - l.x * r.z;
  out.z = l.x * r.y - l.y * r.x;
}
template <typename Lanes>
ORVANE_KERNEL void dot(const Lanes3<Lanes>& l, const Lanes3<Lanes>& r, typename Lanes::Vec& out) {
  out = l.x * r.x + l.y * r.y + l.z * r.z;
}

// The terms of the tets with corners v[0], v[1], ... at the positions in
// `local`, 16 values each from term on: 24 times the derivatives of a
// quarter of the tet's signed volume with respect to its corners, which are
// the cofactors of its edge matrix (finite also for a flat tet), the first
// one negated so that every term adds; in the fourth places, 24 times a
// quarter of its volume, so that a row's entries sum its volume along.
template <typename Lanes, typename Index>
ORVANE_KERNEL void tetTerms(const Index* const* v, const double* local, double* term) {
  using Vec = typename Lanes::Vec;
  Lanes3<Lanes> p0{}, p{}, e1{}, e2{}, e3{};
  loadCorner(local, v, 0, p0);
  loadCorner(local, v, 1, p);
  subtract(p, p0, e1);
  loadCorner(local, v, 2, p);
  subtract(p, p0, e2);
  loadCorner(local, v, 3, p);
  subtract(p, p0, e3);
  Lanes3<Lanes> g1{}, g2{}, g3{}, h0{};
  cross(e2, e3, g1);
  cross(e3, e1, g2);
  cross(e1, e2, g3);
  h0.x = -(g1.x + g2.x + g3.x);
  h0.y = -(g1.y + g2.y + g3.y);
  h0.z = -(g1.z + g2.z + g3.z);
  Vec volume = {};
  dot(e1, g1, volume);
  Lanes::storeTransposed(h0.x, h0.y, h0.z, volume, term);
  Lanes::storeTransposed(g1.x, g1.y, g1.z, volume, term + 4);
  Lanes::storeTransposed(g2.x, g2.y, g2.z, volume, term + 8);
  Lanes::storeTransposed(g3.x, g3.y, g3.z, volume, term + 12);
}

// Positions and displacements are fetched this many block vertices ahead.
constexpr std::size_t kPrefetchVertices = 16;

// The block's vertices' positions and displacements side by side, then the
// terms of its tets, a register's lanes at a time.
template <typename Lanes, typename Index>
ORVANE_KERNEL void blockTetTerms(const BlockWork& w, const Index* corners) {
  const bool withU = w.displacements != nullptr;
  const auto stride = static_cast<std::size_t>(w.stride);
  double* local = w.local;
  if (withU) {
    for (std::size_t l = 0; l < w.vertexCount; ++l, local += 6) {
      // The block's vertices lie in short runs of the arrays: fetched ahead.
      const auto ahead = static_cast<std::size_t>(w.vertices[std::min(l + kPrefetchVertices, w.vertexCount - 1)]);
      __builtin_prefetch(w.positions + stride * ahead);
      __builtin_prefetch(w.displacements + 3 * ahead);
      const auto v = static_cast<std::size_t>(w.vertices[l]);
      const double* at = w.positions + stride * v;
      const double* by = w.displacements + 3 * v;
      local[0] = at[0];
      local[1] = at[1];
      local[2] = at[2];
      local[3] = by[0];
      local[4] = by[1];
      local[5] = by[2];
    }
  } else {
    for (std::size_t l = 0; l < w.vertexCount; ++l, local += 6) {
      const double* at = w.positions + stride * static_cast<std::size_t>(w.vertices[l]);
      local[0] = at[0];
      local[1] = at[1];
      local[2] = at[2];
    }
  }
  // The block's tets come in whole fours.
  for (std::size_t s = 0; s < w.tetCount; s += Lanes::kCount) {
    const Index* v[Lanes::kCount];
    Lanes::tets(corners, s, v);
    tetTerms<Lanes>(v, w.local, w.terms + 16 * s);
  }
}

// `count` items of each of `entries` entries of a row summed in order, each
// stored as three values of the row (`row`; the fourth lanes are dropped),
// added to the row's sum of its entries and, but at rest, times the
// displacement of its column's vertex to the row's product.
template <typename Lanes, bool kAtRest, int kCount, typename Item>
ORVANE_KERNEL const Item* rowEntries(const BlockWork& w, const Item* items, const Item* offsets, const Item* corners,
                                     std::size_t entries, int count, double factor, double* row,
                                     typename Lanes::Sum& rowSum, typename Lanes::Sum& rowProduct) {
  const int c = kCount > 0 ? kCount : count;
  for (std::size_t e = 0; e < entries; ++e, items += c) {
    typename Lanes::Sum sum;
#pragma GCC unroll 8
    for (int k = 0; k < c; ++k) sum.add(w.terms + items[k]);
    sum.template store<kAtRest>(factor, row + offsets[e]);
    rowSum.merge(sum);
    // An item's corner is its place in the terms over 4.
    if (!kAtRest) rowProduct.addProduct(sum, w.local + 3 + std::size_t{corners[items[0] >> 2]});
  }
  return items;
}

// G's rows are made ready for writing this many rows ahead.
constexpr std::size_t kPrefetchRows = 4;

// Block evaluation: the tets' terms, then row by row the entries of other
// columns, by groups of one item count, each summed from its items in
// order. Every tet's corner vectors sum to zero, so a row's own column is
// minus the sum of its others. Their fourth lanes sum each of the row's tets'
// volume three times over, and their products with the displacements of
// their columns' vertices give G u, for the right-hand side.
// At rest, G's rest values and the rest vertex volumes; else G's scaled rows
// and the right-hand side.
template <typename Lanes, bool kAtRest, typename Item>
ORVANE_KERNEL void evaluate(const BlockWork& w, const Item* items, const Item* offsets, const Item* corners) {
  blockTetTerms<Lanes>(w, corners);
  const VolumeEntryGroup* group = w.groups;
  for (std::size_t r = 0; r < w.rowCount; ++r) {
    if (r + kPrefetchRows < w.rowCount) {
      const auto ahead = static_cast<std::size_t>(w.rows[r + kPrefetchRows]);
      const double* begin = w.values + w.rowOffsets[ahead];
      const double* end = w.values + w.rowOffsets[ahead + 1];
      for (const double* line = begin; line < end; line += 8) __builtin_prefetch(line, 1);
    }
    const auto slot = static_cast<std::size_t>(w.rows[r]);
    // At rest the sums over 24 are G's rest values; evaluated rows are
    // multiplied by their scale over 24.
    const double factor = kAtRest ? 24.0 : w.rowScales[slot] / 24.0;
    double* row = w.values + w.rowOffsets[slot];
    typename Lanes::Sum rowSum, rowProduct;
    const VolumeRow& plan = w.rowPlans[r];
    for (const VolumeEntryGroup* end = group + plan.groups; group != end; ++group) {
      const auto count = static_cast<int>(group->count);
      const std::size_t entries = group->entries;
      switch (count) {
#define ORVANE_ENTRY_COUNT(c)                                                                          \
  case c:                                                                                              \
    items = rowEntries<Lanes, kAtRest, c>(w, items, offsets, corners, entries, c, factor, row, rowSum, rowProduct); \
    break;
        ORVANE_ENTRY_COUNT(1)
        ORVANE_ENTRY_COUNT(2)
        ORVANE_ENTRY_COUNT(3)
        ORVANE_ENTRY_COUNT(4)
        ORVANE_ENTRY_COUNT(5)
        ORVANE_ENTRY_COUNT(6)
        ORVANE_ENTRY_COUNT(7)
        ORVANE_ENTRY_COUNT(8)
#undef ORVANE_ENTRY_COUNT
        default:
          items = rowEntries<Lanes, kAtRest, 0>(w, items, offsets, corners, entries, count, factor, row, rowSum,
                                                rowProduct);
      }
      offsets += entries;
    }
    // A row of no tets has no entries: right-hand side 0 (rest volume 0
    // times scale 0).
    const double volume = rowSum.fourth() / 72.0;
    if (kAtRest) {
      if (plan.diagonal >= 0) rowSum.negated().template store<true>(factor, row + plan.diagonal);
      w.restVolumes[slot] = volume;
    } else {
      if (plan.diagonal >= 0) {
        const typename Lanes::Sum own = rowSum.negated();
        own.template store<false>(factor, row + plan.diagonal);
        rowProduct.addProduct(own, w.local + 3 + std::size_t{plan.vertex});
      }
      w.rhs[slot] = (w.restVolumes[slot] - volume + rowProduct.firstThree() / 24.0) * w.rowScales[slot];
    }
  }
}

template <bool kAtRest, typename Item>
void evaluateNarrow(const BlockWork& w, const Item* items, const Item* offsets, const Item* corners) {
  evaluate<TwoLanes, kAtRest>(w, items, offsets, corners);
}

#if defined(__x86_64__)
template <bool kAtRest, typename Item>
__attribute__((target("avx2"))) void evaluateWide(const BlockWork& w, const Item* items, const Item* offsets,
                                                  const Item* corners) {
  evaluate<FourLanes, kAtRest>(w, items, offsets, corners);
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
    std::vector<int> vertices;
    std::vector<VolumeRow> rows;
    std::vector<VolumeEntryGroup> groups;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> items;
    std::size_t longestRow = 0;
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
    for (const int t : plan.tets) {
      const int* v = restMesh.getVertexIndices(t);
      plan.vertices.insert(plan.vertices.end(), v, v + 4);
    }
    std::sort(plan.vertices.begin(), plan.vertices.end());
    plan.vertices.erase(std::unique(plan.vertices.begin(), plan.vertices.end()), plan.vertices.end());
    // Each entry of a row other than its own column: its item count, its
    // first value's place in the row and its items.
    struct Entry {
      std::uint32_t count;
      std::uint32_t offset;
      std::size_t firstItem;
    };
    std::vector<Entry> rowEntries;
    std::vector<std::uint32_t> items;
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
            if (v[b] == i) continue;
            entryItems.emplace_back(G_.FindColumnInRow(i, 3 * v[b]),
                                    narrow<std::uint32_t>(16 * slot + 4 * static_cast<std::uint64_t>(b)));
          }
        }
      }
      std::stable_sort(entryItems.begin(), entryItems.end(),
                       [](const auto& p, const auto& q) { return p.first < q.first; });
      rowEntries.clear();
      items.clear();
      for (std::size_t p = 0; p < entryItems.size(); ++p) {
        if (p == 0 || entryItems[p].first != entryItems[p - 1].first) {
          rowEntries.push_back({0, narrow<std::uint32_t>(entryItems[p].first), items.size()});
        }
        ++rowEntries.back().count;
        items.push_back(entryItems[p].second);
      }
      const int rowLength = rowOffsetsOfG[i + 1] - rowOffsetsOfG[i];
      plan.longestRow = std::max(plan.longestRow, static_cast<std::size_t>(rowLength));
      // Every entry of the row's pattern comes from a tet, so each has items;
      // its own column is the one left.
      const int diagonal = rowLength == 0 ? -1 : G_.FindColumnInRow(i, 3 * i);
      if (3 * (rowEntries.size() + (diagonal >= 0)) != static_cast<std::size_t>(rowLength)) {
        abortCheckFailure("3 * entries == rowLength", "VolumeConservation: a row's pattern and its tets disagree");
      }
      // Groups of one item count, in column order within each.
      std::stable_sort(rowEntries.begin(), rowEntries.end(),
                       [](const Entry& p, const Entry& q) { return p.count < q.count; });
      const std::size_t firstGroup = plan.groups.size();
      for (std::size_t e = 0; e < rowEntries.size(); ++e) {
        const Entry& entry = rowEntries[e];
        if (e == 0 || entry.count != rowEntries[e - 1].count) plan.groups.push_back({entry.count, 0});
        ++plan.groups.back().entries;
        plan.offsets.push_back(entry.offset);
        plan.items.insert(plan.items.end(), items.begin() + static_cast<std::ptrdiff_t>(entry.firstItem),
                          items.begin() + static_cast<std::ptrdiff_t>(entry.firstItem + entry.count));
      }
      const auto vertex = std::lower_bound(plan.vertices.begin(), plan.vertices.end(), i);
      plan.rows.push_back({narrow<std::uint32_t>(plan.groups.size() - firstGroup), diagonal,
                           vertex != plan.vertices.end() && *vertex == i
                               ? narrow<std::uint32_t>(6 * (vertex - plan.vertices.begin()))
                               : 0u});
    }
  });
  std::size_t mostTets = 0, mostVertices = 0, longestRow = 0;
  for (const BlockPlan& plan : plans) {
    mostTets = std::max(mostTets, plan.tets.size());
    mostVertices = std::max(mostVertices, plan.vertices.size());
    longestRow = std::max(longestRow, plan.longestRow);
  }
  // Narrow items address up to 4096 tets per block, narrow corners (six
  // values a vertex) 10922 vertices, narrow offsets rows of 65536 values.
  constexpr std::size_t kNarrow = std::numeric_limits<std::uint16_t>::max() + std::size_t{1};
  const bool narrow = mostTets <= kNarrow / 16 && 6 * mostVertices <= kNarrow && longestRow <= kNarrow;
  narrow_ = narrow;
  blockTetStart_.assign(1, 0);
  blockItemStart_.assign(1, 0);
  blockGroupStart_.assign(1, 0);
  blockEntryStart_.assign(1, 0);
  blockVertexStart_.assign(1, 0);
  rowPlans_.clear();
  rowPlans_.reserve(static_cast<std::size_t>(n));
  for (const BlockPlan& plan : plans) {
    for (const int t : plan.tets) {
      const int* v = restMesh.getVertexIndices(t);
      for (int a = 0; a < 4; ++a) {
        const auto local = Orvane::narrow<std::uint32_t>(
            6 * (std::lower_bound(plan.vertices.begin(), plan.vertices.end(), v[a]) - plan.vertices.begin()));
        if (narrow) {
          narrowCorners_.push_back(static_cast<std::uint16_t>(local));
        } else {
          wideCorners_.push_back(local);
        }
      }
    }
    // The last tet again to make whole fours, so that every register's lanes
    // read real corners; no item refers to the copies.
    const std::size_t fours = (plan.tets.size() + 3) / 4 * 4;
    for (std::size_t t = plan.tets.size(); t < fours; ++t) {
      for (int a = 0; a < 4; ++a) {
        if (narrow) {
          const std::uint16_t corner = narrowCorners_[narrowCorners_.size() - 4];
          narrowCorners_.push_back(corner);
        } else {
          const std::uint32_t corner = wideCorners_[wideCorners_.size() - 4];
          wideCorners_.push_back(corner);
        }
      }
    }
    blockTetStart_.push_back(blockTetStart_.back() + fours);
    blockVertices_.insert(blockVertices_.end(), plan.vertices.begin(), plan.vertices.end());
    blockVertexStart_.push_back(blockVertices_.size());
    if (narrow) {
      narrowItems_.insert(narrowItems_.end(), plan.items.begin(), plan.items.end());
      narrowOffsets_.insert(narrowOffsets_.end(), plan.offsets.begin(), plan.offsets.end());
    } else {
      wideItems_.insert(wideItems_.end(), plan.items.begin(), plan.items.end());
      wideOffsets_.insert(wideOffsets_.end(), plan.offsets.begin(), plan.offsets.end());
    }
    blockItemStart_.push_back(narrowItems_.size() + wideItems_.size());
    blockEntryStart_.push_back(narrowOffsets_.size() + wideOffsets_.size());
    groups_.insert(groups_.end(), plan.groups.begin(), plan.groups.end());
    blockGroupStart_.push_back(groups_.size());
    rowPlans_.insert(rowPlans_.end(), plan.rows.begin(), plan.rows.end());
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

bool VolumeConservation::wideRegistersAvailable() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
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
void VolumeConservation::evaluateBlock(int block, const Item* items, const Item* offsets, const Item* corners,
                                       const double* x, Eigen::Index stride, const double* u, Scratch& scratch) {
  const auto k = static_cast<std::size_t>(block);
  const std::size_t tets = blockTetStart_[k + 1] - blockTetStart_[k];
  const std::size_t vertices = blockVertexStart_[k + 1] - blockVertexStart_[k];
  // Room for the terms of whole fours of tets.
  const std::size_t terms = 16 * ((tets + 3) / 4 * 4);
  if (scratch.terms.size() < terms) scratch.terms.resize(terms);
  // Wide loads of a vertex's displacements read one value past them.
  if (scratch.local.size() < 6 * vertices + 1) scratch.local.resize(6 * vertices + 1);
  const BlockWork work{tets,
                       blockVertices_.data() + blockVertexStart_[k],
                       vertices,
                       x,
                       stride,
                       u,
                       scratch.local.data(),
                       blockRows_.data() + blockRowStart_[k],
                       blockRowStart_[k + 1] - blockRowStart_[k],
                       rowPlans_.data() + blockRowStart_[k],
                       rowScales_.data(),
                       groups_.data() + blockGroupStart_[k],
                       G_.GetRowOffsets().data(),
                       G_.GetValues().data(),
                       restVolumes_.data(),
                       rhs_.data(),
                       scratch.terms.data()};
  corners += 4 * blockTetStart_[k];
  items += blockItemStart_[k];
  offsets += blockEntryStart_[k];
#if defined(__x86_64__)
  if (wideRegisters_) {
    evaluateWide<kAtRest>(work, items, offsets, corners);
    return;
  }
#endif
  evaluateNarrow<kAtRest>(work, items, offsets, corners);
}

template <bool kAtRest>
void VolumeConservation::forEachBlock(const double* x, Eigen::Index stride, const double* u) {
  tbb::parallel_for(tbb::blocked_range<int>(0, static_cast<int>(blockRowStart_.size()) - 1, 1),
                    [&](const tbb::blocked_range<int>& r) {
                      Scratch& scratch = scratch_.local();
                      for (int block = r.begin(); block != r.end(); ++block) {
                        if (narrow_) {
                          evaluateBlock<kAtRest>(block, narrowItems_.data(), narrowOffsets_.data(),
                                                 narrowCorners_.data(), x, stride, u, scratch);
                        } else {
                          evaluateBlock<kAtRest>(block, wideItems_.data(), wideOffsets_.data(), wideCorners_.data(),
                                                 x, stride, u, scratch);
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
