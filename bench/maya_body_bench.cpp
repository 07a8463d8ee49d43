// The body nodes of the built plug-in in one stand-in session:
// - the embedder per frame: a render sphere of 10^5 and 10^6 points inside a
//   cube tissue of 5·10^4 tet nodes (and 10^6 points in 5·10^5 nodes when
//   ORVANE_BENCH_LARGE is set), dirtied and pulled through the graph, beside TetMeshEmbedding::computeEmbeddedPositions of the same points
//   plus a plain copy of them (goal: within 1.3x), and the same pull at
//   envelope 0 (the graph's and the deformer base's own cost);
// - material blending: three material nodes on a body of 10^6 vertices, all
//   eleven maps of each rebuilt, beside a copy of the same bytes (goal: within
//   2x);
// - the start-frame tet node meshing a sphere, beside tetrahedralizeObject of
//   the same surface alone (goal: within 1.1x).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "Core/Span.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/TetMeshRedGreen.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

// Emits a record of its tissue on oGeo, flagged as at the start frame when
// `startFrame` is set.
class BenchBody : public MPxNode {
public:
  static MObject iTime, oGeo;
  static void* creator() { return new BenchBody; }
  static MStatus initialize() {
    MFnUnitAttribute u;
    MFnTypedAttribute t;
    iTime = u.create("iTime", "it", MFnUnitAttribute::kTime, 0.0);
    oGeo = t.create("oGeo", "og", qGeoData::kTypeId);
    t.setStorable(false);
    addAttribute(iTime);
    addAttribute(oGeo);
    attributeAffects(iTime, oGeo);
    return MStatus::kSuccess;
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    if (plug != oGeo) return MStatus::kUnknownParameter;
    block.inputValue(iTime);
    MFnPluginData fn;
    MObject object = fn.create(qGeoData::kTypeId);
    auto* geo = static_cast<qGeoData*>(fn.data());
    geo->softBodyBuilder = tissue;
    geo->mode = kGeoTissue;
    geo->atStartFrame = startFrame;
    block.outputValue(plug).set(object);
    block.setClean(plug);
    return MStatus::kSuccess;
  }
  std::shared_ptr<Orvane::SoftBodyBuilder> tissue;
  bool startFrame = false;
};
MObject BenchBody::iTime, BenchBody::oGeo;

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

template <class T>
T* userNode(const std::string& name) {
  return static_cast<T*>(MFnDependencyNode(nodeNamed(name)).userNode());
}

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

bool session() {
  static const bool ready = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    if (!MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) return false;
    MObject none;
    MFnPlugin plugin(none);
    return bool(plugin.registerNode("benchBody", MTypeId(0x7D0B1), BenchBody::creator, BenchBody::initialize));
  }();
  return ready;
}

template <class T>
T* pullData(const std::string& plug, MObject& keep) {
  if (!plugNamed(plug).getValue(keep) || keep.isNull()) return nullptr;
  MPxData* data = MFnPluginData(keep).data();
  return data && data->typeId() == T::kTypeId ? static_cast<T*>(data) : nullptr;
}

// ---- Embedder ----

/// A sphere of subdivisions^2 points, roughly, inside the unit cube.
std::string ballCommand(int subdivisions) {
  const std::string d = std::to_string(subdivisions);
  return "polySphere -r 0.45 -sx " + d + " -sy " + d + " -n ball; setAttr ball.translate 0.5 0.5 0.5;";
}

/// The ball's points in world space.
Eigen::Matrix3Xd ballPoints() {
  MSelectionList l;
  l.add("ballShape");
  MDagPath path;
  l.getDagPath(0, path);
  MPointArray points;
  MFnMesh(path).getPoints(points, MSpace::kWorld);
  Eigen::Matrix3Xd out(3, points.length());
  for (unsigned i = 0; i < points.length(); ++i) out.col(i) = Eigen::Vector3d(points[i].x, points[i].y, points[i].z);
  return out;
}

/// The cube tissue (nodesPerSide^3 tet nodes) in a built world at frame 1
/// and the embedder on the ball, fed by the tissue and the solver. The rig of
/// the last sizes asked for is kept: the benchmark library runs each case
/// several times, and the stand-in keeps a replaced scene's world alive.
const Orvane::SoftBody* makeEmbedderRig(int nodesPerSide, int subdivisions) {
  static int lastSides = 0, lastSubdivisions = 0;
  static const Orvane::SoftBody* last = nullptr;
  if (last && nodesPerSide == lastSides && subdivisions == lastSubdivisions) return last;
  last = nullptr;
  lastSides = nodesPerSide;
  lastSubdivisions = subdivisions;
  MayaStandin::newScene();
  MayaStandin::setCurrentFrame(0);
  mel("createNode qSolverTransform -n qSolverTransform1;"
      "createNode qSolver -n qSolver1 -p qSolverTransform1;"
      "connectAttr time1.outTime qSolverTransform1.iTime;"
      "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
      "createNode benchBody -n cube; connectAttr time1.outTime cube.iTime;"
      "connectAttr cube.oGeo qSolver1.iGeo[0];" +
      ballCommand(subdivisions) +
      "deformer -type qEmbedder -n qEmbedder1 ball;"
      "connectAttr cube.oGeo qEmbedder1.iGeo[0]; connectAttr qSolver1.oSolved qEmbedder1.iSolved;");
  const int cells = nodesPerSide - 1;
  userNode<BenchBody>("cube")->tissue =
      Orvane::test::gridTissue("cube", Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}), cells, 1.0 / cells);
  MayaStandin::setCurrentFrame(1);
  MObject keep;
  const qSolverOutputData* solved = pullData<qSolverOutputData>("qSolver1.oSolved", keep);
  if (!solved || !solved->creature || solved->creature->softBodies.size() != 1) return nullptr;
  // Embeds once.
  if (!plugNamed("qEmbedder1.outputGeom[0]").getValue(keep) || keep.isNull()) return nullptr;
  return last = solved->creature->softBodies[0].get();
}

void embedderPerFrame(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  const int nodesPerSide = static_cast<int>(state.range(0)), subdivisions = static_cast<int>(state.range(1));
  if (!makeEmbedderRig(nodesPerSide, subdivisions)) return state.SkipWithError("the world was not built");
  MObject keep;
  for (auto _ : state) {
    mel("setAttr qEmbedder1.envelope 1");
    plugNamed("qEmbedder1.outputGeom[0]").getValue(keep);
    benchmark::DoNotOptimize(keep);
  }
  state.counters["points"] = static_cast<double>(ballPoints().cols());
  state.counters["tetNodes"] = nodesPerSide * nodesPerSide * nodesPerSide;
}

/// The same pull at envelope 0, where the embedder returns at once: what the
/// graph and the deformer base cost around it.
void embedderGraphOnly(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  if (!makeEmbedderRig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))))
    return state.SkipWithError("the world was not built");
  MObject keep;
  for (auto _ : state) {
    mel("setAttr qEmbedder1.envelope 0");
    plugNamed("qEmbedder1.outputGeom[0]").getValue(keep);
    benchmark::DoNotOptimize(keep);
  }
}

void embeddedPositionsAndCopy(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  const int nodesPerSide = static_cast<int>(state.range(0)), subdivisions = static_cast<int>(state.range(1));
  const Orvane::SoftBody* body = makeEmbedderRig(nodesPerSide, subdivisions);
  if (!body) return state.SkipWithError("the world was not built");
  const Eigen::Matrix3Xd points = ballPoints();
  const Eigen::Index n = points.cols();
  const Orvane::TetMeshEmbedding embedding(body->getTetMesh(), points);
  Eigen::Matrix3Xd out(3, n), copy(3, n);
  for (auto _ : state) {
    embedding.computeEmbeddedPositions(out, body->getTetNodePositions());
    std::memcpy(copy.data(), points.data(), sizeof(double) * 3 * static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(n);
}

// The three cases of one size run one after the other on one rig. The world
// of a 5·10^5-node tissue (79 per side) takes about 17 GB to build, so it runs
// only when ORVANE_BENCH_LARGE is set.
void registerEmbedderCases(int sides, int subdivisions) {
  const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
      {"embedderPerFrame", embedderPerFrame},
      {"embedderGraphOnly", embedderGraphOnly},
      {"embeddedPositionsAndCopy", embeddedPositionsAndCopy}};
  for (const auto& [name, f] : cases)
    benchmark::RegisterBenchmark(name, f)->Args({sides, subdivisions})->Unit(benchmark::kMillisecond)->UseRealTime();
}
const bool embedderCases = [] {
  registerEmbedderCases(37, 317);
  registerEmbedderCases(37, 1000);
  if (std::getenv("ORVANE_BENCH_LARGE")) registerEmbedderCases(79, 1000);
  return true;
}();

// ---- Material blending ----

constexpr int kMaterialSubdivisions = 1000;

/// Three material nodes on a ball of about 10^6 points, fed by a body of the
/// same points at the start frame.
void makeMaterialRig() {
  MayaStandin::newScene();
  MayaStandin::setCurrentFrame(1);
  mel("createNode benchBody -n body; connectAttr time1.outTime body.iTime;" + ballCommand(kMaterialSubdivisions) +
      "deformer -type qMaterial -n qMaterial1 ball; deformer -type qMaterial -n qMaterial2 ball;"
      "deformer -type qMaterial -n qMaterial3 ball;"
      "connectAttr body.oGeo qMaterial1.iGeo; connectAttr qMaterial1.oGeo qMaterial2.iGeo;"
      "connectAttr qMaterial2.oGeo qMaterial3.iGeo;");
  const Eigen::Matrix3Xd points = ballPoints();
  Orvane::test::TriMesh surface;
  for (Eigen::Index i = 0; i < points.cols(); ++i) surface.positions.emplace_back(points.col(i));
  surface.triangles.emplace_back(0, 1, 2);
  auto* body = userNode<BenchBody>("body");
  body->tissue = Orvane::makeSoftBodyBuilder("body", surface.shared());
  body->startFrame = true;
}

/// Each iteration changes every value of the first node, so that every map of
/// every node is rebuilt, and pulls the last node's record.
void materialBlending(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  makeMaterialRig();
  const char* settings[] = {"youngsModulus", "poissonsRatio",      "massDensity", "tensileStiffness",
                            "shearStiffness", "bendStiffness",     "clothMassDensity", "volumeConservation",
                            "restScale",      "pressure",          "surfaceTension"};
  std::string first, second;
  for (const char* s : settings) {
    first += std::string("setAttr qMaterial1.") + s + " 0.3;";
    second += std::string("setAttr qMaterial1.") + s + " 0.2;";
  }
  mel("setAttr qMaterial2.envelope 0.5; setAttr qMaterial3.envelope 0.25;");
  MObject keep;
  if (!pullData<qGeoData>("qMaterial3.oGeo", keep)) {
    for (const std::string& m : MayaStandin::formattedMessages()) fprintf(stderr, "%s\n", m.c_str());
    return state.SkipWithError("no material record");
  }
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    mel(flip ? first : second);
    flip = !flip;
    state.ResumeTiming();
    benchmark::DoNotOptimize(pullData<qGeoData>("qMaterial3.oGeo", keep));
  }
  state.counters["vertices"] = static_cast<double>(ballPoints().cols());
}

void materialBytesCopy(benchmark::State& state) {
  const std::size_t n =
      static_cast<std::size_t>(kMaterialSubdivisions) * (kMaterialSubdivisions - 1) * Orvane::kNumMaterialProperties;
  std::vector<std::vector<float>> from(3, std::vector<float>(n, 1.0f)), to(3, std::vector<float>(n, 0.0f));
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) std::memcpy(to[k].data(), from[k].data(), n * sizeof(float));
    benchmark::DoNotOptimize(to[2].data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(materialBlending)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(materialBytesCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Tet node at the start frame ----

constexpr float kTetSizes[2] = {0.08f, 0.0801f};

/// sphere -> qGeo -> qTissue -> qTet at frame 1.
void makeTetRig() {
  MayaStandin::newScene();
  MayaStandin::setCurrentFrame(1);
  mel("createNode qSolverTransform -n qSolverTransform1; connectAttr time1.outTime qSolverTransform1.iTime;"
      "polySphere -r 1 -sx 40 -sy 30 -n ball; deformer -type qTet -n qTet1 ball;"
      "createNode qGeo -n qGeo1; setAttr qGeo1.mode 0;"
      "connectAttr ballShape.worldMesh[0] qGeo1.iNeutralMesh;"
      "connectAttr ball.worldMatrix[0] qGeo1.iNeutralMatrix;"
      "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
      "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo; connectAttr qTissue1.oGeo qTet1.iGeo;");
}

void tetNodeStartFrame(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  makeTetRig();
  MObject keep;
  int flip = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mel("setAttr qTet1.tetSize " + std::to_string(kTetSizes[flip]));
    flip = 1 - flip;
    state.ResumeTiming();
    const qGeoData* geo = pullData<qGeoData>("qTet1.oGeo", keep);
    if (!geo || !geo->softBodyBuilder->getTetMesh()) return state.SkipWithError("no tet mesh");
  }
}

void tetrahedralizeAlone(benchmark::State& state) {
  if (!session()) return state.SkipWithError("the plug-in did not load");
  makeTetRig();
  MObject keep;
  const qGeoData* geo = pullData<qGeoData>("qGeo1.oGeo", keep);
  if (!geo || !geo->inputMesh) return state.SkipWithError("no surface");
  const Orvane::TriMeshView surface = geo->inputMesh->view();
  int flip = 0, tets = 0;
  for (auto _ : state) {
    // The node's defaults: filled interior, maximum resolution 150, surface
    // refinement 1 at the unpainted weight 1, so a target edge of half the
    // tet size at every vertex.
    Orvane::TetMeshRedGreen::Parameters options;
    options.tetSize = kTetSizes[flip];
    options.surfaceOnly = false;
    options.emptyCavities = false;
    options.refinementPropagation = 0.0;
    options.maxResolution = 150;
    options.surfaceRefinement = 1.0;
    flip = 1 - flip;
    const float e = kTetSizes[1 - flip] * 0.5f;
    std::vector<float> sizes(static_cast<std::size_t>(surface.numVertices()), e * e);
    Orvane::TetMeshRedGreen::ResolutionCheck report;
    const auto mesh = Orvane::TetMeshRedGreen::tetrahedralizeObject(
        surface, Orvane::Span<const float>(sizes.data(), sizes.size()), options, report);
    if (!mesh) return state.SkipWithError("meshing failed");
    tets = mesh->getNumElements();
  }
  state.counters["tets"] = tets;
}
BENCHMARK(tetNodeStartFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tetrahedralizeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
