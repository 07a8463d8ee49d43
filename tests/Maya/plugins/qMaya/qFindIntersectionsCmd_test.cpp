// The intersection commands: the faces of crossing meshes against an
// analytic answer and against every triangle pair tested exactly, the
// exclusion flags, skipped items and the help and deprecation texts.
#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Core/ExactPredicates.h"
#include "MeshToolsSession.h"
#include "Tavrin/ExactIntersections.h"
#include "fixtures/Random.h"

namespace solver_test {
namespace {

using Faces = std::vector<std::string>;

class FindIntersections : public MeshToolsSession {};

// Two unit cubes, the second moved by (0.5, 0.25, 0.125): each crosses the
// other with the three faces that face it (the first's +z, +y and +x faces,
// the second's -z, -y and -x ones, in the cube's face order).
TEST_F(FindIntersections, CrossingCubesGiveTheFacingFacesOfBoth) {
  ASSERT_TRUE(mel("polyCube -n a; polyCube -n b; setAttr b.translate 0.5 0.25 0.125"));
  bool ok = false;
  EXPECT_EQ(run("qFindIntersections a b", &ok), (Faces{"a.f[0]", "a.f[1]", "a.f[4]", "b.f[2]", "b.f[3]", "b.f[5]"}));
  EXPECT_TRUE(ok);
  // From the selection, in selection order.
  ASSERT_TRUE(mel("select -r b a"));
  EXPECT_EQ(run("qFindIntersections"), (Faces{"b.f[2]", "b.f[3]", "b.f[5]", "a.f[0]", "a.f[1]", "a.f[4]"}));
  // Neither cube crosses itself; a cube named by transform and shape is read once.
  EXPECT_EQ(run("qFindIntersections -xo a b"), Faces{});
  EXPECT_EQ(run("qFindIntersections -xs a aShape b"), run("qFindIntersections a b"));
  // Apart, nothing crosses, and the command still succeeds.
  ASSERT_TRUE(mel("setAttr b.translate 3 0 0"));
  EXPECT_EQ(run("qFindIntersections a b", &ok), Faces{});
  EXPECT_TRUE(ok);
}

// One mesh of two quads that cross in an X: both faces meet each other, so
// they count as self intersections only.
TEST_F(FindIntersections, TwoCrossingQuadsOfOneMeshAreSelfIntersections) {
  makeMesh("cross",
           {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, {0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}}, {4, 4},
           {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(run("qFindIntersections cross"), (Faces{"cross.f[0]", "cross.f[1]"}));
  EXPECT_EQ(run("qFindIntersections -xo cross"), (Faces{"cross.f[0]", "cross.f[1]"}));
  EXPECT_EQ(run("qFindIntersections -excludeSelf cross"), Faces{});
  // Neighbouring faces of a closed mesh share vertices and never count.
  ASSERT_TRUE(mel("polySphere -n ball"));
  EXPECT_EQ(run("qFindIntersections ball"), Faces{});
}

TEST_F(FindIntersections, BothExclusionsWarnAndDoNothing) {
  ASSERT_TRUE(mel("polyCube -n a; polyCube -n b; setAttr b.translate 0.5 0.25 0.125"));
  EXPECT_TRUE(mel("qFindIntersections -xs -xo a b"));
  EXPECT_EQ(MayaStandin::lastResult(), "");
  EXPECT_EQ(logAt(corelog::Verbosity_WARNING),
            std::vector<std::string>{"qFindIntersections -excludeSelf -excludeOthers does nothing"});
}

TEST_F(FindIntersections, ItemsThatAreNotReadableMeshesAreSkipped) {
  ASSERT_TRUE(mel("spaceLocator -n loc; createNode transform -n empty"));
  bool ok = true;
  EXPECT_EQ(run("qFindIntersections loc", &ok), Faces{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(displayed(MayaStandin::Message::kError), std::vector<std::string>{"No meshes specified"});
  EXPECT_TRUE(logged("Object |loc|locShape is not a mesh -- skipping it"));
  EXPECT_FALSE(logged("Could not get DAG path for selected object 0 -- skipping it"));  // the locator has one
  // A transform without a shape has no path to extend; a time node none at all.
  run("qFindIntersections empty time1", &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(logged("Could not get DAG path for selected object 0 -- skipping it"));
  EXPECT_TRUE(logged("Could not get DAG path for selected object 1 -- skipping it"));

  // A mesh with a point that is not a number cannot be tested exactly: it is
  // skipped and the others are still searched.
  ASSERT_TRUE(mel("polyCube -n a; polyCube -n b; setAttr b.translate 0.5 0.25 0.125; polyCube -n bad"));
  MFnMesh fn(node("badShape"));
  MPointArray points;
  ASSERT_TRUE(fn.getPoints(points));
  points[3].y = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(fn.setPoints(points));
  log->clear();
  EXPECT_EQ(run("qFindIntersections bad a b", &ok), (Faces{"a.f[0]", "a.f[1]", "a.f[4]", "b.f[2]", "b.f[3]", "b.f[5]"}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(logAt(corelog::Verbosity_WARNING), std::vector<std::string>{"Could not read mesh from |bad|badShape -- skipping it"});
}

// Oracle: every pair of triangles of all meshes (world space) that share no
// vertex, tested with the exact triangle test; a face counts when one of its
// triangles is in such a pair, within its mesh or with another.
TEST_F(FindIntersections, RandomTriangleSoupsMatchEveryPairTestedExactly) {
  initExactPredicates();
  auto rng = Orvane::test::seededEngine(56);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::uniform_int_distribution<int> corner(0, 11);
  struct Mesh {
    std::string name;
    std::vector<MPoint> world;
    std::vector<int> connects;
  };
  std::vector<Mesh> meshes;
  for (int m = 0; m < 3; ++m) {
    Mesh mesh{"soup" + std::to_string(m), {}, {}};
    std::vector<MPoint> local;
    for (int v = 0; v < 12; ++v) local.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
    for (int t = 0; t < 10; ++t) {
      int a = corner(rng), b = corner(rng), c = corner(rng);
      while (b == a) b = corner(rng);
      while (c == a || c == b) c = corner(rng);
      mesh.connects.insert(mesh.connects.end(), {a, b, c});
    }
    makeMesh(mesh.name, local, std::vector<int>(10, 3), mesh.connects);
    // World space: a scale and a shift per mesh.
    ASSERT_TRUE(mel("setAttr " + mesh.name + ".scale 1 " + std::to_string(1 + 0.25 * m) + " 1; setAttr " + mesh.name +
                    ".translate " + std::to_string(0.125 * m) + " 0 0"));
    for (const MPoint& p : local) mesh.world.emplace_back(p.x + 0.125 * m, p.y * (1 + 0.25 * m), p.z);
    meshes.push_back(mesh);
  }
  const auto corners = [&](int m, int t, int k) { return &meshes[m].world[meshes[m].connects[3 * t + k]].x; };
  const auto shareVertex = [&](int m, int s, int t) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (meshes[m].connects[3 * s + i] == meshes[m].connects[3 * t + j]) return true;
    return false;
  };
  for (const std::string flags : {"", "-xs ", "-xo "}) {
    const bool excludeSelf = flags == "-xs ", excludeOthers = flags == "-xo ";
    std::vector<std::set<int>> hit(meshes.size());
    for (int m = 0; m < 3; ++m)
      for (int s = 0; s < 10; ++s)
        for (int n = 0; n < 3; ++n)
          for (int t = 0; t < 10; ++t) {
            if ((m == n && (excludeSelf || s == t || shareVertex(m, s, t))) || (m != n && excludeOthers)) continue;
            if (trianglesIntersect(corners(m, s, 0), corners(m, s, 1), corners(m, s, 2), corners(n, t, 0),
                                   corners(n, t, 1), corners(n, t, 2)))
              hit[m].insert(s);
          }
    Faces want;
    for (int m = 0; m < 3; ++m)
      for (int f : hit[m]) want.push_back(meshes[m].name + ".f[" + std::to_string(f) + "]");
    EXPECT_EQ(run("qFindIntersections " + flags + "soup0 soup1 soup2"), want) << flags;
    EXPECT_FALSE(want.empty()) << flags;  // the soups are dense enough to cross
  }
}

TEST_F(FindIntersections, HelpAndDeprecationTexts) {
  bool ok = false;
  EXPECT_EQ(runString("qFindIntersections -h", &ok),
            "\n"
            "qFindIntersections [<mesh1> ... <meshN>]\n"
            "  -h   -help           <n/a>     Print this help message.\n"
            "  -xs  -excludeSelf    <n/a>     Do not return self intersections.\n"
            "  -xo  -excludeOthers  <n/a>     Do not return intersections between different meshes.\n"
            "\n"
            "Usage:\n"
            "Find all the faces of the specified/selected meshes that\n"
            "intersect other faces in any of the meshes.\n"
            "The intersecting faces are returned as selection strings.\n"
            "By default, qFindIntersections will find all intersections,\n"
            "but -xs and -xo can be used to exclude some of them.\n"
            "With both -xs and -xo, this command does nothing.\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(runString("qFindIntersections -help"), runString("qFindIntersections -h"));

  MayaStandin::clearMessages();
  for (const char* command : {"qFindSelfIntersections -help", "qFindSelfIntersections"}) {
    run(command, &ok);
    EXPECT_FALSE(ok) << command;
  }
  EXPECT_EQ(displayed(MayaStandin::Message::kError),
            std::vector<std::string>(2, "\nqFindSelfIntersections is deprecated.\nUse \"qFindIntersections -xo\" instead.\n"));
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);  // neither command is undoable
}

}  // namespace
}  // namespace solver_test
