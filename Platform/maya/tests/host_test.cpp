// orvane-host end to end: statements, scripts, plug-ins and exit codes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "HostRun.h"

namespace {

using standin_test::HostRun;

// Puts env before the program path, where the shell takes it as an assignment that holds for that
// one run, and args after it unchanged. Nothing is quoted here, so each caller writes its own
// escaped quotes around MEL that holds spaces or semicolons.
HostRun host(const std::string& args, const std::string& env = "") {
  return standin_test::runCommand(env + " " ORVANE_HOST " " + args);
}

// Ends without a space, so whatever is appended must begin with one.
const std::string kPlugin = std::string("--plugin ") + MAYA_FIXTURE_PLUGIN;

TEST(Host, RunsStatementsAndScripts) {
  const std::string script = ::testing::TempDir() + "host_test.mel";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the host reads it.
  std::ofstream(script) << "// a script\nsetAttr n.inDouble 2;\n/* more */ connectAttr n.outSum m.inDouble;\n"
                           "disconnectAttr n.outSum m.inDouble;\ndelete n;\n";
  // The steps run in command-line order, with the script file between two -c options. It relies on
  // n and m from the first -c, and the later getAttr relies on the script having connected,
  // disconnected and deleted n by then.
  const HostRun r = host(kPlugin + " -c \"createNode fixtureNode -n n; createNode fixtureNode -n m\" " + script +
                     " -c \"getAttr m.inDouble\" -c \"makePaintable -at \\\"doubleArray\\\" fixtureNode inArray\""
                     " -c \"makePaintable -rm -at \\\"doubleArray\\\" fixtureNode inArray\""
                     " -c \"menu -l \\\"M\\\" m1; deleteUI -menu m1; loadPlugin -qt matrixNodes; unloadPlugin fixturePlugin\""
                     " -c \"orvaneTest -undoQueueLength\"");
  EXPECT_EQ(r.code, 1) << r.output;  // unloadPlugin is refused while its node m exists
  // 11 is neither the 2 set on n nor the 5 that an untouched node reads in
  // FailOnErrorTurnsAnErrorRecordIntoExitFour. It came from n.outSum over the connection, and m
  // kept it after the disconnect.
  EXPECT_NE(r.output.find("// Result: 11 //"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Cannot unload plug-in 'fixturePlugin'"), std::string::npos) << r.output;
}

TEST(Host, ExitCodes) {
  struct Case {
    std::string args, env;
    // In these rows 0 is a finished run, 1 a statement that failed, 2 a plug-in that could not be
    // loaded or initialized and 5 a command line that was refused. Codes 3 (the scene stopped
    // playback) and 4 (an error was recorded under --fail-on-error) have tests of their own below.
    // A failed statement gives 1 even with --fail-on-error, as the deleteUI row shows.
    int code;
    // A fragment looked for anywhere in the output, not the whole of it.
    std::string text;
  } cases[] = {
      {kPlugin + " -c \"createNode fixtureNode -n n; setAttr n.inDouble 3\"", "", 0, ""},
      {"-c \"noSuchCommand 1\"", "", 1, "// Error: line 1: Cannot find procedure \"noSuchCommand\"."},
      {"-c \"createNode fixtureNode;\n\nsetAttr \\\"x\"", "", 1, "// Error: line 3: Unterminated string"},
      {kPlugin + " -c \"createNode fixtureNode -bogus\"", "", 1, "// Error: line 1: Invalid flag '-bogus'"},
      {"--plugin /nonexistent/plugin.so -c \"createNode x\"", "", 2, "not found"},
      {"--plugin " ORVANE_HOST, "", 2, "Cannot load plug-in"},
      {"--plugin " MAYA_STANDIN_LIBRARY, "", 2,
       "has no entry points: it must export the C-linkage functions initializePlugin and uninitializePlugin "
       "(declare them PLUGIN_EXPORT)"},
      {"--plugin " MAYA_CPP_LINKAGE_PLUGIN, "", 2,
       "// Error: Plug-in '" MAYA_CPP_LINKAGE_PLUGIN "' has no entry points: it must export the C-linkage functions "
       "initializePlugin and uninitializePlugin (declare them PLUGIN_EXPORT)\n"},
      {"--plugin " MAYA_ENTRY_PLUGIN, "", 0, "entry plug-in initialized"},
      {"--help", "", 0, "usage: orvane-host"},
      {kPlugin, "FIXTURE_INIT=fail", 2, "initializePlugin of plug-in 'fixturePlugin' failed"},
      {kPlugin, "FIXTURE_INIT=throw", 2, "initialize exploded"},
      {kPlugin, "FIXTURE_PLUGIN=throw", 2, "initializePlugin exploded"},
      {"--fail-on-error -c \"deleteUI -menu none\"", "", 1, "not found"},
      {"--fail-on-error -c \"orvaneTest -failMel zzz 1\"", "", 0, ""},
      {"--frames 5-1", "", 5, "usage: orvane-host"},
      {"--frames x", "", 5, "usage: orvane-host"},
      {"--what", "", 5, "unknown option --what"},
      {"--frames 1-2:0", "", 5, "usage: orvane-host"},
      {"--frames 1-9999999", "", 5, "usage: orvane-host"},
      {"--export all", "", 5, "--export needs --out"},
      {"--interrupt-frame 3", "", 5, "usage: orvane-host"},
      {"--draw", "", 5, "--draw needs --out"},
      {"--display-style 3", "", 0, ""},
      {"--display-style 0", "", 5, "--display-style needs display style bits"},
      {"--display-style 1024", "", 5, "--display-style needs display style bits"},
      {"--display-style -1", "", 5, "--display-style needs display style bits"},
      {"--display-style wire", "", 5, "--display-style needs display style bits"},
      {"--display-style", "", 5, "--display-style needs display style bits"},
  };
  // The refused frame ranges each break a different rule: 5-1 runs backwards, x is no number,
  // 1-2:0 has a step of zero and 1-9999999 is too long.
  for (const Case& c : cases) {
    // All rows share the same expectation lines, so the trace is what tells a reader which
    // arguments failed.
    SCOPED_TRACE(c.args);
    const HostRun r = host(c.args, c.env);
    EXPECT_EQ(r.code, c.code) << r.output;
    // An empty text is found at position 0 of any output, so a row without one checks the exit
    // code alone.
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

TEST(Host, HelpWarningsAndTheOrderOfBothStreams) {
  const HostRun help = host("--help");
  EXPECT_EQ(help.code, 0) << help.output;
  // rfind with position 0 can match only at the very start, so this is a "begins with" check:
  // nothing may be printed before the usage line.
  EXPECT_EQ(help.output.rfind("usage: orvane-host [--plugin NAME|PATH]...", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("[--help]\n"), std::string::npos) << help.output;

  // Both streams into one pipe: each line where it was made.
  const HostRun mixed = host("-c \"print \\\"a\\n\\\"; warning \\\"b\\\"; print \\\"c\\n\\\"; warning \\\"d\\\"\"");
  EXPECT_EQ(mixed.code, 0) << mixed.output;
  // The whole output is compared. C's stdout is fully buffered into a pipe while stderr is not, so
  // unless the host keeps the two in step both warnings would come out ahead of "a" and "c".
  EXPECT_EQ(mixed.output, "a\n// Warning: b\nc\n// Warning: d\n");

  const std::string dir = ::testing::TempDir() + "host_no_export";
  const std::string warning = "// Warning: --frames with --out and no --export: no OBJ files will be written\n";
  const HostRun bare = host("-c \"polyCube\" --frames 1-3 --out " + dir);
  EXPECT_EQ(bare.code, 0) << bare.output;
  // First and last position agree when there is a single copy, but also when there is none, since
  // both are then npos. The next check rules that out.
  EXPECT_EQ(bare.output.find(warning), bare.output.rfind(warning)) << bare.output;  // once
  EXPECT_NE(bare.output.find(warning), std::string::npos) << bare.output;
  // The warning needs --out together with a missing --export. The first string adds the export and
  // the second leaves out --out, so each removes one of the two conditions.
  for (const std::string& args : {std::string(" --export all --out ") + dir, std::string()}) {
    const HostRun quiet = host("-c \"polyCube\" --frames 1-3" + args);
    EXPECT_EQ(quiet.output.find("no OBJ files"), std::string::npos) << quiet.output;
  }
}

TEST(Host, SourcesScriptsFromTheScriptPath) {
  const std::string dir = ::testing::TempDir();
  // The file is hostSourced.mel while the statement below says only hostSourced, so the lookup has
  // to add the suffix.
  std::ofstream(dir + "/hostSourced.mel") << "createNode fixtureNode -n sourced;\nsetAttr sourced.inInt 6;\n";
  const HostRun r = host(kPlugin + " --script-path " + dir + " -c \"source hostSourced; getAttr sourced.inInt\"");
  EXPECT_EQ(r.code, 0) << r.output;
  // getAttr follows source in the same -c, so 6 shows that the sourced script had finished by the
  // time the next statement ran.
  EXPECT_NE(r.output.find("// Result: 6 //"), std::string::npos) << r.output;
  const HostRun missing = host("-c \"source noSuchScript\"");
  EXPECT_EQ(missing.code, 1) << missing.output;
  EXPECT_NE(missing.output.find("Cannot find file \"noSuchScript\" for source statement."), std::string::npos)
      << missing.output;
}

TEST(Host, AModulesOwnScriptsFolderIsSearchedLast) {
  // The same script in each place: --script-path, then MAYA_SCRIPT_PATH,
  // then scripts/ beside the module, which alone holds moduleOnly.mel.
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "host_module";
  // Files from an earlier run could satisfy a lookup that should have failed, so the tree is built
  // afresh.
  fs::remove_all(root);
  for (const char* d : {"flag", "env", "module/scripts"}) fs::create_directories(root / d);
  // The searched folder is the one beside the loaded file, so the plug-in is copied next to
  // module/scripts and loaded from there, not from its build location.
  fs::copy_file(MAYA_FIXTURE_PLUGIN, root / "module" / "fixturePlugin.so");
  // Each script prints its own number, which makes the output say which copy was found.
  auto script = [&](const char* dir, const char* name, int value) {
    std::ofstream((root / dir / name).string()) << "print \"which " << value << "\";\n";
  };
  script("flag", "whichOne.mel", 1);
  script("env", "whichOne.mel", 2);
  script("module/scripts", "whichOne.mel", 3);
  script("module/scripts", "moduleOnly.mel", 4);
  const std::string plugin = " --plugin " + (root / "module" / "fixturePlugin.so").string();
  const std::string run = " -c \"source whichOne\"";
  const std::string env = "MAYA_SCRIPT_PATH=" + (root / "env").string();
  // The first three rows take away one place at a time: with all three the flag's copy prints 1,
  // without the flag the environment's prints 2, and with neither the module's prints 3. The last
  // row keeps the environment set, so finding moduleOnly shows that the search goes on past a
  // folder that lacks the file.
  struct Case {
    std::string args, env, result;
  } cases[] = {
      {plugin + " --script-path " + (root / "flag").string() + run, env, "which 1"},
      {plugin + run, env, "which 2"},
      {plugin + run, "", "which 3"},
      {plugin + " -c \"source moduleOnly\"", env, "which 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun r = host(c.args, c.env);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(c.result), std::string::npos) << r.output;
  }
  // Without the module loaded its folder is not searched.
  const HostRun none = host(run);
  EXPECT_EQ(none.code, 1) << none.output;
  EXPECT_NE(none.output.find("Cannot find file \"whichOne\" for source statement."), std::string::npos) << none.output;
}

TEST(Host, FailOnErrorTurnsAnErrorRecordIntoExitFour) {
  // The command reports an error yet succeeds: the run goes on.
  const std::string mel = " -c \"createNode fixtureNode -n n; fixtureCmd -e n; getAttr n.inDouble\"";
  const HostRun plain = host(kPlugin + mel);
  EXPECT_EQ(plain.code, 0) << plain.output;
  EXPECT_NE(plain.output.find("// Result: 5 //"), std::string::npos) << plain.output;
  // Same MEL as the plain run, so the flag alone accounts for the change from 0 to 4. The code is
  // not 1 because no statement failed.
  const HostRun strict = host(kPlugin + " --fail-on-error" + mel);
  EXPECT_EQ(strict.code, 4) << strict.output;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison. To check that a file is absent, use exists instead.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A cube whose tx follows a time node (frame + 0) with the given mode.
std::string drivenCube(int mode) {
  // polyCube comes first because the later statements name pCube1, the cube it makes. Mode 0
  // serves the plain runs, 5 the ones where the scene stops playback and 6 the one with
  // interrupts. The result ends after a closed -c, so callers append options that begin with a
  // space.
  return kPlugin + " -c \"polyCube; createNode fixtureTimeNode -n t; connectAttr time1.outTime t.inTime; "
                   "connectAttr t.outValue pCube1.tx; setAttr t.mode " + std::to_string(mode) + "\"";
}

TEST(Host, FrameLoopWritesObjFilesAndTheMessageLog) {
  const std::string dir = ::testing::TempDir() + "host_frames";
  std::filesystem::remove_all(dir);
  const HostRun r = host(drivenCube(0) + " --frames 1-3 --out " + dir + " --export all");
  ASSERT_EQ(r.code, 0) << r.output;
  // World points: the unit cube moved by tx = frame.
  const std::string first = slurp(dir + "/pCubeShape1.0001.obj");
  // The corners lie at -0.5 and 0.5 in x. At frame 1 they move to 0.5 and 1.5, and at frame 3 to
  // 2.5 and 3.5.
  EXPECT_EQ(first.rfind("o pCubeShape1\nv 0.5 -0.5 0.5\nv 1.5 -0.5 0.5\nv 0.5 0.5 0.5\nv 1.5 0.5 0.5\n", 0), 0u) << first;
  // OBJ counts vertices from 1, and 1 2 4 3 walks around the edge of the quad, where 1 2 3 4 would
  // cross it.
  EXPECT_NE(first.find("\nf 1 2 4 3\n"), std::string::npos) << first;
  EXPECT_NE(slurp(dir + "/pCubeShape1.0003.obj").find("v 2.5 -0.5 0.5\nv 3.5 -0.5 0.5\n"), std::string::npos);
  // Equality, not a search: an error or warning during the run would add a line and fail here.
  EXPECT_EQ(slurp(dir + "/messages.log"), "Loaded plug-in 'fixturePlugin'\n");

  // The :2 is the step, so 1-10 gives frames 1, 3, 5, 7 and 9. The folder still holds the first
  // run's files, but those are named pCubeShape1 and do not touch the checks below.
  const HostRun named = host(drivenCube(0) + " --frames 1-10:2 --out " + dir + " --export pCube1");
  ASSERT_EQ(named.code, 0) << named.output;
  for (int f = 1; f <= 10; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "/pCube1.%04d.obj", f);
    EXPECT_EQ(std::filesystem::exists(dir + name), f % 2 == 1) << name;
  }

  // At twice real time every other frame is skipped.
  std::filesystem::remove_all(dir);
  const HostRun fast = host(drivenCube(0) + " -c \"playbackOptions -ps 2\" --frames 1-4 --out " + dir + " --export pCube1");
  ASSERT_EQ(fast.code, 0) << fast.output;
  for (int f = 1; f <= 4; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "/pCube1.%04d.obj", f);
    EXPECT_EQ(std::filesystem::exists(dir + name), f % 2 == 1) << name;
  }
}

// --draw writes each frame's drawing sorted by node path, the same on every
// run; --legacy-draw records the legacy viewport instead; --display-style
// reaches the overrides.
TEST(Host, DrawWritesEachFramesRecording) {
  const std::string dir = ::testing::TempDir() + "host_draw";
  std::filesystem::remove_all(dir);
  // b is made before a, so the path order (transform1, then transform2) is the opposite of the
  // order of the node names. The expected text therefore tells sorting by full path from sorting
  // by name.
  const std::string scene = kPlugin + " -c \"createNode fixtureLocator -n b; createNode fixtureLocator -n a\"";
  ASSERT_EQ(host(scene + " --frames 1-2 --draw --display-style 2 --out " + dir).code, 0);
  const std::string frame = slurp(dir + "/draw/0001.txt");
  EXPECT_EQ(frame,
            "|transform1|b\n  bounds (-1 0 0) (1 2 3)\n  beginDrawable\n  setColor 1 0 0 1\n  line (0 0 0) (1 0 0)\n"
            "  endDrawable\n|transform2|a\n  bounds (-1 0 0) (1 2 3)\n  beginDrawable\n  setColor 1 0 0 1\n"
            "  line (0 0 0) (1 0 0)\n  endDrawable\n");
  // Nothing in the scene depends on time, so frame 2 must match frame 1 to the byte.
  EXPECT_EQ(slurp(dir + "/draw/0002.txt"), frame);
  // A new process draws the same scene into the same folder. Text that varied from run to run,
  // such as a pointer value, would break the comparison.
  ASSERT_EQ(host(scene + " --frames 1-1 --draw --display-style 2 --out " + dir).code, 0);
  EXPECT_EQ(slurp(dir + "/draw/0001.txt"), frame);

  const HostRun legacy = host(scene + " --frames 1-1 --legacy-draw --draw --out " + dir);
  ASSERT_EQ(legacy.code, 0) << legacy.output;
  const std::string text = slurp(dir + "/draw/0001.txt");
  // Only the beginning is compared: the node's path, then the recorded GL calls in place of the
  // beginDrawable block.
  EXPECT_EQ(text.rfind("|transform1|b\n  M3dView::beginGL\n  glPushAttrib 0xfffff\n", 0), 0u) << text;
}

TEST(Host, PlayOffStopsTheRunWithExitThree) {
  const std::string dir = ::testing::TempDir() + "host_stop";
  std::filesystem::remove_all(dir);
  const HostRun r = host(drivenCube(5) + " --frames 1-5 --out " + dir + " --export pCube1");
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_NE(r.output.find("playback stopped at frame 2"), std::string::npos) << r.output;
  // The stop takes effect after the current frame: frame 2 is still exported and frame 3 is not.
  EXPECT_TRUE(std::filesystem::exists(dir + "/pCube1.0002.obj"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/pCube1.0003.obj"));
  EXPECT_NE(slurp(dir + "/messages.log").find("// Warning: playback stopped at frame 2\n"), std::string::npos);
}

// --after runs its MEL in order once playback is over, before the scene is
// saved, as -c does: the first failure ends the run with exit 1 and no save.
TEST(Host, AfterStepsRunBetweenPlaybackAndSave) {
  const std::string dir = ::testing::TempDir() + "host_after";
  std::filesystem::remove_all(dir);
  // There is no --out in these runs, and --save writes straight into this folder, so the test
  // makes it.
  std::filesystem::create_directories(dir);
  const std::string scene = dir + "/after.oma";
  const HostRun r = host(drivenCube(0) + " --frames 1-3 --after \"getAttr pCube1.tx\" --after \"setAttr pCube1.ty 7\"" +
                         " --save " + scene);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("// Result: 3 //"), std::string::npos) << r.output;  // the last frame's value
  // Only the second --after step sets ty, so finding 7 in the file proves that the save came after
  // the steps.
  EXPECT_NE(slurp(scene).find("setAttr \"pCube1.t.ty\" 7;"), std::string::npos) << slurp(scene);

  // The first run's scene must go, or the check that a failed run saves nothing would find it.
  std::filesystem::remove(scene);
  const HostRun failed = host(drivenCube(0) + " --frames 1-2 --after \"noSuchCommand\" --after \"print \\\"never\\\"\"" +
                              " --save " + scene);
  EXPECT_EQ(failed.code, 1) << failed.output;
  EXPECT_NE(failed.output.find("Cannot find procedure \"noSuchCommand\""), std::string::npos) << failed.output;
  // The word is what the second step would print, so its absence shows that the list ended at the
  // first failure.
  EXPECT_EQ(failed.output.find("never"), std::string::npos) << failed.output;
  EXPECT_FALSE(std::filesystem::exists(scene));

  // A playback the scene stopped still runs them.
  const HostRun stopped = host(drivenCube(5) + " --frames 1-5 --after \"getAttr pCube1.tx\"");
  // The --after step succeeds, yet the exit code stays 3 for the stopped playback. tx reads 2
  // because frame 2 was the last one played.
  EXPECT_EQ(stopped.code, 3) << stopped.output;
  EXPECT_NE(stopped.output.find("// Result: 2 //"), std::string::npos) << stopped.output;

  EXPECT_EQ(host("--after").code, 5);
}

TEST(Host, UnwritableObjIsAnErrorRecord) {
  const std::string dir = ::testing::TempDir() + "host_unwritable";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/pCube1.0001.obj");  // a directory where the file should go
  // One name has its target blocked and the other is no mesh. Both errors appear, so the first
  // does not keep the second from being tried, and without --fail-on-error neither changes the
  // exit code.
  const HostRun plain = host(drivenCube(0) + " --frames 1-1 --out " + dir + " --export pCube1,nothing");
  EXPECT_EQ(plain.code, 0) << plain.output;
  EXPECT_NE(plain.output.find("// Error: Cannot write '" + dir + "/pCube1.0001.obj'"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("// Error: Cannot export 'nothing': it is not a mesh"), std::string::npos) << plain.output;
  const HostRun strict = host(drivenCube(0) + " --fail-on-error --frames 1-1 --out " + dir + " --export pCube1");
  EXPECT_EQ(strict.code, 4) << strict.output;
}

TEST(Host, EmulationAndArmedInterrupts) {
  // The interrupt is armed for frame 3 alone. The checks on frames 2 and 4 show that it neither
  // fires early nor carries over, and exit 0 that an interruption is only a warning.
  const HostRun r = host(drivenCube(6) + " --em --frames 1-4 --interrupt-frame 3:1");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("t: scheduling default"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("interrupted at frame 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("// Warning: interrupted at frame 3"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("interrupted at frame 4"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// Bad scripts end the run with exit 1 and an error naming the line; the host never falls over.
TEST(Host, BadScriptsEndWithAnErrorAndExitOne) {
  const std::string dir = ::testing::TempDir();
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"unterminated", "print 1;\nprint \"open;\n", "line 2: Unterminated string"},
      {"braces", "if (1) {\n  print 1;\n", "line 3: Missing '}' at the end of the script"},
      {"unknown", "print 1;\nnoSuchCommand;\n", "line 2: Cannot find procedure \"noSuchCommand\"."},
      {"recursion", "proc r() { r(); }\nr();\n", "line 1: MEL nesting is deeper than 64 levels"},
      {"notMel", "vector $v;\n", "line 1: 'vector' is not supported"},
  };
  for (const Case& c : cases) {
    // The error repeats the path as it was given, so the same string has to be used for the
    // command and for the expected text.
    const std::string path = dir + "/bad_" + c.name + ".mel";
    std::ofstream(path) << c.text;
    const HostRun r = host(path);
    EXPECT_EQ(r.code, 1) << c.name << r.output;
    EXPECT_NE(r.output.find("// Error: file: " + path + " " + c.error), std::string::npos) << r.output;
  }
  const HostRun missing = host(dir + "/noSuchScript.mel");
  EXPECT_EQ(missing.code, 1) << missing.output;
  EXPECT_NE(missing.output.find("Cannot open script"), std::string::npos) << missing.output;
}

// `source` looks in --script-path before MAYA_SCRIPT_PATH, for the name and the name with ".mel".
TEST(Host, SourceSearchesTheScriptPathThenTheEnvironment) {
  namespace fs = std::filesystem;
  // Nothing is cleared first; opening each file for writing empties it, so reruns start from the
  // same contents.
  const fs::path root = fs::path(::testing::TempDir()) / "source_order";
  fs::create_directories(root / "first");
  fs::create_directories(root / "second");
  std::ofstream((root / "first" / "both.mel").string()) << "print \"from first\";\n";
  std::ofstream((root / "second" / "both.mel").string()) << "print \"from second\";\n";
  std::ofstream((root / "second" / "envOnly.mel").string()) << "print \"from the environment\";\n";
  std::ofstream((root / "second" / "plain").string()) << "print \"no suffix\";\n";
  const std::string env = "MAYA_SCRIPT_PATH=" + (root / "second").string();
  const std::string args = "--script-path " + (root / "first").string();
  // both.mel lies in both folders, so its text tells which one won. The other two files exist only
  // in the environment's folder: envOnly needs the suffix added, while plain has none and must be
  // found under its bare name.
  struct Case {
    const char* statement;
    const char* shown;
  } cases[] = {{"source both", "from first"},
               {"source both.mel", "from first"},
               {"source envOnly", "from the environment"},
               {"source plain", "no suffix"}};
  for (const Case& c : cases) {
    const HostRun r = host(args + " -c \"" + c.statement + "\"", env);
    EXPECT_EQ(r.code, 0) << c.statement << r.output;
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << c.statement << r.output;
  }
}

}  // namespace
