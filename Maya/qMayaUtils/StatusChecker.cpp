/*
 * Turns a failed status into an exception at the end of the check statement, when the temporary
 * checker is destroyed.
 */
#include "Maya/qMayaUtils/StatusChecker.h"

#include <exception>
#include <sstream>

#include <maya/MString.h>

namespace qMaya {

// Destructors are noexcept by default, so without noexcept(false) the throw below would end in
// std::terminate.
StatusChecker::~StatusChecker() noexcept(false) {
  if (status == MStatus::kSuccess) return;
  if (std::uncaught_exceptions() > 0) return;  // the first exception wins
  std::ostringstream message;
  message << "Error '" << status.errorString().asChar() << "' in " << file << ":" << line;
  throw mstatus_exception(message.str(), status);
}

}  // namespace qMaya
