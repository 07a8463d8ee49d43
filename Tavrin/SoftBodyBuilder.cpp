/*
 * Holds the editable inputs of a soft body (meshes, material maps, fibres, force fields), links
 * builders into a parent and child tree, and stores the body built from them. Many setters compare
 * the new input with the stored one and raise a dirty flag only on a difference; a builder counts
 * as dirty when it, a descendant or one of their fibres is. Tree links are raw pointers kept in
 * step on both sides by setParent and the destructor. The code also saves and loads a cache of
 * per-tet volume fractions, which is used only when its mesh hashes and count match.
 */
#include "Tavrin/SoftBodyBuilder.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Tavrin/ExternalForceField.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilderSerializers.h"
#include "Tavrin/TetMesh.h"
#include "persistence/Blob.h"
#include "persistence/Registration.h"

namespace boost {
namespace serialization {

// Saving and loading both run through this one function, so the fields are read in the order they
// were written. Changing the order or the set of fields changes the stored format.
template <class Archive>
void serialize(Archive& archive, Orvane::CachedVolumeFractions& entry, const unsigned int /*version*/) {
  archive& make_nvp("tetMeshHash", entry.tetMeshHash);
  archive& make_nvp("surfaceHash", entry.surfaceHash);
  archive& make_nvp("volumeFractions", entry.volumeFractions);
}

// The template is defined in this source file, so the two archive types are instantiated here for
// callers elsewhere to link against.
template void serialize(boost::archive::portable_iarchive&, Orvane::CachedVolumeFractions&, const unsigned int);
template void serialize(boost::archive::portable_oarchive&, Orvane::CachedVolumeFractions&, const unsigned int);

}  // namespace serialization
}  // namespace boost

namespace Orvane {

// ---- Cached intermediates. ----

template <class Archive>
void SoftBodyBuilderIntermediatesCache::serialize(Archive& archive, const unsigned int /*version*/) {
  archive& boost::serialization::make_nvp("volumeFractions_", volumeFractions_);
}

// The builder's stored record holds the cache too.
template void SoftBodyBuilderIntermediatesCache::serialize(boost::archive::portable_iarchive&, unsigned int);
template void SoftBodyBuilderIntermediatesCache::serialize(boost::archive::portable_oarchive&, unsigned int);

// Registers the cache together with the types nested in it: the optional entry, the entry itself
// and its float vector.
void registerIntermediatesCacheSerializers() {
  persistence::registerSerializers<CachedVolumeFractions, boost::optional<CachedVolumeFractions>, std::vector<float>,
                                   SoftBodyBuilderIntermediatesCache>();
}

// Null means a miss, and the caller has to compute the fractions. A hit points into the cache
// itself, so the pointer must not be used after the cache is reloaded, cleared or destroyed.
const std::vector<float>* SoftBodyBuilderIntermediatesCache::findVolumeFractions(std::uint64_t tetMeshHash,
                                                                                 std::uint64_t surfaceHash,
                                                                                 std::size_t numTets) const {
  if (!volumeFractions_) return nullptr;
  const CachedVolumeFractions& entry = *volumeFractions_;
  if (entry.tetMeshHash != tetMeshHash || entry.surfaceHash != surfaceHash) return nullptr;
  if (entry.volumeFractions.size() != numTets) return nullptr;
  // Stored bytes may hold anything; a fraction the occupancy cannot produce
  // (NaN included) makes the entry unusable.
  const auto fraction = [](float f) { return f >= 0.0f && f <= 1.0f; };
  if (!std::all_of(entry.volumeFractions.begin(), entry.volumeFractions.end(), fraction)) return nullptr;
  return &entry.volumeFractions;
}

std::vector<char> SoftBodyBuilderIntermediatesCache::serialize() const {
  std::vector<char> blob;
  blob.reserve(1000);
  saveBlob(*this, blob);
  return blob;
}

// On failure the earlier contents are dropped too, so a false return leaves an empty cache rather
// than the old entry.
bool SoftBodyBuilderIntermediatesCache::load(const char* data, std::size_t size) {
  // Read into a fresh cache, so that a failure can never leave a partly
  // filled one behind.
  SoftBodyBuilderIntermediatesCache loaded;
  try {
    loadBlob(data, size, loaded);
  } catch (const std::exception& e) {
    ORVANE_LOG(corelog::Verbosity_WARNING,
               "Tissue cache deserialization failed with exception {}. Cache will be recomputed.", e.what());
    clear();
    return false;
  }
  volumeFractions_ = std::move(loaded.volumeFractions_);
  return true;
}

// ---- The builder. ----

SoftBodyBuilder::SoftBodyBuilder(std::string name, std::shared_ptr<TriMeshData> surface)
    : triMesh_(std::move(surface)),
      name_(std::move(name)),
      intermediatesCache_(std::make_unique<SoftBodyBuilderIntermediatesCache>()) {}

// Unlinks both directions so that no raw pointer to this builder survives. The children become
// roots of their own and are marked dirty.
SoftBodyBuilder::~SoftBodyBuilder() {
  const std::vector<SoftBodyBuilder*> children = std::move(children_);
  children_.clear();
  setParent(nullptr);
  for (SoftBodyBuilder* child : children) {
    child->parent_ = nullptr;
    child->dirty_ = true;
  }
}

std::shared_ptr<SoftBodyBuilder> makeSoftBodyBuilder(std::string name, std::shared_ptr<TriMeshData> surface) {
  return std::make_shared<SoftBodyBuilder>(std::move(name), std::move(surface));
}

void SoftBodyBuilder::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  dirty_ = true;
}

// A null entry leaves that property's stored map as it was; the others are copied.
void SoftBodyBuilder::setMaterialMaps(const std::array<const std::vector<float>*, kNumMaterialProperties>& maps) {
  for (std::size_t p = 0; p < maps.size(); ++p) {
    if (maps[p]) materialMaps_[p] = *maps[p];
  }
}

// An existing mesh object is updated in place, so whoever shares it sees the new geometry.
void SoftBodyBuilder::setSurfaceMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles) {
  if (triMesh_) {
    triMesh_->setMesh(std::move(positions), std::move(triangles));
  } else {
    triMesh_ = std::make_shared<TriMeshData>(std::move(positions), std::move(triangles));
  }
}

// Equal contents count as unchanged even at another address, as does null replacing null.
void SoftBodyBuilder::setCollisionMesh(std::shared_ptr<TriMeshData> mesh) {
  const bool same = mesh == collisionMesh_ || (mesh && collisionMesh_ && *mesh == *collisionMesh_);
  if (same) return;
  collisionMesh_ = std::move(mesh);
  dirty_ = true;
}

void SoftBodyBuilder::setExternalForceFields(std::vector<std::shared_ptr<ExternalForceField>> fields) {
  // Fields are compared pairwise, so a new order counts as a change. The size test must come
  // first: std::equal takes no end for the second range and would read past it.
  if (fields.size() == externalForceFields_.size() &&
      std::equal(fields.begin(), fields.end(), externalForceFields_.begin(), sameExternalForceField)) {
    return;
  }
  externalForceFields_ = std::move(fields);
  dirty_ = true;
}

void SoftBodyBuilder::clearFibers() {
  if (fibers_.empty()) return;
  fibers_.clear();
  dirty_ = true;
}

void SoftBodyBuilder::setFibers(std::vector<std::shared_ptr<FiberBuilder>> fibers) {
  // Not by address: the order must repeat when the scene is opened again.
  // An empty slot sorts first.
  std::stable_sort(fibers.begin(), fibers.end(),
                   [](const std::shared_ptr<FiberBuilder>& a, const std::shared_ptr<FiberBuilder>& b) {
                     // Two empty slots compare as equivalent, which the sort requires, and a name
                     // is read only when both pointers are set.
                     if (!a || !b) return !a && b;
                     return a->getName() < b->getName();
                   });
  // Compares pointers, not fibre contents. Because the list is sorted first, passing the same
  // distinctly named fibres in another order changes nothing.
  if (fibers == fibers_) return;
  fibers_ = std::move(fibers);
  dirty_ = true;
}

void SoftBodyBuilder::setTetMesh(const VolumetricMesh* mesh) {
  if (!mesh) {
    clearTetMesh();
    return;
  }
  if (tetMesh_ && tetMeshesEqual(*tetMesh_, *mesh)) return;
  // The builder keeps its own copy, so orienting the elements leaves the caller's mesh alone. The
  // surface embedding refers to the old tets and is dropped with them.
  std::shared_ptr<TetMesh> copy = makePerElementMaterialTetMesh(*mesh);
  copy->orientElements();
  tetMesh_ = std::move(copy);
  surfaceEmbedding_.reset();
  dirty_ = true;
}

void SoftBodyBuilder::clearTetMesh() {
  if (!tetMesh_) return;
  tetMesh_.reset();
  surfaceEmbedding_.reset();
  dirty_ = true;
}

// Null detaches. A parent that would close a cycle is refused with false and nothing changes: with
// A above B above C, making C the parent of A walks from C to B to A and stops there.
bool SoftBodyBuilder::setParent(SoftBodyBuilder* parent) {
  if (parent && parent != parent_) {
    if (parent == this) return false;
    for (const SoftBodyBuilder* b = parent->parent_; b; b = b->parent_) {
      if (b == this) return false;
    }
  }
  if (parent == parent_) return true;
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  dirty_ = true;
  if (parent) {
    parent->children_.push_back(this);
    parent->dirty_ = true;
  }
  return true;
}

void SoftBodyBuilder::setBuiltSoftBody(std::shared_ptr<SoftBody> body) {
  // The surface shares the body's ownership: it lives exactly as long as the body.
  embeddedSurface_ = body ? std::shared_ptr<const EmbeddedTriMesh>(body, &body->getTriMesh())
                          : std::shared_ptr<const EmbeddedTriMesh>();
  // Moved last, since the aliasing pointer above still needs the body.
  softBody_ = std::move(body);
}

// The climb ends below the first disabled ancestor. With R enabled, M disabled under it and L
// enabled under M, L is its own root; a disabled builder has none.
SoftBodyBuilder* SoftBodyBuilder::findEnabledRoot() {
  if (!enabled_) return nullptr;
  SoftBodyBuilder* root = this;
  while (root->parent_ && root->parent_->enabled_) root = root->parent_;
  return root;
}

std::shared_ptr<SoftBody> SoftBodyBuilder::getEnabledRootSoftBody() {
  SoftBodyBuilder* root = findEnabledRoot();
  return root ? root->softBody_ : nullptr;
}

// Unlike findEnabledRoot, this ignores the enabled flags.
SoftBodyBuilder* SoftBodyBuilder::findRoot() {
  SoftBodyBuilder* root = this;
  std::unordered_set<const SoftBodyBuilder*> seen;
  while (root->parent_) {
    root = root->parent_;
    ORVANE_CHECK(seen.insert(root).second, "Subtissue tree has a cycle");
  }
  return root;
}

// Breadth first, this builder at the front and parents before their children, disabled ones
// included. The list serves as its own queue, and the loop uses an index because inserting may
// reallocate it.
std::vector<SoftBodyBuilder*> SoftBodyBuilder::getSubtreeBuilders() {
  std::vector<SoftBodyBuilder*> builders{this};
  for (std::size_t i = 0; i < builders.size(); ++i) {
    const auto& children = builders[i]->children_;
    builders.insert(builders.end(), children.begin(), children.end());
  }
  return builders;
}

bool SoftBodyBuilder::isDirty() const {
  if (dirty_) return true;
  for (const SoftBodyBuilder* child : children_) {
    if (child->isDirty()) return true;
  }
  return std::any_of(fibers_.begin(), fibers_.end(),
                     [](const std::shared_ptr<FiberBuilder>& f) { return f && f->isDirty(); });
}

// Clears the flags of the builders alone; the fibres keep their own, which isDirty also consults.
void SoftBodyBuilder::clearDirty() {
  for (SoftBodyBuilder* b : getSubtreeBuilders()) b->dirty_ = false;
}

}  // namespace Orvane
