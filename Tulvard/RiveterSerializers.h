#pragma once
// How the rivet bind record and its parts are stored in the portable
// archives: their traits and serialize functions (defined and instantiated
// for both archives in Riveter.cpp). A source that saves or loads one of
// these types includes this header, so that it uses the same entries.

#include <vector>

#include <boost/serialization/tracking.hpp>
#include <boost/serialization/vector.hpp>

#include "Tavrin/TriMeshWrap.h"
#include "Tulvard/Riveter.h"
#include "persistence/EigenSerialization.h"

BOOST_CLASS_TRACKING(qRivetToBone::Riveter, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::StabilizedTriMeshWrap, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::TriMeshWrap, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::TriWrappedPoint, boost::serialization::track_never)

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& archive, Orvane::TriWrappedPoint& point, const unsigned int version);
template <class Archive>
void serialize(Archive& archive, Orvane::TriMeshWrap& wrap, const unsigned int version);
template <class Archive>
void serialize(Archive& archive, Orvane::StabilizedTriMeshWrap& wrap, const unsigned int version);
template <class Archive>
void serialize(Archive& archive, qRivetToBone::Riveter& riveter, const unsigned int version);

}  // namespace serialization
}  // namespace boost

namespace qRivetToBone {

/// Makes the archive entries of the bind record and of every type it stores
/// (11 types), for both portable archives.
void registerBindDataSerializers();

}  // namespace qRivetToBone
