// Oracles: the negative fraction of a tet against Monte Carlo sampling of its
// linear interpolant; occupancy next to a plane against the grid average
// evaluated directly from exact plane distances; the occupied volume of a
// ball against the ball's volume.
#include "Tavrin/Occupancy.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector4d;

TEST(Occupancy, NegativeFractionClosedFormsAndSampling) {
  struct Case {
    Vector4d values;
    double expected;
  };
  // One negative corner cuts off the product of a / (a - b) over the other three: (-1, 1, 1, 1)
  // gives 1/2 cubed, and (1, -1, 0, 1) gives 1/2 * 1 * 1/2 = 1/4. Zero is not negative, so all
  // zeros give 0, while (-2, 0, 0, 0) gives 1 because the interpolant vanishes just on one face.
  const Case exact[] = {{{1, 2, 3, 4}, 0.0},      {{-1, -2, -3, -4}, 1.0},  {{-1, 1, 1, 1}, 1.0 / 8},
                        {{1, -1, -1, -1}, 7.0 / 8}, {{-1, 1, -1, 1}, 0.5},   {{0, 0, 0, 0}, 0.0},
                        {{-2, 0, 0, 0}, 1.0},       {{1, -1, 0, 1}, 0.25}};
  for (const Case& c : exact) EXPECT_NEAR(Orvane::tetNegativeFraction(c.values), c.expected, 1e-15) << c.values.transpose();

  // Random values with one, two and three negatives against 200000 uniform
  // points of the tet (a Dirichlet(1, 1, 1, 1) sample): error about 1e-3.
  auto rng = Orvane::test::seededEngine(1140);
  std::exponential_distribution<double> exponential(1.0);
  std::uniform_real_distribution<double> magnitude(0.1, 2.0);
  for (int negatives = 1; negatives <= 3; ++negatives) {
    Vector4d values;
    // Magnitudes of at least 0.1 keep every corner value clearly away from zero.
    for (int i = 0; i < 4; ++i) values[i] = (i < negatives ? -1.0 : 1.0) * magnitude(rng);
    int below = 0;
    const int samples = 200000;
    for (int s = 0; s < samples; ++s) {
      // Four exponentials divided by their sum would be uniform barycentric weights. The division
      // is left out because a positive scale cannot change the sign tested next.
      Vector4d w(exponential(rng), exponential(rng), exponential(rng), exponential(rng));
      below += w.dot(values) < 0.0;
    }
    // The standard error is at most sqrt(0.25 / 200000), about 0.0011, so the tolerance is more
    // than four of them.
    EXPECT_NEAR(Orvane::tetNegativeFraction(values), static_cast<double>(below) / samples, 5e-3)
        << values.transpose();
  }
}

/// A closed tetrahedron, huge, whose face (0, 1, 2) lies on the plane
/// normal . x = offset with its inside below it; within the box [0, 1]³ that
/// face is the nearest, so the signed distance is normal . x - offset.
Orvane::test::TriMesh halfSpace(const Vector3d& normal, double offset) {
  // This is a point of the plane only for a unit normal, which callers must pass.
  const Vector3d c = normal * offset;
  // u, v and normal form a right-handed frame, so corners at increasing angles run
  // counterclockwise seen from above the plane and face (0, 1, 2) points along the normal.
  const Vector3d u = normal.unitOrthogonal(), v = normal.cross(u);
  Orvane::test::TriMesh mesh;
  for (int k = 0; k < 3; ++k) {
    const double angle = 2.0 * std::acos(-1.0) * k / 3.0;
    mesh.positions.push_back(c + 100.0 * (std::cos(angle) * u + std::sin(angle) * v));
  }
  mesh.positions.push_back(c - 100.0 * normal);
  // Each edge is used once in either direction, which keeps all four faces oriented outward.
  // Reordering one of them would break the inside and outside of the solid.
  mesh.triangles = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
  return mesh;
}

// Averages the negative fraction over a lattice with n = 5 points, so m = 4 steps, along each tet
// edge. The distance d is negative inside.
double gridAverage(const Eigen::Matrix<double, 3, 4>& x, const std::function<double(const Vector3d&)>& d) {
  const int n = 5, m = 4;
  const Vector3d centroid = x.rowwise().mean();
  // The largest distance from the centroid to a corner: the tet lies in the ball of this radius,
  // so no two of its points are more than 2r apart.
  const double r = (x.colwise() - centroid).colwise().norm().maxCoeff();
  Vector4d dc;
  for (int k = 0; k < 4; ++k) dc[k] = d(x.col(k));
  // In both cases the plane cannot cross the tet. A corner at least 2r away is out of its reach,
  // and two corners on opposite sides, each more than r away, would be more than 2r apart. One
  // corner's sign then decides, with zero counting as inside.
  if ((dc.array().abs() > r).all() || (dc.array().abs() >= 2 * r).any()) return dc[0] <= 0 ? 1.0 : 0.0;
  const auto at = [&](int i, int k, int l) {
    // The fourth weight is what remains of m, so at(4, 0, 0) is corner 0 and at(0, 0, 0) is corner
    // 3.
    return d((i * x.col(0) + k * x.col(1) + l * x.col(2) + (m - i - k - l) * x.col(3)) / m);
  };
  static const int cube[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Five tets fill the unit cube: the first joins four alternating corners and has volume 1/3, the
  // others each cut off one remaining corner and have 1/6. The weights below rely on the first row
  // staying first.
  static const int split[5][4] = {{0, 5, 2, 7}, {6, 2, 7, 5}, {3, 2, 0, 7}, {1, 2, 5, 0}, {4, 0, 5, 7}};
  double numerator = 0, denominator = 0;
  for (int I = 0; I < m; ++I) {
    for (int J = 0; I + J < m; ++J) {
      for (int L = 0; I + J + L < m; ++L) {
        // The far corner of the cell has index sum I + J + L + 3, which may be at most 4 to stay
        // in the lattice. Sum 1 still takes the whole cube; from 2 on, just the tet at the cell's
        // low corner is counted.
        if (I + J + L + 3 < n) {
          for (int t = 0; t < 5; ++t) {
            Vector4d f;
            for (int c = 0; c < 4; ++c) {
              const int* o = cube[split[t][c]];
              f[c] = at(I + o[0], J + o[1], L + o[2]);
            }
            numerator += (t == 0 ? 1.0 / 3 : 1.0 / 6) * Orvane::tetNegativeFraction(f);
          }
          denominator += 1;
        } else {
          numerator += Orvane::tetNegativeFraction({at(I, J, L), at(I + 1, J, L), at(I, J + 1, L), at(I, J, L + 1)}) / 6;
          denominator += 1.0 / 6;
        }
      }
    }
  }
  // Four cubes and sixteen corner tets add up to 4 + 16/6 = 20/3, so a field that is negative
  // everywhere gives 1.
  return numerator / denominator;
}

TEST(Occupancy, PlaneCuttingABoxMeshGivesTheGridAverages) {
  const TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(4, 0.25));
  // Without normalizing, the dot product minus the offset would not be a distance and the oracle
  // would be wrong.
  const Vector3d normal = Vector3d(0.3, -0.2, 1.0).normalized();
  const double offset = 0.43;
  const Orvane::test::TriMesh surface = halfSpace(normal, offset);
  const auto tree = Orvane::makeTetMeshBVTree(tets);
  const std::vector<float> occupancy = Orvane::computeOccupancy(tets, surface.view(), *tree);
  ASSERT_EQ(occupancy.size(), static_cast<std::size_t>(tets.getNumElements()));
  int cut = 0;
  for (int t = 0; t < tets.getNumElements(); ++t) {
    Eigen::Matrix<double, 3, 4> x;
    for (int k = 0; k < 4; ++k) x.col(k) = Eigen::Map<const Vector3d>(tets.getVertices() + 3 * tets.getVertexIndices(t)[k]);
    const double expected = gridAverage(x, [&](const Vector3d& p) { return normal.dot(p) - offset; });
    cut += expected > 0.0 && expected < 1.0;
    EXPECT_NEAR(occupancy[static_cast<std::size_t>(t)], expected, 1e-6) << "tet " << t;
  }
  // Guards against a vacuous pass: more than 20 tets must have a fraction strictly between 0 and
  // 1.
  EXPECT_GT(cut, 20);
}

TEST(Occupancy, WhollyInsideAndSeparateRegions) {
  // Two blocks of tets: one inside a big sphere, one far outside it.
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2, 0.5);
  const int n = grid.numVertices;
  Orvane::test::TetCubeGrid second = grid;
  // The stride of 3 touches x alone, moving the copy 10 units away.
  for (std::size_t i = 0; i < second.positions.size(); i += 3) second.positions[i] += 10.0;
  grid.positions.insert(grid.positions.end(), second.positions.begin(), second.positions.end());
  // The copied tets refer to vertices appended after the first n. They also come last, so the
  // first half of the result belongs to the inner block.
  for (const int v : second.tets) grid.tets.push_back(v + n);
  grid.numVertices = 2 * n;
  const TetMesh tets = Orvane::test::tetMeshOf(grid);
  // The first block has side 1, and its diagonal of 1.73 stays well within radius 3; the second
  // lies entirely beyond it.
  Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(16, 12, 3.0);
  const auto tree = Orvane::makeTetMeshBVTree(tets);
  const std::vector<float> occupancy = Orvane::computeOccupancy(tets, sphere.view(), *tree);
  const auto half = occupancy.size() / 2;
  EXPECT_EQ(std::vector<float>(occupancy.begin(), occupancy.begin() + static_cast<std::ptrdiff_t>(half)),
            std::vector<float>(half, 1.0f));
  EXPECT_EQ(std::vector<float>(occupancy.begin() + static_cast<std::ptrdiff_t>(half), occupancy.end()),
            std::vector<float>(half, 0.0f));
}

TEST(Occupancy, PositionsThatAreNotFiniteAndEmptySurfacesAreRefused) {
  TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(2, 0.5));
  Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(8, 6, 0.3);
  const auto tree = Orvane::makeTetMeshBVTree(tets);
  // Only the copy is damaged, so the last check below can use an intact surface.
  Orvane::test::TriMesh broken = sphere;
  broken.positions[4].y() = std::nan("");
  Orvane::test::expectCheckFailure([&] { Orvane::computeOccupancy(tets, broken.view(), *tree); },
                                   "Cannot compute occupancy: a surface position is not finite");
  Orvane::test::expectCheckFailure([&] { Orvane::computeOccupancy(tets, Orvane::test::TriMesh{}.view(), *tree); },
                                   "Cannot compute occupancy inside a surface without triangles");
  // Entry 7 is the y coordinate of vertex 2. It is overwritten after the tree was built, so the
  // tree itself comes from finite positions.
  tets.getVertices()[7] = std::numeric_limits<double>::infinity();
  Orvane::test::expectCheckFailure([&] { Orvane::computeOccupancy(tets, sphere.view(), *tree); },
                                   "Cannot compute occupancy: a tet-mesh position is not finite");
}

TEST(Occupancy, BallVolumeOnAnyThreadCount) {
  const TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(10, 0.1));
  Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(48, 32, 0.35);
  // With radius 0.35 the moved ball stays within the unit box of tets; otherwise part of its
  // volume would go uncounted.
  for (Vector3d& p : sphere.positions) p += Vector3d(0.52, 0.49, 0.5);
  const auto tree = Orvane::makeTetMeshBVTree(tets);
  const auto run = [&] { return Orvane::computeOccupancy(tets, sphere.view(), *tree); };
  const std::vector<float> one = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  // Exact equality is meant: the thread count may not change a single bit.
  EXPECT_EQ(one, Orvane::test::withThreads(Orvane::test::kManyThreads, run));
  double volume = 0.0;
  int inside = 0, outside = 0;
  for (int t = 0; t < tets.getNumElements(); ++t) {
    // Occupancy is a fraction of each tet, so it has to be weighted by the tet's volume.
    volume += one[static_cast<std::size_t>(t)] * tets.elementVolume(t);
    inside += one[static_cast<std::size_t>(t)] == 1.0f;
    outside += one[static_cast<std::size_t>(t)] == 0.0f;
  }
  // The faceted ball's volume, within what the grid average can resolve.
  const double ball = 4.0 / 3.0 * std::acos(-1.0) * std::pow(0.35, 3);
  EXPECT_NEAR(volume, ball, 0.03 * ball);
  EXPECT_GT(inside, 500);
  EXPECT_GT(outside, 3000);
}

}  // namespace

namespace {

// A surface that runs along tet faces: every tet lies wholly on one side, so
// its occupancy is exactly 1 or exactly 0, at any scale, whatever the sign
// that rounding gives the samples lying on the surface.
TEST(Occupancy, SurfaceAlongTetFacesGivesExactlyOneOrZero) {
  struct Case {
    Vector3d lower, upper;  // in cells of a 4-cell grid
  };
  const Case cases[] = {{{0, 0, 0}, {4, 4, 4}},   // the grid's own boundary
                        {{1, 1, 1}, {3, 3, 3}},   // a block hidden inside
                        {{1, 0, 2}, {2, 4, 3}},   // a bar from face to face
                        {{0, 0, 0}, {1, 1, 4}}};  // a column along an edge
  for (const double h : {1e-3, 0.25, 1e3}) {
    const TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(4, h));
    const auto tree = Orvane::makeTetMeshBVTree(tets);
    for (const Case& c : cases) {
      // Box corners are whole cell counts times h, which puts the faces on the grid's own planes.
      const Orvane::test::TriMesh box = Orvane::test::boxMesh(h * c.lower, h * c.upper);
      const std::vector<float> occupancy = Orvane::computeOccupancy(tets, box.view(), *tree);
      double volume = 0.0;
      for (int t = 0; t < tets.getNumElements(); ++t) {
        Vector3d centroid = Vector3d::Zero();
        for (int k = 0; k < 4; ++k) centroid += Eigen::Map<const Vector3d>(tets.getVertices() + 3 * tets.getVertexIndices(t)[k]) / 4;
        // No tet straddles the box, so its centroid is strictly inside or strictly outside and
        // settles the side without a tie.
        const bool inside = ((centroid.array() > h * c.lower.array()) && (centroid.array() < h * c.upper.array())).all();
        EXPECT_EQ(occupancy[static_cast<std::size_t>(t)], inside ? 1.0f : 0.0f)
            << "h " << h << ", box " << c.lower.transpose() << " to " << c.upper.transpose() << ", tet " << t;
        volume += occupancy[static_cast<std::size_t>(t)] * tets.elementVolume(t);
      }
      // The bar spans 1 by 4 by 1 cells, for example, and so must hold 4 h³.
      const double expected = (c.upper - c.lower).prod() * h * h * h;
      // The tolerance is relative, so it is equally strict for h = 1e-3 and h = 1e3.
      EXPECT_NEAR(volume, expected, 64 * std::numeric_limits<double>::epsilon() * expected);
    }
  }
}

}  // namespace
