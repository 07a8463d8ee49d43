// The whole-mesh mass matrix, assembled element by element from the element
// mass matrices of any volumetric mesh.
#include <memory>
#include <vector>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrix.h"
#include "Halden/sparseMatrixMapBuilder.h"
#include "Halden/volumetricMesh.h"

void VolumetricMesh::assembleMassMatrix(const VolumetricMesh* mesh, Halden::SparseMatrix** massMatrix, bool inflate) {
  ORVANE_CHECK(mesh != nullptr && massMatrix != nullptr, "Mass matrix assembly needs a mesh and an output");
  // A vertex index outside the mesh would make a column outside the matrix.
  mesh->validateVertexIndices();
  const int n = mesh->getNumVertices();
  const int k = mesh->getNumElementVertices();
  std::vector<double> element(static_cast<std::size_t>(k) * static_cast<std::size_t>(k));
  SparseMatrixMapBuilder builder(n, n);
  for (int e = 0; e < mesh->getNumElements(); ++e) {
    mesh->elementMassMatrix(e, element.data());
    const int* vertices = mesh->getVertexIndices(e);
    for (int j = 0; j < k; ++j) {
      for (int l = 0; l < k; ++l) {
        builder.AddEntry(vertices[j], vertices[l], element[static_cast<std::size_t>(j * k + l)]);
      }
    }
  }
  auto matrix = std::make_unique<Halden::SparseMatrix>(builder);
  if (inflate) matrix->Expand3Diagonal();
  *massMatrix = matrix.release();
}
