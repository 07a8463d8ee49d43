// The stand-in's graph core against plain C++ doing the same work: plug reads,
// data-handle reads, array walks, and dirtying and re-pulling a chain.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MArrayDataHandle.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

namespace {

// out = in + 1; `values` is an array walked by the array benchmark.
class ChainNode : public MPxNode {
public:
  // Filled in by initialize when the node type is registered, so setUpScene must have run before a
  // benchmark passes them to a data block.
  static MObject in, out, values;
  static void* creator() { return new ChainNode; }
  static MStatus initialize() {
    MFnNumericAttribute n;
    in = n.create("in", "i", MFnNumericData::kDouble, 0.0);
    out = n.create("out", "o", MFnNumericData::kDouble, 0.0);
    values = n.create("values", "v", MFnNumericData::kDouble, 0.0);
    // The function set still points at the attribute created last, so this makes only `values` an
    // array; `in` and `out` stay single.
    n.setArray(true);
    addAttribute(in);
    addAttribute(out);
    addAttribute(values);
    // Setting `in` therefore marks `out` dirty, which Chain_DirtyAndPull relies on: without it a
    // later pull could return the old result.
    return attributeAffects(in, out);
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    if (plug != out) return MS::kUnknownParameter;
    MDataHandle h = block.outputValue(out);
    // Reading `in` through the block first brings a connected source up to date, so one pull at
    // the end of a chain works back through the nodes before it.
    h.set(block.inputValue(in).asDouble() + 1.0);
    h.setClean();
    return MS::kSuccess;
  }
};
MObject ChainNode::in, ChainNode::out, ChainNode::values;

MObject nodeNamed(const char* name) {
  MSelectionList l;
  l.add(name);
  MObject o;
  l.getDependNode(0, o);
  return o;
}

// The library may call a benchmark function several times while it settles the iteration count,
// and several benchmarks share `probe`; the flag keeps the type and the node from being made
// twice.
void setUpScene() {
  static bool done = false;
  if (done) return;
  done = true;
  MayaStandin::setEcho(false);
  MObject none;
  MFnPlugin plugin(none);
  plugin.registerNode("chainNode", MTypeId(0x7B001), ChainNode::creator, ChainNode::initialize);
  MayaStandin::executeMel("createNode chainNode -n probe");
}

void PlugAsDouble_Clean(benchmark::State& state) {
  setUpScene();
  MPlug p = MFnDependencyNode(nodeNamed("probe")).findPlug("in");
  p.setValue(1.5);
  for (auto _ : state) benchmark::DoNotOptimize(p.asDouble());
}
BENCHMARK(PlugAsDouble_Clean);

void DataHandleAsDouble_InputValue(benchmark::State& state) {
  setUpScene();
  MPxNode* node = MFnDependencyNode(nodeNamed("probe")).userNode();
  MDataBlock block = node->forceCache();
  for (auto _ : state) benchmark::DoNotOptimize(block.inputValue(ChainNode::in).asDouble());
}
BENCHMARK(DataHandleAsDouble_InputValue);

void DataHandleAsDouble_HeldHandle(benchmark::State& state) {
  setUpScene();
  MPxNode* node = MFnDependencyNode(nodeNamed("probe")).userNode();
  MDataBlock block = node->forceCache();
  // Fetched once, outside the timed loop, so the difference from DataHandleAsDouble_InputValue is
  // the cost of looking the handle up.
  MDataHandle h = block.inputValue(ChainNode::in);
  for (auto _ : state) benchmark::DoNotOptimize(h.asDouble());
}
BENCHMARK(DataHandleAsDouble_HeldHandle);

void Reference_VectorRead(benchmark::State& state) {
  std::vector<double> v(64, 1.5);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v[i]);
    // The mask wraps the index because the size is a power of two: 62 goes to 63, then 64 & 63
    // gives 0.
    i = (i + 1) & 63;
  }
}
BENCHMARK(Reference_VectorRead);

constexpr int kElements = 100000;

void ArrayWalk_DataHandle(benchmark::State& state) {
  setUpScene();
  MObject probe = nodeNamed("probe");
  static bool filled = false;
  if (!filled) {
    MPlug values = MFnDependencyNode(probe).findPlug("values");
    // Logical indices 0 to kElements - 1 without gaps, so elementCount below matches the count
    // given to SetItemsProcessed.
    for (int k = 0; k < kElements; ++k) values.elementByLogicalIndex(k).setValue(0.5 * k);
    filled = true;
  }
  MDataBlock block = MFnDependencyNode(probe).userNode()->forceCache();
  for (auto _ : state) {
    // Taken anew in each iteration, since the walk leaves the handle past its last element.
    MArrayDataHandle h = block.inputArrayValue(ChainNode::values);
    double sum = 0;
    const unsigned int n = h.elementCount();
    for (unsigned int k = 0; k < n; ++k, h.next()) sum += h.inputValue().asDouble();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(ArrayWalk_DataHandle)->Unit(benchmark::kMicrosecond);

void Reference_DenseWalk(benchmark::State& state) {
  std::vector<double> v(kElements);
  for (int k = 0; k < kElements; ++k) v[k] = 0.5 * k;
  for (auto _ : state) {
    double sum = 0;
    for (double x : v) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(Reference_DenseWalk)->Unit(benchmark::kMicrosecond);

constexpr int kChain = 1000;

void Chain_DirtyAndPull(benchmark::State& state) {
  setUpScene();
  static bool built = false;
  if (!built) {
    std::string mel;
    for (int k = 0; k < kChain; ++k) mel += "createNode chainNode -n c" + std::to_string(k) + ";";
    // Starts at 1, so c0.in has no incoming connection and the benchmark can set it.
    for (int k = 1; k < kChain; ++k)
      mel += "connectAttr c" + std::to_string(k - 1) + ".out c" + std::to_string(k) + ".in;";
    MayaStandin::executeMel(mel);
    built = true;
  }
  MPlug first = MFnDependencyNode(nodeNamed("c0")).findPlug("in");
  MPlug last = MFnDependencyNode(nodeNamed(("c" + std::to_string(kChain - 1)).c_str())).findPlug("out");
  double v = 0;
  for (auto _ : state) {
    // A new value each time dirties the whole chain, and the read below recomputes it: with v = 0,
    // c0.out is 1 and c999.out is 1000.
    first.setValue(v);
    v += 1.0;
    benchmark::DoNotOptimize(last.asDouble());
  }
  state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(Chain_DirtyAndPull)->Unit(benchmark::kMicrosecond);

void Reference_ChainLoop(benchmark::State& state) {
  std::vector<double> values(kChain);
  double v = 0;
  for (auto _ : state) {
    double x = v;
    for (int k = 0; k < kChain; ++k) {
      x += 1.0;
      values[k] = x;
    }
    v += 1.0;
    // Together with the clobber this makes the compiler carry out the stores into `values`, as
    // each node of the chain stores its own output.
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(Reference_ChainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
