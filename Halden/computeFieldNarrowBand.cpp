// The band of a narrow-band distance field computed from a triangle mesh: seed
// grid points at the corners of the cells that the triangles overlap, then a
// front that computes exact point-to-triangle distances through a triangle
// octree, point by point, until the distances exceed the band width.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/objMesh.h"
#include "Halden/objMeshOrientable.h"
#include "Halden/parallelLoops.h"

using Eigen::Vector3d;

namespace {

#define BAND_STREAM(verbosity) corelog::StreamLogger((verbosity), __FILE__, __LINE__)

constexpr int detail = corelog::Verbosity_DETAIL;

/// Rasterised fills work on blocks of this many grid points per axis.
constexpr int rasterBlock = 8;
/// Bands whose reach exceeds this many grid spacings grow by octree searches:
/// the work of rasterising grows with the cube of the reach.
constexpr double rasterCells = 6.0;
/// Lower bounds are shrunk by this factor before they rule a triangle out.
constexpr double boundShrink = 1.0 - 1e-9;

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

/// True when every directed edge of the faces occurs exactly once and so does
/// its reverse: the surface is closed, edge-manifold and consistently
/// oriented, which is what the half-edge build would find without flipping a
/// face. False sends the mesh to that build for its verdict and messages.
bool closedAndOriented(const ObjMesh& mesh) {
  mesh.validateIndices();
  std::vector<const ObjMesh::Face*> faces;
  std::vector<std::size_t> firstEdge{0};
  for (const ObjMesh::Group& group : mesh.groups) {
    for (const ObjMesh::Face& face : group.faces) {
      if (face.vertices.size() < 3) return false;
      faces.push_back(&face);
      firstEdge.push_back(firstEdge.back() + face.vertices.size());
    }
  }
  // Each directed edge as its larger vertex and its direction, listed under
  // its smaller vertex: an edge and its reverse then sort next to each other
  // in that vertex's list. Counted and listed by parallel threads.
  const std::size_t numVertices = mesh.vertexPositions.size();
  std::vector<std::size_t> start(numVertices + 1, 0);
  std::atomic<bool> loop{false};
  const tbb::blocked_range<std::size_t> allFaces(0, faces.size(), 4096);
  const auto forEdges = [&](const tbb::blocked_range<std::size_t>& range, auto&& f) {
    for (std::size_t f0 = range.begin(); f0 != range.end(); ++f0) {
      const auto& corners = faces[f0]->vertices;
      const std::size_t n = corners.size();
      for (std::size_t c = 0; c < n; ++c) {
        const auto a = static_cast<std::uint32_t>(corners[c].positionIndex);
        const auto b = static_cast<std::uint32_t>(corners[(c + 1) % n].positionIndex);
        f(std::min(a, b), (std::uint64_t{std::max(a, b)} << 1) | (a > b ? 1u : 0u), a == b);
      }
    }
  };
  tbb::parallel_for(allFaces, [&](const tbb::blocked_range<std::size_t>& range) {
    forEdges(range, [&](std::uint32_t low, std::uint64_t, bool same) {
      if (same) loop = true;
      __atomic_fetch_add(&start[low + 1], std::size_t{1}, __ATOMIC_RELAXED);
    });
  });
  if (loop || firstEdge.back() % 2 != 0) return false;
  for (std::size_t v = 0; v < numVertices; ++v) start[v + 1] += start[v];
  std::vector<std::uint64_t> edges(firstEdge.back());
  {
    std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
    tbb::parallel_for(allFaces, [&](const tbb::blocked_range<std::size_t>& range) {
      forEdges(range, [&](std::uint32_t low, std::uint64_t entry, bool) {
        edges[__atomic_fetch_add(&cursor[low], std::size_t{1}, __ATOMIC_RELAXED)] = entry;
      });
    });
  }
  // Every directed edge once with its reverse: each sorted list is made of
  // pairs, each an edge one way and then the other.
  std::atomic<bool> unpaired{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numVertices, 4096), [&](const tbb::blocked_range<std::size_t>& range) {
    bool paired = true;
    for (std::size_t v = range.begin(); v != range.end() && paired; ++v) {
      const auto first = edges.begin() + static_cast<std::ptrdiff_t>(start[v]);
      const auto last = edges.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
      std::sort(first, last);
      paired = (last - first) % 2 == 0;
      for (auto e = first; e != last && paired; e += 2) paired = (*e & 1u) == 0 && e[1] == *e + 1;
    }
    if (!paired) unpaired = true;
  });
  return !unpaired;
}

/// The lanes of a row of eight grid points that a triangle may come nearer
/// to than their best squared distance so far, as bits: lane m when it lies
/// within the ball about the centroid (ballX[m] + ballYZ <= reach2) and its
/// lower bound, the larger of the squared box distance (partial + outX[m])
/// and the squared plane distance (n0 x[m] + planeYZ)^2, shrunk against
/// rounding, is below best[m]. Only lanes `first` to `last` are looked at:
/// the others lie outside the triangle's span (ballX infinite there).
inline unsigned rowCandidates(const double* x, const double* outX, const double* ballX, const double* best, double n0,
                              double planeYZ, double partial, double ballYZ, double reach2, double shrink, int first,
                              int last) {
  unsigned need = 0;
#if defined(__SSE2__)
  // The same operations two lanes at a time; max(plane^2, box) picks as std::max(box, plane^2) does.
  const __m128d vn0 = _mm_set1_pd(n0);
  const __m128d vPlaneYZ = _mm_set1_pd(planeYZ);
  const __m128d vPartial = _mm_set1_pd(partial);
  const __m128d vBallYZ = _mm_set1_pd(ballYZ);
  const __m128d vReach2 = _mm_set1_pd(reach2);
  const __m128d vShrink = _mm_set1_pd(shrink);
  for (int m = first & ~1; m <= last; m += 2) {
    const __m128d plane = _mm_add_pd(_mm_mul_pd(vn0, _mm_loadu_pd(x + m)), vPlaneYZ);
    const __m128d box = _mm_add_pd(vPartial, _mm_loadu_pd(outX + m));
    const __m128d bound = _mm_max_pd(_mm_mul_pd(plane, plane), box);
    const __m128d nearer = _mm_cmplt_pd(_mm_mul_pd(bound, vShrink), _mm_loadu_pd(best + m));
    const __m128d inBall = _mm_cmple_pd(_mm_add_pd(_mm_loadu_pd(ballX + m), vBallYZ), vReach2);
    need |= static_cast<unsigned>(_mm_movemask_pd(_mm_and_pd(nearer, inBall))) << m;
  }
#else
  for (int m = first; m <= last; ++m) {
    const double plane = n0 * x[m] + planeYZ;
    const double bound = std::max(partial + outX[m], plane * plane);
    need |= static_cast<unsigned>((ballX[m] + ballYZ <= reach2) & (bound * shrink < best[m])) << m;
  }
#endif
  return need;
}

/// Truncation toward zero of a cell coordinate, kept within +-2^30 (NaN goes low).
int truncatedCell(double t) {
  constexpr double limit = 1 << 30;
  if (std::isnan(t) || t <= -limit) return -(1 << 30);
  if (t >= limit) return 1 << 30;
  return static_cast<int>(t);
}

/// The lists joined in order into `all`, copied in parallel; the lists are
/// emptied.
template <class T>
void joinInParallel(std::vector<std::vector<T>>& parts, std::vector<T>& all) {
  std::vector<std::size_t> offset(parts.size() + 1, 0);
  for (std::size_t n = 0; n < parts.size(); ++n) offset[n + 1] = offset[n] + parts[n].size();
  Halden::reserveTouched(all, offset.back());
  all.resize(offset.back());
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t n) {
    std::copy(parts[n].begin(), parts[n].end(), all.begin() + static_cast<std::ptrdiff_t>(offset[n]));
    std::vector<T>().swap(parts[n]);
  });
}

}  // namespace

void DistanceFieldNarrowBand::findSurfaceGridPoints(const ObjMesh& mesh) {
  surfacePoints.clear();
  const int resolution[3] = {resolutionX, resolutionY, resolutionZ};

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
    // The walk visits only cells near the triangle's box (within a millionth
    // of a cell of it): the others cannot overlap it, so whether they are
    // visited changes nothing.
    std::vector<std::uint64_t> visited;
    std::vector<std::int64_t> stack;
    const auto marked = [&](std::int64_t bit) { return (visited[static_cast<std::size_t>(bit >> 6)] >> (bit & 63)) & 1u; };
    const auto mark = [&](std::int64_t bit) { visited[static_cast<std::size_t>(bit >> 6)] |= std::uint64_t{1} << (bit & 63); };
    const std::size_t last = std::min(faces.size(), (block + 1) * blockSize);
    for (std::size_t n = block * blockSize; n < last; ++n) {
      const ObjMesh::Face& face = *faces[n];
      const Vector3d& p0 = mesh.vertexPositions[face.vertices[0].positionIndex];
      const Vector3d& p1 = mesh.vertexPositions[face.vertices[1].positionIndex];
      const Vector3d& p2 = mesh.vertexPositions[face.vertices[2].positionIndex];
      const Vector3d centroid = (p0 + p1 + p2) * (1.0 / 3.0);
      const Vector3d triangleLower = p0.cwiseMin(p1).cwiseMin(p2);
      const Vector3d triangleUpper = p0.cwiseMax(p1).cwiseMax(p2);
      const double margin = 1e-6 * gridSpacing.minCoeff();
      std::array<int, 3> start;
      std::array<int, 3> nearLow;
      std::array<int, 3> nearHigh;
      bool reachable = true;
      for (int axis = 0; axis < 3; ++axis) {
        start[axis] = truncatedCell((centroid[axis] - boxMin[axis]) / gridSpacing[axis]);
        reachable = reachable && start[axis] >= -1 && start[axis] <= resolution[axis] + 1;
        // Cells of the triangle's box, three more on each side, within one
        // cell of the grid: every cell the walk can reach. Of those, the
        // near ones along this axis.
        const double lower = std::min({p0[axis], p1[axis], p2[axis]});
        const double upper = std::max({p0[axis], p1[axis], p2[axis]});
        const int from = std::max(truncatedCell((lower - boxMin[axis]) / gridSpacing[axis]) - 3, -1);
        const int to = std::min(truncatedCell((upper - boxMin[axis]) / gridSpacing[axis]) + 3, resolution[axis] + 1);
        nearLow[axis] = to + 1;
        nearHigh[axis] = from - 1;
        for (int c = from; c <= to; ++c) {
          const double cellLower = boxMin[axis] + c * gridSpacing[axis];
          const double cellUpper = boxMin[axis] + (c + 1) * gridSpacing[axis];
          if (cellLower - triangleUpper[axis] > margin || triangleLower[axis] - cellUpper > margin) continue;
          nearLow[axis] = std::min(nearLow[axis], c);
          nearHigh[axis] = std::max(nearHigh[axis], c);
        }
      }
      // A start cell two or more cells off the grid has no grid corner and no
      // neighbour to visit; one that is not near overlaps nothing.
      if (!reachable) continue;
      bool startIsNear = true;
      for (int axis = 0; axis < 3; ++axis) {
        startIsNear = startIsNear && start[axis] >= nearLow[axis] && start[axis] <= nearHigh[axis];
      }
      if (!startIsNear) continue;
      const auto overlaps = [&](int i, int j, int k) {
        const int cell[3] = {i, j, k};
        Vector3d center;
        Vector3d half;
        for (int axis = 0; axis < 3; ++axis) {
          const double lower = boxMin[axis] + cell[axis] * gridSpacing[axis];
          const double upper = boxMin[axis] + (cell[axis] + 1) * gridSpacing[axis];
          center[axis] = 0.5 * (lower + upper);
          half[axis] = 0.5 * (upper - lower);
        }
        return triangleBoxSeparatingAxisTest(center, half, p0, p1, p2);
      };
      if (!overlaps(start[0], start[1], start[2])) continue;

      // Window of bits: the cells that may be visited (near and on the grid)
      // with one more on each side, and the start cell.
      int windowLow[3];
      std::int64_t size[3];
      bool open[3][64];
      bool small = true;
      for (int axis = 0; axis < 3; ++axis) {
        const int openLow = std::max(nearLow[axis], 0);
        const int openHigh = std::min(nearHigh[axis], resolution[axis]);
        windowLow[axis] = std::min(openLow, start[axis]) - 1;
        size[axis] = std::max(openHigh, start[axis]) + 2 - windowLow[axis];
        small = small && size[axis] <= 64;
        for (int c = 0; c < std::min<std::int64_t>(size[axis], 64); ++c) {
          open[axis][c] = windowLow[axis] + c >= openLow && windowLow[axis] + c <= openHigh;
        }
      }
      const auto bitOf = [&](int i, int j, int k) {
        return (i - windowLow[0]) + size[0] * ((j - windowLow[1]) + size[1] * (k - windowLow[2]));
      };
      const auto isOpen = [&](int axis, std::int64_t c) {
        if (small) return open[axis][c];
        const std::int64_t cell = windowLow[axis] + c;
        return cell >= std::max(nearLow[axis], 0) && cell <= std::min(nearHigh[axis], resolution[axis]);
      };
      visited.assign(static_cast<std::size_t>((size[0] * size[1] * size[2] + 63) / 64), 0);
      for (std::int64_t c = 0; c < size[2]; ++c) {
        for (std::int64_t b = 0; b < size[1]; ++b) {
          const bool rowOpen = isOpen(2, c) && isOpen(1, b);
          for (std::int64_t a = 0; a < size[0]; ++a) {
            if (!rowOpen || !isOpen(0, a)) mark(a + size[0] * (b + size[1] * c));
          }
        }
      }
      std::int64_t neighbourOffset[26];
      int neighbourStep[26][3];
      int count = 0;
      for (int ox = -1; ox <= 1; ++ox) {
        for (int oy = -1; oy <= 1; ++oy) {
          for (int oz = -1; oz <= 1; ++oz) {
            if (ox == 0 && oy == 0 && oz == 0) continue;
            neighbourOffset[count] = ox + size[0] * (oy + size[1] * oz);
            neighbourStep[count][0] = ox;
            neighbourStep[count][1] = oy;
            neighbourStep[count][2] = oz;
            ++count;
          }
        }
      }
      // Depth first from the start cell through the overlapping cells; a
      // neighbour is tested when first met and pushed only when it overlaps,
      // which keeps the order in which overlapping cells are taken.
      mark(bitOf(start[0], start[1], start[2]));
      stack.assign(1, bitOf(start[0], start[1], start[2]));
      while (!stack.empty()) {
        const std::int64_t bit = stack.back();
        stack.pop_back();
        const int cell[3] = {static_cast<int>(bit % size[0]) + windowLow[0],
                             static_cast<int>((bit / size[0]) % size[1]) + windowLow[1],
                             static_cast<int>(bit / (size[0] * size[1])) + windowLow[2]};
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
        for (int m = 0; m < 26; ++m) {
          const std::int64_t next = bit + neighbourOffset[m];
          if (marked(next)) continue;
          mark(next);
          if (overlaps(cell[0] + neighbourStep[m][0], cell[1] + neighbourStep[m][1], cell[2] + neighbourStep[m][2])) {
            stack.push_back(next);
          }
        }
      }
    }
  });
  joinInParallel(blockSeeds, surfacePoints);
}

template <class Triangle>
int DistanceFieldNarrowBand::fill(const ObjMeshOctree<Triangle>& octree, double bandWidth, int zLow, int zHigh,
                                  bool progress, FillMode mode) {
  const double radius = rasterRadius(bandWidth);
  if (radius == 0.0) return searchFill(*octree.getOctree(), bandWidth, zLow, zHigh, progress, mode);
  // The tree's records, each once, in triangle order.
  std::vector<const Triangle*> triangles;
  std::vector<const Octree<Triangle>*> stack{octree.getOctree()};
  while (!stack.empty()) {
    const Octree<Triangle>* node = stack.back();
    stack.pop_back();
    for (const Triangle& triangle : node->getTriangles()) triangles.push_back(&triangle);
    for (int c = 0; c < 8; ++c) {
      if (node->getChild(c) != nullptr) stack.push_back(node->getChild(c));
    }
  }
  std::sort(triangles.begin(), triangles.end(),
            [](const Triangle* a, const Triangle* b) { return a->triangleIndex < b->triangleIndex; });
  triangles.erase(std::unique(triangles.begin(), triangles.end(),
                              [](const Triangle* a, const Triangle* b) { return a->triangleIndex == b->triangleIndex; }),
                  triangles.end());
  return rasterFill(triangles, radius, bandWidth, zLow, zHigh, progress, mode);
}

double DistanceFieldNarrowBand::rasterRadius(double bandWidth) const {
  const double largest = gridSpacing.maxCoeff();
  const double smallest = gridSpacing.minCoeff();
  // A seed is a corner of a cell that its triangle overlaps; a grown point
  // is one spacing from a point nearer than the band width.
  const double reach = std::max(bandWidth + largest, gridSpacing.norm());
  const double radius = 1.01 * reach + 1e-9 * boxSize.norm();
  if (!(smallest > 0.0) || !std::isfinite(radius) || radius > rasterCells * smallest) return 0.0;
  return radius;
}

template <class Triangle>
int DistanceFieldNarrowBand::rasterFill(const std::vector<const Triangle*>& triangles, double radius,
                                        double bandWidth, int zLow, int zHigh, bool progress, FillMode mode) {
  const int low[3] = {0, 0, std::max(zLow, 0)};
  const int high[3] = {resolutionX, resolutionY, std::min(zHigh, resolutionZ)};
  if (low[2] > high[2]) return 0;
  const int blocks[3] = {resolutionX / rasterBlock + 1, resolutionY / rasterBlock + 1, resolutionZ / rasterBlock + 1};
  const double radius2 = radius * radius;

  // The grid points within reach of each triangle: its box grown by the radius.
  struct Span {
    std::array<int, 3> lo{{1, 1, 1}};
    std::array<int, 3> hi{{0, 0, 0}};
  };
  const std::size_t count = triangles.size();
  std::vector<Span> spans(count);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1024), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const Triangle& triangle = *triangles[t];
      Span span;
      bool empty = false;
      for (int axis = 0; axis < 3; ++axis) {
        const double lower = std::min({triangle.p0[axis], triangle.p1[axis], triangle.p2[axis]}) - radius;
        const double upper = std::max({triangle.p0[axis], triangle.p1[axis], triangle.p2[axis]}) + radius;
        const double a = std::ceil((lower - boxMin[axis]) * invGridSpacing[axis]);
        const double b = std::floor((upper - boxMin[axis]) * invGridSpacing[axis]);
        if (!(a <= high[axis]) || !(b >= low[axis]) || !(a <= b)) {
          empty = true;
          break;
        }
        span.lo[axis] = a <= low[axis] ? low[axis] : static_cast<int>(a);
        span.hi[axis] = b >= high[axis] ? high[axis] : static_cast<int>(b);
      }
      if (!empty) spans[t] = span;
    }
  });

  // Each block of grid points lists the triangles that reach it, in triangle
  // order, so that of equal distances the first triangle wins whatever the
  // thread count.
  const std::size_t numBlocks = static_cast<std::size_t>(blocks[0]) * blocks[1] * blocks[2];
  const auto blockOf = [&](int bi, int bj, int bk) {
    return static_cast<std::size_t>(bi) + static_cast<std::size_t>(blocks[0]) * (bj + static_cast<std::size_t>(blocks[1]) * bk);
  };
  std::vector<std::uint32_t> listStart(numBlocks + 1, 0);
  const auto forBlocks = [&](const Span& span, auto&& f) {
    if (span.lo[0] > span.hi[0]) return;
    for (int bk = span.lo[2] / rasterBlock; bk <= span.hi[2] / rasterBlock; ++bk) {
      for (int bj = span.lo[1] / rasterBlock; bj <= span.hi[1] / rasterBlock; ++bj) {
        for (int bi = span.lo[0] / rasterBlock; bi <= span.hi[0] / rasterBlock; ++bi) f(blockOf(bi, bj, bk));
      }
    }
  };
  // Counted and filled by parallel threads, each list then sorted back into
  // triangle order.
  const tbb::blocked_range<std::size_t> allTriangles(0, count, 2048);
  tbb::parallel_for(allTriangles, [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      forBlocks(spans[t], [&](std::size_t b) { __atomic_fetch_add(&listStart[b + 1], 1u, __ATOMIC_RELAXED); });
    }
  });
  std::vector<int> slotOf(numBlocks, -1);
  std::vector<std::size_t> activeBlocks;
  for (std::size_t b = 0; b < numBlocks; ++b) {
    if (listStart[b + 1] > 0) {
      slotOf[b] = static_cast<int>(activeBlocks.size());
      activeBlocks.push_back(b);
    }
    listStart[b + 1] += listStart[b];
  }
  std::vector<std::uint32_t> lists(listStart[numBlocks]);
  {
    std::vector<std::uint32_t> cursor(listStart.begin(), listStart.end() - 1);
    tbb::parallel_for(allTriangles, [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t t = range.begin(); t != range.end(); ++t) {
        forBlocks(spans[t], [&](std::size_t b) {
          lists[__atomic_fetch_add(&cursor[b], 1u, __ATOMIC_RELAXED)] = static_cast<std::uint32_t>(t);
        });
      }
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, activeBlocks.size(), 64), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t slot = range.begin(); slot != range.end(); ++slot) {
        const std::size_t b = activeBlocks[slot];
        std::sort(lists.begin() + listStart[b], lists.begin() + listStart[b + 1]);
      }
    });
  }

  // The distances of every block, rasterised triangle by triangle. A point
  // keeps the nearest triangle within the radius; NaN where there is none.
  //
  // A first pass finds each point a near triangle cheaply: the point of the
  // block nearest each listed triangle's centroid, then sweeps that try each
  // point's earlier and later neighbours' triangles. Its squared distance U,
  // raised a little, starts the point's best in place of the radius. The
  // ordered pass then passes over far more triangles and ends as it would
  // from the radius: a starting best above the final minimum takes the same
  // updates below it, in the same order, and no others that matter. U is
  // taken only well inside the radius, where the triangle surely reaches the
  // point, so that the final minimum lies below the raised value.
  constexpr int blockPoints = rasterBlock * rasterBlock * rasterBlock;
  const double boundTrust = 0.999 * radius2;
  const double boundSlack = 1e-6 * gridSpacing.minCoeff() * gridSpacing.minCoeff();
  std::vector<float> values(activeBlocks.size() * blockPoints);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, activeBlocks.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
    std::array<double, blockPoints> best;
    std::array<int, blockPoints> winner;
    std::array<int, blockPoints> feature;
    for (std::size_t slot = range.begin(); slot != range.end(); ++slot) {
      const std::size_t b = activeBlocks[slot];
      const int origin[3] = {static_cast<int>(b % blocks[0]) * rasterBlock,
                             static_cast<int>((b / blocks[0]) % blocks[1]) * rasterBlock,
                             static_cast<int>(b / (static_cast<std::size_t>(blocks[0]) * blocks[1])) * rasterBlock};
      double coordinate[3][rasterBlock];
      for (int axis = 0; axis < 3; ++axis) {
        for (int m = 0; m < rasterBlock; ++m) coordinate[axis][m] = boxMin[axis] + (origin[axis] + m) * gridSpacing[axis];
      }
      // The first pass: U in best, its triangle in winner (-1: none yet).
      best.fill(std::numeric_limits<double>::infinity());
      winner.fill(-1);
      const auto tryTriangle = [&](int local, int t) {
        const Vector3d p(coordinate[0][local % rasterBlock], coordinate[1][(local / rasterBlock) % rasterBlock],
                         coordinate[2][local / (rasterBlock * rasterBlock)]);
        int f;
        const double d2 = triangles[t]->squaredDistanceToPoint(p, f);
        if (d2 < best[local] && d2 < boundTrust) {
          best[local] = d2;
          winner[local] = t;
        }
      };
      for (std::uint32_t n = listStart[b]; n < listStart[b + 1]; ++n) {
        const Triangle& triangle = *triangles[lists[n]];
        int local = 0;
        for (int axis = 2; axis >= 0; --axis) {
          const double c = ((triangle.p0[axis] + triangle.p1[axis] + triangle.p2[axis]) * (1.0 / 3.0) - boxMin[axis]) *
                               invGridSpacing[axis] -
                           origin[axis];
          // NaN goes to the first point: any point gives a valid bound.
          const int m = c >= rasterBlock - 1 ? rasterBlock - 1 : c > 0.0 ? static_cast<int>(c + 0.5) : 0;
          local = local * rasterBlock + m;
        }
        tryTriangle(local, static_cast<int>(lists[n]));
      }
      for (const int step : {1, -1}) {
        for (int n = 0; n < blockPoints; ++n) {
          const int local = step > 0 ? n : blockPoints - 1 - n;
          const int at[3] = {local % rasterBlock, (local / rasterBlock) % rasterBlock, local / (rasterBlock * rasterBlock)};
          // The sweep's neighbour whose triangle is nearest to it.
          int from = -1;
          for (int axis = 0, stride = 1; axis < 3; ++axis, stride *= rasterBlock) {
            const int q = local - step * stride;
            if (at[axis] - step < 0 || at[axis] - step >= rasterBlock || winner[q] < 0) continue;
            if (from < 0 || best[q] < best[from]) from = q;
          }
          if (from >= 0 && winner[from] != winner[local]) tryTriangle(local, winner[from]);
        }
      }
      for (int local = 0; local < blockPoints; ++local) {
        best[local] = winner[local] >= 0 ? std::min(radius2, best[local] * (1.0 + 1e-6) + boundSlack) : radius2;
      }
      winner.fill(-1);
      // The largest best of each row of eight, kept up to date: a triangle
      // whose box distance is no nearer than that anywhere along the row
      // fails every lane's test there, so that the row is passed over.
      std::array<double, blockPoints / rasterBlock> rowBest;
      for (int row = 0; row < blockPoints / rasterBlock; ++row) {
        rowBest[row] = *std::max_element(&best[rasterBlock * row], &best[rasterBlock * row] + rasterBlock);
      }
      for (std::uint32_t n = listStart[b]; n < listStart[b + 1]; ++n) {
        const std::uint32_t t = lists[n];
        const Triangle& triangle = *triangles[t];
        const Span& span = spans[t];
        const Vector3d lower = triangle.p0.cwiseMin(triangle.p1).cwiseMin(triangle.p2);
        const Vector3d upper = triangle.p0.cwiseMax(triangle.p1).cwiseMax(triangle.p2);
        int from[3];
        int to[3];
        for (int axis = 0; axis < 3; ++axis) {
          from[axis] = std::max(span.lo[axis], origin[axis]);
          to[axis] = std::min(span.hi[axis], origin[axis] + rasterBlock - 1);
        }
        // Points within the radius of the triangle lie within the radius
        // plus its own of its centroid: points beyond that ball are passed over.
        const Vector3d centroid = (triangle.p0 + triangle.p1 + triangle.p2) * (1.0 / 3.0);
        const double reach = (std::sqrt(std::max({(triangle.p0 - centroid).squaredNorm(), (triangle.p1 - centroid).squaredNorm(),
                                                  (triangle.p2 - centroid).squaredNorm()})) +
                              radius) *
                                 (1.0 + 1e-9) +
                             1e-9 * gridSpacing[0];
        const double reach2 = reach * reach;
        // Per axis and position in the block: the coordinate, the squared
        // distance outside the triangle's box and the squared distance from
        // the centroid, infinite outside the triangle's span so that the ball
        // test drops those points. The box and plane distances bound the
        // distance from below (shrunk a little against rounding) and spare
        // most exact evaluations.
        // Only the positions that are read: the span's, and along x the pairs
        // of lanes that cover it.
        double outside[3][rasterBlock];
        double fromCentroid[3][rasterBlock];
        for (int axis = 0; axis < 3; ++axis) {
          const int first = axis == 0 ? (from[0] - origin[0]) & ~1 : from[axis] - origin[axis];
          const int last = axis == 0 ? std::min((to[0] - origin[0]) | 1, rasterBlock - 1) : to[axis] - origin[axis];
          for (int m = first; m <= last; ++m) {
            const double c = coordinate[axis][m];
            const double out = std::max(lower[axis] - c, c - upper[axis]);
            const double d = c - centroid[axis];
            const bool inSpan = origin[axis] + m >= from[axis] && origin[axis] + m <= to[axis];
            outside[axis][m] = out > 0.0 ? out * out : 0.0;
            fromCentroid[axis][m] = inSpan ? d * d : std::numeric_limits<double>::infinity();
          }
        }
        // The x part of the box distance at its smallest over the lanes the
        // triangle reaches: with the y and z part, a bound for the whole row.
        const double nearestX = *std::min_element(&outside[0][from[0] - origin[0]], &outside[0][to[0] - origin[0]] + 1);
        for (int lk = from[2] - origin[2]; lk <= to[2] - origin[2]; ++lk) {
          for (int lj = from[1] - origin[1]; lj <= to[1] - origin[1]; ++lj) {
            const double ballYZ = fromCentroid[1][lj] + fromCentroid[2][lk];
            if (!(ballYZ <= reach2)) continue;
            const double partial = outside[1][lj] + outside[2][lk];
            if (!((partial + nearestX) * boundShrink < rowBest[lj + rasterBlock * lk])) continue;
            const double planeYZ = triangle.n[1] * coordinate[1][lj] + triangle.n[2] * coordinate[2][lk] + triangle.t[2];
            const int row = rasterBlock * (lj + rasterBlock * lk);
            // The row's points that need an exact evaluation.
            unsigned need = rowCandidates(coordinate[0], outside[0], fromCentroid[0], &best[row], triangle.n[0], planeYZ,
                                          partial, ballYZ, reach2, boundShrink, from[0] - origin[0], to[0] - origin[0]);
            bool updated = false;
            while (need != 0) {
              const int li = __builtin_ctz(need);
              need &= need - 1;
              const int local = row + li;
              const Vector3d p(coordinate[0][li], coordinate[1][lj], coordinate[2][lk]);
              int f;
              const double d2 = triangle.squaredDistanceToPoint(p, f);
              if (d2 < best[local]) {
                best[local] = d2;
                winner[local] = static_cast<int>(t);
                feature[local] = f;
                updated = true;
              }
            }
            if (updated) rowBest[lj + rasterBlock * lk] = *std::max_element(&best[row], &best[row] + rasterBlock);
          }
        }
      }
      float* out = &values[slot * blockPoints];
      for (int local = 0; local < blockPoints; ++local) {
        if (winner[local] < 0) {
          out[local] = std::numeric_limits<float>::quiet_NaN();
          continue;
        }
        float d = static_cast<float>(std::sqrt(best[local]));
        if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
          const Triangle& triangle = *triangles[winner[local]];
          const int f = feature[local];
          const Vector3d p = gridPosition(origin[0] + local % rasterBlock, origin[1] + (local / rasterBlock) % rasterBlock,
                                          origin[2] + local / (rasterBlock * rasterBlock));
          if (mode != FillMode::Unsigned && (p - triangle.featurePoints[f]).dot(triangle.pseudoNormals[f]) < 0.0) d = -d;
        }
        out[local] = d;
      }
    }
  });

  // The front: the seeds, then every neighbour of a reached point nearer than
  // the band width that has no value yet.
  const auto valueAtPoint = [&](int i, int j, int k) {
    const int slot = slotOf[blockOf(i / rasterBlock, j / rasterBlock, k / rasterBlock)];
    if (slot < 0) return std::numeric_limits<float>::quiet_NaN();
    return values[static_cast<std::size_t>(slot) * blockPoints + (i % rasterBlock) +
                  rasterBlock * ((j % rasterBlock) + rasterBlock * (k % rasterBlock))];
  };
  const std::int64_t rowSize = resolutionX + 1;
  const std::int64_t layerSize = rowSize * (resolutionY + 1);
  std::vector<std::uint64_t> reached(static_cast<std::size_t>((numGridPoints() + 63) / 64), 0);
  const auto reach = [&](std::int64_t index) {
    std::uint64_t& word = reached[static_cast<std::size_t>(index >> 6)];
    const std::uint64_t bit = std::uint64_t{1} << (index & 63);
    if (word & bit) return false;
    word |= bit;
    return true;
  };
  const bool anyKnown = !bandValues.empty();
  const auto logProgress = [&](std::size_t count) {
    const std::int64_t progressStep = std::int64_t{resolutionX} * resolutionY;
    if (!progress || progressStep <= 0) return;
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(count) / progressStep; ++n) {
      corelog::log(detail, __FILE__, __LINE__, "*");
      std::fflush(stdout);
    }
  };
  const auto decode = [&](std::int64_t h, int& i, int& j, int& k) {
    i = static_cast<int>(h % rowSize);
    j = static_cast<int>((h / rowSize) % (resolutionY + 1));
    k = static_cast<int>(h / layerSize);
  };
  // Seeds within the layer range: their indices lie in [first, end).
  const std::int64_t firstSeed = std::int64_t{std::max(zLow, 0)} * layerSize;
  const std::int64_t endSeed = (std::int64_t{std::min(zHigh, resolutionZ)} + 1) * layerSize;
  // The neighbours of a reached point that the front takes next.
  const auto forEachNext = [&](int i, int j, int k, float d, auto&& f) {
    if (!(bandWidth > std::fabs(d)) || (mode == FillMode::Interior && d > 0.0f)) return;
    const int neighbour[6][3] = {{i + 1, j, k}, {i - 1, j, k}, {i, j + 1, k},
                                 {i, j - 1, k}, {i, j, k + 1}, {i, j, k - 1}};
    for (const auto& q : neighbour) {
      if (q[0] < 0 || q[0] > resolutionX || q[1] < 0 || q[1] > resolutionY || q[2] < zLow || q[2] > zHigh) continue;
      if (anyKnown) {
        const float* known = bandValues.find(q[0], q[1], q[2]);
        if (known != nullptr && std::fabs(*known) != FLT_MAX) continue;
      }
      f(q[0], q[1], q[2]);
    }
  };

  // The reached set does not depend on the order in which the front grows,
  // so it grows in parallel waves; only a point without a value (no
  // triangle within the radius) needs the order, for the error and for the
  // points stored before it, and then the front is grown again in order.
  std::atomic<bool> missing{false};
  std::size_t numReached = 0;
  {
    // Most seeds repeat: a plain read first spares the shared write.
    const auto reachShared = [&](std::int64_t index) {
      std::uint64_t* word = &reached[static_cast<std::size_t>(index >> 6)];
      const std::uint64_t bit = std::uint64_t{1} << (index & 63);
      if (__atomic_load_n(word, __ATOMIC_RELAXED) & bit) return false;
      return (__atomic_fetch_or(word, bit, __ATOMIC_RELAXED) & bit) == 0;
    };
    // Wave entries are packed grid points, so that no index is divided.
    using Wave = std::vector<GridPointHashMap::Key>;
    const auto gather = [](std::vector<Wave>& parts) {
      Wave all;
      joinInParallel(parts, all);
      return all;
    };
    constexpr std::size_t chunk = 4096;
    std::vector<Wave> parts((surfacePoints.size() + chunk - 1) / chunk);
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) {
      const std::size_t last = std::min(surfacePoints.size(), (c + 1) * chunk);
      for (std::size_t n = c * chunk; n < last; ++n) {
        const std::int64_t h = surfacePoints[n];
        if (h < firstSeed || h >= endSeed || !reachShared(h)) continue;
        int i, j, k;
        decode(h, i, j, k);
        parts[c].push_back(GridPointHashMap::pack(i, j, k));
      }
    });
    Wave wave = gather(parts);
    while (!wave.empty() && !missing.load()) {
      numReached += wave.size();
      parts.assign((wave.size() + chunk - 1) / chunk, Wave());
      tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) {
        const std::size_t last = std::min(wave.size(), (c + 1) * chunk);
        for (std::size_t n = c * chunk; n < last; ++n) {
          const int i = GridPointHashMap::unpackI(wave[n]);
          const int j = GridPointHashMap::unpackJ(wave[n]);
          const int k = GridPointHashMap::unpackK(wave[n]);
          const float d = valueAtPoint(i, j, k);
          if (std::isnan(d)) {
            missing = true;
            return;
          }
          forEachNext(i, j, k, d, [&](int a, int b, int c2) {
            if (reachShared(linearIndex(a, b, c2))) parts[c].push_back(GridPointHashMap::pack(a, b, c2));
          });
        }
      });
      wave = gather(parts);
    }
  }
  if (missing) {
    std::fill(reached.begin(), reached.end(), 0);
    std::vector<std::int64_t> queue;
    for (const std::int64_t h : surfacePoints) {
      if (h >= firstSeed && h < endSeed && reach(h)) queue.push_back(h);
    }
    for (std::size_t n = 0; n < queue.size(); ++n) {
      int i, j, k;
      decode(queue[n], i, j, k);
      const float d = valueAtPoint(i, j, k);
      if (std::isnan(d)) {
        BAND_STREAM(corelog::Verbosity_ERROR) << "Internal error: did not find any triangle within the guaranteed radius:"
                                              << radius;
        // The points before it keep their values.
        for (std::size_t m = 0; m < n; ++m) {
          decode(queue[m], i, j, k);
          store(i, j, k, valueAtPoint(i, j, k));
          pointStatus[queue[m]] = STORED;
        }
        logProgress(n);
        return 3;
      }
      forEachNext(i, j, k, d, [&](int a, int b, int c) {
        const std::int64_t index = linearIndex(a, b, c);
        if (reach(index)) queue.push_back(index);
      });
    }
    numReached = queue.size();
  }

  // Every reached point is stored, block by block in parallel: the blocks of
  // the store match those of the raster.
  static_assert(GridBlockStore::side == rasterBlock, "the store's blocks are the raster's");
  const auto isReached = [&](std::int64_t index) { return (reached[static_cast<std::size_t>(index >> 6)] >> (index & 63)) & 1u; };
  const auto forBlockPoints = [&](std::size_t b, auto&& f) {
    const int origin[3] = {static_cast<int>(b % blocks[0]) * rasterBlock,
                           static_cast<int>((b / blocks[0]) % blocks[1]) * rasterBlock,
                           static_cast<int>(b / (static_cast<std::size_t>(blocks[0]) * blocks[1])) * rasterBlock};
    for (int k = origin[2]; k < std::min(origin[2] + rasterBlock, resolutionZ + 1); ++k) {
      for (int j = origin[1]; j < std::min(origin[1] + rasterBlock, resolutionY + 1); ++j) {
        for (int i = origin[0]; i < std::min(origin[0] + rasterBlock, resolutionX + 1); ++i) {
          const std::int64_t index = linearIndex(i, j, k);
          if (isReached(index)) f(i, j, k, index);
        }
      }
    }
  };
  std::vector<char> used(activeBlocks.size(), 0);
  tbb::parallel_for(std::size_t{0}, activeBlocks.size(), [&](std::size_t slot) {
    forBlockPoints(activeBlocks[slot], [&](int, int, int, std::int64_t) { used[slot] = 1; });
  });
  std::vector<int> storeSlot(activeBlocks.size(), -1);
  for (std::size_t slot = 0; slot < activeBlocks.size(); ++slot) {
    if (!used[slot]) continue;
    const std::size_t b = activeBlocks[slot];
    storeSlot[slot] = bandValues.ensureBlock(static_cast<int>(b % blocks[0]) * rasterBlock,
                                             static_cast<int>((b / blocks[0]) % blocks[1]) * rasterBlock,
                                             static_cast<int>(b / (static_cast<std::size_t>(blocks[0]) * blocks[1])) * rasterBlock);
  }
  std::atomic<std::size_t> fresh{0};
  tbb::parallel_for(std::size_t{0}, activeBlocks.size(), [&](std::size_t slot) {
    if (storeSlot[slot] < 0) return;
    std::size_t added = 0;
    forBlockPoints(activeBlocks[slot], [&](int i, int j, int k, std::int64_t index) {
      added += bandValues.setInBlock(storeSlot[slot], GridBlockStore::local(i, j, k), valueAtPoint(i, j, k));
      pointStatus[static_cast<std::size_t>(index)] = STORED;
    });
    fresh += added;
  });
  bandValues.addToSize(fresh);
  logProgress(numReached);
  return 0;
}

template <class Triangle>
int DistanceFieldNarrowBand::searchFill(const Octree<Triangle>& root, double bandWidth, int zLow, int zHigh,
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

  // The mesh is copied only where it must change (triangulated, or handed to
  // the half-edge build) or where a bounding box of its own is read.
  std::optional<ObjMesh> copy;
  const ObjMesh* source = &mesh;
  const auto ownCopy = [&]() -> ObjMesh& {
    if (!copy) {
      copy.emplace(mesh);
      source = &*copy;
    }
    return *copy;
  };
  maxTrianglesPerCell = maxTriangles;
  maxDepth = depth;
  resetGrid(resX, resY, resZ);

  if (mode != FillMode::Unsigned) {
    if (!source->isTriangularMesh()) ownCopy().triangulate();
  }
  if (mode != FillMode::Unsigned && !closedAndOriented(*source)) {
    ObjMeshOrientable orientable(&ownCopy(), false);
    const int flips = orientable.buildHalfEdges(false);
    if (flips < 0) return -1;
    if (orientable.hasBoundary()) {
      const int error = corelog::Verbosity_ERROR;
      BAND_STREAM(error) << "Error: mesh has boundary. Signed distance field is ill-defined.";
      BAND_STREAM(error) << "  Num boundary edges: " << orientable.boundaryHalfEdges().size();
      const ObjMeshOrientable::HalfEdge& edge = orientable.halfEdges()[orientable.boundaryHalfEdges()[0]];
      BAND_STREAM(error) << "  A boundary edge: " << copy->vertexPositions[edge.startVertex] << " "
                         << copy->vertexPositions[edge.endVertex];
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
  std::vector<std::vector<Triangle>> records = ObjMeshOctree<Triangle>::buildTriangleRecords(*source);

  if (automaticBox && !boxComputed) setAutomaticBoundingBox(*source, resX, resY, resZ);
  setGridParameters();

  corelog::log(detail, __FILE__, __LINE__, "Finding all the surface grid points...");
  findSurfaceGridPoints(mesh);

  corelog::log(detail, __FILE__, __LINE__, "Computing the distance field...");
  corelog::log(detail, __FILE__, __LINE__, "Corners of the bounding box are:");
  BAND_STREAM(detail) << "  " << boxMin;
  BAND_STREAM(detail) << "  " << boxMax;
  BAND_STREAM(detail) << "Grid sizes are: " << gridSpacing[0] << " " << gridSpacing[1] << " " << gridSpacing[2];

  // A thin band is rasterised from the records; a wide one is grown through
  // the octree over them.
  const double radius = rasterRadius(bandWidth);
  std::vector<const Triangle*> triangles;
  std::unique_ptr<Octree<Triangle>> tree;
  if (radius > 0.0) {
    for (const auto& chunk : records) {
      for (const Triangle& record : chunk) triangles.push_back(&record);
    }
  } else {
    std::vector<Triangle> all;
    for (auto& chunk : records) {
      std::move(chunk.begin(), chunk.end(), std::back_inserter(all));
      std::vector<Triangle>().swap(chunk);
    }
    tree = std::make_unique<Octree<Triangle>>(maxDepth, 0);
    Octree<Triangle>::reportLevel = 0;
    if constexpr (std::is_same_v<Triangle, PseudoNormalTriangle>) {
      Vector3d bmin;
      Vector3d bmax;
      ownCopy().getCubicBoundingBox(1.0, bmin, bmax);
      ORVANE_CHECK(bmin.allFinite() && bmax.allFinite(),
                   "ObjMeshOctree: the mesh's bounding box is not finite ({} to {})", bmin.transpose(),
                   bmax.transpose());
      BoundingBox box(bmin, bmax);
      box.expand(1.05);
      tree->build(std::move(all), box, maxTrianglesPerCell);
    } else {
      tree->build(std::move(all), maxTrianglesPerCell);
    }
  }
  const auto fillBand = [&](FillMode fillMode) {
    return radius > 0.0 ? rasterFill(triangles, radius, bandWidth, 0, resolutionZ, true, fillMode)
                        : searchFill(*tree, bandWidth, 0, resolutionZ, true, fillMode);
  };

  int result = 0;
  if (mode == FillMode::Interior) {
    const GridBlockStore kept = std::move(bandValues);
    bandValues = GridBlockStore();
    bandValues.reset(resolutionX, resolutionY, resolutionZ);
    result = fillBand(FillMode::Interior);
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
    bandValues.reset(resolutionX, resolutionY, resolutionZ);
    result = fillBand(mode);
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
