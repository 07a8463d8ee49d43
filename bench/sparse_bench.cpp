// Sparse matrices on the stiffness pattern of a tetrahedral cube grid (3
// unknowns per vertex; 45 cells per axis give about 0.3M rows, 99 cells 3M):
// - the vector product and the product with 3 interleaved vectors beside
//   Eigen's row-major sparse product over the same arrays and beside a plain
//   copy of the bytes the product streams (the memory-bandwidth bound);
// - the linear combination a·A + b·B, built anew and refilled through index
//   maps, beside Eigen's sparse sum;
// - the tetrahedron and triangle topology builders beside Eigen's setFromTriplets;
// - the normal-matrix product AᵀA of the vertex-level pattern (valued) beside
//   Eigen's sparse product.
// Arguments: cells per axis, then the thread count where it applies.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/SparseCore>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "Halden/elementTopology.h"
#include "Halden/sparseMatrix.h"
#include "fixtures/TetCubeGrid.h"
#include "fixtures/TetCubeGridStiffness.h"

namespace {

using Halden::SparseMatrix;
using EigenMap = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor, int>>;

// Members are initialized in declaration order, and stiffness is built from grid, so grid must
// stay declared first.
struct Problem {
  Orvane::test::TetCubeGrid grid;
  SparseMatrix stiffness;
  SparseMatrix mass;  // a diagonal: another pattern inside the stiffness pattern
  std::vector<double> x;
  std::vector<double> out;

  explicit Problem(int cells)
      : grid(Orvane::test::makeTetCubeGrid(cells)), stiffness(Orvane::test::makeTetCubeGridStiffness(grid)) {
    const int n = stiffness.GetNumRows();
    std::vector<double> diagonal(static_cast<std::size_t>(n));
    // The diagonal cycles through 1 to 5; row 7 gets 1 + 7 % 5 = 3. No entry is zero.
    for (int i = 0; i < n; ++i) diagonal[static_cast<std::size_t>(i)] = 1.0 + (i % 5);
    mass = SparseMatrix(diagonal.data(), n);
    // Both vectors have room for three interleaved vectors. The single-vector products use the
    // first n values of the same storage.
    x.resize(3 * static_cast<std::size_t>(n));
    // Values repeat with period 97, from 1 down to 1/97, so each run works on the same input
    // without a random generator.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 / (1.0 + static_cast<double>(i % 97));
    out.resize(3 * static_cast<std::size_t>(n));
  }
  // Wraps the matrix arrays without copying them, so both libraries read the same memory. The map
  // is valid only while the Problem lives and its stiffness arrays stay in place.
  EigenMap eigen() const {
    return EigenMap(stiffness.GetNumRows(), stiffness.GetNumColumns(), stiffness.GetNumEntries(),
                    stiffness.GetRowOffsets().data(), stiffness.GetColumnIndices().data(), stiffness.GetValues().data());
  }
  // Bytes that one vector product with `width` interleaved vectors reads and writes.
  double productBytes(int width) const {
    // Held as doubles so that the products below cannot overflow int.
    const double entries = stiffness.GetNumEntries();
    const double rows = stiffness.GetNumRows();
    // Each entry costs a column index and a value, each row an offset, and the factor 2 stands for
    // x and out. With 4-byte int, 100 rows and 1000 entries give 12000 + 404 + 1600 = 14004 bytes
    // for one vector and 17204 for three.
    return entries * (sizeof(int) + sizeof(double)) + (rows + 1) * sizeof(int) + 2.0 * width * rows * sizeof(double);
  }
};

// Builds a grid size on first use and keeps it until the process ends, so repeated calls of a
// benchmark don't pay for it again. The reference stays valid when other sizes are added. All
// benchmarks of one size share its out vector and overwrite it.
Problem& problem(int cells) {
  static std::map<int, std::unique_ptr<Problem>> problems;
  auto& slot = problems[cells];
  if (!slot) slot = std::make_unique<Problem>(cells);
  return *slot;
}

void setCounters(benchmark::State& state, const Problem& p, double bytes) {
  state.counters["rows"] = p.stiffness.GetNumRows();
  state.counters["entries"] = p.stiffness.GetNumEntries();
  // The byte count is per iteration, so this belongs after the timed loop, when iterations() is
  // final. Callers without a meaningful byte count pass 0.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_MultiplyVector(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  // The limit lasts until this object leaves scope, so it covers the loop and does not leak into
  // the next benchmark. The problem is fetched before it, so a first build is not held to the
  // limit.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    p.stiffness.MultiplyVector(p.x.data(), p.out.data());
    // Makes the compiler assume that memory is read here, so the writes to out cannot be dropped
    // as unused.
    benchmark::ClobberMemory();
  }
  setCounters(state, p, p.productBytes(1));
}

void BM_MultiplyVectors3(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    // Value c of row r sits at 3 * r + c in both x and out, the layout that the Eigen counterpart
    // maps.
    p.stiffness.MultiplyVectors(3, p.x.data(), p.out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, p, p.productBytes(3));
}

// Eigen's product runs on one thread (no OpenMP in this build).
void BM_EigenMultiplyVector(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  const EigenMap a = p.eigen();
  const Eigen::Index n = a.rows();
  // Maps just the first n of the 3n stored values, the same ones that MultiplyVector reads.
  Eigen::Map<const Eigen::VectorXd> x(p.x.data(), n);
  Eigen::Map<Eigen::VectorXd> out(p.out.data(), n);
  for (auto _ : state) {
    // noalias() lets Eigen write straight into out. Without it the product would go to a temporary
    // first, and the copy would be timed too.
    out.noalias() = a * x;
    benchmark::ClobberMemory();
  }
  setCounters(state, p, p.productBytes(1));
}

void BM_EigenMultiplyVectors3(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  const EigenMap a = p.eigen();
  using Rows3 = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
  // Row-major storage with three columns matches the interleaved layout: row 1 occupies values 3,
  // 4 and 5.
  Eigen::Map<const Rows3> x(p.x.data(), a.rows(), 3);
  Eigen::Map<Rows3> out(p.out.data(), a.rows(), 3);
  for (auto _ : state) {
    out.noalias() = a * x;
    benchmark::ClobberMemory();
  }
  setCounters(state, p, p.productBytes(3));
}

// The bandwidth bound: copying the bytes that one vector product streams
// (matrix arrays, x and out), in 1 MiB pieces over the threads.
void BM_MemoryCopy(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  const std::size_t bytes = static_cast<std::size_t>(p.productBytes(1));
  // Filling both buffers here touches their pages before the timing starts, so page faults don't
  // lower the measured bandwidth.
  std::vector<char> source(bytes, 1), target(bytes, 0);
  constexpr std::size_t kPiece = 1 << 20;
  // Rounds up so that a partial last piece is included: 2.5 MiB make 3 pieces.
  const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const std::size_t begin = i * kPiece;
        // The minimum shortens the last piece. With 2.5 MiB, piece 2 starts at 2 MiB and copies
        // 0.5 MiB, ending exactly at the buffers' end.
        std::memcpy(target.data() + begin, source.data() + begin, std::min(kPiece, bytes - begin));
      }
    });
    benchmark::ClobberMemory();
  }
  // Each copied byte counts once, although the copy both reads and writes it.
  setCounters(state, p, static_cast<double>(bytes));
}

void BM_LinearCombination(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    // Constructed and destroyed within the iteration, so finding the pattern and allocating the
    // arrays are part of the time, unlike in the index-map variant.
    SparseMatrix sum(0.5, p.stiffness, 2.0, p.mass);
    benchmark::DoNotOptimize(sum.GetValues().data());
  }
  setCounters(state, p, 0.0);
}

// The same sum into a matrix of fixed pattern through cached sub-matrix maps.
void BM_LinearCombinationIndexMaps(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  SparseMatrix sum(p.stiffness, SparseMatrix::CopyPatternTag{});
  // Slot 0 keeps the map for stiffness and slot 1 the one for mass; the last argument of
  // AddSubMatrix below must name the same slot. The maps hold as long as the patterns stay
  // unchanged, so building them once outside the loop is enough.
  sum.BuildSubMatrixIndices(p.stiffness, 0, 0, 0);
  sum.BuildSubMatrixIndices(p.mass, 1, 0, 0);
  sum.ResetToZero();  // the first touch of fresh pages is not part of a refill
  for (auto _ : state) {
    // AddSubMatrix adds to what is there, so without this reset each iteration would pile onto the
    // last sum. Afterwards a diagonal entry holds 0.5 times the stiffness value plus twice the
    // mass value.
    sum.ResetToZero();
    sum.AddSubMatrix(0.5, p.stiffness, 0);
    sum.AddSubMatrix(2.0, p.mass, 1);
    benchmark::ClobberMemory();
  }
  setCounters(state, p, 0.0);
}

void BM_EigenLinearCombination(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  const EigenMap a = p.eigen();
  const EigenMap b(p.mass.GetNumRows(), p.mass.GetNumColumns(), p.mass.GetNumEntries(), p.mass.GetRowOffsets().data(),
                   p.mass.GetColumnIndices().data(), p.mass.GetValues().data());
  for (auto _ : state) {
    // Naming the concrete matrix type forces the sum to be evaluated; with auto it would remain an
    // unevaluated expression and the loop would time almost nothing.
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> sum = 0.5 * a + 2.0 * b;
    benchmark::DoNotOptimize(sum.valuePtr());
  }
  setCounters(state, p, 0.0);
}

void BM_CreateTetElementTopology(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    // Each tetrahedron is four consecutive vertex numbers in grid.tets. The pattern has one row
    // per vertex, not three as the stiffness matrix has.
    SparseMatrix pattern = createTetElementTopology(p.grid.numVertices, static_cast<std::size_t>(p.grid.numTets()),
                                                    p.grid.tets.data());
    benchmark::DoNotOptimize(pattern.GetColumnIndices().data());
  }
  state.counters["elements"] = p.grid.numTets();
}

void BM_EigenSetFromTripletsTets(benchmark::State& state) {
  Problem& p = problem(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The list is filled inside the loop because the topology builder starts from the raw elements
    // too; both sides are timed from the same input.
    std::vector<Eigen::Triplet<double, int>> triplets;
    // Every tetrahedron gives 4 * 4 = 16 vertex pairs: 6 tetrahedra are 24 indices and 96
    // triplets. The reservation is exact, so the list does not regrow.
    triplets.reserve(16 * p.grid.tets.size() / 4);
    for (std::size_t e = 0; e < p.grid.tets.size(); e += 4) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) triplets.emplace_back(p.grid.tets[e + static_cast<std::size_t>(i)], p.grid.tets[e + static_cast<std::size_t>(j)], 1.0);
      }
    }
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> pattern(p.grid.numVertices, p.grid.numVertices);
    // Pairs that occur in several tetrahedra are summed into one entry, so the result has one
    // entry per distinct pair.
    pattern.setFromTriplets(triplets.begin(), triplets.end());
    benchmark::DoNotOptimize(pattern.valuePtr());
  }
  state.counters["elements"] = p.grid.numTets();
}

// A square of side x side vertices cut into two triangles per cell.
std::vector<int> triangleGrid(int side) {
  std::vector<int> triangles;
  // The bounds stop one short of the last vertex in each direction, so a side of 0 or 1 yields no
  // triangles.
  for (int j = 0; j + 1 < side; ++j) {
    for (int i = 0; i + 1 < side; ++i) {
      const int v = i + side * j;
      // The two triangles share the diagonal from v to v + side + 1. With side 3 and v = 0 they
      // are 0, 1, 4 and 0, 4, 3.
      triangles.insert(triangles.end(), {v, v + 1, v + side + 1, v, v + side + 1, v + side});
    }
  }
  return triangles;
}

void BM_CreateElementTopology(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  const std::vector<int> triangles = triangleGrid(side);
  for (auto _ : state) {
    // The vertex count is passed as side * side; side 1000 gives 10^6 vertices and 2 * 999 * 999 =
    // 1996002 triangles.
    SparseMatrix pattern = createElementTopology(side * side, triangles.size() / 3, triangles.data());
    benchmark::DoNotOptimize(pattern.GetColumnIndices().data());
  }
  state.counters["elements"] = static_cast<double>(triangles.size() / 3);
}

void BM_EigenSetFromTripletsTriangles(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::vector<int> triangles = triangleGrid(side);
  for (auto _ : state) {
    std::vector<Eigen::Triplet<double, int>> triplets;
    // Nine triplets per triangle are three per stored index, hence 3 * size.
    triplets.reserve(3 * triangles.size());
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) triplets.emplace_back(triangles[t + static_cast<std::size_t>(i)], triangles[t + static_cast<std::size_t>(j)], 1.0);
      }
    }
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> pattern(side * side, side * side);
    pattern.setFromTriplets(triplets.begin(), triplets.end());
    benchmark::DoNotOptimize(pattern.valuePtr());
  }
  state.counters["elements"] = static_cast<double>(triangles.size() / 3);
}

// The vertex-level pattern of the grid with values that vary by entry.
SparseMatrix valuedVertexPattern(const Orvane::test::TetCubeGrid& grid) {
  SparseMatrix pattern =
      createTetElementTopology(grid.numVertices, static_cast<std::size_t>(grid.numTets()), grid.tets.data());
  // The values cycle from 1 down to 1/13, a fixed sequence that gives both libraries the same
  // matrix.
  for (int k = 0; k < pattern.GetNumEntries(); ++k) pattern.GetValues()[k] = 1.0 / (1.0 + k % 13);
  return pattern;
}

void BM_TransposeTimesSelf(benchmark::State& state) {
  // Unlike the stiffness problem, this matrix is not cached: it is rebuilt on each call of the
  // function, before the thread limit and outside the timed loop.
  const SparseMatrix A = valuedVertexPattern(problem(static_cast<int>(state.range(0))).grid);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    SparseMatrix product = A.TransposeTimesSelf();
    benchmark::DoNotOptimize(product.GetValues().data());
  }
  state.counters["rows"] = A.GetNumRows();
}

void BM_EigenTransposeTimesSelf(benchmark::State& state) {
  const SparseMatrix A = valuedVertexPattern(problem(static_cast<int>(state.range(0))).grid);
  // The map points into the local A, which has to outlive the loop.
  const EigenMap a(A.GetNumRows(), A.GetNumColumns(), A.GetNumEntries(), A.GetRowOffsets().data(),
                   A.GetColumnIndices().data(), A.GetValues().data());
  for (auto _ : state) {
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> product = a.transpose() * a;
    benchmark::DoNotOptimize(product.valuePtr());
  }
  state.counters["rows"] = A.GetNumRows();
}

void gridAndThreads(benchmark::internal::Benchmark* b) {
  for (const int cells : {45, 99}) {
    // The order matters: the benchmarks read cells from range(0) and threads from range(1). Two
    // sizes and two thread counts make four runs.
    for (const int threads : {1, 15}) b->Args({cells, threads});
  }
  // Real time is needed because CPU time by default covers the main thread alone and would miss
  // the work of the TBB workers.
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Passes a single argument, so it suits just the benchmarks that don't read range(1).
void gridOnly(benchmark::internal::Benchmark* b) {
  b->Arg(45)->Arg(99)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Triangle grids of about 0.1M and 1M vertices, as many as the tet grids.
void sideAndThreads(benchmark::internal::Benchmark* b) {
  // 312 * 312 = 97344 vertices stand beside the 46^3 = 97336 of the 45-cell grid, and 1000 * 1000
  // beside 100^3.
  for (const int side : {312, 1000}) {
    for (const int threads : {1, 15}) b->Args({side, threads});
  }
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MultiplyVector)->Apply(gridAndThreads);
BENCHMARK(BM_EigenMultiplyVector)->Apply(gridOnly);
BENCHMARK(BM_MultiplyVectors3)->Apply(gridAndThreads);
BENCHMARK(BM_EigenMultiplyVectors3)->Apply(gridOnly);
BENCHMARK(BM_MemoryCopy)->Apply(gridAndThreads);
BENCHMARK(BM_LinearCombination)->Apply(gridAndThreads);
BENCHMARK(BM_LinearCombinationIndexMaps)->Apply(gridAndThreads);
BENCHMARK(BM_EigenLinearCombination)->Apply(gridOnly);
BENCHMARK(BM_CreateTetElementTopology)->Apply(gridAndThreads);
BENCHMARK(BM_EigenSetFromTripletsTets)->Apply(gridOnly);
BENCHMARK(BM_CreateElementTopology)->Apply(sideAndThreads);
BENCHMARK(BM_TransposeTimesSelf)->Apply(gridAndThreads);
BENCHMARK(BM_EigenTransposeTimesSelf)->Apply(gridOnly);
// Its sides repeat those of sideAndThreads, without a thread count, and have to change together
// with them for the two triangle builders to stay comparable.
BENCHMARK(BM_EigenSetFromTripletsTriangles)->Args({312})->Args({1000})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
