// Oracle: a bind record of the rivet deformer, worked out byte by byte (its
// fields and traits copied here as a stand-in), and round trips.
#include "persistence/Blob.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/serialization/base_object.hpp>
#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

#include "fixtures/ArchiveBytes.h"
#include "persistence/EigenSerialization.h"

namespace {

using Orvane::test::hexBytes;
using Orvane::test::parseHexVector;

struct WrappedPoint {
  Eigen::Vector4f weights = Eigen::Vector4f::Zero();
  Eigen::Vector3i triangle = Eigen::Vector3i::Zero();
  Eigen::Vector3f offset = Eigen::Vector3f::Zero();
  int flags = 0;
  bool operator==(const WrappedPoint& o) const {
    return weights == o.weights && triangle == o.triangle && offset == o.offset && flags == o.flags;
  }
  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& weights& triangle& offset& flags;
  }
};

struct Wrap {
  int numVertices = 0;
  std::vector<WrappedPoint> points;
  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& numVertices& points;
  }
};

struct StabilizedWrap : Wrap {
  std::vector<Eigen::Vector3d> stabilization;
  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& boost::serialization::base_object<Wrap>(*this);
    archive& stabilization;
  }
};

struct BindRecord {
  std::vector<int> indices;
  StabilizedWrap wrap;
  bool operator==(const BindRecord& o) const {
    return indices == o.indices && wrap.numVertices == o.wrap.numVertices && wrap.points == o.wrap.points &&
           wrap.stabilization == o.wrap.stabilization;
  }
  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& indices& wrap;
  }
};

BindRecord workedRecord() {
  BindRecord record;
  record.indices = {5, -3};
  record.wrap.numVertices = 3;
  WrappedPoint point;
  point.weights = Eigen::Vector4f(1, 0, 0, 0);
  point.triangle = Eigen::Vector3i(0, 1, 2);
  record.wrap.points.push_back(point);
  record.wrap.stabilization.emplace_back(0, 0, 1);
  return record;
}

const std::string kWorkedBlob =
    "7F 01 11 "
    "00 00 "                                             // record preamble
    "01 02 00 01 05 FF FD "                              // indices
    "00 00 00 00 "                                       // the two wrap preambles
    "01 03 "                                             // vertex count
    "00 00 01 01 00 "                                    // point vector
    "00 00 "                                             // point preamble
    "00 00 01 04 01 01 04 00 00 80 3F 00 00 00 "         // Vector4f
    "00 00 01 03 01 01 00 01 01 01 02 "                  // Vector3i
    "00 00 01 03 01 01 00 00 00 "                        // Vector3f
    "00 "                                                // flags
    "00 00 01 01 00 "                                    // stabilisation vector
    "00 00 01 03 01 01 00 00 08 00 00 00 00 00 00 F0 3F";  // Vector3d

std::string loadFailure(const std::vector<char>& blob) {
  BindRecord record;
  try {
    Orvane::loadBlob(blob, record);
  } catch (const boost::archive::archive_exception& e) {
    return e.what();
  }
  return "";
}

TEST(Blob, WorkedBindRecordBytesBothWays) {
  std::vector<char> blob;
  Orvane::saveBlob(workedRecord(), blob);
  EXPECT_EQ(blob.size(), 82u);
  EXPECT_EQ(hexBytes(blob), hexBytes(parseHexVector(kWorkedBlob)));
  BindRecord loaded;
  Orvane::loadBlob(blob, loaded);
  EXPECT_TRUE(loaded == workedRecord());
  std::vector<char> again;
  Orvane::saveBlob(loaded, again);
  EXPECT_EQ(again, blob);
  // A second point adds only its fields, no preambles.
  BindRecord two = workedRecord();
  two.wrap.points.push_back(two.wrap.points[0]);
  Orvane::saveBlob(two, again);
  EXPECT_EQ(again.size(), 82u + 29u);
}

TEST(Blob, EmptyRecordIsTwentyBytes) {
  std::vector<char> blob;
  Orvane::saveBlob(BindRecord(), blob);
  std::string expected = "7F 01 11";
  for (int i = 0; i < 17; ++i) expected += " 00";
  EXPECT_EQ(hexBytes(blob), expected);
  BindRecord loaded = workedRecord();
  Orvane::loadBlob(blob, loaded);
  EXPECT_TRUE(loaded == BindRecord());
}

TEST(Blob, SavingReplacesAndLoadingIgnoresTrailingBytes) {
  std::vector<char> blob(500, 'x');
  Orvane::saveBlob(workedRecord(), blob);
  EXPECT_EQ(blob.size(), 82u);
  blob.insert(blob.end(), {'\x7F', '\x01', '\x11', '\x05'});
  BindRecord loaded;
  Orvane::loadBlob(blob, loaded);
  EXPECT_TRUE(loaded == workedRecord());
}

TEST(Blob, EveryCutFailsAsAStreamError) {
  const std::vector<char> whole = parseHexVector(kWorkedBlob);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(loadFailure(std::vector<char>(whole.begin(), whole.begin() + static_cast<long>(size))),
              "input stream error")
        << "cut after " << size << " bytes";
  }
}

TEST(Blob, StoredCountsBoundedByTheBlob) {
  // The stabilisation vector's count set to 2^62: refused as the stream
  // error it is, before any room is made for it (which would fail with a
  // length error), through the blob's own stream.
  std::vector<char> blob = parseHexVector(kWorkedBlob);
  const std::size_t countAt = blob.size() - 17 - 3;
  ASSERT_EQ(hexBytes(std::vector<char>(blob.begin() + static_cast<long>(countAt), blob.begin() + static_cast<long>(countAt) + 2)), "01 01");
  const std::vector<char> huge = parseHexVector("08 00 00 00 00 00 00 00 40");
  blob.erase(blob.begin() + static_cast<long>(countAt), blob.begin() + static_cast<long>(countAt) + 2);
  blob.insert(blob.begin() + static_cast<long>(countAt), huge.begin(), huge.end());
  EXPECT_EQ(loadFailure(blob), "input stream error");
}

TEST(Blob, CorruptBytesFailCleanly) {
  // Size bytes of every sign and width, and other bytes, at every position:
  // a clean load or an archive error, never a read or write out of bounds
  // (the sanitizer build watches).
  const std::vector<char> whole = parseHexVector(kWorkedBlob);
  int failures = 0;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (int value : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x11, 0x54, 0x7F, 0x80, 0xF8, 0xFB, 0xFE, 0xFF}) {
      std::vector<char> blob = whole;
      blob[at] = static_cast<char>(value);
      BindRecord record;
      try {
        Orvane::loadBlob(blob, record);
      } catch (const boost::archive::archive_exception&) {
        ++failures;
      }
    }
  }
  EXPECT_GT(failures, 0);
}

TEST(Blob, StoredEigenShapeMustMatch) {
  // The Vector3d of the worked blob declared with 4 rows (and one more
  // coefficient), then with 2 columns.
  std::vector<char> blob = parseHexVector(kWorkedBlob);
  const std::size_t rowsAt = blob.size() - 14;
  ASSERT_EQ(blob[rowsAt], 3);
  blob[rowsAt] = 4;
  blob.push_back(0);
  EXPECT_EQ(loadFailure(blob), "array size too short");
  blob = parseHexVector(kWorkedBlob);
  blob[rowsAt + 2] = 2;
  EXPECT_EQ(loadFailure(blob), "array size too short");
}

struct FailsHalfway {
  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    const int value = 7;
    archive& value;
    throw std::runtime_error("stop");
  }
};

TEST(Blob, FailedSaveLeavesTheBlobEmpty) {
  std::vector<char> blob;
  Orvane::saveBlob(workedRecord(), blob);
  EXPECT_THROW(Orvane::saveBlob(FailsHalfway(), blob), std::runtime_error);
  EXPECT_TRUE(blob.empty());
}

}  // namespace
