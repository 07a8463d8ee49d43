// Recorded drawing: override driving with the user-data lifetime, the
// recording of MUIDrawManager, display style and status, the legacy
// viewport's M3dView and GL records, selection, ramps and draw dirt.
#include <cmath>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <maya/M3dView.h>
#include <maya/MColor.h>
#include <maya/MColorArray.h>
#include <maya/MFloatArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MHWGeometryUtilities.h>
#include <maya/MIntArray.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MRampAttribute.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUintArray.h>
#include <maya/MVectorArray.h>
#include <maya/MViewport2Renderer.h>
#include <maya_standin/DrawLog.h>

#include "MayaTest.h"

using mayatest::SceneTest;
using Lines = std::vector<std::string>;

namespace {

class Draw : public SceneTest {
protected:
  void SetUp() override {
    SceneTest::SetUp();
    MayaStandin::setLegacyDraw(false);
    MayaStandin::setDisplayStyle(1);
    MayaStandin::setSelectHits(0);
    fixtureLog();
  }
  void TearDown() override {
    MayaStandin::setLegacyDraw(false);
    MayaStandin::setPrepareOnly(false);
    MayaStandin::setDisplayStyle(1);
    SceneTest::TearDown();
  }
  // Live draw overrides and draw data of the fixture.
  static std::pair<int, int> live() {
    MIntArray counts;
    EXPECT_TRUE(MGlobal::executeCommand("fixtureDrawCount", counts));
    return {counts[0], counts[1]};
  }
  static void refresh() { MayaStandin::refresh(); }
};

// Maya's order per node and refresh; the data returned last time comes back
// as old data; data not returned again, deleteAfterUse data and all data of a
// deleted node are deleted.
TEST_F(Draw, OverridesFollowTheUserDataLifetime) {
  ASSERT_TRUE(mel("createNode fixtureLocator -n loc"));
  refresh();
  ASSERT_TRUE(mel("refresh"));  // the command draws as the host's refresh does
  EXPECT_EQ(fixtureLog(), (Lines{"creator loc", "isBounded |transform1|loc", "boundingBox |transform1|loc",
                                 "prepareForDraw |transform1|loc new style 1 status 2",
                                 "addUIDrawables |transform1|loc prepared 1", "isBounded |transform1|loc",
                                 "boundingBox |transform1|loc", "prepareForDraw |transform1|loc reuse style 1 status 2",
                                 "addUIDrawables |transform1|loc prepared 2"}));
  EXPECT_EQ(live(), std::make_pair(1, 1));

  // Fresh data each time: the old one is deleted.
  ASSERT_TRUE(mel("setAttr loc.mode 7"));
  refresh();
  refresh();
  EXPECT_EQ(live(), std::make_pair(1, 1));
  // Data marked delete-after-use does not outlive its draw.
  ASSERT_TRUE(mel("setAttr loc.mode 6"));
  refresh();
  EXPECT_EQ(live(), std::make_pair(1, 0));

  // Deleting the node deletes its override and data; undo brings the node
  // back and the next refresh makes a new override.
  ASSERT_TRUE(mel("setAttr loc.mode 0"));
  refresh();
  EXPECT_EQ(live(), std::make_pair(1, 1));
  ASSERT_TRUE(mel("delete transform1"));
  EXPECT_EQ(live(), std::make_pair(0, 0));
  ASSERT_TRUE(mel("undo"));
  fixtureLog();
  refresh();
  EXPECT_EQ(fixtureLog().front(), "creator loc");
  EXPECT_EQ(live(), std::make_pair(1, 1));
  MayaStandin::newScene();
  EXPECT_EQ(live(), std::make_pair(0, 0));

  // A drawing that deletes its own node: its override and data live until it returns.
  ASSERT_TRUE(mel("createNode fixtureLocator -n doomed; setAttr doomed.mode 8"));
  refresh();
  EXPECT_TRUE(node("doomed").isNull());
  EXPECT_EQ(live(), std::make_pair(0, 0));
}

// Measuring the preparation alone: prepareForDraw still runs with the old
// data, nothing is drawn or recorded.
TEST_F(Draw, PrepareOnlyStopsEachOverrideAfterItsPreparation) {
  ASSERT_TRUE(mel("createNode fixtureLocator -n loc"));
  MayaStandin::setPrepareOnly(true);
  refresh();
  refresh();
  EXPECT_EQ(fixtureLog(), (Lines{"creator loc", "isBounded |transform1|loc", "boundingBox |transform1|loc",
                                 "prepareForDraw |transform1|loc new style 1 status 2", "isBounded |transform1|loc",
                                 "boundingBox |transform1|loc",
                                 "prepareForDraw |transform1|loc reuse style 1 status 2"}));
  EXPECT_EQ(MayaStandin::drawLog("loc").size(), 1u);  // the bounds alone
  MayaStandin::setPrepareOnly(false);
  refresh();
  EXPECT_EQ(fixtureLog().back(), "addUIDrawables |transform1|loc prepared 3");
}

TEST_F(Draw, HiddenAndIntermediateNodesAreSkipped) {
  ASSERT_TRUE(mel("createNode fixtureLocator -n a; createNode fixtureLocator -n b; createNode fixtureLocator -n c;"
                  "setAttr transform1.visibility 0; setAttr b.visibility 0; setAttr c.intermediateObject 1"));
  refresh();
  EXPECT_TRUE(fixtureLog().empty());
  ASSERT_TRUE(mel("setAttr transform1.visibility 1"));
  refresh();
  EXPECT_EQ(fixtureLog().front(), "creator a");
}

// Each call with its arguments; the arrays are copies; --draw's text is
// sorted by node path.
TEST_F(Draw, RecordsEachCallWithCopiesOfItsArrays) {
  MHWRender::MUIDrawManager dm;
  MPointArray positions;
  positions.append(MPoint(0, 0, 0));
  positions.append(MPoint(1, 0.5, 0));
  positions.append(MPoint(0, 1, -2));
  MVectorArray normals(3, MVector(0, 0, 1));
  MColorArray colors(3, MColor(1, 0.5f, 0.25f, 1));
  MUintArray indices;
  for (unsigned int i : {2u, 1u, 0u}) indices.append(i);
  const int background[2] = {10, 20};
  const MColor grey(0.5f, 0.5f, 0.5f, 1);
  dm.beginDrawable();
  dm.setPointSize(3);
  dm.setLineWidth(2);
  dm.setLineStyle(MHWRender::MUIDrawManager::kDotted);
  dm.setDepthPriority(5);
  dm.point(MPoint(1, 2, 3));
  dm.mesh(MHWRender::MUIDrawManager::kTriangles, positions, &normals, &colors, &indices);
  dm.mesh(MHWRender::MUIDrawManager::kPoints, MPointArray());
  dm.text(MPoint(1, 0, 0), "1m", MHWRender::MUIDrawManager::kCenter, background, &grey, true);
  dm.endDrawable();
  positions[0] = MPoint(9, 9, 9);  // the recording keeps its copy
  colors[0] = MColor(0, 0, 0, 0);
  EXPECT_EQ(MayaStandin::recordedCalls(dm),
            (Lines{"beginDrawable", "setPointSize 3", "setLineWidth 2", "setLineStyle 4", "setDepthPriority 5",
                   "point (1 2 3)",
                   "mesh triangles positions[3]: 0 0 0, 1 0.5 0, 0 1 -2 normals[3]: 0 0 1, 0 0 1, 0 0 1 "
                   "colors[3]: 1 0.5 0.25 1, 1 0.5 0.25 1, 1 0.5 0.25 1 indices[3]: 2, 1, 0 texcoords none",
                   "mesh points positions[0]: normals none colors none indices none texcoords none",
                   "text (1 0 0) \"1m\" 1 background 10 20 0.5 0.5 0.5 1 dynamic", "endDrawable"}));
  MayaStandin::clearRecording(dm);
  EXPECT_TRUE(MayaStandin::recordedCalls(dm).empty());

  ASSERT_TRUE(mel("createNode fixtureLocator -n zeta; createNode fixtureLocator -n alpha -p transform1"));
  refresh();
  const Lines drawn{"bounds (-1 0 0) (1 2 3)", "beginDrawable", "setColor 1 0 0 1", "line (0 0 0) (1 0 0)",
                    "endDrawable"};
  EXPECT_EQ(MayaStandin::drawLog("zeta"), drawn);
  const std::string frame = MayaStandin::drawFrame();
  std::string expected;
  for (const char* path : {"|transform1|alpha", "|transform1|zeta"}) {
    expected += std::string(path) + "\n";
    for (const std::string& line : drawn) expected += "  " + line + "\n";
  }
  EXPECT_EQ(frame, expected);
  refresh();
  EXPECT_EQ(MayaStandin::drawFrame(), frame);
}

// kLead for the last selected item, kActive for the others and shapes under
// a selected transform, kDormant otherwise; the style is the setting's.
TEST_F(Draw, DisplayStatusFollowsTheSelectionAndStyleTheSetting) {
  ASSERT_TRUE(mel("createNode fixtureLocator -n a; createNode fixtureLocator -n b; createNode fixtureLocator -n c"));
  const auto status = [](const std::string& name) {
    MDagPath p;
    MSelectionList l;
    l.add(name.c_str());
    l.getDagPath(0, p);
    return static_cast<int>(MHWRender::MGeometryUtilities::displayStatus(p));
  };
  EXPECT_EQ(status("a"), MHWRender::kDormant);
  ASSERT_TRUE(mel("select -r transform1 b"));
  EXPECT_EQ(status("a"), MHWRender::kActive);
  EXPECT_EQ(status("b"), MHWRender::kLead);
  EXPECT_EQ(status("c"), MHWRender::kDormant);
  ASSERT_TRUE(MayaStandin::setDisplayStyle(2 | 256));
  fixtureLog();
  refresh();
  const Lines log = fixtureLog();
  EXPECT_EQ(log[3], "prepareForDraw |transform1|a new style 258 status 0");
  EXPECT_EQ(log[8], "prepareForDraw |transform2|b new style 258 status 8");
  EXPECT_EQ(log[13], "prepareForDraw |transform3|c new style 258 status 2");
  for (unsigned int bad : {0u, 1024u, 0x10000u}) EXPECT_FALSE(MayaStandin::setDisplayStyle(bad)) << bad;
  EXPECT_EQ(MayaStandin::displayStyle(), 258u);
}

// Misbehaving overrides: one error per node for a creator that fails, a
// caught and logged exception from prepareForDraw or addUIDrawables,
// unbalanced drawables as error records; the refresh goes on to later nodes.
TEST_F(Draw, MisbehavingOverridesAreErrorsAndTheRefreshGoesOn) {
  struct Case {
    int mode;
    Lines errors;
  } cases[] = {
      {1, {"The draw override creator of 'drawdb/geometry/fixtureLocator' made no override for '|transform1|bad'"}},
      {2, {"The draw override creator of 'drawdb/geometry/fixtureLocator' threw for '|transform1|bad': creator exploded"}},
      {3, {"prepareForDraw of the draw override of '|transform1|bad' threw: prepare exploded",
           "prepareForDraw of the draw override of '|transform1|bad' threw: prepare exploded"}},
      {4, {"addUIDrawables of the draw override of '|transform1|bad' threw: drawables exploded",
           "Unbalanced beginDrawable/endDrawable in the drawing of '|transform1|bad': 1 left open",
           "addUIDrawables of the draw override of '|transform1|bad' threw: drawables exploded",
           "Unbalanced beginDrawable/endDrawable in the drawing of '|transform1|bad': 1 left open"}},
      {5, {"endDrawable without beginDrawable in the drawing of '|transform1|bad'",
           "Unbalanced beginDrawable/endDrawable in the drawing of '|transform1|bad': 1 left open",
           "endDrawable without beginDrawable in the drawing of '|transform1|bad'",
           "Unbalanced beginDrawable/endDrawable in the drawing of '|transform1|bad': 1 left open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    MayaStandin::newScene();
    MayaStandin::clearMessages();
    ASSERT_TRUE(mel("createNode fixtureLocator -n bad; setAttr bad.mode " + std::to_string(c.mode) +
                    "; createNode fixtureLocator -n good"));
    refresh();
    refresh();
    EXPECT_EQ(errors(), c.errors);
    EXPECT_EQ(MayaStandin::drawLog("good").size(), 5u);
  }
  // The unbalanced drawing's record shows where it went wrong.
  EXPECT_EQ(MayaStandin::drawLog("bad"),
            (Lines{"bounds (-1 0 0) (1 2 3)", "beginDrawable", "setColor 1 0 0 1", "line (0 0 0) (1 0 0)",
                   "endDrawable", "error: endDrawable without beginDrawable in the drawing of '|transform1|bad'",
                   "beginDrawable", "error: Unbalanced beginDrawable/endDrawable in the drawing of '|transform1|bad': 1 left open"}));
}

// The legacy viewport: a locator's draw, a shape UI's draw requests drawn in
// turn; M3dView and GL calls recorded; attribute pushes and pops checked.
TEST_F(Draw, LegacyViewportRecordsViewAndGlCalls) {
  ASSERT_TRUE(mel("createNode fixtureLocator -n loc; createNode fixtureShape -n shape; select -r shape"));
  MayaStandin::setLegacyDraw(true);
  MayaStandin::setDisplayStyle(2);
  refresh();
  EXPECT_EQ(fixtureLog(), (Lines{"locator draw |transform1|loc 3 2", "ui getDrawRequests |transform2|shape",
                                 "ui draw 1 |transform2|shape 3 8 shape", "ui draw 2 |transform2|shape 3 8 shape"}));
  const Lines locator{"M3dView::beginGL",  "glPushAttrib 0xfffff", "glBegin GL_LINES",
                      "glVertex3d 0 0 0",  "glVertex3d 1 0 0",     "glEnd",
                      "M3dView::drawText \"loc\" (1 0 0) 1", "glPopAttrib", "M3dView::endGL"};
  const Lines shape{"M3dView::beginGL", "glBegin GL_POINTS", "glVertex3d 1 0 0", "glEnd", "M3dView::endGL",
                    "M3dView::beginGL", "glBegin GL_POINTS", "glVertex3d 2 0 0", "glEnd", "M3dView::endGL"};
  EXPECT_EQ(MayaStandin::drawLog("loc"), locator);
  EXPECT_EQ(MayaStandin::drawLog("shape"), shape);
  Lines all = locator;
  all.insert(all.end(), shape.begin(), shape.end());
  EXPECT_EQ(MayaStandin::glLog(), all);
  EXPECT_EQ(live(), std::make_pair(0, 0));  // no Viewport 2.0 override ran

  // A pop without a push, a push left open, and a draw that throws.
  ASSERT_TRUE(mel("setAttr loc.mode 5; setAttr shape.visibility 0"));
  refresh();
  EXPECT_EQ(errors(), (Lines{"glPopAttrib without glPushAttrib in the drawing of '|transform1|loc'",
                             "glPushAttrib without glPopAttrib in the drawing of '|transform1|loc'"}));
  MayaStandin::clearMessages();
  ASSERT_TRUE(mel("setAttr loc.mode 3"));
  refresh();
  EXPECT_EQ(errors(), (Lines{"draw of '|transform1|loc' threw: legacy draw exploded"}));

  // Array calls of a null pointer are error records, not reads.
  MayaStandin::clearMessages();
  glColor4fv(nullptr);
  glVertex3dv(nullptr);
  glNormal3dv(nullptr);
  EXPECT_EQ(errors(), (Lines{"glColor4fv of a null pointer", "glVertex3dv of a null pointer",
                             "glNormal3dv of a null pointer"}));
}

// endSelect returns the hits a hook set; addSelection appends the item and its point.
TEST_F(Draw, LegacySelectionReturnsTheHooksHits) {
  ASSERT_TRUE(mel("createNode fixtureShape -n shape"));
  M3dView view = M3dView::active3dView();
  view.beginSelect();
  EXPECT_EQ(view.endSelect(), 0);
  MayaStandin::setSelectHits(2);
  view.beginSelect();
  EXPECT_EQ(view.endSelect(), 2);
  MSelectInfo info = MayaStandin::selectInfo("shape", M3dView::kWireFrame, M3dView::kLead, true);
  EXPECT_EQ(std::string(info.selectPath().fullPathName().asChar()), "|transform1|shape");
  EXPECT_TRUE(info.singleSelection());
  EXPECT_EQ(info.displayStyle(), M3dView::kWireFrame);
  EXPECT_EQ(info.displayStatus(), M3dView::kLead);
  MSelectionList item, list;
  item.add(info.selectPath());
  MPointArray points;
  info.addSelection(item, MPoint(1, 2, 3), list, points, MSelectionMask(MSelectionMask::kSelectMeshes), false);
  EXPECT_EQ(list.length(), 1u);
  ASSERT_EQ(points.length(), 1u);
  EXPECT_EQ(points[0], MPoint(1, 2, 3));
}

// A fresh node's default ramps, read through getColorAtPosition: end colours
// held outside, smooth (3t² − 2t³), linear or none between entries.
TEST_F(Draw, RampsInterpolateBetweenSortedEntries) {
  ASSERT_TRUE(mel("createNode fixtureLocator -n loc"));
  const MObject n = node("loc");
  const auto colorAt = [&](const char* ramp, float position) {
    MRampAttribute r(MFnDependencyNode(n).findPlug(ramp));
    MColor c(-1, -1, -1, -1);
    MStatus s;
    r.getColorAtPosition(position, c, &s);
    EXPECT_TRUE(s) << ramp << " " << position;
    return c;
  };
  const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  const struct {
    const char* ramp;
    float position;
    MColor expected;
  } cases[] = {
      {"materialColorRamp", -1.0f, MColor(0, 0, 1)},
      {"materialColorRamp", 0.0f, MColor(0, 0, 1)},
      {"materialColorRamp", 0.1f, MColor(float(smooth(0.2)), 0, float(1 - smooth(0.2)))},
      {"materialColorRamp", 0.5f, MColor(1, 0, 0)},
      {"materialColorRamp", 0.8f, MColor(float(1 - smooth(0.6)), float(smooth(0.6)), float(smooth(0.6)))},
      {"materialColorRamp", 2.0f, MColor(0, 1, 1)},
      {"attachmentColorRamp", 0.5f, MColor(0.5395f, 0, 0.146f)},
      {"collisionColorRamp", 0.25f, MColor(float(0.024 + smooth(0.25) * 0.976), float(0.303 + smooth(0.25) * 0.66), 0)},
  };
  for (const auto& c : cases) {
    const MColor got = colorAt(c.ramp, c.position);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-6) << c.ramp << " " << c.position << " " << k;
  }

  // Entries are read sorted by position, whatever their logical order; the
  // lower entry's interpolation decides.
  MRampAttribute material(MFnDependencyNode(n).findPlug("materialColorRamp"));
  MFloatArray positions;
  positions.append(0.25f);
  MColorArray colors(1, MColor(0, 1, 0));
  MIntArray interps(1, MRampAttribute::kNone);
  material.addEntries(positions, colors, interps);
  EXPECT_EQ(material.getNumEntries(), 4u);
  MIntArray indexes;
  MFloatArray read;
  MColorArray values;
  material.getEntries(indexes, read, values, interps);
  EXPECT_EQ(indexes[1], 3);
  EXPECT_EQ(read[1], 0.25f);
  EXPECT_EQ(colorAt("materialColorRamp", 0.4f), MColor(0, 1, 0));  // none: held until the next entry
  ASSERT_TRUE(mel("setAttr loc.materialColorRamp[0].materialColorRamp_Interp 1"));
  const MColor linear = colorAt("materialColorRamp", 0.05f);
  EXPECT_NEAR(linear.g, 0.2f, 1e-6);
  EXPECT_NEAR(linear.b, 0.8f, 1e-6);

  // A ramp without entries fails and leaves the colour; so does a plug that is no ramp.
  for (const char* plug : {"emptyRamp", "mode", "curveRamp"}) {
    MRampAttribute r(MFnDependencyNode(n).findPlug(plug));
    MColor c(0.1f, 0.2f, 0.3f, 0.4f);
    MStatus s;
    r.getColorAtPosition(0.5f, c, &s);
    EXPECT_FALSE(s) << plug;
    EXPECT_EQ(c, MColor(0.1f, 0.2f, 0.3f, 0.4f)) << plug;
  }
  MRampAttribute curve(MFnDependencyNode(n).findPlug("curveRamp"));
  EXPECT_TRUE(curve.isCurveRamp());
  EXPECT_FALSE(curve.isColorRamp());
}

// A plug-in shape's compute falls back to the built-in DAG matrices.
TEST_F(Draw, PluginShapesFollowTheirTransform) {
  ASSERT_TRUE(mel("createNode fixtureShape -n s; setAttr transform1.translate 10 0 0"));
  EXPECT_EQ(get("s.worldMatrix[0]"), "1 0 0 0 0 1 0 0 0 0 1 0 10 0 0 1");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Draw, DrawDirtAndChildChangesAreCountedPerNode) {
  ASSERT_TRUE(mel("createNode fixtureShape -n a; createNode fixtureShape -n b"));
  EXPECT_TRUE(MHWRender::MRenderer::setGeometryDrawDirty(node("a")));
  EXPECT_TRUE(MHWRender::MRenderer::theRenderer()->setGeometryDrawDirty(node("a"), false));
  EXPECT_FALSE(MHWRender::MRenderer::setGeometryDrawDirty(MObject()));
  auto* shape = dynamic_cast<MPxSurfaceShape*>(MFnDependencyNode(node("b")).userNode());
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(shape->childChanged(MPxSurfaceShape::kBoundingBoxChanged));
  EXPECT_EQ(MayaStandin::drawDirtyCount("a"), 2);
  EXPECT_EQ(MayaStandin::drawDirtyCount("b"), 0);
  EXPECT_EQ(MayaStandin::childChangedCount("a"), 0);
  EXPECT_EQ(MayaStandin::childChangedCount("b"), 1);
  ASSERT_TRUE(mel("orvaneTest -drawDirtyCount b"));
  EXPECT_EQ(result(), "0 1");
}

}  // namespace
