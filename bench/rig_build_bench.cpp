// Building and removing bodies with the built plug-in, on 50 closed spheres
// of 19,800 triangles each:
// - "orvane -t" on all of them, beside a fixture that queues the same nodes,
//   deformer bindings, connections and values on one MDagModifier and runs
//   the tissue check set on each mesh's world triangulation (the reference;
//   goal: within 1.5x);
// - "orvane -rm" of the 50 tissues, beside one "delete" of the same nodes
//   (the reference; goal: within 2x).
// Creation is undone after each iteration, outside the timing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Core/MeshChecks.h"
#include "Core/TriMeshView.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"

namespace {

constexpr int kMeshes = 50;

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

std::string meshName(int i) { return "m" + std::to_string(i); }

std::string allMeshes() {
  std::string out;
  for (int i = 0; i < kMeshes; ++i) out += " " + meshName(i);
  return out;
}

/// A new scene: a solver and 50 spheres of 100 x 100 faces side by side,
/// with `bodies` made tissues; nothing to undo.
bool buildScene(bool bodies) {
  static const bool loaded = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    return bool(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  }();
  if (!loaded) return false;
  MayaStandin::newScene();
  std::string text = "orvane -s;";
  for (int i = 0; i < kMeshes; ++i)
    text += "polySphere -sx 100 -sy 100 -n " + meshName(i) + "; setAttr " + meshName(i) + ".tx " +
            std::to_string(3 * i) + ";";
  if (bodies) text += "select -r" + allMeshes() + "; orvane -t;";
  return mel(text + "select -cl; flushUndo");
}

/// The creation benchmarks share one scene and undo what they made.
bool rigScene() {
  static const bool ready = buildScene(false);
  return ready;
}

MPlug plug(const MObject& node, const char* name) { return MFnDependencyNode(node).findPlug(name, false); }

MDagPath shapePath(const std::string& name) {
  MSelectionList list;
  list.add(name.c_str());
  MDagPath path;
  list.getDagPath(0, path);
  path.extendToShape();
  return path;
}

/// The tissue check set's eleven checks on the mesh; true when the required
/// seven pass.
bool checkTissue(const MDagPath& shape) {
  static const char* const kRequired[] = {"-iso", "-vb", "-me", "-mv", "-st", "-la", "-oe"};
  Orvane::TriMeshData mesh;
  qMaya::extractTriMesh(MFnMesh(shape), MSpace::kWorld, mesh);
  std::vector<int> vertices;
  bool required = true;
  for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable()) {
    bool failed = false;
    const std::size_t before = vertices.size();
    e.check(mesh.view(), vertices, failed);
    for (const char* flag : kRequired)
      if (std::string(flag) == e.shortFlag && (failed || vertices.size() != before)) required = false;
  }
  return required;
}

void BM_TissueCommand(benchmark::State& state) {
  if (!rigScene()) return state.SkipWithError("the plug-in or the scene failed");
  const std::string command = "select -r" + allMeshes() + "; orvane -t";
  for (auto _ : state) {
    if (!mel(command)) return state.SkipWithError("orvane -t failed");
    state.PauseTiming();
    mel("undo; flushUndo");
    state.ResumeTiming();
  }
  state.counters["meshes"] = kMeshes;
}
BENCHMARK(BM_TissueCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same train per mesh: geo, tissue, tet and material nodes, the two
// deformers bound to the shape, the chain's connections, the solver and
// embedder links and the values the command sets.
void BM_TissueFixture(benchmark::State& state) {
  if (!rigScene()) return state.SkipWithError("the plug-in or the scene failed");
  MSelectionList solverList;
  solverList.add("qSolver1Shape");
  solverList.add("qSolver1");
  solverList.add("qEmbedder1");
  MObject solver, transform, embedder;
  solverList.getDependNode(0, solver);
  solverList.getDependNode(1, transform);
  solverList.getDependNode(2, embedder);
  std::vector<MDagPath> shapes;
  for (int i = 0; i < kMeshes; ++i) shapes.push_back(shapePath(meshName(i)));
  for (auto _ : state) {
    MDagModifier modifier;
    for (int i = 0; i < kMeshes; ++i) {
      const MDagPath& shape = shapes[i];
      if (!checkTissue(shape)) return state.SkipWithError("a sphere failed the checks");
      const std::string n = std::to_string(i);
      const MObject geo = modifier.MDGModifier::createNode("qGeo");
      const MObject tissue = modifier.MDGModifier::createNode("qTissue");
      modifier.renameNode(geo, ("fxGeo" + n).c_str());
      modifier.renameNode(tissue, ("fxTissue" + n).c_str());
      const std::string path = shape.fullPathName().asChar();
      modifier.commandToExecute(("deformer -type qTet -n fxTet" + n + " " + path).c_str());
      modifier.commandToExecute(("deformer -type qMaterial -n fxMaterial" + n + " " + path).c_str());
      modifier.commandToExecute(("deformer -e -g " + path + " qEmbedder1").c_str());
      modifier.newPlugValueInt(plug(geo, "IDLo"), i + 1);
      modifier.newPlugValueInt(plug(geo, "mode"), 0);
      const MObject parent = MDagPath(shape).transform();
      modifier.connect(MFnDependencyNode(parent).findPlug("worldMatrix", false).elementByLogicalIndex(0),
                       plug(geo, "iNeutralMatrix"));
      const MPlug worldMesh = MFnDependencyNode(shape.node()).findPlug("worldMesh", false).elementByLogicalIndex(0);
      modifier.connect(worldMesh, plug(geo, "iNeutralMesh"));
      modifier.disconnect(worldMesh, plug(geo, "iNeutralMesh"));
      modifier.connect(plug(transform, "oSolverParams"), plug(geo, "iSolverParams"));
      modifier.connect(plug(geo, "oGeo"), plug(tissue, "iGeo"));
      for (const char* channel : {"tx", "ty", "tz", "rx", "ry", "rz", "sx", "sy", "sz"})
        modifier.commandToExecute(("setAttr -lock on " + std::string(MFnDependencyNode(parent).name().asChar()) +
                                   "." + channel).c_str());
      modifier.commandToExecute(("connectAttr fxTissue" + n + ".oGeo fxTet" + n + ".iGeo; connectAttr fxTet" + n +
                                 ".oGeo fxMaterial" + n + ".iGeo; connectAttr fxMaterial" + n +
                                 ".oGeo qSolver1Shape.iGeo[" + n + "]; connectAttr fxGeo" + n +
                                 ".oGeo qEmbedder1.iGeo[" + n + "]; setAttr fxTet" + n +
                                 ".tetSize 1; setAttr -lock on fxMaterial" + n + ".envelope")
                                    .c_str());
    }
    if (!modifier.doIt()) return state.SkipWithError("the fixture's modifier failed");
    state.PauseTiming();
    modifier.undoIt();
    mel("flushUndo");
    state.ResumeTiming();
  }
  state.counters["meshes"] = kMeshes;
}
BENCHMARK(BM_TissueFixture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each removal starts from a new scene: the stand-in's undo of a deformer's
// unbinding does not restore its group ids, so an undone removal is no
// scene to remove from again.
void BM_RemoveCommand(benchmark::State& state) {
  const std::string command = "select -r" + allMeshes() + "; orvane -rm";
  for (auto _ : state) {
    state.PauseTiming();
    if (!buildScene(true)) return state.SkipWithError("the plug-in or the scene failed");
    state.ResumeTiming();
    if (!mel(command)) return state.SkipWithError("orvane -rm failed");
  }
}
BENCHMARK(BM_RemoveCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeleteReference(benchmark::State& state) {
  std::string command = "delete";
  for (int i = 1; i <= kMeshes; ++i) {
    const std::string n = std::to_string(i);
    command += " qMaterial" + n + " qTet" + n + " qTissue" + n + " qGeo" + n;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!buildScene(true)) return state.SkipWithError("the plug-in or the scene failed");
    state.ResumeTiming();
    if (!mel(command)) return state.SkipWithError("delete failed");
  }
}
BENCHMARK(BM_DeleteReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
