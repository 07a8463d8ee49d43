/*
 * Runs the isosurface mesher on signed distance bands of sphere meshes and checks the triangles it
 * returns. A field is built or fetched, a mesher is constructed on its address, run refines the
 * surface within its angle, size and budget limits, and getOutput then gives the mesh to inspect.
 * The field has to stay alive while a mesher works on it. One test replaces the insertion step
 * through a subclass to reach a path that ordinary input may not take.
 */
#include "Halden/isosurfaceMesher.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/MeshChecks.h"
#include "Halden/distanceFieldNarrowBand.h"
#include "fixtures/PolygonMeshes.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::TriangleArrays;

/// The signed narrow band of a unit sphere, computed once.
const DistanceFieldNarrowBand& sphereField() {
  // The static local runs its lambda on the first call alone, so later callers get the same field,
  // and get it const. EXPECT is used inside because ASSERT returns without a value, which a lambda
  // returning a pointer does not allow.
  static const std::unique_ptr<DistanceFieldNarrowBand> field = [] {
    auto f = std::make_unique<DistanceFieldNarrowBand>();
    const ObjMesh sphere = Orvane::test::closedSphere(24, 32);
    EXPECT_EQ(f->computeSignedBand(sphere, 32, 32, 32, 0.3), 0);
    return f;
  }();
  return *field;
}

// The cross product has twice the triangle's area as its length, so abc / (4 area) becomes abc /
// (2 |cross|). A 3-4-5 triangle gives 60 / (2 · 12) = 2.5. Distinct corners on one line divide by
// zero and give infinity, which fails an upper bound.
double circumradius(const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  const double ab = (b - a).norm();
  const double bc = (c - b).norm();
  const double ca = (a - c).norm();
  return ab * bc * ca / (2.0 * (b - a).cross(c - a).norm());
}

TEST(IsosurfaceMesher, ASphereBecomesAClosedManifoldOfWellShapedSmallTriangles) {
  // Oracle: at the end of an unlimited refinement every restricted triangle
  // meets both bounds; the radius bound holds for the circumradius too (the
  // surface point lies on the triangle's dual edge, at least as far away).
  const double maxRadius = 0.15;
  IsosurfaceMesher mesher(&sphereField());
  // The flags start at -1 so that the zeros expected below prove that run wrote them.
  int iterationLimit = -1;
  int timeLimit = -1;
  mesher.run(0.0, 30.0, maxRadius, 20, 1e-6, 1, -1, -1.0, &iterationLimit, &timeLimit);
  EXPECT_EQ(iterationLimit, 0);
  EXPECT_EQ(timeLimit, 0);
  const TriangleArrays mesh = Orvane::test::triangleArrays(*mesher.getOutput(false));
  ASSERT_GT(mesh.triangles.size(), 200u);
  EXPECT_TRUE(Orvane::isClosedManifold(mesh.view()));
  EXPECT_TRUE(Orvane::findUnorientedEdges(mesh.view()).empty());
  EXPECT_NEAR(Orvane::meshVolume(mesh.view()), 4.0 / 3.0 * M_PI, 0.25);
  // The smallest angle has the largest cosine, so keeping the largest cosine below cos 30° = 0.866
  // bounds all three angles from below.
  const double maxCosine = std::cos(M_PI / 6.0);
  for (const Eigen::Vector3i& t : mesh.triangles) {
    const Vector3d& a = mesh.positions[t[0]];
    const Vector3d& b = mesh.positions[t[1]];
    const Vector3d& c = mesh.positions[t[2]];
    EXPECT_LE(Orvane::triangleAngleCosines(a, b, c).maxCoeff(), maxCosine + 1e-12);
    EXPECT_LE(circumradius(a, b, c), maxRadius * (1 + 1e-12));
  }
  for (const Vector3d& p : mesh.positions) EXPECT_NEAR(p.norm(), 1.0, 0.02);
}

TEST(IsosurfaceMesher, AnAngleBoundAbove30DegreesActsAs30) {
  const auto remesh = [](double angle) {
    IsosurfaceMesher mesher(&sphereField());
    mesher.run(0.0, angle, 0.3, 12, 1e-6, 1);
    return Orvane::test::triangleArrays(*mesher.getOutput(false));
  };
  const TriangleArrays thirty = remesh(30.0);
  const TriangleArrays fortyFive = remesh(45.0);
  // Two empty meshes would compare equal, so the size check keeps the comparison meaningful.
  EXPECT_GT(thirty.triangles.size(), 50u);
  EXPECT_EQ(thirty.positions, fortyFive.positions);
  EXPECT_EQ(thirty.triangles, fortyFive.triangles);
}

TEST(IsosurfaceMesher, ComponentsBelowOnePercentOfTheVerticesAreDropped) {
  ObjMesh twoSpheres = Orvane::test::closedSphere(24, 32);
  // The speck spans z from 1.21 to 1.39, clear of the unit sphere that ends at 1, and has 0.09² =
  // 0.81% of its area. The limit z < 1.1 below therefore tells the two apart.
  ObjMesh speck = Orvane::test::closedSphere(6, 8, 0.09, Vector3d(0, 0, 1.3));
  twoSpheres.appendMesh(speck);
  DistanceFieldNarrowBand field;
  ASSERT_EQ(field.computeSignedBand(twoSpheres, 40, 40, 40, 0.3), 0);
  IsosurfaceMesher mesher(&field);
  mesher.run(0.0, 30.0, 0.3, 12, 1e-6, 1);
  const TriangleArrays mesh = Orvane::test::triangleArrays(*mesher.getOutput(false));
  EXPECT_EQ(mesh.view().connectedComponents().numComponents, 1);
  for (const Vector3d& p : mesh.positions) EXPECT_LT(p[2], 1.1);
}

TEST(IsosurfaceMesher, BudgetsStopTheRefinementAndSetTheirFlags) {
  struct Case {
    const char* name;
    int maxIterations;
    double maxSeconds;
    int iterationLimit;
    int timeLimit;
  };
  // A negative budget means no limit, while 0.0 seconds is a limit that is used up at once, so
  // each case trips its own flag alone.
  for (const Case& c : {Case{"no time", -1, 0.0, 0, 1}, Case{"three steps", 3, -1.0, 1, 0}}) {
    IsosurfaceMesher mesher(&sphereField());
    int iterationLimit = -1;
    int timeLimit = -1;
    mesher.run(0.0, 30.0, 0.05, 20, 1e-6, 1, c.maxIterations, c.maxSeconds, &iterationLimit, &timeLimit);
    EXPECT_EQ(iterationLimit, c.iterationLimit) << c.name;
    EXPECT_EQ(timeLimit, c.timeLimit) << c.name;
    // What was refined so far stays.
    EXPECT_GT(mesher.getOutput(false)->getNumFaces(), 0) << c.name;
  }
}

/// A mesher whose Delaunay insertions are all refused.
class RefusingMesher : public IsosurfaceMesher {
public:
  using IsosurfaceMesher::IsosurfaceMesher;
  int refused = 0;

protected:
  // Counts the call and reports failure without passing the point on to the base class.
  bool insertSurfacePoint(const Vector3d&) override {
    ++refused;
    return false;
  }
};

TEST(IsosurfaceMesher, RefusedInsertionsGiveUpTheirTriangleAndRefinementEnds) {
  // Without a budget, a refused point left at the head of the queue would be
  // tried 2^31 times.
  RefusingMesher mesher(&sphereField());
  int iterationLimit = -1;
  int timeLimit = -1;
  mesher.run(0.0, 30.0, 0.01, 20, 1e-6, 1, -1, -1.0, &iterationLimit, &timeLimit);
  EXPECT_EQ(iterationLimit, 0);
  EXPECT_EQ(timeLimit, 0);
  EXPECT_GT(mesher.refused, 10);
  EXPECT_EQ(mesher.getOutput(false)->getNumFaces(), 0);  // every triangle was too large
}

TEST(IsosurfaceMesher, ManifoldOutputEnclosesAPositiveVolume) {
  IsosurfaceMesher mesher(&sphereField());
  mesher.run(0.0, 30.0, 0.2, 16, 1e-6, 1);
  const TriangleArrays mesh = Orvane::test::triangleArrays(*mesher.getOutput(true));
  EXPECT_TRUE(Orvane::isClosedManifold(mesh.view()));
  EXPECT_TRUE(Orvane::findUnorientedEdges(mesh.view()).empty());
  // A closed, consistently oriented mesh can still be inside out, with a volume near -4.19. The
  // bound 3.5 excludes that and allows for the volume that flat triangles cut off.
  EXPECT_GT(Orvane::meshVolume(mesh.view()), 3.5);
}

}  // namespace
