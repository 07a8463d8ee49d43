/*
 * Builds the force model of one soft body and combines its parts. The constructor picks an elastic
 * model from the material code, adds the muscle fibres as one further model, and wraps both in a
 * sum that adds forces and stiffness values entry by entry, which works only while its members
 * share one sparsity pattern. Rest shapes travel apart from this: fibre growth and rest scales go
 * into an accumulator the caller supplies, and rest matrices come back through
 * setElementRestMatrices to the models that use them. Cloth instead takes its rest scale as
 * exponents on its own model.
 */
#include "Tavrin/SoftBodyForceModel.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/clothBWForceModel.h"
#include "Halden/clothBWMT.h"
#include "Halden/corotationalLinearFEM.h"
#include "Halden/corotationalLinearFEMForceModel.h"
#include "Halden/hardConstraints.h"
#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Halden/invariantBasedStVKMaterial.h"
#include "Halden/isotropicHyperelasticFEMForceModel.h"
#include "Tavrin/BiharmonicForceModel.h"

namespace Orvane {

namespace {

// out[k] += in[k] over n values, in parallel chunks (each entry on its own,
// so the result does not depend on the schedule).
void addArrays(double* out, const double* in, std::size_t n) {
  // The grain of 32768 entries keeps short arrays from being split into tasks that cost more than
  // the additions.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 15), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) out[k] += in[k];
  });
}

// Goes from the element to its material index and on to the material. The result is null when that
// material is not an E/nu one, so callers test it before use.
const VolumetricMesh::ENuMaterial* eNuMaterialOf(const VolumetricMesh& mesh, int element) {
  return VolumetricMesh::asENuMaterial(mesh.getMaterial(mesh.getElementMaterial(element)));
}

// Extra parameter i of an E/nu material, or `fallback` when it has fewer.
double extraParameter(const VolumetricMesh::ENuMaterial& material, std::size_t i, double fallback) {
  const std::vector<double>& extra = material.getAdditionalParameters();
  return i < extra.size() ? extra[i] : fallback;
}

// The cloth of a dummy tet mesh: the first V - T vertices, triangle i the
// first three corners of tet i.
std::unique_ptr<ClothBWMT> makeClothModel(const TetMesh& mesh) {
  const int numTriangles = mesh.getNumElements();
  // Each dummy tet accounts for one extra vertex, stored after the real ones. A mesh of 6 vertices
  // and 2 tets thus gives a cloth of 4 vertices and 2 triangles.
  const int numVertices = mesh.getNumVertices() - numTriangles;
  ORVANE_CHECK(numVertices >= 0, "A cloth's dummy tet mesh of {} vertices cannot hold {} triangles",
               mesh.getNumVertices(), numTriangles);
  const std::size_t n = static_cast<std::size_t>(numVertices), t = static_cast<std::size_t>(numTriangles);
  std::vector<double> positions(mesh.getVertices(), mesh.getVertices() + 3 * n);
  std::vector<int> triangles(3 * t);
  std::vector<int> groupOfTriangle(t);
  // One group per triangle, so that each can have its own stiffnesses. A triangle whose material
  // is not an E/nu one keeps the all-zero group, yet still contributes mass.
  std::vector<ClothBW::TriangleMaterial> groups(t, ClothBW::TriangleMaterial{0, 0, 0, 0, 0, 0, 0});
  std::vector<double> masses(n, 0.0);
  for (int i = 0; i < numTriangles; ++i) {
    const std::size_t ti = static_cast<std::size_t>(i);
    for (int c = 0; c < 3; ++c) {
      const int v = mesh.elementVertexIndex(i, c);
      // Rejects a triangle that refers to one of the trailing dummy vertices. It also guards the
      // writes into the masses below, which have room for the cloth vertices only.
      ORVANE_CHECK(v >= 0 && v < numVertices, "Cloth triangle {} has vertex index {}, but there are {} cloth vertices",
                   i, v, numVertices);
      triangles[3 * ti + static_cast<std::size_t>(c)] = v;
    }
    groupOfTriangle[ti] = i;
    const Eigen::Vector3d p0 = mesh.getVertex(triangles[3 * ti]), p1 = mesh.getVertex(triangles[3 * ti + 1]),
                          p2 = mesh.getVertex(triangles[3 * ti + 2]);
    const double area = 0.5 * (p1 - p0).cross(p2 - p0).norm();
    // Density counts as mass per area here, and each corner receives a third of the triangle's
    // mass. With density 0.1 and area 0.6, the triangle weighs 0.06 and adds 0.02 to each corner.
    const double share = mesh.getMaterial(mesh.getElementMaterial(i))->getDensity() * area / 3.0;
    for (int c = 0; c < 3; ++c) masses[static_cast<std::size_t>(triangles[3 * ti + static_cast<std::size_t>(c)])] += share;
    if (const VolumetricMesh::ENuMaterial* material = eNuMaterialOf(mesh, i)) {
      // Missing extras: no bending and the rest size kept.
      const double bend = extraParameter(*material, 0, 0.0), restScale = extraParameter(*material, 1, 1.0);
      // E and nu fill the first two slots as they are stored. The single bend and rest scale
      // values are written twice, so both directions of the cloth behave alike.
      groups[ti] = {material->getE(), material->getNu(), bend, bend, restScale, restScale, 0.0};
    }
  }
  return std::make_unique<ClothBWMT>(numVertices, positions.data(), masses.data(), numTriangles, triangles.data(),
                                     groupOfTriangle.data(), numTriangles, groups.data());
}

}  // namespace

// ---- ForceModelSum ----

ForceModelSum::ForceModelSum(std::vector<ForceModel*> modelList) : models(std::move(modelList)) {
  ORVANE_CHECK(!models.empty(), "A force model sum needs at least one force model");
  ORVANE_CHECK(std::none_of(models.begin(), models.end(), [](const ForceModel* m) { return m == nullptr; }),
               "A force model sum cannot hold a null force model");
  numDOFs = models.front()->getNumDOFs();
  // This matrix serves both as the reference pattern and as the work space for the later models'
  // values. Since the force and stiffness calls write into the shared scratch members, two of them
  // must not run on one sum at the same time.
  scratchStiffness = models.front()->createStiffnessMatrixTopology();
  scratchForces.assign(static_cast<std::size_t>(numDOFs), 0.0);
  // Values are added entry by entry: every model must fill the same pattern.
  for (std::size_t i = 1; i < models.size(); ++i) {
    ORVANE_CHECK(models[i]->getNumDOFs() == numDOFs,
                 "Force model {} of a sum has {} degrees of freedom, the first has {}", i, models[i]->getNumDOFs(),
                 numDOFs);
    const std::unique_ptr<Halden::SparseMatrix> pattern = models[i]->createStiffnessMatrixTopology();
    // Compares the full pattern once, at construction. The per-step additions then walk the value
    // arrays by position, where entry k has to mean the same row and column in every model.
    ORVANE_CHECK(pattern->SameTopology(*scratchStiffness),
                 "Force model {} of a sum does not share the stiffness pattern of the first", i);
  }
}

ForceModelSum::~ForceModelSum() = default;

double ForceModelSum::computeEnergy(const double*) { return 0.0; }

void ForceModelSum::computeInternalForces(const double* u, double* f) {
  // The first model writes straight into the output and the others go through the scratch array.
  // Nothing is zeroed in between, so each model must overwrite its output rather than add to it.
  models.front()->computeInternalForces(u, f);
  for (std::size_t i = 1; i < models.size(); ++i) {
    models[i]->computeInternalForces(u, scratchForces.data());
    addArrays(f, scratchForces.data(), scratchForces.size());
  }
}

// Hands out a new matrix with the shared pattern, which the caller must delete.
void ForceModelSum::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) {
  *out = new Halden::SparseMatrix(*scratchStiffness, Halden::SparseMatrix::CopyDataTag{});
}

void ForceModelSum::checkPattern(const Halden::SparseMatrix& K) const {
  // Compares row and entry counts only, which is cheap enough for every call. Two different
  // patterns with equal counts would pass, so the matrix should be one made by
  // buildStiffnessMatrixTopology.
  ORVANE_CHECK(K.GetNumRows() == scratchStiffness->GetNumRows() && K.GetNumEntries() == scratchStiffness->GetNumEntries(),
               "Stiffness matrix of {} rows and {} entries does not have the pattern of the force model sum ({} rows, {} "
               "entries)",
               K.GetNumRows(), K.GetNumEntries(), scratchStiffness->GetNumRows(), scratchStiffness->GetNumEntries());
}

void ForceModelSum::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  // A lone model fills the matrix by itself, so the check is needed only when values are added by
  // position.
  if (models.size() > 1) checkPattern(*K);
  models.front()->computeStiffnessMatrix(u, K);
  for (std::size_t i = 1; i < models.size(); ++i) {
    models[i]->computeStiffnessMatrix(u, scratchStiffness.get());
    addArrays(K->GetValues().data(), scratchStiffness->GetValues().data(), scratchStiffness->GetValues().size());
  }
}

void ForceModelSum::computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) {
  if (models.size() > 1) checkPattern(*K);
  models.front()->computeForcesAndStiffnessMatrix(u, f, K);
  for (std::size_t i = 1; i < models.size(); ++i) {
    models[i]->computeForcesAndStiffnessMatrix(u, scratchForces.data(), scratchStiffness.get());
    addArrays(f, scratchForces.data(), scratchForces.size());
    addArrays(K->GetValues().data(), scratchStiffness->GetValues().data(), scratchStiffness->GetValues().size());
  }
}

// ---- The anisotropic mesh ----

std::shared_ptr<TetMesh> makeAnisotropicMesh(const TetMesh& mesh, double transverseAnisotropy,
                                             const std::vector<std::shared_ptr<Fiber>>& fibers) {
  // Works on a copy because the caller's mesh must keep its E/nu materials; the fibres also stay
  // tied to that mesh.
  auto copy = std::make_shared<TetMesh>(mesh);
  const int numMaterials = copy->getNumMaterials();
  // One direction sum per material, not per tet. Where a material covers several tets or regions,
  // they all share one averaged axis; with one material per tet, each tet gets its own.
  std::vector<Eigen::Vector3d> sums(static_cast<std::size_t>(numMaterials), Eigen::Vector3d::Zero());
  for (int r = 0; r < copy->getNumRegions(); ++r) {
    const VolumetricMesh::Region& region = copy->getRegion(r);
    Eigen::Vector3d& sum = sums[static_cast<std::size_t>(region.getMaterialIndex())];
    for (const int e : copy->getSet(region.getSetIndex()).getElements()) {
      // Directions are indexed by tet, so every fibre needs an entry for each tet of this mesh.
      // Fibres that point opposite ways in a tet cancel out.
      for (const std::shared_ptr<Fiber>& fiber : fibers) sum += fiber->getDirections()[static_cast<std::size_t>(e)].cast<double>();
    }
  }
  for (int m = 0; m < numMaterials; ++m) {
    const VolumetricMesh::ENuMaterial* material = VolumetricMesh::asENuMaterial(copy->getMaterial(m));
    if (material == nullptr) continue;
    const Eigen::Vector3d& sum = sums[static_cast<std::size_t>(m)];
    const double length = sum.norm();
    // Without a usable direction the axis falls back to x. The length is tested as well as the sum
    // because squaring very small components can underflow to zero, and the division would then
    // fail.
    const Eigen::Vector3d d = (sum != Eigen::Vector3d::Zero() && length != 0.0) ? Eigen::Vector3d(sum / length)
                                                                               : Eigen::Vector3d::UnitX();
    const Eigen::Vector3d t = perpendicularUnitVector(d);
    const Eigen::Vector3d c = d.cross(t);
    // The axes are the columns of this row-major matrix: fibre direction first, then two
    // perpendiculars that complete a right-handed frame.
    double frame[9] = {d.x(), t.x(), c.x(), d.y(), t.y(), c.y(), d.z(), t.z(), c.z()};
    const double E = material->getE(), nu = material->getNu();
    double Et = E;
    if (!fibers.empty()) {
      // With E 12000, nu 0.4 and a factor of 0.25, Et is 3000. The three Poisson ratios become
      // 0.8, 0.4 and 0.2, and the shear moduli about 2143, 1071 and 2143. The square roots keep
      // the compliance symmetric: 0.8 / 12000 equals 0.2 / 3000. The factor must be positive,
      // since Et is also a divisor.
      Et = E * transverseAnisotropy;
    } else {
      // With Et equal to E, the moduli below reduce to the isotropic ones, so the orientation no
      // longer matters.
      const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      std::copy(identity, identity + 9, frame);
    }
    // The fibre axis is the stiff one; the two transverse axes share Et.
    const double moduli[9] = {E,
                              Et,
                              Et,
                              std::sqrt(E / Et) * nu,
                              nu,
                              std::sqrt(Et / E) * nu,
                              std::sqrt(E * Et) / (2.0 * (1.0 + nu)),
                              Et / (2.0 * (1.0 + nu)),
                              std::sqrt(E * Et) / (2.0 * (1.0 + nu))};
    copy->setMaterial(m, VolumetricMesh::OrthotropicMaterial(material->getName(), material->getDensity(), moduli, frame));
  }
  return copy;
}

// ---- SoftBodyForceModel ----

SoftBodyForceModel::SoftBodyForceModel(std::shared_ptr<TetMesh> mesh, const SoftBodyMaterialParameters& material,
                                       const std::vector<std::shared_ptr<Fiber>>& fibers, const std::string& bodyName)
    : material_(material), fibers_(fibers), mesh_(mesh) {
  ORVANE_CHECK(mesh != nullptr, "Soft body '{}' has no tet mesh", bodyName);
  // Fibres fill the tet mesh's stiffness pattern; these two models have others.
  ORVANE_CHECK(fibers_.empty() || material_.materialType != kMaterialBiharmonic,
               "Biharmonic body '{}' cannot have muscle fibers: their stiffness pattern differs from the biharmonic one",
               bodyName);
  ORVANE_CHECK(fibers_.empty() || material_.materialType != kMaterialCloth, "Cloth body '{}' cannot have muscle fibers",
               bodyName);
  // Compares addresses, so fibres built on an equal copy of the mesh are refused. The null test
  // comes first because the second test dereferences the fibre.
  ORVANE_CHECK(std::none_of(fibers_.begin(), fibers_.end(), [&](const std::shared_ptr<Fiber>& f) {
                 return f == nullptr || &f->getTetMesh() != mesh.get();
               }),
               "The muscle fibers of body '{}' must live on its tet mesh", bodyName);

  const int numElements = mesh->getNumElements();
  elementRestScales_.assign(static_cast<std::size_t>(numElements), 1.0);
  for (int e = 0; e < numElements; ++e) {
    if (const VolumetricMesh::ENuMaterial* eNu = eNuMaterialOf(*mesh, e)) {
      elementRestScales_[static_cast<std::size_t>(e)] = extraParameter(*eNu, 0, 1.0);
    }
  }

  if (material_.materialType == kMaterialAnisotropic) {
    // From here on `mesh` is the mesh passed in and `mesh_` the one the elastic model uses. They
    // differ only for this material, whose copy replaces the E/nu materials without carrying over
    // their extra parameters; the rest scales above are therefore read from `mesh`.
    mesh_ = makeAnisotropicMesh(*mesh, material_.transverseAnisotropy, fibers_);
  }

  switch (material_.materialType) {
    case kMaterialStVK:
    case kMaterialNeoHookean:
      if (material_.materialType == kMaterialStVK) {
        isotropicMaterial_ = std::make_shared<InvariantBasedStVKMaterial>(
            mesh_.get(), material_.compressionResistanceEnabled, material_.compressionResistance);
      } else {
        isotropicMaterial_ = std::make_shared<InvariantBasedNeoHookeanMaterial>(
            mesh_.get(), material_.compressionResistanceEnabled, material_.compressionResistance);
      }
      hyperelasticModel_ = std::make_shared<InvariantBasedFEMMT>(mesh_.get(), isotropicMaterial_.get(), 0.1, false, 9.81);
      hyperelasticModel_->clampNegativeEigenvalues = true;
      elasticModel_ = std::make_unique<IsotropicHyperelasticFEMForceModel>(hyperelasticModel_.get());
      break;
    case kMaterialCorotational:
    case kMaterialAnisotropic:
      corotationalModel_ = std::make_shared<CorotationalLinearFEMMT>(mesh_.get());
      elasticModel_ = std::make_unique<CorotationalLinearFEMForceModel>(corotationalModel_.get());
      break;
    case kMaterialBiharmonic:
      elasticModel_ = std::make_unique<BiharmonicForceModel>(*mesh);
      break;
    case kMaterialCloth:
      clothModel_ = makeClothModel(*mesh);
      clothModel_->useRestCurvature = material_.bendRestAngleFromMesh;
      clothModel_->restScaleExponentU = material_.restScaleEnvelope;
      clothModel_->restScaleExponentV = material_.restScaleEnvelope;
      clothModel_->projectToSPD = true;
      elasticModel_ = std::make_unique<ClothBWForceModel>(clothModel_.get());
      break;
    default:
      throwCheckFailure("false", "Unknown tissue material type.");
  }

  // The elastic model goes first because the sum takes its pattern and size as the reference for
  // the fibres.
  std::vector<ForceModel*> models{elasticModel_.get()};
  // Two or more fibres are gathered into one model, so the sum never has more than two members. A
  // single fibre is a force model itself and is added directly.
  if (fibers_.size() >= 2) {
    std::vector<Fiber*> raw;
    for (const std::shared_ptr<Fiber>& fiber : fibers_) raw.push_back(fiber.get());
    multiFiberModel_ = std::make_unique<MultiFiberForceModel>(std::move(raw));
    models.push_back(multiFiberModel_.get());
  } else if (fibers_.size() == 1) {
    models.push_back(fibers_.front().get());
  }
  forceModelSum_ = std::make_unique<ForceModelSum>(std::move(models));

  Halden::SparseMatrix* mass = nullptr;
  if (clothModel_) {
    // The cloth's own model supplies its mass matrix, since the dummy vertices of the tet mesh are
    // not part of the cloth.
    massMatrix_ = clothModel_->createMassMatrix(3);
  } else {
    VolumetricMesh::assembleMassMatrix(mesh.get(), &mass, true);
    // Takes ownership of the matrix that the assembly returned through the raw pointer.
    massMatrix_.reset(mass);
  }
}

SoftBodyForceModel::~SoftBodyForceModel() = default;

ForceModel* SoftBodyForceModel::getForceModel() const { return forceModelSum_.get(); }

void SoftBodyForceModel::applyFiberGrowth(RestTransformAccumulator& accumulator) const {
  RestDeformations growth;
  for (const std::shared_ptr<Fiber>& fiber : fibers_) {
    if (!fiber->isMuscleGrowthEnabled()) continue;
    growth.resize(narrow<std::size_t>(mesh_->getNumElements()));
    // The buffer is reused and still holds the previous fibre's values, so this call has to fill
    // every entry.
    fiber->computeGrowthDeformations(growth);
    accumulator.add(growth);
  }
}

void SoftBodyForceModel::applyRestScale(RestTransformAccumulator& accumulator) const {
  RestDeformations scale;
  if (computeRestScale(scale)) accumulator.add(scale);
}

bool SoftBodyForceModel::computeRestScale(RestDeformations& out) const {
  // A false return means there is nothing to apply, and `out` is left untouched. An exponent of
  // zero would turn every scale into 1, so the work is skipped.
  if (material_.restScaleEnvelope == 0.0) return false;
  const std::size_t n = elementRestScales_.size();
  std::vector<double> factors(n);
  bool anyScaled = false;
  for (std::size_t e = 0; e < n; ++e) {
    const double s = elementRestScales_[e];
    // A scale of 0.5 with an envelope of 2 gives 0.25. Zero, negative and NaN scales count as
    // unscaled.
    factors[e] = s > 0.0 ? std::pow(s, material_.restScaleEnvelope) : 1.0;
    anyScaled = anyScaled || !(factors[e] == 1.0);
  }
  if (!anyScaled) return false;
  out.resize(n);
  for (std::size_t e = 0; e < n; ++e) out[e] = factors[e] * RowMajorMatrix3d::Identity();
  return true;
}

void SoftBodyForceModel::setElementRestMatrices(const RestDeformations& matrices) {
  // Only the models that exist receive the matrices; biharmonic and cloth bodies set neither of
  // these two members, so their elastic part ignores the call.
  if (corotationalModel_) corotationalModel_->setElementMatrices(matrices);
  if (hyperelasticModel_) hyperelasticModel_->setElementMatrices(matrices);
  if (multiFiberModel_) {
    // The combined model takes the matrices on behalf of its fibres. The other branch therefore
    // meets at most one fibre.
    multiFiberModel_->setRestDeformations(matrices);
  } else {
    for (const std::shared_ptr<Fiber>& fiber : fibers_) fiber->setRestDeformations(matrices);
  }
}

void SoftBodyForceModel::setRestScaleEnvelope(double envelope) {
  // A cloth follows the new envelope at once through its exponents. For other bodies it takes
  // effect only when computeRestScale runs again and the resulting matrices are passed to
  // setElementRestMatrices.
  material_.restScaleEnvelope = envelope;
  if (clothModel_) {
    clothModel_->restScaleExponentU = envelope;
    clothModel_->restScaleExponentV = envelope;
  }
}

}  // namespace Orvane
