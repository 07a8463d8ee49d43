#pragma once
// The MEL subset: a lexer, a recursive-descent parser into a syntax tree, and
// a tree walker. Command statements run built-in or plug-in commands; the
// rest of the language (variables, procedures, control flow) grows here.

#include <memory>
#include <string>
#include <vector>

#include "Internal.h"
#include "command/Args.h"

namespace mstandin::mel {

struct Token {
  enum Kind { Word, Flag, Int, Float, String, Variable, Punct, End, Error } kind = End;
  std::string text;  // a string's text is unescaped; a punctuator is its characters
  int line = 1;
  bool spaceBefore = false;
};

/// Splits MEL text into tokens. Comments are dropped. An unterminated string
/// or comment gives one Error token whose text is the message.
std::vector<Token> lex(const std::string& text);

struct Node {
  enum Kind { Script, Command, Literal, Unsupported } kind = Script;
  int line = 1;
  std::string name;              // command name, or the unsupported construct
  std::vector<Arg> args;         // command arguments, in order
  std::vector<std::unique_ptr<Node>> children;
};

struct ParseResult {
  std::unique_ptr<Node> script;
  std::string error;  // "line N: ..." when parsing failed
  int errorLine = 0;
};

ParseResult parse(const std::vector<Token>& tokens);

/// Where errors displayed while a statement runs are said to come from.
struct Location {
  std::string file;
  int line = 0;
};

/// Runs a parsed script; stops at the first failing statement.
MStatus run(const Node& script, const Location& where, bool topLevel, bool undoable, CommandResult* result);

using Builtin = MStatus (*)(const std::vector<Arg>& args, CommandResult& result);
Builtin findBuiltin(const std::string& name);

}  // namespace mstandin::mel
