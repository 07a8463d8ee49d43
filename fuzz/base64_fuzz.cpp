// base64 text from any bytes: decoded text encodes and decodes back to the
// same bytes; text outside the alphabet fails with the decoder's one message.
// Any bytes survive encoding and decoding.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "Core/Compression.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<char> bytes;
  try {
    Orvane::base64Decode(text, size, bytes);
    ORVANE_FUZZ_CHECK(bytes.size() <= size * 6 / 8);
    std::vector<char> encoded, back;
    Orvane::base64Encode(bytes.data(), bytes.size(), encoded);
    Orvane::base64Decode(encoded.data(), encoded.size(), back);
    ORVANE_FUZZ_CHECK(back == bytes);
  } catch (const std::exception& e) {
    ORVANE_FUZZ_CHECK(std::string(e.what()) == "attempt to decode a value not in base64 char set");
    ORVANE_FUZZ_CHECK(bytes.size() <= size * 6 / 8);
  }

  std::vector<char> encoded, back;
  Orvane::base64Encode(text, size, encoded);
  ORVANE_FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  Orvane::base64Decode(encoded.data(), encoded.size(), back);
  ORVANE_FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), text));
  return 0;
}
