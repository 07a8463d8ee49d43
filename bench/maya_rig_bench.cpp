// The demo rig at about 5 * 10^4 tets (two sphere muscles hung from one
// bone by attachments, a fibre in each, collisions on, one substep per
// frame) in one stand-in session with the built plug-in:
// - frames as the host plays them (time change, refresh), caching off,
//   beside the same world's steps called directly from the same states with
//   the same bone motion (goal: within 1.1x, at least 10 frames per second);
//   the frames of the solver node alone likewise;
// - the replay of cached frames as the host plays them beside
//   Creature::restoreFrame alone (goal: within 1.3x);
// - qCache -save and -load beside a plain write and read of the same bytes
//   (goal: within 1.5x); the save also beside the bytes written and synced,
//   as a save that survives a crash must, and both beside the world's own
//   save and load, which they wrap.
// The frames and their replays report the CPU time of all threads, which a
// busy machine changes less than the wall time.
// The rig is built once and shared, in the order the benchmarks run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "PluginEngine.h"
#include "Tavrin/Bone.h"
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

const benchplugin::Engine& engine() { return benchplugin::engine(ORVANE_PLUGIN); }

using BonePoses = std::vector<std::vector<Eigen::Vector3d>>;

// The frames a host benchmark played: the world's state before them, stored
// in its cache under `start`; the bones' positions before them and in each
// frame; the Newton iterations of the frames.
struct Replay {
  double start = 0;
  std::vector<BonePoses> poses;
  long newtonIterations = 0;
};
Replay hostFrames, solverOnlyFrames;

/// The stored states of the replays leave the world's cache, which caching
/// carries over into the next start frame's world.
void forgetReplays(Orvane::Creature& w) {
  for (Replay* replay : {&hostFrames, &solverOnlyFrames}) {
    if (!replay->poses.empty()) engine().clearCache(&w, replay->start, replay->start, w.cache.tolerance);
    *replay = Replay();
  }
}

BonePoses posesOf(const Orvane::Creature& w) {
  BonePoses out;
  for (const auto& bone : w.bones) out.push_back(bone->vertexPositions());
  return out;
}

void setPoses(Orvane::Creature& w, const BonePoses& poses) {
  for (std::size_t b = 0; b < w.bones.size() && b < poses.size(); ++b)
    w.bones[b]->setPositions(Eigen::Map<const Eigen::Matrix3Xd>(poses[b].data()->data(), 3,
                                                                static_cast<Eigen::Index>(poses[b].size())));
}

int newtonIterations(const Orvane::Creature& w) { return w.integrator ? w.integrator->getNumIterations() : 0; }

double perFrame(long total, const benchmark::State& state) {
  return static_cast<double>(total) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

/// Frames from the current one on, `refresh` after each time change or not,
/// recorded into `replay`.
void hostFramesRecorded(benchmark::State& state, bool refresh, Replay& replay) {
  Rig& r = rig();
  MObject keep;
  const auto w = r.ready ? world(keep) : nullptr;
  if (!w || !engine().ready()) {
    state.SkipWithError(w ? "the plug-in's engine entry points were not found" : "no rig");
    return;
  }
  forgetReplays(*w);
  replay.start = r.frame;
  engine().storeFrame(w.get(), r.frame);
  replay.poses.push_back(posesOf(*w));
  for (auto _ : state) {
    MayaStandin::setCurrentFrame(++r.frame);
    if (refresh) MayaStandin::refresh();
    else benchmark::DoNotOptimize(world(keep));
    state.PauseTiming();
    replay.poses.push_back(posesOf(*w));
    replay.newtonIterations += newtonIterations(*w);
    state.ResumeTiming();
  }
  const auto now = world(keep);
  if (now != w || w->hostTime != r.frame) state.SkipWithError("the world did not follow");
  state.counters["tets"] = r.tets;
  state.counters["newton_per_frame"] = perFrame(replay.newtonIterations, state);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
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
  hostFramesRecorded(state, true, hostFrames);
}
BENCHMARK(HostFramesCachingOff)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime()->MeasureProcessCPUTime();

// The world's steps of the frames that a host benchmark played: back to the
// state before them, then each frame's bone positions and one step as the
// solver node takes it. The world ends where the host left it.
void Reference_WorldStepsReplayed(benchmark::State& state, const Replay* replay) {
  Rig& r = rig();
  MObject keep;
  const auto w = r.ready ? world(keep) : nullptr;
  if (!w || !engine().ready() || replay->poses.size() < 2) {
    state.SkipWithError("no host frames to replay");
    return;
  }
  if (!engine().restoreFrame(w.get(), replay->start)) {
    state.SkipWithError("the state before the host frames was not stored");
    return;
  }
  setPoses(*w, replay->poses[0]);
  w->previousBonePositions = replay->poses[0];
  std::size_t f = 1;
  long newton = 0;
  for (auto _ : state) {
    if (f == replay->poses.size()) {
      state.SkipWithError("more frames than the host played");
      break;
    }
    setPoses(*w, replay->poses[f++]);
    engine().step(w.get(), 1.0 / 24, 1.0, true, Orvane::kBackwardEuler);
    newton += newtonIterations(*w);
  }
  state.counters["newton_per_frame"] = perFrame(newton, state);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(Reference_WorldStepsReplayed, host_frames, &hostFrames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same frames without the refresh: the solver node's frame alone, the
// drawing and the embedder left out.
void HostFramesSolverOnly(benchmark::State& state) {
  if (!rig().ready) {
    state.SkipWithError("no rig");
    return;
  }
  hostFramesRecorded(state, false, solverOnlyFrames);
}
BENCHMARK(HostFramesSolverOnly)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Reference_WorldStepsReplayed, solver_only_frames, &solverOnlyFrames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Back to the start frame, then kCachedFrames frames played with caching on.
bool cacheFrames() {
  Rig& r = rig();
  MObject keep;
  const auto w = r.ready ? world(keep) : nullptr;
  if (!w || !engine().ready()) return false;
  forgetReplays(*w);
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
  if (!engine().ready()) {
    state.SkipWithError("the plug-in's engine entry points were not found");
    return;
  }
  int f = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine().restoreFrame(w.get(), f));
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
