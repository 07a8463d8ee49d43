// The rest-shape solver:
// - fitting a tissue of 105,456 tets (26^3 cells of the tet cube grid) to a
//   sculpted copy of its surface: time per fit, with the counters
//   newton_iterations and ms_per_iteration; beside the factorization alone of
//   the same Hessian by the same direct solver (the reference, time per
//   factorization);
// - blending 8 solved targets over the 40^3-cell grid (384,000 tets) on 1
//   and 15 threads, beside a parallel copy of the bytes the blend reads and
//   writes. Argument: thread count;
// - with the built plug-in: "qRestShape -pullBackGeo" on three spheres of
//   89,702 vertices (reading the meshes, copying the sculpt and writing the
//   corrected points), beside computeRestShapeCorrective alone on the same
//   arrays (the reference, time per corrective; goal: within 1.5x);
// - with the built plug-in: the rest-shape node's evaluation when its target
//   (a sphere of 19,802 vertices on a built tissue of the same topology) was
//   moved, beside reading the same mesh and handing it to the tissue's
//   rest-shape solver directly (the reference; goal: within 1.3x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "Halden/PardisoSolver.h"
#include "Tavrin/RestShapeCorrective.h"
#include "Tavrin/RestShapeSolver.h"
#include "Tavrin/SpatialStructures.h"
#include "fixtures/SoftBodies.h"

#ifdef ORVANE_BENCH_WITH_PLUGIN
#include <maya/MDagPath.h>
#include <maya/MFnMesh.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/Tissue.h"
#endif

namespace {

using Orvane::RestShapeSolver;
using Points = std::vector<Eigen::Vector3d>;

struct Tissue {
  explicit Tissue(int cells)
      : mesh(Orvane::test::cubeTetMesh(cells, 1.0 / cells)),
        tree(Orvane::makeTetMeshBVTree(*mesh)),
        surface(Orvane::test::boundarySurface(*mesh, *tree)),
        solver(std::make_unique<RestShapeSolver>(
            *mesh, Orvane::TriMeshView(surface.restPositions(), surface.triangles()), surface.embedding())) {}

  /// The surface with a smooth bulge: a sculpt.
  Points sculpt(double amount) const {
    Points out = surface.restPositions();
    for (auto& p : out) {
      const double s = std::sin(3.0 * p.x()) * std::sin(2.0 * p.y());
      p += amount * Eigen::Vector3d(0.3 * s, 0.2 * s, s);
    }
    return out;
  }

  std::shared_ptr<TetMesh> mesh;
  std::shared_ptr<Orvane::TetMeshBVTree> tree;
  Orvane::EmbeddedTriMesh surface;
  std::unique_ptr<RestShapeSolver> solver;
};

Tissue& fittingTissue() {
  static Tissue tissue(26);
  return tissue;
}

void BM_FactorHessianAlone(benchmark::State& state) {
  Tissue& t = fittingTissue();
  t.solver->blend();  // configures the objective as a fit does
  Orvane::MeshFittingObjective& objective = t.solver->objective();
  objective.targetPositions_ = t.sculpt(0.05);
  Halden::SparseMatrix hessian = objective.hessianPattern();
  std::vector<double> x(static_cast<std::size_t>(objective.numVariables())), g(x.size());
  std::memcpy(x.data(), t.mesh->getVertices(), x.size() * sizeof(double));
  objective.gradientAndHessian(x.data(), g.data(), hessian);
  PardisoSolver solver(&hessian, -2, 3, 0, 0);
  // The first factorization also does work deferred from the analysis; the
  // Newton iterations of a fit only refactor.
  solver.FactorMatrix(&hessian);
  for (auto _ : state) benchmark::DoNotOptimize(solver.FactorMatrix(&hessian));
  state.counters["tets"] = t.mesh->getNumElements();
}

void BM_FitTarget(benchmark::State& state) {
  Tissue& t = fittingTissue();
  const Points a = t.sculpt(0.05), b = t.sculpt(0.08);
  t.solver->blend();  // sets the fitting weight and the Newton options
  t.solver->setTargetWeight(0, 1.0);
  bool flip = false;
  int iterations = 0, fits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t.solver->setTargetShape(0, flip ? a : b);
    flip = !flip;
    state.ResumeTiming();
    t.solver->fitTarget(t.solver->target(0));
    iterations += t.solver->lastFit().iterations;
    ++fits;
  }
  state.counters["newton_iterations"] = static_cast<double>(iterations) / fits;
  // Seconds per Newton iteration.
  state.counters["per_iteration"] =
      benchmark::Counter(static_cast<double>(iterations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

Tissue& blendingTissue() {
  static Tissue tissue(40);
  static bool prepared = false;
  if (!prepared) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> n(0.0, 0.1);
    for (int i = 0; i < 8; ++i) {
      Orvane::RestShapeTarget& target = tissue.solver->target(i);
      for (auto& L : target.logStretch) {
        RestShapeSolver::Matrix A;
        for (int k = 0; k < 9; ++k) A.data()[k] = n(rng);
        L = A + A.transpose();
      }
      target.solved = true;
      target.weight = 0.125 * (i + 1);
    }
    prepared = true;
  }
  return tissue;
}

void BM_Blend8Targets(benchmark::State& state) {
  Tissue& t = blendingTissue();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(t.solver->blend());
  state.counters["tets"] = t.mesh->getNumElements();
}

void BM_CopyBlendBytes(benchmark::State& state) {
  Tissue& t = blendingTissue();
  const std::size_t n = static_cast<std::size_t>(t.mesh->getNumElements()) * 9;
  // 8 log-stretch arrays read, the sum and the result written.
  std::vector<double> from(10 * n, 1.0), to(10 * n);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, from.size(), 1 << 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        std::memcpy(to.data() + r.begin(), from.data() + r.begin(), r.size() * sizeof(double));
                      });
    benchmark::DoNotOptimize(to.data());
  }
}

#ifdef ORVANE_BENCH_WITH_PLUGIN
bool mel(const char* text) { return bool(MayaStandin::executeMel(text)); }

MFnMesh meshNamed(const char* name) {
  MSelectionList l;
  l.add(name);
  MDagPath path;
  l.getDagPath(0, path);
  path.extendToShape();
  return MFnMesh(path);
}

Points worldPoints(const char* name) {
  MPointArray p;
  meshNamed(name).getPoints(p, MSpace::kWorld);
  Points out(p.length());
  for (unsigned i = 0; i < p.length(); ++i) out[i] = Eigen::Vector3d(p[i].x, p[i].y, p[i].z);
  return out;
}

bool pluginLoaded() {
  static const bool loaded = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    return bool(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  }();
  return loaded;
}

/// Which scene is loaded: each benchmark family builds its own once.
int& currentScene() {
  static int scene = 0;
  return scene;
}

/// Neutral (turned and moved), Simulated and Sculpt (Simulated with a smooth
/// bulge): spheres of 300 x 300 faces.
bool pullBackScene() {
  if (currentScene() == 1) return true;
  const bool ready = [] {
    if (!pluginLoaded()) return false;
    MayaStandin::newScene();
    if (!mel("polySphere -sx 300 -sy 300 -n Neutral; setAttr Neutral.rotateZ 30; setAttr Neutral.translate 3 0 0;"
             "polySphere -sx 300 -sy 300 -n Simulated; polySphere -sx 300 -sy 300 -n Sculpt; flushUndo"))
      return false;
    MPointArray p;
    MFnMesh sculpt = meshNamed("Sculpt");
    sculpt.getPoints(p);
    for (unsigned i = 0; i < p.length(); ++i) p[i].z += 0.05 * std::sin(3.0 * p[i].x) * std::sin(2.0 * p[i].y);
    return bool(sculpt.setPoints(p));
  }();
  currentScene() = ready ? 1 : 0;
  return ready;
}

MPlug plugNamed(const char* name) {
  MSelectionList l;
  l.add(name);
  MPlug p;
  l.getPlug(0, p);
  return p;
}

/// The rest-shape solver of the tissue behind the node's output record.
Orvane::RestShapeSolver* restShapeSolverOf(const char* plug, MObject& keep) {
  if (!plugNamed(plug).getValue(keep) || keep.isNull()) return nullptr;
  MPxData* data = MFnPluginData(keep).data();
  if (!data || data->typeId() != MTypeId(0x123B, 0x95)) return nullptr;
  const auto* record = static_cast<const qGeoData*>(data);
  if (!record->softBodyBuilder) return nullptr;
  auto* tissue = dynamic_cast<Orvane::Tissue*>(record->softBodyBuilder->getSoftBody().get());
  return tissue ? tissue->getRestShapeBlender() : nullptr;
}

/// Muscle, a sphere of 200 x 100 faces simulated as a tissue, with Target,
/// the same sphere stretched along x, as its rest-shape target; the world is
/// built and the node has handed the target over once.
bool targetScene() {
  if (currentScene() == 2) return true;
  const bool ready = [] {
    if (!pluginLoaded()) return false;
    MayaStandin::newScene();
    if (!mel("createNode qSolverTransform -n qSolverTransform1; createNode qSolver -n qSolver1 -p qSolverTransform1;"
             "connectAttr time1.outTime qSolverTransform1.iTime;"
             "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
             "polySphere -sx 200 -sy 100 -n Muscle; createNode qGeo -n qGeo1; setAttr qGeo1.mode 0;"
             "connectAttr MuscleShape.worldMesh[0] qGeo1.iNeutralMesh;"
             "connectAttr Muscle.worldMatrix[0] qGeo1.iNeutralMatrix;"
             "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
             "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
             "deformer -type qTet -n qTet1 Muscle; setAttr qTet1.tetSize 0.25;"
             "connectAttr qTissue1.oGeo qTet1.iGeo; connectAttr qTet1.oGeo qSolver1.iGeo[0];"
             "polySphere -sx 200 -sy 100 -n Target; setAttr Target.scale 1.2 1 1;"
             "qRestShape -addTargets Muscle Target; flushUndo"))
      return false;
    MObject keep;
    for (double frame : {1.0, 2.0}) {
      MayaStandin::setCurrentFrame(frame);
      plugNamed("qSolver1.oSolved").getValue(keep);
    }
    Orvane::RestShapeSolver* solver = restShapeSolverOf("qRestShape1.oGeo", keep);
    return solver && solver->hasTarget(0);
  }();
  currentScene() = ready ? 2 : 0;
  return ready;
}

void BM_RestShapeNodeMovedTarget(benchmark::State& state) {
  if (!targetScene()) {
    state.SkipWithError("the plug-in or the rig could not be set up");
    return;
  }
  MPlug move = plugNamed("Target.translateX");
  MPlug out = plugNamed("qRestShape1.oGeo");
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    move.setDouble(flip ? 0.5 : 0.0);
    flip = !flip;
    state.ResumeTiming();
    MObject keep;
    out.getValue(keep);
    benchmark::DoNotOptimize(keep);
  }
  state.counters["vertices"] = static_cast<double>(meshNamed("Target").numVertices());
}

void BM_ReadTargetAndHandOverAlone(benchmark::State& state) {
  if (!targetScene()) {
    state.SkipWithError("the plug-in or the rig could not be set up");
    return;
  }
  MObject keep;
  Orvane::RestShapeSolver* solver = restShapeSolverOf("qRestShape1.oGeo", keep);
  MFnMesh target = meshNamed("Target");
  MPlug move = plugNamed("Target.translateX");
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    move.setDouble(flip ? 0.5 : 0.0);
    flip = !flip;
    state.ResumeTiming();
    Orvane::TriMeshData mesh;
    qMaya::extractTransformedTriMesh(target, Eigen::Affine3d::Identity(), mesh);
    solver->setTargetShape(0, mesh.positions);
    solver->setTargetWeight(0, 1.0);
    benchmark::DoNotOptimize(mesh.positions.data());
  }
  state.counters["vertices"] = static_cast<double>(target.numVertices());
}

void BM_PullBackCommand(benchmark::State& state) {
  if (!pullBackScene()) {
    state.SkipWithError("the plug-in or the scene could not be set up");
    return;
  }
  for (auto _ : state) {
    if (!mel("qRestShape -pullBackGeo Neutral Simulated Sculpt")) {
      state.SkipWithError("qRestShape -pullBackGeo failed");
      return;
    }
    state.PauseTiming();
    mel("undo; flushUndo");
    state.ResumeTiming();
  }
  state.counters["vertices"] = static_cast<double>(meshNamed("Sculpt").numVertices());
}

void BM_CorrectiveAlone(benchmark::State& state) {
  if (!pullBackScene()) {
    state.SkipWithError("the plug-in or the scene could not be set up");
    return;
  }
  const Points neutral = worldPoints("Neutral"), simulated = worldPoints("Simulated"), sculpted = worldPoints("Sculpt");
  std::vector<Eigen::Vector3i> triangles;
  {
    MIntArray counts, vertices;
    meshNamed("Neutral").getTriangles(counts, vertices);
    for (unsigned i = 0; i + 2 < vertices.length(); i += 3)
      triangles.emplace_back(vertices[i], vertices[i + 1], vertices[i + 2]);
  }
  Points out;
  for (auto _ : state) {
    Orvane::computeRestShapeCorrective(triangles, neutral, simulated, sculpted, 3, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["vertices"] = static_cast<double>(neutral.size());
}
#endif

}  // namespace

BENCHMARK(BM_FactorHessianAlone)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FitTarget)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Blend8Targets)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyBlendBytes)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_BENCH_WITH_PLUGIN
BENCHMARK(BM_PullBackCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrectiveAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestShapeNodeMovedTarget)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTargetAndHandOverAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
