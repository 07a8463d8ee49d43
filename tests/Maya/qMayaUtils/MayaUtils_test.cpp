// Plug, node and data-block helpers on the test node.
#include "Maya/qMayaUtils/MayaUtils.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MSelectionList.h>

#include "Maya/qMayaUtils/MayaCacheUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/TestNode.h"

namespace {

using mayautils_test::UtilNode;

// Runs the plug, node and data-block helpers on two nodes of the test type, a and b, made anew for
// each test. Tests change a through MEL or its plugs and then read it back through the helpers,
// either from the graph or from a's data block. The block belongs to the node of the current
// scene, so SetUp fetches it again after creating the nodes. The integer helpers need no scene and
// are tested without the fixture.
class Helpers : public ::testing::Test {
protected:
  void SetUp() override {
    mayautils_test::registerUtilNode();
    MayaStandin::setEcho(false);
    MayaStandin::newScene();
    ASSERT_TRUE(MayaStandin::executeMel("createNode utilNode -n a; createNode utilNode -n b"));
    a = qMaya::getNodeByName("a");
    b = qMaya::getNodeByName("b");
    block = MFnDependencyNode(a).userNode()->forceCache();
  }
  void TearDown() override { MayaStandin::newScene(); }
  MObject a, b;
  // Starts from the block of a temporary node just to have a value; SetUp replaces it with a's
  // block before a test body runs.
  MDataBlock block = MPxNode().forceCache();
};

TEST(MayaUtilsValues, HiLoAndSortUnique) {
  EXPECT_EQ(qMaya::joinHiLo(-1, -1), -1);
  // The low half counts as 32 unsigned bits, so -1 there adds 4294967295 and does not borrow from
  // the high half.
  EXPECT_EQ(qMaya::joinHiLo(0, -1), 4294967295LL);
  int high = 9, low = 9;
  // This is 2 to the power 32, one more than the low half can hold, so it splits into 1 and 0.
  qMaya::splitHiLo(4294967296LL, high, low);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(low, 0);
  qMaya::splitHiLo(-5, high, low);
  EXPECT_EQ(qMaya::joinHiLo(high, low), -5);
  MIntArray v;
  for (int x : {3, 1, 3, 2, 1}) v.append(x);
  qMaya::sortUnique(v);
  ASSERT_EQ(v.length(), 3u);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
}

TEST_F(Helpers, ExponentFieldsConnectionsAndLookups) {
  MFnEnumAttribute e;
  e.create("exp", "ex");
  ASSERT_TRUE(qMaya::addExponentEnumFields(e, true));
  EXPECT_STREQ(e.fieldName(0).asChar(), "10^-0");
  EXPECT_STREQ(e.fieldName(12).asChar(), "10^-12");
  EXPECT_TRUE(qMaya::addExponentEnumFieldRange(e, 5, 5, false));
  EXPECT_FALSE(qMaya::addExponentEnumFieldRange(e, 3, 4, false));  // value 3 is taken

  MFnDependencyNode fa(a), fb(b);
  // Preset to b so that the check after the failed lookup shows the argument was left alone.
  MObject out = b;
  EXPECT_EQ(qMaya::getSourceNode(fb.findPlug("value"), out), MStatus::kNotFound);
  EXPECT_EQ(out, b);
  ASSERT_TRUE(MayaStandin::executeMel("connectAttr a.out b.value; connectAttr a.out b.hash"));
  EXPECT_TRUE(qMaya::getSourceNode(fb.findPlug("value"), out));
  EXPECT_EQ(out, a);
  MObjectArray fed;
  ASSERT_TRUE(qMaya::getDestinationNodes(fa.findPlug("out"), fed));
  // One entry per connection and not per node: a.out feeds two plugs of b, so b is listed twice.
  ASSERT_EQ(fed.length(), 2u);
  EXPECT_EQ(fed[0], b);
  EXPECT_EQ(fed[1], b);

  MStatus s;
  EXPECT_TRUE(qMaya::getNodeByName("*", &s).isNull());  // two nodes match
  // An ambiguous name gives a null object with a good status, while an unknown name gives null and
  // a failure. Callers therefore have to test the object and not just the status.
  EXPECT_TRUE(s);
  EXPECT_TRUE(qMaya::getNodeByName("nothing", &s).isNull());
  EXPECT_FALSE(s);
  EXPECT_TRUE(qMaya::hasTypeName(fa, "utilNode"));
  EXPECT_TRUE(qMaya::hasTypeId(fa, MTypeId(0x7D001)));
  EXPECT_FALSE(qMaya::isTransform(fa));
  EXPECT_EQ(qMaya::getNodeNames(qMaya::filterByTypeId(fed, MTypeId(0x7D001)))[0], MString("b"));
  // The predicate accepts everything, so the count shows the effect of the type filter alone: a
  // and b.
  EXPECT_EQ(qMaya::findNodes(MFn::kPluginDependNode, [](const MObject&) { return true; }).length(), 2u);

  MPlug weights = fa.findPlug("weights");
  EXPECT_EQ(qMaya::getMaxArrayIndex(weights), -1);
  ASSERT_TRUE(MayaStandin::executeMel("setAttr a.w[0] 1; setAttr a.w[5] 1; setAttr a.w[3] 1"));
  // The result is the highest logical index, neither the element count of 3 nor the index written
  // last. An array without elements gave -1 above.
  EXPECT_EQ(qMaya::getMaxArrayIndex(weights), 5);
  EXPECT_TRUE(qMaya::attributeAffectsAll({}, {UtilNode::out}));
}

TEST_F(Helpers, ClampedReadersAndDenseArrays) {
  // NaN fails every comparison, so plain comparisons with the bounds would let it through; the
  // reader returns the lower bound for it. Otherwise -3 rises to -1 and 7 falls to 2.
  struct Case {
    double v, expected;
  } cases[] = {{std::numeric_limits<double>::quiet_NaN(), -1.0}, {0.5, 0.5}, {-3.0, -1.0}, {7.0, 2.0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(MFnDependencyNode(a).findPlug("value").setValue(c.v));
    EXPECT_EQ(qMaya::inputDoubleClamped(block, UtilNode::value, -1.0, 2.0), c.expected) << c.v;
  }
  // Just element 2 is set, so the dense array has length 3 and its entries 0 and 1 are filled with
  // the default of 1.
  ASSERT_TRUE(MayaStandin::executeMel("setAttr a.w[2] 0.25"));
  MArrayDataHandle w = block.inputArrayValue(UtilNode::weights);
  const MFloatArray dense = qMaya::denseFloatArray(w, 1.0f);
  ASSERT_EQ(dense.length(), 3u);
  EXPECT_EQ(dense[0], 1.0f);
  EXPECT_EQ(dense[2], 0.25f);
  EXPECT_EQ(qMaya::resizeFloatArray(w, 5, 1.0f).length(), 5u);
  MStatus s;
  // A missing element comes back as a handle with null data and a failed status, not as a default
  // value.
  EXPECT_TRUE(qMaya::inputArrayElement(block, UtilNode::weights, 7, &s, false).data().isNull());
  EXPECT_EQ(s, MStatus::kInvalidParameter);
}

TEST_F(Helpers, CachedHashes) {
  MDataHandle stored = block.inputValue(UtilNode::hash);
  // Nothing has been written yet, and even 0 counts as different, so a real hash of 0 is not taken
  // for a cached one.
  EXPECT_TRUE(qMaya::cachedHashDiffers(stored, 0));
  ASSERT_TRUE(qMaya::writeHash(block, UtilNode::hash, 0x123456789abcdefULL));
  EXPECT_FALSE(qMaya::inputHashDiffers(block, UtilNode::hash, 0x123456789abcdefULL));
  // The two values differ in the lowest bit alone. They are 57 bits long, so storage that passed
  // through a double would lose that bit.
  EXPECT_TRUE(qMaya::inputHashDiffers(block, UtilNode::hash, 0x123456789abcdeeULL));
  ASSERT_TRUE(writeHashCodeToArray(4, block, UtilNode::hashes, 77));
  EXPECT_FALSE(qMaya::inputArrayHashDiffers(4, block, UtilNode::hashes, 77));
  // Element 3 was never written, and a missing element counts as a difference.
  EXPECT_TRUE(qMaya::inputArrayHashDiffers(3, block, UtilNode::hashes, 77));
}

}  // namespace

namespace {

TEST_F(Helpers, PlaybackAndUnits) {
  double speed = -1;
  ASSERT_TRUE(qMaya::getPlaybackSpeed(speed));
  EXPECT_EQ(speed, 0.0);
  ASSERT_TRUE(MayaStandin::executeMel("playbackOptions -ps 1"));
  ASSERT_TRUE(qMaya::getPlaybackSpeed(speed));
  EXPECT_EQ(speed, 1.0);
  int playing = -1;
  // Taken before the two play calls, so the comparison below shows that they add nothing to the
  // undo queue.
  const std::size_t undoBefore = MayaStandin::undoQueueLength();
  ASSERT_TRUE(qMaya::setPlayState(true));
  // The state is asked from Maya with a MEL query, independently of the helper under test.
  ASSERT_TRUE(MGlobal::executeCommand("play -q -state", playing));
  EXPECT_EQ(playing, 1);
  ASSERT_TRUE(qMaya::setPlayState(false));
  ASSERT_TRUE(MGlobal::executeCommand("play -q -state", playing));
  EXPECT_EQ(playing, 0);
  EXPECT_EQ(MayaStandin::undoQueueLength(), undoBefore);  // neither is undoable
  EXPECT_EQ(qMaya::uiFramesPerSecond(), 24.0);
  ASSERT_TRUE(MayaStandin::executeMel("currentUnit -t ntsc"));
  EXPECT_EQ(qMaya::uiFramesPerSecond(), 30.0);
  EXPECT_EQ(qMaya::uiTimeValue(7.25), 7.25);
  // Maya's internal length unit is the centimetre, so 2.5 metres are 250.
  EXPECT_EQ(qMaya::metresToInternalUnit(2.5), 250.0);
  MComputation c;
  ASSERT_TRUE(qMaya::setProgressRange(c, 0, 40));
  ASSERT_TRUE(qMaya::setProgress(c, 12));
  EXPECT_EQ(c.progress(), 12);
  EXPECT_EQ(c.progressMax(), 40);
}

}  // namespace
