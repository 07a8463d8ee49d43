// MEL text run by the stand-in's interpreter against a small scene, under a
// cap on steps, arrays and strings: every script ends (with or without an
// error record), leaves the interpreter able to run the next statement, and
// its undo entries undo and redo without harm. Commands that reach outside
// the process (plug-ins, sourcing, files, test hooks) are refused.

#include <cstdint>
#include <string>

#include <maya/MGlobal.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  MayaStandin::setEcho(false);
  MayaStandin::clearFailures();
  for (const char* refused : {"loadPlugin", "unloadPlugin", "source", "file", "requires", "orvaneTest", "polySphere"})
    MayaStandin::failMel(refused, MStatus::kFailure);
  MayaStandin::newScene();
  MayaStandin::resetMel();
  MayaStandin::setMelLimits(2000, 1 << 14, 1 << 16);
  ORVANE_FUZZ_CHECK(MayaStandin::executeMel("polyCube -n box; createNode transform -n driver; select -r box"));
  const std::string text(reinterpret_cast<const char*>(data), size);
  MayaStandin::executeMel(text);
  const std::size_t entries = MayaStandin::undoQueueLength();
  for (std::size_t i = 0; i < entries; ++i) MayaStandin::executeMel("undo");
  for (std::size_t i = 0; i < entries; ++i) MayaStandin::executeMel("redo");
  int ok = 0;
  ORVANE_FUZZ_CHECK(MGlobal::executeCommand("int $fuzzCheck = 40 + 2; $fuzzCheck;", ok));
  ORVANE_FUZZ_CHECK(ok == 42);
  MayaStandin::clearMessages();
  return 0;
}
