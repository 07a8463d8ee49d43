// zlib streams from any bytes: the first four bytes state the output limit
// (below 16 MiB), the rest is the stream. What inflates within the limit
// compresses and inflates back to itself; everything else fails with
// "zlib error" and never holds more than the limit.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/iostreams/filter/zlib.hpp>

#include "Core/Compression.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::FuzzInput input(data, size);
  const std::size_t limit = input.read<std::uint32_t>() % (std::size_t{1} << 24);
  const char* stream = reinterpret_cast<const char*>(input.rest());
  const std::size_t streamSize = input.remaining();

  std::vector<char> out;
  try {
    Orvane::decompressBytes(stream, streamSize, out, limit);
    ORVANE_FUZZ_CHECK(out.size() <= limit && out.capacity() <= limit);
    std::vector<char> packed, back;
    Orvane::compressBytes(out.data(), out.size(), packed);
    Orvane::decompressBytes(packed.data(), packed.size(), back, out.size());
    ORVANE_FUZZ_CHECK(back == out);
  } catch (const boost::iostreams::zlib_error& e) {
    ORVANE_FUZZ_CHECK(std::string(e.what()) == "zlib error");
    ORVANE_FUZZ_CHECK(out.capacity() <= limit);
  }

  // The default limit: deflate's ratio bound.
  try {
    Orvane::decompressBytes(stream, streamSize, out);
    ORVANE_FUZZ_CHECK(out.size() <= Orvane::maxInflatedSize(streamSize));
  } catch (const boost::iostreams::zlib_error& e) {
    ORVANE_FUZZ_CHECK(std::string(e.what()) == "zlib error");
  }

  // Any bytes survive a round trip.
  std::vector<char> packed, back;
  Orvane::compressBytes(reinterpret_cast<const char*>(data), size, packed);
  Orvane::decompressBytes(packed.data(), packed.size(), back, size);
  ORVANE_FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), reinterpret_cast<const char*>(data)));
  return 0;
}
