/*
 * Marks the cells of a box-shaped grid that a triangle mesh touches, thickens that set by whole
 * layers, finds or fills the empty regions around it, and exports the cells as eight-corner
 * elements. The constructor checks its input and runs voxelize, so the other methods start from a
 * finished set. cellOf and cellCorner convert between points and cells. floodFill grows whichever
 * CellSet it is given: findEmptyRegions passes a copy, while fillFromSeeds passes `voxels` itself
 * and so changes what generateCubicMesh writes.
 */
#include "Halden/objMeshOffsetVoxels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/boundingBox.h"
#include "Halden/triangle.h"

namespace {

using Cell = ObjMeshOffsetVoxels::Cell;

/// The resolution, once it is known to give a grid whose corners an int counts.
Cell checkedResolution(const Cell& resolution) {
  // Multiplied as doubles, since an int product could overflow before the test. An axis of n cells
  // has n + 1 corners: 1289 cells per axis give 1290^3 = 2146689000 corners and pass, 1290 cells
  // per axis exceed INT_MAX and fail. There are fewer cells than corners, so cell counts fit an
  // int too.
  double corners = 1.0;
  for (const int n : resolution) {
    ORVANE_CHECK(n >= 1, "ObjMeshOffsetVoxels: resolution {} x {} x {} has an axis without cells", resolution[0],
                 resolution[1], resolution[2]);
    corners *= static_cast<double>(n) + 1.0;
  }
  ORVANE_CHECK(corners <= INT_MAX, "ObjMeshOffsetVoxels: resolution {} x {} x {} has too many cells", resolution[0],
               resolution[1], resolution[2]);
  return resolution;
}

// On an axis of 3 cells, 0 and 2 are border cells. An axis of one or two cells puts the whole grid
// on the border.
bool onBorder(const Cell& cell, const Cell& resolution) {
  for (int a = 0; a < 3; ++a) {
    if (cell[a] == 0 || cell[a] == resolution[a] - 1) return true;
  }
  return false;
}

// Returns raw malloc storage that must be released with std::free, not delete[]. A count of 0
// still allocates one element, so a null result means failure and nothing else.
template <class T>
T* allocateArray(std::size_t count) {
  void* memory = std::malloc(std::max<std::size_t>(1, count) * sizeof(T));
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T*>(memory);
}

}  // namespace

// ---------------------------------------------------------------------------
// Cell sets

ObjMeshOffsetVoxels::CellSet::CellSet(const Cell& resolution)
    : cellResolution(resolution),
      flags(static_cast<std::size_t>(resolution[0]) * static_cast<std::size_t>(resolution[1]) *
                static_cast<std::size_t>(resolution[2]),
            0) {}

// True only when the cell was not yet in the set. The flood fill relies on this as its visited
// test, and `count` stays equal to the number of set flags.
bool ObjMeshOffsetVoxels::CellSet::insert(const Cell& cell) {
  std::uint8_t& flag = flags[index(cell)];
  if (flag != 0) return false;
  flag = 1;
  ++count;
  return true;
}

// Lists the cells in ascending (i, j, k) order with the last axis fastest. generateCubicMesh
// numbers its elements in this order.
std::vector<Cell> ObjMeshOffsetVoxels::CellSet::cells() const {
  std::vector<Cell> out;
  out.reserve(count);
  Cell cell;
  for (cell[0] = 0; cell[0] < cellResolution[0]; ++cell[0]) {
    for (cell[1] = 0; cell[1] < cellResolution[1]; ++cell[1]) {
      for (cell[2] = 0; cell[2] < cellResolution[2]; ++cell[2]) {
        if (contains(cell)) out.push_back(cell);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Voxelisation

ObjMeshOffsetVoxels::ObjMeshOffsetVoxels(ObjMesh surfaceIn, const Cell& resolutionIn, int offsetLayersIn,
                                         const Eigen::Vector3d& boxMinIn, const Eigen::Vector3d& boxMaxIn)
    : surface(std::move(surfaceIn)),
      resolution(resolutionIn),
      offsetLayers(offsetLayersIn),
      voxels(checkedResolution(resolutionIn)),
      boxMin(boxMinIn),
      boxMax(boxMaxIn) {
  // The resolution was already checked while `voxels` was initialised, before its flags were
  // allocated.
  ORVANE_CHECK(offsetLayers >= 0, "ObjMeshOffsetVoxels: negative offset {}", offsetLayers);
  ORVANE_CHECK(boxMin.allFinite() && boxMax.allFinite() && (boxMax.array() > boxMin.array()).all(),
               "ObjMeshOffsetVoxels: the box ({}) to ({}) is empty or not finite", boxMin.transpose(),
               boxMax.transpose());
  voxelize();
}

// On false, `cell` may be partly written and must not be used.
bool ObjMeshOffsetVoxels::cellOf(const Eigen::Vector3d& point, Cell& cell) const {
  for (int a = 0; a < 3; ++a) {
    // The position in units of cells. In a box from 0 to 10 with 10 cells, 2.7 falls in cell 2,
    // while 10.0 gives q = 10 and is rejected, so the upper faces of the box lie outside. The
    // range test comes before the cast because converting an out-of-range double to int is
    // undefined.
    const double q = (point[a] - boxMin[a]) / cellSize[a];
    // Truncation toward zero: (-1, 0) is cell 0. NaN fails both tests.
    if (!(q > -1.0 && q < static_cast<double>(resolution[a]))) return false;
    cell[a] = static_cast<int>(q);
  }
  return true;
}

// Also accepts an index equal to the resolution, which gives the far side of the last cell;
// voxelize and generateCubicMesh depend on that.
Eigen::Vector3d ObjMeshOffsetVoxels::cellCorner(const Cell& cell) const {
  return boxMin + Eigen::Vector3d(cell[0], cell[1], cell[2]).cwiseProduct(cellSize);
}

void ObjMeshOffsetVoxels::voxelize() {
  if (!surface.isTriangularMesh()) surface.triangulate();
  boxSize = boxMax - boxMin;
  cellSize = boxSize.cwiseQuotient(Eigen::Vector3d(resolution[0], resolution[1], resolution[2]));

  const auto overlaps = [this](const IndexedTriangle& triangle, const Cell& cell) {
    // The upper corner is computed as the lower corner of the diagonal neighbour, so adjacent
    // cells get exactly the same coordinates on their shared face.
    const Cell next{cell[0] + 1, cell[1] + 1, cell[2] + 1};
    return triangleBoxOverlap(triangle, BoundingBox(cellCorner(cell), cellCorner(next)));
  };
  for (const ObjMesh::Group& group : surface.groups) {
    for (const ObjMesh::Face& face : group.faces) {
      if (face.getNumVertices() < 3) continue;
      const IndexedTriangle triangle(surface.getPosition(face.vertices[0].positionIndex),
                                     surface.getPosition(face.vertices[1].positionIndex),
                                     surface.getPosition(face.vertices[2].positionIndex));
      // The cells the triangle touches form one 26-connected patch around
      // the cell of its centroid; none when that cell is outside the grid
      // or not touched.
      Cell start;
      if (!cellOf((triangle.p0 + triangle.p1 + triangle.p2) / 3.0, start) || !overlaps(triangle, start)) continue;
      Cell low, high;
      for (int a = 0; a < 3; ++a) {
        const double qMin = (std::min({triangle.p0[a], triangle.p1[a], triangle.p2[a]}) - boxMin[a]) / cellSize[a];
        const double qMax = (std::max({triangle.p0[a], triangle.p1[a], triangle.p2[a]}) - boxMin[a]) / cellSize[a];
        // One cell more on each side: closed cells touch at their faces.
        const double last = resolution[a] - 1;
        // Clamped as a double before the cast, so a triangle reaching far outside the box cannot
        // overflow the int. With 10 cells, qMin = 2.3 and qMax = 4.6 give the range 1 to 5.
        low[a] = static_cast<int>(std::clamp(std::floor(qMin) - 1.0, 0.0, last));
        high[a] = static_cast<int>(std::clamp(std::floor(qMax) + 1.0, 0.0, last));
      }
      Cell cell;
      for (cell[0] = low[0]; cell[0] <= high[0]; ++cell[0]) {
        for (cell[1] = low[1]; cell[1] <= high[1]; ++cell[1]) {
          for (cell[2] = low[2]; cell[2] <= high[2]; ++cell[2]) {
            // The cheap lookup goes first and spares the overlap test for cells that an earlier
            // triangle has marked.
            if (!voxels.contains(cell) && overlaps(triangle, cell)) voxels.insert(cell);
          }
        }
      }
    }
  }

  for (int layer = 0; layer < offsetLayers; ++layer) {
    // A layer is collected in a separate set, so cells added in it do not spread again in the same
    // pass. A single cell at index 5 on each axis grows to 4..6 after one layer and 3..7 after
    // two, 125 cells in all, if the grid has room.
    CellSet grown(resolution);
    for (const Cell& cell : voxels.cells()) {
      Cell near;
      for (near[0] = std::max(0, cell[0] - 1); near[0] <= std::min(resolution[0] - 1, cell[0] + 1); ++near[0]) {
        for (near[1] = std::max(0, cell[1] - 1); near[1] <= std::min(resolution[1] - 1, cell[1] + 1); ++near[1]) {
          for (near[2] = std::max(0, cell[2] - 1); near[2] <= std::min(resolution[2] - 1, cell[2] + 1); ++near[2]) {
            grown.insert(near);
          }
        }
      }
    }
    voxels = std::move(grown);
  }
}

// ---------------------------------------------------------------------------
// Flood fills

bool ObjMeshOffsetVoxels::floodFill(const Eigen::Vector3d& seed, CellSet& cells) const {
  // Returns whether the fill added a cell on the grid's border. A false result also covers a seed
  // outside the box, where nothing is filled.
  Cell start;
  if (!cellOf(seed, start)) {
    ORVANE_LOG(corelog::Verbosity_WARNING,
               "Warning: flood-filling seed is outside the bounding box. Performing no flood-fill.");
    return false;
  }
  // A start cell already in the set is not counted as reaching the border, but it still goes on
  // the work list, so its unset neighbours are filled.
  bool reachedBorder = cells.insert(start) && onBorder(start, resolution);
  std::vector<Cell> work{start};
  while (!work.empty()) {
    const Cell cell = work.back();
    work.pop_back();
    // Steps across the six cell faces only, so the fill does not slip through where two set cells
    // meet at an edge or corner.
    for (int a = 0; a < 3; ++a) {
      for (const int step : {1, -1}) {
        Cell near = cell;
        near[a] += step;
        // Cells are marked when pushed, not when popped, so a cell enters the list at most once
        // and the loop ends.
        if (near[a] < 0 || near[a] >= resolution[a] || !cells.insert(near)) continue;
        reachedBorder = reachedBorder || onBorder(near, resolution);
        work.push_back(near);
      }
    }
  }
  return reachedBorder;
}

void ObjMeshOffsetVoxels::findEmptyRegions(std::vector<Eigen::Vector3d>& seeds, std::vector<int>& cellCounts,
                                           bool enclosedOnly) const {
  seeds.clear();
  cellCounts.clear();
  // Regions are filled in this copy, which keeps `voxels` unchanged and makes later cells of a
  // region already found be skipped.
  CellSet filled = voxels;
  Cell cell;
  for (cell[0] = 0; cell[0] < resolution[0]; ++cell[0]) {
    for (cell[1] = 0; cell[1] < resolution[1]; ++cell[1]) {
      for (cell[2] = 0; cell[2] < resolution[2]; ++cell[2]) {
        if (filled.contains(cell)) continue;
        // The centre gives q = index + 0.5 in cellOf, so rounding cannot move the seed into a
        // neighbouring cell.
        const Eigen::Vector3d center =
            boxMin + (Eigen::Vector3d(cell[0], cell[1], cell[2]).array() + 0.5).matrix().cwiseProduct(cellSize);
        const std::size_t before = filled.size();
        const bool reachedBorder = floodFill(center, filled);
        // A region open to the border is left out of the result but stays filled, so the scan does
        // not visit it again.
        if (enclosedOnly && reachedBorder) continue;
        seeds.push_back(center);
        cellCounts.push_back(Orvane::narrow<int>(filled.size() - before));
      }
    }
  }
}

// Seeds from findEmptyRegions fill the same regions here. A seed outside the box logs a warning
// and the rest go on.
void ObjMeshOffsetVoxels::fillFromSeeds(const std::vector<Eigen::Vector3d>& seeds) {
  for (const Eigen::Vector3d& seed : seeds) floodFill(seed, voxels);
}

// ---------------------------------------------------------------------------
// Export

void ObjMeshOffsetVoxels::generateCubicMesh(int* numVerticesOut, double** verticesOut, int* numElementsOut,
                                            int** elementsOut) const {
  // The corner order within an element: a ring of four at the lower third coordinate, then the
  // same ring at the upper one. The caller owns both returned arrays.
  static const int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const Cell corners{resolution[0] + 1, resolution[1] + 1, resolution[2] + 1};
  // With 3 corners per axis, corner (1, 2, 0) has index (1 * 3 + 2) * 3 + 0 = 15.
  const auto cornerIndex = [&corners](int i, int j, int k) {
    return (static_cast<std::size_t>(i) * static_cast<std::size_t>(corners[1]) + static_cast<std::size_t>(j)) *
               static_cast<std::size_t>(corners[2]) +
           static_cast<std::size_t>(k);
  };
  const std::vector<Cell> cells = voxels.cells();
  // Number the used corners in (i, j, k) order.
  std::vector<int> number(static_cast<std::size_t>(corners[0]) * static_cast<std::size_t>(corners[1]) *
                              static_cast<std::size_t>(corners[2]),
                          0);
  for (const Cell& cell : cells) {
    for (const auto& c : kCorner) number[cornerIndex(cell[0] + c[0], cell[1] + c[1], cell[2] + c[2])] = 1;
  }
  int numVertices = 0;
  // Turns the marks into consecutive vertex numbers, with -1 for unused corners: marks 1, 0, 1
  // become 0, -1, 1. Cells that share a corner thus share its vertex, so two cells side by side
  // have 12 vertices, not 16.
  for (int& n : number) n = n != 0 ? numVertices++ : -1;

  double* vertices = allocateArray<double>(3 * static_cast<std::size_t>(numVertices));
  Cell corner;
  for (corner[0] = 0; corner[0] < corners[0]; ++corner[0]) {
    for (corner[1] = 0; corner[1] < corners[1]; ++corner[1]) {
      for (corner[2] = 0; corner[2] < corners[2]; ++corner[2]) {
        const int n = number[cornerIndex(corner[0], corner[1], corner[2])];
        if (n < 0) continue;
        const Eigen::Vector3d position = cellCorner(corner);
        std::copy(position.data(), position.data() + 3, vertices + 3 * static_cast<std::size_t>(n));
      }
    }
  }
  int* elements = nullptr;
  // If the second allocation fails, the first array is freed before the exception goes on. The
  // output pointers are set at the very end, so a failure leaves them untouched.
  try {
    elements = allocateArray<int>(8 * cells.size());
  } catch (...) {
    std::free(vertices);
    throw;
  }
  for (std::size_t e = 0; e < cells.size(); ++e) {
    for (int v = 0; v < 8; ++v) {
      const Cell& cell = cells[e];
      elements[8 * e + static_cast<std::size_t>(v)] =
          number[cornerIndex(cell[0] + kCorner[v][0], cell[1] + kCorner[v][1], cell[2] + kCorner[v][2])];
    }
  }
  *numVerticesOut = numVertices;
  *verticesOut = vertices;
  *numElementsOut = static_cast<int>(cells.size());
  *elementsOut = elements;
}
