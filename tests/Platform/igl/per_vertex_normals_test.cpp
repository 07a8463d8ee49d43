#include <igl/per_vertex_normals.h>

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixtures/TriMeshFixtures.h"

namespace {

TEST(PerVertexNormals, AreaWeightedOnTheCornerTetrahedron) {
  // Vertex 0 sees three unit right triangles facing -x, -y and -z; vertex 1
  // two of them (-y, -z, each of twice-area 1) and the slanted face, whose
  // unit normal (1, 1, 1)/sqrt 3 weighs sqrt 3: their sum is (1, 0, 0).
  const auto mesh = Orvane::test::tetrahedron();
  Eigen::MatrixXd V(4, 3);
  Eigen::MatrixXi F(4, 3);
  for (int i = 0; i < 4; ++i) {
    V.row(i) = mesh.positions[static_cast<std::size_t>(i)];
    F.row(i) = mesh.triangles[static_cast<std::size_t>(i)];
  }
  Eigen::MatrixXd N;
  igl::per_vertex_normals(V, F, igl::PER_VERTEX_NORMALS_WEIGHTING_TYPE_AREA, N);
  ASSERT_EQ(N.rows(), 4);
  EXPECT_LT((N.row(0) - Eigen::RowVector3d(-1, -1, -1) / std::sqrt(3.0)).norm(), 1e-15);
  EXPECT_LT((N.row(1) - Eigen::RowVector3d(1, 0, 0)).norm(), 1e-15);
  EXPECT_LT((N.row(3) - Eigen::RowVector3d(0, 0, 1)).norm(), 1e-15);
}

TEST(PerVertexNormals, DegenerateTrianglesAddNothingAndLoneVerticesAreNotFinite) {
  // Triangle 1 is flat (its corners lie on a line); vertex 4 has only it,
  // vertex 5 none.
  Eigen::MatrixXd V(6, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 9, 9, 9;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 1, 3, 4;
  Eigen::MatrixXd N;
  igl::per_vertex_normals(V, F, igl::PER_VERTEX_NORMALS_WEIGHTING_TYPE_AREA, N);
  EXPECT_EQ(N.row(1), Eigen::RowVector3d(0, 0, 1));
  EXPECT_FALSE(N.row(4).allFinite());
  EXPECT_FALSE(N.row(5).allFinite());
  F(0, 0) = 6;
  EXPECT_THROW(igl::per_vertex_normals(V, F, igl::PER_VERTEX_NORMALS_WEIGHTING_TYPE_AREA, N), std::invalid_argument);
}

}  // namespace
