/*
 * Carries a result code that converts implicitly both ways: a function can return a bare MS code,
 * and a caller can test the status as a bool. The codes are repeated as class constants, so
 * MS::kFailure and MStatus::kFailure are the same value.
 */
#pragma once
// Result of every API call: a code and, optionally, an attached detail text
// that errorString() returns instead of the code's fixed text.

#include <maya/MTypes.h>

namespace MS {
enum MStatusCode {
  kSuccess = 0,
  kFailure = 1,
  kInsufficientMemory = 2,
  kInvalidParameter = 3,
  kLicenseFailure = 4,
  kUnknownParameter = 5,
  kNotImplemented = 6,
  kNotFound = 7,
  kEndOfFile = 8
};
}  // namespace MS

class MStatus {
public:
  typedef MS::MStatusCode MStatusCode;
  static constexpr MStatusCode kSuccess = MS::kSuccess;
  static constexpr MStatusCode kFailure = MS::kFailure;
  static constexpr MStatusCode kInsufficientMemory = MS::kInsufficientMemory;
  static constexpr MStatusCode kInvalidParameter = MS::kInvalidParameter;
  static constexpr MStatusCode kLicenseFailure = MS::kLicenseFailure;
  static constexpr MStatusCode kUnknownParameter = MS::kUnknownParameter;
  static constexpr MStatusCode kNotImplemented = MS::kNotImplemented;
  static constexpr MStatusCode kNotFound = MS::kNotFound;
  static constexpr MStatusCode kEndOfFile = MS::kEndOfFile;

  MStatus();
  MStatus(MStatus::MStatusCode code);
  MStatus(const MStatus& other);
  MStatus& operator=(const MStatus& other);
  bool operator==(const MStatus& other) const;
  // Without this overload, comparing with a bare code would be ambiguous between converting the
  // code to MStatus and the status to bool.
  bool operator==(MStatus::MStatusCode code) const;
  bool operator!=(const MStatus& other) const;
  bool operator!=(MStatus::MStatusCode code) const;
  // True means success although kSuccess is 0, so testing a raw MStatusCode the same way gives the
  // opposite answer.
  operator bool() const;
  bool error() const;
  void clear();
  MStatus::MStatusCode statusCode() const;
  MString errorString() const;
  void perror(const char* prefix) const;
  void perror(const MString& prefix) const;

private:
  friend struct mstandin::Access;
  MStatusCode fCode;
  const char* fDetail;  // interned; lives for the process
};
