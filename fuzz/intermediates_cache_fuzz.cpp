// The tissue-cache reader on any bytes: a failed load leaves the cache
// empty; a cache read whole saves and reads back to itself, and holds no
// more fractions than the bytes could store (NaNs come back as one
// pattern, every other value bit for bit).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "Tavrin/SoftBodyBuilder.h"

namespace {

bool sameCache(const Orvane::SoftBodyBuilderIntermediatesCache& a, const Orvane::SoftBodyBuilderIntermediatesCache& b) {
  const auto& x = a.volumeFractions();
  const auto& y = b.volumeFractions();
  if (!x || !y) return !x && !y;
  // Bit for bit, except that a NaN is written as the one pattern 7FFFFFFF.
  const auto sameFraction = [](float f, float g) {
    return (std::isnan(f) && std::isnan(g)) || std::memcmp(&f, &g, sizeof f) == 0;
  };
  return x->tetMeshHash == y->tetMeshHash && x->surfaceHash == y->surfaceHash &&
         std::equal(x->volumeFractions.begin(), x->volumeFractions.end(), y->volumeFractions.begin(),
                    y->volumeFractions.end(), sameFraction);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::SoftBodyBuilderIntermediatesCache cache;
  cache.setVolumeFractions({1, 2, {0.5f}});
  if (!cache.load(reinterpret_cast<const char*>(data), size)) {
    ORVANE_FUZZ_CHECK(!cache.volumeFractions());
    return 0;
  }
  if (cache.volumeFractions()) ORVANE_FUZZ_CHECK(cache.volumeFractions()->volumeFractions.size() <= size);
  const std::vector<char> saved = cache.serialize();
  Orvane::SoftBodyBuilderIntermediatesCache again;
  ORVANE_FUZZ_CHECK(again.load(saved.data(), saved.size()));
  ORVANE_FUZZ_CHECK(sameCache(cache, again));
  ORVANE_FUZZ_CHECK(again.serialize() == saved);
  return 0;
}
