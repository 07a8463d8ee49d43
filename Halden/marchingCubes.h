#pragma once
// The isosurface of a grid field at a level, as a triangle mesh: marching
// cubes with face and interior tests on the ambiguous cells, so that the
// surface is watertight and, for a field whose isosurface stays inside the
// grid, closed and 2-manifold. Vertices lie on the grid edges by linear
// interpolation (a cell-centre vertex where the chosen triangulation needs
// one); each edge vertex is shared by the cells around its edge. Triangles
// face the positive side (outward for a distance field).

#include <cstdint>
#include <memory>

#include "Halden/distanceFieldBase.h"
#include "Halden/objMesh.h"

class MarchingCubes {
public:
  /// The isosurface of `field` at `isoLevel`: one group "defaultGroup",
  /// every vertex used. A sample exactly at the level counts as positive.
  /// Runs three parallel passes over the z layers; the result does not
  /// depend on the thread count. The field must answer concurrent gridValue calls.
  static std::unique_ptr<ObjMesh> compute(const DistanceFieldBase& field, double isoLevel);

  virtual ~MarchingCubes();

  /// Code of the centre vertex at `position` in the centre list of `slab`,
  /// among resolutionZ + 1 slabs: -2 - (resolutionZ + 1) position - slab,
  /// in 64 bits so that large grids cannot overflow it.
  static std::int64_t centreVertexCode(int resolutionZ, std::int64_t position, int slab) {
    return -2 - (std::int64_t{resolutionZ} + 1) * position - slab;
  }
  /// The slab and position of a centre-vertex code.
  static void decodeCentreVertex(int resolutionZ, std::int64_t code, int& slab, std::int64_t& position) {
    const std::int64_t n = -code - 2;
    slab = static_cast<int>(n % (std::int64_t{resolutionZ} + 1));
    position = n / (std::int64_t{resolutionZ} + 1);
  }

private:
  MarchingCubes(const DistanceFieldBase& field, double isoLevel);
  std::unique_ptr<ObjMesh> extract();

  const DistanceFieldBase& field_;
  double isoLevel_;
  int resolutionX_;
  int resolutionY_;
  int resolutionZ_;
};
