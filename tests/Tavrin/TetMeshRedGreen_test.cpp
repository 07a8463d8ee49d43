// Oracles: orientation and volume by determinants; conformity by counting
// the tets on every face and by looking for exported vertices at the midpoint
// of an exported edge (every mesher vertex is an exact dyadic midpoint, so a
// hanging vertex sits exactly there); the constant tables against the edge
// table they are derived from; touching tets against a brute-force exact
// test over all triangles.
#include "Tavrin/TetMeshRedGreen.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "Halden/objMesh.h"
#include "Tavrin/ExactIntersections.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector4i;
using Orvane::TetMeshRedGreen;
using Orvane::test::TriMesh;
using Tets = std::vector<Vector4i>;
using Points = std::vector<Vector3d>;

// Tests a mesher that fills a surface with tets from a regular lattice, refines them near the
// surface and closes the gaps between levels. A red split cuts a tet into eight children; a green
// one cuts it into two or four, only to match split edges of its neighbours. The tests climb from
// the lattice and the constant tables to single splits on a one-cell lattice, then to refinement,
// flood fill and the complete tetrahedralizeObject call. Shared helpers judge the results by
// orientation, face counts, coverage and edge length.
class TetMeshRedGreenTest : public ::testing::Test {
protected:
  // Derived fixtures that override this must call it first, before they build a mesher or run an
  // exact intersection test.
  void SetUp() override { initExactPredicates(); }
};

// Six times the signed volume of the tet; a positive value is the orientation that the tests
// demand.
double determinant(const Points& p, const Vector4i& t) {
  return TetMesh::orientationDeterminant(p[static_cast<std::size_t>(t[0])], p[static_cast<std::size_t>(t[1])],
                                         p[static_cast<std::size_t>(t[2])], p[static_cast<std::size_t>(t[3])]);
}

double determinant(const TetMeshRedGreen& m, int t) {
  const auto& v = m.tet(t).vertices;
  const auto& p = m.vertices();
  return TetMesh::orientationDeterminant(p[static_cast<std::size_t>(v[0])], p[static_cast<std::size_t>(v[1])],
                                         p[static_cast<std::size_t>(v[2])], p[static_cast<std::size_t>(v[3])]);
}

Tets tetsOf(const TetMesh& mesh) {
  Tets out;
  for (int e = 0; e < mesh.getNumElements(); ++e) out.push_back(Orvane::getTetVertices(mesh, e));
  return out;
}

/// How many tets hold each face (sorted vertex triple).
std::map<std::array<int, 3>, int> faceCounts(const Tets& tets) {
  std::map<std::array<int, 3>, int> counts;
  // Each row leaves out one of the four corners.
  static const int faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  for (const auto& t : tets)
    for (const auto& f : faces) {
      std::array<int, 3> key{t[f[0]], t[f[1]], t[f[2]]};
      // Two tets list their common face in different orders; sorting gives both the same key.
      std::sort(key.begin(), key.end());
      ++counts[key];
    }
  return counts;
}

/// Every face in one or two tets, the one-tet faces closed (every edge of
/// them in an even number of them), and no vertex at the midpoint of an edge
/// (exact positions: mesher coordinates only).
void expectConforming(const Tets& tets, const Points& positions, bool exactPositions) {
  std::map<std::pair<int, int>, int> boundaryEdges;
  for (const auto& [face, count] : faceCounts(tets)) {
    // A face in three tets would mean that tets overlap.
    ASSERT_LE(count, 2) << "face " << face[0] << " " << face[1] << " " << face[2];
    if (count == 2) continue;
    for (int k = 0; k < 3; ++k) ++boundaryEdges[{face[k], face[(k + 1) % 3]}], void();
  }
  // The faces are sorted triples walked in a ring, so {2, 5, 9} gives 2-5, 5-9 and 9-2. The last
  // runs backwards and has to be merged with 2-9 before counting.
  std::map<std::pair<int, int>, int> undirected;
  for (const auto& [edge, count] : boundaryEdges)
    undirected[{std::min(edge.first, edge.second), std::max(edge.first, edge.second)}] += count;
  // On a closed boundary every edge lies in an even number of faces. An odd count means a hole or
  // a crack.
  for (const auto& [edge, count] : undirected) EXPECT_EQ(count % 2, 0) << edge.first << "-" << edge.second;
  // Positions mapped back to world space carry rounding, so looking up a midpoint by equality
  // would prove nothing there.
  if (!exactPositions) return;
  std::set<std::array<double, 3>> points;
  for (const auto& p : positions) points.insert({p.x(), p.y(), p.z()});
  for (const auto& t : tets)
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) {
        // For an edge from (0,0,0) to (1,0,0) this looks up (0.5,0,0). A hit means that a
        // neighbour was split there while this tet was not.
        const Vector3d m = (positions[static_cast<std::size_t>(t[a])] + positions[static_cast<std::size_t>(t[b])]) / 2.0;
        ASSERT_EQ(points.count({m.x(), m.y(), m.z()}), 0u) << "hanging vertex on edge " << t[a] << "-" << t[b];
      }
}

/// The exported leaf tets of a mesher, all positively oriented and conforming.
void expectSoundLeaves(TetMeshRedGreen& mesher) {
  Tets tets;
  Points positions;
  mesher.exportLeafTets(tets, positions);
  // Orientation is asserted first because counting faces cannot notice an inverted tet.
  for (const auto& t : tets) ASSERT_GT(determinant(positions, t), 0.0);
  expectConforming(tets, positions, true);
}

// Without vertices or triangles the bounding box would mean nothing, so the tests that use this
// pass the mesher explicit corners.
TriMesh emptySurface() { return {}; }

// ---------------------------------------------------------------------------
// Lattice

TEST_F(TetMeshRedGreenTest, ConstructorRefusesBadSpacingAndBoxes) {
  const TriMesh none = emptySurface();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    Vector3d low, high;
    double dx;
    std::string message;
  };
  // NaN and infinite spacing must give the same message as zero. The 1e12 box needs more cells on
  // one axis than an int can hold, while the 2000-cell box fits on each axis and fails only by its
  // product, about 8e9.
  const Case cases[] = {
      {{0, 0, 0}, {1, 1, 1}, 0.0, "tet mesh grid spacing must be positive"},
      {{0, 0, 0}, {1, 1, 1}, -1.0, "tet mesh grid spacing must be positive"},
      {{0, 0, 0}, {1, 1, 1}, nan, "tet mesh grid spacing must be positive"},
      {{0, 0, 0}, {1, 1, 1}, inf, "tet mesh grid spacing must be positive"},
      {{nan, 0, 0}, {1, 1, 1}, 1.0, "aabb corners are not finite"},
      {{0, 0, 0}, {1, inf, 1}, 1.0, "aabb corners are not finite"},
      {{0, 0, 2}, {1, 1, 1}, 1.0, "aabb is inverted"},
      {{0, 0, 0}, {1e12, 1, 1}, 1.0, "Unexpected negative grid resolution"},
      {{0, 0, 0}, {2000, 2000, 2000}, 1.0, "too many grid cells when generating tet mesh"},
  };
  for (const auto& c : cases)
    Orvane::test::expectCheckFailure([&] { TetMeshRedGreen(c.low, c.high, c.dx, none.view()); }, c.message);
}

TEST_F(TetMeshRedGreenTest, LatticeBeyondTheMachinesMemoryFailsBeforeItIsWritten) {
  // Within the cell limit (1022^3 cells and 1021^3 nodes), but 64 bytes a
  // lattice point and 4 a node come to 140.7 GB.
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  // With 150 GB or more the constructor would really allocate and fill the lattice, so the test
  // steps aside.
  if (memory >= 1.5e11) GTEST_SKIP() << "this machine could hold the lattice";
  const TriMesh none = emptySurface();
  Orvane::test::LogCapture capture(2);
  // 1020 units at spacing 1 become 1022 cells per axis, one more on each side. Cells and nodes
  // make 1022³ + 1021³ = 2131794909 points; at 64 bytes each, plus 4 bytes per node, that is 140.7
  // GB.
  EXPECT_THROW(TetMeshRedGreen(Vector3d(0, 0, 0), Vector3d(1020, 1020, 1020), 1.0, none.view()), std::bad_alloc);
  std::vector<std::string> errors;
  for (const auto& m : capture.messages())
    if (m.verbosity == -3) errors.push_back(m.message);
  ASSERT_EQ(errors.size(), 1u);
  const std::string expected = "Red-green tet mesher: a lattice of 1067462648 cells needs 140.7 GB, more than the ";
  // Only the start and the 13 characters at the end are compared, since the memory size between
  // them depends on the machine.
  EXPECT_EQ(errors[0].substr(0, expected.size()), expected);
  EXPECT_EQ(errors[0].substr(errors[0].size() - 13), " GB of memory");
}

TEST_F(TetMeshRedGreenTest, SurfaceInsideOneCellGivesTwentyFourTetsAroundIt) {
  // A small tetrahedron and a flat triangle (zero width on z: one cell there too).
  TriMesh flat = Orvane::test::openTriangle();
  for (auto& p : flat.positions) p *= 0.3;
  TriMesh small = Orvane::test::tetrahedron();
  for (auto& p : small.positions) p = p * 0.5 + Vector3d(0.1, 0.2, 0.05);
  // The surface is scaled along with the spacing, so all three sizes must give the same 24 tets. A
  // fixed tolerance inside the mesher would show at 1e-6 or 1e6.
  for (const double dx : {1e-6, 1.0, 1e6}) {
    for (const TriMesh* surface : {&small, &flat}) {
      TriMesh scaled = *surface;
      for (auto& p : scaled.positions) p *= dx;
      const Eigen::AlignedBox3d box = scaled.view().boundingBox();
      TetMeshRedGreen mesher(box.min(), box.max(), dx, scaled.view());
      ASSERT_EQ(mesher.numTets(), 24);
      EXPECT_EQ(mesher.numBaseTets(), 24);
      for (int t = 0; t < 24; ++t) {
        // Only one cell is meshed, so each tet reaches from it into a cell that is not.
        EXPECT_EQ(mesher.tet(t).bordersOutsideCell, 1);
        EXPECT_EQ(mesher.tet(t).level, 0);
        // 24 tets of dx³/12 fill 2 dx³: the cell itself and dx³/6 beyond each of its six faces.
        // The tolerance scales with dx³ too.
        EXPECT_NEAR(determinant(mesher, t) / 6.0, dx * dx * dx / 12.0, 1e-12 * dx * dx * dx);
      }
      // The cell holds the surface: the union is the cell's octahedra.
      expectSoundLeaves(mesher);
    }
  }
}

// No triangle means that no cell is chosen. The trimming and export steps must then accept a
// mesher with zero tets and return empty arrays.
TEST_F(TetMeshRedGreenTest, EmptySurfaceGivesNoTets) {
  const TriMesh none = emptySurface();
  TetMeshRedGreen mesher(Vector3d(0, 0, 0), Vector3d(3, 2, 1), 0.5, none.view());
  EXPECT_EQ(mesher.numTets(), 0);
  Tets tets;
  Points positions;
  mesher.getOutsideSurfaceTrimmedLeafTetMesh(true, tets, positions);
  EXPECT_TRUE(tets.empty());
  EXPECT_TRUE(positions.empty());
}

TEST_F(TetMeshRedGreenTest, ClosedSurfaceLatticeMeshesTheEnclosedCells) {
  const TriMesh sphere = Orvane::test::sphereGrid(16, 8);
  const Eigen::AlignedBox3d box = sphere.view().boundingBox();
  TetMeshRedGreen mesher(box.min(), box.max(), 0.25, sphere.view());
  // Interior faces (between two meshed cells) do not border an outside cell;
  // every level-0 tet is positive and the lattice conforming.
  int inner = 0;
  for (int t = 0; t < mesher.numTets(); ++t) {
    ASSERT_GT(determinant(mesher, t), 0.0);
    inner += mesher.tet(t).bordersOutsideCell == 0;
  }
  // If only the cells along the surface were meshed, the enclosed ones could be missing; some tets
  // must lie between two meshed cells.
  EXPECT_GT(inner, 0);
  expectSoundLeaves(mesher);
  // The lattice covers the ball: the enclosed cells are meshed.
  Tets tets;
  Points positions;
  mesher.exportLeafTets(tets, positions);
  double volume = 0;
  for (const auto& t : tets) volume += determinant(positions, t) / 6.0;
  // The lattice tets contain the whole ball, so their volume must exceed 4π/3, about 4.19.
  EXPECT_GT(volume, 4.0 / 3.0 * M_PI);
}

TEST_F(TetMeshRedGreenTest, ResolutionCheck) {
  // A box whose largest principal width is 10.
  const TriMesh box = Orvane::test::boxMesh(Vector3d(-5, -2, -1), Vector3d(5, 2, 1));
  const auto positions = Orvane::pointsView(box.positions);
  TetMeshRedGreen::Parameters parameters;
  parameters.tetSize = 1.0;
  parameters.surfaceRefinement = 1.0f;
  parameters.maxResolution = 20;
  // The fields start at 7, a value that none of the checks expect, so a field that is not written
  // is noticed.
  TetMeshRedGreen::ResolutionCheck result{7, 7, 7.0};
  EXPECT_TRUE(TetMeshRedGreen::checkResolution(positions, parameters, result));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.requiredResolution, 256);
  EXPECT_EQ(result.suggestedTetSize, 1.0);

  // The width 10 is padded to 10.1 and the finest size is 1 · 0.5 = 0.5, so the resolution comes
  // to 20.2. A limit of 20 still passes; 19 fails and reports 21.
  parameters.maxResolution = 19;
  EXPECT_FALSE(TetMeshRedGreen::checkResolution(positions, parameters, result));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.requiredResolution, 21);
  // The suggestion is the tet size that just meets the limit: 19 fine cells of half a tet size
  // span 9.5 tet sizes, so 10.1 / 9.5 = 1.063.
  EXPECT_NEAR(result.suggestedTetSize, 10.1 / 9.5, 1e-12);

  // A resolution beyond an int saturates instead of overflowing.
  parameters.tetSize = 0.0;
  EXPECT_FALSE(TetMeshRedGreen::checkResolutionExtent(10.0, parameters, result));
  EXPECT_EQ(result.requiredResolution, std::numeric_limits<int>::max());
}

// ---------------------------------------------------------------------------
// Constant tables

/// The local edge joining local vertices a and b.
int edgeOf(int a, int b) {
  // Accepts the two vertices in either order. The result -1 means no such edge, so callers that
  // shift by it must pass two different vertices in 0..3.
  for (int e = 0; e < 6; ++e) {
    const auto& v = TetMeshRedGreen::kEdgeVertices[e];
    if ((v[0] == a && v[1] == b) || (v[0] == b && v[1] == a)) return e;
  }
  return -1;
}

TEST(TetMeshRedGreenTables, RedChildrenArePositiveEighths) {
  const Vector3d c[4] = {{0.1, -0.2, 0.3}, {2.0, 0.1, -0.1}, {0.4, 1.7, 0.2}, {0.3, 0.2, 1.5}};
  // The child table counts points 0 to 3 as the parent's corners and 4 + e as the midpoint of edge
  // e; this array follows the same numbering.
  Vector3d L[10];
  for (int i = 0; i < 4; ++i) L[i] = c[i];
  for (int e = 0; e < 6; ++e)
    L[4 + e] = (c[TetMeshRedGreen::kEdgeVertices[e][0]] + c[TetMeshRedGreen::kEdgeVertices[e][1]]) / 2;
  const double parent = TetMesh::orientationDeterminant(c[0], c[1], c[2], c[3]);
  ASSERT_GT(parent, 0);
  // A child with two corners swapped would give minus an eighth, so this checks the order within
  // each row as well as the choice of points.
  for (const auto& row : TetMeshRedGreen::kRedChildren)
    EXPECT_NEAR(TetMesh::orientationDeterminant(L[row[0]], L[row[1]], L[row[2]], L[row[3]]), parent / 8, 1e-12);
}

TEST(TetMeshRedGreenTables, GreenPermutationsAreEvenAndCanonical) {
  int patterns = 0;
  // One bit per local edge, so 64 masks cover every set of split edges.
  for (int mask = 0; mask < 64; ++mask) {
    if (!TetMeshRedGreen::isGreenPattern(mask)) {
      Orvane::test::expectCheckFailure([&] { TetMeshRedGreen::greenPermutation(mask); },
                                       "Unexpected edge subdivision case");
      continue;
    }
    ++patterns;
    const int* order = TetMeshRedGreen::greenPermutation(mask);
    // An even number of inversions makes an even permutation, which keeps the orientation.
    // Children built in the permuted order therefore stay positive without a further swap.
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) inversions += order[i] > order[j];
    EXPECT_EQ(inversions % 2, 0) << "pattern " << mask;
    // The canonical split edges, named in the permuted vertices.
    const int count = static_cast<int>(std::bitset<6>(mask).count());
    // In permuted order a single split edge is 0-1, two opposite ones are 0-1 and 2-3, and a split
    // face is 0-1, 1-2, 2-0. Rebuilding the mask from the permutation must give back the input.
    int canonical = 1 << edgeOf(order[0], order[1]);
    if (count == 2) canonical |= 1 << edgeOf(order[2], order[3]);
    if (count == 3) canonical |= (1 << edgeOf(order[1], order[2])) | (1 << edgeOf(order[2], order[0]));
    EXPECT_EQ(canonical, mask) << "pattern " << mask;
  }
  // Six single edges, three pairs of opposite edges and four faces make 13; the empty mask is not
  // a green pattern.
  EXPECT_EQ(patterns, 13);
}

TEST(TetMeshRedGreenTables, FaceCompletionClosesTheFaceOfTwoSplitEdges) {
  for (int mask = 0; mask < 64; ++mask) {
    int expected = -1;
    if (std::bitset<6>(mask).count() == 2) {
      // The two edges share a vertex exactly when they lie on one face.
      std::set<int> vertices;
      for (int e = 0; e < 6; ++e)
        if (mask & (1 << e)) vertices.insert({TetMeshRedGreen::kEdgeVertices[e][0], TetMeshRedGreen::kEdgeVertices[e][1]});
      // Two edges that meet name three different vertices, two opposite ones name four. In the
      // first case the missing third edge of that face is expected, otherwise -1.
      if (vertices.size() == 3) {
        const std::vector<int> v(vertices.begin(), vertices.end());
        for (const int e : {edgeOf(v[0], v[1]), edgeOf(v[0], v[2]), edgeOf(v[1], v[2])})
          if (!(mask & (1 << e))) expected = e;
      }
    }
    EXPECT_EQ(TetMeshRedGreen::faceCompletionEdge(mask), expected) << "mask " << mask;
  }
}

// ---------------------------------------------------------------------------
// Subdivision and closure, on the 24 tets around one cell

class OneCellMesher : public TetMeshRedGreenTest {
protected:
  void SetUp() override {
    // The predicates must be ready before the mesher is constructed at the end of this method. One
    // test calls SetUp again to get an unsplit mesher.
    TetMeshRedGreenTest::SetUp();
    surface = Orvane::test::tetrahedron();
    for (auto& p : surface.positions) p = p * 0.5 + Vector3d(0.1, 0.2, 0.05);
    const Eigen::AlignedBox3d box = surface.view().boundingBox();
    mesher = std::make_unique<TetMeshRedGreen>(box.min(), box.max(), 1.0, surface.view());
  }
  // Counts common vertex indices, not positions: 3 means a shared face, 2 a shared edge.
  int sharedVertices(int a, int b) const {
    int n = 0;
    for (const int v : mesher->tet(a).vertices)
      n += std::count(mesher->tet(b).vertices, mesher->tet(b).vertices + 4, v) > 0;
    return n;
  }
  // Children are stored in blocks of eight slots whatever the split. A green split fills two or
  // four of them and the rest stay dead, so the slots have to be counted one by one.
  int liveChildren(int t) const {
    const int first = mesher->tet(t).firstChild;
    if (first == TetMeshRedGreen::kNone) return 0;
    int n = 0;
    for (int s = 0; s < 8; ++s) n += !mesher->isDead(first + s);
    return n;
  }

  // Declared before the mesher and so destroyed after it, which keeps the triangles alive for as
  // long as the mesher exists.
  TriMesh surface;
  std::unique_ptr<TetMeshRedGreen> mesher;
};

TEST_F(OneCellMesher, RedSplitMakesSixMidpointsAndEightChildrenFillingTheParent) {
  const int vertices = mesher->numVertices();
  const double parent = determinant(*mesher, 0);
  mesher->redSubdivide(0);
  // One new vertex for each of the six edges; the corners are reused by the children.
  EXPECT_EQ(mesher->numVertices(), vertices + 6);
  EXPECT_EQ(mesher->tet(0).state, TetMeshRedGreen::kSplitMask);
  ASSERT_TRUE(mesher->isRedRefined(0));
  const int first = mesher->tet(0).firstChild;
  EXPECT_GT(first, 0);
  double sum = 0;
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(mesher->tet(first + s).parent, 0);
    EXPECT_EQ(mesher->tet(first + s).level, 1);
    // The children take over the flag of their parent, here 1, as all tets of this lattice border
    // an outside cell.
    EXPECT_EQ(mesher->tet(first + s).bordersOutsideCell, 1);
    EXPECT_NEAR(determinant(*mesher, first + s), parent / 8, 1e-12);
    sum += determinant(*mesher, first + s);
  }
  // Equal eighths alone could still overlap the outside; together with the positive orientation
  // the sum shows that no volume is lost.
  EXPECT_NEAR(sum, parent, 1e-12);
  // Children get only candidates that touch their box.
  const auto& own = mesher->tet(0).candidateTriangles;
  for (int s = 0; s < 8; ++s) {
    for (const int triangle : mesher->tet(first + s).candidateTriangles) {
      EXPECT_TRUE(std::count(own.begin(), own.end(), triangle));
    }
  }

  // With all six edges split beforehand, a red split adds no vertex.
  const auto& v = mesher->tet(1).vertices;
  for (const auto& e : TetMeshRedGreen::kEdgeVertices) mesher->splitEdge(v[e[0]], v[e[1]]);
  // The midpoints now exist, so the red split has to find and share them. New copies would leave
  // neighbours with different vertices at the same place.
  const int before = mesher->numVertices();
  mesher->redSubdivide(1);
  EXPECT_EQ(mesher->numVertices(), before);
}

TEST_F(OneCellMesher, ClosureAroundOneRedTet) {
  mesher->redSubdivide(0);
  // redSubdivide changes only the tet itself. Until the split is propagated, its neighbours still
  // have whole edges where it has midpoints.
  mesher->propagateFrom(0);
  for (int t = 1; t < 24; ++t) {
    const int shared = sharedVertices(0, t);
    const int mask = mesher->tet(t).state & TetMeshRedGreen::kSplitMask;
    SCOPED_TRACE("tet " + std::to_string(t));
    // The red neighbour has split all three edges of the common face, which is a green pattern, so
    // no further edge has to be split here.
    if (shared == 3) {  // across a face: the face pattern, four green children
      EXPECT_EQ(std::bitset<6>(mask).count(), 3u);
      EXPECT_TRUE(TetMeshRedGreen::isGreenPattern(mask));
      EXPECT_EQ(liveChildren(t), 4);
    } else if (shared == 2) {  // across an edge
      EXPECT_EQ(std::bitset<6>(mask).count(), 1u);
      EXPECT_EQ(liveChildren(t), 2);
    } else {
      EXPECT_EQ(mask, 0);
      EXPECT_EQ(liveChildren(t), 0);
    }
    // Children made by closure are marked green, so that a later split can tell them from regular
    // red children.
    if (liveChildren(t) > 0) {
      EXPECT_TRUE(mesher->isGreen(mesher->tet(t).firstChild));
    }
  }
  expectSoundLeaves(*mesher);
}

TEST_F(OneCellMesher, TwoRedFaceNeighboursMakeATetRed) {
  // Tets 0..3 are the four of one face: 0 shares a face with 1 and with 3.
  ASSERT_EQ(sharedVertices(0, 1), 3);
  ASSERT_EQ(sharedVertices(0, 3), 3);
  mesher->redSubdivide(1);
  mesher->redSubdivide(3);
  mesher->propagateFrom(1);
  mesher->propagateFrom(3);
  // Each red neighbour splits the three edges of one face of tet 0. The two faces have one edge in
  // common, so 3 + 3 - 1 = 5 edges are split, which no green pattern covers.
  EXPECT_TRUE(mesher->isRedRefined(0));
  expectSoundLeaves(*mesher);
}

// A face with two split edges matches no green pattern, so updateTet has to split the third edge
// itself.
TEST_F(OneCellMesher, TwoSplitEdgesOfAFaceSplitTheThird) {
  const auto v = mesher->tet(5).vertices;
  mesher->splitEdge(v[0], v[1]);
  mesher->splitEdge(v[0], v[2]);
  mesher->updateTet(5);
  EXPECT_NE(mesher->edgeMidpoint(v[1], v[2]), TetMeshRedGreen::kNone);
  // 11 is 1 + 2 + 8, the bits of the three edges among v0, v1 and v2.
  EXPECT_EQ(mesher->tet(5).state & TetMeshRedGreen::kSplitMask, 11);
  EXPECT_EQ(liveChildren(5), 4);
  // The third edge was split by the mesher and not by this test, so the tets around it learn of it
  // only through propagation.
  mesher->propagateFrom(5);
  expectSoundLeaves(*mesher);
}

TEST_F(OneCellMesher, SplitInsideAGreenChildMakesItsParentRed) {
  const auto v = mesher->tet(5).vertices;
  const int m = mesher->splitEdge(v[0], v[1]);
  mesher->updateTet(5);
  ASSERT_EQ(liveChildren(5), 2);
  const int child = mesher->tet(5).firstChild;
  // (v0, m, v2, v3): the edge m-v2 lies inside the parent.
  mesher->splitEdge(m, v[2]);
  // The update is asked of the child, but the change appears one level up: green tets are not
  // refined, so the parent drops them and splits red.
  mesher->updateTet(child);
  EXPECT_TRUE(mesher->isRedRefined(5));
  // The index is read again, since the green children it named before are gone.
  const int first = mesher->tet(5).firstChild;
  for (int s = 0; s < 8; ++s) EXPECT_FALSE(mesher->isGreen(first + s));
  expectSoundLeaves(*mesher);
}

TEST_F(OneCellMesher, EveryGreenPatternSplitsIntoPositiveChildrenFillingTheParent) {
  for (int mask = 1; mask < 64; ++mask) {
    if (!TetMeshRedGreen::isGreenPattern(mask)) continue;
    SCOPED_TRACE("pattern " + std::to_string(mask));
    // Edge midpoints stay in the mesher, so each pattern needs a new one; otherwise the splits of
    // earlier patterns would add to this mask.
    SetUp();
    const int t = 5;
    const auto v = mesher->tet(t).vertices;
    for (int e = 0; e < 6; ++e)
      if (mask & (1 << e)) mesher->splitEdge(v[TetMeshRedGreen::kEdgeVertices[e][0]], v[TetMeshRedGreen::kEdgeVertices[e][1]]);
    mesher->updateTet(t);
    // The pattern is already green, so the update must not split further edges.
    ASSERT_EQ(mesher->tet(t).state & TetMeshRedGreen::kSplitMask, mask);
    // One split edge halves the tet. Two opposite edges halve it twice, and a split face gives
    // four children around the remaining corner.
    const int count = std::bitset<6>(mask).count() == 1 ? 2 : 4;
    ASSERT_EQ(liveChildren(t), count);
    const int first = mesher->tet(t).firstChild;
    double sum = 0;
    for (int s = 0; s < count; ++s) {
      EXPECT_TRUE(mesher->isGreen(first + s));
      EXPECT_EQ(mesher->tet(first + s).parent, t);
      ASSERT_GT(determinant(*mesher, first + s), 0.0);
      sum += determinant(*mesher, first + s);
    }
    // Positive children whose volumes add up to the parent's leave no part of it uncovered.
    EXPECT_NEAR(sum, determinant(*mesher, t), 1e-12);
    mesher->propagateFrom(t);
    expectSoundLeaves(*mesher);
  }
}

TEST_F(OneCellMesher, ChildBlocksNeverLieBeforeTheirParent) {
  const auto v = mesher->tet(2).vertices;
  mesher->splitEdge(v[0], v[1]);
  mesher->updateTet(2);
  const int block = mesher->tet(2).firstChild;
  // Frees the whole block of eight, including the slots that the two green children never used.
  mesher->removeChildren(2);
  ASSERT_EQ(mesher->freeChildBlocks(), std::vector<int>{block});
  for (int s = 0; s < 8; ++s) EXPECT_TRUE(mesher->isDead(block + s));
  // A parent past the free block gets a new block; one before it reuses it.
  const int end = mesher->numTets();
  // The argument is the parent's index. Here it lies after the free block, so reusing the block
  // would put children before their parent; the array grows by eight instead.
  EXPECT_EQ(mesher->allocateChildBlock(block + 6), end);
  EXPECT_EQ(mesher->numTets(), end + 8);
  // Tet 3 lies before the block, so the block is taken again and the free list ends up empty.
  EXPECT_EQ(mesher->allocateChildBlock(3), block);
  EXPECT_TRUE(mesher->freeChildBlocks().empty());
}

TEST_F(OneCellMesher, AReusedSlotStartsWithUnprunedCandidates) {
  // Green children of a tet with candidates are pruned, then freed; the red
  // children that reuse their slots hold box-filtered lists, not exact ones.
  int t = 0;
  while (mesher->tet(t).candidateTriangles.empty()) ++t;
  const auto v = mesher->tet(t).vertices;
  mesher->splitEdge(v[0], v[1]);
  mesher->updateTet(t);
  const int block = mesher->tet(t).firstChild;
  // Pruning narrows the lists to exact hits and sets the flag on the green children whose slots
  // are about to be reused.
  mesher->pruneAllCandidates();
  ASSERT_TRUE(mesher->tet(block).candidatesPruned);
  mesher->removeChildren(t);
  mesher->redSubdivide(t);
  // The red children have to land in the same slots, otherwise the flags below would say nothing
  // about reuse.
  ASSERT_EQ(mesher->tet(t).firstChild, block);
  for (int s = 0; s < 8; ++s) EXPECT_FALSE(mesher->tet(block + s).candidatesPruned) << s;
}

TEST_F(OneCellMesher, OpenFacesIgnoreTheTetsOwnChildren) {
  // With a single meshed cell, each of the 24 tets has a face with no tet behind it.
  for (int t = 0; t < 24; ++t) EXPECT_TRUE(mesher->hasOpenFace(t));
  // Tet 0 is (f, e, d, b) with the open face (f, d, b); splitting f-e gives a
  // green child (f, m, d, b) that holds that face whole.
  const auto v = mesher->tet(0).vertices;
  mesher->splitEdge(v[0], v[1]);
  mesher->updateTet(0);
  ASSERT_EQ(liveChildren(0), 2);
  // A search for other tets on the face (f, d, b) finds the tet's own child. Counting it as a
  // neighbour would make the boundary face look closed.
  EXPECT_TRUE(mesher->hasOpenFace(0));
}

TEST_F(OneCellMesher, FloodFillNeverEntersBlockedTets) {
  TetMeshRedGreen::TetSet blocked(24, false), marked(24, false);
  // One seed is enough: no tet is blocked, and all 24 hang together through shared edges.
  marked[0] = true;
  mesher->floodFill(blocked, marked);
  EXPECT_EQ(std::count(marked.begin(), marked.end(), true), 24);

  marked.assign(24, false);
  marked[0] = true;
  // With every edge neighbour of tet 0 blocked the fill has no way out, so only the seed stays
  // marked.
  for (const int n : mesher->edgeNeighbours(0)) blocked[static_cast<std::size_t>(n)] = true;
  mesher->floodFill(blocked, marked);
  EXPECT_EQ(std::count(marked.begin(), marked.end(), true), 1);
}

TEST_F(OneCellMesher, ExportCountsRedAndGreenLeaves) {
  mesher->redSubdivide(0);
  mesher->propagateFrom(0);
  int green = 0, red = 0;
  for (int t = 0; t < mesher->numTets(); ++t) {
    // Only leaves are exported: live slots without children. Unsplit lattice tets are not green
    // and count as red.
    if (mesher->isDead(t) || mesher->hasChildren(t)) continue;
    ++(mesher->isGreen(t) ? green : red);
  }
  Orvane::test::LogCapture capture(4);
  Tets tets;
  Points positions;
  std::vector<int> vertexMap, tetMap;
  mesher->exportLeafTets(tets, positions, &vertexMap, &tetMap);
  ASSERT_EQ(capture.texts(), std::vector<std::string>{"Exporting leaf tets, red " + std::to_string(red) + ", green " +
                                                       std::to_string(green)});
  ASSERT_EQ(tets.size(), static_cast<std::size_t>(red + green));
  ASSERT_EQ(tetMap.size(), tets.size());
  for (std::size_t i = 0; i < tets.size(); ++i)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(vertexMap[static_cast<std::size_t>(tets[i][k])], mesher->tet(tetMap[i]).vertices[k]);

  capture.clear();
  // The filter rejects every leaf. Vertices must then be missing too, since only those used by an
  // exported tet are written; the two maps may be null.
  mesher->exportLeafTets(tets, positions, nullptr, nullptr, [](int) { return false; });
  EXPECT_TRUE(tets.empty());
  EXPECT_TRUE(positions.empty());
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"Exporting leaf tets, red 0, green 0"});
}

// ---------------------------------------------------------------------------
// Surface refinement, size propagation and the driver

using Parameters = TetMeshRedGreen::Parameters;

/// Targets (tetSize x 0.5^(w p))^2 with w = weight(position) in [0, 1], as the
/// tet-mesher node paints them.
std::vector<float> paintedTargets(const TriMesh& surface, const Parameters& parameters,
                                  const std::function<double(const Vector3d&)>& weight) {
  std::vector<float> targets;
  for (const auto& p : surface.positions) {
    // With tet size 0.5, refinement 1 and weight 1 the size is 0.25 and the target 0.0625; weight
    // 0 leaves the full tet size.
    const double size = parameters.tetSize * std::pow(0.5, weight(p) * parameters.surfaceRefinement);
    // Targets are squared lengths, so they compare with squared edge lengths without a root.
    targets.push_back(static_cast<float>(size * size));
  }
  return targets;
}

// Leaves the other parameters at their defaults, which the tests change one at a time.
Parameters settings(double tetSize, float surfaceRefinement) {
  Parameters parameters;
  parameters.tetSize = tetSize;
  parameters.surfaceRefinement = surfaceRefinement;
  return parameters;
}

// Weight 1 everywhere gives the smallest target that the settings allow; anything below it is
// refused as input.
std::vector<float> finestTargets(const TriMesh& surface, const Parameters& parameters) {
  return paintedTargets(surface, parameters, [](const Vector3d&) { return 1.0; });
}

double enclosedVolume(const TriMesh& surface) {
  // Sums the signed tets between the origin and each triangle. Outward triangles count positive,
  // so the reversed inner sphere of the hollow shell is subtracted.
  double volume = 0;
  for (const auto& t : surface.triangles)
    volume += surface.positions[static_cast<std::size_t>(t[0])].dot(
                  surface.positions[static_cast<std::size_t>(t[1])].cross(surface.positions[static_cast<std::size_t>(t[2])])) /
              6.0;
  return volume;
}

/// The tet scaled about its centroid.
std::array<Vector3d, 4> scaledTet(const Points& p, const Vector4i& t, double scale) {
  // A scale above 1 grows the tet and one below 1 shrinks it, so callers can lean an exact test to
  // the side they need.
  Vector3d centroid = Vector3d::Zero();
  for (int k = 0; k < 4; ++k) centroid += p[static_cast<std::size_t>(t[k])] / 4.0;
  std::array<Vector3d, 4> out;
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = centroid + scale * (p[static_cast<std::size_t>(t[k])] - centroid);
  return out;
}

// Reads n corners as 3n doubles in a row, which holds because a Vector3d has no padding.
AABB boxOf(const Vector3d* corners, int n) { return AABB::fromPoints(n, corners->data()); }

/// The union of a mesh's tets, grown a little, for point queries.
class Cover {
public:
  explicit Cover(const TetMesh& mesh) {
    const Points positions = Orvane::getTetMeshPositions(mesh);
    for (const auto& t : tetsOf(mesh)) {
      // Growing by one part in 1e9 closes the gaps that rounding could open between neighbours, so
      // a point on a common face is not missed.
      tets_.push_back(scaledTet(positions, t, 1.0 + 1e-9));
      boxes_.push_back(boxOf(tets_.back().data(), 4));
    }
  }
  bool contains(const Vector3d& p) const {
    for (std::size_t i = 0; i < tets_.size(); ++i) {
      if (!AABB::contains(boxes_[i], p.data())) continue;
      const auto& c = tets_[i];
      // The point is inside when none of its four weights is negative; the box test before it only
      // saves time.
      if (Orvane::pointTetBarycentricWeights(p, c[0], c[1], c[2], c[3]).minCoeff() >= 0.0) return true;
    }
    return false;
  }

private:
  std::vector<std::array<Vector3d, 4>> tets_;
  std::vector<AABB> boxes_;
};

bool containsPoint(const TetMesh& mesh, const Vector3d& p) { return Cover(mesh).contains(p); }

/// A surface's triangle corners and boxes.
struct Triangles {
  explicit Triangles(const TriMesh& surface) {
    for (const auto& tri : surface.triangles) {
      corners.push_back({surface.positions[static_cast<std::size_t>(tri[0])],
                         surface.positions[static_cast<std::size_t>(tri[1])],
                         surface.positions[static_cast<std::size_t>(tri[2])]});
      // Boxes and corners are filled in step, so index i names the same triangle in both, as in
      // the surface itself.
      boxes.push_back(boxOf(corners.back().data(), 3));
    }
  }
  std::vector<std::array<Vector3d, 3>> corners;
  std::vector<AABB> boxes;
};

/// The triangles that the tet's corners meet, by an exact test after a box
/// test.
std::vector<int> trianglesMeeting(const std::array<Vector3d, 4>& c, const Triangles& triangles) {
  std::vector<int> out;
  const AABB box = boxOf(c.data(), 4);
  for (std::size_t i = 0; i < triangles.corners.size(); ++i) {
    // Boxes that do not overlap rule a triangle out cheaply; the exact test alone decides the
    // rest.
    if (!AABB::overlaps(box, triangles.boxes[i])) continue;
    const auto& corners = triangles.corners[i];
    if (tetIntersectsTriangle(c[0].data(), c[1].data(), c[2].data(), c[3].data(), corners[0].data(),
                              corners[1].data(), corners[2].data()))
      out.push_back(static_cast<int>(i));
  }
  return out;
}

/// The checks every meshed closed surface passes.
void expectSoundMesh(const TetMesh& mesh, const TriMesh& surface, const std::vector<float>& targets) {
  const Points positions = Orvane::getTetMeshPositions(mesh);
  const Tets tets = tetsOf(mesh);
  ASSERT_FALSE(tets.empty());
  for (const auto& t : tets) ASSERT_GT(determinant(positions, t), 0.0);
  // These positions have been through the turn back to world space, so only faces and edges are
  // checked here. Hanging vertices are looked for in the mesher's own frame.
  expectConforming(tets, positions, false);
  const Cover cover(mesh);
  // No part of the surface's vertices may stick out of the mesh, otherwise they could not be
  // embedded in it.
  for (const auto& p : surface.positions) ASSERT_TRUE(cover.contains(p)) << p.transpose();
  // Tets that meet a triangle (clearly: shrunk a little) are no longer than
  // the targets at its corners.
  const Triangles triangles(surface);
  for (const auto& t : tets) {
    const auto shrunk = scaledTet(positions, t, 1.0 - 1e-7);
    const double longest = Orvane::tetMaxSquaredEdgeLength(shrunk[0], shrunk[1], shrunk[2], shrunk[3]);
    for (const int i : trianglesMeeting(shrunk, triangles)) {
      const auto& triangle = surface.triangles[static_cast<std::size_t>(i)];
      // A triangle demands the smallest of its three corner targets, so one fine vertex refines
      // every tet that the triangle meets.
      float target = targets[static_cast<std::size_t>(triangle[0])];
      for (int k = 1; k < 3; ++k) target = std::min(target, targets[static_cast<std::size_t>(triangle[k])]);
      // Both sides are squared lengths; the 0.1% leaves room for float targets and for rounding of
      // the world positions.
      ASSERT_LE(longest, target * 1.001);
    }
  }
}

double meshVolume(const TetMesh& mesh) {
  double volume = 0;
  for (int e = 0; e < mesh.getNumElements(); ++e) volume += mesh.elementVolume(e);
  return volume;
}

// The mesh may still be null, so callers assert it before use.
std::shared_ptr<TetMesh> tetrahedralize(const TriMesh& surface, const std::vector<float>& targets,
                                        const Parameters& parameters) {
  TetMeshRedGreen::ResolutionCheck result;
  auto mesh = TetMeshRedGreen::tetrahedralizeObject(surface.view(), targets, parameters, result);
  EXPECT_EQ(result.status, 0);
  return mesh;
}

void expectSameMesh(const TetMesh& a, const TetMesh& b, double tolerance = 0.0) {
  // The corner lists must match exactly, in order; only the positions may differ, and by default
  // not even those.
  ASSERT_EQ(tetsOf(a), tetsOf(b));
  const Points pa = Orvane::getTetMeshPositions(a), pb = Orvane::getTetMeshPositions(b);
  ASSERT_EQ(pa.size(), pb.size());
  for (std::size_t i = 0; i < pa.size(); ++i) ASSERT_LE((pa[i] - pb[i]).norm(), tolerance) << i;
}

TriMesh hollowShell() {
  // The inner sphere is reversed, so around the centre its winding number cancels the outer one: 1
  // - 1 = 0, which marks the hollow as outside.
  return Orvane::test::merged(Orvane::test::sphereGrid(24, 12, 1.0),
                              Orvane::test::reversed(Orvane::test::sphereGrid(16, 8, 0.5)));
}

/// A plate 2 x 1.5 x 0.06, turned off the world axes.
TriMesh tiltedPlate() {
  // At 0.06 the plate is far thinner than the lattice cells used with it, so its two faces pass
  // through the same tets.
  TriMesh plate = Orvane::test::boxMesh(Vector3d(-1, -0.75, -0.03), Vector3d(1, 0.75, 0.03));
  const Eigen::Matrix3d turn =
      (Eigen::AngleAxisd(0.4, Vector3d::UnitZ()) * Eigen::AngleAxisd(0.3, Vector3d::UnitX())).toRotationMatrix();
  for (auto& p : plate.positions) p = turn * p + Vector3d(0.2, -0.1, 0.3);
  return plate;
}

/// Refinement in the mesher's own frame: positions are exact midpoints, so
/// hanging vertices are found exactly; touching tets against every triangle,
/// the trimmed set against winding numbers.
void expectRefinedLeavesSound(const TriMesh& surface) {
  const Eigen::AlignedBox3d box = surface.view().boundingBox();
  TetMeshRedGreen mesher(box.min(), box.max(), 0.5, surface.view());
  std::vector<float> targets(surface.positions.size(), 0.0f);
  for (std::size_t v = 0; v < targets.size(); ++v)
    targets[v] = surface.positions[v].x() > 0 ? 0.125f * 0.125f : 0.25f * 0.25f;
  // The order matters: surface tets are refined first, then the sizes are graded away from them,
  // and only then are leaves tagged. Tags made earlier would not fit the new slots.
  mesher.refineAroundSurface(targets);
  mesher.propagateSurfaceRefinement(targets, 0.5f);
  expectSoundLeaves(mesher);
  TetMeshRedGreen::TetSet touching;
  mesher.tagTetsTouchingSurface(touching);
  const Triangles triangles(surface);
  for (int t = 0; t < mesher.numTets(); ++t) {
    // Slots that are dead or have been split are no leaves, and nothing is claimed about their
    // tag.
    if (mesher.isDead(t) || mesher.hasChildren(t)) continue;
    std::array<Vector3d, 4> corners;
    for (int k = 0; k < 4; ++k)
      corners[static_cast<std::size_t>(k)] = mesher.vertices()[static_cast<std::size_t>(mesher.tet(t).vertices[k])];
    // Mesher coordinates are used as they are, so the tag can be demanded to match the exact test
    // without any shrinking.
    ASSERT_EQ(static_cast<bool>(touching[static_cast<std::size_t>(t)]), !trianglesMeeting(corners, triangles).empty())
        << "tet " << t;
  }
  // Touching leaves are kept; the others exactly when their centroid is
  // inside, whether the enclosed region is filled or carved.
  const auto windings = ObjMesh::fromTriMeshView(surface.view());
  std::vector<int> expected(static_cast<std::size_t>(mesher.numTets()), -1);  // 1: outside
  for (int t = 0; t < mesher.numTets(); ++t) {
    const auto i = static_cast<std::size_t>(t);
    if (mesher.isDead(t) || mesher.hasChildren(t)) continue;
    expected[i] = 0;
    // Touching leaves keep 0 whatever their centroid says, because part of the surface runs
    // through them.
    if (touching[i]) continue;
    Vector3d centroid = Vector3d::Zero();
    for (const int v : mesher.tet(t).vertices) centroid += mesher.vertices()[static_cast<std::size_t>(v)] / 4.0;
    // The winding number is about 1 inside and 0 outside; 0.5 separates the two. The value 1
    // stored here means outside.
    expected[i] = windings->computeWindingNumber(centroid) < 0.5;
  }
  for (const bool emptyCavities : {false, true}) {
    TetMeshRedGreen::TetSet outside;
    // These surfaces enclose no separate cavity, so both settings must tag the same leaves.
    mesher.tagTetsOutsideSurface(emptyCavities, outside);
    for (int t = 0; t < mesher.numTets(); ++t) {
      const auto i = static_cast<std::size_t>(t);
      if (expected[i] >= 0) {
        ASSERT_EQ(static_cast<int>(outside[i]), expected[i]) << "tet " << t;
      }
    }
  }
}

TEST_F(TetMeshRedGreenTest, RefinedSphereIsConformingAndTaggedExactly) {
  expectRefinedLeavesSound(Orvane::test::sphereGrid(20, 10));
}

TEST_F(TetMeshRedGreenTest, RefinedTorusIsConformingAndTaggedExactly) {
  // The hole of the torus lies amid the mesh but is outside, so tagging by distance from the
  // border alone would fail here.
  expectRefinedLeavesSound(Orvane::test::torusGrid(24, 8, 1.0, 0.35));
}

TEST_F(TetMeshRedGreenTest, FloodFillMarksWhatAPlainSearchReachesOnAnyThreadCount) {
  const TriMesh surface = Orvane::test::torusGrid(24, 8, 1.0, 0.35);
  const Eigen::AlignedBox3d box = surface.view().boundingBox();
  TetMeshRedGreen mesher(box.min(), box.max(), 0.5, surface.view());
  const std::vector<float> targets(surface.positions.size(), 0.125f * 0.125f);
  mesher.refineAroundSurface(targets);
  TetMeshRedGreen::TetSet touching;
  mesher.tagTetsTouchingSurface(touching);
  const auto n = static_cast<std::size_t>(mesher.numTets());
  // Seeds on both sides of the surface, and a blocked seed.
  TetMeshRedGreen::TetSet seeds(n, false);
  int taken = 0;
  // Steps of n / 7 + 1 spread at most seven positions over the slots, and up to six live ones
  // become seeds.
  for (std::size_t t = 0; t < n && taken < 6; t += n / 7 + 1)
    if (!mesher.isDead(static_cast<int>(t))) seeds[t] = true, ++taken;
  // A plain depth-first search over parents, children and edge neighbours.
  TetMeshRedGreen::TetSet expected = seeds;
  std::vector<int> stack;
  for (std::size_t t = 0; t < n; ++t)
    if (seeds[t]) stack.push_back(static_cast<int>(t));
  const auto reach = [&](int t) {
    if (expected[static_cast<std::size_t>(t)] || touching[static_cast<std::size_t>(t)]) return;
    expected[static_cast<std::size_t>(t)] = true;
    stack.push_back(t);
  };
  while (!stack.empty()) {
    const int t = stack.back();
    stack.pop_back();
    if (mesher.tet(t).parent != TetMeshRedGreen::kNone) reach(mesher.tet(t).parent);
    // Children are stepped through slot by slot, since a green block also holds dead slots that
    // must not be marked.
    if (mesher.hasChildren(t))
      for (int c = 0; c < 8; ++c)
        if (!mesher.isDead(mesher.tet(t).firstChild + c)) reach(mesher.tet(t).firstChild + c);
    for (const int other : mesher.edgeNeighbours(t)) reach(other);
  }
  // More than 100 marked and more than 100 unmarked slots rule out a fill that marks nearly
  // nothing or everything.
  ASSERT_GT(std::count(expected.begin(), expected.end(), true), 100);
  ASSERT_LT(std::count(expected.begin(), expected.end(), true), static_cast<long>(n) - 100);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    // Each run starts from a fresh copy of the seeds, because floodFill writes its result into the
    // same set.
    TetMeshRedGreen::TetSet marked = seeds;
    Orvane::test::withThreads(threads, [&] { mesher.floodFill(touching, marked); });
    EXPECT_EQ(marked, expected) << threads << " threads";
  }
}

TEST_F(TetMeshRedGreenTest, ClosedSurfacesMeshSoundly) {
  struct Case {
    const char* name;
    TriMesh surface;
    double tetSize;
    float refinement, propagation;
  };
  const Case cases[] = {
      {"sphere", Orvane::test::sphereGrid(24, 12), 0.5, 2.0f, 0.0f},
      {"sphere graded", Orvane::test::sphereGrid(24, 12), 0.5, 2.0f, 0.7f},
      {"sphere coarse", Orvane::test::sphereGrid(12, 6, 3.0), 1.0, 0.0f, 0.0f},
      {"torus", Orvane::test::torusGrid(32, 12, 2.0, 0.5), 0.5, 1.0f, 1.0f},
      {"thin plate", tiltedPlate(), 0.5, 2.0f, 0.3f},
      {"thinner plate", Orvane::test::boxMesh(Vector3d(0, 0, 0), Vector3d(1, 1, 0.01)), 0.25, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters parameters;
    parameters.tetSize = c.tetSize;
    parameters.surfaceRefinement = c.refinement;
    parameters.refinementPropagation = c.propagation;
    // Finer on one side, as a painted weight would make it.
    const auto targets = paintedTargets(c.surface, parameters, [](const Vector3d& p) { return p.x() > 0 ? 1.0 : 0.5; });
    const auto mesh = tetrahedralize(c.surface, targets, parameters);
    ASSERT_TRUE(mesh);
    expectSoundMesh(*mesh, c.surface, targets);
    // A mesh that covers the surface and its inside cannot have less volume than the surface
    // encloses.
    EXPECT_GE(meshVolume(*mesh), enclosedVolume(c.surface));
  }
}

TEST_F(TetMeshRedGreenTest, HollowIsFilledOrEmptiedByEmptyCavities) {
  const TriMesh shell = hollowShell();
  Parameters parameters = settings(0.25, 1.0f);
  const auto targets = finestTargets(shell, parameters);
  const Vector3d centre = Vector3d::Zero();

  const auto filled = tetrahedralize(shell, targets, parameters);
  ASSERT_TRUE(filled);
  expectSoundMesh(*filled, shell, targets);
  // By default the hollow is filled, so the volume must reach that of the whole outer sphere.
  EXPECT_GE(meshVolume(*filled), enclosedVolume(Orvane::test::sphereGrid(24, 12, 1.0)));
  EXPECT_TRUE(containsPoint(*filled, centre));

  parameters.emptyCavities = true;
  const auto hollow = tetrahedralize(shell, targets, parameters);
  ASSERT_TRUE(hollow);
  expectSoundMesh(*hollow, shell, targets);
  // Now the shell's own volume is the bound, outer minus inner sphere. The centre below must lie
  // in no tet.
  EXPECT_GE(meshVolume(*hollow), enclosedVolume(shell));
  EXPECT_LT(meshVolume(*hollow), meshVolume(*filled));
  EXPECT_FALSE(containsPoint(*hollow, centre));
}

TEST_F(TetMeshRedGreenTest, SurfaceOnlyKeepsTheTouchingTets) {
  const TriMesh sphere = Orvane::test::sphereGrid(24, 12);
  Parameters parameters = settings(0.5, 1.0f);
  const auto targets = finestTargets(sphere, parameters);
  const auto whole = tetrahedralize(sphere, targets, parameters);
  parameters.surfaceOnly = true;
  const auto shellOnly = tetrahedralize(sphere, targets, parameters);
  ASSERT_TRUE(whole && shellOnly);
  // Fewer tets must remain, since the ones wholly inside are dropped.
  EXPECT_LT(shellOnly->getNumElements(), whole->getNumElements());
  expectSoundMesh(*shellOnly, sphere, targets);
  const Points positions = Orvane::getTetMeshPositions(*shellOnly);
  const Triangles triangles(sphere);
  for (const auto& t : tetsOf(*shellOnly))
    ASSERT_FALSE(trianglesMeeting(scaledTet(positions, t, 1.0 + 1e-7), triangles).empty());
}

TEST_F(TetMeshRedGreenTest, OutputFollowsTheSurfaceAndRepeatsExactly) {
  const TriMesh torus = Orvane::test::torusGrid(32, 12, 2.0, 0.5);
  Parameters parameters = settings(0.5, 1.0f);
  parameters.refinementPropagation = 0.5f;
  const auto targets = paintedTargets(torus, parameters, [](const Vector3d& p) { return p.y() > 0 ? 1.0 : 0.0; });
  const auto once = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return tetrahedralize(torus, targets, parameters); });
  const auto again = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return tetrahedralize(torus, targets, parameters); });
  ASSERT_TRUE(once && again);
  // Tolerance 0: one and many threads must give the same tets in the same order and the same bits
  // in the positions.
  expectSameMesh(*once, *again);
}

TEST_F(TetMeshRedGreenTest, TranslatingTheSurfaceTranslatesTheMesh) {
  // Distinct principal axes, so that the frame is the same up to rounding.
  TriMesh ellipsoid = Orvane::test::sphereGrid(24, 12);
  // Three different axis lengths fix the principal frame. For a sphere any directions would do,
  // and rounding after a shift could turn the lattice.
  for (auto& p : ellipsoid.positions) p = p.cwiseProduct(Vector3d(2.0, 1.3, 0.8));
  Parameters parameters = settings(0.5, 1.0f);
  parameters.refinementPropagation = 0.5f;
  const auto targets = finestTargets(ellipsoid, parameters);
  const auto once = tetrahedralize(ellipsoid, targets, parameters);
  TriMesh moved = ellipsoid;
  const Vector3d shift(3.0, -2.0, 5.0);
  for (auto& p : moved.positions) p += shift;
  const auto translated = tetrahedralize(moved, targets, parameters);
  ASSERT_TRUE(translated);
  ASSERT_EQ(tetsOf(*translated), tetsOf(*once));
  const Points a = Orvane::getTetMeshPositions(*once), b = Orvane::getTetMeshPositions(*translated);
  // The shift changes the rounding of the positions, so they may differ by 1e-9, while the tets
  // must be identical.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_LE((b[i] - a[i] - shift).norm(), 1e-9);
}

TEST_F(TetMeshRedGreenTest, ClosureCascadesNeedNoDeepStack) {
  // One split closes through a long chain of neighbours. On a thread with a
  // small stack (a host's worker threads may have no more) a 64-cell lattice
  // refined three levels around a rippled torus must still mesh.
  TriMesh torus = Orvane::test::torusGrid(50, 50, 1.0, 0.35);
  for (auto& p : torus.positions) p *= 1.0 + 0.05 * std::sin(5.0 * std::atan2(p.y(), p.x()));
  // The torus is about 2.8 wide, and padded by 1.01 it spans 8 tets. Three halvings make 8 · 8 =
  // 64 fine cells, just under the limit of 65 set next.
  Parameters parameters = settings(2.8 * 1.01 / 8, 3.0f);
  parameters.maxResolution = 65;
  parameters.refinementPropagation = 0.5f;
  const auto targets = finestTargets(torus, parameters);
  // pthread_create passes one void pointer, so inputs and result travel in one struct. It lives on
  // this stack and stays valid because the thread is joined before the test goes on.
  struct Job {
    const TriMesh* surface;
    const std::vector<float>* targets;
    const Parameters* parameters;
    std::shared_ptr<TetMesh> mesh;
  } job{&torus, &targets, &parameters, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 256 KiB: a closure that recursed from neighbour to neighbour would overflow this stack and
  // crash the test.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  // The lambda captures nothing, as it must to convert to the plain function
                  // pointer that pthread_create takes.
                  auto& j = *static_cast<Job*>(argument);
                  j.mesh = tetrahedralize(*j.surface, *j.targets, *j.parameters);
                  return nullptr;
                },
                &job),
            0);
  // The result may be read only after the join, which makes the other thread's write visible here.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_TRUE(job.mesh);
  // A small mesh would not have chains long enough to strain the stack.
  EXPECT_GT(job.mesh->getNumElements(), 100000);
}

TEST_F(TetMeshRedGreenTest, PropagationOutsideZeroToOneIsClamped) {
  const TriMesh sphere = Orvane::test::sphereGrid(24, 12);
  Parameters parameters = settings(0.5, 1.0f);
  const auto targets = finestTargets(sphere, parameters);
  const auto none = tetrahedralize(sphere, targets, parameters);
  ASSERT_TRUE(none);
  // Negative and NaN propagation must both act as 0. NaN fails every comparison, so a clamp has to
  // be written with that in mind.
  for (const float p : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    parameters.refinementPropagation = p;
    const auto same = tetrahedralize(sphere, targets, parameters);
    ASSERT_TRUE(same);
    expectSameMesh(*none, *same);
  }
  parameters.refinementPropagation = 1.0f;
  const auto graded = tetrahedralize(sphere, targets, parameters);
  parameters.refinementPropagation = 7.0f;
  const auto clamped = tetrahedralize(sphere, targets, parameters);
  ASSERT_TRUE(graded && clamped);
  // Grading must add tets, otherwise comparing 7 with 1 could pass because the parameter has no
  // effect.
  EXPECT_GT(graded->getNumElements(), none->getNumElements());
  expectSameMesh(*graded, *clamped);
}

TEST_F(TetMeshRedGreenTest, CoarseTargetsKeepTheLattice) {
  // Targets at tetSize^2 skip refinement: every tet has the level-0 volume;
  // also with a negative refinement, whose finest size is coarser still.
  const TriMesh sphere = Orvane::test::sphereGrid(24, 12);
  Parameters parameters;
  parameters.tetSize = 0.5;
  parameters.refinementPropagation = 1.0f;
  for (const float refinement : {0.0f, -1.0f}) {
    parameters.surfaceRefinement = refinement;
    const auto mesh = tetrahedralize(sphere, std::vector<float>(sphere.positions.size(), 0.25f), parameters);
    ASSERT_TRUE(mesh);
    // An unsplit lattice tet has volume 0.5³ / 12 = 0.0104; a single red split would leave eighths
    // of that.
    for (int e = 0; e < mesh->getNumElements(); ++e) ASSERT_NEAR(mesh->elementVolume(e), 0.125 / 12, 1e-12);
  }
}

TEST_F(TetMeshRedGreenTest, PointsWithoutTrianglesMeshToNothing) {
  TriMesh points = Orvane::test::sphereGrid(8, 4);
  points.triangles.clear();
  Parameters parameters = settings(0.5, 1.0f);
  for (const bool emptyCavities : {false, true}) {
    parameters.emptyCavities = emptyCavities;
    // Points without triangles are valid input and give an empty mesh, not null. A surface without
    // vertices is refused instead.
    const auto mesh = tetrahedralize(points, finestTargets(points, parameters), parameters);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->getNumElements(), 0);
    EXPECT_EQ(mesh->getNumVertices(), 0);
  }
}

TEST_F(TetMeshRedGreenTest, FailingResolutionCheckMeshesNothing) {
  const TriMesh sphere = Orvane::test::sphereGrid(24, 12);
  Parameters parameters = settings(0.5, 3.0f);
  parameters.maxResolution = 20;
  Orvane::test::LogCapture capture(2);
  TetMeshRedGreen::ResolutionCheck result;
  // The call returns null and explains itself through the result: status 1 and the resolution that
  // would be needed.
  EXPECT_FALSE(TetMeshRedGreen::tetrahedralizeObject(sphere.view(), finestTargets(sphere, parameters), parameters, result));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.requiredResolution, 33);  // 2 x 1.01 / (0.5 / 8) = 32.3
  // The constructor's name must not occur in the log; this is how the test sees that the costly
  // lattice was not built.
  for (const auto& text : capture.texts()) EXPECT_EQ(text.find("TetMeshRedGreen::TetMeshRedGreen"), std::string::npos);
}

TEST_F(TetMeshRedGreenTest, BadInputIsRefusedBeforeMeshing) {
  const TriMesh sphere = Orvane::test::sphereGrid(8, 4);
  Parameters parameters = settings(0.5, 1.0f);
  const std::vector<float> good = finestTargets(sphere, parameters);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    TriMesh surface;
    std::vector<float> targets;
    std::string message;
  };
  TriMesh notFinite = sphere, badIndex = sphere;
  notFinite.positions[3].y() = std::numeric_limits<double>::infinity();
  // The small sphere has 26 vertices, so index 99 is out of range, and a mesher that went on would
  // read past the positions.
  badIndex.triangles[2][1] = 99;
  // Returns a copy of the valid targets with one value replaced, so each case has exactly one
  // thing wrong.
  const auto with = [&](std::size_t v, float value) {
    auto targets = good;
    targets[v] = value;
    return targets;
  };
  const Case cases[] = {
      {"empty", emptySurface(), {}, "Red-green tet mesher: the surface has no vertices, so there is nothing to mesh"},
      {"not finite", notFinite, good, "Red-green tet mesher: the surface has positions that are not finite"},
      {"bad index", badIndex, good, "Red-green tet mesher: a triangle names a vertex outside 0..25"},
      {"too few", sphere, std::vector<float>(3, 1.0f), "Red-green tet mesher: 3 targets for 26 surface vertices"},
      {"NaN", sphere, with(4, nan), "Red-green tet mesher: the target of surface vertex 4 is nan, not finite and positive"},
      {"zero", sphere, with(5, 0.0f), "Red-green tet mesher: the target of surface vertex 5 is 0, not finite and positive"},
      {"negative", sphere, with(0, -1.0f), "Red-green tet mesher: the target of surface vertex 0 is -1, not finite and positive"},
      {"too small", sphere, with(1, 0.01f),
       "Red-green tet mesher: the smallest target 0.01 is below the finest squared size 0.0625 (tet size 0.5 x 0.5^1, squared)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Orvane::test::LogCapture capture(2);
    TetMeshRedGreen::ResolutionCheck result;
    EXPECT_FALSE(TetMeshRedGreen::tetrahedralizeObject(c.surface.view(), c.targets, parameters, result));
    // Status 0 with a null mesh tells bad input apart from a resolution that is too high, which
    // reports 1.
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> errors;
    for (const auto& m : capture.messages()) {
      if (m.verbosity == -3) errors.push_back(m.message);
      EXPECT_EQ(m.message.find("TetMeshRedGreen::TetMeshRedGreen"), std::string::npos);
    }
    // Exactly one error per case: the call must stop at the first problem and name it in full.
    EXPECT_EQ(errors, std::vector<std::string>{c.message});
  }
}

}  // namespace
