/*
 * Checks zlib compression and base64 coding, each in both directions and on bad input. Compressed
 * output must equal zlib's own level 9 result byte for byte, and decompression must restore the
 * input, reject incomplete or damaged streams and stop at a given output limit. Base64 is checked
 * against fixed pairs, by round trips and for what remains in the output after an error. Many
 * output buffers start with a stray 'x', so a call that appends instead of replacing is caught.
 */
#include "Core/Compression.h"

#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <boost/iostreams/filter/zlib.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "fixtures/Random.h"

namespace {

using Bytes = std::vector<char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The reference: zlib's own one-shot compressor at level 9.
Bytes zlibCompress2(const Bytes& input) {
  // compressBound gives the worst case, so the buffer cannot be too small. compress2 then
  // overwrites size with the real length, and the resize below cuts the unused tail.
  uLongf size = compressBound(input.size());
  Bytes out(size);
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(input.data()), input.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Compressible but not trivial: words from a small vocabulary, and noise.
Bytes sampleBytes(std::size_t size, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  Bytes out;
  out.reserve(size);
  const char* words[] = {"tissue ", "bone ", "fibre ", "cloth ", "attachment ", "\x01\xff\x80"};
  while (out.size() < size) {
    if (rng() % 4 == 0) {
      out.push_back(static_cast<char>(rng()));
    } else {
      // The size test inside the loop may cut a word short, so the result has exactly the
      // requested length.
      for (const char* p = words[rng() % 6]; *p && out.size() < size; ++p) out.push_back(*p);
    }
  }
  return out;
}

TEST(Compression, KnownStreams) {
  Bytes out{'x'};
  Orvane::compressBytes(nullptr, 0, out);
  // Empty input, even with a null pointer, still yields a complete stream of eight bytes rather
  // than an empty buffer.
  EXPECT_EQ(out, (Bytes{'\x78', '\xda', '\x03', '\x00', '\x00', '\x00', '\x00', '\x01'}));
  Orvane::compressBytes("abc", 3, out);
  EXPECT_EQ(out, (Bytes{'\x78', '\xda', '\x4b', '\x4c', '\x4a', '\x06', '\x00', '\x02', '\x4d',
                        '\x01', '\x27'}));
}

TEST(Compression, MatchesZlibAndRoundTrips) {
  for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3} << 20}) {
    const Bytes input = sampleBytes(size, size);
    Bytes packed, unpacked;
    Orvane::compressBytes(input.data(), input.size(), packed);
    // Comparing the packed bytes, not just the round trip, also fixes the compression level and
    // settings: another level could decompress correctly and still fail here.
    EXPECT_EQ(packed, zlibCompress2(input)) << "size " << size;
    Orvane::decompressBytes(packed.data(), packed.size(), unpacked);
    EXPECT_EQ(unpacked, input) << "size " << size;
  }
  Bytes packed, unpacked{'x'};
  Orvane::compressBytes(nullptr, 0, packed);
  Orvane::decompressBytes(packed.data(), packed.size(), unpacked);
  EXPECT_TRUE(unpacked.empty());
}

TEST(Compression, DecompressRejectsStreamsThatAreNotComplete) {
  const Bytes input = sampleBytes(200000, 7);
  Bytes packed;
  Orvane::compressBytes(input.data(), input.size(), packed);
  Bytes badHeader = packed;
  // Each damaged copy changes one byte of a good stream. This one spoils the first header byte.
  badHeader[0] = '\x79';
  Bytes badChecksum = packed;
  // A zlib stream ends with a checksum of the unpacked data, so flipping one bit there leaves the
  // data readable but the stream invalid.
  badChecksum.back() ^= 1;
  Bytes badData = packed;
  badData[packed.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"empty", {}},
               {"header only", Bytes(packed.begin(), packed.begin() + 2)},
               {"truncated in the data", Bytes(packed.begin(), packed.begin() + packed.size() / 2)},
               {"truncated in the checksum", Bytes(packed.begin(), packed.end() - 1)},
               {"wrong header", badHeader},
               {"wrong checksum", badChecksum},
               {"corrupt data", badData},
               {"not zlib", bytesOf("plain text, not a zlib stream")}};
  for (const auto& c : cases) {
    Bytes out;
    try {
      Orvane::decompressBytes(c.bytes.data(), c.bytes.size(), out);
      // ADD_FAILURE records the error without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const boost::iostreams::zlib_error& e) {
      EXPECT_STREQ(e.what(), "zlib error") << c.name;
    }
  }
}

// A stream that inflates far beyond its own size (zeros pack at deflate's
// ratio bound) is cut at the caller's limit: one byte more fails, without the
// output ever holding or reserving more than the limit.
TEST(Compression, DecompressStopsAtItsOutputLimit) {
  EXPECT_EQ(Orvane::kMaxInflateRatio, 1032u);
  EXPECT_EQ(Orvane::maxInflatedSize(10), 10320u);
  // Multiplying this size by 1032 would overflow size_t, so the result must saturate at the
  // maximum instead of wrapping to a small limit.
  EXPECT_EQ(Orvane::maxInflatedSize(std::numeric_limits<std::size_t>::max() / 1000),
            std::numeric_limits<std::size_t>::max());

  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3} << 20}) {
    const Bytes zeros(size, '\0');
    Bytes packed;
    Orvane::compressBytes(zeros.data(), zeros.size(), packed);
    // The ratio bound must cover even zeros; otherwise a limit derived from the packed size would
    // refuse a valid stream.
    ASSERT_LE(size, Orvane::maxInflatedSize(packed.size()));
    Bytes out;
    Orvane::decompressBytes(packed.data(), packed.size(), out, size);  // exactly at the limit
    EXPECT_EQ(out, zeros) << "size " << size;
    // With size 0 the limit size - 1 would wrap to the largest size_t and nothing would be cut.
    if (size == 0) continue;
    // Drops the storage left by the successful call, so the capacity checked below comes from the
    // failing one.
    out.clear();
    out.shrink_to_fit();
    try {
      Orvane::decompressBytes(packed.data(), packed.size(), out, size - 1);
      ADD_FAILURE() << "size " << size << ": no error";
    } catch (const boost::iostreams::zlib_error& e) {
      EXPECT_STREQ(e.what(), "zlib error");
      // The error code tells a reached limit from corrupt data, since the message text is the same
      // for both.
      EXPECT_EQ(e.error(), Z_BUF_ERROR);
    }
    EXPECT_LE(out.capacity(), size - 1) << "size " << size;
    // A stream cut short still fails as corrupt when its output fits.
    EXPECT_THROW(Orvane::decompressBytes(packed.data(), packed.size() - 1, out, size),
                 boost::iostreams::zlib_error);
  }
}

TEST(Base64, EncodesAsRfc4648) {
  // One to three input bytes give four characters, padded with two, one or no "=". The last case
  // passes a length because its first byte is zero, where a plain literal would end.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"},
               {std::string("\x00\x10\x83", 3), "ABCD"}};
  for (const auto& c : cases) {
    Bytes out{'x'};
    Orvane::base64Encode(c.in.data(), c.in.size(), out);
    EXPECT_EQ(textOf(out), c.out) << c.in;
    Bytes back;
    Orvane::base64Decode(out.data(), out.size(), back);
    EXPECT_EQ(textOf(back), c.in);
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  auto rng = Orvane::test::seededEngine(3);
  for (std::size_t size = 0; size < 300; ++size) {
    Bytes input(size);
    for (auto& b : input) b = static_cast<char>(rng());
    Bytes text, back;
    Orvane::base64Encode(input.data(), input.size(), text);
    // Integer division rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    Orvane::base64Decode(text.data(), text.size(), back);
    ASSERT_EQ(back, input) << "size " << size;
  }
}

TEST(Base64, DecodeEdgeCases) {
  // In "Zm8===" two "=" are dropped as padding and the third decodes as zero bits, so a zero byte
  // follows "fo". "====" likewise leaves two characters and so one zero byte.
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"Zm8=", "fo"},
      {"Zm8", "fo"},                            // padding is optional
      {"Zg", "f"},
      {"Z=9v", std::string("d\x0f\x6f", 3)},   // "=" inside decodes as zero bits
      {"Zm8===", std::string("fo\0", 3)},       // only two "=" are padding
      {"====", std::string("\0", 1)},
      {"", ""},
  };
  for (const auto& c : cases) {
    Bytes out{'x'};
    Orvane::base64Decode(c.text.data(), c.text.size(), out);
    EXPECT_EQ(textOf(out), c.bytes) << c.text;
  }
}

TEST(Base64, DecodeRejectsCharactersOutsideTheAlphabet) {
  // Whole bytes decoded before the error stay in the output. In "Zm-v" the first two characters
  // carry 12 bits, so "f" is kept and the other four bits are lost.
  const struct {
    std::string text;
    std::string decodedBefore;
  } cases[] = {{"Zm9v\nYmFy", "foo"},
               {"Zm9v YmFy", "foo"},
               {"Zm9v\xc3\xa9", "foo"},
               {"Zm-v", "f"},
               {"Zm9vY", "foo"},  // a lone last character cannot make a byte
               {"A", ""}};
  for (const auto& c : cases) {
    Bytes out;
    try {
      Orvane::base64Decode(c.text.data(), c.text.size(), out);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::exception& e) {
      // A lone last character is reported with the same text as a character outside the alphabet.
      EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
      EXPECT_EQ(textOf(out), c.decodedBefore) << c.text;
    }
  }
}

}  // namespace
