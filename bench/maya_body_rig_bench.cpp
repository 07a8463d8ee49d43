// The body nodes of a rig in one stand-in session with the built plug-in:
// - the bone node on a still mesh of about 10^6 vertices, beside reading the
//   same points into simulation space and one comparison with the bone's
//   (goal: within 1.5x);
// - a frame between start frames of the body nodes of a rig with 2 bones of
//   about 10^5 vertices, 10 attachments from a sphere tissue to them and 4
//   fibres on it (every output pulled, no world step), beside reading the
//   bones' points alone;
// - a whole frame between start frames of the same rig feeding a solver (the
//   body nodes, the solver node and its world step), beside the same world's
//   step called directly (goal: within 1.1x).
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <maya/MFnMesh.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "PluginEngine.h"
#include "Tavrin/Creature.h"
#include "Tavrin/SoftBody.h"

namespace {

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
    return bool(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  }();
  return ready;
}

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

/// A solver transform and, for each name, a sphere of sx x sy faces made a
/// bone: qGeo (bone mode) and qBone on its world mesh.
bool makeBones(const std::vector<std::string>& names, int sx, int sy) {
  MayaStandin::newScene();
  MayaStandin::setCurrentFrame(1);
  if (!mel("createNode qSolverTransform -n qSolverTransform1; connectAttr time1.outTime qSolverTransform1.iTime"))
    return false;
  for (const std::string& n : names) {
    const std::string s = "polySphere -r 1 -sx " + std::to_string(sx) + " -sy " + std::to_string(sy) + " -n " + n +
                          "; createNode qGeo -n " + n + "Geo; setAttr " + n + "Geo.mode 1;" + "connectAttr " + n +
                          "Shape.worldMesh[0] " + n + "Geo.iNeutralMesh; connectAttr " + n + ".worldMatrix[0] " + n +
                          "Geo.iNeutralMatrix; connectAttr qSolverTransform1.oSolverParams " + n +
                          "Geo.iSolverParams; createNode qBone -n " + n + "Bone; connectAttr " + n + "Geo.oGeo " + n +
                          "Bone.iGeo; connectAttr " + n + "Shape.worldMesh[0] " + n + "Bone.animatedMesh";
    if (!mel(s)) return false;
  }
  return true;
}

bool pulled(const std::string& name) {
  MObject keep;
  return plugNamed(name).getValue(keep) && !keep.isNull();
}

/// Reading the world points of a mesh into simulation space and comparing
/// them with a copy: what a still bone costs at least.
bool readAndCompare(const MObject& mesh, std::vector<Eigen::Vector3d>& held) {
  MPointArray points;
  MFnMesh(mesh).getPoints(points, MSpace::kWorld);
  const Eigen::Affine3d toSimulation = Eigen::Affine3d::Identity();
  std::vector<Eigen::Vector3d> positions(points.length());
  for (unsigned i = 0; i < points.length(); ++i)
    positions[i] = toSimulation * Eigen::Vector3d(points[i].x, points[i].y, points[i].z);
  bool same = positions.size() == held.size();
  for (std::size_t i = 0; same && i < positions.size(); ++i) same = positions[i] == held[i];
  if (!same) held = positions;
  return same;
}

void BoneNodeOnAStillMesh_1e6(benchmark::State& state) {
  if (!session() || !makeBones({"big"}, 1000, 1000) || !pulled("bigBone.oGeo")) {
    state.SkipWithError("no rig");
    return;
  }
  MPlug sliding = plugNamed("bigBone.contactSliding");
  bool on = true;
  for (auto _ : state) {
    on = !on;
    sliding.setValue(on);
    benchmark::DoNotOptimize(pulled("bigBone.oGeo"));
  }
  state.counters["vertices"] = 1000.0 * 999 + 2;
}
BENCHMARK(BoneNodeOnAStillMesh_1e6)->Unit(benchmark::kMillisecond);

void Reference_ReadPointsAndCompare_1e6(benchmark::State& state) {
  if (!session() || !makeBones({"big"}, 1000, 1000)) {
    state.SkipWithError("no rig");
    return;
  }
  MObject mesh;
  plugNamed("bigShape.worldMesh[0]").getValue(mesh);
  std::vector<Eigen::Vector3d> held;
  readAndCompare(mesh, held);
  for (auto _ : state) benchmark::DoNotOptimize(readAndCompare(mesh, held));
}
BENCHMARK(Reference_ReadPointsAndCompare_1e6)->Unit(benchmark::kMillisecond);

/// Two bones of 99602 vertices, a 178-vertex sphere tissue with 4 fibres and
/// 10 attachments from it to the bones, at frame 1; with a solver, the tissue
/// is meshed and its chain, the bones, fibres and attachments feed it.
bool makeRig(bool withSolver = false) {
  if (!makeBones({"boneA", "boneB"}, 400, 250)) return false;
  std::string s =
      "polySphere -r 1 -sx 16 -sy 12 -n muscle; deformer -type qTet -n qTet1 muscle;"
      "string $o[] = `listConnections -p 1 qTet1.input[0].inputGeom`;"
      "createNode qGeo -n muscleGeo; setAttr muscleGeo.mode 0; connectAttr $o[0] muscleGeo.iNeutralMesh;"
      "connectAttr muscle.worldMatrix[0] muscleGeo.iNeutralMatrix;"
      "connectAttr qSolverTransform1.oSolverParams muscleGeo.iSolverParams;"
      "createNode qTissue -n qTissue1; connectAttr muscleGeo.oGeo qTissue1.iGeo;"
      "float $ends[]; for ($i = 0; $i < 178; $i++) $ends[$i] = 0.5; $ends[176] = 0; $ends[177] = 1;"
      "createNode transform -n sink;";
  std::string upstream = "qTissue1.oGeo";
  if (withSolver) {
    s += "createNode qSolver -n qSolver1 -p qSolverTransform1;"
         "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
         "setAttr qTet1.tetSize 0.5; connectAttr qTissue1.oGeo qTet1.iGeo;"
         "connectAttr boneABone.oGeo qSolver1.iGeo[1]; connectAttr boneBBone.oGeo qSolver1.iGeo[2];";
    upstream = "qTet1.oGeo";
  }
  for (int f = 1; f <= 4; ++f) {
    const std::string n = "qFiber" + std::to_string(f);
    s += "deformer -type qFiber -n " + n + " muscle; setAttr " + n + ".endPoints -type doubleArray 178 $ends;" +
         "connectAttr " + upstream + " " + n + ".iGeo; addAttr -ln m" + std::to_string(f) +
         " -dt qMuscleData sink; connectAttr " + n + ".oMuscle sink.m" + std::to_string(f) + ";";
    if (withSolver) s += "connectAttr " + n + ".oMuscle qSolver1.iMuscle[" + std::to_string(f - 1) + "];";
    upstream = n + ".oGeo";
  }
  if (withSolver)
    s += "deformer -type qMaterial -n qMaterial1 muscle; connectAttr " + upstream +
         " qMaterial1.iGeo; connectAttr qMaterial1.oGeo qSolver1.iGeo[0];";
  else
    s += "addAttr -ln g -dt qGeoData sink; connectAttr " + upstream + " sink.g;";
  for (int a = 1; a <= 10; ++a) {
    const std::string n = "qAttachment" + std::to_string(a);
    const std::string bone = a % 2 ? "boneA" : "boneB";
    s += "deformer -type qAttachment -n " + n + " muscle " + bone + "; connectAttr muscleGeo.oGeo " + n +
         ".iGeo1; connectAttr " + bone + "Geo.oGeo " + n + ".iGeo2;";
    if (withSolver) s += "connectAttr " + n + ".oAttachment qSolver1.iAttachment[" + std::to_string(a - 1) + "];";
  }
  return mel(s);
}

void BodyNodesFrameBetweenStartFrames(benchmark::State& state) {
  if (!session() || !makeRig()) {
    state.SkipWithError("no rig");
    return;
  }
  std::vector<MPlug> outputs = {plugNamed("boneABone.oGeo"), plugNamed("boneBBone.oGeo")};
  for (int a = 1; a <= 10; ++a) outputs.push_back(plugNamed("qAttachment" + std::to_string(a) + ".oAttachment"));
  for (int f = 1; f <= 4; ++f) outputs.push_back(plugNamed("qFiber" + std::to_string(f) + ".oMuscle"));
  outputs.push_back(plugNamed("qFiber4.oGeo"));
  const auto pullAll = [&] {
    bool ok = true;
    for (MPlug& p : outputs) {
      MObject keep;
      ok = p.getValue(keep) && !keep.isNull() && ok;
    }
    return ok;
  };
  if (!pullAll()) {
    state.SkipWithError("a body node failed at the start frame");
    return;
  }
  double frame = 2;
  for (auto _ : state) {
    MayaStandin::setCurrentFrame(frame);
    frame = frame == 2 ? 3 : 2;
    benchmark::DoNotOptimize(pullAll());
  }
}
BENCHMARK(BodyNodesFrameBetweenStartFrames)->Unit(benchmark::kMillisecond);

void Reference_ReadTwoBonesPoints_1e5(benchmark::State& state) {
  if (!session() || !makeBones({"boneA", "boneB"}, 400, 250)) {
    state.SkipWithError("no rig");
    return;
  }
  MObject a, b;
  plugNamed("boneAShape.worldMesh[0]").getValue(a);
  plugNamed("boneBShape.worldMesh[0]").getValue(b);
  std::vector<Eigen::Vector3d> heldA, heldB;
  readAndCompare(a, heldA);
  readAndCompare(b, heldB);
  for (auto _ : state) {
    benchmark::DoNotOptimize(readAndCompare(a, heldA));
    benchmark::DoNotOptimize(readAndCompare(b, heldB));
  }
}
BENCHMARK(Reference_ReadTwoBonesPoints_1e5)->Unit(benchmark::kMillisecond);

qSolverOutputData* solved(MObject& keep) {
  if (!plugNamed("qSolver1.oSolved").getValue(keep) || keep.isNull()) return nullptr;
  return dynamic_cast<qSolverOutputData*>(MFnPluginData(keep).data());
}

/// The rig with its solver built at frame 1 and stepped once (the first step
/// makes the integrator); its world, or null.
std::shared_ptr<Orvane::Creature> builtRigWorld(MObject& keep) {
  if (!session() || !makeRig(true)) return nullptr;
  for (double f : {1.0, 2.0}) {
    MayaStandin::setCurrentFrame(f);
    if (!solved(keep)) return nullptr;
  }
  const qSolverOutputData* out = solved(keep);
  return out && out->creature && out->creature->hostTime == 2 ? out->creature : nullptr;
}

// The world is stepped from rest for a few dozen frames at most, so the
// tissue stays near its start and each frame costs about the same.
void RigFrameBetweenStartFrames(benchmark::State& state) {
  MObject keep;
  if (!builtRigWorld(keep)) {
    state.SkipWithError("the world was not built");
    return;
  }
  double frame = 2;
  for (auto _ : state) {
    MayaStandin::setCurrentFrame(++frame);
    benchmark::DoNotOptimize(solved(keep));
  }
  const qSolverOutputData* out = solved(keep);
  if (!out || !out->creature || out->creature->hostTime != frame) {
    state.SkipWithError("the world did not follow");
    return;
  }
  const Orvane::Creature& world = *out->creature;
  state.counters["bones"] = static_cast<double>(world.bones.size());
  state.counters["attachments"] = static_cast<double>(world.attachments.size());
  state.counters["fibres"] = world.softBodies.empty() ? 0.0 : static_cast<double>(world.softBodies[0]->numFibers());
}
BENCHMARK(RigFrameBetweenStartFrames)->Unit(benchmark::kMillisecond)->Iterations(40);

void Reference_RigWorldStepAlone(benchmark::State& state) {
  MObject keep;
  const std::shared_ptr<Orvane::Creature> world = builtRigWorld(keep);
  if (!world) {
    state.SkipWithError("the world was not built");
    return;
  }
  const benchplugin::Engine& engine = benchplugin::engine(ORVANE_PLUGIN);
  if (!engine.ready()) {
    state.SkipWithError("the plug-in's engine entry points were not found");
    return;
  }
  for (auto _ : state) engine.step(world.get(), 1.0 / 24, 1.0, false, Orvane::kBackwardEuler);
}
BENCHMARK(Reference_RigWorldStepAlone)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
