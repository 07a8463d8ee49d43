// The state update of soft bodies after a solve, beside a plain parallel copy
// of as many bytes as the update reads, in the same run:
// - a tissue on the 384k-tet cube grid (40 cells per axis, 41³ nodes):
//   node positions and velocities, the surface through its embedding, the
//   box and the deformation gradients;
// - a cloth of about 1M triangles (708 x 708 cells): the dummy nodes, then
//   the same for its dummy tets.
// Every iteration alternates between two states, so that each one does the
// whole update. The reference copies half the bytes that the update streams
// through memory (each byte it copies is read once and written once).
// Arguments: the thread count (1 or 15). Counter vs_copy = update time / copy
// time (goal: within 3 on 15 threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "fixtures/SoftBodies.h"

namespace {

struct BodyProblem {
  std::shared_ptr<Orvane::SoftBody> body;
  Eigen::Matrix3Xd positions[2];
  Eigen::Matrix3Xd velocities[2];
  /// What one update reads and writes of its arrays, in bytes.
  std::size_t traffic = 0;
};

void fillStates(BodyProblem& problem, const Eigen::Matrix3Xd& rest) {
  for (int s = 0; s < 2; ++s) {
    problem.positions[s] = rest;
    problem.velocities[s] = Eigen::Matrix3Xd::Zero(3, rest.cols());
    for (Eigen::Index i = 0; i < rest.cols(); ++i) {
      const double phase = 0.001 * static_cast<double>(i) + s;
      problem.positions[s].col(i) += 0.01 * Eigen::Vector3d(std::sin(phase), std::cos(phase), std::sin(2 * phase));
      problem.velocities[s].col(i) = Eigen::Vector3d(phase, -phase, 1.0);
    }
  }
}

// The tet-node update: the new positions and velocities and the stored ones
// read, the stored ones written; per tet its corners and rest inverse read
// and its gradient written; per surface vertex its embedding read and its
// position written.
std::size_t nodeUpdateTraffic(std::size_t nodes, std::size_t tets, std::size_t surface) {
  return 3 * 48 * nodes + tets * (16 + 72 + 72) + surface * (32 + 24);
}

BodyProblem& tissueProblem() {
  static BodyProblem problem = [] {
    BodyProblem p;
    auto tissue = Orvane::test::makeTissueBody(Orvane::test::cubeTetMesh(40, 0.025), {{}, {}, {}, 1, 0});
    fillStates(p, tissue->getTetNodePositions());
    p.traffic = nodeUpdateTraffic(static_cast<std::size_t>(tissue->numTetVertices()),
                                  static_cast<std::size_t>(tissue->numTets()),
                                  static_cast<std::size_t>(tissue->numTriVerts()));
    p.body = std::move(tissue);
    return p;
  }();
  return problem;
}

BodyProblem& clothProblem() {
  static BodyProblem problem = [] {
    BodyProblem p;
    auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(708, 708, 0.01));
    fillStates(p, cloth->getTriMeshPositions());
    // Before it the full node state is assembled: the surface state read and
    // written into it, the stored surface read, per triangle its corners and
    // height read and its dummy node's position and velocity written.
    const auto n = static_cast<std::size_t>(cloth->numSimVerts()), tets = static_cast<std::size_t>(cloth->numTets());
    p.traffic = nodeUpdateTraffic(n + tets, tets, n) + 2 * 48 * n + 24 * n + tets * (12 + 8 + 48);
    p.body = std::move(cloth);
    return p;
  }();
  return problem;
}

std::map<std::pair<std::string, int>, double>& copySeconds() {
  static std::map<std::pair<std::string, int>, double> seconds;
  return seconds;
}

void parallelCopy(const std::vector<char>& from, std::vector<char>& to) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, from.size(), 1 << 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      std::copy(from.data() + r.begin(), from.data() + r.end(), to.data() + r.begin());
                    });
}

template <typename Problem>
void copyReference(benchmark::State& state, const std::string& name, Problem& problemOf) {
  const int threads = static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  BodyProblem& problem = problemOf();
  const std::size_t bytes = problem.traffic / 2;
  std::vector<char> from(bytes, 1), to(bytes, 0);
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    parallelCopy(from, to);
    benchmark::DoNotOptimize(to.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  copySeconds()[{name, threads}] = total / static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

template <typename Problem>
void stateUpdate(benchmark::State& state, const std::string& name, Problem& problemOf) {
  const int threads = static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  BodyProblem& problem = problemOf();
  int which = 0;
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    problem.body->setState(problem.positions[which], problem.velocities[which]);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    which = 1 - which;
  }
  const double seconds = total / static_cast<double>(state.iterations());
  if (copySeconds().count({name, threads})) state.counters["vs_copy"] = seconds / copySeconds()[{name, threads}];
}

void BM_TissueCopyReference(benchmark::State& state) { copyReference(state, "tissue", tissueProblem); }
void BM_TissueSetState(benchmark::State& state) { stateUpdate(state, "tissue", tissueProblem); }
void BM_ClothCopyReference(benchmark::State& state) { copyReference(state, "cloth", clothProblem); }
void BM_ClothSetState(benchmark::State& state) { stateUpdate(state, "cloth", clothProblem); }

BENCHMARK(BM_TissueCopyReference)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TissueSetState)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClothCopyReference)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClothSetState)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
