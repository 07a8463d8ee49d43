// Playback through the stand-in against doing the same work directly: 240
// frames of a 100k-vertex grid moved by a deformer that a keyed transform
// drives (time change, dirt, pull, refresh) beside the same deform called
// directly and beside a plain copy-and-shift loop, and one evaluation of a
// small node at another time against the same pull in the normal context.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MDGContext.h>
#include <maya/MDagPath.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MItGeometry.h>
#include <maya/MPointArray.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MSelectionList.h>
#include <maya/MTime.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "MayaBenchScene.h"

namespace {

constexpr int kSide = 317;  // 100,489 vertices
constexpr int kVertices = kSide * kSide;
constexpr int kFrames = 240;

// Moves every point along x by `offset`, the work of one deform call.
void shift(MPointArray& points, double offset) {
  for (unsigned int v = 0; v < points.length(); ++v) points[v].x += offset;
}

class ShiftDeformer : public MPxDeformerNode {
public:
  static MObject offset;
  static void* creator() { return new ShiftDeformer; }
  static MStatus initialize() {
    MFnNumericAttribute n;
    offset = n.create("offset", "of", MFnNumericData::kDouble, 0.0);
    addAttribute(offset);
    return attributeAffects(offset, outputGeom);
  }
  MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix&, unsigned int) override {
    MPointArray points;
    iter.allPositions(points);
    shift(points, block.inputValue(offset).asDouble());
    return iter.setAllPositions(points);
  }
};
MObject ShiftDeformer::offset;

// outValue = inTime in frames + 1.
class TimeNode : public MPxNode {
public:
  static MObject inTime, outValue;
  static void* creator() { return new TimeNode; }
  static MStatus initialize() {
    MFnUnitAttribute u;
    MFnNumericAttribute n;
    inTime = u.create("inTime", "it", MFnUnitAttribute::kTime, 0.0);
    outValue = n.create("outValue", "ov", MFnNumericData::kDouble, 0.0);
    addAttribute(inTime);
    addAttribute(outValue);
    return attributeAffects(inTime, outValue);
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    if (plug != outValue) return MS::kUnknownParameter;
    block.outputValue(outValue).set(block.inputValue(inTime).asTime().as(MTime::kFilm) + 1.0);
    block.setClean(plug);
    return MS::kSuccess;
  }
};
MObject TimeNode::inTime, TimeNode::outValue;

void registerTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  MayaStandin::setEcho(false);
  MObject none;
  MFnPlugin plugin(none);
  plugin.registerNode("benchShift", MTypeId(0x7B201), ShiftDeformer::creator, ShiftDeformer::initialize,
                      MPxNode::kDeformerNode);
  plugin.registerNode("benchTime", MTypeId(0x7B202), TimeNode::creator, TimeNode::initialize);
}

MPlug plugNamed(const char* name) {
  MSelectionList l;
  l.add(name);
  MPlug p;
  l.getPlug(0, p);
  return p;
}

// A grid with a ShiftDeformer whose offset follows the keyed x translation
// of a locator transform "driver".
void setUpPlayback() {
  registerTypes();
  MayaStandin::newScene();
  mayabench::makeGrid(kSide, "grid");
  MayaStandin::executeMel("deformer -type benchShift -n shifter grid; createNode transform -n driver;"
                          "setKeyframe -t 1 -v 0 driver.tx; setKeyframe -t 240 -v 10 driver.tx;"
                          "connectAttr driver.tx shifter.offset");
}

void PlayFramesThroughADeformer(benchmark::State& state) {
  setUpPlayback();
  for (auto _ : state) {
    for (int f = 1; f <= kFrames; ++f) {
      MayaStandin::setCurrentFrame(f);
      MayaStandin::refresh();
    }
  }
  MPointArray out;
  MSelectionList l;
  l.add("grid");
  MDagPath path;
  l.getDagPath(0, path);
  path.extendToShape();
  MFnMesh(path).getPoints(out);
  if (out.length() != static_cast<unsigned int>(kVertices) || std::fabs(out[0].x - 10.0) > 1e-9)
    state.SkipWithError("the grid did not follow the keys");
  state.SetItemsProcessed(state.iterations() * kFrames * kVertices);
}
BENCHMARK(PlayFramesThroughADeformer)->Unit(benchmark::kMillisecond);

void Reference_DeformDirectly(benchmark::State& state) {
  const std::vector<MPoint> grid = mayabench::gridPoints(kSide);
  const MPointArray source(grid.data(), static_cast<unsigned int>(grid.size()));
  for (auto _ : state) {
    for (int f = 1; f <= kFrames; ++f) {
      MPointArray points = source;
      shift(points, 10.0 * (f - 1) / (kFrames - 1));
      benchmark::DoNotOptimize(&points[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kVertices);
}
BENCHMARK(Reference_DeformDirectly)->Unit(benchmark::kMillisecond);

// The same deform called directly on an unconnected deformer: each frame a
// copy of the grid (sharing its points until written, as the graph's copy of
// the input does), the offset written into the block, deform on the copy.
void Reference_CallTheDeformDirectly(benchmark::State& state) {
  setUpPlayback();
  MayaStandin::executeMel("createNode benchShift -n direct");
  MSelectionList l;
  l.add("grid");
  MDagPath path;
  l.getDagPath(0, path);
  path.extendToShape();
  MFnMeshData sourceOwner;
  const MObject source = sourceOwner.create();
  MFnMesh().copy(path.node(), source);
  MFnDependencyNode fn(mayabench::nodeNamed("direct"));
  auto* deformer = static_cast<ShiftDeformer*>(fn.userNode());
  MDataBlock block = deformer->forceCache();
  const MPlug geometry = fn.findPlug("outputGeom").elementByLogicalIndex(0);
  for (auto _ : state) {
    for (int f = 1; f <= kFrames; ++f) {
      MFnMeshData owner;
      const MObject copy = owner.create();
      MFnMesh().copy(source, copy);
      MDataHandle h = block.outputValue(geometry);
      h.set(copy);
      block.outputValue(ShiftDeformer::offset).set(10.0 * (f - 1) / (kFrames - 1));
      MItGeometry iter(h, 0, false);
      deformer->deform(block, iter, MMatrix(), 0);
    }
  }
  MPointArray out;
  MFnMesh(block.outputValue(geometry).data()).getPoints(out);
  if (out.length() != static_cast<unsigned int>(kVertices) || std::fabs(out[0].x - 10.0) > 1e-9)
    state.SkipWithError("the deform did not shift the copy");
  state.SetItemsProcessed(state.iterations() * kFrames * kVertices);
}
BENCHMARK(Reference_CallTheDeformDirectly)->Unit(benchmark::kMillisecond);

void setUpSmall() {
  registerTypes();
  MayaStandin::newScene();
  MayaStandin::executeMel("createNode benchTime -n small; connectAttr time1.outTime small.inTime");
}

void EvaluateAtAnotherTime(benchmark::State& state) {
  setUpSmall();
  MPlug out = plugNamed("small.outValue");
  double t = 0;
  for (auto _ : state) {
    t = t > 1000 ? 0 : t + 1;
    benchmark::DoNotOptimize(out.asDouble(MDGContext(MTime(t, MTime::kFilm))));
  }
}
BENCHMARK(EvaluateAtAnotherTime)->Unit(benchmark::kMicrosecond);

// The same compute in the normal context: the time moves, the output is pulled.
void Reference_EvaluateInTheNormalContext(benchmark::State& state) {
  setUpSmall();
  MPlug out = plugNamed("small.outValue");
  double t = 0;
  for (auto _ : state) {
    t = t > 1000 ? 0 : t + 1;
    MayaStandin::setCurrentFrame(t);
    benchmark::DoNotOptimize(out.asDouble());
  }
}
BENCHMARK(Reference_EvaluateInTheNormalContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
