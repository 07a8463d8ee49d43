// The proximity command: the first mesh's vertices within a radius of the
// second mesh, in world space, against the analytic distance to a box, the
// same under one thread and many on a busy machine, and its refusals.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MeshToolsSession.h"
#include "fixtures/Threads.h"

namespace solver_test {
namespace {

using Vertices = std::vector<std::string>;

class FindVerticesByProximity : public MeshToolsSession {
protected:
  /// The vertices of `mesh` (world space) within `radius` of the surface of
  /// the box [lo, hi]; fails the test when one lies too near the radius to
  /// tell.
  static Vertices nearBox(const std::string& mesh, int count, const MPoint& lo, const MPoint& hi, double radius) {
    Vertices out;
    for (int i = 0; i < count; ++i) {
      const std::string name = mesh + ".vtx[" + std::to_string(i) + "]";
      const MPoint p = worldPoint(name);
      const double dx = std::max({lo.x - p.x, 0.0, p.x - hi.x}), dy = std::max({lo.y - p.y, 0.0, p.y - hi.y}),
                   dz = std::max({lo.z - p.z, 0.0, p.z - hi.z});
      double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d == 0.0) d = std::min({p.x - lo.x, hi.x - p.x, p.y - lo.y, hi.y - p.y, p.z - lo.z, hi.z - p.z});
      EXPECT_GT(std::abs(d - radius), 1e-9) << name;
      if (d <= radius) out.push_back(name);
    }
    return out;
  }
};

TEST_F(FindVerticesByProximity, VerticesWithinTheRadiusOfTheSecondMeshInWorldSpace) {
  // The sphere's 382 vertices against a cube of edge 1.5 about (0.5, 0.3, 0).
  // (The closest-point search runs in the box's object space, so that only a
  // uniform scale keeps its answer the world-space one.)
  ASSERT_TRUE(mel("polySphere -n ball; setAttr ball.translate 0.7 0.21 0.1; setAttr ball.scale 1.07 1.07 1.07;"
                  "polyCube -n box; setAttr box.scale 1.5 1.5 1.5; setAttr box.translate 0.5 0.3 0"));
  const Vertices defaults = nearBox("ball", 382, {-0.25, -0.45, -0.75}, {1.25, 1.05, 0.75}, 0.25);
  EXPECT_FALSE(defaults.empty());
  const std::size_t undoEntries = MayaStandin::undoQueueLength();
  EXPECT_EQ(run("qFindVerticesByProximity ball box"), defaults);
  EXPECT_EQ(MayaStandin::undoQueueLength(), undoEntries);  // nothing to undo
  const Vertices wider = nearBox("ball", 382, {-0.25, -0.45, -0.75}, {1.25, 1.05, 0.75}, 0.45);
  EXPECT_GT(wider.size(), defaults.size());
  EXPECT_EQ(run("qFindVerticesByProximity -r 0.45 ball box"), wider);
  ASSERT_TRUE(mel("select -r ball box"));
  EXPECT_EQ(run("qFindVerticesByProximity -radius 0.45"), wider);
  // Moving the second mesh's transform moves what is near it.
  ASSERT_TRUE(mel("setAttr box.translate 0.5 0.9 0"));
  const Vertices moved = nearBox("ball", 382, {-0.25, 0.15, -0.75}, {1.25, 1.65, 0.75}, 0.25);
  EXPECT_NE(moved, defaults);
  EXPECT_EQ(run("qFindVerticesByProximity ball box"), moved);
  // The vertices always come from the first mesh: within 2 of the sphere lie
  // all eight corners of the box.
  EXPECT_EQ(run("qFindVerticesByProximity -r 2 box ball"),
            (Vertices{"box.vtx[0]", "box.vtx[1]", "box.vtx[2]", "box.vtx[3]", "box.vtx[4]", "box.vtx[5]", "box.vtx[6]",
                      "box.vtx[7]"}));
}

// Oracle: the one-thread result, itself checked against the box distance.
TEST_F(FindVerticesByProximity, TheResultDoesNotDependOnTheThreadCount) {
  ASSERT_TRUE(mel("polySphere -sx 60 -sy 60 -n ball; setAttr ball.translate 0.31 0.43 0.17; polyCube -n box"));
  const int count = MFnMesh(node("ballShape")).numVertices();
  ASSERT_GT(count, 3000);
  const Vertices want = nearBox("ball", count, {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, 0.3);
  const auto find = [&] { return run("qFindVerticesByProximity -r 0.3 ball box"); };
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, find), want);
  Orvane::test::BusyMachine busy;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kManyThreads, find), want) << k;
}

TEST_F(FindVerticesByProximity, ExactlyTwoMeshesAreNeeded) {
  ASSERT_TRUE(mel("polyCube -n a; polyCube -n b; polyCube -n c; spaceLocator -n loc"));
  for (const char* command :
       {"qFindVerticesByProximity a b c", "qFindVerticesByProximity a loc", "qFindVerticesByProximity a"}) {
    log->clear();
    bool ok = true;
    run(command, &ok);
    EXPECT_FALSE(ok) << command;
    EXPECT_EQ(logAt(corelog::Verbosity_ERROR), std::vector<std::string>{"Exactly two mesh objects must be selected."})
        << command;
  }
}

TEST_F(FindVerticesByProximity, APointThatIsNotANumberIsNeverWithin) {
  ASSERT_TRUE(mel("polyCube -n a; polyCube -n b; setAttr b.translate 0 0.5 0"));
  MFnMesh fn(node("aShape"));
  MPointArray points;
  ASSERT_TRUE(fn.getPoints(points));
  points[2].x = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(fn.setPoints(points));
  // Vertices 2 to 5 are the top ones, at y = 0.5 inside b's bottom face;
  // vertices 0, 1, 6 and 7 lie 1 below b.
  EXPECT_EQ(run("qFindVerticesByProximity a b"), (Vertices{"a.vtx[3]", "a.vtx[4]", "a.vtx[5]"}));
}

TEST_F(FindVerticesByProximity, HelpText) {
  bool ok = false;
  EXPECT_EQ(runString("qFindVerticesByProximity -h", &ok),
            "\n"
            "qFindVerticesByProximity [flags] [<mesh1> <mesh2>]\n"
            "  -h   -help     <n/a>      this message\n"
            "  -r   -radius   <float>    Is used to set the radius used for proximity detection.\n"
            "\n"
            "Usage:\n"
            "Select/specify a pair of meshes. The result contains the vertices of the first\n"
            "mesh that are within the given radius of the second mesh. eg:\n"
            "  qFindVerticesByProximity -r 0.5;\n"
            "If the \"-r\" flag isn't used; a value of 0.25 is used as the default.");
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace solver_test
