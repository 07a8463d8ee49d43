#pragma once
// The description of a whole creature: which soft-body builders, bones and
// attachment builders belong to it, what was last built from each, which
// descriptions changed since, and the parameters it hands to every new world.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tbb/concurrent_vector.h>

namespace Orvane {

class Attachment;
class AttachmentBuilder;
class Bone;
class Creature;
class Fiber;
class FiberBuilder;
class SoftBody;
class SoftBodyBuilder;
namespace test {
struct CreatureBuilderAccess;
}

/// World parameters kept with a creature's description. Only the gravity
/// is used; the reserved values are stored with the description as they are.
struct SimulationParameters {
  float reservedFloat1 = 1500.0f;
  float reservedFloat2 = 0.4f;
  float reservedFloat3 = 1.0f;
  float reservedFloat4 = 1.0f;
  /// Every new world's gravity is (0, -gravityMagnitude, 0).
  float gravityMagnitude = 9.81f;
  /// 1/30 rounded to single precision, widened.
  double reservedDouble1 = static_cast<double>(1.0f / 30.0f);
  double reservedDouble2 = 1.0 / 24.0;
};

/// Records keyed by the address of the object they describe, kept in order
/// of addition (not of address, so that every list, and the order of bodies
/// in a world, repeats from run to run). A replaced record keeps its place.
template <class Key, class Record>
class AdditionOrderedRecords {
public:
  using Entry = std::pair<const Key*, Record>;

  Record* find(const Key* key) {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const Record* find(const Key* key) const { return const_cast<AdditionOrderedRecords*>(this)->find(key); }
  /// The record of `key`, appended default-made when there is none.
  Record& operator[](const Key* key) {
    const auto [it, added] = index_.emplace(key, entries_.size());
    if (added) entries_.emplace_back(key, Record());
    return entries_[it->second].second;
  }
  /// False when there was no record.
  bool erase(const Key* key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return false;
    const std::size_t at = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = at; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    return true;
  }
  std::size_t size() const { return entries_.size(); }
  typename std::vector<Entry>::iterator begin() { return entries_.begin(); }
  typename std::vector<Entry>::iterator end() { return entries_.end(); }
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
  std::vector<Entry> entries_;
  std::unordered_map<const Key*, std::size_t> index_;
};

/// The registry of one creature. Not locked: called from one thread at a
/// time, and never changed while the world is being built.
///
/// Every list it returns follows the order in which the objects were added.
/// Records own the described objects: a registered builder or bone lives
/// until its record is erased.
class CreatureBuilder {
  // The stored record layouts read and write the private members.
  friend struct BuilderArchiveAccess;

public:
  template <class Builder, class Built>
  struct BuilderRecord {
    std::shared_ptr<Builder> builder;
    /// The object last built from `builder`; kept while unselected.
    std::shared_ptr<Built> built;
    /// Must be rebuilt.
    bool dirty = false;
  };

  /// Only `builder` is set here; the fibre of a built tissue is reached
  /// through getFiber.
  struct FiberRecord : BuilderRecord<FiberBuilder, Fiber> {};

  struct SoftBodyRecord : BuilderRecord<SoftBodyBuilder, SoftBody> {
    /// Attachment builders erased with the soft body; filled only by loading.
    std::vector<std::shared_ptr<AttachmentBuilder>> attachments;
    /// The builder's fibre builders when the record was last dirtied, in
    /// its order (by name, then as given), each once.
    std::vector<FiberRecord> fibers;
  };

  struct AttRecord : BuilderRecord<AttachmentBuilder, Attachment> {};

  /// Bones have no dirty flag: a changed bone dirties its attachments.
  struct BoneRecord {
    std::shared_ptr<Bone> bone;
  };

  /// Empty registries, clean, default parameters, no world.
  CreatureBuilder() = default;
  explicit CreatureBuilder(std::string name) : name_(std::move(name)) {}
  CreatureBuilder(const CreatureBuilder&) = delete;
  CreatureBuilder& operator=(const CreatureBuilder&) = delete;

  // ---- Registry. A failure throws; what the call did before it stays done. ----

  /// A new record for the builder, replacing any held for it (and its built
  /// body), then dirtyTissue. Null: "Cannot add null tissue to creature".
  void addTissue(const std::shared_ptr<SoftBodyBuilder>& builder);
  /// The record's builder set, its attachment dropped; then dirtyAttachment.
  /// Null: "Can not add null attachment to creature".
  void addAttachment(const std::shared_ptr<AttachmentBuilder>& builder);
  /// A record when there is none; then dirties the bone's attachments.
  /// Null: "Cannot add null bone to creature".
  void addBone(const std::shared_ptr<Bone>& bone);
  /// Erases the attachments listed in the record, then the record.
  /// "Attempt to erase nonexistent tissue".
  void eraseTissue(const SoftBodyBuilder* builder);
  /// "Attempt to erase nonexistent attachment '<name>'".
  void eraseAttachment(const AttachmentBuilder* builder);
  /// The bone's attachments are not dirtied. "Attempt to erase nonexistent bone".
  void eraseBone(const Bone* bone);

  /// List updates: erase the registered objects missing from `list` (in
  /// registry order), then add the listed ones not registered (in list
  /// order, each once). Objects in both are untouched. An empty pointer
  /// among the additions fails with the kind's null message before any
  /// addition. Returns (added, erased).
  std::pair<std::int32_t, std::int32_t> setTissues(std::vector<std::shared_ptr<SoftBodyBuilder>> list);
  std::pair<std::int32_t, std::int32_t> setBones(std::vector<std::shared_ptr<Bone>> list);
  std::pair<std::int32_t, std::int32_t> setAttachments(std::vector<std::shared_ptr<AttachmentBuilder>> list);

  /// Dirties every registered member of the builder's sub-tissue tree (the
  /// whole tree is built into one body), refills their fibre records, and
  /// dirties every attachment touching one of them. "Attempt to dirty
  /// nonexistent tissue"; a cyclic tree throws "Subtissue tree has a cycle".
  void dirtyTissue(SoftBodyBuilder& builder);
  /// "Attempt to dirty nonexistent attachment".
  void dirtyAttachment(const AttachmentBuilder* builder);
  void dirtyBoneAttachments(const Bone* bone);
  /// The next build makes a new world.
  void setDirty() { dirty_ = true; }

  /// True when the builder is dirty, there is no world yet, or the world's
  /// bodies, attachments or bones differ from what the registry would put in
  /// it (the three comparisons below, in that order).
  bool needsBuild() const;

  /// The world of the registry. Unchanged descriptions give the current
  /// world back, reset to rest; otherwise a new world in which only dirty or
  /// unbuilt bodies and attachments are built again (in parallel) and every
  /// other one is the earlier object, reset to rest. Bodies, attachments and
  /// bones enter it in registry order. Build errors are gathered and thrown
  /// as one std::runtime_error; the previous world and the dirty flags of
  /// what failed then stay.
  std::shared_ptr<Creature> build();
  /// The errors one parallel build loop gathered, as one std::runtime_error:
  /// a single message alone, several after "Multiple exceptions", one per
  /// line. Returns when there are none.
  static void rethrowBuildErrors(const tbb::concurrent_vector<std::string>& errors);
  /// Whether the registry's soft bodies differ from the world's: an enabled
  /// record that is dirty, or the built bodies of the selected records (an
  /// enabled builder that is its own enabled root) against `worldBodies`,
  /// each taken as a set.
  bool softBodiesDiffer(const std::vector<std::shared_ptr<SoftBody>>& worldBodies) const;
  /// A valid dirty record, or the active records' attachments against the world's.
  bool attachmentsDiffer(const std::vector<std::shared_ptr<Attachment>>& worldAttachments) const;
  /// The enabled bones against the world's.
  bool bonesDiffer(const std::vector<std::shared_ptr<Bone>>& worldBones) const;

  // ---- Lookups. None fails. ----

  /// The record's built body; empty when unregistered or never built on its own.
  std::shared_ptr<SoftBody> getSoftBody(const SoftBodyBuilder* builder) const;
  std::shared_ptr<Attachment> getAttachment(const AttachmentBuilder* builder) const;
  const std::shared_ptr<Creature>& getCreature() const { return creature_; }
  std::vector<std::shared_ptr<SoftBodyBuilder>> getSoftBodyBuilders() const;
  std::vector<std::shared_ptr<AttachmentBuilder>> getAttachmentBuilders() const;
  std::vector<std::shared_ptr<Bone>> getBones() const;
  std::vector<std::shared_ptr<Bone>> getEnabledBones() const;
  std::vector<std::shared_ptr<AttachmentBuilder>> getAttachmentsOfBone(const Bone* bone) const;
  std::vector<std::shared_ptr<AttachmentBuilder>> getAttachmentsOfSoftBody(const SoftBodyBuilder* builder) const;
  /// The fibre last built by `builder`; the registry is not consulted.
  std::shared_ptr<Fiber> getFiber(const FiberBuilder& builder) const;
  /// Null when not registered.
  const SoftBodyRecord* findTissueRecord(const SoftBodyBuilder* builder) const { return dynamicBodies_.find(builder); }
  const AttRecord* findAttachmentRecord(const AttachmentBuilder* builder) const {
    return attachments_.find(builder);
  }

  const std::string& getName() const { return name_; }
  bool isDirty() const { return dirty_; }
  const SimulationParameters& getSimulationParameters() const { return simulationParameters_; }

private:
  /// The soft-body and attachment phases of a rebuild: build what must be,
  /// reset the rest, and add the selected ones to `creature`.
  void buildTissues(Creature& creature);
  void buildAttachments(Creature& creature);

  /// The registered attachment builders for which `holds` is true.
  template <class Predicate>
  std::vector<std::shared_ptr<AttachmentBuilder>> attachmentsWhere(const Predicate& holds) const;

  // Tests clear the records' flags, as a build does.
  friend struct test::CreatureBuilderAccess;

  AdditionOrderedRecords<SoftBodyBuilder, SoftBodyRecord> dynamicBodies_;
  AdditionOrderedRecords<AttachmentBuilder, AttRecord> attachments_;
  AdditionOrderedRecords<Bone, BoneRecord> bones_;
  bool dirty_ = false;
  std::string name_;
  SimulationParameters simulationParameters_;
  std::shared_ptr<Creature> creature_;
};

}  // namespace Orvane
