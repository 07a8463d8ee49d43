// The tissue build: painted materials carried into the tet mesh, scaled by
// how much of each tet the surface encloses, the muscles on top, and the
// final assembly of the body with its cover check.

#include "Tavrin/TissueBuild.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <tbb/parallel_invoke.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/MeshChecks.h"
#include "Tavrin/Cloth.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/HarmonicInterpolation.h"
#include "Tavrin/Occupancy.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tavrin/Tissue.h"

namespace Orvane {

namespace {

// Indexed by the numeric value of MaterialProperty, so the order here has to follow the
// enumerators.
constexpr std::array<const char*, kNumMaterialProperties> kPropertyNames = {
    "youngsModulus",    "poissonsRatio",      "massDensity", "tensileStiffness", "shearStiffness", "bendStiffness",
    "clothMassDensity", "volumeConservation", "restScale",   "pressure",         "surfaceTension"};

// The maps that interpolateMaterials carries into the tets. Pressure and surface tension stay on
// the surface, and toSurfaceFactors checks their sizes itself.
constexpr std::array<MaterialProperty, 5> kTissueProperties = {
    MaterialProperty::youngsModulus, MaterialProperty::volumeConservation, MaterialProperty::massDensity,
    MaterialProperty::poissonsRatio, MaterialProperty::restScale};

constexpr std::array<MaterialProperty, 5> kClothProperties = {
    MaterialProperty::tensileStiffness, MaterialProperty::shearStiffness, MaterialProperty::bendStiffness,
    MaterialProperty::clothMassDensity, MaterialProperty::restScale};

// Without a floor, a tet the surface barely enters would end with almost no stiffness or mass once
// scaleByOccupancy has run.
const float kMinOccupancy = 0.02f;

}  // namespace

// ---- Per-tet materials. ----

void PerTetMaterials::resize(std::size_t n) {
  for (auto* a : {&youngTet, &poissonTet, &densityTet, &restScaleTet, &volumeConservationTet, &weightTet}) a->resize(n);
}

// Needed before accumulateWeighted, which adds to what is there; resize alone keeps old values.
void PerTetMaterials::setZero() {
  for (auto* a : {&youngTet, &poissonTet, &densityTet, &restScaleTet, &volumeConservationTet, &weightTet}) {
    std::fill(a->begin(), a->end(), 0.0f);
  }
}

// Scales the quantities that shrink with the amount of material in a tet; Poisson's ratio and rest
// scale do not depend on that amount and stay. At occupancy 0.5, a modulus of 1e6 becomes 5e5 and
// a density of 1000 becomes 500. The scaling is in place, so a second call would scale again.
void PerTetMaterials::scaleByOccupancy(const std::vector<float>& occupancy) {
  ORVANE_CHECK(occupancy.size() == youngTet.size(), "Occupancy has {} values for {} tets", occupancy.size(),
               youngTet.size());
  for (std::size_t t = 0; t < occupancy.size(); ++t) {
    youngTet[t] *= occupancy[t];
    densityTet[t] *= occupancy[t];
    volumeConservationTet[t] *= occupancy[t];
  }
}

// Adds one part's materials in proportion to the fraction of each tet it fills, and sums the
// fractions in weightTet. Call setZero before the first part and normalizeWeighted after the last.
void PerTetMaterials::accumulateWeighted(const PerTetMaterials& other, const std::vector<float>& fractions) {
  ORVANE_CHECK(fractions.size() == youngTet.size() && other.youngTet.size() == youngTet.size(),
               "Cannot mix materials of different numbers of tets");
  for (std::size_t t = 0; t < fractions.size(); ++t) {
    const float f = fractions[t];
    youngTet[t] += other.youngTet[t] * f;
    poissonTet[t] += other.poissonTet[t] * f;
    densityTet[t] += other.densityTet[t] * f;
    restScaleTet[t] += other.restScaleTet[t] * f;
    volumeConservationTet[t] += other.volumeConservationTet[t] * f;
    weightTet[t] += f;
  }
}

void PerTetMaterials::normalizeWeighted() {
  for (std::size_t t = 0; t < weightTet.size(); ++t) {
    const float inverse = 1.0f / weightTet[t];
    poissonTet[t] *= inverse;
    restScaleTet[t] *= inverse;
    weightTet[t] = 1.0f;
  }
}

void PerTetMaterials::applyToTetMesh(VolumetricMesh& tetMesh) const {
  const int numTets = tetMesh.getNumElements();
  if (!areEqual(youngTet.size(), numTets)) {
    throwCheckFailure("youngTet.size() == numTets", "Cannot apply materials to tet mesh with different number of tets");
  }
  ORVANE_CHECK_FATAL(tetMesh.getNumMaterials() == numTets, "tet mesh must have one material per tet");
  // Rest scale travels as additional parameter 0 of each material. Volume conservation is not
  // stored in the mesh; createTissue hands it to the body directly.
  setPerTetMaterials(tetMesh, youngTet, poissonTet, densityTet, {&restScaleTet});
}

// Writes material i to tet i, so the arrays and each extra need one value per tet; lengths are not
// checked here. The order of the extras fixes their index among the additional parameters.
void setPerTetMaterials(VolumetricMesh& tetMesh, const std::vector<float>& youngs, const std::vector<float>& poissons,
                        const std::vector<float>& densities, std::initializer_list<const std::vector<float>*> extras) {
  // These starting values are placeholders: name, density, modulus and ratio are all overwritten
  // for each tet below.
  VolumetricMesh::ENuMaterial material("", 1.0, 1e6, 0.2);
  material.getAdditionalParameters().assign(extras.size(), 0.0);
  for (int i = 0; i < tetMesh.getNumElements(); ++i) {
    const auto t = static_cast<std::size_t>(i);
    material.setName("material" + std::to_string(i));
    material.setE(youngs[t]);
    material.setNu(poissons[t]);
    material.setDensity(densities[t]);
    std::size_t k = 0;
    for (const std::vector<float>* extra : extras) material.getAdditionalParameters()[k++] = (*extra)[t];
    tetMesh.setMaterial(i, material);
  }
}

void interpolateMaterialProperty(TriToTetInterpolation& interpolation, int mode, const std::vector<float>* map,
                                 std::vector<float>& out, float defaultValue) {
  // Without a map the default fills the output at its present size, so the caller must have sized
  // it to the number of tets.
  if (!map) {
    std::fill(out.begin(), out.end(), defaultValue);
    return;
  }
  if (mode == kInterpolateLinear) {
    interpolation.interpolatePerTet(Span<float>(out), Span<const float>(*map));
  } else if (mode == kInterpolateLogarithmic) {
    // The offsets keep a zero map zero instead of taking the log of zero.
    std::vector<float> logs(map->size());
    // Averaging logarithms gives a geometric mean: 1e4 and 1e6 at equal weights yield 1e5, where a
    // linear mean would yield 505000 and let the stiff side dominate.
    for (std::size_t i = 0; i < logs.size(); ++i) logs[i] = std::log((*map)[i] + 1e-30f);
    interpolation.interpolatePerTet(Span<float>(out), Span<const float>(logs));
    // A zero input comes back as about 1e-30; subtracting 2e-30 makes it negative and the maximum
    // turns it into exactly 0. For ordinary magnitudes both offsets vanish in float rounding.
    for (float& value : out) value = std::max(std::exp(value) - 2e-30f, 0.0f);
  } else {
    // Reached only when there is a map, since the default case has returned before the mode is
    // looked at.
    throw std::logic_error("unexpected case while interpolating material properties");
  }
}

// ---- Checks of the description against its surface. ----

namespace {

// An empty map means the property is not painted, and its default applies. A painted map needs one
// value per surface vertex, so the surface has to exist before any size can be compared.
void checkMaps(const SoftBodyBuilder& builder, const std::array<MaterialProperty, 5>& properties) {
  if (!builder.getSurfaceMesh()) {
    throwCheckFailure("builder.getSurfaceMesh()", "Tissue '" + builder.getName() + "' has no surface mesh.");
  }
  const std::size_t numVerts = builder.getSurfaceMesh()->positions.size();
  for (const MaterialProperty property : properties) {
    const std::vector<float>& map = builder.getMaterialMap(property);
    if (map.empty() || map.size() == numVerts) continue;
    throwCheckFailure("map.empty() || map.size() == numVerts",
                      formatCheckMessage("Tissue '{}' has a {} map of {} values for a surface of {} vertices.",
                                         builder.getName(), kPropertyNames[static_cast<std::size_t>(property)],
                                         map.size(), numVerts));
  }
}

}  // namespace

void checkTissueMaterialMaps(const SoftBodyBuilder& builder) { checkMaps(builder, kTissueProperties); }

void checkClothMaterialMaps(const SoftBodyBuilder& builder) { checkMaps(builder, kClothProperties); }

// Reads the surface without a null check, so checkTissueMaterialMaps has to run first, as it does
// in buildTissue.
void checkMuscleMesh(const SoftBodyBuilder& tissue, const FiberBuilder& muscle) {
  const std::size_t numVerts = tissue.getSurfaceMesh()->positions.size();
  if (areEqual(muscle.numVerts(), numVerts)) return;
  throwCheckFailure("muscle.numVerts() == numVerts",
                    formatCheckMessage("Tissue '{}' has a muscle '{}' of {} surface vertices, but its surface has {}.",
                                       tissue.getName(), muscle.getName(), muscle.numVerts(), numVerts));
}

namespace {

/// What a material value must be, and the words that say it.
struct ValueRule {
  MaterialProperty property;
  const char* label;
  // The predicate must return false for NaN, as both functions below do, so that an undefined
  // value is refused like one out of range.
  bool (*fits)(float);
  const char* rule;
};

bool finiteAndNotNegative(float v) { return std::isfinite(v) && v >= 0.0f; }
// The ends are excluded because the Lamé coefficients divide by (1 + v)(1 - 2v), which is zero at
// -1 and at 0.5. NaN fails both comparisons.
bool openPoissonRange(float v) { return v > -1.0f && v < 0.5f; }

constexpr ValueRule kTissueRules[] = {
    {MaterialProperty::youngsModulus, "a Young's modulus", finiteAndNotNegative, "finite and not negative"},
    {MaterialProperty::poissonsRatio, "a Poisson's ratio", openPoissonRange, "between -1 and 0.5, both excluded"},
    {MaterialProperty::massDensity, "a density", finiteAndNotNegative, "finite and not negative"},
};
constexpr ValueRule kClothRules[] = {
    {MaterialProperty::clothMassDensity, "a density", finiteAndNotNegative, "finite and not negative"},
};

template <std::size_t N>
void checkValues(const SoftBodyBuilder& builder, const ValueRule (&rules)[N]) {
  for (const ValueRule& rule : rules) {
    const std::vector<float>& map = builder.getMaterialMap(rule.property);
    // The default holds only where no map is painted.
    if (map.empty()) {
      // With no map the default is the value that reaches the tets, so it has to meet the same
      // rule.
      const float value = builder.getMaterialDefaults()[static_cast<std::size_t>(rule.property)];
      if (rule.fits(value)) continue;
      throwCheckFailure(kPropertyNames[static_cast<std::size_t>(rule.property)],
                        formatCheckMessage("Tissue '{}' has {} of {}; it must be {}.", builder.getName(), rule.label,
                                           value, rule.rule));
    }
    // A map of another length is the size check's to refuse.
    if (!builder.getSurfaceMesh() || map.size() != builder.getSurfaceMesh()->positions.size()) continue;
    // Stops at the first bad vertex, so the message names the lowest offending index.
    for (std::size_t v = 0; v < map.size(); ++v) {
      if (rule.fits(map[v])) continue;
      throwCheckFailure(kPropertyNames[static_cast<std::size_t>(rule.property)],
                        formatCheckMessage("Tissue '{}' has {} of {} at surface vertex {}; it must be {}.",
                                           builder.getName(), rule.label, map[v], v, rule.rule));
    }
  }
}

void checkTissueValues(const SoftBodyBuilder& builder) {
  checkValues(builder, kTissueRules);
  // Descends through the sub-tissues, so a bad value deep in the hierarchy is refused before the
  // parent starts to build.
  for (const SoftBodyBuilder* child : builder.getChildren()) checkTissueValues(*child);
}

}  // namespace

void checkMaterialValues(const SoftBodyBuilder& builder) {
  if (builder.isCloth()) {
    checkValues(builder, kClothRules);
  } else {
    checkTissueValues(builder);
  }
}

// Refuses degenerate tets and names the first one. The volume's sign is dropped, so the vertex
// order of a tet does not matter here.
void checkTetVolumes(const std::string& name, const VolumetricMesh& tetMesh) {
  const auto vertex = [&tetMesh](int v) {
    return Eigen::Map<const Eigen::Vector3d>(tetMesh.getVertices() + 3 * static_cast<std::size_t>(v));
  };
  for (int t = 0; t < tetMesh.getNumElements(); ++t) {
    const int* v = tetMesh.getVertexIndices(t);
    const Eigen::Vector3d a = vertex(v[1]) - vertex(v[0]), b = vertex(v[2]) - vertex(v[0]),
                          c = vertex(v[3]) - vertex(v[0]);
    const double longest = std::max({a.norm(), b.norm(), c.norm(), (a - b).norm(), (b - c).norm(), (c - a).norm()});
    // Flat within the rounding of its own edges: no stiffness can hold it.
    const double volume6 = std::abs(a.dot(b.cross(c)));
    // Six times the volume is compared with the cube of the longest edge, so the test does not
    // depend on the mesh's units. With a longest edge of 1 the limit is about 1.4e-14. Continuing
    // on "greater" rather than throwing on "less or equal" also refuses NaN coordinates and tets
    // collapsed to a point.
    if (volume6 > 64.0 * std::numeric_limits<double>::epsilon() * longest * longest * longest) continue;
    throwCheckFailure("tet volume > 0",
                      formatCheckMessage("Tissue '{}' has a tet of zero volume: tet {} (vertices {}, {}, {}, {}).",
                                         name, t, v[0], v[1], v[2], v[3]));
  }
}

// The same range that Tissue applies to its own copy. buildTissue needs it earlier, because it
// scales materials and builds fibres before the Tissue exists. For example, 0.005 becomes 0.02 and
// 1.0001 becomes 1.
void clampOccupancy(std::vector<float>& fractions) {
  for (float& f : fractions) f = std::min(std::max(f, kMinOccupancy), 1.0f);
}

// ---- The builder's build steps. ----

std::shared_ptr<SoftBody> SoftBodyBuilder::build(std::int32_t objectIndex) {
  // Both meshes are dereferenced by the checks and build steps that follow, so their absence has
  // to be reported first.
  if (!tetMesh_) throw std::runtime_error("Tissue '" + name_ + "' has no tet mesh.");
  if (!triMesh_) throw std::runtime_error("Tissue '" + name_ + "' has no surface mesh.");
  checkMaterialValues(*this);
  // A cloth's tets are its flat triangles.
  if (!isCloth()) checkTetVolumes(name_, *tetMesh_);
  std::shared_ptr<SoftBody> body;
  if (isCloth()) {
    body = buildCloth(objectIndex);
  } else if (children_.empty()) {
    body = buildTissue(objectIndex);
  } else {
    body = buildTissueWithSubtissues(objectIndex);
  }
  // Settings common to the three kinds of body are applied here, once the kind-specific step has
  // returned.
  body->setName(name_);
  body->setCollisionParameters(collisionParameters_);
  body->setInertialDamping(static_cast<double>(inertialDamping_));
  body->setUniqueId(uniqueId_);
  // Reached only when the steps above succeeded; if one throws, softBody_ still holds the previous
  // body and the dirty state is not cleared.
  softBody_ = std::move(body);
  clearDirty();
  return softBody_;
}

std::shared_ptr<Tissue> SoftBodyBuilder::buildTissue(std::int32_t objectIndex) {
  TetMesh& tetMesh = *tetMesh_;
  const int numTets = tetMesh.getNumElements();
  ORVANE_CHECK_FATAL(tetMesh.getNumMaterials() == numTets, "tet mesh must have one material per tet");
  // The map check also establishes that the surface exists, which checkMuscleMesh on the next line
  // depends on.
  checkTissueMaterialMaps(*this);
  for (const auto& muscle : fibers_) checkMuscleMesh(*this, *muscle);

  PerTetMaterials materials;
  materials.resize(static_cast<std::size_t>(numTets));
  materials.setZero();
  const std::shared_ptr<TetMeshBVTree> tree = makeTetMeshBVTree(tetMesh);
  const TriMeshView surface = triMesh_->view();
  // Enclosed volume has a meaning only for a closed surface. For an open one the occupancy stays 1
  // in each tet, so the fibres see full tets and the materials are not scaled.
  const bool closed = isClosedManifold(surface);
  std::vector<float> occupancy(static_cast<std::size_t>(numTets), 1.0f);
  // Declared outside and filled by the first task, because the fibres need it after the parallel
  // step has ended.
  std::optional<HarmonicInterpolation> interpolation;
  // Neither reads what the other writes (the occupancy needs no materials),
  // so a tissue's two longest steps run side by side.
  tbb::parallel_invoke(
      [&] {
        // An embedding from earlier is reused. It must be set by the time createTissue runs, which
        // dereferences it for the cover check.
        if (!surfaceEmbedding_) surfaceEmbedding_ = TetMeshEmbedding(tetMesh, *tree, pointsView(triMesh_->positions));
        interpolation.emplace(surface, *surfaceEmbedding_, tetMesh);
        interpolateMaterials(*interpolation, materials);
      },
      [&] {
        if (!closed) return;
        // The assignment copies out of the cache, so the clamp on the next line leaves the cached
        // fractions as computed.
        occupancy = getOccupancy(tetMesh, *tree);
        clampOccupancy(occupancy);
      });
  // The fibres are handed the tet mesh itself, so the materials have to be in it before the loop
  // below.
  materials.applyToTetMesh(tetMesh);

  std::vector<std::shared_ptr<Fiber>> fibers;
  for (const auto& muscle : fibers_) {
    // Dereferencing the interpolation relies on the parallel step having finished, which
    // parallel_invoke guarantees by waiting for both tasks.
    std::shared_ptr<Fiber> fiber = muscle->buildFiber(tetMesh, *interpolation, occupancy, nullptr);
    fiber->updateFromMaterials(tetMesh, occupancy);
    fibers.push_back(std::move(fiber));
  }

  // The muscles average the unscaled materials; the body gets the scaled ones.
  if (closed) {
    // Scales the arrays first and then writes them to the mesh again; the same scaled arrays go on
    // to createTissue, which takes the volume conservation from them.
    materials.scaleByOccupancy(occupancy);
    materials.applyToTetMesh(tetMesh);
  }
  return createTissue(objectIndex, materials, tree, {}, fibers, externalForceFields_);
}

// Fills five of the six arrays from the painted maps or the defaults; weightTet is only sized.
// Sizing comes first because a property without a map is filled at whatever length its array has.
void SoftBodyBuilder::interpolateMaterials(TriToTetInterpolation& interpolation, PerTetMaterials& materials) const {
  const std::size_t numTets = static_cast<std::size_t>(interpolation.numTets());
  materials.youngTet.resize(numTets);
  materials.poissonTet.resize(numTets);
  materials.densityTet.resize(numTets);
  materials.restScaleTet.resize(numTets);
  materials.volumeConservationTet.resize(numTets);
  materials.weightTet.resize(numTets);
  const auto fill = [&](MaterialProperty property, int mode, std::vector<float>& out) {
    const std::vector<float>& map = getMaterialMap(property);
    interpolateMaterialProperty(interpolation, mode, map.empty() ? nullptr : &map, out,
                                materialDefaults_[static_cast<std::size_t>(property)]);
  };
  fill(MaterialProperty::youngsModulus, kInterpolateLogarithmic, materials.youngTet);
  fill(MaterialProperty::volumeConservation, kInterpolateLogarithmic, materials.volumeConservationTet);
  fill(MaterialProperty::massDensity, kInterpolateLinear, materials.densityTet);
  // Has to be linear: the ratio may be negative, down to just above -1, where a logarithm is
  // undefined.
  fill(MaterialProperty::poissonsRatio, kInterpolateLinear, materials.poissonTet);
  fill(MaterialProperty::restScale, kInterpolateLinear, materials.restScaleTet);
}

// Returns the enclosed fraction of each tet, unclamped. A cached result is used only if the hashes
// of both meshes and the number of tets match. The reference points into the cache, so callers
// copy it before changing values or keeping them.
const std::vector<float>& SoftBodyBuilder::getOccupancy(const VolumetricMesh& tetMesh, const TetMeshBVTree& tree) {
  const std::uint64_t tetMeshHash = hashTetMesh(tetMesh);
  const TriMeshView surface = triMesh_->view();
  const std::uint64_t surfaceHash = surface.hash();
  const auto numTets = static_cast<std::size_t>(tetMesh.getNumElements());
  if (const std::vector<float>* cached = intermediatesCache_->findVolumeFractions(tetMeshHash, surfaceHash, numTets)) {
    return *cached;
  }
  CachedVolumeFractions entry;
  {
    ProfileScope scope(2, "computing occupancy");
    entry.volumeFractions = computeOccupancy(tetMesh, surface, tree);
  }
  entry.tetMeshHash = tetMeshHash;
  entry.surfaceHash = surfaceHash;
  intermediatesCache_->setVolumeFractions(std::move(entry));
  // The local entry has been moved from, and would be gone after the return, so the reference is
  // taken from the cache's own copy.
  return intermediatesCache_->volumeFractions()->volumeFractions;
}

// Widens a painted map to one double per surface vertex. An empty map gives zeros rather than an
// empty vector, and the property's default is not consulted.
std::vector<double> SoftBodyBuilder::toSurfaceFactors(const std::vector<float>& map) const {
  const std::size_t numVerts = triMesh_->positions.size();
  const std::size_t vecSize = map.size();
  if (!(vecSize == 0 || vecSize == numVerts)) {
    throwCheckFailure("vecSize == 0 || vecSize == numVerts", "Surface mechanical model vector size mismatch");
  }
  std::vector<double> factors(numVerts, 0.0);
  for (std::size_t i = 0; i < vecSize; ++i) factors[i] = map[i];
  return factors;
}

std::unique_ptr<EmbeddedTriMesh> SoftBodyBuilder::createCollisionEmbeddedMesh(const VolumetricMesh& tetMesh,
                                                                              const TetMeshBVTree& tree) const {
  // No collision mesh is a valid case: the null pointer is passed on to the Tissue constructor.
  if (!collisionMesh_) return nullptr;
  return std::make_unique<EmbeddedTriMesh>(collisionMesh_->positions, collisionMesh_->triangles, tetMesh, tree);
}

// Checks that the tets cover the surface, then constructs the body, and last sets its volume
// conservation, surface factors and force fields. The cover check comes first, so that a failure
// leaves embeddedSurface_ as it was.
std::shared_ptr<Tissue> SoftBodyBuilder::createTissue(std::int32_t objectIndex, const PerTetMaterials& materials,
                                                      std::shared_ptr<TetMeshBVTree> tree,
                                                      std::vector<std::shared_ptr<EmbeddedTriMesh>> subtissueSurfaces,
                                                      const std::vector<std::shared_ptr<Fiber>>& fibers,
                                                      std::vector<std::shared_ptr<ExternalForceField>> fields) {
  const TetMeshEmbedding& embedding = *surfaceEmbedding_;
  std::size_t numOutside = 0;
  float lowest = std::numeric_limits<float>::infinity();
  std::size_t lowestAt = 0;
  for (std::size_t v = 0; v < embedding.size(); ++v) {
    const Eigen::Vector4f& w = embedding.weights()[v];
    // A negative barycentric weight puts the vertex beyond a face of its tet. The tolerance
    // absorbs single-precision rounding: a weight of -0.00005 passes, while (-0.01, 0.4, 0.3,
    // 0.31) counts as outside.
    if ((w.array() < -1e-4f).any()) ++numOutside;
    const float least = w.minCoeff();
    // Tracked for each vertex, but reported only when some lie outside; the lowest weight then
    // belongs to one of those. On a tie the earlier vertex is kept.
    if (least < lowest) {
      lowest = least;
      lowestAt = v;
    }
  }
  if (numOutside > 0) {
    throwCheckFailure("numOutside == 0",
                      formatCheckMessage("The tet mesh does not cover the surface triangle mesh. There are {} vertices "
                                         "outside. The biggest error is: {:.5f}, the vertex index is: [{}]. Problem "
                                         "with tissue: {}.",
                                         numOutside, lowest, lowestAt, name_));
  }

  EmbeddedTriMesh surface(triMesh_->positions, triMesh_->triangles, embedding);
  // This and the occupancy below use the tree, so they must come before it is moved into the
  // tissue.
  std::unique_ptr<EmbeddedTriMesh> collision = createCollisionEmbeddedMesh(*tetMesh_, *tree);
  std::vector<float> fractions = getOccupancy(*tetMesh_, *tree);
  auto tissue = std::make_shared<Tissue>(objectIndex, tetMesh_, std::move(tree), std::move(surface),
                                         std::move(subtissueSurfaces), std::move(collision), materialParameters_,
                                         fibers, std::move(fractions));
  // An aliasing pointer: it points at the surface inside the tissue but shares ownership of the
  // whole tissue, so holding it keeps the body alive.
  embeddedSurface_ = std::shared_ptr<const EmbeddedTriMesh>(tissue, &tissue->getTriMesh());

  const std::vector<float>& volumeMap = getMaterialMap(MaterialProperty::volumeConservation);
  // Strength is passed as a stiffness and per-tet weights, and one of the two is always 1. An
  // unpainted default of 50 becomes stiffness 50 with weights of 1; a map interpolated to 50
  // becomes stiffness 1 with weights of 50.
  if (volumeMap.empty()) {
    const std::vector<float> ones(static_cast<std::size_t>(tetMesh_->getNumElements()), 1.0f);
    tissue->setVolumeConservation(
        static_cast<double>(materialDefaults_[static_cast<std::size_t>(MaterialProperty::volumeConservation)]), ones);
  } else {
    tissue->setVolumeConservation(1.0, materials.volumeConservationTet);
  }
  tissue->setPressureFactors(toSurfaceFactors(getMaterialMap(MaterialProperty::pressure)));
  tissue->setSurfaceTensionFactors(toSurfaceFactors(getMaterialMap(MaterialProperty::surfaceTension)));
  tissue->setExternalForceFields(std::move(fields));
  return tissue;
}

}  // namespace Orvane
