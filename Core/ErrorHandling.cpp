/*
 * Ends a failed check either by throwing std::runtime_error with the message alone, or by logging
 * message and condition and aborting; a check without a format gets empty text.
 */
#include "Core/ErrorHandling.h"

#include <cstdlib>
#include <stdexcept>

#include "Core/Logging.h"

namespace Orvane {

std::string formatCheckMessage() { return std::string(); }

void throwCheckFailure(const char* /*condition*/, const std::string& message) {
  throw std::runtime_error(message);
}

void abortCheckFailure(const char* condition, const std::string& message) {
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", message);
  ORVANE_LOG(corelog::Verbosity_DEBUG, "Failed condition :({})", condition);
  std::abort();
}

}  // namespace Orvane
