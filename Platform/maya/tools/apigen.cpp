// Reads the stand-in's public headers and writes two sources:
//   stubs    a weak definition of every public function, which returns
//            kNotImplemented (or a neutral value) and logs
//            "not implemented: MClass::member" once; a built member's strong
//            definition replaces it at link time;
//   linktest a function that takes the address of every public function and
//            constructs every concrete class through each public constructor,
//            so that a declared but undefined member fails the link.
//
// The headers follow a house style that keeps this reader small: one
// declaration per line, every parameter named, function pointer types behind
// typedefs, nested types written qualified.
//
// Usage: apigen <stubs.cpp> <linktest.cpp> <header>...

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Param {
  std::string type;
  std::string name;
};

// One declaration as parseFunction took it apart. The writers decide from the flags whether it
// gets a stub, a construction or an address reference.
struct Function {
  std::string scope;  // "ns::Class" or "ns" or ""
  std::string cls;    // short class name, empty for free functions
  std::string ret;
  std::string name;
  std::vector<Param> params;
  bool isConst = false;
  bool isStatic = false;
  bool isCtor = false;
  bool isDtor = false;
  bool isPure = false;
  bool hasBody = false;
  bool isNoexcept = false;
};

// A class is recorded before its body is parsed, so abstract starts false and is set when
// parseFunction meets a pure virtual member.
struct ClassInfo {
  std::string qualified;
  bool abstract = false;
};

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool isIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Copies the text while dropping comments and the lines that start with '#'. Line breaks survive
// where a line is dropped, because the test for '#' looks for a newline at the end of the output
// so far.
std::string stripComments(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      out += text.substr(start, i - start + 1);
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      // An unterminated block comment drops the rest of the text.
      if (i == std::string::npos) break;
      ++i;
    } else if (text[i] == '#' && (out.empty() || out.back() == '\n')) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits a parameter list at top-level commas.
std::vector<std::string> splitTopLevel(const std::string& s) {
  std::vector<std::string> parts;
  // Commas inside brackets belong to one parameter: "std::map<int, int> m, int n" gives two parts,
  // not three.
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '(' || c == '<' || c == '[') ++depth;
    if (c == ')' || c == '>' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last part has no comma after it. Blank text adds nothing, so "()" yields no parameters.
  if (!trim(cur).empty()) parts.push_back(trim(cur));
  return parts;
}

// Splits one parameter into type and name after cutting off a default value, so "const MString& s
// = MString()" gives type "const MString&" and name "s". The name is the trailing run of
// identifier characters, which is why the headers must name every parameter: a bare "int" would be
// taken as a name without a type.
Param parseParam(std::string text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '<') ++depth;
    if (c == ')' || c == '>') --depth;
    // Only an '=' outside brackets starts the default value.
    if (c == '=' && depth == 0) {
      text = trim(text.substr(0, i));
      break;
    }
  }
  std::size_t e = text.size();
  std::size_t b = e;
  while (b > 0 && isIdent(text[b - 1])) --b;
  Param p;
  p.name = text.substr(b, e - b);
  p.type = trim(text.substr(0, b));
  return p;
}

// A recursive reader over one text: parseScope handles a namespace or class body and calls itself
// for the ones inside. All levels share pos_, so each helper must leave it just past what it
// consumed.
class Reader {
public:
  std::vector<Function> functions;
  std::vector<ClassInfo> classes;

  // Call once per header. The text and position start anew while functions and classes keep
  // growing, so the results cover all headers read so far.
  void read(const std::string& text) {
    src_ = stripComments(text);
    pos_ = 0;
    parseScope("", "", false);
  }

private:
  std::string src_;
  std::size_t pos_ = 0;

  void skipBalanced() {  // pos_ just after '{'
    int depth = 1;
    while (pos_ < src_.size() && depth > 0) {
      if (src_[pos_] == '{') ++depth;
      if (src_[pos_] == '}') --depth;
      ++pos_;
    }
  }

  // Reads a statement up to ';', '{' or '}' at paren depth 0.
  char readStatement(std::string& out) {
    out.clear();
    int paren = 0;
    while (pos_ < src_.size()) {
      const char c = src_[pos_++];
      // A literal is copied whole, so that a ';', brace or parenthesis in it has no effect on the
      // split.
      if (c == '"') {
        out += c;
        while (pos_ < src_.size() && src_[pos_] != '"') {
          if (src_[pos_] == '\\') out += src_[pos_++];
          out += src_[pos_++];
        }
        out += src_[pos_++];
        continue;
      }
      if (c == '(') ++paren;
      if (c == ')') --paren;
      if (paren == 0 && (c == ';' || c == '{' || c == '}')) return c;
      // Line breaks become spaces, so that a declaration spread over several lines can be matched
      // as one.
      out += c == '\n' ? ' ' : c;
    }
    return 0;
  }

  // An access label has no terminator of its own and arrives glued to the next declaration:
  // "public: MStatus f()" sets access to "public" and returns "MStatus f()". The loop repeats
  // because several labels may follow each other, and the last one counts.
  static std::string stripAccess(std::string s, std::string& access) {
    for (;;) {
      s = trim(s);
      bool found = false;
      for (const char* label : {"public:", "protected:", "private:"}) {
        if (startsWith(s, label)) {
          access = std::string(label, std::char_traits<char>::length(label) - 1);
          s = s.substr(std::char_traits<char>::length(label));
          found = true;
        }
      }
      if (!found) return s;
    }
  }

  // Reads statements until the scope's closing brace or the end of the text. Access starts as
  // public in a namespace, so that free functions are recorded, and as private in a class body
  // until a label changes it.
  void parseScope(const std::string& ns, const std::string& cls, bool isClass) {
    std::string access = isClass ? "private" : "public";
    std::string stmt;
    for (;;) {
      const char end = readStatement(stmt);
      if (end == 0 || end == '}') {
        if (isClass) {
          std::string rest;
          // Without this the ';' would be left for the enclosing scope to read as an empty
          // statement.
          readStatement(rest);  // the ';' after a class body
        }
        return;
      }
      std::string s = stripAccess(stmt, access);
      if (end == '{') {
        if (startsWith(s, "namespace")) {
          const std::string name = trim(s.substr(9));
          parseScope(ns.empty() ? name : ns + "::" + name, "", false);
        } else if ((startsWith(s, "class ") || startsWith(s, "struct ")) && s.find('(') == std::string::npos) {
          std::string name = trim(s.substr(s.find(' ') + 1));
          // Cuts off the base list: "MFnMesh : public MFnDagNode" becomes "MFnMesh". Without a
          // colon the whole name is kept.
          name = trim(name.substr(0, name.find(':')));
          if (!cls.empty() || access == "private") {  // nested: not part of the API
            skipBalanced();
            std::string rest;
            readStatement(rest);
            continue;
          }
          const std::string qualified = ns.empty() ? name : ns + "::" + name;
          // The entry must exist before the body is parsed, because parseFunction looks the class
          // up there to mark it abstract.
          classes.push_back({qualified, false});
          parseScope(ns, name, true);
        } else if (startsWith(s, "enum") || startsWith(s, "extern")) {
          skipBalanced();
          std::string rest;
          readStatement(rest);
        } else {
          // The body is skipped before the access test, so that pos_ is past it whether or not the
          // function is recorded.
          skipBalanced();  // an inline function body
          if (access == "public" && s.find('(') != std::string::npos) parseFunction(s, ns, cls, true);
        }
        continue;
      }
      if (access != "public" || s.empty()) continue;
      // These must be ruled out before the test for '(' below, since a function pointer typedef or
      // a friend function contains one and would be recorded as a function.
      if (startsWith(s, "typedef") || startsWith(s, "using") || startsWith(s, "friend") ||
          startsWith(s, "class ") || startsWith(s, "struct ") || startsWith(s, "enum") ||
          startsWith(s, "extern"))
        continue;
      if (s.find('(') == std::string::npos) continue;  // data member or variable
      parseFunction(s, ns, cls, false);
    }
  }

  // Cuts the declaration at its parameter list. "MStatus getPoint(int id, MPoint& p) const" has
  // the head "MStatus getPoint", the parameters between the parentheses and the tail "const".
  // Head, parameters and tail are then read separately.
  void parseFunction(const std::string& s, const std::string& ns, const std::string& cls, bool hasBody) {
    // The parameter list opens at the first '(' that does not belong to "operator()".
    std::size_t open = s.find('(');
    // For "bool operator()(int a)" the first '(' is at 13 with "operator" before it. The search
    // resumes at 15, past the "()", and finds the real list.
    if (open >= 8 && s.compare(open - 8, 8, "operator") == 0) open = s.find('(', open + 2);
    // Counts nesting, so that parentheses within a parameter or its default value do not close the
    // list early.
    int depth = 0;
    std::size_t close = open;
    for (; close < s.size(); ++close) {
      if (s[close] == '(') ++depth;
      if (s[close] == ')' && --depth == 0) break;
    }
    const std::string head = trim(s.substr(0, open));
    const std::string params = s.substr(open + 1, close - open - 1);
    const std::string tail = trim(s.substr(close + 1));
    // A defaulted function must not be defined a second time, and a deleted one can be neither
    // defined nor referenced.
    if (tail.find("= default") != std::string::npos || tail.find("= delete") != std::string::npos) return;

    Function f;
    f.scope = ns.empty() ? cls : (cls.empty() ? ns : ns + "::" + cls);
    f.cls = cls;
    f.hasBody = hasBody;
    f.isConst = startsWith(tail, "const");
    f.isPure = tail.find("= 0") != std::string::npos;
    f.isNoexcept = tail.find("noexcept") != std::string::npos;

    std::string prefix;
    const std::size_t op = head.find("operator");
    // The character before must not belong to an identifier, so a name that merely ends in
    // "operator" is not matched.
    if (op != std::string::npos && (op == 0 || !isIdent(head[op - 1]))) {
      // An operator's name runs to the end of the head, symbols included: "MPoint operator+" gives
      // the name "operator+" and the prefix "MPoint".
      f.name = trim(head.substr(op));
      prefix = trim(head.substr(0, op));
    } else {
      // Otherwise the name is the trailing identifier, where '~' counts too, so that a destructor
      // keeps its mark.
      std::size_t b = head.size();
      while (b > 0 && (isIdent(head[b - 1]) || head[b - 1] == '~')) --b;
      f.name = head.substr(b);
      prefix = trim(head.substr(0, b));
    }
    for (const char* word : {"virtual ", "static ", "explicit ", "inline "}) {
      const std::string w(word);
      if (startsWith(prefix, w)) {
        // Remembered because the address of a static member is an ordinary function pointer, which
        // the link test has to spell differently.
        if (w == "static ") f.isStatic = true;
        prefix = trim(prefix.substr(w.size()));
      }
    }
    f.ret = prefix;
    if (!cls.empty() && f.name == cls) f.isCtor = true;
    if (!cls.empty() && f.name == "~" + cls) f.isDtor = true;
    // A conversion operator names its return type only in its own name: "operator bool" returns
    // "bool".
    if (f.ret.empty() && startsWith(f.name, "operator ")) f.ret = trim(f.name.substr(9));
    for (const std::string& p : splitTopLevel(params)) {
      if (p == "void") continue;
      f.params.push_back(parseParam(p));
    }
    if (f.isPure)
      for (auto& c : classes)
        if (c.qualified == f.scope) c.abstract = true;
    functions.push_back(f);
  }
};

std::string paramTypes(const Function& f) {
  std::string out;
  for (std::size_t i = 0; i < f.params.size(); ++i) out += (i ? ", " : "") + f.params[i].type;
  return out;
}

// The name for the log message leaves out the namespace of a class member: a member f of ns::C is
// shown as "C::f". A free function keeps its namespace.
std::string displayName(const Function& f) {
  std::string cls = f.cls.empty() ? f.scope : f.cls;
  return cls.empty() ? f.name : cls + "::" + f.name;
}

std::string qualifiedName(const Function& f) { return f.scope.empty() ? f.name : f.scope + "::" + f.name; }

// Writes the definitions out of class, so "static" and "virtual", which may stand only on the
// declaration, are left out. Default values were already dropped by parseParam, since a definition
// may not repeat them.
void writeStubs(std::ostream& out, const std::vector<Function>& functions) {
  out << "// Generated by apigen from the public headers: weak definitions of every\n"
         "// public function. A built member's own definition replaces its stub.\n"
         "#include \"ApiHeaders.h\"\n#include \"Access.h\"\n\nusing namespace MHWRender;\n\n";
  for (const Function& f : functions) {
    // Constructors and destructors get no stub, so each must be defined by built code. A function
    // with an inline body already has its definition.
    if (f.isCtor || f.isDtor || f.isPure || f.hasBody) continue;
    if (f.ret.find("stream") != std::string::npos) continue;  // stream operators are always built
    const bool conversion = f.name.compare(0, 9, "operator ") == 0;
    // C++ allows no return type in front of a conversion operator.
    out << "__attribute__((weak)) " << (conversion ? std::string() : f.ret + ' ') << qualifiedName(f) << '(';
    bool hasStatus = false;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
      // Only this parameter keeps its name, because the body writes to it. The others stay
      // unnamed, as nothing in the stub uses them.
      const bool status = f.params[i].name == "ReturnStatus";
      hasStatus |= status;
      out << (i ? ", " : "") << f.params[i].type << (status ? " ReturnStatus" : "");
    }
    // Both qualifiers must match the declaration, or the stub would not define the declared
    // member.
    out << ')' << (f.isConst ? " const" : "") << (f.isNoexcept ? " noexcept" : "") << " {\n";
    out << "  mstandin::notImplemented(\"" << displayName(f) << "\");\n";
    if (hasStatus) out << "  if (ReturnStatus) *ReturnStatus = MS::kNotImplemented;\n";
    // A void function needs no return statement. A reference needs an object to refer to, hence a
    // helper apart from the one that returns values.
    if (f.ret == "MStatus") {
      out << "  return MS::kNotImplemented;\n";
    } else if (f.ret == "void") {
    } else if (!f.ret.empty() && f.ret.back() == '&') {
      out << "  return mstandin::Access::neutralRef<" << f.ret << ">();\n";
    } else {
      out << "  return mstandin::Access::neutral<" << f.ret << ">();\n";
    }
    out << "}\n\n";
  }
}

// Writes one function per constructor, then one that references all other functions. The
// construction functions have external linkage, so the compiler emits them, and the symbols they
// need, although nothing in the generated source calls them.
void writeLinkTest(std::ostream& out, const std::vector<Function>& functions,
                   const std::vector<ClassInfo>& classes) {
  // keep() stores the first byte of each pointer in a volatile variable, so that the compiler
  // cannot drop the reference and with it the unresolved symbol.
  out << "// Generated by apigen: every public function of the headers is referenced,\n"
         "// so the test links only when each one is defined.\n"
         "#include <new>\n\n#include \"ApiHeaders.h\"\n\nusing namespace MHWRender;\n\n"
         "volatile unsigned char apigenSink;\n\nnamespace {\ntemplate <typename T>\nvoid keep(T pointer) {\n"
         "  apigenSink = reinterpret_cast<const volatile unsigned char&>(pointer);\n}\n}  // namespace\n\n";
  // Numbers the construction functions to keep their names distinct, and is added to the count at
  // the end.
  int n = 0;
  for (const Function& f : functions) {
    if (!f.isCtor) continue;
    // An abstract class cannot be constructed.
    bool abstract = false;
    for (const auto& c : classes)
      if (c.qualified == f.scope) abstract = c.abstract;
    if (abstract) continue;
    // The function takes the constructor's own parameter types and passes them on, so that
    // overload resolution picks this constructor.
    out << "void apigenConstruct" << n++ << '(';
    for (std::size_t i = 0; i < f.params.size(); ++i)
      out << (i ? ", " : "") << f.params[i].type << " a" << i;
    // Placement new in a local buffer, followed by an explicit destructor call, references the
    // constructor and the destructor without any heap allocation.
    out << ") {\n  alignas(" << f.scope << ") unsigned char buffer[sizeof(" << f.scope << ")];\n"
        << "  auto* object = new (buffer) " << f.scope << '(';
    for (std::size_t i = 0; i < f.params.size(); ++i) out << (i ? ", " : "") << 'a' << i;
    out << ");\n  object->~" << f.cls << "();\n}\n\n";
  }
  out << "int apigenReferenceAll() {\n  int count = 0;\n";
  for (const Function& f : functions) {
    // C++ offers no way to take the address of a constructor or destructor.
    if (f.isCtor || f.isDtor) continue;
    if (f.cls.empty() || f.isStatic) {
      // The cast to the exact type selects one function of an overloaded set.
      out << "  keep(static_cast<" << f.ret << " (*)(" << paramTypes(f) << ")>(&" << qualifiedName(f) << "));\n";
    } else {
      // const is part of a member function's type and may select the overload. noexcept can be
      // left out, because a pointer to a noexcept function converts to one without it.
      out << "  keep(static_cast<" << f.ret << " (" << f.scope << "::*)(" << paramTypes(f) << ")"
          << (f.isConst ? " const" : "") << ">(&" << qualifiedName(f) << "));\n";
    }
    out << "  ++count;\n";
  }
  out << "  return count + " << n << ";\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The program name, two output paths and at least one header make four.
  if (argc < 4) {
    std::cerr << "usage: apigen <stubs.cpp> <linktest.cpp> <header>...\n";
    return 2;
  }
  Reader reader;
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::cerr << "apigen: cannot read " << argv[i] << '\n';
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    reader.read(text.str());
  }
  // Both sources are built in memory after every header was read, so an unreadable header ends the
  // run with the outputs untouched.
  std::ostringstream stubs, linktest;
  writeStubs(stubs, reader.functions);
  writeLinkTest(linktest, reader.functions, reader.classes);
  // Rewrite only on change, so that an unchanged header set rebuilds nothing.
  for (auto [path, text] : {std::pair<const char*, std::string>{argv[1], stubs.str()},
                            std::pair<const char*, std::string>{argv[2], linktest.str()}}) {
    std::ifstream old(path);
    std::stringstream oldText;
    oldText << old.rdbuf();
    // A file that does not exist yet fails this test and is written.
    if (old && oldText.str() == text) continue;
    std::ofstream(path) << text;
  }
  // Counts every recorded function, including those that get no stub.
  std::cerr << "apigen: " << reader.functions.size() << " functions\n";
  return 0;
}
