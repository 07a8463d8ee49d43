// Scene files: both forms round-trip a scene of every attribute kind byte
// for byte, load without evaluating, go through the internal hooks, and
// refuse or skip bad input with clear messages.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxData.h>

#include "MayaTest.h"

namespace {

using mayatest::SceneTest;

// TempDir() ends with a path separator, so the name is joined on directly. Equal names give the
// same path, so a test that writes a name twice replaces the earlier file.
std::string temp(const std::string& name) { return ::testing::TempDir() + "file_test_" + name; }

// The length test has to come first: size() is unsigned, so with a tail longer than s the
// subtraction would wrap to a huge position and compare() would throw std::out_of_range.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A path that cannot be opened gives an empty string and no error, so a file that was not written
// shows up in the caller's comparison. Binary mode keeps the bytes as stored, which the
// byte-for-byte checks need.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The stream is a temporary, closed at the end of the statement, so the whole content is in the
// file before the caller's next line opens it. Truncating matters where a test writes ever
// different contents to one path.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The fixture's data type stores a flag byte, a u32 count and u32 values.
std::string fixtureBytes(std::uint32_t count, std::uint32_t seed) {
  // The flag byte is 1 here, and the total is 1 + 4 + 4 * count bytes: fixtureBytes(4, 9) gives 21
  // bytes, fixtureBytes(25000, 3) gives 100005.
  std::string b(1, '\1');
  // Shifting puts the low byte first whatever the machine's own byte order: 1000, or 0x3e8,
  // becomes e8 03 00 00.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  u32(count);
  // The first value is the seed itself. Later products wrap modulo 2^32, which is well defined for
  // unsigned numbers, and spread over all four bytes, so a swapped or dropped byte is unlikely to
  // go unnoticed.
  for (std::uint32_t i = 0; i < count; ++i) u32(i * 2654435761u + seed);
  return b;
}

// Adds plug-in data helpers and one large scene to the common fixture. The ASSERT macros inside
// these void helpers return from the helper alone: the failure is recorded, but the calling test
// runs on.
class FileTest : public SceneTest {
protected:
  /// Sets a plug to fixture data read from `bytes`.
  static void setBlob(const std::string& plugName, const std::string& bytes) {
    MFnPluginData fn;
    MStatus s;
    // The id selects the fixture's own data type; fn.data() can be filled only once such an object
    // exists, and the plug takes it last, when it is complete.
    MObject data = fn.create(MTypeId(0x7F001), &s);
    ASSERT_TRUE(s);
    std::istringstream in(bytes);
    ASSERT_TRUE(fn.data()->readBinary(in, static_cast<unsigned int>(bytes.size())));
    ASSERT_TRUE(plug(plugName).setValue(data));
  }
  static std::string blobOf(const std::string& plugName) {
    MObject data;
    if (!plug(plugName).getValue(data) || data.isNull()) return "<none>";
    MFnPluginData fn(data);
    std::ostringstream out;
    fn.data()->writeBinary(out);
    return out.str();
  }

  // buildScene() switches the interface to millimetres and ntsc, and the budget test lowers the
  // limit to 64 MiB. Both are put back here, the budget to 1 GiB, so that the next test does not
  // start with them.
  void TearDown() override {
    mel("currentUnit -l cm -a deg -t film");
    MayaStandin::setPluginDataBudget(std::size_t(1) << 30);
    SceneTest::TearDown();
  }

  // Every attribute kind, locks, flags, aliases, dynamic attributes, a
  // deformer chain, animation and a 100 KB plug-in blob.
  void buildScene() {
    // Both nodes have to exist before the lines below set and connect their plugs. Values are
    // given while the time unit is still film, which the expected 15.625 for a.inTime depends on.
    ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b"));
    ASSERT_TRUE(mel("setAttr a.inDouble 2.5; setAttr a.inInt 7; setAttr a.inBool true; setAttr a.inFloat 0.1; "
                    "setAttr a.inEnum 2; setAttr a.inPair 5 -6; setAttr a.inTime 12.5; setAttr a.inAngle 30"));
    ASSERT_TRUE(mel("setAttr a.inMatrix -type \"matrix\" 1 0 0 0 0 0.5 0 0 0 0 2 0 0.1 0.2 0.3 1"));
    // Two layers of escapes: C++ turns this literal into the MEL string, and MEL turns that into a
    // value with quotes, a newline, a tab and a backslash. These are the characters the text form
    // has to escape again when it saves.
    ASSERT_TRUE(mel("setAttr a.inString -type \"string\" \"say \\\"hi\\\"\\n\\tback\\\\slash\""));
    // Elements 3 and 7 leave gaps, so a save that wrote positions in place of logical indices
    // would move the values. 1e-300 would be lost by any text form with fixed decimals.
    ASSERT_TRUE(mel("setAttr a.inCompound.childA 1.5; setAttr a.inArray[3] 4; setAttr a.inArray[7] 1e-300"));
    ASSERT_TRUE(mel("setAttr -l true a.inInt; setAttr -k false a.inDouble; setAttr -cb true a.inFloat"));
    // One connection carries a number and the other a message, so both a computed plug and a plug
    // without a value are saved as sources.
    ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble; connectAttr a.message b.inMsg"));
    setBlob("a.inData", fixtureBytes(25000, 3));  // 100 KB

    // Dynamic attributes on b, and aliases.
    MFnDependencyNode b(node("b"));
    MFnNumericAttribute n;
    MObject extra = n.create("extra", "ex", MFnNumericData::kDouble, 0.25);
    // The function set still works on the attribute it created last, so limits and keyable are set
    // here, before n.create() is called again for the next one. The text form is later expected to
    // hold them as -min, -max and -k.
    n.setMin(-1.0);
    n.setMax(1.0);
    n.setKeyable(true);
    ASSERT_TRUE(b.addAttribute(extra));
    MFnEnumAttribute e;
    MObject mode = e.create("mode", "md", 1);
    // The field values 0, 1 and 5 have a gap, so the 5 set on b.mode below tells a stored value
    // from a stored position, which would be 2.
    e.addField("off", 0);
    e.addField("on", 1);
    e.addField("auto", 5);
    ASSERT_TRUE(b.addAttribute(mode));
    MFnCompoundAttribute c;
    // The children are made and put into the compound before the compound is added to the node,
    // since adding the parent brings its children with it.
    MObject kidX = n.create("kidX", "kx", MFnNumericData::kInt, 0);
    MObject kidY = n.create("kidY", "ky", MFnNumericData::kFloat, 0);
    MObject kids = c.create("kids", "ks");
    c.addChild(kidX);
    c.addChild(kidY);
    c.setArray(true);
    ASSERT_TRUE(b.addAttribute(kids));
    MFnTypedAttribute t;
    MObject samples = t.create("samples", "smp", MFnData::kDoubleArray);
    ASSERT_TRUE(b.addAttribute(samples));
    ASSERT_TRUE(b.addAttribute(n.create("low", "lo", MFnNumericData::kDouble, 0)));
    ASSERT_TRUE(b.addAttribute(n.create("undefined", "und", MFnNumericData::kDouble, 0)));
    // Infinity and NaN have no plain decimal form, so they go in through the API; the saved text
    // is expected to spell them -inf and nan.
    ASSERT_TRUE(plug("b.low").setValue(-std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(plug("b.undefined").setValue(std::numeric_limits<double>::quiet_NaN()));
    // kids[2] and kids[4] each get a different child, so the array is sparse and its elements are
    // only partly set. The doubleArray's leading 3 is its length, followed by the values 1, 2.5
    // and -3.
    ASSERT_TRUE(mel("setAttr b.extra 0.75; setAttr b.mode 5; setAttr b.kids[2].kidX 9; setAttr b.kids[4].kidY 0.5; "
                    "setAttr b.samples -type doubleArray 3 1 2.5 -3"));
    // One alias names a plain plug and the other an element of a compound array, whose index the
    // file has to keep.
    ASSERT_TRUE(b.setAlias("gain", "extra", plug("b.extra")));
    ASSERT_TRUE(b.setAlias("firstKid", "kids[2]", plug("b.kids[2]")));

    // DAG, deformers and animation.
    ASSERT_TRUE(mel("polyCube -n box; deformer -type fixtureDeformer -n d1 box; deformer -type fixtureDeformer -n d2 box"));
    ASSERT_TRUE(mel("createNode transform -n grp; createNode transform -n inner -p grp; setAttr grp.rotate 10 20 30"));
    ASSERT_TRUE(mel("parent box grp; setAttr d1.envelope 0.5; setAttr d1.weightList[0].weights[3] 0.25"));
    // A key whose time and value are both defaults still comes back.
    ASSERT_TRUE(mel("setKeyframe -t 0 -v 0 inner.tx; setKeyframe -t 10 -v 5 inner.tx"));
    // The UI units differ from the file's: values stay exact.
    ASSERT_TRUE(mel("currentUnit -l mm -t ntsc; currentTime 7"));
    // A command can report an error and still succeed, so the message list is checked apart from
    // the results above.
    ASSERT_TRUE(errors().empty()) << errors().front();
  }
};

TEST_F(FileTest, BothFormsRoundTripEveryKindByteForByte) {
  buildScene();
  // Taken before either save, so the dump also covers what saving might change in the scene.
  const std::string dump = MayaStandin::graphDump();
  const std::string oma = temp("scene.oma"), omb = temp("scene.omb");
  ASSERT_TRUE(MayaStandin::saveScene(oma));
  ASSERT_TRUE(MayaStandin::saveScene(omb));
  const std::string text = readFile(oma), bytes = readFile(omb);
  // The header switches to centimetres and radians, whatever the interface shows, and the file's
  // last line switches back to mm and deg. Values in between are thus stored in internal units and
  // need no rounding conversion.
  EXPECT_NE(text.find("requires \"fixturePlugin\" \"1.0\";\ncurrentUnit -l cm -a rad -t ntsc;\ncurrentTime 7;\n"),
            std::string::npos);
  EXPECT_NE(text.find("setAttr \"a.ins\" -type \"string\" \"say \\\"hi\\\"\\n\\tback\\\\slash\";"), std::string::npos);
  // 12.5 frames at film's 24 per second last 0.520833... seconds, which at ntsc's 30 per second is
  // 15.625 frames.
  EXPECT_NE(text.find("setAttr \"a.intm\" 15.625;"), std::string::npos);  // 12.5 film frames in ntsc
  EXPECT_NE(text.find("addAttr -ln \"extra\" -sn \"ex\" -at double -dv 0.25 -min -1 -max 1 -k true \"b\";"),
            std::string::npos);
  EXPECT_NE(text.find("aliasAttr \"gain\" \"b.ex\";"), std::string::npos);
  EXPECT_NE(text.find("setAttr \"b.lo\" -inf;\nsetAttr \"b.und\" nan;"), std::string::npos);
  EXPECT_NE(text.find("setAttr -l true \"a.ini\";"), std::string::npos);
  EXPECT_TRUE(endsWith(text, "\ncurrentUnit -l mm -a deg;\n"));
  EXPECT_EQ(bytes.substr(0, 4), "OMB1");

  // Every pass starts from one saved form, compares the live scene with the dump, then saves in
  // both forms. Equal bytes in the other form show that neither form holds something its
  // counterpart drops.
  for (const std::string& path : {oma, omb}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(mel("file -new"));
    ASSERT_TRUE(mel("file -o \"" + path + "\""));
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(MayaStandin::graphDump(), dump);
    EXPECT_EQ(blobOf("a.inData"), fixtureBytes(25000, 3));
    EXPECT_EQ(get("b.gain"), "0.75");  // the alias reads its plug
    // The curve has to come back with both keys, the one at time 0 with value 0 included.
    EXPECT_EQ(get("-s inner_translateX.ktv"), "2");
    ASSERT_TRUE(mel("currentUnit -q -l"));
    EXPECT_EQ(result(), "mm");
    EXPECT_TRUE(node("time2").isNull());  // time1 is the scene's own
    const std::string again = temp("again") + (path == oma ? ".oma" : ".omb");
    ASSERT_TRUE(MayaStandin::saveScene(again));
    EXPECT_EQ(readFile(again), path == oma ? text : bytes);
    // Each form's reload saves as the other form's original.
    const std::string other = temp("other") + (path == oma ? ".omb" : ".oma");
    ASSERT_TRUE(MayaStandin::saveScene(other));
    EXPECT_EQ(readFile(other), path == oma ? bytes : text);
  }
  // The reloaded chain still deforms: the scene is live, not a copy of values.
  EXPECT_TRUE(mel("refresh"));
}

// A scene torn down evaluates none of its nodes: a chain left dirty, each of
// whose disconnections would otherwise pull its source, goes without a compute
// on file -new, on opening another scene and on the forced unload of the host's
// exit.
TEST_F(FileTest, TearingDownEvaluatesNoNodeBeingDeleted) {
  // A scene with one plain transform, which the "open" pass loads over the chain.
  const std::string path = temp("teardown.oma");
  ASSERT_TRUE(mel("createNode transform -n other"));
  ASSERT_TRUE(MayaStandin::saveScene(path));
  const char* chain =
      "file -new; createNode fixtureNode -n a; createNode fixtureNode -n b; createNode fixtureNode -n c; "
      "createNode transform -n t; connectAttr a.outSum b.inDouble; connectAttr b.outSum c.inDouble; "
      "connectAttr c.outSum t.translateX; setAttr a.inDouble 3";
  // The order matters: "unload" takes the fixture's node type away, and the chain could not be
  // built after it, so it comes last.
  for (const std::string teardown : {"file -new", "open", "unload"}) {
    SCOPED_TRACE(teardown);
    ASSERT_TRUE(mel(chain));
    // Called for its side effect: lines logged while the chain was built are dropped, so that what
    // is read later comes from the teardown.
    fixtureLog();
    MayaStandin::clearComputeLog();
    MayaStandin::setComputeLogging(true);
    if (teardown == "open") {
      ASSERT_TRUE(MayaStandin::openScene(path));
    } else if (teardown == "unload") {
      // fixtureLog belongs to the plug-in about to go, so it is read here, before the unload.
      // Computes during the unload itself are caught by the host's own log below.
      EXPECT_EQ(fixtureLog(false), std::vector<std::string>{});
      ASSERT_TRUE(MayaStandin::unloadPlugin("fixturePlugin", true));
    } else {
      ASSERT_TRUE(mel(teardown));
    }
    // Logging stops before the result is read, so nothing the checks themselves evaluate can enter
    // the log.
    MayaStandin::setComputeLogging(false);
    std::vector<std::string> computed;
    for (const MayaStandin::ComputeEntry& e : MayaStandin::computeLog()) computed.push_back(e.node + "." + e.plug);
    EXPECT_EQ(computed, std::vector<std::string>{});
    if (teardown != "unload") {
      std::vector<std::string> computes;
      // rfind with position 0 matches at the start of the line alone. Lines of other kinds, such
      // as connection notices, are allowed during a teardown.
      for (const std::string& line : fixtureLog())
        if (line.rfind("compute", 0) == 0) computes.push_back(line);
      EXPECT_EQ(computes, std::vector<std::string>{});
    }
  }
  // The forced unload removed the fixture plug-in, which the other tests need, so it is loaded
  // again.
  ASSERT_TRUE(MayaStandin::loadPlugin(MAYA_FIXTURE_PLUGIN, true));
}

TEST_F(FileTest, LoadingEvaluatesNothingAndMakesValuesBeforeConnections) {
  ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b; setAttr a.inDouble 3; "
                  "connectAttr a.outSum b.inDouble; connectAttr a.outArray[0] b.inArray[0]; setAttr b.inInt 4"));
  const std::string path = temp("order.oma");
  ASSERT_TRUE(MayaStandin::saveScene(path));
  ASSERT_TRUE(mel("file -new"));
  // The log is emptied before the dirty notices are switched on, since the expected list below has
  // to hold what the load alone causes, line for line.
  fixtureLog();
  mel("fixtureLog -dirty on");
  MayaStandin::setComputeLogging(true);
  MayaStandin::clearComputeLog();
  ASSERT_TRUE(MayaStandin::openScene(path));
  MayaStandin::setComputeLogging(false);
  // Checked before any plug is read: the getAttr at the end of the test pulls the chain and would
  // add computes of its own.
  EXPECT_TRUE(MayaStandin::computeLog().empty());
  const std::vector<std::string> log = fixtureLog();
  mel("fixtureLog -dirty off");
  // Both values (a.inDouble, then b.inInt) before either connection; no compute.
  EXPECT_EQ(log, (std::vector<std::string>{"dirty ind 3", "dirty ini 1", "made os src b.ind", "made ind dst a.os",
                                           "dirty ind 3", "made oar[0] src b.inar[0]", "made inar[0] dst a.oar[0]",
                                           "dirty inar[0] 2"}));
  EXPECT_EQ(get("b.inDouble"), "12");  // 3 + 2 + 7: pulled on demand afterwards
}

TEST_F(FileTest, InternalValuesPassThroughTheHooks) {
  // The fixture keeps what the set hook gets and reads back ten times it.
  ASSERT_TRUE(mel("createNode fixtureNode -n a; setAttr a.internalValue 2"));
  // Each trip through a file multiplies by ten: setting 2 reads as 20, the file stores that 20,
  // loading hands 20 to the set hook, and the plug then reads 200.
  EXPECT_EQ(get("a.internalValue"), "20");
  for (const char* suffix : {".oma", ".omb"}) {
    SCOPED_TRACE(suffix);
    const std::string path = temp("internal") + suffix;
    ASSERT_TRUE(MayaStandin::saveScene(path));
    if (std::string(suffix) == ".oma") {
      EXPECT_NE(readFile(path).find("setAttr \"a.iv\" 20;"), std::string::npos);
    }
    ASSERT_TRUE(MayaStandin::openScene(path));
    EXPECT_EQ(get("a.internalValue"), "200");  // the set hook got 20
    // Puts the plug back to reading 20, so the second form starts from the same state as the
    // first.
    ASSERT_TRUE(mel("setAttr a.internalValue 2"));
  }
}

TEST_F(FileTest, FileCommandNamesSavesOpensAndClearsUndo) {
  const std::string path = temp("cmd.omb");
  // The comma operator runs the query first and then yields result(), so the comparison sees the
  // answer to this very command.
  EXPECT_EQ((mel("file -q -sn"), result()), "");
  EXPECT_FALSE(mel("file -save"));
  EXPECT_EQ(errors().back(), "line 1: file: The scene has no name: give one with -rename");
  // Setting the type is allowed here because it agrees with the .omb extension; the save that
  // follows needs both the name and the form settled.
  ASSERT_TRUE(mel("createNode transform -n keep; file -rename \"" + path + "\"; file -type \"orvaneBinary\""));
  ASSERT_TRUE(mel("file -save"));
  EXPECT_EQ(result(), path);
  EXPECT_EQ(readFile(path).substr(0, 4), "OMB1");
  EXPECT_EQ((mel("file -q -type"), result()), "orvaneBinary");
  ASSERT_TRUE(mel("file -new"));
  EXPECT_TRUE(node("keep").isNull());
  EXPECT_EQ((mel("file -q -sn"), result()), "");
  ASSERT_TRUE(mel("createNode transform -n dropped"));
  // One entry for the createNode just above: the commands before file -new are no longer in the
  // queue. Opening a scene then empties it again, because undoing an edit to nodes that are gone
  // would have nothing to work on.
  EXPECT_EQ(MayaStandin::undoQueueLength(), 1u);
  ASSERT_TRUE(mel("file -f -o \"" + path + "\""));
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
  EXPECT_FALSE(node("keep").isNull());
  EXPECT_TRUE(node("dropped").isNull());
  EXPECT_EQ((mel("file -q -sn"), result()), path);
  // Maya's own type names are not accepted as other words for the orvane ones.
  EXPECT_FALSE(mel("file -save -type \"mayaBinary\""));
  EXPECT_EQ(errors().back(), "line 1: file: Unknown file type: mayaBinary");
  EXPECT_FALSE(mel("file -o \"" + temp("missing.oma") + "\""));
}

TEST_F(FileTest, TheFormFollowsTheExtensionAndMayaFormsAreRefused) {
  // A marker: if it is still there at the end, the refused open did not clear the current scene.
  ASSERT_TRUE(mel("createNode transform -n keep"));
  const std::string omb = temp("form.omb"), oma = temp("form.oma"), bare = temp("form_bare");
  // The member mel holds the commands to run and does not clash with the helper of that name:
  // c.mel is the text, mel(...) the call.
  struct Case {
    std::string mel, file, error;  // the file written (its magic tells the form), or the error
    bool binary;
  } cases[] = {
      {"file -rename \"" + omb + "\"; file -type \"orvaneAscii\"; file -s", omb, "", true},
      {"file -rename \"" + oma + "\"; file -type \"orvaneBinary\"; file -s", oma, "", false},
      {"file -rename \"" + bare + "\"; file -type \"orvaneBinary\"; file -s", bare, "", true},
      {"file -rename \"" + oma + "\"; file -s -type \"orvaneBinary\"", "",
       "line 1: file: The type orvaneBinary contradicts the extension of \"" + oma + "\", which saves as orvaneAscii",
       false},
      {"file -rename \"" + omb + "\" -type \"orvaneAscii\"", "",
       "line 1: file: The type orvaneAscii contradicts the extension of \"" + omb + "\", which saves as orvaneBinary",
       false},
      {"file -rename \"" + temp("form.ma") + "\"; file -s", "",
       "line 1: file: Cannot save \"" + temp("form.ma") + "\": the host writes only .oma and .omb scenes, never Maya's .ma or .mb",
       false},
      {"file -rename \"" + temp("form.mb") + "\"; file -s -type \"orvaneBinary\"", "",
       "line 1: file: Cannot save \"" + temp("form.mb") + "\": the host writes only .oma and .omb scenes, never Maya's .ma or .mb",
       false},
  };
  // The extension decides the form wherever there is one. A type set by a separate earlier command
  // gives way to it, so scene.omb with orvaneAscii still saves as binary, but a type given in the
  // same command as the rename or the save is refused if it disagrees. A name without an extension
  // follows the type.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mel);
    // Files left by an earlier case or run would make the "was written" checks below fail, or let
    // a save that did nothing pass.
    for (const std::string& f : {omb, oma, bare, temp("form.ma"), temp("form.mb")}) std::remove(f.c_str());
    MayaStandin::clearMessages();
    if (c.error.empty()) {
      ASSERT_TRUE(mel(c.mel));
      // The text form does not start with OMB1, so this one comparison decides between both forms.
      EXPECT_EQ(readFile(c.file).substr(0, 4) == "OMB1", c.binary);
      EXPECT_EQ((mel("file -q -type"), result()), c.binary ? "orvaneBinary" : "orvaneAscii");
    } else {
      EXPECT_FALSE(mel(c.mel));
      ASSERT_FALSE(errors().empty());
      EXPECT_EQ(errors().back(), c.error);
      for (const std::string& f : {omb, oma, temp("form.ma"), temp("form.mb")})
        EXPECT_FALSE(std::ifstream(f).good()) << f << " was written";
    }
  }
  // The session's calls, as the host's --open and --save make them.
  MayaStandin::clearMessages();
  EXPECT_FALSE(MayaStandin::saveScene(temp("form.mb")));
  EXPECT_EQ(errors(), std::vector<std::string>{"Cannot save \"" + temp("form.mb") +
                                               "\": the host writes only .oma and .omb scenes, never Maya's .ma or .mb"});
  EXPECT_FALSE(std::ifstream(temp("form.mb")).good());
  // The content is a line the host could read in an .oma file, so a refusal here can come only
  // from the extension.
  writeFile(temp("form.ma"), "createNode transform -n \"other\";\n");
  MayaStandin::clearMessages();
  EXPECT_FALSE(MayaStandin::openScene(temp("form.ma")));
  EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open the scene file \"" + temp("form.ma") +
                                               "\": the host reads only .oma and .omb scenes, never Maya's .ma or .mb"});
  EXPECT_FALSE(node("keep").isNull());
  EXPECT_TRUE(node("other").isNull());
}

TEST_F(FileTest, NodesOfAPlugInNotLoadedAreKeptAndSavedBackUnchanged) {
  // A scene of fixture nodes, read as if their plug-in were another, absent
  // one: the names are patched to the same length, so records stay framed.
  ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode transform -n t; createNode transform -n t2; "
                  "createNode fixtureNode -n b; setAttr a.inDouble 2; setAttr -l true a.inInt; setAttr b.inArray[3] 4; "
                  "addAttr -ln gain -at double -dv 0.5 a; setAttr a.gain 0.75; aliasAttr amount a.gain; "
                  "connectAttr a.outSum t.tx; connectAttr t.tz t2.tx; connectAttr t.ty a.inDouble; "
                  "connectAttr a.message b.inMsg; setAttr t.rx 30"));
  // The connections made above cover each pairing of nodes that will be unknown and known: unknown
  // to known, known to known, known to unknown and unknown to unknown. This blob adds a value that
  // cannot be read without its data type.
  setBlob("a.inData", fixtureBytes(50, 7));
  auto absent = [](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"fixtureNode", "fixtureNodX"},
                                   {"fixturePlugin", "fixturePlugiX"}})
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, from.size(), to);
    return text;
  };
  // Both forms are saved before the loop, because its first pass already replaces this scene with
  // the patched one.
  for (const char* suffix : {".oma", ".omb"}) ASSERT_TRUE(MayaStandin::saveScene(temp(std::string("known") + suffix)));
  for (const char* suffix : {".oma", ".omb"}) {
    SCOPED_TRACE(suffix);
    const std::string path = temp(std::string("unknown") + suffix), again = temp(std::string("unknown_again") + suffix);
    const std::string bytes = absent(readFile(temp(std::string("known") + suffix)));
    writeFile(path, bytes);
    MayaStandin::clearMessages();
    ASSERT_TRUE(MayaStandin::openScene(path));
    EXPECT_TRUE(errors().empty()) << errors().front();
    const std::string where = std::string(suffix) == ".oma" ? " line 2: " : " record 1: ";
    EXPECT_EQ(warnings(), std::vector<std::string>{"file: " + path + where +
                                                   "requires: The plug-in 'fixturePlugiX' is not loaded: its nodes are "
                                                   "kept as unknown nodes"});
    EXPECT_EQ((mel("nodeType a"), result()), "unknown");
    EXPECT_EQ((mel("ls -type unknown"), result()), "a b");
    EXPECT_EQ(get("t.rx"), "30");  // the known nodes loaded whole
    // t.tz was left at 0, and this reads it through the connection between the two known
    // transforms.
    EXPECT_EQ(get("t2.tx"), "0");
    ASSERT_TRUE(MayaStandin::saveScene(again));
    EXPECT_EQ(readFile(again), bytes) << "open and save lose nothing";
    // Saved in the other form, what needs no attribute definition is
    // converted (attributes, aliases, locks, connections, plain numbers of
    // .omb); .oma values and plug-in data are not, and a warning counts them.
    const bool text = std::string(suffix) == ".oma";
    const std::string other = temp("unknown_other") + (text ? ".omb" : ".oma");
    MayaStandin::clearMessages();
    ASSERT_TRUE(MayaStandin::saveScene(other));
    const std::string left = " of its values cannot be written in the other form and are left out";
    // From .oma, b loses its one value line, the 4 of inArray[3]. From .omb that number converts,
    // so b has no warning and a loses just its plug-in data.
    const std::vector<std::string> lost =
        text ? std::vector<std::string>{"The unknown node 'a' was read from .oma: 2 lines" + left,
                                        "The unknown node 'b' was read from .oma: 1 line" + left}
             : std::vector<std::string>{"The unknown node 'a' was read from .omb: 1 line" + left};
    EXPECT_EQ(warnings(), lost);
    const std::string converted = readFile(other);
    // Connections, the alias, the dynamic attribute and the locked plug are each looked for by a
    // name the file has to contain.
    for (const char* kept : {"a.os", "a.msg", "b.inms", "amount", "gain", "a.ini"})
      EXPECT_NE(converted.find(kept), std::string::npos) << kept;
    EXPECT_EQ(converted.find("b.inar[3]") != std::string::npos, !text);  // a number of .omb
    EXPECT_EQ(converted.find("a.indt"), std::string::npos);  // plug-in data goes only in its own form
    // A deleted unknown node takes its lines and connections along.
    ASSERT_TRUE(mel("delete b"));
    ASSERT_TRUE(MayaStandin::saveScene(again));
    const std::string saved = readFile(again);
    EXPECT_EQ(saved.find("b.inMsg"), std::string::npos);
    EXPECT_EQ(saved.find("b.inar"), std::string::npos);
    EXPECT_NE(saved.find("a.gain"), std::string::npos);
  }
}

// An unknown node the file places in the DAG keeps its place and its
// children, known or not; renaming it or the nodes its lines name writes
// the new names into those lines, so a reopened scene finds them.
TEST_F(FileTest, UnknownNodesKeepTheirChildrenAndFollowRenames) {
  // rig is to become unknown with one known child, kid, and one unknown child, inner. Its
  // connections run in from other and out to kid, so the lines kept for it name other nodes on
  // both sides.
  ASSERT_TRUE(mel("createNode transform -n root; createNode fixtureTransform -n rig -p root; "
                  "createNode transform -n kid -p rig; createNode fixtureTransform -n inner -p rig; "
                  "createNode transform -n other; setAttr kid.tx 2; setAttr rig.ty 3; setAttr inner.tz 4; "
                  "connectAttr other.tx rig.tx; connectAttr rig.ry kid.ry"));
  auto absent = [](std::string text) {  // the same length, so records stay framed
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"fixtureTransform", "fixtureTransforX"},
                                   {"fixturePlugin", "fixturePlugiX"}})
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, from.size(), to);
    return text;
  };
  // Saved ahead of the loop for the same reason as above: opening the patched file discards the
  // nodes made here.
  for (const char* suffix : {".oma", ".omb"}) ASSERT_TRUE(MayaStandin::saveScene(temp(std::string("dag_known") + suffix)));
  for (const char* suffix : {".oma", ".omb"}) {
    SCOPED_TRACE(suffix);
    const std::string path = temp(std::string("dag") + suffix), again = temp(std::string("dag_again") + suffix);
    const std::string renamed = temp(std::string("dag_renamed") + suffix);
    const std::string bytes = absent(readFile(temp(std::string("dag_known") + suffix)));
    writeFile(path, bytes);
    ASSERT_TRUE(MayaStandin::openScene(path));
    EXPECT_TRUE(errors().empty()) << errors().front();
    // An unknown node with a place in the DAG has the type unknownDag, where one without has
    // unknown; only the former can hold children.
    EXPECT_EQ((mel("nodeType rig"), result()), "unknownDag");
    EXPECT_EQ((mel("listRelatives -c rig"), result()), "kid inner");
    EXPECT_EQ((mel("listRelatives -p rig"), result()), "root");
    EXPECT_EQ(get("kid.tx"), "2");
    ASSERT_TRUE(MayaStandin::saveScene(again));
    EXPECT_EQ(readFile(again), bytes) << "open and save lose nothing";

    // Covers a renamed unknown node, a renamed node at the far end of its connection, a renamed
    // parent, and a known child moved out from under the unknown node.
    ASSERT_TRUE(mel("rename rig limb; rename other source; rename root base; parent -w kid"));
    ASSERT_TRUE(MayaStandin::saveScene(renamed));
    const std::string saved = readFile(renamed);
    // This searches for bare substrings, so an old name left anywhere in the file fails, even
    // inside a longer path.
    for (const char* gone : {"rig", "other", "root"}) EXPECT_EQ(saved.find(gone), std::string::npos) << gone;
    for (const char* now : {"limb.t.ty", "source.t.tx", "limb.t.tx", "limb.r.ry", "kid.r.ry"})
      EXPECT_NE(saved.find(now), std::string::npos) << now;
    ASSERT_TRUE(MayaStandin::openScene(renamed));
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ((mel("listRelatives -p inner"), result()), "limb");
    EXPECT_EQ((mel("listRelatives -p limb"), result()), "base");
    EXPECT_EQ((mel("listRelatives -p kid"), result()), "");
    // The reopened file has to save as exactly the bytes it was read from, which shows the
    // rewritten names are stored the same way as names read from a file.
    ASSERT_TRUE(MayaStandin::saveScene(again));
    EXPECT_EQ(readFile(again), saved) << "a renamed scene reopens and saves the same";
    // A node that a kept connection names, deleted, takes the connection along.
    ASSERT_TRUE(mel("delete source"));
    ASSERT_TRUE(MayaStandin::saveScene(again));
    // limb.t.tx had no value of its own in the file, just the connection from source, so its
    // absence means that line went with the deleted node.
    EXPECT_EQ(readFile(again).find("limb.t.tx"), std::string::npos);
  }
}

TEST_F(FileTest, OneBudgetBoundsAllThePlugInDataOfAScene) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for the one the budget counts";
#endif
  // "*N" is fixture data of N ints that a few bytes store, as inflated data is.
  MayaStandin::setPluginDataBudget(std::size_t(64) << 20);
  // The budget set above is 64 * 2^20 = 67108864 bytes, the number the warnings quote.
  const std::string path = temp("budget.oma");
  std::string text = "requires \"fixturePlugin\" \"1.0\";\n";
  const std::pair<const char*, const char*> values[] = {
      {"a", "10000000"},   // 40 MB: loads
      {"b", "10000000"},   // 40 MB more: past 64 MiB in all
      {"c", "1000"},       // what is left still takes small data
      {"d", "400000000"},  // 1.6 GB: refused as it allocates
  };
  for (const auto& [name, count] : values)
    text += std::string("createNode fixtureNode -n \"") + name + "\";\nsetAttr \"" + name +
            ".indt\" -type \"fixtureData\" 1 (\"*" + count + "\");\n";
  writeFile(path, text);
  ASSERT_TRUE(MayaStandin::openScene(path));
  EXPECT_TRUE(errors().empty()) << errors().front();
  const std::string budget = " would go past the scene's budget for plug-in data (67108864 bytes in all); it keeps its default";
  EXPECT_EQ(warnings(), (std::vector<std::string>{"file: " + path + " line 5: The data of 'b.indt'" + budget,
                                                  "file: " + path + " line 9: The data of 'd.indt'" + budget}));
  // The 5 bytes are the flag and the count; the rest is four bytes for each of the 10000000
  // values.
  EXPECT_EQ(blobOf("a.inData").size(), 5u + 40000000u);
  EXPECT_EQ(blobOf("b.inData"), "<none>");
  // The refused 40 MB of b are not charged: 40000000 + 4000 still fits into 67108864.
  EXPECT_EQ(blobOf("c.inData").size(), 5u + 4000u);
  EXPECT_EQ(blobOf("d.inData"), "<none>");
  // The budget is the file's: opening it again starts afresh.
  ASSERT_TRUE(MayaStandin::openScene(path));
  // Had the first load still counted, another 40000000 bytes on top of its 40004000 would go past
  // the limit and a would keep its default.
  EXPECT_EQ(blobOf("a.inData").size(), 5u + 40000000u);
}

// ---------------------------------------------------------------- bad input

TEST_F(FileTest, BinaryCutAtEveryOffsetOrWithWrongMagicIsRefusedWhole) {
  ASSERT_TRUE(mel("createNode fixtureNode -n a; setAttr a.inDouble 3; setAttr a.inString -type \"string\" \"s\"; "
                  "createNode fixtureNode -n b; connectAttr a.outSum b.inDouble"));
  setBlob("a.inData", fixtureBytes(3, 1));
  const std::string path = temp("small.omb");
  ASSERT_TRUE(MayaStandin::saveScene(path));
  const std::string bytes = readFile(path);
  // The good bytes are already in memory, so the scene can be replaced by a marker node that must
  // outlive every refusal below.
  ASSERT_TRUE(mel("file -new; createNode transform -n current"));
  const std::string cut = temp("cut.omb");
  // Opens the file once for each possible length short of the whole, which is why the scene is
  // kept small. The ASSERT checks stop at the first offset that goes wrong and print it.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    writeFile(cut, bytes.substr(0, n));
    MayaStandin::clearMessages();
    ASSERT_FALSE(MayaStandin::openScene(cut)) << n;
    ASSERT_EQ(errors().size(), 1u) << n;
    const std::string e = errors()[0];
    // Below four bytes the magic itself is incomplete, so the message is about that; from four on
    // the magic is whole and the missing rest is reported.
    EXPECT_TRUE(n < 4 ? e.find("wrong magic") != std::string::npos : e.find("is cut short") != std::string::npos) << n << e;
    ASSERT_FALSE(node("current").isNull()) << "a refused file leaves the scene as it was";
  }
  std::string wrong = bytes;
  // Changes the magic from OMB1 to OMB2 and leaves everything after it intact.
  wrong[3] = '2';
  writeFile(cut, wrong);
  MayaStandin::clearMessages();
  EXPECT_FALSE(MayaStandin::openScene(cut));
  EXPECT_EQ(errors(), std::vector<std::string>{"The file \"" + cut + "\" is not a binary scene (wrong magic)."});
  // One byte too many is refused as well: the records have to end exactly where the file does.
  writeFile(cut, bytes + "x");
  EXPECT_FALSE(MayaStandin::openScene(cut));
}

// Overwrites four bytes in place, low byte first, so the text keeps its length and later offsets
// stay valid. The caller makes sure that at + 4 lies within the string.
void putU32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

TEST_F(FileTest, BinaryLengthsBeyondTheirRecordRefuseTheFileAndBadValuesWarn) {
  ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b; setAttr b.inDouble 4; setAttr a.inPair 5 -6"));
  MFnTypedAttribute t;
  MFnDependencyNode a(node("a"));
  ASSERT_TRUE(a.addAttribute(t.create("samples", "smp", MFnData::kDoubleArray)));
  ASSERT_TRUE(mel("setAttr a.samples -type doubleArray 2 1 2"));
  setBlob("a.inData", fixtureBytes(4, 9));
  const std::string path = temp("counts.omb");
  ASSERT_TRUE(MayaStandin::saveScene(path));
  const std::string bytes = readFile(path);

  enum Outcome { kRefused, kWarned };
  struct Case {
    const char* what;
    std::string at;  // the patched u32 is found after this text...
    long offset;     // ...at this distance from its end (negative: from its start)
    std::uint32_t value;
    Outcome outcome;
    std::string warning;
  };
  // After a plug's name comes one byte, then its value. For a.indt that puts the data id at 1, the
  // blob length at 5, the flag byte at 9 and the blob's own count at 9 + 1. The length of a name
  // sits in the four bytes before it, hence -4.
  const Case cases[] = {
      {"array count", "a.smp", 1, 0xffffffffu, kRefused, ""},
      {"array count one too many", "a.smp", 1, 3, kRefused, ""},
      {"array count one too few", "a.smp", 1, 1, kRefused, ""},
      {"blob length", "a.indt", 5, 0x7fffffffu, kRefused, ""},
      {"plug name length", "a.smp", -4, 0x7fffffffu, kRefused, ""},
      {"plug name length past its record", "a.smp", -4, 40, kRefused, ""},
      {"node type length", "fixtureNode", -4, 200, kRefused, ""},
      {"blob count inside the data", "a.indt", 9 + 1, 1000, kWarned,
       "The data of 'a.indt' could not be read; it keeps its default"},
      {"unknown plug-in data id", "a.indt", 1, 77, kWarned,
       "The value of 'a.indt' could not be read: no plug-in data type has the id 77; it keeps its default"},
      {"pair beyond an int", "a.inp", 1 + 4, 1, kWarned,
       "The value of 'a.inp' could not be read; it keeps its default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string patched = bytes;
    // The first match is the one patched, so the text has to appear first in the record that is
    // meant.
    const std::size_t found = patched.find(c.at);
    ASSERT_NE(found, std::string::npos);
    // For a.smp found at 100, offset 1 gives 100 + 5 + 1 = 106, the array count, and -4 gives 96,
    // the length of the name. The sum is signed so that a negative offset does not wrap.
    const long at = static_cast<long>(found) + (c.offset < 0 ? c.offset : static_cast<long>(c.at.size()) + c.offset);
    putU32(patched, static_cast<std::size_t>(at), c.value);
    const std::string file = temp("patched.omb");
    writeFile(file, patched);
    ASSERT_TRUE(mel("file -new; createNode transform -n current"));
    MayaStandin::clearMessages();
    // A length that disagrees with its record makes the framing unreliable, so nothing is loaded.
    // A value that is wrong inside intact framing costs just that value and a warning.
    if (c.outcome == kRefused) {
      EXPECT_FALSE(MayaStandin::openScene(file));
      ASSERT_EQ(errors().size(), 1u);
      const std::string head = "The file \"" + file + "\" is corrupt: a length or count in record ";
      EXPECT_EQ(errors()[0].rfind(head, 0), 0u) << errors()[0];
      EXPECT_TRUE(endsWith(errors()[0], " does not match the record's size.")) << errors()[0];
      EXPECT_FALSE(node("current").isNull()) << "nothing of the file loads";
      // b's own records are undamaged, but they must not load either.
      EXPECT_TRUE(node("b").isNull());
    } else {
      ASSERT_TRUE(MayaStandin::openScene(file));
      EXPECT_TRUE(errors().empty()) << errors().front();
      ASSERT_EQ(warnings().size(), 1u);
      EXPECT_EQ(warnings()[0].rfind("file: " + file + " record ", 0), 0u) << warnings()[0];
      EXPECT_TRUE(endsWith(warnings()[0], ": " + c.warning)) << warnings()[0];
      EXPECT_EQ(get("b.inDouble"), "4");  // the rest of the file loaded
    }
  }
  ASSERT_TRUE(mel("createNode fixtureNode -n fresh"));
  // The scene of the last case is still open here, so the pair case has to stay last in the table.
  // A new node supplies the default, which spares writing it into the test.
  EXPECT_EQ(get("a.inPair"), get("fresh.inPair"));  // the last warned pair kept its default
}

TEST_F(FileTest, AsciiBadLinesFailAloneAndBadBlobsWarn) {
  const std::string path = temp("bad.oma");
  writeFile(path,
            "requires \"fixturePlugin\" \"1.0\";\n"
            "createNode noSuchType -n x;\n"
            "createNode fixtureNode -n a;\n"
            "setAttr \"a.noSuch\" 1;\n"
            "setAttr \"a.ind\" 3;\n"
            "setAttr \"a.indt\" -type \"fixtureData\" 1 (\"0000000\" + \"g\");\n"
            "setAttr \"a.ini\" 1e300;\n"
            "python \"import os\";\n"
            "setAttr \"a.ins\" -type \"string\" \"kept\";\n"
            "connectAttr \"a.os\" \"x.ind\";\n"
            "addAttr -ln \"pair\" -at compound -nc 2 \"a\";\n"
            "addAttr -ln \"first\" -at double -p \"pair\" \"a\";\n"
            "setAttr \"a.inf\" 0.5 \"unterminated;\n");
  // Opening succeeds although several lines fail. The fixtureData strings join to eight characters
  // ending in g, which is not a hex digit, and the compound declares two children but gets one.
  ASSERT_TRUE(MayaStandin::openScene(path));
  const std::string f = "file: " + path + " line ";
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          f + "8: A scene file cannot run 'python'",
                          f + "13: Unterminated string",
                          f + "4: setAttr: No object matches name: a.noSuch",
                          f + "7: setAttr: The value is out of range for 'a.ini'",
                          "file: " + path + ": addAttr: The compound attribute 'pair' is missing children; it is not added",
                      }));
  // A type nothing registers makes an unknown node, which keeps the connection to it.
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            f + "2: createNode: Unknown object type: noSuchType; its nodes are kept as unknown nodes",
                            f + "6: The data of 'a.indt' could not be read; it keeps its default"}));
  EXPECT_EQ(get("a.inDouble"), "3");
  // This line stands right after the refused python command, so it shows that reading goes on.
  EXPECT_EQ(get("a.inString"), "kept");
  EXPECT_EQ(blobOf("a.inData"), "<none>");
  // 1e300 does not fit an int; the plug keeps its default of 2 and is not clamped.
  EXPECT_EQ(get("a.inInt"), "2");
}

TEST_F(FileTest, ManyBadLinesShowAHundredMessagesAndCountTheRest) {
  const std::string path = temp("many.oma");
  std::string text;
  for (int i = 0; i < 150; ++i) text += "bogus;\n";
  // The valid line comes after all the bad ones, so it also shows that reaching the message limit
  // does not stop the load.
  writeFile(path, text + "createNode transform -n \"t\";\n");
  ASSERT_TRUE(MayaStandin::openScene(path));
  const std::vector<std::string> e = errors();
  ASSERT_EQ(e.size(), 101u);
  EXPECT_EQ(e[99], "file: " + path + " line 100: A scene file cannot run 'bogus'");
  EXPECT_EQ(e[100], "file: " + path + ": 50 more messages were not shown");
  EXPECT_FALSE(node("t").isNull());
}

TEST_F(FileTest, AsciiReadsHandWrittenForms) {
  // A compound set whole, plug-in data across several joined strings, a
  // node made twice the default way, UI units for the values.
  const std::string path = temp("hand.oma");
  writeFile(path,
            "// comment\n/* block\ncomment */\n"
            "currentUnit -l mm -a deg -t film;\n"
            "createNode time -n \"time1\";\n"
            "createNode transform -n \"t\";\n"
            "setAttr \"t.t\" 10 20 -30;\n"
            "setAttr \"t.rx\" 90;\n"
            "createNode fixtureNode -n \"a\";\n"
            "setAttr \"a.indt\" -type \"fixtureData\" 0 (\"00000001\"\n\t\t+ \"0000000a\");\n");
  ASSERT_TRUE(MayaStandin::openScene(path));
  EXPECT_TRUE(errors().empty()) << errors().front();
  EXPECT_TRUE(node("time2").isNull());
  EXPECT_EQ(plug("t.tx").asDouble(), 1.0);  // 10 mm
  EXPECT_EQ(plug("t.tz").asDouble(), -3.0);
  // asDouble() gives internal units, so the 90 degrees of the file come back as half of pi in
  // radians.
  EXPECT_NEAR(plug("t.rx").asDouble(), 1.5707963267948966, 1e-15);
  // The length 13 is needed because the bytes contain zeros, at the first of which a plain literal
  // would end. It is a flag of 0, the count 2, then the values 1 and 10, each from one group of
  // eight hex digits.
  std::string expected("\0\2\0\0\0\1\0\0\0\x0a\0\0\0", 13);
  EXPECT_EQ(blobOf("a.inData"), expected);
}

TEST_F(FileTest, ScenesOpenFromStreamsWithoutASizeAndFromEmptyFiles) {
  // A named pipe has no size to read ahead by: it is read on to its end,
  // here past the reading's first pieces.
  const std::string pipe = temp("pipe.oma");
  ::unlink(pipe.c_str());
  // A pipe left over from an earlier run would make mkfifo fail, hence the unlink before it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string text = "createNode transform -n \"t\";\n";
  while (text.size() < 200000) text += "// padding padding padding padding padding padding\n";
  // Stands behind about 200000 bytes of comments, so the value arrives only if the pipe was read
  // to its end.
  text += "setAttr \"t.tx\" 3;\n";
  // Opening a pipe for writing blocks until someone opens it for reading, so the writer needs its
  // own thread; on this one the test would wait for itself.
  std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << text; });
  // The result is kept and asserted later: an ASSERT that returned before join() would destroy a
  // running std::thread, which ends the whole process.
  const bool opened = MayaStandin::openScene(pipe);
  writer.join();
  ::unlink(pipe.c_str());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(errors().empty()) << errors().front();
  EXPECT_EQ(plug("t.tx").asDouble(), 3.0);

  const std::string empty = temp("empty.oma");
  writeFile(empty, "");
  // No bytes at all count as a scene with nothing in it, and opening it still replaces the current
  // one, so t is gone.
  ASSERT_TRUE(MayaStandin::openScene(empty));
  EXPECT_TRUE(errors().empty()) << errors().front();
  EXPECT_TRUE(node("t").isNull());
}

TEST_F(FileTest, AsciiSetAttrFlagsApplyBeforeOrAfterThePlugAndAfterTheValues) {
  // Lines with flags are read again once every value is in; lines without
  // are read once, and a bad flag is reported once.
  const std::string path = temp("flags.oma");
  writeFile(path,
            "requires \"fixturePlugin\" \"1.0\";\n"
            "createNode fixtureNode -n \"a\";\n"
            "setAttr -l true \"a.ini\" 4;\n"
            "setAttr \"a.ind\" -k false 2.5;\n"
            "setAttr \"a.inf\" -cb on;\n"
            "setAttr \"a.inb\" true;\n"
            "setAttr -l maybe \"a.ine\" 2;\n"
            "setAttr \"a.ins\" -type \"string\" \"-l true\";\n");
  // The first setAttr locks a.ini and gives it a value on one line; it can hold 4 only because the
  // lock comes after the value.
  ASSERT_TRUE(MayaStandin::openScene(path));
  EXPECT_EQ(errors(), (std::vector<std::string>{"file: " + path + " line 7: setAttr: Flag '-l' needs an argument"}));
  EXPECT_EQ(get("a.inInt"), "4");
  EXPECT_EQ(get("a.inDouble"), "2.5");
  EXPECT_EQ(get("a.inBool"), "1");
  // The bad flag drops its whole line, so the 2 behind it is not set either.
  EXPECT_EQ(get("a.inEnum"), "-1");
  // The text "-l true" is a quoted value and must not be taken for flags; the table below also
  // expects this plug to be unlocked.
  EXPECT_EQ(get("a.inString"), "-l true");
  const struct {
    const char* plug;
    bool locked, keyable, channelBox;
  } cases[] = {{"a.inInt", true, false, false}, {"a.inDouble", false, false, false}, {"a.inFloat", false, false, true},
               {"a.inBool", false, false, false}, {"a.inEnum", false, false, false}, {"a.inString", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plug);
    const MPlug p = plug(c.plug);
    EXPECT_EQ(p.isLocked(), c.locked);
    EXPECT_EQ(p.isKeyable(), c.keyable);
    EXPECT_EQ(p.isChannelBox(), c.channelBox);
  }
}

// Runs the host program in processes of its own, so it needs no fixture and shares no scene with
// the tests above; files are the only link between the steps.
TEST(FileHost, OpensAndSavesScenes) {
  const std::string scene = temp("host.oma"), saved = temp("host_saved.omb");
  writeFile(scene, "createNode fixtureNode -n \"a\";\nsetAttr \"a.ind\" 3;\n");
  const std::string host = std::string(ORVANE_HOST) + " --plugin " + MAYA_FIXTURE_PLUGIN + " --quiet";
  // The arguments work in order: the scene is opened, the command sets a.inInt to 5, and the save
  // then writes it. std::system gives 0 when the command exits with 0.
  ASSERT_EQ(std::system((host + " --open " + scene + " -c \"setAttr a.inInt 5\" --save " + saved + " > /dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(readFile(saved).substr(0, 4), "OMB1");
  // A second process reads the saved file, so the 5 can come only from there. This call leaves out
  // --quiet, because the result line it prints is what the test looks for.
  FILE* pipe = popen((std::string(ORVANE_HOST) + " --plugin " + MAYA_FIXTURE_PLUGIN + " --open " + saved + " -c \"getAttr a.inInt\" 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  std::string out;
  // Reads until the host closes its output, so pclose() then has just the exit status to collect.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(out.find("// Result: 5 //"), std::string::npos) << out;
  // A scene that cannot be opened has to show in the exit status, which is what scripts calling
  // the host can test.
  EXPECT_NE(std::system((host + " --open " + temp("nowhere.oma") + " > /dev/null 2>&1").c_str()), 0);
}

}  // namespace
