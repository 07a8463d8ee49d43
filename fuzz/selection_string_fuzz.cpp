// Selection strings from any bytes, against a small scene: a string either is
// refused with a failed status or selects items whose own selection strings
// select the same items again.

#include <cstdint>
#include <string>

#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "FuzzInput.h"

namespace {
MStringArray strings(const MSelectionList& list) {
  MStringArray out;
  ORVANE_FUZZ_CHECK(list.getSelectionStrings(out));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool scene = [] {
    MayaStandin::setEcho(false);
    return static_cast<bool>(MayaStandin::executeMel(
        "polyCube -n box; createNode transform -n group; parent box group; spaceLocator -n loc;"
        "curve -d 1 -p 0 0 0 -p 1 0 0 -n line; createNode transform -n ns:box"));
  }();
  ORVANE_FUZZ_CHECK(scene);
  const std::string text(reinterpret_cast<const char*>(data), size);
  MSelectionList list;
  if (!list.add(MString(text.c_str()))) {
    ORVANE_FUZZ_CHECK(list.length() == 0);
    return 0;
  }
  const MStringArray first = strings(list);
  MSelectionList again;
  for (unsigned int i = 0; i < first.length(); ++i) ORVANE_FUZZ_CHECK(again.add(first[i], false));
  const MStringArray second = strings(again);
  ORVANE_FUZZ_CHECK(second.length() == first.length());
  for (unsigned int i = 0; i < first.length(); ++i) ORVANE_FUZZ_CHECK(second[i] == first[i]);
  MayaStandin::clearMessages();
  return 0;
}
