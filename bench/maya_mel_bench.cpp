// setAttr of 10,000 plugs from MEL against MPlug::setValue on the same plugs
// in a loop: a script of 10,000 setAttr lines (lexed, parsed and run, each an
// undo entry), the same through a MEL loop, and the direct calls.
#include <string>

#include <benchmark/benchmark.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

namespace {

constexpr int kPlugs = 10000;

void makeHolder() {
  MayaStandin::setEcho(false);
  MayaStandin::newScene();
  MayaStandin::executeMel("createNode transform -n holder; addAttr -ln weights -sn w -at double -m holder; flushUndo");
}

// Runs `script` (undoable, as a host runs it) per iteration; the undo queue is emptied untimed.
void runScript(benchmark::State& state, const std::string& script) {
  for (auto _ : state) {
    if (!MayaStandin::executeMel(script)) state.SkipWithError("the script failed");
    state.PauseTiming();
    MayaStandin::executeMel("flushUndo");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPlugs);
}

void BM_SetAttrScript(benchmark::State& state) {
  makeHolder();
  std::string script;
  for (int i = 0; i < kPlugs; ++i) script += "setAttr holder.w[" + std::to_string(i) + "] " + std::to_string(i % 7) + ".5;\n";
  runScript(state, script);
}
BENCHMARK(BM_SetAttrScript)->Unit(benchmark::kMillisecond);

void BM_SetAttrLoop(benchmark::State& state) {
  makeHolder();
  runScript(state, "for ($i = 0; $i < " + std::to_string(kPlugs) + "; $i++) setAttr (\"holder.w[\" + $i + \"]\") ($i % 7 + 0.5);");
}
BENCHMARK(BM_SetAttrLoop)->Unit(benchmark::kMillisecond);

// The reference: the same values through the API.
void BM_PlugSetValue(benchmark::State& state) {
  makeHolder();
  MSelectionList list;
  list.add("holder");
  MObject node;
  list.getDependNode(0, node);
  MPlug weights = MFnDependencyNode(node).findPlug("weights");
  for (auto _ : state) {
    for (int i = 0; i < kPlugs; ++i) weights.elementByLogicalIndex(static_cast<unsigned int>(i)).setValue(i % 7 + 0.5);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPlugs);
}
BENCHMARK(BM_PlugSetValue)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
