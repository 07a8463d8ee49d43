#include <cstdlib>

#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
// Constructs of the language that this subset refuses by name.
const char* kUnsupported[] = {"vector", "switch", "python", "scriptJob", "int", "float", "string", "proc", "global",
                              "if", "for", "while", "do", "return", "break", "continue", "matrix", "catch",
                              "catchQuiet", "eval"};

class Parser {
public:
  explicit Parser(const std::vector<Token>& t) : t_(t) {}

  ParseResult parse() {
    ParseResult r;
    r.script = std::make_unique<Node>();
    r.script->kind = Node::Script;
    while (peek().kind != Token::End) {
      if (peek().kind == Token::Error) {
        fail(r, peek().line, peek().text);
        return r;
      }
      if (peek().kind == Token::Punct && peek().text == ";") {
        ++pos_;
        continue;
      }
      std::unique_ptr<Node> stmt;
      std::string error;
      int line = peek().line;
      if (!statement(stmt, error, line)) {
        fail(r, line, error);
        return r;
      }
      r.script->children.push_back(std::move(stmt));
    }
    return r;
  }

private:
  const std::vector<Token>& t_;
  std::size_t pos_ = 0;

  const Token& peek() const { return t_[pos_]; }

  static void fail(ParseResult& r, int line, const std::string& message) {
    r.script.reset();
    r.errorLine = line;
    r.error = "line " + std::to_string(line) + ": " + message;
  }

  bool statement(std::unique_ptr<Node>& out, std::string& error, int& line) {
    const Token& first = peek();
    line = first.line;
    if (first.kind != Token::Word) {
      error = first.kind == Token::Variable ? "Variables are not supported here: " + first.text
                                            : "Syntax error at '" + first.text + "'";
      return false;
    }
    for (const char* u : kUnsupported)
      if (first.text == u) {
        error = "'" + first.text + "' is not supported";
        return false;
      }
    auto node = std::make_unique<Node>();
    node->kind = Node::Command;
    node->line = first.line;
    node->name = first.text;
    ++pos_;
    while (true) {
      const Token& t = peek();
      if (t.kind == Token::End) break;
      if (t.kind == Token::Punct && t.text == ";") {
        ++pos_;
        break;
      }
      if (t.kind == Token::Error) {
        line = t.line;
        error = t.text;
        return false;
      }
      Arg a;
      switch (t.kind) {
        case Token::Word:
        case Token::String:
        case Token::Flag: a.kind = Arg::String; a.s = t.text; break;
        case Token::Int:
          a.kind = Arg::Int;
          a.i = std::strtoll(t.text.c_str(), nullptr, 10);
          break;
        case Token::Float:
          a.kind = Arg::Double;
          a.d = std::strtod(t.text.c_str(), nullptr);
          break;
        default:
          line = t.line;
          error = t.kind == Token::Variable ? "Variables are not supported here: " + t.text
                                            : "Syntax error at '" + t.text + "'";
          return false;
      }
      // A flag word keeps its quotes' meaning: a quoted "-x" is a string.
      if (t.kind == Token::String && a.isFlagWord()) a.s = a.s;
      node->args.push_back(a);
      ++pos_;
    }
    out = std::move(node);
    return true;
  }
};
}  // namespace

ParseResult parse(const std::vector<Token>& tokens) { return Parser(tokens).parse(); }

}  // namespace mstandin::mel
