// The draw override template: one draw data per path, reused from refresh to
// refresh; data of another class replaced; nothing drawn from foreign data.
#include "Maya/plugins/qMaya/qDrawOverride.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MDrawRegistry.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MFnDagNode.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Maya/qMayaUtils/DrawTestNodes.h"
#include "Maya/qMayaUtils/MayaUtils.h"

namespace {

using Lines = std::vector<std::string>;
using mayautils_test::TestDrawData;
using Override = qDrawOverride<TestDrawData>;

// Draws a bare locator through the draw override template and records what the override prepares
// and draws. The node does nothing itself; it only gives Maya a path to call the override for. One
// test lets a viewport refresh make the calls in Maya's order, while the others call the override
// directly to hand it data that a refresh would not. The test data class keeps static records of
// its calls and live objects, shared by the tests, so the fixture clears the calls and starts a
// new scene each time.
class OverrideLocator : public MPxLocatorNode {
public:
  static void* creator() { return new OverrideLocator; }
  static MStatus initialize() { return MStatus::kSuccess; }
};

// Stands for data left by some other override. The false tells Maya not to delete it after use,
// which suits the stack object in the test.
class OtherData : public MUserData {
public:
  OtherData() : MUserData(false) {}
};

class DrawOverride : public ::testing::Test {
protected:
  void SetUp() override {
    // A static, so that node and override are registered once per process; the type can't be
    // registered again for each test.
    static const bool registered = [] {
      MObject none;
      MFnPlugin plugin(none);
      // The same string goes to the node and to the registry, which is how Maya finds the override
      // for this node type.
      const MString classification("drawdb/geometry/overrideTestLocator");
      return plugin.registerNode("overrideTestLocator", MTypeId(0x7D020), OverrideLocator::creator,
                                 OverrideLocator::initialize, MPxNode::kLocatorNode, &classification) &&
             MHWRender::MDrawRegistry::registerDrawOverrideCreator(classification, "test", Override::creator);
    }();
    ASSERT_TRUE(registered);
    MayaStandin::setEcho(false);
    MayaStandin::newScene();
    ASSERT_TRUE(MayaStandin::executeMel("createNode overrideTestLocator -n loc"));
    // Cleared last, so that the list holds only what the test itself sets off.
    TestDrawData::calls.clear();
  }
  void TearDown() override { MayaStandin::newScene(); }
  static MObject locator() { return qMaya::getNodeByName("loc"); }
  static MDagPath path() { return qMaya::getDagPath(MFnDagNode(locator())); }
};

TEST_F(DrawOverride, ReportsItsApisBoundsAndUIDrawables) {
  std::unique_ptr<MHWRender::MPxDrawOverride> o(Override::creator(locator()));
  // Maya's draw API flags are bits, and 1 + 2 + 4 sets all three of them.
  EXPECT_EQ(o->supportedDrawAPIs(), 7);
  EXPECT_TRUE(o->isBounded(path(), MDagPath()));
  EXPECT_TRUE(o->hasUIDrawables());
  const MBoundingBox box = o->boundingBox(path(), MDagPath());
  EXPECT_EQ(box.min(), MPoint(0, 0, 0));
  EXPECT_EQ(box.max(), MPoint(1, 1, 1));
}

// Driven by refresh: the second prepare reuses the first one's data; the
// data lives until the node is deleted.
TEST_F(DrawOverride, ReusesItsDataFromRefreshToRefresh) {
  MayaStandin::refresh();
  MayaStandin::refresh();
  // The number after "prepared" goes from 1 to 2, which shows that the second refresh worked on
  // the object made by the first.
  EXPECT_EQ(TestDrawData::calls, (Lines{"prepare |transform1|loc 1 2", "draw |transform1|loc 1 2 prepared 1",
                                        "prepare |transform1|loc 1 2", "draw |transform1|loc 1 2 prepared 2"}));
  EXPECT_EQ(MayaStandin::drawLog("loc"), (Lines{"bounds (0 0 0) (1 1 1)", "beginDrawable", "line (0 0 0) (1 0 0)",
                                                "endDrawable"}));
  // Two refreshes leave one object alive, and deleting the locator's transform has to free it.
  EXPECT_EQ(TestDrawData::live, 1);
  ASSERT_TRUE(MayaStandin::executeMel("delete transform1"));
  EXPECT_EQ(TestDrawData::live, 0);
}

// Old data of another class is replaced by a new T (which Maya then deletes
// the old one for); foreign data draws nothing.
TEST_F(DrawOverride, ReplacesForeignDataAndDrawsNothingFromIt) {
  Override& o = *static_cast<Override*>(Override::creator(locator()));
  // The creator hands over ownership; the reference above is for calling the override through its
  // own type.
  std::unique_ptr<MHWRender::MPxDrawOverride> owner(&o);
  OtherData other;
  const MHWRender::MFrameContext frame;
  std::unique_ptr<MUserData> made(o.prepareForDraw(path(), MDagPath(), frame, &other));
  ASSERT_NE(dynamic_cast<TestDrawData*>(made.get()), nullptr);
  // The same pointer must come back, so `made` stays the only owner.
  EXPECT_EQ(o.prepareForDraw(path(), MDagPath(), frame, made.get()), made.get());
  EXPECT_EQ(static_cast<TestDrawData*>(made.get())->prepared, 2);
  MHWRender::MUIDrawManager ui;
  // Data of the wrong class and no data at all must both be passed over without a crash or a drawn
  // line.
  o.addUIDrawables(path(), ui, frame, &other);
  o.addUIDrawables(path(), ui, frame, nullptr);
  EXPECT_TRUE(MayaStandin::recordedCalls(ui).empty());
  o.addUIDrawables(path(), ui, frame, made.get());
  // Beginning the drawable, one line and ending it.
  EXPECT_EQ(MayaStandin::recordedCalls(ui).size(), 3u);
}

}  // namespace
