#include "Halden/marchingCubes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/marchingCubesTables.h"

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

  /// The vertex on the edge from grid point (i, j) of this layer along
  /// `axis`, as an index into `vertices`, or -1.
  int find(int i, int j, int axis) const {
    const auto first = keys.begin() + rowStart[j];
    const auto last = keys.begin() + rowStart[j + 1];
    const int key = 3 * i + axis;
    const auto at = std::lower_bound(first, last, key);
    return at != last && *at == key ? static_cast<int>(at - keys.begin()) : -1;
  }
};

/// The triangles and centre vertices of the cells between layers k and k + 1.
struct Slab {
  /// Vertex codes, three per triangle: an edge vertex's index in the whole
  /// edge-vertex array, or a negative centre-vertex code.
  std::vector<std::int64_t> triangles;
  std::vector<Vector3d> centres;
};

bool crosses(float a, float b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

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
  // A task keeps the samples of two whole layers, so that running through
  // consecutive layers reads every grid value once, and their signs as bytes
  // (1 positive, 2 negative, 0 NaN or beyond the grid), so that runs of eight
  // points without a sign change along any of their edges are passed over
  // with a few word operations.
  {
    tbb::task_group_context context;
    tbb::parallel_for(
        allLayers,
        [&](const tbb::blocked_range<int>& range) {
          const std::size_t rowLength = static_cast<std::size_t>(rx) + 1;
          const std::size_t signStride = rowLength + 16;
          const std::size_t rows = static_cast<std::size_t>(ry) + 2;
          std::vector<float> here(rowLength * rows, nan);  // the row beyond the grid stays NaN
          std::vector<float> above(here.size(), nan);
          std::vector<std::uint8_t> hereSigns(signStride * rows, 0);
          std::vector<std::uint8_t> aboveSigns(hereSigns.size(), 0);
          const auto signOf = [](float v) { return static_cast<std::uint8_t>((v > 0) | ((v < 0) << 1)); };
          // The narrow band gives its signs from the status bytes and its few
          // stored values; its samples are read only where a sign changes.
          std::uint8_t farSign[4] = {0, 0, 0, 0};
          if (band != nullptr) {
            farSign[DistanceFieldNarrowBand::STORED] = farSign[DistanceFieldNarrowBand::FAR_OUTSIDE] =
                signOf(offLevel(FLT_MAX - level));
            farSign[DistanceFieldNarrowBand::FAR_INSIDE] = signOf(offLevel(-FLT_MAX - level));
          }
          const auto fetchLayer = [&](int k, std::vector<float>& samples, std::vector<std::uint8_t>& signs) {
            for (int j = 0; j <= ry; ++j) {
              float* row = samples.data() + j * rowLength;
              std::uint8_t* sign = signs.data() + j * signStride;
              if (k > rz) {
                std::fill(row, row + rowLength, nan);
                std::fill(sign, sign + rowLength, std::uint8_t{0});
              } else if (band != nullptr) {
                const std::uint8_t* status = band->statusRow(j, k);
                const std::uint8_t outside = farSign[DistanceFieldNarrowBand::FAR_OUTSIDE];
                const std::uint8_t inside = farSign[DistanceFieldNarrowBand::FAR_INSIDE];
                for (int i = 0; i <= rx; ++i) sign[i] = status[i] == DistanceFieldNarrowBand::FAR_INSIDE ? inside : outside;
                band->forStoredInRow(j, k, [&](int i, float v) { sign[i] = signOf(offLevel(v - level)); });
              } else {
                for (int i = 0; i <= rx; ++i) row[i] = offLevel(field_.gridValue(i, j, k) - level);
                for (int i = 0; i <= rx; ++i) sign[i] = signOf(row[i]);
              }
            }
          };
          // The sample of a grid point next to (i, j) of the current layers.
          const auto word = [](const std::uint8_t* bytes) {
            std::uint64_t w;
            std::memcpy(&w, bytes, sizeof(w));
            return w;
          };
          const auto changes = [](std::uint64_t a, std::uint64_t b) {
            const std::uint64_t both = a | b;
            return both & (both >> 1);
          };
          constexpr std::uint64_t lowBits = 0x0101010101010101ull;
          fetchLayer(range.begin(), here, hereSigns);
          for (int k = range.begin(); k != range.end(); ++k) {
            fetchLayer(k + 1, above, aboveSigns);
            Layer& layer = layers[k];
            for (int j = 0; j <= ry; ++j) {
              const float* row = &here[j * rowLength];
              const float* nextRow = &here[(j + 1) * rowLength];
              const float* upRow = &above[j * rowLength];
              const std::uint8_t* sign = &hereSigns[j * signStride];
              const std::uint8_t* nextSign = &hereSigns[(j + 1) * signStride];
              const std::uint8_t* upSign = &aboveSigns[j * signStride];
              layer.rowStart[j] = static_cast<int>(layer.vertices.size());
              for (int first = 0; first <= rx; first += 8) {
                const std::uint64_t a = word(sign + first);
                if (((changes(a, word(sign + first + 1)) | changes(a, word(nextSign + first)) |
                      changes(a, word(upSign + first))) &
                     lowBits) == 0) {
                  continue;
                }
                const int last = std::min(first + 7, rx);
                for (int i = first; i <= last; ++i) {
                  float e;
                  float along[3];
                  if (band != nullptr) {
                    e = cornerSample(i, j, k);
                    along[0] = cornerSample(i + 1, j, k);
                    along[1] = cornerSample(i, j + 1, k);
                    along[2] = cornerSample(i, j, k + 1);
                  } else {
                    e = row[i];
                    along[0] = i < rx ? row[i + 1] : nan;
                    along[1] = nextRow[i];
                    along[2] = upRow[i];
                  }
                  for (int axis = 0; axis < 3; ++axis) {
                    const float other = along[axis];
                    if (!crosses(e, other)) continue;
                    Vector3d q = field_.gridPosition(i, j, k);
                    q[axis] += e * h[axis] / static_cast<float>(e - other);
                    layer.keys.push_back(3 * i + axis);
                    layer.vertices.push_back(q);
                  }
                }
              }
            }
            layer.rowStart[ry + 1] = static_cast<int>(layer.vertices.size());
            std::swap(here, above);
            std::swap(hereSigns, aboveSigns);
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
          std::vector<int> cells;
          // The vertex of edge (i, axis) of the four rows around the cells of
          // row j: [low/high layer][row j/j + 1][3 i + axis], -1 where none.
          const std::size_t rowKeys = 3 * (static_cast<std::size_t>(rx) + 1);
          std::vector<int> rowIndex(4 * rowKeys, -1);
          const auto indexRows = [&](const Layer& low, const Layer& high, int j, bool set) {
            const Layer* layer[2] = {&low, &high};
            for (int side = 0; side < 4; ++side) {
              const Layer& l = *layer[side / 2];
              int* index = &rowIndex[side * rowKeys];
              const int row = j + side % 2;
              for (int n = l.rowStart[row]; n < l.rowStart[row + 1]; ++n) index[l.keys[n]] = set ? n : -1;
            }
          };
          for (int k = range.begin(); k != range.end(); ++k) {
            if (k >= rz) continue;  // the top slab sees NaN samples only
            Slab& slab = slabs[k];
            const Layer& low = layers[k];
            const Layer& high = layers[k + 1];
            for (int j = 0; j < ry; ++j) {
              if (j > 0) indexRows(low, high, j - 1, false);
              indexRows(low, high, j, true);
              cells.clear();
              const auto collect = [&](const Layer& layer, int row, bool x, bool y, bool z) {
                for (int n = layer.rowStart[row]; n < layer.rowStart[row + 1]; ++n) {
                  const int i = layer.keys[n] / 3;
                  const int axis = layer.keys[n] % 3;
                  if (axis == 0 && x) cells.push_back(i);
                  if ((axis == 1 && y) || (axis == 2 && z)) {
                    cells.push_back(i - 1);
                    cells.push_back(i);
                  }
                }
              };
              collect(low, j, true, true, true);
              collect(low, j + 1, true, false, true);
              collect(high, j, true, true, false);
              collect(high, j + 1, true, false, false);
              std::sort(cells.begin(), cells.end());
              cells.erase(std::unique(cells.begin(), cells.end()), cells.end());

              for (const int i : cells) {
                if (i < 0 || i >= rx) continue;
                float s[8];
                bool undefined = false;
                int caseIndex = 0;
                for (int c = 0; c < 8; ++c) {
                  const int* o = T::cornerOffsets[c];
                  s[c] = cornerSample(i + o[0], j + o[1], k + o[2]);
                  undefined = undefined || std::isnan(s[c]);
                  if (s[c] > 0) caseIndex |= 1 << c;
                }
                if (undefined) continue;
                const int caseClass = tables.caseClass[caseIndex];
                if (caseClass == 0) continue;

                const std::vector<std::int8_t>& codes = tables.faceTests[caseIndex];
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
                if (tables.interiorTest[caseIndex] != 0 && interiorTest(s, tables.interiorTest[caseIndex])) {
                  ambiguity |= 1 << codes.size();
                }
                const int subcase = tables.subcase[caseClass][ambiguity];
                if (subcase < 0) {
                  corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
                      << "Internal error in computing marching cubes, ambiguityNumber is: " << subcase;
                  continue;
                }

                std::int64_t vertex[13];
                Vector3d sum = Vector3d::Zero();
                int found = 0;
                for (int e = 0; e < 12; ++e) {
                  const int axis = T::edgeAxisAndStart[e][0];
                  const int* o = T::cornerOffsets[T::edgeAxisAndStart[e][1]];
                  const Layer& layer = o[2] ? high : low;
                  const int n = rowIndex[(2 * o[2] + o[1]) * rowKeys + 3 * static_cast<std::size_t>(i + o[0]) + axis];
                  vertex[e] = n < 0 ? -1 : layerOffset[k + o[2]] + n;
                  if (n >= 0) {
                    sum += layer.vertices[n];
                    ++found;
                  }
                }
                const T::TriangleList& list = tables.triangles[caseIndex][subcase];
                vertex[12] = -1;
                if (list.usesCentre) {
                  vertex[12] = centreVertexCode(rz, static_cast<std::int64_t>(slab.centres.size()), k);
                  slab.centres.push_back(sum / found);
                }
                for (const auto& triangle : list.triangles) {
                  const std::int64_t a = vertex[triangle[0]];
                  const std::int64_t b = vertex[triangle[1]];
                  const std::int64_t c = vertex[triangle[2]];
                  if (a == -1 || b == -1 || c == -1) continue;
                  slab.triangles.insert(slab.triangles.end(), {a, b, c});
                }
              }
            }
            if (ry > 0) indexRows(low, high, ry - 1, false);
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
  std::vector<double> positions(3 * static_cast<std::size_t>(numVertices));
  std::vector<int> triangles(3 * static_cast<std::size_t>(numTriangles));
  tbb::parallel_for(allLayers, [&](const tbb::blocked_range<int>& range) {
    for (int k = range.begin(); k != range.end(); ++k) {
      for (std::size_t n = 0; n < layers[k].vertices.size(); ++n) {
        const Vector3d& p = layers[k].vertices[n];
        std::copy(p.data(), p.data() + 3, &positions[3 * (layerOffset[k] + static_cast<std::int64_t>(n))]);
      }
      for (std::size_t n = 0; n < slabs[k].centres.size(); ++n) {
        const Vector3d& p = slabs[k].centres[n];
        std::copy(p.data(), p.data() + 3, &positions[3 * (centreOffset[k] + static_cast<std::int64_t>(n))]);
      }
      const std::vector<std::int64_t>& codes = slabs[k].triangles;
      for (std::size_t n = 0; n < codes.size(); ++n) {
        std::int64_t index = codes[n];
        if (index < 0) {
          int slab;
          std::int64_t position;
          decodeCentreVertex(rz, index, slab, position);
          index = centreOffset[slab] + position;
        }
        triangles[static_cast<std::size_t>(triangleOffset[k]) + n] = static_cast<int>(index);
      }
    }
  });

  // The mesh: every vertex counts for the box, as it would in the array
  // constructor; the unused ones (edges of the top layer and far border)
  // then go, the others keeping their order. The faces are built in parallel.
  auto mesh = std::make_unique<ObjMesh>(numVertices, positions.data(), 0, nullptr);
  std::vector<int> newIndex(static_cast<std::size_t>(numVertices), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangles.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t n = range.begin(); n != range.end(); ++n) {
                        // Several writers store the same 1: a relaxed atomic store.
                        __atomic_store_n(&newIndex[static_cast<std::size_t>(triangles[n])], 1, __ATOMIC_RELAXED);
                      }
                    });
  int kept = 0;
  for (int v = 0; v < numVertices; ++v) {
    if (newIndex[v] == 0) {
      newIndex[v] = -1;
      continue;
    }
    newIndex[v] = kept;
    mesh->vertexPositions[kept++] = mesh->vertexPositions[v];
  }
  mesh->vertexPositions.resize(static_cast<std::size_t>(kept));

  constexpr int facesPerChunk = 1 << 14;
  std::vector<std::vector<ObjMesh::Face>> chunks((static_cast<std::size_t>(numTriangles) + facesPerChunk - 1) / facesPerChunk);
  tbb::parallel_for(std::size_t{0}, chunks.size(), [&](std::size_t c) {
    const int first = static_cast<int>(c) * facesPerChunk;
    const int last = std::min(numTriangles, first + facesPerChunk);
    chunks[c].resize(static_cast<std::size_t>(last - first));
    for (int t = first; t < last; ++t) {
      ObjMesh::Face& face = chunks[c][static_cast<std::size_t>(t - first)];
      for (int corner = 0; corner < 3; ++corner) {
        face.addVertex(ObjMesh::Vertex(newIndex[static_cast<std::size_t>(triangles[3 * static_cast<std::size_t>(t) + corner])]));
      }
    }
  });
  std::vector<ObjMesh::Face>& faces = mesh->groups[0].faces;
  faces.reserve(static_cast<std::size_t>(numTriangles));
  for (auto& chunk : chunks) std::move(chunk.begin(), chunk.end(), std::back_inserter(faces));
  return mesh;
}
