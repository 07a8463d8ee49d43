// The qCache command in one stand-in session with the built plug-in, on a
// solver that has cached 240 frames of the cube tissue (N = 11 nodes per
// side), saving and loading windows of 47 and of all 240 frames, beside a
// plain write and read of the same bytes:
// - `qCache -save` beside writing the bytes to a file (and beside writing
//   them and syncing the file to disk, as a save that survives a crash must);
// - `qCache -load` beside reading the file's bytes into memory;
// - and both beside the world's own save and load, which they wrap.
// Goals: each within 1.5x of its plain counterpart, and within 1.05x of the
// world's own call.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Tavrin/Creature.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

// Emits a record of its tissue on oGeo.
class CacheBenchBody : public MPxNode {
public:
  // Static handles shared by every instance. initialize fills them while the type is being
  // registered, and compute tells its output apart by comparing plugs with oGeo.
  static MObject iTime, oGeo;
  static void* creator() { return new CacheBenchBody; }
  static MStatus initialize() {
    MFnUnitAttribute u;
    MFnTypedAttribute t;
    iTime = u.create("iTime", "it", MFnUnitAttribute::kTime, 0.0);
    oGeo = t.create("oGeo", "og", qGeoData::kTypeId);
    // The record is rebuilt from `tissue` on demand, so it is kept out of saved scene files.
    t.setStorable(false);
    addAttribute(iTime);
    addAttribute(oGeo);
    // This makes a new time dirty the output. Without it the solver would keep reading the record
    // computed for an earlier frame.
    attributeAffects(iTime, oGeo);
    return MStatus::kSuccess;
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    // Any other plug is handed back to the default handling.
    if (plug != oGeo) return MStatus::kUnknownParameter;
    // The value itself is dropped, because the record does not vary with time. Reading it still
    // pulls the time connection up to date.
    block.inputValue(iTime);
    MFnPluginData fn;
    const MObject object = fn.create(qGeoData::kTypeId);
    static_cast<qGeoData*>(fn.data())->softBodyBuilder = tissue;
    block.outputValue(plug).set(object);
    // Later reads reuse this record until iTime changes again.
    block.setClean(plug);
    return MStatus::kSuccess;
  }
  // Null until cachedRig sets it on the node instance. Since it is no attribute, setting it
  // dirties nothing, so it has to be in place before the first frame is pulled.
  std::shared_ptr<Orvane::SoftBodyBuilder> tissue;
};
MObject CacheBenchBody::iTime, CacheBenchBody::oGeo;

// The statuses are not looked at, so callers must pass the name of a node that is in the scene.
MObject nodeNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MObject o;
  l.getDependNode(0, o);
  return o;
}

// The process id in the name keeps two runs at the same time out of each other's files. The
// directory is made on the first call and main deletes it at the end.
std::string folder() {
  static const std::string dir = [] {
    const std::filesystem::path p = std::filesystem::temp_directory_path() / ("orvane_cache_bench_" +
                                                                             std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

// The world inside the solver node's output, set as the last step of cachedRig. The
// Reference_World benchmarks call it directly, so they work on the same cache as the qCache
// command.
std::shared_ptr<Orvane::Creature> rigWorld;

// Frames 2..kLastFrame are cached; the benchmarks' argument is the number
// of frames in the window they save or load, from frame 2 on.
constexpr int kLastFrame = 241;

// The window starts at frame 2, so n frames end at n + 1: 47 frames end at 48, and 240 end at 241,
// which is kLastFrame.
double windowEnd(const benchmark::State& state) { return 1.0 + static_cast<double>(state.range(0)); }

// The cast to int makes the flag read "-te 48" instead of "-te 48.000000".
std::string windowFlags(const benchmark::State& state) {
  return " -ts 2 -te " + std::to_string(static_cast<int>(windowEnd(state)));
}

/// The rig with frames 2..kLastFrame cached, built once.
bool cachedRig() {
  // The static keeps a failure as well as a success: after a failed build every later call returns
  // false at once and the benchmarks skip.
  static const bool ready = [] {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    if (!MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) return false;
    MObject none;
    MFnPlugin plugin(none);
    if (!plugin.registerNode("cacheBenchBody", MTypeId(0x7D0C0), CacheBenchBody::creator, CacheBenchBody::initialize))
      return false;
    // Both the plug-in's node types and cacheBenchBody have to be registered by now, since the
    // script below creates nodes of them.
    MayaStandin::newScene();
    // Starting at 0 makes the loop's first step to frame 1 a real change of time.
    MayaStandin::setCurrentFrame(0);
    // time1 drives both the solver's transform and the cube, and the cube's record enters the
    // solver as geometry 0. The cache transform feeds its parameters to the solver, whose oCache
    // output goes on to the qCache shape.
    if (!MayaStandin::executeMel("createNode qSolverTransform -n qSolverTransform1;"
                                 "createNode qSolver -n qSolver1 -p qSolverTransform1;"
                                 "connectAttr time1.outTime qSolverTransform1.iTime;"
                                 "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
                                 "createNode cacheBenchBody -n cube; connectAttr time1.outTime cube.iTime;"
                                 "connectAttr cube.oGeo qSolver1.iGeo[0];"
                                 "createNode qCacheTransform -n qSolverTransform1Cache -p qSolverTransform1;"
                                 "createNode qCache -n qSolverTransform1CacheShape -p qSolverTransform1Cache;"
                                 "connectAttr qSolverTransform1Cache.oCacheParams qSolver1.iCacheParams;"
                                 "connectAttr qSolver1.oCache qSolverTransform1CacheShape.iCache;"))
      return false;
    // userNode gives the C++ instance behind the node. The cast holds because the script created
    // "cube" as a cacheBenchBody.
    static_cast<CacheBenchBody*>(MFnDependencyNode(nodeNamed("cube")).userNode())->tissue =
        Orvane::test::gridTissue("cube", Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}), 10, 0.1);
    MSelectionList l;
    l.add("qSolver1.oSolved");
    MPlug solved;
    l.getPlug(0, solved);
    // Holds the data of the latest frame, so after the loop it still refers to the output of frame
    // 241.
    MObject keep;
    // Evaluation is on demand, so each frame is solved only because oSolved is read after the time
    // is set. Frame 1 is solved too, but the cache is expected to begin at 2.
    for (int f = 1; f <= kLastFrame; ++f) {
      MayaStandin::setCurrentFrame(f);
      if (!solved.getValue(keep)) return false;
    }
    const auto* out = static_cast<qSolverOutputData*>(MFnPluginData(keep).data());
    // A shorter cached range would make a 240-frame window hold fewer frames than its argument
    // says, so anything but exactly 2 to 241 counts as a failed build.
    if (!out->creature || out->creature->getCacheTimeRange() != std::make_pair(2.0, double(kLastFrame))) return false;
    rigWorld = out->creature;
    return true;
  }();
  return ready;
}

/// The file of the window's frames, saved once per window.
const std::string* windowFile(const benchmark::State& state) {
  static std::map<std::int64_t, std::string> files;
  if (!cachedRig()) return nullptr;
  const auto found = files.find(state.range(0));
  if (found != files.end()) return &found->second;
  const std::string path = folder() + "/window" + std::to_string(state.range(0)) + ".qCache";
  // A failed save adds no entry to the map, so the next call for this window tries again.
  if (!MayaStandin::executeMel("qCache -save \"" + path + "\"" + windowFlags(state))) return nullptr;
  // Elements of a std::map do not move when others are added, so the returned pointer stays valid
  // after further windows are saved.
  return &files.emplace(state.range(0), path).first->second;
}

// A file that can't be opened gives an empty string.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `bytes` is the size for one iteration, while the library wants the total: 10 iterations over
// 5,000,000 bytes count as 50,000,000, with file_MB showing 5.
void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

// Wall-clock time is used because waiting for the disk takes hardly any CPU time and would
// otherwise drop out of the result.
void windows(benchmark::internal::Benchmark* b) { b->Arg(47)->Arg(240)->Unit(benchmark::kMillisecond)->UseRealTime(); }

void QCacheSave(benchmark::State& state) {
  // The returned path is not used here. The call builds the rig and saves the window once,
  // untimed, so a failure shows before the loop starts.
  if (!windowFile(state)) {
    state.SkipWithError("the cached rig could not be built");
    return;
  }
  const std::string target = folder() + "/saved.qCache";
  const std::string command = "qCache -save \"" + target + "\"" + windowFlags(state);
  for (auto _ : state)
    if (!MayaStandin::executeMel(command)) state.SkipWithError("the save failed");
  // The size is read after the loop, when the timed saves have written the target.
  setBytes(state, std::filesystem::file_size(target));
}
BENCHMARK(QCacheSave)->Apply(windows);

// The world's own save, without the command around it.
void Reference_WorldSaveCache(benchmark::State& state) {
  if (!windowFile(state)) {
    state.SkipWithError("the cached rig could not be built");
    return;
  }
  const std::string target = folder() + "/world.qCache";
  for (auto _ : state) {
    std::pair<double, double> written;
    // A non-zero result means failure here, the reverse of executeMel, which returns true on
    // success.
    if (rigWorld->saveCache(target, written, 2.0, windowEnd(state), 1e-6)) state.SkipWithError("the save failed");
  }
  setBytes(state, std::filesystem::file_size(target));
}
BENCHMARK(Reference_WorldSaveCache)->Apply(windows);

void writePlain(const std::string& path, const std::string& bytes, bool sync) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The order matters: fflush hands the stdio buffer to the kernel, and fsync then waits for the
  // kernel's data to reach the disk. fsync alone would miss bytes still in the buffer.
  std::fflush(f);
  if (sync) fsync(fileno(f));
  std::fclose(f);
}

void Reference_PlainWrite(benchmark::State& state) {
  const std::string* file = windowFile(state);
  if (!file) {
    state.SkipWithError("the cached rig could not be built");
    return;
  }
  // Read before the loop, so that only the writing is timed.
  const std::string bytes = fileBytes(*file);
  const std::string target = folder() + "/plain.qCache";
  for (auto _ : state) writePlain(target, bytes, false);
  setBytes(state, bytes.size());
}
BENCHMARK(Reference_PlainWrite)->Apply(windows);

void Reference_PlainWriteAndSync(benchmark::State& state) {
  const std::string* file = windowFile(state);
  if (!file) {
    state.SkipWithError("the cached rig could not be built");
    return;
  }
  const std::string bytes = fileBytes(*file);
  const std::string target = folder() + "/plain.qCache";
  for (auto _ : state) writePlain(target, bytes, true);
  setBytes(state, bytes.size());
}
BENCHMARK(Reference_PlainWriteAndSync)->Apply(windows);

// Each load replaces the window's cached frames with the file's.
void QCacheLoad(benchmark::State& state) {
  const std::string* file = windowFile(state);
  if (!file) {
    state.SkipWithError("the cached rig could not be built");
    return;
  }
  // No -ts or -te is given, so the window is set by what the file holds.
  const std::string command = "qCache -load \"" + *file + "\"";
  for (auto _ : state)
    if (!MayaStandin::executeMel(command)) state.SkipWithError("the load failed");
  setBytes(state, std::filesystem::file_size(*file));
}
BENCHMARK(QCacheLoad)->Apply(windows);

void Reference_WorldLoadCache(benchmark::State& state) {
  const std::string* file = windowFile(state);
  if (!file) {
    state.SkipWithError("the cached rig could not be built");
    return;
  }
  // An unbounded time range takes in every frame of the file, to match the command benchmark,
  // which passes no window.
  const double inf = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    std::set<double> times;
    if (rigWorld->loadCache(*file, times, -inf, inf, 1e-6) != 0) state.SkipWithError("the load failed");
  }
  setBytes(state, std::filesystem::file_size(*file));
}
BENCHMARK(Reference_WorldLoadCache)->Apply(windows);

void Reference_PlainRead(benchmark::State& state) {
  const std::string* file = windowFile(state);
  if (!file) {
    state.SkipWithError("the cached rig could not be built");
    return;
  }
  const std::size_t size = std::filesystem::file_size(*file);
  // One buffer is allocated and filled up front, which keeps allocation and first-touch page
  // faults out of the timed reads.
  std::string bytes(size, '\0');
  for (auto _ : state) {
    std::FILE* f = std::fopen(file->c_str(), "rb");
    if (!f) break;
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, size, f));
    std::fclose(f);
    benchmark::ClobberMemory();
  }
  setBytes(state, size);
}
BENCHMARK(Reference_PlainRead)->Apply(windows);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the world and the temporary folder need clearing
// up after the run. Unrecognized arguments return before either exists.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Released while main is still running, so that the world is not left to static destruction at
  // exit.
  rigWorld.reset();
  std::error_code error;
  // If no benchmark ran, folder() creates the directory here and it is removed at once. The
  // error_code overload doesn't throw, so a failed removal leaves the exit code at 0.
  std::filesystem::remove_all(folder(), error);
  return 0;
}
