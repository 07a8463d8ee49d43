#pragma once
// Byte-buffer conversions for engine data stored inside a scene: zlib streams
// and base64 text. Each writes into a caller-owned vector, which it clears first.

#include <cstddef>
#include <vector>

namespace Orvane {

/// out := the zlib stream (RFC 1950, level 9) of the input.
void compressBytes(const char* data, std::size_t size, std::vector<char>& out);
/// Deflate's largest ratio: no zlib stream inflates to more than this many
/// bytes per byte of its own.
constexpr std::size_t kMaxInflateRatio = 1032;
/// kMaxInflateRatio times the compressed size (saturating): the largest output
/// that any stream of that size can hold.
std::size_t maxInflatedSize(std::size_t compressedSize);

/// out := the bytes inflated from the zlib stream in the input, at most
/// `maxSize` of them. Throws boost::iostreams::zlib_error ("zlib error") on a
/// corrupt or truncated stream and on one that holds more than `maxSize` bytes
/// (code Z_BUF_ERROR; inflation stops there, and `out` never holds or
/// reserves more than `maxSize` bytes); `out` must then not be used. Callers
/// that know the size they expect pass it (or their largest) as `maxSize`.
void decompressBytes(const char* data, std::size_t size, std::vector<char>& out, std::size_t maxSize);
/// The same with `maxSize` = maxInflatedSize(size), for streams of unknown size.
void decompressBytes(const char* data, std::size_t size, std::vector<char>& out);
/// out := the RFC 4648 base64 text of the input, padded with "=", no line breaks.
void base64Encode(const char* data, std::size_t size, std::vector<char>& out);
/// out := the bytes of the base64 text. At most two trailing "=" are padding;
/// any other character outside the alphabet throws
/// "attempt to decode a value not in base64 char set".
void base64Decode(const char* text, std::size_t size, std::vector<char>& out);

}  // namespace Orvane
