// Oracles: the tree's structural invariants checked node by node, brute-force
// boxes of each node's vertices, exact quadrature for the primitive records,
// and builds under 1 and 15 threads compared field by field.
#include "Halden/bvTree.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "fixtures/MeshGrids.h"
#include "fixtures/Random.h"

namespace {

using Orvane::test::GridMesh;

// Structure that every tree must have, whatever its input.
void expectValidTree(const BVTree& tree, int numPrimitives, int branchingFactor) {
  ASSERT_GE(tree.numNodes(), 1);
  ASSERT_EQ(tree.numPrimitives(), numPrimitives);
  ASSERT_EQ(tree.nodeRanges.size(), tree.nodes.size());
  // Counts how many leaf entries name each primitive; the last loop requires exactly one, which
  // rules out both lost and duplicated primitives.
  std::vector<int> seen(static_cast<std::size_t>(numPrimitives), 0);
  for (int i = 0; i < tree.numNodes(); ++i) {
    const BVTree::Node& node = tree.nodes[i];
    ASSERT_EQ(node.index, i);
    const auto range = tree.nodeRanges[i];
    if (i == 0) {
      ASSERT_EQ(node.parent, -1);
      ASSERT_EQ(node.slot, -1);
      ASSERT_EQ(node.depth, 0);
      ASSERT_EQ(range, std::make_pair(0, numPrimitives));
    } else {
      ASSERT_GE(node.parent, 0);
      ASSERT_LT(node.parent, i) << "breadth-first order puts parents first";
      const BVTree::Node& parent = tree.nodes[node.parent];
      // The link must hold both ways: the parent's entry at this node's slot leads back to the
      // node.
      ASSERT_EQ(parent.indices[node.slot], i);
      ASSERT_EQ(node.depth, parent.depth + 1);
    }
    if (node.count > 0) {
      // A split that leaves all primitives in one child is not allowed, so an internal node has at
      // least two children.
      ASSERT_GE(node.count, 2);
      ASSERT_LE(node.count, branchingFactor);
      // Children's ranges are adjacent, in child order, and make up the node's.
      int cursor = range.first;
      for (int c = 0; c < node.count; ++c) {
        const auto childRange = tree.nodeRanges[node.indices[c]];
        ASSERT_EQ(childRange.first, cursor);
        // Strictly greater, because an empty bin must not become a child.
        ASSERT_GT(childRange.second, childRange.first);
        cursor = childRange.second;
      }
      ASSERT_EQ(cursor, range.second);
    } else if (node.count < 0) {
      // A negative count marks a leaf: -5 means five primitives. Subtracting the count therefore
      // moves the pointer forward, so indices - count is the end of the leaf's entries.
      ASSERT_EQ(range.second - range.first, -node.count);
      ASSERT_TRUE(std::equal(node.indices, node.indices - node.count, tree.primitiveOrder.begin() + range.first));
      for (int k = 0; k < -node.count; ++k) {
        ASSERT_GE(node.indices[k], 0);
        ASSERT_LT(node.indices[k], numPrimitives);
        ++seen[node.indices[k]];
      }
    } else {
      ASSERT_EQ(numPrimitives, 0) << "only the root of an empty tree has no entries";
    }
  }
  for (int p = 0; p < numPrimitives; ++p) ASSERT_EQ(seen[p], 1) << "primitive " << p;
}

// Compares the entries behind each indices pointer rather than the pointers, because two equal
// trees still own separate storage.
void expectSameTree(const BVTree& a, const BVTree& b) {
  ASSERT_EQ(a.numNodes(), b.numNodes());
  for (int i = 0; i < a.numNodes(); ++i) {
    const BVTree::Node &x = a.nodes[i], &y = b.nodes[i];
    ASSERT_EQ(std::make_tuple(x.index, x.parent, x.slot, x.depth, x.count),
              std::make_tuple(y.index, y.parent, y.slot, y.depth, y.count))
        << "node " << i;
    // The absolute count covers both kinds of node: child numbers when it is positive, primitive
    // numbers when it is negative.
    ASSERT_TRUE(std::equal(x.indices, x.indices + std::abs(x.count), y.indices)) << "node " << i;
  }
  ASSERT_EQ(a.primitiveOrder, b.primitiveOrder);
  ASSERT_EQ(a.nodeRanges, b.nodeRanges);
}

// Builds straight from vertices and triangles; the default maxDepth puts no practical limit on
// depth, so leafSize and the centroids decide where splitting stops.
BVTree triangleTree(const GridMesh& mesh, int branchingFactor = 4, int leafSize = 5, int maxDepth = INT_MAX) {
  return BVTree(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(),
                branchingFactor, leafSize, maxDepth);
}

// Goes through the constructor that takes ready-made records. The records are local to this
// function, so the returned tree is used after they have been destroyed.
BVTree tetTree(const GridMesh& mesh, int branchingFactor = 4, int leafSize = 5) {
  std::vector<BVPrimitive> records(static_cast<std::size_t>(mesh.numElements()));
  computeTetPrimitives(records.data(), mesh.positions.data(), mesh.numElements(), mesh.elements.data());
  return BVTree(mesh.numElements(), records.data(), branchingFactor, leafSize, INT_MAX);
}

// Records with zero weight place each primitive at a centroid and let the
// unweighted fall-back split them.
std::vector<BVPrimitive> pointRecords(const std::vector<double>& xs) {
  std::vector<BVPrimitive> records;
  for (const double x : xs) records.push_back(BVPrimitive{0.0, {x, 0.0, 0.0}, 0, 0, 0, 0, 0, 0});
  return records;
}

// Copies the primitives out, so that callers can compare them by value without depending on the
// tree's storage.
std::vector<int> primitivesOf(const BVTree& tree, int node) {
  const auto [count, first] = tree.primitivesUnder(node);
  return std::vector<int>(first, first + count);
}

// The tightest box of the vertices of every primitive under a node.
AABB bruteForceBox(const BVTree& tree, int node, const GridMesh& mesh) {
  AABB box = AABB::empty();
  for (const int p : primitivesOf(tree, node)) {
    for (int c = 0; c < mesh.cornersPerElement; ++c) {
      // The inner index finds the vertex number of a corner, and the factor 3 turns it into the
      // position of its x coordinate. For a tetrahedron, corner 1 of primitive 2 is elements entry
      // 4 * 2 + 1 = 9.
      AABB::extend(box, 1, &mesh.positions[3 * mesh.elements[mesh.cornersPerElement * p + c]]);
    }
  }
  return box;
}

// Moves the vertices but leaves the elements alone, so a tree built beforehand still describes the
// same primitives.
void jiggle(GridMesh& mesh, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::normal_distribution<double> normal(0.0, 0.05);
  for (double& x : mesh.positions) x += normal(rng);
}

TEST(BVTree, EmptyTreeIsOneRootAndItsBoxStaysTheUnitBox) {
  // With both counts zero the null pointers must never be read.
  const BVTree tree(0, nullptr, 0, nullptr, 4, 5, INT_MAX);
  ASSERT_EQ(tree.numNodes(), 1);
  EXPECT_EQ(tree.nodes[0].count, 0);
  EXPECT_EQ(tree.nodes[0].indices, nullptr);
  EXPECT_EQ(tree.primitivesUnder(0).first, 0);
  BoundingVolumes<AABB> volumes(tree);
  ASSERT_EQ(volumes.boxes.size(), 1u);
  // The root has no primitives to bound, so the fit has to leave the box at its initial value
  // instead of storing an empty, inverted one.
  volumes.fit(0, nullptr, 0, nullptr, tree);
  EXPECT_EQ(volumes.boxes[0].min, Eigen::Vector3d(0, 0, 0));
  EXPECT_EQ(volumes.boxes[0].max, Eigen::Vector3d(1, 1, 1));
}

TEST(BVTree, SmallInputsAndCoincidentCentroidsMakeOneLeaf) {
  // At most leafSize primitives: one leaf in input order.
  const auto five = pointRecords({4, 3, 2, 1, 0});
  // Five primitives meet the leaf size of 5 exactly. Their centroids descend from 4 to 0, so
  // sorting them along the axis would show up as a changed order.
  const BVTree small(5, five.data(), 2, 5);
  ASSERT_EQ(small.numNodes(), 1);
  EXPECT_EQ(primitivesOf(small, 0), std::vector<int>({0, 1, 2, 3, 4}));
  // Forty primitives at one centroid cannot be split.
  const auto same = pointRecords(std::vector<double>(40, 1.5));
  // Forty is far above the leaf size of 5, so only the coincident centroids can keep the root from
  // splitting.
  const BVTree stacked(40, same.data(), 4, 5);
  ASSERT_EQ(stacked.numNodes(), 1);
  EXPECT_EQ(stacked.nodes[0].count, -40);
  // maxDepth 0 makes the root a leaf however many primitives it holds.
  const GridMesh torus = Orvane::test::torusGridArrays(10, 6);
  const BVTree shallow = triangleTree(torus, 4, 5, 0);
  ASSERT_EQ(shallow.numNodes(), 1);
  EXPECT_EQ(shallow.nodes[0].count, -torus.numElements());
}

TEST(BVTree, BinsFollowTheBoundsAndOnlyNonEmptyBinsBecomeChildren) {
  // Projections -1, 0, 1 around the mean: 0 lies on the bound of two bins and
  // goes to the lower one, whichever way the axis points.
  const auto three = pointRecords({0, 1, 2});
  const BVTree halves(3, three.data(), 2, 1);
  expectValidTree(halves, 3, 2);
  ASSERT_EQ(halves.nodes[0].count, 2);
  const std::vector<int> lower = primitivesOf(halves, halves.nodes[0].indices[0]);
  // The axis may point either way, so the lower bin holds primitives 0 and 1 or primitives 1 and
  // 2. Either way it has two members, one of them primitive 1.
  ASSERT_EQ(lower.size(), 2u);
  EXPECT_TRUE(std::count(lower.begin(), lower.end(), 1)) << "the value on the bound joins the lower bin";

  // With four bins over [0, 3] only the first and the last hold primitives.
  const auto gap = pointRecords({0, 0.1, 3});
  // Each bin is 0.75 wide: 0 and 0.1 fall into the first and 3 into the last. The two empty bins
  // are dropped, so the root has two children instead of four. The leaf size of 1 then makes the
  // first child split again.
  const BVTree sparse(3, gap.data(), 4, 1);
  expectValidTree(sparse, 3, 4);
  EXPECT_EQ(sparse.nodes[0].count, 2);
}

TEST(BVTree, TrianglesAndTetsGiveValidTrees) {
  const GridMesh torus = Orvane::test::torusGridArrays(40, 25);
  for (const int branching : {2, 4, 7}) {
    for (const int leafSize : {1, 5, 16}) {
      SCOPED_TRACE(::testing::Message() << "B " << branching << " leafSize " << leafSize);
      const BVTree tree = triangleTree(torus, branching, leafSize);
      expectValidTree(tree, torus.numElements(), branching);
      for (const BVTree::Node& node : tree.nodes) {
        if (node.count < 0) {
          // This bound holds because the torus centroids can be separated and the depth is not
          // limited. With coincident centroids or a small maxDepth a leaf may hold more, as the
          // one-leaf test shows.
          EXPECT_LE(-node.count, std::max(leafSize, 1));
        }
      }
    }
  }
  const GridMesh grid = Orvane::test::cubeTetGrid(6, 5, 4);
  expectValidTree(tetTree(grid), grid.numElements(), 4);
}

TEST(BVTree, BuildDoesNotDependOnTheThreadCount) {
  const GridMesh torus = Orvane::test::torusGridArrays(300, 120);  // 72k triangles: many tasks
  const GridMesh grid = Orvane::test::cubeTetGrid(20, 20, 20);
  std::vector<BVTree> triangles, tets;
  // The second run on 15 threads catches results that depend on scheduling and so differ between
  // runs with the same thread count.
  for (const int threads : {1, 15, 15}) {
    // The limit lasts as long as this object, so it covers the two builds of this iteration and
    // ends before the next one sets its own.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    triangles.push_back(triangleTree(torus));
    tets.push_back(tetTree(grid));
  }
  expectValidTree(triangles[0], torus.numElements(), 4);
  // Makes sure the tree is large enough for the comparison to exercise parallel building.
  ASSERT_GT(triangles[0].numNodes(), 10000);
  for (int run = 1; run < 3; ++run) {
    expectSameTree(triangles[0], triangles[run]);
    expectSameTree(tets[0], tets[run]);
  }
}

TEST(BVTree, RefitMakesLeavesTightAndParentsTheUnionOfChildren) {
  for (const bool useTets : {false, true}) {
    SCOPED_TRACE(useTets ? "tets" : "triangles");
    GridMesh mesh = useTets ? Orvane::test::cubeTetGrid(8, 7, 6) : Orvane::test::torusGridArrays(50, 30);
    const BVTree tree = useTets ? tetTree(mesh) : triangleTree(mesh);
    BoundingVolumes<AABB> volumes(tree);
    // Boxes start as the unit box, so a node that the fit skipped would be noticed in the checks
    // below.
    for (const AABB& box : volumes.boxes) EXPECT_EQ(box.max, Eigen::Vector3d(1, 1, 1));
    jiggle(mesh, useTets ? 7 : 8);  // the topology stays, the vertices move
    const auto fit = [&](BoundingVolumes<AABB>& v) {
      if (useTets) {
        v.fitTets(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree);
      } else {
        v.fit(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree);
      }
    };
    fit(volumes);
    // This second set never gets a full fit. Nodes are visited in ascending order and children
    // come after their parent, so when node i is fitted alone its children still hold unit boxes.
    // The result therefore has to come from the vertices under the node.
    BoundingVolumes<AABB> single(tree);
    for (int i = 0; i < tree.numNodes(); ++i) {
      const BVTree::Node& node = tree.nodes[i];
      const AABB& box = volumes.boxes[i];
      if (node.count < 0) {
        const AABB tight = bruteForceBox(tree, i, mesh);
        // Exact equality is justified because minima and maxima pick existing coordinates and
        // round nothing.
        ASSERT_EQ(box.min, tight.min) << "leaf " << i;
        ASSERT_EQ(box.max, tight.max) << "leaf " << i;
      } else {
        AABB merged = AABB::empty();
        for (int c = 0; c < node.count; ++c) {
          // The two opposite corners of a child's box are enough to extend the union by the whole
          // box.
          AABB::extend(merged, 1, volumes.boxes[node.indices[c]].min.data());
          AABB::extend(merged, 1, volumes.boxes[node.indices[c]].max.data());
        }
        ASSERT_EQ(box.min, merged.min) << "node " << i;
        ASSERT_EQ(box.max, merged.max) << "node " << i;
      }
      // One node fitted from scratch gives the same box.
      if (useTets) {
        single.fitTetNode(i, mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree);
      } else {
        single.fitNode(i, mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree);
      }
      ASSERT_EQ(single.boxes[i].min, box.min) << "node " << i;
      ASSERT_EQ(single.boxes[i].max, box.max) << "node " << i;
    }
    // With the leaves taken as fitted only the internal boxes are recomputed.
    const std::vector<AABB> expected = volumes.boxes;
    for (int i = 0; i < tree.numNodes(); ++i) {
      // Internal boxes are overwritten first, since otherwise the correct values left by the
      // earlier fit would pass even if nothing were recomputed.
      if (tree.nodes[i].count > 0) volumes.boxes[i] = AABB();
    }
    if (useTets) {
      volumes.fitTets(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree, true);
    } else {
      volumes.fit(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree, true);
    }
    for (int i = 0; i < tree.numNodes(); ++i) {
      ASSERT_EQ(volumes.boxes[i].min, expected[i].min) << "node " << i;
      ASSERT_EQ(volumes.boxes[i].max, expected[i].max) << "node " << i;
    }
  }
}

// Quadrature rules exact for quadratic integrands give the moments.
TEST(BVTree, PrimitiveRecordsMatchExactQuadrature) {
  auto rng = Orvane::test::seededEngine(9);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  const auto randomPoint = [&] { return Eigen::Vector3d(uniform(rng), uniform(rng), uniform(rng)); };
  const auto tensorOf = [](const BVPrimitive& p) {
    // The record stores six of the nine entries; the tensor is symmetric, so the other three are
    // mirrored.
    return (Eigen::Matrix3d() << p.Ixx, p.Ixy, p.Ixz, p.Ixy, p.Iyy, p.Iyz, p.Ixz, p.Iyz, p.Izz).finished();
  };
  // Inertia about g of unit density: integral of (|d|^2 E - d d^T).
  const auto inertia = [](const std::vector<Eigen::Vector3d>& samples, double weightEach, const Eigen::Vector3d& g) {
    Eigen::Matrix3d I = Eigen::Matrix3d::Zero();
    for (const auto& s : samples) {
      const Eigen::Vector3d d = s - g;
      I += weightEach * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose());
    }
    return I;
  };
  for (int trial = 0; trial < 50; ++trial) {
    const Eigen::Vector3d a = randomPoint(), b = randomPoint(), c = randomPoint(), d = randomPoint();
    BVPrimitive tri;
    computeTrianglePrimitive(tri, a.data(), b.data(), c.data());
    const double area = 0.5 * (b - a).cross(c - a).norm();
    const Eigen::Vector3d g3 = (a + b + c) / 3;
    EXPECT_NEAR(tri.weight, area, 1e-14);
    EXPECT_LE((Eigen::Vector3d(tri.centroid) - g3).norm(), 1e-14);
    // The three edge midpoints, each with a third of the area, integrate quadratics over a
    // triangle exactly. The inertia integrand is quadratic in position, so only rounding error
    // remains.
    const Eigen::Matrix3d triangleI = inertia({(a + b) / 2, (b + c) / 2, (c + a) / 2}, area / 3, g3);
    EXPECT_LE((tensorOf(tri) - triangleI).norm(), 1e-13) << "trial " << trial;

    BVPrimitive tet;
    computeTetPrimitive(tet, a.data(), b.data(), c.data(), d.data());
    Eigen::Matrix3d edges;
    edges << b - a, c - a, d - a;
    // Random corners come in either orientation, so the determinant can be negative while the
    // weight must be the positive volume.
    const double volume = std::abs(edges.determinant()) / 6;
    const Eigen::Vector3d g4 = (a + b + c + d) / 4;
    EXPECT_NEAR(tet.weight, volume, 1e-14);
    // Barycentric weights of the four-point tetrahedron rule that is exact for quadratics. Each
    // sample takes alpha from one corner and beta from the other three, and alpha + 3 * beta = 1
    // keeps it an affine combination of the corners.
    const double alpha = 0.5854101966249685, beta = 0.1381966011250105;
    std::vector<Eigen::Vector3d> samples;
    const Eigen::Vector3d corners[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) {
      Eigen::Vector3d s = Eigen::Vector3d::Zero();
      for (int m = 0; m < 4; ++m) s += (m == k ? alpha : beta) * corners[m];
      samples.push_back(s);
    }
    EXPECT_LE((tensorOf(tet) - inertia(samples, volume / 4, g4)).norm(), 1e-13) << "trial " << trial;
  }
}

TEST(BVTree, DegenerateAndNonFiniteGeometryStillGivesValidTrees) {
  GridMesh flat = Orvane::test::torusGridArrays(30, 10);
  // Zeroing y and z squeezes the torus onto the x axis. Each weight is then zero, which leaves the
  // split to the unweighted fall-back.
  for (std::size_t i = 0; i < flat.positions.size(); i += 3) flat.positions[i + 1] = flat.positions[i + 2] = 0;
  expectValidTree(triangleTree(flat), flat.numElements(), 4);  // zero areas everywhere

  GridMesh broken = Orvane::test::torusGridArrays(30, 10);
  // Since 7 leaves remainder 1 when divided by 3, the stride puts NaN into x, y and z coordinates
  // in turn: entry 0 is an x, entry 7 a y and entry 14 a z.
  for (std::size_t i = 0; i < broken.positions.size(); i += 7) broken.positions[i] = std::numeric_limits<double>::quiet_NaN();
  // Entry 5 is the z coordinate of vertex 1. It is not a multiple of 7, so the infinity is not
  // competing with a NaN in that place.
  broken.positions[5] = std::numeric_limits<double>::infinity();
  const BVTree tree = triangleTree(broken);
  expectValidTree(tree, broken.numElements(), 4);
  BoundingVolumes<AABB> volumes(tree);
  // No values are asserted for these boxes; the fit only has to complete without throwing.
  volumes.fit(broken.numVertices(), broken.positions.data(), broken.numElements(), broken.elements.data(), tree);
}

TEST(BVTree, CopiesAreDeepAndIndependent) {
  const GridMesh torus = Orvane::test::torusGridArrays(20, 12);
  // Held by pointer so that the original can be destroyed while its copy is still in use.
  auto original = std::make_unique<BVTree>(triangleTree(torus));
  const BVTree copy(*original);
  // The entries must lie in the copy's own storage, or they would dangle once the original is
  // reset below.
  EXPECT_NE(copy.nodes[0].indices, original->nodes[0].indices);
  const BVTree reference = triangleTree(torus);
  original.reset();
  expectSameTree(copy, reference);
  // Starts as an empty tree with another branching factor, so the assignment has to replace
  // existing contents of a different size.
  BVTree assigned(0, nullptr, 0, nullptr, 2, 5);
  assigned = copy;
  expectSameTree(assigned, reference);
}

TEST(BVTree, BadInputIsRefusedWithAClearMessage) {
  const GridMesh torus = Orvane::test::torusGridArrays(8, 6);
  // Returns the text of a runtime_error, or a fixed phrase when nothing is thrown. An exception of
  // another type passes through and fails the test.
  const auto message = [](const auto& action) {
    try {
      action();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { triangleTree(torus, 1, 5); }), "BVTree: branching factor 1 is outside [2, 64]");
  EXPECT_EQ(message([&] { BVTree(torus.numVertices(), torus.positions.data(), -1, torus.elements.data(), 4, 5); }),
            "BVTree: negative primitive count -1");
  GridMesh bad = torus;
  // Entry 7 belongs to primitive 7 / 3 = 2. The 8 by 6 torus has 48 vertices, so 48 is the first
  // index past the end.
  bad.elements[7] = bad.numVertices();
  EXPECT_EQ(message([&] { triangleTree(bad); }),
            "BVTree: vertex index 48 of primitive 2 is outside the 48 vertices");

  const BVTree tree = triangleTree(torus);
  BoundingVolumes<AABB> volumes(tree);
  EXPECT_EQ(message([&] { volumes.fit(torus.numVertices(), torus.positions.data(), 5, torus.elements.data(), tree); }),
            "BVTree fit: 5 primitives given for a tree over 96");
  // A bad index leaves every box as it was.
  EXPECT_EQ(message([&] { volumes.fit(torus.numVertices() - 1, torus.positions.data(), torus.numElements(), torus.elements.data(), tree); }),
            "BVTree fit: vertex index 47 of primitive 80 is outside the 47 vertices");
  // Input has to be checked in full before any box is written; a fit that stored boxes while still
  // checking could leave some of them changed.
  for (const AABB& box : volumes.boxes) EXPECT_EQ(box.min, Eigen::Vector3d(0, 0, 0));
  const BVTree other = triangleTree(Orvane::test::torusGridArrays(30, 20));
  // These volumes were sized for a larger tree than the one passed in. Only the start of the
  // message is compared: rfind with position 0 returns 0 exactly when the text begins with the
  // prefix.
  EXPECT_EQ(message([&] { BoundingVolumes<AABB>(other).fit(torus.numVertices(), torus.positions.data(), torus.numElements(), torus.elements.data(), tree); }).rfind("BVTree fit: ", 0), 0u);
  // Node numbers end at numNodes() - 1, so this is the first invalid one.
  EXPECT_EQ(message([&] { tree.primitivesUnder(tree.numNodes()); }).rfind("BVTree: node ", 0), 0u);
}

}  // namespace
