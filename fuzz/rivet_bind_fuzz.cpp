// The rivet bind reader on any bytes: a refused blob leaves the bind as it
// was; a bind read whole holds together, holds no more points than the bytes
// could store, and saves and reads back to the same bytes.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "FuzzInput.h"
#include "Tulvard/Riveter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> blob(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  qRivetToBone::Riveter riveter;
  riveter.cvIndices = {7};
  try {
    qRivetToBone::loadBindData(blob, riveter);
  } catch (const std::runtime_error&) {
    ORVANE_FUZZ_CHECK(riveter.cvIndices == std::vector<int>{7} && riveter.wrap.size() == 0);
    return 0;
  }
  ORVANE_FUZZ_CHECK(riveter.cvIndices.size() <= size && riveter.wrap.size() == riveter.cvIndices.size());
  ORVANE_FUZZ_CHECK(riveter.wrap.safeNormals().size() == riveter.cvIndices.size());
  for (int cv : riveter.cvIndices) ORVANE_FUZZ_CHECK(cv >= 0);
  for (const auto& p : riveter.wrap.points())
    for (int k = 0; k < 3; ++k) ORVANE_FUZZ_CHECK(p.triVertices[k] >= 0 && p.triVertices[k] < riveter.wrap.numTriVerts());
  std::vector<char> saved;
  qRivetToBone::saveBindData(riveter, saved);
  qRivetToBone::Riveter again;
  qRivetToBone::loadBindData(saved, again);
  std::vector<char> resaved;
  qRivetToBone::saveBindData(again, resaved);
  ORVANE_FUZZ_CHECK(resaved == saved);
  return 0;
}
