/*
 * Tests marching cubes from the lookup tables up to whole surfaces. A cell's case index has bit c
 * set when corner c is positive, and face and interior tests then pick a subcase, that is, a list
 * of triangles over edge vertices and sometimes a centre vertex. The table tests check those lists
 * directly, the single-cell tests feed eight samples through a one-cell grid, and the
 * whole-surface tests check topology, orientation, thread independence and NaN handling on dense
 * and narrow-band fields. Triangles face the positive side throughout.
 */
#include "Halden/marchingCubes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "Core/MeshChecks.h"
#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/marchingCubesTables.h"
#include "fixtures/DistanceFields.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::DenseGridField;
using Orvane::test::TriangleArrays;
using Triangle = std::array<int, 3>;
namespace T = MarchingCubesTables;

/// A triangle rotated to start at its smallest entry.
Triangle canonical(Triangle t) {
  // A rotation keeps the cyclic order and with it the orientation: {10, 1, 0} becomes {0, 10, 1},
  // while the flipped triangle {0, 1, 10} stays different. The entries of a triangle are distinct,
  // so the smallest one fixes a single form.
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

// Makes comparisons independent of the order of the triangles and of their starting corners. A
// multiset keeps duplicates, so a triangle listed twice does not match one listed once.
std::multiset<Triangle> triangleSet(const std::vector<Triangle>& list) {
  std::multiset<Triangle> out;
  for (const Triangle& t : list) out.insert(canonical(t));
  return out;
}

std::vector<Triangle> tableTriangles(int caseIndex, int subcase) {
  std::vector<Triangle> out;
  for (const auto& t : T::tables().triangles[caseIndex][subcase].triangles) out.push_back({t[0], t[1], t[2]});
  return out;
}

/// The expected closed, oriented, 2-manifold surface: no boundary, no
/// non-manifold edge or vertex, every edge once in each direction, every
/// vertex used.
void expectClosedOrientedManifold(const TriangleArrays& mesh, const std::string& what) {
  const Orvane::TriMeshView view = mesh.view();
  EXPECT_TRUE(Orvane::isClosedManifold(view)) << what;
  EXPECT_TRUE(Orvane::findUnorientedEdges(view).empty()) << what;
  EXPECT_TRUE(Orvane::findIsolatedVertices(view).empty()) << what;
}

// ---------------------------------------------------------------------------
// Tables

TEST(MarchingCubesTables, ClassesAreTheOrbitsOfTheCubeRotationsAndSignInversion) {
  // The sizes add up to 256, so each case index belongs to exactly one class.
  const int expectedSizes[15] = {2, 16, 24, 24, 8, 48, 48, 16, 6, 8, 6, 12, 24, 2, 12};
  const int expectedFaceTests[15] = {0, 0, 0, 1, 0, 0, 1, 3, 0, 0, 2, 0, 2, 6, 0};
  int sizes[15] = {0};
  for (int c = 0; c < 256; ++c) {
    const int caseClass = T::tables().caseClass[c];
    ++sizes[caseClass];
    // 255 - c flips all eight bits, which inverts the sign of each corner: 20 (corners 2 and 4)
    // pairs with 235 (the other six).
    EXPECT_EQ(T::tables().caseClass[255 - c], caseClass) << c;
    EXPECT_EQ(static_cast<int>(T::tables().faceTests[c].size()), expectedFaceTests[caseClass]) << c;
    const int positives = __builtin_popcount(c);
    // The sign of a face code records which side is the minority: codes are negative when more
    // than four corners are positive. Case 90 has four positive corners and positive codes; case
    // 91 has five and negative ones.
    for (const auto code : T::tables().faceTests[c]) EXPECT_EQ(code < 0, positives > 4) << c;
    // Classes 4 and 10 carry an interior test, and its sign follows the same rule as the face
    // codes: 1 for case 20 with two positive corners, -1 for case 235 with six.
    const int interior = (caseClass == 4 || caseClass == 10) ? (positives <= 4 ? 1 : -1) : 0;
    EXPECT_EQ(T::tables().interiorTest[c], interior) << c;
  }
  for (int k = 0; k < 15; ++k) EXPECT_EQ(sizes[k], expectedSizes[k]) << "class " << k;
  EXPECT_EQ(T::tables().caseClass[20], 4);
  EXPECT_EQ(T::tables().caseClass[90], 13);
  // Comparing whole vectors fixes the order of the face tests as well as the faces.
  EXPECT_EQ(T::tables().faceTests[90], (std::vector<std::int8_t>{2, 3, 4, 1, 5, 6}));
  EXPECT_EQ(T::tables().faceTests[91], (std::vector<std::int8_t>{-3, -2, -6}));
}

TEST(MarchingCubesTables, TriangleCountsAndCentreUseFollowTheSubcases) {
  // Triangles per subcase; a negative count marks a subcase with the centre vertex.
  std::vector<std::vector<int>> counts = {
      {0}, {1}, {2}, {2, 4}, {2, 6}, {3}, {3, 5}, {3, 5, 5, 5, -9, -9, -9, 5}, {2}, {4}, {4, 4, 8, -8, -8}, {4},
      {4, 4, -8, -8}, {}, {4}};
  // Class 13 starts empty in the table above and gets its 46 subcases here. Later conditions
  // override earlier ones, so the order matters: subcase 20 is first set to -10 and then to -12.
  // The result is 4 triangles for 0 and 41, 12 with the centre for 19 to 22, 10 with the centre
  // for the rest of 7 to 34, and 6 elsewhere.
  for (int s = 0; s <= 45; ++s) {
    int count = 6;
    if (s == 0 || s == 41) count = 4;
    if (s >= 7 && s <= 34) count = -10;  // 15 as its twelve siblings
    if (s >= 19 && s <= 22) count = -12;
    counts[13].push_back(count);
  }
  // Cases 0 and 255 have no sign change and so no surface; the loop leaves them out.
  for (int c = 1; c < 255; ++c) {
    const int caseClass = T::tables().caseClass[c];
    // This has to stop the test on failure, because the loop below indexes both lists with the
    // same s.
    ASSERT_EQ(T::tables().triangles[c].size(), counts[caseClass].size()) << c;
    for (std::size_t s = 0; s < counts[caseClass].size(); ++s) {
      const T::TriangleList& list = T::tables().triangles[c][s];
      EXPECT_EQ(list.usesCentre, counts[caseClass][s] < 0) << "case " << c << " subcase " << s;
      EXPECT_EQ(static_cast<int>(list.triangles.size()), std::abs(counts[caseClass][s]))
          << "case " << c << " subcase " << s;
      bool centre = false;
      // Entry 12 is the centre vertex, next after the edges 0 to 11. The flag must agree with the
      // list, in both directions.
      for (const auto& t : list.triangles) centre = centre || std::count(t.begin(), t.end(), 12) > 0;
      EXPECT_EQ(centre, list.usesCentre) << "case " << c << " subcase " << s;
    }
  }
}

TEST(MarchingCubesTables, TellingRows) {
  EXPECT_EQ(tableTriangles(1, 0), (std::vector<Triangle>{{8, 3, 0}}));
  // Case 5 has corners 0 and 2 positive. Subcase 0 cuts each corner off with its own triangle;
  // subcase 1 joins them with four.
  EXPECT_EQ(triangleSet(tableTriangles(5, 0)), triangleSet({{1, 2, 10}, {8, 3, 0}}));
  EXPECT_EQ(triangleSet(tableTriangles(5, 1)), triangleSet({{8, 3, 10}, {10, 1, 0}, {0, 8, 10}, {2, 10, 3}}));
  EXPECT_EQ(triangleSet(tableTriangles(20, 0)), triangleSet({{2, 10, 1}, {8, 4, 7}}));
  // The joined form of case 20 is a tube of six triangles between corners 2 and 4, in place of the
  // two separate caps above.
  EXPECT_EQ(triangleSet(tableTriangles(20, 1)),
            triangleSet({{7, 2, 10}, {7, 10, 4}, {2, 8, 1}, {4, 10, 1}, {4, 1, 8}, {8, 2, 7}}));
}

// ---------------------------------------------------------------------------
// Single cells

/// The isosurface of one cell with the given corner samples.
std::unique_ptr<ObjMesh> cellSurface(const std::array<float, 8>& samples) {
  // One cell has 2 × 2 × 2 grid points. The corner offsets place sample c at corner c, so the
  // signs of the samples spell out the case index directly.
  DenseGridField field(1, 1, 1, Vector3d::Zero(), Vector3d::Ones());
  for (int c = 0; c < 8; ++c) {
    const int* o = T::cornerOffsets[c];
    field.setGridValue(o[0], o[1], o[2], samples[c]);
  }
  return MarchingCubes::compute(field, 0.0);
}

TEST(MarchingCubes, OnePositiveCornerGivesOneTriangleFacingIt) {
  // The crossing on each edge at corner 0 lies at 0.5 / (0.5 + 1) = 1/3. The normal points back to
  // the positive corner at the origin, along -(1, 1, 1).
  const auto mesh = cellSurface({0.5f, -1, -1, -1, -1, -1, -1, -1});
  ASSERT_EQ(mesh->getNumFaces(), 1);
  ASSERT_EQ(mesh->getNumVertices(), 3);
  const Vector3d normal = mesh->computeFaceNormal(mesh->groups[0].faces[0]);
  EXPECT_TRUE(normal.isApprox(-Vector3d::Ones().normalized())) << normal.transpose();
  for (const Vector3d& p : mesh->vertexPositions) EXPECT_NEAR(p.sum(), 1.0 / 3.0, 1e-7);  // each at 1/3 of its edge
}

TEST(MarchingCubes, FaceAndInteriorTestsChooseTheTopology) {
  struct Case {
    const char* name;
    std::array<float, 8> samples;
    int triangles;
  };
  // For the face, the saddle value is (ac - bd) / (a + c - b - d) with positives a, c and
  // negatives b, d. Samples 1, -2 give (1 - 4) / 6 = -0.5, so the positive corners stay apart; 1,
  // -0.5 give 0.75 / 3 = 0.25, so they join. For case 20 the mean of the corners, the trilinear
  // value at the cell centre, is (2 - 60) / 8 = -7.25 when apart and (2 - 0.6) / 8 = 0.175 for the
  // tube.
  const std::vector<Case> cases = {
      // Corners 0 and 2 positive on face 5: its saddle decides.
      {"case 5 apart", {1, -2, 1, -2, -1, -1, -1, -1}, 2},
      {"case 5 joined", {1, -0.5f, 1, -0.5f, -1, -1, -1, -1}, 4},
      // Corners 2 and 4 positive: the interior decides.
      {"case 20 apart", {-10, -10, 1, -10, 1, -10, -10, -10}, 2},
      {"case 20 tube", {-0.1f, -0.1f, 1, -0.1f, 1, -0.1f, -0.1f, -0.1f}, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(cellSurface(c.samples)->getNumFaces(), c.triangles) << c.name;
}

TEST(MarchingCubes, EveryCaseSeparatesTheSignsAndClosesAgainstRandomNeighbours) {
  // Oracle: in a 4^3-cell grid whose outer grid points are positive, the
  // surface is closed, and with its triangles facing the positive side the
  // winding number of a grid point is 1 when the point is negative and 0
  // when it is positive (nested pieces included). Cell (1, 1, 1) takes each
  // of the 256 cases with random magnitudes over six decades; the other
  // inner grid points are random.
  auto rng = Orvane::test::seededEngine(3);
  // The exponent is natural, so the magnitudes run from e^-3 ≈ 0.05 to e^3 ≈ 20.
  std::uniform_real_distribution<double> logMagnitude(-3.0, 3.0);
  std::bernoulli_distribution coin(0.5);
  for (int caseIndex = 0; caseIndex < 256; ++caseIndex) {
    for (int trial = 0; trial < 4; ++trial) {
      DenseGridField field(4, 4, 4, Vector3d::Zero(), Vector3d::Constant(4.0));
      for (int k = 0; k <= 4; ++k) {
        for (int j = 0; j <= 4; ++j) {
          for (int i = 0; i <= 4; ++i) {
            const bool outer = i == 0 || j == 0 || k == 0 || i == 4 || j == 4 || k == 4;
            const double magnitude = std::exp(logMagnitude(rng));
            // Outer points are positive whatever the coin says, which keeps the surface from
            // reaching the boundary of the grid, where it would be left open.
            field.setGridValue(i, j, k, static_cast<float>(outer || coin(rng) ? magnitude : -magnitude));
          }
        }
      }
      // Overwrites the corners of cell (1, 1, 1) after the random fill; done earlier, the fill
      // would destroy the case. These are grid points 1 and 2 on each axis, so the positive outer
      // layer is untouched.
      for (int c = 0; c < 8; ++c) {
        const int* o = T::cornerOffsets[c];
        const double magnitude = std::exp(logMagnitude(rng));
        field.setGridValue(1 + o[0], 1 + o[1], 1 + o[2],
                           static_cast<float>((caseIndex >> c) & 1 ? magnitude : -magnitude));
      }
      const std::string what = "case " + std::to_string(caseIndex) + " trial " + std::to_string(trial);
      const auto mesh = MarchingCubes::compute(field, 0.0);
      expectClosedOrientedManifold(Orvane::test::triangleArrays(*mesh), what);
      for (int k = 1; k < 4; ++k) {
        for (int j = 1; j < 4; ++j) {
          for (int i = 1; i < 4; ++i) {
            // The winding number ties the orientation to the signs: an inverted surface would give
            // -1 at a negative point, and a wrongly joined piece would put a point on the wrong
            // side.
            const double winding = mesh->computeWindingNumber(field.gridPosition(i, j, k));
            EXPECT_NEAR(winding, field.gridValue(i, j, k) < 0 ? 1.0 : 0.0, 1e-6)
                << what << " grid point " << i << j << k;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Whole surfaces

TEST(MarchingCubes, SpheresComeOutClosedAndOriented) {
  // The signed distance of a sphere sampled exactly at the grid points.
  const Vector3d center(0.13, -0.07, 0.21);
  // With this radius the sphere stays inside the box, its closest approach being y = -0.87 against
  // -1, so the surface comes out closed.
  const double radius = 0.8;
  // The three axes get different resolutions and spacings, so code that mixes up two axes does not
  // pass unnoticed.
  for (const int resolution : {5, 8, 13, 31}) {
    DenseGridField field(resolution, resolution + 1, resolution + 2, Vector3d::Constant(-1.0),
                         Vector3d(1.1, 1.0, 1.2));
    field.sample([&](const Vector3d& p) { return (p - center).norm() - radius; });
    const auto mesh = MarchingCubes::compute(field, 0.0);
    const TriangleArrays arrays = Orvane::test::triangleArrays(*mesh);
    const std::string what = "resolution " + std::to_string(resolution);
    expectClosedOrientedManifold(arrays, what);
    // Each triangle has three edges and each edge of a closed surface has two triangles, hence 3F
    // / 2. V - E + F is 2 for a sphere; a tetrahedron gives 4 - 6 + 4.
    const int edges = 3 * static_cast<int>(arrays.triangles.size()) / 2;
    EXPECT_EQ(static_cast<int>(arrays.positions.size()) - edges + static_cast<int>(arrays.triangles.size()), 2)
        << what;
    // The Euler number alone is not enough: a sphere beside a torus also gives 2 + 0 = 2.
    EXPECT_EQ(arrays.view().connectedComponents().numComponents, 1) << what;
    const double h = field.getGridSpacing().maxCoeff();
    for (const Vector3d& p : arrays.positions) EXPECT_NEAR((p - center).norm(), radius, 0.5 * h) << what;
    const double volume = 4.0 / 3.0 * M_PI * radius * radius * radius;
    // The allowed error shrinks with the spacing: h = 0.42 at resolution 5 allows 12.6% of the
    // volume, h ≈ 0.068 at resolution 31 about 2%.
    EXPECT_NEAR(Orvane::meshVolume(arrays.view()), volume, 0.3 * volume * h) << what;
  }
}

TEST(MarchingCubes, ANarrowBandSphereIsTheSameWithOneAndFifteenThreads) {
  const ObjMesh sphere = Orvane::test::closedSphere(24, 32);
  DistanceFieldNarrowBand field;
  ASSERT_EQ(field.computeSignedBand(sphere, 40, 40, 40, 0.15), 0);
  // The level 0.02 is not zero but lies well inside the band of 0.15, so the surface is offset
  // slightly outwards and still has samples on both sides.
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return MarchingCubes::compute(field, 0.02); });
  const auto many =
      Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return MarchingCubes::compute(field, 0.02); });
  const TriangleArrays a = Orvane::test::triangleArrays(*few);
  const TriangleArrays b = Orvane::test::triangleArrays(*many);
  EXPECT_GT(a.triangles.size(), 1000u);
  // Exact equality, order included: neither the numbering nor a single bit of a position may
  // depend on the number of threads.
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.triangles, b.triangles);
  expectClosedOrientedManifold(a, "narrow band");
}

TEST(MarchingCubes, ADenseFieldWithNaNSamplesIsTheSameWithOneAndFifteenThreads) {
  // Layers with a NaN sample take their cells' signs from the samples, the
  // others from the edges: both kinds in one field. The finer grid has more
  // vertices than one chunk of the parallel renumbering.
  for (const int scale : {1, 4}) {
    DenseGridField field(30 * scale, 31 * scale, 40 * scale, Vector3d::Constant(-1.0), Vector3d(1.0, 1.1, 1.3));
    field.sample([](const Vector3d& p) { return (p - Vector3d(0.02, 0.05, -0.1)).norm() - 0.85; });
    for (const auto& [i, j, k] : std::vector<std::array<int, 3>>{{15, 2, 20}, {3, 3, 3}, {27, 20, 33}}) {
      // Scaling the indices with the grid keeps each NaN at the same place in space: (15, 2, 20)
      // of 30 × 31 × 40 cells becomes (60, 8, 80) of 120 × 124 × 160.
      field.setGridValue(i * scale, j * scale, k * scale, std::numeric_limits<float>::quiet_NaN());
    }
    const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return MarchingCubes::compute(field, 0.0); });
    const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return MarchingCubes::compute(field, 0.0); });
    const TriangleArrays a = Orvane::test::triangleArrays(*few);
    const TriangleArrays b = Orvane::test::triangleArrays(*many);
    EXPECT_GT(a.triangles.size(), 1000u);
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.triangles, b.triangles);
    // Marks the vertices that triangles use; at() throws on an index out of range. A vertex on an
    // edge whose cells were all dropped because of a NaN would stay unmarked and fail the count
    // below.
    std::vector<char> used(static_cast<std::size_t>(few->getNumVertices()), 0);
    for (const Eigen::Vector3i& t : a.triangles) {
      for (int c = 0; c < 3; ++c) used.at(static_cast<std::size_t>(t[c])) = 1;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0) << "scale " << scale;
    if (scale > 1) {
      // Keeps the finer grid large enough for the parallel renumbering to be exercised: more than
      // 32768 vertices.
      EXPECT_GT(few->getNumVertices(), 2 * 16384);
    }
  }
}

TEST(MarchingCubes, FieldsWithoutASignChangeGiveAnEmptyMesh) {
  for (const double sign : {1.0, -1.0}) {
    DenseGridField field(3, 3, 3, Vector3d::Zero(), Vector3d::Ones());
    // 1 + |p| is at least 1, so the samples never reach the level with either sign.
    field.sample([&](const Vector3d& p) { return sign * (1.0 + p.norm()); });
    const auto mesh = MarchingCubes::compute(field, 0.0);
    EXPECT_EQ(mesh->getNumVertices(), 0);
    EXPECT_EQ(mesh->getNumFaces(), 0);
  }
}

TEST(MarchingCubes, ASampleAtTheLevelCountsAsPositive) {
  // f = x - 1 with grid points on x = 1: the vertices sit just below them.
  DenseGridField field(4, 2, 2, Vector3d::Zero(), Vector3d(2, 1, 1));
  // The grid points lie at x = 0, 0.5, 1, 1.5 and 2. The zero at x = 1 counts as positive, so the
  // crossing belongs to the edge from 0.5 to 1, and its vertex has to stay strictly below 1.
  field.sample([](const Vector3d& p) { return p[0] - 1.0; });
  const auto mesh = MarchingCubes::compute(field, 0.0);
  // One layer of 2 × 2 cells is crossed, with two triangles each, and its 3 × 3 grid edges carry
  // one shared vertex each.
  EXPECT_EQ(mesh->getNumFaces(), 8);
  EXPECT_EQ(mesh->getNumVertices(), 9);
  for (const Vector3d& p : mesh->vertexPositions) {
    EXPECT_LT(p[0], 1.0);
    EXPECT_GT(p[0], 1.0 - 1e-6);
  }
  for (const auto& face : mesh->groups[0].faces) EXPECT_GT(mesh->computeFaceNormal(face)[0], 0.99);
}

TEST(MarchingCubes, ANaNSampleTakesOutExactlyTheCellsAroundIt) {
  // Oracle: the same field without the NaN. The cells around a NaN grid
  // point produce nothing and the edges at it carry no vertex; every other
  // triangle stays, with the same vertex positions. A NaN far from the
  // surface changes nothing.
  using Corners = std::array<std::array<double, 3>, 3>;
  // Identifies triangles by their corner positions, since removing vertices shifts the indices.
  // The corners are not rotated to a common start, so a surviving triangle also has to begin at
  // the same corner.
  const auto cornersOf = [](const ObjMesh& mesh) {
    std::multiset<Corners> out;
    for (const auto& face : mesh.groups[0].faces) {
      Corners c;
      for (int k = 0; k < 3; ++k) {
        const Vector3d& p = mesh.vertexPositions[face.vertices[k].positionIndex];
        c[k] = {p[0], p[1], p[2]};
      }
      out.insert(c);
    }
    return out;
  };
  const Vector3d center(0.13, -0.07, 0.21);
  const auto distance = [&](const Vector3d& p) { return (p - center).norm() - 0.8; };
  DenseGridField dense(20, 21, 22, Vector3d::Constant(-1.0), Vector3d(1.1, 1.0, 1.2));
  dense.sample(distance);
  DistanceFieldNarrowBand band;
  // Gives the band the dense field's box before it is computed, so that with equal resolutions the
  // same indices name the same points in both fields.
  band.setBoundingBox(dense.getBoxMin(), dense.getBoxMax());
  const ObjMesh sphere = Orvane::test::closedSphere(24, 32, 0.8, center);
  ASSERT_EQ(band.computeSignedBand(sphere, 20, 21, 22, 0.3), 0);

  struct Case {
    const char* name;
    DistanceFieldBase* field;
    std::array<int, 3> point;
  };
  const std::vector<Case> cases = {
      {"dense, far from the surface", &dense, {1, 2, 1}},
      {"dense, next to the surface", &dense, {11, 18, 12}},
      {"band, next to the surface", &band, {11, 18, 12}},
  };
  for (const Case& c : cases) {
    const auto [i, j, k] = c.point;
    // The sample is saved and put back after the second run, because two cases share the dense
    // field and a NaN left behind would leak into the next one.
    const float old = c.field->gridValue(i, j, k);
    const auto clean = MarchingCubes::compute(*c.field, 0.0);
    c.field->setGridValue(i, j, k, std::numeric_limits<float>::quiet_NaN());
    const auto holed = MarchingCubes::compute(*c.field, 0.0);
    c.field->setGridValue(i, j, k, old);

    const Vector3d p = c.field->gridPosition(i, j, k);
    const Vector3d h = c.field->getGridSpacing();
    // Within the closed box of the cells around the point (grid positions
    // are rounded); on an edge at it.
    const auto aroundPoint = [&](const std::array<double, 3>& q) {
      for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(q[axis] - p[axis]) > h[axis] * (1.0 + 1e-9)) return false;
      }
      return true;
    };
    // True when the point lies on a grid edge that ends at p: two coordinates equal p's exactly
    // and the third differs by less than one spacing. A second differing axis ends the search with
    // false, and a point equal to p gives false as well because off stays -1.
    const auto onEdgeAtPoint = [&](const std::array<double, 3>& q) {
      int off = -1;
      for (int axis = 0; axis < 3; ++axis) {
        if (q[axis] == p[axis]) continue;
        if (off >= 0 || std::fabs(q[axis] - p[axis]) >= h[axis]) return false;
        off = axis;
      }
      return off >= 0;
    };
    const std::multiset<Corners> before = cornersOf(*clean);
    const std::multiset<Corners> after = cornersOf(*holed);
    // Both calls need sorted ranges, which multisets provide. Inclusion means that the NaN neither
    // adds a triangle nor moves one.
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end())) << c.name;
    std::multiset<Corners> removed;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(removed, removed.end()));
    int touching = 0;
    for (const Corners& t : before) {
      const bool atPoint = onEdgeAtPoint(t[0]) || onEdgeAtPoint(t[1]) || onEdgeAtPoint(t[2]);
      touching += atPoint;
      if (atPoint) {
        // Equal counts mean that each copy of a triangle touching the NaN point is gone, not just
        // one of them.
        EXPECT_EQ(removed.count(t), before.count(t)) << c.name;
      }
    }
    // The other direction: nothing outside the cells around the point may disappear.
    for (const Corners& t : removed) {
      EXPECT_TRUE(aroundPoint(t[0]) && aroundPoint(t[1]) && aroundPoint(t[2])) << c.name;
    }
    for (const Vector3d& q : holed->vertexPositions) {
      EXPECT_FALSE(onEdgeAtPoint({q[0], q[1], q[2]})) << c.name;
    }
    // The branch depends on the word "far" in the case name, so renaming a case can change what is
    // checked.
    if (std::string(c.name).find("far") != std::string::npos) {
      EXPECT_EQ(Orvane::test::triangleArrays(*holed).triangles, Orvane::test::triangleArrays(*clean).triangles);
      EXPECT_EQ(holed->vertexPositions, clean->vertexPositions);
    } else {
      // Guards against a test that passes for nothing: the sample must be close to the surface. At
      // (11, 18, 12) the dense field has about -0.015 against a limit of 0.048.
      EXPECT_LT(std::fabs(old), 0.5 * h.minCoeff()) << c.name;
      EXPECT_GT(touching, 0) << c.name;
      EXPECT_GT(removed.size(), 0u) << c.name;
    }
  }
}

TEST(MarchingCubes, CentreVertexCodesHold64BitGrids) {
  // A slab's centre list beyond 2^31 / (resolutionZ + 1) overflows 32 bits.
  struct Case {
    int resolutionZ;
    std::int64_t position;
    int slab;
  };
  // The slab may equal resolutionZ, as in the second and last cases, so there are resolutionZ + 1
  // slab values. In the last case that count is 2^31 - 1, still an int, and times 2^32 it makes
  // 2^63 - 2^32, just inside 64 bits.
  for (const Case& c : {Case{1, 0, 0}, Case{1023, 5000000, 1023}, Case{(1 << 30) - 1, std::int64_t{1} << 31, 12345},
                        Case{2147483646, std::int64_t{1} << 32, 2147483646}}) {
    const std::int64_t code = MarchingCubes::centreVertexCode(c.resolutionZ, c.position, c.slab);
    // Codes from -2 downwards leave -1 and the non-negative numbers free for other meanings.
    EXPECT_LE(code, -2);
    int slab = -1;
    std::int64_t position = -1;
    MarchingCubes::decodeCentreVertex(c.resolutionZ, code, slab, position);
    EXPECT_EQ(slab, c.slab);
    EXPECT_EQ(position, c.position);
  }
}

}  // namespace
