#pragma once
// The logging front end: fmt-style "{}" log calls with a verbosity gate, the
// one-time core start-up, sink verbosity by name, and timing scopes.

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include <Eigen/Core>
#include <boost/optional.hpp>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "Core/corelog.h"

// Dense Eigen expressions format through their standard stream output.
template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<Eigen::DenseBase<T>, T>>>
    : fmt::ostream_formatter {};

namespace Orvane {

/// Formatting buffer: 500 characters inline, grows on the heap for longer
/// messages, which are never cut.
using LogBuffer = fmt::basic_memory_buffer<char, 500>;

/// True exactly when `verbosity` > 9 and no sink admits it. Everything at 9 or
/// below is always formatted; the sinks filter it afterwards.
bool isLogVerbosityOff(int verbosity);

/// Core start-up, run once when the plug-in loads, before any other engine
/// code: Eigen's cache sizes, the exact predicates' constants, the logger.
void initializeCore();
/// One-time logger set-up (standard error off, no sinks); later calls return at once.
void initializeLogging();

/// The verbosity of the sink with that id; empty (and an error line) when none has it.
boost::optional<int> getLogCallbackVerbosity(const std::string& id);
/// False (and an error line) when no sink has that id.
bool setLogCallbackVerbosity(const std::string& id, int verbosity);

namespace detail {
/// Delivers an already formatted text, never reading it as a printf format.
void logText(int verbosity, const char* file, unsigned line, const char* text);

template <typename... Args>
void logFormatted(int verbosity, const char* file, unsigned line,
                  fmt::format_string<Args...> format, Args&&... args) {
  LogBuffer buffer;
  fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
  buffer.push_back('\0');
  logText(verbosity, file, line, buffer.data());
}
}  // namespace detail

/// Out-of-line log call for one dense-matrix argument; `format` has one "{}".
void logMatrix(int verbosity, const char* file, unsigned line, const char* format,
               const Eigen::MatrixXd& matrix);

/// Atomically raises the process-wide timing-scope depth; returns the new depth.
int enterProfileScope();
/// Atomically lowers the process-wide timing-scope depth; returns the new depth.
int leaveProfileScope();
/// One timing line: "{:7.3f} seconds - " then two blanks per open scope, then the name.
void logProfileTime(int verbosity, const char* name, double seconds);
/// Nanoseconds of the monotonic clock.
std::int64_t monotonicNanoseconds();

/// Logs how long the enclosing block took, at verbosity 2 unless told otherwise.
class ProfileScope {
public:
  explicit ProfileScope(std::string name) : ProfileScope(corelog::Verbosity_PERF, std::move(name)) {}
  ProfileScope(int verbosity, std::string name)
      : start_(monotonicNanoseconds()), name_(std::move(name)), verbosity_(verbosity) {
    enterProfileScope();
  }
  ~ProfileScope() noexcept;
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

private:
  std::int64_t start_;
  std::string name_;
  int verbosity_;
};

}  // namespace Orvane

/// The engine's log call: ORVANE_LOG(verbosity, "format with {}", args...).
/// Arguments are not evaluated when the verbosity is off.
#define ORVANE_LOG(verbosity, ...)                                                   \
  do {                                                                               \
    const int orvaneLogVerbosity_ = (verbosity);                                     \
    if (!::Orvane::isLogVerbosityOff(orvaneLogVerbosity_))                           \
      ::Orvane::detail::logFormatted(orvaneLogVerbosity_, __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
