/*
 * Closest-point values are written to the tet vertices first, and a sparse linear solve then
 * corrects the vertices enclosed by the surface. Binding a surface does the costly work: it embeds
 * the tet vertices on the surface, sorts them into two lists and factors the Laplacian block of
 * the enclosed ones. Interpolating reuses that embedding and factorisation, so many data sets can
 * follow one binding. The full Laplacian depends on the tet mesh alone and survives a change of
 * surface.
 */
#include "Tavrin/TissueAttributeInterpolation.h"

#include <utility>

#include "Core/ErrorHandling.h"
#include "Halden/PardisoSolver.h"
#include "Halden/tetLaplacian.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tavrin/TriMeshWrap.h"

namespace Orvane {

TissueAttributeInterpolation::TissueAttributeInterpolation(const TetMesh& tets, const TetMeshBVTree& tetTree,
                                                           const TriMeshView& surface,
                                                           const TriMeshBVTree& surfaceTree)
    : TriToTetInterpolation(surface, tets),
      tetMesh_(&tets),
      tetTree_(&tetTree),
      boundaryVerts_(getTetMeshSurfaceVertices(tets)),
      laplacian_(std::make_unique<Halden::SparseMatrix>(tetLaplacian(tets, false))) {
  setSurface(surface, surfaceTree);
}

TissueAttributeInterpolation::~TissueAttributeInterpolation() = default;

void TissueAttributeInterpolation::setSurface(const TriMeshView& surface, const TriMeshBVTree& surfaceTree) {
  numTriMeshTris_ = surface.numTriangles();
  numTriMeshVerts_ = surface.numVertices();
  surface_ = std::make_unique<TriMeshView>(surface);
  triTree_ = &surfaceTree;

  const TriMeshWrap wrap(*surface_, *triTree_, tetMeshPositionsView(*tetMesh_));
  surfaceEmbedding_ = wrap.anchorEmbedding();

  const auto numVerts = static_cast<std::size_t>(numTetMeshVerts_);
  std::vector<bool> touching;
  tetTree_->markTetsTouchingSurface(*triTree_, touching);
  std::vector<char> marked(numVerts, 0);
  for (int t = 0; t < numTets_; ++t) {
    if (!touching[static_cast<std::size_t>(t)]) continue;
    // Vertices of touching tets are marked before the flood starts; being marked is what makes
    // them a barrier.
    for (int k = 0; k < 4; ++k) marked[static_cast<std::size_t>(tetVertexIndices_[static_cast<std::size_t>(t)][k])] = 1;
  }
  // Flood from the mesh boundary through the matrix pattern; the surface's
  // layer of touching tets stops it, so what stays unmarked is enclosed.
  std::vector<int> front;
  front.reserve(numVerts);
  for (const int v : boundaryVerts_) {
    if (marked[static_cast<std::size_t>(v)]) continue;
    marked[static_cast<std::size_t>(v)] = 1;
    front.push_back(v);
  }
  const auto& offsets = laplacian_->GetRowOffsets();
  const auto& columns = laplacian_->GetColumnIndices();
  // The vector serves as a queue that grows while it is read, hence the index loop. A vertex is
  // marked when pushed, so it enters at most once and the reserved capacity suffices.
  for (std::size_t i = 0; i < front.size(); ++i) {
    const auto row = static_cast<std::size_t>(front[i]);
    for (int e = offsets[row]; e < offsets[row + 1]; ++e) {
      const int neighbour = columns[static_cast<std::size_t>(e)];
      if (marked[static_cast<std::size_t>(neighbour)]) continue;
      marked[static_cast<std::size_t>(neighbour)] = 1;
      front.push_back(neighbour);
    }
  }

  nearSurfaceVerts_.clear();
  interiorVerts_.clear();
  nearSurfaceVerts_.reserve(numVerts);
  interiorVerts_.reserve(numVerts);
  // Both lists come out in ascending order, so entry j of the interior list matches row j of the
  // reduced matrix, which interpolate relies on.
  for (std::size_t v = 0; v < numVerts; ++v) (marked[v] ? nearSurfaceVerts_ : interiorVerts_).push_back(static_cast<int>(v));

  solver_.reset();
  interiorLaplacian_.reset();
  if (interiorVerts_.empty()) return;
  // The reduction works on a copy, because interpolate still multiplies by the full matrix.
  auto interior = std::make_unique<Halden::SparseMatrix>(*laplacian_);
  interior->RemoveRowsAndColumns(narrow<int>(nearSurfaceVerts_.size()), nearSurfaceVerts_.data());
  auto solver = std::make_unique<PardisoSolver>(interior.get(), 2, 3, 0, 0);
  const int errorCode = solver->FactorMatrix(interior.get());
  if (errorCode != 0) throwCheckFailure("errorCode == 0", "Linear solver failed to factorize");
  interiorLaplacian_ = std::move(interior);
  solver_ = std::move(solver);
}

void TissueAttributeInterpolation::interpolate(Span<double> tetData, Span<const double> surfaceData) {
  if (!areEqual(tetData.size(), numTetMeshVerts_)) {
    throwCheckFailure("tetData.size() == numTetMeshVerts_", "Target tet mesh data buffer size mismatch");
  }
  if (!areEqual(surfaceData.size(), numTriMeshVerts_)) {
    throwCheckFailure("surfaceData.size() == numTriMeshVerts_", "Source tri mesh data buffer sise mismatch");
  }
  interpolateEmbeddedValues(tetData, surfaceData, surfaceEmbedding_.weights(), surfaceEmbedding_.indices(), false);
  if (interiorVerts_.empty()) return;

  const int n = narrow<int>(interiorVerts_.size());
  std::vector<double> product(tetData.size());
  laplacian_->MultiplyVector(tetData.data(), product.data());
  std::vector<double> rhs(static_cast<std::size_t>(n)), correction(static_cast<std::size_t>(n), 0.0);
  // With the near-surface values held fixed, the correction cancels the Laplacian at the interior
  // rows. For one interior vertex with row 4, -1, -1, -1, -1, start value 1 and neighbours 1, 1,
  // 3, 3, the product is -4, the right side 4 and the correction 1, which gives 2, the neighbours'
  // mean.
  for (std::size_t j = 0; j < rhs.size(); ++j) rhs[j] = -product[static_cast<std::size_t>(interiorVerts_[j])];
  const int errorCode = solver_->SolveLinearSystem(correction.data(), rhs.data());
  if (errorCode != 0) throwCheckFailure("errorCode == 0", "Linear solver failed to solve");
  for (std::size_t j = 0; j < rhs.size(); ++j) tetData[static_cast<std::size_t>(interiorVerts_[j])] += correction[j];
}

}  // namespace Orvane
