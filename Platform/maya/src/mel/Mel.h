#pragma once
// The MEL subset: a lexer, a recursive-descent parser into a syntax tree, and
// a tree walker with variables, arrays, procedures, control flow, capture and
// catch. Command statements run built-in or plug-in commands or procedures.

#include <cstdint>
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

/// A MEL value: a scalar or a growing array of ints, floats or strings.
/// Every value's bytes count against one budget of all values alive (see
/// Limits): a copy that would pass it fails the script.
struct Val {
  enum Type : std::uint8_t { None, Int, Float, String, IntArray, FloatArray, StringArray } type = None;
  long long i = 0;
  double f = 0;
  std::string s;
  std::vector<long long> ia;
  std::vector<double> fa;
  std::vector<std::string> sa;
  std::size_t charged = 0;  // bytes counted against the budget for this value
  bool isArray() const { return type >= IntArray; }

  Val() = default;
  Val(const Val& other);
  Val(Val&& other) noexcept;
  Val& operator=(const Val& other);
  Val& operator=(Val&& other) noexcept;
  ~Val();
  /// Counts the value again after its payload changed in place.
  void recharge();
  /// Counts `more` bytes about to be added in place.
  void charge(std::size_t more);
  /// The bytes a value's payload takes, as the budget counts them.
  static std::size_t bytesOf(const Val& v);
};

/// A node of the syntax tree: statements and expressions share one shape.
struct Node {
  enum Kind {
    // statements
    Script, Block, ExprStmt, Command, Decl, If, For, ForIn, While, Break, Continue, Return, Proc,
    // expressions
    Literal, Var, Index, Unary, Binary, Assign, IncDec, Call, Capture, ArrayLit
  } kind = Script;
  int line = 1;
  std::string name;    // command, procedure or variable name; an operator
  Val value;           // a literal; a declaration's or procedure's type in value.type
  bool flag = false;   // global declaration or procedure, prefix ++/--, array declarator, flag argument
  std::vector<std::shared_ptr<Node>> kids;
  std::vector<std::shared_ptr<Node>> params;  // a procedure's parameters (Decl nodes)
  Node() = default;
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;
  /// Takes the tree apart without recursion: a chain of 10^6 operands is one deep branch.
  ~Node();
};
using NodePtr = std::shared_ptr<Node>;

struct ParseResult {
  NodePtr script;
  std::string error;    // "line N: ..." when parsing failed
  std::string message;  // the same without its line
  int errorLine = 0;
};

ParseResult parse(const std::vector<Token>& tokens);
/// Lexes and parses a script. Running out of memory on the way fails like a
/// syntax error, with "The script ran out of memory" and no line.
ParseResult parseText(const std::string& text);

/// Where errors displayed while a statement runs are said to come from.
struct Location {
  std::string file;
  int line = 0;
};

/// Runs a parsed script; stops at the first error outside `catch`. With
/// `topLevel` and `undoable`, each command invocation that is not inside
/// another command makes one undo entry.
MStatus run(const NodePtr& script, const Location& where, bool topLevel, bool undoable, CommandResult* result);

/// Caps on what one top-level script may do, for running untrusted text:
/// loop iterations, procedure calls and commands in all (0: no cap), and the
/// largest array (elements) and string (bytes) it may build.
struct Limits {
  unsigned long long steps = 0;
  std::size_t arrayElements = std::size_t(1) << 24;
  std::size_t stringBytes = std::size_t(1) << 26;
  std::size_t valueBytes = std::size_t(1) << 29;  // all values alive together (0: no cap)
};
/// The bytes all MEL values alive hold, as the budget counts them.
std::size_t valueBytesHeld();
void setLimits(const Limits& limits);
/// Forgets every procedure and global variable.
void resetInterpreter();

using Builtin = MStatus (*)(const std::vector<Arg>& args, CommandResult& result);
Builtin findBuiltin(const std::string& name);
/// The commands of the DAG, geometry, selection and deformers.
Builtin findDagBuiltin(const std::string& name);
/// The commands that query and extend the scene (ls, addAttr, aliasAttr, ...).
Builtin findSceneBuiltin(const std::string& name);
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
/// The i-th argument of a flag's last use as text ("" when not given).
inline std::string text(const ParsedArgs& p, const char* shortName, unsigned int i = 0) {
  auto it = p.uses.find(shortName);
  return it == p.uses.end() || it->second.back().size() <= i ? std::string() : it->second.back()[i].text();
}
/// The i-th argument of a flag's last use as a number (`def` when not given).
double number(const ParsedArgs& p, const char* shortName, double def, unsigned int i = 0);
/// A boolean flag's value (`def` when the flag is not given).
bool boolean(const ParsedArgs& p, const char* shortName, bool def);
inline void strings(CommandResult& r, std::vector<std::string> v) {
  r.kind = CommandResult::StringArray;
  r.strings = std::move(v);
}
/// The plug that "node.attr[i].child" names; false when none does.
bool findPlug(const std::string& text, PlugKey& out);
inline MStatus error(const std::string& command, const std::string& what, MStatus::MStatusCode code = MS::kFailure) {
  display(Message::kError, command + ": " + what);
  return statusWith(code, what);
}
}  // namespace cmd

}  // namespace mstandin::mel
