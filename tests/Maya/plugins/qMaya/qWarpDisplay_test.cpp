// The warp display in the recorded viewport: drawn only for the warps the
// selection concerns, tet meshes for a harmonic warp and kernel centres for
// an RBF warp, and a box that follows the display like its drawing.
#include <algorithm>
#include <string>
#include <vector>

#include <maya_standin/DrawLog.h>

#include "Maya/plugins/qMaya/qWarpData.h"
#include "Maya/plugins/qMaya/qWarpDisplay.h"
#include "WarpRig.h"

namespace solver_test {
namespace {

using Lines = std::vector<std::string>;

class WarpDisplay : public WarpSession {
protected:
  void makeScene(const std::string& type) {
    ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; setAttr tgt.translate 0.1 0 0; polySphere -r 0.3 -n ball"));
    makeWarp(type, "w", "ball");
    ASSERT_TRUE(mel("createNode transform -n dispT; createNode qWarpDisplay -n disp -p dispT;"
                    "connectAttr w.oDraw disp.iDraw; select -cl"));
  }
  /// The display's drawing in a refresh, without the positions and indices.
  static Lines drawn() {
    MayaStandin::refresh();
    Lines out;
    for (const std::string& line : MayaStandin::drawLog("disp")) {
      if (line.rfind("bounds", 0) == 0) continue;
      out.push_back(line.rfind("mesh", 0) == 0 ? line.substr(0, line.find(' ', 5)) : line);
    }
    return out;
  }
  static std::string bounds() {
    MayaStandin::refresh();
    for (const std::string& line : MayaStandin::drawLog("disp"))
      if (line.rfind("bounds", 0) == 0) return line;
    return "";
  }
};

const Lines kSourceTets = {"beginDrawable", "setLineStyle 0", "setColor 1 0 0 1", "mesh lines", "endDrawable"};
const Lines kTargetTets = {"beginDrawable", "setLineStyle 0", "setColor 0.2 0 0 1", "mesh lines", "endDrawable"};

Lines join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(WarpDisplay, AHarmonicWarpIsDrawnOnlyForTheSelectionThatConcernsIt) {
  makeScene("qHarmonicWarp");
  EXPECT_EQ(drawn(), Lines{});
  ASSERT_TRUE(mel("select -r ball"));
  EXPECT_EQ(drawn(), Lines{});
  ASSERT_TRUE(mel("select -r tgt"));
  EXPECT_EQ(drawn(), kTargetTets);
  ASSERT_TRUE(mel("select -r src"));
  EXPECT_EQ(drawn(), kSourceTets);
  ASSERT_TRUE(mel("select -r w"));
  EXPECT_EQ(drawn(), join(kSourceTets, kTargetTets));
  ASSERT_TRUE(mel("select -r dispT"));
  EXPECT_EQ(drawn(), join(kSourceTets, kTargetTets));
  ASSERT_TRUE(mel("setAttr w.showTetMesh 0"));
  EXPECT_EQ(drawn(), Lines{});
}

TEST_F(WarpDisplay, AnRBFWarpDrawsItsKernelCentresAsPointsOfSizeTen) {
  makeScene("qRBFWarp");
  ASSERT_TRUE(mel("select -r w"));
  const Lines points = {"beginDrawable", "setPointSize 10", "setColor 1 0 0 1", "mesh points", "endDrawable",
                        "beginDrawable", "setPointSize 10", "setColor 0.2 0 0 1", "mesh points", "endDrawable"};
  EXPECT_EQ(drawn(), points);
  ASSERT_TRUE(mel("select -r tgt"));
  EXPECT_EQ(drawn(), Lines(points.begin() + 5, points.end()));
}

// The record's box is in world space; like the drawing it is mapped into the
// display's space, so a moved display reports it where it is drawn.
TEST_F(WarpDisplay, TheBoxIsTheRBFBoxForAnRBFWarpInTheDisplaysSpace) {
  makeScene("qRBFWarp");
  ASSERT_TRUE(mel("select -r w"));
  EXPECT_EQ(bounds(), "bounds (-0.5 -0.5 -0.5) (0.6 0.5 0.5)");
  ASSERT_TRUE(mel("setAttr dispT.translate 1 0 2"));
  EXPECT_EQ(bounds(), "bounds (-1.5 -0.5 -2.5) (-0.4 0.5 -1.5)");
}

TEST_F(WarpDisplay, TheLegacyViewportDrawsTheSameAndTheLocatorReportsTheSameBox) {
  makeScene("qHarmonicWarp");
  ASSERT_TRUE(mel("select -r tgt; setAttr dispT.translate 1 0 0"));
  EXPECT_EQ(bounds(), "bounds (-1.625 -0.625 -0.625) (-0.275 0.625 0.625)");
  const MBoundingBox box = userNode<qWarpDisplay>("disp")->boundingBox();
  EXPECT_EQ(box.min(), MPoint(-1.625, -0.625, -0.625));
  EXPECT_EQ(box.max(), MPoint(-0.275, 0.625, 0.625));
  MayaStandin::setLegacyDraw(true);
  const Lines legacy = drawn();
  MayaStandin::setLegacyDraw(false);
  const auto has = [&](const std::string& line) { return std::count(legacy.begin(), legacy.end(), line); };
  EXPECT_EQ(has("glColor4fv 0.2 0 0 1"), 1);
  EXPECT_EQ(has("glColor4fv 1 0 0 1"), 0);
  EXPECT_EQ(has("glBegin GL_LINES"), 1);
}

TEST_F(WarpDisplay, ADisplayWithoutAWarpDrawsNothingAndReportsItsOwnBox) {
  ASSERT_TRUE(mel("createNode transform -n dispT; createNode qWarpDisplay -n disp -p dispT; select -r dispT"));
  EXPECT_EQ(drawn(), Lines{});
  EXPECT_FALSE(bounds().empty());
}

}  // namespace
}  // namespace solver_test
