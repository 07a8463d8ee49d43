// The stand-in's deformer evaluation and geometry reads against plain C++
// doing the same work: a 100k-vertex mesh scaled per point by its weight,
// weightValue over every vertex, and world-space points.
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MDagPath.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MItGeometry.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "MayaBenchScene.h"

namespace {

constexpr int kSide = 317;  // 317 x 317 = 100,489 vertices
constexpr int kVertices = kSide * kSide;

// Scales every point by its weight; in `weightsOnly` mode it only reads the
// weights and times that loop.
class ScaleDeformer : public MPxDeformerNode {
public:
  static MObject gain;
  // A mode switch for the whole type, read on each evaluation. A benchmark has to set it before
  // pulling the output, because another one may have left a different mode behind.
  static bool weightsOnly;
  // Overwritten by each weights-only evaluation, so the caller must add it up after every pull.
  static double weightLoopSeconds;
  // Storing the sum outside the function keeps the compiler from dropping the weight loop as
  // unused work.
  static float weightSum;
  static void* creator() { return new ScaleDeformer; }
  static MStatus initialize() {
    MFnNumericAttribute n;
    gain = n.create("gain", "gn", MFnNumericData::kDouble, 1.0);
    addAttribute(gain);
    // Lets the benchmarks force a new evaluation: setting gain dirties outputGeom, and the next
    // read of it runs deform.
    return attributeAffects(gain, outputGeom);
  }
  MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix&, unsigned int multiIndex) override {
    const double g = block.inputValue(gain).asDouble();
    if (weightsOnly) {
      const auto start = std::chrono::steady_clock::now();
      float sum = 0.0f;
      // Goes by vertex index and leaves the iterator alone. That covers the mesh because the grid
      // has exactly kVertices points.
      for (unsigned int v = 0; v < static_cast<unsigned int>(kVertices); ++v) sum += weightValue(block, multiIndex, v);
      weightLoopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      weightSum = sum;
      // Returns before any position is read or written, so the points pass through unchanged and
      // their cost stays out of the measurement.
      return MS::kSuccess;
    }
    MPointArray points;
    iter.allPositions(points);
    // The position in the array doubles as the vertex index for the weight. This holds because the
    // deformer covers the whole grid; with only some of the vertices as members the two would
    // differ.
    for (unsigned int v = 0; v < points.length(); ++v) points[v] = points[v] * (g * weightValue(block, multiIndex, v));
    return iter.setAllPositions(points);
  }
};
MObject ScaleDeformer::gain;
bool ScaleDeformer::weightsOnly = false;
double ScaleDeformer::weightLoopSeconds = 0.0;
float ScaleDeformer::weightSum = 0.0f;

using mayabench::nodeNamed;

std::vector<MPoint> gridPoints() { return mayabench::gridPoints(kSide); }

// A grid mesh under the transform "grid" with a rotated, moved transform, a
// ScaleDeformer "scale" on it and a weight on every vertex.
void setUpScene() {
  // The benchmarks that need a scene share this one, whichever of them runs first. The flag is set
  // before the work, so the setup is not repeated even if a step fails.
  static bool done = false;
  if (done) return;
  done = true;
  MayaStandin::setEcho(false);
  MObject none;
  MFnPlugin plugin(none);
  plugin.registerNode("benchScale", MTypeId(0x7B101), ScaleDeformer::creator, ScaleDeformer::initialize,
                      MPxNode::kDeformerNode);
  mayabench::makeGrid(kSide, "grid");
  // The type has to be registered and the grid made before this script runs. The transform is not
  // the identity, so GetPointsWorld has a real matrix to apply.
  MayaStandin::executeMel("setAttr grid.translate 1 2 3; setAttr grid.rotate 10 20 30; setAttr grid.scale 2 2 2;"
                          "deformer -type benchScale -n scale grid");
  // Element 0 belongs to the deformer's first geometry, the same index under which the benchmarks
  // read outputGeom and deform receives multiIndex.
  MPlug weights = MFnDependencyNode(nodeNamed("scale")).findPlug("weightList").elementByLogicalIndex(0).child(0);
  // The weights repeat every three vertices: v % 3 of 0, 1 and 2 gives 0.5, 0.75 and 1.0.
  for (unsigned int v = 0; v < static_cast<unsigned int>(kVertices); ++v)
    weights.elementByLogicalIndex(v).setValue(0.5 + 0.5 * (v % 3) / 2.0);
}

std::vector<float> plainWeights() {
  std::vector<float> w(kVertices);
  // Has to stay the same formula as in setUpScene, so that the references work with the same
  // weights as the deformer.
  for (int v = 0; v < kVertices; ++v) w[static_cast<std::size_t>(v)] = static_cast<float>(0.5 + 0.5 * (v % 3) / 2.0);
  return w;
}

void DeformScaleByWeight(benchmark::State& state) {
  setUpScene();
  // Set explicitly because the benchmarks share the flag and may be run in any selection.
  ScaleDeformer::weightsOnly = false;
  MPlug gain = MFnDependencyNode(nodeNamed("scale")).findPlug("gain");
  MPlug out = MFnDependencyNode(nodeNamed("scale")).findPlug("outputGeom").elementByLogicalIndex(0);
  double g = 1.0;
  for (auto _ : state) {
    gain.setValue(g = 2.0 - g);  // dirties the output
    // Reading the plug is what runs the deformer; setting gain only marks the output as out of
    // date.
    benchmark::DoNotOptimize(out.asMObject());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(DeformScaleByWeight)->Unit(benchmark::kMicrosecond);

void Reference_CopyAndScale(benchmark::State& state) {
  const std::vector<MPoint> source = gridPoints();
  const std::vector<float> w = plainWeights();
  double g = 1.0;
  for (auto _ : state) {
    g = 2.0 - g;
    // A fresh copy in each iteration stops the scaling from building up, and puts the allocation
    // and copy into the timed work.
    std::vector<MPoint> copy = source;
    for (std::size_t v = 0; v < copy.size(); ++v) copy[v] = copy[v] * (g * w[v]);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(Reference_CopyAndScale)->Unit(benchmark::kMicrosecond);

// The evaluation of a deform that only reads every weight is timed: the
// weights' reading before deform and the weightValue loop inside it.
void WeightValueOverAllVertices(benchmark::State& state) {
  setUpScene();
  ScaleDeformer::weightsOnly = true;
  MPlug gain = MFnDependencyNode(nodeNamed("scale")).findPlug("gain");
  MPlug out = MFnDependencyNode(nodeNamed("scale")).findPlug("outputGeom").elementByLogicalIndex(0);
  double g = 1.0, loops = 0.0;
  for (auto _ : state) {
    gain.setValue(g = 2.0 - g);
    // The clock starts after gain is set, so the cost of dirtying is left out and only the pull is
    // timed.
    const auto start = std::chrono::steady_clock::now();
    out.asMObject();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    loops += ScaleDeformer::weightLoopSeconds;
  }
  // The mean time of the inner loop in microseconds: 10 iterations adding up to 0.02 s give 2000.
  // Its distance from the reported time is what the evaluation costs around the loop.
  state.counters["weightValue_loop_us"] = 1e6 * loops / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(ScaleDeformer::weightSum);
  // Puts the normal mode back, so a later evaluation moves points again.
  ScaleDeformer::weightsOnly = false;
  state.SetItemsProcessed(state.iterations() * kVertices);
}
// Manual time makes the library report what SetIterationTime was given instead of its own timing
// of the loop body.
BENCHMARK(WeightValueOverAllVertices)->UseManualTime()->Unit(benchmark::kMicrosecond);

void Reference_WeightArrayRead(benchmark::State& state) {
  const std::vector<float> w = plainWeights();
  for (auto _ : state) {
    float sum = 0.0f;
    // Sums in float and in vertex order, like the loop in deform, so the two differ only in how a
    // weight is fetched.
    for (float x : w) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(Reference_WeightArrayRead)->Unit(benchmark::kMicrosecond);

void GetPointsWorld(benchmark::State& state) {
  setUpScene();
  MSelectionList l;
  l.add("grid");
  MDagPath path;
  l.getDagPath(0, path);
  // The name gives the path of the transform. Extending it reaches the mesh while keeping the
  // transform in the path, which the world-space read depends on.
  path.extendToShape();
  MFnMesh mesh(path);
  MPointArray points;
  mesh.getPoints(points, MSpace::kWorld);  // evaluated once beforehand
  for (auto _ : state) {
    mesh.getPoints(points, MSpace::kWorld);
    benchmark::DoNotOptimize(points.length());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(GetPointsWorld)->Unit(benchmark::kMicrosecond);

void Reference_MatrixTimesPoints(benchmark::State& state) {
  const std::vector<MPoint> source = gridPoints();
  MMatrix m;
  // The matrix starts as the identity and points are row vectors, so row 3 is the translation. The
  // point (1, 0, 0) becomes (1 + 1, 0.3 + 2, 0) = (2, 2.3, 0).
  m[0][1] = 0.3;
  m[1][0] = -0.3;
  m[3][0] = 1.0;
  m[3][1] = 2.0;
  // Allocated once outside the loop, as GetPointsWorld also passes the same array to each call.
  std::vector<MPoint> out(source.size());
  for (auto _ : state) {
    for (std::size_t v = 0; v < source.size(); ++v) out[v] = source[v] * m;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(Reference_MatrixTimesPoints)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
