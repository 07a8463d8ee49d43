// orvane-host end to end: statements, scripts, plug-ins and exit codes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct HostRun {
  int code;
  std::string output;
};

HostRun host(const std::string& args, const std::string& env = "") {
  const std::string command = env + " " ORVANE_HOST " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  HostRun r{-1, {}};
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const std::string kPlugin = std::string("--plugin ") + MAYA_FIXTURE_PLUGIN;

TEST(Host, RunsStatementsAndScripts) {
  const std::string script = ::testing::TempDir() + "host_test.mel";
  std::ofstream(script) << "// a script\nsetAttr n.inDouble 2;\n/* more */ connectAttr n.outSum m.inDouble;\n"
                           "disconnectAttr n.outSum m.inDouble;\ndelete n;\n";
  const HostRun r = host(kPlugin + " -c \"createNode fixtureNode -n n; createNode fixtureNode -n m\" " + script +
                     " -c \"getAttr m.inDouble\" -c \"makePaintable -at \\\"doubleArray\\\" fixtureNode inArray\""
                     " -c \"makePaintable -rm -at \\\"doubleArray\\\" fixtureNode inArray\""
                     " -c \"menu -l \\\"M\\\" m1; deleteUI -menu m1; loadPlugin -qt matrixNodes; unloadPlugin fixturePlugin\""
                     " -c \"orvaneTest -undoQueueLength\"");
  EXPECT_EQ(r.code, 1) << r.output;  // unloadPlugin is refused while its node m exists
  EXPECT_NE(r.output.find("// Result: 11 //"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Cannot unload plug-in 'fixturePlugin'"), std::string::npos) << r.output;
}

TEST(Host, ExitCodes) {
  struct Case {
    std::string args, env;
    int code;
    std::string text;
  } cases[] = {
      {kPlugin + " -c \"createNode fixtureNode -n n; setAttr n.inDouble 3\"", "", 0, ""},
      {"-c \"noSuchCommand 1\"", "", 1, "// Error: line 1: Cannot find procedure \"noSuchCommand\"."},
      {"-c \"createNode fixtureNode;\n\nsetAttr \\\"x\"", "", 1, "// Error: line 3: Unterminated string"},
      {kPlugin + " -c \"createNode fixtureNode -bogus\"", "", 1, "// Error: line 1: Invalid flag '-bogus'"},
      {"--plugin /nonexistent/plugin.so -c \"createNode x\"", "", 2, "not found"},
      {"--plugin " ORVANE_HOST, "", 2, "Cannot load plug-in"},
      {"--plugin " MAYA_STANDIN_LIBRARY, "", 2, "lacks initializePlugin"},
      {kPlugin, "FIXTURE_INIT=fail", 2, "initializePlugin of plug-in 'fixturePlugin' failed"},
      {kPlugin, "FIXTURE_INIT=throw", 2, "initialize exploded"},
      {kPlugin, "FIXTURE_PLUGIN=throw", 2, "initializePlugin exploded"},
      {"--fail-on-error -c \"deleteUI -menu none\"", "", 1, "not found"},
      {"--fail-on-error -c \"orvaneTest -failMel zzz 1\"", "", 0, ""},
      {"--frames 5-1", "", 5, "usage: orvane-host"},
      {"--frames x", "", 5, "usage: orvane-host"},
      {"--what", "", 5, "unknown option --what"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun r = host(c.args, c.env);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

TEST(Host, SourcesScriptsFromTheScriptPath) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "/hostSourced.mel") << "createNode fixtureNode -n sourced;\nsetAttr sourced.inInt 6;\n";
  const HostRun r = host(kPlugin + " --script-path " + dir + " -c \"source hostSourced; getAttr sourced.inInt\"");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("// Result: 6 //"), std::string::npos) << r.output;
  const HostRun missing = host("-c \"source noSuchScript\"");
  EXPECT_EQ(missing.code, 1) << missing.output;
  EXPECT_NE(missing.output.find("Cannot find file \"noSuchScript\" for source statement."), std::string::npos)
      << missing.output;
}

TEST(Host, FailOnErrorTurnsAnErrorRecordIntoExitFour) {
  // The command reports an error yet succeeds: the run goes on.
  const std::string mel = " -c \"createNode fixtureNode -n n; fixtureCmd -e n; getAttr n.inDouble\"";
  const HostRun plain = host(kPlugin + mel);
  EXPECT_EQ(plain.code, 0) << plain.output;
  EXPECT_NE(plain.output.find("// Result: 5 //"), std::string::npos) << plain.output;
  const HostRun strict = host(kPlugin + " --fail-on-error" + mel);
  EXPECT_EQ(strict.code, 4) << strict.output;
}

}  // namespace
