// The stand-in's scene files on a 100k-vertex mesh and a 1 MB plug-in blob:
// opening the binary form beside reading its bytes with a plain stream,
// opening either form with a node of an absent plug-in beside opening it
// without, and saving and reopening the text form beside printing and
// parsing the same numbers with fmt and std::from_chars.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>
#include <maya/MPxData.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "MayaBenchScene.h"

namespace {

constexpr int kSide = 317;                // 100,489 vertices
constexpr std::uint32_t kBlobInts = 262144;  // 1 MB

std::string tempPath(const char* name) { return std::string("/tmp/orvane_maya_file_bench_") + name; }

// The grid and, when the fixture plug-in is at hand, a node holding the blob.
bool makeScene() {
  MayaStandin::setEcho(false);
  MayaStandin::newScene();
  mayabench::makeGrid(kSide, "grid");
#ifdef MAYA_FIXTURE_PLUGIN
  if (!MayaStandin::loadPlugin(MAYA_FIXTURE_PLUGIN, true) || !MayaStandin::executeMel("createNode fixtureNode -n blob"))
    return false;
  std::string bytes(1, '\1');
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  u32(kBlobInts);
  for (std::uint32_t i = 0; i < kBlobInts; ++i) u32(i * 2654435761u);
  MFnPluginData fn;
  MObject data = fn.create(MTypeId(0x7F001));
  std::istringstream in(bytes);
  if (!fn.data() || !fn.data()->readBinary(in, static_cast<unsigned int>(bytes.size()))) return false;
  MSelectionList l;
  l.add("blob.inData");
  MPlug plug;
  l.getPlug(0, plug);
  return plug.setValue(data) == MS::kSuccess;
#else
  return true;
#endif
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_OpenBinary(benchmark::State& state) {
  const std::string path = tempPath("scene.omb");
  if (!makeScene() || !MayaStandin::saveScene(path)) {
    state.SkipWithError("could not make the scene");
    return;
  }
  for (auto _ : state) {
    if (!MayaStandin::openScene(path)) state.SkipWithError("open failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(readAll(path).size()));
  MayaStandin::newScene();
}
BENCHMARK(BM_OpenBinary)->Unit(benchmark::kMillisecond);

// The reference: the same bytes read into memory with a plain stream.
void BM_ReadBinaryBytes(benchmark::State& state) {
  const std::string path = tempPath("scene.omb");
  if (!makeScene() || !MayaStandin::saveScene(path)) {
    state.SkipWithError("could not make the scene");
    return;
  }
  MayaStandin::newScene();
  std::size_t n = 0;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    n = bytes.str().size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ReadBinaryBytes)->Unit(benchmark::kMillisecond);

void BM_SaveAndReopenAscii(benchmark::State& state) {
  const std::string path = tempPath("scene.oma");
  if (!makeScene()) {
    state.SkipWithError("could not make the scene");
    return;
  }
  for (auto _ : state) {
    if (!MayaStandin::saveScene(path) || !MayaStandin::openScene(path)) state.SkipWithError("save or open failed");
  }
  MayaStandin::newScene();
}
BENCHMARK(BM_SaveAndReopenAscii)->Unit(benchmark::kMillisecond);

// Opening the same scene with one node of an absent plug-in beside it: every
// statement is then looked at for the unknown node's lines. Against
// BM_OpenBinary and BM_OpenAscii in the same run.
std::string withUnknownNode(std::string bytes, bool binary) {
  if (!binary) {
    const std::size_t at = bytes.rfind("currentUnit");  // the UI units close the file
    return bytes.insert(at, "createNode absentNode -n \"stray\";\nsetAttr \"stray.x\" 1;\n"
                            "connectAttr \"grid.tx\" \"stray.in\";\n");
  }
  auto str = [](std::string& out, const std::string& s) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((s.size() >> (8 * i)) & 0xff);
    out += s;
  };
  auto record = [&](char tag, const std::string& payload) {
    std::string r(1, tag);
    for (int i = 0; i < 4; ++i) r += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    return r + payload;
  };
  std::string create, value, connect;
  str(create, "absentNode"), str(create, "stray"), str(create, "");
  str(value, "stray.x"), value += '\3', value.append(8, '\0');
  str(connect, "grid.tx"), str(connect, "stray.in");
  const std::string added = record(4, create) + record(6, value) + record(9, connect);
  return bytes.insert(bytes.size() - 5, added);  // before the end record
}

void openBench(benchmark::State& state, bool binary, bool unknown) {
  const std::string path = tempPath(binary ? "open.omb" : "open.oma");
  if (!makeScene() || !MayaStandin::saveScene(path)) {
    state.SkipWithError("could not make the scene");
    return;
  }
  if (unknown) {
    const std::string bytes = withUnknownNode(readAll(path), binary);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  for (auto _ : state) {
    if (!MayaStandin::openScene(path)) state.SkipWithError("open failed");
  }
  if (unknown && MayaStandin::executeMel("nodeType stray") && MayaStandin::lastResult() != "unknown")
    state.SkipWithError("the stray node is not unknown");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(readAll(path).size()));
  MayaStandin::newScene();
}
void BM_OpenAscii(benchmark::State& state) { openBench(state, false, false); }
void BM_OpenAsciiWithUnknownNode(benchmark::State& state) { openBench(state, false, true); }
void BM_OpenBinaryWithUnknownNode(benchmark::State& state) { openBench(state, true, true); }
BENCHMARK(BM_OpenAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAsciiWithUnknownNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBinaryWithUnknownNode)->Unit(benchmark::kMillisecond);

// The reference: the scene's numbers (points, counts, connects, the blob's
// values) printed with fmt into a file and parsed back with from_chars.
void BM_PrintAndParseNumbers(benchmark::State& state) {
  const std::vector<MPoint> points = mayabench::gridPoints(kSide);
  std::vector<int> topology;
  for (int i = 0; i + 1 < kSide; ++i)
    for (int j = 0; j + 1 < kSide; ++j)
      for (int v : {4, i * kSide + j, i * kSide + j + 1, (i + 1) * kSide + j + 1, (i + 1) * kSide + j}) topology.push_back(v);
  for (std::uint32_t i = 0; i < kBlobInts; ++i) topology.push_back(static_cast<int>(i * 2654435761u));
  const std::string path = tempPath("numbers.txt");
  std::vector<double> readPoints(points.size() * 3);
  std::vector<int> readInts(topology.size());
  for (auto _ : state) {
    fmt::memory_buffer out;
    for (const MPoint& p : points) fmt::format_to(std::back_inserter(out), " {} {} {}", p.x, p.y, p.z);
    for (int v : topology) fmt::format_to(std::back_inserter(out), " {}", v);
    {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(out.data(), static_cast<std::streamsize>(out.size()));
    }
    const std::string text = readAll(path);
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (double& d : readPoints) at = std::from_chars(at + 1, end, d).ptr;
    for (int& v : readInts) at = std::from_chars(at + 1, end, v).ptr;
    benchmark::DoNotOptimize(readPoints.data());
    benchmark::DoNotOptimize(readInts.data());
  }
}
BENCHMARK(BM_PrintAndParseNumbers)->Unit(benchmark::kMillisecond);

}  // namespace

// Opening a scene whose one node holds N dynamic attributes, each with a
// value, in both forms: the time per attribute stays flat as N doubles.
namespace {
void BM_OpenManyDynamicAttributes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = tempPath(state.range(1) ? "attrs.omb" : "attrs.oma");
  MayaStandin::setEcho(false);
  MayaStandin::newScene();
  std::string script = "createNode transform -n holder;";
  for (int i = 0; i < n; ++i) {
    const std::string name = "extra" + std::to_string(i);
    script += "addAttr -ln " + name + " -at double holder; setAttr holder." + name + " " + std::to_string(i % 7 + 1) + ";";
  }
  if (!MayaStandin::executeMel(script) || !MayaStandin::saveScene(path)) {
    state.SkipWithError("could not make the scene");
    return;
  }
  // Each open reads into an empty scene: tearing down the previous
  // iteration's node and its attributes is not part of reading the file.
  for (auto _ : state) {
    state.PauseTiming();
    MayaStandin::newScene();
    state.ResumeTiming();
    if (!MayaStandin::openScene(path)) state.SkipWithError("open failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
  MayaStandin::newScene();
}
BENCHMARK(BM_OpenManyDynamicAttributes)
    ->ArgsProduct({{10000, 20000, 40000}, {0, 1}})
    ->ArgNames({"attributes", "binary"})
    ->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
