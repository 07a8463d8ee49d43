// The contact-set stream of cached frames on any bytes, for the three kinds of
// set (tissue points in a bone, bone points in a tissue, cloth points in a
// tissue): a set read whole writes back to bytes that read to itself and can be
// refreshed, filtered and turned into constraints; a refused stream leaves
// the set as it was.
//
// Input: one byte choosing the kind, then the stream.

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "FuzzInput.h"
#include "Tavrin/AttachmentConstraints.h"
#include "Tavrin/Contacts.h"
#include "fixtures/CollisionScenes.h"

namespace {

// A unit-cube tissue (body 0), a 2 x 2 cloth (body 1) and a tetrahedron bone.
struct Bodies {
  std::shared_ptr<Orvane::Tissue> tissue = Orvane::test::cubeTissue(1, 1.0, Eigen::Vector3d::Zero(), 0);
  std::shared_ptr<Orvane::Cloth> cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(2, 2), 1);
  std::shared_ptr<Orvane::Bone> bone = Orvane::test::makeBone(Orvane::test::tetrahedron());
  int dofCounts[2] = {3 * tissue->numSimVerts(), 3 * cloth->numSimVerts()};
  std::vector<double> positions = std::vector<double>(static_cast<std::size_t>(dofCounts[0] + dofCounts[1]), 0.0);
};

const Bodies& bodies() {
  static const Bodies b;
  return b;
}

template <class Set>
void exercise(Set& set, const std::string& stream) {
  std::istringstream in(stream);
  bool read = true;
  try {
    set.read(in);
  } catch (const std::runtime_error&) {
    read = false;
  }
  if (!read) {
    ORVANE_FUZZ_CHECK(set.size() == 0);
    return;
  }
  // Written back, the set reads again to the same bytes (bits come back as 0 or 1).
  std::ostringstream out;
  set.write(out);
  ORVANE_FUZZ_CHECK(out.str().size() <= stream.size());
  Set again = set;
  std::istringstream written(out.str());
  again.read(written);
  std::ostringstream rewritten;
  again.write(rewritten);
  ORVANE_FUZZ_CHECK(rewritten.str() == out.str());
  Orvane::AttachmentConstraints constraints(2, bodies().dofCounts, bodies().positions.data());
  try {
    set.addToConstraints(constraints);
    constraints.FinalizeConstraints();
  } catch (const std::runtime_error&) {
    // A cloth side may name a dummy node: the constraint set refuses it.
  }
  if constexpr (std::is_same_v<Set, Orvane::ContactsTissueBones>) set.updateBonePoints();
  set.updateContactPoints();
  set.removeSeparated();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::limitThreads();
  if (size == 0) return 0;
  const Bodies& b = bodies();
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      Orvane::ContactsTissueBones set(b.tissue.get(), b.bone.get(), true);
      exercise(set, stream);
      break;
    }
    case 1: {
      Orvane::ContactsTissueBones set(b.tissue.get(), b.bone.get(), false);
      exercise(set, stream);
      break;
    }
    default: {
      Orvane::ContactsTissueTissue set(b.tissue.get(), b.cloth.get());
      exercise(set, stream);
      break;
    }
  }
  return 0;
}
