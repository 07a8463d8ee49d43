// The demo rig at about 5 * 10^4 tets (two sphere muscles hung from one
// bone by attachments, a fibre in each, collisions on, one substep per
// frame) in one stand-in session with the built plug-in:
// - frames as the host plays them (time change, refresh), caching off,
//   beside the same world's step called directly (goal: within 1.1x, at
//   least 10 frames per second);
// - the replay of cached frames as the host plays them beside
//   Creature::restoreFrame alone (goal: within 1.3x);
// - qCache -save and -load beside a plain write and read of the same bytes
//   (goal: within 1.5x); the save also beside the bytes written and synced,
//   as a save that survives a crash must, and both beside the world's own
//   save and load, which they wrap.
// The rig is built once and shared, in the order the benchmarks run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Tavrin/Creature.h"
#include "Tavrin/SoftBody.h"

namespace {

bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

MPlug plugNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

std::shared_ptr<Orvane::Creature> world(MObject& keep) {
  if (!plugNamed("qSolver1Shape.oSolved").getValue(keep) || keep.isNull()) return nullptr;
  auto* out = dynamic_cast<qSolverOutputData*>(MFnPluginData(keep).data());
  return out ? out->creature : nullptr;
}

const std::string kCacheFile = "/tmp/orvane_maya_rig_bench.qCache";
const int kCachedFrames = 24;

// The tet size that gives about 5 * 10^4 tets over the two unit spheres.
const double kTetSize = 0.2;

struct Rig {
  bool ready = false;
  int tets = 0;
  double frame = 1;
};

Rig& rig() {
  static Rig r = [] {
    Rig out;
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
    if (!MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) return out;
    MayaStandin::newScene();
    MayaStandin::setCurrentFrame(1);
    std::ostringstream s;
    s << "string $made[] = `orvane -solver`; string $solver = $made[1];"
         "setAttr ($solver + \".scale\") 1 1 1; setAttr qSolver1Shape.collisionDetection 1;"
         "polySphere -r 1 -sx 16 -sy 12 -n muscleA; setAttr muscleA.tx -1.1;"
         "polySphere -r 1 -sx 16 -sy 12 -n muscleB; setAttr muscleB.tx 1.1;"
         "polyCube -w 5 -h 0.4 -d 1.6 -n bone; setAttr bone.ty 1.2;"
         "setKeyframe -t 1 -at rotateZ -v 0 bone; setKeyframe -t 100 -at rotateZ -v 20 bone;"
         "string $geoA = orvaneDemoTissue($solver, \"muscleA\", 0, 0, 1);"
         "string $geoB = orvaneDemoTissue($solver, \"muscleB\", 1, 1, 2);"
         "string $boneGeo = orvaneDemoBone($solver, \"bone\", 2, 3);"
         "string $fa = orvaneDemoFiber($solver, \"muscleA\", $geoA, 0, 0);"
         "string $fb = orvaneDemoFiber($solver, \"muscleB\", $geoB, 1, 1);"
         "float $ends[]; for ($i = 0; $i < 178; $i++) $ends[$i] = 0.5; $ends[176] = 0; $ends[177] = 1;"
         "setAttr ($fa + \".endPoints\") -type doubleArray 178 $ends;"
         "setAttr ($fb + \".endPoints\") -type doubleArray 178 $ends;"
         "setAttr ($fa + \".excitation\") 0.5; setAttr ($fb + \".excitation\") 0.5;"
         "string $aa = orvaneDemoAttachment($solver, \"muscleA\", $geoA, \"bone\", $boneGeo, 0, 4);"
         "string $ab = orvaneDemoAttachment($solver, \"muscleB\", $geoB, \"bone\", $boneGeo, 1, 5);"
         "for ($i = 0; $i < 178; $i++) { float $w = 0; if ($i >= 160 && $i < 176) $w = 1;"
         "  setAttr ($aa + \".weightList[0].weights[\" + $i + \"]\") $w;"
         "  setAttr ($ab + \".weightList[0].weights[\" + $i + \"]\") $w; }"
         "string $tets[] = `ls -type qTet`; for ($t in $tets) setAttr ($t + \".tetSize\") "
      << kTetSize << ";"
         "select -r $solver; orvane -addCacheNode; select -cl;";
    if (!mel(s.str())) return out;
    MayaStandin::refresh();
    MObject keep;
    const auto w = world(keep);
    if (!w) return out;
    for (const auto& body : w->softBodies) out.tets += body->numTets();
    out.ready = true;
    return out;
  }();
  return r;
}

void setCaching(bool on) { mel(std::string("setAttr qSolver1Cache.cache ") + (on ? "1" : "0")); }

void HostFramesCachingOff(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) {
    state.SkipWithError("no rig");
    return;
  }
  setCaching(false);
  // The first steps after the start frame make the integrator and the
  // collision structures; they are not what a frame costs.
  if (r.frame < 3)
    for (; r.frame < 3;) {
      MayaStandin::setCurrentFrame(++r.frame);
      MayaStandin::refresh();
    }
  for (auto _ : state) {
    MayaStandin::setCurrentFrame(++r.frame);
    MayaStandin::refresh();
  }
  MObject keep;
  const auto w = world(keep);
  if (!w || w->hostTime != r.frame) state.SkipWithError("the world did not follow");
  state.counters["tets"] = r.tets;
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(HostFramesCachingOff)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

// The same frames without the refresh: the solver node's frame alone, the
// drawing and the embedder left out.
void HostFramesSolverOnly(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) {
    state.SkipWithError("no rig");
    return;
  }
  MObject keep;
  for (auto _ : state) {
    MayaStandin::setCurrentFrame(++r.frame);
    benchmark::DoNotOptimize(world(keep));
  }
  const auto w = world(keep);
  if (!w || w->hostTime != r.frame) state.SkipWithError("the world did not follow");
}
BENCHMARK(HostFramesSolverOnly)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

void Reference_WorldStepAlone(benchmark::State& state) {
  Rig& r = rig();
  MObject keep;
  const auto w = r.ready ? world(keep) : nullptr;
  if (!w) {
    state.SkipWithError("no rig");
    return;
  }
  for (auto _ : state) {
    w->step(1.0 / 24, 1.0, true, Orvane::kBackwardEuler);
    ++r.frame;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Reference_WorldStepAlone)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

// Back to the start frame, then kCachedFrames frames played with caching on.
bool cacheFrames() {
  Rig& r = rig();
  if (!r.ready) return false;
  setCaching(true);
  MayaStandin::setCurrentFrame(1);
  MayaStandin::refresh();
  for (int f = 2; f <= kCachedFrames + 1; ++f) {
    MayaStandin::setCurrentFrame(f);
    MayaStandin::refresh();
  }
  r.frame = kCachedFrames + 1;
  return true;
}

void HostReplayOfCachedFrames(benchmark::State& state) {
  if (!cacheFrames()) {
    state.SkipWithError("no rig");
    return;
  }
  int f = 2;
  for (auto _ : state) {
    MayaStandin::setCurrentFrame(f);
    MayaStandin::refresh();
    f = f == kCachedFrames + 1 ? 2 : f + 1;
  }
}
BENCHMARK(HostReplayOfCachedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void Reference_RestoreFrameAlone(benchmark::State& state) {
  MObject keep;
  const auto w = rig().ready ? world(keep) : nullptr;
  if (!w) {
    state.SkipWithError("no rig");
    return;
  }
  int f = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w->restoreFrame(f));
    f = f == kCachedFrames + 1 ? 2 : f + 1;
  }
}
BENCHMARK(Reference_RestoreFrameAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void CacheSave(benchmark::State& state) {
  if (!rig().ready) {
    state.SkipWithError("no rig");
    return;
  }
  MayaStandin::setCurrentFrame(1);
  for (auto _ : state)
    if (!mel("qCache -save \"" + kCacheFile + "\" qSolver1")) state.SkipWithError("qCache -save failed");
  state.counters["MB"] = static_cast<double>(slurp(kCacheFile).size()) / 1e6;
}
BENCHMARK(CacheSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The world's own save, which the command wraps.
void Reference_WorldSaveCache(benchmark::State& state) {
  MObject keep;
  const auto w = rig().ready ? world(keep) : nullptr;
  if (!w) {
    state.SkipWithError("no rig");
    return;
  }
  const std::string path = kCacheFile + ".world";
  const double inf = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    std::pair<double, double> written;
    if (w->saveCache(path, written, -inf, inf, 1e-6)) state.SkipWithError("the save failed");
  }
  std::remove(path.c_str());
}
BENCHMARK(Reference_WorldSaveCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void Reference_PlainWrite(benchmark::State& state) {
  const std::string bytes = slurp(kCacheFile);
  const std::string path = kCacheFile + ".plain";
  for (auto _ : state) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::remove(path.c_str());
}
BENCHMARK(Reference_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The save puts the file on disk before it replaces the old one, so that a
// crash leaves one of the two whole: the same bytes written and synced.
void Reference_PlainWriteAndSync(benchmark::State& state) {
  const std::string bytes = slurp(kCacheFile);
  const std::string path = kCacheFile + ".plain";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
      state.SkipWithError("the plain write failed");
    if (fd >= 0) ::close(fd);
  }
  std::remove(path.c_str());
}
BENCHMARK(Reference_PlainWriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void CacheLoad(benchmark::State& state) {
  if (!rig().ready) {
    state.SkipWithError("no rig");
    return;
  }
  for (auto _ : state)
    if (!mel("qCache -load \"" + kCacheFile + "\" qSolver1")) state.SkipWithError("qCache -load failed");
  MayaStandin::flushIdle();
}
BENCHMARK(CacheLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void Reference_WorldLoadCache(benchmark::State& state) {
  MObject keep;
  const auto w = rig().ready ? world(keep) : nullptr;
  if (!w) {
    state.SkipWithError("no rig");
    return;
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    std::set<double> times;
    if (w->loadCache(kCacheFile, times, -inf, inf, 1e-6) != 0) state.SkipWithError("the load failed");
  }
}
BENCHMARK(Reference_WorldLoadCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void Reference_PlainRead(benchmark::State& state) {
  // Benchmarks run more than once: the file goes when the program ends.
  static const struct Remove {
    ~Remove() { std::remove(kCacheFile.c_str()); }
  } remove;
  // Into memory that is already the program's: a fresh buffer of this size
  // costs page faults or not as the allocator's state has it.
  std::string bytes = slurp(kCacheFile);
  for (auto _ : state) {
    const int fd = ::open(kCacheFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      state.SkipWithError("the plain read failed");
    if (fd >= 0) ::close(fd);
    benchmark::ClobberMemory();
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(Reference_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
