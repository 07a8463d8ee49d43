// The stand-in's .oma reader on any bytes (see SceneFileFuzz.h).
#include "SceneFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return Orvane::fuzz::loadSceneFile(data, size, mstandin::file::Format::Ascii);
}
