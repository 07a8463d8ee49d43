#pragma once
// Surface data of a sub-tissue carried into its parent's tet mesh: every tet
// vertex takes the value at its closest point on the surface, then the
// vertices enclosed by the surface, away from it, are recomputed as the
// harmonic fill of the values around them.

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/TriMeshView.h"
#include "Halden/linearSolver.h"
#include "Halden/sparseMatrix.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/TriToTetInterpolation.h"

namespace Orvane {

class TetMeshBVTree;
class TriMeshBVTree;

/// One object per parent tet mesh, bound to one surface at a time. The tet
/// mesh and its tree must outlive the object; the surface and its tree need
/// to live only during construction and setSurface.
/// @note initExactPredicates() must have run.
class TissueAttributeInterpolation : public TriToTetInterpolation {
public:
  TissueAttributeInterpolation(const TetMesh& tets, const TetMeshBVTree& tetTree, const TriMeshView& surface,
                               const TriMeshBVTree& surfaceTree);
  ~TissueAttributeInterpolation() override;

  /// Binds the object to another surface inside the same tet mesh: the
  /// vertices reachable from the mesh boundary without passing a tet whose
  /// box touches the surface keep closest-point values, the others are
  /// filled. A failed factorisation throws "Linear solver failed to
  /// factorize" and leaves the object unusable until a later setSurface.
  void setSurface(const TriMeshView& surface, const TriMeshBVTree& surfaceTree);

  using TriToTetInterpolation::interpolate;
  /// Sizes other than the vertex counts throw "Target tet mesh data buffer
  /// size mismatch" / "Source tri mesh data buffer sise mismatch" before
  /// anything is written; a failed solve throws "Linear solver failed to
  /// solve", leaving the closest-point values.
  void interpolate(Span<double> tetData, Span<const double> surfaceData) override;

  const std::vector<int>& nearSurfaceVerts() const { return nearSurfaceVerts_; }
  const std::vector<int>& interiorVerts() const { return interiorVerts_; }
  const TriMeshEmbedding& surfaceEmbedding() const { return surfaceEmbedding_; }

private:
  const TetMesh* tetMesh_;
  const TetMeshBVTree* tetTree_;
  std::vector<std::int32_t> boundaryVerts_;
  std::unique_ptr<TriMeshView> surface_;
  const TriMeshBVTree* triTree_ = nullptr;
  std::vector<std::int32_t> nearSurfaceVerts_;
  std::vector<std::int32_t> interiorVerts_;
  TriMeshEmbedding surfaceEmbedding_;
  std::unique_ptr<Halden::SparseMatrix> laplacian_;
  std::unique_ptr<Halden::SparseMatrix> interiorLaplacian_;
  std::unique_ptr<::LinearSolver> solver_;
};

}  // namespace Orvane
