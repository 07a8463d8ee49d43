// The solver node in one stand-in session with the built plug-in, fed by a
// fixture node that emits the records a body node chain would:
// - a frame of the cube tissue (N nodes per side, N = 11, 21; the tet cube
//   grid, falling from rest) with 1 and 4 substeps, beside the same world's
//   steps called directly (goal: the frame within 1.1x of its steps), in
//   wall time and in the CPU time of all threads, which a busy machine
//   changes less;
// - the Maya-side cost per substep: a one-cell tissue (a step that costs next
//   to nothing) with 10 and 100 fixture bone chains, 4 substeps, less the
//   same world's steps called directly (goal: under 5% of one N = 11 step);
// - a stored frame restored through the graph beside Creature::restoreFrame
//   alone (goal: within 1.2x).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "Maya/plugins/qMaya/qCacheParamsData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

// Emits a record of its tissue or bone on oGeo, and a caching record on oCache.
class BenchBody : public MPxNode {
public:
  static MObject iTime, oGeo, oCache;
  static void* creator() { return new BenchBody; }
  static MStatus initialize() {
    MFnUnitAttribute u;
    MFnTypedAttribute t;
    iTime = u.create("iTime", "it", MFnUnitAttribute::kTime, 0.0);
    oGeo = t.create("oGeo", "og", qGeoData::kTypeId);
    t.setStorable(false);
    oCache = t.create("oCache", "oc", qCacheParamsData::kTypeId);
    t.setStorable(false);
    for (MObject* a : {&iTime, &oGeo, &oCache}) addAttribute(*a);
    attributeAffects(iTime, oGeo);
    attributeAffects(iTime, oCache);
    return MStatus::kSuccess;
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    block.inputValue(iTime);
    MFnPluginData fn;
    MObject object;
    if (plug == oGeo) {
      object = fn.create(qGeoData::kTypeId);
      auto* geo = static_cast<qGeoData*>(fn.data());
      geo->softBodyBuilder = tissue;
      geo->bone = bone;
    } else if (plug == oCache) {
      object = fn.create(qCacheParamsData::kTypeId);
    } else {
      return MStatus::kUnknownParameter;
    }
    block.outputValue(plug).set(object);
    block.setClean(plug);
    return MStatus::kSuccess;
  }
  std::shared_ptr<Orvane::SoftBodyBuilder> tissue;
  std::shared_ptr<Orvane::Bone> bone;
};
MObject BenchBody::iTime, BenchBody::oGeo, BenchBody::oCache;

MObject nodeNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MObject o;
  l.getDependNode(0, o);
  return o;
}

MPlug plugNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

bool session() {
  static const bool ready = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    if (!MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) return false;
    MObject none;
    MFnPlugin plugin(none);
    return bool(plugin.registerNode("benchBody", MTypeId(0x7D0B0), BenchBody::creator, BenchBody::initialize));
  }();
  return ready;
}

std::shared_ptr<Orvane::SoftBodyBuilder> cubeTissue(int nodesPerSide) {
  const int cells = nodesPerSide - 1;
  return Orvane::test::gridTissue("cube", Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}), cells, 1.0 / cells);
}

/// A solver rig with the cube (N nodes per side) and `bones` bone chains,
/// built at frame 1.
Orvane::Creature* makeRig(int nodesPerSide, int bones, int substeps, bool caching) {
  MayaStandin::newScene();
  MayaStandin::setCurrentFrame(0);
  MayaStandin::executeMel("createNode qSolverTransform -n qSolverTransform1;"
                          "createNode qSolver -n qSolver1 -p qSolverTransform1;"
                          "connectAttr time1.outTime qSolverTransform1.iTime;"
                          "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
                          "setAttr qSolver1.substeps " + std::to_string(substeps) + ";"
                          "createNode benchBody -n cube; connectAttr time1.outTime cube.iTime;"
                          "connectAttr cube.oGeo qSolver1.iGeo[0];");
  static_cast<BenchBody*>(MFnDependencyNode(nodeNamed("cube")).userNode())->tissue = cubeTissue(nodesPerSide);
  for (int b = 0; b < bones; ++b) {
    const std::string name = "bone" + std::to_string(b);
    MayaStandin::executeMel("createNode benchBody -n " + name + "; connectAttr time1.outTime " + name +
                            ".iTime; connectAttr " + name + ".oGeo qSolver1.iGeo[" + std::to_string(b + 1) + "];");
    const auto mesh = Orvane::test::boxMesh({2.0 + b, 0, 0}, {2.5 + b, 0.5, 0.5});
    static_cast<BenchBody*>(MFnDependencyNode(nodeNamed(name)).userNode())->bone =
        std::make_shared<Orvane::Bone>(name, mesh.shared());
  }
  if (caching) MayaStandin::executeMel("connectAttr cube.oCache qSolver1.iCacheParams;");
  return nullptr;
}

qSolverOutputData* pull(MObject& keep) {
  if (!plugNamed("qSolver1.oSolved").getValue(keep) || keep.isNull()) return nullptr;
  return static_cast<qSolverOutputData*>(MFnPluginData(keep).data());
}

/// Frames through the graph: each iteration one frame; every 24 frames the
/// rig goes back to its start frame, untimed.
void framesThroughTheGraph(benchmark::State& state, int nodesPerSide, int bones) {
  if (!session()) {
    state.SkipWithError("the plug-in did not load");
    return;
  }
  const int substeps = static_cast<int>(state.range(0));
  makeRig(nodesPerSide, bones, substeps, false);
  MObject keep;
  double frame = 24;
  for (auto _ : state) {
    if (frame >= 24) {
      // The start frame builds, and the first step makes the integrator.
      state.PauseTiming();
      for (frame = 1; frame <= 2; ++frame) {
        MayaStandin::setCurrentFrame(frame);
        pull(keep);
      }
      frame = 2;
      state.ResumeTiming();
    }
    MayaStandin::setCurrentFrame(++frame);
    benchmark::DoNotOptimize(pull(keep));
  }
  const qSolverOutputData* out = pull(keep);
  if (!out || !out->creature || out->creature->hostTime != frame) state.SkipWithError("the world did not follow");
  state.counters["substeps"] = substeps;
  state.counters["per_substep"] =
      benchmark::Counter(substeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// The same world's steps called directly: each iteration the substeps of one frame.
void stepsDirectly(benchmark::State& state, int nodesPerSide) {
  const int substeps = static_cast<int>(state.range(0));
  Orvane::CreatureBuilder builder("Creature");
  builder.setTissues({cubeTissue(nodesPerSide)});
  std::shared_ptr<Orvane::Creature> world;
  const double dt = 1.0 / (24.0 * substeps);
  int frame = 24;
  for (auto _ : state) {
    if (frame >= 24) {
      state.PauseTiming();
      world = builder.build();
      world->setGravity(Eigen::Vector3d(0, -9.8, 0));
      world->setStiffnessDamping(0.001);
      world->maxNewtonIterations = 10;
      for (int s = 0; s < substeps; ++s) world->step(dt, 1.0 / substeps, false, Orvane::kBackwardEuler);
      frame = 2;
      state.ResumeTiming();
    }
    for (int s = 0; s < substeps; ++s) world->step(dt, 1.0 / substeps, false, Orvane::kBackwardEuler);
    ++frame;
  }
  state.counters["substeps"] = substeps;
  state.counters["per_substep"] =
      benchmark::Counter(substeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void CubeFrameThroughTheGraph_N11(benchmark::State& state) { framesThroughTheGraph(state, 11, 0); }
void CubeFrameThroughTheGraph_N21(benchmark::State& state) { framesThroughTheGraph(state, 21, 0); }
void Reference_CubeStepsDirectly_N11(benchmark::State& state) { stepsDirectly(state, 11); }
void Reference_CubeStepsDirectly_N21(benchmark::State& state) { stepsDirectly(state, 21); }
// 1 and 4 substeps; wall time, and the CPU time of all threads.
void cubeFrames(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}
BENCHMARK(CubeFrameThroughTheGraph_N11)->Apply(cubeFrames);
BENCHMARK(Reference_CubeStepsDirectly_N11)->Apply(cubeFrames);
BENCHMARK(CubeFrameThroughTheGraph_N21)->Apply(cubeFrames);
BENCHMARK(Reference_CubeStepsDirectly_N21)->Apply(cubeFrames);

// A one-cell tissue: its step costs next to nothing, so the frame is the
// Maya-side work (graph pulls, parameter passes, records) of its substeps.
void TinyWorldFrame_10Chains(benchmark::State& state) { framesThroughTheGraph(state, 2, 10); }
void TinyWorldFrame_100Chains(benchmark::State& state) { framesThroughTheGraph(state, 2, 100); }
void Reference_TinyWorldStepsDirectly(benchmark::State& state) { stepsDirectly(state, 2); }
BENCHMARK(TinyWorldFrame_10Chains)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(TinyWorldFrame_100Chains)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(Reference_TinyWorldStepsDirectly)->Arg(4)->Unit(benchmark::kMicrosecond);

// Two stored frames in turn: each request restores one.
void RestoreAStoredFrameThroughTheGraph(benchmark::State& state) {
  if (!session()) {
    state.SkipWithError("the plug-in did not load");
    return;
  }
  makeRig(11, 0, 1, true);
  MObject keep;
  for (double f : {1.0, 2.0, 3.0}) {
    MayaStandin::setCurrentFrame(f);
    pull(keep);
  }
  double frame = 3;
  for (auto _ : state) {
    frame = frame == 3 ? 2 : 3;
    MayaStandin::setCurrentFrame(frame);
    benchmark::DoNotOptimize(pull(keep));
  }
  const qSolverOutputData* out = pull(keep);
  if (!out || !out->creature || out->creature->hostTime != frame)
    state.SkipWithError("no restore");
}
BENCHMARK(RestoreAStoredFrameThroughTheGraph)->Unit(benchmark::kMicrosecond);

void Reference_RestoreFrameAlone(benchmark::State& state) {
  Orvane::CreatureBuilder builder("Creature");
  builder.setTissues({cubeTissue(11)});
  std::shared_ptr<Orvane::Creature> world = builder.build();
  world->setGravity(Eigen::Vector3d(0, -9.8, 0));
  for (double f : {2.0, 3.0}) {
    world->step(1.0 / 24, 1.0, false, Orvane::kBackwardEuler);
    world->hostTime = f;
    world->storeFrame(f);
  }
  double frame = 3;
  for (auto _ : state) {
    frame = frame == 3 ? 2 : 3;
    benchmark::DoNotOptimize(world->restoreFrame(frame));
  }
}
BENCHMARK(Reference_RestoreFrameAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
