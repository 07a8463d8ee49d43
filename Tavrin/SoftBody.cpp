/*
 * Holds the state of one simulated body: tet node positions and velocities, and what follows from
 * them. New node states enter through setTetNodeState, which moves the embedded surfaces at once,
 * then the bounding box and the deformation gradients, and marks the tet tree and the collider for
 * a refit that runs when they are next asked for. Rest positions are fixed at construction and
 * give the inverse edge matrices used for the gradients. Pressure, surface tension and external
 * fields are gathered into one force vector on request.
 */
#include "Tavrin/SoftBody.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "Core/ErrorHandling.h"
#include "Halden/generateSurfaceMesh.h"
#include "Halden/matrix3x3.h"

namespace Orvane {

namespace {

// The surfaces, meshes and trees handed to a body must refer to its tet mesh.
void checkEmbedding(const EmbeddedTriMesh& mesh, const TetMesh& tetMesh, const char* what) {
  // Compares vertex counts alone: an embedding made for a different mesh with the same number of
  // vertices passes.
  ORVANE_CHECK(mesh.embedding().numTetVerts() == tetMesh.getNumVertices(),
               "the {} of a soft body is embedded in a tet mesh of {} vertices, the body's has {}", what,
               mesh.embedding().numTetVerts(), tetMesh.getNumVertices());
}

// Called from the initialiser of tetMesh_, so that a null mesh throws before the initialiser of
// tetNodePos_ dereferences it. That holds as long as tetMesh_ is declared ahead of tetNodePos_.
const std::shared_ptr<TetMesh>& checkedTetMesh(const std::shared_ptr<TetMesh>& mesh, int objectIndex) {
  ORVANE_CHECK(objectIndex >= 0, "object index must be non-negative");
  ORVANE_CHECK(mesh != nullptr, "a soft body needs a tet mesh");
  return mesh;
}

// Coordinates below which a compare or copy runs on the calling thread: it
// streams memory faster than idle workers wake up and hand their parts back.
constexpr std::size_t kParallelCoordinates = std::size_t{1} << 16;

// True when every coordinate of a equals b's (NaN equals nothing). In parallel
// for large bodies.
bool samePoints(const PositionsRef& a, const std::vector<Eigen::Vector3d>& b) {
  const double* x = a.data();
  const double* y = pointsView(b).data();
  // The length comes from b alone, so the caller must have checked that a has as many points;
  // setTetNodeState does so first.
  const std::size_t count = 3 * b.size();
  if (count < kParallelCoordinates) {
    for (std::size_t i = 0; i != count; ++i)
      if (!(x[i] == y[i])) return false;
    return true;
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, 3 * b.size(), 4096), true,
      [&](const tbb::blocked_range<std::size_t>& range, bool same) {
        // A mismatch ends the range it is found in, and further ranges joined to that result are
        // passed through without reading.
        for (std::size_t i = range.begin(); same && i != range.end(); ++i) same = x[i] == y[i];
        return same;
      },
      [](bool p, bool q) { return p && q; });
}

// The box of the points, or `box` grown by them. In parallel; NaN coordinates
// are passed over. Zeros come out as +0, so that the sign of a zero cannot
// depend on which thread saw it first.
AABB boxOfPoints(const std::vector<Eigen::Vector3d>& points, AABB box = AABB::empty()) {
  // The starting box is handed to each split as its identity. Growing by it several times does no
  // harm, since the union of a box with itself is the same box.
  AABB b = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, points.size(), 4096), box,
      [&](const tbb::blocked_range<std::size_t>& range, AABB b) {
        AABB::extend(b, static_cast<int>(range.size()), points[range.begin()].data());
        return b;
      },
      [](AABB a, const AABB& c) {
        for (int k = 0; k < 3; ++k) {
          a.min[k] = std::min(a.min[k], c.min[k]);
          a.max[k] = std::max(a.max[k], c.max[k]);
        }
        return a;
      });
  // Adding +0 turns −0 into +0 and leaves other values as they are.
  b.min.array() += 0.0;
  b.max.array() += 0.0;
  return b;
}

// The destination sets the length and is not resized, so both sides must already have the same
// number of points.
void copyPoints(const PositionsRef& from, std::vector<Eigen::Vector3d>& to) {
  const double* x = from.data();
  double* y = pointsView(to).data();
  if (3 * to.size() < kParallelCoordinates) {
    std::copy(x, x + 3 * to.size(), y);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, 3 * to.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      std::copy(x + range.begin(), x + range.end(), y + range.begin());
                    });
}

}  // namespace

// Builds the body at rest: current and rest positions start equal and velocities are zero. The
// initialisers depend on one another, with the node arrays taken from the checked mesh and from
// each other, so the members must be declared in this order.
SoftBody::SoftBody(int objectIndex, std::shared_ptr<TetMesh> tetMesh, std::shared_ptr<TetMeshBVTree> tetTree,
                   EmbeddedTriMesh surface, std::vector<std::shared_ptr<EmbeddedTriMesh>> embeddedMeshes,
                   std::unique_ptr<EmbeddedTriMesh> collisionMesh, const SoftBodyMaterialParameters& material,
                   const std::vector<std::shared_ptr<Fiber>>& fibers)
    : haldenObjectIndex_(objectIndex),
      tetMesh_(checkedTetMesh(tetMesh, objectIndex)),
      tetNodePos_(getTetMeshPositions(*tetMesh_)),
      tetNodeVel_(tetNodePos_.size(), Eigen::Vector3d::Zero()),
      tetNodePosRest_(tetNodePos_),
      tetTree_(std::move(tetTree)),
      triMesh_(std::move(surface)),
      embeddedMeshes_(std::move(embeddedMeshes)),
      collisionMesh_(std::move(collisionMesh)) {
  // The tree is compared by mesh address, not by content: a tree over an equal copy of the mesh is
  // refused.
  ORVANE_CHECK(tetTree_ != nullptr && tetTree_->mesh == tetMesh_.get(),
               "the tet tree of a soft body must be built over its tet mesh");
  // There are two trees because they follow different positions: updateTetPositionTree refits
  // tetTree_ to the moving nodes, refitEmbeddingTree refits this one to the rest positions.
  embeddingTetTree_ = tetTree_->clone();
  checkEmbedding(triMesh_, *tetMesh_, "surface");
  if (collisionMesh_) checkEmbedding(*collisionMesh_, *tetMesh_, "collision surface");
  for (const auto& mesh : embeddedMeshes_) {
    ORVANE_CHECK(mesh != nullptr, "a soft body's embedded meshes must not be null");
    checkEmbedding(*mesh, *tetMesh_, "embedded mesh");
  }
  forceModel_ = std::make_unique<SoftBodyForceModel>(tetMesh_, material, fibers, name_);

  // Dm⁻¹ once: the rest positions never change.
  restShapeInverses_.resize(static_cast<std::size_t>(numTets()));
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets()), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const int* v = tetMesh_->getVertexIndices(t);
      const Eigen::Vector3d& d = tetNodePosRest_[static_cast<std::size_t>(v[3])];
      Eigen::Matrix3d Dm;
      // The columns are the edges from vertex 3 to vertices 0, 1 and 2. updateDeformationGradients
      // must use the same order, or the gradient at rest would not be the identity.
      for (int k = 0; k < 3; ++k) Dm.col(k) = tetNodePosRest_[static_cast<std::size_t>(v[k])] - d;
      restShapeInverses_[static_cast<std::size_t>(t)] = adjugateInverse3x3(Dm);
    }
  });
}

SoftBody::~SoftBody() = default;

Tissue& SoftBody::asTissue() { throwCheckFailure("false", "invalid attempt to cast body to tissue"); }
const Tissue& SoftBody::asTissue() const { throwCheckFailure("false", "invalid attempt to cast body to tissue"); }
Cloth& SoftBody::asCloth() { throwCheckFailure("false", "invalid attempt to cast body to cloth"); }
const Cloth& SoftBody::asCloth() const { throwCheckFailure("false", "invalid attempt to cast body to cloth"); }

void SoftBody::setHaldenObjectIndex(int index) {
  ORVANE_CHECK(index >= 0, "object index must be non-negative");
  haldenObjectIndex_ = index;
}

// A disabled collider is returned without a refit, so its data may belong to earlier node
// positions.
TissueColliderImpl& SoftBody::getCollider() {
  updateColliderIfDirty();
  return *collider_;
}

void SoftBody::updateColliderIfDirty() {
  // While the collider is disabled the flag stays set, so the first call after it is enabled
  // catches up. The tree is refitted first so that it already matches the current nodes when the
  // collider refits.
  if (collider_->isEnabled() && colliderDirty_) {
    updateTetPositionTree();
    collider_->refit();
    colliderDirty_ = false;
  }
}

TetMeshBVTree& SoftBody::updateTetPositionTree() {
  // Several state changes between two requests cost one refit, because setTetNodeState just sets
  // the flag.
  if (tetTreeDirty_) {
    tetTree_->refit(pointsView(std::as_const(tetNodePos_)));
    tetTreeDirty_ = false;
  }
  return *tetTree_;
}

CollisionParameters SoftBody::getCollisionParameters() const { return collider_->collisionParameters(); }

void SoftBody::setCollisionParameters(CollisionParameters parameters) {
  collider_->setCollisionParameters(parameters);
}

TriMeshView SoftBody::getTriMeshView() const { return TriMeshView(triMesh_.positions(), triMesh_.triangles()); }
// The second views pair the same triangles with the rest positions, so a triangle index means the
// same in both views.
TriMeshView SoftBody::getTriMeshSecondView() const {
  return TriMeshView(triMesh_.restPositions(), triMesh_.triangles());
}
TriMeshView SoftBody::getCollisionTriMeshView() const {
  const EmbeddedTriMesh& mesh = getCollisionTriMesh();
  return TriMeshView(mesh.positions(), mesh.triangles());
}
TriMeshView SoftBody::getCollisionTriMeshSecondView() const {
  const EmbeddedTriMesh& mesh = getCollisionTriMesh();
  return TriMeshView(mesh.restPositions(), mesh.triangles());
}

Eigen::Map<const Eigen::Matrix3Xd> SoftBody::getTetNodePositions() const {
  ORVANE_CHECK_FATAL(!tetNodePos_.empty(), "tet node positions is null");
  return pointsView(tetNodePos_);
}

Eigen::Map<const Eigen::Matrix3Xd> SoftBody::getTetNodeRestPositions() const {
  ORVANE_CHECK_FATAL(!tetNodePosRest_.empty(), "tet node positions is null");
  return pointsView(tetNodePosRest_);
}

Eigen::Map<const Eigen::Matrix3Xd> SoftBody::getTriMeshPositions() const {
  ORVANE_CHECK_FATAL(!triMesh_.positions().empty(), "tri mesh positions are empty");
  return pointsView(triMesh_.positions());
}

void SoftBody::getInertialDampingBasis(const Halden::SparseMatrix*& constraintBlock,
                                       const Halden::SparseMatrix*& systemBlock) const {
  // Cleared first, so a caller gets two null pointers when damping is absent or inactive and must
  // test for that.
  constraintBlock = nullptr;
  systemBlock = nullptr;
  if (inertialDamping_ && inertialDamping_->isActive()) {
    constraintBlock = inertialDamping_->getConstraintBlock();
    systemBlock = inertialDamping_->getSystemBlock();
  }
}

void SoftBody::setInertialDamping(double coefficient) {
  // Without a damping object the coefficient is dropped, not remembered: call buildInertialDamping
  // first, which itself starts from 1.
  if (inertialDamping_) inertialDamping_->setCoefficient(coefficient);
}

void SoftBody::setRestScaleEnvelope(double envelope) { forceModel_->setRestScaleEnvelope(envelope); }

// Replaces the model of one surface force. The new model and its matrix are built in locals and
// moved into the slot at the end, so an exception while building leaves the slot as it was.
template <class SurfaceModel>
void SoftBody::setSurfaceFactors(SurfaceModelSlot& slot, Span<const double> factors) {
  const int count = numTriVerts();
  ORVANE_CHECK(areEqual(factors.size(), count), "data array length {} doesn't match embedded surface vertex count {}",
               factors.size(), count);
  // Factors up to 1e-12 in magnitude count as zero, so an array of 1e-13 switches the force off.
  // The negated comparison makes a NaN count as non-zero instead of vanishing silently.
  const bool anyNonZero =
      std::any_of(factors.begin(), factors.end(), [](double f) { return !(std::abs(f) <= 1e-12); });
  if (!anyNonZero) {
    slot.isZero = true;
    slot.model.reset();
    slot.stiffness.reset();
    return;
  }
  std::unique_ptr<BodySurfaceForceModel> model;
  if (isCloth()) {
    model = std::make_unique<ClothSurfaceForceModel<SurfaceModel>>(getTriMeshView(), factors);
  } else {
    model = std::make_unique<TissueSurfaceForceModel<SurfaceModel>>(triMesh_, factors);
  }
  std::unique_ptr<Halden::SparseMatrix> stiffness;
  // The matrix layout is created from the model while the local still owns it, before the move
  // below empties that pointer.
  if (SurfaceModel::kHasStiffness) stiffness = model->createStiffnessMatrixTopology();
  slot.model = std::move(model);
  if (SurfaceModel::kHasStiffness) slot.stiffness = std::move(stiffness);
  slot.isZero = false;
}

void SoftBody::setPressureFactors(Span<const double> factors) {
  setSurfaceFactors<PressureSurfaceModel>(pressure_, factors);
}

void SoftBody::setSurfaceTensionFactors(Span<const double> factors) {
  setSurfaceFactors<SurfaceTensionSurfaceModel>(surfaceTension_, factors);
}

// Forces from the models are internal forces and are subtracted, while external fields are added.
// The force vector stays empty when nothing acts, so callers must not index it without a test.
SurfaceForces SoftBody::computeSurfaceForces() {
  SurfaceForces result;
  const std::size_t size = 3 * static_cast<std::size_t>(numSimVerts());
  // Allocates the total on the first contribution; later ones add to it.
  const auto make = [&] {
    if (result.forces.empty()) result.forces.assign(size, 0.0);
  };
  std::vector<double> f;
  if (pressure_.isActive()) {
    pressure_.model->setEnvelope(pressure_.envelope);
    const std::vector<double> u = getDisplacements();
    // The scratch vector is zeroed again before each model, so that one model's forces are not
    // subtracted a second time with the next.
    f.assign(size, 0.0);
    pressure_.model->computeInternalForces(u.data(), f.data());
    make();
    subtractInPlaceRange(result.forces.data(), f.data(), 0, size);
  }
  if (surfaceTension_.isActive()) {
    // Points to the slot's own matrix, which is filled below. It is not a copy: a later call
    // writes into it again, and setting new factors replaces or frees it.
    result.stiffness = surfaceTension_.stiffness.get();
    surfaceTension_.model->setEnvelope(surfaceTension_.envelope);
    const std::vector<double> u = getDisplacements();
    f.assign(size, 0.0);
    if (surfaceTension_.stiffness) {
      surfaceTension_.model->computeForcesAndStiffnessMatrix(u.data(), f.data(), surfaceTension_.stiffness.get());
    } else {
      surfaceTension_.model->computeInternalForces(u.data(), f.data());
    }
    make();
    subtractInPlaceRange(result.forces.data(), f.data(), 0, size);
  }
  if (!externalForceFields_.empty()) {
    make();
    const std::vector<Eigen::Vector3d> fields = computeExternalFieldForces();
    // Field entry i goes to components 3i to 3i + 2, so entry 2 lands in 6, 7 and 8. There must be
    // no more entries than simulation vertices.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      for (int k = 0; k < 3; ++k) result.forces[3 * i + static_cast<std::size_t>(k)] += fields[i][k];
    }
  }
  return result;
}

void SoftBody::setExternalForceFields(std::vector<std::shared_ptr<ExternalForceField>> fields) {
  externalForceFields_ = std::move(fields);
}

void SoftBody::surfaceTriangleQuery(EnclosingTet& out, int triangle, const Eigen::Vector3d& weights) const {
  out = embedCollisionSurfacePoint(triangle, getCollisionTriMesh().triangles()[static_cast<std::size_t>(triangle)],
                                   weights);
}

void SoftBody::resetToRest() {
  const std::vector<Eigen::Vector3d>& positions = getRestPositions();
  const Eigen::Matrix3Xd velocities = Eigen::Matrix3Xd::Zero(3, static_cast<Eigen::Index>(positions.size()));
  setState(pointsView(positions), velocities);
  // The fibres are reset after the nodes and regardless of whether the node state changed.
  for (const auto& fiber : getFibers()) fiber->resetToRest();
}

// Sizes are checked first because the comparison and the copy below work on raw pointers with the
// length of the stored arrays.
void SoftBody::setTetNodeState(const PositionsRef& positions, const PositionsRef& velocities) {
  ORVANE_CHECK_FATAL(positions.cols() == tetMesh_->getNumVertices(), "wrong number of tet node positions");
  ORVANE_CHECK_FATAL(areEqual(positions.cols(), tetNodePos_.size()), "wrong size buffer for tet positions");
  ORVANE_CHECK_FATAL(velocities.cols() == tetMesh_->getNumVertices(), "wrong number of tet node velocities");
  ORVANE_CHECK_FATAL(areEqual(velocities.cols(), tetNodeVel_.size()), "wrong size buffer for tet velocities");
  // An unchanged state returns before any flag is set, so the trees need no refit. A NaN equals
  // nothing, so a state containing one goes through the full update each time.
  if (samePoints(positions, tetNodePos_) && samePoints(velocities, tetNodeVel_)) return;
  copyPoints(positions, tetNodePos_);
  copyPoints(velocities, tetNodeVel_);
  const auto nodes = pointsView(std::as_const(tetNodePos_));
  // The surfaces must move before updateBoundingBox, which reads their positions.
  triMesh_.updatePositions(nodes);
  if (collisionMesh_) collisionMesh_->updatePositions(nodes);
  for (const auto& mesh : embeddedMeshes_) mesh->updatePositions(nodes);
  updateBoundingBox();
  updateDeformationGradients();
  // The trees are left for later, since a state may be replaced before anybody queries them.
  tetTreeDirty_ = true;
  colliderDirty_ = true;
}

void SoftBody::updateBoundingBox() {
  ORVANE_CHECK(!triMesh_.positions().empty(), "Soft body's surface triangle mesh has zero vertices");
  AABB box = boxOfPoints(triMesh_.positions());
  // The box starts from the surface and grows: with a lowest surface x of 0 and a tet node at −1,
  // the minimum becomes −1. For cloth the tet nodes are left out and do not widen the box.
  if (!isCloth()) box = boxOfPoints(tetNodePos_, box);
  if (collisionMesh_ && !collisionMesh_->positions().empty()) box = boxOfPoints(collisionMesh_->positions(), box);
  boundingBox_ = box;
}

void SoftBody::updateDeformationGradients() {
  deformationGradients_.resize(static_cast<std::size_t>(numTets()));
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets(), 1), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const int* v = tetMesh_->getVertexIndices(t);
      const Eigen::Vector3d& d = tetNodePos_[static_cast<std::size_t>(v[3])];
      Eigen::Matrix3d Ds;
      // Edges are differences, so moving the whole body leaves them unchanged.
      for (int k = 0; k < 3; ++k) Ds.col(k) = tetNodePos_[static_cast<std::size_t>(v[k])] - d;
      // F = Ds Dm⁻¹. For a rest tet with vertex 3 at the origin and the others on the unit axes,
      // Dm is the identity; stretching it twofold along x gives Ds = F = diag(2, 1, 1). At rest Ds
      // equals Dm and F is the identity.
      deformationGradients_[static_cast<std::size_t>(t)] = Ds * restShapeInverses_[static_cast<std::size_t>(t)];
    }
  });
}

void SoftBody::buildInertialDamping() {
  // Makes a new object, so a coefficient set earlier is lost and must be set again after this
  // call. The mass matrix must already exist.
  inertialDamping_ = std::make_unique<InertialDamping>(affineInertiaModes(getRestPositions()), *getMassMatrix());
  inertialDamping_->setCoefficient(1.0);
}

void SoftBody::buildTetMeshSurfaceTriangles() {
  tetMeshSurfaceTriangles_ = getObjMeshTriangles(*generateSurfaceMesh(*tetMesh_, true));
}

void SoftBody::refitEmbeddingTree() { embeddingTetTree_->refit(pointsView(std::as_const(tetNodePosRest_))); }

// Lumps the mass matrix by its row sums and divides by each vertex's measure, such as its area: a
// row sum of 0.5 over 0.25 gives 2. Just the x row of each vertex, 3i, is read, which presumes
// equal mass on the three axes. The measures must not be zero and must number at most a third of
// the rows.
std::vector<double> SoftBody::lumpedMassOver(const std::vector<float>& measure) const {
  const Halden::SparseMatrix& M = *getMassMatrix();
  std::vector<double> rowSums(static_cast<std::size_t>(M.GetNumRows()));
  M.RowSums(rowSums.data());
  std::vector<double> densities(measure.size());
  for (std::size_t i = 0; i < densities.size(); ++i) densities[i] = rowSums[3 * i] / measure[i];
  return densities;
}

// Flattens x − X to x, y, z per point, so the y difference of point 1 is u[4]. Both arrays must
// have the same length.
std::vector<double> SoftBody::pointDifferences(const std::vector<Eigen::Vector3d>& x,
                                               const std::vector<Eigen::Vector3d>& X) {
  std::vector<double> u(3 * x.size());
  Eigen::Map<Eigen::Matrix3Xd>(u.data(), 3, static_cast<Eigen::Index>(x.size())) = pointsView(x) - pointsView(X);
  return u;
}

std::vector<Eigen::Vector3d> SoftBody::surfaceVelocities() const {
  // Node velocities go through the same embedding as node positions, so a surface vertex moves
  // with the nodes of the tet that holds it.
  return triMesh_.embedding().embeddedPositions(pointsView(tetNodeVel_));
}

std::vector<Eigen::Vector3d> SoftBody::surfaceNormals() const {
  const TriMeshView view = getTriMeshView();
  std::vector<Eigen::Vector3d> normals(triMesh_.positions().size());
  tbb::parallel_for(tbb::blocked_range<int>(0, view.numVertices()), [&](const tbb::blocked_range<int>& range) {
    for (int v = range.begin(); v != range.end(); ++v) {
      const Eigen::Vector3d sum = view.vertexNormalSum(v, triMesh_.adjacency());
      const double length = sum.norm();
      // A vertex whose normals sum to zero, for instance one without triangles, keeps the zero
      // vector instead of a division by zero; callers cannot rely on unit length there.
      normals[static_cast<std::size_t>(v)] = length > 0.0 ? Eigen::Vector3d(sum / length) : sum;
    }
  });
  return normals;
}

namespace {

// Disjoint ranges: the blocks may be loaded before any store.
std::size_t subtractBlocks(double* __restrict dst, const double* __restrict src, std::size_t i, std::size_t end) {
  // Works through blocks of 8, then of 4, and returns the first index not done. From 0 to 14 it
  // handles 0 to 7 and 8 to 11 and returns 12, leaving two entries to the caller.
  for (; i + 8 <= end; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) dst[i + k] -= src[i + k];
  }
  for (; i + 4 <= end; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) dst[i + k] -= src[i + k];
  }
  return i;
}

}  // namespace

// Builds a basis for displacements of the form A X + b, twelve columns in all. Each axis has four
// columns: a constant 1 for the translation, then the rest x, y and z. Column 4·axis + 1 +
// coordinate holds one entry of A, so axis 1 with coordinate 2 is column 7, with the rest z of
// vertex i in row 3i + 1.
Eigen::MatrixXd affineInertiaModes(const std::vector<Eigen::Vector3d>& restPositions) {
  const auto n = static_cast<Eigen::Index>(restPositions.size());
  Eigen::MatrixXd modes = Eigen::MatrixXd::Zero(3 * n, 12);
  int nextCol = 0;
  for (int axis = 0; axis < 3; ++axis) {
    for (Eigen::Index i = 0; i < n; ++i) modes(3 * i + axis, nextCol) = 1.0;
    ++nextCol;
    for (int coordinate = 0; coordinate < 3; ++coordinate, ++nextCol) {
      for (Eigen::Index i = 0; i < n; ++i) {
        modes(3 * i + axis, nextCol) = restPositions[static_cast<std::size_t>(i)][coordinate];
      }
    }
  }
  ORVANE_CHECK_FATAL(nextCol == modes.cols(), "mismatched number of basis functions");
  return modes;
}

void subtractInPlaceRange(double* dst, const double* src, std::size_t begin, std::size_t end) {
  // Also keeps the unsigned difference below from wrapping round when end is before begin.
  if (end <= begin) return;
  // Integers are compared because the order of pointers into different arrays is unspecified.
  const auto address = [](const double* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t bytes = (end - begin) * sizeof(double);
  const std::uintptr_t d = address(dst + begin), s = address(src + begin);
  std::size_t i = begin;
  // An overlapping source is read after the writes before it, one entry at a time.
  if (d + bytes <= s || s + bytes <= d) i = subtractBlocks(dst, src, i, end);
  for (; i < end; ++i) dst[i] -= src[i];
}

// Entry k belongs to the edge opposite corner k. Corners (0, 0, 0), (3, 0, 0) and (0, 4, 0) give
// 25, 16 and 9.
Eigen::Vector3d triangleSquaredEdgeLengths(const Eigen::Matrix3d& corners) {
  return Eigen::Vector3d((corners.col(1) - corners.col(2)).squaredNorm(), (corners.col(0) - corners.col(2)).squaredNorm(),
                         (corners.col(0) - corners.col(1)).squaredNorm());
}

}  // namespace Orvane
