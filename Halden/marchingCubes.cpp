#include "Halden/marchingCubes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/marchingCubesTables.h"
#include "Halden/parallelLoops.h"

using Eigen::Vector3d;
namespace T = MarchingCubesTables;

namespace {

/// Samples closer to the level than this become this: a sample is never zero.
constexpr float nonzeroSample = 1.1920929e-7f;

/// The edge vertices created in one z layer, in the order (j, i, axis), with
/// an index by row: row j holds entries rowStart[j] to rowStart[j + 1] - 1,
/// their keys 3 i + axis ascending.
struct Layer {
  std::vector<Vector3d> vertices;
  std::vector<int> keys;
  std::vector<int> rowStart;
  /// Per vertex: 1 when the sample at the start of its edge is positive.
  std::vector<std::uint8_t> startPositive;
};

/// The triangles and centre vertices of the cells between layers k and k + 1.
struct Slab {
  /// Vertex codes, three per triangle: an edge vertex's index in the whole
  /// edge-vertex array, or a negative centre-vertex code.
  std::vector<std::int64_t> triangles;
  std::vector<Vector3d> centres;
};

constexpr std::uint8_t positiveSign = 1;
constexpr std::uint8_t negativeSign = 2;
/// uniformRowSign's answer for a row of more than one sign byte.
constexpr std::uint8_t mixedSigns = 0xff;

/// The byte that all n >= 1 bytes share, or mixedSigns.
std::uint8_t uniformRowSign(const std::uint8_t* bytes, std::size_t n) {
  const std::uint8_t first = bytes[0];
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i all = _mm_set1_epi8(static_cast<char>(first));
  __m128i same = _mm_set1_epi8(-1);
  for (; i + 16 <= n; i += 16) {
    same = _mm_and_si128(same, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), all));
  }
  if (_mm_movemask_epi8(same) != 0xffff) return mixedSigns;
#endif
  for (; i < n; ++i) {
    if (bytes[i] != first) return mixedSigns;
  }
  return first;
}

/// sign[i] = status[i] == farInside ? inside : outside for n bytes.
void statusSigns(const std::uint8_t* status, std::size_t n, std::uint8_t farInside, std::uint8_t outside, std::uint8_t inside,
                 std::uint8_t* sign) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i insideStatus = _mm_set1_epi8(static_cast<char>(farInside));
  const __m128i insideSign = _mm_set1_epi8(static_cast<char>(inside));
  const __m128i outsideSign = _mm_set1_epi8(static_cast<char>(outside));
  for (; i + 16 <= n; i += 16) {
    const __m128i isInside = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(status + i)), insideStatus);
    const __m128i value = _mm_or_si128(_mm_and_si128(isInside, insideSign), _mm_andnot_si128(isInside, outsideSign));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sign + i), value);
  }
#endif
  for (; i < n; ++i) sign[i] = status[i] == farInside ? inside : outside;
}

/// Bit m set when the grid point at offset first + m of a row of sign bytes
/// (with at least 16 readable bytes past `first` in every row, the
/// row's next point included) starts an edge along x, y or z whose other end
/// has the opposite sign; 16 points.
unsigned crossingPoints(const std::uint8_t* row, const std::uint8_t* nextRow, const std::uint8_t* upRow, std::size_t first) {
  unsigned mask = 0;
#if defined(__SSE2__)
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i both = _mm_set1_epi8(static_cast<char>(positiveSign | negativeSign));
  const __m128i own = load(row + first);
  const __m128i x = _mm_cmpeq_epi8(_mm_or_si128(own, load(row + first + 1)), both);
  const __m128i y = _mm_cmpeq_epi8(_mm_or_si128(own, load(nextRow + first)), both);
  const __m128i z = _mm_cmpeq_epi8(_mm_or_si128(own, load(upRow + first)), both);
  mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(x, y), z)));
#else
  for (int m = 0; m < 16; ++m) {
    const std::uint8_t own = row[first + m];
    const bool crosses = (own | row[first + m + 1]) == 3 || (own | nextRow[first + m]) == 3 || (own | upRow[first + m]) == 3;
    mask |= static_cast<unsigned>(crosses) << m;
  }
#endif
  return mask;
}

/// The interior test: true when the cell's interior keeps the minority
/// corners apart along the x direction, flipped by the sign of `h`.
bool interiorTest(const float s[8], int h) {
  const double s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5], s6 = s[6], s7 = s[7];
  const double t = (s0 * (s6 - s7) - s4 * (s2 - s3) + s7 * (s1 - s0) - s3 * (s5 - s4)) /
                   (-2.0 * ((s6 - s7) * (s1 - s0) - (s5 - s4) * (s2 - s3)));
  if (!(t >= 0.0 && t <= 1.0)) return h > 0;
  const double a = s0 + (s1 - s0) * t;
  const double b = s4 + (s5 - s4) * t;
  const double c = s7 + (s6 - s7) * t;
  const double d = s3 + (s2 - s3) * t;
  const int pattern = 8 * (d >= 0) + 4 * (c >= 0) + 2 * (b >= 0) + (a >= 0);
  switch (pattern) {
    case 5: return (b * d > a * c) != (h <= 0);
    case 10: return (a * c >= b * d) != (h <= 0);
    case 7:
    case 11:
    case 13:
    case 14:
    case 15: return h < 0;
    default: return h > 0;
  }
}

}  // namespace

MarchingCubes::MarchingCubes(const DistanceFieldBase& field, double isoLevel)
    : field_(field),
      isoLevel_(isoLevel),
      resolutionX_(field.getResolutionX()),
      resolutionY_(field.getResolutionY()),
      resolutionZ_(field.getResolutionZ()) {}

MarchingCubes::~MarchingCubes() = default;

std::unique_ptr<ObjMesh> MarchingCubes::compute(const DistanceFieldBase& field, double isoLevel) {
  MarchingCubes cubes(field, isoLevel);
  return cubes.extract();
}

std::unique_ptr<ObjMesh> MarchingCubes::extract() {
  const T::Tables& tables = T::tables();
  const int rx = resolutionX_;
  const int ry = resolutionY_;
  const int rz = resolutionZ_;
  const float level = static_cast<float>(isoLevel_);
  const Vector3d h = field_.getGridSpacing();
  const float nan = std::numeric_limits<float>::quiet_NaN();

  const auto offLevel = [](float v) { return v > -nonzeroSample && v < nonzeroSample ? nonzeroSample : v; };
  const auto sample = [&](int i, int j, int k) {
    if (i < 0 || i > rx || j < 0 || j > ry || k < 0 || k > rz) return nan;
    return offLevel(field_.gridValue(i, j, k) - level);
  };
  // The narrow band reads a whole row at once, and single values without a
  // virtual call.
  const auto* band = dynamic_cast<const DistanceFieldNarrowBand*>(&field_);
  const auto cornerSample = [&](int i, int j, int k) {
    if (band == nullptr) return sample(i, j, k);
    if (i < 0 || i > rx || j < 0 || j > ry || k < 0 || k > rz) return nan;
    return offLevel(band->DistanceFieldNarrowBand::gridValue(i, j, k) - level);
  };

  std::vector<Layer> layers(static_cast<std::size_t>(rz) + 1);
  std::vector<Slab> slabs(static_cast<std::size_t>(rz) + 1);
  const tbb::blocked_range<int> allLayers(0, rz + 1, 1);

  // Pass 1: the per-layer edge index.
  {
    tbb::task_group_context context;
    tbb::parallel_for(
        allLayers,
        [&](const tbb::blocked_range<int>& range) {
          for (int k = range.begin(); k != range.end(); ++k) layers[k].rowStart.assign(static_cast<std::size_t>(ry) + 2, 0);
        },
        tbb::auto_partitioner(), context);
  }

  // Pass 2: the vertices on the edges that start at each layer's grid points.
  // A task keeps the signs of two whole layers as bytes (1 positive, 2
  // negative, 0 NaN or beyond the grid), so that running through
  // consecutive layers reads every grid point once and runs of eight points
  // without a sign change along any of their edges are passed over with a
  // few word operations; samples are read only at the ends of the edges
  // that cross the level. Each layer also records whether one of its grid
  // points has no sign (a NaN sample), for pass 3.
  std::vector<char> layerHasNaN(static_cast<std::size_t>(rz) + 1, 0);
  // For the narrow band: whether a row of its blocks (bj, bk) has a block
  // of stored values.
  const std::size_t blocksAlongY = static_cast<std::size_t>(ry) / GridBlockStore::side + 1;
  std::vector<char> blockRowUsed;
  // Its blocks of stored values by slab of blocks bk: slabBlocks from
  // slabBlockStart[bk] on, with the origins' i and j.
  struct StoredBlock {
    int i;
    int j;
    int slot;
  };
  std::vector<StoredBlock> slabBlocks;
  std::vector<std::size_t> slabBlockStart;
  if (band != nullptr) {
    const std::size_t blocksAlongZ = static_cast<std::size_t>(rz) / GridBlockStore::side + 1;
    blockRowUsed.assign(blocksAlongY * blocksAlongZ, 0);
    slabBlockStart.assign(blocksAlongZ + 1, 0);
    for (std::size_t bk = 0; bk < blocksAlongZ; ++bk) {
      slabBlockStart[bk] = slabBlocks.size();
      for (std::size_t bj = 0; bj < blocksAlongY; ++bj) {
        const int* slots = band->storedBlockRow(static_cast<int>(bj), static_cast<int>(bk));
        for (int bi = 0; bi < band->storedBlocksAlongX(); ++bi) {
          if (slots[bi] < 0) continue;
          blockRowUsed[bj + blocksAlongY * bk] = 1;
          slabBlocks.push_back({bi * GridBlockStore::side, static_cast<int>(bj) * GridBlockStore::side, slots[bi]});
        }
      }
    }
    slabBlockStart[blocksAlongZ] = slabBlocks.size();
  }
  // Per thread, the samples and signs of two layers, kept from task to task.
  struct LayerData {
    std::vector<float> samples;
    std::vector<std::uint8_t> signs;
    std::vector<std::uint8_t> uniform;
    std::vector<std::uint8_t> far;
    int layer = -1;
    bool hasNaN = false;
  };
  struct LayerPair {
    LayerData here;
    LayerData above;
  };
  tbb::enumerable_thread_specific<LayerPair> threadLayers([&] {
    const std::size_t rowLength = static_cast<std::size_t>(rx) + 1;
    const std::size_t rows = static_cast<std::size_t>(ry) + 2;
    // The row beyond the grid keeps NaN samples, no sign, and no far status.
    LayerData data{std::vector<float>(rowLength * rows, nan), std::vector<std::uint8_t>((rowLength + 32) * rows, 0),
                   std::vector<std::uint8_t>(rows, 0), std::vector<std::uint8_t>(rows, mixedSigns), -1, false};
    return LayerPair{data, data};
  });
  {
    tbb::task_group_context context;
    tbb::parallel_for(
        allLayers,
        [&](const tbb::blocked_range<int>& range) {
          const std::size_t rowLength = static_cast<std::size_t>(rx) + 1;
          // Rows of sign bytes with room for 16-byte reads past every point.
          const std::size_t signStride = rowLength + 32;
          // This thread's layers: the last task that ran here may have left
          // the first layer of this one.
          LayerPair& pair = threadLayers.local();
          std::vector<float>& here = pair.here.samples;
          std::vector<float>& above = pair.above.samples;
          std::vector<std::uint8_t>& hereFar = pair.here.far;
          std::vector<std::uint8_t>& aboveFar = pair.above.far;
          // The samples of far points (the narrow band's), by status.
          float farSample[4] = {nan, nan, nan, nan};
          if (band != nullptr) {
            farSample[DistanceFieldNarrowBand::STORED] = farSample[DistanceFieldNarrowBand::FAR_OUTSIDE] = offLevel(FLT_MAX - level);
            farSample[DistanceFieldNarrowBand::FAR_INSIDE] = offLevel(-FLT_MAX - level);
          }
          std::vector<std::uint8_t>& hereSigns = pair.here.signs;
          std::vector<std::uint8_t>& aboveSigns = pair.above.signs;
          const auto signOf = [](float v) { return static_cast<std::uint8_t>((v > 0) | ((v < 0) << 1)); };
          // The narrow band gives its signs from the status bytes and its few
          // stored values.
          std::uint8_t farSign[4] = {0, 0, 0, 0};
          if (band != nullptr) {
            farSign[DistanceFieldNarrowBand::STORED] = farSign[DistanceFieldNarrowBand::FAR_OUTSIDE] =
                signOf(offLevel(FLT_MAX - level));
            farSign[DistanceFieldNarrowBand::FAR_INSIDE] = signOf(offLevel(-FLT_MAX - level));
          }
          // The sign shared by every point of a row, or mixedSigns.
          std::vector<std::uint8_t>& hereUniform = pair.here.uniform;
          std::vector<std::uint8_t>& aboveUniform = pair.above.uniform;
          // Fills a layer's signs, row signs and samples; returns whether a
          // grid point of the layer has no sign. For the narrow band a row's
          // samples hold the stored values and NaN at far points, whose
          // sample follows from the status; a row with no stored value and
          // one status throughout is not filled and keeps that status in
          // `farRow` (else mixedSigns).
          const auto fetchLayer = [&](int k, std::vector<float>& samples, std::vector<std::uint8_t>& signs,
                                      std::vector<std::uint8_t>& uniform, std::vector<std::uint8_t>& farRow) {
            bool noSign = false;
            for (int j = 0; j <= ry; ++j) {
              std::uint8_t* sign = signs.data() + j * signStride;
              float* row = samples.data() + j * rowLength;
              farRow[j] = mixedSigns;
              if (k > rz) {
                std::fill(sign, sign + rowLength, std::uint8_t{0});
                std::fill(row, row + rowLength, nan);
                uniform[j] = 0;
              } else if (band != nullptr) {
                const std::uint8_t* status = band->statusRow(j, k);
                const std::uint8_t outside = farSign[DistanceFieldNarrowBand::FAR_OUTSIDE];
                const std::uint8_t inside = farSign[DistanceFieldNarrowBand::FAR_INSIDE];
                if (!blockRowUsed[static_cast<std::size_t>(j / GridBlockStore::side) + blocksAlongY * (k / GridBlockStore::side)]) {
                  // No stored value in the row: one status throughout is one sign.
                  const std::uint8_t same = uniformRowSign(status, rowLength);
                  if (same != mixedSigns) {
                    const std::uint8_t value = same == DistanceFieldNarrowBand::FAR_INSIDE ? inside : outside;
                    std::memset(sign, value, rowLength);
                    uniform[j] = value;
                    farRow[j] = same;
                    noSign = noSign || value == 0;
                    continue;
                  }
                }
                // The stored values come in below, block by block.
                statusSigns(status, rowLength, DistanceFieldNarrowBand::FAR_INSIDE, outside, inside, sign);
                std::memset(row, 0xff, rowLength * sizeof(float));  // all bits set: a NaN
                noSign = noSign || outside == 0 || inside == 0;
                uniform[j] = mixedSigns;
              } else {
                for (int i = 0; i <= rx; ++i) row[i] = offLevel(field_.gridValue(i, j, k) - level);
                for (int i = 0; i <= rx; ++i) sign[i] = signOf(row[i]);
                noSign = noSign || std::find(sign, sign + rowLength, std::uint8_t{0}) != sign + rowLength;
                uniform[j] = uniformRowSign(sign, rowLength);
              }
            }
            if (band != nullptr && k <= rz) {
              // The stored values of the layer, from its blocks.
              const int bk = k / GridBlockStore::side;
              for (std::size_t n = slabBlockStart[bk]; n < slabBlockStart[bk + 1]; ++n) {
                const StoredBlock& block = slabBlocks[n];
                for (int j = block.j; j < std::min(block.j + GridBlockStore::side, ry + 1); ++j) {
                  std::uint8_t* sign = signs.data() + j * signStride;
                  float* row = samples.data() + j * rowLength;
                  band->forStoredInRun(block.slot, j, k, [&](int m, float v) {
                    const int at = block.i + m;
                    if (at > rx) return;
                    row[at] = offLevel(v - level);
                    sign[at] = signOf(row[at]);
                    noSign = noSign || sign[at] == 0;
                  });
                }
              }
              for (int j = 0; j <= ry; ++j) {
                if (uniform[j] == mixedSigns) uniform[j] = uniformRowSign(signs.data() + j * signStride, rowLength);
              }
            }
            return noSign;
          };
          if (pair.here.layer != range.begin()) {
            pair.here.hasNaN = fetchLayer(range.begin(), here, hereSigns, hereUniform, hereFar);
            pair.here.layer = range.begin();
          }
          layerHasNaN[range.begin()] = pair.here.hasNaN;
          for (int k = range.begin(); k != range.end(); ++k) {
            const bool aboveHasNaN = fetchLayer(k + 1, above, aboveSigns, aboveUniform, aboveFar);
            pair.above.layer = k + 1;
            pair.above.hasNaN = aboveHasNaN;
            if (k + 1 < range.end()) layerHasNaN[k + 1] = aboveHasNaN;
            Layer& layer = layers[k];
            for (int j = 0; j <= ry; ++j) {
              const float* row = &here[j * rowLength];
              const float* nextRow = &here[(j + 1) * rowLength];
              const float* upRow = &above[j * rowLength];
              // The sample at point i of a row of layer k + dk (0 or 1).
              const auto sampleOf = [&](const float* samples, const std::vector<std::uint8_t>& far, int rowJ, int dk, int i) {
                if (band == nullptr) return samples[i];
                if (far[rowJ] != mixedSigns) return farSample[far[rowJ]];
                const float value = samples[i];
                return std::isnan(value) ? farSample[band->statusRow(rowJ, k + dk)[i]] : value;
              };
              const std::uint8_t* sign = &hereSigns[j * signStride];
              const std::uint8_t* nextSign = &hereSigns[(j + 1) * signStride];
              const std::uint8_t* upSign = &aboveSigns[j * signStride];
              layer.rowStart[j] = static_cast<int>(layer.vertices.size());
              // A row of one sign, next to rows of the same sign or none, has
              // no crossing edge.
              const std::uint8_t rowSign = hereUniform[j];
              if (rowSign == 0) continue;
              if (rowSign != mixedSigns && (hereUniform[j + 1] == rowSign || hereUniform[j + 1] == 0) &&
                  (aboveUniform[j] == rowSign || aboveUniform[j] == 0)) {
                continue;
              }
              for (std::size_t first = 0; first < rowLength; first += 16) {
                for (unsigned points = crossingPoints(sign, nextSign, upSign, first); points != 0; points &= points - 1) {
                  const int i = static_cast<int>(first) + __builtin_ctz(points);
                  if (i > rx) break;
                  // The edges along x, y and z that cross the level.
                  const std::uint8_t own = sign[i];
                  const bool cross[3] = {(own | sign[i + 1]) == 3, (own | nextSign[i]) == 3, (own | upSign[i]) == 3};
                  const float e = sampleOf(row, hereFar, j, 0, i);
                  for (int axis = 0; axis < 3; ++axis) {
                    if (!cross[axis]) continue;
                    const float other = axis == 0 ? sampleOf(row, hereFar, j, 0, i + 1)
                                        : axis == 1 ? sampleOf(nextRow, hereFar, j + 1, 0, i)
                                                    : sampleOf(upRow, aboveFar, j, 1, i);
                    Vector3d q = field_.gridPosition(i, j, k);
                    q[axis] += e * h[axis] / static_cast<float>(e - other);
                    layer.keys.push_back(3 * i + axis);
                    layer.vertices.push_back(q);
                    layer.startPositive.push_back(e > 0);
                  }
                }
              }
            }
            layer.rowStart[ry + 1] = static_cast<int>(layer.vertices.size());
            std::swap(pair.here, pair.above);
          }
        },
        tbb::auto_partitioner(), context);
  }
  // Layer offsets.
  std::vector<std::int64_t> layerOffset(static_cast<std::size_t>(rz) + 2, 0);
  for (int k = 0; k <= rz; ++k) layerOffset[k + 1] = layerOffset[k] + static_cast<std::int64_t>(layers[k].vertices.size());

  // Pass 3: the triangles of the cells of each slab. Only cells with a vertex
  // on one of their edges can produce triangles; the others are skipped.
  {
    tbb::task_group_context context;
    tbb::parallel_for(
        allLayers,
        [&](const tbb::blocked_range<int>& range) {
          // The vertex of edge (i, axis) of the rows around the cells of row
          // j, [3 i + axis], -1 where none: for the low and the high layer, row
          // j in buffer j % 2 and row j + 1 in the other, so that moving on to
          // the next row of cells indexes one new row per layer.
          const std::size_t rowKeys = 3 * (static_cast<std::size_t>(rx) + 1);
          std::vector<int> rowIndex(4 * rowKeys, -1);
          const auto indexRow = [&](const Layer& layer, int dz, int row, bool set) {
            int* index = &rowIndex[(2 * static_cast<std::size_t>(dz) + (row & 1)) * rowKeys];
            for (int n = layer.rowStart[row]; n < layer.rowStart[row + 1]; ++n) index[layer.keys[n]] = set ? n : -1;
          };
          // Per edge of a cell: its layer (dz), its row (dy) and its entry from
          // the cell's own in that row's index; the offset of its layer's
          // vertices (set per slab) and its row's index (set per row).
          int edgeLayer[12];
          int edgeRow[12];
          std::size_t edgeEntry[12];
          std::int64_t edgeOffset[12];
          const int* edgeIndex[12];
          for (int e = 0; e < 12; ++e) {
            const int* o = T::cornerOffsets[T::edgeAxisAndStart[e][1]];
            edgeLayer[e] = o[2];
            edgeRow[e] = o[1];
            edgeEntry[e] = 3 * static_cast<std::size_t>(o[0]) + T::edgeAxisAndStart[e][0];
          }
          // Cells of the row with a vertex on one of their edges, as bits.
          std::vector<std::uint64_t> marked(static_cast<std::size_t>(rx) / 64 + 1, 0);
          const auto markCell = [&](int i) {
            if (i >= 0 && i < rx) marked[static_cast<std::size_t>(i) >> 6] |= std::uint64_t{1} << (i & 63);
          };
          for (int k = range.begin(); k != range.end(); ++k) {
            if (k >= rz) continue;  // the top slab sees NaN samples only
            Slab& slab = slabs[k];
            const Layer& low = layers[k];
            const Layer& high = layers[k + 1];
            // Without NaN samples in its two layers, a cell's signs follow from
            // the sign of its first corner and the edges that carry a vertex.
            const bool signsFromEdges = !layerHasNaN[k] && !layerHasNaN[k + 1];
            for (int e = 0; e < 12; ++e) edgeOffset[e] = layerOffset[k + T::cornerOffsets[T::edgeAxisAndStart[e][1]][2]];
            for (int j = 0; j < ry; ++j) {
              if (j == 0) {
                indexRow(low, 0, 0, true);
                indexRow(high, 1, 0, true);
              } else {
                indexRow(low, 0, j - 1, false);
                indexRow(high, 1, j - 1, false);
              }
              indexRow(low, 0, j + 1, true);
              indexRow(high, 1, j + 1, true);
              for (int e = 0; e < 12; ++e) {
                edgeIndex[e] = &rowIndex[(2 * static_cast<std::size_t>(edgeLayer[e]) + ((j + edgeRow[e]) & 1)) * rowKeys + edgeEntry[e]];
              }
              const auto collect = [&](const Layer& layer, int row, bool x, bool y, bool z) {
                for (int n = layer.rowStart[row]; n < layer.rowStart[row + 1]; ++n) {
                  const int i = layer.keys[n] / 3;
                  const int axis = layer.keys[n] % 3;
                  if (axis == 0 && x) markCell(i);
                  if ((axis == 1 && y) || (axis == 2 && z)) {
                    markCell(i - 1);
                    markCell(i);
                  }
                }
              };
              collect(low, j, true, true, true);
              collect(low, j + 1, true, false, true);
              collect(high, j, true, true, false);
              collect(high, j + 1, true, false, false);

              for (std::size_t w = 0; w < marked.size(); ++w) {
                while (marked[w] != 0) {
                  const int i = static_cast<int>(64 * w) + __builtin_ctzll(marked[w]);
                  marked[w] &= marked[w] - 1;

                  int local[12];
                  for (int e = 0; e < 12; ++e) local[e] = edgeIndex[e][3 * static_cast<std::size_t>(i)];
                  float s[8];
                  int caseIndex = 0;
                  bool samplesRead = false;
                  const auto readSamples = [&] {
                    bool undefined = false;
                    caseIndex = 0;
                    for (int c = 0; c < 8; ++c) {
                      const int* o = T::cornerOffsets[c];
                      s[c] = cornerSample(i + o[0], j + o[1], k + o[2]);
                      undefined = undefined || std::isnan(s[c]);
                      if (s[c] > 0) caseIndex |= 1 << c;
                    }
                    samplesRead = true;
                    return !undefined;
                  };
                  if (signsFromEdges) {
                    // Corner signs relative to corner 0 through the edges that
                    // carry a vertex (edges 0, 3, 8 leave corner 0; 1 and 9
                    // corner 1; 10 corner 2; 11 corner 3), then made absolute by
                    // the sign at the start of the first such edge.
                    const auto crossed = [&](int e) { return local[e] >= 0 ? 1 : 0; };
                    const int r1 = crossed(0);
                    const int r3 = crossed(3);
                    const int r2 = r1 ^ crossed(1);
                    const int relative = r1 << 1 | r2 << 2 | r3 << 3 | crossed(8) << 4 | (r1 ^ crossed(9)) << 5 |
                                         (r2 ^ crossed(10)) << 6 | (r3 ^ crossed(11)) << 7;
                    int e = 0;
                    while (local[e] < 0) ++e;  // a marked cell has a vertex on one of its edges
                    const int start = T::edgeAxisAndStart[e][1];
                    const Layer& startLayer = T::cornerOffsets[start][2] ? high : low;
                    const int first = startLayer.startPositive[local[e]] ^ ((relative >> start) & 1);
                    caseIndex = first ? relative ^ 0xff : relative;
                  } else if (!readSamples()) {
                    continue;
                  }
                  const int caseClass = tables.caseClass[caseIndex];
                  if (caseClass == 0) continue;

                  const std::vector<std::int8_t>& codes = tables.faceTests[caseIndex];
                  const int interior = tables.interiorTest[caseIndex];
                  if ((!codes.empty() || interior != 0) && !samplesRead) readSamples();
                  int ambiguity = 0;
                  for (std::size_t m = 0; m < codes.size(); ++m) {
                    const int* q = T::faceCorners[std::abs(codes[m]) - 1];
                    const float a = s[q[0]];
                    const float b = s[q[1]];
                    const float c = s[q[2]];
                    const float d = s[q[3]];
                    const bool positivesMeet = (a > 0) == (a * c - b * d > 0);
                    if (positivesMeet != (codes[m] < 0)) ambiguity |= 1 << m;
                  }
                  if (interior != 0 && interiorTest(s, interior)) ambiguity |= 1 << codes.size();
                  const int subcase = tables.subcase[caseClass][ambiguity];
                  if (subcase < 0) {
                    corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
                        << "Internal error in computing marching cubes, ambiguityNumber is: " << subcase;
                    continue;
                  }

                  const T::TriangleList& list = tables.triangles[caseIndex][subcase];
                  std::int64_t centre = -1;
                  if (list.usesCentre) {
                    // The mean of the cell's edge vertices, summed in edge order.
                    Vector3d sum = Vector3d::Zero();
                    int found = 0;
                    for (int e = 0; e < 12; ++e) {
                      if (local[e] < 0) continue;
                      sum += (T::cornerOffsets[T::edgeAxisAndStart[e][1]][2] ? high : low).vertices[local[e]];
                      ++found;
                    }
                    centre = centreVertexCode(rz, static_cast<std::int64_t>(slab.centres.size()), k);
                    slab.centres.push_back(sum / found);
                  }
                  // The code of the vertex of edge e (12: the centre), -1 where none.
                  const auto vertexCode = [&](int e) -> std::int64_t {
                    if (e == 12) return centre;
                    return local[e] < 0 ? -1 : edgeOffset[e] + local[e];
                  };
                  for (const auto& triangle : list.triangles) {
                    const std::int64_t a = vertexCode(triangle[0]);
                    const std::int64_t b = vertexCode(triangle[1]);
                    const std::int64_t c = vertexCode(triangle[2]);
                    if (a == -1 || b == -1 || c == -1) continue;
                    slab.triangles.push_back(a);
                    slab.triangles.push_back(b);
                    slab.triangles.push_back(c);
                  }
                }
              }
            }
            if (ry > 0) {
              for (const int row : {ry - 1, ry}) {
                indexRow(low, 0, row, false);
                indexRow(high, 1, row, false);
              }
            }
          }
        },
        tbb::auto_partitioner(), context);
  }

  // Assembly: the edge vertices by layer, then the centre vertices by slab.
  const std::int64_t numEdgeVertices = layerOffset[rz + 1];
  std::vector<std::int64_t> centreOffset(static_cast<std::size_t>(rz) + 2, numEdgeVertices);
  std::vector<std::int64_t> triangleOffset(static_cast<std::size_t>(rz) + 2, 0);
  for (int k = 0; k <= rz; ++k) {
    centreOffset[k + 1] = centreOffset[k] + static_cast<std::int64_t>(slabs[k].centres.size());
    triangleOffset[k + 1] = triangleOffset[k] + static_cast<std::int64_t>(slabs[k].triangles.size());
  }
  const int numVertices = Orvane::narrow<int>(centreOffset[rz + 1]);
  const int numTriangles = Orvane::narrow<int>(triangleOffset[rz + 1] / 3);
  const auto vertexOf = [&](std::int64_t code) {
    if (code < 0) {
      int slab;
      std::int64_t position;
      decodeCentreVertex(rz, code, slab, position);
      code = centreOffset[slab] + position;
    }
    return static_cast<int>(code);
  };

  // The mesh as the array constructor makes it, with its vertices written
  // in place: every vertex counts for the box; the unused ones (edges where
  // the cells around them had NaN samples) then go, the others keeping their
  // order.
  auto mesh = std::make_unique<ObjMesh>(0, nullptr, 0, nullptr);
  std::vector<Vector3d>& positions = mesh->vertexPositions;
  positions.resize(static_cast<std::size_t>(numVertices));
  std::vector<int> newIndex(static_cast<std::size_t>(numVertices), 0);
  tbb::parallel_for(allLayers, [&](const tbb::blocked_range<int>& range) {
    for (int k = range.begin(); k != range.end(); ++k) {
      std::copy(layers[k].vertices.begin(), layers[k].vertices.end(), positions.begin() + layerOffset[k]);
      std::copy(slabs[k].centres.begin(), slabs[k].centres.end(), positions.begin() + centreOffset[k]);
      // Several writers store the same 1: a relaxed atomic store.
      for (const std::int64_t code : slabs[k].triangles) __atomic_store_n(&newIndex[vertexOf(code)], 1, __ATOMIC_RELAXED);
    }
  });
  mesh->computeBoundingBox();
  // The used vertices keep their order: counted by chunk, then numbered and
  // moved in parallel.
  constexpr int compactChunk = 16384;
  const int numChunks = (numVertices + compactChunk - 1) / compactChunk;
  std::vector<int> chunkStart(static_cast<std::size_t>(numChunks) + 1, 0);
  tbb::parallel_for(0, numChunks, [&](int c) {
    const int end = std::min(numVertices, (c + 1) * compactChunk);
    int used = 0;
    for (int v = c * compactChunk; v < end; ++v) used += newIndex[v] != 0;
    chunkStart[c + 1] = used;
  });
  for (int c = 0; c < numChunks; ++c) chunkStart[c + 1] += chunkStart[c];
  const int kept = chunkStart[numChunks];
  if (kept != numVertices) {
    std::vector<Vector3d> used(static_cast<std::size_t>(kept));
    tbb::parallel_for(0, numChunks, [&](int c) {
      const int end = std::min(numVertices, (c + 1) * compactChunk);
      int next = chunkStart[c];
      for (int v = c * compactChunk; v < end; ++v) {
        if (newIndex[v] == 0) {
          newIndex[v] = -1;
          continue;
        }
        used[next] = positions[v];
        newIndex[v] = next++;
      }
    });
    positions.swap(used);
  } else {
    tbb::parallel_for(0, numChunks, [&](int c) {
      const int end = std::min(numVertices, (c + 1) * compactChunk);
      for (int v = c * compactChunk; v < end; ++v) newIndex[v] = v;
    });
  }

  // The faces, each holding its three corners in itself, then their corners
  // in parallel. The pages of the faces' storage are touched in parallel
  // first, so that the constructing does not take their faults one by one.
  std::vector<ObjMesh::Face>& faces = mesh->groups[0].faces;
  Halden::reserveTouched(faces, static_cast<std::size_t>(numTriangles));
  faces.resize(static_cast<std::size_t>(numTriangles));
  tbb::parallel_for(allLayers, [&](const tbb::blocked_range<int>& range) {
    for (int k = range.begin(); k != range.end(); ++k) {
      const std::vector<std::int64_t>& codes = slabs[k].triangles;
      if (codes.empty()) continue;  // the offset may be one past the last face
      ObjMesh::Face* face = &faces[static_cast<std::size_t>(triangleOffset[k] / 3)];
      for (std::size_t n = 0; n < codes.size(); n += 3, ++face) {
        const ObjMesh::Vertex corners[3] = {ObjMesh::Vertex(newIndex[vertexOf(codes[n])]),
                                            ObjMesh::Vertex(newIndex[vertexOf(codes[n + 1])]),
                                            ObjMesh::Vertex(newIndex[vertexOf(codes[n + 2])])};
        face->vertices.assign(corners, corners + 3);
      }
    }
  });
  return mesh;
}
