// The Maya log sink: routing by verbosity with the "orvane " prefix, the
// level table, and the log file.
#include "Maya/qMayaUtils/MayaLog.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <maya_standin/Messages.h>

#include "Core/Logging.h"

namespace {

// Logs at several verbosities and reads back what arrived in Maya's message list and in the log
// file. The callbacks and their levels are shared by the whole process, so each test first makes a
// SinkOnly, which removes the callbacks, silences stderr and empties the message list, then
// removes the callbacks again at the end of its scope. Two tests install the sink through
// initializeMayaLogging; the other two add the callback by hand.
struct SinkOnly {
  SinkOnly() {
    corelog::remove_all_callbacks();
    corelog::set_stderr_verbosity(corelog::Verbosity_OFF);
    MayaStandin::setEcho(false);
    MayaStandin::clearMessages();
  }
  ~SinkOnly() { corelog::remove_all_callbacks(); }
};

TEST(MayaLog, RoutesByVerbosityAndWritesTheSameLinesToTheFile) {
  SinkOnly sink;
  ASSERT_TRUE(qMaya::initializeMayaLogging());
  const std::string path = qMaya::logFile().path.string();
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                               std::regex("orvane-maya-log-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}\\.txt")))
      << path;
  // Anything logged during initialization is dropped, so the count of three below covers just the
  // calls that follow.
  MayaStandin::clearMessages();
  ORVANE_LOG(corelog::Verbosity_WARNING, "careful");
  ORVANE_LOG(corelog::Verbosity_ERROR, "broken");
  ORVANE_LOG(corelog::Verbosity_INFO, "hidden at notice");
  // Row 3 of the level table is INFO. The same kind of line that was dropped one call earlier now
  // passes, so four calls give three messages.
  qMaya::setMayaScriptVerbosity(3);
  ORVANE_LOG(corelog::Verbosity_INFO, "shown");
  const auto m = MayaStandin::messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].severity, MayaStandin::Message::kWarning);
  EXPECT_EQ(m[1].severity, MayaStandin::Message::kError);
  EXPECT_EQ(m[2].severity, MayaStandin::Message::kInfo);
  for (const auto& x : m) EXPECT_EQ(x.text.compare(0, 7, "orvane "), 0) << x.text;
  EXPECT_NE(m[0].text.find("WARN| careful"), std::string::npos) << m[0].text;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The file is read while the sink is still installed, so the lines must already be flushed. They
  // match Maya's text in full, prefix included, and stand next to each other.
  EXPECT_NE(text.str().find(m[0].text + "\n" + m[1].text + "\n"), std::string::npos) << text.str();
}

// Loading the plug-in again in the same process keeps the one sink, its
// level and its file.
TEST(MayaLog, ASecondInitializationKeepsTheSinkAndTheFile) {
  SinkOnly sink;
  ASSERT_TRUE(qMaya::initializeMayaLogging());
  const std::filesystem::path path = qMaya::logFile().path;
  // Set between the two initializations: a second one that reset the level would no longer read
  // back 1.
  qMaya::setMayaScriptVerbosity(1);
  EXPECT_TRUE(qMaya::initializeMayaLogging());
  EXPECT_EQ(qMaya::logFile().path, path);
  MString name;
  EXPECT_EQ(qMaya::getMayaScriptVerbosity(name), 1);
  qMaya::setMayaScriptVerbosity(2);
  MayaStandin::clearMessages();
  ORVANE_LOG(corelog::Verbosity_ERROR, "once");
  // A sink registered twice would deliver this line twice.
  EXPECT_EQ(MayaStandin::messages().size(), 1u);
}

TEST(MayaLog, LevelTable) {
  SinkOnly sink;
  corelog::add_callback("maya_script", &qMaya::mayaScriptLogCallback, nullptr, corelog::Verbosity_NOTICE);
  // Requests outside the rows 0 to 3 are clamped: 7 and 42 give row 3, and -5 gives row 0.
  struct Case {
    int set;
    int index;
    const char* name;
  } cases[] = {{7, 3, "INFO"}, {-5, 0, "ERROR"}, {42, 3, "INFO"}, {1, 1, "WARNING"}, {2, 2, "NOTICE"}, {0, 0, "ERROR"}};
  for (const Case& c : cases) {
    qMaya::setMayaScriptVerbosity(c.set);
    MString name;
    EXPECT_EQ(qMaya::getMayaScriptVerbosity(name), c.index) << c.set;
    EXPECT_STREQ(name.asChar(), c.name);
  }
  // A verbosity outside the table reads as row 0.
  Orvane::setLogCallbackVerbosity("maya_script", 3);
  MString name;
  // The 3 set above is a raw log verbosity, not a row number, so it does not read back as INFO.
  EXPECT_EQ(qMaya::getMayaScriptVerbosity(name), 0);
}

TEST(MayaLog, NoTemporaryDirectoryMeansNoFileAndNoThrow) {
  SinkOnly sink;
  corelog::add_callback("maya_script", &qMaya::mayaScriptLogCallback, nullptr, corelog::Verbosity_NOTICE);
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the string that getenv returned.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/nonexistent/orvane-no-such-dir", 1);
  qMaya::LogFile file;
  MStatus s;
  EXPECT_NO_THROW(s = qMaya::openLogFile(file));
  // Restored ahead of the checks, because a failed ASSERT leaves the test at once and later tests
  // would inherit the bad directory. A variable that was unset is unset again, not left empty.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(s, MStatus::kFailure);
  const auto m = MayaStandin::messages();
  ASSERT_FALSE(m.empty());
  EXPECT_NE(m.back().text.find("No log file will be written"), std::string::npos) << m.back().text;
}

}  // namespace
