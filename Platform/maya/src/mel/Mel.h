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
/// The commands of the DAG, geometry, selection and deformers.
Builtin findDagBuiltin(const std::string& name);
/// The commands of time, keys and playback.
Builtin findTimeBuiltin(const std::string& name);
/// `file`: new, rename, save, open and query of scene files.
MStatus fileCommand(const std::vector<Arg>& args, CommandResult& result);

/// Small helpers of built-in commands.
namespace cmd {
inline SyntaxImpl syntax(std::initializer_list<FlagDef> flags, unsigned int minObjects = 0,
                         unsigned int maxObjects = 0xffffffffu, bool query = false) {
  SyntaxImpl s;
  s.flags = flags;
  s.objects = MSyntax::kStringObjects;
  s.minObjects = minObjects;
  s.maxObjects = maxObjects;
  s.query = query;
  return s;
}
inline FlagDef flag(const char* s, const char* l, std::vector<MSyntax::MArgType> types = {}, bool multi = false) {
  FlagDef f;
  f.shortName = s;
  f.longName = l;
  f.types = std::move(types);
  f.multiUse = multi;
  return f;
}
inline bool has(const ParsedArgs& p, const char* shortName) { return p.uses.count(shortName) != 0; }
/// The i-th argument of each use of a flag, in use order.
inline std::vector<Arg> uses(const ParsedArgs& p, const char* shortName, unsigned int i = 0) {
  std::vector<Arg> out;
  auto it = p.uses.find(shortName);
  if (it != p.uses.end())
    for (const auto& use : it->second)
      if (use.size() > i) out.push_back(use[i]);
  return out;
}
inline MStatus error(const std::string& command, const std::string& what, MStatus::MStatusCode code = MS::kFailure) {
  display(Message::kError, command + ": " + what);
  return statusWith(code, what);
}
}  // namespace cmd

}  // namespace mstandin::mel
