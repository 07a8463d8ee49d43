/*
 * Exercises the logging library through the callbacks (sinks) it calls, mostly by logging a few
 * messages and comparing what a LogCapture or a hand-written sink recorded. A lower verbosity
 * number is more severe, and a sink receives a message when the message's number is at or below
 * its own. The callback list and the stderr verbosity are shared by the whole process, so the
 * tests first install a LogCapture or empty the list before registering sinks. A message at -4
 * ends the process, so those cases run as death tests in a child process.
 */
#include "Core/corelog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"

using Orvane::test::LogCapture;

namespace {

// Verbosities without a name print their number, right-aligned to four columns, so 10 becomes two
// spaces and "10". The listed values from -4 down share the name FATL.
TEST(corelog, PreambleHasDateTimeAndFourColumnLevel) {
  const struct {
    int verbosity;
    const char* level;
  } cases[] = {{-9, "FATL"}, {-5, "FATL"}, {-4, "FATL"}, {-3, " ERR"}, {-2, "WARN"},
               {-1, "NOTE"}, {0, "INFO"},  {1, "SHOR"},  {2, "PERF"},  {3, "   3"},
               {4, "DETL"},  {5, "DBUG"},  {6, "   6"},  {8, "   8"},  {9, "   9"},
               {10, "  10"}};
  // The date parts take groups 1 to 3 and the time has none, which makes the level group 4. The
  // closing anchor rejects anything after the bar and its one space.
  const std::regex layout(R"(^(\d{4})-(\d{2})-(\d{2}) \d{2}:\d{2}:\d{2}\.\d{3} (.{4})\| $)");
  for (const auto& c : cases) {
    char buffer[128];
    corelog::print_preamble(buffer, sizeof buffer, c.verbosity);
    std::cmatch match;
    ASSERT_TRUE(std::regex_match(buffer, match, layout)) << "'" << buffer << "'";
    EXPECT_EQ(match[4].str(), c.level) << "verbosity " << c.verbosity;
  }
}

TEST(corelog, PreambleDateIsTheLocalDate) {
  char buffer[128];
  // The clock is read on both sides of the call, because midnight may pass in between; either date
  // is then accepted.
  const std::time_t before = std::time(nullptr);
  corelog::print_preamble(buffer, sizeof buffer, 0);
  const std::time_t after = std::time(nullptr);
  auto date = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    // Three 32-bit ints take at most 11 characters each, so with two dashes and the terminator 36
    // bytes are enough.
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + local.tm_year, 1 + local.tm_mon,
                  local.tm_mday);
    return std::string(text);
  };
  // The date fills the first 10 characters of the preamble: four digits, dash, two digits, dash,
  // two digits.
  const std::string printed(buffer, 10);
  EXPECT_TRUE(printed == date(before) || printed == date(after)) << printed;
}

TEST(corelog, MessageRecordCarriesCallSite) {
  LogCapture capture(0);
  corelog::log(-3, "some/file.cpp", 42, "value %d and %s", 7, "text");
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].verbosity, -3);
  EXPECT_EQ(messages[0].file, "some/file.cpp");
  EXPECT_EQ(messages[0].line, 42u);
  EXPECT_EQ(messages[0].message, "value 7 and text");
  EXPECT_EQ(messages[0].prefix, "");
  EXPECT_EQ(messages[0].indentation, "");
  // The last six characters are the four-column level followed by the bar and a space.
  EXPECT_EQ(messages[0].preamble.substr(messages[0].preamble.size() - 6), " ERR| ");
}

TEST(corelog, SinksReceiveMessagesAtOrBelowTheirVerbosity) {
  LogCapture capture(-1);
  for (int v : {-3, -2, -1, 0, 1, 2}) corelog::log(v, __FILE__, __LINE__, "v%d", v);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"v-3", "v-2", "v-1"}));

  capture.clear();
  // Raising the sink's limit moves the global cutoff with it, so 1 and 2, dropped in the first
  // round, now arrive while 3 is still dropped.
  ASSERT_TRUE(corelog::set_callback_verbosity("capture", 2));
  EXPECT_EQ(corelog::current_verbosity_cutoff(), 2);
  for (int v : {-3, 0, 1, 2, 3}) corelog::log(v, __FILE__, __LINE__, "v%d", v);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"v-3", "v0", "v1", "v2"}));
}

TEST(corelog, EachSinkIsFlushedRightAfterEachMessageItReceives) {
  LogCapture errors(-3, "errors");
  // A second sink, added after the first one's constructor cleared the list.
  std::vector<std::string> debugTexts;
  int debugFlushes = 0;
  // The callbacks capture nothing, so their state travels through the user pointer given at
  // registration.
  struct Sink {
    std::vector<std::string>* texts;
    int* flushes;
  } sink{&debugTexts, &debugFlushes};
  corelog::add_callback(
      "debug",
      [](void* user, const corelog::Message& m) {
        auto* s = static_cast<Sink*>(user);
        // The flush of the previous message has run before the next message.
        EXPECT_EQ(static_cast<int>(s->texts->size()), *s->flushes);
        s->texts->push_back(m.message);
      },
      &sink, 5, nullptr, [](void* user) { ++*static_cast<Sink*>(user)->flushes; });
  // The cutoff follows the most verbose sink: of -3 and 5 it is 5.
  EXPECT_EQ(corelog::current_verbosity_cutoff(), 5);

  // Verbosity 5 is above the limit of "errors", so only "debug" gets this message. The next one,
  // at -3, reaches both, which gives one flush against two.
  corelog::log(5, __FILE__, __LINE__, "debug");
  corelog::log(-3, __FILE__, __LINE__, "error");
  EXPECT_EQ(errors.texts(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(errors.flushes(), 1);
  EXPECT_EQ(debugTexts, (std::vector<std::string>{"debug", "error"}));
  EXPECT_EQ(debugFlushes, 2);
}

TEST(corelog, FatalLevelNameBelowMinusFourDoesNotAbort) {
  LogCapture capture;
  corelog::log(-5, __FILE__, __LINE__, "still alive");
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_NE(capture.messages()[0].preamble.find("FATL| "), std::string::npos);
}

// EXPECT_DEATH matches its pattern against the child's stderr, so this sink is what makes the log
// text visible to the death tests.
void stderrSink(void*, const corelog::Message& m) {
  std::fprintf(stderr, "%s%s%s\n", m.preamble, m.prefix, m.message);
}

TEST(corelogDeathTest, FatalMessageEndsTheProcess) {
  // The "threadsafe" style starts the test binary again for the child, so the callback changes
  // inside the statement do not touch the parent's list.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        corelog::remove_all_callbacks();
        corelog::add_callback("stderr", stderrSink, nullptr, 9);
        corelog::log(-4, __FILE__, __LINE__, "the end");
      },
      "FATL\\| the end");
}

TEST(corelogDeathTest, FatalMessageEndsTheProcessWithNoSinkToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty pattern matches any output, so what counts here is that the process dies even though
  // no callback is registered.
  EXPECT_DEATH(
      {
        corelog::remove_all_callbacks();
        corelog::log(-4, __FILE__, __LINE__, "unseen");
      },
      "");
}

TEST(corelogDeathTest, BadArgumentsToInitAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failed check is itself logged as a fatal message, so its text passes through the stderr
  // sink before the process ends. The text shows the condition and then the two compared values.
  EXPECT_DEATH(
      {
        corelog::remove_all_callbacks();
        corelog::add_callback("stderr", stderrSink, nullptr, 9);
        int argc = 0;
        char* argv[] = {nullptr};
        corelog::init(argc, argv);
      },
      "CHECK FAILED:  argc > 0  \\(0 > 0\\)  Expected proper argc/argv");
}

TEST(corelog, StreamLoggerTextIsNeverReadAsAFormat) {
  LogCapture capture;
  { corelog::StreamLogger(0, __FILE__, __LINE__) << "100%d of " << std::string("%s") << ' ' << 3.5; }
  { corelog::StreamLogger(0, __FILE__, __LINE__) << "p " << Eigen::Vector3d(1, -2.5, 1.0 / 3.0); }
  // The percent signs come through unchanged; read as a printf format, they would ask for
  // arguments that do not exist. One third shows six digits, the default precision of a stream.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"100%d of %s 3.5", "p [1 -2.5 0.333333]"}));
}

TEST(corelog, UnknownCallbackIdLogsOneErrorAndChangesNothing) {
  LogCapture capture(-1);
  // An arbitrary start value shows that a failed lookup leaves the output argument alone.
  int verbosity = 123;
  EXPECT_FALSE(corelog::set_callback_verbosity("nope", 5));
  EXPECT_FALSE(corelog::get_callback_verbosity("nope", verbosity));
  EXPECT_EQ(verbosity, 123);
  EXPECT_EQ(corelog::current_verbosity_cutoff(), -1);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Failed to locate callback with id 'nope'",
                                                       "Failed to locate callback with id 'nope'"}));
  EXPECT_TRUE(corelog::get_callback_verbosity("capture", verbosity));
  EXPECT_EQ(verbosity, -1);
}

TEST(corelog, RemoveAllCallbacksClosesInRegistrationOrder) {
  std::vector<int> closed;
  // Each user pointer leads to a pair of the shared result list and the sink's own number, so the
  // list records the order of the close calls.
  auto close = [](void* user) {
    auto* pair = static_cast<std::pair<std::vector<int>*, int>*>(user);
    pair->first->push_back(pair->second);
  };
  std::pair<std::vector<int>*, int> first{&closed, 1}, second{&closed, 2}, third{&closed, 3};
  auto ignore = [](void*, const corelog::Message&) {};
  corelog::remove_all_callbacks();
  // With stderr at -9 the sinks alone decide the cutoff: the largest of 4, 7 and -2 while they are
  // registered, and -9 once they are gone.
  corelog::set_stderr_verbosity(-9);
  corelog::add_callback("a", ignore, &first, 4, close);
  corelog::add_callback("b", ignore, &second, 7, nullptr);
  corelog::add_callback("c", ignore, &third, -2, close);
  EXPECT_EQ(corelog::current_verbosity_cutoff(), 7);
  corelog::remove_all_callbacks();
  // The second sink has no close handler, so it is skipped and 2 is missing.
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
  EXPECT_EQ(corelog::current_verbosity_cutoff(), -9);
}

TEST(corelog, EscapeTable) {
  // Spaces, quotes and backslashes get a backslash, common control characters their letter form,
  // and other control characters two uppercase hex digits. Bytes of 0x80 and above pass unchanged,
  // which keeps UTF-8 text readable.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"plain", "plain"},
               {"a b", "a\\ b"},
               {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
               {"'\\\"", "\\'\\\\\\\""},
               {"\x01\x1f", "\\x01\\x1F"},
               {"caf\xc3\xa9", "caf\xc3\xa9"}};
  for (const auto& c : cases) EXPECT_EQ(corelog::escape(c.in), c.out) << c.in;
}

TEST(corelog, InitLogsItsStartUpLines) {
  LogCapture capture(0);
  char name[] = "orvane", flag[] = "-x y";
  // As in main, a null pointer follows the last argument, so argc is 2 for an array of three.
  char* argv[] = {name, flag, nullptr};
  int argc = 2;
  corelog::set_stderr_verbosity(-9);
  corelog::init(argc, argv);
  const auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "arguments: orvane -x\\ y");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // path itself depends on where the test runs.
  EXPECT_EQ(texts[1].rfind("Current dir: /", 0), 0u) << texts[1];
  EXPECT_EQ(texts[2], "stderr verbosity: -9");
  EXPECT_EQ(texts[3], "-----------------------------------");
}

TEST(corelog, ConcurrentMessagesAreDeliveredOneAtATime) {
  struct Sink {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> count{0};
  } sink;
  corelog::remove_all_callbacks();
  corelog::add_callback(
      "serial",
      [](void* user, const corelog::Message& m) {
        auto* s = static_cast<Sink*>(user);
        // fetch_add returns the earlier value, so anything but 0 means another thread is still
        // inside the callback.
        if (s->inside.fetch_add(1) != 0) s->overlapped = true;
        if (std::string(m.message).size() != 2000) s->overlapped = true;
        // Giving up the processor here widens the window in which a second thread could enter.
        std::this_thread::yield();
        s->count.fetch_add(1);
        s->inside.fetch_sub(1);
      },
      &sink, 0);
  const std::string long_text(2000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) corelog::log(0, __FILE__, __LINE__, "%s", long_text.c_str());
    });
  }
  for (auto& t : threads) t.join();
  corelog::remove_all_callbacks();
  // 8 threads with 200 messages each give 1600, so none is lost or delivered twice.
  EXPECT_EQ(sink.count.load(), 1600);
  EXPECT_FALSE(sink.overlapped.load());
}

TEST(corelog, SinkMayLogFromInsideItsCallback) {
  struct Sink {
    int depth = 0;
    std::vector<std::string> texts;
  } sink;
  corelog::remove_all_callbacks();
  corelog::add_callback(
      "reentrant",
      [](void* user, const corelog::Message& m) {
        auto* s = static_cast<Sink*>(user);
        s->texts.push_back(m.message);
        // The depth is never lowered, so only the first call logs again and the recursion stops
        // after one level. A non-recursive lock held during delivery would hang here.
        if (s->depth++ == 0) corelog::log(0, __FILE__, __LINE__, "nested");
      },
      &sink, 0);
  corelog::log(0, __FILE__, __LINE__, "outer");
  corelog::remove_all_callbacks();
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"outer", "nested"}));
}

}  // namespace
