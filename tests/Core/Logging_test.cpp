/*
 * Checks profiling scopes, formatted logging, the verbosity gate and logger start-up by reading
 * back what reached a sink. Most tests create a LogCapture first, log something, then compare the
 * captured texts or messages in order. Scope depth and the set of sinks are shared by the whole
 * process, so a test has to leave the scopes it enters and remove the sinks it adds, or later
 * tests would see other indents and verbosities.
 */
#include "Core/Logging.h"

#include <regex>
#include <stdexcept>
#include <thread>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "fixtures/LogCapture.h"

using Orvane::test::LogCapture;

namespace {

// Seconds are padded to seven characters with three decimals, so 0.25 gets two leading spaces
// while 12345.6789 simply grows wider. Each open scope adds two spaces before the name.
TEST(Logging, TimingLineLayout) {
  LogCapture capture;
  const struct {
    double seconds;
    int openScopes;
    const char* line;
  } cases[] = {{0.25, 0, "  0.250 seconds - name"},
               {0.25, 1, "  0.250 seconds -   name"},
               {1.0005, 2, "  1.000 seconds -     name"},
               {12345.6789, 0, "12345.679 seconds - name"}};
  for (const auto& c : cases) {
    capture.clear();
    for (int i = 0; i < c.openScopes; ++i) Orvane::enterProfileScope();
    Orvane::logProfileTime(2, "name", c.seconds);
    for (int i = 0; i < c.openScopes; ++i) Orvane::leaveProfileScope();
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], c.line);
    EXPECT_EQ(capture.messages()[0].verbosity, 2);
  }
}

// The inner scope ends first and so logs first, indented by two because the outer one is still
// open. The outer line has no indent: a scope no longer counts itself when it logs. The percent
// sign in its name must come through as plain text.
TEST(Logging, NestedScopesIndentInnerLinesAndCloseOutermostLast) {
  LogCapture capture;
  {
    Orvane::ProfileScope outer("outer 100%s");
    { Orvane::ProfileScope inner(4, "inner"); }
  }
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(std::regex_match(messages[0].message, std::regex(R"( {2}\d\.\d{3} seconds -   inner)")))
      << messages[0].message;
  EXPECT_EQ(messages[0].verbosity, 4);
  EXPECT_TRUE(std::regex_match(messages[1].message, std::regex(R"( {2}\d\.\d{3} seconds - outer 100%s)")))
      << messages[1].message;
  EXPECT_EQ(messages[1].verbosity, 2);
}

// Entering returns the new depth, leaving returns the depth that remains. The join fixes the
// order, and the main thread then leaves the scope that the other thread entered.
TEST(Logging, ScopeDepthIsProcessWide) {
  EXPECT_EQ(Orvane::enterProfileScope(), 1);
  std::thread([] { EXPECT_EQ(Orvane::enterProfileScope(), 2); }).join();
  EXPECT_EQ(Orvane::leaveProfileScope(), 1);
  EXPECT_EQ(Orvane::leaveProfileScope(), 0);
}

TEST(Logging, FormattedMessagesReachSinksUnchanged) {
  LogCapture capture;
  const std::string longText(1234, 'y');
  ORVANE_LOG(0, "ratio 50%d in C:\\%s\\{}", "dir");
  ORVANE_LOG(-2, "{}|{}", longText, 7);
  // The empty string is right-aligned in a width taken from the next argument, 4, which puts four
  // spaces before the x.
  ORVANE_LOG(0, "{:>{}}{}", "", 4, "x");
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"ratio 50%d in C:\\%s\\dir",
                                                       longText + "|7", "    x"}));
}

TEST(Logging, FormatErrorsThrowAtTheCallSite) {
  LogCapture capture;
  EXPECT_THROW(ORVANE_LOG(0, "{:d}", "text"), fmt::format_error);
  EXPECT_TRUE(capture.texts().empty());
}

TEST(Logging, EigenMatricesFormatThroughTheirStreamOutput) {
  LogCapture capture;
  Eigen::Matrix2d m;
  m << 1, 2, 3, 4;
  Orvane::logMatrix(0, __FILE__, __LINE__, "M =\n{}", m);
  ORVANE_LOG(0, "v = {}", Eigen::Vector3d(1, 2, 3).transpose());
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"M =\n1 2\n3 4", "v = 1 2 3"}));
}

TEST(Logging, VerbosityGate) {
  {
    LogCapture capture(-1);
    EXPECT_FALSE(Orvane::isLogVerbosityOff(9));
    EXPECT_TRUE(Orvane::isLogVerbosityOff(10));
    int evaluated = 0;
    ORVANE_LOG(10, "{}", ++evaluated);
    // Verbosity 5 is computed although the sink takes only -1 and below, so the counter reaches 1
    // while no text is captured.
    ORVANE_LOG(5, "{}", ++evaluated);
    EXPECT_EQ(evaluated, 1) << "arguments above 9 are not computed when no sink wants them";
    ASSERT_TRUE(corelog::set_callback_verbosity("capture", 10));
    EXPECT_FALSE(Orvane::isLogVerbosityOff(10));
    EXPECT_TRUE(Orvane::isLogVerbosityOff(11));
    ORVANE_LOG(10, "ten");
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"ten"}));
  }
  // No sink at all.
  EXPECT_FALSE(Orvane::isLogVerbosityOff(9));
  EXPECT_TRUE(Orvane::isLogVerbosityOff(10));
}

TEST(Logging, InitializeCoreSetsUpTheLoggerOnce) {
  Orvane::initializeCore();
  EXPECT_EQ(corelog::current_verbosity_cutoff(), -9);
  EXPECT_EQ(predicates::splitter, 134217729.0);

  corelog::add_callback("maya_script", [](void*, const corelog::Message&) {}, nullptr, -1);
  EXPECT_EQ(Orvane::getLogCallbackVerbosity("maya_script"), boost::optional<int>(-1));
  Orvane::initializeCore();
  EXPECT_EQ(Orvane::getLogCallbackVerbosity("maya_script"), boost::optional<int>(-1))
      << "a second start-up must keep the sinks";
  EXPECT_TRUE(Orvane::setLogCallbackVerbosity("maya_script", 4));
  EXPECT_EQ(Orvane::getLogCallbackVerbosity("maya_script"), boost::optional<int>(4));
  // The sink was registered by hand, and the next test needs this id to be unknown.
  corelog::remove_all_callbacks();
}

TEST(Logging, UnknownSinkIdGivesEmptyResultAndOneErrorLine) {
  LogCapture capture(-1);
  EXPECT_EQ(Orvane::getLogCallbackVerbosity("maya_script"), boost::none);
  EXPECT_FALSE(Orvane::setLogCallbackVerbosity("maya_script", 3));
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{"Failed to locate callback with id 'maya_script'",
                                      "Failed to locate callback with id 'maya_script'"}));
}

}  // namespace
