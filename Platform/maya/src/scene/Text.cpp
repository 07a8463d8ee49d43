/*
 * Quotes and escapes strings for writing, and splits scene text back into tokens and numbers for
 * reading. The escapes appendQuoted writes are the ones Lexer::next undoes, so the two must change
 * together. The lexer walks one string_view from its offset, counting newlines as it goes, and a
 * token's text points into that same buffer, which has to outlive it.
 */
#include "scene/Text.h"

#include <cctype>
#include <cmath>

namespace mstandin::file {

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  out += '"';
}

bool readNumber(std::string_view t, double& out) {
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = b + t.size();
  if (*b == '+') ++b;  // from_chars refuses a leading '+'
  const auto r = std::from_chars(b, e, out);
  // Both tests are needed: "12abc" converts to 12 without an error but stops at the a, and only
  // the end pointer shows that.
  return r.ec == std::errc() && r.ptr == e;
}

namespace {
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool wordEnd(char c) { return space(c) || c == ';' || c == '"' || c == '(' || c == ')'; }
}  // namespace

Token Lexer::next() {
  Token t;
  const std::size_t n = s_.size();
  while (i_ < n) {
    const char c = s_[i_];
    if (c == '\n') {
      ++line_;
      ++i_;
    } else if (space(c)) {
      ++i_;
    } else if (c == '/' && i_ + 1 < n && s_[i_ + 1] == '/') {
      while (i_ < n && s_[i_] != '\n') ++i_;
    } else if (c == '/' && i_ + 1 < n && s_[i_ + 1] == '*') {
      const std::size_t end = s_.find("*/", i_ + 2);
      // Taken before the comment's newlines are counted, so an unterminated comment is reported at
      // the line where it opens.
      t.line = line_;
      if (end == std::string_view::npos) {
        i_ = n;
        t.kind = Token::Bad;
        t.value = "Unterminated comment";
        return t;
      }
      for (std::size_t k = i_; k < end; ++k) line_ += s_[k] == '\n';
      i_ = end + 2;
    } else {
      break;
    }
  }
  t.line = line_;
  if (i_ >= n) return t;
  const char c = s_[i_];
  const std::size_t start = i_;
  if (c == '"') {
    ++i_;
    while (i_ < n && s_[i_] != '"') {
      if (s_[i_] == '\\' && i_ + 1 < n) {
        const char e = s_[++i_];
        // Any other escaped character stands for itself, which covers the quote and the backslash.
        t.value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        if (e == '\n') ++line_;
      } else {
        if (s_[i_] == '\n') ++line_;
        t.value += s_[i_];
      }
      ++i_;
    }
    if (i_ >= n) {
      t.kind = Token::Bad;
      t.value = "Unterminated string";
      return t;
    }
    ++i_;
    t.kind = Token::String;
    // Drops both quotes: for "ab" starting at offset 10, i_ is now 14, so this takes 2 characters
    // from 11.
    t.text = s_.substr(start + 1, i_ - start - 2);
    return t;
  }
  if (c == ';' || c == '(' || c == ')') {
    ++i_;
    t.kind = c == ';' ? Token::Semicolon : c == '(' ? Token::Open : Token::Close;
    t.text = s_.substr(start, 1);
    return t;
  }
  while (i_ < n && !wordEnd(s_[i_])) ++i_;
  t.text = s_.substr(start, i_ - start);
  const char second = t.text.size() > 1 ? t.text[1] : '\0';
  // -inf falls through to Word, and readNumber still accepts its text.
  if (c == '-' && alpha(second) && t.text != "-inf")
    t.kind = Token::Flag;
  else if (digit(c) || (c == '.' && digit(second)) || (c == '-' && (digit(second) || second == '.')))
    t.kind = Token::Number;
  else
    t.kind = Token::Word;
  return t;
}

}  // namespace mstandin::file
