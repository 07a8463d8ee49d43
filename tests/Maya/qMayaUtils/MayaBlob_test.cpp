// Stored blobs: both forms round-trip; chunking of the ASCII form; damaged,
// truncated and oversized records fail and keep what was stored.
#include "Maya/qMayaUtils/MayaBlob.h"

#include <sstream>

#include <gtest/gtest.h>
#include <maya/MArgList.h>

#include "Core/Compression.h"
#include "fixtures/Random.h"

namespace {

using qMaya::Bytes;

// Payloads go through the binary and the quoted base64 form and back, then bad records and a tight
// inflation limit must be refused. The binary reader is given the record's length beside the
// stream, while the ASCII reader takes one argument holding the joined text and moves an index
// past it. Targets start with marker bytes, which shows whether a read replaced or kept them.
// Payloads are seeded by their size, so each run sees the same bytes.
Bytes sample(std::size_t n) {
  auto rng = Orvane::test::seededEngine(n);
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng() % 7);  // compressible, not trivial
  return b;
}

// The joined base64 text of an ASCII record, as the scene reader hands it over.
std::string joined(const std::string& record) {
  std::string out;
  bool inside = false;
  for (char c : record) {
    // Base64 has no quote character, so toggling on quotes is enough: ("AB" + "CD") gives ABCD.
    if (c == '"') inside = !inside;
    else if (inside) out += c;
  }
  return out;
}

TEST(MayaBlob, BothFormsRoundTrip) {
  // The largest payload still takes tens of thousands of characters once compressed, since seven
  // equally likely values need about 2.8 bits each, so its text spans many chunks.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100} * 1024}) {
    SCOPED_TRACE(n);
    const Bytes payload = sample(n);
    std::stringstream binary;
    ASSERT_TRUE(qMaya::writeBlobBinary(binary, payload));
    // The stale 9 makes the empty payload a real check: a reader that left the target alone would
    // fail it.
    Bytes back{9};
    const std::uint64_t length = binary.str().size();
    ASSERT_TRUE(qMaya::readBlobBinary(binary, length, back));
    EXPECT_EQ(back, payload);

    std::ostringstream ascii;
    ASSERT_TRUE(qMaya::writeBlobASCII(ascii, payload));
    MArgList args;
    args.addArg(MString(joined(ascii.str()).c_str()));
    unsigned int index = 0;
    Bytes fromText{9};
    ASSERT_TRUE(qMaya::readBlobASCII(args, index, fromText));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(fromText, payload);
  }
}

TEST(MayaBlob, AsciiChunksOfTwoThousand) {
  // 1,500 bytes give 2,000 base64 characters; 1,503 give 2,004.
  std::ostringstream one, two;
  ASSERT_TRUE(qMaya::writeQuotedBase64(one, std::vector<char>(1500, 'x')));
  // The 2 is the opening parenthesis and quote, the 3 the closing quote, parenthesis and space.
  EXPECT_EQ(one.str().size(), 2u + 2000u + 3u);
  // A text of exactly 2,000 characters must not start a second, empty chunk.
  EXPECT_EQ(one.str().find("\"\n\t\t+ \""), std::string::npos);
  ASSERT_TRUE(qMaya::writeQuotedBase64(two, std::vector<char>(1503, 'x')));
  const std::string t = two.str();
  EXPECT_EQ(t.substr(0, 2), "(\"");
  EXPECT_EQ(t.substr(2 + 2000, 7), "\"\n\t\t+ \"");
  // The separator takes 7 characters and the last 4 of the 2,004 follow it, 2,016 in total.
  EXPECT_EQ(t.size(), 2u + 2000u + 7u + 4u + 3u);
  EXPECT_EQ(t.substr(t.size() - 3), "\") ");
  std::ostringstream empty;
  ASSERT_TRUE(qMaya::writeQuotedBase64(empty, {}));
  EXPECT_EQ(empty.str(), "(\"\") ");
}

TEST(MayaBlob, BadRecordsFailAndKeepTheBytes) {
  const Bytes kept{1, 2, 3};
  std::stringstream good;
  ASSERT_TRUE(qMaya::writeBlobBinary(good, sample(64)));
  const std::string record = good.str();
  // The length passed to the reader is independent of the bytes: the second case hands over the
  // whole record but claims one byte less.
  struct Case {
    std::string name, bytes;
    std::uint64_t length;
  } cases[] = {
      {"length 7", record.substr(0, 7), 7},
      {"stored length beyond the record", record, record.size() - 1},
      {"truncated stream", record.substr(0, record.size() - 3), record.size() - 3},
      {"damaged stream", record.substr(0, 10) + std::string(record.size() - 10, '\x55'), record.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stringstream in(c.bytes);
    Bytes b = kept;
    EXPECT_FALSE(qMaya::readBlobBinary(in, c.length, b));
    EXPECT_EQ(b, kept);
    if (c.length == 7) {
      // tellg gives -1 on a failed stream, so 0 also shows that no read was tried and failed.
      EXPECT_EQ(in.tellg(), 0);  // nothing read
    }
  }
  for (const char* text : {"not*base64", "QUJD"}) {  // bad alphabet; valid base64 but no zlib stream
    MArgList args;
    args.addArg(MString(text));
    unsigned int index = 0;
    Bytes b = kept;
    EXPECT_FALSE(qMaya::readBlobASCII(args, index, b)) << text;
    // The index moves on even when decoding fails.
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(b, kept);
  }
  MArgList none;
  unsigned int index = 0;
  Bytes b = kept;
  EXPECT_FALSE(qMaya::readBlobASCII(none, index, b));
  EXPECT_EQ(index, 1u);  // advanced even though the argument is missing
}

TEST(MayaBlob, InflationIsBounded) {
  std::vector<char> packed, out;
  // A mebibyte of zeros packs close to deflate's best ratio, about 1032 to 1, so the limit derived
  // from the packed size must still admit it.
  const std::vector<char> zeros(1 << 20, 0);
  Orvane::compressBytes(zeros.data(), zeros.size(), packed);
  EXPECT_LE(zeros.size(), qMaya::inflationLimit(packed.size()));
  EXPECT_TRUE(qMaya::inflateBounded(packed.data(), packed.size(), out, qMaya::inflationLimit(packed.size())));
  EXPECT_EQ(out.size(), zeros.size());
  EXPECT_FALSE(qMaya::inflateBounded(packed.data(), packed.size(), out, 64 * 1024));
  // The vector held the full mebibyte from the call before; a refused inflation empties it,
  // whereas the blob readers keep their target.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(qMaya::inflationLimit(1000), 1032u * 1000u + 64u);
}

}  // namespace
