// The mesh-search tools in one stand-in session with the built plug-in:
// - qFindIntersections on two crossing grids of about 10^5 triangles each,
//   beside the exact self-intersection search on their combined world-space
//   view alone (goal: within 1.3x);
// - qFindVerticesByProximity and qPaintAttachmentsByProximity, about 10^5
//   vertices against about 10^5 triangles, beside the same closest-point
//   queries in a plain parallel loop (goal: within 1.2x), with 1 and 15
//   threads;
// - a qPolyCombine evaluation of ten meshes of about 10^5 points, beside
//   concatenating their arrays (goal: within 2x).
// - a tet mesh of about 10^6 tets as a Maya mesh, beside a plain copy of the
//   same polygon-index bytes (goal: within 2x);
// - the Delaunay tet-mesh node on a sphere, recomputing each time, beside the
//   tet mesher alone on the same surface (goal: within 1.1x);
// - the isosurface-mesh node likewise beside the isosurface mesher alone
//   (goal: within 1.1x).
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MDagPath.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "Core/ExactPredicates.h"
#include "Core/TriMeshView.h"
#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Halden/tetMesher.h"
#include "Maya/plugins/qMaya/MayaHaldenMeshUtils.h"
#include "MayaBenchScene.h"
#include "Tavrin/IsoMesh.h"
#include "Tavrin/SpatialStructures.h"

namespace {

constexpr int kTriangleSide = 224;  // 2 x 223^2 = 99458 triangles
constexpr int kVertexSide = 317;    // 100489 vertices
constexpr int kCombined = 10;

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

MDagPath shapePath(const char* name) {
  MSelectionList l;
  l.add(name);
  MDagPath p;
  l.getDagPath(0, p);
  p.extendToShape();
  return p;
}

MPlug plugNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

/// A grid under the transform `name` with its shape named `name`Shape.
bool makeGrid(int side, const std::string& name) {
  mayabench::makeGrid(side, name.c_str());
  return mel("string $s[] = `listRelatives -s " + name + "`; rename $s[0] " + name + "Shape");
}

/// Built once: g1 and g2 crossing grids of kTriangleSide, near (kVertexSide)
/// a grid just above g1, an attachment from near to g1, and qPolyCombine1 of
/// ten grids of kVertexSide.
bool scene() {
  static const bool ready = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    if (!MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) return false;
    MayaStandin::newScene();
    bool built = makeGrid(kTriangleSide, "g1") && makeGrid(kTriangleSide, "g2") && makeGrid(kVertexSide, "near") && mel("setAttr g2.rotate 90 0 0; setAttr g2.translate 0 1.1 1.1; setAttr near.translate 0.003 0.1 0.002;"
                     "deformer -type qAttachment -n qAttachment1 near g1;"
                     "createNode qGeo -n qGeo1; connectAttr near.worldMatrix[0] qGeo1.iNeutralMatrix;"
                     "createNode qGeo -n qGeo2; connectAttr g1.worldMatrix[0] qGeo2.iNeutralMatrix;"
                     "connectAttr qGeo1.oGeo qAttachment1.iGeo1; connectAttr qGeo2.oGeo qAttachment1.iGeo2;"
                     "createNode qPolyCombine -n qPolyCombine1");
    for (int k = 0; k < kCombined && built; ++k) {
      const std::string name = "part" + std::to_string(k);
      built = makeGrid(kVertexSide, name) && mel("setAttr " + name + ".translate 0 " + std::to_string(k) + " 0; connectAttr " + name +
                  "Shape.worldMesh[0] qPolyCombine1.inputPoly[" + std::to_string(k) + "]");
    }
    MObject keep;
    return built && plugNamed("qPolyCombine1.output").getValue(keep);
  }();
  return ready;
}

void BM_FindIntersectionsCommand(benchmark::State& state) {
  if (!scene()) return state.SkipWithError("no scene");
  std::size_t faces = 0;
  for (auto _ : state) {
    MStringArray result;
    MGlobal::executeCommand("qFindIntersections g1 g2", result);
    faces = result.length();
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_FindIntersectionsCommand)->Unit(benchmark::kMillisecond);

void BM_SelfIntersectingPairsOfTheCombinedView(benchmark::State& state) {
  if (!scene()) return state.SkipWithError("no scene");
  initExactPredicates();
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector3i> triangles;
  for (const char* name : {"g1", "g2"}) {
    MFnMesh fn(shapePath(name));
    MPointArray points;
    MIntArray perPolygon, vertices;
    fn.getPoints(points, MSpace::kWorld);
    fn.getTriangles(perPolygon, vertices);
    const int offset = static_cast<int>(positions.size());
    for (unsigned int i = 0; i < points.length(); ++i) positions.emplace_back(points[i].x, points[i].y, points[i].z);
    for (unsigned int t = 0; t + 2 < vertices.length(); t += 3)
      triangles.emplace_back(vertices[t] + offset, vertices[t + 1] + offset, vertices[t + 2] + offset);
  }
  std::size_t count = 0;
  for (auto _ : state) {
    const Orvane::TriMeshBVTree tree(Orvane::TriMeshView(positions, triangles));
    std::vector<std::pair<int, int>> pairs;
    tree.findSelfIntersectingTrianglePairs(pairs);
    count = pairs.size();
  }
  state.counters["pairs"] = static_cast<double>(count);
}
BENCHMARK(BM_SelfIntersectingPairsOfTheCombinedView)->Unit(benchmark::kMillisecond);

void threadArgs(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(15)->ArgName("threads")->UseRealTime(); }

void BM_FindVerticesByProximityCommand(benchmark::State& state) {
  if (!scene()) return state.SkipWithError("no scene");
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    MStringArray result;
    MGlobal::executeCommand("qFindVerticesByProximity near g1", result);
    found = result.length();
  }
  state.counters["vertices"] = static_cast<double>(found);
}
BENCHMARK(BM_FindVerticesByProximityCommand)->Apply(threadArgs)->Unit(benchmark::kMillisecond);

void BM_PaintAttachmentsByProximityCommand(benchmark::State& state) {
  if (!scene()) return state.SkipWithError("no scene");
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  // Not undoable here, so that the runs keep no undo records.
  for (auto _ : state) MGlobal::executeCommand("qPaintAttachmentsByProximity -min 0.05 -max 0.2 qAttachment1");
}
BENCHMARK(BM_PaintAttachmentsByProximityCommand)->Apply(threadArgs)->Unit(benchmark::kMillisecond);

// The reference: an intersector on g1 and one query per vertex of near.
void BM_ClosestPointQueriesInAParallelLoop(benchmark::State& state) {
  if (!scene()) return state.SkipWithError("no scene");
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  const MDagPath source = shapePath("near");
  const MDagPath target = shapePath("g1");
  std::size_t found = 0;
  for (auto _ : state) {
    MMeshIntersector intersector;
    MObject node = target.node();
    intersector.create(node, target.inclusiveMatrix());
    MPointArray points;
    MFnMesh(source).getPoints(points, MSpace::kWorld);
    std::vector<char> within(points.length(), 0);
    tbb::parallel_for(tbb::blocked_range<unsigned int>(0, points.length()), [&](const auto& range) {
      for (unsigned int i = range.begin(); i != range.end(); ++i) {
        MPoint p = points[i];
        MPointOnMesh hit;
        within[i] = static_cast<char>(bool(intersector.getClosestPoint(p, hit, 0.25)));
      }
    });
    found = 0;
    for (char w : within) found += static_cast<std::size_t>(w);
  }
  state.counters["vertices"] = static_cast<double>(found);
}
BENCHMARK(BM_ClosestPointQueriesInAParallelLoop)->Apply(threadArgs)->Unit(benchmark::kMillisecond);

void BM_PolyCombineEvaluation(benchmark::State& state) {
  if (!scene()) return state.SkipWithError("no scene");
  MPlug output = plugNamed("qPolyCombine1.output");
  MPlug moved = plugNamed("part0.translateX");
  double x = 0;
  for (auto _ : state) {
    moved.setValue(x += 1e-3);  // new points, the same topology
    MObject value;
    output.getValue(value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PolyCombineEvaluation)->Unit(benchmark::kMillisecond);

// The reference: the ten meshes' world points and polygons read and
// concatenated with their indices raised, into preallocated arrays.
void BM_ConcatenateTheArrays(benchmark::State& state) {
  if (!scene()) return state.SkipWithError("no scene");
  std::vector<MDagPath> parts;
  for (int k = 0; k < kCombined; ++k) parts.push_back(shapePath(("part" + std::to_string(k)).c_str()));
  MPointArray points;
  MIntArray counts, connects;
  for (auto _ : state) {
    points.clear();
    counts.clear();
    connects.clear();
    for (const MDagPath& part : parts) {
      MFnMesh fn(part);
      MPointArray p;
      MIntArray c, v;
      fn.getPoints(p, MSpace::kWorld);
      fn.getVertices(c, v);
      const int offset = static_cast<int>(points.length());
      for (unsigned int i = 0; i < p.length(); ++i) points.append(p[i]);
      for (unsigned int i = 0; i < c.length(); ++i) counts.append(c[i]);
      for (unsigned int i = 0; i < v.length(); ++i) connects.append(v[i] + offset);
    }
    benchmark::DoNotOptimize(points.length());
  }
}
BENCHMARK(BM_ConcatenateTheArrays)->Unit(benchmark::kMillisecond);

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

/// The search tools' scene with a sphere beside it and a new mesher node of
/// `command` on the sphere, recomputing; the node's name.
std::string makeMesherRig(const std::string& command) {
  if (!scene()) return "";
  if (!MayaStandin::executeMel("objExists ball") || MayaStandin::lastResult() != "1")
    mel("polySphere -r 1 -sx 40 -sy 30 -n ball");
  MStringArray made;
  MGlobal::executeCommand((command + " ball").c_str(), made);
  if (made.length() == 0) return "";
  const std::string node = made[0].asChar();
  mel("setAttr " + node + ".recompute 1");
  return node;
}

/// The sphere's world points and triangles as the nodes read them.
std::shared_ptr<ObjMesh> sphereSurface() {
  MSelectionList l;
  l.add("ball");
  MDagPath path;
  l.getDagPath(0, path);
  path.extendToShape();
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
  const std::string node = makeMesherRig("qDelaunayTetMesh");
  if (node.empty()) return state.SkipWithError("no scene");
  pullMesher(state, node, "refinementQuality", kQualities);
}

void tetMesherAlone(benchmark::State& state) {
  if (makeMesherRig("qDelaunayTetMesh").empty()) return state.SkipWithError("no scene");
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
  const std::string node = makeMesherRig("qIsoMesh");
  if (node.empty()) return state.SkipWithError("no scene");
  pullMesher(state, node, "isosurfaceValue", kIsoValues);
}

void isoMesherAlone(benchmark::State& state) {
  if (makeMesherRig("qIsoMesh").empty()) return state.SkipWithError("no scene");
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
