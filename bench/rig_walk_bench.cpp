// The rig walks of the built plug-in in one stand-in session, on a rig of 300
// bodies of 5 cars each (geo, tissue, tet, material, fibre) and 500
// attachments between them:
// - `qQuery -a` over the whole rig, beside a plain breadth-first walk of the
//   same connections through MPlug::connectedTo (goal: within 2x, and under
//   100 ms);
// - the solver's trains (nodeTrainsOfSolver) and a train built from every car
//   (NodeTrain::fromCar), beside the same plain walk of the trains alone;
// and `qMeshCheck` on a mesh of about 10^6 triangles beside the twelve engine
// checks on a view of the same world-space triangles (goal: within 1.3x).
#include <dlfcn.h>

#include <deque>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Core/MeshChecks.h"
#include "Core/TriMeshView.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"

namespace {

// Each body index b names one transform, one mesh and five cars, and the last car feeds element b
// of the solver's iGeo. The attachment formulas and the car loops below read this constant too, so
// all of them resize together.
constexpr int kBodies = 300;
constexpr int kAttachments = 500;

// The static lambda runs on the first call and its result is kept, failure included: if the
// plug-in does not load, later calls return false without a retry and the benchmarks skip.
bool session() {
  static const bool ready = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    return bool(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  }();
  return ready;
}

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

// RTLD_NOLOAD finds the module only if it is already in the process, so session() must have
// succeeded first. A missing module or symbol gives null, which callers test. The cast to F is
// unchecked: the type must match the function behind the mangled name.
template <class F>
F pluginFunction(const char* mangledName) {
  void* module = dlopen(ORVANE_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  return module ? reinterpret_cast<F>(dlsym(module, mangledName)) : nullptr;
}

// The statuses are not looked at, so callers pass names of nodes that makeRig has created.
MObject nodeNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MObject o;
  l.getDependNode(0, o);
  return o;
}

/// The rig, built once per process.
bool makeRig() {
  // Built once and not rebuilt, although makeBigMesh later replaces the scene. The rig benchmarks
  // therefore have to run before the mesh ones, which their registration order provides.
  static const bool built = [] {
    if (!session()) return false;
    MayaStandin::newScene();
    // The whole rig is gathered into one MEL string and executed in a single call, so one result
    // tells whether it was built.
    std::string m =
        "createNode qSolverTransform -n qSolver1; createNode qSolver -n qSolver1Shape -p qSolver1;"
        "connectAttr qSolver1.oSolverParams qSolver1Shape.iSolverParams; createNode qEmbedder -n qEmbedder1;"
        "connectAttr qSolver1Shape.oSolved qEmbedder1.iSolved;";
    for (int b = 0; b < kBodies; ++b) {
      const std::string n = std::to_string(b);
      m += "createNode transform -n body" + n + "; createNode mesh -n body" + n + "Shape -p body" + n + ";";
      m += "createNode qGeo -n geo" + n + "; connectAttr body" + n + ".worldMatrix[0] geo" + n + ".iNeutralMatrix;";
      // Holds the node whose oGeo feeds the next car. For body 5 the chain becomes geo5, qTissue5,
      // qTet5, qMaterial5, qFiber5, and then the solver's iGeo[5].
      std::string previous = "geo" + n;
      for (const char* type : {"qTissue", "qTet", "qMaterial", "qFiber"}) {
        const std::string car = std::string(type) + n;
        m += "createNode " + std::string(type) + " -n " + car + "; connectAttr " + previous + ".oGeo " + car + ".iGeo;";
        previous = car;
      }
      m += "connectAttr " + previous + ".oGeo qSolver1Shape.iGeo[" + n + "];";
    }
    // Attachment a joins geo(a % 300) and geo((7a + 1) % 300): a = 43 joins geo43 and geo2, since
    // 302 % 300 = 2. The two ends are never the same body, because 6a + 1 is odd and so no
    // multiple of 300.
    for (int a = 0; a < kAttachments; ++a) {
      const std::string n = std::to_string(a);
      m += "createNode qAttachment -n att" + n + "; connectAttr geo" + std::to_string(a % kBodies) + ".oGeo att" + n +
           ".iGeo1; connectAttr geo" + std::to_string((a * 7 + 1) % kBodies) + ".oGeo att" + n +
           ".iGeo2; connectAttr att" + n + ".oAttachment qSolver1Shape.iAttachment[" + n + "];";
    }
    // Clearing the selection and the undo queue keeps what the construction left behind out of the
    // timed commands.
    return mel(m + "select -cl; flushUndo");
  }();
  return built;
}

// A node without the attribute yields a null plug, which plainTrainWalk tests before it follows
// oGeo.
MPlug plugOf(const MObject& node, const char* name) { return MFnDependencyNode(node).findPlug(name, false); }

MObject sourceOf(const MPlug& plug) {
  MPlugArray sources;
  // The flags ask for the plugs that feed this one, not for those it feeds.
  plug.connectedTo(sources, true, false);
  // No source gives a null object. The climbs up iGeo rely on that to stop at the head.
  return sources.length() == 1 ? sources[0].node() : MObject();
}

/// The reference: from each solver input up the iGeo chain to its head, then
/// breadth first down the oGeo connections, every node once.
std::size_t plainTrainWalk(const MObject& solver, std::vector<MObject>& heads) {
  // Counts visited nodes over all inputs; five cars on each of 300 bodies give 1500. The heads are
  // appended to the caller's vector, which is not cleared here.
  std::size_t visited = 0;
  const MPlug inputs = plugOf(solver, "iGeo");
  MPlugArray fed;
  // Physical indices run densely from 0 to numElements() - 1, whatever logical indices the
  // connections use.
  for (unsigned i = 0; i < inputs.numElements(); ++i) {
    MObject node = sourceOf(inputs.elementByPhysicalIndex(i));
    // Climbs until a node has no iGeo source. From qFiber0 it passes qMaterial0, qTet0 and
    // qTissue0 and stops at geo0.
    for (MObject up; !(up = sourceOf(plugOf(node, "iGeo"))).isNull();) node = up;
    heads.push_back(node);
    std::deque<MObject> queue{node};
    // The seen list starts afresh for each solver input, so a node counts once per train. A linear
    // search is enough for trains of five cars.
    std::vector<MObject> seen{node};
    while (!queue.empty()) {
      const MObject at = queue.front();
      queue.pop_front();
      ++visited;
      const MPlug out = plugOf(at, "oGeo");
      if (out.isNull()) continue;
      out.connectedTo(fed, false, true);
      for (unsigned k = 0; k < fed.length(); ++k) {
        const MObject next = fed[k].node();
        if (next == solver || std::find(seen.begin(), seen.end(), next) != seen.end()) continue;
        // A head's oGeo also feeds attachments, through iGeo1 and iGeo2. Accepting just the train
        // input, under either of its names, keeps them out of the walk.
        if (fed[k].partialName() != "iGeo" && fed[k].partialName() != "iGo") continue;
        seen.push_back(next);
        queue.push_back(next);
      }
    }
  }
  return visited;
}

/// The reference of a whole-rig query: the trains, the attachments of the
/// solver and of every head, and the names of everything found.
std::size_t plainRigWalk(const MObject& solver) {
  std::vector<MObject> heads;
  std::size_t n = plainTrainWalk(solver, heads);
  const MPlug attachments = plugOf(solver, "iAttachment");
  std::vector<MObject> found;
  // One source per connected element, 500 here, in the order of the physical indices.
  for (unsigned i = 0; i < attachments.numElements(); ++i) found.push_back(sourceOf(attachments.elementByPhysicalIndex(i)));
  MPlugArray fed;
  for (const MObject& head : heads) {
    // Follows every destination of a head, not just the next car. The attachments are in the list
    // already, so on this rig each head adds its qTissue node: 500 + 300 = 800 entries.
    plugOf(head, "oGeo").connectedTo(fed, false, true);
    for (unsigned k = 0; k < fed.length(); ++k)
      if (std::find(found.begin(), found.end(), fed[k].node()) == found.end()) found.push_back(fed[k].node());
  }
  // Adding name lengths to the node count gives a number without a meaning of its own; it makes
  // the result depend on each name having been read.
  for (const MObject& o : found) n += MFnDependencyNode(o).name().length();
  return n;
}

void BM_QueryAllTypes(benchmark::State& state) {
  if (!makeRig()) return state.SkipWithError("rig");
  for (auto _ : state) {
    MStringArray result;
    // The time covers the whole command call, including parsing and the transfer of the result
    // strings.
    MGlobal::executeCommand("qQuery -a", result);
    benchmark::DoNotOptimize(result.length());
  }
}
BENCHMARK(BM_QueryAllTypes)->Unit(benchmark::kMillisecond);

void BM_QueryAllTypesReference(benchmark::State& state) {
  if (!makeRig()) return state.SkipWithError("rig");
  const MObject solver = nodeNamed("qSolver1Shape");
  for (auto _ : state) benchmark::DoNotOptimize(plainRigWalk(solver));
}
BENCHMARK(BM_QueryAllTypesReference)->Unit(benchmark::kMillisecond);

void BM_NodeTrainsOfSolver(benchmark::State& state) {
  if (!makeRig()) return state.SkipWithError("rig");
  using Trains = std::vector<NodeTrain> (*)(MFnDependencyNode&, MStatus*);
  // The mangled name encodes the parameter types but not the return type. A changed parameter list
  // makes the lookup fail and the benchmark skip, while a changed return type would go unnoticed,
  // so Trains must follow the declaration.
  const auto trains = pluginFunction<Trains>("_Z18nodeTrainsOfSolverR17MFnDependencyNodeP7MStatus");
  if (!trains) return state.SkipWithError("nodeTrainsOfSolver");
  MFnDependencyNode solver(nodeNamed("qSolver1Shape"));
  for (auto _ : state) benchmark::DoNotOptimize(trains(solver, nullptr).size());
}
BENCHMARK(BM_NodeTrainsOfSolver)->Unit(benchmark::kMillisecond);

void BM_NodeTrainsReference(benchmark::State& state) {
  if (!makeRig()) return state.SkipWithError("rig");
  const MObject solver = nodeNamed("qSolver1Shape");
  for (auto _ : state) {
    // Made anew in each iteration because plainTrainWalk appends; a vector kept outside would grow
    // from pass to pass.
    std::vector<MObject> heads;
    benchmark::DoNotOptimize(plainTrainWalk(solver, heads));
  }
}
BENCHMARK(BM_NodeTrainsReference)->Unit(benchmark::kMillisecond);

/// A train from each of the 1500 cars.
void BM_TrainFromEveryCar(benchmark::State& state) {
  if (!makeRig()) return state.SkipWithError("rig");
  using FromCar = NodeTrain (*)(MFnDependencyNode&, MStatus*);
  // Calling the member through a plain function pointer requires fromCar to be static.
  const auto fromCar = pluginFunction<FromCar>("_ZN9NodeTrain7fromCarER17MFnDependencyNodeP7MStatus");
  if (!fromCar) return state.SkipWithError("NodeTrain::fromCar");
  std::vector<MObject> cars;
  // Heads are named geo0, geo1 and so on, not after their type qGeo, while the other cars carry
  // their type name. The lookup by name stays outside the timed loop.
  for (int b = 0; b < kBodies; ++b)
    for (const char* type : {"geo", "qTissue", "qTet", "qMaterial", "qFiber"})
      cars.push_back(nodeNamed(type + std::to_string(b)));
  for (auto _ : state) {
    std::size_t n = 0;
    for (const MObject& car : cars) {
      MFnDependencyNode fn(car);
      // Summing the train lengths uses each result; trains of five cars give 1500 * 5 = 7500 per
      // iteration.
      n += fromCar(fn, nullptr).cars().size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.counters["cars"] = static_cast<double>(cars.size());
}
BENCHMARK(BM_TrainFromEveryCar)->Unit(benchmark::kMillisecond);

/// The reference: for each car, up its iGeo chain and the plain walk down.
void BM_TrainFromEveryCarReference(benchmark::State& state) {
  if (!makeRig()) return state.SkipWithError("rig");
  const MObject solver = nodeNamed("qSolver1Shape");
  std::vector<MObject> cars;
  for (int b = 0; b < kBodies; ++b)
    for (const char* type : {"geo", "qTissue", "qTet", "qMaterial", "qFiber"})
      cars.push_back(nodeNamed(type + std::to_string(b)));
  MPlugArray fed;
  for (auto _ : state) {
    std::size_t n = 0;
    for (const MObject& car : cars) {
      MObject node = car;
      for (MObject up; !(up = sourceOf(plugOf(node, "iGeo"))).isNull();) node = up;
      // Follows a single path instead of a queue: at each node the first destination named iGo is
      // the next car. The walk ends at the solver or where no destination matches, and n counts
      // the cars passed.
      for (MObject at = node; !at.isNull() && !(at == solver); ++n) {
        plugOf(at, "oGeo").connectedTo(fed, false, true);
        MObject next;
        for (unsigned k = 0; k < fed.length() && next.isNull(); ++k)
          if (fed[k].partialName() == "iGo") next = fed[k].node();
        at = next;
      }
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TrainFromEveryCarReference)->Unit(benchmark::kMillisecond);

/// A sphere of about 10^6 triangles.
bool makeBigMesh() {
  // Evaluated once; without a session no scene is touched. The new scene discards the rig, so no
  // rig benchmark may follow.
  static const bool built = session() && [] {
    MayaStandin::newScene();
    // 1000 segments around and 501 from pole to pole give 2 * 1000 triangles at the poles and 499
    // * 1000 quads between them: 2000 + 998000 = 1000000 triangles.
    return mel("polySphere -r 1 -sx 1000 -sy 501 -n big; select -cl; flushUndo");
  }();
  return built;
}

void BM_MeshCheckCommand(benchmark::State& state) {
  if (!makeBigMesh()) return state.SkipWithError("mesh");
  for (auto _ : state) {
    MStringArray result;
    MGlobal::executeCommand("qMeshCheck big", result);
    benchmark::DoNotOptimize(result.length());
  }
}
BENCHMARK(BM_MeshCheckCommand)->Unit(benchmark::kMillisecond);

void BM_MeshCheckReference(benchmark::State& state) {
  if (!makeBigMesh()) return state.SkipWithError("mesh");
  MSelectionList l;
  l.add("bigShape");
  MDagPath path;
  l.getDagPath(0, path);
  MFnMesh mesh(path);
  MPointArray points;
  mesh.getPoints(points, MSpace::kWorld);
  MIntArray counts, vertices;
  // The vertices come as one flat list, three per triangle. The per-polygon counts are required by
  // the call but not used.
  mesh.getTriangles(counts, vertices);
  Orvane::TriMeshData data;
  for (unsigned i = 0; i < points.length(); ++i) data.positions.emplace_back(points[i].x, points[i].y, points[i].z);
  // Writing i + 2 < length, not i < length - 2, keeps the unsigned arithmetic from wrapping on an
  // empty list.
  for (unsigned i = 0; i + 2 < vertices.length(); i += 3)
    data.triangles.emplace_back(vertices[i], vertices[i + 1], vertices[i + 2]);
  const Orvane::TriMeshView view = data.view();
  state.counters["triangles"] = static_cast<double>(data.triangles.size());
  // Points and triangles were read before this loop, so the time is that of the checks alone.
  for (auto _ : state) {
    std::vector<int> found;
    bool failed = false;
    for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable()) e.check(view, found, failed);
    benchmark::DoNotOptimize(found.size());
  }
}
BENCHMARK(BM_MeshCheckReference)->Unit(benchmark::kMillisecond);

/// What the command adds to the checks: reading the world-space triangulation.
void BM_MeshCheckExtraction(benchmark::State& state) {
  if (!makeBigMesh()) return state.SkipWithError("mesh");
  MSelectionList l;
  l.add("bigShape");
  MDagPath path;
  l.getDagPath(0, path);
  const MFnMesh mesh(path);
  for (auto _ : state) {
    // Constructed inside the loop so that allocating and freeing the arrays counts as part of the
    // extraction.
    Orvane::TriMeshData data;
    qMaya::extractTriMesh(mesh, MSpace::kWorld, data);
    benchmark::DoNotOptimize(data.triangles.size());
  }
}
BENCHMARK(BM_MeshCheckExtraction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
