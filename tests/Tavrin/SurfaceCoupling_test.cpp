// Oracles: a triangle inside one tet has its own mass matrix; for f linear in
// space the tets' interpolant is f itself, so fᵀ T f and fᵀ S g are integrals
// over the triangles worked out with each triangle's mass matrix alone; the
// entry sums are the area inside the mesh, measured by clipping every
// triangle against the mesh's box.
#include "Tavrin/SurfaceCoupling.h"

#include <cmath>
#include <random>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;

// Checks the two matrices that couple a triangle surface to a tet mesh, from clipping one triangle
// up to whole assemblies. The first tests clip single triangles by single tets and compare with
// the mass matrix of the whole triangle. The later ones go through assemble(), which fills T (tet
// vertices by tet vertices) and S (tet vertices by surface vertices), and compare products or
// entry sums with integrals computed from the triangles alone.
Eigen::Matrix<double, 3, 4> unitTetCorners() {
  Eigen::Matrix<double, 3, 4> tet;
  // The comma initializer fills row by row, so the rows are x, y and z and the corners are the
  // columns: (0,0,0), (1,0,0), (0,1,0), (0,0,1).
  tet << 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1;
  return tet;
}

/// The mass matrix of a whole triangle: area/6 on the diagonal, area/12 off it.
Eigen::Matrix3d triangleMass(const Eigen::Matrix3d& triangle) {
  // Halving the length gives the area only because triangleNormal returns the unnormalised cross
  // product of two edges.
  const double area = 0.5 * Orvane::triangleNormal(triangle.col(0), triangle.col(1), triangle.col(2)).norm();
  // The nine entries sum to the area: 3 · area/6 + 6 · area/12. The tests below use such sums as
  // areas.
  Eigen::Matrix3d M = Eigen::Matrix3d::Constant(area / 12.0);
  M.diagonal().setConstant(area / 6.0);
  return M;
}

struct Coupling {
  Halden::SparseMatrix T, S;
};

// The builders must have their final sizes before assembly, because the row and column counts of T
// and S come from them.
Coupling assemble(const TetMesh& tets, const Orvane::TriMeshView& surface) {
  SparseMatrixMapBuilder T(tets.getNumVertices(), tets.getNumVertices());
  SparseMatrixMapBuilder S(tets.getNumVertices(), surface.numVertices());
  Orvane::assembleSurfaceCoupling(tets, surface, T, S);
  return {Halden::SparseMatrix(T), Halden::SparseMatrix(S)};
}

/// The area of the part of the triangles inside the box [0, side]³.
double areaInsideBox(const Orvane::test::TriMesh& mesh, double side) {
  double area = 0.0;
  for (const Eigen::Vector3i& t : mesh.triangles) {
    std::vector<Vector3d> polygon{mesh.positions[static_cast<std::size_t>(t[0])],
                                  mesh.positions[static_cast<std::size_t>(t[1])],
                                  mesh.positions[static_cast<std::size_t>(t[2])]};
    // Cuts the triangle by the box's six half-spaces in turn; a convex polygon stays convex under
    // each cut.
    for (int axis = 0; axis < 3; ++axis) {
      for (const double sign : {-1.0, 1.0}) {
        // Keep sign * x[axis] <= bound.
        const double bound = sign > 0 ? side : 0.0;
        // Signed distance past the bounding plane: positive outside, zero or negative for points
        // that are kept.
        const auto d = [&](const Vector3d& p) { return sign * (p[axis] - bound); };
        std::vector<Vector3d> next;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
          const Vector3d& a = polygon[i];
          const Vector3d& b = polygon[(i + 1) % polygon.size()];
          if (d(a) <= 0) next.push_back(a);
          // Exactly one end is outside here, so the denominator cannot be zero. With d(a) = -1 and
          // d(b) = 3 the crossing lies 0.25 of the way from a to b.
          if ((d(a) <= 0) != (d(b) <= 0)) next.push_back(a + d(a) / (d(a) - d(b)) * (b - a));
        }
        // The polygon is replaced only after the loop, since a and b refer into it.
        polygon = std::move(next);
      }
    }
    // A fan around corner 0. Writing i + 1 < size() avoids unsigned wrap-around, so a polygon
    // clipped to nothing adds no area.
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
      area += 0.5 * (polygon[i] - polygon[0]).cross(polygon[i + 1] - polygon[0]).norm();
    }
  }
  return area;
}

TEST(SurfaceCoupling, TriangleInsideOneTetHasItsOwnMassMatrix) {
  Eigen::Matrix3d triangle;
  triangle.col(0) = Vector3d(0.1, 0.1, 0.1);
  triangle.col(1) = Vector3d(0.5, 0.1, 0.1);
  triangle.col(2) = Vector3d(0.1, 0.3, 0.2);
  // The corners' coordinates sum to 0.3, 0.7 and 0.6, all below 1, so nothing is cut off. The
  // polygon comes back in barycentric coordinates of the triangle, hence the unit vectors.
  const auto polygon = Orvane::clipTriangleByTet(triangle, unitTetCorners());
  ASSERT_EQ(polygon.size(), 3u);
  EXPECT_EQ(polygon[0], Vector3d(1, 0, 0));
  EXPECT_EQ(polygon[2], Vector3d(0, 0, 1));
  const Eigen::Matrix3d M = Orvane::clippedTriangleMass(triangle, unitTetCorners());
  EXPECT_LT((M - triangleMass(triangle)).cwiseAbs().maxCoeff(), 1e-17);

  // Cut by the six tets of a cube: the parts add up to the whole.
  const Orvane::test::TetCubeGrid cube = Orvane::test::makeTetCubeGrid(1);
  triangle.col(0) = Vector3d(0.1, 0.2, 0.9);
  triangle.col(1) = Vector3d(0.8, 0.1, 0.3);
  triangle.col(2) = Vector3d(0.4, 0.9, 0.1);
  Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
  int cut = 0;
  for (int t = 0; t < cube.numTets(); ++t) {
    Eigen::Matrix<double, 3, 4> tet;
    for (int k = 0; k < 4; ++k) {
      tet.col(k) = Eigen::Map<const Vector3d>(&cube.positions[3 * static_cast<std::size_t>(cube.tets[4 * static_cast<std::size_t>(t) + static_cast<std::size_t>(k)])]);
    }
    const Eigen::Matrix3d part = Orvane::clippedTriangleMass(triangle, tet);
    // The entry sum is the area inside this tet, so the count leaves out tets that the triangle
    // misses. At least three must share it, or the sum below would prove little.
    cut += part.sum() > 0.0;
    sum += part;
  }
  EXPECT_GE(cut, 3);
  EXPECT_LT((sum - triangleMass(triangle)).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(SurfaceCoupling, TouchingOrInvertedGivesNothing) {
  Eigen::Matrix3d touching;  // one corner on the face z = 0, the rest below
  touching.col(0) = Vector3d(0.2, 0.2, 0.0);
  touching.col(1) = Vector3d(0.5, 0.2, -1.0);
  touching.col(2) = Vector3d(0.2, 0.6, -1.0);
  // What is left is the corner alone, possibly repeated: no area.
  for (const Vector3d& q : Orvane::clipTriangleByTet(touching, unitTetCorners())) EXPECT_EQ(q, Vector3d(1, 0, 0));
  EXPECT_EQ(Orvane::clippedTriangleMass(touching, unitTetCorners()), Eigen::Matrix3d::Zero());
  Eigen::Matrix<double, 3, 4> inverted = unitTetCorners();
  // Swapping two corners reverses the orientation. The triangle below lies well inside the tet, so
  // only the orientation can make the result empty.
  inverted.col(1).swap(inverted.col(2));
  Eigen::Matrix3d inside;
  inside << 0.1, 0.2, 0.1, 0.1, 0.1, 0.2, 0.1, 0.1, 0.1;
  EXPECT_TRUE(Orvane::clipTriangleByTet(inside, inverted).empty());
}

TEST(SurfaceCoupling, LinearFunctionsIntegrateExactly) {
  // A closed sphere well inside a grid of 3 x 3 x 3 cells.
  const TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(3, 1.0 / 3));
  Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(11, 7, 0.3);
  // With radius 0.3 the sphere spans at most 0.17 to 0.82 on an axis, so no part of it leaves the
  // unit cube.
  for (Vector3d& p : sphere.positions) p += Vector3d(0.5, 0.47, 0.52);
  const Coupling c = assemble(tets, sphere.view());
  const Vector3d a(0.7, -1.3, 0.4);
  const double c0 = 0.25;
  Eigen::VectorXd f(tets.getNumVertices());
  for (int v = 0; v < tets.getNumVertices(); ++v) f[v] = a.dot(Eigen::Map<const Vector3d>(tets.getVertices() + 3 * v)) + c0;
  Eigen::VectorXd g(static_cast<Eigen::Index>(sphere.positions.size()));
  auto rng = Orvane::test::seededEngine(1113);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // g may be random because S takes values at the surface's own vertices, which are linear on each
  // triangle anyway; f must be linear in space.
  for (Eigen::Index k = 0; k < g.size(); ++k) g[k] = unit(rng);

  double fTf = 0.0, fSg = 0.0;
  for (const Eigen::Vector3i& t : sphere.triangles) {
    Eigen::Matrix3d corners;
    Vector3d u, w;
    for (int k = 0; k < 3; ++k) {
      corners.col(k) = sphere.positions[static_cast<std::size_t>(t[k])];
      u[k] = a.dot(corners.col(k)) + c0;
      w[k] = g[t[k]];
    }
    const Eigen::Matrix3d M = triangleMass(corners);
    // With u the corner values of f, uᵀ M u is the exact integral of f² over the triangle, and uᵀ
    // M w that of f g.
    fTf += u.dot(M * u);
    fSg += u.dot(M * w);
  }
  Eigen::VectorXd Tf(f.size()), Sg(f.size());
  c.T.MultiplyVector(f.data(), Tf.data());
  c.S.MultiplyVector(g.data(), Sg.data());
  EXPECT_NEAR(f.dot(Tf), fTf, 1e-12);
  EXPECT_NEAR(f.dot(Sg), fSg, 1e-12);
  // Symmetric T.
  const Halden::SparseMatrix transposed(c.T, Halden::SparseMatrix::TransposeTag{});
  ASSERT_TRUE(transposed.SameTopology(c.T));
  // The shared topology makes index k name the same entry in both matrices; the values must then
  // agree to the last bit.
  for (int k = 0; k < c.T.GetNumEntries(); ++k) EXPECT_EQ(transposed.GetValues()[k], c.T.GetValues()[k]);
}

// Corners range from -0.3 to 1.3 around a unit cube of tets, so triangles can stick out, and only
// the area inside may count.
TEST(SurfaceCoupling, EntriesSumToTheAreaInsideOnAnyThreadCount) {
  const TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(4, 0.25));
  auto rng = Orvane::test::seededEngine(1114);
  std::uniform_real_distribution<double> coordinate(-0.3, 1.3);
  Orvane::test::TriMesh soup;
  for (int t = 0; t < 60; ++t) {
    for (int k = 0; k < 3; ++k) soup.positions.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
    soup.triangles.emplace_back(3 * t, 3 * t + 1, 3 * t + 2);
  }
  const auto run = [&] { return assemble(tets, soup.view()); };
  const Coupling one = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const Coupling many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  const double area = areaInsideBox(soup, 1.0);
  // Interpolation weights sum to 1 at every point, so adding up all entries of either matrix
  // leaves the integral of 1.
  EXPECT_NEAR(one.T.SumEntries(), area, 1e-10 * area);
  EXPECT_NEAR(one.S.SumEntries(), area, 1e-10 * area);
  for (const auto& [a, b] : {std::pair{&one.T, &many.T}, {&one.S, &many.S}}) {
    ASSERT_TRUE(a->SameTopology(*b));
    for (int k = 0; k < a->GetNumEntries(); ++k) ASSERT_EQ(a->GetValues()[k], b->GetValues()[k]) << k;
  }
}

TEST(SurfaceCoupling, SurfaceAwayFromTheTetsIsRefused) {
  const TetMesh tets = Orvane::test::unitTetMesh();
  Orvane::test::TriMesh far = Orvane::test::tetrahedron();
  // Five units along x leaves no overlap with the unit tet, so assembly must fail before any
  // matrix is returned.
  for (Vector3d& p : far.positions) p += Vector3d(5, 0, 0);
  Orvane::test::expectCheckFailure([&] { assemble(tets, far.view()); },
                                   "Cannot interpolate from tri-mesh to tet-mesh, because the triangles don't touch the tets");
}

}  // namespace
