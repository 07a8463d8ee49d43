// The remeshing path: narrow-band signed distance fields of a closed
// 100k-triangle surface, marching cubes of that field and of an analytic
// one, and the iso-mesh driver end to end. Reference in the same run, when
// installed (scripts/bench.sh installs it): a sparse volume library's
// mesh-to-level-set and volume-to-mesh on the same mesh, voxel size and band.
// Each case runs ours and then the reference, so that both see the same load,
// at the same thread count (the second argument; both run on TBB).
// "--hash <resolution> <threads>" computes each of our fields and meshes once
// and prints a hash of its output instead of running the benchmarks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "ByteHash.h"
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

/// At most state.range(1) threads for the case.
tbb::global_control threadLimit(const benchmark::State& state) {
  return tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
}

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
const Vector3d gridBoxMin = Vector3d::Constant(-1.5);
const Vector3d gridBoxMax = Vector3d::Constant(1.5);

std::unique_ptr<DistanceFieldNarrowBand> signedBand(int resolution) {
  auto field = std::make_unique<DistanceFieldNarrowBand>();
  field->setBoundingBox(gridBoxMin, gridBoxMax);
  const double h = (gridBoxMax[0] - gridBoxMin[0]) / resolution;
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
      : GridOnlyField(resolution, resolution, resolution, gridBoxMin, gridBoxMax) {}
  float gridValue(int i, int j, int k) const override {
    return static_cast<float>((gridPosition(i, j, k) - center).norm() - radius);
  }

  const Vector3d center{0.1, -0.05, 0.02};
  const double radius = 1.2;
};

/// The same sphere stored as a narrow band: the points within three grid
/// spacings of it, as the reference's level-set sphere holds them.
std::unique_ptr<DistanceFieldNarrowBand> analyticBand(int resolution) {
  const AnalyticSphere sphere(resolution);
  const double h = (gridBoxMax[0] - gridBoxMin[0]) / resolution;
  std::vector<Orvane::test::FieldRecord> records;
  for (int i = 0; i <= resolution; ++i) {
    for (int j = 0; j <= resolution; ++j) {
      for (int k = 0; k <= resolution; ++k) {
        const float d = sphere.gridValue(i, j, k);
        if (std::fabs(d) < bandCells * h) records.push_back({i, j, k, d});
      }
    }
  }
  const std::string path = (std::filesystem::temp_directory_path() / "meshing_isosurface_bench_sphere.field").string();
  Orvane::test::writeBytes(path, Orvane::test::fieldFileBytes(resolution, resolution, resolution, gridBoxMin, gridBoxMax, records));
  auto field = std::make_unique<DistanceFieldNarrowBand>();
  const int loaded = field->loadFromFile(path);
  std::remove(path.c_str());
  if (loaded != 0) return nullptr;
  return field;
}

void NarrowBand(benchmark::State& state) {
  const auto threads = threadLimit(state);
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

void MarchingCubesOfTheBand(benchmark::State& state) {
  const auto threads = threadLimit(state);
  const int resolution = static_cast<int>(state.range(0));
  const auto field = signedBand(resolution);
  int triangles = 0;
  for (auto _ : state) {
    const auto mesh = MarchingCubes::compute(*field, 0.0);
    triangles = mesh->getNumFaces();
  }
  state.counters["triangles"] = triangles;
}

void MarchingCubesAnalytic(benchmark::State& state) {
  const auto threads = threadLimit(state);
  const AnalyticSphere field(static_cast<int>(state.range(0)));
  int triangles = 0;
  for (auto _ : state) {
    const auto mesh = MarchingCubes::compute(field, 0.0);
    triangles = mesh->getNumFaces();
  }
  state.counters["triangles"] = triangles;
}

void MarchingCubesAnalyticBand(benchmark::State& state) {
  const auto threads = threadLimit(state);
  const auto field = analyticBand(static_cast<int>(state.range(0)));
  if (!field) {
    state.SkipWithError("band file not loaded");
    return;
  }
  int triangles = 0;
  for (auto _ : state) {
    const auto mesh = MarchingCubes::compute(*field, 0.0);
    triangles = mesh->getNumFaces();
  }
  state.counters["triangles"] = triangles;
}

void IsoMeshDriver(benchmark::State& state) {
  const auto threads = threadLimit(state);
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

/// Grid point (i, j, k) at gridBoxMin + h (i, j, k), as in our fields.
openvdb::math::Transform::Ptr referenceTransform(int resolution) {
  const double h = (gridBoxMax[0] - gridBoxMin[0]) / resolution;
  auto transform = openvdb::math::Transform::createLinearTransform(h);
  transform->postTranslate(openvdb::Vec3d(gridBoxMin[0], gridBoxMin[1], gridBoxMin[2]));
  return transform;
}

openvdb::FloatGrid::Ptr referenceLevelSet(int resolution) {
  const ReferenceMesh& mesh = referenceMesh();
  std::vector<openvdb::Vec4I> quads;
  return openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*referenceTransform(resolution), mesh.points,
                                                            mesh.triangles, quads, static_cast<float>(bandCells));
}

void NarrowBandReference(benchmark::State& state) {
  const auto threads = threadLimit(state);
  const int resolution = static_cast<int>(state.range(0));
  referenceMesh();
  openvdb::Index64 voxels = 0;
  for (auto _ : state) {
    const auto grid = referenceLevelSet(resolution);
    voxels = grid->activeVoxelCount();
  }
  state.counters["band_points"] = static_cast<double>(voxels);
}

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
  const auto threads = threadLimit(state);
  const auto grid = referenceLevelSet(static_cast<int>(state.range(0)));
  referenceVolumeToMesh(state, *grid);
}

void MarchingCubesAnalyticReference(benchmark::State& state) {
  const auto threads = threadLimit(state);
  const int resolution = static_cast<int>(state.range(0));
  openvdb::initialize();
  const AnalyticSphere sphere(resolution);
  const double h = (gridBoxMax[0] - gridBoxMin[0]) / resolution;
  // The same sphere as a narrow-band level set; the grid is offset so that
  // its voxel centres fall on our grid points.
  auto grid = openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(
      static_cast<float>(sphere.radius),
      openvdb::Vec3f(static_cast<float>(sphere.center[0] - gridBoxMin[0]), static_cast<float>(sphere.center[1] - gridBoxMin[1]),
                     static_cast<float>(sphere.center[2] - gridBoxMin[2])),
      static_cast<float>(h), static_cast<float>(bandCells));
  referenceVolumeToMesh(state, *grid);
}

#endif

// Ours, then the reference, case by case.
#ifdef ORVANE_BENCH_WITH_OPENVDB
#define WITH_REFERENCE(ours, reference, size)                                                                   \
  BENCHMARK(ours)->Args({size, 1})->Unit(benchmark::kMillisecond)->UseRealTime();                              \
  BENCHMARK(reference)->Args({size, 1})->Unit(benchmark::kMillisecond)->UseRealTime();                         \
  BENCHMARK(ours)->Args({size, 15})->Unit(benchmark::kMillisecond)->UseRealTime();                             \
  BENCHMARK(reference)->Args({size, 15})->Unit(benchmark::kMillisecond)->UseRealTime();
#else
#define WITH_REFERENCE(ours, reference, size)                                              \
  BENCHMARK(ours)->Args({size, 1})->Args({size, 15})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
WITH_REFERENCE(NarrowBand, NarrowBandReference, 128)
WITH_REFERENCE(NarrowBand, NarrowBandReference, 256)
WITH_REFERENCE(MarchingCubesOfTheBand, MarchingCubesOfTheBandReference, 256)
WITH_REFERENCE(MarchingCubesOfTheBand, MarchingCubesOfTheBandReference, 512)
WITH_REFERENCE(MarchingCubesAnalyticBand, MarchingCubesAnalyticReference, 256)
WITH_REFERENCE(MarchingCubesAnalyticBand, MarchingCubesAnalyticReference, 512)
// The analytic sphere evaluated at every grid point on request (no band).
BENCHMARK(MarchingCubesAnalytic)->ArgsProduct({{256, 512}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IsoMeshDriver)->ArgsProduct({{64, 128}, {1, 15}})->Unit(benchmark::kMillisecond)->UseRealTime();

void printMeshHash(const char* name, const ObjMesh& mesh) {
  ByteHash hash;
  for (const Vector3d& p : mesh.vertexPositions) hash.add(p.data(), sizeof(double) * 3);
  for (const ObjMesh::Group& group : mesh.groups) {
    for (const ObjMesh::Face& face : group.faces) {
      for (const ObjMesh::Vertex& corner : face.vertices) hash.add(&corner.positionIndex, sizeof(int));
    }
  }
  Vector3d boxMin;
  Vector3d boxMax;
  mesh.getBoundingBox(1.0, boxMin, boxMax);
  hash.add(boxMin.data(), sizeof(double) * 3);
  hash.add(boxMax.data(), sizeof(double) * 3);
  std::printf("%s: %d vertices %d faces hash %016llx\n", name, mesh.getNumVertices(), mesh.getNumFaces(),
              static_cast<unsigned long long>(hash.value));
}

void printBandHash(const char* name, const DistanceFieldNarrowBand& field) {
  ByteHash hash;
  for (const auto& [key, value] : field.sortedBand()) {
    hash.add(&key, sizeof(key));
    hash.add(&value, sizeof(value));
  }
  for (int k = 0; k <= field.getResolutionZ(); ++k) {
    for (int j = 0; j <= field.getResolutionY(); ++j) hash.add(field.statusRow(j, k), field.getResolutionX() + 1u);
  }
  std::printf("%s: %zu points hash %016llx\n", name, field.bandSize(), static_cast<unsigned long long>(hash.value));
}

/// Each of our fields and meshes at one resolution, once, with their hashes.
int runHash(int resolution, int threads) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  const auto band = signedBand(resolution);
  if (!band) return 1;
  printBandHash("signed band", *band);
  printMeshHash("marching cubes of the band", *MarchingCubes::compute(*band, 0.0));
  const auto sphereBand = analyticBand(resolution);
  if (!sphereBand) return 1;
  printMeshHash("marching cubes of the analytic band", *MarchingCubes::compute(*sphereBand, 0.0));
  printMeshHash("marching cubes of the analytic field", *MarchingCubes::compute(AnalyticSphere(resolution), 0.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--hash") == 0) return runHash(std::atoi(argv[2]), std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
