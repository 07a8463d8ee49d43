#pragma once
// The stand-in's scene-file readers on any bytes: loading never ends the
// process, reads out of bounds or allocates beyond the file, and whatever it
// loaded (nodes of unknown types with their lines kept as read, too) saves
// and loads again to the same file.

#include <cstdint>
#include <string>

#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "FuzzInput.h"
#include "scene/SceneFile.h"

namespace Orvane::fuzz {

inline std::string saveScene(mstandin::file::Format format) {
  return format == mstandin::file::Format::Binary ? mstandin::file::writeBinary() : mstandin::file::writeAscii(true);
}

inline int loadSceneFile(const std::uint8_t* data, std::size_t size, mstandin::file::Format format) {
  MayaStandin::setEcho(false);
  MayaStandin::newScene();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (mstandin::file::load(bytes, format, "fuzz")) {
    // The other form too: unknown nodes' kept lines cannot go there, which warns.
    saveScene(format == mstandin::file::Format::Binary ? mstandin::file::Format::Ascii : mstandin::file::Format::Binary);
    const std::string saved = saveScene(format);
    MayaStandin::newScene();
    int errors = 0;
    ORVANE_FUZZ_CHECK(mstandin::file::load(saved, format, "saved", &errors));
    ORVANE_FUZZ_CHECK(errors == 0);
    ORVANE_FUZZ_CHECK(saveScene(format) == saved);
  }
  MayaStandin::clearMessages();
  return 0;
}

}  // namespace Orvane::fuzz
