// The solver drawing in one stand-in session with the built plug-in, on a
// cube tissue of about 10^5 tet-mesh vertices and a bone beside it:
// - a refresh with nothing selected beside pulling oSolved alone (goal:
//   within 1.2x);
// - a refresh with the solver selected, tet meshes, bones and materials
//   shown, beside pulling oSolved alone.
#include <string>

#include <benchmark/benchmark.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

namespace {

MPlug plugNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

/// Built once: the rig at its start frame.
bool rig() {
  static const bool ready = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    if (!MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) return false;
    MayaStandin::newScene();
    MayaStandin::setCurrentFrame(1);
    const bool built = mel(
        "createNode qSolverTransform -n qSolverTransform1; createNode qSolver -n qSolver1 -p qSolverTransform1;"
        "connectAttr time1.outTime qSolverTransform1.iTime;"
        "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
        "polyCube -w 4 -h 4 -d 4 -n box; polySphere -n ball; setAttr ball.translateX 4;"
        "createNode qGeo -n qGeo1; connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
        "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
        "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
        "deformer -type qTet -n qTet1 box; setAttr qTet1.tetSize 0.09;"
        "connectAttr qTissue1.oGeo qTet1.iGeo; connectAttr qTet1.oGeo qSolver1.iGeo[0];"
        "createNode qGeo -n qGeo2; setAttr qGeo2.mode 1; connectAttr ballShape.worldMesh[0] qGeo2.iNeutralMesh;"
        "connectAttr ball.worldMatrix[0] qGeo2.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo2.iSolverParams;"
        "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo;"
        "connectAttr ballShape.worldMesh[0] qBone1.animatedMesh; connectAttr qBone1.oGeo qSolver1.iGeo[1];"
        "setAttr qSolver1.showTetMeshes 1; setAttr qSolver1.showMaterials 1;");
    MObject keep;
    return built && plugNamed("qSolver1.oSolved").getValue(keep);
  }();
  return ready;
}

void BM_PullSolved(benchmark::State& state) {
  if (!rig()) return state.SkipWithError("no rig");
  MPlug solved = plugNamed("qSolver1.oSolved");
  for (auto _ : state) {
    MObject value;
    solved.getValue(value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PullSolved)->Unit(benchmark::kMicrosecond);

void refreshWith(benchmark::State& state, const char* selection) {
  if (!rig()) return state.SkipWithError("no rig");
  mel(selection);
  for (auto _ : state) MayaStandin::refresh();
  mel("select -cl");
}
void BM_RefreshNothingSelected(benchmark::State& state) { refreshWith(state, "select -cl"); }
BENCHMARK(BM_RefreshNothingSelected)->Unit(benchmark::kMicrosecond);
void BM_RefreshSolverSelected(benchmark::State& state) { refreshWith(state, "select -r qSolver1"); }
BENCHMARK(BM_RefreshSolverSelected)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
