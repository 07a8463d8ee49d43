/*
 * Exercises a sparse distance field that stores values near a surface and answers plus or minus
 * FLT_MAX elsewhere. Fields are usually built as file bytes, written to a scratch file and loaded,
 * so the query, statistics and saving tests depend on loading as well. Expected answers come from
 * functions sampled at the grid points, finite differences or hand-written lists. A resolution of
 * n means n cells and n + 1 points along an axis, and scan order runs through x first, then y,
 * then z. A load that fails must leave the previous contents untouched, which is checked by
 * comparing snapshots.
 */
#include "Halden/distanceFieldNarrowBand.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/objMesh.h"
#include "fixtures/DistanceFields.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Random.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::fieldFileBytes;
using Orvane::test::FieldRecord;
using Orvane::test::LogCapture;
using Orvane::test::readBytes;
using Orvane::test::writeBytes;

/// A file of this test's own: ctest runs the tests as parallel processes.
std::string scratchPath(const std::string& name) {
  // GoogleTest returns null here when no test is running, so this may be called only from inside a
  // test or its fixture. Reusing a name within one test overwrites the earlier file.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return (std::filesystem::path(::testing::TempDir()) /
          (std::string("distanceFieldNarrowBand_") + test->test_suite_name() + "_" + test->name() + "_" + name))
      .string();
}

/// A field loaded from the given file bytes; the load must succeed.
void loadBytes(DistanceFieldNarrowBand& field, const std::string& bytes, const std::string& name) {
  const std::string path = scratchPath(name);
  writeBytes(path, bytes);
  // A fatal assertion needs a void function, hence the field as an out-parameter, and it leaves
  // just this helper: the calling test goes on with the failure recorded.
  ASSERT_EQ(field.loadFromFile(path), 0);
}

/// Every grid value of the field, in linear-index order.
std::vector<float> allGridValues(const DistanceFieldBase& field) {
  // The loop bounds are inclusive to reach the last point on each axis; a 4 x 1 x 1 grid gives 5 *
  // 2 * 2 = 20 values.
  std::vector<float> values;
  for (int k = 0; k <= field.getResolutionZ(); ++k) {
    for (int j = 0; j <= field.getResolutionY(); ++j) {
      for (int i = 0; i <= field.getResolutionX(); ++i) values.push_back(field.gridValue(i, j, k));
    }
  }
  return values;
}

// The 2 x 3 x 4 field over (-1, 0, 0.5)-(1, 3, 4.5) holding 0.5 at (1, 2, 3).
const Vector3d smallMin(-1.0, 0.0, 0.5);
const Vector3d smallMax(1.0, 3.0, 4.5);
// Each cell has size 1 here. The file takes 80 bytes: three resolutions (12), six box coordinates
// as doubles (48), the record count (4) and one record of three indices and a float (16).
std::string smallFieldBytes() { return fieldFileBytes(2, 3, 4, smallMin, smallMax, {{1, 2, 3, 0.5}}); }

// ---------------------------------------------------------------------------
// Grid queries

class LinearField : public ::testing::Test {
protected:
  // A 4 x 3 x 5 grid over a box with unequal spacings holding f(x) = x.
  void SetUp() override {
    // The box members are initialised before SetUp runs, so they are ready for use although
    // declared further down. Every grid point gets a record, which leaves no far corner to disturb
    // the interpolation.
    loadBytes(field, fieldFileBytes(4, 3, 5, lower, upper,
                                    Orvane::test::sampledRecords(4, 3, 5, lower, upper,
                                                                 [](const Vector3d& p) { return p[0]; })),
              "linear");
  }
  const Vector3d lower{-1.0, 2.0, 0.0};
  const Vector3d upper{1.0, 3.5, 5.0};
  DistanceFieldNarrowBand field;
};

TEST_F(LinearField, InterpolatesALinearFieldExactlyAndDifferentiatesIt) {
  auto rng = Orvane::test::seededEngine(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 200; ++n) {
    Vector3d p = lower + (upper - lower).cwiseProduct(Vector3d(unit(rng), unit(rng), unit(rng)));
    const Vector3d before = p;
    EXPECT_NEAR(field.valueAt(p), p[0], 4 * FLT_EPSILON) << p.transpose();
    EXPECT_EQ(p, before);
    const Vector3d gradient = field.gradientAt(p);
    // Multiplying the offset by the inverse spacing gives the position in cells. Points less than
    // one cell from a lower face are skipped because the gradient is zero there.
    if ((p - lower).cwiseProduct(field.getInvGridSpacing()).minCoeff() >= 1.0) {
      EXPECT_NEAR(gradient[0], 1.0, 1e-5);
      EXPECT_NEAR(gradient[1], 0.0, 1e-5);
      EXPECT_NEAR(gradient[2], 0.0, 1e-5);
    }
  }
}

TEST_F(LinearField, APointOnTheUpperCornerIsOutsideUnlessClamped) {
  LogCapture capture;
  // In cells this is (2/0.5, 0.75/0.5, 2.5/1) = (4, 1.5, 2.5). Cells along x run from 0 to 3, so
  // index 4 is outside even though the point lies on the box.
  Vector3d p(upper[0], 2.75, 2.5);
  EXPECT_EQ(field.valueAt(p), FLT_MAX);
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_EQ(capture.messages()[0].verbosity, corelog::Verbosity_WARNING);
  EXPECT_EQ(capture.texts()[0],
            "Warning: querying the distance field outside of the bounding box: (i,j,k)=(4,1,2), (x, y, "
            "z)=(1.000000,2.750000,2.500000), resolution=(4,3,5)");

  capture.clear();
  EXPECT_EQ(field.valueAt(p, true), 1.0f);  // cell 3 at fraction 1
  EXPECT_EQ(p, Vector3d(upper[0], 2.75, 2.5));
  // x is pulled down to 1 and y up to 2, and the clamped point is written back to the caller's
  // variable; the value is then f = x = 1.
  Vector3d beyond(7.0, -4.0, 2.5);
  EXPECT_EQ(field.valueAt(beyond, true), 1.0f);
  EXPECT_EQ(beyond, Vector3d(upper[0], lower[1], 2.5));
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(LinearField, APointLessThanOneCellBelowTheBoxIsExtrapolatedWithoutWarning) {
  LogCapture capture;
  Vector3d p(lower[0] - 0.2, 2.5, 1.0);  // hx = 0.5
  // The position is -0.4 cells, which has to count as cell 0 with fraction -0.4: 1.4 * -1 + (-0.4)
  // * -0.5 = -1.2. Rounding down to cell -1 would make it an outside query.
  EXPECT_NEAR(field.valueAt(p), lower[0] - 0.2, 4 * FLT_EPSILON);
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(LinearField, TheGradientIsZeroInTheFirstCellLayer) {
  // Each point lies in the first layer along exactly one axis, at 0.2 cells in x, 0.2 in y and 0.5
  // in z, so one low index is enough to zero the whole gradient while the value stays correct.
  for (const Vector3d& p : {Vector3d(-0.9, 2.9, 2.5), Vector3d(0.1, 2.1, 2.5), Vector3d(0.1, 2.9, 0.5)}) {
    Vector3d q = p;
    EXPECT_NEAR(field.valueAt(q), p[0], 4 * FLT_EPSILON);
    EXPECT_EQ(field.gradientAt(p), Vector3d::Zero()) << p.transpose();
  }
}

TEST(DistanceFieldNarrowBand, GradientMatchesFiniteDifferencesOfTheInterpolant) {
  // Oracle: central differences of valueAt inside one cell, where the
  // interpolant is a smooth trilinear function.
  const Vector3d lower(0, 0, 0);
  const Vector3d upper(3, 3, 3);
  DistanceFieldNarrowBand field;
  loadBytes(field,
            fieldFileBytes(3, 3, 3, lower, upper,
                           Orvane::test::sampledRecords(3, 3, 3, lower, upper,
                                                        [](const Vector3d& p) {
                                                          return std::sin(p[0]) * std::cos(2 * p[1]) + p[2] * p[2];
                                                        })),
            "smooth");
  auto rng = Orvane::test::seededEngine(2);
  // Points stay within 1.1 to 1.9, so adding or subtracting 0.05 never leaves cell (1, 1, 1). That
  // cell also avoids the first layer, where the gradient is zero.
  std::uniform_real_distribution<double> inner(1.1, 1.9);
  const double h = 0.05;  // the interpolant is linear along each axis within the cell
  for (int n = 0; n < 20; ++n) {
    const Vector3d p(inner(rng), inner(rng), inner(rng));
    const Vector3d gradient = field.gradientAt(p);
    for (int axis = 0; axis < 3; ++axis) {
      Vector3d plus = p;
      Vector3d minus = p;
      plus[axis] += h;
      minus[axis] -= h;
      const double difference = (double{field.valueAt(plus)} - field.valueAt(minus)) / (2 * h);
      EXPECT_NEAR(gradient[axis], difference, 1e-4) << "axis " << axis;
    }
  }
}

TEST(DistanceFieldNarrowBand, ACellWithAFarCornerAnswersThatCorner) {
  // Records everywhere but (2, 1, 1) and (0, 2, 2); (2, 1, 1) follows a
  // negative value in scan order, (0, 2, 2) a positive one.
  const Vector3d lower(0, 0, 0);
  const Vector3d upper(2, 2, 2);
  std::vector<FieldRecord> records;
  for (const auto& r : Orvane::test::sampledRecords(2, 2, 2, lower, upper, [](const Vector3d& p) { return p[0] - 1.5; })) {
    if (!((r.i == 2 && r.j == 1 && r.k == 1) || (r.i == 0 && r.j == 2 && r.k == 2))) records.push_back(r);
  }
  // Make the point before (2, 1, 1) in scan order negative.
  for (auto& r : records) {
    if (r.i == 1 && r.j == 1 && r.k == 1) r.value = -0.25;
  }
  DistanceFieldNarrowBand field;
  loadBytes(field, fieldFileBytes(2, 2, 2, lower, upper, records), "farcorner");
  EXPECT_EQ(field.gridValue(2, 1, 1), -FLT_MAX);
  // The previous point in scan order is (2, 1, 2), at the end of the row before, and its value is
  // 2 - 1.5 = 0.5, so the gap reads as outside.
  EXPECT_EQ(field.gridValue(0, 2, 2), FLT_MAX);
  Vector3d p(1.5, 1.5, 1.5);  // cell (1, 1, 1): (2, 1, 1) is its first far corner
  // The far value has to come back unblended. At the cell centre each corner weighs 1/8, and
  // mixing would turn -FLT_MAX into about -4.3e37, which a comparison with the far value would
  // miss.
  EXPECT_EQ(field.valueAt(p), -FLT_MAX);
  EXPECT_EQ(field.gradientAt(p), Vector3d::Constant(-FLT_MAX));
}

// ---------------------------------------------------------------------------
// Statistics, classification, offset, sanity check

TEST(DistanceFieldNarrowBand, AnEmptyBandHasNeutralStatistics) {
  LogCapture capture;
  DistanceFieldNarrowBand field;
  EXPECT_EQ(field.largestValue(), -FLT_MAX);
  EXPECT_EQ(field.smallestValue(), FLT_MAX);
  EXPECT_EQ(field.largestAbsValue(), 0.0f);
  EXPECT_EQ(field.largestFiniteAbsValue(), 0.0f);
  EXPECT_EQ(field.largestAbsValueBelow(1.0f), 0.0f);
  float largest = 0;
  float smallest = 0;
  field.valueRange(&largest, &smallest);
  EXPECT_EQ(largest, -FLT_MAX);
  EXPECT_EQ(smallest, FLT_MAX);
  EXPECT_TRUE(field.runSanityCheck());
  EXPECT_EQ(capture.texts().back(), "Success: sanity check passed.");
}

TEST(DistanceFieldNarrowBand, FarPointsTakeTheSignOfTheLastStoredValueInScanOrder) {
  // Row j = k = 0 of a 4 x 1 x 1 grid: far, -0.5, far, 0, far; row j = 1
  // starts after the 0 and reads outside; layer k = 1 turns inside after -1.
  DistanceFieldNarrowBand field;
  loadBytes(field,
            fieldFileBytes(4, 1, 1, Vector3d::Zero(), Vector3d(4, 1, 1),
                           {{1, 0, 0, -0.5}, {3, 0, 0, 0.0}, {1, 1, 0, 2.5}, {2, 0, 1, -1.0}}),
            "scan");
  // After -0.5 the next gap is inside, but the stored 0 counts as outside and turns the following
  // points positive. The sign carries over row and layer ends: the 2.5 in the last row of layer 0
  // keeps layer 1 positive until the -1.
  const float F = FLT_MAX;
  const std::vector<float> expected = {F, -0.5f, -F, 0.0f, F, F, 2.5f, F, F, F,  // k = 0
                                       F, F, -1.0f, -F, -F, -F, -F, -F, -F, -F};
  EXPECT_EQ(allGridValues(field), expected);
  EXPECT_EQ(field.getPointStatus(2, 0, 0), DistanceFieldNarrowBand::FAR_INSIDE);
  EXPECT_EQ(field.getPointStatus(3, 0, 0), DistanceFieldNarrowBand::STORED);
  EXPECT_EQ(field.getPointStatus(0, 0, 0), DistanceFieldNarrowBand::FAR_OUTSIDE);

  // Only stored values move: -0.5, 0, 2.5 and -1 become -0.25, 0.25, 2.75 and -0.75. Far points
  // must stay at exactly plus or minus FLT_MAX, or they would no longer be recognised.
  field.addOffset(0.25);
  std::vector<float> shifted = expected;
  for (float& v : shifted) {
    if (std::fabs(v) != F) v += 0.25f;
  }
  EXPECT_EQ(allGridValues(field), shifted);
  EXPECT_EQ(field.largestValue(), 2.75f);
  EXPECT_EQ(field.smallestValue(), -0.75f);
  EXPECT_EQ(field.largestAbsValueBelow(2.0f), 0.75f);
}

TEST(DistanceFieldNarrowBand, SanityCheckListsTheThreeLargestRelativeErrors) {
  // Values 0, 3, 9 along x with spacing 1: four pairs change too much,
  // relative errors 2, 2, 5, 5; a pair two layers away changes by less
  // than 1e-6 beyond its distance and passes.
  LogCapture capture;
  DistanceFieldNarrowBand field;
  // The relative error is (change - distance) / distance: from 0 to 3 it is (3 - 1) / 1 = 2 and
  // from 3 to 9 it is (6 - 1) / 1 = 5. Both directions of a pair are counted, hence four errors
  // from two pairs.
  loadBytes(field,
            fieldFileBytes(3, 1, 3, Vector3d::Zero(), Vector3d(3, 1, 3),
                           {{0, 0, 0, 0.0}, {1, 0, 0, 3.0}, {2, 0, 0, 9.0}, {0, 0, 3, 0.0}, {1, 0, 3, 1.0000005}}),
            "sanity");
  capture.clear();
  EXPECT_FALSE(field.runSanityCheck());
  std::vector<std::string> errors;
  for (const auto& m : capture.messages()) {
    if (m.verbosity == corelog::Verbosity_ERROR) errors.push_back(m.message);
  }
  // One summary line and three details are expected. Of the two errors that tie at 2, the one that
  // comes first in scan order, [0,0,0] to [1,0,0], is kept.
  const std::vector<std::string> expected = {
      "Encountered 4 possible errors. Largest top 3 errors (or all errors if fewer):",
      "Distance field change too large. [1,0,0] to [2,0,0] Dist 1: 3 Dist 2: 9 Reported change in distance "
      "field: 6 Grid distance: 1 Relative error: 5",
      "Distance field change too large. [2,0,0] to [1,0,0] Dist 1: 9 Dist 2: 3 Reported change in distance "
      "field: 6 Grid distance: 1 Relative error: 5",
      "Distance field change too large. [0,0,0] to [1,0,0] Dist 1: 0 Dist 2: 3 Reported change in distance "
      "field: 3 Grid distance: 1 Relative error: 2"};
  EXPECT_EQ(errors, expected);
}

// ---------------------------------------------------------------------------
// Files

TEST(DistanceFieldNarrowBand, SavesTheBinaryFileAndTheTextListing) {
  DistanceFieldNarrowBand field;
  loadBytes(field, smallFieldBytes(), "small");
  EXPECT_EQ(field.getResolutionX(), 2);
  EXPECT_EQ(field.getResolutionY(), 3);
  EXPECT_EQ(field.getResolutionZ(), 4);
  EXPECT_EQ(field.getBoxMin(), smallMin);
  EXPECT_EQ(field.getBoxMax(), smallMax);
  EXPECT_EQ(field.gridValue(1, 2, 3), 0.5f);

  const std::string binary = scratchPath("small-out.bin");
  ASSERT_EQ(field.saveToFile(binary), 0);
  const std::string bytes = readBytes(binary);
  EXPECT_EQ(bytes.size(), 80u);
  EXPECT_EQ(bytes, smallFieldBytes());

  const std::string text = scratchPath("small-out.txt");
  ASSERT_EQ(field.saveAsText(text), 0);
  EXPECT_EQ(readBytes(text), "2\n3\n4\n1 2 3 0.5\n");
}

TEST(DistanceFieldNarrowBand, ADoublePrecisionRequestWritesFloats) {
  LogCapture capture;
  DistanceFieldNarrowBand field;
  loadBytes(field, smallFieldBytes(), "double-request");
  const std::string path = scratchPath("double-request-out.bin");
  // The request falls back to float and still counts as success, so a caller learns of the lost
  // precision only from the log.
  ASSERT_EQ(field.saveToFile(path, true), 0);
  EXPECT_EQ(readBytes(path), smallFieldBytes());
  ASSERT_FALSE(capture.texts().empty());
  EXPECT_EQ(capture.texts()[0], "Error: double precision output is not supported. Using float instead.");
  EXPECT_EQ(capture.messages()[0].verbosity, corelog::Verbosity_ERROR);
}

TEST(DistanceFieldNarrowBand, ReadsDoubleRecords) {
  DistanceFieldNarrowBand field;
  loadBytes(field, fieldFileBytes(2, 3, 4, smallMin, smallMax, {{1, 2, 3, 0.1}, {0, 0, 0, -2.0}}, true), "doubles");
  EXPECT_EQ(field.gridValue(1, 2, 3), 0.1f);
  EXPECT_EQ(field.gridValue(0, 0, 0), -2.0f);
  EXPECT_EQ(field.bandSize(), 2u);
}

TEST(DistanceFieldNarrowBand, AComputedFieldSurvivesSaveAndLoad) {
  const ObjMesh sphere = Orvane::test::closedSphere(12, 16);
  DistanceFieldNarrowBand computed;
  ASSERT_EQ(computed.computeSignedBand(sphere, 16, 16, 16, 0.3), 0);
  const std::string path = scratchPath("sphere.bin");
  ASSERT_EQ(computed.saveToFile(path), 0);

  DistanceFieldNarrowBand loaded;
  ASSERT_EQ(loaded.loadFromFile(path), 0);
  EXPECT_EQ(loaded.getResolutionX(), 16);
  EXPECT_EQ(loaded.getResolutionZ(), 16);
  EXPECT_EQ(loaded.getBoxMin(), computed.getBoxMin());
  EXPECT_EQ(loaded.getBoxMax(), computed.getBoxMax());
  EXPECT_EQ(loaded.getGridSpacing(), computed.getGridSpacing());
  EXPECT_EQ(loaded.sortedBand(), computed.sortedBand());
  // The file holds records only for stored points, so the far signs have to be worked out again
  // after loading and must agree with those of the computed field.
  EXPECT_EQ(allGridValues(loaded), allGridValues(computed));
  EXPECT_LT(loaded.gridValue(8, 8, 8), -1e30f);  // the centre is far inside
}

/// Resolution, box, stored values and statuses of a field.
struct FieldState {
  int resolution[3];
  Vector3d lower;
  Vector3d upper;
  std::vector<std::pair<GridPointHashMap::Key, float>> band;
  std::vector<float> grid;
  bool operator==(const FieldState& o) const {
    return std::equal(resolution, resolution + 3, o.resolution) && lower == o.lower && upper == o.upper &&
           band == o.band && grid == o.grid;
  }
};
FieldState stateOf(const DistanceFieldNarrowBand& field) {
  return {{field.getResolutionX(), field.getResolutionY(), field.getResolutionZ()},
          field.getBoxMin(),
          field.getBoxMax(),
          field.sortedBand(),
          allGridValues(field)};
}

TEST(DistanceFieldNarrowBand, AFileCutAtAnyByteIsRefusedAndChangesNothing) {
  LogCapture capture;
  for (const bool doubles : {false, true}) {
    const std::string whole =
        fieldFileBytes(2, 3, 4, smallMin, smallMax, {{1, 2, 3, 0.5}, {0, 0, 0, -1.0}, {2, 3, 4, 2.0}}, doubles);
    DistanceFieldNarrowBand field;
    // This earlier content differs from the new file in resolution, box and values, so a partial
    // overwrite would show up.
    loadBytes(field, fieldFileBytes(1, 1, 2, Vector3d::Zero(), Vector3d(1, 1, 1), {{0, 0, 1, -0.125}}), "before");
    const FieldState before = stateOf(field);
    const std::string path = scratchPath(doubles ? "cut-double" : "cut-float");
    // In float form the file has 64 + 3 * 16 = 112 bytes, so lengths 0 to 111 are tried. They
    // include 96, where two whole records remain but the count still says three.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      writeBytes(path, whole.substr(0, length));
      EXPECT_EQ(field.loadFromFile(path), 1) << "cut at " << length;
    }
    EXPECT_TRUE(stateOf(field) == before);
    writeBytes(path, whole);
    EXPECT_EQ(field.loadFromFile(path), 0);
  }
}

TEST(DistanceFieldNarrowBand, ACorruptFileIsRefusedAndChangesNothing) {
  const Vector3d lower = smallMin;
  const Vector3d upper = smallMax;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // null: refused silently
  };
  // The string is passed by value, so the caller's bytes stay intact. Offset 0 is the first
  // resolution and offset 60, after 12 + 48 bytes, is the record count.
  const auto withInt = [](std::string bytes, int offset, std::int32_t n) {
    std::memcpy(&bytes[offset], &n, 4);
    return bytes;
  };
  // 2000000 cells pass the limit per axis, but about 8e18 points fail the limit on the total; 1 <<
  // 22 = 4194304 already fails per axis. A count of 1 << 30 means 2^34 bytes of float records,
  // which would wrap to 0 in 32 bits. Ordering comparisons with NaN are false, so a test for upper
  // <= lower alone would let the NaN corner through. Index 3 is one past the last point at
  // resolution 2.
  const std::vector<Case> cases = {
      {"zero resolution", fieldFileBytes(0, 3, 4, lower, upper, {}), "invalid resolution"},
      {"lowest int", withInt(fieldFileBytes(2, 3, 4, lower, upper, {}), 0, INT_MIN), "invalid resolution"},
      {"negative second", fieldFileBytes(2, -3, 4, lower, upper, {}), nullptr},
      {"negative third", fieldFileBytes(2, 3, -4, lower, upper, {}), "invalid resolution"},
      {"huge grid", fieldFileBytes(2000000, 2000000, 2000000, lower, upper, {}), "the grid is too large"},
      {"beyond the key range", fieldFileBytes(1 << 22, 1, 1, lower, upper, {}), "invalid resolution"},
      {"NaN corner", fieldFileBytes(2, 3, 4, Vector3d(nan, 0, 0), upper, {}), "invalid bounding box"},
      {"flat box", fieldFileBytes(2, 3, 4, lower, Vector3d(upper[0], upper[1], lower[2]), {}),
       "invalid bounding box"},
      {"infinite corner", fieldFileBytes(2, 3, 4, lower, Vector3d(inf, 3, 4), {}), "invalid bounding box"},
      {"negative count", withInt(fieldFileBytes(2, 3, 4, lower, upper, {}), 60, -1),
       "the record count does not match the grid or the file size"},
      {"count beyond the file", withInt(fieldFileBytes(2, 3, 4, lower, upper, {{0, 0, 0, 1.0}}), 60, 1 << 30),
       "the record count does not match the grid or the file size"},
      {"index past the grid", fieldFileBytes(2, 3, 4, lower, upper, {{3, 0, 0, 1.0}}),
       "a record lies outside the grid"},
      {"negative index", fieldFileBytes(2, 3, 4, lower, upper, {{0, -1, 0, 1.0}}), "a record lies outside the grid"},
      {"NaN value", fieldFileBytes(2, 3, 4, lower, upper, {{0, 0, 0, nan}}), "a value is not a number"},
      {"infinite value", fieldFileBytes(2, 3, 4, lower, upper, {{0, 0, 0, inf}}), "a value is not a number"},
      {"double beyond float", fieldFileBytes(2, 3, 4, lower, upper, {{0, 0, 0, 1e300}}, true),
       "a value is not a number"},
  };
  LogCapture capture;
  DistanceFieldNarrowBand field;
  loadBytes(field, smallFieldBytes(), "corrupt-before");
  const FieldState before = stateOf(field);
  for (const Case& c : cases) {
    const std::string path = scratchPath("corrupt");
    writeBytes(path, c.bytes);
    capture.clear();
    EXPECT_EQ(field.loadFromFile(path), 1) << c.name;
    if (c.message != nullptr) {
      ASSERT_EQ(capture.texts().size(), 1u) << c.name;
      EXPECT_EQ(capture.texts()[0], "Error: corrupt distance field file " + path + ": " + c.message + ".") << c.name;
    } else {
      EXPECT_TRUE(capture.texts().empty()) << c.name;
    }
  }
  EXPECT_TRUE(stateOf(field) == before);
  EXPECT_EQ(field.loadFromFile(scratchPath("no-such-file.bin")), 1);
}

TEST(DistanceFieldNarrowBand, FailedWritesAreReported) {
  LogCapture capture;
  DistanceFieldNarrowBand field;
  loadBytes(field, smallFieldBytes(), "write-failure");
  const std::string missing = scratchPath("no-such-folder/field.bin");
  capture.clear();
  EXPECT_EQ(field.saveToFile(missing), 1);
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_EQ(capture.texts()[0], "Error: could not write to " + missing + ".");
  EXPECT_EQ(field.saveAsText(missing), 1);
  // A full disk: the writes are buffered, the final flush fails.
  EXPECT_EQ(field.saveToFile("/dev/full"), 1);
  // On Linux this device opens normally and refuses every write for lack of space, so success may
  // be reported only after the stream has been flushed.
  EXPECT_EQ(field.saveAsText("/dev/full"), 1);
}

}  // namespace
