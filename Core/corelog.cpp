/*
 * Delivers formatted messages to registered sinks. log passes its text to log_to_everywhere, which
 * drops a non-fatal message that no sink's verbosity admits; otherwise it builds the preamble and
 * hands a Message to log_message, which calls the admitting sinks under the lock. The sink list
 * and its cached maximum verbosity live in one process-wide LoggerState, so code that changes a
 * sink must also refresh that maximum. Sinks have to be added before init for its start-up lines
 * to reach them.
 */
#include "Core/corelog.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace corelog {
namespace {

// The mutex is recursive because find_callback logs on a miss while its caller holds the lock.
// init writes arguments and current_dir without locking, so two threads must not run it at once.
struct LoggerState {
  std::recursive_mutex mutex;
  std::vector<Callback> callbacks;
  // Read without the mutex by the cutoff, hence atomic (relaxed is enough).
  std::atomic<int> max_callback_verbosity{Verbosity_OFF};
  std::atomic<int> stderr_verbosity{Verbosity_INFO};
  std::string arguments;
  char current_dir[1024] = {};
};

LoggerState& state() {
  static LoggerState s;
  return s;
}

// Called with the mutex held.
void recompute_max_verbosity(LoggerState& s) {
  // An empty list leaves -9, below the named message levels. Sinks at 0 and 2 give 2, so a message
  // of 4 is dropped before the clock is read.
  int highest = Verbosity_OFF;
  for (const Callback& c : s.callbacks) {
    if (c.verbosity > highest) highest = c.verbosity;
  }
  s.max_callback_verbosity.store(highest, std::memory_order_relaxed);
}

// Called with the mutex held; logs the error line itself when nothing matches.
Callback* find_callback(LoggerState& s, const char* id) {
  // The result points into the vector, so it is good only while the caller holds the lock and the
  // list stays unchanged. With duplicate ids the sink registered first is found.
  for (Callback& c : s.callbacks) {
    if (c.id == id) return &c;
  }
  log(Verbosity_ERROR, __FILE__, __LINE__, "Failed to locate callback with id '%s'", id);
  return nullptr;
}

}  // namespace

std::string vtextprintf(const char* format, va_list args) {
  va_list measure;
  // A va_list can be walked only once, so the measuring pass uses a copy and args stays fresh for
  // the writing pass.
  va_copy(measure, args);
  const int bytes_needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (bytes_needed < 0) {
    log_and_abort("CHECK FAILED:  bytes_needed >= 0  ", __FILE__, __LINE__, "Bad string format: '%s'",
                  format);
  }
  std::string text(static_cast<std::size_t>(bytes_needed), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string textprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vtextprintf(format, args);
  va_end(args);
  return text;
}

void log(int verbosity, const char* file, unsigned line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::strcmp(format, "%s") == 0) {
    // The front end's usual call: the text is already formatted, so hand it on
    // without printf measuring and copying it twice.
    const char* text = va_arg(args, const char*);
    va_end(args);
    log_to_everywhere(verbosity, file, line, "", text ? text : "(null)");
    return;
  }
  const std::string text = vtextprintf(format, args);
  va_end(args);
  log_to_everywhere(verbosity, file, line, "", text.c_str());
}

StreamLogger::~StreamLogger() {
  const std::string text = stream_.str();
  log(verbosity_, file_, line_, "%s", text.c_str());
}

std::string level_name(int verbosity) {
  switch (verbosity) {
    case Verbosity_ERROR: return "ERR";
    case Verbosity_WARNING: return "WARN";
    case Verbosity_NOTICE: return "NOTE";
    case Verbosity_INFO: return "INFO";
    case Verbosity_SHORT: return "SHOR";
    case Verbosity_PERF: return "PERF";
    case Verbosity_DETAIL: return "DETL";
    case Verbosity_DEBUG: return "DBUG";
    default: break;
  }
  // Verbosity_FATAL has no case of its own and lands here, as does anything lower. Levels without
  // a name, such as 3, become a number padded to four columns.
  if (verbosity < Verbosity_ERROR) return "FATL";
  char number[16];
  std::snprintf(number, sizeof number, "% 4d", verbosity);
  return number;
}

void print_preamble(char* buffer, std::size_t size, int verbosity) {
  if (size == 0) return;
  buffer[0] = '\0';
  // One reading of the wall clock gives both the date and the milliseconds.
  const auto now = std::chrono::system_clock::now();
  const auto ms_since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms_since_epoch / 1000);
  long long milliseconds = ms_since_epoch % 1000;
  if (milliseconds < 0) milliseconds += 1000;
  std::tm local{};
  localtime_r(&seconds, &local);

  std::size_t used = 0;
  // snprintf returns the length it wanted, not what fitted. With size 8 the 11-character date sets
  // used to 11, clamped to 7; the later calls then have one byte left and write just the
  // terminator.
  auto append = [&](int written) {
    if (written > 0) used += static_cast<std::size_t>(written);
    if (used >= size) used = size - 1;
  };
  append(std::snprintf(buffer + used, size - used, "%04d-%02d-%02d ", 1900 + local.tm_year,
                       1 + local.tm_mon, local.tm_mday));
  append(std::snprintf(buffer + used, size - used, "%02d:%02d:%02d.%03lld ", local.tm_hour,
                       local.tm_min, local.tm_sec, milliseconds));
  char level[5];
  std::snprintf(level, sizeof level, "%s", level_name(verbosity).c_str());
  append(std::snprintf(buffer + used, size - used, "%4s| ", level));
}

void log_to_everywhere(int verbosity, const char* file, unsigned line, const char* prefix,
                       const char* text) {
  // No sink would receive it: skip the clock and the lock. Fatal messages
  // still go through, since delivering them ends the process.
  if (verbosity != Verbosity_FATAL &&
      verbosity > state().max_callback_verbosity.load(std::memory_order_relaxed)) {
    return;
  }
  char preamble[128];
  print_preamble(preamble, sizeof preamble, verbosity);
  // The message borrows the stack buffer and the caller's text, which works because log_message
  // delivers before it returns.
  const Message message{verbosity, file, line, preamble, "", prefix, text};
  log_message(message);
}

void log_message(const Message& message) {
  LoggerState& s = state();
  // Held for the whole delivery, so messages from different threads reach the sinks one after
  // another. A sink that logs at a level it admits is called again from within its own call.
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // A sink may log from inside its own callback (the mutex is recursive), which
  // may not touch the list, so iterate by index.
  for (std::size_t i = 0; i < s.callbacks.size(); ++i) {
    const Callback& c = s.callbacks[i];
    if (c.verbosity >= message.verbosity) {
      c.callback(c.user_data, message);
      if (c.flush) c.flush(c.user_data);
    }
  }
  // std::abort runs no atexit handlers, so the flush registered by init would not happen. The test
  // is for equality: a verbosity of -5 does not end the process here.
  if (message.verbosity == Verbosity_FATAL) {
    flush();
    std::abort();
  }
}

void log_and_abort(const char* expression, const char* file, unsigned line, const char* format,
                   ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vtextprintf(format, args);
  va_end(args);
  log_to_everywhere(Verbosity_FATAL, file, line, expression, text.c_str());
  // log_message has already aborted for a fatal message; this call upholds [[noreturn]] locally.
  std::abort();
}

void add_callback(const char* id, message_handler_t callback, void* user_data, int verbosity,
                  close_handler_t close, flush_handler_t flush) {
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  s.callbacks.push_back(Callback{id, callback, user_data, verbosity, close, flush, 0});
  recompute_max_verbosity(s);
}

void remove_all_callbacks() {
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // Close functions run under the lock while the list is being walked, so they must not add or
  // remove sinks.
  for (const Callback& c : s.callbacks) {
    if (c.close) c.close(c.user_data);
  }
  s.callbacks.clear();
  s.max_callback_verbosity = Verbosity_OFF;
}

bool set_callback_verbosity(const char* id, int verbosity) {
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  Callback* c = find_callback(s, id);
  if (!c) return false;
  c->verbosity = verbosity;
  // Without this, raising the only sink from 0 to 5 would leave the old cutoff in place and debug
  // messages would still be dropped.
  recompute_max_verbosity(s);
  return true;
}

bool get_callback_verbosity(const char* id, int& verbosity) {
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  const Callback* c = find_callback(s, id);
  if (!c) return false;
  verbosity = c->verbosity;
  return true;
}

int current_verbosity_cutoff() {
  const LoggerState& s = state();
  // log_to_everywhere looks at the sinks alone, so the two can differ: with no sinks and the
  // default standard-error level this returns 0, yet an info message is dropped.
  const int err = s.stderr_verbosity.load(std::memory_order_relaxed);
  const int sinks = s.max_callback_verbosity.load(std::memory_order_relaxed);
  return err > sinks ? err : sinks;
}

void set_stderr_verbosity(int verbosity) {
  state().stderr_verbosity.store(verbosity, std::memory_order_relaxed);
}

std::string escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // init joins the arguments with plain blanks, so escaping a blank inside an argument keeps
      // the borders between arguments visible.
      case ' ': out += "\\ "; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // take the hex branch. Byte 0x01 becomes \x01, four characters plus the terminator in hex.
        if (static_cast<unsigned char>(c) < 32) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

void init(int& argc, char* argv[]) {
  if (!(argc > 0)) {
    const std::string check = textprintf("CHECK FAILED:  %s %s %s  (%d %s %d)  ", "argc", ">", "0",
                                         argc, ">", 0);
    log_and_abort(check.c_str(), __FILE__, __LINE__, "Expected proper argc/argv");
  }
  if (!(argv[argc] == nullptr)) {
    const std::string check =
        textprintf("CHECK FAILED:  %s %s %s  (%p %s %s)  ", "argv[argc]", "==", "nullptr",
                   static_cast<void*>(argv[argc]), "==", "nullptr");
    log_and_abort(check.c_str(), __FILE__, __LINE__, "Expected proper argc/argv");
  }

  LoggerState& s = state();
  if (!getcwd(s.current_dir, sizeof s.current_dir)) {
    // getcwd leaves the buffer undefined on failure; the empty string also tells the code below to
    // skip the directory line.
    s.current_dir[0] = '\0';
    char reason[256];
    // The GNU strerror_r may return a static text instead of filling `reason`.
    const char* text = strerror_r(errno, reason, sizeof reason);
    log(Verbosity_WARNING, __FILE__, __LINE__, "Failed to get current working directory: %s", text);
  }

  s.arguments.clear();
  for (int i = 0; i < argc; ++i) {
    if (i > 0) s.arguments += ' ';
    s.arguments += escape(argv[i]);
  }

  log(Verbosity_INFO, __FILE__, __LINE__, "arguments: %s", s.arguments.c_str());
  if (s.current_dir[0] != '\0') {
    log(Verbosity_INFO, __FILE__, __LINE__, "Current dir: %s", s.current_dir);
  }
  log(Verbosity_INFO, __FILE__, __LINE__, "stderr verbosity: %d", s.stderr_verbosity.load());
  log(Verbosity_INFO, __FILE__, __LINE__, "-----------------------------------");

  // Repeated calls register the handler once. state() was built before the registration, and exit
  // works in reverse order, so the flush runs before LoggerState is destroyed.
  static std::once_flag at_exit_registered;
  std::call_once(at_exit_registered, [] { std::atexit([] { flush(); }); });
}

void flush() {
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  std::fflush(stderr);
  for (std::size_t i = 0; i < s.callbacks.size(); ++i) {
    const Callback& c = s.callbacks[i];
    if (c.flush) c.flush(c.user_data);
  }
}

}  // namespace corelog
