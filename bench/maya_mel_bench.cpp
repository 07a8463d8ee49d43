// setAttr of 10,000 plugs from MEL against MPlug::setValue on the same plugs
// in a loop: a script of 10,000 setAttr lines (lexed, parsed and run, each an
// undo entry), the same through a MEL loop, and the direct calls. Then what
// must grow linearly with its count: addAttr on one node, and appends to one
// string.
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

// N addAttr lines on one node, each with a value set: the time per attribute
// stays flat as N doubles.
void BM_AddAttrOnOneNode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string script;
  for (int i = 0; i < n; ++i) {
    const std::string name = "extra" + std::to_string(i);
    script += "addAttr -ln " + name + " -at double holder; setAttr holder." + name + " " + std::to_string(i % 7) + ";\n";
  }
  for (auto _ : state) {
    state.PauseTiming();
    makeHolder();
    state.ResumeTiming();
    if (!MayaStandin::executeMel(script)) state.SkipWithError("the script failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddAttrOnOneNode)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// N appends to one string, as "$s += ..." and as "$s = $s + ...".
void BM_StringAppends(benchmark::State& state) {
  const std::string n = std::to_string(state.range(0));
  const std::string op = state.range(1) ? "$s = $s + \"x\" + $i;" : "$s += \"x\";";
  MayaStandin::setEcho(false);
  MayaStandin::newScene();
  for (auto _ : state) {
    if (!MayaStandin::executeMel("string $s = \"\"; for ($i = 0; $i < " + n + "; $i++) " + op + " size($s);"))
      state.SkipWithError("the script failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringAppends)
    ->ArgsProduct({{25000, 50000, 100000}, {0, 1}})
    ->ArgNames({"appends", "plus"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
