#pragma once
// Status checks that throw. A check site is one statement:
//   QSTATUS = fn.create(...);                 // the returned status
//   fn.create(..., &QSTATUS.status);          // the status out-parameter
// A failed status ends the statement with an mstatus_exception whose text is
// "Error '<errorString>' in <file>:<line>".

#include <stdexcept>
#include <string>

#include <maya/MStatus.h>

/// A failed Maya status as an exception; what() is the checker's message.
class mstatus_exception : public std::runtime_error {
public:
  mstatus_exception(const std::string& message, const MStatus& failed) : std::runtime_error(message), status(failed) {}
  MStatus status;
};

namespace qMaya {

class StatusChecker {
public:
  StatusChecker(const char* file, int line) : status(MStatus::kSuccess), file(file), line(line) {}
  StatusChecker(const StatusChecker&) = delete;
  StatusChecker& operator=(const StatusChecker&) = delete;
  StatusChecker& operator=(const MStatus& s) {
    status = s;
    return *this;
  }
  /// Throws when the status failed, unless an exception is already unwinding.
  ~StatusChecker() noexcept(false);
  /// The checker as an lvalue, so that `&QSTATUS.status` names its status.
  StatusChecker& self() { return *this; }

  MStatus status;
  const char* file;
  int line;
};

/// Copies a status to an optional out-parameter.
inline void setStatus(MStatus* out, const MStatus& status) {
  if (out) *out = status;
}

}  // namespace qMaya

#define QSTATUS ::qMaya::StatusChecker(__FILE__, __LINE__).self()
