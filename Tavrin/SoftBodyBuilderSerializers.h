#pragma once
// How the soft-body builder's cached intermediates are stored in the
// portable archives: their traits and the entry's serialize function
// (defined and instantiated for both archives in SoftBodyBuilder.cpp; the
// cache's own is its member). A source that saves or loads one of these
// types includes this header, so that it uses the same entries.

#include <boost/serialization/nvp.hpp>
// optional.hpp uses the version trait without including it.
#include <boost/serialization/version.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/vector.hpp>

#include "Tavrin/SoftBodyBuilder.h"

// Stored traits: the cache is tracked (the soft-body builder's record also
// reaches it through a pointer), so its stream starts with tracking flag
// 01 01, class version 0 and object id 0; its entry is never tracked.
BOOST_CLASS_TRACKING(Orvane::SoftBodyBuilderIntermediatesCache, boost::serialization::track_always)
BOOST_CLASS_TRACKING(Orvane::CachedVolumeFractions, boost::serialization::track_never)

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& archive, Orvane::CachedVolumeFractions& entry, const unsigned int version);

}  // namespace serialization
}  // namespace boost

namespace Orvane {

/// Makes the archive entries of the cache and of every type it stores (4
/// types), for both portable archives. The cache's pointer entries belong
/// to the creature builder's (registerBuilderSerializers).
void registerIntermediatesCacheSerializers();

}  // namespace Orvane
