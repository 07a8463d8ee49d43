/*
 * Runs the isosurface remesher on small closed and opened surfaces and checks the mesh it returns,
 * the limit flags and the text it logs. Settings pass through one wrapper, so a test changes just
 * the fields it is about. Where log text matters, a capture has to be alive before the remesh
 * call, and its messages are then filtered by source file or by verbosity. The expected numbers
 * follow from the box around the input, whose side is the largest extent times the expansion ratio
 * unless the isovalue needs more room.
 */
#include "Tavrin/IsoMesh.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/MeshChecks.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::LogCapture;

// A triangle size, band width or sigma of -1 asks for a default. With both limits at -1, neither
// limit flag is raised in the sphere test.
struct Settings {
  double isovalue = 0.0;
  double triangleSize = -1.0;
  int resolution = 24;
  double bandWidth = -1.0;
  double sigma = -1.0;
  double angularBound = 30.0;
  double expansionRatio = 1.5;
  int numInitialSamples = 20;
  int precisionMode = 1;
  int inputIsManifold = 1;
  bool produceManifoldMesh = false;
  int maxIterations = -1;
  double maxTimeSeconds = -1.0;
};

std::unique_ptr<ObjMesh> remesh(const ObjMesh& mesh, const Settings& s, int* iterationLimit = nullptr,
                                int* timeLimit = nullptr) {
  return Orvane::generateIsoMesh(mesh, s.isovalue, s.triangleSize, s.resolution, s.bandWidth, s.sigma, s.angularBound,
                                 s.expansionRatio, s.numInitialSamples, s.precisionMode, s.inputIsManifold,
                                 s.produceManifoldMesh, s.maxIterations, s.maxTimeSeconds, iterationLimit, timeLimit);
}

/// The detail lines of the driver itself, in order.
std::vector<std::string> driverLines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& m : capture.messages()) {
    // Matching on the source file keeps out lines logged by other code during the call, so the
    // fixed indices used by the tests hold.
    if (m.file.find("IsoMesh.cpp") != std::string::npos) lines.push_back(m.message);
  }
  return lines;
}

std::vector<std::string> errorsOf(const LogCapture& capture) {
  std::vector<std::string> errors;
  for (const auto& m : capture.messages()) {
    if (m.verbosity == corelog::Verbosity_ERROR) errors.push_back(m.message);
  }
  return errors;
}

TEST(IsoMesh, InvalidSettingsGiveNoMesh) {
  const ObjMesh sphere = Orvane::test::closedSphere(8, 12);
  struct Case {
    const char* name;
    Settings settings;
    std::string error;
  };
  Settings zeroResolution;
  zeroResolution.resolution = 0;
  Settings narrowBox;
  narrowBox.expansionRatio = 0.99;
  Settings fewSamples;
  fewSamples.numInitialSamples = 3;
  Settings sigmaIsBand;
  // Sigma equal to the band width is already refused, so the pair 0.2 and 0.2 sits right on the
  // boundary.
  sigmaIsBand.sigma = 0.2;
  sigmaIsBand.bandWidth = 0.2;
  for (const Case& c : {Case{"resolution", zeroResolution, "Invalid resolution."},
                        Case{"ratio", narrowBox, "Invalid expansion ratio: 0.99."},
                        Case{"samples", fewSamples, "Invalid numInitialSamples"},
                        Case{"sigma", sigmaIsBand, "Invalid sigma value: 0.2 . Sigma cannot be larger than the band width: 0.2"}}) {
    LogCapture capture;
    EXPECT_EQ(remesh(sphere, c.settings), nullptr) << c.name;
    // Comparing the whole list demands exactly one error per case, not just that the text occurs.
    EXPECT_EQ(errorsOf(capture), std::vector<std::string>{c.error}) << c.name;
  }
}

TEST(IsoMesh, DefaultSizeIsAThirtiethOfTheCube) {
  // Side 1 times ratio 1.5 over 30 is 0.05, and side 2 times ratio 3 over 30 is 0.2; the shifted
  // center plays no part.
  EXPECT_DOUBLE_EQ(Orvane::isoMeshDefaultSize(Orvane::test::closedCube(), 1.5), 0.05);
  EXPECT_DOUBLE_EQ(Orvane::isoMeshDefaultSize(Orvane::test::closedCube(2.0, Vector3d(5, 6, 7)), 3.0), 0.2);
}

TEST(IsoMesh, ASphereIsRemeshedWithTheDetailLinesInOrder) {
  // Radius 1 on a 24^3 grid over a cube of side 3: spacing 0.125, sigma 0.25
  // and band 0.75 by default, radius bound 3 sqrt(3) / 2 * 0.03 * 2.
  const ObjMesh sphere = Orvane::test::closedSphere(16, 24);
  LogCapture capture;
  // Both flags start at -1, so the zeros expected below must have been written by the call.
  int iterationLimit = -1;
  int timeLimit = -1;
  const auto mesh = remesh(sphere, Settings(), &iterationLimit, &timeLimit);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(iterationLimit, 0);
  EXPECT_EQ(timeLimit, 0);
  const Orvane::test::TriangleArrays arrays = Orvane::test::triangleArrays(*mesh);
  EXPECT_TRUE(Orvane::isClosedManifold(arrays.view()));
  EXPECT_TRUE(Orvane::findIsolatedVertices(arrays.view()).empty());
  // The unit ball has volume 4.19; the lower bound leaves room for the coarse facets.
  EXPECT_GT(Orvane::meshVolume(arrays.view()), 3.5);

  std::vector<std::string> lines = driverLines(capture);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "Distance field bounding box: [-1.5 -1.5 -1.5] [1.5 1.5 1.5]");
  EXPECT_EQ(lines[1], "Box sanity check: [-1.5 -1.5 -1.5] [1.5 1.5 1.5]");
  EXPECT_EQ(lines[2], "Expansion ratio: 1.5");
  EXPECT_EQ(lines[3], "Box center: [0 0 0]");
  // The center is about 1 away from the surface, outside the band of 0.75, so the log shows the
  // lowest float instead of a distance.
  EXPECT_EQ(lines[4], "Distance value at center: -3.4028235e+38");
  const std::vector<std::string> rest = {"Resolution: 24",    "Grid spacing: 0.125", "Isovalue: 0",
                                         "Band width: 0.75",  "Sigma: 0.25",         "Angular bound: 30 .",
                                         "Triangle size: 2 ."};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 12), rest);
  // A prefix match leaves the last printed digits free, since they depend on rounding.
  EXPECT_EQ(lines[12].rfind("Radius bound: 0.1558845726811", 0), 0u) << lines[12];
  EXPECT_EQ(lines[13], "Isosurface mesher done. Vertices: " + std::to_string(mesh->getNumVertices()) +
                           " . Triangles: " + std::to_string(mesh->getNumFaces()) + " .");
}

TEST(IsoMesh, TheBoxGrowsToHoldTheIsovalue) {
  // Largest extent 2, ratio 1.5, isovalue 1: the side 3 becomes 2 (2 + 1) = 6.
  const ObjMesh sphere = Orvane::test::closedSphere(8, 12);
  Settings s;
  s.isovalue = 1.0;
  s.resolution = 12;
  // No iterations are allowed, yet a mesh must still come back.
  s.maxIterations = 0;
  LogCapture capture;
  ASSERT_NE(remesh(sphere, s), nullptr);
  const std::vector<std::string> lines = driverLines(capture);
  ASSERT_GE(lines.size(), 2u);
  // The new ratio is the side 6 over the extent 2. This line precedes the box line, which
  // therefore moves to index 1.
  EXPECT_EQ(lines[0], "Bounding box enlarged to accommodate the required isovalue. New expansion ratio: 3");
  EXPECT_EQ(lines[1], "Distance field bounding box: [-3 -3 -3] [3 3 3]");
}

TEST(IsoMesh, TheFieldBuildTakesItsTimeOffTheMesherBudget) {
  const ObjMesh sphere = Orvane::test::closedSphere(16, 24);
  Settings s;
  // The budget is used up before meshing starts, yet the call must return a mesh and report the
  // time limit, not the iteration limit.
  s.maxTimeSeconds = 1e-9;
  int iterationLimit = -1;
  int timeLimit = -1;
  const auto mesh = remesh(sphere, s, &iterationLimit, &timeLimit);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(timeLimit, 1);
  EXPECT_EQ(iterationLimit, 0);
}

TEST(IsoMesh, AnOpenSurfaceGoesThroughThePolygonSoup) {
  ObjMesh open = Orvane::test::closedSphere(16, 24);
  // Removing one face leaves a triangular hole, which the closed result below must no longer have.
  open.groups[0].removeFace(100);
  Settings s;
  s.inputIsManifold = 0;
  s.produceManifoldMesh = true;
  const auto mesh = remesh(open, s);
  ASSERT_NE(mesh, nullptr);
  const Orvane::test::TriangleArrays arrays = Orvane::test::triangleArrays(*mesh);
  EXPECT_TRUE(Orvane::isClosedManifold(arrays.view()));
  EXPECT_GT(Orvane::meshVolume(arrays.view()), 3.5);
}

TEST(IsoMesh, PointsFormatInBracketsAndRefuseOtherTypes) {
  const Orvane::IsoMeshPoint point{Vector3d(0.5, -2, 1e-7)};
  EXPECT_EQ(fmt::format("{}", point), "[0.5 -2 1e-07]");
  EXPECT_EQ(fmt::format("{:s}", point), "[0.5 -2 1e-07]");
  // The runtime wrapper postpones the format check, so the refusal arrives as an exception instead
  // of a failed build.
  EXPECT_THROW(static_cast<void>(fmt::format(fmt::runtime("{:d}"), point)), fmt::format_error);
}

}  // namespace
