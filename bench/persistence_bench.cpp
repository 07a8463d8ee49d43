// Persistence: a vector of 10 million floats saved to and loaded from a blob
// through the portable archive, beside the archive library's native binary
// archive on the same vector through the same kind of stream (goal: within
// 2x).
// Tet-mesh topology of the stored meshes: the face neighbours and the surface
// vertices of a grid of about a million tets, beside a match of faces by
// sorting (goal: no slower); and the voxel tet mesh of a closed surface of
// about 100,000 triangles at 128 voxels across.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/vector.hpp>

#include "Core/Logging.h"
#include "Tavrin/TetMesh.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/VolumetricMeshes.h"
#include "persistence/Blob.h"

namespace {

// Built on the first call and kept for the process, so repeated calls by the benchmarks share one
// vector. The callers fetch it before their timed loops, which keeps the random generation out of
// the measurements. The fixed seed gives the save and load runs the same values.
const std::vector<float>& tenMillionFloats() {
  static const std::vector<float> values = [] {
    std::mt19937 rng(13101);
    std::normal_distribution<float> normal(0.0f, 10.0f);
    std::vector<float> out(10'000'000);
    for (float& x : out) x = normal(rng);
    return out;
  }();
  return values;
}

// Both archive types go through this one function, so the stream and its sink are the same for
// each and only the archive differs.
template <class OutputArchive>
void saveWith(const std::vector<float>& values, std::vector<char>& blob) {
  // Clearing drops the bytes but keeps the capacity, so from the second iteration on the blob need
  // not grow again from nothing.
  blob.clear();
  boost::iostreams::stream<boost::iostreams::back_insert_device<std::vector<char>>> stream(blob);
  // The archive writes straight to the stream's buffer. The flags, 0 here, decide among other
  // things whether a header is written, so loadWith must pass the same ones.
  OutputArchive archive(*stream.rdbuf(), 0);
  archive << values;
  // Bytes may still sit in the stream's own buffer; flushing moves them into the blob.
  stream.flush();
}

template <class InputArchive>
void loadWith(const std::vector<char>& blob, std::vector<float>& values) {
  // The source reads the blob's memory in place, so the blob must stay alive and unchanged until
  // the load is done.
  boost::iostreams::stream<boost::iostreams::array_source> stream(blob.data(), blob.size());
  InputArchive archive(*stream.rdbuf(), 0);
  archive >> values;
}

template <class OutputArchive>
void BM_SaveFloats(benchmark::State& state) {
  const std::vector<float>& values = tenMillionFloats();
  std::vector<char> blob;
  for (auto _ : state) {
    saveWith<OutputArchive>(values, blob);
    benchmark::DoNotOptimize(blob.data());
  }
  // Counts the floats in memory, 10,000,000 x 4 bytes = 40 MB an iteration, not the blob's size,
  // so the rates of the two archives compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * values.size() * sizeof(float)));
  state.counters["blob_MB"] = static_cast<double>(blob.size()) / 1e6;
}

template <class OutputArchive, class InputArchive>
void BM_LoadFloats(benchmark::State& state) {
  const std::vector<float>& values = tenMillionFloats();
  std::vector<char> blob;
  // Saved once before the loop, so that only loading is timed. The two template arguments must be
  // the output and input side of the same format.
  saveWith<OutputArchive>(values, blob);
  std::vector<float> loaded;
  for (auto _ : state) {
    loadWith<InputArchive>(blob, loaded);
    benchmark::DoNotOptimize(loaded.data());
  }
  // Checks the result of the last iteration, outside the timing. Exact comparison is right here
  // because a binary round trip must return each float unchanged.
  if (loaded != values) state.SkipWithError("the loaded vector differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * values.size() * sizeof(float)));
}

BENCHMARK(BM_SaveFloats<boost::archive::portable_oarchive>)->Name("SaveFloats10M/portable")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFloats<boost::archive::binary_oarchive>)->Name("SaveFloats10M/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFloats<boost::archive::portable_oarchive, boost::archive::portable_iarchive>)
    ->Name("LoadFloats10M/portable")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFloats<boost::archive::binary_oarchive, boost::archive::binary_iarchive>)
    ->Name("LoadFloats10M/binary")
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Tet-mesh topology

/// 6 x 55^3 = 998,250 tets.
const TetMesh& millionTets() {
  static const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(55));
  return mesh;
}

/// The reference: every face of every tet as its sorted corners and its
/// tet, sorted, so that equal faces come together.
struct SortedFace {
  std::array<int, 3> key;
  int tet;
  // Ignores the tet, so equal faces become neighbours in the sorted list but the order of their
  // tets is unspecified.
  bool operator<(const SortedFace& other) const { return key < other.key; }
};

std::vector<SortedFace> sortedFaces(const TetMesh& mesh) {
  std::vector<SortedFace> faces;
  faces.reserve(4 * static_cast<std::size_t>(mesh.getNumElements()));
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const int* c = mesh.getVertexIndices(t);
    // Leaving out one corner at a time gives the four faces. Corners 7 2 9 4 with skip 1 give 7 9
    // 4, stored as 4 7 9, the same key that the tet across the face produces whatever its own
    // corner order.
    for (int skip = 0; skip < 4; ++skip) {
      std::array<int, 3> key{};
      for (int k = 0, n = 0; k < 4; ++k) {
        if (k != skip) key[static_cast<std::size_t>(n++)] = c[k];
      }
      std::sort(key.begin(), key.end());
      faces.push_back({key, t});
    }
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

/// Runs of equal faces: [first, last) for each.
template <class F>
void forEachRun(const std::vector<SortedFace>& faces, F&& f) {
  for (std::size_t first = 0; first < faces.size();) {
    // Needs the faces sorted by key. Keys A A B give the calls (0, 2) and (2, 3); an empty list
    // gives none.
    std::size_t last = first + 1;
    while (last < faces.size() && faces[last].key == faces[first].key) ++last;
    f(first, last);
    first = last;
  }
}

Orvane::TetNeighbors neighborsBySorting(const TetMesh& mesh) {
  const std::vector<SortedFace> faces = sortedFaces(mesh);
  const auto numTets = static_cast<std::size_t>(mesh.getNumElements());
  Orvane::TetNeighbors result;
  // Each tet's count goes one slot too far on, so that the running sum turns counts into starts in
  // place: counts 2, 1, 3 are stored as 0 2 1 3 and become 0 2 3 6. Tet t then owns the entries
  // from offsets[t] up to offsets[t + 1].
  result.offsets.assign(numTets + 1, 0);
  forEachRun(faces, [&](std::size_t first, std::size_t last) {
    // A face shared by n tets gives each of them n - 1 neighbours: none on the border, one for an
    // ordinary inner face.
    for (std::size_t j = first; j < last; ++j) result.offsets[static_cast<std::size_t>(faces[j].tet) + 1] += static_cast<int>(last - first - 1);
  });
  for (std::size_t t = 0; t < numTets; ++t) result.offsets[t + 1] += result.offsets[t];
  result.neighbors.resize(static_cast<std::size_t>(result.offsets[numTets]));
  // Write position of each tet, starting at its range's start; a copy, because offsets must stay
  // intact for the result.
  std::vector<int> next(result.offsets.begin(), result.offsets.end() - 1);
  forEachRun(faces, [&](std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      // Must pair up the same entries as the counting pass, or the ranges would overflow or keep
      // gaps.
      for (std::size_t k = first; k < last; ++k) {
        if (k != j) result.neighbors[static_cast<std::size_t>(next[static_cast<std::size_t>(faces[j].tet)]++)] = faces[k].tet;
      }
    }
  });
  return result;
}

std::vector<int> surfaceVerticesBySorting(const TetMesh& mesh) {
  const std::vector<SortedFace> faces = sortedFaces(mesh);
  std::vector<char> marked(static_cast<std::size_t>(mesh.getNumVertices()), 0);
  forEachRun(faces, [&](std::size_t first, std::size_t last) {
    // A face that occurs once has no tet on its other side, so its three corners lie on the
    // surface. Marking first removes duplicates and yields the vertices in ascending order.
    if (last - first == 1) {
      for (const int v : faces[first].key) marked[static_cast<std::size_t>(v)] = 1;
    }
  });
  std::vector<int> out;
  for (std::size_t v = 0; v < marked.size(); ++v) {
    if (marked[v] != 0) out.push_back(static_cast<int>(v));
  }
  return out;
}

void BM_TetNeighbors(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  for (auto _ : state) benchmark::DoNotOptimize(Orvane::getTetNeighbors(mesh));
  state.counters["tets"] = mesh.getNumElements();
}
void BM_TetNeighborsBySorting(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  for (auto _ : state) benchmark::DoNotOptimize(neighborsBySorting(mesh));
}
void BM_SurfaceVertices(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  std::size_t count = 0;
  for (auto _ : state) count = Orvane::getTetMeshSurfaceVertices(mesh).size();
  // Compares the number of vertices with the reference after the loop, so the sorting is not timed
  // here.
  if (count != surfaceVerticesBySorting(mesh).size()) state.SkipWithError("the two differ");
}
void BM_SurfaceVerticesBySorting(benchmark::State& state) {
  const TetMesh& mesh = millionTets();
  for (auto _ : state) benchmark::DoNotOptimize(surfaceVerticesBySorting(mesh));
}
BENCHMARK(BM_TetNeighbors)->Name("TetNeighbors1M/hash")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TetNeighborsBySorting)->Name("TetNeighbors1M/sort")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceVertices)->Name("SurfaceVertices1M/hash")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceVerticesBySorting)->Name("SurfaceVertices1M/sort")->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Voxel tet mesh

void BM_VoxelTetMesh(benchmark::State& state) {
  Orvane::initializeCore();
  // 2 x 224 x 223 = 99,904 triangles, 2 across: 128 voxels across.
  static const ObjMesh sphere = Orvane::test::closedSphere(224, 224);
  // The sphere above is static because the benchmark function may be entered several times while
  // the iteration count is being chosen.
  int status = 0;
  int tets = 0;
  for (auto _ : state) {
    const auto mesh = Orvane::makeVoxelTetMesh(sphere, 2.0f / 128.0f, status, true, 100000000);
    // A null mesh is reported as 0 tets in the counter.
    tets = mesh ? mesh->getNumElements() : 0;
  }
  state.counters["tets"] = tets;
  state.counters["triangles"] = sphere.getNumFaces();
}
BENCHMARK(BM_VoxelTetMesh)->Name("VoxelTetMesh100kTriangles128")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
