#pragma once
// Two ways of reporting a violated expectation, written inline at the check:
//   ORVANE_CHECK(condition, "format {}", args...)        throws std::runtime_error
//                                                        whose text is the message;
//   ORVANE_CHECK_FATAL(condition, "format {}", args...)  logs and ends the process.
// Also the integer comparison of size checks and narrowing that throws on loss.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace Orvane {

/// Thrown by narrow<T> when a value does not survive the conversion. Carries no
/// text of its own: handlers that log what() show "Unknown exception".
class narrowing_error : public std::exception {
public:
  const char* what() const noexcept override { return "Unknown exception"; }
};

/// Throws std::runtime_error(message); the condition is not part of the text.
[[noreturn]] void throwCheckFailure(const char* condition, const std::string& message);
/// Logs the message at error, "Failed condition :(<condition>)" at debug, then aborts.
[[noreturn]] void abortCheckFailure(const char* condition, const std::string& message);

/// Formats a check message as a log call formats it, with no verbosity gate.
std::string formatCheckMessage();
template <typename... Args>
std::string formatCheckMessage(fmt::format_string<Args...> format, Args&&... args) {
  fmt::basic_memory_buffer<char, 500> buffer;
  fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
  return std::string(buffer.data(), buffer.size());
}

namespace detail {
template <typename T>
constexpr bool isNegative(T value) {
  if constexpr (std::is_signed_v<T>) {
    return value < T{};
  } else {
    (void)value;
    return false;
  }
}
}  // namespace detail

/// True when a and b denote the same mathematical integer, whatever their
/// widths and signedness (a negative value never equals an unsigned one).
template <typename A, typename B>
constexpr bool areEqual(A a, B b) {
  static_assert(std::is_integral_v<A> && std::is_integral_v<B>, "areEqual compares integers");
  if (detail::isNegative(a) != detail::isNegative(b)) return false;
  using Common = std::common_type_t<A, B>;
  return static_cast<Common>(a) == static_cast<Common>(b);
}

/// `value` as T, or narrowing_error when the conversion loses it.
template <typename T, typename U>
T narrow(U value) {
  static_assert(std::is_integral_v<T> && std::is_integral_v<U>, "narrow converts integers");
  const T t = static_cast<T>(value);
  if (static_cast<U>(t) != value) throw narrowing_error();
  if constexpr (std::is_signed_v<T> != std::is_signed_v<U>) {
    if (detail::isNegative(t) != detail::isNegative(value)) throw narrowing_error();
  }
  return t;
}

}  // namespace Orvane

#define ORVANE_CHECK(condition, ...)                                                       \
  do {                                                                                     \
    if (!(condition))                                                                      \
      ::Orvane::throwCheckFailure(#condition, ::Orvane::formatCheckMessage(__VA_ARGS__)); \
  } while (0)

#define ORVANE_CHECK_FATAL(condition, ...)                                                 \
  do {                                                                                     \
    if (!(condition))                                                                      \
      ::Orvane::abortCheckFailure(#condition, ::Orvane::formatCheckMessage(__VA_ARGS__)); \
  } while (0)
