// The triangle-list reader on any bytes: a list read whole writes back to the
// bytes it came from; a failed read leaves the stream failed and holds the
// whole triangles that preceded the failure, never more than the bytes hold,
// and reports false.

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Tavrin/TriToTetInterpolation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  std::vector<Eigen::Vector3i> triangles{{1, 2, 3}};
  const bool whole = Orvane::readTriangleList(in, triangles);
  ORVANE_FUZZ_CHECK(whole == static_cast<bool>(in));
  ORVANE_FUZZ_CHECK(8 + 12 * triangles.size() <= size || triangles.empty());
  if (!triangles.empty()) ORVANE_FUZZ_CHECK(std::memcmp(triangles.data(), data + 8, 12 * triangles.size()) == 0);
  if (in) {
    std::ostringstream out;
    Orvane::writeTriangleList(out, triangles);
    ORVANE_FUZZ_CHECK(out.str() == bytes.substr(0, out.str().size()));
  } else {
    std::uint64_t count = 0;
    if (size >= 8) std::memcpy(&count, data, 8);
    ORVANE_FUZZ_CHECK(size < 8 || triangles.size() < count);
  }
  return 0;
}
