// Draw data over both viewports: prepare always before draw, the legacy
// style map, display status passed through, and legacy click selection.
#include "Maya/qMayaUtils/qDrawData.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MFnDagNode.h>
#include <maya/MGlobal.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Maya/qMayaUtils/DrawTestNodes.h"
#include "Maya/qMayaUtils/MayaUtils.h"

namespace {

using Lines = std::vector<std::string>;
using mayautils_test::DrawTestShapeUI;
using mayautils_test::TestDrawData;

TEST(qDrawData, StyleMapAndSelectedStatuses) {
  // The last entry is no named style; like points, it maps to no bits.
  const struct {
    M3dView::DisplayStyle style;
    unsigned int bits;
  } styles[] = {{M3dView::kBoundingBox, 4}, {M3dView::kFlatShaded, 256}, {M3dView::kGouraudShaded, 1},
                {M3dView::kWireFrame, 2},   {M3dView::kPoints, 0},       {static_cast<M3dView::DisplayStyle>(7), 0}};
  for (const auto& s : styles) EXPECT_EQ(qMaya::displayStyleBits(s.style), s.bits) << s.style;
  // Status 0 is active and 8 is lead; the other ten values count as not selected.
  for (int status = 0; status <= 11; ++status)
    EXPECT_EQ(qMaya::isActiveOrLead(status), status == 0 || status == 8) << status;
  EXPECT_TRUE(TestDrawData().selectionMask().intersects(MSelectionMask::kSelectMeshes));
}

class DrawDataScene : public ::testing::Test {
protected:
  void SetUp() override {
    // The shape type must be registered before the MEL command can create it. The transform sits
    // at x = 10, so that world and local positions differ. The calls are cleared last, which
    // leaves out anything the setup itself caused.
    MayaStandin::setEcho(false);
    ASSERT_TRUE(mayautils_test::registerDrawTestShape());
    MayaStandin::newScene();
    MayaStandin::setSelectHits(0);
    ASSERT_TRUE(MayaStandin::executeMel("createNode drawTestShape -n s; setAttr transform1.translate 10 0 0"));
    TestDrawData::calls.clear();
  }
  void TearDown() override {
    MayaStandin::setLegacyDraw(false);
    MayaStandin::setDisplayStyle(1);
    MayaStandin::setSelectHits(0);
    MayaStandin::newScene();
  }
  static MDagPath path(const char* name) { return qMaya::getDagPath(MFnDagNode(qMaya::getNodeByName(name))); }
};

// The legacy viewport: the shape's path (a transform's path is extended to
// it), the style mapped to bits, the status passed through, prepare first.
TEST_F(DrawDataScene, LegacyDrawPreparesThenDrawsWithOpenGl) {
  // Selecting the transform makes the shape below it lead, which is the 8 in the expected records.
  ASSERT_TRUE(MayaStandin::executeMel("select -r transform1"));
  MayaStandin::setLegacyDraw(true);
  MayaStandin::setDisplayStyle(2);
  MayaStandin::refresh();
  // A record holds the path, the style bits and the status. The number after "prepared" counts the
  // prepare calls made on that data object, here one.
  EXPECT_EQ(TestDrawData::calls, (Lines{"prepare |transform1|s 2 8", "draw |transform1|s 2 8 prepared 1"}));
  EXPECT_EQ(MayaStandin::drawLog("s"),
            (Lines{"M3dView::beginGL", "glPushAttrib 0xfffff", "glEnable GL_BLEND",
                   "glBlendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA", "glEnable GL_LINE_STIPPLE", "glBegin GL_LINES",
                   "glVertex3d 0 0 0", "glVertex3d 1 0 0", "glEnd", "glPopAttrib", "M3dView::endGL"}));
  // No draw data object outlives the refresh that used it.
  EXPECT_EQ(TestDrawData::live, 0);

  TestDrawData::calls.clear();
  TestDrawData data;
  // The path given is the transform's, yet the records name the shape. Flat shading becomes 256,
  // and the dormant status stays 2.
  data.drawLegacy(M3dView::active3dView(), path("transform1"), M3dView::kFlatShaded, M3dView::kDormant);
  EXPECT_EQ(TestDrawData::calls, (Lines{"prepare |transform1|s 256 2", "draw |transform1|s 256 2 prepared 1"}));
}

// Viewport 2.0 entry points: the frame's style and the path's status.
TEST_F(DrawDataScene, ViewportEntryPointsReadStyleAndStatus) {
  ASSERT_TRUE(MayaStandin::executeMel("select -r s transform1"));
  MayaStandin::setDisplayStyle(4);
  TestDrawData data;
  const MHWRender::MFrameContext frame;
  // Preparing and drawing are separate calls here, so the object has to keep what it prepared. The
  // count of 1 below shows that addUIDrawables doesn't prepare a second time.
  data.prepareForDraw(path("s"), MDagPath(), frame);
  MHWRender::MUIDrawManager ui;
  data.addUIDrawables(path("s"), ui, frame);
  EXPECT_EQ(TestDrawData::calls, (Lines{"prepare |transform1|s 4 8", "draw |transform1|s 4 8 prepared 1"}));
  EXPECT_EQ(MayaStandin::recordedCalls(ui), (Lines{"beginDrawable", "line (0 0 0) (1 0 0)", "endDrawable"}));
}

// Legacy selection: no hit adds nothing; a hit adds the select path at the
// origin, or for a single selection at the shape's box centre in world space.
TEST_F(DrawDataScene, LegacySelectionAddsThePathOnAHit) {
  MayaStandin::setLegacyDraw(true);
  MayaStandin::refresh();  // makes the shape's UI
  ASSERT_NE(DrawTestShapeUI::last, nullptr);
  const DrawTestShapeUI& ui = *DrawTestShapeUI::last;
  TestDrawData data;
  MSelectionList list;
  MPointArray points;
  // SetUp left the number of hits at 0, so this selection finds nothing.
  MSelectInfo miss = MayaStandin::selectInfo("s", M3dView::kWireFrame, M3dView::kDormant, true);
  MayaStandin::clearGlLog();
  EXPECT_FALSE(data.selectLegacy(ui, miss, list, points));
  EXPECT_EQ(list.length(), 0u);
  EXPECT_EQ(points.length(), 0u);
  const Lines gl = MayaStandin::glLog();
  // The drawing is bracketed by beginSelect and endSelect, and the 0 at the end is the number of
  // hits that decides the result.
  EXPECT_EQ(gl.front(), "M3dView::beginSelect");
  EXPECT_EQ(gl.back(), "M3dView::endSelect 0");

  MayaStandin::setSelectHits(1);
  // Both rounds append to the same list and points, so the single selection's point comes first
  // and the other one second.
  for (bool single : {true, false}) {
    MSelectInfo hit = MayaStandin::selectInfo("s", M3dView::kWireFrame, M3dView::kDormant, single);
    EXPECT_TRUE(data.selectLegacy(ui, hit, list, points));
  }
  ASSERT_EQ(points.length(), 2u);
  // The world-space centre (11, 2, 3) less the transform's offset of 10 in x is the local centre
  // (1, 2, 3).
  EXPECT_EQ(points[0], MPoint(11, 2, 3));
  EXPECT_EQ(points[1], MPoint(0, 0, 0));
  MDagPath selected;
  ASSERT_TRUE(list.getDagPath(0, selected));
  EXPECT_EQ(std::string(selected.fullPathName().asChar()), "|transform1|s");
  // The same data object served one miss and two hits, and each call prepared it anew: hence 3.
  // Wireframe gives bits 2, and dormant is status 2.
  EXPECT_EQ(TestDrawData::calls.back(), "draw |transform1|s 2 2 prepared 3");
}

}  // namespace
