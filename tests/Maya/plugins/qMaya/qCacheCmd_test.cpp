// The qCache command: its usage errors and help, the solver it finds, and
// clearing, saving and loading the cache, with damaged and foreign files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <maya/MPxCommand.h>
#include <maya_standin/Messages.h>

#include "CacheRig.h"

namespace solver_test {
namespace {

// Runs the qCache command on small simulated rigs and checks whether the call succeeded, what it
// logged, and what became of the cached frames and the range shown on the cache transform. Tests
// that need a cache play some frames first; frame 1 is the start and is not recorded, so the
// expected ranges begin at 2. Files go into a directory of each test's own, written by one call
// and read by another. The lines below, joined, are the help the command must return.
const char* const kHelpLines[] = {
    "",
    "qCache [flags] [<qSolver> | <qBody>]",
    "  -h   -help       <n/a>       Print this help message.",
    "  -c   -clear      <n/a>       Clears the simulation cache.",
    "  -s   -save       <filename>  Saves the simulation cache to the given file.",
    "  -l   -load       <filename>  Loads the simulation cache from the given file.",
    "  -ts  -timeStart  <float>     Start frame of cache modification (default: -infinity)",
    "  -te  -timeEnd    <float>     End frame of cache modification (default: infinity)",
    "",
    "This command is used to modify the simulation cache associated with a given qSolver.",
    "",
    "You can select or specify by name the specific qSolver whose cache is modified.",
    "Alternatively, you can specify the qSolver whose cache is modified by selecting a body associated with the "
    "desired qSolver.",
    "If no solver is specified, the default one in the scene will be used.",
    "",
    "The qSolver must already have a qCache node created for it.",
    "Use `orvane -addCacheNode` if the qCache hasn't already been created.",
    "",
    "Example: `qCache -clear -timeStart 0 -timeEnd 200` clears the cache for frames 0-200.",
    "Example: `qCache -save myCache.qCache` saves the full cache to the file 'myCache.qCache'.",
    "Example: `qCache -load myCache.qCache qSolver1` loads the cache stored in the file 'myCache.qCache' into "
    "qSolver1.",
};

// Every line gets a newline, the empty ones too, so the text starts with a blank line and ends
// with a line break.
std::string helpText() {
  std::string text;
  for (const char* line : kHelpLines) text += std::string(line) + "\n";
  return text;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so check for that before comparing two files.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating drops the previous content, which lets one path serve for many damaged variants in
// turn.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class CacheCommand : public CacheSession {
protected:
  void SetUp() override {
    CacheSession::SetUp();
    // Named after the running test so that tests do not see each other's files, and emptied first
    // in case an earlier run left something there.
    dir = ::testing::TempDir() + "qCacheCmd_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The session is closed before its directory is deleted.
    CacheSession::TearDown();
    std::filesystem::remove_all(dir);
  }
  /// Runs a qCache call; the logged lines are those it added.
  bool run(const std::string& args) {
    log->clear();
    return mel("qCache " + args);
  }
  static std::string result() { return MPxCommand::currentStringResult().asChar(); }
  std::vector<std::string> errors() const { return logAt(corelog::Verbosity_ERROR); }
  /// The cached times of solver 1's world.
  std::vector<double> cachedTimes() {
    std::vector<double> out;
    for (const auto& [t, frame] : world().cache.frames) out.push_back(t);
    return out;
  }
  // Both ends are included: range(2, 3) gives 2 and 3.
  static std::vector<double> range(int first, int last) {
    std::vector<double> out;
    for (int f = first; f <= last; ++f) out.push_back(f);
    return out;
  }
  std::string dir;
};

TEST_F(CacheCommand, WithoutExactlyOneActionItFailsWithTheHelp) {
  makeCachedRig();
  play(1, 3);
  // Neighbouring string literals merge, so a comma lost in the table would silently join two
  // lines; the count catches that. Two of the entries are split over two source lines on purpose.
  ASSERT_EQ(std::size(kHelpLines), 21u);
  struct Case {
    const char* args;
    const char* error;
  };
  // A time range alone is not an action, and two actions are refused in their long and short forms
  // alike.
  for (const Case& c : {Case{"", "At least one action must be specified for qCache command."},
                        Case{"-ts 1 -te 2", "At least one action must be specified for qCache command."},
                        Case{"-clear -save a.qCache", "Only specify one action at a time for qCache command."},
                        Case{"-save a -load b", "Only specify one action at a time for qCache command."},
                        Case{"-c -s a -l b", "Only specify one action at a time for qCache command."}}) {
    // Without this the help left by the previous case could pass for the result of the current
    // one.
    MPxCommand::clearResult();
    EXPECT_FALSE(run(c.args)) << c.args;
    EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.args;
    EXPECT_EQ(result(), helpText()) << c.args;
  }
  // The refused calls included -clear, so the intact frames show that the check comes before any
  // action.
  EXPECT_EQ(cachedTimes(), range(2, 3));

  EXPECT_TRUE(run("-h"));
  EXPECT_EQ(MayaStandin::lastResult(), helpText());
  // Help wins over an action given with it: the call succeeds and the next check finds the cache
  // untouched.
  EXPECT_TRUE(run("-help -clear"));
  EXPECT_EQ(MayaStandin::lastResult(), helpText());
  EXPECT_EQ(cachedTimes(), range(2, 3));
  // A flag without its value and an unknown flag fail as well.
  EXPECT_FALSE(run("-clear -ts"));
  EXPECT_FALSE(run("-bogus"));
}

TEST_F(CacheCommand, ItNeedsASolverWithACacheTransform) {
  EXPECT_FALSE(run("-clear"));
  EXPECT_EQ(errors(), std::vector<std::string>{"No qSolver node found. Does one exist in the scene?"});

  // A solver now exists but has no cache node, which moves the failure on to the next message.
  makeCachedRig(false);
  play(1, 3);
  EXPECT_FALSE(run("-clear"));
  EXPECT_EQ(errors(), std::vector<std::string>{"No cache node found. Does one exist on the solver?"});
  // A caching record from a node of another type is not a cache transform.
  ASSERT_TRUE(mel("createNode testBody -n other; connectAttr other.oCache qSolver1.iCacheParams"));
  EXPECT_FALSE(run("-save \"" + dir + "/a.qCache\""));
  EXPECT_EQ(errors(), std::vector<std::string>{"Error finding cache node associated with solver."});
  // The save is refused before a file is created.
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.qCache"));
}

// Two solvers that share their short name: the command works on the one
// named, selected or reached through its cache, and re-evaluates that one.
TEST_F(CacheCommand, ItWorksOnTheSolverItIsGiven) {
  // Both solvers end up named qSolver1 under different transforms, so the short name is ambiguous
  // and the commands below use full paths.
  makeCachedRig();
  ASSERT_TRUE(mel("createNode qSolverTransform -n qSolverTransform2;"
                  "createNode qSolver -n qSolver1 -p qSolverTransform2;"
                  "connectAttr time1.outTime qSolverTransform2.iTime;"
                  "connectAttr qSolverTransform2.oSolverParams |qSolverTransform2|qSolver1.iSolverParams;"
                  "createNode testBody -n body2; connectAttr time1.outTime body2.iTime;"
                  "createNode qCacheTransform -n cache2 -p qSolverTransform2;"
                  "createNode qCache -n cache2Shape -p cache2;"
                  "connectAttr cache2.oCacheParams |qSolverTransform2|qSolver1.iCacheParams;"
                  "connectAttr |qSolverTransform2|qSolver1.oCache cache2Shape.iCache;"));
  BodyNode* body2 = userNode<BodyNode>("body2");
  body2->tissue = Orvane::test::gridTissue("body2", Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}), 2, 0.5);
  ASSERT_TRUE(mel("connectAttr body2.oGeo |qSolverTransform2|qSolver1.iGeo[0]"));
  MObject keep2;
  // Pulling the output also evaluates the second solver at the current frame, so this both
  // advances its simulation and returns its world.
  auto second = [&]() -> Orvane::Creature& {
    auto* out = pull<qSolverOutputData>("|qSolverTransform2|qSolver1.oSolved", keep2);
    EXPECT_TRUE(out && out->creature);
    return *out->creature;
  };
  // A solver computes when it is pulled, so both are pulled at every frame to fill both caches.
  for (int f = 1; f <= 5; ++f) {
    ASSERT_NE(solvedAt(f), nullptr);
    second();
  }
  ASSERT_EQ(second().getCacheTimeRange(), std::make_pair(2.0, 5.0));

  EXPECT_FALSE(run("-clear"));
  EXPECT_EQ(errors(), std::vector<std::string>{"More than one solver in the scene. Select the one to use before "
                                               "running the command, or set the default solver."});
  // cache2 leads to the second solver, so the call names two different ones.
  EXPECT_FALSE(run("-clear |qSolverTransform1|qSolver1 cache2"));
  EXPECT_EQ(errors(), std::vector<std::string>{"More than one solver explicitly selected"});

  // Messages and compute log are emptied right before the call, so that what is counted below
  // comes from it and the pulls after it.
  MayaStandin::clearMessages();
  MayaStandin::setComputeLogging(true);
  MayaStandin::clearComputeLog();
  EXPECT_TRUE(run("-clear -ts 4 -te 5 cache2Shape"));
  // Frames 4 and 5 are gone from the second solver, while the first one keeps all of 2 to 5.
  EXPECT_EQ(second().getCacheTimeRange(), std::make_pair(2.0, 3.0));
  EXPECT_EQ(world().getCacheTimeRange(), std::make_pair(2.0, 5.0));
  // The idle re-evaluation names the solver by its path: no error, and the
  // solver that was cleared computes again.
  for (const auto& m : MayaStandin::messages()) EXPECT_NE(m.severity, MayaStandin::Message::kError) << m.text;
  int computes = 0;
  for (const auto& e : MayaStandin::computeLog()) computes += e.node == "qSolver1";
  // Both solvers are logged under the short name qSolver1, so a recompute of the other one would
  // raise the count to 2.
  EXPECT_EQ(computes, 1);

  // Selecting the transform above the solver is enough to choose it.
  ASSERT_TRUE(mel("select -r qSolverTransform2"));
  EXPECT_TRUE(run("-clear"));
  EXPECT_TRUE(second().isCacheEmpty());
  EXPECT_EQ(world().getCacheTimeRange(), std::make_pair(2.0, 5.0));
  // An empty cache is shown as start 0 and end -1, an end before its start.
  EXPECT_EQ(plug("cache2.startFrame").asDouble(), 0.0);
  EXPECT_EQ(plug("cache2.endFrame").asDouble(), -1.0);
  EXPECT_EQ(shownRange(), std::make_pair(2.0, 5.0));
}

TEST_F(CacheCommand, ClearingErasesTheRangeAndShowsWhatIsLeft) {
  makeCachedRig();
  play(1, 30);
  EXPECT_TRUE(run("-clear -ts 10 -te 20"));
  EXPECT_EQ(logAt(corelog::Verbosity_INFO), std::vector<std::string>{"Cache cleared. Cleared frame range 10:20"});
  // Both limits belong to the cleared range, so 10 and 20 go, and 2 to 9 and 21 to 30 stay.
  std::vector<double> left = range(2, 9);
  for (double t : range(21, 30)) left.push_back(t);
  EXPECT_EQ(cachedTimes(), left);
  // Just the first and last cached frame are shown, so the gap does not appear.
  EXPECT_EQ(shownRange(), std::make_pair(2.0, 30.0));

  // Of the cached whole frames just 3 lies in this range; the message repeats the limits as given,
  // not the frames erased.
  EXPECT_TRUE(run("-clear -ts 2.5 -te 3"));
  EXPECT_EQ(logAt(corelog::Verbosity_INFO), std::vector<std::string>{"Cache cleared. Cleared frame range 2.5:3"});
  EXPECT_TRUE(run("-c"));
  EXPECT_EQ(logAt(corelog::Verbosity_INFO), std::vector<std::string>{"Cache cleared. Cleared frame range -inf:inf"});
  EXPECT_TRUE(world().isCacheEmpty());
  EXPECT_EQ(shownRange(), std::make_pair(0.0, -1.0));
  // The command changed the range, yet the attribute must still be locked against edits by hand.
  EXPECT_TRUE(plug(std::string(kCacheTransform) + ".startFrame").isLocked());
  EXPECT_EQ(label(), "text (0 0 0) \"CACHE [ empty ]\" 0");

  // Clearing an empty cache succeeds and says so in another message.
  EXPECT_TRUE(run("-clear"));
  EXPECT_EQ(logAt(corelog::Verbosity_INFO), std::vector<std::string>{"Cache already clear"});
}

TEST_F(CacheCommand, ASavedCacheLoadsBack) {
  makeCachedRig();
  play(1, 48);
  const std::string file = dir + "/rig.qCache";
  EXPECT_TRUE(run("-save \"" + file + "\""));
  EXPECT_EQ(logAt(corelog::Verbosity_INFO),
            std::vector<std::string>{"Cache saved to " + file + ". Saved frame range 2:48"});
  // Kept for the byte comparison at the end of the test.
  const std::string bytes = fileBytes(file);
  ASSERT_FALSE(bytes.empty());

  // Saving changes nothing; a range without frames writes an empty cache.
  EXPECT_EQ(cachedTimes(), range(2, 48));
  // No frames in the range is a warning, not a failure: the call still returns success.
  EXPECT_TRUE(run("-s \"" + dir + "/none.qCache\" -ts 100 -te 200"));
  EXPECT_EQ(logAt(corelog::Verbosity_WARNING),
            std::vector<std::string>{"Cache saved to " + dir +
                                     "/none.qCache, but nothing was written. No cached frames in range"});

  EXPECT_TRUE(run("-clear"));
  // The file holds 2 to 48, and the range limits what is taken from it. The cache is empty at this
  // point, so exactly 10 to 20 must appear.
  EXPECT_TRUE(run("-load \"" + file + "\" -ts 10 -te 20"));
  EXPECT_EQ(logAt(corelog::Verbosity_INFO),
            std::vector<std::string>{"Cache loaded from " + file + ". Cached frame range is now 10:20"});
  EXPECT_EQ(cachedTimes(), range(10, 20));
  EXPECT_EQ(shownRange(), std::make_pair(10.0, 20.0));
  EXPECT_TRUE(run("-l \"" + file + "\""));
  EXPECT_EQ(logAt(corelog::Verbosity_INFO),
            std::vector<std::string>{"Cache loaded from " + file + ". Cached frame range is now 2:48"});
  EXPECT_EQ(cachedTimes(), range(2, 48));
  EXPECT_EQ(shownRange(), std::make_pair(2.0, 48.0));
  EXPECT_TRUE(plug(std::string(kCacheTransform) + ".startFrame").isLocked());
  EXPECT_TRUE(plug(std::string(kCacheTransform) + ".endFrame").isLocked());
  EXPECT_EQ(label(), "text (0 0 0) \"CACHE [2 to 48]\" 0");

  // The loaded frames are those saved: saving them again gives the same bytes.
  EXPECT_TRUE(run("-save \"" + dir + "/again.qCache\""));
  // Equal bytes cover the content of the frames, which the lists of times above cannot.
  EXPECT_EQ(fileBytes(dir + "/again.qCache"), bytes);
}

TEST_F(CacheCommand, ASaveThatCannotBeWrittenFails) {
  makeCachedRig();
  play(1, 5);
  // The parent directory does not exist, so the file cannot be opened, and the command must not
  // create the directory.
  const std::string file = dir + "/missing/rig.qCache";
  EXPECT_FALSE(run("-save \"" + file + "\""));
  EXPECT_EQ(errors().back(), "Failed to save the cache to " + file + ". Error code 1");
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  EXPECT_EQ(cachedTimes(), range(2, 5));
}

// A damaged, foreign or missing file fails with the world's code and leaves
// the cache, the shown range and the label as they were.
TEST_F(CacheCommand, ALoadThatFailsChangesNothing) {
  // One cell keeps the file small enough to cut at every byte.
  makeCachedRig(true, 1);
  play(1, 12);
  const std::string file = dir + "/small.qCache";
  // Frames 2 and 3 are saved and then cleared, which leaves 4 to 12. A load that took in even one
  // frame of the file would therefore show in the cached times.
  ASSERT_TRUE(run("-save \"" + file + "\" -ts 2 -te 3"));
  ASSERT_TRUE(run("-clear -ts 2 -te 3"));
  const std::string bytes = fileBytes(file);
  ASSERT_GT(bytes.size(), 12u);
  const std::string before = label();
  ASSERT_EQ(before, "text (0 0 0) \"CACHE [4 to 12]\" 0");

  auto expectUnchanged = [&](const std::string& what) {
    EXPECT_EQ(cachedTimes(), range(4, 12)) << what;
    EXPECT_EQ(shownRange(), std::make_pair(4.0, 12.0)) << what;
    EXPECT_EQ(label(), before) << what;
  };
  const std::string cut = dir + "/cut.qCache";
  // Every length from 0 to one byte short of the whole file is tried, so a cut in any field has to
  // be noticed.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    writeBytes(cut, bytes.substr(0, n));
    EXPECT_FALSE(run("-load \"" + cut + "\"")) << n;
    ASSERT_FALSE(errors().empty()) << n;
    EXPECT_EQ(errors().back(), "Failed to load the cache from " + cut + ". Error code 101") << n;
    // The full comparison runs at 0, 97, 194 and so on, and once more after the loop, which also
    // catches a change made by a cut in between.
    if (n % 97 == 0) expectUnchanged("cut at " + std::to_string(n));
  }
  expectUnchanged("cut");

  std::string other = bytes;
  const float version = 1.6f;
  // The file begins with its version as a float. Overwriting just those four bytes leaves the
  // frames intact, so the refusal can come from the version alone.
  std::memcpy(&other[0], &version, sizeof version);
  writeBytes(cut, other);
  EXPECT_FALSE(run("-load \"" + cut + "\""));
  EXPECT_EQ(errors().back(), "Failed to load the cache from " + cut + ". Error code 101");
  expectUnchanged("version");

  EXPECT_FALSE(run("-load \"" + dir + "/absent.qCache\""));
  // A file that is not there has its own code, 100, apart from the 101 of a damaged one.
  EXPECT_EQ(errors().back(), "Failed to load the cache from " + dir + "/absent.qCache. Error code 100");
  expectUnchanged("absent");

  // Frames of another rig: the world refuses them with its validation code.
  const std::string foreign = dir + "/foreign.qCache";
  {
    MayaStandin::newScene();
    // Two cells here against one in the rig below, so the file is well formed but its frames do
    // not fit.
    makeCachedRig(true, 2);
    play(1, 3);
    ASSERT_TRUE(run("-save \"" + foreign + "\""));
  }
  MayaStandin::newScene();
  makeCachedRig(true, 1);
  play(1, 12);
  std::set<double> times;
  // Asks the world directly for its code, so that the command's message can be checked without
  // fixing the number here. The limits are wide enough to take in every frame.
  const int code = world().loadCache(foreign, times, -1e300, 1e300, 1e-6);
  // The code must differ from success, a missing file and a damaged one; otherwise the test would
  // not have reached the check of the rig.
  ASSERT_NE(code, 0);
  ASSERT_NE(code, 100);
  ASSERT_NE(code, 101);
  // Brings the new scene to the state that expectUnchanged compares with: frames 4 to 12 and the
  // label taken earlier.
  ASSERT_TRUE(run("-clear -ts 2 -te 3"));
  EXPECT_FALSE(run("-load \"" + foreign + "\""));
  EXPECT_EQ(errors().back(), "Failed to load the cache from " + foreign + ". Error code " + std::to_string(code));
  expectUnchanged("foreign");
}

}  // namespace
}  // namespace solver_test
