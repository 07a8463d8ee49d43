// Running MEL: the tree walker (variables, arrays, procedures, control flow,
// capture, catch), command invocations with their undo entries, and sourcing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <unordered_map>

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>

#include "maya_standin/TestHooks.h"
#include "mel/Mel.h"

namespace mstandin::mel {

namespace {
// Nesting of scripts (eval, source, executeCommand) and procedure calls.
constexpr int kMaxDepth = 64;
// The largest array and string a script may build (a typo'd index must not
// take the host's memory), and the step cap.
Limits gLimits;
// Steps spent so far. run() sets it back to 0 when it starts at depth 0, and setLimits() does too,
// so nested scripts draw on the same count as the script that started them.
unsigned long long gSteps = 0;

/// Thrown once an error is displayed: unwinds to the nearest catch() or the script's end.
struct Failure {};
/// A cap was reached: unwinds past every catch() to the end of the top-level script.
struct Stop {};

// Displays the message before throwing, so a handler that catches Failure needs to add no message
// of its own. The Failure object carries nothing; the text lives only in the displayed messages.
[[noreturn]] void fail(const std::string& message) {
  display(Message::kError, message);
  throw Failure{};
}

/// Counts a loop iteration, procedure call or command against the step cap.
void step() {
  // A limit of 0 switches the cap off and leaves gSteps untouched. With a limit of 3 the fourth
  // call throws. The count stays above the limit afterwards, so later steps throw again until it
  // is reset.
  if (gLimits.steps && ++gSteps > gLimits.steps) {
    display(Message::kError, "The script ran past its limit of " + std::to_string(gLimits.steps) + " steps");
    throw Stop{};
  }
}

// ---------------------------------------------------------------- values

std::size_t gHeld = 0;  // bytes of all values alive

// Checks before it adds, so a refused charge leaves gHeld as it was. A limit of 0 means no cap.
// The second comparison catches a sum that wraps around std::size_t, which would otherwise look
// small and pass.
void chargeBytes(std::size_t n) {
  if (n && gLimits.valueBytes && (gHeld + n > gLimits.valueBytes || gHeld + n < gHeld))
    fail("The script's values would take more than " + std::to_string(gLimits.valueBytes) + " bytes");
  gHeld += n;
}
// Clamped at 0: gHeld is unsigned, and taking off more than is held would wrap it to a huge number
// that makes later charges fail.
void refundBytes(std::size_t n) { gHeld -= n < gHeld ? n : gHeld; }
}  // namespace

std::size_t valueBytesHeld() { return gHeld; }

// Counts payload sizes, not container capacity. A string array of "ab" and "c" counts two
// std::string objects plus 3 bytes of text. Charges and refunds rely on this one measure, so a new
// payload field in Val has to be added here too.
std::size_t Val::bytesOf(const Val& v) {
  std::size_t n = v.s.size() + sizeof(long long) * v.ia.size() + sizeof(double) * v.fa.size() +
                  sizeof(std::string) * v.sa.size();
  for (const std::string& e : v.sa) n += e.size();
  return n;
}
Val::Val(const Val& o) : type(o.type), i(o.i), f(o.f) {
  const std::size_t n = bytesOf(o);
  chargeBytes(n);  // before the copy: a refused one allocates nothing
  charged = n;
  s = o.s;
  ia = o.ia;
  fa = o.fa;
  sa = o.sa;
}
// The charge travels with the payload. Setting the source's charge to 0 stops its destructor from
// refunding bytes that the new value now holds. Nothing is charged here, so the move cannot fail.
Val::Val(Val&& o) noexcept
    : type(o.type), i(o.i), f(o.f), s(std::move(o.s)), ia(std::move(o.ia)), fa(std::move(o.fa)), sa(std::move(o.sa)),
      charged(o.charged) {
  o.charged = 0;
}
Val& Val::operator=(const Val& o) {
  if (this == &o) return *this;
  const std::size_t n = bytesOf(o);
  // The new content is charged in full before the old charge is given back, so a refusal leaves
  // the target unchanged. Both count for a moment: under a 100 byte limit with nothing else held,
  // replacing 60 bytes by another 60 is refused, since 120 is over.
  chargeBytes(n);
  refundBytes(charged);
  charged = n;
  type = o.type;
  i = o.i;
  f = o.f;
  s = o.s;
  ia = o.ia;
  fa = o.fa;
  sa = o.sa;
  return *this;
}
Val& Val::operator=(Val&& o) noexcept {
  if (this == &o) return *this;
  // The old payload's charge is returned before the source's charge is taken over. The total held
  // thus drops by what this value had, and the moved bytes are not counted twice.
  refundBytes(charged);
  type = o.type;
  i = o.i;
  f = o.f;
  s = std::move(o.s);
  ia = std::move(o.ia);
  fa = std::move(o.fa);
  sa = std::move(o.sa);
  charged = o.charged;
  o.charged = 0;
  return *this;
}
Val::~Val() { refundBytes(charged); }
// Brings the charge in line with the content after the payload was written directly, as
// stringVal() and fromResult() do. If the difference is refused, `charged` keeps its old figure,
// and the destructor then refunds just what was really charged.
void Val::recharge() {
  const std::size_t now = bytesOf(*this);
  if (now > charged) chargeBytes(now - charged);
  else refundBytes(charged - now);
  charged = now;
}
// Books growth ahead of the change itself. The caller must then grow the payload by exactly this
// many bytes as bytesOf() counts them, or a later recharge() will shift the total by the
// difference.
void Val::charge(std::size_t more) {
  chargeBytes(more);
  charged += more;
}

namespace {

const char* typeName(Val::Type t) {
  switch (t) {
    case Val::None: return "none";
    case Val::Int: return "int";
    case Val::Float: return "float";
    case Val::String: return "string";
    case Val::IntArray: return "int[]";
    case Val::FloatArray: return "float[]";
    case Val::StringArray: return "string[]";
  }
  return "none";
}
Val::Type arrayType(Val::Type t) {
  return t == Val::Int ? Val::IntArray : t == Val::Float ? Val::FloatArray : Val::StringArray;
}

Val intVal(long long i) {
  Val v;
  v.type = Val::Int;
  v.i = i;
  return v;
}
Val floatVal(double f) {
  Val v;
  v.type = Val::Float;
  v.f = f;
  return v;
}
Val stringVal(std::string s) {
  Val v;
  v.type = Val::String;
  v.s = std::move(s);
  v.recharge();
  return v;
}

std::string formatFloat(double f) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", f);
  return buffer;
}
// Truncates toward zero, so 2.7 gives 2 and -2.7 gives -2. Casting a double outside the range of
// long long is undefined behaviour in C++, so values at or beyond 2^63 either way are pinned to
// the limits first, and NaN becomes 0.
long long floatToInt(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9.2233720368547758e18) return LLONG_MAX;
  if (f <= -9.2233720368547758e18) return LLONG_MIN;
  return static_cast<long long>(f);
}

void needScalar(const Val& v, Val::Type to) {
  if (v.isArray()) fail(std::string("Cannot convert data of type ") + typeName(v.type) + " to type " + typeName(to) + ".");
}
// A string is read by its leading number, through double: "3.7abc" gives 3.7 and then 3, "abc"
// gives 0. Whole numbers above 2^53 in a string can lose their last digits on that way. None gives
// 0, and an array fails.
long long toInt(const Val& v) {
  needScalar(v, Val::Int);
  switch (v.type) {
    case Val::Int: return v.i;
    case Val::Float: return floatToInt(v.f);
    case Val::String: return floatToInt(std::strtod(v.s.c_str(), nullptr));
    default: return 0;
  }
}
double toFloat(const Val& v) {
  needScalar(v, Val::Float);
  switch (v.type) {
    case Val::Int: return static_cast<double>(v.i);
    case Val::Float: return v.f;
    case Val::String: return std::strtod(v.s.c_str(), nullptr);
    default: return 0.0;
  }
}
std::string toStr(const Val& v) {
  needScalar(v, Val::String);
  switch (v.type) {
    case Val::Int: return std::to_string(v.i);
    case Val::Float: return formatFloat(v.f);
    case Val::String: return v.s;
    default: return std::string();
  }
}
std::size_t arraySize(const Val& v) {
  switch (v.type) {
    case Val::IntArray: return v.ia.size();
    case Val::FloatArray: return v.fa.size();
    case Val::StringArray: return v.sa.size();
    default: return 0;
  }
}
// Reading past the end gives 0, 0.0 or an empty string and does not grow the array. The index is
// unsigned, so callers reject negative numbers before they cast.
Val element(const Val& a, std::size_t i) {
  switch (a.type) {
    case Val::IntArray: return intVal(i < a.ia.size() ? a.ia[i] : 0);
    case Val::FloatArray: return floatVal(i < a.fa.size() ? a.fa[i] : 0.0);
    case Val::StringArray: return stringVal(i < a.sa.size() ? a.sa[i] : std::string());
    default: return Val();
  }
}
void checkSize(std::size_t n) {
  if (n > gLimits.arrayElements)
    fail("An array of " + std::to_string(n) + " elements is larger than allowed (" + std::to_string(gLimits.arrayElements) + ")");
}
std::size_t elementBytes(const Val& a) {
  return a.type == Val::StringArray ? sizeof(std::string) : a.type == Val::FloatArray ? sizeof(double) : sizeof(long long);
}
// The size check and the charge come before the resize, so a refused growth leaves the array
// alone. When shrinking, the removed strings' text must be refunded as well as their slots, which
// is why the whole array is recounted then.
void resizeArray(Val& a, std::size_t n) {
  checkSize(n);
  const std::size_t old = arraySize(a);
  if (n > old) a.charge((n - old) * elementBytes(a));  // growth is counted before it happens
  if (a.type == Val::IntArray) a.ia.resize(n);
  if (a.type == Val::FloatArray) a.fa.resize(n);
  if (a.type == Val::StringArray) a.sa.resize(n);
  if (n < old) a.recharge();
}
void setElement(Val& a, long long index, const Val& v) {
  if (index < 0) fail("Array index " + std::to_string(index) + " is out of range");
  const std::size_t i = static_cast<std::size_t>(index);
  // Writing past the end grows the array up to that index: storing at 5 in an array of 2 makes it
  // 6 long, with 2 to 4 zero or empty. An index over the element limit fails in resizeArray().
  if (i >= arraySize(a)) resizeArray(a, i + 1);
  if (a.type == Val::IntArray) a.ia[i] = toInt(v);
  if (a.type == Val::FloatArray) a.fa[i] = toFloat(v);
  if (a.type == Val::StringArray) {
    std::string text = toStr(v);
    // Charges just the change in this element's length, since recounting the whole array at each
    // store would make filling a large one quadratic. Replacing "a" by "abc" charges 2 bytes; the
    // reverse refunds 2.
    const std::size_t old = a.sa[i].size(), now = text.size();
    if (now > old) a.charge(now - old);
    a.sa[i] = std::move(text);
    if (now < old) {
      const std::size_t freed = std::min(a.charged, old - now);
      a.charged -= freed;
      refundBytes(freed);
    }
  }
}

/// `v` as type `t`: numbers and strings convert among themselves, arrays
/// element by element; a scalar never becomes an array or back.
Val convert(const Val& v, Val::Type t) {
  if (v.type == t || t == Val::None) return v;
  if (t == Val::Int) return intVal(toInt(v));
  if (t == Val::Float) return floatVal(toFloat(v));
  if (t == Val::String) return stringVal(toStr(v));
  Val out;
  out.type = t;
  // None turns into an empty array here, and into 0, 0.0 or "" by the scalar lines above.
  // declare() uses this to make the starting value of a variable of any type.
  if (v.type == Val::None) return out;
  if (!v.isArray()) fail(std::string("Cannot convert data of type ") + typeName(v.type) + " to type " + typeName(t) + ".");
  const std::size_t n = arraySize(v);
  resizeArray(out, n);
  for (std::size_t i = 0; i < n; ++i) setElement(out, static_cast<long long>(i), element(v, i));
  return out;
}

// A string is true when it has any text, so "0" is true although the number 0 is false. This
// differs from the numeric reading that toInt() gives a string.
bool truth(const Val& v) {
  switch (v.type) {
    case Val::Int: return v.i != 0;
    case Val::Float: return v.f != 0.0;
    case Val::String: return !v.s.empty();
    case Val::None: return false;
    default: fail(std::string("An array (") + typeName(v.type) + ") cannot be a condition");
  }
}

long long wrap(unsigned long long v) { return static_cast<long long>(v); }

// Expects scalars and fails on arrays. If either side is a string, "+" joins texts, comparisons
// still work and other operators fail. Two non-float operands stay integers, so 7 / 2 is 3, while
// 7 / 2.0 is 3.5. "&&" and "||" are handled in chain(), because they may skip their right side.
Val binaryOp(const std::string& op, const Val& a, const Val& b) {
  if (a.isArray() || b.isArray())
    fail(std::string("Cannot use data of type ") + typeName(a.isArray() ? a.type : b.type) + " with the operator '" + op + "'");
  const bool strings = a.type == Val::String || b.type == Val::String;
  const char c = op[0];
  if (op == "+" && strings) {
    std::string s = toStr(a);
    std::string t = toStr(b);
    if (s.size() + t.size() > gLimits.stringBytes)
      fail("A string of more than " + std::to_string(gLimits.stringBytes) + " characters is too long");
    return stringVal(s + t);
  }
  if (op.size() == 2 || c == '<' || c == '>') {
    int cmp;
    // Two strings compare as text, so "10" < "9" holds because '1' sorts before '9'. If just one
    // side is a string, both go through toFloat(), so "10" == 10 holds.
    if (a.type == Val::String && b.type == Val::String) {
      cmp = a.s.compare(b.s);
    } else if (a.type != Val::Float && b.type != Val::Float && !strings) {
      cmp = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    } else {
      const double x = toFloat(a), y = toFloat(b);
      cmp = x < y ? -1 : x > y ? 1 : (x == y ? 0 : 2);  // 2: unordered
    }
    if (op == "==") return intVal(cmp == 0);
    if (op == "!=") return intVal(cmp != 0);
    // Reached with NaN on either side: 2 is neither less, equal nor greater, so the ordering
    // operators give 0. Without this line "> " and ">=" would take the 2 for greater. "==" and
    // "!=" have already answered 0 and 1.
    if (cmp == 2) return intVal(0);
    if (op == "<") return intVal(cmp < 0);
    if (op == ">") return intVal(cmp > 0);
    if (op == "<=") return intVal(cmp <= 0);
    return intVal(cmp >= 0);
  }
  if (strings) fail("Cannot use a string with the operator '" + op + "'");
  if (a.type != Val::Float && b.type != Val::Float) {
    const long long x = toInt(a), y = toInt(b);
    // Signed overflow is undefined in C++, so sums, differences and products are made on unsigned
    // copies, which wrap. LLONG_MAX + 1 comes out as LLONG_MIN.
    const auto ux = static_cast<unsigned long long>(x), uy = static_cast<unsigned long long>(y);
    switch (c) {
      case '+': return intVal(wrap(ux + uy));
      case '-': return intVal(wrap(ux - uy));
      case '*': return intVal(wrap(ux * uy));
      case '/':
      case '%':
        if (y == 0) fail("Division by zero");
        // The smallest integer divided by -1 does not fit in long long and can trap the processor,
        // for "%" as well. Negating by wrapping avoids the division: 7 / -1 gives -7, LLONG_MIN /
        // -1 stays LLONG_MIN, and the remainder is 0.
        if (y == -1) return intVal(c == '/' ? wrap(0ull - ux) : 0);
        return intVal(c == '/' ? x / y : x % y);
    }
  }
  const double x = toFloat(a), y = toFloat(b);
  switch (c) {
    case '+': return floatVal(x + y);
    case '-': return floatVal(x - y);
    case '*': return floatVal(x * y);
    case '/': return floatVal(x / y);
    case '%': return floatVal(std::fmod(x, y));
  }
  fail("Unknown operator '" + op + "'");
}

// A scalar result whose list is empty becomes 0, 0.0 or "" and keeps its type. Array payloads are
// assigned straight into the value, so the recharge at the end is what gets them counted.
Val fromResult(const CommandResult& r) {
  Val v;
  switch (r.kind) {
    case CommandResult::None: break;
    case CommandResult::Int: v = intVal(r.ints.empty() ? 0 : r.ints[0]); break;
    case CommandResult::Double: v = floatVal(r.doubles.empty() ? 0.0 : r.doubles[0]); break;
    case CommandResult::String: v = stringVal(r.strings.empty() ? std::string() : r.strings[0]); break;
    case CommandResult::IntArray:
      v.type = Val::IntArray;
      v.ia = r.ints;
      break;
    case CommandResult::DoubleArray:
      v.type = Val::FloatArray;
      v.fa = r.doubles;
      break;
    case CommandResult::StringArray:
      v.type = Val::StringArray;
      v.sa = r.strings;
      break;
  }
  v.recharge();
  return v;
}
CommandResult toResult(const Val& v) {
  CommandResult r;
  switch (v.type) {
    case Val::None: break;
    case Val::Int: r.kind = CommandResult::Int, r.ints = {v.i}; break;
    case Val::Float: r.kind = CommandResult::Double, r.doubles = {v.f}; break;
    case Val::String: r.kind = CommandResult::String, r.strings = {v.s}; break;
    case Val::IntArray: r.kind = CommandResult::IntArray, r.ints = v.ia; break;
    case Val::FloatArray: r.kind = CommandResult::DoubleArray, r.doubles = v.fa; break;
    case Val::StringArray: r.kind = CommandResult::StringArray, r.strings = v.sa; break;
  }
  return r;
}
/// A value as command arguments: a scalar is one, an array one per element.
void appendArgs(Val&& v, std::vector<Arg>& out) {
  Arg a;
  switch (v.type) {
    // None adds no argument at all: a call that returns nothing, used as an argument, shifts the
    // later arguments forward rather than leaving a gap.
    case Val::None: return;
    case Val::Int: a.kind = Arg::Int, a.i = v.i; break;
    case Val::Float: a.kind = Arg::Double, a.d = v.f; break;
    case Val::String: a.s = std::move(v.s); break;
    case Val::IntArray:
    case Val::FloatArray:
    case Val::StringArray:
      for (std::size_t i = 0; i < arraySize(v); ++i) appendArgs(element(v, i), out);
      return;
  }
  out.push_back(std::move(a));
}

// ---------------------------------------------------------------- commands

bool errorSince(std::size_t mark) {
  const auto& m = scene().messages;
  for (std::size_t i = mark; i < m.size(); ++i)
    if (m[i].severity == Message::kError) return true;
  return false;
}

// Returns the code of the first entry in failMel whose pattern occurs anywhere in the statement,
// so "setAttr" as a pattern matches each statement containing that word. No match gives success.
MStatus forcedMelFailure(const std::string& statementText) {
  for (const auto& [pattern, code] : scene().failMel)
    if (statementText.find(pattern) != std::string::npos) return MStatus(code);
  return MS::kSuccess;
}

void pushEntry(const std::string& label, std::function<void()> undo, std::function<void()> redo,
               std::function<void()> release = {}) {
  Scene& sc = scene();
  auto entry = std::make_unique<UndoEntry>();
  entry->label = label;
  entry->undo = std::move(undo);
  entry->redo = std::move(redo);
  entry->release = std::move(release);
  // Cuts off the entries that had been undone and could still be redone, since they no longer
  // apply after a new edit. With 5 entries and the position at 3, entries 4 and 5 go and the new
  // one becomes the fourth.
  sc.undoQueue.resize(sc.undoPosition);
  sc.undoQueue.push_back(std::move(entry));
  sc.undoPosition = sc.undoQueue.size();
}

// Makes one command object, runs doIt() and decides who owns the object afterwards. Exceptions
// from the creator, the syntax function, doIt() and isUndoable() end here, so the caller gets a
// status instead. `result` is written once doIt() has been run; earlier exits leave it alone.
MStatus runPluginCommand(const CommandRec& rec, const std::vector<Arg>& args, CommandResult& result, bool undoable) {
  Scene& sc = scene();
  if (rec.syntax) {
    // Arguments that do not fit the command's syntax (objects defaulting to
    // the active list included) fail before the command is made.
    MSyntax syntax;
    try {
      syntax = rec.syntax();
    } catch (...) {
      display(Message::kError, "The syntax of command '" + rec.name + "' threw");
      return MS::kFailure;
    }
    ParsedArgs parsed;
    // The parse serves as a check: its outcome is dropped, and the command receives the raw
    // argument list below.
    if (MStatus st = parseArgs(syntaxOf(syntax), args, parsed); !st) return st;
  }
  void* made = nullptr;
  try {
    made = rec.creator();
  } catch (...) {
    display(Message::kError, "The creator of command '" + rec.name + "' threw");
    return MS::kFailure;
  }
  if (!made) {
    display(Message::kError, "The creator of command '" + rec.name + "' returned nothing");
    return MS::kFailure;
  }
  MPxCommand* cmd = static_cast<MPxCommand*>(made);
  MArgList list;
  argsOf(list).args = args;
  const std::string previous = sc.currentCommand;
  // doIt() may run further commands, which set this name in their turn, so the previous one is
  // kept and put back after the call. The result is cleared so that a command that sets none does
  // not hand on its predecessor's.
  sc.currentCommand = rec.name;
  sc.result.clear();
  MStatus st;
  try {
    st = cmd->doIt(list);
  } catch (const std::exception& e) {
    display(Message::kError, rec.name + ": " + e.what());
    st = MS::kFailure;
  } catch (...) {
    display(Message::kError, rec.name + ": an unknown exception ended the command");
    st = MS::kFailure;
  }
  sc.currentCommand = previous;
  result = sc.result;
  bool keep = false;
  try {
    // A failed command is not kept for undo, and neither is one whose isUndoable() throws, since
    // `keep` is then still false.
    keep = st && cmd->isUndoable();
  } catch (...) {
  }
  // Three fates for the object. With an undo entry of its own, the entry holds it and its release
  // action deletes it. Inside another recording, the undo and redo actions share it and the last
  // one to go frees it. Otherwise, as for a query, it is deleted at once.
  if (keep && undoable) {
    pushEntry(
        rec.name,
        [cmd] {
          try {
            cmd->undoIt();
          } catch (...) {
            display(Message::kError, "undoIt threw; the exception was dropped");
          }
        },
        [cmd] {
          try {
            cmd->redoIt();
          } catch (...) {
            display(Message::kError, "redoIt threw; the exception was dropped");
          }
        },
        [cmd] { delete cmd; });
  } else if (keep && !sc.recorders.empty()) {
    // Inside another edit's recording: its undo runs this command's.
    std::shared_ptr<MPxCommand> owned(cmd);
    recordUndo([owned] { owned->undoIt(); }, [owned] { owned->redoIt(); });
  } else {
    delete cmd;
  }
  return st;
}

std::string statementText(const std::string& name, const std::vector<Arg>& args) {
  std::string s = name;
  for (const Arg& a : args) s += " " + a.text();
  return s;
}

/// The statement as a caller quoting every value writes it: each string that
/// is not a flag in double quotes, so that a pattern may be a command's exact
/// text as a plug-in builds it.
std::string quotedText(const std::string& name, const std::vector<Arg>& args) {
  std::string s = name;
  for (const Arg& a : args) {
    if (a.kind != Arg::String || a.isFlagWord()) {
      s += " " + a.text();
      continue;
    }
    s += " \"";
    for (char c : a.s) {
      // Quotes and backslashes inside a value get a backslash, so the value a"b is written "a\"b"
      // and the closing quote stays unambiguous.
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  return s;
}

/// Runs a built-in or plug-in command; false when no command has the name.
bool runCommand(const std::string& name, const std::vector<Arg>& args, bool record, Val& out) {
  // Built-ins are looked up first, so a plug-in command with the same name is not reached. The
  // false return comes before step(), so an unknown name costs nothing.
  Builtin builtin = findBuiltin(name);
  auto& cmds = scene().commands;
  auto it = builtin ? cmds.end() : cmds.find(name);
  if (!builtin && it == cmds.end()) return false;
  step();
  Scene& sc = scene();
  const std::size_t mark = sc.messages.size();
  // A pattern may match either the plain or the quoted rendering. Building both texts costs time
  // for long argument lists, so it is skipped while no failure is requested.
  if (!sc.failMel.empty() &&
      (!forcedMelFailure(statementText(name, args)) || !forcedMelFailure(quotedText(name, args))))
    fail("'" + name + "' was made to fail");
  // Collects undo and redo pairs while the command runs. With `record` false no recorder is added,
  // and actions go to whichever outer recording is open.
  UndoActions recorded;
  if (record) sc.recorders.push_back(&recorded);
  CommandResult result;
  MStatus st;
  if (builtin) {
    st = builtin(args, result);
  } else {
    const CommandRec rec = it->second;  // the command may unload its own plug-in
    st = runPluginCommand(rec, args, result, record);
  }
  if (record) sc.recorders.pop_back();
  // The actions become a single undo entry. Undo walks them backwards, because a later action may
  // depend on an earlier one; redo goes forwards. If the command failed, the steps it had already
  // made are undone right here and no entry is left.
  if (record && !recorded.empty()) {
    if (st) {
      auto shared = std::make_shared<UndoActions>(std::move(recorded));
      pushEntry(
          name,
          [shared] {
            for (auto a = shared->rbegin(); a != shared->rend(); ++a) a->first();
          },
          [shared] {
            for (auto& a : *shared) a.second();
          });
    } else {
      for (auto a = recorded.rbegin(); a != recorded.rend(); ++a) a->first();
    }
  }
  if (!st) {
    // Adds a general message only when the command gave no error itself, so a failure is neither
    // silent nor reported twice.
    if (!errorSince(mark)) display(Message::kError, "Command '" + name + "' failed");
    throw Failure{};
  }
  out = fromResult(result);
  return true;
}

// ---------------------------------------------------------------- interpreter state

struct Variable {
  Val v;
};
using VarPtr = std::shared_ptr<Variable>;
using Scope = std::unordered_map<std::string, VarPtr>;

// `def` points into the tree that `script` owns. Copying the record therefore keeps a running body
// valid even if the procedure is redefined or the table is cleared meanwhile.
struct ProcRec {
  NodePtr script;  // keeps the definition alive
  const Node* def = nullptr;
  std::string file;
};

struct State {
  Scope globals;
  Scope top;  // variables of the outermost scope: they persist between scripts
  std::unordered_map<std::string, ProcRec> procs;
};
State& state() {
  // Allocated once and never deleted, so no destructor for it runs at program exit.
  // resetInterpreter() is the way to empty it.
  static State* s = new State;
  return *s;
}


// How a statement ended. Anything but Normal makes a block stop and pass it up: loops consume
// Break and Continue, while Return travels to the procedure call or to the script's statement
// loop.
enum class Flow { Normal, Break, Continue, Return };

/// Keeps the displayed file and line and the nesting depth of a script or call.
struct Where {
  Where(const std::string& file) : sc(scene()), oldFile(sc.melFile), oldLine(sc.melLine) {
    // Tested before the depth goes up. A constructor that throws gets no destructor call, so
    // raising the depth first would leave it one too high for good. The 64th level is allowed and
    // the 65th fails.
    if (sc.melDepth >= kMaxDepth) fail("MEL nesting is deeper than " + std::to_string(kMaxDepth) + " levels");
    ++sc.melDepth;
    sc.melFile = file;
  }
  ~Where() {
    sc.melFile = oldFile;
    sc.melLine = oldLine;
    --sc.melDepth;
  }
  Where(const Where&) = delete;
  Where& operator=(const Where&) = delete;
  Scene& sc;
  std::string oldFile;
  int oldLine;
};

Val runText(const std::string& text, bool record);

// Walks the tree for one script or one procedure call. exec() runs statements and reports a Flow,
// eval() yields values, and errors leave both as exceptions. Each call gets its own Interp, so
// locals of the caller are out of reach; `base` is the outermost scope, is not owned and must
// outlive the object.
class Interp {
public:
  Interp(bool record, std::string file, int lineOffset, Scope* base)
      : record_(record), file_(std::move(file)), offset_(lineOffset), base_(base) {}

  Val last;
  Val returned;

  // Registers the procedures at the script's outer level before any statement runs, so a call may
  // stand above its definition. If a name occurs twice, the later one overwrites the earlier.
  void defineProcs(const NodePtr& script) {
    for (const NodePtr& n : script->kids)
      if (n->kind == Node::Proc) state().procs[n->name] = ProcRec{script, n.get(), file_};
  }

  Flow exec(const Node& n) {
    switch (n.kind) {
      case Node::Script:
      case Node::Block: {
        // Removes the block's variables on every way out, exceptions included. Statements run
        // through execTop() have no such block around them, so what they declare lands in `base_`
        // and persists.
        ScopeGuard guard(*this);
        for (const NodePtr& k : n.kids)
          if (Flow f = exec(*k); f != Flow::Normal) return f;
        return Flow::Normal;
      }
      case Node::ExprStmt:
        at(n);
        // An assignment's value is copied out only where it can be the
        // script's result: a loop of appends must not copy the text each time.
        if (n.kids[0]->kind == Node::Assign && !(wantLast_ && &n == top_)) {
          assignment(*n.kids[0]);
          last = Val();
          return Flow::Normal;
        }
        last = eval(*n.kids[0]);
        return Flow::Normal;
      case Node::Command:
        at(n);
        last = invoke(n);
        return Flow::Normal;
      case Node::Decl: at(n); declare(n); return Flow::Normal;
      case Node::If:
        at(n);
        if (truth(eval(*n.kids[0]))) return exec(*n.kids[1]);
        return n.kids.size() > 2 ? exec(*n.kids[2]) : Flow::Normal;
      case Node::While:
        while (true) {
          // Set again on every pass, because the body has moved the displayed line and an error in
          // the condition should show the loop's own line.
          at(n);
          if (!truth(eval(*n.kids[0]))) break;
          step();
          const Flow f = exec(*n.kids[1]);
          if (f == Flow::Break) break;
          if (f == Flow::Return) return f;
        }
        return Flow::Normal;
      case Node::For: {
        at(n);  // a counter the loop declares stays readable after it, as in MEL
        if (n.kids[0]) eval(*n.kids[0]);
        while (true) {
          at(n);
          if (n.kids[1] && !truth(eval(*n.kids[1]))) break;
          step();
          const Flow f = exec(*n.kids[3]);
          if (f == Flow::Break) break;
          if (f == Flow::Return) return f;
          // Continue arrives here just like a normal end of the body, so the increment still runs;
          // without that a `continue` could repeat the same pass forever. Break and Return skip
          // it.
          at(n);
          if (n.kids[2]) eval(*n.kids[2]);
        }
        return Flow::Normal;
      }
      case Node::ForIn: {
        at(n);
        // Works on a copy of the array, so a body that changes or clears the variable does not
        // affect which elements are visited.
        const Val list = eval(*n.kids[0]);
        if (!list.isArray()) fail(std::string("'for-in' needs an array, not data of type ") + typeName(list.type));
        for (std::size_t i = 0; i < arraySize(list); ++i) {
          step();
          assign(n.name, element(list, i));
          const Flow f = exec(*n.kids[1]);
          if (f == Flow::Break) break;
          if (f == Flow::Return) return f;
        }
        return Flow::Normal;
      }
      case Node::Break: return Flow::Break;
      case Node::Continue: return Flow::Continue;
      case Node::Return:
        at(n);
        returned = n.kids.empty() ? Val() : eval(*n.kids[0]);
        return Flow::Return;
      case Node::Proc:
        // Covers definitions inside blocks, which defineProcs() does not see: they take effect
        // when execution reaches them. A declaration without a body registers nothing here.
        if (!n.kids.empty()) state().procs[n.name] = ProcRec{script_, &n, file_};
        return Flow::Normal;
      default: at(n); last = eval(n); return Flow::Normal;
    }
  }

  void setScript(NodePtr script) { script_ = std::move(script); }
  /// Runs a statement of the script itself; `result` when its value may be the script's.
  Flow execTop(const Node& n, bool result) {
    top_ = &n;
    wantLast_ = result;
    return exec(n);
  }

private:
  bool record_;
  bool wantLast_ = false;
  const Node* top_ = nullptr;
  std::string file_;
  int offset_;
  Scope* base_;
  std::vector<Scope> scopes_;
  NodePtr script_;

  struct ScopeGuard {
    explicit ScopeGuard(Interp& in) : in_(in) { in_.scopes_.emplace_back(); }
    ~ScopeGuard() { in_.scopes_.pop_back(); }
    Interp& in_;
  };

  void at(const Node& n) { scene().melLine = n.line + offset_; }

  // Searches the blocks from the innermost outwards and then the base scope. Globals are not
  // consulted: a script sees one only after a `global` declaration has bound it into one of these
  // scopes.
  VarPtr find(const std::string& name) {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
      if (auto it = s->find(name); it != s->end()) return it->second;
    if (base_)
      if (auto it = base_->find(name); it != base_->end()) return it->second;
    return nullptr;
  }
  Scope& innermost() { return scopes_.empty() ? *base_ : scopes_.back(); }
  VarPtr need(const std::string& name) {
    VarPtr v = find(name);
    if (!v) fail("\"" + name + "\" is an undeclared variable.");
    return v;
  }
  /// Assigns to a variable, declaring it with the value's type when new.
  void assign(const std::string& name, Val value) {
    VarPtr v = find(name);
    if (!v) {
      v = std::make_shared<Variable>();
      v->v = value.type == Val::None ? stringVal("") : std::move(value);
      innermost()[name] = v;
      return;
    }
    // An existing variable keeps its type and the value is converted to it: assigning 2.7 to an
    // int stores 2. If the types cannot convert, such as an array into a scalar, it fails before
    // the old value is touched.
    if (value.type == v->v.type)
      v->v = std::move(value);
    else
      v->v = convert(value, v->v.type);
  }

  // Each child is one variable: its flag marks an array, kids[1] is the optional size and kids[0]
  // the optional initial value. The statement's own flag marks `global`. A local declaration makes
  // fresh storage, while a global one reuses what exists, provided the type matches.
  void declare(const Node& n) {
    const Val::Type base = n.value.type;
    for (const NodePtr& d : n.kids) {
      const Val::Type type = d->flag ? arrayType(base) : base;
      VarPtr var;
      if (n.flag) {
        VarPtr& g = state().globals[d->name];
        if (g && g->v.type != type)
          fail("The global variable \"" + d->name + "\" is already declared as type " + typeName(g->v.type) + ".");
        if (!g) {
          g = std::make_shared<Variable>();
          g->v = convert(Val(), type);
        }
        var = g;
      } else {
        var = std::make_shared<Variable>();
        var->v = convert(Val(), type);
      }
      if (d->kids[1]) {
        const long long size = toInt(eval(*d->kids[1]));
        if (size < 0) fail("Array size " + std::to_string(size) + " is out of range");
        checkSize(static_cast<unsigned long long>(size));
        // The size only ever grows the array, so declaring an existing global array again with a
        // smaller size keeps its elements. A stated size is a starting length, not a bound, since
        // setElement() can extend it later.
        if (arraySize(var->v) < static_cast<std::size_t>(size)) resizeArray(var->v, static_cast<std::size_t>(size));
      }
      if (d->kids[0]) var->v = convert(eval(*d->kids[0]), type);
      // Bound last, after the initial value is known: in `int $x = $x + 1` inside a block, the
      // right side still finds the outer $x.
      innermost()[d->name] = var;
    }
  }

  Val eval(const Node& n) {
    switch (n.kind) {
      case Node::Literal: return n.value;
      case Node::Var: return need(n.name)->v;
      case Node::Index: {
        const Node& base = *n.kids[0];
        if (base.kind != Node::Var) fail("Only a variable can be indexed");
        VarPtr v = need(base.name);
        if (!v->v.isArray()) fail("\"" + base.name + "\" is not an array");
        const long long i = toInt(eval(*n.kids[1]));
        // Must be refused before the cast: -1 would become a huge unsigned index, which element()
        // answers quietly with a default.
        if (i < 0) fail("Array index " + std::to_string(i) + " is out of range");
        return element(v->v, static_cast<std::size_t>(i));
      }
      case Node::Unary: {
        const Val v = eval(*n.kids[0]);
        if (n.name == "!") return intVal(!truth(v));
        if (v.type == Val::Float) return floatVal(-v.f);
        if (v.type == Val::Int) return intVal(wrap(0ull - static_cast<unsigned long long>(v.i)));
        return floatVal(-toFloat(v));
      }
      case Node::Binary: return chain(n);
      case Node::Assign: {
        Val stored;
        assignment(n, &stored);
        return stored;
      }
      case Node::IncDec: {
        const Val old = eval(*n.kids[0]);
        const Val now = binaryOp(n.name == "++" ? "+" : "-", old, intVal(1));
        Val stored;
        store(*n.kids[0], now, &stored);
        // The flag picks between the new and the old value. With $i at 5 both forms store 6, but
        // one yields 6 and the other 5. `stored` is read back after conversion to the variable's
        // type.
        return n.flag ? stored : old;
      }
      case Node::Call: return invoke(n);
      case Node::Capture: {
        const Node& inner = *n.kids[0];
        return inner.kind == Node::Command ? invoke(inner) : eval(inner);
      }
      case Node::ArrayLit: {
        std::vector<Val> items;
        Val::Type t = Val::IntArray;
        for (const NodePtr& k : n.kids) {
          items.push_back(eval(*k));
          const Val& v = items.back();
          if (v.isArray()) fail("An array cannot hold an array");
          // The element type widens to fit the items in whatever order they come: {1, 2} is int,
          // {1, 2.5} is float, and a single string makes it a string array, so {"a", 2.5} holds
          // "a" and "2.5". An empty literal is an int array.
          if (v.type == Val::String) t = Val::StringArray;
          if (v.type == Val::Float && t == Val::IntArray) t = Val::FloatArray;
        }
        Val out;
        out.type = t;
        resizeArray(out, items.size());
        for (std::size_t i = 0; i < items.size(); ++i) setElement(out, static_cast<long long>(i), items[i]);
        return out;
      }
      default: fail("Syntax error");
    }
  }

  /// A left-leaning run of binary operators ("1+1+...", "a"+"b"+...) from its
  /// innermost operand outwards: no recursion per operand, and strings grow in place.
  Val chain(const Node& top) {
    std::vector<const Node*> spine;
    const Node* at = &top;
    while (at->kind == Node::Binary) {
      spine.push_back(at);
      at = at->kids[0].get();
    }
    Val acc = eval(*at);
    // The spine was gathered from the outermost operator inwards, so it is applied in reverse to
    // go left to right: 1 + 2 + "a" first adds to 3, then joins to "3a".
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      const Node& b = **it;
      if (b.name == "&&") {
        // The right operand is evaluated only if the left one is true, so its side effects and
        // errors are skipped otherwise. The result is 0 or 1, not an operand's value.
        acc = intVal(truth(acc) && truth(eval(*b.kids[1])));
        continue;
      }
      if (b.name == "||") {
        acc = intVal(truth(acc) || truth(eval(*b.kids[1])));
        continue;
      }
      Val rhs = eval(*b.kids[1]);
      if (b.name == "+" && appendInPlace(acc, rhs)) continue;
      acc = binaryOp(b.name, acc, rhs);
    }
    return acc;
  }

  /// "a" + x where either side is a string, appended to `acc`'s own text; false
  /// when it is no such sum.
  static bool appendInPlace(Val& acc, const Val& rhs) {
    if (acc.isArray() || rhs.isArray() || (acc.type != Val::String && rhs.type != Val::String)) return false;
    // A number on the left becomes text first, as in 3 + "a". Growth is charged below before the
    // text is extended, so a refused append leaves the text at its previous length.
    if (acc.type != Val::String) acc = stringVal(toStr(acc));
    const std::string text = rhs.type == Val::String ? std::string() : toStr(rhs);
    const std::string& more = rhs.type == Val::String ? rhs.s : text;
    if (acc.s.size() + more.size() > gLimits.stringBytes)
      fail("A string of more than " + std::to_string(gLimits.stringBytes) + " characters is too long");
    acc.charge(more.size());
    acc.s += more;
    return true;
  }

  /// `x = e`, `x += e`, ...: a string variable that grows ("$s += e",
  /// "$s = $s + a + b" with plain operands) grows in place, so that a loop of
  /// appends costs what the text does.
  void assignment(const Node& n, Val* stored = nullptr) {
    const Node& target = *n.kids[0];
    if (target.kind == Node::Var && n.name == "+=") {
      // The right side is evaluated before the variable is looked up, because evaluating it may
      // itself declare or change that variable.
      Val value = eval(*n.kids[1]);
      VarPtr v = find(target.name);
      if (v && v->v.type == Val::String && !value.isArray() && appendInPlace(v->v, value)) {
        if (stored) *stored = v->v;
        return;
      }
      store(target, binaryOp("+", eval(target), value), stored);
      return;
    }
    if (target.kind == Node::Var && n.name == "=" && growsItself(target.name, *n.kids[1])) {
      VarPtr v = find(target.name);
      std::vector<const Node*> operands;
      for (const Node* at = n.kids[1].get(); at->kind == Node::Binary; at = at->kids[0].get())
        operands.push_back(at->kids[1].get());
      // The walk down the tree meets the last operand first, so the list is applied in reverse.
      // For $s + "a" + "b" it holds "b", "a", and appending backwards gives the text in written
      // order.
      for (auto it = operands.rbegin(); it != operands.rend(); ++it) appendInPlace(v->v, eval(**it));
      if (stored) *stored = v->v;
      return;
    }
    Val value = eval(*n.kids[1]);
    if (n.name != "=") value = binaryOp(n.name.substr(0, 1), eval(target), value);
    store(target, std::move(value), stored);
  }

  /// `e` is `$name + a + b ...` with $name a string variable and each operand
  /// a literal or another variable: appending them to $name in place gives the
  /// same text.
  bool growsItself(const std::string& name, const Node& e) {
    if (e.kind != Node::Binary || e.name != "+") return false;
    const Node* at = &e;
    for (; at->kind == Node::Binary; at = at->kids[0].get()) {
      if (at->name != "+") return false;
      const Node& operand = *at->kids[1];
      // $name itself is refused as an operand because it changes during the appends. With $s as
      // "x", `$s + "a" + $s` should be "xax", but in place the last operand would already read
      // "xa" and give "xaxa".
      if (operand.kind != Node::Literal && !(operand.kind == Node::Var && operand.name != name)) return false;
      if (operand.kind == Node::Var) {
        VarPtr v = find(operand.name);
        if (!v || v->v.isArray()) return false;
      }
      if (operand.kind == Node::Literal && operand.value.isArray()) return false;
    }
    if (at->kind != Node::Var || at->name != name) return false;
    VarPtr v = find(name);
    return v && v->v.type == Val::String;
  }

  /// Stores into a variable or an array element; returns what was stored.
  void store(const Node& target, Val value, Val* stored = nullptr) {
    if (target.kind == Node::Var) {
      assign(target.name, std::move(value));
      // Read back rather than taken from `value`, as assign() may have converted it: storing 2.7
      // in an int yields 2. The copy is made only when the caller asks for it.
      if (stored) *stored = find(target.name)->v;
      return;
    }
    const Node& base = *target.kids[0];
    if (base.kind != Node::Var) fail("Only a variable can be indexed");
    const long long i = toInt(eval(*target.kids[1]));
    VarPtr v = find(base.name);
    // Storing into an element of an unknown name declares an array of the value's type in the
    // innermost scope. A value of type None makes it a string array.
    if (!v) {
      if (value.isArray()) fail("An array cannot hold an array");
      v = std::make_shared<Variable>();
      v->v.type = arrayType(value.type == Val::None ? Val::String : value.type);
      innermost()[base.name] = v;
    }
    if (!v->v.isArray()) fail("\"" + base.name + "\" is not an array");
    setElement(v->v, i, value);
    if (stored) *stored = element(v->v, static_cast<std::size_t>(i));
  }

  // ---- invocations: functions of the language, commands, procedures

  Val invoke(const Node& n) {
    const std::string& name = n.name;
    Val out;
    if (intrinsic(n, out)) return out;
    const bool isCommand = findBuiltin(name) || scene().commands.count(name);
    if (isCommand) {
      std::vector<Arg> args;
      args.reserve(n.kids.size());
      for (const NodePtr& k : n.kids) appendArgs(eval(*k), args);
      // Evaluating the arguments may have moved the displayed line, so it is set back before the
      // command can report an error.
      at(n);
      runCommand(name, args, record_, out);
      return out;
    }
    auto it = state().procs.find(name);
    if (it == state().procs.end()) fail("Cannot find procedure \"" + name + "\".");
    const ProcRec rec = it->second;  // the call may redefine the procedure
    const Node& def = *rec.def;
    if (n.kids.size() != def.params.size()) fail("Wrong number of arguments on call to " + name + ".");
    Scope params;
    for (std::size_t i = 0; i < def.params.size(); ++i) {
      auto v = std::make_shared<Variable>();
      // Arguments are evaluated in the caller's scope and converted to the declared types: 2.7
      // passed to an int parameter arrives as 2. This happens before `where` switches the file, so
      // an error in an argument is shown against the caller.
      v->v = convert(eval(*n.kids[i]), def.params[i]->value.type);
      params[def.params[i]->name] = v;
    }
    step();
    Where where(rec.file);
    // The parameters serve as the callee's base scope, below the scope its body block opens. They
    // live in this frame, which outlasts the callee.
    Interp callee(record_, rec.file, 0, &params);
    callee.setScript(rec.script);
    const Flow f = callee.exec(*def.kids[0]);
    // A body that runs off its end yields None even when a return type is declared; a value
    // returned from a procedure without one is dropped.
    if (f != Flow::Return || def.value.type == Val::None) return Val();
    return convert(callee.returned, def.value.type);
  }

  std::string argText(const Node& n) { return toStr(eval(n)); }

  bool intrinsic(const Node& n, Val& out) {
    const std::string& name = n.name;
    const auto& k = n.kids;
    auto arity = [&](std::size_t lo, std::size_t hi) {
      if (k.size() < lo || k.size() > hi) fail("Wrong number of arguments on call to " + name + ".");
    };
    if (name == "print") {
      std::string text;
      for (const NodePtr& a : k) {
        const Val v = eval(*a);
        if (v.isArray())
          for (std::size_t i = 0; i < arraySize(v); ++i) text += toStr(element(v, i)) + "\n";
        else
          text += toStr(v);
      }
      // Removes a single newline at the end, so an array's last line break does not show as an
      // empty line. {"a", "b"} displays as "a", newline, "b".
      if (!text.empty() && text.back() == '\n') text.pop_back();
      display(Message::kInfo, text);
      return true;
    }
    if (name == "size") {
      arity(1, 1);
      if (k[0]->kind == Node::Var) {  // no copy of the array: loops ask for its size each time round
        const Val& v = need(k[0]->name)->v;
        out = intVal(static_cast<long long>(v.isArray() ? arraySize(v) : toStr(v).size()));
        return true;
      }
      const Val v = eval(*k[0]);
      out = intVal(static_cast<long long>(v.isArray() ? arraySize(v) : toStr(v).size()));
      return true;
    }
    if (name == "eval") {
      std::string text;
      for (const NodePtr& a : k) text += (text.empty() ? "" : " ") + argText(*a);
      out = runText(text, record_);
      return true;
    }
    if (name == "catch") {
      arity(0, 1);
      // The failed expression leaves the line where it broke off, so the line of the catch itself
      // is restored. Only Failure is caught: Stop passes through, otherwise a loop around catch()
      // could run on past the step cap.
      const int line = scene().melLine;
      try {
        if (!k.empty()) eval(*k[0]);
        out = intVal(0);
      } catch (const Failure&) {
        out = intVal(1);
      }
      scene().melLine = line;
      return true;
    }
    if (name == "error" || name == "warning") {
      std::string text;
      for (const NodePtr& a : k) text += argText(*a);
      if (name == "error") fail(text);
      display(Message::kWarning, text);
      return true;
    }
    if (name == "strcmp") {
      arity(2, 2);
      const int c = argText(*k[0]).compare(argText(*k[1]));
      out = intVal(c < 0 ? -1 : c > 0 ? 1 : 0);
      return true;
    }
    if (name == "clear") {
      arity(1, 1);
      if (k[0]->kind != Node::Var) fail("clear needs an array variable");
      VarPtr v = need(k[0]->name);
      if (!v->v.isArray()) fail("\"" + k[0]->name + "\" is not an array");
      resizeArray(v->v, 0);
      out = intVal(1);
      return true;
    }
    if (name == "tokenize") {
      arity(2, 3);
      const std::string text = argText(*k[0]);
      const std::string separators = k.size() == 3 ? argText(*k[1]) : std::string(" ");
      const Node& target = *k.back();
      if (target.kind != Node::Var) fail("tokenize needs a string array variable");
      VarPtr v = need(target.name);
      if (v->v.type != Val::StringArray) fail("\"" + target.name + "\" is not a string array");
      std::vector<std::string> parts;
      std::size_t partBytes = 0;  // the parts count against the budget while they are made
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t end = separators.empty() ? std::string::npos : text.find_first_of(separators, start);
        if (end == std::string::npos) end = text.size();
        // Empty pieces are skipped: "a,,b" split at "," gives ends 1, 2 and 4 with starts 0, 2 and
        // 3, so the middle piece has no length and 2 parts remain. Each character of `separators`
        // splits on its own.
        if (end > start) {
          checkSize(parts.size() + 1);
          partBytes += sizeof(std::string) + (end - start);
          if (gLimits.valueBytes && valueBytesHeld() + partBytes > gLimits.valueBytes)
            fail("The script's values would take more than " + std::to_string(gLimits.valueBytes) + " bytes");
          parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
      }
      // The target is replaced only after the split has succeeded, so a limit reached midway
      // leaves its old content. The array was written directly, hence the recharge.
      v->v.sa = std::move(parts);
      v->v.recharge();
      out = intVal(static_cast<long long>(v->v.sa.size()));
      return true;
    }
    return false;
  }
};

Scope* topScope() { return &state().top; }

/// Parses and runs text as a nested script (eval): its own error stops it and fails the caller.
Val runText(const std::string& text, bool record) {
  ParseResult parsed = parseText(text);
  if (!parsed.script) fail(parsed.message);
  Where where(scene().melFile);
  // Runs against the persistent outermost scope, not the caller's: text evaluated inside a
  // procedure does not see that procedure's locals, and what it declares at its outer level stays
  // after it ends.
  Interp in(record, scene().melFile, 0, topScope());
  in.setScript(parsed.script);
  in.defineProcs(parsed.script);
  const auto& kids = parsed.script->kids;
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (in.execTop(*kids[i], i + 1 == kids.size()) == Flow::Return) break;
  return in.last;
}
}  // namespace

void setLimits(const Limits& limits) {
  gLimits = limits;
  gSteps = 0;
}

// Forgets variables and procedures but keeps the limits and the step count.
void resetInterpreter() {
  State& s = state();
  s.globals.clear();
  s.top.clear();
  s.procs.clear();
}

// Runs a parsed script and turns the interpreter's exceptions into a status, so callers see no
// Failure or Stop. Commands make their own undo entries only when both `topLevel` and `undoable`
// are set.
MStatus run(const NodePtr& script, const Location& where, bool topLevel, bool undoable, CommandResult* result) {
  Scene& sc = scene();
  if (sc.melDepth == 0) gSteps = 0;
  MStatus st;
  Val last;
  try {
    Where guard(where.file);
    Interp in(topLevel && undoable, where.file, where.line > 0 ? where.line - 1 : 0, topScope());
    in.setScript(script);
    in.defineProcs(script);
    for (std::size_t i = 0; i < script->kids.size(); ++i) {
      const Flow f = in.execTop(*script->kids[i], i + 1 == script->kids.size());
      // Idle commands run once a top-level statement is over, never inside an evaluation.
      if (topLevel && sc.melDepth == 1 && sc.evalDepth == 0 && sc.idleFlush && !sc.idleQueue.empty())
        MayaStandin::flushIdle();
      if (f == Flow::Return) break;
    }
    last = std::move(in.last);
  } catch (const Failure&) {
    st = MS::kFailure;
  } catch (const Stop&) {
    // A nested script fails; its caller's next step meets the spent cap again.
    st = MS::kFailure;
  } catch (const std::bad_alloc&) {
    display(Message::kError, "The script ran out of memory");
    st = MS::kFailure;
  } catch (const std::exception& e) {
    display(Message::kError, std::string("The script stopped: ") + e.what());
    st = MS::kFailure;
  }
  // The value of the last statement is handed out only on success; after a failure the result is
  // reset, so nothing stale from the caller remains in it.
  if (result) *result = st ? toResult(last) : CommandResult();
  return st;
}

}  // namespace mstandin::mel

namespace mstandin {

MStatus runMel(const std::string& text, bool, bool undoable, CommandResult* result) {
  mel::ParseResult parsed = mel::parseText(text);
  Scene& sc = scene();
  if (!parsed.script) {
    const int old = sc.melLine;
    sc.melLine = 0;
    display(Message::kError, parsed.errorLine ? parsed.error : parsed.message);
    sc.melLine = old;
    return MS::kFailure;
  }
  // Nested calls record into the edit that runs them; only a top-level call
  // makes its own undo entries.
  const bool topLevel = sc.melDepth == 0 || undoable;
  return mel::run(parsed.script, mel::Location{}, topLevel, undoable, result);
}

namespace {
// Returns the path of the first match, or an empty string. A name with a slash is tried only as
// given; others go through the script path, the environment variable and the plug-in folders in
// that order. The error_code overloads make an unreadable folder count as no match instead of
// throwing.
std::string findScript(const std::string& name) {
  namespace fs = std::filesystem;
  Scene& sc = scene();
  const std::string base = fs::path(name).filename().string();
  for (const std::string& h : sc.hiddenScripts)
    if (h == name || h == base || h + ".mel" == base) return std::string();
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    if (fs::is_regular_file(name, ec)) return name;
    if (fs::is_regular_file(name + ".mel", ec)) return name + ".mel";
    return std::string();
  }
  std::vector<std::string> dirs = sc.scriptPath;
  if (const char* env = std::getenv("MAYA_SCRIPT_PATH")) {
    std::string s = env;
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      // Empty entries are left out: "a::b" gives the two folders a and b. An empty one would
      // otherwise lead to a lookup in the current directory.
      if (end > start) dirs.push_back(s.substr(start, end - start));
      start = end + 1;
    }
  }
  // Then each loaded plug-in module's own scripts/ folder, in load order.
  for (const Ref<PluginRec>& p : sc.plugins)
    if (!p->path.empty()) dirs.push_back((fs::path(p->path).parent_path() / "scripts").string());
  for (const std::string& d : dirs)
    for (const std::string& f : {name, name + ".mel"}) {
      const fs::path p = fs::path(d) / f;
      if (fs::is_regular_file(p, ec)) return p.string();
    }
  return std::string();
}
}  // namespace

MStatus sourceMel(const std::string& name) {
  const std::string path = findScript(name);
  if (path.empty()) {
    display(Message::kError, "Cannot find file \"" + name + "\" for source statement.");
    return MS::kNotFound;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) {
    display(Message::kError, "Cannot read file \"" + path + "\".");
    return MS::kFailure;
  }
  mel::ParseResult parsed = mel::parseText(text.str());
  Scene& sc = scene();
  if (!parsed.script) {
    const std::string oldFile = sc.melFile;
    const int oldLine = sc.melLine;
    // A parse error belongs to the sourced file, so its path and line are put in place for the
    // message and the caller's position is restored afterwards.
    sc.melFile = path;
    sc.melLine = parsed.errorLine;
    display(Message::kError, parsed.message);
    sc.melFile = oldFile;
    sc.melLine = oldLine;
    return MS::kFailure;
  }
  // Neither top-level nor undoable: the sourced commands add no undo entries of their own, and
  // idle commands are not flushed between the statements. The result of the last statement is not
  // passed on.
  return mel::run(parsed.script, mel::Location{path, 0}, false, false, nullptr);
}

}  // namespace mstandin
