/*
 * Hides a std::string behind a void pointer, which keeps that type out of the interface. Text goes
 * in through constructors, set and the append operators, and comes out as C strings, pieces or
 * parsed numbers. MStatus.h names MString without including this header, which avoids an include
 * cycle.
 */
#pragma once
// A text value. Numbers append as printf's %g (doubles and floats) or %d.

#include <iosfwd>

#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MStringArray;

class MString {
public:
  MString();
  MString(const char* charString);
  MString(const char* charString, int charLength);
  MString(const MString& other);
  ~MString();
  MString& operator=(const MString& other);
  MString& operator=(const char* other);
  MString& operator+=(const MString& other);
  MString& operator+=(const char* other);
  // %g keeps six significant digits: 1234567.0 is appended as 1.23457e+06. Use set with a
  // precision for more.
  MString& operator+=(double other);
  MString& operator+=(float other);
  // A char promotes to int and lands here, so += 'a' appends 97, not the letter.
  MString& operator+=(int other);
  MString& operator+=(unsigned int other);
  bool operator==(const MString& other) const;
  bool operator==(const char* other) const;
  bool operator!=(const MString& other) const;
  bool operator!=(const char* other) const;
  bool operator<(const MString& other) const;
  bool operator>(const MString& other) const;
  // Do not keep the pointer beyond a change to this string or its destruction; one taken from a
  // temporary dangles after the statement.
  const char* asChar() const;
  const char* asChar(int& length) const;
  const char* asUTF8() const;
  // Counts bytes, whereas numChars() counts characters; the two differ for multibyte text.
  unsigned int length() const;
  unsigned int numChars() const;
  void clear();
  MString& set(const char* charString);
  MString& set(const char* charString, int charLength);
  MString& set(double value);
  MString& set(double value, int precision);
  // Gives -1 when not found; 0 is a match at the start.
  int index(char character) const;
  int rindex(char character) const;
  int indexW(const MString& other) const;
  int rindexW(const MString& other) const;
  MStatus split(char delimiter, MStringArray& output) const;
  // end is inclusive: substring(0, 2) of abcdef is abc.
  MString substring(int start, int end) const;
  MString substringW(int start, int end) const;
  MString toUpperCase() const;
  MString toLowerCase() const;
  bool isShort() const;
  short asShort() const;
  bool isInt() const;
  // Has no status argument, so call isInt() first to tell a real 0 from text that is no number.
  int asInt() const;
  bool isUnsigned() const;
  unsigned int asUnsigned() const;
  bool isFloat() const;
  float asFloat() const;
  bool isDouble() const;
  double asDouble() const;
  MString expandEnvironmentVariablesAndTilde(MStatus* ReturnStatus = NULL) const;

private:
  friend struct mstandin::Access;
  void* fImpl;  // std::string
};

MString operator+(const MString& left, const MString& right);
MString operator+(const MString& left, const char* right);
MString operator+(const char* left, const MString& right);
MString operator+(const MString& left, double right);
MString operator+(const MString& left, int right);
MString operator+(const MString& left, unsigned int right);
std::ostream& operator<<(std::ostream& out, const MString& text);
