#pragma once
// Byte-buffer conversions for engine data stored inside a scene: zlib streams
// and base64 text. Each writes into a caller-owned vector, which it clears first.

#include <cstddef>
#include <vector>

namespace Orvane {

/// out := the zlib stream (RFC 1950, level 9) of the input.
void compressBytes(const char* data, std::size_t size, std::vector<char>& out);
/// out := the bytes inflated from the zlib stream in the input.
/// Throws boost::iostreams::zlib_error ("zlib error") on a corrupt or truncated
/// stream; `out` must then not be used.
void decompressBytes(const char* data, std::size_t size, std::vector<char>& out);
/// out := the RFC 4648 base64 text of the input, padded with "=", no line breaks.
void base64Encode(const char* data, std::size_t size, std::vector<char>& out);
/// out := the bytes of the base64 text. At most two trailing "=" are padding;
/// any other character outside the alphabet throws
/// "attempt to decode a value not in base64 char set".
void base64Decode(const char* text, std::size_t size, std::vector<char>& out);

}  // namespace Orvane
