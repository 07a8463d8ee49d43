// Oracles: on a capped cylinder the harmonic field between its end rings is
// z / height on the side, so the tangent gradient is the axis; endpoint pairs
// are checked against the far ends of simple point sets.
#include "Tavrin/FiberDirectionField.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <igl/per_vertex_normals.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/MuscleSurfaces.h"

namespace {

using Orvane::test::MuscleSurface;

Eigen::MatrixXd areaNormals(const Orvane::TriMeshView& view) {
  Eigen::MatrixXd normals;
  igl::per_vertex_normals(view.positions.transpose(), view.triangles.transpose(),
                          igl::PER_VERTEX_NORMALS_WEIGHTING_TYPE_AREA, normals);
  return normals;
}

TEST(FiberDirectionField, CappedCylinderRunsFromHeadToTail) {
  const MuscleSurface s = Orvane::test::cappedCylinder(24, 9);
  const Orvane::TriMeshView view = s.mesh.view();
  const int n = view.numVertices();
  Eigen::Matrix3Xf directions = Eigen::Matrix3Xf::Constant(3, n, 7.0f);
  Orvane::computeFiberDirectionField("biceps", view, s.head, s.tail, directions);

  // Side vertices: along +z, from the head ring up to the tail ring.
  for (int v = 24; v < 8 * 24; ++v) {
    EXPECT_LT((directions.col(v) - Eigen::Vector3f(0, 0, 1)).norm(), 1e-3f) << "vertex " << v;
  }
  // Head columns are the inward normal, tail columns the outward one.
  const Eigen::MatrixXd normals = areaNormals(view);
  for (const int v : s.head) EXPECT_EQ(directions.col(v), (-normals.row(v).transpose()).cast<float>().eval());
  for (const int v : s.tail) EXPECT_EQ(directions.col(v), normals.row(v).transpose().cast<float>().eval());
  // The cap centres sit where the field is flat: no direction, or only the
  // rounding residue, too small for its squared length to be normalised.
  EXPECT_LT(directions.col(n - 2).norm(), 1e-20f);
  EXPECT_LT(directions.col(n - 1).norm(), 1e-20f);
}

TEST(FiberDirectionField, DirectionsThatAreNotFiniteBecomeTheXAxis) {
  // A second component: a triangle whose three corners coincide, two of them
  // head and one tail vertices. Its normals are 0 / 0.
  MuscleSurface s = Orvane::test::cappedCylinder(8, 3);
  const int first = static_cast<int>(s.mesh.positions.size());
  for (int k = 0; k < 3; ++k) s.mesh.positions.emplace_back(5, 5, 5);
  s.mesh.triangles.emplace_back(first, first + 1, first + 2);
  s.head.insert(s.head.end(), {first, first + 2});
  s.tail.push_back(first + 1);
  Eigen::Matrix3Xf directions(3, first + 3);
  Orvane::computeFiberDirectionField("m", s.mesh.view(), s.head, s.tail, directions);
  for (int v = first; v < first + 3; ++v) EXPECT_EQ(directions.col(v), Eigen::Vector3f(1, 0, 0)) << v;
  EXPECT_TRUE(directions.allFinite());
}

TEST(FiberDirectionField, FailuresLeaveTheOutputUntouched) {
  const MuscleSurface s = Orvane::test::cappedCylinder(8, 3);
  const Orvane::TriMeshView view = s.mesh.view();
  const int n = view.numVertices();
  Eigen::Matrix3Xf directions = Eigen::Matrix3Xf::Constant(3, n, 7.0f);
  // A vertex both head and tail makes the solve refuse its fixed values.
  std::vector<int> tail = s.tail;
  tail.push_back(s.head[2]);
  Orvane::test::expectCheckFailure(
      [&] { Orvane::computeFiberDirectionField("calf", view, s.head, tail, directions); },
      "Muscle fiber calf failed to generate fibers from endpoints. Fixed DOF 2 is listed twice");
  Eigen::Matrix3Xf small = Eigen::Matrix3Xf::Constant(3, n - 1, 7.0f);
  Orvane::test::expectCheckFailure(
      [&] { Orvane::computeFiberDirectionField("calf", view, s.head, s.tail, small); },
      "Output direction field must be pre-sized to one column per vertex");
  EXPECT_TRUE((directions.array() == 7.0f).all());
  EXPECT_TRUE((small.array() == 7.0f).all());
}

TEST(FiberDirectionField, EndpointPairs) {
  struct Case {
    const char* name;
    Eigen::MatrixX3d points;
    std::pair<int, int> expected;
  };
  Eigen::MatrixX3d line(3, 3), same(4, 3), one(1, 3), two(2, 3), scattered(5, 3);
  line << 0, 0, 0, 1, 0, 0, 2, 0, 0;
  same.rowwise() = Eigen::RowVector3d(1, 2, 3);
  one << 1, 1, 1;
  two << 0, 0, 0, 3, 0, 0;
  // A spread along y: the axis picks an end, the walk the other.
  scattered << 0.1, 0, 0, 0, 1, 0, 0, -4, 0.2, 0.1, 5, 0, 0, 2, 0;
  const Case cases[] = {{"collinear", line, {0, 2}},  {"coincident", same, {3, 0}}, {"one point", one, {0, 0}},
                        {"two points", two, {0, 1}}, {"no points", Eigen::MatrixX3d(0, 3), {0, 0}}};
  for (const Case& c : cases) EXPECT_EQ(Orvane::findEndpointPair(c.points), c.expected) << c.name;
  const auto [a, b] = Orvane::findEndpointPair(scattered);
  EXPECT_EQ(std::minmax(a, b), std::minmax(2, 3));
}

TEST(FiberDirectionField, ComponentEndpointPairs) {
  // Two spheres, the smaller one first (it holds vertex 0); each pair spans
  // its own sphere's diameter along the poles.
  Orvane::test::TriMesh both = Orvane::test::sphereGrid(12, 10, 0.5);
  const int offset = static_cast<int>(both.positions.size());
  const Orvane::test::TriMesh big = Orvane::test::sphereGrid(8, 6, 2.0);
  for (const auto& p : big.positions) both.positions.push_back(p + Eigen::Vector3d(10, 0, 0));
  for (const auto& t : big.triangles) both.triangles.push_back(t + Eigen::Vector3i::Constant(offset));
  const auto pairs = Orvane::findComponentEndpointPairs(both.view());
  ASSERT_EQ(pairs.size(), 2u);
  const auto span = [&](std::pair<int, int> p) {
    return (both.positions[static_cast<std::size_t>(p.first)] - both.positions[static_cast<std::size_t>(p.second)]).norm();
  };
  EXPECT_LT(pairs[0].first, offset);
  EXPECT_LT(pairs[0].second, offset);
  EXPECT_GE(pairs[1].first, offset);
  EXPECT_GE(pairs[1].second, offset);
  EXPECT_NEAR(span(pairs[0]), 1.0, 1e-12);
  EXPECT_NEAR(span(pairs[1]), 4.0, 1e-12);
  // One component: the pair of all vertices.
  const Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(12, 10, 0.5);
  const auto single = Orvane::findComponentEndpointPairs(sphere.view());
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], pairs[0]);
  EXPECT_TRUE(Orvane::findComponentEndpointPairs(Orvane::test::TriMesh{}.view()).empty());
}

}  // namespace
