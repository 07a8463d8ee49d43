// The cache transform and the cache locator: their attributes, the caching
// switch handed to the solver, the shown range that the solver writes
// without computing twice, and the locator's label.
#include <string>
#include <vector>

#include <maya/MFnAttribute.h>

#include "CacheRig.h"
#include "Maya/plugins/qMaya/qCacheParamsData.h"

namespace solver_test {
namespace {

class CacheNodes : public CacheSession {};

TEST_F(CacheNodes, TheNodesCarryTheirAttributesAndSitBesideTheSolver) {
  makeCachedRig();
  struct Row {
    const char* name;
    const char* shortName;
    double value;
    bool connectable, storable;
  };
  for (const Row& r : {Row{"cache", "cac", 1, false, true}, Row{"startFrame", "stF", 0, false, true},
                       Row{"endFrame", "enF", -1, false, true}}) {
    const MPlug p = plug(std::string(kCacheTransform) + "." + r.name);
    ASSERT_FALSE(p.isNull()) << r.name;
    const MFnAttribute a(p.attribute());
    EXPECT_EQ(a.shortName(), MString(r.shortName));
    EXPECT_EQ(p.asDouble(), r.value) << r.name;
    EXPECT_EQ(a.isConnectable(), r.connectable) << r.name;
    EXPECT_FALSE(a.isKeyable()) << r.name;
    EXPECT_TRUE(a.isChannelBoxFlagSet()) << r.name;
    EXPECT_EQ(a.isStorable(), r.storable) << r.name;
  }
  EXPECT_FALSE(plug(std::string(kCacheTransform) + ".cache").isLocked());
  EXPECT_TRUE(plug(std::string(kCacheTransform) + ".startFrame").isLocked());
  EXPECT_TRUE(plug(std::string(kCacheTransform) + ".endFrame").isLocked());
  const MFnAttribute out(plug(std::string(kCacheTransform) + ".oCacheParams").attribute());
  EXPECT_EQ(out.shortName(), MString("ocp"));
  EXPECT_FALSE(out.isStorable());

  // The label's place is fixed: (-1, 1.5, 0) in the solver transform's space.
  for (const auto& [channel, value] : std::vector<std::pair<std::string, double>>{
           {"translateX", -1}, {"translateY", 1.5}, {"translateZ", 0}, {"rotateX", 0}, {"rotateY", 0},
           {"rotateZ", 0}, {"scaleX", 1}, {"scaleY", 1}, {"scaleZ", 1}}) {
    const MPlug p = plug(std::string(kCacheTransform) + "." + channel);
    EXPECT_EQ(p.asDouble(), value) << channel;
    EXPECT_TRUE(p.isLocked()) << channel;
    EXPECT_FALSE(p.isKeyable()) << channel;
  }
  EXPECT_FALSE(mel(std::string("setAttr ") + kCacheTransform + ".translateX 3"));

  const MPlug input = plug(std::string(kCacheShape) + ".iCache");
  ASSERT_FALSE(input.isNull());
  EXPECT_EQ(MFnAttribute(input.attribute()).shortName(), MString("iCV"));
  for (const char* channel : {"localPositionX", "localPositionY", "localPositionZ", "localScaleX", "localScaleY",
                              "localScaleZ"})
    EXPECT_FALSE(plug(std::string(kCacheShape) + "." + channel).isChannelBox()) << channel;
  EXPECT_EQ(MFnDependencyNode(node(kCacheTransform)).typeId().id(), 0x123BA1u);
  EXPECT_EQ(MFnDependencyNode(node(kCacheShape)).typeId().id(), 0x123BA3u);
}

// Turning caching off reaches the solver: it stops recording frames, and
// turning it back on records them again from the start frame on.
TEST_F(CacheNodes, TheCacheSwitchReachesTheSolver) {
  makeCachedRig();
  MObject keep;
  const std::string record = std::string(kCacheTransform) + ".oCacheParams";
  ASSERT_NE(pull<qCacheParamsData>(record, keep), nullptr);
  EXPECT_TRUE(pull<qCacheParamsData>(record, keep)->cachingEnabled);
  ASSERT_TRUE(mel(std::string("setAttr ") + kCacheTransform + ".cache 0"));
  const qCacheParamsData* off = pull<qCacheParamsData>(record, keep);
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->cachingEnabled);
  play(1, 5);
  EXPECT_TRUE(world().isCacheEmpty());
  EXPECT_EQ(shownRange(), std::make_pair(0.0, -1.0));

  ASSERT_TRUE(mel(std::string("setAttr ") + kCacheTransform + ".cache 1"));
  play(1, 5);
  EXPECT_EQ(world().getCacheTimeRange(), std::make_pair(2.0, 5.0));
  EXPECT_EQ(shownRange(), std::make_pair(2.0, 5.0));
}

// The solver shows the range it cached from inside its own compute; that
// write must not dirty the solver's input again, so each frame, pulled twice
// (playback, then the drawing), is computed once and the switch's record only
// at the first frame.
TEST_F(CacheNodes, EachCachedFrameIsComputedOnce) {
  makeCachedRig();
  MayaStandin::setComputeLogging(true);
  for (int f = 1; f <= 48; ++f) {
    ASSERT_NE(solvedAt(f), nullptr) << f;
    MayaStandin::refresh();
    ASSERT_NE(pull<qSolverOutputData>("qSolver1.oSolved", kept), nullptr) << f;
  }
  std::vector<double> frames;
  for (int f = 1; f <= 48; ++f) frames.push_back(f);
  EXPECT_EQ(solverComputeTimes(), frames);
  int records = 0;
  for (const auto& e : MayaStandin::computeLog()) records += e.node == kCacheTransform;
  EXPECT_EQ(records, 1);
  EXPECT_EQ(shownRange(), std::make_pair(2.0, 48.0));

  // Writing the range by hand re-evaluates nothing either.
  MayaStandin::clearComputeLog();
  ASSERT_TRUE(mel(std::string("setAttr -l 0 ") + kCacheTransform + ".startFrame; setAttr " + kCacheTransform +
                  ".startFrame 5; setAttr -l 0 " + kCacheTransform + ".endFrame; setAttr " + kCacheTransform +
                  ".endFrame 6"));
  MObject keep;
  ASSERT_NE(pull<qCacheParamsData>(std::string(kCacheTransform) + ".oCacheParams", keep), nullptr);
  ASSERT_NE(pull<qSolverOutputData>("qSolver1.oSolved", kept), nullptr);
  for (const auto& e : MayaStandin::computeLog()) ADD_FAILURE() << "computed " << e.node << "." << e.plug;
}

TEST_F(CacheNodes, TheLocatorLabelsTheCachedRange) {
  makeCachedRig();
  MayaStandin::setCurrentFrame(1);
  EXPECT_EQ(label(), "text (0 0 0) \"CACHE [ empty ]\" 0");
  play(1, 48);
  MayaStandin::refresh();
  const std::vector<std::string> drawn = {
      "bounds (0 0 0) (1 1 1)",
      "beginDrawable",
      "setPointSize 10",
      "setColor 0.45 0 0 1",
      "mesh points positions[1]: 0 0 0 normals none colors none indices none texcoords none",
      "text (0 0 0) \"CACHE [2 to 48]\" 0",
      "endDrawable"};
  EXPECT_EQ(MayaStandin::drawLog(kCacheShape), drawn);

  // Anything but a solver with a world behind iCache shows no range.
  ASSERT_TRUE(mel(std::string("disconnectAttr qSolver1.oCache ") + kCacheShape + ".iCache"));
  EXPECT_EQ(label(), "text (0 0 0) \"CACHE [ empty ]\" 0");
  ASSERT_TRUE(mel(std::string("connectAttr qSolverTransform1.message ") + kCacheShape + ".iCache"));
  EXPECT_EQ(label(), "text (0 0 0) \"CACHE [ empty ]\" 0");
}

}  // namespace
}  // namespace solver_test
