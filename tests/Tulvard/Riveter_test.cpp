// Oracles: the stored bytes of a small bind written out by hand; a bind
// read back saves to the same bytes; every cut or corruption of a blob is
// refused and leaves the bind that was there.
#include "Tulvard/Riveter.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/TetMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using qRivetToBone::Riveter;
using Bytes = std::vector<unsigned char>;

// The expected bytes are written as unsigned char because 0xFF in a braced list of char is a
// narrowing error where char is signed.
std::vector<char> chars(const Bytes& b) { return std::vector<char>(b.begin(), b.end()); }

/// Vertex count 3, one point (1, 0, 0, 0), (0, 1, 2), (0, 0, 0), 0 and one
/// stabilisation direction (0, 0, 1), with the given CV indices.
Riveter smallRecord(std::vector<int> cvIndices) {
  // anchorWeights and triangle keep their defaults, and kOnePointTail spells those out as zeros,
  // so a changed default would break the byte comparison.
  Orvane::TriWrappedPoint p;
  p.wrapWeights = Eigen::Vector4f(1, 0, 0, 0);
  p.triVertices = Eigen::Vector3i(0, 1, 2);
  Riveter r;
  r.cvIndices = std::move(cvIndices);
  r.wrap = Orvane::StabilizedTriMeshWrap(Orvane::TriMeshWrap({p}, 3), {Eigen::Vector3d(0, 0, 1)});
  return r;
}

// The 70 bytes stored after the CV indices for the point and direction of smallRecord. Both must
// change together, and the corruption cases below patch these bytes by offset.
const Bytes kOnePointTail = {0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x01, 0x04, 0x01, 0x01, 0x04, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0x00,
                             0x00, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
                             0x00, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0xF0, 0x3F};

// Puts five fixed bytes before the index bytes and the tail after them. The caller encodes the
// index count too, so the tail starts at 5 plus the size of indices.
Bytes withHead(const Bytes& indices) {
  Bytes b{0x7F, 0x01, 0x11, 0x00, 0x00};
  b.insert(b.end(), indices.begin(), indices.end());
  b.insert(b.end(), kOnePointTail.begin(), kOnePointTail.end());
  return b;
}

// Compares what saveBindData writes, so two binds are equal when their stored bytes are, with no
// tolerance on the floating-point values.
bool sameRecord(const Riveter& a, const Riveter& b) {
  std::vector<char> x, y;
  qRivetToBone::saveBindData(a, x);
  qRivetToBone::saveBindData(b, y);
  return x == y;
}

/// A bind of three points to a box, as the command makes it.
Riveter boxBind() {
  const auto box = Orvane::test::boxMesh(Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1, 1, 1));
  return qRivetToBone::createRiveter(box.view(), {{0.2, 0.3, 1.5}, {-1.4, 0.1, 0.0}, {0.5, -0.5, -0.9}}, {4, 0, 9},
                                     "qRivetToBone1");
}

TEST(RivetBindData, SavesTheStoredLayoutByteForByte) {
  // The old contents must be replaced: appending would leave five x characters in front.
  std::vector<char> blob(5, 'x');
  qRivetToBone::saveBindData(smallRecord({5, -3}), blob);
  // Saving accepts the negative index -3; it is loading that refuses one, as a later test shows.
  EXPECT_EQ(blob, chars(withHead({0x01, 0x02, 0x00, 0x01, 0x05, 0xFF, 0xFD})));
  // 5 head bytes, 7 index bytes and 70 tail bytes.
  EXPECT_EQ(blob.size(), 82u);

  qRivetToBone::saveBindData(Riveter(), blob);
  Bytes empty{0x7F, 0x01, 0x11};
  empty.resize(20, 0x00);
  EXPECT_EQ(blob, chars(empty));
  // Starts with a point and an index, so the empty result proves that loading replaces the earlier
  // record.
  Riveter loaded = smallRecord({1});
  qRivetToBone::loadBindData(blob, loaded);
  EXPECT_TRUE(loaded.cvIndices.empty());
  EXPECT_EQ(loaded.wrap.size(), 0u);
}

TEST(RivetBindData, ABindReadsBackToTheSameRecord) {
  const Riveter bind = boxBind();
  std::vector<char> blob;
  qRivetToBone::saveBindData(bind, blob);
  Riveter loaded;
  qRivetToBone::loadBindData(blob, loaded);
  // The indices are deliberately unsorted: each belongs to the bound point at the same position,
  // so their order must survive.
  EXPECT_EQ(loaded.cvIndices, (std::vector<int>{4, 0, 9}));
  // This is the vertex count of the box, not the number of bound points.
  EXPECT_EQ(loaded.wrap.numTriVerts(), 8);
  ASSERT_EQ(loaded.wrap.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded.wrap.points()[i].wrapWeights, bind.wrap.points()[i].wrapWeights);
    EXPECT_EQ(loaded.wrap.points()[i].triVertices, bind.wrap.points()[i].triVertices);
    EXPECT_EQ(loaded.wrap.points()[i].anchorWeights, bind.wrap.points()[i].anchorWeights);
    EXPECT_EQ(loaded.wrap.points()[i].triangle, bind.wrap.points()[i].triangle);
    EXPECT_EQ(loaded.wrap.safeNormals()[i], bind.wrap.safeNormals()[i]);
  }
  // Also covers any stored data that the loop above does not compare field by field.
  EXPECT_TRUE(sameRecord(loaded, bind));
}

TEST(RivetBindData, EveryCutOfABlobIsRefusedAndKeepsTheBindThatWasThere) {
  std::vector<char> blob;
  qRivetToBone::saveBindData(smallRecord({5}), blob);
  const Riveter before = boxBind();
  // Runs from an empty blob to one that lacks just its last byte; the complete blob is loaded
  // after the loop to show that the cut caused the refusals.
  for (std::size_t cut = 0; cut < blob.size(); ++cut) {
    // A fresh copy for each cut keeps one failed load from affecting the next check.
    Riveter target = before;
    const std::vector<char> part(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(qRivetToBone::loadBindData(part, target), std::runtime_error) << cut;
    EXPECT_TRUE(sameRecord(target, before)) << cut;
  }
  Riveter whole;
  qRivetToBone::loadBindData(blob, whole);
  EXPECT_EQ(whole.cvIndices, std::vector<int>{5});
}

TEST(RivetBindData, RecordsThatDoNotHoldTogetherAreRefused) {
  // One damaged blob, a label for the trace and the text that its refusal must report.
  struct Case {
    const char* what;
    Bytes blob;
    std::string message;
  };
  Bytes wrongShape = withHead({0x01, 0x01, 0x00, 0x01, 0x05});
  // The offset adds 5 head bytes, 5 bytes for a single CV index and 16 bytes into kOnePointTail,
  // which is byte 26 of the blob.
  wrongShape[5 + 5 + 16] = 0x03;  // the 4-float vector stored as 3 rows
  Bytes farCorner = withHead({0x01, 0x01, 0x00, 0x01, 0x05});
  farCorner[5 + 5 + 37] = 0x03;  // triangle corner 2 -> 3, not below 3 vertices
  Bytes noDirections = withHead({0x01, 0x01, 0x00, 0x01, 0x05});
  // The last 22 bytes hold the direction list. Four zero bytes put an empty list in their place,
  // so the blob still parses and the mismatch in counts is what gets refused.
  noDirections.resize(noDirections.size() - 22);
  noDirections.insert(noDirections.end(), {0x00, 0x00, 0x00, 0x00});
  // The count is eight bytes, low byte first, giving 2^63 - 1 indices with data for one. The
  // expected message is a stream error, so loading must run out of input before it tries to
  // allocate for the whole count.
  Bytes hugeCount = withHead({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 0x05});
  const Case cases[] = {
      {"negative CV index", withHead({0x01, 0x01, 0x00, 0xFF, 0xFD}), "Stored bind data is invalid: CV index 0 is -3"},
      {"more CVs than points", withHead({0x01, 0x02, 0x00, 0x01, 0x05, 0x01, 0x06}),
       "Stored bind data is invalid: 2 CV indices for 1 wrapped points"},
      {"4-float vector of another shape", wrongShape, "Stored bind data cannot be read: array size too short"},
      {"corner outside the bone", farCorner,
       "Stored bind data is invalid: point 0 is wrapped to vertex 3 of a bone of 3 vertices"},
      {"directions missing", noDirections, "Stored bind data is invalid: 0 stabilisation directions for 1 wrapped points"},
      {"count beyond the bytes", hugeCount, "Stored bind data cannot be read: input stream error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Riveter target = boxBind();
    Orvane::test::expectCheckFailure([&] { qRivetToBone::loadBindData(chars(c.blob), target); }, c.message);
    // Binding the same inputs again must give the same bytes, so a new box bind can serve as the
    // reference.
    EXPECT_TRUE(sameRecord(target, boxBind()));
  }
}

TEST(RivetBind, RefusesABoneWithoutTrianglesAndABindWithoutPoints) {
  // The bone has vertices, and the point and CV index passed with it are plausible, so the lack of
  // triangles is the one reason to refuse.
  const std::vector<Eigen::Vector3d> corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Orvane::TriMeshView noTriangles(3, corners.data()->data(), 0, nullptr);
  Orvane::test::expectCheckFailure(
      [&] { qRivetToBone::createRiveter(noTriangles, {{0, 0, 1}}, {0}, "qRivetToBone1"); },
      "Cannot create bind to zero triangles - qRivetToBone1");
  const auto tri = Orvane::test::openTriangle();
  Orvane::test::expectCheckFailure([&] { qRivetToBone::createRiveter(tri.view(), {}, {}, "qRivetToBone1"); },
                                   "Will not create bind with zero points to bind - qRivetToBone1");
}

TEST(RivetSegments, EnvelopeBlendsTowardsTheWrappedPointAndCountsAreChecked) {
  auto box = Orvane::test::boxMesh(Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1, 1, 1));
  const std::vector<Eigen::Vector3d> bound{{0.2, 0.3, 1.5}, {-1.4, 0.1, 0.0}};
  // The highest CV index is 5, so the input curve needs at least 6 vertices.
  Riveter bind = qRivetToBone::createRiveter(box.view(), bound, {2, 5}, "qRivetToBone1");
  std::vector<Eigen::Vector3d> curve(6, Eigen::Vector3d(3, 3, 3));
  // The box moved rigidly: the bound points follow exactly.
  for (auto& p : box.positions) p += Eigen::Vector3d(0, 0, 2);
  const auto bone = Orvane::pointsView(box.positions);
  std::vector<Eigen::Vector3d> segments;
  qRivetToBone::evaluateSegments(bind, bone, curve, 1.0, segments, "qRivetToBone1");
  // Each bound point yields two entries: its attachment on the box surface, then the wrapped point
  // itself.
  ASSERT_EQ(segments.size(), 4u);
  // The point (0.2, 0.3, 1.5) attaches to the top face at z = 1, which the move carries to z = 3;
  // the point itself goes from 1.5 to 3.5.
  EXPECT_LT((segments[0] - Eigen::Vector3d(0.2, 0.3, 3.0)).norm(), 1e-6);
  EXPECT_LT((segments[1] - Eigen::Vector3d(0.2, 0.3, 3.5)).norm(), 1e-6);
  // The point at x = -1.4 attaches to the side face at x = -1, and z goes from 0 to 2.
  EXPECT_LT((segments[2] - Eigen::Vector3d(-1.0, 0.1, 2.0)).norm(), 1e-6);
  EXPECT_LT((segments[3] - Eigen::Vector3d(-1.4, 0.1, 2.0)).norm(), 1e-6);
  const std::vector<Eigen::Vector3d> full = segments;
  Orvane::test::withThreads(Orvane::test::kFewThreads, [&] {
    qRivetToBone::evaluateSegments(bind, bone, curve, 1.0, segments, "qRivetToBone1");
  });
  // Exact equality, since the thread count must not change a single bit of the result.
  EXPECT_EQ(segments, full);
  qRivetToBone::evaluateSegments(bind, bone, curve, 0.5, segments, "qRivetToBone1");
  // The first bound point drives CV 2, so half an envelope lands midway between (0.2, 0.3, 3.5)
  // and (3, 3, 3), at (1.6, 1.65, 3.25).
  EXPECT_LT((segments[1] - 0.5 * (Eigen::Vector3d(0.2, 0.3, 3.5) + curve[2])).norm(), 1e-6);

  // These values come from envelope 0.5 while the refused calls below use 1.0, so even a partial
  // write before the check would show up in the final comparison.
  const std::vector<Eigen::Vector3d> kept = segments;
  curve.resize(5);
  Orvane::test::expectCheckFailure(
      [&] { qRivetToBone::evaluateSegments(bind, bone, curve, 1.0, segments, "qRivetToBone1"); },
      "qRivetToBone1 input curve has 5 vertices, but the bind was constructed with at least 6");
  // One vertex too many is refused as well: the mesh must match the bind's count exactly, while
  // the curve has just a minimum. The curve goes back to 6 so that the mesh is the sole mismatch.
  box.positions.emplace_back(0, 0, 0);
  curve.resize(6);
  Orvane::test::expectCheckFailure(
      [&] {
        qRivetToBone::evaluateSegments(bind, Orvane::pointsView(box.positions), curve, 1.0, segments, "qRivetToBone1");
      },
      "qRivetToBone1 input mesh has 9 vertices, but the bind was constructed with 8");
  EXPECT_EQ(segments, kept);
}

}  // namespace
