#pragma once
// The process-wide logger: numeric verbosities, a one-line preamble per message
// and a list of sinks (callbacks). The logger itself writes nowhere; the sinks
// are its only outputs.
//
// Verbosity scale (lower is more severe): off -9, fatal -4, error -3,
// warning -2, notice -1, info 0, short 1, performance 2, detail 4, debug 5,
// up to 9. A message reaches a sink when its verbosity is at most the sink's.
// Delivering a message of verbosity exactly -4 ends the process.

#include <cstdarg>
#include <cstddef>
#include <sstream>
#include <string>

#include <Eigen/Core>

namespace corelog {

enum : int {
  Verbosity_OFF = -9,
  Verbosity_FATAL = -4,
  Verbosity_ERROR = -3,
  Verbosity_WARNING = -2,
  Verbosity_NOTICE = -1,
  Verbosity_INFO = 0,
  Verbosity_SHORT = 1,
  Verbosity_PERF = 2,
  Verbosity_DETAIL = 4,
  Verbosity_DEBUG = 5,
  Verbosity_MAX = 9,
};

/// The record handed to every sink. All pointers are borrowed and valid only
/// during the sink call.
struct Message {
  int verbosity;
  const char* file;         ///< source file of the call, as the caller passed it
  unsigned line;            ///< source line of the call
  const char* preamble;     ///< date, time, level column, ending in "| "
  const char* indentation;  ///< always empty
  const char* prefix;       ///< empty, or the failed-check text of a fatal logger check
  const char* message;      ///< the formatted text, no trailing newline
};

using message_handler_t = void (*)(void* user_data, const Message& message);
using close_handler_t = void (*)(void* user_data);
using flush_handler_t = void (*)(void* user_data);

/// One registered sink.
struct Callback {
  std::string id;
  message_handler_t callback;
  void* user_data;
  int verbosity;  ///< the highest verbosity this sink receives
  close_handler_t close;
  flush_handler_t flush;
  unsigned indentation;
};

/// printf-style message. The text is formatted in the calling thread, then
/// delivered to every admitting sink under the logger's lock.
void log(int verbosity, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/// Appends a sink. `close` and `flush` may be null.
void add_callback(const char* id, message_handler_t callback, void* user_data, int verbosity,
                  close_handler_t close = nullptr, flush_handler_t flush = nullptr);
/// Calls each sink's close function in registration order and empties the list.
void remove_all_callbacks();
/// False (and an error line naming the id) when no sink has that id.
bool set_callback_verbosity(const char* id, int verbosity);
/// False (and `verbosity` untouched, and an error line) when no sink has that id.
bool get_callback_verbosity(const char* id, int& verbosity);
/// The larger of the standard-error verbosity and the highest sink verbosity.
int current_verbosity_cutoff();
/// Sets the standard-error verbosity; it only takes part in the cutoff.
void set_stderr_verbosity(int verbosity);
/// Start-up: records the arguments and the current directory and logs them.
void init(int& argc, char* argv[]);
/// Flushes standard error and calls every sink's flush function.
void flush();

/// Stream-style message: collects text with operator<< and logs it as "%s"
/// when destroyed, so the text is never read as a format.
class StreamLogger {
public:
  StreamLogger(int verbosity, const char* file, unsigned line)
      : verbosity_(verbosity), file_(file), line_(line) {}
  ~StreamLogger();
  StreamLogger(const StreamLogger&) = delete;
  StreamLogger& operator=(const StreamLogger&) = delete;

  template <typename T>
  StreamLogger& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }
  /// A 3-vector writes as "[x y z]" in the stream's default number format.
  StreamLogger& operator<<(const Eigen::Vector3d& v) {
    stream_ << '[' << v[0] << ' ' << v[1] << ' ' << v[2] << ']';
    return *this;
  }

private:
  int verbosity_;
  const char* file_;
  unsigned line_;
  std::ostringstream stream_;
};

// Internals, exposed for the front end and for tests.

/// printf formatting into a heap string; a format the C library rejects is a
/// fatal logger check.
std::string vtextprintf(const char* format, va_list args);
std::string textprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_to_everywhere(int verbosity, const char* file, unsigned line, const char* prefix,
                       const char* text);
/// Writes "YYYY-MM-DD hh:mm:ss.mmm LEVL| " into `buffer`.
void print_preamble(char* buffer, std::size_t size, int verbosity);
void log_message(const Message& message);
[[noreturn]] void log_and_abort(const char* expression, const char* file, unsigned line,
                                const char* format, ...) __attribute__((format(printf, 4, 5)));
/// Backslash escapes for control characters, quotes, backslash and blank.
std::string escape(const char* text);
/// The four-column level text of a verbosity ("ERR", "WARN", "   3", ...).
std::string level_name(int verbosity);

}  // namespace corelog
