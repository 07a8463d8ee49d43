// MArgList, MSyntax, MArgParser and MArgDatabase.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MArgParser.h>
#include <maya/MSelectionList.h>
#include <maya/MSyntax.h>

#include "command/Args.h"

namespace mstandin {

// Stores command arguments as typed values, holds the declaration of a command's flags and
// arguments, and matches one against the other. Callers fill an MArgList and an MSyntax, then
// build an MArgParser or MArgDatabase, whose constructor runs parseArgs once; the getters
// afterwards only look up and convert what that parse kept. The Maya classes hold a void pointer
// to a private struct that they own. A word counts as a flag when a dash is followed by a letter,
// so "-5" stays a value. Conversions go through asNumber, asBoolean and typeFits, which keeps
// parsing and reading in agreement about what fits.
bool Arg::isFlagWord() const {
  return kind == String && s.size() >= 2 && s[0] == '-' && std::isalpha(static_cast<unsigned char>(s[1]));
}

// Works for each kind, which is why string getters and error messages can use it without a type
// check. Booleans become words that asBoolean reads back.
std::string Arg::text() const {
  switch (kind) {
    case Int: return std::to_string(i);
    case Double: {
      // The shortest of 15 or 17 digits that reads back as the same double:
      // a command re-reading the text gets the value it was given.
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.15g", d);
      // 0.1 stays "0.1", but the sum 0.1 + 0.2 prints as 0.3 with 15 digits, which reads back as a
      // different double, so it is printed again as 0.30000000000000004.
      if (std::strtod(buffer, nullptr) != d) std::snprintf(buffer, sizeof buffer, "%.17g", d);
      return buffer;
    }
    case Bool: return i ? "true" : "false";
    case String: return s;
  }
  return s;
}

// The const_cast is there to reach the pointer through Access, and the reference that comes back
// is writable even for a const list. Const methods must therefore take care themselves not to
// change what it refers to.
ArgListImpl& argsOf(const MArgList& list) { return *static_cast<ArgListImpl*>(Access::fImpl(const_cast<MArgList&>(list))); }
SyntaxImpl& syntaxOf(const MSyntax& syntax) { return *static_cast<SyntaxImpl*>(Access::fImpl(const_cast<MSyntax&>(syntax))); }

namespace {
// Text must be a number to its very end: "12abc" is refused, yet out already holds 12 by then.
// Callers have to go by the return value, not by out.
bool asNumber(const Arg& a, double& out) {
  switch (a.kind) {
    case Arg::Int: out = static_cast<double>(a.i); return true;
    case Arg::Double: out = a.d; return true;
    case Arg::Bool: out = a.i ? 1.0 : 0.0; return true;
    case Arg::String: {
      if (a.s.empty()) return false;
      char* end = nullptr;
      out = std::strtod(a.s.c_str(), &end);
      return end && *end == '\0';
    }
  }
  return false;
}

// Text is matched against fixed words in any letter case and never parsed as a number, so the
// string "2" is refused while the number 2 is true. On failure out is left as it was.
bool asBoolean(const Arg& a, bool& out) {
  if (a.kind == Arg::String) {
    std::string t = a.s;
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "true" || t == "on" || t == "yes" || t == "1") return out = true, true;
    if (t == "false" || t == "off" || t == "no" || t == "0") return out = false, true;
    return false;
  }
  double d = 0;
  if (!asNumber(a, d)) return false;
  out = d != 0.0;
  return true;
}

// Tells whether an argument can be read as the declared type, going by value and not by stored
// kind: the string "3.0" fits kLong, 2.5 does not. Types without a case here accept anything.
bool typeFits(const Arg& a, MSyntax::MArgType t) {
  double d = 0;
  bool b = false;
  switch (t) {
    case MSyntax::kBoolean: return asBoolean(a, b);
    // Accepts whole numbers from -2147483647 to 2147483647, so a later cast to int is defined. NaN
    // fails the comparison with its own floor, and infinity fails the size test.
    case MSyntax::kLong: return asNumber(a, d) && d == std::floor(d) && std::fabs(d) < 2147483648.0;
    case MSyntax::kUnsigned: return asNumber(a, d) && d == std::floor(d) && d >= 0 && d < 4294967296.0;
    case MSyntax::kDouble:
    case MSyntax::kDistance:
    case MSyntax::kAngle:
    // strtod also reads words such as "inf" and "nan", so the finite test is what keeps them out.
    case MSyntax::kTime: return asNumber(a, d) && std::isfinite(d);
    default: return true;
  }
}

const char* typeName(MSyntax::MArgType t) {
  switch (t) {
    case MSyntax::kBoolean: return "boolean";
    case MSyntax::kLong: return "integer";
    case MSyntax::kUnsigned: return "unsigned integer";
    case MSyntax::kDouble:
    case MSyntax::kDistance:
    case MSyntax::kAngle:
    case MSyntax::kTime: return "number";
    default: return "string";
  }
}

// Shows the message to the user and puts the same text in the returned status, so parseArgs can
// report and leave in one statement.
MStatus fail(const std::string& message) {
  display(Message::kError, message);
  return statusWith(MS::kInvalidParameter, message);
}

// Takes a name with or without its dash, short or long, and returns the first match in order of
// declaration. The pointer leads into s.flags and is good only until that vector changes. An empty
// name finds nothing among flags made by addFlag, which lets callers turn a null name into "".
const FlagDef* findFlag(const SyntaxImpl& s, const std::string& word) {
  const std::string name = word.size() > 1 && word[0] == '-' ? word.substr(1) : word;
  for (const FlagDef& f : s.flags)
    if (f.shortName == name || f.longName == name) return &f;
  return nullptr;
}
}  // namespace

// Works in two passes: the first takes out flags with their values and collects the other words,
// the second deals those words out to the declared arguments and then to objects. It stops at the
// first error, and out then keeps whatever was gathered so far.
MStatus parseArgs(const SyntaxImpl& syntax, const std::vector<Arg>& args, ParsedArgs& out) {
  out = ParsedArgs();
  // The result carries its own copy of the syntax because later lookups resolve flag names through
  // it, and the caller's MSyntax may be gone by then.
  out.syntax = syntax;
  std::vector<Arg> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    if (!a.isFlagWord()) {
      positional.push_back(a);
      continue;
    }
    // Query and edit are tested before the declared flags, so with query enabled "-q" never
    // reaches findFlag. Neither is recorded in uses. The query setting takes effect from this word
    // on, for the flags that follow it.
    if (syntax.query && (a.s == "-q" || a.s == "-query")) {
      out.query = true;
      continue;
    }
    if (syntax.edit && (a.s == "-e" || a.s == "-edit")) {
      out.edit = true;
      continue;
    }
    const FlagDef* f = findFlag(syntax, a.s);
    if (!f) return fail("Invalid flag '" + a.s + "'");
    std::vector<Arg> values;
    // A queried flag takes no arguments.
    for (MSyntax::MArgType t : out.query ? std::vector<MSyntax::MArgType>() : f->types) {
      // Advances i onto the value, so the outer loop resumes after it. A word that looks like a
      // flag ends the values unless a string is wanted: a kString flag takes "-foo" as its text, a
      // kLong flag reports a missing argument.
      if (++i >= args.size() || (args[i].isFlagWord() && t != MSyntax::kString))
        return fail("Flag '" + a.s + "' needs an argument");
      if (!typeFits(args[i], t))
        return fail("Flag '" + a.s + "' expects a " + typeName(t) + " argument, not '" + args[i].text() + "'");
      values.push_back(args[i]);
    }
    // Both maps are keyed by the short name, so "-r" and "-radius" count as uses of one flag. They
    // are filled and cleared together, so entry n of one belongs to entry n of the other.
    auto& uses = out.uses[f->shortName];
    auto& positions = out.positions[f->shortName];
    // A flag not marked multi-use keeps only its last use: "-r 1 -r 2" leaves the single value 2.
    if (!uses.empty() && !f->multiUse) uses.clear(), positions.clear();
    // Here i stands on the last value read, so stepping back by the number of values gives the
    // flag word itself. For "-s 2 3" at indexes 4 to 6, i is 6 and the position is 6 - 2 = 4.
    positions.push_back(static_cast<unsigned int>(i - values.size()));
    // A queried flag is stored with an empty value list, so isFlagSet finds it while
    // getFlagArgument has no value to return.
    uses.push_back(values);
  }
  // Declared arguments take the leading positional words, and p marks the first word left over.
  // With one kLong declared, the words 3, a and b give the command argument 3 and the objects a
  // and b.
  std::size_t p = 0;
  for (MSyntax::MArgType t : syntax.args) {
    if (p >= positional.size()) return fail("The command needs more arguments");
    if (!typeFits(positional[p], t))
      return fail("The command expects a " + std::string(typeName(t)) + " argument, not '" + positional[p].text() + "'");
    out.commandArgs.push_back(positional[p++]);
  }
  // Without an object format leftover words are an error, and the object count limits below are
  // not looked at.
  if (syntax.objects == MSyntax::kNone) {
    if (p < positional.size()) return fail("Too many arguments: '" + positional[p].text() + "'");
    return MS::kSuccess;
  }
  for (; p < positional.size(); ++p) out.objects.push_back(positional[p].text());
  // Objects left out default to the active list, which the count then bounds.
  const std::size_t n = out.objects.empty() && syntax.selectionDefault ? activeSelection().length() : out.objects.size();
  // The active list is only counted here and out.objects stays empty. MArgDatabase::getObjects
  // takes that emptiness as its cue to fetch the selection itself.
  if (n < syntax.minObjects || n > syntax.maxObjects) {
    char buffer[128];
    // The largest unsigned value stands for no upper limit, so the message leaves the maximum out
    // instead of printing it.
    if (syntax.maxObjects == 0xffffffffu)
      std::snprintf(buffer, sizeof buffer, "The command needs at least %u objects; %zu given", syntax.minObjects, n);
    else
      std::snprintf(buffer, sizeof buffer, "The command needs %u to %u objects; %zu given", syntax.minObjects,
                    syntax.maxObjects, n);
    return fail(buffer);
  }
  return MS::kSuccess;
}

}  // namespace mstandin

using namespace mstandin;

// ---- MArgList
const unsigned int MArgList::kInvalidArgIndex = 0xffffffffu;
MArgList::MArgList() : fImpl(new ArgListImpl) {}
// Copies the stored arguments into a new allocation; each list deletes its own, so sharing the
// pointer would free it twice.
MArgList::MArgList(const MArgList& other) : fImpl(new ArgListImpl(argsOf(other))) {}
MArgList::~MArgList() { delete static_cast<ArgListImpl*>(fImpl); }
MArgList& MArgList::operator=(const MArgList& other) {
  argsOf(*this) = argsOf(other);
  return *this;
}
namespace {
// Shared bounds check of the typed getters. It sets success once the index is good, so a getter
// whose conversion then fails must overwrite the status. The pointer is valid until the list is
// next changed.
const Arg* at(const MArgList& l, unsigned int i, MStatus* status) {
  auto& v = argsOf(l).args;
  if (i >= v.size()) {
    setStatus(status, MS::kInvalidParameter);
    return nullptr;
  }
  setStatus(status, MS::kSuccess);
  return &v[i];
}
}  // namespace
unsigned int MArgList::length(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return static_cast<unsigned int>(argsOf(*this).args.size());
}
bool MArgList::asBool(unsigned int index, MStatus* ReturnStatus) const {
  const Arg* a = at(*this, index, ReturnStatus);
  bool b = false;
  if (a && !asBoolean(*a, b)) setStatus(ReturnStatus, MS::kInvalidParameter);
  return b;
}
int MArgList::asInt(unsigned int index, MStatus* ReturnStatus) const {
  const Arg* a = at(*this, index, ReturnStatus);
  double d = 0;
  // The range test comes before the cast because converting an out-of-range double to int is
  // undefined. When the index was bad, a is null, at has already set the status, and 0 is
  // returned.
  if (a && !(typeFits(*a, MSyntax::kLong) && asNumber(*a, d))) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return 0;
  }
  return static_cast<int>(d);
}
double MArgList::asDouble(unsigned int index, MStatus* ReturnStatus) const {
  const Arg* a = at(*this, index, ReturnStatus);
  double d = 0;
  // Returns a literal 0.0 here because asNumber may have left the value of a numeric prefix in d.
  if (a && !asNumber(*a, d)) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return 0.0;
  }
  return d;
}
// The only failure is an index out of range, since text() can render any stored kind.
MString MArgList::asString(unsigned int index, MStatus* ReturnStatus) const {
  const Arg* a = at(*this, index, ReturnStatus);
  return a ? mstr(a->text()) : MString();
}
// The number is taken to be in the user's current unit and converted to the internal one, which is
// what the one-argument MDistance constructor expects. asAngle and asTime instead pass the unit
// along with the value.
MDistance MArgList::asDistance(unsigned int index, MStatus* ReturnStatus) const {
  return MDistance(MDistance::uiToInternal(asDouble(index, ReturnStatus)));
}
MAngle MArgList::asAngle(unsigned int index, MStatus* ReturnStatus) const {
  return MAngle(asDouble(index, ReturnStatus), MAngle::uiUnit());
}
MTime MArgList::asTime(unsigned int index, MStatus* ReturnStatus) const {
  return MTime(asDouble(index, ReturnStatus), MTime::uiUnit());
}
// Reads consecutive numbers and moves index past them only on success, so a caller can try another
// reading from the same place. Components not asked for stay 0: two elements 4 and 5 give (4, 5,
// 0).
MVector MArgList::asVector(unsigned int& index, unsigned int numElements, MStatus* ReturnStatus) const {
  double v[3] = {0, 0, 0};
  MStatus s;
  for (unsigned int k = 0; k < numElements && k < 3 && s; ++k) v[k] = asDouble(index + k, &s);
  setStatus(ReturnStatus, s);
  if (s) index += numElements;
  return MVector(v[0], v[1], v[2]);
}
MPoint MArgList::asPoint(unsigned int& index, unsigned int numElements, MStatus* ReturnStatus) const {
  return MPoint(asVector(index, numElements, ReturnStatus));
}
// Expects a count followed by that many values. With index at the 2 in the arguments 2, 7, 9, it
// returns 7 and 9 and moves index on by 3. On failure index is unchanged, though the array may
// hold values read before the error.
MIntArray MArgList::asIntArray(unsigned int& index, MStatus* ReturnStatus) const {
  MStatus s;
  const int n = asInt(index, &s);
  MIntArray out;
  // The count comes from the argument list itself, so it is checked against the length before the
  // loop. For index 0 and count 2 the list must hold at least 0 + 1 + 2 = 3 entries.
  if (!s || n < 0 || index + 1 + static_cast<unsigned int>(n) > length()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return out;
  }
  for (int k = 0; k < n && s; ++k) out.append(asInt(index + 1 + k, &s));
  setStatus(ReturnStatus, s);
  if (s) index += 1 + n;
  return out;
}
// Same layout as asIntArray: only the count has to be a whole number, the values may be any
// number.
MDoubleArray MArgList::asDoubleArray(unsigned int& index, MStatus* ReturnStatus) const {
  MStatus s;
  const int n = asInt(index, &s);
  MDoubleArray out;
  if (!s || n < 0 || index + 1 + static_cast<unsigned int>(n) > length()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return out;
  }
  for (int k = 0; k < n && s; ++k) out.append(asDouble(index + 1 + k, &s));
  setStatus(ReturnStatus, s);
  if (s) index += 1 + n;
  return out;
}
MStringArray MArgList::asStringArray(unsigned int& index, MStatus* ReturnStatus) const {
  MStatus s;
  const int n = asInt(index, &s);
  MStringArray out;
  if (!s || n < 0 || index + 1 + static_cast<unsigned int>(n) > length()) {
    setStatus(ReturnStatus, MS::kInvalidParameter);
    return out;
  }
  // No status is needed inside the loop: the length check covers every index read, and turning an
  // argument into text cannot fail.
  for (int k = 0; k < n; ++k) out.append(asString(index + 1 + k));
  setStatus(ReturnStatus, MS::kSuccess);
  index += 1 + n;
  return out;
}
// Either name may be null or lack its dash. Returns the position of the first matching flag word,
// or kInvalidArgIndex, so test for that value and not for 0, which is a valid position.
unsigned int MArgList::flagIndex(const char* shortFlag, const char* longFlag) const {
  auto matches = [](const std::string& word, const char* flag) {
    if (!flag) return false;
    std::string f = flag;
    if (f.empty() || f[0] != '-') f = "-" + f;
    return word == f;
  };
  auto& v = argsOf(*this).args;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i].isFlagWord() && (matches(v[i].s, shortFlag) || matches(v[i].s, longFlag)))
      return static_cast<unsigned int>(i);
  return kInvalidArgIndex;
}
// The overloads differ in the kind they store, and the kind decides which field is read later. A
// boolean shares the integer field i.
MStatus MArgList::addArg(bool arg) {
  Arg a;
  a.kind = Arg::Bool;
  a.i = arg;
  argsOf(*this).args.push_back(a);
  return MS::kSuccess;
}
MStatus MArgList::addArg(int arg) {
  Arg a;
  a.kind = Arg::Int;
  a.i = arg;
  argsOf(*this).args.push_back(a);
  return MS::kSuccess;
}
MStatus MArgList::addArg(double arg) {
  Arg a;
  a.kind = Arg::Double;
  a.d = arg;
  argsOf(*this).args.push_back(a);
  return MS::kSuccess;
}
// Text is stored as given, so a string such as "-name" added here is later recognised as a flag
// word.
MStatus MArgList::addArg(const MString& arg) {
  Arg a;
  a.kind = Arg::String;
  a.s = str(arg);
  argsOf(*this).args.push_back(a);
  return MS::kSuccess;
}

// ---- MSyntax
MSyntax::MSyntax() : fImpl(new SyntaxImpl) {}
MSyntax::MSyntax(const MSyntax& other) : fImpl(new SyntaxImpl(syntaxOf(other))) {}
MSyntax::~MSyntax() { delete static_cast<SyntaxImpl*>(fImpl); }
MSyntax& MSyntax::operator=(const MSyntax& other) {
  syntaxOf(*this) = syntaxOf(other);
  return *this;
}
// Names are stored without the dash, in the form findFlag compares. A missing short name is
// refused, a missing long name becomes the short one, and a flag whose short or long name repeats
// an earlier one's is refused.
MStatus MSyntax::addFlag(const char* shortName, const char* longName, MSyntax::MArgType argType1,
                         MSyntax::MArgType argType2, MSyntax::MArgType argType3, MSyntax::MArgType argType4,
                         MSyntax::MArgType argType5, MSyntax::MArgType argType6) {
  auto strip = [](const char* n) {
    std::string s = n ? n : "";
    return !s.empty() && s[0] == '-' ? s.substr(1) : s;
  };
  FlagDef f;
  f.shortName = strip(shortName);
  f.longName = strip(longName);
  if (f.shortName.empty()) return MS::kInvalidParameter;
  if (f.longName.empty()) f.longName = f.shortName;
  SyntaxImpl& s = syntaxOf(*this);
  for (const FlagDef& g : s.flags)
    if (g.shortName == f.shortName || g.longName == f.longName) return MS::kInvalidParameter;
  // Unused slots hold kNoArg and are dropped, so the length of types is the number of values
  // parseArgs reads for the flag.
  for (MSyntax::MArgType t : {argType1, argType2, argType3, argType4, argType5, argType6})
    if (t != kNoArg) f.types.push_back(t);
  s.flags.push_back(f);
  return MS::kSuccess;
}
MStatus MSyntax::makeFlagMultiUse(const char* flagName) {
  for (FlagDef& f : syntaxOf(*this).flags)
    if (findFlag(syntaxOf(*this), flagName) == &f) {
      f.multiUse = true;
      return MS::kSuccess;
    }
  return MS::kInvalidParameter;
}
MStatus MSyntax::makeFlagQueryWithFullArgs(const char* flagName, bool) {
  return findFlag(syntaxOf(*this), flagName ? flagName : "") ? MStatus(MS::kSuccess) : MStatus(MS::kInvalidParameter);
}
MStatus MSyntax::addArg(MSyntax::MArgType arg) {
  if (arg == kNoArg || arg >= kLastArgType) return MS::kInvalidParameter;
  syntaxOf(*this).args.push_back(arg);
  return MS::kSuccess;
}
// Leaves the maximum as it was; the overload below sets both limits and refuses a maximum under
// the minimum.
MStatus MSyntax::setObjectType(MSyntax::MObjectFormat objectFormat, unsigned int minimumObjects) {
  syntaxOf(*this).objects = objectFormat;
  syntaxOf(*this).minObjects = minimumObjects;
  return MS::kSuccess;
}
MStatus MSyntax::setObjectType(MSyntax::MObjectFormat objectFormat, unsigned int minimumObjects,
                               unsigned int maximumObjects) {
  if (maximumObjects < minimumObjects) return MS::kInvalidParameter;
  syntaxOf(*this).objects = objectFormat;
  syntaxOf(*this).minObjects = minimumObjects;
  syntaxOf(*this).maxObjects = maximumObjects;
  return MS::kSuccess;
}
MStatus MSyntax::setMinObjects(unsigned int minimumObjectCount) {
  syntaxOf(*this).minObjects = minimumObjectCount;
  return MS::kSuccess;
}
unsigned int MSyntax::minObjects() const { return syntaxOf(*this).minObjects; }
MStatus MSyntax::setMaxObjects(unsigned int maximumObjectCount) {
  syntaxOf(*this).maxObjects = maximumObjectCount;
  return MS::kSuccess;
}
unsigned int MSyntax::maxObjects() const { return syntaxOf(*this).maxObjects; }
void MSyntax::useSelectionAsDefault(bool useSelectionAsDefault) { syntaxOf(*this).selectionDefault = useSelectionAsDefault; }
void MSyntax::enableQuery(bool supportsQuery) { syntaxOf(*this).query = supportsQuery; }
void MSyntax::enableEdit(bool supportsEdit) { syntaxOf(*this).edit = supportsEdit; }

// ---- MArgParser
namespace {
ParsedArgs& P(void* p) { return *static_cast<ParsedArgs*>(p); }
// Reads from the last use of the flag, so index picks a value within that use, not a use. After
// "-r 1 -r 2" on a multi-use flag, index 0 gives 2; earlier uses are reached through
// getFlagArgumentList.
const Arg* flagArg(void* impl, const char* flag, unsigned int index, MStatus& status) {
  ParsedArgs& p = P(impl);
  const FlagDef* f = findFlag(p.syntax, flag ? flag : "");
  auto it = f ? p.uses.find(f->shortName) : p.uses.end();
  if (it == p.uses.end() || it->second.empty() || index >= it->second.back().size()) {
    status = MS::kInvalidParameter;
    return nullptr;
  }
  status = MS::kSuccess;
  return &it->second.back()[index];
}
const Arg* commandArg(void* impl, unsigned int index, MStatus& status) {
  ParsedArgs& p = P(impl);
  if (index >= p.commandArgs.size()) {
    status = MS::kInvalidParameter;
    return nullptr;
  }
  status = MS::kSuccess;
  return &p.commandArgs[index];
}
// Each result type has its own specialisation. A null argument means the lookup failed, so its
// status s is passed on and out is left untouched.
template <typename T>
MStatus convert(const Arg* a, MStatus s, T& out);
template <>
MStatus convert(const Arg* a, MStatus s, bool& out) {
  if (!a) return s;
  return asBoolean(*a, out) ? MStatus(MS::kSuccess) : MStatus(MS::kInvalidParameter);
}
template <>
MStatus convert(const Arg* a, MStatus s, int& out) {
  // Uses the same type test as parseArgs, but is still needed: the value may have been declared as
  // another type, such as a kDouble of 2.5 read as an int, which is refused here.
  double d = 0;
  if (!a) return s;
  if (!typeFits(*a, MSyntax::kLong) || !asNumber(*a, d)) return MS::kInvalidParameter;
  out = static_cast<int>(d);
  return MS::kSuccess;
}
template <>
MStatus convert(const Arg* a, MStatus s, unsigned int& out) {
  double d = 0;
  if (!a) return s;
  if (!typeFits(*a, MSyntax::kUnsigned) || !asNumber(*a, d)) return MS::kInvalidParameter;
  out = static_cast<unsigned int>(d);
  return MS::kSuccess;
}
template <>
MStatus convert(const Arg* a, MStatus s, double& out) {
  if (!a) return s;
  return asNumber(*a, out) ? MStatus(MS::kSuccess) : MStatus(MS::kInvalidParameter);
}
template <>
MStatus convert(const Arg* a, MStatus s, MString& out) {
  if (!a) return s;
  out = mstr(a->text());
  return MS::kSuccess;
}
template <>
MStatus convert(const Arg* a, MStatus s, MTime& out) {
  double d = 0;
  // Reuses the double conversion for the lookup status and the number check, and builds the result
  // only when that succeeded.
  MStatus r = convert(a, s, d);
  if (r) out = MTime(d, MTime::uiUnit());
  return r;
}
template <>
MStatus convert(const Arg* a, MStatus s, MDistance& out) {
  double d = 0;
  MStatus r = convert(a, s, d);
  if (r) out = MDistance(MDistance::uiToInternal(d));
  return r;
}
template <>
MStatus convert(const Arg* a, MStatus s, MAngle& out) {
  double d = 0;
  MStatus r = convert(a, s, d);
  if (r) out = MAngle(d, MAngle::uiUnit());
  return r;
}
}  // namespace

MArgParser::MArgParser() : fImpl(new ParsedArgs) {}
// The result struct is allocated before parsing, so the object can be queried and destroyed even
// when the parse fails. The failure shows only in ReturnStatus and the displayed message.
MArgParser::MArgParser(const MSyntax& syntax, const MArgList& argList, MStatus* ReturnStatus) : fImpl(new ParsedArgs) {
  setStatus(ReturnStatus, parseArgs(syntaxOf(syntax), argsOf(argList).args, P(fImpl)));
}
MArgParser::MArgParser(const MArgParser& other) : fImpl(new ParsedArgs(P(other.fImpl))) {}
MArgParser::~MArgParser() { delete static_cast<ParsedArgs*>(fImpl); }
MArgParser& MArgParser::operator=(const MArgParser& other) {
  P(fImpl) = P(other.fImpl);
  return *this;
}
// A declared flag that was not used gives false with success; an undeclared name gives false with
// kInvalidParameter.
bool MArgParser::isFlagSet(const char* flag, MStatus* ReturnStatus) const {
  const FlagDef* f = findFlag(P(fImpl).syntax, flag ? flag : "");
  setStatus(ReturnStatus, f ? MS::kSuccess : MS::kInvalidParameter);
  return f && P(fImpl).uses.count(f->shortName);
}
bool MArgParser::isEdit(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return P(fImpl).edit;
}
bool MArgParser::isQuery(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  return P(fImpl).query;
}
// Counts distinct flags, not occurrences: a multi-use flag given three times adds one here and
// three in numberOfFlagUses.
unsigned int MArgParser::numberOfFlagsUsed() const { return static_cast<unsigned int>(P(fImpl).uses.size()); }
unsigned int MArgParser::numberOfFlagUses(const char* flag) const {
  const FlagDef* f = findFlag(P(fImpl).syntax, flag ? flag : "");
  auto it = f ? P(fImpl).uses.find(f->shortName) : P(fImpl).uses.end();
  return it == P(fImpl).uses.end() ? 0u : static_cast<unsigned int>(it->second.size());
}
// Here index selects the use, and position is where its flag word stood in the whole argument
// list, with the other flags and values counted.
MStatus MArgParser::getFlagArgumentPosition(const char* flag, unsigned int index, unsigned int& position) const {
  const FlagDef* f = findFlag(P(fImpl).syntax, flag ? flag : "");
  auto it = f ? P(fImpl).positions.find(f->shortName) : P(fImpl).positions.end();
  if (it == P(fImpl).positions.end() || index >= it->second.size()) return MS::kInvalidParameter;
  position = it->second[index];
  return MS::kSuccess;
}
// Replaces the contents of args with the values of one use; the flag word itself is not among
// them.
MStatus MArgParser::getFlagArgumentList(const char* flag, unsigned int index, MArgList& args) const {
  const FlagDef* f = findFlag(P(fImpl).syntax, flag ? flag : "");
  auto it = f ? P(fImpl).uses.find(f->shortName) : P(fImpl).uses.end();
  if (it == P(fImpl).uses.end() || index >= it->second.size()) return MS::kInvalidParameter;
  argsOf(args).args = it->second[index];
  return MS::kSuccess;
}
// Defines the getter for one type in both classes. The forwarding version exists because
// MArgDatabase declares getFlagArgument itself, and in C++ that hides the base class overloads of
// the same name.
#define MSTANDIN_FLAG_ARG(T)                                                             \
  MStatus MArgParser::getFlagArgument(const char* flag, unsigned int index, T& result) const { \
    MStatus s;                                                                           \
    const Arg* a = flagArg(fImpl, flag, index, s);                                       \
    return convert(a, s, result);                                                        \
  }                                                                                      \
  MStatus MArgDatabase::getFlagArgument(const char* flag, unsigned int index, T& result) const { \
    return MArgParser::getFlagArgument(flag, index, result);                             \
  }
// Each type listed needs a matching convert specialisation above, as the primary template has no
// body.
MSTANDIN_FLAG_ARG(bool)
MSTANDIN_FLAG_ARG(int)
MSTANDIN_FLAG_ARG(unsigned int)
MSTANDIN_FLAG_ARG(double)
MSTANDIN_FLAG_ARG(MString)
MSTANDIN_FLAG_ARG(MTime)
MSTANDIN_FLAG_ARG(MDistance)
MSTANDIN_FLAG_ARG(MAngle)
#define MSTANDIN_COMMAND_ARG(T)                                                          \
  MStatus MArgParser::getCommandArgument(unsigned int index, T& result) const {           \
    MStatus s;                                                                           \
    const Arg* a = commandArg(fImpl, index, s);                                          \
    return convert(a, s, result);                                                        \
  }                                                                                      \
  MStatus MArgDatabase::getCommandArgument(unsigned int index, T& result) const {         \
    return MArgParser::getCommandArgument(index, result);                                \
  }
MSTANDIN_COMMAND_ARG(bool)
MSTANDIN_COMMAND_ARG(int)
MSTANDIN_COMMAND_ARG(double)
MSTANDIN_COMMAND_ARG(MString)
MSTANDIN_COMMAND_ARG(MTime)
bool MArgParser::flagArgumentBool(const char* flag, unsigned int index, MStatus* ReturnStatus) const {
  bool v = false;
  setStatus(ReturnStatus, getFlagArgument(flag, index, v));
  return v;
}
// The default set here is what the caller gets when the flag was not used or its value does not
// convert.
int MArgParser::flagArgumentInt(const char* flag, unsigned int index, MStatus* ReturnStatus) const {
  int v = 0;
  setStatus(ReturnStatus, getFlagArgument(flag, index, v));
  return v;
}
double MArgParser::flagArgumentDouble(const char* flag, unsigned int index, MStatus* ReturnStatus) const {
  double v = 0;
  setStatus(ReturnStatus, getFlagArgument(flag, index, v));
  return v;
}
MString MArgParser::flagArgumentString(const char* flag, unsigned int index, MStatus* ReturnStatus) const {
  MString v;
  setStatus(ReturnStatus, getFlagArgument(flag, index, v));
  return v;
}
bool MArgParser::commandArgumentBool(unsigned int index, MStatus* ReturnStatus) const {
  bool v = false;
  setStatus(ReturnStatus, getCommandArgument(index, v));
  return v;
}
int MArgParser::commandArgumentInt(unsigned int index, MStatus* ReturnStatus) const {
  int v = 0;
  setStatus(ReturnStatus, getCommandArgument(index, v));
  return v;
}
double MArgParser::commandArgumentDouble(unsigned int index, MStatus* ReturnStatus) const {
  double v = 0;
  setStatus(ReturnStatus, getCommandArgument(index, v));
  return v;
}
MString MArgParser::commandArgumentString(unsigned int index, MStatus* ReturnStatus) const {
  MString v;
  setStatus(ReturnStatus, getCommandArgument(index, v));
  return v;
}
// Returns the names as typed, without checking that such objects exist. Objects that came from the
// selection default are not listed.
MStatus MArgParser::getObjects(MStringArray& result) const {
  result.clear();
  for (const std::string& o : P(fImpl).objects) result.append(mstr(o));
  return MS::kSuccess;
}

// ---- MArgDatabase
MArgDatabase::MArgDatabase() {}
MArgDatabase::MArgDatabase(const MSyntax& syntax, const MArgList& argList, MStatus* ReturnStatus)
    : MArgParser(syntax, argList, ReturnStatus) {}
MArgDatabase::MArgDatabase(const MArgDatabase& other) : MArgParser(other) {}
MArgDatabase::~MArgDatabase() {}
MArgDatabase& MArgDatabase::operator=(const MArgDatabase& other) {
  MArgParser::operator=(other);
  return *this;
}
// Fetches the argument as text and lets the selection list resolve it, so a name that cannot be
// added shows up as the status of add. The list is not cleared first.
MStatus MArgDatabase::getFlagArgument(const char* flag, unsigned int index, MSelectionList& result) const {
  MString name;
  MStatus s = MArgParser::getFlagArgument(flag, index, name);
  if (!s) return s;
  return result.add(name);
}
MStatus MArgDatabase::getCommandArgument(unsigned int index, MSelectionList& result) const {
  MString name;
  MStatus s = MArgParser::getCommandArgument(index, name);
  if (!s) return s;
  return result.add(name);
}
MStatus MArgDatabase::getObjects(MSelectionList& result) const {
  result.clear();
  const ParsedArgs& p = P(fImpl);
  // The selection is read at the time of this call, not at parse time, so it reflects any change
  // made in between.
  if (p.objects.empty() && p.syntax.selectionDefault) {
    result = activeSelection();
    return MS::kSuccess;
  }
  for (const std::string& o : p.objects) {
    MStatus s = result.add(mstr(o));
    // Stops at the first name that cannot be added; the objects added before it remain in result.
    if (!s) {
      display(Message::kError, "No object matches name: " + o);
      return s;
    }
  }
  return MS::kSuccess;
}
MStatus MArgDatabase::getObjects(MStringArray& result) const { return MArgParser::getObjects(result); }
