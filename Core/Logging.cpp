/*
 * Hands fmt-formatted messages to corelog, sets the logger up once and times code scopes. A
 * message passes the verbosity gate, is formatted into a LogBuffer, gets a terminating null and
 * reaches corelog through detail::logText as plain text. Timing scopes share one atomic depth
 * counter, which sets the indentation of their lines.
 */
#include "Core/Logging.h"

#include <chrono>
#include <mutex>

#include "Core/ExactPredicates.h"

namespace Orvane {
namespace {
// Shared by all threads, so scopes open on one thread also indent the timing lines of another.
std::atomic<int> profileDepth{0};
std::once_flag loggingInitialized;
}  // namespace

bool isLogVerbosityOff(int verbosity) {
  return verbosity > corelog::Verbosity_MAX && verbosity > corelog::current_verbosity_cutoff();
}

void initializeLogging() {
  std::call_once(loggingInitialized, [] {
    corelog::set_stderr_verbosity(corelog::Verbosity_OFF);
    // A writable array, because argv takes non-const char pointers.
    char name[] = "orvane";
    char* argv[] = {name, nullptr};
    int argc = 1;
    corelog::init(argc, argv);
    corelog::remove_all_callbacks();
  });
}

void initializeCore() {
  Eigen::initParallel();
  initExactPredicates();
  initializeLogging();
}

boost::optional<int> getLogCallbackVerbosity(const std::string& id) {
  int verbosity = 0;
  if (corelog::get_callback_verbosity(id.c_str(), verbosity)) return verbosity;
  return boost::none;
}

bool setLogCallbackVerbosity(const std::string& id, int verbosity) {
  return corelog::set_callback_verbosity(id.c_str(), verbosity);
}

namespace detail {
void logText(int verbosity, const char* file, unsigned line, const char* text) {
  corelog::log(verbosity, file, line, "%s", text);
}
}  // namespace detail

void logMatrix(int verbosity, const char* file, unsigned line, const char* format,
               const Eigen::MatrixXd& matrix) {
  if (isLogVerbosityOff(verbosity)) return;
  LogBuffer buffer;
  // The format is known only at run time, so fmt::runtime skips the compile-time check and a
  // malformed format throws here.
  fmt::format_to(std::back_inserter(buffer), fmt::runtime(format), fmt::streamed(matrix));
  buffer.push_back('\0');
  detail::logText(verbosity, file, line, buffer.data());
}

int enterProfileScope() { return profileDepth.fetch_add(1) + 1; }

int leaveProfileScope() { return profileDepth.fetch_sub(1) - 1; }

void logProfileTime(int verbosity, const char* name, double seconds) {
  const int depth = profileDepth.load();
  if (isLogVerbosityOff(verbosity)) return;
  // The empty string is padded to 2 * depth characters: depth 2 puts four blanks before the name.
  ORVANE_LOG(verbosity, "{:7.3f} seconds - {:>{}}{}", seconds, "", 2 * depth, name);
}

std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProfileScope::~ProfileScope() noexcept {
  // Leaving before logging makes the depth count only scopes still open: an outermost scope prints
  // unindented, one nested directly inside it with two blanks.
  leaveProfileScope();
  const double seconds = static_cast<double>(monotonicNanoseconds() - start_) * 1e-9;
  try {
    logProfileTime(verbosity_, name_.c_str(), seconds);
  } catch (...) {
    // A timing line is never worth ending the process for.
  }
}

}  // namespace Orvane
