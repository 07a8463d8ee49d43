// Time in ticks, evaluation at other times in context stores, time1 and
// animation curves, and the time and playback commands.
#include <cmath>
#include <string>
#include <vector>

#include <maya/MComputation.h>
#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MEventMessage.h>
#include <maya/MPxTransform.h>
#include <maya/MPxTransformationMatrix.h>
#include <maya/MTime.h>

#include "MayaTest.h"

using mayatest::SceneTest;

namespace {

// Rounds to the nearest whole tick at 141,120,000 ticks per second, so one film frame is 141120000
// / 24 = 5880000 ticks.
std::int64_t ticksOf(const MTime& t) { return std::llround(t.as(MTime::kSeconds) * 141120000.0); }

TEST(Time, UnitsRoundTripExactly) {
  // Each of these rates divides the tick rate, which is why the loop can compare doubles exactly.
  // At 6000 fps a frame is 23520 ticks, so even -5.5 frames is a whole -129360 ticks.
  const struct {
    MTime::Unit unit;
    double fps;
  } units[] = {{MTime::kFilm, 24}, {MTime::kPALFrame, 25}, {MTime::kNTSCFrame, 30}, {MTime::k6000FPS, 6000}};
  for (const auto& u : units) {
    for (double v : {0.0, 1.0, 37.0, -5.5, 100000.0}) {
      const MTime t(v, u.unit);
      EXPECT_EQ(t.as(u.unit), v) << u.fps;
      EXPECT_EQ(t.asUnits(u.unit), t.as(u.unit));
      EXPECT_EQ(t.as(MTime::kSeconds), v / u.fps) << u.fps << " " << v;
      // Going through film frames may give a fraction that a double cannot hold, such as 37 / 250
      // = 0.148, but rounding to ticks restores the same time.
      EXPECT_EQ(MTime(t.as(MTime::kFilm), MTime::kFilm), t);
    }
  }
  // Substeps of a film frame (5,880,000 ticks) are exact when the count divides it, else the nearest tick.
  for (int n : {2, 7, 250, 11}) {
    for (int k = 0; k <= n; ++k) {
      const MTime sub = MTime(1.0, MTime::kFilm) + MTime(1.0, MTime::kFilm) * (static_cast<double>(k) / n);
      // 2, 7 and 250 divide 5880000, but 11 does not: for k = 1 the exact value is about
      // 6414545.45, so the expected tick is 6414545.
      const double exact = 5880000.0 + 5880000.0 * k / n;
      EXPECT_EQ(ticksOf(sub), std::llround(exact)) << n << " " << k;
      if (5880000 % n == 0) {
        EXPECT_EQ(sub.as(MTime::kFilm), static_cast<double>(n + k) / n) << n << " " << k;
      }
    }
  }
  // A NaN yields the default time, and a refused infinity leaves the earlier value of 2 in place.
  EXPECT_EQ(MTime(std::nan(""), MTime::kFilm), MTime());
  MTime t(2.0, MTime::kFilm);
  EXPECT_FALSE(t.setValue(INFINITY));
  EXPECT_EQ(t.as(MTime::kFilm), 2.0);
}

// Records each compute while a test runs, so that tests can check which nodes computed, at what
// time, in what order and with what status, besides the values they gave. A test usually builds
// its nodes, calls computes() to throw away the entries from that, makes a request and calls
// computes() again.
class TimeScene : public SceneTest {
protected:
  void SetUp() override {
    SceneTest::SetUp();
    MayaStandin::clearComputeLog();
    MayaStandin::setComputeLogging(true);
  }
  // Logging stops before the base teardown so that work done there leaves no entries.
  void TearDown() override {
    MayaStandin::setComputeLogging(false);
    SceneTest::TearDown();
  }
  // "node plug time status" per compute since the last call.
  static std::vector<std::string> computes() {
    std::vector<std::string> out;
    for (const auto& e : MayaStandin::computeLog()) {
      // Entries of time1 are left out, so the expected lists name just the nodes a test created.
      if (e.node == "time1") continue;
      char buffer[128];
      // %g drops trailing zeros, so times read as "10" or "1.25". A status of 0 means the compute
      // succeeded.
      std::snprintf(buffer, sizeof buffer, "%s %s %g %d", e.node.c_str(), e.plug.c_str(), e.time, e.status);
      out.push_back(buffer);
    }
    // Emptying the log here is what makes each call return just the entries since the call before.
    MayaStandin::clearComputeLog();
    return out;
  }
  // The frame is counted in film units whatever the current UI unit is.
  static MDGContext at(double frame) { return MDGContext(MTime(frame, MTime::kFilm)); }
  // A time node on time1 with an offset.
  static void timeNode(const std::string& name, double offset, int mode = 0) {
    // In mode 0 the output is the time plus the offset, so frame 1 with offset 0.5 gives 1.5;
    // other modes make the compute request values at other times. A failed ASSERT in this helper
    // returns from the helper alone, and the calling test goes on.
    ASSERT_TRUE(mel("createNode fixtureTimeNode -n " + name + "; connectAttr time1.outTime " + name + ".inTime; setAttr " +
                    name + ".offset " + std::to_string(offset) + "; setAttr " + name + ".mode " + std::to_string(mode)));
  }
};

TEST_F(TimeScene, CurrentTimeAndUnits) {
  EXPECT_TRUE(mel("currentTime -q"));
  EXPECT_EQ(result(), "1");
  EXPECT_TRUE(mel("currentTime 12"));
  EXPECT_EQ(get("time1.outTime"), "12");
  EXPECT_TRUE(mel("currentUnit -t ntsc"));
  EXPECT_EQ(MTime::uiUnit(), MTime::kNTSCFrame);
  EXPECT_TRUE(mel("currentUnit -q -t"));
  EXPECT_EQ(result(), "ntsc");
  EXPECT_TRUE(mel("currentTime -q"));
  EXPECT_EQ(result(), "15");  // frame 12 at 24 fps is frame 15 at 30
  EXPECT_EQ(get("time1.outTime"), "15");
  // Bad input changes nothing.
  for (const char* bad : {"currentTime nan", "currentTime inf", "currentTime -inf", "currentTime x1",
                          "currentUnit -t fortnight", "currentUnit -l furlong"}) {
    EXPECT_FALSE(mel(bad)) << bad;
  }
  EXPECT_TRUE(mel("currentTime -q"));
  EXPECT_EQ(result(), "15");
  EXPECT_TRUE(mel("currentUnit -q -l"));
  EXPECT_EQ(result(), "cm");
  // Two steps are enough because the queries and refused commands since then added nothing to the
  // undo queue.
  EXPECT_TRUE(mel("undo; undo"));  // the unit, then the time
  EXPECT_TRUE(mel("currentTime -q"));
  EXPECT_EQ(result(), "1");
}

TEST_F(TimeScene, TimeChangeFiresOnceAndDirtiesTimeDrivenNodes) {
  timeNode("t", 0.5);
  // Reading the output first leaves it clean, so the 7.5 at the end proves that the time change
  // dirtied it.
  EXPECT_EQ(get("t.outValue"), "1.5");
  int fired = 0;
  MCallbackId id = MEventMessage::addEventCallback("timeChanged", [](void* n) { ++*static_cast<int*>(n); }, &fired);
  EXPECT_TRUE(mel("currentTime 7"));
  EXPECT_EQ(fired, 1);
  // The callback holds a pointer to the local counter, so it is removed before the counter goes
  // out of scope.
  MMessage::removeCallback(id);
  EXPECT_EQ(get("t.outValue"), "7.5");
}

TEST_F(TimeScene, ContextRequestsUseFreshStoresAndLeaveNormalSlots) {
  timeNode("t", 0.5);
  computes();
  MStatus st;
  EXPECT_EQ(plug("t.outValue").asDouble(at(10), &st), 10.5);  // the unconnected offset reads the normal slot
  EXPECT_TRUE(st);
  EXPECT_EQ(computes(), (std::vector<std::string>{"t ov 10 0"}));
  // The request made its context current while evaluating and must have restored the normal one by
  // now.
  EXPECT_TRUE(MDGContext::current().isNormal());
  // The normal slot was never touched: still dirty, computed now at frame 1.
  EXPECT_EQ(get("t.outValue"), "1.5");
  EXPECT_EQ(computes(), (std::vector<std::string>{"t ov 1 0"}));
  // time1 itself at another time.
  EXPECT_EQ(plug("time1.outTime").asMTime(at(3.25)), MTime(3.25, MTime::kFilm));
  EXPECT_EQ(get("time1.outTime"), "1");
}

TEST_F(TimeScene, ForcedCacheAtAnotherTimeEvaluatesThere) {
  timeNode("t", 0.5);
  computes();
  MFnDependencyNode fn(node("t"));
  MObject out = fn.attribute("outValue"), inTime = fn.attribute("inTime"), offset = fn.attribute("offset");
  // The block is tied to frame 10: inputs read through it are evaluated there, while the node's
  // normal slots stay as they are.
  MDataBlock block = fn.userNode()->forceCache(at(10));
  MTime when;
  block.context().getTime(when);
  EXPECT_EQ(when, MTime(10.0, MTime::kFilm));
  MStatus st;
  MDataHandle value = block.inputValue(out, &st);
  ASSERT_TRUE(st);
  const MDataHandle time = block.inputValue(inTime);
  block.outputValue(offset).set(3.0);  // stays in the block
  EXPECT_EQ(value.asDouble(), 10.5);    // still valid after later reads
  EXPECT_EQ(time.asTime(), MTime(10.0, MTime::kFilm));
  EXPECT_FALSE(block.isClean(out));  // a fresh evaluation at 10 has not computed it
  EXPECT_EQ(computes(), (std::vector<std::string>{"t ov 10 0"}));
  // Comparing addresses shows that the repeated read wrote into the block's existing storage,
  // which is why the handle taken earlier stays usable.
  EXPECT_EQ(&block.inputValue(out).asDouble(), &value.asDouble());  // evaluated again into the same copy
  EXPECT_EQ(computes(), (std::vector<std::string>{"t ov 10 0"}));
  EXPECT_TRUE(MDGContext::current().isNormal());
  // The normal slots never saw any of it; the normal block reads them.
  EXPECT_EQ(get("t.offset"), "0.5");
  // Without a context the block belongs to the current time, frame 1, and gives 1 + 0.5.
  EXPECT_EQ(fn.userNode()->forceCache().inputValue(out).asDouble(), 1.5);
  EXPECT_EQ(computes(), (std::vector<std::string>{"t ov 1 0"}));
}

// In mode 1 the compute at frame 2 asks for its own output at 1.25, 1.5, 1.75 and 2. Nested
// computes are logged before the one that asked for them, so the last two entries are the nested
// compute at 2 and then the normal one.
TEST_F(TimeScene, OwnOutputAtSubstepsComputesNestedTimesInOrder) {
  timeNode("t", 0.0, 1);
  ASSERT_TRUE(mel("currentTime 2"));
  computes();
  EXPECT_EQ(get("t.outValue"), "6.5");  // 1.25 + 1.5 + 1.75 + 2
  EXPECT_EQ(computes(), (std::vector<std::string>{"t ov 1.25 0", "t ov 1.5 0", "t ov 1.75 0", "t ov 2 0", "t ov 2 0"}));
}

// The log shows the pull order: b is listed before the a that needed it, and the normal a comes
// last because it waits for both of its requests at 10.
TEST_F(TimeScene, NestedRequestsAtOneTimeShareTheStore) {
  timeNode("b", 0.0);
  timeNode("a", 0.0, 4);
  ASSERT_TRUE(mel("connectAttr b.outValue a.offset"));
  computes();
  // b for the normal offset; a at 10 twice, each in a fresh store, where b read twice at 10 computes once.
  EXPECT_EQ(get("a.outValue"), "40");
  EXPECT_EQ(computes(), (std::vector<std::string>{"b ov 1 0", "b ov 10 0", "a ov 10 0", "b ov 10 0", "a ov 10 0", "a ov 1 0"}));
}

// In mode 2 each compute asks for its own output in a further context, which would go on without
// end if nesting had no limit.
TEST_F(TimeScene, RunawayRecursionStopsAtTheCap) {
  timeNode("t", 0.0, 2);
  MStatus st;
  plug("t.outValue").asDouble(&st);
  EXPECT_TRUE(MDGContext::current().isNormal());
  const std::vector<std::string> e = errors();
  // The refused request reports once, and the levels above it add no errors of their own as they
  // unwind.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], "Evaluation at another time is nested deeper than 64 levels");
  // 64 levels and the normal one computed; the innermost, refused a 65th, failed.
  const std::vector<std::string> log = computes();
  ASSERT_EQ(log.size(), 65u);
  // The innermost compute finishes first and so stands at the front. Its last two characters are
  // compared, the space and the failed status 1, so the check does not depend on the time it ran
  // at.
  EXPECT_EQ(log.front().substr(log.front().size() - 2), " 1");
  EXPECT_EQ(log.back(), "t ov 1 0");
  EXPECT_TRUE(mel("setAttr t.mode 0"));
  // A correct value after the runaway shows that unwinding left no nesting level counted.
  EXPECT_EQ(get("t.outValue"), "1");
}

TEST_F(TimeScene, AComputeThrowingInAContextDropsTheStore) {
  timeNode("t", 0.5, 3);
  EXPECT_EQ(get("t.outValue"), "0");  // the stale default: the throw left frame 10 unevaluated
  // The throw passes through the nested evaluation, so the context has to be restored on that path
  // as well as on a normal return.
  EXPECT_TRUE(MDGContext::current().isNormal());
  EXPECT_EQ(errors(), (std::vector<std::string>{"line 1: t: compute threw: timeNode exploded"}));
  EXPECT_TRUE(mel("setAttr t.mode 0"));
  EXPECT_EQ(get("t.outValue"), "1.5");
}

TEST_F(TimeScene, KeysAreLinearBetweenAndConstantOutside) {
  ASSERT_TRUE(mel("polyCube; setKeyframe -t 1 -v 0 pCube1.tx; setKeyframe -t 11 -v 10 pCube1.tx"));
  ASSERT_TRUE(mel("setKeyframe -t 1 -v 0 -at ry pCube1; setKeyframe -t 3 -v 90 -at ry pCube1"));
  // The curve type follows the keyed attribute, TL for a translation and TA for a rotation, and
  // its name joins the object and the attribute's long name.
  EXPECT_EQ(MFnDependencyNode(node("pCube1_translateX")).typeName(), MString("animCurveTL"));
  EXPECT_EQ(MFnDependencyNode(node("pCube1_rotateY")).typeName(), MString("animCurveTA"));
  // Between keys the value is proportional: at frame 6, tx is 10 * (6 - 1) / 10 = 5, and at frame
  // 2, ry is 90 * (2 - 1) / 2 = 45. Before the first key and after the last, the nearest key's
  // value holds.
  const struct {
    double frame;
    const char* tx;
    const char* ry;
  } cases[] = {{-4, "0", "0"}, {1, "0", "0"}, {2, "1", "45"}, {6, "5", "90"}, {11, "10", "90"}, {30, "10", "90"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mel("currentTime " + std::to_string(c.frame)));
    EXPECT_EQ(get("pCube1.tx"), c.tx) << c.frame;
    EXPECT_EQ(get("pCube1.ry"), c.ry) << c.frame;
  }
  // In a context: the curve follows the context's time, the world matrix with it.
  EXPECT_EQ(plug("pCube1.tx").asDouble(at(3.5)), 2.5);
  MObject m = plug("pCube1.worldMatrix[0]").asMObject(at(3.5));
  EXPECT_FALSE(m.isNull());
  // The loop left the current time at 30, past the last key, so the normal value is 10 whatever
  // was asked at 3.5.
  EXPECT_EQ(get("pCube1.tx"), "10");
  // A key at an existing time replaces it; undo takes it back.
  EXPECT_TRUE(mel("setKeyframe -t 11 -v 20 pCube1.tx"));
  // Frame 30 takes the value of the last key, so replacing that key shows up at once.
  EXPECT_EQ(get("pCube1.tx"), "20");
  EXPECT_TRUE(mel("undo"));
  EXPECT_EQ(get("pCube1.tx"), "10");
  EXPECT_FALSE(mel("setKeyframe -t nan pCube1.tx"));
}

TEST_F(TimeScene, TransformMatrixAttrsInAContext) {
  ASSERT_TRUE(mel("createNode fixtureTransform -n x; setKeyframe -t 1 -v 0 x.tx; setKeyframe -t 11 -v 10 x.tx"));
  auto* xf = dynamic_cast<MPxTransform*>(MFnDependencyNode(node("x")).userNode());
  ASSERT_NE(xf, nullptr);
  ASSERT_TRUE(xf->updateMatrixAttrs(at(6)));
  // Row 3 of the matrix holds the translation, with x in column 0. At frame 6 the curve gives 10 *
  // (6 - 1) / 10 = 5.
  EXPECT_EQ(xf->transformationMatrix().asMatrix().matrix[3][0], 5.0);
  // Without a context the matrix goes back to the current time, frame 1, where the key is 0.
  ASSERT_TRUE(xf->updateMatrixAttrs());
  EXPECT_EQ(xf->transformationMatrix().asMatrix().matrix[3][0], 0.0);
  EXPECT_EQ(get("x.tx"), "0");
}

TEST_F(TimeScene, PlaybackOptionsAndPlayState) {
  EXPECT_TRUE(mel("playbackOptions -q -ps"));
  EXPECT_EQ(result(), "0");
  EXPECT_TRUE(mel("playbackOptions -min 5 -max 20"));
  // A range whose minimum exceeds its maximum is refused whole, so the queries below still find 5
  // and 20.
  EXPECT_FALSE(mel("playbackOptions -min 10 -max 1"));
  EXPECT_FALSE(mel("playbackOptions -ps -1"));
  EXPECT_TRUE(mel("playbackOptions -q -min"));
  EXPECT_EQ(result(), "5");
  EXPECT_TRUE(mel("playbackOptions -q -max"));
  EXPECT_EQ(result(), "20");
  EXPECT_TRUE(mel("play -q -state"));
  EXPECT_EQ(result(), "0");
  EXPECT_TRUE(mel("play -state on"));
  EXPECT_TRUE(mel("play -q -state"));
  EXPECT_EQ(result(), "1");
  EXPECT_TRUE(mel("play -state off"));
  EXPECT_TRUE(mel("play -q -st"));
  EXPECT_EQ(result(), "0");
}

TEST_F(TimeScene, PlaybackSpeedSkipsFramesAboveRealTime) {
  // Speeds up to 1, including 0, give every step once. Above 1, the frame at index k is first +
  // floor(k * speed) * step: at speed 1.5 the floors are 0, 1, 3, 4, which gives frames 1, 2, 4,
  // 5. At 1.1 the first skip comes at k = 10, where floor(11) gives frame 12.
  const struct {
    const char* speed;
    long first, last, step;
    std::vector<long> frames;
  } cases[] = {{"0", 1, 6, 1, {1, 2, 3, 4, 5, 6}},  {"0", 1, 10, 3, {1, 4, 7, 10}},
               {"0.5", 1, 4, 1, {1, 2, 3, 4}},      {"1", 3, 5, 1, {3, 4, 5}},
               {"2", 1, 6, 1, {1, 3, 5}},           {"1.5", 1, 6, 1, {1, 2, 4, 5}},
               {"1.1", 1, 12, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}},
               {"2", 0, 12, 2, {0, 4, 8, 12}},      {"100", 1, 6, 1, {1}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mel(std::string("playbackOptions -ps ") + c.speed));
    EXPECT_EQ(MayaStandin::playbackFrames(c.first, c.last, c.step), c.frames) << c.speed;
  }
  // A first frame after the last gives an empty list.
  EXPECT_TRUE(MayaStandin::playbackFrames(5, 1, 1).empty());
}

TEST_F(TimeScene, DgdirtyAndRefreshEvaluateAgain) {
  timeNode("t", 0.5);
  EXPECT_EQ(get("t.outValue"), "1.5");
  computes();
  EXPECT_EQ(get("t.outValue"), "1.5");
  // The output was clean, so the second read returned the stored value without a compute.
  EXPECT_TRUE(computes().empty());
  EXPECT_TRUE(mel("dgdirty t"));
  EXPECT_EQ(get("t.outValue"), "1.5");
  EXPECT_EQ(computes(), (std::vector<std::string>{"t ov 1 0"}));
  EXPECT_TRUE(mel("dgdirty -a"));
  EXPECT_EQ(get("t.outValue"), "1.5");
  EXPECT_EQ(computes().size(), 1u);
  EXPECT_FALSE(mel("dgdirty nothingHere"));
  // refresh pulls a deformed mesh without being asked for it.
  ASSERT_TRUE(mel("polyCube; deformer -type fixtureDeformer pCube1"));
  // Reading the log empties it, so the entry expected below comes from refresh alone.
  fixtureLog();
  EXPECT_TRUE(mel("refresh"));
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"deform 0"}));
  EXPECT_TRUE(mel("refresh"));
  // The first refresh left the mesh clean, so the second has nothing to deform.
  EXPECT_TRUE(fixtureLog().empty());
}

}  // namespace

namespace {

TEST_F(TimeScene, IdleCommandsRunAfterTheStatementNotWithinIt) {
  // Queued before the MEL below, yet it runs between that text's two statements, so "idled" is
  // created after "first" and before "second".
  MGlobal::executeCommandOnIdle("createNode transform -n idled");
  ASSERT_TRUE(mel("createNode transform -n first; createNode transform -n second"));
  // Creation order, as the scene dump lists nodes.
  const std::string dump = MayaStandin::graphDump();
  const std::size_t first = dump.find("-n \"first\""), idled = dump.find("-n \"idled\""),
                    second = dump.find("-n \"second\"");
  ASSERT_NE(idled, std::string::npos);
  EXPECT_LT(first, idled);
  EXPECT_LT(idled, second);
}

// With armInterrupt(2), the second query made inside an interruptible computation reports the
// interrupt; queries from a computation that is not interruptible report none.
TEST_F(TimeScene, ComputationsNestAndInterruptOnlyWhenArmed) {
  MComputation outer, inner, plain;
  EXPECT_FALSE(outer.isInterruptRequested());  // not begun
  MayaStandin::armInterrupt(2);
  ASSERT_TRUE(plain.beginComputation(false, false));
  EXPECT_FALSE(plain.isInterruptRequested());  // not interruptible
  plain.endComputation();                      // the outermost one ends: disarmed
  // Ending plain cleared the first arming, so the interrupt is armed again for the nested case.
  MayaStandin::armInterrupt(2);
  ASSERT_TRUE(outer.beginComputation(true, true));
  ASSERT_TRUE(inner.beginComputation(false, true));
  EXPECT_FALSE(outer.beginComputation());  // already running
  EXPECT_FALSE(inner.isInterruptRequested());
  EXPECT_TRUE(inner.isInterruptRequested());
  // Ending the inner computation does not disarm, because outer is still running and must still
  // see the interrupt.
  inner.endComputation();
  EXPECT_TRUE(outer.isInterruptRequested());
  outer.endComputation();
  ASSERT_TRUE(outer.beginComputation(false, true));
  // Ending outer cleared the interrupt, so a new run starts without one.
  EXPECT_FALSE(outer.isInterruptRequested());
  outer.endComputation();
  EXPECT_TRUE(outer.setProgressRange(0, 10));
  // A minimum above the maximum is refused; the valid range before it was accepted with no
  // computation running.
  EXPECT_FALSE(outer.setProgressRange(10, 0));
}

// The plugs setDependentsDirty sees, and the ones preEvaluation gets under
// the emulation, for the same edits.
std::vector<std::string> dirtPlugs(bool em) {
  // A new scene gives the plain and the emulated run the same starting point, so their logs can be
  // compared.
  MayaStandin::newScene();
  MayaStandin::setEvaluationManager(em);
  // Reading b.outSum before the log is cleared leaves both nodes clean, so the dirt recorded
  // afterwards comes from the edits below.
  EXPECT_TRUE(MayaStandin::executeMel("createNode fixtureNode -n a; createNode fixtureNode -n b; "
                                      "connectAttr a.outSum b.inDouble; getAttr b.outSum; fixtureLog -clear -dirty on"));
  EXPECT_TRUE(MayaStandin::executeMel("setAttr a.inDouble 2; setAttr a.inInt 3; setAttr b.inBool 1; getAttr b.outSum"));
  MStringArray log;
  EXPECT_TRUE(MGlobal::executeCommand("fixtureLog -clear -dirty off", log));
  // Switched off again so that the emulation does not carry over into later tests.
  MayaStandin::setEvaluationManager(false);
  std::vector<std::string> out;
  for (unsigned int i = 0; i < log.length(); ++i) {
    const std::string e = log[i].asChar();
    // Cuts the leading "dirty " and the last word, leaving the plug. In "dirty ind x" the last
    // space is at index 9, so 9 - 6 = 3 characters from index 6 give "ind".
    if (!em && e.rfind("dirty ", 0) == 0) out.push_back(e.substr(6, e.rfind(' ') - 6));
    if (em && e.rfind("pre", 0) == 0) out.push_back(e);
  }
  return out;
}

TEST_F(TimeScene, EmulationHandsPreEvaluationTheDirtiedPlugs) {
  const std::vector<std::string> plain = dirtPlugs(false);
  const std::vector<std::string> em = dirtPlugs(true);
  // a: its two edits; b: a's dirt arriving at inDouble, then its own edit.
  EXPECT_EQ(plain, (std::vector<std::string>{"ind", "ind", "ini", "inb"}));
  // b computes first and pulls a from inside its compute.
  EXPECT_EQ(em, (std::vector<std::string>{"pre ind inb", "pre ind ini"}));
  bool logged = false;
  for (const auto& m : MayaStandin::messages()) logged = logged || m.text == "a: scheduling globally serial";
  EXPECT_TRUE(logged);
}

}  // namespace
