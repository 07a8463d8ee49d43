/*
 * Checks CubicMesh on small blocks that voxelBlock builds from cell counts, a cube size and an
 * origin. Single voxels are compared with values worked out by hand. Larger blocks are checked by
 * properties that any correct result must have: weights that rebuild the point, gradients that
 * match differences, tets that fill the volume without stray faces. Expected corner lists use the
 * element's own corner order, which differs from the block's vertex numbering. Where inputs are
 * exact in binary the comparison is exact; elsewhere the tolerance covers rounding.
 */
#include "Halden/cubicMesh.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/Random.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::voxelBlock;

// Copies the tets as one flat run of four indices each. It reads on from the pointer of element 0,
// so the indices of all elements must lie in one contiguous array.
std::vector<int> tetsOf(const TetMesh& mesh) {
  return std::vector<int>(mesh.getVertexIndices(0), mesh.getVertexIndices(0) + 4 * mesh.getNumElements());
}

TEST(CubicMesh, OneVoxelOfSizeTwo) {
  const CubicMesh mesh = voxelBlock(1, 1, 1, 2.0, Vector3d::Zero());
  EXPECT_EQ(mesh.getElementType(), VolumetricMesh::ElementType::CUBIC);
  EXPECT_EQ(mesh.getNumElementVertices(), 8);
  EXPECT_EQ(mesh.getCubeSize(), 2.0);
  // Volume is 2 cubed. At unit density the inertia about the centre is V(s² + s²)/12 = 8 * 8 / 12
  // = 32/6 on each axis.
  EXPECT_EQ(mesh.elementVolume(0), 8.0);
  Eigen::Matrix3d inertia;
  mesh.elementInertiaTensor(0, inertia);
  EXPECT_TRUE(inertia.isApprox(Eigen::Matrix3d::Identity() * 32.0 / 6.0, 1e-15));
  // Local coordinates run from 0 to 1 across the cube: (1, 0.5, 2) divided by 2 gives (0.5, 0.25,
  // 1).
  EXPECT_TRUE(mesh.localCoordinates(0, Vector3d(1, 0.5, 2)).isApprox(Vector3d(0.5, 0.25, 1)));

  // The nearest double above 2 and a tiny negative number: the cube includes its faces, and
  // containment has no tolerance.
  const double above = std::nextafter(2.0, 3.0), below = -1e-300;
  const std::vector<std::pair<Vector3d, bool>> points{
      {{2, 2, 2}, true}, {{0, 0, 0}, true},        {{1, 1, 1}, true},     {{above, 1, 1}, false},
      {{1, 1, above}, false}, {{below, 1, 1}, false}, {{1, below, 1}, false}};
  for (const auto& [point, inside] : points) EXPECT_EQ(mesh.elementContainsPoint(0, point), inside) << point.transpose();

  EXPECT_EQ(mesh.numElementEdges(), 12);
  int edges[24];
  mesh.elementEdges(0, edges);
  // Corners 0..7 are vertices 0 1 3 2 4 5 7 6 of the block.
  EXPECT_EQ(std::vector<int>(edges, edges + 24),
            (std::vector<int>{0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 3, 7, 2, 6}));
}

TEST(CubicMesh, MassMatrix) {
  const CubicMesh mesh = voxelBlock(1, 1, 1, 0.5, Vector3d(3, 4, 5));
  double M[64];
  mesh.elementMassMatrix(0, M);
  // Density times volume: 0.5 cubed is 0.125, so the voxel's mass is 125.
  const double scale = 1000.0 * 0.125;
  // Corner 0 against corners 0..7: 0, 1, 2, 1, 1, 2, 3, 2 differing axes.
  const double factors[4] = {0.0370370335876942, 0.0185185167938471, 0.00925925839692354, 0.00462962919846177};
  const int differing[8] = {0, 1, 2, 1, 1, 2, 3, 2};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(M[j], scale * factors[differing[j]]) << j;
  for (int i = 0; i < 8; ++i) {
    double row = 0.0;
    for (int j = 0; j < 8; ++j) {
      row += M[8 * i + j];
      // Exact equality: the matrix must be symmetric to the last bit.
      EXPECT_EQ(M[8 * i + j], M[8 * j + i]);
    }
    // Each corner meets itself once, three corners along edges, three across face diagonals and
    // one across the cube. That gives (8 + 12 + 6 + 1)/216 = 1/8, so a row sums to an eighth of
    // the mass.
    const double exact = scale * (factors[0] + 3 * factors[1] + 3 * factors[2] + factors[3]);
    EXPECT_NEAR(row, exact, exact * 1e-15) << "row " << i;
    // The factors are 8/216, 4/216, 2/216 and 1/216 to eight digits.
    EXPECT_NEAR(row, scale / 8.0, scale * 1e-7) << "row " << i;
  }
}

TEST(CubicMesh, TrilinearWeightsAndGradient) {
  // Oracles: the weights rebuild the point and sum to one; the gradient
  // matches central differences of the interpolant, which is linear along
  // each axis.
  const CubicMesh mesh = voxelBlock(2, 1, 1, 0.75, Vector3d(-1, 2, 0.5));
  auto rng = Orvane::test::seededEngine(51);
  // The range reaches beyond 0 to 1, so points outside the cube are tried too and the weights have
  // to extrapolate.
  std::uniform_real_distribution<double> local(-0.3, 1.3);
  std::normal_distribution<double> gauss;
  // Two fields one after the other, each with three components per vertex; elementGradient reads
  // the same layout.
  std::vector<double> fields(2 * 3 * static_cast<std::size_t>(mesh.getNumVertices()));
  for (double& u : fields) u = gauss(rng);
  const auto interpolate = [&](int e, const Vector3d& point, int field) {
    double w[8];
    mesh.barycentricWeights(e, point, w);
    Vector3d u = Vector3d::Zero();
    for (int i = 0; i < 8; ++i) {
      u += w[i] * Eigen::Map<const Vector3d>(fields.data() + 3 * (field * mesh.getNumVertices() + mesh.elementVertexIndex(e, i)));
    }
    return u;
  };
  for (int trial = 0; trial < 20; ++trial) {
    const int e = trial % 2;
    const Vector3d point = mesh.getVertex(mesh.elementVertexIndex(e, 0)) +
                           0.75 * Vector3d(local(rng), local(rng), local(rng));
    double w[8];
    mesh.barycentricWeights(e, point, w);
    Vector3d rebuilt = Vector3d::Zero();
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) {
      rebuilt += w[i] * mesh.getVertex(mesh.elementVertexIndex(e, i));
      sum += w[i];
    }
    EXPECT_LT((rebuilt - point).norm(), 1e-13);
    EXPECT_NEAR(sum, 1.0, 1e-14);

    double G[18];
    mesh.elementGradient(e, fields.data(), 2, point, G);
    // A central difference of a linear function has no truncation error, so a fairly large step is
    // fine and keeps the rounding error small.
    const double h = 1e-3;
    for (int field = 0; field < 2; ++field) {
      for (int j = 0; j < 3; ++j) {
        const Vector3d step = h * Vector3d::Unit(j);
        const Vector3d derivative = (interpolate(e, point + step, field) - interpolate(e, point - step, field)) / (2 * h);
        // Nine entries per field, row by row: row i is the component of the field, column j the
        // direction of the derivative.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(G[9 * field + 3 * i + j], derivative[i], 1e-10);
      }
    }
  }
  double corner[8];
  // The sizes and the origin are exact in binary, so at a corner the weights must be exactly 0 and
  // 1.
  mesh.barycentricWeights(1, mesh.getVertex(mesh.elementVertexIndex(1, 6)), corner);
  EXPECT_EQ(std::vector<double>(corner, corner + 8), (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(CubicMesh, SplitIntoTets) {
  // One voxel at the origin: the unmirrored split, its central tet positive
  // and its corner tets negative.
  const CubicMesh one = voxelBlock(1, 1, 1, 1.0, Vector3d::Zero());
  const std::unique_ptr<TetMesh> split = one.toTetMesh(2e5, 0.3, 900);
  // The central tet joins vertices 0, 5, 3 and 6, no two of which share a cube edge; the other
  // four cut off corners 7, 2, 1 and 4.
  ASSERT_EQ(split->getNumElements(), 5);
  // Corners 0..7 are vertices 0 1 3 2 4 5 7 6.
  EXPECT_EQ(tetsOf(*split), (std::vector<int>{0, 5, 3, 6, 7, 3, 6, 5, 2, 3, 0, 6, 1, 3, 5, 0, 4, 0, 5, 6}));
  EXPECT_FALSE(split->isElementInverted(0));
  for (int e = 1; e < 5; ++e) EXPECT_TRUE(split->isElementInverted(e)) << e;
  EXPECT_EQ(VolumetricMesh::asENuMaterial(split->getMaterial(0))->getE(), 2e5);
  EXPECT_EQ(split->getMaterial(0)->getDensity(), 900);

  // A voxel one cell below zero on x has parity 1 there, like one cell above.
  const std::vector<int> mirrored = tetsOf(*voxelBlock(1, 1, 1, 1.0, Vector3d(1, 0, 0)).toTetMesh(1, 0.3, 1));
  // In C++ the remainder -1 % 2 is -1, so the parity of a negative cell must not be tested against
  // 1 directly.
  EXPECT_EQ(tetsOf(*voxelBlock(1, 1, 1, 1.0, Vector3d(-1, 0, 0)).toTetMesh(1, 0.3, 1)), mirrored);
  EXPECT_NE(mirrored, tetsOf(*split));

  // Oracle for conformity: a block split into tets has exactly two boundary
  // triangles per outer square and no other boundary face; a shared square
  // cut along two different diagonals would leave four more.
  struct Case {
    int nx, ny, nz;
    Vector3d origin;
  };
  const std::vector<Case> blocks{{2, 1, 1, {0, 0, 0}}, {1, 2, 1, {0, 0, 0}}, {1, 1, 2, {0, 0, 0}},
                                 {3, 3, 3, {-1, -2, 0}}, {2, 3, 2, {-4, 1, -3}}};
  const double size = 0.5;
  for (const Case& c : blocks) {
    const CubicMesh voxels = voxelBlock(c.nx, c.ny, c.nz, size, c.origin * size);
    const std::unique_ptr<TetMesh> tets = voxels.toTetMesh(1e6, 0.45, 1000);
    ASSERT_EQ(tets->getNumElements(), 5 * voxels.getNumElements());
    EXPECT_EQ(tets->getNumVertices(), voxels.getNumVertices());
    // A 2x1x1 block has 2 * (2 + 1 + 2) = 10 outer squares and so 20 boundary triangles.
    const int squares = 2 * (c.nx * c.ny + c.ny * c.nz + c.nz * c.nx);
    EXPECT_EQ(Orvane::getBoundaryFaces(*tets).size(), static_cast<std::size_t>(2 * squares))
        << c.nx << "x" << c.ny << "x" << c.nz;
    double volume = 0.0;
    for (int e = 0; e < tets->getNumElements(); ++e) volume += tets->elementVolume(e);
    // The central tet takes a third of its cube and each corner tet a sixth, which adds up to one.
    // Volumes must count as positive even for the inverted corner tets.
    EXPECT_NEAR(volume, voxels.getNumElements() * size * size * size, 1e-14);
  }
}

TEST(CubicMesh, EmptyMesh) {
  const double positions[] = {1, 2, 3};
  // With no elements a null index array is accepted, there is no cube to measure, and the lone
  // vertex still passes to the tet mesh.
  const CubicMesh empty(1, positions, 0, nullptr, 1e6, 0.45, 1000);
  EXPECT_EQ(empty.getCubeSize(), 0.0);
  const std::unique_ptr<TetMesh> tets = empty.toTetMesh(1e6, 0.45, 1000);
  EXPECT_EQ(tets->getNumElements(), 0);
  EXPECT_EQ(tets->getNumVertices(), 1);
}

}  // namespace
