/*
 * Builds a deformable body on a tet mesh with an occupancy per tet, prepares its rest shape for
 * each step and carries forces from fields to the tet nodes. The constructor turns occupancies
 * into node volumes, which later weight the densities and the volume field forces. prepareForStep
 * combines the rest shape blend, fibre growth and rest scale into matrices that feed both the
 * force model and volume conservation. The blender behind that blend and the cache bytes is
 * created on first demand.
 */
#include "Tavrin/Tissue.h"

#include <algorithm>
#include <cmath>

#include "Core/ErrorHandling.h"
#include "Tavrin/RestTransformAccumulator.h"

namespace Orvane {

namespace {

// Checked before the body is built.
std::shared_ptr<TetMesh> checkedOccupancies(std::shared_ptr<TetMesh> mesh, const std::vector<float>& occupancies) {
  // A null mesh passes this check, so rejecting it is left to the code that receives it.
  ORVANE_CHECK(mesh == nullptr || areEqual(occupancies.size(), mesh->getNumElements()),
               "a tissue of {} tets was given {} occupancies", mesh->getNumElements(), occupancies.size());
  return mesh;
}

}  // namespace

// The base class is initialised before the members, so the occupancies are checked while still
// intact and moved into tetOccupancy_ afterwards. tetNodePos_ is likewise filled by then and can
// size the volumes.
Tissue::Tissue(int objectIndex, std::shared_ptr<TetMesh> tetMesh, std::shared_ptr<TetMeshBVTree> tetTree,
               EmbeddedTriMesh surface, std::vector<std::shared_ptr<EmbeddedTriMesh>> embeddedMeshes,
               std::unique_ptr<EmbeddedTriMesh> collisionMesh, const SoftBodyMaterialParameters& material,
               const std::vector<std::shared_ptr<Fiber>>& fibers, std::vector<float> occupancies)
    : SoftBody(objectIndex, checkedOccupancies(std::move(tetMesh), occupancies), std::move(tetTree), std::move(surface), std::move(embeddedMeshes),
               std::move(collisionMesh), material, fibers),
      tetNodeVolumesRest_(tetNodePos_.size(), 0.0f),
      tetOccupancy_(std::move(occupancies)) {
  for (float& occupancy : tetOccupancy_) {
    // The negated comparison also catches NaN: NaN, -1 and 0 all become 0.02, while 1.5 becomes 1
    // on the next line. This must precede computeTetNodeVolumes, which multiplies by these values.
    if (!(occupancy >= 0.02f)) occupancy = 0.02f;
    if (occupancy > 1.0f) occupancy = 1.0f;
  }
  computeTetNodeVolumes();
  refitEmbeddingTree();
  buildTetMeshSurfaceTriangles();
  volumeConservation_ = std::make_unique<VolumeConservation>(*tetMesh_, 0.0);
  buildInertialDamping();
  updateBoundingBox();
  // The collider receives the whole body, so it is created after the tree refit, the surface
  // triangles and the bounding box.
  collider_ = TissueCollider::create(*this);
  updateDeformationGradients();
}

Tissue::~Tissue() = default;

// Gives each node a quarter of the occupied volume of every tet around it. It reads the current
// positions, so the result is a rest volume only while the body is in its rest pose.
void Tissue::computeTetNodeVolumes() {
  ORVANE_CHECK_FATAL(tetNodeVolumesRest_.size() == tetNodePos_.size(),
                     "tet node volumes size should match tet node positions");
  std::fill(tetNodeVolumesRest_.begin(), tetNodeVolumesRest_.end(), 0.0f);
  for (int t = 0; t < numTets(); ++t) {
    const int* v = tetMesh_->getVertexIndices(t);
    const auto x = [&](int k) -> const Eigen::Vector3d& { return tetNodePos_[static_cast<std::size_t>(v[k])]; };
    // A sixth of the triple product is the tet volume, and abs makes the vertex order irrelevant.
    // A unit corner tet has volume 1/6; at occupancy 0.5 each of its nodes gains about 0.0208.
    const auto volume = static_cast<float>(std::abs((x(1) - x(0)).dot((x(2) - x(0)).cross(x(3) - x(0)))) / 6.0);
    const float share = tetOccupancy_[static_cast<std::size_t>(t)] * 0.25f * volume;
    for (int k = 0; k < 4; ++k) tetNodeVolumesRest_[static_cast<std::size_t>(v[k])] += share;
  }
}

// Both column counts are checked before either array is written.
void Tissue::setState(const PositionsRef& positions, const PositionsRef& velocities) {
  ORVANE_CHECK(positions.cols() == numSimVerts(), "wrong number of state vertex positions");
  ORVANE_CHECK(velocities.cols() == numSimVerts(), "wrong number of state vertex velocities");
  setTetNodeState(positions, velocities);
}

void Tissue::prepareForStep(float dt, bool isStatic) {
  for (const auto& fiber : getFibers()) fiber->updateLineOfAction(dt, isStatic);
  RestTransformAccumulator accumulator;
  if (restShapeBlender_) accumulator.add(restShapeBlender_->blend());
  forceModel_->applyFiberGrowth(accumulator);
  forceModel_->applyRestScale(accumulator);
  const RestTransformAccumulator::Matrices matrices = accumulator.result();
  forceModel_->setElementRestMatrices(matrices);
  if (!volumeConservation_->isInactive()) {
    // Tets without a matrix keep the factor 1, so an empty result means unchanged rest volumes.
    // The determinant is the volume ratio: stretching one axis by 1.1 gives 1.1. There must be no
    // more matrices than tets.
    std::vector<double> scaling(static_cast<std::size_t>(numTets()), 1.0);
    for (std::size_t t = 0; t < matrices.size(); ++t) scaling[t] = matrices[t].determinant();
    volumeConservation_->setRestVolumeScaling(scaling);
  }
}

BodyEmbedding Tissue::embedPoints(const PositionsRef& points) const {
  return BodyEmbedding(std::in_place_index<0>, *tetMesh_, *embeddingTetTree_, points);
}

// The vertex indices go unused because the triangle and its weights already fix the position,
// which is then looked up in the tet tree.
EnclosingTet Tissue::embedSurfacePoint(int triangle, const Eigen::Vector3i&, const Eigen::Vector3d& weights) const {
  return embeddingTetTree_->findEnclosingTet(getTriMeshSecondView().pointFromBarycentric(triangle, weights));
}

EnclosingTet Tissue::embedCollisionSurfacePoint(int triangle, const Eigen::Vector3i&,
                                                const Eigen::Vector3d& weights) const {
  return embeddingTetTree_->findEnclosingTet(getCollisionTriMeshSecondView().pointFromBarycentric(triangle, weights));
}

std::vector<double> Tissue::getVertexDensities() const { return lumpedMassOver(tetNodeVolumesRest_); }

std::vector<Eigen::Vector3d> Tissue::computeExternalFieldForces() const {
  std::vector<Eigen::Vector3d> result(tetNodePos_.size(), Eigen::Vector3d::Zero());
  std::vector<ExternalForceField*> volumeFields, normalFields;
  for (const auto& field : externalForceFields_) (field->isNormal() ? normalFields : volumeFields).push_back(field.get());
  if (!volumeFields.empty()) addVolumeFieldForces(volumeFields, result);
  if (!normalFields.empty()) addNormalFieldForces(normalFields, result);
  return result;
}

// Each field yields a force per unit volume, which the occupancy-weighted node volume turns into a
// nodal force.
void Tissue::addVolumeFieldForces(const std::vector<ExternalForceField*>& fields,
                                  std::vector<Eigen::Vector3d>& result) const {
  const std::vector<double> densities = getVertexDensities();
  std::vector<Eigen::Vector3d> f;
  for (ExternalForceField* field : fields) {
    field->computeFieldForces(tetNodePos_, tetNodeVel_, densities, f);
    ORVANE_CHECK(f.size() == result.size(), "a force field gave {} forces for {} tet nodes", f.size(), result.size());
    for (std::size_t i = 0; i < f.size(); ++i) result[i] += f[i] * static_cast<double>(tetNodeVolumesRest_[i]);
  }
}

void Tissue::addNormalFieldForces(const std::vector<ExternalForceField*>& fields,
                                  std::vector<Eigen::Vector3d>& result) const {
  const int n = numTriVerts();
  const std::vector<Eigen::Vector3d> velocities = surfaceVelocities();
  // The mass matrix counts each mass once per axis, hence the division by 3; the total is then
  // spread evenly. Entries summing to 6 over 100 surface vertices give 0.02 each.
  const std::vector<double> masses(static_cast<std::size_t>(n), getMassMatrix()->SumEntries() / 3.0 / n);
  const std::vector<float> areas = getTriMeshView().vertexAreas();
  const std::vector<Eigen::Vector3d> normals = surfaceNormals();
  std::vector<Eigen::Vector3d> surfaceForces(static_cast<std::size_t>(n), Eigen::Vector3d::Zero());
  std::vector<Eigen::Vector3d> f;
  for (ExternalForceField* field : fields) {
    field->computeForces(triMesh_.positions(), velocities, normals, masses, f);
    ORVANE_CHECK(areEqual(f.size(), n), "a force field gave {} forces for {} surface vertices", f.size(), n);
    for (std::size_t j = 0; j < f.size(); ++j) surfaceForces[j] += f[j];
  }
  const TetMeshEmbedding& embedding = triMesh_.embedding();
  for (std::size_t j = 0; j < surfaceForces.size(); ++j) {
    const Eigen::Vector3d s = surfaceForces[j] * (static_cast<double>(areas[j]) * 0.001);
    for (int k = 0; k < 4; ++k) {
      // A surface vertex passes its force to the four nodes of its embedding tet. Zero or negative
      // weights count as 1e-8, so no node is pushed against the force.
      const double w = std::max(static_cast<double>(embedding.weights()[j][k]), 1e-8);
      result[static_cast<std::size_t>(embedding.indices()[j][k])] += w * s;
    }
  }
}

std::vector<std::uint8_t> Tissue::getCacheBytes() const {
  if (!restShapeBlender_) return {};
  const std::vector<char> bytes = restShapeBlender_->saveTargets();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Empty bytes are what getCacheBytes returns without a blender; they succeed here without creating
// one or touching existing targets.
bool Tissue::restoreCacheBytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return true;
  return getOrCreateRestShapeBlender()->loadTargets(std::vector<char>(bytes.begin(), bytes.end()));
}

bool Tissue::cacheBytesFit(const std::vector<std::uint8_t>& bytes) const {
  return RestShapeSolver::targetsFit(std::vector<char>(bytes.begin(), bytes.end()), tetMesh_->getNumVertices());
}

std::vector<double> Tissue::getDisplacements() const { return pointDifferences(tetNodePos_, tetNodePosRest_); }

void Tissue::setVolumeConservation(double stiffness, Span<const float> tetWeights) {
  volumeConservation_->setTetWeights(stiffness, tetWeights);
}

VolumeConstraintBlock Tissue::computeVolumeConservation() {
  const std::vector<double> u = getDisplacements();
  return volumeConservation_->computeConstraints(pointsView(tetNodePos_), u);
}

// The body keeps ownership of the returned pointer. Once the blender exists, prepareForStep
// includes its blend in every step.
RestShapeSolver* Tissue::getOrCreateRestShapeBlender() {
  if (!restShapeBlender_) {
    restShapeBlender_ = std::make_unique<RestShapeSolver>(*tetMesh_, getTriMeshSecondView(), triMesh_.embedding());
  }
  return restShapeBlender_.get();
}

}  // namespace Orvane
