// The band computation of DistanceFieldNarrowBand.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/objMesh.h"
#include "Halden/objMeshOctree.h"
#include "Halden/triangle.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Vector3d;
using Key = GridPointHashMap::Key;
using Orvane::test::LogCapture;

Vector3d positionOf(const DistanceFieldNarrowBand& field, Key key) {
  return field.gridPosition(GridPointHashMap::unpackI(key), GridPointHashMap::unpackJ(key),
                            GridPointHashMap::unpackK(key));
}

/// Brute force: the distance from p to the nearest triangle of the mesh.
double bruteForceDistance(const ObjMesh& mesh, const Vector3d& p) {
  double best = INFINITY;
  for (const auto& group : mesh.groups) {
    for (const auto& face : group.faces) {
      for (int t = 1; t + 1 < face.getNumVertices(); ++t) {
        const auto& v = face.vertices;
        const auto c = closestPointOnTriangle(p, mesh.vertexPositions[v[0].positionIndex],
                                              mesh.vertexPositions[v[t].positionIndex],
                                              mesh.vertexPositions[v[t + 1].positionIndex]);
        best = std::min(best, (c.point - p).norm());
      }
    }
  }
  return best;
}

/// The six face neighbours of a grid point that lie within the grid.
std::vector<Key> neighbours(const DistanceFieldNarrowBand& field, Key key) {
  const int i = GridPointHashMap::unpackI(key);
  const int j = GridPointHashMap::unpackJ(key);
  const int k = GridPointHashMap::unpackK(key);
  std::vector<Key> out;
  const int offsets[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& o : offsets) {
    const int a = i + o[0];
    const int b = j + o[1];
    const int c = k + o[2];
    if (a < 0 || b < 0 || c < 0 || a > field.getResolutionX() || b > field.getResolutionY() ||
        c > field.getResolutionZ()) {
      continue;
    }
    out.push_back(GridPointHashMap::pack(a, b, c));
  }
  return out;
}

std::set<Key> seedKeys(const DistanceFieldNarrowBand& field) {
  std::set<Key> seeds;
  const std::int64_t row = field.getResolutionX() + 1;
  const std::int64_t layer = row * (field.getResolutionY() + 1);
  for (const std::int64_t h : field.getSurfacePoints()) {
    seeds.insert(GridPointHashMap::pack(static_cast<int>(h % row), static_cast<int>((h / row) % (field.getResolutionY() + 1)),
                                        static_cast<int>(h / layer)));
  }
  return seeds;
}

TEST(ComputeFieldNarrowBand, ASphereStoresItsSignedDistanceWithinTheMeshError) {
  // A 48 x 96 latitude-longitude sphere lies within 2e-3 of the unit sphere.
  const ObjMesh sphere = Orvane::test::closedSphere(48, 96);
  const double bandWidth = 0.1;
  DistanceFieldNarrowBand field;
  ASSERT_EQ(field.computeSignedBand(sphere, 64, 64, 64, bandWidth), 0);
  const auto band = field.sortedBand();
  ASSERT_GT(band.size(), 10000u);

  int sampled = 0;
  for (std::size_t n = 0; n < band.size(); ++n) {
    const auto& [key, value] = band[n];
    const Vector3d p = positionOf(field, key);
    EXPECT_NEAR(value, p.norm() - 1.0, 2e-3) << p.transpose();
    if (std::fabs(p.norm() - 1.0) > 2e-3) {
      EXPECT_EQ(value < 0, p.norm() < 1.0) << p.transpose();
    }
    // Brute force on every 100th point: the exact distance to the triangles.
    if (n % 100 == 0) {
      EXPECT_NEAR(std::fabs(value), bruteForceDistance(sphere, p), 1e-6) << p.transpose();
      ++sampled;
    }
  }
  EXPECT_GT(sampled, 100);

  // The band: the seeds, and every neighbour of a stored point nearer than the
  // band width; nothing else.
  const std::set<Key> seeds = seedKeys(field);
  std::set<Key> expected = seeds;
  for (const auto& [key, value] : band) {
    if (std::fabs(value) >= bandWidth) continue;
    for (const Key n : neighbours(field, key)) expected.insert(n);
  }
  std::set<Key> stored;
  for (const auto& entry : band) stored.insert(entry.first);
  EXPECT_EQ(stored, expected);

  // Far points: the centre is inside, the corners outside.
  EXPECT_EQ(field.gridValue(32, 32, 32), -FLT_MAX);
  EXPECT_EQ(field.gridValue(0, 0, 0), FLT_MAX);
  EXPECT_EQ(field.gridValue(64, 64, 64), FLT_MAX);
  EXPECT_TRUE(field.runSanityCheck());
}

TEST(ComputeFieldNarrowBand, TheBandIsTheSameWithOneAndFifteenThreads) {
  // Enough triangles for their records, edges and block lists to be split between threads.
  const ObjMesh sphere = Orvane::test::closedSphere(48, 72, 1.0, Vector3d(0.05, -0.1, 0.02));
  const auto compute = [&] {
    auto field = std::make_unique<DistanceFieldNarrowBand>();
    EXPECT_EQ(field->computeSignedBand(sphere, 40, 36, 44, 0.2), 0);
    return field;
  };
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, compute);
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, compute);
  EXPECT_EQ(few->getSurfacePoints(), many->getSurfacePoints());
  EXPECT_EQ(few->sortedBand(), many->sortedBand());
  EXPECT_GT(few->bandSize(), 5000u);
  for (int k = 0; k <= 44; k += 3) {
    for (int j = 0; j <= 36; ++j) {
      for (int i = 0; i <= 40; ++i) ASSERT_EQ(few->gridValue(i, j, k), many->gridValue(i, j, k));
    }
  }
}

TEST(ComputeFieldNarrowBand, ThinBandsAgreeWithWideOnesWherePresent) {
  // Thin bands are rasterised triangle by triangle, wide ones grown by
  // octree searches: where both store a point they store the same float.
  const ObjMesh sphere = Orvane::test::closedSphere(20, 30, 1.0, Vector3d(0.03, -0.07, 0.11));
  for (const bool signedField : {true, false}) {
    const auto compute = [&](double bandWidth) {
      auto field = std::make_unique<DistanceFieldNarrowBand>();
      field->setBoundingBox(Vector3d::Constant(-1.6), Vector3d::Constant(1.6));
      const int code = signedField ? field->computeSignedBand(sphere, 40, 40, 40, bandWidth)
                                   : field->computeUnsignedBand(sphere, 40, 40, 40, bandWidth);
      EXPECT_EQ(code, 0);
      return field;
    };
    const double h = 3.2 / 40;
    const auto thin = compute(2.0 * h);
    const auto wide = compute(9.0 * h);
    ASSERT_GT(thin->bandSize(), 3000u);
    ASSERT_GT(wide->bandSize(), 2 * thin->bandSize());
    int inside = 0;
    for (const auto& [key, value] : thin->sortedBand()) {
      const int i = GridPointHashMap::unpackI(key);
      const int j = GridPointHashMap::unpackJ(key);
      const int k = GridPointHashMap::unpackK(key);
      ASSERT_EQ(value, wide->gridValue(i, j, k)) << i << " " << j << " " << k;
      inside += value < 0;
    }
    EXPECT_EQ(inside > 1000, signedField);
  }
}

TEST(ComputeFieldNarrowBand, SeedsAreTheCornersOfEveryCellATriangleOverlaps) {
  // Brute force over all cells near each triangle; the triangles span
  // several cells (a cube of two-triangle faces) or lie within one (a fine sphere).
  const std::vector<std::pair<const char*, ObjMesh>> meshes = {
      {"cube", Orvane::test::closedCube(1.3, Vector3d(-0.61, -0.64, -0.66))},
      {"sphere", Orvane::test::closedSphere(24, 36, 0.9)}};
  for (const auto& [name, mesh] : meshes) {
    DistanceFieldNarrowBand field;
    field.setBoundingBox(Vector3d::Constant(-1.0), Vector3d::Constant(1.0));
    ASSERT_EQ(field.computeUnsignedBand(mesh, 13, 11, 12, 0.0), 0) << name;
    std::set<std::int64_t> expected;
    for (const auto& face : mesh.groups[0].faces) {
      const Vector3d& a = mesh.vertexPositions[face.vertices[0].positionIndex];
      const Vector3d& b = mesh.vertexPositions[face.vertices[1].positionIndex];
      const Vector3d& c = mesh.vertexPositions[face.vertices[2].positionIndex];
      for (int i = 0; i < 13; ++i) {
        for (int j = 0; j < 11; ++j) {
          for (int k = 0; k < 12; ++k) {
            const Vector3d lower = field.gridPosition(i, j, k);
            const Vector3d upper = field.gridPosition(i + 1, j + 1, k + 1);
            if (!triangleBoxSeparatingAxisTest(0.5 * (lower + upper), 0.5 * (upper - lower), a, b, c)) continue;
            for (int corner = 0; corner < 8; ++corner) {
              expected.insert(field.linearIndex(i + (corner & 1), j + ((corner >> 1) & 1), k + (corner >> 2)));
            }
          }
        }
      }
    }
    const std::vector<std::int64_t>& seeds = field.getSurfacePoints();
    EXPECT_EQ(std::set<std::int64_t>(seeds.begin(), seeds.end()), expected) << name;
  }
}

TEST(ComputeFieldNarrowBand, ThinBandsHoldTheFirstNearestTriangleOfAPlainScan) {
  // Oracle: every triangle record in order, the first at the smallest squared
  // distance winning and giving the sign, bit for bit. The cube's faces lie
  // on grid planes, so that many points tie at distance zero or between the
  // two triangles of a quad; the sphere's triangles are in ring order, so
  // that a point's nearest triangle comes late in its block's list.
  struct Case {
    const char* name;
    ObjMesh mesh;
    Vector3d boxMin;
    Vector3d boxMax;
    int resolution;
    double bandWidth;
  };
  const Case cases[] = {
      {"grid-aligned cube", Orvane::test::closedCube(), Vector3d::Constant(-0.5), Vector3d::Constant(1.5), 32, 0.15},
      {"sphere", Orvane::test::closedSphere(24, 36, 1.0, Vector3d(0.03, -0.07, 0.11)), Vector3d::Constant(-1.3),
       Vector3d::Constant(1.3), 40, 0.15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjMesh mesh = c.mesh;
    mesh.triangulate();
    DistanceFieldNarrowBand field;
    field.setBoundingBox(c.boxMin, c.boxMax);
    ASSERT_EQ(field.computeSignedBand(mesh, c.resolution, c.resolution, c.resolution, c.bandWidth), 0);
    std::vector<PseudoNormalTriangle> records;
    for (const auto& chunk : ObjMeshOctree<PseudoNormalTriangle>::buildTriangleRecords(mesh)) {
      records.insert(records.end(), chunk.begin(), chunk.end());
    }
    int zeros = 0;
    for (const auto& [key, value] : field.sortedBand()) {
      const Vector3d p = positionOf(field, key);
      double best = INFINITY;
      const PseudoNormalTriangle* winner = nullptr;
      int feature = 0;
      for (const PseudoNormalTriangle& record : records) {
        int f;
        const double d2 = record.squaredDistanceToPoint(p, f);
        if (d2 < best) {
          best = d2;
          winner = &record;
          feature = f;
        }
      }
      ASSERT_NE(winner, nullptr);
      float expected = static_cast<float>(std::sqrt(best));
      if ((p - winner->featurePoints[feature]).dot(winner->pseudoNormals[feature]) < 0.0) expected = -expected;
      ASSERT_EQ(value, expected) << p.transpose();
      zeros += best == 0.0;
    }
    EXPECT_GT(field.bandSize(), 5000u);
    if (std::string(c.name) == "grid-aligned cube") {
      EXPECT_GT(zeros, 500);
    }
  }
}

TEST(ComputeFieldNarrowBand, AQuadCubeGetsItsExactBoxDistance) {
  // Oracle: the signed distance of the axis-aligned box [0, 1]^3, exact for
  // planar faces; the seeds come from one triangle of each quad only.
  const ObjMesh cube = Orvane::test::closedCube();
  DistanceFieldNarrowBand field;
  ASSERT_EQ(field.computeSignedBand(cube, 24, 24, 24, 0.2), 0);
  for (const auto& [key, value] : field.sortedBand()) {
    const Vector3d p = positionOf(field, key);
    const Vector3d outside = (p - Vector3d::Constant(0.5)).cwiseAbs() - Vector3d::Constant(0.5);
    const double exact =
        outside.cwiseMax(0.0).norm() + std::min(outside.maxCoeff(), 0.0);
    EXPECT_NEAR(value, exact, 1e-6) << p.transpose();
  }
  EXPECT_EQ(field.gridValue(12, 12, 12), -FLT_MAX);
}

TEST(ComputeFieldNarrowBand, BandWidthZeroStoresExactlyTheSeeds) {
  const ObjMesh sphere = Orvane::test::closedSphere(8, 12);
  DistanceFieldNarrowBand field;
  ASSERT_EQ(field.computeUnsignedBand(sphere, 20, 20, 20, 0.0), 0);
  std::set<Key> stored;
  for (const auto& [key, value] : field.sortedBand()) {
    stored.insert(key);
    EXPECT_GE(value, 0.0f);
  }
  EXPECT_EQ(stored, seedKeys(field));
  EXPECT_GT(stored.size(), 100u);
}

TEST(ComputeFieldNarrowBand, TheInteriorRecomputationKeepsWhatItDoesNotReach) {
  // After an unsigned band, the interior front recomputes the seeds and the
  // inside signed; the outside points beyond the seeds keep their unsigned
  // values, which equal the signed ones there.
  const ObjMesh sphere = Orvane::test::closedSphere(16, 24);
  DistanceFieldNarrowBand field;
  ASSERT_EQ(field.computeUnsignedBand(sphere, 32, 32, 32, 0.2), 0);
  const auto unsignedBand = field.sortedBand();
  ASSERT_EQ(field.recomputeInteriorBand(sphere, 32, 32, 32, 0.2), 0);
  DistanceFieldNarrowBand reference;
  ASSERT_EQ(reference.computeSignedBand(sphere, 32, 32, 32, 0.2), 0);

  const auto band = field.sortedBand();
  ASSERT_EQ(band.size(), unsignedBand.size());
  int inside = 0;
  for (std::size_t n = 0; n < band.size(); ++n) {
    EXPECT_EQ(band[n].first, unsignedBand[n].first);
    const Key key = band[n].first;
    EXPECT_EQ(band[n].second, reference.gridValue(GridPointHashMap::unpackI(key), GridPointHashMap::unpackJ(key),
                                                 GridPointHashMap::unpackK(key)));
    inside += band[n].second < 0;
  }
  EXPECT_GT(inside, 100);
}

TEST(ComputeFieldNarrowBand, SurfacesWithoutAWellDefinedInsideAreRefusedBySign) {
  ObjMesh open = Orvane::test::closedTetrahedron();
  open.groups[0].removeFace(3);  // (1, 2, 3): its three edges become the boundary
  ObjMesh flipped = Orvane::test::closedTetrahedron();
  flipped.groups[0].faces[1].reverseVertices();
  ObjMesh fin = Orvane::test::closedTetrahedron();  // a fourth face on edge (0, 1)
  fin.vertexPositions.emplace_back(0.5, -1.0, 0.0);
  ObjMesh::Face extra;
  for (int v : {0, 4, 1}) extra.addVertex(ObjMesh::Vertex(v));
  fin.addFaceToGroup(extra, 0);

  struct Case {
    const char* name;
    const ObjMesh* mesh;
    int code;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"boundary", &open, 1,
       {"Error: mesh has boundary. Signed distance field is ill-defined.", "  Num boundary edges: 3"}},
      {"flipped face", &flipped, 2, {"Error: triangles in the input mesh are not oriented consistently."}},
      {"non-manifold edge", &fin, -1, {}},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    DistanceFieldNarrowBand field;
    EXPECT_EQ(field.computeSignedBand(*c.mesh, 8, 8, 8, 0.2), c.code) << c.name;
    std::vector<std::string> errors;
    for (const auto& m : capture.messages()) {
      if (m.verbosity == corelog::Verbosity_ERROR) errors.push_back(m.message);
    }
    if (c.code == 1) {
      // The third line names one of the removed face's edges.
      ASSERT_EQ(errors.size(), 3u);
      const std::set<std::string> edges = {"[1 0 0] [0 1 0]", "[0 1 0] [0 0 1]", "[0 0 1] [1 0 0]",
                                           "[0 1 0] [1 0 0]", "[0 0 1] [0 1 0]", "[1 0 0] [0 0 1]"};
      EXPECT_EQ(edges.count(errors[2].substr(std::string("  A boundary edge: ").size())), 1u) << errors[2];
      EXPECT_EQ(errors[2].rfind("  A boundary edge: ", 0), 0u);
      errors.pop_back();
    }
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(field.bandSize(), 0u) << c.name;
    EXPECT_EQ(field.getResolutionX(), 8);
    // The unsigned band has no notion of inside and accepts every one of them.
    DistanceFieldNarrowBand unsignedField;
    EXPECT_EQ(unsignedField.computeUnsignedBand(*c.mesh, 8, 8, 8, 0.2), 0) << c.name;
    EXPECT_GT(unsignedField.bandSize(), 0u);
  }
}

TEST(ComputeFieldNarrowBand, AFrontThatFindsNoTriangleReportsFailure) {
  // A collinear triangle has no distance (NaN): no triangle ever comes below
  // the guaranteed radius.
  LogCapture capture;
  const ObjMesh needle = Orvane::test::polygonMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  DistanceFieldNarrowBand field;
  EXPECT_EQ(field.computeUnsignedBand(needle, 8, 8, 8, 0.5), 3);
  const auto texts = capture.texts();
  const auto error = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Internal error: did not find any triangle within the guaranteed radius:", 0) == 0;
  });
  EXPECT_NE(error, texts.end());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "\nUnsigned distance field successfully computed..."), 0);
}

TEST(DistanceFieldBase, AutomaticBoxHasCubicCellsAndIsEnlargedAboutItsCentre) {
  // A 4 x 1 x 0 flat rectangle.
  const ObjMesh flat = Orvane::test::polygonMesh({{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  struct Case {
    bool cubic;
    int resolution[3];
    Vector3d halfSides;
  };
  const std::vector<Case> cases = {
      // cell 0.5 from x: extents 4, 2, 1; halves 2, 1, 0.5 times 1.5
      {false, {8, 4, 2}, Vector3d(3.0, 1.5, 0.75)},
      {true, {8, 4, 2}, Vector3d(3.0, 3.0, 3.0)},
      // cell 1 from x: extents 4, 2, 2
      {false, {4, 2, 2}, Vector3d(3.0, 1.5, 1.5)},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    DistanceFieldNarrowBand field;
    field.setCubicBox(c.cubic);
    field.setAutomaticBoundingBox(flat, c.resolution[0], c.resolution[1], c.resolution[2]);
    const Vector3d center(2.0, 0.5, 0.0);
    EXPECT_TRUE(field.getBoxMin().isApprox(center - c.halfSides)) << field.getBoxMin().transpose();
    EXPECT_TRUE(field.getBoxMax().isApprox(center + c.halfSides)) << field.getBoxMax().transpose();
    EXPECT_TRUE(field.getBoxComputed());
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"Tight bounding box:[0 0 0]  [4 1 0]"});
  }
}

}  // namespace
