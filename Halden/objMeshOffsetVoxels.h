#pragma once
// Voxels of a triangle surface on a regular grid: the cells that the surface
// touches, optionally grown by whole layers of cells, the filling of the
// empty regions that the shell encloses, and the cells as a hexahedral mesh.

#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "Halden/objMesh.h"

/// Grid of resolution[0] x resolution[1] x resolution[2] cells over the box
/// [boxMin, boxMax]. Cell (i, j, k) spans boxMin + (i, j, k) x cellSize to
/// boxMin + (i + 1, j + 1, k + 1) x cellSize; the cell of a point is the
/// integer part, truncated toward zero, of (point - boxMin) / cellSize, so a
/// point less than one cell below boxMin still falls into cell 0. Cells are
/// ordered by i, then j, then k.
class ObjMeshOffsetVoxels {
public:
  using Cell = std::array<int, 3>;

  /// A set of cells of the grid, one flag per cell.
  class CellSet {
  public:
    explicit CellSet(const Cell& resolution);
    bool contains(const Cell& cell) const { return flags[index(cell)] != 0; }
    /// True when the cell was not in the set before.
    bool insert(const Cell& cell);
    std::size_t size() const { return count; }
    /// The cells in set order.
    std::vector<Cell> cells() const;

  private:
    friend class ObjMeshOffsetVoxels;
    std::size_t index(const Cell& cell) const {
      return (static_cast<std::size_t>(cell[0]) * static_cast<std::size_t>(cellResolution[1]) +
              static_cast<std::size_t>(cell[1])) *
                 static_cast<std::size_t>(cellResolution[2]) +
             static_cast<std::size_t>(cell[2]);
    }
    Cell cellResolution;
    std::vector<std::uint8_t> flags;
    std::size_t count = 0;
  };

  /// Copies the surface (triangulating it when it is not a triangle mesh)
  /// and marks every cell that a triangle touches, then grows that shell by
  /// `offsetLayers` layers of cells. Raises a check failure for a resolution
  /// below 1 on an axis, a grid whose corner count exceeds the int range, a
  /// negative offset, or a box that is not finite with boxMax > boxMin.
  ObjMeshOffsetVoxels(ObjMesh surface, const Cell& resolution, int offsetLayers, const Eigen::Vector3d& boxMin,
                      const Eigen::Vector3d& boxMax);

  const Cell& getResolution() const { return resolution; }
  const Eigen::Vector3d& getCellSize() const { return cellSize; }
  const CellSet& getVoxels() const { return voxels; }

  /// One seed (the centre of its first cell in set order) and one cell count
  /// per connected region of empty cells (face neighbours), in the order in
  /// which their first cells come; with `enclosedOnly`, only the regions
  /// that do not reach the grid border. The voxels are not changed.
  void findEmptyRegions(std::vector<Eigen::Vector3d>& seeds, std::vector<int>& cellCounts, bool enclosedOnly) const;
  /// Flood-fills the voxels from each seed in turn.
  void fillFromSeeds(const std::vector<Eigen::Vector3d>& seeds);
  /// Adds the seed's cell, and every cell reached from it through face
  /// neighbours that are not in `cells`, to `cells`. True when a cell that
  /// it added lies on the grid border. A seed outside the grid logs a
  /// warning and adds nothing.
  bool floodFill(const Eigen::Vector3d& seed, CellSet& cells) const;
  /// The voxels as a hexahedral mesh: the distinct cell corners, ordered by
  /// their (i, j, k) index, at boxMin + (i, j, k) x cellSize, and one element
  /// per voxel in set order with its corners (i, j, k), (i + 1, j, k),
  /// (i + 1, j + 1, k), (i, j + 1, k), then the same at k + 1. The arrays
  /// come from malloc; the caller frees them.
  void generateCubicMesh(int* numVertices, double** vertices, int* numElements, int** elements) const;

private:
  void voxelize();
  /// The cell of a point when it lies inside the grid.
  bool cellOf(const Eigen::Vector3d& point, Cell& cell) const;
  Eigen::Vector3d cellCorner(const Cell& cell) const;

  ObjMesh surface;
  Cell resolution;
  int offsetLayers;
  CellSet voxels;
  Eigen::Vector3d boxMin;
  Eigen::Vector3d boxMax;
  Eigen::Vector3d boxSize;
  Eigen::Vector3d cellSize;
};
