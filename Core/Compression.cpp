#include "Core/Compression.h"

#include <algorithm>
#include <limits>

#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <zlib.h>

namespace Orvane {

namespace {
// zlib streams of level 9, deflate, 32 KiB window, memory level 8, default
// strategy, with the zlib header and Adler-32 trailer.
constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr std::size_t kChunk = 1 << 16;

// The error type that zlib filter chains throw, with the text "zlib error" on
// every standard library (libstdc++ would append ": iostream error").
class ZlibError : public boost::iostreams::zlib_error {
public:
  explicit ZlibError(int code) : boost::iostreams::zlib_error(code) {}
  const char* what() const noexcept override { return "zlib error"; }
};

[[noreturn]] void throwZlib(int code) { throw ZlibError(code); }

// zlib counts in uInt; feed larger inputs in slices.
uInt sliceOf(std::size_t remaining) {
  return static_cast<uInt>(std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max()));
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void throwNotBase64() {
  throw boost::archive::iterators::dataflow_exception(
      boost::archive::iterators::dataflow_exception::invalid_base64_character);
}

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 0;
  return -1;
}
}  // namespace

namespace {
// Runs a zlib stream (deflate or inflate) over the whole input, appending its
// output to `out` in chunks, never more than `maxSize` bytes in all: one byte
// more fails with Z_BUF_ERROR, and the vector's capacity stays within the
// limit. `step` is deflate or inflate with its flush mode.
template <typename Step>
int runStream(z_stream& z, const char* data, std::size_t size, std::vector<char>& out,
              std::size_t maxSize, Step step) {
  std::size_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < size) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + fed));
      z.avail_in = sliceOf(size - fed);
      fed += z.avail_in;
    }
    const std::size_t before = out.size();
    const std::size_t room = std::min(kChunk, maxSize - before);
    int result;
    if (room == 0) {
      // At the limit the stream may still end, but yield no further byte.
      Bytef probe;
      z.next_out = &probe;
      z.avail_out = 1;
      result = step(fed == size);
      if (z.avail_out == 0) return Z_BUF_ERROR;
    } else {
      if (out.capacity() < before + room) {
        out.reserve(std::min(maxSize, std::max(before + room, 2 * out.capacity())));
      }
      out.resize(before + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      z.avail_out = static_cast<uInt>(room);
      result = step(fed == size);
      out.resize(before + room - z.avail_out);
    }
    if (result == Z_STREAM_END) return Z_OK;
    // No progress with all input given: the stream ended before its end.
    if (result == Z_BUF_ERROR && z.avail_in == 0 && fed == size) return Z_DATA_ERROR;
    if (result != Z_OK && result != Z_BUF_ERROR) return result;
  }
}
}  // namespace

void compressBytes(const char* data, std::size_t size, std::vector<char>& out) {
  out.clear();
  if (out.capacity() < size) out.reserve(size);
  z_stream z{};
  int result = deflateInit2(&z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) throwZlib(result);
  result = runStream(z, data, size, out, std::numeric_limits<std::size_t>::max(),
                     [&z](bool allFed) { return deflate(&z, allFed ? Z_FINISH : Z_NO_FLUSH); });
  deflateEnd(&z);
  if (result != Z_OK) throwZlib(result);
}

void decompressBytes(const char* data, std::size_t size, std::vector<char>& out, std::size_t maxSize) {
  out.clear();
  if (out.capacity() < std::min(size, maxSize)) out.reserve(std::min(size, maxSize));
  z_stream z{};
  int result = inflateInit2(&z, kWindowBits);
  if (result != Z_OK) throwZlib(result);
  // Bytes after the end of the stream are not part of it and are ignored.
  result = runStream(z, data, size, out, maxSize, [&z](bool) { return inflate(&z, Z_NO_FLUSH); });
  inflateEnd(&z);
  if (result != Z_OK) throwZlib(result == Z_NEED_DICT ? Z_DATA_ERROR : result);
}

void decompressBytes(const char* data, std::size_t size, std::vector<char>& out) {
  decompressBytes(data, size, out, maxInflatedSize(size));
}

std::size_t maxInflatedSize(std::size_t compressedSize) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  return compressedSize > most / kMaxInflateRatio ? most : compressedSize * kMaxInflateRatio;
}

void base64Encode(const char* data, std::size_t size, std::vector<char>& out) {
  out.clear();
  if (out.capacity() < size * 8 / 6) out.reserve(size * 8 / 6);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    unsigned v = unsigned{bytes[i]} << 16;
    if (rest == 2) v |= unsigned{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
    out.insert(out.end(), 3 - rest, '=');
  }
}

void base64Decode(const char* text, std::size_t size, std::vector<char>& out) {
  out.clear();
  if (out.capacity() < size * 6 / 8) out.reserve(size * 6 / 8);
  std::size_t n = size;
  for (int dropped = 0; dropped < 2 && n > 0 && text[n - 1] == '='; ++dropped) --n;

  unsigned bits = 0;
  int bitCount = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A byte is started only while characters remain; it then needs 8 bits,
    // which a lone last character (6 bits) cannot give.
    if (bitCount == 0 && i + 1 == n) throwNotBase64();
    const int value = base64Value(static_cast<unsigned char>(text[i]));
    if (value < 0) throwNotBase64();
    bits = (bits << 6) | static_cast<unsigned>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
}

}  // namespace Orvane
