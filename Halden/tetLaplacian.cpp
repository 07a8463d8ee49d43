/*
 * Builds sparse vertex-by-vertex Laplacians of a tet mesh from the tet volumes. One helper
 * assembles the stiffness part; the boundary variant adds a term gathered from the boundary faces,
 * and the biharmonic matrix scales the rows of that sum before multiplying it by its own
 * transpose. Vertex indices are validated before the volumes are computed, because the volumes
 * look up positions through them.
 */
#include "Halden/tetLaplacian.h"

#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Halden/sparseMatrixRowBuilder.h"
#include "Halden/tetOperators.h"

namespace Orvane {

namespace {

Halden::SparseMatrix volumeWeightedLaplacian(const TetMesh& mesh, const std::vector<double>& volumes) {
  std::unique_ptr<Halden::SparseMatrix> laplacian;
  assembleTetOperators(&mesh, nullptr, &laplacian, volumes.data());
  return std::move(*laplacian);
}

}  // namespace

Halden::SparseMatrix tetLaplacian(const TetMesh& mesh, bool squared) {
  mesh.validateVertexIndices();
  std::vector<double> volumes(static_cast<std::size_t>(mesh.getNumElements()));
  for (int e = 0; e < mesh.getNumElements(); ++e) volumes[static_cast<std::size_t>(e)] = mesh.elementVolume(e);
  Halden::SparseMatrix laplacian = volumeWeightedLaplacian(mesh, volumes);
  if (!squared) return laplacian;
  return laplacian.TransposeTimesSelf();
}

Halden::SparseMatrix tetLaplacianWithBoundary(const TetMesh& mesh, std::unique_ptr<Halden::SparseMatrix>* laplacianOut,
                                              std::unique_ptr<Halden::SparseMatrix>* boundaryOut) {
  mesh.validateVertexIndices();
  const int numTets = mesh.getNumElements();
  std::vector<double> volumes(static_cast<std::size_t>(numTets));
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets), [&](const tbb::blocked_range<int>& range) {
    // Each tet writes its own slot, so the ranges need no lock.
    for (int e = range.begin(); e != range.end(); ++e) volumes[static_cast<std::size_t>(e)] = mesh.elementVolume(e);
  });
  Halden::SparseMatrix laplacian = volumeWeightedLaplacian(mesh, volumes);
  const std::vector<TetFace> faces = getBoundaryFaces(mesh);

  SparseMatrixRowBuilder boundaryBuilder(mesh.getNumVertices(), mesh.getNumVertices(), 0);
  for (const TetFace& face : faces) {
    const int* corners = mesh.getVertexIndices(face.tet);
    int onFace[3];
    for (int k = 0; k < 3; ++k) onFace[k] = corners[kTetFaceCorners[face.face][k]];
    const Eigen::Vector3d pa = mesh.getVertex(onFace[0]);
    // A third of the area times the unit normal, turned inwards for inverted tets.
    const double sign = mesh.isElementInverted(face.tet) ? -1.0 : 1.0;
    // The cross product has twice the face's area as its length, hence 1/6 for a third of the
    // area: a right triangle with legs 1 has area 0.5 and gives length 1/6.
    const Eigen::Vector3d n =
        (sign / 6.0) * (mesh.getVertex(onFace[1]) - pa).cross(mesh.getVertex(onFace[2]) - pa);
    double g[12];
    elementShapeGradients(mesh, face.tet, g);
    double d[4];
    for (int j = 0; j < 4; ++j) d[j] = g[3 * j] * n.x() + g[3 * j + 1] * n.y() + g[3 * j + 2] * n.z();
    // The gradient is constant over the tet, so the three face vertices get the same row entries.
    // The columns include the corner off the face, so the term is not symmetric in general.
    for (const int row : onFace) {
      for (int j = 0; j < 4; ++j) boundaryBuilder.AddEntry(row, corners[j], d[j]);
    }
  }
  Halden::SparseMatrix boundary = boundaryBuilder.BuildMatrix();

  Halden::SparseMatrix sum(1.0, laplacian, 1.0, boundary);
  // The sum must be formed before these moves, which give the two matrices away.
  if (laplacianOut != nullptr) *laplacianOut = std::make_unique<Halden::SparseMatrix>(std::move(laplacian));
  if (boundaryOut != nullptr) *boundaryOut = std::make_unique<Halden::SparseMatrix>(std::move(boundary));
  return sum;
}

Halden::SparseMatrix biharmonicMatrix(const TetMesh& mesh, const double* weights) {
  Halden::SparseMatrix A = tetLaplacianWithBoundary(mesh);
  const std::size_t n = static_cast<std::size_t>(mesh.getNumVertices());
  std::vector<double> scale(n);
  mesh.vertexVolumes(scale.data());
  for (std::size_t i = 0; i < n; ++i) {
    // Multiplying row i by sqrt(w / m) puts w / m between the transpose and A in the product
    // below. A volume of 4 without weights gives 0.5; a negative weight gives NaN.
    scale[i] = weights != nullptr ? std::sqrt(weights[i] / scale[i]) : 1.0 / std::sqrt(scale[i]);
  }
  A.ScaleRows(1.0, scale.data());
  return A.TransposeTimesSelf();
}

}  // namespace Orvane
