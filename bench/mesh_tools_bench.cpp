// The mesh tools of the built plug-in in one stand-in session:
// - a tet mesh of about 10^6 tets as a Maya mesh, beside a plain copy of the
//   same polygon-index bytes (goal: within 2x);
// - the Delaunay tet-mesh node on a sphere, recomputing each time, beside the
//   tet mesher alone on the same surface (goal: within 1.1x);
// - the isosurface-mesh node likewise beside the isosurface mesher alone
//   (goal: within 1.1x).
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Halden/tetMesher.h"
#include "Maya/plugins/qMaya/MayaHaldenMeshUtils.h"
#include "Tavrin/IsoMesh.h"

namespace {

// ---- Tet mesh conversion ----

/// A cube of n^3 cells, six tets each.
std::unique_ptr<TetMesh> cubeTets(int n) {
  const int side = n + 1;
  std::vector<double> vertices;
  for (int z = 0; z < side; ++z)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) vertices.insert(vertices.end(), {double(x), double(y), double(z)});
  const auto id = [&](int x, int y, int z) { return x + side * (y + side * z); };
  std::vector<int> tets;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int c[8] = {id(x, y, z),         id(x + 1, y, z),         id(x, y + 1, z),     id(x + 1, y + 1, z),
                          id(x, y, z + 1),     id(x + 1, y, z + 1),     id(x, y + 1, z + 1), id(x + 1, y + 1, z + 1)};
        // The six tets around the diagonal 0-7.
        const int around[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
        for (const auto& a : around) tets.insert(tets.end(), {c[0], c[a[0]], c[a[1]], c[7]});
      }
  return std::make_unique<TetMesh>(side * side * side, vertices.data(), static_cast<int>(tets.size() / 4),
                                   tets.data(), 1e6, 0.45, 1000);
}

const TetMesh& millionTets() {
  static const std::unique_ptr<TetMesh> mesh = cubeTets(55);
  return *mesh;
}

void tetMeshToMayaMeshMillion(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  for (auto _ : state) {
    MStatus s;
    MObject data = tetMeshToMayaMesh(mesh, &s);
    if (!s) return state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(data);
  }
  state.counters["tets"] = mesh.getNumElements();
}

void polygonIndexCopy(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  const std::vector<int> source(12 * static_cast<std::size_t>(mesh.getNumElements()), 1);
  for (auto _ : state) {
    std::vector<int> copy(source.begin(), source.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["tets"] = mesh.getNumElements();
}
BENCHMARK(tetMeshToMayaMeshMillion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(polygonIndexCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Mesher nodes ----

MPlug plugNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

bool session() {
  static const bool ready = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    return bool(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  }();
  return ready;
}

/// A sphere with a mesher node of `command` on it, recomputing.
void makeMesherRig(const std::string& command) {
  MayaStandin::newScene();
  mel("polySphere -r 1 -sx 40 -sy 30 -n ball; " + command + " ball; setAttr " + command + "1.recompute 1");
}

/// The sphere's world points and triangles as the nodes read them.
std::shared_ptr<ObjMesh> sphereSurface() {
  MSelectionList l;
  l.add("ballShape");
  MDagPath path;
  l.getDagPath(0, path);
  MFnMesh mesh(path);
  MPointArray points;
  mesh.getPoints(points, MSpace::kWorld);
  MIntArray counts, triangles;
  mesh.getTriangles(counts, triangles);
  return createObjMesh(points, triangles);
}

// Two settings close together, so that every pull misses the cache.
constexpr double kQualities[2] = {0.8, 0.8001};
constexpr double kIsoValues[2] = {0.1, 0.1001};

/// Pulls `node`.oMesh after setting `attribute` to the next of `values`.
void pullMesher(benchmark::State& state, const std::string& node, const std::string& attribute,
                const double (&values)[2]) {
  MObject keep;
  int flip = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mel("setAttr " + node + "." + attribute + " " + std::to_string(values[flip]));
    flip = 1 - flip;
    state.ResumeTiming();
    if (!plugNamed(node + ".oMesh").getValue(keep) || keep.isNull()) return state.SkipWithError("no mesh");
  }
  state.counters["vertices"] = MFnMesh(keep).numVertices();
}

void delaunayNode(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  makeMesherRig("qDelaunayTetMesh");
  pullMesher(state, "qDelaunayTetMesh1", "refinementQuality", kQualities);
}

void tetMesherAlone(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  makeMesherRig("qDelaunayTetMesh");
  const std::shared_ptr<ObjMesh> surface = sphereSurface();
  int flip = 0, vertices = 0;
  for (auto _ : state) {
    TetMesher mesher;
    int timedOut = 0;
    const std::unique_ptr<TetMesh> mesh(
        mesher.compute(*surface, 1.0 / std::sqrt(kQualities[flip]), 1.0, 0.0, -1, 60.0, &timedOut));
    flip = 1 - flip;
    if (!mesh) return state.SkipWithError("meshing failed");
    vertices = mesh->getNumVertices();
  }
  state.counters["vertices"] = vertices;
}

void isoNode(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  makeMesherRig("qIsoMesh");
  pullMesher(state, "qIsoMesh1", "isosurfaceValue", kIsoValues);
}

void isoMesherAlone(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  makeMesherRig("qIsoMesh");
  const std::shared_ptr<ObjMesh> surface = sphereSurface();
  int flip = 0, vertices = 0;
  for (auto _ : state) {
    int iterations = 0, time = 0;
    const std::unique_ptr<ObjMesh> mesh = Orvane::generateIsoMesh(
        *surface, kIsoValues[flip], 2.0, 64, -1.0, -1.0, 30.0, 1.5, 20, 1, 0, true, 10000, 60.0, &iterations, &time);
    flip = 1 - flip;
    if (!mesh) return state.SkipWithError("meshing failed");
    vertices = mesh->getNumVertices();
  }
  state.counters["vertices"] = vertices;
}
BENCHMARK(delaunayNode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tetMesherAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(isoNode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(isoMesherAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
