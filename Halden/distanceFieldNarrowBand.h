#pragma once
// The distance field of the remeshing path: distances stored only at the grid
// points of a band around a triangle surface; every other grid point answers
// a far value whose sign says whether it lies inside or outside.
//
// Binary file (little-endian, packed):
//   int32 -resolutionX (negative: float records), int32 resolutionY,
//   int32 resolutionZ, 3 doubles boxMin, 3 doubles boxMax, int32 n,
//   n records of int32 i, j, k and float32 value, in (i, j, k) order.
// Text listing: resolutionX, resolutionY, resolutionZ on lines of their own,
// then one line "i j k value" per stored value (printf "%d %d %d %G").

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "Halden/distanceFieldBase.h"
#include "Halden/gridBlockStore.h"
#include "Halden/gridPointHashMap.h"
#include "Halden/objMeshOctree.h"

class DistanceFieldNarrowBand : public DistanceFieldBase {
public:
  /// Status of a grid point.
  enum : std::uint8_t { STORED = 0, FAR_OUTSIDE = 1, FAR_INSIDE = 2 };

  DistanceFieldNarrowBand();
  ~DistanceFieldNarrowBand() override;

  /// Reads the binary file. The resolution, the box, the record count and
  /// every record are checked against the grid and the file's size first; on
  /// any failure the field is left as it was and 1 is returned. Entries
  /// already stored stay (loading is meant for a new field).
  int loadFromFile(const std::string& path) override;
  /// Writes float records even when `doublePrecision` asks otherwise (with an
  /// error line). 1 after an error line when the file cannot be written.
  int saveToFile(const std::string& path, bool doublePrecision = false) override;
  int saveAsText(const std::string& path) override;
  float valueAt(Eigen::Vector3d& point, bool clampToBox = false) const override;
  float gridValue(int i, int j, int k) const override {
    if (const float* value = bandValues.find(i, j, k)) return *value;
    return pointStatus[linearIndex(i, j, k)] == FAR_INSIDE ? -FLT_MAX : FLT_MAX;
  }
  /// Stores a value; the point's status is not changed.
  void setGridValue(int i, int j, int k, float value) override;
  Eigen::Vector3d gradientAt(const Eigen::Vector3d& point) const override;
  bool runSanityCheck() override;
  float largestValue() const override;
  float smallestValue() const override;
  float largestAbsValueBelow(float limit) const override;
  float largestAbsValue() const override;
  float largestFiniteAbsValue() const override;
  void addOffset(double offset) override;

  // Band computation from a triangle mesh (computeFieldNarrowBand.cpp). Each
  // replaces the resolution, statuses, seeds and band. Results: 0 success;
  // -1 the half-edge structure cannot be built; 1 the mesh has boundary
  // edges; 2 its faces are not oriented consistently; 3 the distance front
  // found no triangle within its guaranteed radius (the band is incomplete).
  // A resolution below 1 or above GridPointHashMap::maxIndex - 1 raises a
  // check failure.

  /// Unsigned distances.
  virtual int computeUnsignedBand(const ObjMesh& mesh, int resolutionX, int resolutionY, int resolutionZ,
                                  double bandWidth, int maxTrianglesPerCell = 15, int maxDepth = 10);
  /// Signed distances of a closed, consistently oriented surface, negative inside.
  virtual int computeSignedBand(const ObjMesh& mesh, int resolutionX, int resolutionY, int resolutionZ,
                                double bandWidth, int maxTrianglesPerCell = 15, int maxDepth = 10);
  /// Signed distances grown only through points at distance <= 0; stored
  /// values that this front does not reach keep their old value.
  virtual int recomputeInteriorBand(const ObjMesh& mesh, int resolutionX, int resolutionY, int resolutionZ,
                                    double bandWidth, int maxTrianglesPerCell = 15, int maxDepth = 10);
  /// Largest and smallest stored value; -FLT_MAX and +FLT_MAX for an empty band.
  virtual void valueRange(float* maxOut, float* minOut) const;

  // The front propagation over grid layers zLow to zHigh (inclusive): the
  // seeds, then every neighbour of a point nearer than the band width. A
  // point's distance is exact, that of its nearest triangle. A thin band
  // takes it from distances rasterised triangle by triangle within the
  // band's reach; a wide one grows in waves, each computed in parallel by
  // octree searches within the nearest computed neighbour's distance plus
  // 1.01 grid spacings. The result does not depend on the thread count.
  // Return 0, or 3 after an error line when a point found no triangle.
  virtual int fillSignedBand(const ObjMeshOctree<PseudoNormalTriangle>& octree, double bandWidth, int zLow,
                             int zHigh, bool progress);
  virtual int fillUnsignedBand(const ObjMeshOctree<FramedTriangle>& octree, double bandWidth, int zLow,
                               int zHigh, bool progress);
  virtual int fillInteriorBand(const ObjMeshOctree<PseudoNormalTriangle>& octree, double bandWidth, int zLow,
                               int zHigh, bool progress);

  /// Sets the status of every grid point: stored when it has a value other
  /// than +-FLT_MAX, else far with the sign of the last stored value before
  /// it in linear-index order (outside before the first one).
  void classifyFarPoints();
  /// Fills surfacePoints with the grid corners of the cells that each face's
  /// first triangle overlaps.
  void findSurfaceGridPoints(const ObjMesh& mesh);

  int getMaxTrianglesPerCell() const { return maxTrianglesPerCell; }
  int getMaxDepth() const { return maxDepth; }
  std::uint8_t getPointStatus(int i, int j, int k) const { return pointStatus[linearIndex(i, j, k)]; }
  /// Number of stored values.
  std::size_t bandSize() const { return bandValues.size(); }
  /// The seeds of the last computation (linear indices, possibly repeated).
  const std::vector<std::int64_t>& getSurfacePoints() const { return surfacePoints; }
  /// The stored values in lexicographic (i, j, k) order.
  std::vector<std::pair<GridPointHashMap::Key, float>> sortedBand() const { return bandValues.sorted(); }

  /// gridValue of the points (0, j, k) to (resolutionX, j, k), written to `values`.
  void gridRow(int j, int k, float* values) const;
  /// The status bytes of the points (0, j, k) to (resolutionX, j, k).
  const std::uint8_t* statusRow(int j, int k) const { return &pointStatus[linearIndex(0, j, k)]; }
  /// The blocks of stored values along x in the block row (bj, bk): entry b
  /// is the block of grid points (8 b .. 8 b + 7, 8 bj .., 8 bk ..), -1 where none
  /// is allocated; storedBlocksAlongX() entries.
  const int* storedBlockRow(int bj, int bk) const {
    return bandValues.slotRow(bj * GridBlockStore::side, bk * GridBlockStore::side);
  }
  int storedBlocksAlongX() const { return bandValues.blocksAlongX(); }
  /// f(m, value) for every stored point (ox + m, j, k) of the block `slot`
  /// of storedBlockRow (ox its origin's i), m = 0 to 7.
  template <typename F>
  void forStoredInRun(int slot, int j, int k, F&& f) const {
    bandValues.forEachInRun(slot, j, k, std::forward<F>(f));
  }
  /// f(i, value) for every stored value of the row (j, k), i ascending.
  template <typename F>
  void forStoredInRow(int j, int k, F&& f) const {
    constexpr int side = GridBlockStore::side;
    const int* slots = bandValues.slotRow(j, k);
    for (int b = 0, first = 0; first <= resolutionX; ++b, first += side) {
      if (slots[b] < 0) continue;
      bandValues.forEachInRun(slots[b], j, k, [&](int m, float value) {
        if (first + m <= resolutionX) f(first + m, value);
      });
    }
  }

  std::int64_t linearIndex(int i, int j, int k) const {
    return i + std::int64_t{resolutionX + 1} * (j + std::int64_t{resolutionY + 1} * k);
  }

private:
  enum class FillMode { Unsigned, Signed, Interior };
  template <class Triangle>
  int fill(const ObjMeshOctree<Triangle>& octree, double bandWidth, int zLow, int zHigh, bool progress,
           FillMode mode);
  /// The front grown point by point through octree searches (any band width).
  template <class Triangle>
  int searchFill(const Octree<Triangle>& root, double bandWidth, int zLow, int zHigh, bool progress,
                 FillMode mode);
  /// The same band from distances rasterised triangle by triangle onto the
  /// grid points within `radius` of each (thin bands only).
  template <class Triangle>
  int rasterFill(const std::vector<const Triangle*>& triangles, double radius, double bandWidth, int zLow,
                 int zHigh, bool progress, FillMode mode);
  /// A radius that holds every point the front can reach (the seeds and the
  /// neighbours of points nearer than the band width), or 0 when the band is
  /// too wide for rasterising to pay.
  double rasterRadius(double bandWidth) const;
  template <class Triangle>
  int compute(const ObjMesh& mesh, int resX, int resY, int resZ, double bandWidth, int maxTriangles,
              int depth, FillMode mode);
  /// Sets the resolution and a fresh status block of 1s; keeps the stored
  /// values whose point lies within the new grid.
  void resetGrid(int resX, int resY, int resZ);
  /// Stores a value at a grid point of the current grid.
  void store(int i, int j, int k, float value) { bandValues.assign(i, j, k, value); }

  int maxTrianglesPerCell;
  int maxDepth;
  std::vector<std::uint8_t> pointStatus;
  GridBlockStore bandValues;
  std::vector<std::int64_t> surfacePoints;
};
