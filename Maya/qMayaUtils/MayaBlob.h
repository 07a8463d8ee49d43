#pragma once
// Byte payloads stored in scene files: always zlib-compressed; the binary
// form is an 8-byte little-endian length and the compressed bytes, the ASCII
// form the compressed bytes as base64 in quoted chunks of at most 2,000
// characters ("(\"...\"\n\t\t+ \"...\") ").

#include <cstdint>
#include <iosfwd>
#include <vector>

#include <maya/MArgList.h>
#include <maya/MStatus.h>

namespace qMaya {

using Bytes = std::vector<unsigned char>;

MStatus writeBlobBinary(std::ostream& out, const Bytes& bytes);
/// Reads a record of `length` bytes. On any failure (short or inconsistent
/// record, stream error, a damaged or oversized zlib stream) `bytes` keeps its
/// content.
MStatus readBlobBinary(std::istream& in, std::uint64_t length, Bytes& bytes);
MStatus writeBlobASCII(std::ostream& out, const Bytes& bytes);
MStatus writeQuotedBase64(std::ostream& out, const std::vector<char>& compressed);
/// Reads argument `index` as the joined base64 text and advances `index`
/// whatever happens. Bad base64 or a damaged or oversized zlib stream fails
/// and leaves `bytes` unchanged.
MStatus readBlobASCII(const MArgList& args, unsigned int& index, Bytes& bytes);

constexpr std::uint64_t kMaxBlobBytes = std::uint64_t{1} << 32;
/// What deflate can produce from `size` bytes (1,032 bytes per input byte),
/// and never more than kMaxBlobBytes.
std::uint64_t inflationLimit(std::size_t size);
/// Inflates a zlib stream; false (and `out` empty) for a damaged stream or one
/// that inflates beyond `limit`.
bool inflateBounded(const char* data, std::size_t size, std::vector<char>& out, std::uint64_t limit);

}  // namespace qMaya
