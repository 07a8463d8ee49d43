// Core library: the cost of a log call that no sink receives, of a timing
// scope, of the exact orientation predicate beside the plain determinant, and
// of compression beside zlib's own one-shot compressor.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "Core/Compression.h"
#include "Core/ExactPredicates.h"
#include "Core/Logging.h"

namespace {

// The initializer of a function-local static runs once per process, so each benchmark that needs
// the core can call this first. Google Benchmark may enter a benchmark function several times
// while it settles the iteration count, and the later calls only test a flag.
void startUp() {
  static const bool done = [] {
    Orvane::initializeCore();
    return true;
  }();
  (void)done;
}

// Verbosity 5 is formatted even though no sink wants it; 10 is gated off.
void BM_LogUnreceived(benchmark::State& state) {
  startUp();
  const int verbosity = static_cast<int>(state.range(0));
  int i = 0;
  for (auto _ : state) {
    ORVANE_LOG(verbosity, "step {} of {}: residual {}", i, 1000, 1.5e-7);
    ++i;
  }
}
BENCHMARK(BM_LogUnreceived)->Arg(5)->Arg(10);

void BM_ProfileScope(benchmark::State& state) {
  startUp();
  for (auto _ : state) {
    Orvane::ProfileScope scope("Orvane::Creature::stepIntegrator");
    // Taking the address keeps the scope object alive to the optimizer; its constructor and
    // destructor both fall inside the timed iteration.
    benchmark::DoNotOptimize(&scope);
  }
}
BENCHMARK(BM_ProfileScope);

// Returns x, y, z triples back to back. The fixed seed gives the same points on each call, so both
// predicates are timed on equal input.
std::vector<double> randomPoints(std::size_t count, bool coplanar) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> points(3 * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (coplanar) {
      // z = x + y exactly: small dyadic coordinates, offset so differences round.
      const double x = std::ldexp(static_cast<double>(rng() % (1 << 20)), -10) + 1e6;
      const double y = std::ldexp(static_cast<double>(rng() % (1 << 20)), -30);
      points[3 * i] = x;
      points[3 * i + 1] = y;
      points[3 * i + 2] = x + y;
    } else {
      for (int k = 0; k < 3; ++k) points[3 * i + k] = uniform(rng);
    }
  }
  return points;
}

constexpr std::size_t kPoints = 4096;

// Expands the 3x3 determinant of a-d, b-d, c-d along z. With d at the origin and a, b, c the unit
// x, y, z points it gives 1. There is no error bound, so near zero rounding can decide the sign.
double plainDeterminant(const double* a, const double* b, const double* c, const double* d) {
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];
  return adz * (bdx * cdy - cdx * bdy) + bdz * (cdx * ady - adx * cdy) + cdz * (adx * bdy - bdx * ady);
}

using Orientation = double (*)(const double*, const double*, const double*, const double*);

// Random points: orient3d answers from its filter. Coplanar points: it takes
// the exact path.
void BM_Orientation(benchmark::State& state, Orientation orientation, bool coplanar) {
  startUp();
  const auto p = randomPoints(kPoints, coplanar);
  std::size_t i = 0;
  for (auto _ : state) {
    const double* q = &p[3 * i];
    benchmark::DoNotOptimize(orientation(q, q + 3, q + 6, q + 9));
    // Each step slides the window of four points by one. i stops at 4091, so the last window reads
    // points 4091 to 4094 of 4096.
    i = (i + 1) % (kPoints - 4);
  }
}
BENCHMARK_CAPTURE(BM_Orientation, orient3d_random, orient3d, false);
BENCHMARK_CAPTURE(BM_Orientation, plain_determinant_random, plainDeterminant, false);
BENCHMARK_CAPTURE(BM_Orientation, orient3d_coplanar, orient3d, true);

// What the scene stores: an archive of a tissue's arrays. Vertex positions of
// a slightly deformed grid (doubles) followed by its tetrahedra (ints).
std::vector<char> sampleBytes(std::size_t size) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::vector<char> out;
  // A pass appends 24 or 16 bytes and can overshoot its limit by less than that, so the spare 64
  // avoid a reallocation.
  out.reserve(size + 64);
  auto append = [&out](const auto& value) {
    const char* p = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  };
  const int n = 64;
  for (int i = 0; out.size() < size / 2; ++i) {
    append(0.1 * (i % n) + noise(rng));
    append(0.1 * ((i / n) % n) + noise(rng));
    append(0.1 * (i / (n * n)) + noise(rng));
  }
  for (int t = 0; out.size() < size; ++t) {
    // For t = 7 the base is 2 and t % 5 is 2, giving the indices 4, 5, 68 and 4100.
    const int base = t / 5 * 2;
    for (int k : {0, 1, n, n * n}) append(base + k + t % 5);
  }
  out.resize(size);
  return out;
}

void BM_CompressBytes(benchmark::State& state) {
  const auto input = sampleBytes(static_cast<std::size_t>(state.range(0)));
  std::vector<char> out;
  for (auto _ : state) {
    Orvane::compressBytes(input.data(), input.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts uncompressed bytes, as in the other two compression benchmarks, so the three
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_CompressBytes)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress2(benchmark::State& state) {
  const auto input = sampleBytes(static_cast<std::size_t>(state.range(0)));
  std::vector<char> out(compressBound(input.size()));
  for (auto _ : state) {
    // compress2 reads the capacity from size and overwrites it with the packed length, so it must
    // be reset on each pass.
    uLongf size = out.size();
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(input.data()), input.size(), 9);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ZlibCompress2)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_DecompressBytes(benchmark::State& state) {
  const auto input = sampleBytes(static_cast<std::size_t>(state.range(0)));
  std::vector<char> packed, out;
  // Packed once outside the loop, so only decompression is timed.
  Orvane::compressBytes(input.data(), input.size(), packed);
  for (auto _ : state) {
    Orvane::decompressBytes(packed.data(), packed.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecompressBytes)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
