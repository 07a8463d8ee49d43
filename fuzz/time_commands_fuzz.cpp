// The time and playback commands' arguments from any bytes, one statement a
// line, against a small keyed scene: each statement runs or fails with an
// error record, and afterwards the current time and the keyed values read
// finite numbers. Lines naming other commands, or able to chain one, are
// skipped: the fuzzer must not load plug-ins or source files.

#include <cmath>
#include <cstdint>
#include <string>

#include <maya/MGlobal.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "FuzzInput.h"

namespace {
bool allowed(const std::string& line) {
  if (line.find_first_of(";`{}()$\\\r") != std::string::npos) return false;
  for (const char* c : {"currentTime", "currentUnit", "playbackOptions", "play", "setKeyframe", "dgdirty", "refresh"}) {
    const std::string name = c;
    if (line.compare(0, name.size(), name) == 0 && (line.size() == name.size() || line[name.size()] == ' ')) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MayaStandin::setEcho(false);
  MayaStandin::newScene();
  ORVANE_FUZZ_CHECK(MayaStandin::executeMel(
      "polyCube -n box; setKeyframe -t 1 -v 0 box.tx; setKeyframe -t 10 -v 5 box.tx; createNode transform -n driver"));
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  for (int statements = 0; at < text.size() && statements < 64; ++statements) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (allowed(line) && line.find('\0') == std::string::npos) MayaStandin::executeMel(line);
  }
  double now = 0, tx = 0;
  ORVANE_FUZZ_CHECK(MGlobal::executeCommand("currentTime -q", now));
  ORVANE_FUZZ_CHECK(std::isfinite(now));
  ORVANE_FUZZ_CHECK(MGlobal::executeCommand("getAttr box.tx", tx));
  ORVANE_FUZZ_CHECK(std::isfinite(tx));
  MayaStandin::clearMessages();
  return 0;
}
