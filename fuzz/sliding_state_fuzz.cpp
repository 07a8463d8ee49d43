// The cached state of a sliding attachment on any bytes: a state read whole
// writes back to the bytes it came from, a failed read changes nothing; a
// restore either refuses the state and changes nothing or accepts it, and the
// attachment then tracks, applies and draws from it without reading out of
// bounds.

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "FuzzInput.h"
#include "SlidingTarget.h"
#include "Tavrin/AttachmentConstraints.h"

using Orvane::fuzz::SlidingOnSheet;
using State = Orvane::GenericSlidingAttachment::DynamicState;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  State state;
  state.targetTriangles_ = {7};
  const State before = state;
  try {
    state.read(in);
  } catch (const std::runtime_error&) {
    ORVANE_FUZZ_CHECK(state == before);
    return 0;
  }
  std::ostringstream out;
  state.write(out);
  ORVANE_FUZZ_CHECK(out.str() == bytes.substr(0, out.str().size()));

  SlidingOnSheet attachment;
  const State own = attachment.dynamicState();
  try {
    attachment.restoreDynamicState(state);
  } catch (const std::runtime_error&) {
    ORVANE_FUZZ_CHECK(attachment.dynamicState() == own);
    return 0;
  }
  Orvane::AttachmentConstraints none(0, nullptr, nullptr);
  attachment.updateVisualization();
  attachment.apply(none);
  attachment.postIntegrationUpdate();
  attachment.apply(none);
  for (const std::int32_t t : attachment.dynamicState().targetTriangles_) {
    ORVANE_FUZZ_CHECK(t >= 0 && t < 32);
  }
  return 0;
}
