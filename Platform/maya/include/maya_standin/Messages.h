#pragma once
// The display log: every displayInfo, displayWarning and displayError, with
// the statement's line prefixed to errors raised while MEL runs.

#include <string>
#include <vector>

namespace MayaStandin {

struct Message {
  enum Severity { kInfo = 0, kWarning = 1, kError = 2 } severity;
  std::string text;
  std::string origin;  // the command that displayed it, when one did
};

std::vector<Message> messages();
/// The records as printed: "// Error: text", "// Warning: text" or the text.
std::vector<std::string> formattedMessages();
void clearMessages();
/// Whether records are also printed as they arrive (errors and warnings to
/// standard error, the rest to standard output).
void setEcho(bool echo);

}  // namespace MayaStandin
