// The dummy tet mesh of a cloth and the cloth build on it.

#include "Tavrin/ClothBuild.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Core/ErrorHandling.h"
#include "Tavrin/Cloth.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/HarmonicInterpolation.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TissueBuild.h"

namespace Orvane {

// Follows the same rule as Cloth::setState, so a cloth at rest finds its dummy nodes where the
// mesh was built, up to rounding. The corner order picks the side: swapping two corners of a
// proper triangle moves the apex to the other face. If all three corners coincide, the longest
// edge is 0 and the apex falls on them.
Eigen::Vector3d dummyTetApex(const Eigen::Matrix3d& corners) {
  const Eigen::Vector3d p0 = corners.col(0), p1 = corners.col(1), p2 = corners.col(2);
  Eigen::Vector3d normal = (p1 - p0).cross(p2 - p0);
  const double length = normal.norm();
  normal = length == 0.0 ? Eigen::Vector3d(1.0, 0.0, 0.0) : Eigen::Vector3d(normal / length);
  const double longest =
      std::sqrt(std::max({(p1 - p2).squaredNorm(), (p0 - p2).squaredNorm(), (p0 - p1).squaredNorm()}));
  const Eigen::Vector3d centroid = (p0 + p1 + p2) * 0.3333333333333333;
  return centroid + (0.5 * longest) * normal;
}

std::shared_ptr<TetMesh> makeDummyTetMesh(const TriMeshView& surface) {
  const int numVertices = surface.numVertices(), numTriangles = surface.numTriangles();
  // The counts are widened before they are added and multiplied, so the array size is not computed
  // in int.
  std::vector<double> positions(3 * (static_cast<std::size_t>(numVertices) + static_cast<std::size_t>(numTriangles)));
  std::copy(surface.positions.data(), surface.positions.data() + 3 * static_cast<std::size_t>(numVertices),
            positions.begin());
  std::vector<int> tets(4 * static_cast<std::size_t>(numTriangles));
  for (int j = 0; j < numTriangles; ++j) {
    const auto t = static_cast<std::size_t>(j);
    for (int k = 0; k < 3; ++k) tets[4 * t + static_cast<std::size_t>(k)] = surface.triangles(k, j);
    tets[4 * t + 3] = numVertices + j;
    const Eigen::Vector3d apex = dummyTetApex(surface.trianglePositions(j));
    // Three doubles per node: with 4 vertices, the apex of triangle 1 is node 5 and starts at
    // entry 15.
    std::copy(apex.data(), apex.data() + 3, positions.begin() + static_cast<std::ptrdiff_t>(3 * (numVertices + t)));
  }
  return std::make_shared<TetMesh>(numVertices + numTriangles, positions.data(), numTriangles, tets.data(), 1e6, 0.45,
                                   1000.0);
}

// Gets each vertex's embedding by walking the tets instead of searching. A vertex shared by
// several triangles keeps the last one, which is harmless since each choice puts weight 1 on the
// vertex itself. With tets (0, 1, 2, 4) and (0, 2, 3, 5), vertex 2 ends with tet 1, indices (0, 2,
// 3, 5) and weights (0, 1, 0, 0).
TetMeshEmbedding embedClothSurface(const VolumetricMesh& tetMesh, const TriMeshView& surface) {
  const int numTriVerts = surface.numVertices(), numTriangles = surface.numTriangles();
  if (numTriangles != tetMesh.getNumElements()) {
    throwCheckFailure("triMesh.numTriangles() == tetMesh.getNumElements()",
                      "Cloth dummy tet mesh must have one tet per triangle");
  }
  if (numTriVerts + numTriangles != tetMesh.getNumVertices()) {
    throwCheckFailure("triMesh.numVertices() + triMesh.numTriangles() == tetMesh.getNumVertices()",
                      "Cloth dummy tet mesh is inconsistent with tri mesh");
  }
  // A vertex in no triangle stays on its own node.
  const auto n = static_cast<std::size_t>(numTriVerts);
  std::vector<Eigen::Vector4f> weights(n, Eigen::Vector4f(1.0f, 0.0f, 0.0f, 0.0f));
  std::vector<Eigen::Vector4i> indices(n);
  std::vector<std::int32_t> tetIndices(n, -1);
  // All four indices name the vertex itself, so the starting weights already reproduce it; a tet
  // index of -1 remains as the mark of a vertex without a triangle.
  for (int v = 0; v < numTriVerts; ++v) indices[static_cast<std::size_t>(v)].setConstant(v);
  for (int i = 0; i < numTriangles; ++i) {
    const Eigen::Vector4i corners = getTetVertices(tetMesh, i);
    if (corners[3] < numTriVerts) {
      throwCheckFailure("thisTetIndices[3] >= numTriVerts", "Cloth dummy tet mesh is inconsistent with tri mesh");
    }
    for (int j = 0; j < 3; ++j) {
      // Must precede the writes below, which use the corner as an index into arrays of numTriVerts
      // entries.
      if (corners[j] >= numTriVerts || corners[j] < 0) {
        throwCheckFailure("thisTetIndices[i] < numTriVerts", "Cloth dummy tet mesh is inconsistent with tri mesh");
      }
      const auto p = static_cast<std::size_t>(corners[j]);
      // Clears the starting weight in slot 0 or the slot set by an earlier triangle; otherwise the
      // weights could sum to 2.
      weights[p] = Eigen::Vector4f::Zero();
      weights[p][j] = 1.0f;
      indices[p] = corners;
      tetIndices[p] = i;
    }
  }
  return TetMeshEmbedding(std::move(weights), std::move(indices), std::move(tetIndices), tetMesh.getNumVertices());
}

std::shared_ptr<Cloth> SoftBodyBuilder::buildCloth(std::int32_t objectIndex) {
  TetMesh& tetMesh = *tetMesh_;
  const int numTets = tetMesh.getNumElements();
  ORVANE_CHECK_FATAL(tetMesh.getNumMaterials() == numTets, "tet mesh must have one material per tet");
  checkClothMaterialMaps(*this);
  const TriMeshView surface = triMesh_->view();
  // Both before anything is built, so that a bad map changes nothing.
  std::vector<double> pressure = toSurfaceFactors(getMaterialMap(MaterialProperty::pressure));
  std::vector<double> surfaceTension = toSurfaceFactors(getMaterialMap(MaterialProperty::surfaceTension));

  const std::shared_ptr<TetMeshBVTree> tree = makeTetMeshBVTree(tetMesh);
  // The interpolation and the embedded surface below both take this embedding, so it has to be
  // made first.
  surfaceEmbedding_ = embedClothSurface(tetMesh, surface);
  HarmonicInterpolation interpolation(surface, *surfaceEmbedding_, tetMesh);
  EmbeddedTriMesh embeddedSurface(triMesh_->positions, triMesh_->triangles, *surfaceEmbedding_);

  const auto n = static_cast<std::size_t>(numTets);
  std::vector<float> tensile(n), shear(n), bend(n), density(n), restScale(n);
  const auto fill = [&](MaterialProperty property, int mode, std::vector<float>& out) {
    const std::vector<float>& map = getMaterialMap(property);
    // An empty map is passed as null together with the property's default value.
    interpolateMaterialProperty(interpolation, mode, map.empty() ? nullptr : &map, out,
                                materialDefaults_[static_cast<std::size_t>(property)]);
  };
  fill(MaterialProperty::tensileStiffness, kInterpolateLogarithmic, tensile);
  fill(MaterialProperty::shearStiffness, kInterpolateLogarithmic, shear);
  fill(MaterialProperty::bendStiffness, kInterpolateLogarithmic, bend);
  fill(MaterialProperty::clothMassDensity, kInterpolateLinear, density);
  fill(MaterialProperty::restScale, kInterpolateLinear, restScale);

  // Goes through the reference to the mesh that the cloth shares below, so the cloth is
  // constructed on a mesh that already carries its per-tet materials.
  setPerTetMaterials(tetMesh, tensile, shear, density, {&bend, &restScale});

  // May be null, in which case the cloth answers collision embeddings from its own surface
  // triangles.
  std::unique_ptr<EmbeddedTriMesh> collision = createCollisionEmbeddedMesh(tetMesh, *tree);
  auto cloth = std::make_shared<Cloth>(objectIndex, tetMesh_, tree, std::move(embeddedSurface), std::move(collision),
                                       materialParameters_);
  cloth->setPressureFactors(pressure);
  cloth->setSurfaceTensionFactors(surfaceTension);
  cloth->setExternalForceFields(externalForceFields_);
  // Points at the surface inside the cloth but shares the cloth's reference count, so the surface
  // is not freed apart from the cloth that contains it.
  embeddedSurface_ = std::shared_ptr<const EmbeddedTriMesh>(cloth, &cloth->getTriMesh());
  return cloth;
}

}  // namespace Orvane
