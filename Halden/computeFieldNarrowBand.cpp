// The band of a narrow-band distance field computed from a triangle mesh: seed
// grid points at the corners of the cells that the triangles overlap, then a
// front that computes exact point-to-triangle distances through a triangle
// octree, point by point, until the distances exceed the band width.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <type_traits>
#include <unordered_set>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/objMesh.h"
#include "Halden/objMeshOrientable.h"

using Eigen::Vector3d;

namespace {

#define BAND_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

constexpr int detail = corelog::Verbosity_DETAIL;

template <class Triangle>
bool octreeIsEmpty(const Octree<Triangle>& node) {
  if (!node.getTriangles().empty()) return false;
  for (int c = 0; c < 8; ++c) {
    if (node.getChild(c) != nullptr && !octreeIsEmpty(*node.getChild(c))) return false;
  }
  return true;
}

/// Truncation toward zero of a cell coordinate, kept within +-2^30 (NaN goes low).
int truncatedCell(double t) {
  constexpr double limit = 1 << 30;
  if (std::isnan(t) || t <= -limit) return -(1 << 30);
  if (t >= limit) return 1 << 30;
  return static_cast<int>(t);
}

}  // namespace

void DistanceFieldNarrowBand::findSurfaceGridPoints(const ObjMesh& mesh) {
  surfacePoints.clear();
  const int resolution[3] = {resolutionX, resolutionY, resolutionZ};
  // Cells -1 to resolution + 1 can reach the grid; a visited cell's key
  // shifts its indices by one to keep them non-negative.
  const std::int64_t keyStride = std::int64_t{GridPointHashMap::maxIndex} + 4;
  const auto cellKey = [&](const std::array<int, 3>& c) {
    return (c[0] + 1) + keyStride * ((c[1] + 1) + keyStride * (c[2] + 1));
  };
  std::unordered_set<std::int64_t> visited;
  std::vector<std::array<int, 3>> stack;

  for (const ObjMesh::Group& group : mesh.groups) {
    for (const ObjMesh::Face& face : group.faces) {
      if (face.getNumVertices() < 3) continue;
      const Vector3d& p0 = mesh.vertexPositions[face.vertices[0].positionIndex];
      const Vector3d& p1 = mesh.vertexPositions[face.vertices[1].positionIndex];
      const Vector3d& p2 = mesh.vertexPositions[face.vertices[2].positionIndex];
      const Vector3d centroid = (p0 + p1 + p2) * (1.0 / 3.0);
      std::array<int, 3> start;
      bool reachable = true;
      for (int axis = 0; axis < 3; ++axis) {
        start[axis] = truncatedCell((centroid[axis] - boxMin[axis]) / gridSpacing[axis]);
        reachable = reachable && start[axis] >= -1 && start[axis] <= resolution[axis] + 1;
      }
      // A start cell two or more cells off the grid has no grid corner and no
      // neighbour to visit.
      if (!reachable) continue;

      // A large visited set is dropped rather than cleared bucket by bucket.
      if (visited.bucket_count() > 4096) {
        visited = std::unordered_set<std::int64_t>();
      } else {
        visited.clear();
      }
      visited.insert(cellKey(start));
      stack.assign(1, start);
      while (!stack.empty()) {
        const std::array<int, 3> cell = stack.back();
        stack.pop_back();
        const Vector3d lower = gridPosition(cell[0], cell[1], cell[2]);
        const Vector3d upper = gridPosition(cell[0] + 1, cell[1] + 1, cell[2] + 1);
        if (!triangleBoxSeparatingAxisTest(0.5 * (lower + upper), 0.5 * (upper - lower), p0, p1, p2)) continue;
        for (int di = 0; di <= 1; ++di) {
          for (int dj = 0; dj <= 1; ++dj) {
            for (int dk = 0; dk <= 1; ++dk) {
              const int i = cell[0] + di;
              const int j = cell[1] + dj;
              const int k = cell[2] + dk;
              if (i < 0 || i > resolutionX || j < 0 || j > resolutionY || k < 0 || k > resolutionZ) continue;
              surfacePoints.push_back(linearIndex(i, j, k));
            }
          }
        }
        for (int ox = -1; ox <= 1; ++ox) {
          for (int oy = -1; oy <= 1; ++oy) {
            for (int oz = -1; oz <= 1; ++oz) {
              if (ox == 0 && oy == 0 && oz == 0) continue;
              const std::array<int, 3> next{cell[0] + ox, cell[1] + oy, cell[2] + oz};
              if (next[0] < 0 || next[0] > resolutionX || next[1] < 0 || next[1] > resolutionY || next[2] < 0 ||
                  next[2] > resolutionZ) {
                continue;
              }
              if (visited.insert(cellKey(next)).second) stack.push_back(next);
            }
          }
        }
      }
    }
  }
}

template <class Triangle>
int DistanceFieldNarrowBand::fill(const ObjMeshOctree<Triangle>& octree, double bandWidth, int zLow, int zHigh,
                                  bool progress, FillMode mode) {
  using Key = GridPointHashMap::Key;
  std::set<Key> pending;  // packed keys: lexicographic (i, j, k) order
  const std::int64_t rowSize = resolutionX + 1;
  const std::int64_t layerSize = rowSize * (resolutionY + 1);
  for (const std::int64_t h : surfacePoints) {
    const std::int64_t k = h / layerSize;
    if (k < zLow || k > zHigh) continue;
    pending.insert(GridPointHashMap::pack(static_cast<int>(h % rowSize), static_cast<int>((h / rowSize) % (resolutionY + 1)),
                                          static_cast<int>(k)));
  }

  const Octree<Triangle>& root = *octree.getOctree();
  const bool emptyTree = octreeIsEmpty(root);
  const double diagonal = boxSize.norm();
  const std::int64_t progressStep = std::int64_t{resolutionX} * resolutionY;
  std::int64_t processed = 0;
  std::vector<const Triangle*> candidates;

  while (!pending.empty()) {
    const Key key = *pending.begin();
    pending.erase(pending.begin());
    const int i = GridPointHashMap::unpackI(key);
    const int j = GridPointHashMap::unpackJ(key);
    const int k = GridPointHashMap::unpackK(key);

    // Neighbours +x, -x, +y, -y, +z, -z; a read past the border reads the point itself.
    const int neighbour[6][3] = {{i + 1, j, k}, {i - 1, j, k}, {i, j + 1, k},
                                 {i, j - 1, k}, {i, j, k + 1}, {i, j, k - 1}};
    float values[6];
    double r = diagonal;
    int nearestAxis = -1;
    for (int n = 0; n < 6; ++n) {
      values[n] = gridValue(std::clamp(neighbour[n][0], 0, resolutionX), std::clamp(neighbour[n][1], 0, resolutionY),
                            std::clamp(neighbour[n][2], 0, resolutionZ));
      if (values[n] != FLT_MAX && std::fabs(values[n]) < r) {
        r = std::fabs(values[n]);
        nearestAxis = n / 2;
      }
    }
    if (nearestAxis >= 0) r += 1.01 * gridSpacing[nearestAxis];

    const Vector3d p = gridPosition(i, j, k);
    candidates.clear();
    if (!emptyTree) root.collectTrianglesInSphere(Sphere(p, r), candidates);
    while (candidates.empty() && !emptyTree && std::isfinite(r)) {
      BAND_STREAM(corelog::Verbosity_WARNING) << "Warning: range query didn't find any triangles. Radius = " << r
                                              << " . Increasing radius by a factor of 2 and re-trying.";
      r *= 2.0;
      root.collectTrianglesInSphere(Sphere(p, r), candidates);
    }

    double best = 1.25 * r * r;
    const Triangle* closest = nullptr;
    int closestFeature = 0;
    for (const Triangle* triangle : candidates) {
      int feature;
      const double d2 = triangle->squaredDistanceToPoint(p, feature);
      if (d2 < best) {
        best = d2;
        closest = triangle;
        closestFeature = feature;
      }
    }
    if (closest == nullptr) {
      BAND_STREAM(corelog::Verbosity_ERROR) << "Internal error: did not find any triangle within the guaranteed radius:"
                                            << r;
      return 3;
    }

    float d = static_cast<float>(std::sqrt(best));
    if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
      if (mode != FillMode::Unsigned &&
          (p - closest->featurePoints[closestFeature]).dot(closest->pseudoNormals[closestFeature]) < 0.0) {
        d = -d;
      }
    }

    if (bandWidth > std::fabs(d) && (mode != FillMode::Interior || d <= 0.0f)) {
      for (int n = 0; n < 6; ++n) {
        if (std::fabs(values[n]) != FLT_MAX) continue;
        const int ni = neighbour[n][0];
        const int nj = neighbour[n][1];
        const int nk = neighbour[n][2];
        if (ni < 0 || ni > resolutionX || nj < 0 || nj > resolutionY || nk < zLow || nk > zHigh) continue;
        pending.insert(GridPointHashMap::pack(ni, nj, nk));
      }
    }

    store(i, j, k, d);
    pointStatus[linearIndex(i, j, k)] = STORED;

    if (++processed == progressStep) {
      processed = 0;
      if (progress) {
        corelog::log(detail, __FILE__, __LINE__, "*");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

int DistanceFieldNarrowBand::fillSignedBand(const ObjMeshOctree<PseudoNormalTriangle>& octree, double bandWidth,
                                            int zLow, int zHigh, bool progress) {
  return fill(octree, bandWidth, zLow, zHigh, progress, FillMode::Signed);
}

int DistanceFieldNarrowBand::fillUnsignedBand(const ObjMeshOctree<FramedTriangle>& octree, double bandWidth,
                                              int zLow, int zHigh, bool progress) {
  return fill(octree, bandWidth, zLow, zHigh, progress, FillMode::Unsigned);
}

int DistanceFieldNarrowBand::fillInteriorBand(const ObjMeshOctree<PseudoNormalTriangle>& octree, double bandWidth,
                                              int zLow, int zHigh, bool progress) {
  return fill(octree, bandWidth, zLow, zHigh, progress, FillMode::Interior);
}

template <class Triangle>
int DistanceFieldNarrowBand::compute(const ObjMesh& mesh, int resX, int resY, int resZ, double bandWidth,
                                     int maxTriangles, int depth, FillMode mode) {
  const int largest = GridPointHashMap::maxIndex - 1;
  ORVANE_CHECK(resX >= 1 && resY >= 1 && resZ >= 1 && resX <= largest && resY <= largest && resZ <= largest,
               "DistanceFieldNarrowBand: invalid resolution {} x {} x {}", resX, resY, resZ);

  ObjMesh copy(mesh);
  maxTrianglesPerCell = maxTriangles;
  maxDepth = depth;
  resetGrid(resX, resY, resZ);
  retainValuesWithinGrid();

  if (mode != FillMode::Unsigned) {
    if (!copy.isTriangularMesh()) copy.triangulate();
    ObjMeshOrientable orientable(&copy, false);
    const int flips = orientable.buildHalfEdges(false);
    if (flips < 0) return -1;
    if (orientable.hasBoundary()) {
      const int error = corelog::Verbosity_ERROR;
      BAND_STREAM(error) << "Error: mesh has boundary. Signed distance field is ill-defined.";
      BAND_STREAM(error) << "  Num boundary edges: " << orientable.boundaryHalfEdges().size();
      const ObjMeshOrientable::HalfEdge& edge = orientable.halfEdges()[orientable.boundaryHalfEdges()[0]];
      BAND_STREAM(error) << "  A boundary edge: " << copy.vertexPositions[edge.startVertex] << " "
                         << copy.vertexPositions[edge.endVertex];
      return 1;
    }
    if (flips > 0) {
      corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__,
                   "Error: triangles in the input mesh are not oriented consistently.");
      return 2;
    }
  }

  corelog::log(detail, __FILE__, __LINE__, "Preparing to build the octree. Max triangle count per cell: %d . Max depth: %d .",
               maxTrianglesPerCell, maxDepth);
  std::fflush(stdout);
  const ObjMeshOctree<Triangle> octree(copy, maxTrianglesPerCell, maxDepth);

  if (automaticBox && !boxComputed) setAutomaticBoundingBox(copy, resX, resY, resZ);
  setGridParameters();

  corelog::log(detail, __FILE__, __LINE__, "Finding all the surface grid points...");
  findSurfaceGridPoints(mesh);

  corelog::log(detail, __FILE__, __LINE__, "Computing the distance field...");
  corelog::log(detail, __FILE__, __LINE__, "Corners of the bounding box are:");
  BAND_STREAM(detail) << "  " << boxMin;
  BAND_STREAM(detail) << "  " << boxMax;
  BAND_STREAM(detail) << "Grid sizes are: " << gridSpacing[0] << " " << gridSpacing[1] << " " << gridSpacing[2];

  int result = 0;
  if (mode == FillMode::Interior) {
    GridPointHashMap kept = std::move(bandValues);
    bandValues = GridPointHashMap();
    std::fill(hasValueBits.begin(), hasValueBits.end(), 0);
    if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
      result = fillInteriorBand(octree, bandWidth, 0, resolutionZ, true);
    }
    for (const auto& [key, value] : kept.sorted()) {
      const int i = GridPointHashMap::unpackI(key);
      const int j = GridPointHashMap::unpackJ(key);
      const int k = GridPointHashMap::unpackK(key);
      if (i > resolutionX || j > resolutionY || k > resolutionZ) continue;
      if (pointStatus[linearIndex(i, j, k)] != FAR_OUTSIDE) continue;
      store(i, j, k, value);
      pointStatus[linearIndex(i, j, k)] = STORED;
    }
  } else {
    bandValues.clear();
    std::fill(hasValueBits.begin(), hasValueBits.end(), 0);
    if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
      result = fillSignedBand(octree, bandWidth, 0, resolutionZ, true);
    } else {
      result = fillUnsignedBand(octree, bandWidth, 0, resolutionZ, true);
    }
  }
  classifyFarPoints();
  if (result != 0) return result;
  corelog::log(detail, __FILE__, __LINE__, mode == FillMode::Unsigned
                                               ? "\nUnsigned distance field successfully computed..."
                                               : "\nSigned distance field successfully computed...");
  return 0;
}

int DistanceFieldNarrowBand::computeUnsignedBand(const ObjMesh& mesh, int resX, int resY, int resZ, double bandWidth,
                                                 int maxTriangles, int depth) {
  return compute<FramedTriangle>(mesh, resX, resY, resZ, bandWidth, maxTriangles, depth, FillMode::Unsigned);
}

int DistanceFieldNarrowBand::computeSignedBand(const ObjMesh& mesh, int resX, int resY, int resZ, double bandWidth,
                                               int maxTriangles, int depth) {
  return compute<PseudoNormalTriangle>(mesh, resX, resY, resZ, bandWidth, maxTriangles, depth, FillMode::Signed);
}

int DistanceFieldNarrowBand::recomputeInteriorBand(const ObjMesh& mesh, int resX, int resY, int resZ,
                                                   double bandWidth, int maxTriangles, int depth) {
  return compute<PseudoNormalTriangle>(mesh, resX, resY, resZ, bandWidth, maxTriangles, depth, FillMode::Interior);
}
