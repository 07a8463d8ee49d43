// The band of a narrow-band distance field computed from a triangle mesh: seed
// grid points at the corners of the cells that the triangles overlap, then a
// front that computes exact point-to-triangle distances through a triangle
// octree, point by point, until the distances exceed the band width.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

double squaredDistanceToBox(const Vector3d& p, const BoundingBox& box) {
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double below = box.bmin[axis] - p[axis];
    const double above = p[axis] - box.bmax[axis];
    if (below > 0.0) sum += below * below;
    if (above > 0.0) sum += above * above;
  }
  return sum;
}

/// The nearest triangle to p among those of the leaves that meet the sphere
/// (p, r), below `bound`, without visiting every such leaf: a nearest-first
/// search for the smallest squared distance, then a search in collection
/// order (leaves depth first in child order, then leaf order) for the first
/// triangle that attains it among the leaves within that distance. The
/// distance is that of a scan of all the leaves; of two different triangles
/// at exactly the same distance the scan could pick the other one.
template <class Triangle>
class NearestTriangle {
public:
  NearestTriangle(const Vector3d& point, double radius) : p(point), sphere(point, radius) {}

  /// False when no leaf with triangles meets the sphere. A `hint` (any
  /// triangle of the tree, may be null) nearer than the radius starts the
  /// search with its distance.
  bool find(const Octree<Triangle>& root, double bound, const Triangle* hint) {
    touched = false;
    best = bound;
    if (hint != nullptr) {
      int f;
      const double d2 = hint->squaredDistanceToPoint(p, f);
      // Nearer than the radius, the hint lies in a leaf that meets the sphere.
      if (d2 < sphere.radius * sphere.radius && d2 < best) {
        touched = true;
        best = d2;
      }
    }
    smallest(root);
    if (!touched || best >= bound) return touched;
    const double target = best;
    found = nullptr;
    first(root, target);
    return true;
  }

  bool touched = false;
  double best = 0.0;
  const Triangle* found = nullptr;
  int feature = 0;

private:
  void smallest(const Octree<Triangle>& node) {
    if (!sphere.intersectsBox(node.getBoundingBox()) || squaredDistanceToBox(p, node.getBoundingBox()) >= best) {
      return;
    }
    if (!node.getTriangles().empty()) {
      touched = true;
      for (const Triangle& triangle : node.getTriangles()) {
        int f;
        const double d2 = triangle.squaredDistanceToPoint(p, f);
        if (d2 < best) best = d2;
      }
      return;
    }
    // Nearer children first: only the smallest value matters here.
    std::array<std::pair<double, const Octree<Triangle>*>, 8> children;
    int count = 0;
    for (int c = 0; c < 8; ++c) {
      if (const Octree<Triangle>* child = node.getChild(c)) {
        children[count++] = {squaredDistanceToBox(p, child->getBoundingBox()), child};
      }
    }
    for (int c = 1; c < count; ++c) {  // insertion sort of at most eight
      for (int d = c; d > 0 && children[d].first < children[d - 1].first; --d) std::swap(children[d], children[d - 1]);
    }
    for (int c = 0; c < count; ++c) smallest(*children[c].second);
  }

  bool first(const Octree<Triangle>& node, double target) {
    if (!sphere.intersectsBox(node.getBoundingBox()) || squaredDistanceToBox(p, node.getBoundingBox()) > target) {
      return false;
    }
    if (!node.getTriangles().empty()) {
      for (const Triangle& triangle : node.getTriangles()) {
        int f;
        if (triangle.squaredDistanceToPoint(p, f) == target) {
          found = &triangle;
          feature = f;
          return true;
        }
      }
      return false;
    }
    for (int c = 0; c < 8; ++c) {
      const Octree<Triangle>* child = node.getChild(c);
      if (child && first(*child, target)) return true;
    }
    return false;
  }

  Vector3d p;
  Sphere sphere;
};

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

  // The faces in order; the triangles are walked in parallel, in blocks
  // whose seed lists are joined in face order.
  std::vector<const ObjMesh::Face*> faces;
  for (const ObjMesh::Group& group : mesh.groups) {
    for (const ObjMesh::Face& face : group.faces) {
      if (face.getNumVertices() >= 3) faces.push_back(&face);
    }
  }
  constexpr std::size_t blockSize = 256;
  std::vector<std::vector<std::int64_t>> blockSeeds((faces.size() + blockSize - 1) / blockSize);

  tbb::parallel_for(std::size_t{0}, blockSeeds.size(), [&](std::size_t block) {
    std::vector<std::int64_t>& seeds = blockSeeds[block];
    std::unordered_set<std::int64_t> visited;
    std::vector<std::array<int, 3>> stack;
    const std::size_t last = std::min(faces.size(), (block + 1) * blockSize);
    for (std::size_t n = block * blockSize; n < last; ++n) {
      const ObjMesh::Face& face = *faces[n];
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
              seeds.push_back(linearIndex(i, j, k));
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
  });
  std::size_t total = 0;
  for (const auto& seeds : blockSeeds) total += seeds.size();
  surfacePoints.reserve(total);
  for (const auto& seeds : blockSeeds) surfacePoints.insert(surfacePoints.end(), seeds.begin(), seeds.end());
}

template <class Triangle>
int DistanceFieldNarrowBand::fill(const ObjMeshOctree<Triangle>& octree, double bandWidth, int zLow, int zHigh,
                                  bool progress, FillMode mode) {
  using Key = GridPointHashMap::Key;
  const std::int64_t rowSize = resolutionX + 1;
  const std::int64_t layerSize = rowSize * (resolutionY + 1);
  std::vector<Key> wave;
  for (const std::int64_t h : surfacePoints) {
    const std::int64_t k = h / layerSize;
    if (k < zLow || k > zHigh) continue;
    wave.push_back(GridPointHashMap::pack(static_cast<int>(h % rowSize),
                                          static_cast<int>((h / rowSize) % (resolutionY + 1)), static_cast<int>(k)));
  }

  const Octree<Triangle>& root = *octree.getOctree();
  const bool emptyTree = octreeIsEmpty(root);
  const double diagonal = boxSize.norm();
  const std::int64_t progressStep = std::int64_t{resolutionX} * resolutionY;
  std::int64_t processed = 0;
  // The closest triangle of every point computed so far: the search at a
  // neighbour starts from it.
  BasicGridPointHashMap<const Triangle*> closestOf;

  struct Result {
    float d;
    double radius;
    const Triangle* closest;
  };
  std::vector<Result> results;
  std::vector<Key> next;

  // Waves: the seeds, then every point next to a point of the previous wave
  // that lies within the band and has no value yet. The points of a wave
  // are computed in parallel from the values of the earlier waves.
  while (!wave.empty()) {
    std::sort(wave.begin(), wave.end());
    wave.erase(std::unique(wave.begin(), wave.end()), wave.end());
    results.assign(wave.size(), Result{0.0f, 0.0, nullptr});

    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, wave.size(), 64), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t n = range.begin(); n != range.end(); ++n) {
        const int i = GridPointHashMap::unpackI(wave[n]);
        const int j = GridPointHashMap::unpackJ(wave[n]);
        const int k = GridPointHashMap::unpackK(wave[n]);
        // The nearest computed neighbour bounds the distance: the search
        // radius is its distance plus 1.01 grid spacings along its axis.
        const int neighbour[6][3] = {{i + 1, j, k}, {i - 1, j, k}, {i, j + 1, k},
                                     {i, j - 1, k}, {i, j, k + 1}, {i, j, k - 1}};
        double r = diagonal;
        int nearest = -1;
        for (int m = 0; m < 6; ++m) {
          const int a = std::clamp(neighbour[m][0], 0, resolutionX);
          const int b = std::clamp(neighbour[m][1], 0, resolutionY);
          const int c = std::clamp(neighbour[m][2], 0, resolutionZ);
          const float value = gridValue(a, b, c);
          if (value != FLT_MAX && std::fabs(value) < r) {
            r = std::fabs(value);
            nearest = m;
          }
        }
        const Triangle* hint = nullptr;
        if (nearest >= 0) {
          r += 1.01 * gridSpacing[nearest / 2];
          const int* q = neighbour[nearest];
          if (const Triangle* const* known = closestOf.find(GridPointHashMap::pack(
                  std::clamp(q[0], 0, resolutionX), std::clamp(q[1], 0, resolutionY), std::clamp(q[2], 0, resolutionZ)))) {
            hint = *known;
          }
        }

        const Vector3d p = gridPosition(i, j, k);
        NearestTriangle<Triangle> search(p, r);
        bool touched = !emptyTree && search.find(root, 1.25 * r * r, hint);
        while (!touched && !emptyTree && std::isfinite(r)) {
          BAND_STREAM(corelog::Verbosity_WARNING) << "Warning: range query didn't find any triangles. Radius = " << r
                                                  << " . Increasing radius by a factor of 2 and re-trying.";
          r *= 2.0;
          search = NearestTriangle<Triangle>(p, r);
          touched = search.find(root, 1.25 * r * r, nullptr);
        }
        Result& result = results[n];
        result.radius = r;
        result.closest = touched ? search.found : nullptr;
        if (result.closest == nullptr) continue;
        float d = static_cast<float>(std::sqrt(search.best));
        if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
          const int f = search.feature;
          if (mode != FillMode::Unsigned && (p - result.closest->featurePoints[f]).dot(result.closest->pseudoNormals[f]) < 0.0) {
            d = -d;
          }
        }
        result.d = d;
      }
    });

    next.clear();
    for (std::size_t n = 0; n < wave.size(); ++n) {
      const Result& result = results[n];
      if (result.closest == nullptr) {
        BAND_STREAM(corelog::Verbosity_ERROR) << "Internal error: did not find any triangle within the guaranteed radius:"
                                              << result.radius;
        return 3;
      }
      const int i = GridPointHashMap::unpackI(wave[n]);
      const int j = GridPointHashMap::unpackJ(wave[n]);
      const int k = GridPointHashMap::unpackK(wave[n]);
      store(i, j, k, result.d);
      pointStatus[linearIndex(i, j, k)] = STORED;
      closestOf.assign(wave[n], result.closest);
      if (++processed == progressStep) {
        processed = 0;
        if (progress) {
          corelog::log(detail, __FILE__, __LINE__, "*");
          std::fflush(stdout);
        }
      }
    }
    for (std::size_t n = 0; n < wave.size(); ++n) {
      const float d = results[n].d;
      if (!(bandWidth > std::fabs(d)) || (mode == FillMode::Interior && d > 0.0f)) continue;
      const int i = GridPointHashMap::unpackI(wave[n]);
      const int j = GridPointHashMap::unpackJ(wave[n]);
      const int k = GridPointHashMap::unpackK(wave[n]);
      const int neighbour[6][3] = {{i + 1, j, k}, {i - 1, j, k}, {i, j + 1, k},
                                   {i, j - 1, k}, {i, j, k + 1}, {i, j, k - 1}};
      for (const auto& q : neighbour) {
        if (q[0] < 0 || q[0] > resolutionX || q[1] < 0 || q[1] > resolutionY || q[2] < zLow || q[2] > zHigh) continue;
        if (std::fabs(gridValue(q[0], q[1], q[2])) != FLT_MAX) continue;
        next.push_back(GridPointHashMap::pack(q[0], q[1], q[2]));
      }
    }
    wave.swap(next);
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
