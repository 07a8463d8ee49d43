// The red-green tet mesher on closed tori of 5k and 100k triangles at 64, 128
// and 256 finest-level cells across the longest extent, reached through 0 to 3
// refinement levels (the level-0 lattice has cells / 2^levels cells across),
// with the surface refined to the finest size and the size field propagated
// inward at weight 0.5. Beside it in the same run the tetgen program (when
// installed; scripts/bench.sh installs it) and another library's volume mesher
// (meshing_redgreen_reference.cpp, built by scripts/bench.sh) mesh the same
// surface, each as a separate process.
// Counters: tets, tets per second, smallest dihedral angle (degrees), peak
// memory (MB: for ours how far the resident set of a child process that
// meshes once rises above where it started, for the others the resident set
// of their process). "--hash <surface> <cells> <levels>" meshes one case and
// prints a hash of the output instead of running the benchmarks.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ByteHash.h"
#include "Core/ExactPredicates.h"
#include "Tavrin/TetMeshRedGreen.h"
#include "fixtures/TriMeshFixtures.h"

extern char** environ;

namespace {

using Eigen::Vector3d;
using Orvane::TetMeshRedGreen;
using Orvane::test::TriMesh;

/// 0: a torus of 5000 triangles, 1: of 100000; a ripple along the tube keeps
/// the surface from lining up with the lattice.
const TriMesh& surface(int which) {
  static std::map<int, TriMesh> cache;
  auto it = cache.find(which);
  if (it == cache.end()) {
    TriMesh torus = which == 0 ? Orvane::test::torusGrid(50, 50, 1.0, 0.35) : Orvane::test::torusGrid(250, 200, 1.0, 0.35);
    for (auto& p : torus.positions) {
      const double phi = std::atan2(p.y(), p.x());
      p *= 1.0 + 0.05 * std::sin(5.0 * phi);
    }
    it = cache.emplace(which, std::move(torus)).first;
  }
  return it->second;
}

/// The largest box width of the surface in its principal-axes frame, times 1.01.
double extent(const TriMesh& mesh) {
  const auto points = TetMeshRedGreen::transformPoints(Orvane::pointsView(mesh.positions),
                                                       Orvane::principalAxesFrame(Orvane::pointsView(mesh.positions)));
  Eigen::AlignedBox3d box;
  for (const auto& p : points) box.extend(p);
  return box.sizes().maxCoeff() * 1.01;
}

TetMeshRedGreen::Parameters parametersFor(const TriMesh& mesh, int cells, int levels) {
  TetMeshRedGreen::Parameters parameters;
  parameters.tetSize = extent(mesh) / (cells >> levels);
  parameters.surfaceRefinement = static_cast<float>(levels);
  parameters.maxResolution = cells + 1;
  parameters.refinementPropagation = 0.5f;
  return parameters;
}

std::vector<float> targetsFor(const TriMesh& mesh, const TetMeshRedGreen::Parameters& parameters) {
  const double finest = parameters.tetSize * std::pow(0.5, parameters.surfaceRefinement);
  return std::vector<float>(mesh.positions.size(), static_cast<float>(finest * finest));
}

/// The smallest dihedral angle of the tets, in degrees.
double smallestDihedral(const std::vector<Vector3d>& x, const std::vector<std::array<int, 4>>& tets) {
  static const int edges[6][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}, {1, 2, 0, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}};
  double smallest = 180.0;
  for (const auto& t : tets) {
    for (const auto& e : edges) {
      // The angle at edge (a, b) between the faces towards c and towards d.
      const Vector3d a = x[static_cast<std::size_t>(t[e[0]])], b = x[static_cast<std::size_t>(t[e[1]])];
      const Vector3d axis = (b - a).normalized();
      Vector3d u = x[static_cast<std::size_t>(t[e[2]])] - a, v = x[static_cast<std::size_t>(t[e[3]])] - a;
      u -= u.dot(axis) * axis;
      v -= v.dot(axis) * axis;
      const double angle = std::atan2(u.cross(v).norm(), u.dot(v)) * 180.0 / M_PI;
      smallest = std::min(smallest, angle);
    }
  }
  return smallest;
}

double smallestDihedral(const TetMesh& mesh) {
  std::vector<Vector3d> x = Orvane::getTetMeshPositions(mesh);
  std::vector<std::array<int, 4>> tets;
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    const Eigen::Vector4i v = Orvane::getTetVertices(mesh, e);
    tets.push_back({v[0], v[1], v[2], v[3]});
  }
  return smallestDihedral(x, tets);
}

/// A "Vm...:" line of /proc/self/status, in kB (0 when absent).
long statusKilobytes(const char* key) {
  long value = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) value = std::atol(line.c_str() + std::strlen(key));
  return value;
}

/// The argument that makes this program mesh one configuration and print how
/// far its resident set rose, instead of running the benchmarks.
constexpr const char* kPeakChildFlag = "--peak-child";
/// The argument that makes this program mesh one configuration and print a
/// hash of the output's tets and positions, so that a change meant to keep
/// the output can be checked against the code before it.
constexpr const char* kHashFlag = "--hash";

/// How far the resident set of a fresh process of this program that meshes
/// the configuration once rises above its resident set at the start, in MB;
/// -1 when it cannot be measured. A fresh process rather than a fork: the
/// solvers' thread pools do not survive a fork, and the parent's history
/// does not count.
double peakGrowthMegabytes(int which, int cells, int levels) {
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> words = {"/proc/self/exe", kPeakChildFlag, std::to_string(which), std::to_string(cells),
                                    std::to_string(levels)};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const bool spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; spawned && (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (!spawned || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return std::atof(text.c_str()) / 1024.0;
}

std::shared_ptr<TetMesh> meshOnce(const TriMesh& mesh, const TetMeshRedGreen::Parameters& parameters,
                                  const std::vector<float>& targets) {
  TetMeshRedGreen::ResolutionCheck result;
  return TetMeshRedGreen::tetrahedralizeObject(mesh.view(), targets, parameters, result);
}

void BM_RedGreen(benchmark::State& state) {
  initExactPredicates();
  const TriMesh& mesh = surface(static_cast<int>(state.range(0)));
  const auto parameters = parametersFor(mesh, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const auto targets = targetsFor(mesh, parameters);
  std::shared_ptr<TetMesh> result;
  for (auto _ : state) {
    result = meshOnce(mesh, parameters, targets);
    benchmark::DoNotOptimize(result.get());
  }
  if (!result) {
    state.SkipWithError("resolution check failed");
    return;
  }
  const double tets = result->getNumElements();
  state.counters["tets"] = tets;
  state.counters["tets_per_s"] = benchmark::Counter(tets, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["min_dihedral"] = smallestDihedral(*result);
  result.reset();
  state.counters["peak_MB"] =
      peakGrowthMegabytes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
}

// ------------------------------------------------------------------ tetgen

void writeOff(const TriMesh& mesh, const std::string& path) {
  std::ofstream out(path);
  out.precision(17);
  out << "OFF\n" << mesh.positions.size() << " " << mesh.triangles.size() << " 0\n";
  for (const auto& p : mesh.positions) out << p.x() << " " << p.y() << " " << p.z() << "\n";
  for (const auto& t : mesh.triangles) out << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
}

/// Reads tetgen's .node and .ele output (first index 0 or 1).
bool readTetgen(const std::string& base, std::vector<Vector3d>& x, std::vector<std::array<int, 4>>& tets) {
  std::ifstream nodes(base + ".node"), elements(base + ".ele");
  if (!nodes || !elements) return false;
  int n = 0, dim = 0, attributes = 0, markers = 0;
  nodes >> n >> dim >> attributes >> markers;
  int first = 0;
  x.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    int index = 0;
    nodes >> index;
    if (i == 0) first = index;
    Vector3d p;
    nodes >> p.x() >> p.y() >> p.z();
    for (int k = 0; k < attributes + markers; ++k) {
      double ignored = 0;
      nodes >> ignored;
    }
    x[static_cast<std::size_t>(index - first)] = p;
  }
  int m = 0, corners = 0, regions = 0;
  elements >> m >> corners >> regions;
  tets.resize(static_cast<std::size_t>(m));
  for (int e = 0; e < m; ++e) {
    int index = 0;
    elements >> index;
    auto& t = tets[static_cast<std::size_t>(e)];
    for (int k = 0; k < 4; ++k) {
      elements >> t[static_cast<std::size_t>(k)];
      t[static_cast<std::size_t>(k)] -= first;
    }
    for (int k = 4; k < corners + regions; ++k) {
      double ignored = 0;
      elements >> ignored;
    }
  }
  return static_cast<bool>(elements);
}

/// Runs a mesher program on the surface as a separate process (argv from the
/// .off path and an output base) and reads its .node and .ele files.
void runReference(benchmark::State& state, const std::string& program,
                  const std::function<std::vector<std::string>(const std::string&, const std::string&)>& arguments,
                  const std::string& outputSuffix) {
  const TriMesh& mesh = surface(static_cast<int>(state.range(0)));
  char folder[] = "/tmp/orvane-redgreen-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string input = std::string(folder) + "/surface.off", output = std::string(folder) + "/surface";
  writeOff(mesh, input);
  std::vector<std::string> words = arguments(input, output);
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  double peakMegabytes = 0.0;
  bool ran = true;
  for (auto _ : state) {
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      ran = false;
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    ran = ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  std::vector<Vector3d> x;
  std::vector<std::array<int, 4>> tets;
  if (!ran || !readTetgen(output + outputSuffix, x, tets)) {
    state.SkipWithError((program + " failed").c_str());
  } else {
    const double count = static_cast<double>(tets.size());
    state.counters["tets"] = count;
    state.counters["tets_per_s"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["min_dihedral"] = smallestDihedral(x, tets);
    state.counters["peak_MB"] = peakMegabytes;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

/// tetgen: quality bound 1.414, largest volume that of our level-0 tets.
void BM_TetgenReference(benchmark::State& state) {
  if (std::system("command -v tetgen > /dev/null 2>&1") != 0) {
    state.SkipWithError("the tetgen program is not installed (scripts/bench.sh installs it)");
    return;
  }
  const auto parameters = parametersFor(surface(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)),
                                        static_cast<int>(state.range(2)));
  const double volume = std::pow(parameters.tetSize, 3) / 12.0;
  runReference(
      state, "tetgen",
      [&](const std::string& input, const std::string&) {
        return std::vector<std::string>{"-pq1.414a" + std::to_string(volume) + "QF", input};
      },
      ".1");
}

/// The other library's volume mesher: facets at our finest size, cells at
/// our level-0 size.
void BM_VolumeMesherReference(benchmark::State& state) {
#ifdef ORVANE_REDGREEN_REFERENCE
  const std::string program = ORVANE_REDGREEN_REFERENCE;
#else
  const std::string program;
#endif
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    state.SkipWithError("the volume-mesher reference is not built (scripts/bench.sh builds it)");
    return;
  }
  const auto parameters = parametersFor(surface(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)),
                                        static_cast<int>(state.range(2)));
  const double finest = parameters.tetSize * std::pow(0.5, parameters.surfaceRefinement);
  runReference(
      state, program,
      [&](const std::string& input, const std::string& output) {
        return std::vector<std::string>{input, std::to_string(finest), std::to_string(parameters.tetSize), output};
      },
      "");
}

void configurations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"surface", "cells", "levels"});
  for (int which : {0, 1})
    for (int cells : {64, 128, 256})
      for (int levels = 0; levels <= 3; ++levels) b->Args({which, cells, levels});
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_RedGreen)->Apply(configurations);
BENCHMARK(BM_TetgenReference)->Apply(configurations);
BENCHMARK(BM_VolumeMesherReference)->Apply(configurations);

/// The child of peakGrowthMegabytes: meshes once, prints the growth in kB.
int runPeakChild(int which, int cells, int levels) {
  initExactPredicates();
  const TriMesh& mesh = surface(which);
  const auto parameters = parametersFor(mesh, cells, levels);
  const auto targets = targetsFor(mesh, parameters);
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before = statusKilobytes("VmRSS:");
  meshOnce(mesh, parameters, targets);
  std::printf("%ld\n", statusKilobytes("VmHWM:") - before);
  return 0;
}

/// Meshes once and prints the tet and vertex counts and a 64-bit FNV-1a hash
/// of the tets' vertex indices and the positions' bytes.
int runHash(int which, int cells, int levels) {
  initExactPredicates();
  const TriMesh& mesh = surface(which);
  const auto parameters = parametersFor(mesh, cells, levels);
  const std::shared_ptr<TetMesh> result = meshOnce(mesh, parameters, targetsFor(mesh, parameters));
  if (!result) return 1;
  ByteHash hash;
  for (int e = 0; e < result->getNumElements(); ++e) {
    const Eigen::Vector4i v = Orvane::getTetVertices(*result, e);
    hash.add(v.data(), sizeof(int) * 4);
  }
  const std::vector<Vector3d> x = Orvane::getTetMeshPositions(*result);
  for (const Vector3d& p : x) hash.add(p.data(), sizeof(double) * 3);
  std::printf("%d tets %zu vertices hash %016llx\n", result->getNumElements(), x.size(),
              static_cast<unsigned long long>(hash.value));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kPeakChildFlag) == 0) {
    return runPeakChild(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 5 && std::strcmp(argv[1], kHashFlag) == 0) {
    return runHash(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
