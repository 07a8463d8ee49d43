/*
 * Simulates a cloth through its surface vertices and derives the remaining tet nodes from them.
 * The constructor checks the node numbering before building on it, then measures vertex areas and
 * node offsets once. setState widens a state of n vertices to all tet nodes and hands it to the
 * base class. Point embeddings and external forces lean on the same numbering, in which the first
 * n tet nodes are the surface vertices.
 */
#include "Tavrin/Cloth.h"

#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

// The dummy layout that setState and embedSurfacePoint rely on.
void checkDummyLayout(const TetMesh& mesh, const EmbeddedTriMesh& surface) {
  const std::size_t n = surface.positions().size(), numTriangles = surface.triangles().size();
  ORVANE_CHECK(areEqual(mesh.getNumVertices(), n + numTriangles) && areEqual(mesh.getNumElements(), numTriangles),
               "a cloth of {} vertices and {} triangles needs a dummy tet mesh of {} vertices and {} tets, not {} "
               "and {}",
               n, numTriangles, n + numTriangles, numTriangles, mesh.getNumVertices(), mesh.getNumElements());
  for (std::size_t t = 0; t < numTriangles; ++t) {
    const int* v = mesh.getVertexIndices(static_cast<int>(t));
    const Eigen::Vector3i& triangle = surface.triangles()[t];
    // Corner order matters as well as membership, because embedSurfacePoint passes triangle
    // weights on unchanged as the first three tet weights. With 4 vertices, triangle 1 = (0, 2, 3)
    // must be tet (0, 2, 3, 5).
    ORVANE_CHECK(v[0] == triangle[0] && v[1] == triangle[1] && v[2] == triangle[2] && areEqual(v[3], n + t),
                 "dummy tet {} of a cloth must be its triangle's corners and node {}", t, n + t);
  }
}

// Calls run concurrently in no fixed order, so the body for index i may write only what belongs to
// i. A count of zero makes no calls.
template <typename Body>
void forEachIndex(std::size_t count, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
}

}  // namespace

Cloth::Cloth(int objectIndex, std::shared_ptr<TetMesh> tetMesh, std::shared_ptr<TetMeshBVTree> tetTree,
             EmbeddedTriMesh surface, std::unique_ptr<EmbeddedTriMesh> collisionMesh,
             const SoftBodyMaterialParameters& material)
    : SoftBody(objectIndex, std::move(tetMesh), std::move(tetTree), std::move(surface), {}, std::move(collisionMesh),
               material, {}) {
  // The tetMesh argument has been moved into the base class by now, so the member is read instead.
  checkDummyLayout(*tetMesh_, triMesh_);
  refitEmbeddingTree();
  buildTetMeshSurfaceTriangles();
  buildInertialDamping();
  updateBoundingBox();
  collider_ = TissueCollider::create(*this);
  updateDeformationGradients();
  vertexAreas_ = getTriMeshView().vertexAreas();

  const TriMeshView rest = getTriMeshSecondView();
  dummyHeights_.resize(triMesh_.triangles().size());
  forEachIndex(dummyHeights_.size(), [&](std::size_t t) {
    // One root, of the largest squared edge: a 3-4-5 triangle gives 0.5 * sqrt(25) = 2.5.
    dummyHeights_[t] = 0.5 * std::sqrt(triangleSquaredEdgeLengths(rest.trianglePositions(static_cast<int>(t))).maxCoeff());
  });
}

Cloth::~Cloth() = default;

void Cloth::setState(const PositionsRef& positions, const PositionsRef& velocities) {
  const int n = numSimVerts();
  ORVANE_CHECK(positions.cols() == n, "wrong number of state vertex positions");
  ORVANE_CHECK(velocities.cols() == n, "wrong number of state vertex velocities");
  const std::size_t count = tetNodePos_.size();
  statePositions_.resize(count);
  stateVelocities_.resize(count);
  auto Q = pointsView(statePositions_);
  auto W = pointsView(stateVelocities_);
  forEachIndex(static_cast<std::size_t>(n), [&](std::size_t i) {
    const auto v = static_cast<Eigen::Index>(i);
    Q.col(v) = positions.col(v);
    W.col(v) = velocities.col(v);
  });
  const std::vector<Eigen::Vector3d>& surface = triMesh_.positions();
  const std::vector<Eigen::Vector3i>& triangles = triMesh_.triangles();
  forEachIndex(triangles.size(), [&](std::size_t t) {
    const Eigen::Vector3i& c = triangles[t];
    const Eigen::Vector3d &p0 = surface[static_cast<std::size_t>(c[0])], &p1 = surface[static_cast<std::size_t>(c[1])],
                          &p2 = surface[static_cast<std::size_t>(c[2])];
    const Eigen::Vector3d cross = (p1 - p0).cross(p2 - p0);
    const double length = cross.norm();
    // Dividing by a zero length would put NaN into the node; the fixed axis keeps it finite.
    const Eigen::Vector3d normal = length == 0.0 ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(cross / length);
    const Eigen::Index node = n + static_cast<Eigen::Index>(t);
    // Column n + t belongs to triangle t alone, so parallel writes do not collide. Corners (0, 0,
    // 0), (3, 0, 0), (0, 4, 0) with height 2.5 put the node at (1, 1.33, 2.5).
    Q.col(node) = (p0 + p1 + p2) / 3.0 + dummyHeights_[t] * normal;
    W.col(node) = (velocities.col(c[0]) + velocities.col(c[1]) + velocities.col(c[2])) / 3.0;
  });
  setTetNodeState(Q, W);
}

BodyEmbedding Cloth::embedPoints(const PositionsRef& points) const {
  const TriMeshView rest = getTriMeshSecondView();
  // The tree is built anew on each call, so one call with many points costs less than many calls.
  const TriMeshBVTree tree(rest);
  return BodyEmbedding(std::in_place_index<1>, TriMeshWrap(rest, tree, points), rest);
}

EnclosingTet Cloth::embedSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                      const Eigen::Vector3d& weights) const {
  EnclosingTet found;
  found.tetIndex = triangle;
  found.vertexIndices << vertices, numTriVerts() + triangle;
  // Weight 0 keeps the dummy node from influencing the point, which then follows the three corners
  // alone.
  found.weights << weights, 0.0;
  return found;
}

EnclosingTet Cloth::embedCollisionSurfacePoint(int triangle, const Eigen::Vector3i& vertices,
                                               const Eigen::Vector3d& weights) const {
  if (!collisionMesh_) return embedSurfacePoint(triangle, vertices, weights);
  // Here the triangle index counts collision triangles, which need not match the dummy tets, so
  // the point is computed on the collision surface at rest and searched for. The vertices argument
  // plays no part.
  return embeddingTetTree_->findEnclosingTet(getCollisionTriMeshSecondView().pointFromBarycentric(triangle, weights));
}

std::vector<double> Cloth::getVertexDensities() const { return lumpedMassOver(vertexAreas_); }

std::vector<Eigen::Vector3d> Cloth::computeExternalFieldForces() const {
  const int numVertices = numSimVerts();
  std::vector<Eigen::Vector3d> result(static_cast<std::size_t>(numVertices), Eigen::Vector3d::Zero());
  if (externalForceFields_.empty()) return result;
  const std::vector<Eigen::Vector3d>& positions = triMesh_.positions();
  ORVANE_CHECK_FATAL(static_cast<int>(positions.size()) == numVertices,
                     "Vertex position vector size not equal to numSimulationVerts");
  // Views the first n node velocities without copying; the dummy nodes' velocities behind them are
  // left out.
  const Span<const Eigen::Vector3d> velocities(tetNodeVel_.data(), static_cast<std::size_t>(numVertices));
  const std::vector<double> densities = getVertexDensities();
  ORVANE_CHECK_FATAL(static_cast<int>(densities.size()) == numVertices,
                     "Vertex densities vector size not equal to numSimulationVerts");
  // Normals are computed at most once, and only if some field asks for them; otherwise the fields
  // receive an empty vector.
  std::vector<Eigen::Vector3d> normals;
  for (const auto& field : externalForceFields_) {
    if (field->isNormal()) {
      normals = surfaceNormals();
      break;
    }
  }
  std::vector<Eigen::Vector3d> f;
  for (const auto& field : externalForceFields_) {
    field->computeForces(positions, velocities, normals, densities, f);
    ORVANE_CHECK(areEqual(f.size(), numVertices), "a force field gave {} forces for {} cloth vertices", f.size(),
                 numVertices);
    // Fields add up, each scaled from per area to per vertex: a value of 2 on a vertex area of 0.5
    // adds 1.
    for (std::size_t i = 0; i < f.size(); ++i) result[i] += f[i] * static_cast<double>(vertexAreas_[i]);
  }
  return result;
}

std::vector<double> Cloth::getDisplacements() const {
  return pointDifferences(triMesh_.positions(), triMesh_.restPositions());
}

}  // namespace Orvane
