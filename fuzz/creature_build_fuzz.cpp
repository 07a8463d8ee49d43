// Stored creature descriptions on any bytes, built and stepped: a load or a
// build either refuses the bytes with an error, or gives a world whose two
// steps with collisions either fail with an error or leave finite positions.
// Nothing reads outside a mesh on the way (the sanitizers watch).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "FuzzInput.h"
#include "Tavrin/BuilderArchive.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/SoftBody.h"

namespace {

/// No finer than a 64th of the body's own size, as a rig's spacing would be:
/// how much memory fine sampling may take has a test of its own.
double boundedSpacing(double spacing, const AABB& box) {
  const double diagonal = (box.max - box.min).norm();
  const double coarsest = std::isfinite(diagonal) && diagonal > 0.0 ? diagonal / 64.0 : 1.0;
  return std::isfinite(spacing) ? std::max(spacing, coarsest) : spacing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Orvane::fuzz::limitThreads();
  std::unique_ptr<Orvane::CreatureBuilder> builder;
  try {
    builder = Orvane::loadCreatureBuilder(std::vector<char>(data, data + size));
  } catch (const boost::archive::archive_exception&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  ORVANE_FUZZ_CHECK(builder != nullptr);

  std::shared_ptr<Orvane::Creature> world;
  try {
    world = builder->build();
  } catch (const std::exception&) {
    return 0;
  } catch (int) {
    return 0;
  }
  if (!world) return 0;
  for (const auto& body : world->softBodies) {
    Orvane::CollisionParameters p = body->getCollisionParameters();
    p.collisionPointSpacing = boundedSpacing(p.collisionPointSpacing, body->getBoundingBox());
    body->setCollisionParameters(p);
  }
  for (const auto& bone : world->bones) {
    Orvane::CollisionParameters p = bone->getCollisionParameters();
    p.collisionPointSpacing = boundedSpacing(p.collisionPointSpacing, bone->boundingBox());
    bone->setCollisionParameters(p);
  }
  for (int s = 0; s < 2; ++s) {
    try {
      world->step(1.0 / 24.0, 1.0 / 24.0, true, Orvane::kBackwardEuler);
    } catch (const std::exception&) {
      // A failed step puts the world back: what it keeps is still finite.
    } catch (int) {
    }
    for (const Eigen::Vector3d& p : world->positions) ORVANE_FUZZ_CHECK(p.allFinite());
  }
  return 0;
}
