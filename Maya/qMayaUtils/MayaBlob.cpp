/*
 * Packs byte payloads into scene-file records and unpacks them again, in a binary and an ASCII
 * form. The writers compress first and then add the framing; the readers strip the framing,
 * inflate into a local buffer through inflateBounded and assign the caller's bytes as the last
 * step. The inflation limit follows from the compressed size, so a small damaged record cannot ask
 * for unbounded memory.
 */
#include "Maya/qMayaUtils/MayaBlob.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>

#include <maya/MString.h>

#include "Core/Compression.h"
#include "Core/Logging.h"

namespace qMaya {

namespace {
constexpr std::size_t kChunk = 2000;
// Closes one quoted chunk and opens the next with a plus between them, so the chunks read as a
// single string expression.
const char kSeparator[] = "\"\n\t\t+ \"";
constexpr std::uint64_t kMaxRecord = 4294967295u;
}  // namespace

std::uint64_t inflationLimit(std::size_t size) {
  // 100 compressed bytes give a limit of 103,264. The product is formed in 64 bits, so it does not
  // wrap where size_t has 32.
  return std::min<std::uint64_t>(kMaxBlobBytes, 1032 * static_cast<std::uint64_t>(size) + 64);
}

bool inflateBounded(const char* data, std::size_t size, std::vector<char>& out, std::uint64_t limit) {
  out.clear();
  if (size == 0) return true;  // an empty record holds an empty payload
  try {
    // Clamping to SIZE_MAX matters where size_t has 32 bits: a limit of 2^32 would otherwise be
    // cut to 0.
    Orvane::decompressBytes(data, size, out, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)));
    return true;
  } catch (const std::exception&) {
    out.clear();
    return false;
  }
}

MStatus writeBlobBinary(std::ostream& out, const Bytes& bytes) {
  std::vector<char> packed;
  Orvane::compressBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size(), packed);
  const std::uint64_t n = packed.size();
  // Checked before the first write, so an oversized payload leaves the stream untouched.
  if (n > kMaxRecord) {
    corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
        << "Trying to write " << n << " bytes, but Maya only supports " << kMaxRecord << ".";
    return MStatus::kFailure;
  }
  unsigned char header[8];
  // Shifting makes the layout independent of the host's byte order: a length of 300 is stored as
  // 44, 1 and six zeros.
  for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(n >> (8 * i));
  out.write(reinterpret_cast<const char*>(header), 8);
  if (!out) return MStatus::kFailure;
  out.write(packed.data(), static_cast<std::streamsize>(n));
  return out ? MStatus::kSuccess : MStatus::kFailure;
}

MStatus readBlobBinary(std::istream& in, std::uint64_t length, Bytes& bytes) {
  if (length == 0) {
    bytes.clear();
    return MStatus::kSuccess;
  }
  if (length < 8) return MStatus::kFailure;
  unsigned char header[8];
  if (!in.read(reinterpret_cast<char*>(header), 8)) return MStatus::kFailure;
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(header[i]) << (8 * i);
  // The length is at least 8 here, so the subtraction cannot wrap. Testing before the allocation
  // keeps a corrupt header from reserving more than the record holds: a length of 108 admits at
  // most 100 packed bytes.
  if (n > length - 8) return MStatus::kFailure;
  std::vector<char> packed(static_cast<std::size_t>(n));
  if (n && !in.read(packed.data(), static_cast<std::streamsize>(n))) return MStatus::kFailure;
  std::vector<char> plain;
  if (!inflateBounded(packed.data(), packed.size(), plain, inflationLimit(packed.size()))) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Stored data of {} bytes is not a valid compressed stream", n);
    return MStatus::kFailure;
  }
  bytes.assign(plain.begin(), plain.end());
  return MStatus::kSuccess;
}

MStatus writeQuotedBase64(std::ostream& out, const std::vector<char>& compressed) {
  std::vector<char> text;
  Orvane::base64Encode(compressed.data(), compressed.size(), text);
  out << "(\"";
  for (std::size_t offset = 0; offset < text.size(); offset += kChunk) {
    const std::size_t n = std::min(kChunk, text.size() - offset);
    out.write(text.data() + offset, static_cast<std::streamsize>(n));
    // The separator goes between chunks but not after the last: 4,500 characters become 2,000,
    // 2,000 and 500 with two separators.
    if (offset + n < text.size()) out << kSeparator;
  }
  out << "\") ";
  return out ? MStatus::kSuccess : MStatus::kFailure;
}

MStatus writeBlobASCII(std::ostream& out, const Bytes& bytes) {
  std::vector<char> packed;
  Orvane::compressBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size(), packed);
  return writeQuotedBase64(out, packed);
}

MStatus readBlobASCII(const MArgList& args, unsigned int& index, Bytes& bytes) {
  MStatus status;
  const MString text = args.asString(index++, &status);
  if (!status) return status;
  std::vector<char> packed, plain;
  try {
    Orvane::base64Decode(text.asChar(), text.length(), packed);
  } catch (const std::exception& e) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Stored data is not valid base64: {}", e.what());
    return MStatus::kFailure;
  }
  if (!inflateBounded(packed.data(), packed.size(), plain, inflationLimit(packed.size()))) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Stored data of {} bytes is not a valid compressed stream", packed.size());
    return MStatus::kFailure;
  }
  bytes.assign(plain.begin(), plain.end());
  return MStatus::kSuccess;
}

}  // namespace qMaya
