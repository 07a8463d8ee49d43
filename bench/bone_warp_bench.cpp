// Bone warp and rivets, each step beside a reference in the same run:
// - bone-warp evaluation of a 20k-vertex bone tet mesh with 16 landmarks
//   (averaging, skinning, embedding) beside one dense product of the same
//   n x h weights by the h x 16 stacked handle transforms (goal within 1.5x);
// - a weight rebuild (computeWeights) beside igl::bbw alone on the same
//   problem (goal within 1.1x);
// - rivet segments of 10k CVs on a 100k-triangle bone beside
//   StabilizedTriMeshWrap::computePosition in a loop (goal within 1.3x);
// - the bind of those 10k CVs beside building the TriMeshWrap alone (goal
//   within 1.2x).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <igl/bbw.h>

#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tavrin/TriMeshWrap.h"
#include "Tulvard/BBW.h"
#include "Tulvard/BoneWarp.h"
#include "Tulvard/Riveter.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Points = std::vector<Eigen::Vector3d>;

/// 16 landmarks spread through the unit cube.
Points landmarkGrid() {
  // Columns step with i % 4 and rows with i / 4, so no two landmarks share x and y, and z
  // alternates between 0.35 and 0.65. For i = 7 the point is (0.8, 0.4, 0.65).
  Points p;
  for (int i = 0; i < 16; ++i) p.emplace_back(0.2 + 0.2 * (i % 4), 0.2 + 0.2 * ((i / 4) % 4), 0.35 + 0.3 * (i % 2));
  return p;
}

/// A sphere bone inside a cube-grid tet mesh of `cells`^3 cells.
struct BoneScene {
  Orvane::test::TriMesh bone;
  std::shared_ptr<TetMesh> tets;
  qBoneWarp::BoneShapeDeformer deformer;
  explicit BoneScene(int cells)
      : bone(Orvane::test::sphereGrid(64, 32, 0.45)),
        tets(std::make_shared<TetMesh>(Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(cells, 1.0 / cells)))) {
    // The sphere has to be moved to the centre of the unit cube before initialize, which takes its
    // view of the bone from these positions. At radius 0.45 it then spans 0.05 to 0.95 on each
    // axis and stays inside the tets.
    for (auto& p : bone.positions) p += Eigen::Vector3d::Constant(0.5);
    deformer.initialize(bone.view(), landmarkGrid(), tets);
  }
};

std::vector<Eigen::Matrix4d> someTransforms(std::size_t count) {
  std::vector<Eigen::Matrix4d> m(count, Eigen::Matrix4d::Identity());
  // The rotation stays identity and the x shift grows with i, so the transforms differ from one
  // another: number 15 moves by (0.15, 0.02, -0.01).
  for (std::size_t i = 0; i < count; ++i) m[i].col(3).head<3>() = Eigen::Vector3d(0.01 * i, 0.02, -0.01);
  return m;
}

BoneScene& evaluationScene() {
  static BoneScene scene = [] {
    BoneScene s(26);  // 27^3 = 19683 tet vertices
    // Random normalised weights: the evaluation cost does not depend on them.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto n = s.tets->getNumVertices();
    const auto h = static_cast<Eigen::Index>(s.deformer.handles.vertices.size());
    // Assigning the expression to a matrix draws each weight once, here; the benchmarks then read
    // stored numbers. The fixed seed repeats the same draws from run to run.
    s.deformer.weights = Eigen::MatrixXd::NullaryExpr(n, h, [&] { return u(rng); });
    Orvane::normalizeWeightRows(s.deformer.weights);
    // Set by hand because this scene fills the weights itself and never runs computeWeights.
    s.deformer.weightsReady = true;
    return s;
  }();
  return scene;
}

void BM_BoneWarpEvaluation(benchmark::State& state) {
  BoneScene& s = evaluationScene();
  // One frame per landmark of landmarkGrid, so this count has to follow that function. The output
  // is sized by the bone's vertices, not by those of the tet mesh.
  const auto frames = someTransforms(16);
  Points out(s.bone.positions.size());
  for (auto _ : state) {
    s.deformer.deform(frames, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["handles"] = static_cast<double>(s.deformer.handles.vertices.size());
}
BENCHMARK(BM_BoneWarpEvaluation)->Unit(benchmark::kMillisecond);

void BM_DenseWeightProductReference(benchmark::State& state) {
  BoneScene& s = evaluationScene();
  const Eigen::Index h = s.deformer.weights.cols();
  Eigen::MatrixXd stacked(h, 16);
  // One transform per weight column is needed here, so the count is h and not the 16 landmark
  // frames.
  const auto frames = someTransforms(static_cast<std::size_t>(h));
  // Eigen stores a Matrix4d by columns, so the translation lands in entries 12 to 14 of the row:
  // for j = 3 these are 0.03, 0.02 and -0.01.
  for (Eigen::Index j = 0; j < h; ++j) stacked.row(j) = Eigen::Map<const Eigen::RowVectorXd>(frames[j].data(), 16);
  Eigen::MatrixXd out(s.deformer.weights.rows(), 16);
  for (auto _ : state) {
    // Without noalias Eigen would evaluate the product into a temporary and then copy it, and the
    // reference time would include both.
    out.noalias() = s.deformer.weights * stacked;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DenseWeightProductReference)->Unit(benchmark::kMillisecond);

BoneScene& weightScene() {
  static BoneScene scene(10);  // 1331 tet vertices
  return scene;
}

void BM_WeightRebuild(benchmark::State& state) {
  BoneScene& s = weightScene();
  // The first argument equals the max_iter set in BM_IglBbwReference; change the two together, or
  // the benchmarks no longer solve the same problem.
  for (auto _ : state) s.deformer.computeWeights(10, 1e-14);
}
BENCHMARK(BM_WeightRebuild)->Unit(benchmark::kMillisecond);

void BM_IglBbwReference(benchmark::State& state) {
  BoneScene& s = weightScene();
  const TetMesh& mesh = *s.tets;
  // The view holds one point per column while libigl expects one per row. This conversion and the
  // copy of the tets stay outside the timed loop.
  const Eigen::MatrixXd V = Orvane::tetMeshPositionsView(mesh).transpose();
  Eigen::MatrixXi T(mesh.getNumElements(), 4);
  for (int e = 0; e < mesh.getNumElements(); ++e)
    for (int k = 0; k < 4; ++k) T(e, k) = mesh.elementVertexIndex(e, k);
  const auto& handles = s.deformer.handles.vertices;
  const Eigen::VectorXi b = Eigen::Map<const Eigen::VectorXi>(handles.data(), static_cast<Eigen::Index>(handles.size()));
  // Row i holds the weights imposed at handle vertex i: 1 for its own handle and 0 for the others.
  const Eigen::MatrixXd bc = Eigen::MatrixXd::Identity(b.size(), b.size());
  igl::BBWData data;
  // Tells libigl's active-set solver that the quadratic form on the unknowns is positive definite.
  data.active_set_params.Auu_pd = true;
  data.active_set_params.max_iter = 10;
  Eigen::MatrixXd W;
  for (auto _ : state) {
    // A failed solve is reported as an error, so its time cannot pass for a valid reference.
    if (!igl::bbw(V, T, b, bc, data, W)) state.SkipWithError("bbw failed");
    benchmark::DoNotOptimize(W.data());
  }
}
BENCHMARK(BM_IglBbwReference)->Unit(benchmark::kMillisecond);

struct RivetScene {
  Orvane::test::TriMesh bone = Orvane::test::sphereGrid(250, 200, 1.0);  // 100k triangles
  Points cvs;
  qRivetToBone::Riveter riveter;
  RivetScene() {
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 1.0);
    for (int i = 0; i < 10000; ++i) {
      Eigen::Vector3d d(g(rng), g(rng), g(rng));
      // Normalised Gaussian triples give directions spread evenly over the sphere, and the factor
      // 1.1 puts each CV 0.1 outside the bone's unit radius.
      cvs.push_back(d.normalized() * 1.1);
    }
    std::vector<int> indices(cvs.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<int>(i);
    riveter = qRivetToBone::createRiveter(bone.view(), cvs, indices, "qRivetToBone1");
  }
};

RivetScene& rivetScene() {
  // Built on first use and shared by the four rivet benchmarks, so they work on the same bone and
  // CVs.
  static RivetScene scene;
  return scene;
}

void BM_RivetSegments(benchmark::State& state) {
  RivetScene& s = rivetScene();
  Points segments;
  const auto bone = Orvane::pointsView(s.bone.positions);
  for (auto _ : state) {
    qRivetToBone::evaluateSegments(s.riveter, bone, s.cvs, 1.0, segments, "qRivetToBone1");
    benchmark::DoNotOptimize(segments.data());
  }
}
// Wall time is used because the library's default, the CPU time of the main thread, would miss
// work done on other threads.
BENCHMARK(BM_RivetSegments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WrappedPointLoopReference(benchmark::State& state) {
  RivetScene& s = rivetScene();
  Points out(s.cvs.size());
  const auto bone = Orvane::pointsView(s.bone.positions);
  for (auto _ : state) {
    // Reads the wrap already bound inside the riveter, so both evaluations start from the same
    // bind and the loop adds no set-up.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = s.riveter.wrap.computePosition(static_cast<int>(i), bone);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WrappedPointLoopReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RivetBind(benchmark::State& state) {
  RivetScene& s = rivetScene();
  std::vector<int> indices(s.cvs.size(), 0);
  for (auto _ : state) {
    // The riveter is destroyed at the end of each iteration, so freeing it counts in the time, as
    // it does for the tree and wrap of the reference.
    auto r = qRivetToBone::createRiveter(s.bone.view(), s.cvs, indices, "qRivetToBone1");
    benchmark::DoNotOptimize(r.cvIndices.data());
  }
}
BENCHMARK(BM_RivetBind)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TriMeshWrapReference(benchmark::State& state) {
  RivetScene& s = rivetScene();
  for (auto _ : state) {
    // The tree is built inside the timed loop because createRiveter is given no tree, just the
    // bone's view. It is declared before the wrap that takes it, and so outlives it.
    const Orvane::TriMeshBVTree tree(s.bone.view());
    Orvane::TriMeshWrap wrap(s.bone.view(), tree, Orvane::pointsView(s.cvs));
    benchmark::DoNotOptimize(wrap.points().data());
  }
}
BENCHMARK(BM_TriMeshWrapReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
