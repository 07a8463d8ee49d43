/*
 * Checks how a sculpted correction of a posed surface is carried back to its neutral shape. A
 * small torus is moved or bent to make the posed points, random offsets on top of these make the
 * sculpt, and the result is compared with closed forms or with another run. Posed and sculpted
 * points share the vertex order of the neutral ones, since offsets are taken vertex by vertex.
 */
#include "Tavrin/RestShapeCorrective.h"

#include <random>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "fixtures/MeshGrids.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

using Points = std::vector<Eigen::Vector3d>;

struct Surface {
  std::vector<Eigen::Vector3i> triangles;
  Points neutral;
};

Surface torus() {
  const Orvane::test::GridMesh grid = Orvane::test::torusGridArrays(12, 8);
  Surface s;
  for (int v = 0; v < grid.numVertices(); ++v) {
    s.neutral.emplace_back(grid.positions[3 * v], grid.positions[3 * v + 1], grid.positions[3 * v + 2]);
  }
  for (int t = 0; t < grid.numElements(); ++t) {
    s.triangles.emplace_back(grid.elements[3 * t], grid.elements[3 * t + 1], grid.elements[3 * t + 2]);
  }
  return s;
}

// The generator is taken by reference and advances, so successive calls give different offsets.
Points jittered(const Points& points, double amplitude, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  Points out = points;
  for (auto& p : out) p += Eigen::Vector3d(u(rng), u(rng), u(rng));
  return out;
}

// Runs over the length of a, so b must be at least as long; an empty a gives 0.
double maxDistance(const Points& a, const Points& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, (a[i] - b[i]).norm());
  return worst;
}

// The three cases with a closed answer, for 0 and 3 smoothing passes:
// sculpted = simulated gives neutral; simulated = neutral gives the sculpt;
// simulated = rigidly moved neutral gives neutral + R^T (sculpted - simulated).
TEST(RestShapeCorrective, ClosedFormCases) {
  std::mt19937_64 rng = Orvane::test::seededEngine();
  const Surface s = torus();
  // The axis must have unit length, or the matrix would not be a rotation and its transpose not
  // its inverse.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(1.1, Eigen::Vector3d(-1, 2, 0.5).normalized()).toRotationMatrix();
  Points rotated = s.neutral;
  for (auto& p : rotated) p = R * p + Eigen::Vector3d(3, -1, 2);
  for (const int passes : {0, 3}) {
    Points out;
    const Points posed = jittered(s.neutral, 0.05, rng);
    // Posed and sculpted are the same points, so every offset is zero and the tolerance can be far
    // tighter than below.
    Orvane::computeRestShapeCorrective(s.triangles, s.neutral, posed, posed, passes, out);
    EXPECT_LT(maxDistance(out, s.neutral), 1e-15) << passes;

    const Points sculpt = jittered(s.neutral, 0.05, rng);
    Orvane::computeRestShapeCorrective(s.triangles, s.neutral, s.neutral, sculpt, passes, out);
    EXPECT_LT(maxDistance(out, sculpt), 1e-12) << passes;

    const Points rotatedSculpt = jittered(rotated, 0.05, rng);
    Orvane::computeRestShapeCorrective(s.triangles, s.neutral, rotated, rotatedSculpt, passes, out);
    Points expected = s.neutral;
    // The translation cancels in the difference; the transpose turns the offset back into the
    // neutral frame.
    for (std::size_t v = 0; v < expected.size(); ++v) expected[v] += R.transpose() * (rotatedSculpt[v] - rotated[v]);
    EXPECT_LT(maxDistance(out, expected), 1e-12) << passes;
  }
}

// Smoothing averages the maps: a posed shape that bends the surface gives
// different offsets with and without passes, the same for 1 and 15 threads.
TEST(RestShapeCorrective, SmoothingAndThreadCounts) {
  std::mt19937_64 rng = Orvane::test::seededEngine();
  const Surface s = torus();
  Points posed = s.neutral;
  // The bend varies from place to place, so neighboring maps differ. Under a rigid motion they
  // would be equal and averaging would show nothing.
  for (auto& p : posed) p = Eigen::Vector3d(p.x() * (1.0 + 0.3 * p.z()), p.y(), p.z() + 0.2 * p.x() * p.x());
  const Points sculpt = jittered(posed, 0.05, rng);
  const auto run = [&](int passes) {
    Points out;
    Orvane::computeRestShapeCorrective(s.triangles, s.neutral, posed, sculpt, passes, out);
    return out;
  };
  const Points few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return run(4); });
  const Points many = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return run(4); });
  EXPECT_EQ(few, many);
  EXPECT_GT(maxDistance(run(0), few), 1e-4);
  // A negative pass count acts as zero passes.
  EXPECT_EQ(run(-2), run(0));
}

TEST(RestShapeCorrective, BadInputIsRefused) {
  const Surface s = torus();
  // A recognizable value, checked at the end to show that neither refused call touched the output.
  Points out{Eigen::Vector3d(7, 7, 7)};
  EXPECT_THROW(Orvane::computeRestShapeCorrective(s.triangles, s.neutral, Points(3), s.neutral, 0, out),
               std::runtime_error);
  // Three triangles on one edge.
  const std::vector<Eigen::Vector3i> fan{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  const Points five(5, Eigen::Vector3d::Zero());
  try {
    Orvane::computeRestShapeCorrective(fan, five, five, five, 0, out);
    // Reached just when the call does not throw, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "TriMeshAdjacency only supports manifold geometry");
  }
  EXPECT_EQ(out, Points{Eigen::Vector3d(7, 7, 7)});
}

}  // namespace
