#pragma once
// The description of one soft body, a tissue or a cloth: its surface, its
// painted materials and material records, its muscles, force fields and tet
// mesh, its place in a tree of sub-tissues, and what its last build made.
// Setters mark the builder dirty exactly when the description changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <boost/optional.hpp>
#include <boost/serialization/access.hpp>

#include "Core/TriMeshView.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Collisions.h"
#include "Tavrin/Embedder.h"

namespace Orvane {

class Cloth;
class EmbeddedTriMesh;
class ExternalForceField;
class Fiber;
class FiberBuilder;
class SoftBody;
class TetMeshBVTree;
class Tissue;
class TriToTetInterpolation;
struct PerTetMaterials;
struct SubtissueNode;

/// Material models of a soft body, the codes of SoftBodyMaterialParameters::materialType.
enum SoftBodyMaterialType : std::int32_t {
  kMaterialStVK = 0,
  kMaterialCorotational = 1,
  kMaterialNeoHookean = 2,
  kMaterialAnisotropic = 3,
  kMaterialBiharmonic = 4,
  kMaterialCloth = 5,
};

/// The material record a soft body hands, unchanged, to its force model.
struct SoftBodyMaterialParameters {
  std::int32_t materialType = kMaterialStVK;
  /// With compressionResistance, parameterises the StVK and neo-Hookean materials.
  std::int32_t compressionResistanceEnabled = 1;
  double compressionResistance = 20000.0;
  /// Anisotropic model: transverse Young's modulus = E × this.
  double transverseAnisotropy = 1.0;
  /// Cloth: bending rests at the rest mesh's angles (else flat).
  bool bendRestAngleFromMesh = true;
  /// Exponent applied to the per-element rest scales.
  double restScaleEnvelope = 1.0;
  double pressureEnvelope = 1.0;
  double surfaceTensionEnvelope = 1.0;
};

/// The painted material properties, in their stored order.
enum class MaterialProperty : int {
  youngsModulus = 0,
  poissonsRatio = 1,
  massDensity = 2,
  tensileStiffness = 3,
  shearStiffness = 4,
  bendStiffness = 5,
  clothMassDensity = 6,
  volumeConservation = 7,
  restScale = 8,
  pressure = 9,
  surfaceTension = 10,
};
constexpr int kNumMaterialProperties = 11;

/// One value per material property, in property order.
using MaterialValues = std::array<float, kNumMaterialProperties>;
/// The builder's own defaults, used where a property's map is empty.
constexpr MaterialValues kDefaultMaterialValues = {12000.0f, 0.4f, 1060.0f, 5.0f, 5.0f, 1e-5f,
                                                   0.1f,     0.0f, 1.0f,    0.0f, 0.0f};

/// Volume fractions of a surface in a tet mesh, keyed by the content hashes
/// of both (hashTetMesh and TriMeshView::hash).
struct CachedVolumeFractions {
  std::uint64_t tetMeshHash = 0;
  std::uint64_t surfaceHash = 0;
  /// One per tet, as the occupancy computation returned them (unclamped).
  std::vector<float> volumeFractions;
};

/// What a soft-body builder keeps between builds and across a scene's save
/// and reopening: the last volume fractions of its surface. Stored as a blob
/// of the portable archive (the empty cache is 7F 01 11 01 01 00 00 00 01 01 00).
class SoftBodyBuilderIntermediatesCache {
public:
  const boost::optional<CachedVolumeFractions>& volumeFractions() const { return volumeFractions_; }
  /// The fractions held for these hashes when there are `numTets` of them,
  /// each finite and in [0, 1]; otherwise null (a miss).
  const std::vector<float>* findVolumeFractions(std::uint64_t tetMeshHash, std::uint64_t surfaceHash,
                                                std::size_t numTets) const;
  /// Replaces the entry.
  void setVolumeFractions(CachedVolumeFractions entry) { volumeFractions_ = std::move(entry); }
  void clear() { volumeFractions_.reset(); }

  /// The cache as one archive stream (1000 bytes reserved).
  std::vector<char> serialize() const;
  /// Replaces the cache by the one stored in the bytes and returns true. On
  /// any error logs the warning "Tissue cache deserialization failed with
  /// exception <what>. Cache will be recomputed.", leaves the cache empty and
  /// returns false. Bytes after the stored cache are ignored.
  bool load(const char* data, std::size_t size);

private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& archive, unsigned int version);

  boost::optional<CachedVolumeFractions> volumeFractions_;
};

/// One soft body's description. Held by shared pointer; not locked: setters
/// must not run during a build, and builders of one sub-tissue tree must not
/// be built at the same time.
///
/// Invariants: children_ lists exactly the builders whose parent is this one,
/// and parent links form no cycle; the tet mesh has one material per tet; a
/// non-empty material map holds one value per surface vertex.
class SoftBodyBuilder {
  // The stored record layouts read and write the private members.
  friend struct BuilderArchiveAccess;

public:
  /// Enabled, dirty, every other member at its default; the surface mesh is
  /// shared, not copied.
  SoftBodyBuilder(std::string name, std::shared_ptr<TriMeshData> surface);
  /// Detaches from the parent; former children lose their parent and become dirty.
  ~SoftBodyBuilder();
  SoftBodyBuilder(const SoftBodyBuilder&) = delete;
  SoftBodyBuilder& operator=(const SoftBodyBuilder&) = delete;

  // ---- Setters. Those that say nothing of the dirty flag leave it alone. ----

  void setName(std::string name) { name_ = std::move(name); }
  /// Dirties when the flag changes.
  void setEnabled(bool enabled);
  void setMaterialParameters(const SoftBodyMaterialParameters& parameters) { materialParameters_ = parameters; }
  void setMaterialDefaults(const MaterialValues& defaults) { materialDefaults_ = defaults; }
  /// Each given map replaces its property's map; a null entry keeps it.
  void setMaterialMaps(const std::array<const std::vector<float>*, kNumMaterialProperties>& maps);
  /// Replaces the surface's positions and triangles in place (the record is
  /// shared), or makes a record when there is none. Keeps the cached surface
  /// embedding.
  void setSurfaceMesh(std::vector<Eigen::Vector3d> positions, std::vector<Eigen::Vector3i> triangles);
  /// Dirties unless both are empty, the same record, or equal in positions
  /// and triangles.
  void setCollisionMesh(std::shared_ptr<TriMeshData> mesh);
  void setCollisionParameters(const CollisionParameters& parameters) { collisionParameters_ = parameters; }
  void setUniqueId(std::uint64_t id) { uniqueId_ = id; }
  /// Dirties unless the lists have the same length and, slot by slot, both
  /// are empty or the new field equals the old one.
  void setExternalForceFields(std::vector<std::shared_ptr<ExternalForceField>> fields);
  /// Dirties when there were fibres.
  void clearFibers();
  /// The fibres in the order of their builders' names, equal names in the
  /// order given: the order of the built tissue's fibres, which cached frames
  /// index. Dirties unless that is the list held already.
  void setFibers(std::vector<std::shared_ptr<FiberBuilder>> fibers);
  /// Null: clearTetMesh. A mesh equal to the one held (tetMeshesEqual)
  /// changes nothing; any other is copied with one material, set and region
  /// per tet, its inverted tets reoriented, and dirties and drops the cached
  /// surface embedding. A mesh of other elements raises a check failure and
  /// changes nothing.
  void setTetMesh(const VolumetricMesh* mesh);
  /// When a mesh is held: releases it, dirties and drops the cached surface embedding.
  void clearTetMesh();
  /// Makes `parent` (may be null) this builder's sub-tissue parent. Returns
  /// false, changing nothing, when `parent` is this builder or one of its
  /// descendants. A new parent link dirties this builder and the new parent,
  /// not the old one.
  bool setParent(SoftBodyBuilder* parent);
  /// What a tissue or cloth build records: the body and, as the builder's
  /// surface in the world, the body's own embedded surface.
  void setBuiltSoftBody(std::shared_ptr<SoftBody> body);
  /// What a sub-tissue records when its root is built: its surface inside
  /// the root's body (not kept alive by the builder).
  void setBuiltSurfaceMesh(const std::shared_ptr<const EmbeddedTriMesh>& surface) { embeddedSurface_ = surface; }
  /// A surface embedding in the tet mesh held, as the builds cache it.
  void setSurfaceEmbedding(TetMeshEmbedding embedding) { surfaceEmbedding_ = std::move(embedding); }

  // ---- Queries. ----

  const std::string& getName() const { return name_; }
  bool isEnabled() const { return enabled_; }
  const std::shared_ptr<TriMeshData>& getSurfaceMesh() const { return triMesh_; }
  const std::shared_ptr<TriMeshData>& getCollisionMesh() const { return collisionMesh_; }
  SoftBodyMaterialParameters& getMaterialParameters() { return materialParameters_; }
  const SoftBodyMaterialParameters& getMaterialParameters() const { return materialParameters_; }
  /// Written in place by the tissue and cloth nodes, without dirtying.
  CollisionParameters& getCollisionParameters() { return collisionParameters_; }
  const CollisionParameters& getCollisionParameters() const { return collisionParameters_; }
  const MaterialValues& getMaterialDefaults() const { return materialDefaults_; }
  /// One value per surface vertex, or empty where the default holds.
  const std::vector<float>& getMaterialMap(MaterialProperty property) const {
    return materialMaps_[static_cast<std::size_t>(property)];
  }
  float getInertialDamping() const { return inertialDamping_; }
  std::uint64_t getUniqueId() const { return uniqueId_; }
  bool isCloth() const { return materialParameters_.materialType == kMaterialCloth; }
  std::vector<std::shared_ptr<FiberBuilder>> getFibers() const { return fibers_; }
  bool hasFibers() const { return !fibers_.empty(); }
  const std::vector<std::shared_ptr<ExternalForceField>>& getExternalForceFields() const {
    return externalForceFields_;
  }
  const std::shared_ptr<TetMesh>& getTetMesh() const { return tetMesh_; }
  const boost::optional<TetMeshEmbedding>& getSurfaceEmbedding() const { return surfaceEmbedding_; }
  /// The body of the last build; empty before it.
  std::shared_ptr<SoftBody> getSoftBody() const { return softBody_; }
  /// This builder's surface in the world at the last build: the built body's
  /// own surface, or a sub-tissue's surface inside its root's body; empty once
  /// that mesh is gone or before any build.
  std::shared_ptr<const EmbeddedTriMesh> getEmbeddedTriMesh() const { return embeddedSurface_.lock(); }
  /// getEmbeddedTriMesh, under the name the attachments use.
  std::shared_ptr<const EmbeddedTriMesh> getBuiltSurfaceMesh() const { return getEmbeddedTriMesh(); }

  SoftBodyBuilder* getParent() const { return parent_; }
  const std::vector<SoftBodyBuilder*>& getChildren() const { return children_; }
  /// Null when this builder is disabled; else the highest builder reached
  /// climbing through enabled parents (this one when its parent is missing
  /// or disabled).
  SoftBodyBuilder* findEnabledRoot();
  /// The body last built by findEnabledRoot(); empty when disabled or unbuilt.
  std::shared_ptr<SoftBody> getEnabledRootSoftBody();
  /// The top-most ancestor whatever the enable flags; this builder without a
  /// parent. A cyclic chain throws "Subtissue tree has a cycle".
  SoftBodyBuilder* findRoot();
  /// This builder, then its descendants breadth first, children in their order.
  std::vector<SoftBodyBuilder*> getSubtreeBuilders();
  /// Dirty itself, or a descendant, or one of its fibre builders.
  bool isDirty() const;
  /// Clears the flag of this builder and of all its descendants.
  void clearDirty();

  // ---- Building (TissueBuild.cpp, SubtissueBuild.cpp, ClothBuild.cpp). ----

  /// The body this description makes: a cloth, a tissue, or a tissue with
  /// its enabled sub-tissues mixed into its tet mesh. On success it becomes
  /// the builder's body and the builder and its descendants are clean; a
  /// failure throws and keeps the previous body and the dirty flags.
  /// Without a tet mesh: "Tissue '<name>' has no tet mesh.".
  std::shared_ptr<SoftBody> build(std::int32_t objectIndex);
  std::shared_ptr<Tissue> buildTissue(std::int32_t objectIndex);
  std::shared_ptr<Tissue> buildTissueWithSubtissues(std::int32_t objectIndex);
  std::shared_ptr<Cloth> buildCloth(std::int32_t objectIndex);
  /// The tree of this builder's enabled members; empty when it is disabled.
  boost::optional<SubtissueNode> buildSubtissueTree();
  /// The tissue materials of this description carried into the
  /// interpolation's tets.
  void interpolateMaterials(TriToTetInterpolation& interpolation, PerTetMaterials& materials) const;
  /// The unclamped fraction of each tet inside this builder's surface, from
  /// the intermediates cache when it was computed for the same meshes.
  const std::vector<float>& getOccupancy(const VolumetricMesh& tetMesh, const TetMeshBVTree& tree);
  /// One factor per surface vertex: the map widened, or zeros when empty.
  /// Another length: "Surface mechanical model vector size mismatch".
  std::vector<double> toSurfaceFactors(const std::vector<float>& map) const;
  /// The collision mesh embedded in the tet mesh; null without one.
  std::unique_ptr<EmbeddedTriMesh> createCollisionEmbeddedMesh(const VolumetricMesh& tetMesh,
                                                               const TetMeshBVTree& tree) const;
  /// The final assembly of a tissue on the held tet mesh, after checking
  /// that the tet mesh covers the surface.
  std::shared_ptr<Tissue> createTissue(std::int32_t objectIndex, const PerTetMaterials& materials,
                                       std::shared_ptr<TetMeshBVTree> tree,
                                       std::vector<std::shared_ptr<EmbeddedTriMesh>> subtissueSurfaces,
                                       const std::vector<std::shared_ptr<Fiber>>& fibers,
                                       std::vector<std::shared_ptr<ExternalForceField>> fields);

  SoftBodyBuilderIntermediatesCache& getIntermediatesCache() { return *intermediatesCache_; }
  const SoftBodyBuilderIntermediatesCache& getIntermediatesCache() const { return *intermediatesCache_; }
  /// SoftBodyBuilderIntermediatesCache::serialize of the builder's cache.
  std::vector<char> serializeIntermediatesCache() const { return intermediatesCache_->serialize(); }
  /// SoftBodyBuilderIntermediatesCache::load into the builder's cache.
  bool loadIntermediatesCache(const char* data, std::size_t size) { return intermediatesCache_->load(data, size); }

private:
  std::shared_ptr<TriMeshData> triMesh_;
  MaterialValues materialDefaults_ = kDefaultMaterialValues;
  float inertialDamping_ = 0.0f;
  std::string name_;
  bool enabled_ = true;
  SoftBodyMaterialParameters materialParameters_;
  CollisionParameters collisionParameters_;
  std::shared_ptr<TriMeshData> collisionMesh_;
  std::uint64_t uniqueId_ = 0;
  std::array<std::vector<float>, kNumMaterialProperties> materialMaps_;
  SoftBodyBuilder* parent_ = nullptr;
  std::vector<SoftBodyBuilder*> children_;
  std::vector<std::shared_ptr<FiberBuilder>> fibers_;
  std::vector<std::shared_ptr<ExternalForceField>> externalForceFields_;
  std::shared_ptr<TetMesh> tetMesh_;
  boost::optional<TetMeshEmbedding> surfaceEmbedding_;
  std::shared_ptr<SoftBody> softBody_;
  std::weak_ptr<const EmbeddedTriMesh> embeddedSurface_;
  bool dirty_ = true;
  std::unique_ptr<SoftBodyBuilderIntermediatesCache> intermediatesCache_;
};

std::shared_ptr<SoftBodyBuilder> makeSoftBodyBuilder(std::string name, std::shared_ptr<TriMeshData> surface);

}  // namespace Orvane
