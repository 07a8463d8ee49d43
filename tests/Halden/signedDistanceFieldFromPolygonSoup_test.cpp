#include "Halden/signedDistanceFieldFromPolygonSoup.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::LogCapture;

bool logged(const LogCapture& capture, const std::string& text) {
  const auto texts = capture.texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

Vector3d positionOf(const DistanceFieldNarrowBand& field, GridPointHashMap::Key key) {
  return field.gridPosition(GridPointHashMap::unpackI(key), GridPointHashMap::unpackJ(key),
                            GridPointHashMap::unpackK(key));
}

/// The field's value at p, evaluated without moving p.
float valueAt(const DistanceFieldNarrowBand& field, Vector3d p) { return field.valueAt(p); }

TEST(SignedDistanceFieldFromPolygonSoup, SigmaNotBelowTheOffsetIsRefusedBeforeAnyDistance) {
  LogCapture capture;
  const ObjMesh sphere = Orvane::test::closedSphere(8, 12);
  const SignedDistanceFieldFromPolygonSoup soup(sphere);
  EXPECT_EQ(soup.compute(16, 16, 16, 0.2, 0.2, true), nullptr);
  EXPECT_TRUE(logged(capture, "Error: sigma is not smaller than the offset."));
  for (const std::string& text : capture.texts()) EXPECT_EQ(text.find("Computing the unsigned"), std::string::npos);
}

TEST(SignedDistanceFieldFromPolygonSoup, AClosedSurfaceShiftedBackGetsItsSignedDistance) {
  // The offset surface inside the sphere is enclosed by the outer one and
  // dropped; the distance to the outer one less sigma is |p| - 1.
  const ObjMesh sphere = Orvane::test::closedSphere(24, 32);
  const SignedDistanceFieldFromPolygonSoup soup(sphere);
  const auto field = soup.compute(32, 32, 32, 0.4, 0.15, true);
  ASSERT_NE(field, nullptr);
  const double h = field->getGridSpacing()[0];
  int inside = 0;
  for (const auto& [key, value] : field->sortedBand()) {
    const Vector3d p = positionOf(*field, key);
    EXPECT_NEAR(value, p.norm() - 1.0, 0.4 * h) << p.transpose();
    inside += value < 0;
  }
  EXPECT_GT(inside, 500);
  EXPECT_EQ(field->gridValue(16, 16, 16), -FLT_MAX);
}

TEST(SignedDistanceFieldFromPolygonSoup, AnOpenPatchGetsAThinSignedSlab) {
  // Without the shift back the zero level is the offset surface: negative
  // within sigma of the patch, |z| - sigma above and below its middle.
  const ObjMesh patch = Orvane::test::flatGrid(2);
  const double sigma = 0.2;
  const SignedDistanceFieldFromPolygonSoup soup(patch);
  const auto field = soup.compute(32, 32, 32, 0.5, sigma, false);
  ASSERT_NE(field, nullptr);
  const double h = field->getGridSpacing()[0];
  int checked = 0;
  for (const auto& [key, value] : field->sortedBand()) {
    const Vector3d p = positionOf(*field, key);
    if (p[0] < 0.5 || p[0] > 1.5 || p[1] < 0.5 || p[1] > 1.5) continue;
    EXPECT_NEAR(value, std::fabs(p[2]) - sigma, 0.4 * h) << p.transpose();
    ++checked;
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(valueAt(*field, Vector3d(1, 1, 0.5)), 0.0f);
  EXPECT_LT(valueAt(*field, Vector3d(1, 1, 0.01)), 0.0f);
}

TEST(SignedDistanceFieldFromPolygonSoup, EnclosedComponentsGoAndSideBySideOnesStay) {
  // A hollow shell: spheres of radius 1 and 0.5 about the origin give four
  // offset components; all but the outermost lie inside it and go, so the
  // shell's hollow reads inside. Two spheres side by side keep both.
  ObjMesh shell = Orvane::test::closedSphere(16, 24);
  ObjMesh inner = Orvane::test::closedSphere(12, 16, 0.5);
  shell.appendMesh(inner);
  ObjMesh pair = Orvane::test::closedSphere(12, 16, 0.5, Vector3d(-0.8, 0, 0));
  ObjMesh right = Orvane::test::closedSphere(12, 16, 0.5, Vector3d(0.8, 0, 0));
  pair.appendMesh(right);

  LogCapture capture;
  const auto hollow = SignedDistanceFieldFromPolygonSoup(shell).compute(32, 32, 32, 0.3, 0.1, true);
  ASSERT_NE(hollow, nullptr);
  EXPECT_TRUE(logged(capture, "Detected 4 groups in the isoMesh."));
  // 0.1 inside the offset component at radius 0.9, on its outer side: the
  // signed distance to the outermost component (radius 1.1) shifted back.
  EXPECT_NEAR(valueAt(*hollow, Vector3d(0.8, 0, 0)), -0.2, 0.03);
  EXPECT_GT(valueAt(*hollow, Vector3d(0, 1.3, 0)), 0.0f);

  capture.clear();
  const auto twins = SignedDistanceFieldFromPolygonSoup(pair).compute(40, 40, 40, 0.3, 0.1, true);
  ASSERT_NE(twins, nullptr);
  EXPECT_TRUE(logged(capture, "Detected 4 groups in the isoMesh."));
  EXPECT_LT(valueAt(*twins, Vector3d(-0.8, 0, 0)), 0.0f);
  EXPECT_LT(valueAt(*twins, Vector3d(0.8, 0, 0)), 0.0f);
  EXPECT_GT(valueAt(*twins, Vector3d(0, 0, 0)), 0.0f);
  EXPECT_NEAR(valueAt(*twins, Vector3d(-0.8, 0.7, 0)), 0.2, 0.05);
}

TEST(SignedDistanceFieldFromPolygonSoup, APrecomputedUnsignedFieldReplacesTheUnsignedPass) {
  const ObjMesh patch = Orvane::test::flatGrid(2);
  const Vector3d lower(-0.5, -0.5, -1.5);
  const Vector3d upper(2.5, 2.5, 1.5);
  const std::string path =
      (std::filesystem::path(::testing::TempDir()) / "signedDistanceFieldFromPolygonSoup_unsigned.bin").string();
  DistanceFieldNarrowBand precomputed;
  precomputed.setBoundingBox(lower, upper);
  ASSERT_EQ(precomputed.computeUnsignedBand(patch, 24, 24, 24, static_cast<float>(0.5)), 0);
  ASSERT_EQ(precomputed.saveToFile(path), 0);

  const SignedDistanceFieldFromPolygonSoup soup(patch, 1.5, 1, &lower, &upper);
  const auto direct = soup.compute(24, 24, 24, 0.5, 0.2, true);
  LogCapture capture;
  const auto loaded = soup.compute(24, 24, 24, 0.5, 0.2, true, 15, 10, path);
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->sortedBand(), direct->sortedBand());
  for (const std::string& text : capture.texts()) EXPECT_EQ(text.find("Computing the unsigned"), std::string::npos);

  capture.clear();
  EXPECT_EQ(soup.compute(24, 24, 24, 0.5, 0.2, true, 15, 10, path + ".missing"), nullptr);
  EXPECT_TRUE(logged(capture, "Failed to load precomputed unsigned distance field."));
}

}  // namespace
