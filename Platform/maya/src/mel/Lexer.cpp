/*
 * Turns MEL source into a flat list of tokens in one left-to-right pass, choosing a branch by the
 * character at the current index and moving past what it took. Branch order decides ambiguous
 * characters: comments go before punctuation, flags and signed numbers before a plain minus, and
 * words before operators. A shared flag remembers whether whitespace or a comment came just
 * before, which each pushed token records and then clears. The line counter runs alongside, so
 * tokens carry the line they start on.
 */
#include <cctype>

#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
// The cast matters because the cctype functions are undefined for negative values, which a plain
// char can hold for bytes above 127.
bool wordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '|' || c == '*' || c == ':'; }
// Dots and brackets continue a word but cannot start one, so "node.attr[0]" stays a single token.
bool wordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '|' || c == '*' || c == '?' || c == ':' ||
         c == '.' || c == '[' || c == ']';
}
bool numberStart(const std::string& s, std::size_t i) {
  return std::isdigit(static_cast<unsigned char>(s[i])) ||
         (s[i] == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])));
}
}  // namespace

// On an unterminated comment or string, the tokens read so far are kept and the Error token comes
// last, with no End after it.
std::vector<Token> lex(const std::string& s) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  bool space = true;
  // Reads the space flag before clearing it, so the token after this one counts as adjacent unless
  // a gap sets the flag again.
  auto push = [&](Token::Kind k, std::string text, int at) {
    Token t;
    t.kind = k;
    t.text = std::move(text);
    t.line = at;
    t.spaceBefore = space;
    out.push_back(std::move(t));
    space = false;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
      space = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      space = true;
      continue;
    }
    // compare clamps its length to what remains, so looking two characters ahead is in bounds even
    // at the last one.
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
      space = true;
      continue;
    }
    if (s.compare(i, 2, "/*") == 0) {
      const int at = line;
      std::size_t end = s.find("*/", i + 2);
      if (end == std::string::npos) {
        push(Token::Error, "Unterminated comment", at);
        return out;
      }
      for (std::size_t k = i; k < end; ++k)
        if (s[k] == '\n') ++line;
      i = end + 2;
      space = true;
      continue;
    }
    if (c == '"') {
      const int at = line;
      std::string text;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char ch = s[i++];
        if (ch == '"') {
          closed = true;
          break;
        }
        if (ch == '\n') ++line;
        if (ch == '\\' && i < s.size()) {
          const char e = s[i++];
          switch (e) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            default: text += e; break;
          }
          continue;
        }
        text += ch;
      }
      if (!closed) {
        push(Token::Error, "Unterminated string", at);
        return out;
      }
      push(Token::String, text, at);
      continue;
    }
    // "-" before a letter is a flag; before a digit (after a space or a
    // separator) a negative number.
    if (c == '-' && i + 1 < s.size() && std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
      std::size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      push(Token::Flag, s.substr(i, j - i), line);
      i = j;
      continue;
    }
    // "$a -2" gives a variable and the Int -2, while "$a-2" gives a variable, a minus and the Int
    // 2.
    if (numberStart(s, i) || (c == '-' && i + 1 < s.size() && numberStart(s, i + 1) &&
                              (space || out.empty() || out.back().kind == Token::Punct))) {
      std::size_t j = i + (c == '-' ? 1 : 0);
      bool isFloat = false;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && s[j] == '.') {
        isFloat = true;
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        // An exponent is taken only if a digit follows: "2e-3" is one Float, but "2em" gives the
        // Int 2 and then the word "em".
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          isFloat = true;
          j = k;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      push(isFloat ? Token::Float : Token::Int, s.substr(i, j - i), line);
      i = j;
      continue;
    }
    if (c == '$') {
      // Brackets end the name, unlike in a word, so "$a[0]" becomes four tokens.
      std::size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      push(Token::Variable, s.substr(i, j - i), line);
      i = j;
      continue;
    }
    if (c == '.' && i + 1 < s.size() && s[i + 1] == '.') {  // "setParent .."
      push(Token::Word, "..", line);
      i += 2;
      continue;
    }
    // '|' and '*' start a path or a pattern ("|a|b", "*Shape"), except as
    // the operators "||", "*" and "*=".
    const bool op = (c == '|' && i + 1 < s.size() && s[i + 1] == '|') ||
                    (c == '*' && !(i + 1 < s.size() && (std::isalpha(static_cast<unsigned char>(s[i + 1])) ||
                                                        s[i + 1] == '_' || s[i + 1] == '*' || s[i + 1] == ':')));
    if (wordStart(c) && !op) {
      std::size_t j = i;
      while (j < s.size() && wordChar(s[j])) ++j;
      push(Token::Word, s.substr(i, j - i), line);
      i = j;
      continue;
    }
    static const char* twoChar[] = {"==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=", "/="};
    std::string p(1, c);
    // A two-character match replaces the single character; anything unrecognised still becomes a
    // one-character Punct, so the loop always advances.
    for (const char* t : twoChar)
      if (s.compare(i, 2, t) == 0) p = t;
    push(Token::Punct, p, line);
    i += p.size();
  }
  Token end;
  end.kind = Token::End;
  end.line = line;
  out.push_back(end);
  return out;
}

}  // namespace mstandin::mel
