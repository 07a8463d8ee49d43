/*
 * Runs the tet mesher on closed triangle surfaces and measures the result with geometry code of
 * its own. A surface goes through compute(), which hands back a mesh owned by the caller, or null
 * when the input is refused. check() then compares that mesh with the mesher's working surface,
 * tallying unmatched surface faces, inverted tets, volume and quality. The log is captured too,
 * because outcomes such as a quality bound that was reached are read from its messages. Other
 * cases cover the limits on time and inserted points, the dihedral angle phase and refused
 * surfaces.
 */
#include "Halden/tetMesher.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::closedSphere;
using Orvane::test::closedTorus;
using Orvane::test::LogCapture;
using Orvane::test::polygonMesh;
using ::testing::Contains;
using ::testing::HasSubstr;

const double kInfinity = std::numeric_limits<double>::infinity();

struct MeshCheck {
  int tets = 0;
  double volume = 0.0;
  double worstRatio = 0.0;
  // Starts at the upper limit of a dihedral angle, so the minimum taken over the tets replaces it.
  double smallestAngle = 180.0;
  int inverted = 0;
  /// Surface triangles that are not a face of exactly one tet.
  int unmatchedSurfaceFaces = 0;
  /// Vertices of no tet, and surface vertices not at their own number.
  int unusedVertices = 0;
  int renumberedSurfaceVertices = 0;
};

/// Radius-edge ratio and smallest dihedral angle (degrees) of a tetrahedron,
/// from its circumcentre solved afresh and the angles between face planes
/// along each edge.
std::pair<double, double> quality(const std::array<Vector3d, 4>& p) {
  Eigen::Matrix3d A;
  Vector3d b;
  for (int i = 0; i < 3; ++i) {
    // The circumcentre c is equally far from all corners. Expanding |c - p0|^2 = |c - pi|^2 leaves
    // the linear equation 2 (pi - p0) . c = |pi|^2 - |p0|^2, one row for each of the three other
    // corners.
    A.row(i) = 2.0 * (p[i + 1] - p[0]).transpose();
    b[i] = p[i + 1].squaredNorm() - p[0].squaredNorm();
  }
  const Vector3d center = A.fullPivLu().solve(b);
  double shortest = kInfinity, angle = 180.0;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      shortest = std::min(shortest, (p[i] - p[j]).norm());
      int others[2], n = 0;
      for (int k = 0; k < 4; ++k) {
        if (k != i && k != j) others[n++] = k;
      }
      const Vector3d axis = (p[j] - p[i]).normalized();
      Vector3d u = p[others[0]] - p[i], w = p[others[1]] - p[i];
      // Removing the part along the edge leaves vectors perpendicular to it within the two faces
      // that meet there; the angle between them is the dihedral angle.
      u -= u.dot(axis) * axis;
      w -= w.dot(axis) * axis;
      // Rounding can push the dot product of unit vectors just past 1, where acos returns NaN,
      // hence the clamp.
      angle = std::min(angle, std::acos(std::clamp(u.normalized().dot(w.normalized()), -1.0, 1.0)) * 180.0 / pi);
    }
  }
  // The distance from the centre to p[0] is the circumradius. For a regular tet the ratio is
  // sqrt(6) / 4, about 0.61.
  return {(center - p[0]).norm() / shortest, angle};
}

/// Checks the mesh against the surface it was made for (same vertex numbering).
MeshCheck check(const TetMesh& mesh, const ObjMesh& surface) {
  // The exact predicates need their constants set up before orient3d is called below.
  initExactPredicates();
  MeshCheck out;
  out.tets = mesh.getNumElements();
  std::map<std::array<int, 3>, int> faces;
  const int table[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    std::array<Vector3d, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = mesh.getVertex(mesh.elementVertexIndex(e, i));
    for (const auto& f : table) {
      std::array<int, 3> key{mesh.elementVertexIndex(e, f[0]), mesh.elementVertexIndex(e, f[1]),
                             mesh.elementVertexIndex(e, f[2])};
      std::sort(key.begin(), key.end());
      ++faces[key];
    }
    // orient3d is negative for a positively oriented tet.
    if (!(orient3d(p[1].data(), p[2].data(), p[3].data(), p[0].data()) > 0.0)) ++out.inverted;
    out.volume += mesh.elementVolume(e);
    const auto [ratio, angle] = quality(p);
    out.worstRatio = std::max(out.worstRatio, ratio);
    out.smallestAngle = std::min(out.smallestAngle, angle);
  }
  std::vector<char> used(static_cast<std::size_t>(mesh.getNumVertices()), 0);
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    for (int i = 0; i < 4; ++i) used[mesh.elementVertexIndex(e, i)] = 1;
  }
  out.unusedVertices = static_cast<int>(std::count(used.begin(), used.end(), 0));
  for (int i = 0; i < surface.getNumVertices(); ++i) {
    // Positions are compared exactly, so surface vertices must keep both number and coordinates;
    // the index test comes first to avoid reading past a mesh with fewer vertices.
    if (i >= mesh.getNumVertices() || mesh.getVertex(i) != surface.vertexPositions[i]) ++out.renumberedSurfaceVertices;
  }
  for (const auto& group : surface.groups) {
    for (const auto& f : group.faces) {
      std::array<int, 3> key{f.vertices[0].positionIndex, f.vertices[1].positionIndex, f.vertices[2].positionIndex};
      std::sort(key.begin(), key.end());
      const auto it = faces.find(key);
      // A count of 2 means tets on both sides of a surface triangle; a missing key means that no
      // tet has the triangle as a face.
      if (it == faces.end() || it->second != 1) ++out.unmatchedSurfaceFaces;
    }
  }
  return out;
}

TEST(TetMesher, FillsSpheresAndATorusConformingToTheSurface) {
  struct Case {
    const char* name;
    ObjMesh surface;
    double bound;
    bool boundReached;
  };
  const Case cases[] = {
      {"coarse sphere", Orvane::test::closedIcosphere(1), 2.0, true},
      {"finer sphere", Orvane::test::closedIcosphere(3, 2.5, Vector3d(1, -2, 3)), 1.5, true},
      // On a torus the bound is not reached: a step tries only circumcentres,
      // and near the saddle-shaped inner side many lie outside the surface;
      // others have a cavity that is not star-shaped from the centre, or lie
      // too close to an earlier refused one. The refinement ends when every
      // candidate is refused, and must not report good quality.
      {"twisted torus", closedTorus(24, 10, 1.0, 0.4, 0.37, 0.05), 2.0, false},
      {"torus", closedTorus(24, 12, 1.0, 0.5), 2.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TetMesher mesher;
    // Starts at -1, so the 0 expected below must have been written by compute().
    int timedOut = -1;
    LogCapture log;
    std::unique_ptr<TetMesh> mesh(mesher.compute(c.surface, c.bound, 1.0 / 8, 0.0, -1, -1.0, &timedOut));
    ASSERT_NE(mesh, nullptr);
    const auto texts = log.texts();
    EXPECT_EQ(c.boundReached, std::count(texts.begin(), texts.end(), "All tets are good quality after refining.") == 1);
    EXPECT_EQ(timedOut, 0);
    const ObjMesh& working = *mesher.getWorkingSurface();
    const MeshCheck result = check(*mesh, working);
    EXPECT_EQ(result.unmatchedSurfaceFaces, 0);
    EXPECT_EQ(result.inverted, 0);
    EXPECT_NEAR(result.volume, working.computeVolume(), 1e-9 * result.volume);
    if (c.boundReached) {
      EXPECT_LT(result.worstRatio, c.bound * (1 + 1e-9));
    }
    // Positions whose insertion failed stay with the mesher but not in the mesh.
    EXPECT_EQ(result.unusedVertices, 0);
    EXPECT_EQ(result.renumberedSurfaceVertices, 0);
  }
}

TEST(TetMesher, AnInfiniteBoundInsertsNothing) {
  LogCapture log;
  TetMesher mesher;
  std::unique_ptr<TetMesh> mesh(mesher.compute(closedSphere(6, 8), kInfinity, 1.0, 0.0, -1, -1.0, nullptr));
  ASSERT_NE(mesh, nullptr);
  // No finite radius-edge ratio exceeds infinity and a dihedral limit of 0 switches that phase
  // off, so nothing is left to refine.
  EXPECT_EQ(mesher.getSteinerCount(), 0);
  const auto texts = log.texts();
  EXPECT_THAT(texts, Contains("Starting tet mesh refinement."));
  EXPECT_THAT(texts, Contains("All tets are good quality after refining."));
  EXPECT_EQ(texts.back(), "0 steiner points inserted.");
  EXPECT_EQ(mesh->getNumVertices(), closedSphere(6, 8).getNumVertices());
  EXPECT_EQ(check(*mesh, *mesher.getWorkingSurface()).unmatchedSurfaceFaces, 0);
}

TEST(TetMesher, BudgetsStopTheRefinement) {
  {
    TetMesher mesher;
    int timedOut = 0;
    std::unique_ptr<TetMesh> mesh(mesher.compute(closedSphere(8, 12), 1.2, 0.01, 0.0, -1, 0.0, &timedOut));
    ASSERT_NE(mesh, nullptr);
    // A time limit of 0 has run out before the first insertion, yet a mesh still comes back,
    // together with the flag.
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(mesher.getSteinerCount(), 0);
  }
  // A limit of 0 still lets each phase that runs insert one point.
  for (const double dihedral : {0.0, 30.0}) {
    TetMesher mesher;
    int timedOut = 0;
    std::unique_ptr<TetMesh> mesh(mesher.compute(closedSphere(8, 12), 1.2, 0.01, dihedral, 0, -1.0, &timedOut));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(timedOut, 0);
    // With a dihedral limit of 0 only the ratio phase runs and inserts one point; with 30 the
    // second phase adds another, giving 2. Reaching the point limit is not a timeout.
    EXPECT_EQ(mesher.getSteinerCount(), dihedral > 0.0 ? 2 : 1);
  }
}

TEST(TetMesher, TheDihedralPhaseRaisesTheSmallestAngle) {
  TetMesher plain, dihedral;
  const ObjMesh sphere = closedSphere(8, 12);
  std::unique_ptr<TetMesh> a(plain.compute(sphere, 2.0, 0.05, 0.0, -1, -1.0, nullptr));
  // The capture begins after the plain run, so the message looked for below can come only from the
  // second one.
  LogCapture log;
  std::unique_ptr<TetMesh> b(dihedral.compute(sphere, 2.0, 0.05, 15.0, -1, -1.0, nullptr));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_THAT(log.texts(), Contains("Enforcing the minimum dihedral angle condition..."));
  const MeshCheck ca = check(*a, *plain.getWorkingSurface()), cb = check(*b, *dihedral.getWorkingSurface());
  EXPECT_GE(cb.smallestAngle, ca.smallestAngle);
  EXPECT_EQ(cb.unmatchedSurfaceFaces, 0);
  EXPECT_NEAR(cb.volume, dihedral.getWorkingSurface()->computeVolume(), 1e-9 * cb.volume);
}

TEST(TetMesher, RefusedSurfaces) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ObjMesh fin = Orvane::test::closedTetrahedron();
  fin.vertexPositions.emplace_back(0.3, 0.3, -1.0);
  {
    ObjMesh::Face face;
    // Vertex 4 is the one just added; the new triangle hangs on edge (0, 1), which already borders
    // two faces of the closed tetrahedron.
    for (int v : {0, 1, 4}) face.addVertex(ObjMesh::Vertex(v));
    fin.addFaceToGroup(face, 0);
  }
  ObjMesh twice = closedSphere(6, 8);
  twice.vertexPositions[5] = twice.vertexPositions[9];
  ObjMesh notFinite = closedSphere(6, 8);
  notFinite.vertexPositions[3][1] = nan;
  // Each triangle appears with both windings in the plane z = 0, so nothing is enclosed. The
  // expected message is left empty below, so only the null result is checked for this surface.
  ObjMesh flat = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}, {0, 2, 1}, {1, 2, 3}});
  ObjMesh quads = Orvane::test::closedCube();
  struct Case {
    const char* name;
    const ObjMesh* surface;
    std::string message;
  };
  const Case cases[] = {
      {"an edge of three faces", &fin, "The input mesh must be a 2-manifold mesh"},
      {"two vertices at one position", &twice, "The input mesh has two vertices at the same position: 5 and 9"},
      {"a position that is not finite", &notFinite, "The input mesh has a vertex that is not finite: 3 ["},
      {"flat", &flat, ""},
      {"quads", &quads, "The input mesh must be a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TetMesher mesher;
    std::unique_ptr<TetMesh> mesh(mesher.compute(*c.surface, 2.0, 1.0, 0.0, -1, -1.0, nullptr));
    EXPECT_EQ(mesh, nullptr);
    if (!c.message.empty()) {
      bool found = false;
      for (const auto& m : log.messages()) {
        // Calling rfind with start 0 and comparing with 0 is a prefix test, so the text after the
        // opening bracket of the non-finite case need not be spelled out.
        found |= m.verbosity == corelog::Verbosity_ERROR && m.message.rfind(c.message, 0) == 0;
      }
      EXPECT_TRUE(found) << c.message;
    }
  }
}

}  // namespace

