/*
 * Assembles the constant stiffness matrix of a tet mesh at construction and passes it to the
 * linear FEM base class. Moduli are gathered per vertex first, since the Laplacian product takes
 * one weight a vertex.
 */
#include "Tavrin/BiharmonicForceModel.h"

#include <vector>

#include "Core/ErrorHandling.h"
#include "Halden/tetLaplacian.h"

namespace Orvane {

namespace {

Halden::SparseMatrix* buildBiharmonicStiffness(const TetMesh& mesh) {
  // The indices are used below, without another check, to address both arrays.
  mesh.validateVertexIndices();
  const int numVertices = mesh.getNumVertices();
  std::vector<double> weights(static_cast<std::size_t>(numVertices), 0.0);
  std::vector<int> tetCount(static_cast<std::size_t>(numVertices), 0);
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    const VolumetricMesh::ENuMaterial* eNuMaterial =
        VolumetricMesh::asENuMaterial(mesh.getMaterial(mesh.getElementMaterial(e)));
    ORVANE_CHECK(eNuMaterial, "Unexpected null material when building biharmonic system.");
    for (int j = 0; j < 4; ++j) {
      const std::size_t v = static_cast<std::size_t>(mesh.elementVertexIndex(e, j));
      // Each tet gives a quarter of its modulus to each corner: a vertex shared by tets of modulus
      // 1000 and 3000 gets 250 + 750 = 1000.
      weights[v] += eNuMaterial->getE() * 0.25;
      ++tetCount[v];
    }
  }
  for (int v = 0; v < numVertices; ++v) {
    ORVANE_CHECK(tetCount[static_cast<std::size_t>(v)] > 0,
                 "Cannot build biharmonic system: vertex {} belongs to no tetrahedron", v);
  }
  auto K = std::make_unique<Halden::SparseMatrix>(biharmonicMatrix(mesh, weights.data()));
  K->Expand3Diagonal();
  return K.release();
}

}  // namespace

BiharmonicForceModel::BiharmonicForceModel(const TetMesh& mesh) : LinearFEMForceModel(buildBiharmonicStiffness(mesh)) {}

}  // namespace Orvane
