#pragma once
// How the creature builder and every record it holds are stored in the
// portable archives: their traits and serialize and construction-data
// functions (defined and instantiated for both archives in
// BuilderArchive.cpp). A source that saves or loads one of these types
// includes this header, so that it uses the same entries.

#include <memory>
#include <vector>

// version.hpp before optional.hpp, which specialises its template.
#include <boost/serialization/version.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>

#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SoftBodyBuilderSerializers.h"
#include "Tavrin/TetMesh.h"
#include "persistence/EigenSerialization.h"

namespace Orvane {
using CreatureBodyRecord = CreatureBuilder::BuilderRecord<SoftBodyBuilder, SoftBody>;
}  // namespace Orvane

// Tracked types: every object is written once and referred to afterwards.
BOOST_CLASS_TRACKING(Orvane::AttachmentBuilder, boost::serialization::track_always)
BOOST_CLASS_TRACKING(Orvane::Bone, boost::serialization::track_always)
BOOST_CLASS_TRACKING(Orvane::CreatureBuilder, boost::serialization::track_always)
BOOST_CLASS_TRACKING(Orvane::FiberBuilder, boost::serialization::track_always)
BOOST_CLASS_TRACKING(Orvane::SoftBodyBuilder, boost::serialization::track_always)
BOOST_CLASS_TRACKING(Orvane::TriMeshData, boost::serialization::track_always)
BOOST_CLASS_VERSION(Orvane::TriMeshData, 2)
BOOST_CLASS_TRACKING(Orvane::AttachmentBuilder::BodyRef, boost::serialization::track_always)
// Plain records: class information, never tracked.
BOOST_CLASS_TRACKING(Orvane::CreatureBodyRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::CreatureBuilder::SoftBodyRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::CreatureBuilder::FiberRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::CreatureBuilder::AttRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::CreatureBuilder::BoneRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::SimulationParameters, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::SoftBodyMaterialParameters, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::CollisionParameters, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::FlatTetMesh, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::TetMeshEmbedding, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::LineOfActionSpec, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::LineOfActionOptions, boost::serialization::track_never)
BOOST_CLASS_TRACKING(Orvane::AttachmentBuilder::DisplaySettings, boost::serialization::track_never)

namespace boost {
namespace serialization {

// Parameter records and meshes.
template <class Archive>
void serialize(Archive& ar, Orvane::SimulationParameters& p, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::SoftBodyMaterialParameters& p, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::CollisionParameters& p, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::FlatTetMesh& m, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::TriMeshData& m, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::LineOfActionOptions& o, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::LineOfActionSpec& s, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::AttachmentBuilder::DisplaySettings& d, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::TetMeshEmbedding& e, const unsigned int version);

// Builders and bones; those reached through pointers store construction
// data first. A load that fails frees what it made.
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder& b, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::SoftBodyBuilder& b, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::FiberBuilder& f, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::AttachmentBuilder& a, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::Bone& b, const unsigned int version);
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::SoftBodyBuilder* b, const unsigned int version);
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::FiberBuilder* f, const unsigned int version);
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::AttachmentBuilder* a, const unsigned int version);
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::Bone* b, const unsigned int version);
template <class Archive>
void load_construct_data(Archive& ar, Orvane::SoftBodyBuilder* b, const unsigned int version);
template <class Archive>
void load_construct_data(Archive& ar, Orvane::FiberBuilder* f, const unsigned int version);
template <class Archive>
void load_construct_data(Archive& ar, Orvane::AttachmentBuilder* a, const unsigned int version);
template <class Archive>
void load_construct_data(Archive& ar, Orvane::Bone* b, const unsigned int version);
template <class Archive>
void load_construct_data(Archive& ar, Orvane::TriMeshData* m, const unsigned int version);
template <class Archive>
void load_construct_data(Archive& ar, Orvane::CreatureBuilder* b, const unsigned int version);
template <class Archive>
void load_construct_data(Archive& ar, Orvane::SoftBodyBuilderIntermediatesCache* c, const unsigned int version);
/// The held cache, a pointer (null when empty).
template <class Archive>
void serialize(Archive& ar, std::unique_ptr<Orvane::SoftBodyBuilderIntermediatesCache>& t, const unsigned int version);

// The creature's records. A loaded record is dirty and holds nothing built.
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBodyRecord& r, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::FiberRecord& r, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::AttRecord& r, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::BoneRecord& r, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::SoftBodyRecord& r, const unsigned int version);
/// Records in the layout of a map from the described object's address to
/// the record; a loaded entry must be filed under the object it holds.
template <class Archive, class Key, class Record>
void serialize(Archive& ar, Orvane::AdditionOrderedRecords<Key, Record>& records, const unsigned int version);
/// A tissue record's fibres, in the layout of a map from fibre builder to
/// record.
template <class Archive>
void serialize(Archive& ar, std::vector<Orvane::CreatureBuilder::FiberRecord>& records, const unsigned int version);

}  // namespace serialization
}  // namespace boost

namespace Orvane {

/// Makes the archive entries of the creature builder and of every type its
/// records store (45 types), for both portable archives, with the pointer
/// entries of the seven types stored through pointers.
void registerBuilderSerializers();

}  // namespace Orvane
