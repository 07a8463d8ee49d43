#pragma once
// The text side of `.oma` files: shortest round-trip numbers, quoted
// strings, and a lexer over the file that allocates only for strings.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace mstandin::file {

/// Appends the shortest text that reads back as exactly `v`.
inline void appendNumber(std::string& out, double v) {
  if (v != v) {  // every NaN reads back as this one
    out += "nan";
    return;
  }
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}
inline void appendNumber(std::string& out, std::int64_t v) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}
/// Appends `s` in double quotes with `"`, `\` and control characters escaped.
void appendQuoted(std::string& out, std::string_view s);

/// Reads a whole token as a number ("1", "-2.5e3", "nan", "inf"); false when
/// it is not one.
bool readNumber(std::string_view text, double& out);

struct Token {
  enum Kind { Word, Flag, Number, String, Open, Close, Semicolon, End, Bad } kind = End;
  std::string_view text;  // as written (a string's without quotes, still escaped)
  std::string value;      // a string's text, unescaped; a bad token's message
  int line = 1;
};

/// Tokens of MEL-subset text: `-` before a letter starts a flag, before a
/// digit or '.' a number; `//` and `/* */` comments are skipped.
class Lexer {
public:
  explicit Lexer(std::string_view text, std::size_t at = 0, int line = 1) : s_(text), i_(at), line_(line) {}
  /// The next token; End at the end of the text, Bad (with its message) for
  /// an unterminated string or comment.
  Token next();
  std::size_t offset() const { return i_; }
  int line() const { return line_; }

private:
  std::string_view s_;
  std::size_t i_;
  int line_;
};

}  // namespace mstandin::file
