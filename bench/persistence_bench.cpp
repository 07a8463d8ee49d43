// Persistence: a vector of 10 million floats saved to and loaded from a blob
// through the portable archive, beside the archive library's native binary
// archive on the same vector through the same kind of stream (goal: within
// 2x).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/vector.hpp>

#include "persistence/Blob.h"

namespace {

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

template <class OutputArchive>
void saveWith(const std::vector<float>& values, std::vector<char>& blob) {
  blob.clear();
  boost::iostreams::stream<boost::iostreams::back_insert_device<std::vector<char>>> stream(blob);
  OutputArchive archive(*stream.rdbuf(), 0);
  archive << values;
  stream.flush();
}

template <class InputArchive>
void loadWith(const std::vector<char>& blob, std::vector<float>& values) {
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * values.size() * sizeof(float)));
  state.counters["blob_MB"] = static_cast<double>(blob.size()) / 1e6;
}

template <class OutputArchive, class InputArchive>
void BM_LoadFloats(benchmark::State& state) {
  const std::vector<float>& values = tenMillionFloats();
  std::vector<char> blob;
  saveWith<OutputArchive>(values, blob);
  std::vector<float> loaded;
  for (auto _ : state) {
    loadWith<InputArchive>(blob, loaded);
    benchmark::DoNotOptimize(loaded.data());
  }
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

}  // namespace

BENCHMARK_MAIN();
