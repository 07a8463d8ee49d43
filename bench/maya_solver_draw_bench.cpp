// The solver drawing in one stand-in session with the built plug-in, on a
// sphere tissue of about 10^5 tet-mesh vertices with three fibres and ten
// attachments to a bone beside it:
// - the prepare with nothing selected beside pulling oSolved alone (goal:
//   within 1.2x), and the whole refresh;
// - with the solver selected and tet meshes, fibres and attachments shown:
//   the prepare alone (goal: under 16 ms) beside a plain loop that computes
//   the same F d products and fills the same arrays (goal: within 2x), and
//   the whole refresh with its recording.
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MColorArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnPluginData.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MUintArray.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Core/TriMeshView.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"

namespace {

// The call statuses are dropped here: a name that does not resolve leaves the plug null, and
// callers learn of it when getValue on that plug fails.
MPlug plugNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

// The status becomes a bool so that rig() can chain its building steps with && and stop at the
// first that fails.
bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

/// Head (0) about the ball's lower pole, tail (1) about its upper one, free
/// (0.5) elsewhere.
std::string endPoints(const std::string& shape) {
  MSelectionList l;
  l.add(shape.c_str());
  MObject mesh;
  l.getDependNode(0, mesh);
  MPointArray points;
  MFnMesh(mesh).getPoints(points);
  // The text begins with the element count because setAttr -type doubleArray reads a count before
  // the values: three points would give "3 0 0.5 1".
  std::string values = std::to_string(points.length());
  // On the radius 2 sphere with 120 subdivisions the rings lie 1.5 degrees apart. The fifth ring
  // from a pole has |y| = 2 cos 7.5° = 1.983 and passes 1.98; the sixth, at 2 cos 9° = 1.975, does
  // not. Each end is thus a pole and five rings.
  for (unsigned i = 0; i < points.length(); ++i)
    values += points[i].y < -1.98 ? " 0" : points[i].y > 1.98 ? " 1" : " 0.5";
  return values;
}

/// Built once: the rig at its start frame.
bool rig() {
  // The static keeps a failed build as well as a good one, so after a failure each benchmark skips
  // instead of trying again. All benchmarks share this one scene and must leave it as they found
  // it.
  static const bool ready = [] {
    // Only the presence of BENCH_ECHO counts; even an empty value turns the echo on.
    MayaStandin::setEcho(getenv("BENCH_ECHO") != nullptr);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    if (!MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) return false;
    MayaStandin::newScene();
    MayaStandin::setCurrentFrame(1);
    // "box" is the radius 2 sphere that becomes the tissue, through qGeo1, qTissue1 and qTet1.
    // "ball" is the bone, through qGeo2 and qBone1 into iGeo[1]. Centred at x = 4 with the default
    // radius 1, the ball starts at x = 3, which leaves a gap of 1 to the tissue.
    bool built = mel(
        "createNode qSolverTransform -n qSolverTransform1; createNode qSolver -n qSolver1 -p qSolverTransform1;"
        "connectAttr time1.outTime qSolverTransform1.iTime;"
        "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
        "polySphere -r 2 -sx 120 -sy 120 -n box; polySphere -n ball; setAttr ball.translateX 4;"
        "createNode qGeo -n qGeo1; connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
        "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
        "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
        "deformer -type qTet -n qTet1 box; setAttr qTet1.tetSize 0.11;"
        "connectAttr qTissue1.oGeo qTet1.iGeo;"
        "createNode qGeo -n qGeo2; setAttr qGeo2.mode 1; connectAttr ballShape.worldMesh[0] qGeo2.iNeutralMesh;"
        "connectAttr ball.worldMatrix[0] qGeo2.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo2.iSolverParams;"
        "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo;"
        "connectAttr ballShape.worldMesh[0] qBone1.animatedMesh; connectAttr qBone1.oGeo qSolver1.iGeo[1];");
    // Three fibres behind the tet node, the last feeding the solver.
    const std::string ends = endPoints("boxShape");
    // Names the node whose oGeo the next link reads. It moves along qTet1, qFiber1, qFiber2,
    // qFiber3, so the geometry passes through the fibres in series while each oMuscle goes to the
    // solver on its own index.
    std::string upstream = "qTet1";
    for (int f = 1; f <= 3 && built; ++f) {
      const std::string fibre = "qFiber" + std::to_string(f);
      built = mel("deformer -type qFiber -n " + fibre + " box; connectAttr " + upstream + ".oGeo " + fibre +
                  ".iGeo; setAttr " + fibre + ".endPoints -type doubleArray " + ends + "; connectAttr " + fibre +
                  ".oMuscle qSolver1.iMuscle[" + std::to_string(f - 1) + "];");
      upstream = fibre;
    }
    built = built && mel("connectAttr " + upstream + ".oGeo qSolver1.iGeo[0];");
    // Ten attachments from the box to the ball.
    for (int a = 1; a <= 10 && built; ++a) {
      const std::string name = "qAttachment" + std::to_string(a);
      // Both inputs come straight from the two qGeo nodes, not from the tet and fibre chain, so
      // the attachments do not depend on how far that chain has been built.
      built = mel("deformer -type qAttachment -n " + name + " box ball;"
                  "connectAttr qGeo1.oGeo " + name + ".iGeo1; connectAttr qGeo2.oGeo " + name + ".iGeo2;"
                  "connectAttr " + name + ".oAttachment qSolver1.iAttachment[" + std::to_string(a - 1) + "];");
    }
    built = built && mel("setAttr qSolver1.showTetMeshes 1; setAttr qSolver1.showMuscleFibers 1;"
                         "setAttr qSolver1.showAttachments 1; setAttr qSolver1.showCollisions 0;");
    // Pulling once here keeps the first evaluation out of the timed loops, and a failed pull marks
    // the whole rig as not ready.
    MObject keep;
    return built && plugNamed("qSolver1.oSolved").getValue(keep);
  }();
  return ready;
}

// The returned pointer refers to data held through `keep`, so the caller must keep that object
// alive, and not reuse it, while reading the result.
const qSolverOutputData* solved(MObject& keep) {
  if (!plugNamed("qSolver1.oSolved").getValue(keep)) return nullptr;
  MPxData* data = MFnPluginData(keep).data();
  // The type id is checked before the downcast, since static_cast itself would accept plug-in data
  // of another type.
  if (!data || data->typeId() != qSolverOutputData::kTypeId) return nullptr;
  return static_cast<const qSolverOutputData*>(data);
}

void BM_PullSolved(benchmark::State& state) {
  if (!rig()) return state.SkipWithError("no rig");
  // The plug is looked up before the loop so that only the pull is timed. No iteration moves the
  // time or sets an attribute.
  MPlug solved = plugNamed("qSolver1.oSolved");
  for (auto _ : state) {
    MObject value;
    solved.getValue(value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PullSolved)->Unit(benchmark::kMicrosecond);

// Selecting happens before the loop, untimed. The prepare-only switch belongs to the session, not
// to this call, so it is put back afterwards along with an empty selection; otherwise the next
// benchmark would measure a different refresh.
void refreshWith(benchmark::State& state, const char* selection, bool prepareOnly) {
  if (!rig()) return state.SkipWithError("no rig");
  mel(selection);
  MayaStandin::setPrepareOnly(prepareOnly);
  for (auto _ : state) MayaStandin::refresh();
  MayaStandin::setPrepareOnly(false);
  mel("select -cl");
}
void BM_RefreshNothingSelected(benchmark::State& state) { refreshWith(state, "select -cl", false); }
BENCHMARK(BM_RefreshNothingSelected)->Unit(benchmark::kMicrosecond);
void BM_PrepareNothingSelected(benchmark::State& state) { refreshWith(state, "select -cl", true); }
BENCHMARK(BM_PrepareNothingSelected)->Unit(benchmark::kMicrosecond);
void BM_PrepareSolverSelected(benchmark::State& state) { refreshWith(state, "select -r qSolver1", true); }
BENCHMARK(BM_PrepareSolverSelected)->Unit(benchmark::kMillisecond);
void BM_RefreshSolverSelected(benchmark::State& state) { refreshWith(state, "select -r qSolver1", false); }
BENCHMARK(BM_RefreshSolverSelected)->Unit(benchmark::kMillisecond);

/// The arrays of the prepare filled from the world by plain loops: tet-mesh
/// points and edges, each fibre's F d segments, each attachment's pairs.
void BM_PlainLoop(benchmark::State& state) {
  if (!rig()) return state.SkipWithError("no rig");
  // Declared outside the loop because `out`, and the world, body and fibre references taken from
  // it, are used until the counters are set.
  MObject keep;
  const qSolverOutputData* out = solved(keep);
  if (!out || !out->creature || !out->creatureBuilder) return state.SkipWithError("no world");
  const Orvane::Creature& world = *out->creature;
  const Orvane::SoftBody& body = *world.softBodies.at(0);
  const auto& fibres = out->creatureBuilder->getSoftBodyBuilders().at(0)->getFibers();
  // These outlive the loop so that the counters can report sizes from its last iteration.
  std::size_t segments = 0, attachmentEnds = 0;
  for (auto _ : state) {
    // Tet mesh.
    const auto x = body.getTetNodePositions();
    MPointArray positions;
    positions.setLength(static_cast<unsigned>(x.cols()));
    // Each column of x is one node, its rows being the coordinates.
    for (unsigned v = 0; v < positions.length(); ++v) positions.set(MPoint(x(0, v), x(1, v), x(2, v)), v);
    const auto& triangles = body.getTetMeshSurfaceTriangles();
    MUintArray lines, faces;
    lines.setLength(static_cast<unsigned>(6 * triangles.size()));
    faces.setLength(static_cast<unsigned>(3 * triangles.size()));
    // Triangle (7, 8, 9) writes 7 8 9 to faces and 7 8, 8 9, 9 7 to lines; the modulo closes the
    // loop. An edge shared by two triangles is written once for each.
    for (unsigned t = 0; t < triangles.size(); ++t)
      for (unsigned k = 0; k < 3; ++k) {
        faces[3 * t + k] = static_cast<unsigned>(triangles[t][static_cast<int>(k)]);
        lines[6 * t + 2 * k] = static_cast<unsigned>(triangles[t][static_cast<int>(k)]);
        lines[6 * t + 2 * k + 1] = static_cast<unsigned>(triangles[t][static_cast<int>((k + 1) % 3)]);
      }
    benchmark::DoNotOptimize(positions);
    // Fibres.
    const auto& surface = body.getTriMesh();
    const auto& points = surface.positions();
    const auto& tets = surface.embedding().tetIndices();
    const auto& gradients = body.getDeformationGradients();
    // Half a segment is 0.2 of the root mean square edge length: with edges of 0.1 it is 0.02, so
    // a full segment is 0.04 before falloff.
    const double half = 0.2 * std::sqrt(Orvane::TriMeshView(points, surface.triangles()).meanSquaredEdgeLength());
    for (const auto& fibre : fibres) {
      const auto d = fibre->getDirections();
      const auto& falloff = fibre->getFalloff();
      MPointArray ends;
      ends.setLength(static_cast<unsigned>(2 * points.size()));
      unsigned k = 0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        // tets[i] picks the tet whose deformation gradient carries the rest direction of surface
        // point i into the deformed pose.
        Eigen::Vector3d u = gradients[static_cast<std::size_t>(tets[i])] *
                            d.col(static_cast<Eigen::Index>(i)).cast<double>();
        const double length = u.norm();
        // Normalising drops the stretch, so the drawn length shows falloff only. A zero vector is
        // left alone, since dividing would give NaN; both ends then fall on the point.
        if (length > 0) u /= length;
        u *= half;
        // An empty falloff means full length at every point.
        if (!falloff.empty()) u *= falloff[i];
        const Eigen::Vector3d a = points[i] + u, b = points[i] - u;
        ends.set(k++, a.x(), a.y(), a.z());
        ends.set(k++, b.x(), b.y(), b.z());
      }
      // Counts ends, two per surface point, not segments. Every fibre runs over the same surface,
      // so overwriting gives the same number.
      segments = ends.length();
      benchmark::DoNotOptimize(ends);
    }
    // Attachments: each pair's segments in float points with their weights.
    for (const auto& a : world.attachments) {
      const auto P = a->sourceProxies(), Q = a->targetProxies();
      const auto R = a->targetDisplayPoints(), S = a->sourceDisplayPoints();
      const auto w = a->proxyWeights();
      // The weights are indexed by pair below, so pairs beyond the last weight are left out.
      const Eigen::Index m = std::min(P.cols(), static_cast<Eigen::Index>(w.size()));
      // Two ends per segment, and one to three segments per pair: 50 pairs with both sets of
      // display points need 2 * 50 * 3 = 300 entries, with neither 100. The count must match the
      // calls in the loop below, which write by index into arrays sized once.
      const unsigned count = static_cast<unsigned>(2 * m * (1 + (S.cols() > 0) + (R.cols() > 0)));
      MPointArray ends;
      MColorArray colours;
      ends.setLength(count);
      colours.setLength(count);
      unsigned k = 0;
      // `k` advances only with the colour, after the point is written, which keeps both arrays in
      // step.
      auto segment = [&](const Eigen::Vector3d& from, const Eigen::Vector3d& to, float alpha) {
        ends[k] = MPoint(static_cast<float>(from.x()), static_cast<float>(from.y()), static_cast<float>(from.z()));
        colours[k++] = MColor(0, 0, 0, alpha);
        ends[k] = MPoint(static_cast<float>(to.x()), static_cast<float>(to.y()), static_cast<float>(to.z()));
        colours[k++] = MColor(0, 0, 0, alpha);
      };
      for (Eigen::Index i = 0; i < m; ++i) {
        const float alpha = w[static_cast<std::size_t>(i)];
        segment(P.col(i), Q.col(i), alpha);
        if (S.cols() > 0) segment(P.col(i), S.col(i), alpha);
        if (R.cols() > 0) segment(Q.col(i), R.col(i), alpha);
      }
      // Holds the count of the last attachment alone, not a sum over all of them.
      attachmentEnds = k;
      benchmark::DoNotOptimize(ends);
      benchmark::DoNotOptimize(colours);
    }
  }
  state.counters["tetVertices"] = static_cast<double>(body.getTetNodePositions().cols());
  state.counters["surfaceVertices"] = static_cast<double>(body.getTriMesh().positions().size());
  state.counters["fibreSegmentEnds"] = static_cast<double>(segments);
  state.counters["attachments"] = static_cast<double>(world.attachments.size());
  state.counters["attachmentEnds"] = static_cast<double>(attachmentEnds);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
