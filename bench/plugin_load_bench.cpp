// Loading and unloading the plug-in in a fresh scene beside the same cycle of
// an empty plug-in. Each iteration runs in a forked child, so that the first
// cycle maps the library anew (the plug-in's library stays mapped once
// loaded in a process); the child reports its three phases: mapping the
// library with its static construction, initializePlugin and
// uninitializePlugin (with the host's unloading around it). The reload
// cycles time a second load and unload in the same process, as a session
// that unloads and loads the plug-in again sees it.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

namespace {

struct Phases {
  double mapping = 0, initialize = 0, uninitialize = 0;
  bool ok = false;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One cycle in a child process; the parent never loads the library itself.
Phases cycleInChild(const std::string& path, const std::string& name, bool reload) {
  int fds[2];
  Phases phases;
  if (pipe(fds) != 0) return phases;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Phases p;
    if (reload && !(MayaStandin::loadPlugin(path, true) && MayaStandin::unloadPlugin(name))) _exit(1);
    MayaStandin::newScene();
    const auto t0 = std::chrono::steady_clock::now();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto t1 = std::chrono::steady_clock::now();
    const bool loaded = handle && MayaStandin::loadPlugin(path, true);
    const auto t2 = std::chrono::steady_clock::now();
    const bool unloaded = loaded && MayaStandin::unloadPlugin(name);
    const auto t3 = std::chrono::steady_clock::now();
    p.mapping = seconds(t0, t1);
    p.initialize = seconds(t1, t2);
    p.uninitialize = seconds(t2, t3);
    p.ok = loaded && unloaded;
    const ssize_t written = write(fds[1], &p, sizeof p);
    _exit(written == static_cast<ssize_t>(sizeof p) ? 0 : 1);
  }
  close(fds[1]);
  if (pid > 0) {
    if (read(fds[0], &phases, sizeof phases) != static_cast<ssize_t>(sizeof phases)) phases.ok = false;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) phases.ok = false;
  }
  close(fds[0]);
  return phases;
}

void runCycles(benchmark::State& state, const std::string& path, const std::string& name, bool reload) {
  MayaStandin::setEcho(false);
  MayaStandin::addScriptPath(ORVANE_SCRIPTS);
  double mapping = 0, initialize = 0, uninitialize = 0;
  for (auto _ : state) {
    const Phases p = cycleInChild(path, name, reload);
    if (!p.ok) {
      state.SkipWithError("the load and unload cycle failed");
      break;
    }
    state.SetIterationTime(p.mapping + p.initialize + p.uninitialize);
    mapping += p.mapping;
    initialize += p.initialize;
    uninitialize += p.uninitialize;
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["mapping_ms"] = 1e3 * mapping / n;
    state.counters["initialize_ms"] = 1e3 * initialize / n;
    state.counters["uninitialize_ms"] = 1e3 * uninitialize / n;
  }
}

void BM_LoadUnloadOrvane(benchmark::State& state) { runCycles(state, ORVANE_PLUGIN, "orvane", false); }
BENCHMARK(BM_LoadUnloadOrvane)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadUnloadEmptyPlugin(benchmark::State& state) { runCycles(state, EMPTY_PLUGIN, "maya_entry_plugin", false); }
BENCHMARK(BM_LoadUnloadEmptyPlugin)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReloadOrvane(benchmark::State& state) { runCycles(state, ORVANE_PLUGIN, "orvane", true); }
BENCHMARK(BM_ReloadOrvane)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReloadEmptyPlugin(benchmark::State& state) { runCycles(state, EMPTY_PLUGIN, "maya_entry_plugin", true); }
BENCHMARK(BM_ReloadEmptyPlugin)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
