#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include <maya/MString.h>
#include <maya/MStringArray.h>

#include "Internal.h"

namespace {
std::string& S(void* p) { return *static_cast<std::string*>(p); }

std::string formatDouble(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

bool parseLong(const std::string& s, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && !std::isspace(static_cast<unsigned char>(s[0]));
}
bool parseDouble(const std::string& s, double& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == '\0';
}
}  // namespace

namespace mstandin {
std::string str(const MString& s) { return S(Access::fImpl(s)); }
}  // namespace mstandin

MString::MString() : fImpl(new std::string) {}
MString::MString(const char* charString) : fImpl(new std::string(charString ? charString : "")) {}
MString::MString(const char* charString, int charLength)
    : fImpl(new std::string(charString && charLength > 0 ? std::string(charString, charLength) : std::string())) {}
MString::MString(const MString& other) : fImpl(new std::string(S(other.fImpl))) {}
MString::~MString() { delete static_cast<std::string*>(fImpl); }
MString& MString::operator=(const MString& other) {
  S(fImpl) = S(other.fImpl);
  return *this;
}
MString& MString::operator=(const char* other) {
  S(fImpl) = other ? other : "";
  return *this;
}
MString& MString::operator+=(const MString& other) {
  S(fImpl) += S(other.fImpl);
  return *this;
}
MString& MString::operator+=(const char* other) {
  if (other) S(fImpl) += other;
  return *this;
}
MString& MString::operator+=(double other) {
  S(fImpl) += formatDouble(other);
  return *this;
}
MString& MString::operator+=(float other) { return *this += static_cast<double>(other); }
MString& MString::operator+=(int other) {
  S(fImpl) += std::to_string(other);
  return *this;
}
MString& MString::operator+=(unsigned int other) {
  S(fImpl) += std::to_string(other);
  return *this;
}
bool MString::operator==(const MString& other) const { return S(fImpl) == S(other.fImpl); }
bool MString::operator==(const char* other) const { return S(fImpl) == (other ? other : ""); }
bool MString::operator!=(const MString& other) const { return !(*this == other); }
bool MString::operator!=(const char* other) const { return !(*this == other); }
bool MString::operator<(const MString& other) const { return S(fImpl) < S(other.fImpl); }
bool MString::operator>(const MString& other) const { return S(fImpl) > S(other.fImpl); }
const char* MString::asChar() const { return S(fImpl).c_str(); }
const char* MString::asChar(int& length) const {
  length = static_cast<int>(S(fImpl).size());
  return S(fImpl).c_str();
}
const char* MString::asUTF8() const { return S(fImpl).c_str(); }
unsigned int MString::length() const { return static_cast<unsigned int>(S(fImpl).size()); }
unsigned int MString::numChars() const { return length(); }
void MString::clear() { S(fImpl).clear(); }
MString& MString::set(const char* charString) { return *this = charString; }
MString& MString::set(const char* charString, int charLength) {
  S(fImpl) = charString && charLength > 0 ? std::string(charString, charLength) : std::string();
  return *this;
}
MString& MString::set(double value) {
  S(fImpl) = formatDouble(value);
  return *this;
}
MString& MString::set(double value, int precision) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 0 : precision, value);
  S(fImpl) = buffer;
  return *this;
}
int MString::index(char character) const {
  const auto p = S(fImpl).find(character);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}
int MString::rindex(char character) const {
  const auto p = S(fImpl).rfind(character);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}
int MString::indexW(const MString& other) const {
  const auto p = S(fImpl).find(S(other.fImpl));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}
int MString::rindexW(const MString& other) const {
  const auto p = S(fImpl).rfind(S(other.fImpl));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}
MStatus MString::split(char delimiter, MStringArray& output) const {
  output.clear();
  const std::string& s = S(fImpl);
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(delimiter, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) output.append(MString(s.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return MS::kSuccess;
}
MString MString::substring(int start, int end) const {
  const std::string& s = S(fImpl);
  if (start < 0) start = 0;
  if (end >= static_cast<int>(s.size())) end = static_cast<int>(s.size()) - 1;
  if (end < start) return MString();
  return MString(s.substr(start, end - start + 1).c_str());
}
MString MString::substringW(int start, int end) const { return substring(start, end); }
MString MString::toUpperCase() const {
  std::string s = S(fImpl);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return MString(s.c_str());
}
MString MString::toLowerCase() const {
  std::string s = S(fImpl);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return MString(s.c_str());
}
bool MString::isShort() const {
  long v;
  return parseLong(S(fImpl), v) && v >= -32768 && v <= 32767;
}
short MString::asShort() const { return static_cast<short>(asInt()); }
bool MString::isInt() const {
  long v;
  return parseLong(S(fImpl), v) && v >= INT32_MIN && v <= INT32_MAX;
}
int MString::asInt() const {
  long v = 0;
  return parseLong(S(fImpl), v) ? static_cast<int>(v) : 0;
}
bool MString::isUnsigned() const {
  long v;
  return parseLong(S(fImpl), v) && v >= 0 && v <= static_cast<long>(UINT32_MAX);
}
unsigned int MString::asUnsigned() const { return static_cast<unsigned int>(asInt()); }
bool MString::isFloat() const { return isDouble(); }
float MString::asFloat() const { return static_cast<float>(asDouble()); }
bool MString::isDouble() const {
  double v;
  return parseDouble(S(fImpl), v);
}
double MString::asDouble() const {
  double v = 0;
  return parseDouble(S(fImpl), v) ? v : 0.0;
}
MString MString::expandEnvironmentVariablesAndTilde(MStatus* ReturnStatus) const {
  std::string s = S(fImpl), out;
  if (!s.empty() && s[0] == '~') {
    const char* home = std::getenv("HOME");
    out = home ? home : "";
    s = s.substr(1);
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$') {
      std::size_t j = i + 1;
      const bool braced = j < s.size() && s[j] == '{';
      if (braced) ++j;
      std::size_t k = j;
      while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')) ++k;
      const char* v = std::getenv(s.substr(j, k - j).c_str());
      out += v ? v : "";
      i = braced && k < s.size() && s[k] == '}' ? k : k - 1;
    } else {
      out += s[i];
    }
  }
  mstandin::setStatus(ReturnStatus, MS::kSuccess);
  return MString(out.c_str());
}

MString operator+(const MString& left, const MString& right) {
  MString s(left);
  return s += right;
}
MString operator+(const MString& left, const char* right) {
  MString s(left);
  return s += right;
}
MString operator+(const char* left, const MString& right) {
  MString s(left);
  return s += right;
}
MString operator+(const MString& left, double right) {
  MString s(left);
  return s += right;
}
MString operator+(const MString& left, int right) {
  MString s(left);
  return s += right;
}
MString operator+(const MString& left, unsigned int right) {
  MString s(left);
  return s += right;
}
std::ostream& operator<<(std::ostream& out, const MString& text) { return out << text.asChar(); }
