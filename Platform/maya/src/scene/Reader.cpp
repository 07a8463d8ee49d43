// Loading: both forms are split into statements first (a binary file whose
// framing is broken is refused whole), then applied in phases: plug-ins,
// units and time; nodes and dynamic attributes; values and aliases;
// connections; locks and plug flags; the UI units. Nothing is evaluated.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>

#include <maya/MAngle.h>
#include <maya/MArgList.h>
#include <maya/MDistance.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>
#include <maya/MTime.h>

#include "command/Args.h"
#include "maya_standin/Session.h"
#include "scene/Binary.h"
#include "scene/SceneFile.h"
#include "scene/Text.h"

namespace mstandin::file {

namespace {

// The order of these values is the order in which the statements are applied. It lets a file name
// a node or attribute before the line that makes it, since connections run after the nodes and
// values of the whole file. kPhases is the count and sizes the per-phase lists, so it must stay
// last.
enum Phase { kSetup, kNodes, kValues, kConnections, kFlags, kFinal, kPhases };

// A statement is a set of offsets into the file's bytes, not a copy of its text. The bytes must
// therefore outlive the list.
struct Statement {
  Tag tag;
  Phase phase;
  int line;                // .oma: the line it starts on; .omb: the record's number
  bool flagged;            // .oma: a flag is written among its words
  std::size_t begin, end;  // .oma: the text after the command name; .omb: the payload
  std::size_t start = 0;   // .oma: where the command name starts; .omb: the record's tag
};

/// A stream over bytes of the file, ending where its record ends.
class SpanBuf : public std::streambuf {
public:
  // The get area covers the given bytes exactly, and the base class reports the end of the stream
  // when it runs out. A plug-in that reads too far thus meets end of file and not the next record.
  // Seeking fails, because the base class's seek functions are not overridden. The bytes must
  // outlive the buffer.
  SpanBuf(const char* p, std::size_t n) {
    char* b = const_cast<char*>(p);  // read only: the get area never writes
    setg(b, b, b + n);
  }
};

// Accepts 1 to 64 letters, digits or underscores. units() pastes such words into a command line,
// so spaces, quotes and semicolons must not get through; node type and attribute names are held to
// the same rule.
bool plainWord(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// A plug-in named by a scene file is looked up on the plug-in path by name
// only: a file cannot point the loader at a library elsewhere.
bool pluginName(const std::string& s) {
  // A leading dot and any slash are refused, so "../tool" and "/lib/tool" fail while "my-tool.so"
  // passes. The length limit is 128 characters.
  if (s.empty() || s.size() > 128 || s[0] == '.') return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// Splits at the first dot, because the plug path may hold more of them: "a|b.t.x" looks up the
// node "a|b" and parses "t.x" on it. It returns false for text without a dot, an unknown node or a
// path that does not parse.
bool findPlugText(const std::string& text, PlugKey& out) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  NodeRec* n = findNode(text.substr(0, dot));
  return n && parsePlugPath(n, text.substr(dot + 1), out);
}

/// True when storing `v` into `a` keeps it: integers within their type,
/// floats within float range, times within the tick range.
bool fits(const AttrDef* a, double v) {
  // Enum values are stored as short, so the range is that of a short, and NaN and infinity are
  // refused.
  if (a->akind == AttrKind::Enum) return std::isfinite(v) && v >= SHRT_MIN && v <= SHRT_MAX;
  // Times are 64-bit ticks. The limit of 9.0e18 stays below the largest 64-bit integer, about
  // 9.22e18, so the later conversion from double cannot overflow.
  if (a->akind == AttrKind::Unit && a->unit == MFnUnitAttribute::kTime) return std::isfinite(v) && std::fabs(v) <= 9.0e18;
  if (a->akind != AttrKind::Numeric) return true;
  switch (a->numeric) {
    // Infinity and NaN pass, since a float can hold them; a finite number beyond FLT_MAX is
    // refused because it would change when narrowed.
    case MFnNumericData::kFloat: return !std::isfinite(v) || std::fabs(v) <= FLT_MAX;
    // The bound lies just under the 64-bit limit, because a double near that limit may round up
    // past it and make the cast undefined.
    case MFnNumericData::kInt64: return std::isfinite(v) && std::fabs(v) < 9.2e18;
    case MFnNumericData::kByte:
    case MFnNumericData::kChar:
    case MFnNumericData::kShort:
    case MFnNumericData::kInt:
    case MFnNumericData::k2Int: return std::isfinite(v) && v >= INT_MIN && v <= INT_MAX;
    default: return true;
  }
}

/// Shapes keep their own geometry in an output that plug writes do not reach.
bool shapeGeometry(const NodeRec* n, const AttrDef* a) {
  // Limited to built-in geometric types and to outputs that are not writable. A writable
  // attribute, or one on a plug-in shape, takes the ordinary route in store().
  if (!n->type->builtinType || !n->type->hasFn(MFn::kGeometric) || a->writable) return false;
  return a->longName == (n->type->hasFn(MFn::kMesh) ? "outMesh" : "local");
}

/// Holds undo recording off while a file loads: nothing of it is undoable.
class NoUndo {
public:
  // Swaps the scene's list of undo recorders for an empty one, and the destructor swaps it back.
  // This also holds when the load ends by an exception, so the recorders cannot be lost.
  NoUndo() { saved_.swap(scene().recorders); }
  ~NoUndo() { saved_.swap(scene().recorders); }
  NoUndo(const NoUndo&) = delete;
  NoUndo& operator=(const NoUndo&) = delete;

private:
  std::vector<UndoActions*> saved_;
};

// Used once per file: scan() fills the statement list, and apply() runs it phase by phase. The
// file's bytes are held by reference, so the caller must keep them until apply() has returned. A
// statement that fails is counted and reported, and the next one still runs.
class Loader {
public:
  Loader(const std::string& bytes, Format format, const std::string& origin)
      : s_(bytes), format_(format), origin_(origin) {}

  /// Splits the file into statements; false (with an error) when a binary
  /// file's framing is broken.
  bool scan() { return format_ == Format::Binary ? scanBinary() : scanAscii(); }

  // Runs the statements of each phase in file order and returns the number of errors, including
  // those found while scanning text. The scene's message location is borrowed for the run and put
  // back at the end, since a load can start inside another script.
  int apply() {
    Scene& sc = scene();
    const std::string oldFile = sc.melFile;
    const int oldLine = sc.melLine;
    NoUndo noUndo;
    for (int phase = kSetup; phase < kPhases; ++phase)
      for (const std::size_t i : byPhase_[phase]) {
        const Statement& st = statements_[i];
        where(st);
        // The test for an empty map comes first, so a file without unknown nodes does not pay for
        // looking up the references of its statements.
        if (!unknown_.empty() && keptForUnknown(st, static_cast<Phase>(phase))) continue;
        const MStatus s = format_ == Format::Ascii ? applyAscii(st, static_cast<Phase>(phase)) : applyBinary(st);
        // Errors are counted here from the returned status. Steps that merely warn return success
        // and so do not count.
        if (!s) ++errors_;
      }
    sc.melLine = 0;
    record_ = 0;
    // The kept statements were gathered phase by phase. If the statement at index 9 is an addAttr
    // and the one at index 4 a setAttr, the addAttr was kept first; sorting by index brings them
    // back to 4, 9 before they are handed to their nodes.
    std::stable_sort(kept_.begin(), kept_.end(), [](const Kept& x, const Kept& y) { return x.index < y.index; });
    for (Kept& k : kept_) k.node->unknown->statements.push_back(std::move(k.statement));
    kept_.clear();
    // A compound still waiting here never received its full number of children and was never put
    // on its node. Each one counts as an error.
    for (const auto& entry : compounds_) {
      fail("file: " + origin_ + ": addAttr: The compound attribute '" + entry.first.second +
           "' is missing children; it is not added");
      ++errors_;
    }
    showHidden();
    sc.melFile = oldFile;
    sc.melLine = oldLine;
    return errors_;
  }

  int errors() const { return errors_; }

private:
  const std::string& s_;
  Format format_;
  std::string origin_;
  std::vector<Statement> statements_;
  // Each phase walks only its own statements, in file order: a walk over all
  // of them per phase reads a large file's list six times.
  std::vector<std::size_t> byPhase_[kPhases];
  int errors_ = 0;
  // Copied into each unknown node when it is made, so a node carries the plug-ins that were
  // missing up to that point.
  std::vector<std::pair<std::string, std::string>> missing_;  // plug-ins named but not loaded: name, version
  std::map<std::string, NodeRec*> unknown_;                    // this load's unknown nodes by name
  std::vector<std::string> unknownTypes_;                      // warned of
  std::set<std::string> parentsNamed_;
  // A flag of its own, because an empty set is a valid result of the scan and must not cause
  // another one.
  bool parentsScanned_ = false;
  // Shared by the plug-in values of one load: each successful read lowers it by what the reader
  // still holds, so many small values are bounded as well as one large value.
  std::size_t pluginDataLeft_ = scene().pluginDataBudget;       // of the file's plug-in data
  struct Kept {
    std::size_t index;  // in the file
    NodeRec* node;
    KeptStatement statement;
  };
  std::vector<Kept> kept_;  // in phase order; the nodes keep them in file order
  int record_ = 0;  // the binary record being applied, for messages
  // A statement's tokens, kept between statements: a fresh vector per line
  // grows through a kilobyte each time, and such requests make the
  // allocator sweep every small block freed since.
  std::vector<Token> args_;
  // The attribute exists, but its node does not have it yet: it is added when the declared number
  // of children has joined it.
  struct PendingCompound {
    AttrDef* attr;
    std::size_t children;
  };
  // Keyed by node and long name, so compounds of the same name on two nodes do not mix.
  std::map<std::pair<NodeRec*, std::string>, PendingCompound> compounds_;

  // ------------------------------------------------------------ messages

  /// A file of many bad statements shows the first hundred messages and
  /// counts the rest: the display log stays small whatever the file holds.
  static constexpr int kShown = 100;
  int shown_ = 0, hidden_ = 0;
  // The cap concerns display alone. Errors are counted apart from it, so the count that apply()
  // returns stays complete when messages are hidden.
  void show(Message::Severity severity, const std::string& text) {
    if (shown_ < kShown) {
      ++shown_;
      display(severity, text);
    } else {
      ++hidden_;
    }
  }
  void showHidden() {
    if (hidden_) {
      const int old = scene().melLine;
      scene().melLine = 0;
      display(Message::kError, "file: " + origin_ + ": " + std::to_string(hidden_) + " more messages were not shown");
      scene().melLine = old;
      hidden_ = 0;
    }
  }

  // Sets the place that messages refer to. A text file uses the scene's script line and a binary
  // file the record number; the other one is set to zero, which located() and warn() use to tell
  // the forms apart.
  void where(const Statement& st) {
    Scene& sc = scene();
    sc.melFile = origin_;
    sc.melLine = format_ == Format::Ascii ? st.line : 0;
    record_ = format_ == Format::Binary ? st.line : 0;
  }
  std::string located(const std::string& text) const {
    return record_ ? "file: " + origin_ + " record " + std::to_string(record_) + ": " + text : text;
  }
  // Shows the message and returns a failing status with the same text. Callers return it directly,
  // and apply() then counts it once.
  MStatus fail(const std::string& text, MStatus::MStatusCode code = MS::kFailure) {
    show(Message::kError, located(text));
    return statusWith(code, text);
  }
  void warn(const std::string& text) {
    // A text file's line number is written into the warning itself, while a binary record's prefix
    // comes from located(); one of the two is therefore empty.
    const std::string prefix = record_ ? std::string() : "file: " + origin_ + " line " + std::to_string(scene().melLine) + ": ";
    show(Message::kWarning, prefix + located(text));
  }

  // ------------------------------------------------------------ scanning

  void add(const Statement& st) {
    // The size before the push is the index that the statement is about to get, so this must come
    // before it is appended.
    byPhase_[st.phase].push_back(statements_.size());
    // An .oma setAttr line with flags comes again in the flags phase; one
    // without has nothing for it.
    if (st.tag == kValue && format_ == Format::Ascii && st.flagged) byPhase_[kFlags].push_back(statements_.size());
    statements_.push_back(st);
  }

  // Reads the text once, token by token, and notes where each known command starts and ends. A
  // token that cannot be read ends the scan with an error, yet the result stays true and the
  // statements found before it are loaded, unlike a binary file with broken framing.
  bool scanAscii() {
    // At most one statement per ';' and the last, and one per eight
    // characters (a command's name and its ';'): growing the list by copying
    // costs a large file's list several times over.
    std::size_t ends = 0;
    // Counting the semicolons gives an upper bound, since those inside quoted strings are counted
    // too.
    for (const char *at = s_.data(), *end = at + s_.size();
         (at = static_cast<const char*>(std::memchr(at, ';', static_cast<std::size_t>(end - at)))); ++at)
      ++ends;
    // The smaller of the two bounds is reserved: 300 semicolons in 800 bytes give min(300, 100) +
    // 1 = 101 entries. A file of bare semicolons thus cannot claim a huge list.
    statements_.reserve(std::min(ends, s_.size() / 8) + 1);
    Lexer lx(s_);
    bool sawNode = false;
    while (true) {
      Token t = lx.next();
      if (t.kind == Token::End) return true;
      if (t.kind == Token::Semicolon) continue;
      const int line = t.line;
      // Taken before the following tokens are read, so it marks the text directly after the
      // command name.
      const std::size_t begin = lx.offset();
      if (t.kind == Token::Bad) {
        errorAt(line, t.value);
        return true;
      }
      std::string name = t.kind == Token::Word ? std::string(t.text) : std::string();
      // The rest of the statement.
      Token e;
      bool flagged = false;
      // Runs to the end of the statement, noting on the way whether a flag occurs. The semicolon
      // is consumed here, so after an unsupported command the scan goes on cleanly with the next
      // one.
      do flagged |= (e = lx.next()).kind == Token::Flag;
      while (e.kind != Token::Semicolon && e.kind != Token::End && e.kind != Token::Bad);
      if (e.kind == Token::Bad) {
        errorAt(e.line, e.value);
        return true;
      }
      // Starts out as a setAttr; the branches below replace the tag and phase for the other
      // commands. The end offset includes the semicolon.
      Statement st{kValue, kValues, line, flagged, begin, lx.offset()};
      // The whole statement with its command name is needed when it is kept for an unknown node,
      // so the start of the name is recorded too.
      if (t.kind == Token::Word) st.start = static_cast<std::size_t>(t.text.data() - s_.data());
      if (name == "requires") {
        st.tag = kRequires, st.phase = kSetup;
      } else if (name == "currentUnit") {
        // Units given before the first createNode are the ones that the file's numbers are written
        // in, so they are set first. Later ones are the units to show and wait for the last phase:
        // with centimetres at the top and metres at the end, values are read as centimetres and
        // the session ends in metres.
        st.tag = sawNode ? kUiUnits : kUnits, st.phase = sawNode ? kFinal : kSetup;
      } else if (name == "currentTime") {
        st.tag = kTime, st.phase = kSetup;
      } else if (name == "createNode") {
        st.tag = kCreate, st.phase = kNodes, sawNode = true;
      } else if (name == "addAttr") {
        st.tag = kAddAttr, st.phase = kNodes;
      } else if (name == "setAttr") {
        st.tag = kValue, st.phase = kValues;
      } else if (name == "aliasAttr") {
        st.tag = kAlias, st.phase = kValues;
      } else if (name == "connectAttr") {
        st.tag = kConnect, st.phase = kConnections;
      } else {
        // The names above are the complete list. Another command is reported and dropped, not run,
        // so opening a scene does not execute script from it.
        errorAt(line, name.empty() ? "Syntax error at '" + std::string(t.text.empty() ? t.value : t.text) + "'"
                                   : "A scene file cannot run '" + name + "'");
        continue;
      }
      add(st);
    }
  }

  // For errors found before the statements are applied, when where() has not set a place yet. It
  // sets the place for one message, restores it, and counts the error itself because no status
  // goes back to apply().
  void errorAt(int line, const std::string& text) {
    Scene& sc = scene();
    const std::string oldFile = sc.melFile;
    const int oldLine = sc.melLine;
    sc.melFile = origin_;
    sc.melLine = line;
    show(Message::kError, text);
    sc.melFile = oldFile;
    sc.melLine = oldLine;
    ++errors_;
  }

  // Walks the records from header to header and succeeds at an end record alone. A file without
  // one runs out of bytes at the next header and is refused as cut short.
  bool scanBinary() {
    if (s_.size() < 4 || s_.compare(0, 4, kMagic, 4) != 0) {
      display(Message::kError, "The file \"" + origin_ + "\" is not a binary scene (wrong magic).");
      return false;
    }
    std::size_t at = 4;
    int number = 0;
    while (true) {
      ++number;
      // Covers the rest of the file, so after the five header bytes are read, left() is the
      // largest payload that can still be there.
      Cursor head(s_.data() + at, s_.size() - at);
      std::uint8_t tag;
      std::uint32_t length;
      if (!head.u8(tag) || !head.u32(length)) {
        display(Message::kError, "The file \"" + origin_ + "\" is cut short: it ends inside record " +
                                     std::to_string(number) + "'s header.");
        return false;
      }
      // Checked before the offset moves: a length of 100 with 60 bytes left is refused, and the
      // reads below cannot run past the end.
      if (length > head.left()) {
        display(Message::kError, "The file \"" + origin_ + "\" is cut short: record " + std::to_string(number) +
                                     " holds " + std::to_string(length) + " bytes but " +
                                     std::to_string(head.left()) + " are left.");
        return false;
      }
      // The payload follows one tag byte and four length bytes. The offset moves on to the next
      // record here, so the `continue` for an unknown type skips it whole.
      const std::size_t begin = at + 5;
      at = begin + length;
      if (tag == kEnd) {
        // The end record must be empty and be the last thing in the file, so data appended after
        // it is refused.
        if (length != 0 || at != s_.size()) {
          display(Message::kError, "The file \"" + origin_ + "\" has bytes after its end record.");
          return false;
        }
        return true;
      }
      Phase phase;
      switch (tag) {
        case kRequires:
        case kUnits:
        case kTime: phase = kSetup; break;
        case kCreate:
        case kAddAttr: phase = kNodes; break;
        case kValue:
        case kAlias: phase = kValues; break;
        case kConnect: phase = kConnections; break;
        case kFlag: phase = kFlags; break;
        case kUiUnits: phase = kFinal; break;
        default:
          show(Message::kError, "file: " + origin_ + " record " + std::to_string(number) +
                                       ": unknown record type " + std::to_string(tag) + "; it is skipped");
          // An unknown type is an error but not broken framing: its length is known, so the
          // records after it can still be read.
          ++errors_;
          continue;
      }
      if (!framed(static_cast<Tag>(tag), Cursor(s_.data() + begin, length))) {
        display(Message::kError, "The file \"" + origin_ + "\" is corrupt: a length or count in record " +
                                     std::to_string(number) + " does not match the record's size.");
        return false;
      }
      // Records have no flag words; the flags of plugs come in records of their own. The start
      // offset steps back over the five header bytes, so that a kept statement includes its
      // header.
      add({static_cast<Tag>(tag), phase, number, false, begin, at, begin - 5});
    }
  }

  /// True when every string, count and length in a record lies inside it and
  /// the record holds nothing more: the file's framing, checked before
  /// anything loads, so that a broken file loads nothing. A value kind the
  /// reader does not know is left to the value's own read.
  static bool framed(Tag tag, Cursor in) {
    // Steps over the given number of strings. The cursor is this function's own copy, so nothing
    // has to be rewound for the later read.
    auto strings = [&](int n) {
      for (int i = 0; i < n; ++i)
        if (!in.skipStr()) return false;
      return true;
    };
    std::uint32_t n = 0;
    switch (tag) {
      case kRequires:
      case kUiUnits:
      case kAddAttr:
      case kConnect: return strings(2) && in.left() == 0;
      case kUnits:
      case kCreate:
      case kAlias: return strings(3) && in.left() == 0;
      case kTime: return in.skip(8) && in.left() == 0;
      // One string for the plug, then two bytes: which flag it is and whether it is on.
      case kFlag: return strings(1) && in.skip(2) && in.left() == 0;
      case kValue: break;
      default: return true;
    }
    // A value record is a plug name, a byte for the kind and the payload of that kind.
    std::uint8_t kind = 0;
    if (!strings(1) || !in.u8(kind)) return false;
    // The count is checked against the bytes left before it is multiplied and skipped, so a huge
    // count fails here and cannot wrap. Ten items of 24 bytes need 240 bytes in the record.
    auto items = [&](std::size_t bytes) { return in.count(n, bytes) && in.skip(static_cast<std::size_t>(n) * bytes); };
    bool ok = true;
    switch (kind) {
      case kvBool: ok = in.skip(1); break;
      case kvInt:
      case kvTime:
      case kvDouble: ok = in.skip(8); break;
      case kvPair: ok = in.skip(16); break;
      // A matrix is 16 doubles of 8 bytes, 128 in all, without a count in front.
      case kvMatrix: ok = in.skip(128); break;
      case kvString: ok = in.skipStr(); break;
      case kvDoubleArray: ok = items(8); break;
      case kvIntArray: ok = items(4); break;
      case kvPointArray: ok = items(32); break;
      case kvVectorArray: ok = items(24); break;
      case kvStringArray:
        // An empty string still takes the 4 bytes of its length, which gives a lower bound for the
        // count. The strings themselves are then stepped over one by one.
        ok = in.count(n, 4);
        for (std::uint32_t i = 0; ok && i < n; ++i) ok = in.skipStr();
        break;
      // Three lists, one after another: points of three doubles, the corner count of each face,
      // and the point index of each corner.
      case kvMesh: ok = items(24) && items(4) && items(4); break;
      // Four bytes for the degree, then the control points as three doubles each.
      case kvCurve: ok = in.skip(4) && items(24); break;
      // Four bytes for the data type's id, then a byte count and the plug-in's own bytes.
      case kvPlugin: ok = in.skip(4) && items(1); break;
      default: return true;
    }
    return ok && in.left() == 0;
  }

  // ------------------------------------------------------------ shared steps

  MStatus requires(const std::string& plugin, const std::string& version) {
    // The name is checked before the plug-in path is searched. A loaded plug-in ends the call
    // early, and one that cannot be found gives a warning and success, so the rest of the file
    // still loads.
    if (!pluginName(plugin)) return fail("requires: Invalid plug-in name '" + plugin + "'", MS::kInvalidParameter);
    if (MayaStandin::isPluginLoaded(plugin)) return MS::kSuccess;
    // A plug-in that is not there leaves its nodes unknown: kept, not lost.
    if (!pluginAvailable(plugin)) {
      // A plug-in that the file names twice is listed and warned of once.
      for (const auto& m : missing_)
        if (m.first == plugin) return MS::kSuccess;
      missing_.emplace_back(plugin, version);
      warn("requires: The plug-in '" + plugin + "' is not loaded: its nodes are kept as unknown nodes");
      return MS::kSuccess;
    }
    const MStatus s = mstandin::loadPlugin(plugin, false);
    // A plug-in that is there but fails to load is an error, and is listed as missing as well:
    // nodes of its types become unknown nodes and should carry its name and version.
    if (!s) missing_.emplace_back(plugin, version);
    return s ? s : fail("requires: The plug-in '" + plugin + "' could not be loaded", s.statusCode());
  }

  // ------------------------------------------------------------ unknown nodes

  /// The node a plug or node reference names, when it is one of this load's
  /// unknown nodes.
  NodeRec* unknownNamed(std::string_view ref) const {
    // Cuts the reference down to the last node name: "|a|b.tx" becomes "|a|b" and then "b".
    // Without a dot, find gives the largest size value and min keeps the whole text.
    ref = ref.substr(0, std::min(ref.size(), ref.find('.')));
    const std::size_t bar = ref.rfind('|');
    if (bar != std::string_view::npos) ref.remove_prefix(bar + 1);
    auto it = unknown_.find(std::string(ref));
    return it == unknown_.end() ? nullptr : it->second;
  }

  /// Keeps a statement about unknown nodes as read, instead of applying it.
  bool keptForUnknown(const Statement& st, Phase phase) {
    // These five kinds of statement refer to nodes that already exist. The others set up the
    // session or create nodes, and are applied as usual.
    if (st.tag != kAddAttr && st.tag != kValue && st.tag != kFlag && st.tag != kAlias && st.tag != kConnect)
      return false;
    const std::string_view whole = std::string_view(s_).substr(st.start, st.end - st.start);
    const std::vector<KeptSpan> spans = keptReferences(whole, format_ == Format::Binary);
    NodeRec* owner = nullptr;
    // One unknown node among the references is enough: a connection with a known node at the other
    // end is kept as well.
    for (const KeptSpan& r : spans)
      if ((owner = unknownNamed(whole.substr(r.at, r.size)))) break;
    if (!owner) return false;
    if (phase != st.phase) return true;  // the flags pass over .oma setAttr lines: kept already
    KeptStatement kept;
    kept.text = std::string(whole);
    // The last statement of a text file may lack its semicolon; it gets one so that it can stand
    // before other statements when it is written out.
    if (format_ == Format::Ascii && !kept.text.empty() && kept.text.back() != ';') kept.text += ';';
    for (const KeptSpan& r : spans) {
      // Each reference is kept as it was written together with the serial of the node it means, or
      // 0 when no node has that name. Unknown nodes of this load are tried first, because the
      // scene's lookup could find another node.
      std::string written(whole.substr(r.at, r.size));
      NodeRec* n = unknownNamed(written);
      if (!n) n = findNode(written);
      kept.refs.push_back({std::move(written), n ? n->serial : 0});
    }
    if (st.tag == kConnect) {
      // A connection has two ends, so it is kept by the scene and not by one of the nodes. The
      // number of connections made so far marks its place among them.
      UnknownConnection c;
      c.statement = std::move(kept);
      c.binary = format_ == Format::Binary;
      c.before = scene().connections.size();
      scene().unknownConnections.push_back(std::move(c));
    } else {
      // The index is found by pointer arithmetic, so the statement must be the element inside the
      // list; a copy passed in would give a meaningless index.
      kept_.push_back({static_cast<std::size_t>(&st - statements_.data()), owner, std::move(kept)});
    }
    return true;
  }

  /// The last names of the parents that the file's createNode statements give.
  const std::set<std::string>& parentsNamed() {
    // Scans the createNode statements once, on first use, and keeps the result. Files without
    // unknown nodes do not come here.
    if (parentsScanned_) return parentsNamed_;
    parentsScanned_ = true;
    for (const Statement& st : statements_) {
      if (st.tag != kCreate) continue;
      std::string parent;
      if (format_ == Format::Binary) {
        Cursor in(s_.data() + st.begin, st.end - st.begin);
        std::string type, name;
        // Type, name and parent stand in this order, so the first two have to be read to reach the
        // third.
        if (!in.str(type) || !in.str(name) || !in.str(parent)) continue;
      } else {
        Lexer lx(std::string_view(s_).substr(0, st.end), st.begin, st.line);
        for (Token t = lx.next(); t.kind != Token::Semicolon && t.kind != Token::End && t.kind != Token::Bad; t = lx.next())
          if (t.kind == Token::Flag && (t.text == "-p" || t.text == "-parent")) {
            const Token v = lx.next();
            parent = text(v);
          }
      }
      const std::size_t bar = parent.rfind('|');
      // Only the last part of a path is stored, "b" for "|a|b", because createUnknown compares it
      // with plain node names.
      if (!parent.empty()) parentsNamed_.insert(bar == std::string::npos ? parent : parent.substr(bar + 1));
    }
    return parentsNamed_;
  }

  // Makes a placeholder node that remembers the type name, the missing plug-ins and the form of
  // the file. Later statements about it are then collected by keptForUnknown instead of being
  // applied.
  MStatus createUnknown(const std::string& typeName, const std::string& name, const std::string& parentName) {
    if (!plainWord(typeName)) return fail("createNode: Unknown object type: " + typeName, MS::kInvalidParameter);
    MStatus s;
    // A node the file places in the DAG, or places others under, joins the
    // DAG as it was; its parent is then the scene's, not the file's text.
    NodeRec* parent = parentName.empty() ? nullptr : findNode(parentName);
    // With a parent given, the node is a DAG node if that parent is one. Without a parent it
    // counts as one when another createNode of the file names it: an unknown "grp" with a mesh
    // created under it has to join the DAG, or the mesh would have no place to go.
    const bool dag = parentName.empty() ? parentsNamed().count(name) > 0 : isDag(parent);
    Ref<NodeRec> node;
    if (dag) {
      Ref<NodeRec> top;
      node = newDagNode(findType("unknownDag"), parent, &top, &s);
    } else {
      NodeRec* n = createNodeRecord(findType("unknown"), &s);
      // The handle takes its hold before the creation's own reference is released. In the other
      // order the release could drop the last reference and free the node.
      node = Ref<NodeRec>(n);
      if (n) release(n);
    }
    NodeRec* n = node.get();
    if (!n) return fail("createNode: Cannot create a node of type " + typeName, s.statusCode());
    auto u = std::make_shared<UnknownNode>();
    u->type = typeName;
    // The parent text is kept for a node outside the DAG alone; a DAG node has its parent in the
    // scene, where it can be renamed.
    if (!dag) u->parent = parentName;
    u->binary = format_ == Format::Binary;
    u->plugins = missing_;
    n->unknown = u;
    if (!(s = addToScene(n, name))) return fail("createNode: Invalid node name: " + name, s.statusCode());
    // Renamed on a clash: the file's lines for that name are another node's.
    if (n->name == name || name.empty()) unknown_.emplace(n->name, n);
    // With a missing plug-in listed, requires() has already explained the unknown nodes. Otherwise
    // one warning is given per type name, not one per node.
    if (missing_.empty() && std::find(unknownTypes_.begin(), unknownTypes_.end(), typeName) == unknownTypes_.end()) {
      unknownTypes_.push_back(typeName);
      warn("createNode: Unknown object type: " + typeName + "; its nodes are kept as unknown nodes");
    }
    return MS::kSuccess;
  }

  MStatus units(const std::string& linear, const std::string& angle, const std::string& time) {
    // The words are pasted into a command below, so they are checked first. An empty one is left
    // out and its unit stays as it is: "cm", "deg" and "" give "currentUnit -l cm -a deg".
    for (const std::string* u : {&linear, &angle, &time})
      if (!u->empty() && !plainWord(*u)) return fail("currentUnit: Invalid unit '" + *u + "'", MS::kInvalidParameter);
    std::string mel = "currentUnit";
    if (!linear.empty()) mel += " -l " + linear;
    if (!angle.empty()) mel += " -a " + angle;
    if (!time.empty()) mel += " -t " + time;
    return runMel(mel, false, false, nullptr);
  }

  MStatus create(const std::string& typeName, const std::string& name, const std::string& parentName) {
    NodeType* t = findType(typeName);
    if (!t) return createUnknown(typeName, name, parentName);
    // A new scene already has these two nodes. Making them again would clash and give renamed
    // copies, so an existing one of the same type is taken as the result.
    if (name == "time1" || name == "initialShadingGroup")
      if (NodeRec* existing = findNode(name); existing && existing->type == t) return MS::kSuccess;  // made with the scene
    MStatus s;
    if (t->hasFn(MFn::kDagNode)) {
      NodeRec* parent = nullptr;
      // A parent that cannot be found is an error; the node is not moved to the top level instead.
      if (!parentName.empty() && !(parent = findNode(parentName)))
        return fail("createNode: No object matches name: " + parentName, MS::kInvalidParameter);
      Ref<NodeRec> top;
      Ref<NodeRec> made = newDagNode(t, parent, &top, &s);
      if (!made) return fail("createNode: Cannot create a node of type " + typeName, s.statusCode());
      // A shape without a parent comes with a transform above it, returned in `top`. That one
      // joins the scene first so that the shape has a placed parent; for other nodes both handles
      // are the same and this step is skipped.
      if (top.get() != made.get()) s = addToScene(top.get(), t->hasFn(MFn::kMesh) ? "polySurface1" : "");
      if (s) s = addToScene(made.get(), name);
      if (!s) {
        // Takes the transform made for the shape out again when a node could not be added, so no
        // empty transform stays behind.
        if (top.get() != made.get()) removeFromScene(top.get());
        return fail("createNode: Invalid node name: " + name, s.statusCode());
      }
      return MS::kSuccess;
    }
    NodeRec* n = createNodeRecord(t, &s);
    if (!n) return fail("createNode: Cannot create a node of type " + typeName, s.statusCode());
    // As in createUnknown, the handle must hold the node before the creation's reference is
    // released.
    Ref<NodeRec> node(n);
    release(n);
    s = addToScene(n, name);
    return s ? s : fail("createNode: Invalid node name: " + name, s.statusCode());
  }

  /// Makes a dynamic attribute from its `addAttr` flags.
  MStatus addAttr(const std::vector<Token>& args) {
    std::string longName, shortName, at, dt, enums, parent, node;
    double dv = 0;
    bool hasDv = false, multi = false;
    // -1 stands for a flag that was not given; a compound below needs at least 1.
    long children = -1;
    struct Limit {
      bool set = false;
      double v = 0;
    } mn, mx, smn, smx;
    std::vector<std::pair<std::string, bool>> flags;  // boolean flags given a value
    bool usedAsColor = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Token& t = args[i];
      const std::string word = text(t);
      // A word that no flag has taken is the node's name, and there may be one at most. An .omb
      // record puts the name at the end of the list and goes through the same code.
      if (t.kind != Token::Flag) {
        if (!node.empty()) return fail("addAttr: Unexpected argument '" + word + "'", MS::kInvalidParameter);
        node = word;
        continue;
      }
      // Moves the loop's index past the value, so that the value is not mistaken for the node's
      // name in the next round. A flag in the value's place counts as a missing value.
      auto value = [&](std::string& out) {
        if (i + 1 >= args.size() || args[i + 1].kind == Token::Flag) return false;
        ++i;
        out = text(args[i]);
        return true;
      };
      auto number = [&](double& out) {
        std::string v;
        return value(v) && readNumber(v, out);
      };
      std::string v;
      bool ok = true;
      if (word == "-ln" || word == "-longName") ok = value(longName);
      else if (word == "-sn" || word == "-shortName") ok = value(shortName);
      else if (word == "-at" || word == "-attributeType") ok = value(at);
      else if (word == "-dt" || word == "-dataType") ok = value(dt);
      else if (word == "-en" || word == "-enumName") ok = value(enums);
      else if (word == "-p" || word == "-parent") ok = value(parent);
      else if (word == "-dv" || word == "-defaultValue") ok = hasDv = number(dv);
      else if (word == "-min" || word == "-minValue") ok = mn.set = number(mn.v);
      else if (word == "-max" || word == "-maxValue") ok = mx.set = number(mx.v);
      else if (word == "-smn" || word == "-softMinValue") ok = smn.set = number(smn.v);
      else if (word == "-smx" || word == "-softMaxValue") ok = smx.set = number(smx.v);
      else if (word == "-nc" || word == "-numberOfChildren") {
        double c = 0;
        // A whole number from 1 to 64; 2.5 is refused, not rounded.
        ok = number(c) && c >= 1 && c <= 64 && c == std::floor(c);
        children = static_cast<long>(c);
      } else if (word == "-m" || word == "-multi") multi = true;
      else if (word == "-uac" || word == "-usedAsColor") usedAsColor = true;
      else if (word == "-im" || word == "-indexMatters" || word == "-k" || word == "-keyable" || word == "-cb" ||
               word == "-channelBox" || word == "-h" || word == "-hidden" || word == "-s" || word == "-storable" ||
               word == "-r" || word == "-readable" || word == "-w" || word == "-writable" || word == "-con" ||
               word == "-connectable") {
        ok = value(v) && (v == "true" || v == "false" || v == "1" || v == "0");
        // The attribute does not exist yet while the flags are read, so these settings are
        // collected and applied after it is made.
        flags.emplace_back(word, v == "true" || v == "1");
      } else {
        return fail("addAttr: Invalid flag '" + word + "'", MS::kInvalidParameter);
      }
      if (!ok) return fail("addAttr: Flag '" + word + "' needs an argument", MS::kInvalidParameter);
    }
    // The node is looked up after the loop, because its name may stand behind the flags.
    NodeRec* n = findNode(node);
    if (!n) return fail("addAttr: No object matches name: " + node, MS::kInvalidParameter);
    if (longName.empty() || !plainWord(longName) || (!shortName.empty() && !plainWord(shortName)))
      return fail("addAttr: Invalid attribute name '" + longName + "'", MS::kInvalidParameter);
    if (shortName.empty()) shortName = longName;
    // Looked up before anything is made. An attribute of the node's type under the same name is an
    // error, while a dynamic one is taken as the wanted one.
    if (AttrDef* existing = n->attribute(longName)) {
      // A plug-in may make the same attribute when it builds the node.
      if (existing->dynamic) return MS::kSuccess;
      return fail("addAttr: The node '" + n->name + "' already has an attribute '" + longName + "'",
                  MS::kInvalidParameter);
    }
    AttrDef* a = nullptr;
    if (!dt.empty()) {
      MFnData::Type type = MFnData::kInvalid;
      // Compares the name with those of the built-in data types. Plug-in types are searched when
      // none of them fits, so a plug-in cannot replace a built-in name.
      for (int k = MFnData::kInvalid + 1; k < MFnData::kLast; ++k)
        if (const char* name = dataTypeName(static_cast<MFnData::Type>(k)); name && dt == name)
          type = static_cast<MFnData::Type>(k);
      DataTypeRec* plugin = type == MFnData::kInvalid ? findDataType(dt) : nullptr;
      if (type == MFnData::kInvalid && !plugin) return fail("addAttr: Unknown data type '" + dt + "'", MS::kInvalidParameter);
      a = newAttribute(AttrKind::Typed, MFn::kTypedAttribute, mstr(longName), mstr(shortName));
      a->dataType = plugin ? MFnData::kPlugin : type;
      if (plugin) a->pluginTypeId = plugin->id;
    } else {
      // The stored names and their numeric types; "long" is the int type, and "int64" the 64-bit
      // one. A default that is missing or out of range becomes 0, and "long2" starts as the pair
      // 0, 0.
      static const std::pair<const char*, MFnNumericData::Type> numerics[] = {
          {"bool", MFnNumericData::kBoolean}, {"byte", MFnNumericData::kByte},   {"char", MFnNumericData::kChar},
          {"short", MFnNumericData::kShort},  {"long", MFnNumericData::kInt},    {"int64", MFnNumericData::kInt64},
          {"float", MFnNumericData::kFloat},  {"double", MFnNumericData::kDouble}, {"long2", MFnNumericData::k2Int}};
      for (const auto& [name, type] : numerics)
        if (at == name) {
          a = newAttribute(AttrKind::Numeric, MFn::kNumericAttribute, mstr(longName), mstr(shortName));
          a->numeric = type;
          if (type == MFnNumericData::k2Int)
            a->def.setPair(0, 0);
          else if (hasDv && fits(a, dv))
            storeNumber(a, a->def, dv);
          else
            storeNumber(a, a->def, 0.0);
        }
      if (a) {
        // numeric
      } else if (at == "enum") {
        a = newAttribute(AttrKind::Enum, MFn::kEnumAttribute, mstr(longName), mstr(shortName));
        // Splits the fields at colons. A field without "=" takes the number of fields before it as
        // its value: "Red:Green=4" gives Red 0 and Green 4. Values must fit a short, as the cast
        // below relies on it.
        std::size_t start = 0;
        while (start < enums.size()) {
          std::size_t end = enums.find(':', start);
          if (end == std::string::npos) end = enums.size();
          const std::string field = enums.substr(start, end - start);
          const std::size_t eq = field.find('=');
          double value = static_cast<double>(a->fields.size());
          if (eq != std::string::npos && !(readNumber(field.substr(eq + 1), value) && fits(a, value)))
            return fail("addAttr: Invalid enum field '" + field + "'", MS::kInvalidParameter);
          a->fields.emplace_back(field.substr(0, eq), static_cast<short>(value));
          start = end + 1;
        }
        storeNumber(a, a->def, hasDv && fits(a, dv) ? dv : 0.0);
      } else if (at == "time" || at == "doubleAngle" || at == "doubleLinear") {
        a = newAttribute(AttrKind::Unit, MFn::kUnitAttribute, mstr(longName), mstr(shortName));
        a->unit = at == "time" ? MFnUnitAttribute::kTime : at == "doubleAngle" ? MFnUnitAttribute::kAngle
                                                                               : MFnUnitAttribute::kDistance;
        if (a->unit == MFnUnitAttribute::kTime) {
          MTime t;
          // The default is written in the interface's time unit and stored as ticks. Without a
          // default, or with one that the time refuses, it is time zero.
          t.setUnit(MTime::uiUnit());
          if (!hasDv || !t.setValue(dv)) t = MTime();
          a->def.setTicks(Access::fTicks(t));
        } else {
          a->def.setDouble(hasDv ? dv : 0.0);
        }
      } else if (at == "matrix") {
        a = newAttribute(AttrKind::Matrix, MFn::kMatrixAttribute, mstr(longName), mstr(shortName));
      } else if (at == "message") {
        a = newAttribute(AttrKind::Message, MFn::kMessageAttribute, mstr(longName), mstr(shortName));
      } else if (at == "compound") {
        // The declared count is what tells addAttr later that the compound is complete, so a
        // compound without it is refused.
        if (children < 1) return fail("addAttr: A compound attribute needs -numberOfChildren", MS::kInvalidParameter);
        a = newAttribute(AttrKind::Compound, MFn::kCompoundAttribute, mstr(longName), mstr(shortName));
      } else {
        return fail("addAttr: Unknown attribute type '" + at + "'", MS::kInvalidParameter);
      }
    }
    // The limits are copied even where they were not given; the accompanying flags say whether
    // they count.
    a->hasMin = mn.set, a->minValue = mn.v;
    a->hasMax = mx.set, a->maxValue = mx.v;
    a->hasSoftMin = smn.set, a->softMin = smn.v;
    a->hasSoftMax = smx.set, a->softMax = smx.v;
    a->array = multi;
    a->usedAsColor = usedAsColor;
    for (const auto& [flag, on] : flags) {
      // The short and the long spelling of a flag share their first letter, so that letter settles
      // most of them. -cb and -con both start with c, so -cb is compared as a whole word first,
      // and what is left at the end is connectable.
      const char f = flag[1];
      if (flag == "-im" || flag == "-indexMatters") a->indexMatters = on;
      else if (f == 'k') a->keyable = on;
      else if (flag == "-cb" || flag == "-channelBox") a->channelBox = on;
      else if (f == 'h') a->hidden = on;
      else if (f == 's') a->storable = on;
      else if (f == 'r') a->readable = on;
      else if (f == 'w') a->writable = on;
      else a->connectable = on;
    }
    if (a->akind == AttrKind::Compound) {
      // The compound is set aside instead of being added, since its children come in statements
      // that follow. The final check in apply() reports it if they do not.
      compounds_[{n, longName}] = {a, static_cast<std::size_t>(children)};
      return MS::kSuccess;
    }
    if (!parent.empty()) {
      auto it = compounds_.find({n, parent});
      if (it == compounds_.end())
        return fail("addAttr: No compound attribute '" + parent + "' waits for children on '" + n->name + "'",
                    MS::kInvalidParameter);
      MFnCompoundAttribute fn(toMObject(it->second.attr));
      if (!fn.addChild(toMObject(a))) return fail("addAttr: The child '" + longName + "' cannot be added", MS::kInvalidParameter);
      // With three children declared, the first two stop here. The third goes on with `a` pointing
      // at the compound, which then is put on the node as one finished attribute.
      if (it->second.attr->children.size() < it->second.children) return MS::kSuccess;
      a = it->second.attr;
      compounds_.erase(it);
    }
    MFnDependencyNode fn(toMObject(n));
    const MStatus s = fn.addAttribute(toMObject(a));
    return s ? s : fail("addAttr: The attribute '" + a->longName + "' cannot be added to '" + n->name + "'", s.statusCode());
  }

  /// Stores a value read from the file into a plug, as loading does: no
  /// clamping, through the internal hook, past the locks a node set on
  /// itself when it was created (the file's locks are applied last).
  MStatus store(const PlugKey& key, const Value& v, const std::string& plug) {
    const AttrDef* a = key.attr();
    // The range test is for single numbers. Pairs are checked by their readers and data objects
    // have no single value to compare.
    if (a->isNumericLike() && v.tag != Value::Data && v.tag != Value::Pair && !fits(a, v.asDouble()))
      return fail("setAttr: The value is out of range for '" + plug + "'", MS::kInvalidParameter);
    // A shape's own geometry output refuses ordinary plug writes, so its data is tested for the
    // right kind and goes directly to the shape. This applies to the attribute itself, at depth 1.
    if (shapeGeometry(key.node, a) && key.depth == 1) {
      if (!accepts(a, v)) return fail("setAttr: '" + plug + "' does not accept this data", MS::kInvalidParameter);
      return setShapeGeometry(key.node, v.data());
    }
    const MStatus s = setPlugValue(key, v, false, true);
    return s ? s : fail("setAttr: " + plug + ": " + str(s.errorString()), s.statusCode());
  }

  /// A value that cannot be read warns; its plug keeps its default.
  MStatus valueUnread(const std::string& plug, const std::string& why = "") {
    // Returns success after the warning, so an unreadable value neither counts as an error nor
    // stops the load.
    warn("The value of '" + plug + "' could not be read" + why + "; it keeps its default");
    return MS::kSuccess;
  }

  /// Makes a plug-in data value from its stored form; a failed read warns
  /// and gives no value.
  template <typename Read>
  bool pluginValue(DataTypeRec* type, const std::string& plug, Value& out, Read read) {
    MStatus s;
    // `made` keeps the new data object alive while the plug-in reads into it, and has to stay in
    // scope until `out` has taken the data at the end.
    MObject made = MFnPluginData().create(MTypeId(type->id), &s);
    auto* d = static_cast<PluginData*>(objectOf(made));
    if (!s || !d || !d->user) {
      warn("The data of '" + plug + "' could not be made; it keeps its default");
      return false;
    }
    // What the reader holds on return counts against the budget of the whole
    // file; an allocation past what is left fails inside the reader.
    bool refused = false;
    std::size_t held = 0;
    {
      // The inner block ends the budget before the warnings below build their strings, so that
      // these are not charged to the plug-in or refused. The two results are copied out because
      // the budget object is gone by then.
      AllocationBudget budget(pluginDataLeft_);
      try {
        // The reader is plug-in code and may throw, also because an allocation was refused. An
        // exception becomes a failed read, so one bad value cannot end the load.
        s = read(d->user);
      } catch (...) {
        s = MS::kFailure;
      }
      refused = budget.refused();
      held = budget.held();
    }
    // Tested before the status, because a reader may have caught the refused allocation and
    // reported success with incomplete data.
    if (refused) {
      warn("The data of '" + plug + "' would go past the scene's budget for plug-in data (" +
           std::to_string(scene().pluginDataBudget) + " bytes in all); it keeps its default");
      return false;
    }
    if (!s) {
      warn("The data of '" + plug + "' could not be read; it keeps its default");
      return false;
    }
    // The minimum keeps the unsigned subtraction from wrapping: with 100 bytes left and 140 held,
    // the remainder becomes 0.
    pluginDataLeft_ -= std::min(held, pluginDataLeft_);
    out.setData(d);
    return true;
  }

  MStatus alias(const std::string& aliasName, const std::string& plug) {
    PlugKey key;
    if (!findPlugText(plug, key)) return fail("aliasAttr: No object matches name: " + plug, MS::kInvalidParameter);
    const MStatus s = setPlugAlias(key.node, aliasName, key);
    return s ? s : fail("aliasAttr: " + str(s.errorString()), s.statusCode());
  }

  MStatus connect(const std::string& src, const std::string& dst) {
    PlugKey a, b;
    // Both ends are resolved before anything is changed, so the message can name the end that is
    // missing.
    if (!findPlugText(src, a)) return fail("connectAttr: No object matches name: " + src, MS::kInvalidParameter);
    if (!findPlugText(dst, b)) return fail("connectAttr: No object matches name: " + dst, MS::kInvalidParameter);
    const MStatus s = connectPlugs(a, b, false, nullptr);
    return s ? s
             : fail("connectAttr: Cannot connect '" + src + "' to '" + dst + "': " + str(s.errorString()), s.statusCode());
  }

  MStatus plugFlag(const std::string& plug, char which, bool on) {
    PlugKey key;
    if (!findPlugText(plug, key)) return fail("setAttr: No object matches name: " + plug, MS::kInvalidParameter);
    MPlug p = plugOf(key);
    // The letter 'l' locks and 'k' sets keyable; another letter means the channel box. Callers
    // therefore have to check the letter first.
    return which == 'l' ? p.setLocked(on) : which == 'k' ? p.setKeyable(on) : p.setChannelBox(on);
  }

  // ------------------------------------------------------------ .oma

  /// The tokens of a short statement (up to its ';').
  bool tokens(const Statement& st, std::vector<Token>& out) {
    // The lexer gets the file from its first byte up to the statement's end and starts at the
    // statement. This way its offsets and line numbers are those of the file.
    Lexer lx(std::string_view(s_).substr(0, st.end), st.begin, st.line);
    for (Token t = lx.next(); t.kind != Token::Semicolon && t.kind != Token::End; t = lx.next()) {
      // Parentheses belong to the value lists of setAttr, which has its own reader; here they make
      // the statement a syntax error.
      if (t.kind == Token::Bad || t.kind == Token::Open || t.kind == Token::Close) return false;
      out.push_back(std::move(t));
    }
    return true;
  }
  // A quoted string has its content in `value`; other tokens are taken as they stand in the file.
  static std::string text(const Token& t) { return t.kind == Token::String ? t.value : std::string(t.text); }

  MStatus applyAscii(const Statement& st, Phase phase) {
    // setAttr does not pass through the shared token list, because its values may run to millions
    // of numbers; it reads them one at a time.
    if (st.tag == kValue) return setAttr(st, phase);
    std::vector<Token>& args = args_;
    args.clear();
    if (!tokens(st, args)) return fail("Syntax error", MS::kInvalidParameter);
    // Finds the word behind a flag in its short or long spelling. The loop does not stop at a
    // match, so the last use wins, and `out` stays empty when the flag is missing.
    auto flagged = [&](const char* s, const char* l, std::string& out) {
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i].kind == Token::Flag && (args[i].text == s || args[i].text == l)) out = text(args[i + 1]);
    };
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].kind == Token::Flag) {
        // Takes a flag's value out of the plain words: `createNode mesh -n "a"` leaves "mesh"
        // alone. -ss stands without a value, so the word after it is kept. The time and unit
        // commands do not use the list of plain words, so the skip is left out for them.
        if (st.tag != kTime && st.tag != kUnits && st.tag != kUiUnits && i + 1 < args.size() &&
            args[i + 1].kind != Token::Flag && args[i].text != "-ss")
          ++i;
        continue;
      }
      objects.push_back(text(args[i]));
    }
    switch (st.tag) {
      case kRequires:
        if (objects.empty()) return fail("requires: Give a plug-in name", MS::kInvalidParameter);
        return requires(objects[0], objects.size() > 1 ? objects[1] : std::string());
      case kUnits:
      case kUiUnits: {
        std::string l, a, t;
        flagged("-l", "-linear", l);
        flagged("-a", "-angle", a);
        flagged("-t", "-time", t);
        return units(l, a, t);
      }
      case kTime: {
        double v = 0;
        // The time is the last word of the statement, whatever flags stand before it.
        if (args.empty() || !readNumber(text(args.back()), v))
          return fail("currentTime: Invalid time", MS::kInvalidParameter);
        MTime t;
        // The number counts in the interface's time unit as it is now, so a currentUnit higher up
        // in the file has already taken effect.
        t.setUnit(MTime::uiUnit());
        if (!t.setValue(v)) return fail("currentTime: Invalid time", MS::kInvalidParameter);
        setCurrentTime(Access::fTicks(t));
        return MS::kSuccess;
      }
      case kCreate: {
        std::string name, parent;
        flagged("-n", "-name", name);
        flagged("-p", "-parent", parent);
        if (objects.size() != 1) return fail("createNode: Give one node type", MS::kInvalidParameter);
        return create(objects[0], name, parent);
      }
      case kAddAttr: return addAttr(args);
      case kAlias:
        if (objects.size() != 2) return fail("aliasAttr: Give an alias and a plug", MS::kInvalidParameter);
        return alias(objects[0], objects[1]);
      case kConnect:
        if (objects.size() != 2) return fail("connectAttr: Give two plugs", MS::kInvalidParameter);
        return connect(objects[0], objects[1]);
      default: return fail("Syntax error", MS::kInvalidParameter);
    }
  }

  /// `setAttr [-l b] [-k b] [-cb b] "plug" [-type "t"] values...`: the
  /// values in the values phase, the flags in the flags phase.
  MStatus setAttr(const Statement& st, Phase phase) {
    // The flags phase reads each statement again: its syntax errors were reported in the values phase.
    auto parseError = [this](Phase at, const std::string& text, MStatus::MStatusCode code) {
      return at == kFlags ? MStatus(MS::kSuccess) : fail(text, code);
    };
    // Reads the flags and the plug, and stops at the first value or at the end. In the flags phase
    // the values are not read again, so a long list costs nothing the second time.
    Lexer lx(std::string_view(s_).substr(0, st.end), st.begin, st.line);
    std::string plug, type;
    std::vector<std::pair<char, bool>> flags;
    Token t = lx.next();
    for (; t.kind != Token::Semicolon && t.kind != Token::End; t = lx.next()) {
      if (t.kind == Token::Flag) {
        const std::string f(t.text);
        // Each flag takes the next token as its value. -size is accepted but its value dropped, as
        // the value lists carry their own counts.
        Token v = lx.next();
        const std::string value = text(v);
        if (f == "-type" || f == "-typ") {
          if (v.kind != Token::String && v.kind != Token::Word) return parseError(phase, "setAttr: Flag '-type' needs an argument", MS::kInvalidParameter);
          type = value;
        } else if (f == "-l" || f == "-lock" || f == "-k" || f == "-keyable" || f == "-cb" || f == "-channelBox") {
          const bool on = value == "true" || value == "1" || value == "on" || value == "yes";
          if (!on && value != "false" && value != "0" && value != "off" && value != "no")
            return parseError(phase, "setAttr: Flag '" + f + "' needs an argument", MS::kInvalidParameter);
          // Reduces the spellings to the letters that plugFlag takes, the same ones that a binary
          // flag record holds.
          flags.emplace_back(f == "-l" || f == "-lock" ? 'l' : f == "-k" || f == "-keyable" ? 'k' : 'c', on);
        } else if (f != "-s" && f != "-size") {
          return parseError(phase, "setAttr: Invalid flag '" + f + "'", MS::kInvalidParameter);
        }
        continue;
      }
      // The first plain word is the plug, so a second one has to be the first value. It stays in
      // `t` and is handed on below.
      if (!plug.empty()) break;  // the first value
      if (t.kind != Token::String && t.kind != Token::Word) return parseError(phase, "setAttr: Give a plug first", MS::kInvalidParameter);
      plug = text(t);
    }
    if (plug.empty()) return parseError(phase, "setAttr: Give a plug", MS::kInvalidParameter);
    const bool hasValues = t.kind != Token::Semicolon && t.kind != Token::End;
    // The flags come after the values and connections of the whole file. A lock set earlier would
    // refuse the values and connections that the file itself still has to make.
    if (phase == kFlags) {
      MStatus s;
      for (const auto& [which, on] : flags)
        if (!(s = plugFlag(plug, which, on))) return s;
      return MS::kSuccess;
    }
    // A line with flags alone is complete without values; a type without values is an error.
    if (!hasValues) {
      if (!type.empty()) return fail("setAttr: No values given for '" + plug + "'", MS::kInvalidParameter);
      return MS::kSuccess;
    }
    PlugKey key;
    if (!findPlugText(plug, key)) return fail("setAttr: No object matches name: " + plug, MS::kInvalidParameter);
    // The first value has already been read from the lexer, so it is passed in as the pending
    // token. The lexer is shared by reference and goes on behind it.
    AsciiValues in{lx, std::move(t), st.end};
    return asciiValue(key, plug, type, in);
  }

  /// The value tokens of a setAttr statement, read one at a time.
  struct AsciiValues {
    Lexer& lx;
    // The reader is one token ahead, which lets done() see the end of the statement without using
    // up a value.
    Token pending;
    std::size_t end;
    bool done() const { return pending.kind == Token::Semicolon || pending.kind == Token::End; }
    Token take() {
      Token t = std::move(pending);
      // Does not read past the end: further calls return the end token again, so a short list
      // cannot run into the next statement.
      if (t.kind != Token::Semicolon && t.kind != Token::End) pending = lx.next();
      return t;
    }
    bool number(double& v) {
      if (done()) return false;
      const Token t = take();
      // A number token is parsed as it is. Of the words, true, on and yes give 1, and false, off
      // and no give 0; another word is given to readNumber, which decides whether it is a number.
      if (t.kind == Token::Number) return readNumber(t.text, v);
      if (t.kind != Token::Word) return false;
      if (t.text == "true" || t.text == "on" || t.text == "yes") return v = 1.0, true;
      if (t.text == "false" || t.text == "off" || t.text == "no") return v = 0.0, true;
      return readNumber(t.text, v);
    }
    // The minimum guards the unsigned subtraction if the lexer stands beyond the statement's end.
    std::size_t left() const { return end - std::min(end, lx.offset()); }
    /// A count of items that each take at least `chars` characters of the
    /// text left (a number and a space: two): what it allocates stays
    /// within a small multiple of the file.
    bool count(std::size_t& n, std::size_t chars = 2) {
      double v = 0;
      // Written as a negated comparison so that NaN is refused as well. Infinity gets through this
      // line but is larger than the limit below.
      if (!number(v) || !(v >= 0) || v != std::floor(v)) return false;
      // One item is allowed on top, because the pending token has already left the lexer and is
      // missing from left(). With 10 characters left and 2 per item, 6 items pass (12 is not above
      // 12) and 7 are refused.
      if (v * static_cast<double>(chars) > static_cast<double>(left()) + static_cast<double>(chars)) return false;
      n = static_cast<std::size_t>(v);
      return true;
    }
    bool string(std::string& s) {
      // The token is not used up when it is not a quoted string.
      if (done() || pending.kind != Token::String) return false;
      s = take().value;
      return true;
    }
    bool point(MPoint& p, bool w) {
      if (!number(p.x) || !number(p.y) || !number(p.z)) return false;
      // The fourth coordinate is 1 unless it is asked for: point arrays store it, while meshes and
      // curves store three numbers per point.
      p.w = 1.0;
      return !w || number(p.w);
    }
  };

  MStatus asciiValue(const PlugKey& key, const std::string& plug, const std::string& type, AsciiValues& in) {
    const AttrDef* a = key.attr();
    Value v;
    auto badValue = [&] { return valueUnread(plug); };
    if (type.empty()) {
      // An array compound needs a plug with an element index and a single one needs a plug
      // without, so the whole array cannot be set from one list of children.
      if (a->akind == AttrKind::Compound && !a->children.empty() && (key.index() >= 0) == a->array) {
        // Every child read before any is stored: a bad value changes nothing.
        if (key.depth >= 4) return badValue();
        std::vector<double> values;
        for (AttrDef* c : a->children) {
          double d = 0;
          if (!c->isNumericLike() || !in.number(d)) return badValue();
          values.push_back(d);
        }
        if (!in.done()) return badValue();
        for (std::size_t i = 0; i < values.size(); ++i) {
          PlugKey ck = key;
          // Extends a copy of the parent's key by one step, with -1 for a child that is not an
          // element of an array.
          ck.steps[ck.depth++] = Step{a->children[i], -1};
          Value cv;
          cv.setDouble(toInternal(a->children[i], values[i]));
          if (MStatus s = store(ck, cv, plug); !s) return s;
        }
        return MS::kSuccess;
      }
      double x = 0, y = 0;
      if (a->numeric == MFnNumericData::k2Int && a->akind == AttrKind::Numeric) {
        // Both numbers must fit an int before either is cast, as a cast of a larger double would
        // be undefined.
        if (!in.number(x) || !in.number(y) || !fits(a, x) || !fits(a, y)) return badValue();
        v.setPair(static_cast<int>(x), static_cast<int>(y));
      } else if (a->isNumericLike() || a->akind == AttrKind::Generic) {
        if (!in.number(x)) return badValue();
        v.setDouble(toInternal(a, x));
      } else {
        return fail("setAttr: '" + plug + "' cannot be set from these values", MS::kInvalidParameter);
      }
    } else if (type == "string") {
      std::string s;
      if (!in.string(s)) return badValue();
      auto* d = new StringData;
      d->text = mstr(s);
      v.setData(d);
    } else if (type == "matrix") {
      auto* d = new MatrixData;
      // The value takes the data object before the numbers are read, so a return on a bad number
      // leaves no object without an owner. The branches below do the same.
      v.setData(d);
      // The numbers come row by row: the fifth one, i = 4, goes to row 1, column 0.
      for (int i = 0; i < 16; ++i)
        if (!in.number(d->m.matrix[i / 4][i % 4])) return badValue();
    } else if (type == "doubleArray" || type == "Int32Array" || type == "pointArray" || type == "vectorArray" ||
               type == "stringArray") {
      std::size_t n = 0;
      // The least text per item: a point has four numbers of two characters each with their space,
      // a vector three, and the other kinds one word.
      if (!in.count(n, type == "pointArray" ? 8 : type == "vectorArray" ? 6 : 2)) return badValue();
      if (type == "doubleArray") {
        auto* d = new DoubleArrayData;
        v.setData(d);
        d->v.resize(n);
        for (double& e : d->v)
          if (!in.number(e)) return badValue();
      } else if (type == "Int32Array") {
        auto* d = new IntArrayData;
        v.setData(d);
        d->v.resize(n);
        for (int& e : d->v) {
          double x = 0;
          // The comparison is negated so that NaN fails too; the cast below is then within the
          // range of int.
          if (!in.number(x) || !(x >= INT_MIN && x <= INT_MAX)) return badValue();
          e = static_cast<int>(x);
        }
      } else if (type == "pointArray") {
        auto* d = new PointArrayData;
        v.setData(d);
        d->v.resize(n);
        for (MPoint& e : d->v)
          if (!in.point(e, true)) return badValue();
      } else if (type == "vectorArray") {
        auto* d = new VectorArrayData;
        v.setData(d);
        d->v.resize(n);
        for (MVector& e : d->v)
          if (!in.number(e.x) || !in.number(e.y) || !in.number(e.z)) return badValue();
      } else {
        auto* d = new StringArrayData;
        v.setData(d);
        d->v.resize(n);
        for (MString& e : d->v) {
          std::string s;
          if (!in.string(s)) return badValue();
          e = mstr(s);
        }
      }
    } else if (type == "mesh") {
      std::size_t nv = 0, np = 0;
      // Both counts stand at the front, the points before the faces. A point takes at least three
      // numbers, so six characters.
      if (!in.count(nv, 6) || !in.count(np)) return badValue();
      std::vector<MPoint> pts(nv);
      for (MPoint& p : pts)
        if (!in.point(p, false)) return badValue();
      auto* d = new MeshData;
      v.setData(d);
      d->setPoints(std::move(pts));
      MeshTopology& topo = d->writableTopology();
      topo.counts.resize(np);
      std::size_t total = 0;
      // A face is given as its number of corners. The corner indices of all faces follow later in
      // one list, so the numbers are summed here to size it.
      for (int& c : topo.counts) {
        std::size_t k = 0;
        if (!in.count(k)) return badValue();
        c = static_cast<int>(k);
        total += k;
      }
      // Each face's count was checked by itself, but their sum can still be far too large: 1000
      // faces of 500 corners ask for 500000 indices, where 1000 characters of text hold about 500.
      // This is refused before the list is allocated.
      if (total > in.left() / 2 + 1) return badValue();
      topo.connects.resize(total);
      for (int& c : topo.connects) {
        double k = 0;
        if (!in.number(k) || !(k >= 0 && k <= INT_MAX)) return badValue();
        c = static_cast<int>(k);
      }
      // The counts and indices are tested together once the mesh is complete. A mesh that fails is
      // dropped with its reason, and the plug keeps its default.
      if (MStatus s = d->check(); !s) return valueUnread(plug, ": the mesh is invalid: " + str(s.errorString()));
    } else if (type == "nurbsCurve") {
      std::size_t degree = 0, n = 0;
      // Only degrees 1 and 3 are read, and a curve needs one control point more than its degree:
      // two for a line, four for a cubic.
      if (!in.count(degree) || !in.count(n, 6) || (degree != 1 && degree != 3) || n < degree + 1) return badValue();
      auto* d = new CurveData;
      v.setData(d);
      d->degree = static_cast<int>(degree);
      d->cvs.resize(n);
      for (MPoint& p : d->cvs)
        if (!in.point(p, false)) return badValue();
    } else if (DataTypeRec* rec = findDataType(type)) {
      std::vector<Arg> args;
      // The words are turned into arguments before the plug-in's reader starts, so that this list
      // is not charged to the plug-in's budget.
      if (!pluginArgs(in, args)) return badValue();
      bool ok = pluginValue(rec, plug, v, [&](MPxData* user) {
        MArgList list;
        argsOf(list).args = std::move(args);
        unsigned int end = 0;
        return user->readASCII(list, end);
      });
      if (!ok) return MS::kSuccess;  // warned; the plug keeps its default
    } else {
      return fail("setAttr: Unknown data type '" + type + "'", MS::kInvalidParameter);
    }
    // Left-over words are an error and not a warning, and nothing is stored: the value was
    // complete, so the statement says something else than its type.
    if (!in.done()) return fail("setAttr: Too many values for '" + plug + "'", MS::kInvalidParameter);
    return store(key, v, plug);
  }

  /// Plug-in data's stored words as arguments: numbers, strings, and
  /// `("a" + "b" ...)` read as one string.
  static bool pluginArgs(AsciiValues& in, std::vector<Arg>& out) {
    while (!in.done()) {
      Token t = in.take();
      Arg a;
      // Strings and plus signs must alternate: ("ab" + "cd") gives "abcd". The closing parenthesis
      // is accepted after a string alone, so "()" and a trailing plus are refused, as is a
      // statement that ends inside.
      if (t.kind == Token::Open) {
        a.kind = Arg::String;
        bool wantString = true;
        while (true) {
          if (in.done()) return false;
          Token p = in.take();
          if (p.kind == Token::Close && !wantString) break;
          if (wantString && p.kind == Token::String) {
            a.s += p.value;
          } else if (!wantString && p.kind == Token::Word && p.text == "+") {
          } else {
            return false;
          }
          wantString = !wantString;
        }
      } else if (t.kind == Token::Number) {
        double d = 0;
        if (!readNumber(t.text, d)) return false;
        // A number without a point, exponent or a letter of inf and nan is passed as an integer,
        // as long as its size allows the cast to 64 bits: "12" is an integer and "12.0" a double.
        const bool integral = t.text.find_first_of(".eEnNiI") == std::string_view::npos && std::fabs(d) < 9.0e18;
        a.kind = integral ? Arg::Int : Arg::Double;
        if (integral) a.i = static_cast<std::int64_t>(d);
        // Set for integers too, so that a reader can ask for the double in either case.
        a.d = d;
      } else if (t.kind == Token::String || t.kind == Token::Word || t.kind == Token::Flag) {
        // A word that looks like a flag is data here and is passed on as text.
        a.kind = Arg::String;
        a.s = text(t);
      } else {
        return false;
      }
      out.push_back(std::move(a));
    }
    return true;
  }

  /// A number in the file's units as the attribute stores it.
  static double toInternal(const AttrDef* a, double v) {
    // Only unit attributes are converted; other numbers are stored as written. Values in .omb
    // files do not come here, as they are stored in internal form.
    if (a->akind != AttrKind::Unit) return v;
    if (a->unit == MFnUnitAttribute::kTime) {
      // Multiplies by the ticks of one interface unit: if a unit had 250 ticks, 4 would become
      // 1000. The result stays a double, and store() checks it against the tick range.
      MTime one(1.0, MTime::uiUnit());
      return v * static_cast<double>(Access::fTicks(one));
    }
    // With degrees as the interface's unit, 180 becomes about 3.14159.
    if (a->unit == MFnUnitAttribute::kAngle) return MAngle(v, MAngle::uiUnit()).asRadians();
    if (a->unit == MFnUnitAttribute::kDistance) return MDistance::uiToInternal(v);
    return v;
  }

  // ------------------------------------------------------------ .omb

  MStatus applyBinary(const Statement& st) {
    // The cursor covers this record's payload, so no read can reach the next one. The phase is not
    // needed, because a record belongs to a single phase.
    Cursor in(s_.data() + st.begin, st.end - st.begin);
    std::string a, b, c;
    auto cut = [&] { return fail("The record is shorter than its contents", MS::kInvalidParameter); };
    switch (st.tag) {
      case kRequires:
        if (!in.str(a) || !in.str(b)) return cut();
        return requires(a, b);
      case kUnits:
        if (!in.str(a) || !in.str(b) || !in.str(c)) return cut();
        return units(a, b, c);
      case kUiUnits:
        if (!in.str(a) || !in.str(b)) return cut();
        // The record of interface units has no time string. The empty word makes units() leave the
        // time unit alone.
        return units(a, b, "");
      case kTime: {
        std::int64_t ticks = 0;
        if (!in.i64(ticks)) return cut();
        // The same bound of 9.0e18 ticks as in fits(), tested here because the time does not pass
        // through store().
        if (ticks < -9000000000000000000LL || ticks > 9000000000000000000LL) return fail("currentTime: Invalid time", MS::kInvalidParameter);
        setCurrentTime(ticks);
        return MS::kSuccess;
      }
      case kCreate:
        if (!in.str(a) || !in.str(b) || !in.str(c)) return cut();
        return create(a, b, c);
      case kAddAttr: {
        if (!in.str(a) || !in.str(b)) return cut();
        std::vector<Token> args;
        // The record holds the node's name and the flags as text. The text is split into the
        // tokens that a text file would give, so both forms share addAttr. The loop ends at the
        // end of the string alone, so a semicolon or an unreadable token in it is an error.
        Lexer lx(b);
        for (Token t = lx.next(); t.kind != Token::End; t = lx.next()) {
          if (t.kind != Token::Flag && t.kind != Token::Word && t.kind != Token::Number && t.kind != Token::String)
            return fail("addAttr: Invalid attribute description", MS::kInvalidParameter);
          args.push_back(std::move(t));
        }
        Token node;
        node.kind = Token::String;
        node.value = a;
        // The name goes last, as a string token, so it cannot be read as a flag whatever it
        // contains.
        args.push_back(std::move(node));
        // The description's tokens point into `b`, which lives until addAttr returns.
        return addAttr(args);
      }
      case kValue: return binaryValue(in);
      case kFlag: {
        std::uint8_t which = 0, on = 0;
        if (!in.str(a) || !in.u8(which) || !in.u8(on)) return cut();
        // Checked here because plugFlag would take an unknown letter for the channel box.
        if (which != 'l' && which != 'k' && which != 'c') return fail("setAttr: Unknown plug flag", MS::kInvalidParameter);
        return plugFlag(a, static_cast<char>(which), on != 0);
      }
      case kAlias:
        if (!in.str(a) || !in.str(b) || !in.str(c)) return cut();
        // The first string names the node and is not needed: the plug in the third string leads to
        // it.
        return alias(b, c);
      case kConnect:
        if (!in.str(a) || !in.str(b)) return cut();
        return connect(a, b);
      default: return fail("Unknown record", MS::kInvalidParameter);
    }
  }

  // Reads one value by its kind byte and stores it. The numbers are in internal form already, so
  // no unit conversion takes place and the interface's units have no influence.
  MStatus binaryValue(Cursor& in) {
    std::string plug;
    std::uint8_t kind = 0;
    if (!in.str(plug) || !in.u8(kind)) return fail("setAttr: The record is shorter than its contents", MS::kInvalidParameter);
    PlugKey key;
    if (!findPlugText(plug, key)) return fail("setAttr: No object matches name: " + plug, MS::kInvalidParameter);
    auto bad = [&] { return valueUnread(plug); };
    auto point = [&](MPoint& p, bool w) { return in.f64(p.x) && in.f64(p.y) && in.f64(p.z) && (!w || in.f64(p.w)); };
    Value v;
    std::uint32_t n = 0;
    switch (kind) {
      case kvBool: {
        std::uint8_t b = 0;
        if (!in.u8(b)) return bad();
        v.setBool(b != 0);
        break;
      }
      // Both kinds are stored as 64-bit integers; the kind decides whether the value is a plain
      // number or a time in ticks.
      case kvInt:
      case kvTime: {
        std::int64_t i = 0;
        if (!in.i64(i)) return bad();
        if (kind == kvInt)
          v.setInt(i);
        else
          v.setTicks(i);
        break;
      }
      case kvPair: {
        std::int64_t x = 0, y = 0;
        // The two numbers are stored in 64 bits each but kept as int, so the range is checked
        // before the casts.
        if (!in.i64(x) || !in.i64(y) || x < INT_MIN || x > INT_MAX || y < INT_MIN || y > INT_MAX) return bad();
        v.setPair(static_cast<int>(x), static_cast<int>(y));
        break;
      }
      case kvDouble: {
        double d = 0;
        if (!in.f64(d)) return bad();
        v.setDouble(d);
        break;
      }
      case kvMatrix: {
        auto* d = new MatrixData;
        v.setData(d);
        for (int i = 0; i < 16; ++i)
          if (!in.f64(d->m.matrix[i / 4][i % 4])) return bad();
        break;
      }
      case kvString: {
        std::string s;
        if (!in.str(s)) return bad();
        auto* d = new StringData;
        d->text = mstr(s);
        v.setData(d);
        break;
      }
      case kvDoubleArray: {
        // A successful count guarantees 8 bytes for each of the n items, so the reads in the loop
        // cannot fail and their results are not tested.
        if (!in.count(n, 8)) return bad();
        auto* d = new DoubleArrayData;
        v.setData(d);
        d->v.resize(n);
        for (double& e : d->v) in.f64(e);
        break;
      }
      case kvIntArray: {
        if (!in.count(n, 4)) return bad();
        auto* d = new IntArrayData;
        v.setData(d);
        d->v.resize(n);
        for (int& e : d->v) {
          std::uint32_t u = 0;
          in.u32(u);
          // The four bytes are the bit pattern of a signed number: 0xffffffff becomes -1.
          e = static_cast<int>(u);
        }
        break;
      }
      case kvPointArray:
      case kvVectorArray: {
        const bool w = kind == kvPointArray;
        // Points have four doubles, 32 bytes, and vectors three, 24 bytes. After this check the
        // element reads cannot run short.
        if (!in.count(n, w ? 32 : 24)) return bad();
        if (w) {
          auto* d = new PointArrayData;
          v.setData(d);
          d->v.resize(n);
          for (MPoint& e : d->v) point(e, true);
        } else {
          auto* d = new VectorArrayData;
          v.setData(d);
          d->v.resize(n);
          for (MVector& e : d->v) in.f64(e.x), in.f64(e.y), in.f64(e.z);
        }
        break;
      }
      case kvStringArray: {
        // The count promises just the 4 length bytes of each string, not its text, so each read
        // below is tested.
        if (!in.count(n, 4)) return bad();
        auto* d = new StringArrayData;
        v.setData(d);
        d->v.resize(n);
        for (MString& e : d->v) {
          std::string s;
          if (!in.str(s)) return bad();
          e = mstr(s);
        }
        break;
      }
      case kvMesh: {
        if (!in.count(n, 24)) return bad();
        std::vector<MPoint> pts(n);
        // The count above has secured 24 bytes per point, so these reads need no test.
        for (MPoint& p : pts) point(p, false);
        auto* d = new MeshData;
        v.setData(d);
        d->setPoints(std::move(pts));
        MeshTopology& topo = d->writableTopology();
        std::uint32_t np = 0, nc = 0;
        if (!in.count(np, 4)) return bad();
        topo.counts.resize(np);
        for (int& c : topo.counts) {
          std::uint32_t u = 0;
          in.u32(u);
          // Such a number would turn negative as an int and later be taken for a valid size or
          // index.
          if (u > INT_MAX) return bad();
          c = static_cast<int>(u);
        }
        if (!in.count(nc, 4)) return bad();
        topo.connects.resize(nc);
        for (int& c : topo.connects) {
          std::uint32_t u = 0;
          in.u32(u);
          if (u > INT_MAX) return bad();
          c = static_cast<int>(u);
        }
        // The same whole-mesh test as for text files: it comes after both lists are filled, and a
        // mesh that fails leaves the plug at its default.
        if (MStatus s = d->check(); !s) return valueUnread(plug, ": the mesh is invalid: " + str(s.errorString()));
        break;
      }
      case kvCurve: {
        std::uint32_t degree = 0;
        // The same rules as in the text form: degree 1 or 3, and at least one control point more
        // than the degree.
        if (!in.u32(degree) || !in.count(n, 24) || (degree != 1 && degree != 3) || n < degree + 1) return bad();
        auto* d = new CurveData;
        v.setData(d);
        d->degree = static_cast<int>(degree);
        d->cvs.resize(n);
        for (MPoint& p : d->cvs) point(p, false);
        break;
      }
      case kvPlugin: {
        std::uint32_t id = 0, length = 0;
        const char* bytes = nullptr;
        if (!in.u32(id) || !in.u32(length) || !in.raw(bytes, length)) return bad();
        // Binary files name the type by its id, text files by its name. An id that nobody has
        // registered costs a warning and this one value.
        DataTypeRec* type = findDataType(id);
        if (!type) return valueUnread(plug, ": no plug-in data type has the id " + std::to_string(id));
        const bool ok = pluginValue(type, plug, v, [&](MPxData* user) {
          // The plug-in gets a stream over its own bytes in the record, without a copy. The buffer
          // and stream live just for this call, so a reader must not keep the stream.
          SpanBuf buf(bytes, length);
          std::istream stream(&buf);
          return user->readBinary(stream, length);
        });
        if (!ok) return MS::kSuccess;  // warned; the plug keeps its default
        break;
      }
      default: return valueUnread(plug, ": unknown value kind " + std::to_string(kind));
    }
    // Bytes left over mean that the payload was not what its kind says, so the value is dropped
    // before it is stored.
    if (in.left() != 0) return bad();
    return store(key, v, plug);
  }
};

}  // namespace

namespace {
// The strings of a record that name nodes, by position; the record's other
// strings and bytes follow them untouched.
std::vector<int> recordReferences(std::uint8_t tag) {
  switch (tag) {
    case kAddAttr: case kValue: case kFlag: return {0};
    // The string between the two is the alias itself, which is not a reference to a node.
    case kAlias: return {0, 2};
    case kConnect: return {0, 1};
    default: return {};
  }
}
// Cuts a reference at its first dot and keeps where it starts: "ab.tx" at offset 10 gives the span
// of 2 characters from 10.
KeptSpan nodePart(std::size_t at, std::string_view ref) { return {at, std::min(ref.size(), ref.find('.'))}; }
}  // namespace

// Finds where a statement names nodes, as offsets from its first character. Both the loader and
// renameKept use it, so the spans found at a rename come in the same order as the references that
// were recorded on loading.
std::vector<KeptSpan> keptReferences(std::string_view statement, bool binary) {
  std::vector<KeptSpan> spans;
  if (binary) {
    if (statement.size() < 5) return spans;
    const std::vector<int> which = recordReferences(static_cast<std::uint8_t>(statement[0]));
    Cursor in(statement.data() + 5, statement.size() - 5);
    std::size_t at = 5;
    // Reads the strings up to the last one that names a node. For a tag without references the
    // list is empty and the loop does not run.
    for (int k = 0; !which.empty() && k <= which.back(); ++k) {
      std::string str;
      if (!in.str(str)) return {};
      // The text begins 4 bytes after its length. In a connection of "a.x" to "b.y" the first text
      // is at 9; the next length stands at 5 + 4 + 3 = 12 and its text at 16.
      if (std::find(which.begin(), which.end(), k) != which.end()) spans.push_back(nodePart(at + 4, str));
      at += 4 + str.size();
    }
    return spans;
  }
  Lexer lx(statement);
  const Token command = lx.next();
  const std::string_view name = command.text;
  if (name != "setAttr" && name != "addAttr" && name != "aliasAttr" && name != "connectAttr") return spans;
  std::vector<KeptSpan> words;
  for (Token t = lx.next(); t.kind != Token::Semicolon && t.kind != Token::End && t.kind != Token::Bad; t = lx.next()) {
    if (t.kind == Token::Flag) {
      // The value must be read here, or the word after -l would be taken for the plug.
      if (name == "setAttr") lx.next();  // setAttr's flags each take a value
      continue;
    }
    // Works because a token's text is a view into the statement and not a copy; the difference of
    // the pointers is the offset.
    words.push_back(nodePart(static_cast<std::size_t>(t.text.data() - statement.data()), t.text));
    if (name == "setAttr") break;  // the plug; values follow
  }
  if (words.empty()) return spans;
  if (name == "addAttr") {
    // The values of flags are among the words too, since they are not skipped for addAttr. The
    // node's name is the last one: in `addAttr -ln "w" "n"` it is "n".
    spans.push_back(words.back());
  } else if (name == "aliasAttr") {
    // The first word is the alias and the second the plug that it belongs to.
    if (words.size() >= 2) spans.push_back(words[1]);
  } else {
    spans = std::move(words);
  }
  return spans;
}

// Builds the statement anew with the given node names in place of the old ones, one for each
// reference and in the same order. Attribute paths, values and the rest are copied as they are.
std::string renameKept(const std::string& statement, bool binary, const std::vector<std::string>& names) {
  const std::vector<KeptSpan> spans = keptReferences(statement, binary);
  // With a different number of names there is no way to pair them up, so the statement is returned
  // unchanged.
  if (spans.size() != names.size()) return statement;
  std::size_t from = binary ? 5 : 0;
  std::string out = statement.substr(0, from);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // A record's string holding the reference starts 4 bytes after its length.
    const std::size_t lengthAt = binary ? out.size() + (spans[i].at - 4 - from) : 0;
    // Copies what lies between the previous reference and this one. In a record this includes the
    // string's length, which is corrected in the output below.
    out.append(statement, from, spans[i].at - from);
    out += names[i];
    from = spans[i].at + spans[i].size;
    if (binary) {
      std::uint32_t n = 0;
      for (int b = 0; b < 4; ++b) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[lengthAt + b])) << (8 * b);
      // The length covers the whole string and not the node's name alone: "ab.tx" has 5, and
      // renaming "ab" to "long" gives 5 - 2 + 4 = 7.
      n = static_cast<std::uint32_t>(n - spans[i].size + names[i].size());
      for (int b = 0; b < 4; ++b) out[lengthAt + b] = static_cast<char>((n >> (8 * b)) & 0xff);
    }
  }
  out.append(statement, from, std::string::npos);
  if (binary) {
    // The names may have changed the payload's size, so the record's own length is written again:
    // the total without the five header bytes, into the bytes 1 to 4 after the tag.
    const auto n = static_cast<std::uint32_t>(out.size() - 5);
    for (int b = 0; b < 4; ++b) out[1 + b] = static_cast<char>((n >> (8 * b)) & 0xff);
  }
  return out;
}

// These names are also what formatOf accepts, so a stored scene type can be turned back into its
// format.
const char* formatName(Format format) { return format == Format::Binary ? "orvaneBinary" : "orvaneAscii"; }

bool formatOf(const std::string& type, const std::string& path, Format& out) {
  if (type.empty()) {
    // The comparison is case-sensitive, and a name without ".omb" counts as text, so this branch
    // cannot fail.
    out = path.size() >= 4 && path.compare(path.size() - 4, 4, ".omb") == 0 ? Format::Binary : Format::Ascii;
    return true;
  }
  if (type == "orvaneAscii") return out = Format::Ascii, true;
  if (type == "orvaneBinary") return out = Format::Binary, true;
  return false;
}

Suffix suffixOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "v1.2/shot" has no extension. An unknown
  // extension is treated like a missing one.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Suffix::None;
  const std::string ext = path.substr(dot);
  if (ext == ".oma") return Suffix::Ascii;
  if (ext == ".omb") return Suffix::Binary;
  if (ext == ".ma" || ext == ".mb") return Suffix::Maya;
  return Suffix::None;
}

// Decides the form of a save. A given type must agree with a known extension; without a type the
// extension decides, then the fallback, and the text form last. The reason is filled in when the
// result is false.
bool saveFormat(const std::string& path, const std::string& type, const std::string& fallback, Format& out,
                std::string& why) {
  const Suffix suffix = suffixOf(path);
  if (suffix == Suffix::Maya) {
    why = "Cannot save \"" + path + "\": the host writes only .oma and .omb scenes, never Maya's .ma or .mb";
    return false;
  }
  if (!type.empty()) {
    if (!formatOf(type, "", out)) {
      why = "Unknown file type: " + type;
      return false;
    }
    // Compares two yes-or-no answers, so it catches both directions: "a.oma" with the binary type
    // and "a.omb" with the text type.
    if (suffix != Suffix::None && (suffix == Suffix::Binary) != (out == Format::Binary)) {
      why = "The type " + type + " contradicts the extension of \"" + path + "\", which saves as " +
            formatName(suffix == Suffix::Binary ? Format::Binary : Format::Ascii);
      return false;
    }
    return true;
  }
  if (suffix != Suffix::None) {
    out = suffix == Suffix::Binary ? Format::Binary : Format::Ascii;
    return true;
  }
  // An empty fallback gives the text form as well, since formatOf then looks at an empty path.
  if (!formatOf(fallback, "", out)) out = Format::Ascii;
  return true;
}

// Loads bytes that are already in memory into the present scene, without clearing it first.
// Success means that the file could be split into statements; how many of them failed is reported
// through `errors`, which stays untouched when the scan fails.
MStatus load(const std::string& bytes, Format format, const std::string& origin, int* errors) {
  Loader loader(bytes, format, origin);
  if (!loader.scan()) return MS::kFailure;
  const int n = loader.apply();
  if (errors) *errors = n;
  return MS::kSuccess;
}

MStatus open(const std::string& path) {
  if (suffixOf(path) == Suffix::Maya) {
    display(Message::kError, "Cannot open the scene file \"" + path + "\": the host reads only .oma and .omb scenes, never Maya's .ma or .mb");
    return MS::kInvalidParameter;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    display(Message::kError, "Cannot open the scene file \"" + path + "\".");
    return MS::kNotFound;
  }
  // Read in one piece where the size is known: a growing buffer and its
  // final copy pass a large scene through memory several times. Whatever
  // follows (or all of a stream without a size) is read on in pieces.
  std::string bytes;
  in.seekg(0, std::ios::end);
  // Gives -1 for a stream that cannot be positioned; the size test below then skips the single
  // read.
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (in && size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), size);
    // Cut down to what was really read, in case the file has become shorter in the meantime.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  // A failed seek or a short read leaves the stream in a failed state, in which the loop below
  // would read nothing. A real read error is kept, so that it is reported.
  if (!in.bad()) in.clear();
  // The last piece is usually shorter than the buffer. Its read reports failure, so the loop also
  // goes on while bytes were delivered.
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) {
    display(Message::kError, "Cannot read the scene file \"" + path + "\".");
    return MS::kFailure;
  }
  Format format;
  formatOf("", path, format);
  // A file refused whole leaves the current scene as it was.
  Loader loader(bytes, format, path);
  // The scan does not create or change nodes, so returning here is possible without undoing
  // anything. The current scene is cleared after this point.
  if (!loader.scan()) return MS::kFailure;
  MayaStandin::newScene();
  // Errors in single statements have been shown and do not make the open fail: the scene then
  // holds whatever could be applied.
  loader.apply();
  return MS::kSuccess;
}

}  // namespace mstandin::file
