/*
 * Checks which algorithm a creator picks for a request by comparing its stored band, value for
 * value, with a reference computed directly by the narrow-band or polygon-soup class. Closed and
 * open spheres drive the signed, unsigned and fallback routes, while captured log messages show
 * which route or failure was taken. A failed request must yield a null pointer and an error
 * message, so the tests rule out null before they cast or query a field.
 */
#include "Halden/distanceFieldCreator.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/signedDistanceFieldFromPolygonSoup.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::LogCapture;

const DistanceFieldNarrowBand& band(const std::unique_ptr<DistanceFieldBase>& field) {
  // The reference form of dynamic_cast throws std::bad_cast for another field type, so a wrong
  // class fails the test; the pointer must not be null here.
  return dynamic_cast<const DistanceFieldNarrowBand&>(*field);
}

std::vector<std::string> errorsOf(const LogCapture& capture) {
  std::vector<std::string> errors;
  for (const auto& m : capture.messages()) {
    if (m.verbosity == corelog::Verbosity_ERROR) errors.push_back(m.message);
  }
  return errors;
}

bool logged(const LogCapture& capture, const std::string& text) {
  const auto texts = capture.texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/// A sphere with one triangle missing.
ObjMesh openSphere() {
  ObjMesh mesh = Orvane::test::closedSphere(12, 16);
  // One missing triangle leaves three edges with a single neighbouring face, which is enough to
  // make the signed narrow band refuse the mesh.
  mesh.groups[0].removeFace(40);
  return mesh;
}

TEST(DistanceFieldCreator, AClosedSurfaceGetsItsSignedNarrowBand) {
  const ObjMesh sphere = Orvane::test::closedSphere(12, 16);
  DistanceFieldCreator creator(sphere);
  const auto field = creator.compute(24, 24, 24, 0.3, true, 0, 0.1);
  ASSERT_NE(field, nullptr);
  DistanceFieldNarrowBand reference;
  ASSERT_EQ(reference.computeSignedBand(sphere, 24, 24, 24, 0.3), 0);
  EXPECT_EQ(band(field).sortedBand(), reference.sortedBand());
  EXPECT_EQ(creator.getBoxMin(), reference.getBoxMin());
  EXPECT_EQ(creator.getBoxMax(), reference.getBoxMax());
}

TEST(DistanceFieldCreator, AnUnsignedRequestIgnoresThePolygonSoupMode) {
  const ObjMesh mesh = openSphere();
  // The creator is a temporary destroyed at the end of this statement, so the returned field has
  // to live without it.
  const auto field = DistanceFieldCreator(mesh).compute(16, 16, 16, 0.3, false, 1, 0.1);
  ASSERT_NE(field, nullptr);
  DistanceFieldNarrowBand reference;
  ASSERT_EQ(reference.computeUnsignedBand(mesh, 16, 16, 16, 0.3), 0);
  EXPECT_EQ(band(field).sortedBand(), reference.sortedBand());
  EXPECT_GE(band(field).smallestValue(), 0.0f);
}

TEST(DistanceFieldCreator, AnOpenMeshFailsOrFallsBackToThePolygonSoup) {
  const ObjMesh mesh = openSphere();
  {
    LogCapture capture;
    EXPECT_EQ(DistanceFieldCreator(mesh).compute(16, 16, 16, 0.3, true, 0, 0.1), nullptr);
    const std::vector<std::string> last = {errorsOf(capture).back()};
    EXPECT_EQ(last, std::vector<std::string>{"Error computing signed distance field. Non-manifold geometry. "});
  }
  {
    LogCapture capture;
    // Sigma equals the bandwidth, 0.3 against 0.3, so the fallback starts, logs its switch and
    // then fails; equality is already too large.
    EXPECT_EQ(DistanceFieldCreator(mesh).compute(16, 16, 16, 0.3, true, 2, 0.3), nullptr);
    EXPECT_TRUE(logged(capture, "Non-manifold geometry. Switching to polygon-soup signed distance field computation."));
    EXPECT_EQ(errorsOf(capture).back(), "Error: sigma is not smaller than the bandwidth...");
  }
  {
    // The fallback runs on the box that the narrow band set up, not the defaults.
    LogCapture capture;
    DistanceFieldCreator creator(mesh);
    const auto field = creator.compute(24, 24, 24, 0.3, true, 2, 0.1);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(logged(capture, "Non-manifold geometry. Switching to polygon-soup signed distance field computation."));
    EXPECT_TRUE(creator.getBoxMin().isApprox(Vector3d::Constant(-1.5)));
    EXPECT_EQ(field->getBoxMin(), creator.getBoxMin());
    EXPECT_EQ(field->getBoxMax(), creator.getBoxMax());
    const Vector3d lower = creator.getBoxMin();
    const Vector3d upper = creator.getBoxMax();
    // The reference gets the creator's own box through pointers; any other box would shift the
    // grid points and the exact comparison would fail.
    const auto soup = SignedDistanceFieldFromPolygonSoup(mesh, 1.5, 1, &lower, &upper).compute(24, 24, 24, 0.3, 0.1, true);
    ASSERT_NE(soup, nullptr);
    EXPECT_EQ(band(field).sortedBand(), soup->sortedBand());
    Vector3d centre = Vector3d::Zero();
    EXPECT_LT(field->valueAt(centre), 0.0f);
  }
}

TEST(DistanceFieldCreator, AnInvalidExplicitBoxGivesNoField) {
  const ObjMesh sphere = Orvane::test::closedSphere(8, 12);
  const Vector3d lower(-2, -2, -2);
  // The upper z equals the lower z, -2, so the box has no depth even though x and y span 4.
  const Vector3d flat(2, 2, -2);
  struct Case {
    const char* name;
    bool signedField;
    int mode;
  };
  for (const Case& c : {Case{"unsigned", false, 0}, Case{"signed", true, 0}, Case{"soup", true, 1}}) {
    LogCapture capture;
    DistanceFieldCreator creator(sphere, 1.5, true, &lower, &flat);
    EXPECT_EQ(creator.compute(8, 8, 8, 0.3, c.signedField, c.mode, 0.1), nullptr) << c.name;
    EXPECT_EQ(errorsOf(capture), std::vector<std::string>{"Invalid bounding box."}) << c.name;
  }
}

}  // namespace
