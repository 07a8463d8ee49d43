// The remeshing path: narrow-band signed distance fields of a closed
// 100k-triangle surface, marching cubes of that field and of an analytic
// one, and the iso-mesh driver end to end. Reference in the same run, when installed (scripts/bench.sh installs
// it): a sparse volume library's mesh-to-level-set and volume-to-mesh on the
// same mesh, voxel size and band.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/marchingCubes.h"
#include "Halden/objMesh.h"
#include "Tavrin/IsoMesh.h"
#include "fixtures/DistanceFields.h"
#include "fixtures/PolygonMeshes.h"

#ifdef ORVANE_BENCH_WITH_OPENVDB
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetSphere.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>
#endif

namespace {

using Eigen::Vector3d;

constexpr double bandCells = 3.0;

/// A closed bumpy sphere of 99,856 triangles (radius 1 +- 0.1).
const ObjMesh& bumpySphere() {
  static const ObjMesh mesh = [] {
    ObjMesh sphere = Orvane::test::closedSphere(159, 316);
    for (Vector3d& p : sphere.vertexPositions) {
      const double theta = std::acos(std::clamp(p[2], -1.0, 1.0));
      const double phi = std::atan2(p[1], p[0]);
      p *= 1.0 + 0.1 * std::sin(5 * theta) * std::sin(4 * phi);
    }
    sphere.computeBoundingBox();
    return sphere;
  }();
  return mesh;
}

/// The cube of side 3 about the origin that every field of the run uses.
const Vector3d boxMin = Vector3d::Constant(-1.5);
const Vector3d boxMax = Vector3d::Constant(1.5);

std::unique_ptr<DistanceFieldNarrowBand> signedBand(int resolution) {
  auto field = std::make_unique<DistanceFieldNarrowBand>();
  field->setBoundingBox(boxMin, boxMax);
  const double h = (boxMax[0] - boxMin[0]) / resolution;
  if (field->computeSignedBand(bumpySphere(), resolution, resolution, resolution, bandCells * h, 15, 10) != 0) {
    return nullptr;
  }
  return field;
}

/// The signed distance of a sphere of radius 1.2 about (0.1, -0.05, 0.02),
/// computed at each grid point on request.
class AnalyticSphere : public Orvane::test::GridOnlyField {
public:
  explicit AnalyticSphere(int resolution)
      : GridOnlyField(resolution, resolution, resolution, boxMin, boxMax) {}
  float gridValue(int i, int j, int k) const override {
    return static_cast<float>((gridPosition(i, j, k) - center).norm() - radius);
  }

  const Vector3d center{0.1, -0.05, 0.02};
  const double radius = 1.2;
};

void NarrowBand(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  bumpySphere();
  std::size_t points = 0;
  for (auto _ : state) {
    const auto field = signedBand(resolution);
    if (!field) {
      state.SkipWithError("signed band failed");
      return;
    }
    points = field->bandSize();
  }
  state.counters["band_points"] = static_cast<double>(points);
  state.counters["triangles"] = bumpySphere().getNumFaces();
}
BENCHMARK(NarrowBand)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void MarchingCubesOfTheBand(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  const auto field = signedBand(resolution);
  int triangles = 0;
  for (auto _ : state) {
    const auto mesh = MarchingCubes::compute(*field, 0.0);
    triangles = mesh->getNumFaces();
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(MarchingCubesOfTheBand)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void MarchingCubesAnalytic(benchmark::State& state) {
  const AnalyticSphere field(static_cast<int>(state.range(0)));
  int triangles = 0;
  for (auto _ : state) {
    const auto mesh = MarchingCubes::compute(field, 0.0);
    triangles = mesh->getNumFaces();
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(MarchingCubesAnalytic)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void IsoMeshDriver(benchmark::State& state) {
  // The node's settings: default size and band, 30 degrees, 20 seeds,
  // filtered predicates, no budget.
  const int resolution = static_cast<int>(state.range(0));
  int triangles = 0;
  for (auto _ : state) {
    int iterationLimit = 0;
    int timeLimit = 0;
    const auto mesh = Orvane::generateIsoMesh(bumpySphere(), 0.0, -1.0, resolution, -1.0, -1.0, 30.0, 1.5, 20, 3, 1,
                                              false, -1, -1.0, &iterationLimit, &timeLimit);
    if (!mesh) {
      state.SkipWithError("iso-mesh failed");
      return;
    }
    triangles = mesh->getNumFaces();
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(IsoMeshDriver)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_BENCH_WITH_OPENVDB

struct ReferenceMesh {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
};

const ReferenceMesh& referenceMesh() {
  static const ReferenceMesh mesh = [] {
    openvdb::initialize();
    ReferenceMesh out;
    for (const Vector3d& p : bumpySphere().vertexPositions) {
      out.points.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
    for (const auto& face : bumpySphere().groups[0].faces) {
      out.triangles.emplace_back(face.vertices[0].positionIndex, face.vertices[1].positionIndex,
                                 face.vertices[2].positionIndex);
    }
    return out;
  }();
  return mesh;
}

/// Grid point (i, j, k) at boxMin + h (i, j, k), as in our fields.
openvdb::math::Transform::Ptr referenceTransform(int resolution) {
  const double h = (boxMax[0] - boxMin[0]) / resolution;
  auto transform = openvdb::math::Transform::createLinearTransform(h);
  transform->postTranslate(openvdb::Vec3d(boxMin[0], boxMin[1], boxMin[2]));
  return transform;
}

openvdb::FloatGrid::Ptr referenceLevelSet(int resolution) {
  const ReferenceMesh& mesh = referenceMesh();
  std::vector<openvdb::Vec4I> quads;
  return openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*referenceTransform(resolution), mesh.points,
                                                            mesh.triangles, quads, static_cast<float>(bandCells));
}

void NarrowBandReference(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  referenceMesh();
  openvdb::Index64 voxels = 0;
  for (auto _ : state) {
    const auto grid = referenceLevelSet(resolution);
    voxels = grid->activeVoxelCount();
  }
  state.counters["band_points"] = static_cast<double>(voxels);
}
BENCHMARK(NarrowBandReference)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void referenceVolumeToMesh(benchmark::State& state, const openvdb::FloatGrid& grid) {
  std::size_t polygons = 0;
  for (auto _ : state) {
    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> triangles;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(grid, points, triangles, quads, 0.0);
    polygons = triangles.size() + 2 * quads.size();
  }
  state.counters["triangles"] = static_cast<double>(polygons);
}

void MarchingCubesOfTheBandReference(benchmark::State& state) {
  const auto grid = referenceLevelSet(static_cast<int>(state.range(0)));
  referenceVolumeToMesh(state, *grid);
}
BENCHMARK(MarchingCubesOfTheBandReference)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void MarchingCubesAnalyticReference(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  openvdb::initialize();
  const AnalyticSphere sphere(resolution);
  const double h = (boxMax[0] - boxMin[0]) / resolution;
  // The same sphere as a narrow-band level set; the grid is offset so that
  // its voxel centres fall on our grid points.
  auto grid = openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(
      static_cast<float>(sphere.radius),
      openvdb::Vec3f(static_cast<float>(sphere.center[0] - boxMin[0]), static_cast<float>(sphere.center[1] - boxMin[1]),
                     static_cast<float>(sphere.center[2] - boxMin[2])),
      static_cast<float>(h), static_cast<float>(bandCells));
  referenceVolumeToMesh(state, *grid);
}
BENCHMARK(MarchingCubesAnalyticReference)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();
