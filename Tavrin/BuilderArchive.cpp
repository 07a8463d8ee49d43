/*
 * Writes a creature builder and the tissues, muscles, attachments, bones and meshes it holds to a
 * blob, and reads them back through Boost.Serialization. An object reached by pointer is stored as
 * construction data, from which the loader makes it in place, followed by its other fields; both
 * sides must list the same values in the same order. Built results are not stored, so loaded
 * builders and records start without them. During a load a thread-local LoadState gathers unowned
 * objects and sub-tissue links, and loadCreatureBuilder settles both once the blob has been read.
 */
#include "Tavrin/BuilderArchive.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>

#include "Tavrin/BuilderSerializers.h"
#include "persistence/Blob.h"
#include "persistence/Registration.h"

namespace Orvane {

namespace {

using IArchive = boost::archive::portable_iarchive;
using OArchive = boost::archive::portable_oarchive;

/// Makes the archive's shared-pointer registry own an object loaded through
/// a plain pointer, so that a later shared pointer to it shares that owner
/// and a load that fails part-way frees it.
template <class T>
void adoptLoaded(IArchive& archive, T* object) {
  if (!object) return;
  // The id is the one Boost's own shared_ptr loading uses, so both reach the same helper. With a
  // helper of its own this function would start a second, unrelated owner and the object would be
  // deleted twice.
  auto& helper = archive.template get_helper<boost::serialization::shared_ptr_helper<std::shared_ptr>>(
      boost::serialization::shared_ptr_helper_id);
  std::shared_ptr<T> owner;
  // The helper keeps a shared pointer of its own for the object's address, so the local owner may
  // go at the end of this function without deleting the object, which lives at least as long as
  // the helper does.
  helper.reset(owner, object);
}

// The exception passes through loadCreatureBuilder, which frees what the load had not handed to an
// owner before letting it go on.
[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }

/// Refuses a stored mesh whose triangles name a vertex it does not have;
/// `what` says whose mesh it is ("surface of tissue 'arm'").
void checkTriangles(const TriMeshData* mesh, const std::string& what) {
  // A null mesh passes here; the loaders of muscles and bones, which need one, refuse null before
  // they call this.
  if (!mesh) return;
  const auto n = static_cast<std::int64_t>(mesh->positions.size());
  for (const Eigen::Vector3i& triangle : mesh->triangles) {
    for (int k = 0; k < 3; ++k) {
      if (triangle[k] < 0 || triangle[k] >= n) {
        refuse("A stored " + what + " has a triangle index " + std::to_string(triangle[k]) + " outside its " +
               std::to_string(n) + " vertices");
      }
    }
  }
}

/// Refuses vertex indices outside a mesh of n vertices.
void checkVertexList(const std::vector<int>& vertices, std::size_t n, const std::string& what) {
  for (const int v : vertices) {
    if (v < 0 || static_cast<std::size_t>(v) >= n) {
      refuse("A stored " + what + " has a vertex index " + std::to_string(v) + " outside its " + std::to_string(n) +
             " vertices");
    }
  }
}

/// Runs `construct`, which reads construction data and builds the object in
/// the archive's raw storage at `where`; when it fails the object was never
/// made and nobody else frees the storage.
template <class T, class Construct>
void constructOrFree(T* where, const Construct& construct) {
  // Up to the end of the constructor the storage holds no object, so it is released as raw memory
  // without a destructor call. construct must therefore do its placement new last: anything that
  // threw after it would release the memory of a live object undestroyed.
  try {
    construct();
  } catch (...) {
    ::operator delete(static_cast<void*>(where));
    throw;
  }
}

/// What one load on this thread holds until it succeeds: objects that no
/// owner has claimed yet (freed when the load fails) and the sub-tissue links
/// of the loaded soft-body builders, installed only once they are known to
/// join registered builders both ways.
struct LoadState {
  // Each entry carries a function that knows the object's type, since a void pointer alone cannot
  // be deleted properly.
  std::vector<std::pair<void*, void (*)(void*)>> unclaimed;
  // A builder, its stored parent and its stored children, in that order; the parent is null for a
  // tissue that is not a sub-tissue.
  std::vector<std::tuple<SoftBodyBuilder*, SoftBodyBuilder*, std::vector<SoftBodyBuilder*>>> links;
};
// Boost calls the serializers without a way to pass this state along, so they reach it here. It is
// set only while loadCreatureBuilder runs; when it is null, holdUnclaimed and claim do nothing and
// the links of a loaded tissue are dropped.
thread_local LoadState* loadState = nullptr;

template <class T>
void holdUnclaimed(T* object) {
  if (loadState) loadState->unclaimed.emplace_back(object, [](void* p) { delete static_cast<T*>(p); });
}
// Must be called when an owner takes the object, or the clean-up at the end of the load deletes it
// a second time. An address that is not in the list, null included, changes nothing.
void claim(const void* object) {
  if (!loadState) return;
  auto& list = loadState->unclaimed;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == object; }), list.end());
}

}  // namespace

/// Field access for the stored layouts.
struct BuilderArchiveAccess {
  // ---- Creature builder. ----
  template <class Archive>
  static void save(Archive& ar, const CreatureBuilder& b) {
    // The dirty flag and the built creature are left out, as load sets both itself. The order of
    // these lines is the stored layout and load repeats it.
    ar << boost::serialization::make_nvp("name_", b.name_);
    ar << boost::serialization::make_nvp("dynamicBodies_", b.dynamicBodies_);
    ar << boost::serialization::make_nvp("attachments_", b.attachments_);
    ar << boost::serialization::make_nvp("bones_", b.bones_);
    ar << boost::serialization::make_nvp("simulationParameters_", b.simulationParameters_);
  }
  template <class Archive>
  static void load(Archive& ar, CreatureBuilder& b) {
    ar >> boost::serialization::make_nvp("name_", b.name_);
    ar >> boost::serialization::make_nvp("dynamicBodies_", b.dynamicBodies_);
    ar >> boost::serialization::make_nvp("attachments_", b.attachments_);
    ar >> boost::serialization::make_nvp("bones_", b.bones_);
    ar >> boost::serialization::make_nvp("simulationParameters_", b.simulationParameters_);
    b.dirty_ = true;
    b.creature_.reset();
  }

  // ---- Soft-body builder. ----
  template <class Archive>
  static void saveConstruction(Archive& ar, const SoftBodyBuilder& b) {
    // These are the constructor's arguments, which must be known before the object exists. save
    // writes both again among the fields, and load then assigns the same members a second time.
    ar << boost::serialization::make_nvp("name_", b.name_);
    ar << boost::serialization::make_nvp("triMesh_", b.triMesh_);
  }
  template <class Archive>
  static void save(Archive& ar, const SoftBodyBuilder& b) {
    ar << boost::serialization::make_nvp("triMesh_", b.triMesh_);
    // No count is stored with the items, so a blob can be read only while materialDefaults_ has as
    // many elements as it had when saved; materialMaps_ below follows the same rule.
    for (const float v : b.materialDefaults_) ar << boost::serialization::make_nvp("item", v);
    ar << boost::serialization::make_nvp("inertialDamping_", b.inertialDamping_);
    ar << boost::serialization::make_nvp("name_", b.name_);
    ar << boost::serialization::make_nvp("enabled_", b.enabled_);
    ar << boost::serialization::make_nvp("materialParameters_", b.materialParameters_);
    ar << boost::serialization::make_nvp("collisionParameters_", b.collisionParameters_);
    ar << boost::serialization::make_nvp("collisionMesh_", b.collisionMesh_);
    // The id travels as a signed 64-bit number and is cast back on loading, so the full unsigned
    // range survives: 2^64 - 1 is stored as -1 and returns as 2^64 - 1.
    const auto uniqueId = static_cast<std::int64_t>(b.uniqueId_);
    ar << boost::serialization::make_nvp("uniqueId_", uniqueId);
    for (const auto& map : b.materialMaps_) ar << boost::serialization::make_nvp("item", map);
    // Boost writes the object behind a plain pointer when it is first met, so the data of a parent
    // or child may end up nested inside this record. On loading, a tissue can therefore be made
    // here before its registry entry is read, a case that adoptLoaded covers.
    const SoftBodyBuilder* const parent = b.parent_;
    ar << boost::serialization::make_nvp("parent_", parent);
    ar << boost::serialization::make_nvp("children_", b.children_);
    ar << boost::serialization::make_nvp("fibers_", b.fibers_);
    ar << boost::serialization::make_nvp("surfaceEmbedding_", b.surfaceEmbedding_);
    ar << boost::serialization::make_nvp("intermediatesCache_", b.intermediatesCache_);
    // An empty flat mesh stands for a builder without a tet mesh; load tells the two apart by the
    // positions.
    const FlatTetMesh flat = b.tetMesh_ ? FlatTetMesh(*b.tetMesh_) : FlatTetMesh();
    ar << boost::serialization::make_nvp("tetMesh_", flat);
  }
  template <class Archive>
  static void load(Archive& ar, SoftBodyBuilder& b) {
    ar >> boost::serialization::make_nvp("triMesh_", b.triMesh_);
    for (float& v : b.materialDefaults_) ar >> boost::serialization::make_nvp("item", v);
    ar >> boost::serialization::make_nvp("inertialDamping_", b.inertialDamping_);
    ar >> boost::serialization::make_nvp("name_", b.name_);
    ar >> boost::serialization::make_nvp("enabled_", b.enabled_);
    ar >> boost::serialization::make_nvp("materialParameters_", b.materialParameters_);
    ar >> boost::serialization::make_nvp("collisionParameters_", b.collisionParameters_);
    ar >> boost::serialization::make_nvp("collisionMesh_", b.collisionMesh_);
    std::int64_t uniqueId = 0;
    ar >> boost::serialization::make_nvp("uniqueId_", uniqueId);
    b.uniqueId_ = static_cast<std::uint64_t>(uniqueId);
    for (auto& map : b.materialMaps_) ar >> boost::serialization::make_nvp("item", map);
    // Read into locals, not into b: with parent and child pointing at each other, one of them is
    // still being loaded when the other reads its link.
    SoftBodyBuilder* parent = nullptr;
    std::vector<SoftBodyBuilder*> children;
    ar >> boost::serialization::make_nvp("parent_", parent);
    ar >> boost::serialization::make_nvp("children_", children);
    if (loadState) loadState->links.emplace_back(&b, parent, std::move(children));
    ar >> boost::serialization::make_nvp("fibers_", b.fibers_);
    ar >> boost::serialization::make_nvp("surfaceEmbedding_", b.surfaceEmbedding_);
    ar >> boost::serialization::make_nvp("intermediatesCache_", b.intermediatesCache_);
    // A null cache in the blob becomes a default-constructed one, so the pointer is not null in a
    // loaded builder.
    if (!b.intermediatesCache_) b.intermediatesCache_ = std::make_unique<SoftBodyBuilderIntermediatesCache>();
    FlatTetMesh flat;
    ar >> boost::serialization::make_nvp("tetMesh_", flat);
    const std::string tissue = "tissue '" + b.name_ + "'";
    // The surface was checked once as construction data, but the field has been read again since,
    // and the collision surface comes only here.
    checkTriangles(b.triMesh_.get(), "surface of " + tissue);
    checkTriangles(b.collisionMesh_.get(), "collision surface of " + tissue);
    if (!flat.positions.empty()) {
      b.setTetMesh(flat.makeTetMesh().get());
    } else {
      b.clearTetMesh();
    }
    // Cleared after the tet mesh is set, so that nothing built is kept and the builder is left
    // dirty whatever the calls above did to it.
    b.softBody_.reset();
    b.embeddedSurface_.reset();
    b.dirty_ = true;
  }

  /// Installs the loaded sub-tissue links once each joins two builders of
  /// the registry and is recorded on both sides.
  static void installLinks(const CreatureBuilder& creature, LoadState& state) {
    // The registry is searched by address alone. A builder that no part of the creature shares may
    // already have been freed with the archive, so nothing may be read from it before this test
    // has passed.
    const auto registered = [&](const SoftBodyBuilder* b) { return creature.dynamicBodies_.find(b) != nullptr; };
    std::map<const SoftBodyBuilder*, const std::tuple<SoftBodyBuilder*, SoftBodyBuilder*,
                                                      std::vector<SoftBodyBuilder*>>*> byBuilder;
    // The map points at the entries of state.links, so that vector must not change size while the
    // map is in use.
    for (const auto& link : state.links) byBuilder[std::get<0>(link)] = &link;
    const auto parentOf = [&](const SoftBodyBuilder* b) -> const SoftBodyBuilder* {
      const auto it = byBuilder.find(b);
      return it == byBuilder.end() ? nullptr : std::get<1>(*it->second);
    };
    // This pass only checks. Builders are changed in the last loop, once the links and the
    // attachments have passed, so a refusal leaves no tissue half linked.
    for (const auto& [builder, parent, children] : state.links) {
      if (!registered(builder)) refuse("A stored soft-body builder is not registered with its creature");
      if (parent) {
        const auto it = byBuilder.find(parent);
        // When the parent has no entry, children only gives the reference something to bind to;
        // the test below refuses on the missing entry before siblings is looked at.
        const auto& siblings = it == byBuilder.end() ? children : std::get<2>(*it->second);
        // The parent must list this builder exactly once. A tissue 'hand' whose parent 'arm' lists
        // it twice gives a count of 2 and is refused, as is a count of 0 when 'arm' does not list
        // it.
        if (it == byBuilder.end() || !registered(parent) ||
            std::count(siblings.begin(), siblings.end(), builder) != 1) {
          refuse("A stored sub-tissue link does not join two registered tissues");
        }
      }
      for (const SoftBodyBuilder* child : children) {
        // The opposite direction: each listed child must name this builder as its parent. If 'arm'
        // lists 'hand' but 'hand' was stored with no parent, parentOf gives null and the load is
        // refused.
        if (!child || parentOf(child) != builder) refuse("A stored sub-tissue link does not join two registered tissues");
      }
    }
    // Attachments refer to their ends by plain pointers: both must be
    // registered, or they would outlive the load's own references.
    for (const auto& entry : creature.attachments_) {
      // An end is a variant of two plain pointers: index 0 is a soft-body builder, looked up among
      // the tissues, and otherwise it is a bone, looked up among the bones.
      for (const AttachmentBuilder::BodyRef* end : {&entry.first->source_, &entry.first->target_}) {
        const bool known = end->which() == 0 ? registered(boost::get<SoftBodyBuilder*>(*end))
                                              : creature.bones_.find(boost::get<Bone*>(*end)) != nullptr;
        if (!known) refuse("A stored attachment '" + entry.first->name_ + "' joins an unregistered body");
      }
    }
    // The builders in the list are known to be registered by now, so their pointers may be
    // followed. Moving the children empties the entries that byBuilder points at, so no lookup may
    // come after this loop.
    for (auto& [builder, parent, children] : state.links) {
      builder->parent_ = parent;
      builder->children_ = std::move(children);
    }
  }

  // Bone's public accessor gives only the data. The archive needs the shared pointer itself, so
  // that a mesh with several holders is stored once and shared again after loading.
  static const std::shared_ptr<TriMeshData>& restMesh(const Bone& b) { return b.restMesh_; }

  // ---- Fibre builder. ----
  template <class Archive>
  static void saveConstruction(Archive& ar, const FiberBuilder& f) {
    ar << boost::serialization::make_nvp("name_", f.name_);
    ar << boost::serialization::make_nvp("dataMesh_", f.dataMesh_);
    ar << boost::serialization::make_nvp("headVertices_", f.headVertices_);
    ar << boost::serialization::make_nvp("tailVertices_", f.tailVertices_);
  }
  template <class Archive>
  static void save(Archive& ar, const FiberBuilder& f) {
    ar << boost::serialization::make_nvp("contractionLimit_", f.contractionLimit_);
    ar << boost::serialization::make_nvp("strength_", f.strength_);
    ar << boost::serialization::make_nvp("directions_", f.directions_);
    ar << boost::serialization::make_nvp("falloff_", f.falloff_);
    ar << boost::serialization::make_nvp("lineOfActionSpec_", f.lineOfActionSpec_);
  }
  template <class Archive>
  static void load(Archive& ar, FiberBuilder& f) {
    ar >> boost::serialization::make_nvp("contractionLimit_", f.contractionLimit_);
    ar >> boost::serialization::make_nvp("strength_", f.strength_);
    ar >> boost::serialization::make_nvp("directions_", f.directions_);
    ar >> boost::serialization::make_nvp("falloff_", f.falloff_);
    ar >> boost::serialization::make_nvp("lineOfActionSpec_", f.lineOfActionSpec_);
    // The direction field is written into these in place at every build.
    const std::size_t n = f.dataMesh_ ? f.dataMesh_->positions.size() : 0;
    // A muscle surface of 500 vertices needs 500 directions and 500 falloff values; with 499 of
    // either the load is refused. A missing mesh counts as 0 vertices.
    if (f.directions_.size() != n || f.falloff_.size() != n) {
      refuse("A stored muscle '" + f.name_ + "' has " + std::to_string(f.directions_.size()) + " directions and " +
             std::to_string(f.falloff_.size()) + " falloff values for a surface of " + std::to_string(n) +
             " vertices");
    }
    f.dirty_ = true;
    f.fiber_.reset();
  }

  // ---- Attachment builder. ----
  template <class Archive>
  static void saveConstruction(Archive& ar, const AttachmentBuilder& a) {
    ar << boost::serialization::make_nvp("name_", a.name_);
    ar << boost::serialization::make_nvp("source_", a.source_);
    ar << boost::serialization::make_nvp("target_", a.target_);
    ar << boost::serialization::make_nvp("sourceRegion_", a.sourceRegion_);
    const std::vector<char> targetRegion(a.targetRegion_.begin(), a.targetRegion_.end());
    ar << boost::serialization::make_nvp("targetRegion_", targetRegion);
    ar << boost::serialization::make_nvp("stiffness_", a.stiffness_);
    // The enum goes out as a 32-bit number, so the layout does not hang on its underlying type.
    // The loader checks the range before casting back.
    const auto type = static_cast<std::int32_t>(a.type_);
    ar << boost::serialization::make_nvp("type_", type);
  }
  template <class Archive>
  static void save(Archive& ar, const AttachmentBuilder& a) {
    ar << boost::serialization::make_nvp("isHard_", a.isHard_);
    const auto uniqueId = static_cast<std::int64_t>(a.uniqueId_);
    ar << boost::serialization::make_nvp("uniqueId_", uniqueId);
    ar << boost::serialization::make_nvp("correspondenceStyle_", a.correspondenceStyle_);
    ar << boost::serialization::make_nvp("removeOffset_", a.removeOffset_);
    ar << boost::serialization::make_nvp("displaySettings_", a.displaySettings_);
  }
  template <class Archive>
  static void load(Archive& ar, AttachmentBuilder& a) {
    ar >> boost::serialization::make_nvp("isHard_", a.isHard_);
    std::int64_t uniqueId = 0;
    ar >> boost::serialization::make_nvp("uniqueId_", uniqueId);
    a.uniqueId_ = static_cast<std::uint64_t>(uniqueId);
    ar >> boost::serialization::make_nvp("correspondenceStyle_", a.correspondenceStyle_);
    ar >> boost::serialization::make_nvp("removeOffset_", a.removeOffset_);
    ar >> boost::serialization::make_nvp("displaySettings_", a.displaySettings_);
    a.attachment_.reset();
  }
};

}  // namespace Orvane

namespace boost {
namespace serialization {

// ---- Parameter records and meshes. ----

template <class Archive>
void serialize(Archive& ar, Orvane::SimulationParameters& p, const unsigned int) {
  // The & operator writes with an output archive and reads with an input archive, so these lines
  // give the layout for both directions at once. The version argument is ignored: adding, dropping
  // or moving a line changes the layout, and blobs saved before would be misread. The same holds
  // for the records that follow.
  ar& make_nvp("reservedFloat1", p.reservedFloat1);
  ar& make_nvp("reservedFloat2", p.reservedFloat2);
  ar& make_nvp("reservedFloat3", p.reservedFloat3);
  ar& make_nvp("reservedFloat4", p.reservedFloat4);
  ar& make_nvp("gravityMagnitude", p.gravityMagnitude);
  ar& make_nvp("reservedDouble1", p.reservedDouble1);
  ar& make_nvp("reservedDouble2", p.reservedDouble2);
}

template <class Archive>
void serialize(Archive& ar, Orvane::SoftBodyMaterialParameters& p, const unsigned int) {
  ar& make_nvp("materialType", p.materialType);
  ar& make_nvp("compressionResistanceEnabled", p.compressionResistanceEnabled);
  ar& make_nvp("compressionResistance", p.compressionResistance);
  ar& make_nvp("transverseAnisotropy", p.transverseAnisotropy);
  ar& make_nvp("bendRestAngleFromMesh", p.bendRestAngleFromMesh);
  ar& make_nvp("restScaleEnvelope", p.restScaleEnvelope);
  ar& make_nvp("pressureEnvelope", p.pressureEnvelope);
  ar& make_nvp("surfaceTensionEnvelope", p.surfaceTensionEnvelope);
}

template <class Archive>
void serialize(Archive& ar, Orvane::CollisionParameters& p, const unsigned int) {
  ar& make_nvp("collisions", p.collisions);
  ar& make_nvp("contactStiffness", p.contactStiffness);
  ar& make_nvp("contactSliding", p.contactSliding);
  ar& make_nvp("hardContact", p.hardContact);
  ar& make_nvp("collisionVolume", p.collisionVolume);
  ar& make_nvp("selfCollisions", p.selfCollisions);
  ar& make_nvp("collisionPointSpacing", p.collisionPointSpacing);
}

template <class Archive>
void serialize(Archive& ar, Orvane::FlatTetMesh& m, const unsigned int) {
  ar& make_nvp("positions", m.positions);
  ar& make_nvp("tets", m.tets);
}

template <class Archive>
void serialize(Archive& ar, Orvane::TriMeshData& m, const unsigned int) {
  ar& make_nvp("name", m.name);
  ar& make_nvp("positions", m.positions);
  ar& make_nvp("triangles", m.triangles);
}

template <class Archive>
void serialize(Archive& ar, Orvane::LineOfActionOptions& o, const unsigned int) {
  ar& make_nvp("maxExcitation", o.maxExcitation);
  ar& make_nvp("stretchBias", o.stretchBias);
  ar& make_nvp("posSensitivity", o.posSensitivity);
  ar& make_nvp("velSensitivity", o.velSensitivity);
  ar& make_nvp("accSensitivity", o.accSensitivity);
}

template <class Archive>
void serialize(Archive& ar, Orvane::LineOfActionSpec& s, const unsigned int) {
  ar& make_nvp("options", s.options);
  ar& make_nvp("length", s.length);
}

template <class Archive>
void serialize(Archive& ar, Orvane::AttachmentBuilder::DisplaySettings& d, const unsigned int) {
  ar& make_nvp("show", d.show);
}

template <class Archive>
void save(Archive& ar, const Orvane::TetMeshEmbedding& e, const unsigned int) {
  const std::int32_t numTetVerts = e.numTetVerts();
  ar << make_nvp("numTetVerts_", numTetVerts);
  ar << make_nvp("weights_", e.weights());
  ar << make_nvp("indices_", e.indices());
  ar << make_nvp("tetIndices_", e.tetIndices());
}
template <class Archive>
void load(Archive& ar, Orvane::TetMeshEmbedding& e, const unsigned int) {
  std::int32_t numTetVerts = 0;
  std::vector<Eigen::Vector4f> weights;
  std::vector<Eigen::Vector4i> indices;
  std::vector<std::int32_t> tetIndices;
  ar >> make_nvp("numTetVerts_", numTetVerts);
  ar >> make_nvp("weights_", weights);
  ar >> make_nvp("indices_", indices);
  ar >> make_nvp("tetIndices_", tetIndices);
  // The three arrays must match entry by entry, so 10 weights with 9 index sets are refused before
  // the constructor sees them.
  if (weights.size() != indices.size() || weights.size() != tetIndices.size()) {
    Orvane::refuse("A stored surface embedding has arrays of different lengths");
  }
  e = Orvane::TetMeshEmbedding(std::move(weights), std::move(indices), std::move(tetIndices), numTetVerts);
}
template <class Archive>
void serialize(Archive& ar, Orvane::TetMeshEmbedding& e, const unsigned int version) {
  // split_free calls the free save for an output archive and the free load for an input archive.
  // The types below whose two directions differ use it the same way.
  split_free(ar, e, version);
}

// ---- Builders, bones and their construction data. ----

template <class Archive>
void save(Archive& ar, const Orvane::CreatureBuilder& b, const unsigned int) {
  // Boost looks for free functions, which cannot reach private members, so these pass the call on
  // to BuilderArchiveAccess.
  Orvane::BuilderArchiveAccess::save(ar, b);
}
template <class Archive>
void load(Archive& ar, Orvane::CreatureBuilder& b, const unsigned int) {
  Orvane::BuilderArchiveAccess::load(ar, b);
}
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder& b, const unsigned int version) {
  split_free(ar, b, version);
}

template <class Archive>
void save(Archive& ar, const Orvane::SoftBodyBuilder& b, const unsigned int) {
  Orvane::BuilderArchiveAccess::save(ar, b);
}
template <class Archive>
void load(Archive& ar, Orvane::SoftBodyBuilder& b, const unsigned int) {
  Orvane::BuilderArchiveAccess::load(ar, b);
}
template <class Archive>
void serialize(Archive& ar, Orvane::SoftBodyBuilder& b, const unsigned int version) {
  split_free(ar, b, version);
}
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::SoftBodyBuilder* b, const unsigned int) {
  // Boost calls this ahead of save when the object is reached through a pointer for the first
  // time.
  Orvane::BuilderArchiveAccess::saveConstruction(ar, *b);
}
template <class Archive>
void load_construct_data(Archive& ar, Orvane::SoftBodyBuilder* b, const unsigned int) {
  // b is raw storage until the placement new, so nothing may be read through it before. Values are
  // read into locals in the order of saveConstruction and checked ahead of the constructor.
  Orvane::constructOrFree(b, [&] {
    std::string name;
    std::shared_ptr<Orvane::TriMeshData> surface;
    ar >> make_nvp("name_", name);
    ar >> make_nvp("triMesh_", surface);
    Orvane::checkTriangles(surface.get(), "surface of tissue '" + name + "'");
    ::new (b) Orvane::SoftBodyBuilder(std::move(name), std::move(surface));
  });
  // Has to follow the construction: until then constructOrFree releases the storage, and from here
  // on the registry deletes the object, also when reading its fields fails later. Adopting it
  // earlier would have two parties free the same memory.
  Orvane::adoptLoaded(ar, b);
}

template <class Archive>
void save(Archive& ar, const Orvane::FiberBuilder& f, const unsigned int) {
  Orvane::BuilderArchiveAccess::save(ar, f);
}
template <class Archive>
void load(Archive& ar, Orvane::FiberBuilder& f, const unsigned int) {
  Orvane::BuilderArchiveAccess::load(ar, f);
}
template <class Archive>
void serialize(Archive& ar, Orvane::FiberBuilder& f, const unsigned int version) {
  split_free(ar, f, version);
}
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::FiberBuilder* f, const unsigned int) {
  Orvane::BuilderArchiveAccess::saveConstruction(ar, *f);
}
template <class Archive>
void load_construct_data(Archive& ar, Orvane::FiberBuilder* f, const unsigned int) {
  Orvane::constructOrFree(f, [&] {
    std::string name;
    std::shared_ptr<Orvane::TriMeshData> mesh;
    std::vector<int> head, tail;
    ar >> make_nvp("name_", name);
    ar >> make_nvp("dataMesh_", mesh);
    ar >> make_nvp("headVertices_", head);
    ar >> make_nvp("tailVertices_", tail);
    // Has to come first, for the checks below read the mesh's positions.
    if (!mesh) Orvane::refuse("A stored fiber builder '" + name + "' has no mesh");
    Orvane::checkTriangles(mesh.get(), "surface of muscle '" + name + "'");
    Orvane::checkVertexList(head, mesh->positions.size(), "head of muscle '" + name + "'");
    Orvane::checkVertexList(tail, mesh->positions.size(), "tail of muscle '" + name + "'");
    ::new (f) Orvane::FiberBuilder(std::move(name), std::move(mesh), std::move(head), std::move(tail));
  });
  Orvane::adoptLoaded(ar, f);
}

template <class Archive>
void save(Archive& ar, const Orvane::AttachmentBuilder& a, const unsigned int) {
  Orvane::BuilderArchiveAccess::save(ar, a);
}
template <class Archive>
void load(Archive& ar, Orvane::AttachmentBuilder& a, const unsigned int) {
  Orvane::BuilderArchiveAccess::load(ar, a);
}
template <class Archive>
void serialize(Archive& ar, Orvane::AttachmentBuilder& a, const unsigned int version) {
  split_free(ar, a, version);
}
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::AttachmentBuilder* a, const unsigned int) {
  Orvane::BuilderArchiveAccess::saveConstruction(ar, *a);
}
template <class Archive>
void load_construct_data(Archive& ar, Orvane::AttachmentBuilder* a, const unsigned int) {
  Orvane::constructOrFree(a, [&] {
    std::string name;
    Orvane::AttachmentBuilder::BodyRef source, target;
    std::vector<float> sourceRegion;
    std::vector<char> targetRegion;
    float stiffness = 0.0f;
    std::int32_t type = 0;
    ar >> make_nvp("name_", name);
    // Reading source and target may load a whole tissue or bone, nested inside this call, when the
    // archive has not met it yet.
    ar >> make_nvp("source_", source);
    ar >> make_nvp("target_", target);
    ar >> make_nvp("sourceRegion_", sourceRegion);
    ar >> make_nvp("targetRegion_", targetRegion);
    ar >> make_nvp("stiffness_", stiffness);
    ar >> make_nvp("type_", type);
    // NONE is the highest value accepted. The test is made on the stored number, since casting
    // first could give an enum value outside the declared ones.
    if (type < 0 || type > static_cast<std::int32_t>(Orvane::AttachmentType::NONE)) {
      Orvane::refuse("A stored attachment builder '" + name + "' has type " + std::to_string(type));
    }
    ::new (a) Orvane::AttachmentBuilder(std::move(name), source, target, std::move(sourceRegion),
                                        std::vector<std::uint8_t>(targetRegion.begin(), targetRegion.end()),
                                        stiffness, static_cast<Orvane::AttachmentType>(type));
  });
  Orvane::adoptLoaded(ar, a);
}

template <class Archive>
void save(Archive& ar, const Orvane::Bone& b, const unsigned int) {
  // Besides its construction data, a bone stores only its id and whether it is enabled. Current
  // positions and velocities are left out, so a loaded bone has the state its constructor gives
  // it: at rest, with zero velocities.
  const auto uniqueId = static_cast<std::int64_t>(b.getUniqueId());
  const bool enabled = b.enabled();
  ar << make_nvp("uniqueId_", uniqueId);
  ar << make_nvp("enabled_", enabled);
}
template <class Archive>
void load(Archive& ar, Orvane::Bone& b, const unsigned int) {
  std::int64_t uniqueId = 0;
  bool enabled = true;
  ar >> make_nvp("uniqueId_", uniqueId);
  ar >> make_nvp("enabled_", enabled);
  b.setUniqueId(static_cast<std::uint64_t>(uniqueId));
  b.setEnabled(enabled);
}
template <class Archive>
void serialize(Archive& ar, Orvane::Bone& b, const unsigned int version) {
  split_free(ar, b, version);
}
template <class Archive>
void save_construct_data(Archive& ar, const Orvane::Bone* b, const unsigned int) {
  const std::string& name = b->name();
  const std::shared_ptr<Orvane::TriMeshData>& mesh = Orvane::BuilderArchiveAccess::restMesh(*b);
  const Orvane::CollisionParameters parameters = b->getCollisionParameters();
  ar << make_nvp("name_", name);
  ar << make_nvp("restMesh_", mesh);
  ar << make_nvp("collisionParameters", parameters);
}
template <class Archive>
void load_construct_data(Archive& ar, Orvane::Bone* b, const unsigned int) {
  Orvane::CollisionParameters parameters;
  Orvane::constructOrFree(b, [&] {
    std::string name;
    std::shared_ptr<Orvane::TriMeshData> mesh;
    ar >> make_nvp("name_", name);
    ar >> make_nvp("restMesh_", mesh);
    ar >> make_nvp("collisionParameters", parameters);
    if (!mesh) Orvane::refuse("A stored bone '" + name + "' has no mesh");
    Orvane::checkTriangles(mesh.get(), "rest mesh of bone '" + name + "'");
    ::new (b) Orvane::Bone(std::move(name), std::move(mesh));
  });
  Orvane::adoptLoaded(ar, b);
  // Comes after the adoption: should this throw, the registry already owns the bone and frees it.
  b->setCollisionParameters(parameters);
}

// Objects made through plain pointers that a failed load must free.
template <class Archive>
void load_construct_data(Archive& ar, Orvane::TriMeshData* m, const unsigned int) {
  ::new (m) Orvane::TriMeshData();
  // Meshes are held by shared pointers, so the registry can own them from the start.
  Orvane::adoptLoaded(ar, m);
}
template <class Archive>
void load_construct_data(Archive&, Orvane::CreatureBuilder* b, const unsigned int) {
  ::new (b) Orvane::CreatureBuilder();
  // The creature builder ends up in a unique_ptr, which cannot take it back from a shared owner.
  // It waits in the unclaimed list instead, until loadCreatureBuilder claims it.
  Orvane::holdUnclaimed(b);
}
template <class Archive>
void load_construct_data(Archive&, Orvane::SoftBodyBuilderIntermediatesCache* c, const unsigned int) {
  ::new (c) Orvane::SoftBodyBuilderIntermediatesCache();
  Orvane::holdUnclaimed(c);
}

/// The held cache, a pointer (null when empty).
template <class Archive>
void save(Archive& ar, const std::unique_ptr<Orvane::SoftBodyBuilderIntermediatesCache>& t, const unsigned int) {
  const Orvane::SoftBodyBuilderIntermediatesCache* const px = t.get();
  ar << make_nvp("px", px);
}
template <class Archive>
void load(Archive& ar, std::unique_ptr<Orvane::SoftBodyBuilderIntermediatesCache>& t, const unsigned int) {
  Orvane::SoftBodyBuilderIntermediatesCache* px = nullptr;
  ar >> make_nvp("px", px);
  t.reset(px);
  // t owns the cache from the line above, so its entry must leave the list before the clean-up
  // runs.
  Orvane::claim(px);
}
template <class Archive>
void serialize(Archive& ar, std::unique_ptr<Orvane::SoftBodyBuilderIntermediatesCache>& t, const unsigned int version) {
  split_free(ar, t, version);
}

// ---- The registry's records. ----

template <class Archive>
void save(Archive& ar, const Orvane::CreatureBodyRecord& r, const unsigned int) {
  // Only the builder is stored; what was built from it is left out, and load marks the record
  // dirty so that it counts as unbuilt. The fibre and attachment records below do the same.
  ar << make_nvp("builder", r.builder);
}
template <class Archive>
void load(Archive& ar, Orvane::CreatureBodyRecord& r, const unsigned int) {
  ar >> make_nvp("builder", r.builder);
  r.built.reset();
  r.dirty = true;
}
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBodyRecord& r, const unsigned int version) {
  split_free(ar, r, version);
}

template <class Archive>
void save(Archive& ar, const Orvane::CreatureBuilder::FiberRecord& r, const unsigned int) {
  ar << make_nvp("builder", r.builder);
}
template <class Archive>
void load(Archive& ar, Orvane::CreatureBuilder::FiberRecord& r, const unsigned int) {
  ar >> make_nvp("builder", r.builder);
  r.built.reset();
  r.dirty = true;
}
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::FiberRecord& r, const unsigned int version) {
  split_free(ar, r, version);
}

template <class Archive>
void save(Archive& ar, const Orvane::CreatureBuilder::AttRecord& r, const unsigned int) {
  ar << make_nvp("builder", r.builder);
}
template <class Archive>
void load(Archive& ar, Orvane::CreatureBuilder::AttRecord& r, const unsigned int) {
  ar >> make_nvp("builder", r.builder);
  r.built.reset();
  r.dirty = true;
}
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::AttRecord& r, const unsigned int version) {
  split_free(ar, r, version);
}

template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::BoneRecord& r, const unsigned int) {
  ar& make_nvp("bone", r.bone);
}

/// A record's fibres in the layout of a map from fibre builder to record.
template <class Archive>
void save(Archive& ar, const std::vector<Orvane::CreatureBuilder::FiberRecord>& records, const unsigned int);
// Declared ahead so that the soft-body record below picks this layout for its fibers; the
// definitions come after RecordPair and loadMap, which they use.
template <class Archive>
void load(Archive& ar, std::vector<Orvane::CreatureBuilder::FiberRecord>& records, const unsigned int);

template <class Archive>
void save(Archive& ar, const Orvane::CreatureBuilder::SoftBodyRecord& r, const unsigned int) {
  // The base part is stored as a nested value of its own type, through the CreatureBodyRecord
  // functions above, so built and dirty are reset by that load.
  ar << make_nvp("BuilderRecord", static_cast<const Orvane::CreatureBodyRecord&>(r));
  ar << make_nvp("attachments", r.attachments);
  ar << make_nvp("fibers", r.fibers);
}
template <class Archive>
void load(Archive& ar, Orvane::CreatureBuilder::SoftBodyRecord& r, const unsigned int) {
  ar >> make_nvp("BuilderRecord", static_cast<Orvane::CreatureBodyRecord&>(r));
  ar >> make_nvp("attachments", r.attachments);
  ar >> make_nvp("fibers", r.fibers);
}
template <class Archive>
void serialize(Archive& ar, Orvane::CreatureBuilder::SoftBodyRecord& r, const unsigned int version) {
  split_free(ar, r, version);
}

/// One map element: the described object's address, then its record.
template <class Key, class Record>
struct RecordPair {
  Key* first = nullptr;
  Record second;
};

template <class Archive, class Key, class Record>
void save(Archive& ar, const RecordPair<Key, Record>& p, const unsigned int) {
  Key* const key = p.first;
  ar << make_nvp("first", key);
  ar << make_nvp("second", p.second);
}
template <class Archive, class Key, class Record>
void load(Archive& ar, RecordPair<Key, Record>& p, const unsigned int) {
  // Reading the key may make the object through this plain pointer, before the shared pointer in
  // second is read. As load_construct_data has put it in the shared-pointer registry, second joins
  // that owner and does not start another.
  ar >> make_nvp("first", p.first);
  ar >> make_nvp("second", p.second);
}
template <class Archive, class Key, class Record>
void serialize(Archive& ar, RecordPair<Key, Record>& p, const unsigned int version) {
  split_free(ar, p, version);
}

template <class Archive, class Key, class Record, class Each>
void saveMap(Archive& ar, std::size_t count, const Each& each) {
  const collection_size_type size(count);
  const item_version_type itemVersion(0);
  ar << make_nvp("count", size);
  ar << make_nvp("item_version", itemVersion);
  each([&](const Key* key, const Record& record) {
    // The pair holds a copy of the record. The const_cast only fits the key to the pair's member
    // type; saving does not write to the object.
    const RecordPair<Key, Record> item{const_cast<Key*>(key), record};
    ar << make_nvp("item", item);
  });
}

template <class Archive, class Key, class Record, class Keep>
void loadMap(Archive& ar, const Keep& keep) {
  collection_size_type count;
  item_version_type itemVersion(0);
  ar >> make_nvp("count", count);
  // Archives of library version 3 or lower have no item_version, so reading it there would swallow
  // the start of the first item.
  if (ar.get_library_version() > library_version_type(3)) ar >> make_nvp("item_version", itemVersion);
  for (std::size_t i = 0; i < count; ++i) {
    RecordPair<Key, Record> item;
    ar >> make_nvp("item", item);
    keep(item);
  }
}

template <class Archive, class Key, class Record>
void save(Archive& ar, const Orvane::AdditionOrderedRecords<Key, Record>& records, const unsigned int) {
  saveMap<Archive, Key, Record>(ar, records.size(), [&](const auto& visit) {
    for (const auto& entry : records) visit(entry.first, entry.second);
  });
}

template <class Record>
const void* describedObject(const Record& record) {
  // if constexpr drops the branch not taken, so a record needs to have only the member its own
  // branch names. Returning a const void pointer lets one comparison in load serve the different
  // key types.
  if constexpr (std::is_same_v<Record, Orvane::CreatureBuilder::BoneRecord>) {
    return record.bone.get();
  } else {
    return record.builder.get();
  }
}

template <class Archive, class Key, class Record>
void load(Archive& ar, Orvane::AdditionOrderedRecords<Key, Record>& records, const unsigned int) {
  records = Orvane::AdditionOrderedRecords<Key, Record>();
  loadMap<Archive, Key, Record>(ar, [&](RecordPair<Key, Record>& item) {
    // The key is the object the record holds; anything else cannot be kept.
    if (!item.first || describedObject(item.second) != item.first || records.find(item.first)) {
      Orvane::refuse("A stored creature record does not hold the object it is filed under");
    }
    records[item.first] = std::move(item.second);
  });
}
template <class Archive, class Key, class Record>
void serialize(Archive& ar, Orvane::AdditionOrderedRecords<Key, Record>& records, const unsigned int version) {
  split_free(ar, records, version);
}

template <class Archive>
void save(Archive& ar, const std::vector<Orvane::CreatureBuilder::FiberRecord>& records, const unsigned int) {
  using Record = Orvane::CreatureBuilder::FiberRecord;
  // A fibre vector has no keys of its own, so each item takes its key from the builder its record
  // holds.
  saveMap<Archive, Orvane::FiberBuilder, Record>(ar, records.size(), [&](const auto& visit) {
    for (const Record& r : records) visit(r.builder.get(), r);
  });
}
template <class Archive>
void load(Archive& ar, std::vector<Orvane::CreatureBuilder::FiberRecord>& records, const unsigned int) {
  using Record = Orvane::CreatureBuilder::FiberRecord;
  records.clear();
  loadMap<Archive, Orvane::FiberBuilder, Record>(ar, [&](RecordPair<Orvane::FiberBuilder, Record>& item) {
    // The null test is needed on its own: a null key beside a record without a builder would
    // compare equal.
    if (!item.first || item.second.builder.get() != item.first) {
      Orvane::refuse("A stored fiber record does not hold the fiber builder it is filed under");
    }
    records.push_back(std::move(item.second));
  });
}
template <class Archive>
void serialize(Archive& ar, std::vector<Orvane::CreatureBuilder::FiberRecord>& records, const unsigned int version) {
  split_free(ar, records, version);
}

// Every function declared with the types is compiled here for both archives.
#define ORVANE_BUILDER_SERIALIZE(...)                                                           \
  template void serialize(boost::archive::portable_iarchive&, __VA_ARGS__&, const unsigned int); \
  template void serialize(boost::archive::portable_oarchive&, __VA_ARGS__&, const unsigned int);
// The macro is variadic because the preprocessor splits arguments at commas outside parentheses: a
// registry type with a key and a record arrives as two pieces, and __VA_ARGS__ joins them again.
ORVANE_BUILDER_SERIALIZE(Orvane::SimulationParameters)
ORVANE_BUILDER_SERIALIZE(Orvane::SoftBodyMaterialParameters)
ORVANE_BUILDER_SERIALIZE(Orvane::CollisionParameters)
ORVANE_BUILDER_SERIALIZE(Orvane::FlatTetMesh)
ORVANE_BUILDER_SERIALIZE(Orvane::TriMeshData)
ORVANE_BUILDER_SERIALIZE(Orvane::LineOfActionOptions)
ORVANE_BUILDER_SERIALIZE(Orvane::LineOfActionSpec)
ORVANE_BUILDER_SERIALIZE(Orvane::AttachmentBuilder::DisplaySettings)
ORVANE_BUILDER_SERIALIZE(Orvane::TetMeshEmbedding)
ORVANE_BUILDER_SERIALIZE(Orvane::CreatureBuilder)
ORVANE_BUILDER_SERIALIZE(Orvane::SoftBodyBuilder)
ORVANE_BUILDER_SERIALIZE(Orvane::FiberBuilder)
ORVANE_BUILDER_SERIALIZE(Orvane::AttachmentBuilder)
ORVANE_BUILDER_SERIALIZE(Orvane::Bone)
ORVANE_BUILDER_SERIALIZE(std::unique_ptr<Orvane::SoftBodyBuilderIntermediatesCache>)
ORVANE_BUILDER_SERIALIZE(Orvane::CreatureBodyRecord)
ORVANE_BUILDER_SERIALIZE(Orvane::CreatureBuilder::FiberRecord)
ORVANE_BUILDER_SERIALIZE(Orvane::CreatureBuilder::AttRecord)
ORVANE_BUILDER_SERIALIZE(Orvane::CreatureBuilder::BoneRecord)
ORVANE_BUILDER_SERIALIZE(Orvane::CreatureBuilder::SoftBodyRecord)
ORVANE_BUILDER_SERIALIZE(Orvane::AdditionOrderedRecords<Orvane::SoftBodyBuilder, Orvane::CreatureBuilder::SoftBodyRecord>)
ORVANE_BUILDER_SERIALIZE(Orvane::AdditionOrderedRecords<Orvane::AttachmentBuilder, Orvane::CreatureBuilder::AttRecord>)
ORVANE_BUILDER_SERIALIZE(Orvane::AdditionOrderedRecords<Orvane::Bone, Orvane::CreatureBuilder::BoneRecord>)
ORVANE_BUILDER_SERIALIZE(std::vector<Orvane::CreatureBuilder::FiberRecord>)
#undef ORVANE_BUILDER_SERIALIZE
template void save_construct_data(boost::archive::portable_oarchive&, const Orvane::SoftBodyBuilder*,
                                  const unsigned int);
template void save_construct_data(boost::archive::portable_oarchive&, const Orvane::FiberBuilder*, const unsigned int);
template void save_construct_data(boost::archive::portable_oarchive&, const Orvane::AttachmentBuilder*,
                                  const unsigned int);
template void save_construct_data(boost::archive::portable_oarchive&, const Orvane::Bone*, const unsigned int);
template void load_construct_data(boost::archive::portable_iarchive&, Orvane::SoftBodyBuilder*, const unsigned int);
template void load_construct_data(boost::archive::portable_iarchive&, Orvane::FiberBuilder*, const unsigned int);
template void load_construct_data(boost::archive::portable_iarchive&, Orvane::AttachmentBuilder*, const unsigned int);
template void load_construct_data(boost::archive::portable_iarchive&, Orvane::Bone*, const unsigned int);
// This type and the two below are made by their default constructors, so no construction data is
// written for them and no save_construct_data is instantiated.
template void load_construct_data(boost::archive::portable_iarchive&, Orvane::TriMeshData*, const unsigned int);
template void load_construct_data(boost::archive::portable_iarchive&, Orvane::CreatureBuilder*, const unsigned int);
template void load_construct_data(boost::archive::portable_iarchive&, Orvane::SoftBodyBuilderIntermediatesCache*,
                                  const unsigned int);

}  // namespace serialization
}  // namespace boost

namespace Orvane {

void registerBuilderSerializers() {
  using boost::serialization::RecordPair;
  using Records = CreatureBuilder;
  persistence::registerSerializers<
      CreatureBodyRecord, RecordPair<FiberBuilder, Records::FiberRecord>,
      RecordPair<AttachmentBuilder, Records::AttRecord>, RecordPair<Bone, Records::BoneRecord>,
      RecordPair<SoftBodyBuilder, Records::SoftBodyRecord>, Records::AttRecord, Records::BoneRecord,
      AttachmentBuilder::DisplaySettings, Records::FiberRecord, FlatTetMesh, LineOfActionOptions, LineOfActionSpec,
      SimulationParameters, Records::SoftBodyRecord, Eigen::Vector4i, std::vector<Records::FiberRecord>,
      AdditionOrderedRecords<AttachmentBuilder, Records::AttRecord>, AdditionOrderedRecords<Bone, Records::BoneRecord>,
      AdditionOrderedRecords<SoftBodyBuilder, Records::SoftBodyRecord>, boost::optional<LineOfActionSpec>,
      boost::optional<TetMeshEmbedding>, std::shared_ptr<AttachmentBuilder>, std::shared_ptr<Bone>,
      std::shared_ptr<FiberBuilder>, std::shared_ptr<SoftBodyBuilder>, std::shared_ptr<TriMeshData>,
      std::unique_ptr<SoftBodyBuilderIntermediatesCache>, AttachmentBuilder::BodyRef, std::vector<char>,
      std::vector<SoftBodyBuilder*>, std::vector<Eigen::Vector3i>, std::vector<Eigen::Vector4i>,
      std::vector<Eigen::Vector3f>, std::vector<Eigen::Vector4f>, std::vector<std::shared_ptr<AttachmentBuilder>>,
      std::vector<std::shared_ptr<FiberBuilder>>, CollisionParameters, SoftBodyMaterialParameters,
      TetMeshEmbedding>();
  // Listed here are the types stored through pointers; each has its own load_construct_data above,
  // which makes the object in storage supplied by the archive.
  persistence::registerPointerSerializers<AttachmentBuilder, Bone, CreatureBuilder, FiberBuilder, SoftBodyBuilder,
                                          SoftBodyBuilderIntermediatesCache, TriMeshData>();
}

std::vector<char> saveCreatureBuilder(const CreatureBuilder& builder) {
  // Saved as a pointer because loadCreatureBuilder reads a pointer: Boost stores the two forms
  // differently, and only the pointer form makes the object on loading.
  const CreatureBuilder* const root = &builder;
  std::vector<char> bytes;
  saveBlob(root, bytes);
  return bytes;
}

std::unique_ptr<CreatureBuilder> loadCreatureBuilder(const std::vector<char>& bytes) {
  LoadState state;
  // state lives on this stack frame, so loadState has to be set back to null on both ways out. A
  // second load started on this thread from inside this one would overwrite the pointer and then
  // clear it, so loads must not nest.
  loadState = &state;
  const auto freeUnclaimed = [&] {
    for (const auto& [object, destroy] : state.unclaimed) destroy(object);
    state.unclaimed.clear();
  };
  try {
    CreatureBuilder* root = nullptr;
    loadBlob(bytes, root);
    // The root leaves the list just before the unique_ptr takes it, so a refusal below frees it
    // once, during unwinding.
    claim(root);
    std::unique_ptr<CreatureBuilder> builder(root);
    if (!builder) refuse("The stored creature builder is missing");
    // Runs after the whole blob is read, because a tissue's parent, children and registry entry
    // may come in any order.
    BuilderArchiveAccess::installLinks(*builder, state);
    loadState = nullptr;
    freeUnclaimed();
    return builder;
  } catch (...) {
    loadState = nullptr;
    freeUnclaimed();
    throw;
  }
}

}  // namespace Orvane
