// The MEL subset's recursive-descent parser: statements, declarations,
// procedures, control flow, expressions with MEL's precedence, command
// statements whose bare words are strings, and backtick capture.
#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <new>
#include <cstdlib>

#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
// Constructs of the language that this subset refuses by name.
const char* kUnsupported[] = {"vector", "matrix", "switch", "case", "do", "python", "scriptJob", "evalDeferred"};
// Deepest nesting of blocks and parentheses: keeps the parser's recursion bounded.
constexpr int kMaxNesting = 200;

// Thrown by fail(), expect() and the checks beside them, and caught in Parser::parse(). The line
// is kept apart from the message because the result carries both the bare message and one prefixed
// with "line N: ".
struct ParseError {
  int line;
  std::string message;
};

bool isType(const std::string& w) { return w == "int" || w == "float" || w == "string"; }
// A word that is neither int nor float comes out as String, so isType() has to be checked first,
// as the callers here do.
Val::Type typeOf(const std::string& w) {
  return w == "int" ? Val::Int : w == "float" ? Val::Float : Val::String;
}
Val::Type arrayOf(Val::Type t) {
  return t == Val::Int ? Val::IntArray : t == Val::Float ? Val::FloatArray : Val::StringArray;
}

// A parsing method starts with the cursor on the first token of its construct and leaves it just
// past the last token it took. Errors travel as exceptions, so a null child in the tree means an
// omitted part, not a failure. The tokens are held by reference and must outlive the parser.
class Parser {
public:
  explicit Parser(const std::vector<Token>& t) : t_(t) {}

  // The tree is handed to the result only once the loop has reached End, so a ParseError never
  // leaves the caller with half a script.
  ParseResult parse() {
    ParseResult r;
    try {
      auto script = std::make_shared<Node>();
      script->kind = Node::Script;
      while (peek().kind != Token::End) {
        if (isPunct(";")) {
          ++pos_;
          continue;
        }
        script->kids.push_back(statement());
      }
      r.script = std::move(script);
    } catch (const ParseError& e) {
      r.errorLine = e.line;
      r.message = e.message;
      r.error = "line " + std::to_string(e.line) + ": " + e.message;
    }
    return r;
  }

private:
  const std::vector<Token>& t_;
  std::size_t pos_ = 0;
  int nesting_ = 0;
  bool negSplit_ = false;  // the next number's or flag call's leading '-' was taken as a binary minus
  // Above zero while a backtick capture is being read; command() uses it to tell a closing
  // backtick from an opening one.
  int captureDepth_ = 0;

  // Scope guard for the nesting count. A parenthesis costs two levels, one for the bracket and one
  // for the expression() inside it: the statement "((1));" reaches 6, counting statement,
  // expression, bracket, expression, bracket, expression.
  struct Nest {
    explicit Nest(Parser& p) : p_(p) {
      // The count rises before the test, so level 200 passes and level 201 throws. A constructor
      // that throws runs no destructor and leaves the count raised, which has no effect because
      // the exception ends the whole parse.
      if (++p_.nesting_ > kMaxNesting) throw ParseError{p_.peek().line, "Nesting is deeper than " + std::to_string(kMaxNesting) + " levels"};
    }
    ~Nest() { --p_.nesting_; }
    Parser& p_;
  };

  // Past the end the last token is repeated, so callers can look ahead without bounds checks. The
  // list must hold at least one token, and loops that wait for Token::End rely on it being the
  // last.
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  // The kind is compared as well as the text, so a string literal holding ";" does not end a
  // statement.
  bool isPunct(const char* p, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Token::Punct && t.text == p;
  }
  bool isWord(const char* w, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Token::Word && t.text == w;
  }
  // An Error token carries the lexer's message as its text, so that text is passed on unchanged
  // instead of being quoted as a syntax error.
  [[noreturn]] void fail(const Token& t) const {
    if (t.kind == Token::Error) throw ParseError{t.line, t.text};
    if (t.kind == Token::End) throw ParseError{t.line, "Unexpected end of the script"};
    throw ParseError{t.line, "Syntax error at '" + t.text + "'"};
  }
  void expect(const char* p) {
    if (isPunct(p)) {
      ++pos_;
      return;
    }
    const Token& t = peek();
    // A lexer error explains more than "Missing ')'" would, so it is reported first.
    if (t.kind == Token::Error) fail(t);
    throw ParseError{t.line, std::string("Missing '") + p + "'" +
                                 (t.kind == Token::End ? std::string(" at the end of the script") : " before '" + t.text + "'")};
  }
  NodePtr make(Node::Kind k, int line, std::string name = std::string()) {
    auto n = std::make_shared<Node>();
    n->kind = k;
    n->line = line;
    n->name = std::move(name);
    return n;
  }
  // A closing brace or backtick is only looked at, not taken: block() or the capture in primary()
  // still has to consume it.
  void endStatement() {
    if (isPunct(";")) {
      ++pos_;
      return;
    }
    // A statement may end where its block or capture does.
    if (isPunct("}") || isPunct("`") || peek().kind == Token::End) return;
    fail(peek());
  }
  // Called only where a word would act as a name or keyword. Bare words among a command's
  // arguments are not checked, so "ls vector" parses.
  void refuseUnsupported(const Token& t) const {
    if (t.kind != Token::Word) return;
    for (const char* u : kUnsupported)
      if (t.text == u) throw ParseError{t.line, "'" + t.text + "' is not supported"};
  }

  // ---------------------------------------------------------------- statements

  NodePtr statement() {
    Nest nest(*this);
    // This refers to the token, not to the cursor, so t and w keep naming the statement's first
    // word after pos_ moves on.
    const Token& t = peek();
    if (t.kind == Token::Error) fail(t);
    if (t.kind == Token::Punct) {
      // At the start of a statement a brace opens a block; array literals are recognised only
      // inside expressions and command arguments.
      if (t.text == "{") return block();
      if (t.text == "(" || t.text == "++" || t.text == "--" || t.text == "`") return expressionStatement();
      if (t.text == "-" || t.text == "!") return expressionStatement();
      fail(t);
    }
    if (t.kind == Token::Variable || t.kind == Token::Int || t.kind == Token::Float || t.kind == Token::String ||
        flagCall())
      return expressionStatement();
    if (t.kind != Token::Word) fail(t);
    // Must come before the command fallback, or "do" and "switch" would be parsed as commands of
    // that name.
    refuseUnsupported(t);
    const std::string& w = t.text;
    if (w == "if") return conditional(Node::If);
    if (w == "while") return conditional(Node::While);
    if (w == "for") return forStatement();
    if (w == "break" || w == "continue") {
      auto n = make(w == "break" ? Node::Break : Node::Continue, t.line);
      ++pos_;
      endStatement();
      return n;
    }
    if (w == "return") {
      auto n = make(Node::Return, t.line);
      ++pos_;
      // A return without a value leaves kids empty.
      if (!isPunct(";") && !isPunct("}") && peek().kind != Token::End) n->kids.push_back(expression());
      endStatement();
      return n;
    }
    // Tested before the plain "global" case, which accepts only a type word next. procedure()
    // expects the cursor on "proc", so just "global" is skipped here.
    if (w == "global" && isWord("proc", 1)) {
      ++pos_;
      return procedure(true);
    }
    if (w == "proc") return procedure(false);
    if (w == "global") {
      ++pos_;
      if (peek().kind != Token::Word || !isType(peek().text)) {
        // Gives "global vector $v" the message that vector is not supported instead of a general
        // syntax error.
        refuseUnsupported(peek());
        fail(peek());
      }
      return declaration(true);
    }
    if (isType(w)) return declaration(false);
    // Without this a stray "else" would be taken for a command name.
    if (w == "else" || w == "in") fail(t);
    // name( with no space: a function call; else a command statement.
    if (isPunct("(", 1) && !peek(1).spaceBefore) return expressionStatement();
    // command() stops before the terminator and leaves it unread, so that captures can use the
    // same method with a backtick as the end.
    auto n = command();
    endStatement();
    return n;
  }

  NodePtr block() {
    auto n = make(Node::Block, peek().line);
    expect("{");
    while (!isPunct("}")) {
      // expect() always throws here and names the missing brace; statement() would only report an
      // unexpected end.
      if (peek().kind == Token::End) expect("}");
      if (isPunct(";")) {
        ++pos_;
        continue;
      }
      n->kids.push_back(statement());
    }
    ++pos_;
    return n;
  }

  NodePtr expressionStatement() {
    auto n = make(Node::ExprStmt, peek().line);
    n->kids.push_back(expression());
    endStatement();
    return n;
  }

  /// `if (c) s [else s]` and `while (c) s`.
  NodePtr conditional(Node::Kind kind) {
    // The children are the condition, the body and, for an if with an else, the else branch.
    auto n = make(kind, peek().line);
    ++pos_;
    expect("(");
    n->kids.push_back(expression());
    expect(")");
    n->kids.push_back(statement());
    // An else goes to the nearest if, because the inner conditional() looks for it before the
    // outer one gets control back.
    if (kind == Node::If && isWord("else")) {
      ++pos_;
      n->kids.push_back(statement());
    }
    return n;
  }

  NodePtr forStatement() {
    const int line = peek().line;
    ++pos_;
    expect("(");
    // A variable followed by the word "in" marks the for-in form; anything else is read as the
    // three-part header.
    if (peek().kind == Token::Variable && isWord("in", 1)) {
      auto n = make(Node::ForIn, line, peek().text);
      pos_ += 2;
      n->kids.push_back(expression());
      expect(")");
      n->kids.push_back(statement());
      return n;
    }
    auto n = make(Node::For, line);
    // A For node has four children: start, condition, step and body. An omitted header part is
    // stored as null to keep the positions fixed, so "for (;;)" gives three nulls and the body.
    for (const char* end : {";", ";", ")"}) {
      n->kids.push_back(isPunct(end) ? nullptr : expression());
      expect(end);
    }
    n->kids.push_back(statement());
    return n;
  }

  /// `type[ ]`: a base type and whether an array follows, from "int" or "int[]".
  bool typeWord(Val::Type& type, bool& array) {
    // The cursor moves only when a type was found, so callers may try this and fall back to
    // another reading.
    const Token& t = peek();
    if (t.kind != Token::Word) return false;
    std::string w = t.text;
    array = false;
    if (w.size() > 2 && w.compare(w.size() - 2, 2, "[]") == 0) {
      w.resize(w.size() - 2);
      array = true;
    }
    if (!isType(w)) return false;
    ++pos_;
    if (!array && isPunct("[") && isPunct("]", 1)) {
      pos_ += 2;
      array = true;
    }
    type = typeOf(w);
    return true;
  }

  // The node holds only the base type; whether a variable is an array is marked on the variable
  // itself, because "int $a, $b[3]" mixes both.
  NodePtr declaration(bool global) {
    auto n = make(Node::Decl, peek().line);
    n->flag = global;
    n->value.type = typeOf(peek().text);
    ++pos_;
    while (true) {
      if (peek().kind != Token::Variable) fail(peek());
      auto v = make(Node::Var, peek().line, peek().text);
      ++pos_;
      // Slot 0 is the initial value and slot 1 the array size, each null when absent. "$b[3]" has
      // only slot 1, "$a = 2" only slot 0.
      v->kids.resize(2);
      if (isPunct("[")) {
        ++pos_;
        v->flag = true;
        if (!isPunct("]")) v->kids[1] = expression();
        expect("]");
      }
      if (isPunct("=")) {
        ++pos_;
        v->kids[0] = expression();
      }
      n->kids.push_back(std::move(v));
      if (!isPunct(",")) break;
      ++pos_;
    }
    endStatement();
    return n;
  }

  NodePtr procedure(bool global) {
    auto n = make(Node::Proc, peek().line);
    n->flag = global;
    ++pos_;  // proc
    Val::Type type = Val::None;
    bool array = false;
    // A leading type word counts as the return type only when a name or "[" follows. Directly
    // before "(" it is the procedure's own name.
    if (peek().kind == Token::Word && peek(1).kind != Token::Punct && typeWord(type, array)) {
      n->value.type = array ? arrayOf(type) : type;
    } else if (peek().kind == Token::Word && isPunct("[", 1) && typeWord(type, array)) {
      n->value.type = array ? arrayOf(type) : type;
    }
    if (peek().kind != Token::Word) fail(peek());
    refuseUnsupported(peek());
    n->name = peek().text;
    ++pos_;
    expect("(");
    while (!isPunct(")")) {
      Val::Type pt = Val::None;
      bool parray = false;
      if (!typeWord(pt, parray)) {
        refuseUnsupported(peek());
        fail(peek());
      }
      if (peek().kind != Token::Variable) fail(peek());
      auto p = make(Node::Var, peek().line, peek().text);
      ++pos_;
      // Brackets may stand on the type or after the name: "int[] $a" and "int $a[]" give the same
      // parameter type. A size is not accepted.
      if (isPunct("[")) {
        ++pos_;
        expect("]");
        parray = true;
      }
      p->value.type = parray ? arrayOf(pt) : pt;
      n->params.push_back(std::move(p));
      if (!isPunct(",")) break;
      ++pos_;
    }
    expect(")");
    if (!isPunct("{")) expect("{");
    n->kids.push_back(block());
    return n;
  }

  /// A command statement: name, then arguments up to ';', '}' or a closing backtick.
  NodePtr command() {
    // The end of the script closes a command quietly, so the last one needs no semicolon. Inside a
    // capture, the caller then reports the missing backtick.
    auto n = make(Node::Command, peek().line, peek().text);
    ++pos_;
    while (true) {
      const Token& t = peek();
      if (t.kind == Token::End || t.kind == Token::Error) {
        if (t.kind == Token::Error) fail(t);
        break;
      }
      // Outside a capture a backtick starts a captured argument; inside one it closes the capture.
      // A capture within a captured command therefore has to stand in parentheses, where primary()
      // reads it.
      if (t.kind == Token::Punct && (t.text == ";" || t.text == "}" || (t.text == "`" && captureDepth_ > 0))) break;
      n->kids.push_back(commandArgument());
    }
    return n;
  }

  NodePtr commandArgument() {
    const Token& t = peek();
    switch (t.kind) {
      case Token::Word:
      case Token::String:
      case Token::Flag: {
        auto a = make(Node::Literal, t.line);
        a->value.type = Val::String;
        a->value.s = t.text;
        // Keeps a real flag apart from a quoted string with the same text, since both become
        // string literals.
        a->flag = t.kind == Token::Flag;
        ++pos_;
        return a;
      }
      case Token::Int:
      case Token::Float: return number();
      // Only indexes may follow a variable here. An operator needs parentheses, as in "print ($a +
      // 1)"; a bare + reaches fail().
      case Token::Variable: return postfix(variable());
      case Token::Punct:
        if (t.text == "(") {
          Nest nest(*this);
          ++pos_;
          auto e = expression();
          expect(")");
          return e;
        }
        if (t.text == "`" || t.text == "{") return primary();
        [[fallthrough]];
      default: fail(t);
    }
  }

  // ---------------------------------------------------------------- expressions

  NodePtr expression() {
    Nest nest(*this);
    auto left = logicalOr();
    static const char* ops[] = {"=", "+=", "-=", "*=", "/="};
    for (const char* op : ops)
      if (isPunct(op)) {
        // Only a variable or an indexed element can be assigned to; the error points at the
        // operator.
        if (left->kind != Node::Var && left->kind != Node::Index) fail(peek());
        auto n = make(Node::Assign, peek().line, op);
        ++pos_;
        n->kids.push_back(std::move(left));
        // Recursing on the right side makes assignment right-associative: "$a = $b = 1" becomes $a
        // = ($b = 1).
        n->kids.push_back(expression());
        return n;
      }
    return left;
  }

  NodePtr binary(NodePtr left, const std::string& op, NodePtr right, int line) {
    auto n = make(Node::Binary, line, op);
    n->kids.push_back(std::move(left));
    n->kids.push_back(std::move(right));
    return n;
  }

  /// One left-associative level of binary operators over the next level.
  NodePtr leftAssociative(NodePtr (Parser::*next)(), std::initializer_list<const char*> ops) {
    // A loop instead of recursion groups to the left: "8 / 4 / 2" first builds 8 / 4, then wraps
    // that as the left side of / 2. Long chains use no nesting levels.
    auto left = (this->*next)();
    while (true) {
      const Token& t = peek();
      if (t.kind != Token::Punct || std::none_of(ops.begin(), ops.end(), [&](const char* op) { return t.text == op; }))
        return left;
      ++pos_;
      left = binary(std::move(left), t.text, (this->*next)(), t.line);
    }
  }
  // The levels run from loosest to tightest, each passing the next one down: "$a || $b && $c == 1"
  // groups as $a || ($b && ($c == 1)).
  NodePtr logicalOr() { return leftAssociative(&Parser::logicalAnd, {"||"}); }
  NodePtr logicalAnd() { return leftAssociative(&Parser::equality, {"&&"}); }
  NodePtr equality() { return leftAssociative(&Parser::relational, {"==", "!="}); }
  NodePtr relational() { return leftAssociative(&Parser::additive, {"<", ">", "<=", ">="}); }
  // The missing space is what separates "-size($a)", a negated call, from a flag followed by a
  // parenthesised argument.
  bool flagCall() const { return peek().kind == Token::Flag && isPunct("(", 1) && !peek(1).spaceBefore; }
  bool negativeNumber() const {
    const Token& t = peek();
    return (t.kind == Token::Int || t.kind == Token::Float) && !t.text.empty() && t.text[0] == '-';
  }
  // Kept apart from leftAssociative() because a minus may be hidden inside the next token. "5 -2
  // -1" arrives as three numbers: 5 and -2 give 5 - 2, and -1 then gives (5 - 2) - 1, which is 2.
  NodePtr additive() {
    auto left = multiplicative();
    while (true) {
      const Token& t = peek();
      // With a separate operator the number keeps its own sign, so "$a - -1" subtracts -1.
      if (isPunct("+") || isPunct("-")) {
        ++pos_;
        left = binary(std::move(left), t.text, multiplicative(), t.line);
      } else if (negativeNumber() || flagCall()) {
        // "$a -1": the lexer's negative number is a subtraction here.
        negSplit_ = true;
        left = binary(std::move(left), "-", multiplicative(), t.line);
      } else {
        return left;
      }
    }
  }
  NodePtr multiplicative() { return leftAssociative(&Parser::unary, {"*", "/", "%"}); }
  NodePtr unary() {
    const Token& t = peek();
    if (flagCall()) {
      // "-size($a)": the lexer's flag word is a minus before a call here.
      auto call = make(Node::Call, t.line, t.text.substr(1));
      ++pos_;
      callArguments(*call);
      if (negSplit_) {  // the minus was taken as a subtraction
        negSplit_ = false;
        return call;
      }
      auto n = make(Node::Unary, t.line, "-");
      n->kids.push_back(std::move(call));
      return n;
    }
    // The operand is another unary(), so "!!$a" nests and "-$a * 2" negates $a before multiplying.
    // The guard bounds this recursion.
    if (isPunct("-") || isPunct("!")) {
      Nest nest(*this);
      ++pos_;
      auto n = make(Node::Unary, t.line, t.text);
      n->kids.push_back(unary());
      return n;
    }
    if (isPunct("++") || isPunct("--")) {
      ++pos_;
      auto n = make(Node::IncDec, t.line, t.text);
      // Marks the prefix form; the postfix form below does not set it.
      n->flag = true;
      auto target = postfix(primary());
      if (target->kind != Node::Var && target->kind != Node::Index) fail(t);
      n->kids.push_back(std::move(target));
      return n;
    }
    auto e = postfix(primary());
    if ((isPunct("++") || isPunct("--")) && (e->kind == Node::Var || e->kind == Node::Index)) {
      auto n = make(Node::IncDec, peek().line, peek().text);
      ++pos_;
      n->kids.push_back(std::move(e));
      return n;
    }
    return e;
  }
  /// `(a, b, ...)` after a called name.
  void callArguments(Node& call) {
    // The loop tests for ")" again after a comma, so an empty list and a trailing comma are both
    // accepted.
    expect("(");
    while (!isPunct(")")) {
      call.kids.push_back(expression());
      if (!isPunct(",")) break;
      ++pos_;
    }
    expect(")");
  }
  NodePtr postfix(NodePtr e) {
    // Repeats for "$a[0][1]", wrapping the first index in the second. A space before the bracket
    // ends the chain.
    while (isPunct("[") && !peek().spaceBefore) {
      auto n = make(Node::Index, peek().line);
      ++pos_;
      n->kids.push_back(std::move(e));
      n->kids.push_back(expression());
      expect("]");
      e = std::move(n);
    }
    return e;
  }
  NodePtr variable() {
    auto n = make(Node::Var, peek().line, peek().text);
    if (n->name.size() < 2) fail(peek());
    ++pos_;
    return n;
  }
  NodePtr number() {
    const Token& t = peek();
    std::string text = t.text;
    if (negSplit_) {
      // The sign has already become the subtraction operator, so only the digits are converted.
      text.erase(0, 1);
      negSplit_ = false;
    }
    auto n = make(Node::Literal, t.line);
    // strtoll sets errno only on failure, so an old ERANGE would otherwise reject a valid number.
    errno = 0;
    if (t.kind == Token::Int) {
      n->value.type = Val::Int;
      n->value.i = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == ERANGE) throw ParseError{t.line, "The number " + t.text + " is out of range"};
    } else {
      n->value.type = Val::Float;
      n->value.f = std::strtod(text.c_str(), nullptr);
    }
    ++pos_;
    return n;
  }
  NodePtr primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Token::Int:
      case Token::Float: return number();
      case Token::String: {
        auto n = make(Node::Literal, t.line);
        n->value.type = Val::String;
        n->value.s = t.text;
        ++pos_;
        return n;
      }
      case Token::Variable: return variable();
      case Token::Word: {
        refuseUnsupported(t);
        // Inside an expression a space before "(" makes no difference, because no command
        // statement can start here.
        if (isPunct("(", 1)) {
          auto n = make(Node::Call, t.line, t.text);
          ++pos_;
          callArguments(*n);
          return n;
        }
        // These words turn into the integers 1 and 0 only in expressions; as command arguments
        // they stay strings.
        for (const char* w : {"true", "on", "yes", "false", "off", "no"})
          if (t.text == w) {
            auto n = make(Node::Literal, t.line);
            n->value.type = Val::Int;
            n->value.i = (t.text == "true" || t.text == "on" || t.text == "yes") ? 1 : 0;
            ++pos_;
            return n;
          }
        fail(t);
      }
      case Token::Punct: {
        if (t.text == "(") {
          Nest nest(*this);
          ++pos_;
          auto e = expression();
          expect(")");
          return e;
        }
        if (t.text == "{") {
          Nest nest(*this);
          auto n = make(Node::ArrayLit, t.line);
          ++pos_;
          while (!isPunct("}")) {
            n->kids.push_back(expression());
            if (!isPunct(",")) break;
            ++pos_;
          }
          expect("}");
          return n;
        }
        if (t.text == "`") {
          Nest nest(*this);
          auto n = make(Node::Capture, t.line);
          ++pos_;
          // Raised before the command is read, so that command() stops at the closing backtick
          // instead of opening another capture.
          ++captureDepth_;
          if (peek().kind != Token::Word) fail(peek());
          refuseUnsupported(peek());
          if (isPunct("(", 1) && !peek(1).spaceBefore)
            n->kids.push_back(postfix(primary()));
          else
            n->kids.push_back(command());
          --captureDepth_;
          expect("`");
          return n;
        }
        fail(t);
      }
      default: fail(t);
    }
  }
};
}  // namespace

ParseResult parse(const std::vector<Token>& tokens) { return Parser(tokens).parse(); }

// Parser::parse() catches only ParseError, so running out of memory in the lexer or the parser is
// turned into a result here. This message carries no line number.
ParseResult parseText(const std::string& text) {
  try {
    return parse(lex(text));
  } catch (const std::bad_alloc&) {
    ParseResult r;
    r.message = r.error = "The script ran out of memory";
    return r;
  }
}

// Operator chains are built by a loop, so their trees can be far deeper than kMaxNesting, and
// recursive destruction would use stack for each level. Children with no other owner move to a
// heap list instead, and each is emptied before it dies, so its own destructor has nothing to
// descend into.
Node::~Node() {
  std::vector<NodePtr> pending;
  auto take = [&pending](std::vector<NodePtr>& from) {
    for (NodePtr& k : from) {
      // A child that something else still owns is left in place; clearing the vector then drops
      // only this node's share.
      if (!k || k.use_count() != 1) continue;
      try {
        // If the list cannot grow, k has not been moved from and still owns its node, so the
        // handler can release it. No exception may leave a destructor.
        pending.push_back(std::move(k));
      } catch (...) {
        k.reset();  // out of memory: this branch goes the recursive way
      }
    }
    from.clear();
  };
  take(kids);
  take(params);
  while (!pending.empty()) {
    NodePtr n = std::move(pending.back());
    pending.pop_back();
    take(n->kids);
    take(n->params);
  }
}

}  // namespace mstandin::mel
