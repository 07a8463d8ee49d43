/*
 * Builds a tetrahedral mesh for a triangle surface by red-green refinement of a regular lattice.
 * The constructor makes level-0 tets that carry lists of nearby triangles; refineAroundSurface
 * splits those that are too long for the surface targets, and propagateSurfaceRefinement then
 * carries sizes into the volume. Parents and children share one array, and the edge table, with
 * the tets and midpoint of each edge, is how a split finds the neighbours it affects. Closure
 * steps queued on a shared stack repair them. Tagging, flood fill and export finally choose the
 * leaves to keep.
 */
#include "Tavrin/TetMeshRedGreen.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include <unistd.h>

#include <Eigen/Geometry>
#include <mkl_vml.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/objMesh.h"
#include "Tavrin/ExactIntersections.h"
#include "Tavrin/HarmonicInterpolation.h"

namespace Orvane {

using Eigen::Vector3d;

namespace {

/// Marks a lattice cell that is empty and connected to the lattice boundary
/// through empty cells.
constexpr int kOutsideCell = INT_MAX;
/// Stands for a missing size: a quarter of the largest float, so that the
/// blend of two such values stays finite.
constexpr float kMissingSize = FLT_MAX / 4.0f;

/// The machine's physical memory in bytes, 0 when unknown.
double physicalMemoryBytes() {
  // sysconf returns -1 for a value it cannot give, hence the sign tests. Both factors are
  // converted first so that the product is taken in double.
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
}

AABB tetBoxOf(const std::vector<Vector3d>& vertices, const std::int32_t* corners) {
  AABB box;
  AABB::fromIndexedPoints(box, static_cast<int>(vertices.size()), vertices.data()->data(), 4, corners);
  return box;
}

}  // namespace

// The row number is the edge's bit in a tet's split mask: a mask of 33 has bits 0 and 5, so edges
// 0-1 and 2-3 are split. The mask tables and the midpoint numbers in kRedChildren depend on this
// order.
const int TetMeshRedGreen::kEdgeVertices[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Indices 0 to 3 are the tet's corners and 4 + e is the midpoint of edge e, so 4 lies on edge 0-1
// and 9 on edge 2-3. The first four rows cut off the corners; the last four share the diagonal 4-9
// of the octahedron left in the middle.
const int TetMeshRedGreen::kRedChildren[8][4] = {{0, 4, 5, 6}, {4, 1, 7, 8}, {5, 7, 2, 9}, {6, 8, 9, 3},
                                                 {4, 9, 6, 8}, {4, 9, 8, 7}, {4, 9, 7, 5}, {4, 9, 5, 6}};

// Gives the corner order that brings a pattern into one of three forms greenSubdivide can cut: the
// split edge at w0-w1, opposite split edges at w0-w1 and w2-w3, or the split face at w0, w1, w2.
// Pattern 12 is edges 0-3 and 1-2, so its order is 0, 3, 1, 2. Each order is an even permutation,
// which keeps the children oriented like their parent; a changed row must stay even.
const int* TetMeshRedGreen::greenPermutation(int pattern) {
  static const int single[6][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2},
                                   {1, 2, 0, 3}, {1, 3, 2, 0}, {2, 3, 0, 1}};
  static const int opposite12[4] = {0, 3, 1, 2};
  static const int opposite18[4] = {0, 2, 3, 1};
  static const int opposite33[4] = {0, 1, 2, 3};
  static const int face11[4] = {0, 1, 2, 3};
  static const int face21[4] = {0, 3, 1, 2};
  static const int face38[4] = {0, 2, 3, 1};
  static const int face56[4] = {3, 2, 1, 0};
  switch (pattern) {
    case 1: return single[0];
    case 2: return single[1];
    case 4: return single[2];
    case 8: return single[3];
    case 16: return single[4];
    case 32: return single[5];
    case 12: return opposite12;
    case 18: return opposite18;
    case 33: return opposite33;
    case 11: return face11;
    case 21: return face21;
    case 38: return face38;
    case 56: return face56;
    default: throwCheckFailure("greenPermutation", "Unexpected edge subdivision case");
  }
}

// Accepts one split edge, two opposite split edges, or the three edges of one face. The list must
// match greenPermutation, which throws for a mask it does not know.
bool TetMeshRedGreen::isGreenPattern(int mask) {
  switch (mask) {
    case 1: case 2: case 4: case 8: case 16: case 32:
    case 12: case 18: case 33:
    case 11: case 21: case 38: case 56:
      return true;
    default:
      return false;
  }
}

// Two split edges that share a corner lie on one face, and this names the third edge of that face.
// Mask 3 is edges 0-1 and 0-2; edge 3, which is 1-2, turns it into 3 | 8 = 11, a face pattern.
// Opposite pairs give -1, being green patterns already.
int TetMeshRedGreen::faceCompletionEdge(int mask) {
  switch (mask) {
    case 3: case 48: return 3;
    case 5: case 40: return 4;
    case 6: case 24: return 5;
    case 9: case 36: return 1;
    case 10: case 20: return 0;
    case 17: case 34: return 2;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------
// Lattice

TetMeshRedGreen::TetMeshRedGreen(const Vector3d& aabbLow, const Vector3d& aabbHigh, double dx, TriMeshView surface)
    : aabb_low_(aabbLow), aabb_high_(aabbHigh), surface_(std::move(surface)) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::TetMeshRedGreen");
  // The boxes are indexed by triangle number, the same number that the buckets and candidate lists
  // hold.
  const int numTriangles = surface_.numTriangles();
  triangleBoxes_.resize(static_cast<std::size_t>(numTriangles));
  for (int t = 0; t < numTriangles; ++t) {
    const Eigen::Matrix3d corners = surface_.trianglePositions(t);
    triangleBoxes_[static_cast<std::size_t>(t)] = AABB::fromPoints(3, corners.data());
  }

  // An infinite spacing would put NaN into the lattice.
  ORVANE_CHECK(std::isfinite(dx) && dx > 0.0, "tet mesh grid spacing must be positive");
  ORVANE_CHECK(aabbLow.allFinite() && aabbHigh.allFinite(), "aabb corners are not finite");
  const Vector3d boxWidth = aabbHigh - aabbLow;
  ORVANE_CHECK((boxWidth.array() >= 0.0).all(), "aabb is inverted");
  int n[3];
  for (int a = 0; a < 3; ++a) {
    // The comparison is made in double because converting an out-of-range value to int is
    // undefined; the -1 then fails the check below. A width of 1.0 with a spacing of 0.4 gives
    // ceil(2.5) = 3 cells.
    const double cells = std::ceil(boxWidth[a] / dx);
    n[a] = cells <= static_cast<double>(INT_MAX) ? static_cast<int>(cells) : -1;
  }
  ORVANE_CHECK(n[0] >= 0 && n[1] >= 0 && n[2] >= 0, "Unexpected negative grid resolution");
  // A box that is flat along an axis still gets one cell there.
  for (int& count : n) count = std::max(count, 1);
  const std::int64_t N[3] = {n[0] + 2LL, n[1] + 2LL, n[2] + 2LL};
  const std::int64_t numNodes64 = (n[0] + 1LL) * (n[1] + 1LL) * (n[2] + 1LL);
  // The product of two counts stays near 2^62 at most and fits 64 bits. The third factor is
  // multiplied in only after the first two are known to be below INT_MAX.
  bool fits = N[0] * N[1] < INT_MAX;
  const std::int64_t numCells = fits ? N[0] * N[1] * N[2] : 0;
  // Every lattice point needs an int index too.
  fits = fits && numCells < INT_MAX && numNodes64 + numCells <= INT_MAX;
  ORVANE_CHECK(fits, "too many grid cells when generating tet mesh");
  // The lattice points, their edge-table entries and the cell slots are all
  // written before the first tet. Within the cell limit they can still need
  // more than the machine has, and an overcommitting kernel then ends the
  // process while they are written rather than failing the allocation: such
  // a lattice fails as an exhausted allocator does, before anything is built.
  const double latticeBytes =
      static_cast<double>(numNodes64 + numCells) * static_cast<double>(sizeof(Vector3d) + sizeof(edgeTable_[0])) +
      static_cast<double>(numNodes64) * static_cast<double>(sizeof(int));
  const double memoryBytes = physicalMemoryBytes();
  if (memoryBytes > 0.0 && latticeBytes > memoryBytes) {
    ORVANE_LOG(-3, "Red-green tet mesher: a lattice of {} cells needs {:.1f} GB, more than the {:.1f} GB of memory",
               numCells, latticeBytes / 1e9, memoryBytes / 1e9);
    throw std::bad_alloc();
  }

  // Along an axis there are n cells between n + 1 nodes. N = n + 2 counts the cell centres, which
  // include one layer beyond the nodes on either side.
  const int nx = n[0], ny = n[1], nz = n[2];
  const int Nx = nx + 2, Ny = ny + 2, Nz = nz + 2;
  const int numNodes = static_cast<int>(numNodes64);
  const Vector3d centre = (aabbLow + aabbHigh) / 2.0;
  // The lattice is centred on the box, so it overhangs equally on both sides. For width 1.0 and
  // spacing 0.4, N is 5 and the origin is centre - 1.0: nodes run from centre - 0.6 to centre +
  // 0.6, cell centres from centre - 0.8 to centre + 0.8.
  const Vector3d origin = centre - (dx / 2.0) * Vector3d(Nx, Ny, Nz);
  // k runs fastest. Both index functions give positions in vertices_, so the two loops that push
  // the points must keep this order, nodes first and centres after them.
  const auto nodeIndex = [=](int i, int j, int k) { return (i * (ny + 1) + j) * (nz + 1) + k; };
  // The centre of cell (i, j, k), whose lower corner is node (i, j, k); -1 <= i <= nx.
  const auto centreIndex = [=](int i, int j, int k) { return numNodes + ((i + 1) * Ny + (j + 1)) * Nz + (k + 1); };

  vertices_.reserve(static_cast<std::size_t>(numNodes + numCells));
  for (int i = 0; i <= nx; ++i)
    for (int j = 0; j <= ny; ++j)
      for (int k = 0; k <= nz; ++k) vertices_.push_back(origin + dx * Vector3d(i + 1, j + 1, k + 1));
  for (int i = 0; i < Nx; ++i)
    for (int j = 0; j < Ny; ++j)
      for (int k = 0; k < Nz; ++k) vertices_.push_back(origin + dx * Vector3d(i, j, k) + Vector3d::Constant(dx / 2));

  // Triangle buckets of the cells of the node lattice, named by their lower
  // corner node; -1 for none.
  std::vector<int> cellSlot(static_cast<std::size_t>(numNodes), -1);
  // The outer loop below runs over triangles, so each bucket is ascending and free of duplicates.
  // The set_union further down relies on that.
  std::vector<std::vector<int>> buckets;
  const int last[3] = {nx - 1, ny - 1, nz - 1};  // cells whose upper corner node exists
  for (int t = 0; t < numTriangles; ++t) {
    const AABB& box = triangleBoxes_[static_cast<std::size_t>(t)];
    int lo[3], hi[3];
    bool any = true;
    for (int a = 0; a < 3 && any; ++a) {
      // Node i lies at origin + (i + 1) * dx, hence the final - 1. The 1e-6 widens the range so
      // that a triangle lying in a cell face is offered to both cells: at 2.0 spacings, l is 1 - 1
      // = 0 and h is 2 - 1 = 1.
      double l = std::floor((box.min[a] - origin[a]) / dx - 1e-6) - 1.0;
      double h = std::floor((box.max[a] - origin[a]) / dx + 1e-6) - 1.0;
      if (!(l <= h)) {  // also NaN
        any = false;
        break;
      }
      // Clamping while still in double keeps the casts below in range. Since h stops at the last
      // cell with an upper corner node, cells with i == nx, j == ny or k == nz get no bucket.
      l = std::max(l, 0.0);
      h = std::min(h, static_cast<double>(last[a]));
      any = l <= h;
      if (any) {
        lo[a] = static_cast<int>(l);
        hi[a] = static_cast<int>(h);
      }
    }
    if (!any) continue;
    for (int i = lo[0]; i <= hi[0]; ++i)
      for (int j = lo[1]; j <= hi[1]; ++j)
        for (int k = lo[2]; k <= hi[2]; ++k) {
          const AABB cellBox(vertices_[static_cast<std::size_t>(nodeIndex(i, j, k))],
                             vertices_[static_cast<std::size_t>(nodeIndex(i + 1, j + 1, k + 1))]);
          if (!AABB::overlaps(cellBox, box)) continue;
          int& slot = cellSlot[static_cast<std::size_t>(nodeIndex(i, j, k))];
          if (slot < 0) {
            slot = static_cast<int>(buckets.size());
            buckets.emplace_back();
          }
          buckets[static_cast<std::size_t>(slot)].push_back(t);
        }
  }

  // Empty cells reached from the lattice boundary through empty cells.
  std::vector<int> stack;
  // Seeds of the fill. The last layer of cells has no buckets, so all of it becomes outside; a
  // cell that is meshed therefore has i < nx, j < ny and k < nz, and the index of the cell above
  // it stays in range.
  for (int i = 0; i <= nx; ++i)
    for (int j = 0; j <= ny; ++j)
      for (int k = 0; k <= nz; ++k) {
        const bool boundary = i == 0 || j == 0 || k == 0 || i == nx || j == ny || k == nz;
        int& slot = cellSlot[static_cast<std::size_t>(nodeIndex(i, j, k))];
        if (boundary && slot == -1) {
          slot = kOutsideCell;
          stack.push_back(nodeIndex(i, j, k));
        }
      }
  // Diagonal steps count too, so the fill passes between cells that meet at just an edge or a
  // corner. A slot is marked when pushed, which puts a cell on the stack once. A slot still at -1
  // afterwards is an empty cell enclosed by cells with triangles, and it is meshed.
  while (!stack.empty()) {
    const int cell = stack.back();
    stack.pop_back();
    // Inverts nodeIndex. With ny = nz = 3, cell 27 gives i = 27 / 16 = 1, j = (27 / 4) % 4 = 2 and
    // k = 27 % 4 = 3.
    const int i = cell / ((ny + 1) * (nz + 1)), j = (cell / (nz + 1)) % (ny + 1), k = cell % (nz + 1);
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj)
        for (int dk = -1; dk <= 1; ++dk) {
          const int a = i + di, b = j + dj, c = k + dk;
          if (a < 0 || b < 0 || c < 0 || a > nx || b > ny || c > nz) continue;
          int& slot = cellSlot[static_cast<std::size_t>(nodeIndex(a, b, c))];
          if (slot == -1) {
            slot = kOutsideCell;
            stack.push_back(nodeIndex(a, b, c));
          }
        }
  }

  // Level-0 tets: four on every face between a meshed cell and another cell.
  edgeTable_.reserve(vertices_.size());
  for (std::size_t v = 0; v < vertices_.size(); ++v) edgeTable_.emplace_back(&edgeArena_);
  tets_.reserve(6 * vertices_.size());

  // The slot of a cell, or -1 for cells beyond the node lattice.
  const auto slotOf = [&](int i, int j, int k) {
    if (i < 0 || j < 0 || k < 0) return -1;
    return cellSlot[static_cast<std::size_t>(nodeIndex(i, j, k))];
  };
  const auto hasBucket = [](int slot) { return slot >= 0 && slot != kOutsideCell; };
  // Corners (a, b, c, d) of the face on `axis` whose upper cell is (i, j, k).
  const auto faceCorners = [&](int axis, int i, int j, int k, int corners[4]) {
    if (axis == 0) {
      corners[0] = nodeIndex(i, j, k), corners[1] = nodeIndex(i, j, k + 1);
      corners[2] = nodeIndex(i, j + 1, k), corners[3] = nodeIndex(i, j + 1, k + 1);
    } else if (axis == 1) {
      corners[0] = nodeIndex(i + 1, j, k), corners[1] = nodeIndex(i + 1, j, k + 1);
      corners[2] = nodeIndex(i, j, k), corners[3] = nodeIndex(i, j, k + 1);
    } else {
      corners[0] = nodeIndex(i + 1, j, k), corners[1] = nodeIndex(i, j, k);
      corners[2] = nodeIndex(i + 1, j + 1, k), corners[3] = nodeIndex(i, j + 1, k);
    }
  };
  std::vector<int> merged;
  // Acts on the last four tets in the array, so it has to directly follow the addFaceTets call
  // that made them. The triangles come from whole cells, and the box test narrows them to each
  // tet.
  const auto giveCandidates = [&](const std::vector<int>& triangles) {
    for (int t = numTets() - 4; t < numTets(); ++t) {
      if (triangles.empty()) continue;
      const AABB box = tetBoxOf(vertices_, tet(t).vertices);
      CandidateList& list = mutableTet(t).candidateTriangles;
      for (const int triangle : triangles)
        if (AABB::overlaps(triangleBoxes_[static_cast<std::size_t>(triangle)], box)) list.push_back(triangle);
    }
  };
  static const std::vector<int> noTriangles;
  for (int i = 0; i <= nx; ++i)
    for (int j = 0; j <= ny; ++j)
      for (int k = 0; k <= nz; ++k) {
        const int slot = cellSlot[static_cast<std::size_t>(nodeIndex(i, j, k))];
        // The last layer is outside and ends here, so the upper cells looked up further down exist
        // in cellSlot.
        if (slot == kOutsideCell) continue;
        const std::vector<int>& own = hasBucket(slot) ? buckets[static_cast<std::size_t>(slot)] : noTriangles;
        const int cell[3] = {i, j, k};
        // A meshed cell makes its three lower faces. It makes an upper face only if the cell above
        // is outside, because otherwise that cell makes the same face as its own lower one; so no
        // face gets its four tets twice.
        for (int axis = 0; axis < 3; ++axis) {
          int lower[3] = {i, j, k};
          --lower[axis];
          const int lowerSlot = slotOf(lower[0], lower[1], lower[2]);
          int corners[4];
          faceCorners(axis, i, j, k, corners);
          addFaceTets(corners[0], corners[1], corners[2], corners[3], centreIndex(i, j, k),
                      centreIndex(lower[0], lower[1], lower[2]), lower[axis] < 0 || lowerSlot == kOutsideCell);
          // The four tets reach from one cell centre to the other, so triangles of either cell can
          // touch them.
          if (hasBucket(lowerSlot)) {
            const std::vector<int>& other = buckets[static_cast<std::size_t>(lowerSlot)];
            merged.clear();
            std::set_union(own.begin(), own.end(), other.begin(), other.end(), std::back_inserter(merged));
            giveCandidates(merged);
          } else {
            giveCandidates(own);
          }

          int upper[3] = {cell[0], cell[1], cell[2]};
          ++upper[axis];
          if (slotOf(upper[0], upper[1], upper[2]) != kOutsideCell) continue;
          faceCorners(axis, upper[0], upper[1], upper[2], corners);
          addFaceTets(corners[0], corners[1], corners[2], corners[3], centreIndex(upper[0], upper[1], upper[2]),
                      centreIndex(i, j, k), true);
          giveCandidates(own);
        }
      }
  // Level-0 tets keep the indices below this count, and children are stored after them.
  // propagateSurfaceRefinement uses them as the roots of its descent.
  numBaseTets_ = numTets();
}

// ---------------------------------------------------------------------------
// Resolution check and driver

std::vector<Vector3d> TetMeshRedGreen::transformPoints(const PositionsRef& points, const Eigen::Matrix4d& frame) {
  const Eigen::Matrix3d rotation = frame.topLeftCorner<3, 3>();
  const Vector3d translation = frame.topRightCorner<3, 1>();
  std::vector<Vector3d> out(static_cast<std::size_t>(points.cols()));
  for (Eigen::Index i = 0; i < points.cols(); ++i) out[static_cast<std::size_t>(i)] = rotation * points.col(i) + translation;
  return out;
}

namespace {

/// The largest width of the points' box, times 1.01.
double paddedExtent(const std::vector<Vector3d>& points, AABB& box) {
  // The padding applies to the returned extent and not to the box, which the caller gets tight.
  box = AABB::fromPoints(static_cast<int>(points.size()), points.empty() ? nullptr : points.data()->data());
  if (points.empty()) return 0.0;
  return (box.max - box.min).maxCoeff() * 1.01;
}

}  // namespace

bool TetMeshRedGreen::checkResolution(const PositionsRef& positions, const Parameters& parameters,
                                      ResolutionCheck& result) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::checkResolution");
  std::vector<Vector3d> points;
  if (positions.cols() > 0) points = transformPoints(positions, principalAxesFrame(positions));
  AABB box;
  return checkResolutionExtent(paddedExtent(points, box), parameters, result);
}

bool TetMeshRedGreen::checkResolutionExtent(double extent, const Parameters& parameters, ResolutionCheck& result) {
  // r is the number of finest-size edges across the extent. With extent 10, tet size 1 and
  // refinement 3, s is 0.125 and r is 80. A limit of 64 refuses that, asks for 81 and suggests
  // size 10 / (64 * 0.125) = 1.25, for which r is exactly 64.
  const double s = std::pow(0.5, static_cast<double>(parameters.surfaceRefinement));
  const double r = extent / (s * parameters.tetSize);
  if (r > static_cast<double>(parameters.maxResolution) + 0.5) {
    result.status = 1;
    // int(r) + 1, saturated at the largest int.
    result.requiredResolution = r < static_cast<double>(INT_MAX) - 1.0 ? static_cast<int>(r) + 1 : INT_MAX;
    result.suggestedTetSize = r == 0.0 ? 1.0 : extent / (parameters.maxResolution * s);
    return false;
  }
  result = ResolutionCheck{0, 256, 1.0};
  return true;
}

std::shared_ptr<TetMesh> TetMeshRedGreen::tetrahedralizeObject(const TriMeshView& surface, Span<const float> targets,
                                                               const Parameters& parameters, ResolutionCheck& result) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::tetrahedralizeObject");
  const int numVertices = surface.numVertices();
  if (numVertices == 0) {
    ORVANE_LOG(-3, "Red-green tet mesher: the surface has no vertices, so there is nothing to mesh");
    return nullptr;
  }
  if (!surface.positions.allFinite()) {
    ORVANE_LOG(-3, "Red-green tet mesher: the surface has positions that are not finite");
    return nullptr;
  }
  if ((surface.triangles.array() < 0).any() || (surface.triangles.array() >= numVertices).any()) {
    ORVANE_LOG(-3, "Red-green tet mesher: a triangle names a vertex outside 0..{}", numVertices - 1);
    return nullptr;
  }
  if (!areEqual(targets.size(), numVertices)) {
    ORVANE_LOG(-3, "Red-green tet mesher: {} targets for {} surface vertices", targets.size(), numVertices);
    return nullptr;
  }
  // The targets are squared edge lengths, as the comparisons with finest * finest and
  // longestEdgeSquared show.
  float smallestTarget = std::numeric_limits<float>::infinity();
  for (std::size_t v = 0; v < targets.size(); ++v) {
    if (!(std::isfinite(targets[v]) && targets[v] > 0.0f)) {
      ORVANE_LOG(-3, "Red-green tet mesher: the target of surface vertex {} is {}, not finite and positive", v,
                 targets[v]);
      return nullptr;
    }
    smallestTarget = std::min(smallestTarget, targets[v]);
  }
  // The resolution check bounds the depth of refinement through the finest
  // size; smaller targets would refine past it (a little float rounding aside).
  // A negative refinement asks for no refinement, not for a coarser floor.
  const double tetSize = parameters.tetSize;
  if (std::isfinite(tetSize) && tetSize > 0.0) {
    // Tet size 1.0 with refinement 3 gives a finest size of 0.125, so a target clearly below
    // 0.015625 is refused.
    const double finest =
        tetSize * std::min(1.0, std::pow(0.5, static_cast<double>(parameters.surfaceRefinement)));
    if (!(smallestTarget >= finest * finest * (1.0 - 1e-5))) {
      ORVANE_LOG(-3,
                 "Red-green tet mesher: the smallest target {} is below the finest squared size {} (tet size {} "
                 "x 0.5^{}, squared)",
                 smallestTarget, finest * finest, tetSize, parameters.surfaceRefinement);
      return nullptr;
    }
  }

  // The meshing takes place in the principal-axes frame, so the lattice is aligned with the
  // surface's own axes. The surface points, the box and the mesher's vertices are all in that
  // frame until the export.
  const Eigen::Matrix4d frame = principalAxesFrame(surface.positions);
  const std::vector<Vector3d> points = transformPoints(surface.positions, frame);
  AABB box;
  const double extent = paddedExtent(points, box);
  if (!checkResolutionExtent(extent, parameters, result)) return nullptr;

  const TriMeshView framed(numVertices, points.data()->data(), surface.numTriangles(), surface.triangles.data());
  TetMeshRedGreen mesher(box.min, box.max, tetSize, framed);
  // The longest edge of a level-0 tet equals tetSize, the distance between neighbouring cell
  // centres. With tetSize 1.0 and a smallest target of 1.0, no tet would be split; 1.001 <= 1.0
  // fails and both passes are skipped.
  if (static_cast<double>(smallestTarget) * 1.001 <= tetSize * tetSize) {
    mesher.refineAroundSurface(targets);
    mesher.propagateSurfaceRefinement(targets, parameters.refinementPropagation);
  }

  std::vector<Eigen::Vector4i> tets;
  std::vector<Vector3d> positions;
  // Keeping just the leaves that touch the surface needs no inside or outside test, so this branch
  // does without the flood fill.
  if (parameters.surfaceOnly) {
    TetSet touching;
    mesher.tagTetsTouchingSurface(touching);
    mesher.exportLeafTets(tets, positions, nullptr, nullptr,
                          [&touching](int t) { return static_cast<bool>(touching[static_cast<std::size_t>(t)]); });
  } else {
    mesher.getOutsideSurfaceTrimmedLeafTetMesh(parameters.emptyCavities, tets, positions);
  }

  // Takes the exported positions from the principal-axes frame back to the caller's coordinates.
  const Eigen::Affine3d back = Eigen::Affine3d(frame).inverse(Eigen::Affine);
  for (Vector3d& p : positions) p = back * p;
  return std::make_shared<TetMesh>(static_cast<int>(positions.size()),
                                   positions.empty() ? nullptr : positions.data()->data(),
                                   static_cast<int>(tets.size()), tets.empty() ? nullptr : tets.data()->data(),
                                   1000000.0, 0.45, 1000.0);
}

// ---------------------------------------------------------------------------
// Tets, edges and vertices

bool TetMeshRedGreen::isRedRefined(int t) const {
  // A red split has eight children that are not green, a green split two or four that are, so one
  // live child that is not green settles it. Loops over a block test isDead because a green split
  // does not fill all eight slots.
  const int first = tet(t).firstChild;
  if (first == kNone) return false;
  for (int s = 0; s < 8; ++s)
    if (!isDead(first + s) && !isGreen(first + s)) return true;
  return false;
}

int TetMeshRedGreen::newTet() {
  ORVANE_CHECK(tets_.size() < static_cast<std::size_t>(INT_MAX), "too many tets in the red-green tet mesh");
  tets_.emplace_back();
  return numTets() - 1;
}

// Fills a new slot or one reused from a freed block, so nothing of the old tet may remain. A child
// takes its parent's outside flag and its level plus one. The tet is then entered in the lists of
// its six edges, at most once in each. A parent stays in its lists after it is split, so edge
// lists mix inner tets and leaves.
void TetMeshRedGreen::setTet(int t, std::uint8_t state, const int vertices[4], int parent) {
  {
    Tet& x = mutableTet(t);
    x.state = state;
    std::copy(vertices, vertices + 4, x.vertices);
    x.parent = parent;
    x.firstChild = kNone;
    x.bordersOutsideCell = 0;
    x.candidateTriangles.clear();
    // A reused slot must not claim that its new list is exact.
    x.candidatesPruned = 0;
    x.level = 0;
    if (parent != kNone) {
      x.level = tet(parent).level + 1;
      x.bordersOutsideCell = tet(parent).bordersOutsideCell;
    }
  }
  for (const auto& edge : kEdgeVertices) {
    auto& list = findOrAddEdge(vertices[edge[0]], vertices[edge[1]]).tets;
    if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
  }
}

// An edge is stored under its higher vertex and keyed by the lower one, so (5, 2) and (2, 5) reach
// the same entry. The table grows here when the higher vertex is a midpoint made after the
// lattice.
TetMeshRedGreen::EdgeInfo& TetMeshRedGreen::findOrAddEdge(int u, int v) {
  const int high = std::max(u, v), low = std::min(u, v);
  while (edgeTable_.size() <= static_cast<std::size_t>(high)) edgeTable_.emplace_back(&edgeArena_);
  return edgeTable_[static_cast<std::size_t>(high)].try_emplace(low).first->second;
}

// Unlike findOrAddEdge this adds nothing: an edge that is not in the table simply counts as
// unsplit.
int TetMeshRedGreen::edgeMidpoint(int u, int v) const {
  const int high = std::max(u, v), low = std::min(u, v);
  if (low < 0 || static_cast<std::size_t>(high) >= edgeTable_.size()) return kNone;
  const auto& edges = edgeTable_[static_cast<std::size_t>(high)];
  const auto it = edges.find(low);
  return it == edges.end() ? kNone : it->second.midpoint;
}

// An edge already split returns its existing midpoint, so that the tets around it share one
// vertex. The call records the split but changes no tet; the caller must see to it that the
// neighbours are updated, through a Propagate step or propagateFrom.
int TetMeshRedGreen::splitEdge(int u, int v) {
  EdgeInfo& edge = findOrAddEdge(u, v);
  if (edge.midpoint != kNone) return edge.midpoint;
  ORVANE_CHECK(vertices_.size() < static_cast<std::size_t>(INT_MAX), "too many vertices in the red-green tet mesh");
  const Vector3d midpoint = (vertices_[static_cast<std::size_t>(u)] + vertices_[static_cast<std::size_t>(v)]) / 2.0;
  vertices_.push_back(midpoint);
  edge.midpoint = numVertices() - 1;
  return edge.midpoint;
}

// Calls visit once per shared edge, so a tet sharing a face with t is met three times, and inner
// tets are met as well as leaves. The edge lists are being walked meanwhile, so visit must not
// split, add or remove tets.
template <class Visit>
void TetMeshRedGreen::forEachEdgeNeighbour(int t, Visit&& visit) const {
  const auto& v = tet(t).vertices;
  for (const auto& edge : kEdgeVertices) {
    const int high = std::max(v[edge[0]], v[edge[1]]), low = std::min(v[edge[0]], v[edge[1]]);
    if (low < 0 || static_cast<std::size_t>(high) >= edgeTable_.size()) continue;
    const auto& edges = edgeTable_[static_cast<std::size_t>(high)];
    const auto it = edges.find(low);
    if (it == edges.end()) continue;
    for (const int n : it->second.tets)
      if (n != t) visit(n);
  }
}

std::vector<int> TetMeshRedGreen::edgeNeighbours(int t) const {
  std::vector<int> out;
  forEachEdgeNeighbour(t, [&out](int n) { out.push_back(n); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// e and f are the centres of the cells on the two sides of the face. Each tet takes the line f-e
// and one side of the square, going round it as b-d, d-c, c-a, a-b. The outside flag is written
// after setTet, which clears it for a tet without a parent.
void TetMeshRedGreen::addFaceTets(int a, int b, int c, int d, int e, int f, bool bordersOutsideCell) {
  const int rows[4][4] = {{f, e, d, b}, {f, e, c, d}, {f, e, a, c}, {f, e, b, a}};
  for (const auto& row : rows) {
    const int t = newTet();
    setTet(t, 0, row, kNone);
    mutableTet(t).bordersOutsideCell = bordersOutsideCell ? 1 : 0;
  }
}

// Squared so that it compares directly with the targets; code that needs a length takes the root
// itself.
float TetMeshRedGreen::longestEdgeSquared(int t) const {
  const auto& v = tet(t).vertices;
  const auto at = [this](int i) { return vertices_[static_cast<std::size_t>(i)]; };
  return static_cast<float>(tetMaxSquaredEdgeLength(at(v[0]), at(v[1]), at(v[2]), at(v[3])));
}

// ---------------------------------------------------------------------------
// Subdivision and closure

int TetMeshRedGreen::allocateChildBlock(int parent) {
  // A freed block is reused only if it lies after the parent, which keeps children at higher
  // indices than their parent. With free blocks 40 and 8 and parent 20, 8 is passed over and 40 is
  // taken. The ascending loop in pruneAllCandidates meets a parent before its children because of
  // this.
  for (std::size_t i = freeChildBlocks_.size(); i-- > 0;) {
    if (freeChildBlocks_[i] > parent) {
      const int block = freeChildBlocks_[i];
      std::swap(freeChildBlocks_[i], freeChildBlocks_.back());
      freeChildBlocks_.pop_back();
      return block;
    }
  }
  const int first = newTet();
  for (int s = 1; s < 8; ++s) newTet();
  return first;
}

// Detaches the block from t before taking it apart, then removes deeper descendants ahead of each
// child. The midpoints stay in the edge table, so t can be split again at the same vertices. The
// block is offered for reuse only after its live tets are unlinked.
void TetMeshRedGreen::removeChildren(int t) {
  const int first = tet(t).firstChild;
  if (first == kNone) return;
  mutableTet(t).firstChild = kNone;
  for (int s = 0; s < 8; ++s) mutableTet(first + s).parent = kNone;
  for (int s = 0; s < 8; ++s) {
    if (isDead(first + s)) continue;
    removeChildren(first + s);
    unlinkTet(first + s);
  }
  freeChildBlocks_.push_back(first);
}

void TetMeshRedGreen::unlinkTet(int t) {
  Tet& x = mutableTet(t);
  // The edge lists are found through the corners, so this has to happen before the corners are
  // wiped below.
  for (const auto& edge : kEdgeVertices) {
    auto& list = findOrAddEdge(x.vertices[edge[0]], x.vertices[edge[1]]).tets;
    const auto it = std::find(list.begin(), list.end(), t);
    if (it != list.end()) list.erase(it);
  }
  x.state = kDead;
  std::fill(x.vertices, x.vertices + 4, kNone);
  x.parent = kNone;
  x.firstChild = kNone;
}

// Hands a parent's triangles down by box overlap alone. The child lists may hold triangles that
// miss the tet, which is why setTet leaves candidatesPruned at 0. The parent keeps its own list.
void TetMeshRedGreen::distributeCandidates(int first, int count) {
  for (int c = first; c < first + count; ++c) {
    const int parent = tet(c).parent;
    if (parent == kNone) continue;
    const CandidateList& from = tet(parent).candidateTriangles;
    if (from.empty()) continue;
    const AABB box = tetBoxOf(vertices_, tet(c).vertices);
    CandidateList& to = mutableTet(c).candidateTriangles;
    for (const int triangle : from)
      if (AABB::overlaps(triangleBoxes_[static_cast<std::size_t>(triangle)], box)) to.push_back(triangle);
  }
}

// Splits all six edges and makes the eight children, without touching the neighbours. It expects a
// tet with no children that is not green: an existing block would be lost, and the new state drops
// the green flag. The closure is left to the caller.
void TetMeshRedGreen::redSubdivide(int t) {
  // Corners 0 to 3 and midpoints 4 to 9, numbered as kRedChildren expects. The corners are copied
  // out before allocateChildBlock can append to tets_.
  int L[10];
  std::copy(tet(t).vertices, tet(t).vertices + 4, L);
  for (int e = 0; e < 6; ++e) L[4 + e] = splitEdge(L[kEdgeVertices[e][0]], L[kEdgeVertices[e][1]]);
  const int block = allocateChildBlock(t);
  mutableTet(t).firstChild = block;
  for (int n = 0; n < 8; ++n) {
    const int child[4] = {L[kRedChildren[n][0]], L[kRedChildren[n][1]], L[kRedChildren[n][2]],
                          L[kRedChildren[n][3]]};
    setTet(block + n, 0, child, t);
  }
  distributeCandidates(block, 8);
  mutableTet(t).state = kSplitMask;
  mutableTet(t).firstChild = block;
}

// Cuts t by the pattern in its state, so the state must be up to date and the split edges must
// have their midpoints already. Returns the number of children, two or four, which fill the first
// slots of the block.
int TetMeshRedGreen::greenSubdivide(int t) {
  const int pattern = tet(t).state & kSplitMask;
  const int* order = greenPermutation(pattern);
  int w[4];
  for (int i = 0; i < 4; ++i) w[i] = tet(t).vertices[order[i]];
  const int block = allocateChildBlock(t);
  mutableTet(t).firstChild = block;
  int count = 0;
  const auto child = [&](int a, int b, int c, int d) {
    const int corners[4] = {a, b, c, d};
    setTet(block + count++, kGreen, corners, t);
  };
  const int m01 = edgeMidpoint(w[0], w[1]);
  if (pattern == 1 || pattern == 2 || pattern == 4 || pattern == 8 || pattern == 16 || pattern == 32) {
    child(w[0], m01, w[2], w[3]);
    child(m01, w[1], w[2], w[3]);
  } else if (pattern == 12 || pattern == 18 || pattern == 33) {
    const int m23 = edgeMidpoint(w[2], w[3]);
    child(w[0], m01, w[2], m23);
    child(w[0], m01, m23, w[3]);
    child(m01, w[1], w[2], m23);
    child(m01, w[1], m23, w[3]);
  } else {
    // A split face gives three corner children and a middle one, all with w3 as apex. For pattern
    // 21 the order is 0, 3, 1, 2: corners 0, 3 and 1 span the split face and corner 2 is the apex.
    const int m12 = edgeMidpoint(w[1], w[2]), m20 = edgeMidpoint(w[2], w[0]);
    child(w[0], m01, m20, w[3]);
    child(m01, w[1], m12, w[3]);
    child(m20, m12, w[2], w[3]);
    child(m01, m12, m20, w[3]);
  }
  distributeCandidates(block, count);
  return count;
}

// Remembering the stack size lets runClosure drain just what this call adds. On return, the splits
// that follow from t have been carried out as well.
void TetMeshRedGreen::updateTet(int t) {
  const std::size_t base = closureSteps_.size();
  closureSteps_.emplace_back(ClosureStep::Update, t);
  runClosure(base);
}

void TetMeshRedGreen::makeRed(int t) {
  const std::size_t base = closureSteps_.size();
  makeRedStep(t);
  runClosure(base);
}

void TetMeshRedGreen::propagateFrom(int t) {
  const std::size_t base = closureSteps_.size();
  closureSteps_.emplace_back(ClosureStep::Propagate, t);
  runClosure(base);
}

void TetMeshRedGreen::runClosure(std::size_t base) {
  // Steps are taken last pushed first, and each pushes what follows it in
  // reverse, so they run in the order of a depth-first recursion without its
  // depth: one split can cascade through millions of tets.
  struct Unwind {
    std::vector<std::pair<ClosureStep, int>>& steps;
    std::size_t base;
    // If a step throws, the steps left above base are dropped, so that a later closure does not
    // run them. After a normal end the size is already base and nothing changes.
    ~Unwind() { steps.resize(std::min(steps.size(), base)); }
  } unwind{closureSteps_, base};
  while (closureSteps_.size() > base) {
    // Taken by value, since the entry is popped and the step may then push onto the same stack.
    const auto [step, t] = closureSteps_.back();
    closureSteps_.pop_back();
    if (step == ClosureStep::Update)
      updateTetStep(t);
    else
      propagateStep(t);
  }
}

// Older green children give way to the new pattern. The new ones are queued for an update because
// one of their shorter edges may already have been split by a finer neighbour.
void TetMeshRedGreen::greenSubdivideStep(int t) {
  removeChildren(t);
  const int count = greenSubdivide(t);
  const int block = tet(t).firstChild;
  for (int i = count - 1; i >= 0; --i) closureSteps_.emplace_back(ClosureStep::Update, block + i);
}

void TetMeshRedGreen::updateTetStep(int t) {
  int bits = 0;
  for (;;) {
    // A red split already has all six edges split, so no further split of its edges can change it.
    // Its children are updated in their own right.
    if (isRedRefined(t)) return;
    const auto& v = tet(t).vertices;
    const int old = tet(t).state & kSplitMask;
    // Midpoints are never taken away, so only the edges not yet known split
    // are looked up.
    bits = old;
    for (int e = 0; e < 6; ++e)
      if ((old & (1 << e)) == 0 && edgeMidpoint(v[kEdgeVertices[e][0]], v[kEdgeVertices[e][1]]) != kNone)
        bits |= 1 << e;
    mutableTet(t).state = static_cast<std::uint8_t>((tet(t).state & (kDead | kGreen)) | bits);
    // No new split edge means nothing to do. This also ends a step queued for a tet that has died
    // since, as its wiped corners match no split edge.
    if (old == bits) return;
    if (!isGreen(t)) break;
    // A green child: an edge split inside its parent makes the parent red.
    const int parent = tet(t).parent;
    // An edge with both ends at parent corners is a whole edge of the parent; the other edges
    // arose from its split. Take a parent split at 0-1 with midpoint m. If child (0, m, 2, 3)
    // finds 2-3 split, the loop goes on with the parent, whose mask becomes 1 | 32 = 33, a green
    // pattern. If it finds 0-m split, the parent turns red.
    const auto& pv = tet(parent).vertices;
    bool shared[4];
    for (int i = 0; i < 4; ++i) shared[i] = std::find(pv, pv + 4, v[i]) != pv + 4;
    int parentEdges = 0;
    for (int e = 0; e < 6; ++e)
      if (shared[kEdgeVertices[e][0]] && shared[kEdgeVertices[e][1]]) parentEdges |= 1 << e;
    if ((bits & ~parentEdges) != 0) {
      makeRedStep(parent);
      return;
    }
    t = parent;
  }
  if (isGreenPattern(bits)) {
    greenSubdivideStep(t);
    return;
  }
  const int completion = faceCompletionEdge(bits);
  if (completion >= 0) {
    const auto& v = tet(t).vertices;
    // This makes a midpoint that the neighbours do not know of yet, so t is queued for
    // propagation. The state gets the new bit before greenSubdivideStep, which reads its pattern
    // from there. Being pushed first, the propagation runs after the updates of the new children.
    splitEdge(v[kEdgeVertices[completion][0]], v[kEdgeVertices[completion][1]]);
    mutableTet(t).state = static_cast<std::uint8_t>(tet(t).state | (1 << completion));
    closureSteps_.emplace_back(ClosureStep::Propagate, t);
    greenSubdivideStep(t);
    return;
  }
  // What is left is three or more split edges that do not form one face. Mask 7, the three edges
  // at corner 0, is one example.
  makeRedStep(t);
}

// A green tet is not split further; the climb reaches the ancestor that is not green, whose green
// children are replaced by a red split. The eight child updates are pushed last and so run before
// the propagation to the neighbours.
void TetMeshRedGreen::makeRedStep(int t) {
  while (!isRedRefined(t) && isGreen(t)) t = tet(t).parent;
  if (isRedRefined(t)) return;
  removeChildren(t);
  redSubdivide(t);
  const int block = tet(t).firstChild;
  closureSteps_.emplace_back(ClosureStep::Propagate, t);
  for (int s = 7; s >= 0; --s) closureSteps_.emplace_back(ClosureStep::Update, block + s);
}

void TetMeshRedGreen::propagateStep(int t) {
  // A copy, since the updates change the edge lists; ascending, each once.
  NeighbourList neighbours;
  forEachEdgeNeighbour(t, [&neighbours](int n) { neighbours.push_back(n); });
  std::sort(neighbours.begin(), neighbours.end());
  neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
  for (auto n = neighbours.rbegin(); n != neighbours.rend(); ++n) closureSteps_.emplace_back(ClosureStep::Update, *n);
}

// ---------------------------------------------------------------------------
// Tagging, flood fill and export

bool TetMeshRedGreen::triangleIntersectsTet(int triangle, int t) const {
  const auto& v = tet(t).vertices;
  const auto at = [this](int i) { return vertices_[static_cast<std::size_t>(i)].data(); };
  const Eigen::Matrix3d corners = surface_.trianglePositions(triangle);
  return tetIntersectsTriangle(at(v[0]), at(v[1]), at(v[2]), at(v[3]), corners.col(0).data(),
                               corners.col(1).data(), corners.col(2).data());
}

// The box test turns away distant triangles before the exact intersection test. What remains is
// exactly the set of triangles that intersect t.
void TetMeshRedGreen::filterCandidates(int t) {
  const AABB box = tetBoxOf(vertices_, tet(t).vertices);
  CandidateList& list = mutableTet(t).candidateTriangles;
  const auto keep = std::remove_if(list.begin(), list.end(), [&](int triangle) {
    return !(AABB::overlaps(triangleBoxes_[static_cast<std::size_t>(triangle)], box) &&
             triangleIntersectsTet(triangle, t));
  });
  list.erase(keep, list.end());
}

// Makes the list of t exact: a leaf filters its own, an inner tet takes the union of its
// children's exact lists. For a leaf it writes to t alone, which lets refineAroundSurface call it
// in parallel on distinct leaves.
void TetMeshRedGreen::pruneCandidates(int t) {
  if (isDead(t) || tet(t).candidateTriangles.empty() || tet(t).candidatesPruned) return;
  const int first = tet(t).firstChild;
  if (first == kNone) {
    filterCandidates(t);
  } else {
    CandidateList gathered;
    for (int s = 0; s < 8; ++s) {
      if (isDead(first + s)) continue;
      pruneCandidates(first + s);
      const CandidateList& child = tet(first + s).candidateTriangles;
      gathered.insert(gathered.end(), child.begin(), child.end());
    }
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
    mutableTet(t).candidateTriangles = std::move(gathered);
  }
  mutableTet(t).candidatesPruned = 1;
}

// Leaves come first and in parallel, since each changes only its own entry; inner tets then gather
// from their children serially.
void TetMeshRedGreen::pruneAllCandidates() {
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets()), [this](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      if (isDead(t) || hasChildren(t) || tet(t).candidatesPruned) continue;
      mutableTet(t).candidatesPruned = 1;
      if (!tet(t).candidateTriangles.empty()) filterCandidates(t);
    }
  });
  // Ascending order reaches a parent before its children. If a child is itself an inner tet and
  // not yet pruned, its list may still hold triangles that miss it. The parent then gathers that
  // wider list and stays unpruned, which is what allPruned records.
  for (int t = 0; t < numTets(); ++t) {
    if (isDead(t) || !hasChildren(t) || tet(t).candidatesPruned) continue;
    if (tet(t).candidateTriangles.empty()) {
      mutableTet(t).candidatesPruned = 1;
      continue;
    }
    const int first = tet(t).firstChild;
    CandidateList gathered;
    bool allPruned = true;
    for (int s = 0; s < 8; ++s) {
      if (isDead(first + s)) continue;
      const CandidateList& child = tet(first + s).candidateTriangles;
      gathered.insert(gathered.end(), child.begin(), child.end());
      allPruned = allPruned && tet(first + s).candidatesPruned;
    }
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
    mutableTet(t).candidateTriangles = std::move(gathered);
    mutableTet(t).candidatesPruned = allPruned ? 1 : 0;
  }
}

// After the pruning, a leaf is tagged exactly when some triangle intersects it. An inner tet can
// be tagged a little too widely, where its list is not exact yet.
void TetMeshRedGreen::tagTetsTouchingSurface(TetSet& touching) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::tagTetsTouchingSurface");
  pruneAllCandidates();
  touching.assign(static_cast<std::size_t>(numTets()), false);
  for (int t = 0; t < numTets(); ++t)
    if (!isDead(t) && !tet(t).candidateTriangles.empty()) touching[static_cast<std::size_t>(t)] = true;
}

// A face is open if no other tet holds all three of its corners. Looking through the edge
// neighbours is enough, because a tet sharing a face also shares its edges.
bool TetMeshRedGreen::hasOpenFace(int t) const {
  static const int faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  const auto& v = tet(t).vertices;
  bool matched[4] = {false, false, false, false};
  // A neighbour met twice matches the same faces again.
  forEachEdgeNeighbour(t, [&](int n) {
    // A green child can have a whole face in common with its parent. Counting parent or child as
    // the neighbour would close a face that nothing lies behind.
    if (n == tet(t).parent || tet(n).parent == t) return;
    const auto& nv = tet(n).vertices;
    for (int f = 0; f < 4; ++f) {
      if (matched[f]) continue;
      matched[f] = std::all_of(faces[f], faces[f] + 3,
                               [&](int corner) { return std::find(nv, nv + 4, v[corner]) != nv + 4; });
    }
  });
  return !(matched[0] && matched[1] && matched[2] && matched[3]);
}

// Besides edge neighbours, the flood goes up to the parent and down to live children, and so
// passes between levels of refinement.
template <class Visit>
void TetMeshRedGreen::forEachFloodStep(int t, Visit&& visit) const {
  if (tet(t).parent != kNone) visit(tet(t).parent);
  const int first = tet(t).firstChild;
  if (first != kNone)
    for (int c = 0; c < 8; ++c)
      if (!isDead(first + c)) visit(first + c);
  // Whatever the order of the visits, a flood marks the same set.
  forEachEdgeNeighbour(t, visit);
}

// Marks a tet when it is pushed, so none is pushed twice. The caller has to mark the starting tets
// itself. The stack is empty on return and can be used again.
void TetMeshRedGreen::floodFrom(std::vector<int>& stack, const TetSet& blocked, TetSet& marked) {
  const auto visit = [&](int n) {
    if (marked[static_cast<std::size_t>(n)] || blocked[static_cast<std::size_t>(n)]) return;
    marked[static_cast<std::size_t>(n)] = true;
    stack.push_back(n);
  };
  while (!stack.empty()) {
    const int t = stack.back();
    stack.pop_back();
    forEachFloodStep(t, visit);
  }
}

void TetMeshRedGreen::floodFill(const TetSet& blocked, TetSet& marked) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::floodFill");
  // Breadth first, a front at a time in parallel: the marked set is what is
  // reachable, whatever the order of the visits. A tet enters the next front
  // once, taken by whichever visit marks it first.
  const auto n = static_cast<std::size_t>(numTets());
  std::unique_ptr<std::atomic<std::uint8_t>[]> reached(new std::atomic<std::uint8_t>[n]);
  std::vector<int> front;
  for (std::size_t t = 0; t < n; ++t) {
    reached[t].store(marked[t] ? 1 : 0, std::memory_order_relaxed);
    if (marked[t]) front.push_back(static_cast<int>(t));
  }
  tbb::enumerable_thread_specific<std::vector<int>> found;
  while (!front.empty()) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, front.size(), 64), [&](const tbb::blocked_range<std::size_t>& range) {
      std::vector<int>& next = found.local();
      const auto visit = [&](int t) {
        const auto i = static_cast<std::size_t>(t);
        // The load avoids a write when the tet is taken already. If two threads get past it,
        // exchange returns 0 to just one of them, and that one lists the tet. Relaxed order is
        // enough: the flags carry no other data, and the end of parallel_for makes the lists
        // visible.
        if (blocked[i] || reached[i].load(std::memory_order_relaxed) != 0) return;
        if (reached[i].exchange(1, std::memory_order_relaxed) == 0) next.push_back(t);
      };
      for (std::size_t k = range.begin(); k != range.end(); ++k) forEachFloodStep(front[k], visit);
    });
    front.clear();
    for (std::vector<int>& next : found) {
      front.insert(front.end(), next.begin(), next.end());
      next.clear();
    }
  }
  for (std::size_t t = 0; t < n; ++t)
    if (reached[t].load(std::memory_order_relaxed) != 0) marked[t] = true;
}

// Starts from leaves that border an outside cell, do not touch the surface and have an open face.
// The flood is blocked by the touching tets, which form the wall and are not marked themselves, so
// a later trim keeps them. Without emptyCavities, regions that the flood cannot reach stay in the
// mesh.
void TetMeshRedGreen::tagTetsOutsideSurface(bool emptyCavities, TetSet& outside) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::tagTetsOutsideSurface");
  TetSet touching;
  tagTetsTouchingSurface(touching);
  outside.assign(static_cast<std::size_t>(numTets()), false);
  {
    ProfileScope boundary(2, "Find boundary");
    // Tested side by side into bytes: the bits of a TetSet share words.
    std::vector<char> open(static_cast<std::size_t>(numTets()), 0);
    tbb::parallel_for(tbb::blocked_range<int>(0, numTets()), [&](const tbb::blocked_range<int>& range) {
      for (int t = range.begin(); t != range.end(); ++t) {
        if (isDead(t) || hasChildren(t) || touching[static_cast<std::size_t>(t)] || !tet(t).bordersOutsideCell)
          continue;
        open[static_cast<std::size_t>(t)] = hasOpenFace(t) ? 1 : 0;
      }
    });
    for (std::size_t t = 0; t < open.size(); ++t)
      if (open[t]) outside[t] = true;
  }
  floodFill(touching, outside);
  if (!emptyCavities) return;

  ProfileScope carve(2, "carve interior");
  const std::unique_ptr<ObjMesh> mesh = ObjMesh::fromTriMeshView(surface_);
  TetSet inside(static_cast<std::size_t>(numTets()), false);
  std::vector<int> stack;
  // Each tet still unmarked starts a new region, enclosed by touching tets. The winding number at
  // its centroid decides for the whole region, below 0.5 meaning outside, and the flood marks the
  // rest. The inside set just keeps a region from being tested again.
  for (int t = 0; t < numTets(); ++t) {
    const auto i = static_cast<std::size_t>(t);
    if (isDead(t) || touching[i] || outside[i] || inside[i]) continue;
    const auto& v = tet(t).vertices;
    Vector3d centroid = Vector3d::Zero();
    for (int k = 0; k < 4; ++k) centroid += vertices_[static_cast<std::size_t>(v[k])];
    centroid /= 4.0;
    TetSet& region = mesh->computeWindingNumber(centroid) < 0.5 ? outside : inside;
    region[i] = true;
    stack.assign(1, t);
    floodFrom(stack, touching, region);
  }
}

// Writes the live leaves that pass the filter, with vertices renumbered in order of first use;
// vertices no such leaf uses are left out. Entry i of vertexMap is the mesher's vertex behind
// output vertex i, and tetMap does the same for tets. An empty filter keeps every leaf.
void TetMeshRedGreen::exportLeafTets(std::vector<Eigen::Vector4i>& tets, std::vector<Vector3d>& positions,
                                     std::vector<int>* vertexMap, std::vector<int>* tetMap,
                                     const std::function<bool(int)>& filter) {
  tets.clear();
  positions.clear();
  tets.reserve(tets_.size());
  positions.reserve(vertices_.size());
  if (vertexMap) {
    vertexMap->clear();
    vertexMap->reserve(vertices_.size());
  }
  if (tetMap) {
    tetMap->clear();
    tetMap->reserve(tets_.size());
  }
  std::vector<int> remap(vertices_.size(), -1);
  int red = 0, green = 0;
  for (int t = 0; t < numTets(); ++t) {
    if (isDead(t) || hasChildren(t) || (filter && !filter(t))) continue;
    ++(isGreen(t) ? green : red);
    if (tetMap) tetMap->push_back(t);
    Eigen::Vector4i out;
    for (int k = 0; k < 4; ++k) {
      const auto v = static_cast<std::size_t>(tet(t).vertices[k]);
      if (remap[v] == -1) {
        remap[v] = static_cast<int>(positions.size());
        positions.push_back(vertices_[v]);
        if (vertexMap) vertexMap->push_back(static_cast<int>(v));
      }
      out[k] = remap[v];
    }
    tets.push_back(out);
  }
  ORVANE_LOG(4, "Exporting leaf tets, red {}, green {}", red, green);
}

void TetMeshRedGreen::getOutsideSurfaceTrimmedLeafTetMesh(bool emptyCavities, std::vector<Eigen::Vector4i>& tets,
                                                          std::vector<Vector3d>& positions) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::getOutsideSurfaceTrimmedLeafTetMesh");
  TetSet outside;
  tagTetsOutsideSurface(emptyCavities, outside);
  exportLeafTets(tets, positions, nullptr, nullptr,
                 [&outside](int t) { return !outside[static_cast<std::size_t>(t)]; });
}

// ---------------------------------------------------------------------------
// Surface refinement and size propagation

float TetMeshRedGreen::minTargetOverCandidates(int t, Span<const float> targets) const {
  // A tet without candidates returns FLT_MAX, so the surface never asks for it to be split.
  float smallest = FLT_MAX;
  for (const int triangle : tet(t).candidateTriangles)
    for (int k = 0; k < 3; ++k)
      smallest = std::min(smallest, targets[static_cast<std::size_t>(surface_.triangles(k, triangle))]);
  return smallest;
}

// Splits leaves until no tet near the surface has a longest edge above the smallest target of its
// triangles. A tet with squared length 1.0 and target 0.25 is split; a corner child then measures
// 0.25 and stays. The neighbours are brought into line at the end.
void TetMeshRedGreen::refineAroundSurface(Span<const float> targets) {
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::refineAroundSurface");
  pruneAllCandidates();
  std::vector<int> work;
  for (int t = 0; t < numTets(); ++t)
    if (!isDead(t) && !hasChildren(t) && !tet(t).candidateTriangles.empty()) work.push_back(t);
  // The list is taken a generation at a time. A red split changes only the
  // split tet and its new children, so whether an entry will be pruned is
  // known when it is listed: the entries of a generation that the loop would
  // prune are pruned side by side first, and the loop then finds them pruned.
  for (std::size_t begin = 0; begin < work.size();) {
    // The end is fixed before the parallel pass, and children are appended only in the serial
    // loop, so work does not grow while other threads read it.
    const std::size_t end = work.size();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const int b = work[i];
        if (!tet(b).candidatesPruned && minTargetOverCandidates(b, targets) < longestEdgeSquared(b))
          pruneCandidates(b);
      }
    });
    for (std::size_t i = begin; i < end; ++i) {
      const int b = work[i];
      const float s = longestEdgeSquared(b);
      // An unpruned list can hold extra triangles, which can only lower the minimum. If even that
      // minimum is large enough, the exact test is not needed; if not, the list is pruned and the
      // comparison made again.
      if (minTargetOverCandidates(b, targets) >= s) continue;
      if (!tet(b).candidatesPruned) {
        pruneCandidates(b);
        if (minTargetOverCandidates(b, targets) >= s) continue;
      }
      redSubdivide(b);
      const int first = tet(b).firstChild;
      for (int c = 0; c < 8; ++c)
        if (!tet(first + c).candidateTriangles.empty()) work.push_back(first + c);
    }
    begin = end;
  }
  // redSubdivide has recorded the midpoints without telling anyone. Propagating from each split
  // tet updates the tets that share an edge with it, and these get their green or red split.
  for (const int b : work)
    if (hasChildren(b)) propagateFrom(b);
}

void TetMeshRedGreen::propagateSurfaceRefinement(Span<const float> targets, float propagation) {
  // Clamped to [0, 1]; NaN fails both tests and becomes 0.
  const float a = propagation > 0.0f ? std::min(propagation, 1.0f) : 0.0f;
  if (a == 0.0f) return;
  ProfileScope scope(2, "Orvane::TetMeshRedGreen::propagateSurfaceRefinement");

  std::vector<Eigen::Vector4i> leafTets;
  std::vector<Vector3d> leafPositions;
  std::vector<int> vertexMap;
  exportLeafTets(leafTets, leafPositions, &vertexMap);
  if (leafTets.empty()) return;

  // The interpolation works on lengths, so the squared targets are rooted first. targets must not
  // be empty, since the smallest length is read below.
  std::vector<float> lengths(targets.size());
  vsSqrt(static_cast<MKL_INT>(targets.size()), targets.data(), lengths.data());
  std::vector<float> interpolated(leafPositions.size());
  {
    const TetMesh mesh(static_cast<int>(leafPositions.size()), leafPositions.data()->data(),
                       static_cast<int>(leafTets.size()), leafTets.data()->data(), 1000000.0, 0.45, 1000.0);
    HarmonicInterpolation harmonic(surface_, mesh);
    harmonic.interpolate(Span<float>(interpolated), Span<const float>(lengths));
  }

  // Carries the values from export numbering back to the mesher's numbering. Vertices that no leaf
  // uses keep the missing size.
  std::vector<float> sizes(vertices_.size(), kMissingSize);
  for (std::size_t i = 0; i < vertexMap.size(); ++i) sizes[static_cast<std::size_t>(vertexMap[i])] = interpolated[i];
  std::vector<float> localMax(vertices_.size(), 0.0f);
  for (int t = 0; t < numTets(); ++t) {
    if (isDead(t)) continue;
    const float L = std::sqrt(longestEdgeSquared(t));
    for (const int v : tet(t).vertices) localMax[static_cast<std::size_t>(v)] = std::max(localMax[static_cast<std::size_t>(v)], L);
  }
  // No size below half the smallest surface length: an interpolation that
  // undershoots (or fails with NaN) must not refine without end.
  const float floor = 0.5f * *std::min_element(lengths.begin(), lengths.end());
  for (std::size_t v = 0; v < sizes.size(); ++v) {
    const float local = localMax[v] == 0.0f ? kMissingSize : localMax[v];
    // Blends the interpolated size with the present edge length at the vertex. For a = 0.5,
    // interpolated size 0.2 and local length 1.0 this gives 0.11 + 0.75 = 0.86, and a tet with
    // edge 1.0 there is split because 0.86 squared is below 1. With a near 0 the size tends to 1.5
    // times the local length, which asks for no split.
    const float size = a * (1.1f * sizes[v]) + (1.0f - a) * (1.5f * local);
    sizes[v] = size >= floor ? size : floor;
  }
  for (int t = 0; t < numBaseTets_; ++t)
    if (!isDead(t)) refineBySizeField(t, sizes);
}

// Descends from a level-0 tet and splits while the smallest size at the corners is below the
// longest edge. Tets clear of the surface's box are left alone. It descends only through red
// splits, so t is not green and makeRed splits t itself rather than an ancestor.
void TetMeshRedGreen::refineBySizeField(int t, std::vector<float>& sizes) {
  const auto& v = tet(t).vertices;
  const auto at = [this](int i) { return vertices_[static_cast<std::size_t>(i)].data(); };
  if (!tetBoxOverlapsBox(at(v[0]), at(v[1]), at(v[2]), at(v[3]), AABB(aabb_low_, aabb_high_))) return;
  const float e = longestEdgeSquared(t);
  float h = sizes[static_cast<std::size_t>(v[0])];
  for (int k = 1; k < 4; ++k) h = std::min(h, sizes[static_cast<std::size_t>(v[k])]);
  if (h * h >= e) return;
  if (!isRedRefined(t)) {
    makeRed(t);
    // The closure may have added vertices far from t as well. Infinity marks those without a size,
    // and the minimum above ignores it as long as another corner has one.
    sizes.resize(vertices_.size(), std::numeric_limits<float>::infinity());
    // The corners are fetched again, since makeRed may have added tets and v refers to the earlier
    // storage.
    const auto& w = tet(t).vertices;
    for (const auto& edge : kEdgeVertices) {
      const auto m = static_cast<std::size_t>(edgeMidpoint(w[edge[0]], w[edge[1]]));
      // A midpoint that already has a size keeps it. Otherwise it takes the mean of its edge's
      // ends, so 0.2 and 0.6 give 0.4, and the children find sizes at their new corners.
      if (std::isinf(sizes[m]))
        sizes[m] = (sizes[static_cast<std::size_t>(w[edge[0]])] + sizes[static_cast<std::size_t>(w[edge[1]])]) / 2.0f;
    }
  }
  const int first = tet(t).firstChild;
  for (int s = 0; s < 8; ++s)
    if (!isDead(first + s)) refineBySizeField(first + s, sizes);
}

}  // namespace Orvane
