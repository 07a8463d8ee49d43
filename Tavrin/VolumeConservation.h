#pragma once
// Volume conservation of a tissue as a compliant constraint block: one
// linearised row per tet-mesh vertex asking its lumped volume (a quarter of
// the signed volume of each of its tets) to return to its rest value,
//
//   V_i(x) + Σ_j G_ij (u_new - u)_j = V0_i,
//
// G the Jacobian of the vertex volumes with respect to the displacements.
// Row i has stiffness r_i = w_i · strength / V0_i and compliance 1 / r_i; a
// row with r_i < 1 is scaled, with its multiplier, by sqrt(r_i) and given
// compliance 1, so that the entries stay near 1 for any stiffness.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "Core/IndexGroups.h"
#include "Core/Span.h"
#include "Halden/sparseMatrix.h"
#include "Halden/volumetricMesh.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

/// What one evaluation hands to the constraint solver: row i of G (n x 3n)
/// against the displacements equals rightHandSide[i], softened by C(i, i)
/// (n x n, diagonal). Valid until the next evaluation or change.
struct VolumeConstraintBlock {
  const Halden::SparseMatrix* G;
  const Halden::SparseMatrix* C;
  const double* rightHandSide;
  int numRows;
};

/// Over a tissue's rest tet mesh (referenced, not owned; its topology and
/// rest positions must stay as they are for the object's lifetime). Not
/// copyable; one evaluation at a time.
///
/// A vertex of no tet (its row has no entries), and one whose stiffness is
/// not a number or negative (a rest vertex volume of the wrong sign), gets
/// stiffness 0: scale 0, so a row of zeros with right-hand side 0, and
/// compliance -1.
class VolumeConservation {
public:
  /// Vertex weights all 1. Elements other than tets, or corners outside the
  /// mesh, raise a check failure.
  VolumeConservation(const VolumetricMesh& restMesh, double strength);
  VolumeConservation(const VolumeConservation&) = delete;
  VolumeConservation& operator=(const VolumeConservation&) = delete;

  /// Per-vertex weights from per-tet weights (one per tet, else "bad tet
  /// weights array length"): the mean of the weights of the vertex's tets, in
  /// single precision; 0 for a vertex of no tet. Then setVertexWeights.
  void setTetWeights(double strength, Span<const float> tetWeights);
  /// Stores the strength and the weights (one per vertex, else "bad vertex
  /// weights array length") and recomputes the stiffnesses from the current
  /// rest volumes, unless both equal the stored ones.
  void setVertexWeights(double strength, Span<const float> vertexWeights);
  /// Rest tet volume = the signed volume at the rest mesh's positions times
  /// the tet's factor; then setRestTetVolumes. One factor per tet (fatal).
  void setRestVolumeScaling(Span<const double> perTetVolumeScaling);
  /// Rest vertex volumes from one rest volume per tet (fatal otherwise). The
  /// stiffnesses keep the rest volumes of the last strength or weight change.
  void setRestTetVolumes(Span<const double> perTetVolume);

  /// Every vertex's stiffness is negligible (at most 1e-15).
  bool isInactive() const { return inactive_; }

  /// The block at positions x (3 x n) with displacements u (3n, vertex by
  /// vertex): G at x with its rows scaled, and right-hand side
  /// (V0_i - V_i(x) + (G u)_i) · s_i. Parallel over fixed blocks of
  /// vertices; the result does not depend on the thread count. Sizes other
  /// than the mesh's throw std::runtime_error.
  VolumeConstraintBlock computeConstraints(const PositionsRef& positions, Span<const double> displacements);

  double strength() const { return strength_; }
  const std::vector<double>& vertexWeights() const { return vertex_weights_; }
  const std::vector<double>& restVertexVolumes() const { return restVolumes_; }
  /// 1, or sqrt(r_i) for r_i < 1.
  const std::vector<double>& rowScales() const { return rowScales_; }
  const Halden::SparseMatrix& compliance() const { return C_; }

private:
  /// Scales and compliances from the strength, weights and rest volumes.
  void updateStiffness();
  /// One corner of a tet inside a block of vertices: the tet, the corner's
  /// vertex counted from the block's first, and where columns 3 v_0 .. 3 v_3
  /// (v_b the tet's corners) lie in that vertex's row of G. Narrow offsets
  /// when every row of G is short enough, which halves what an evaluation
  /// reads.
  template <typename Offset>
  struct CornerTerm {
    int tet;
    Offset vertex;
    Offset at[4];
  };
  /// 24 times the rows of G at positions x (column stride `stride`) for the
  /// block's corner terms into `rows` (the block's values), and per vertex
  /// of the block, 24 times its lumped volume into `volumes` and, unless u
  /// is null, 24 times its row times u into `products`.
  template <typename Offset>
  void accumulateBlock(const CornerTerm<Offset>* begin, const CornerTerm<Offset>* end, int first, int count,
                       const double* x, Eigen::Index stride, const double* u, double* rows, double* volumes,
                       double* products) const;
  /// Every vertex block in parallel: accumulateBlock into scratch arrays,
  /// then finish(first vertex, end vertex, rows, volumes, products), which
  /// may change the rows.
  template <typename Finish>
  void forEachBlock(const double* x, Eigen::Index stride, const double* u, const Finish& finish);

  const VolumetricMesh& restMesh_;
  Halden::SparseMatrix G_;
  Halden::SparseMatrix C_;
  /// The right-hand side of the last evaluation.
  std::vector<double> rhs_;
  /// Group i: the tets at vertex i, ascending, once per corner at i.
  IndexGroups vertexTets_;
  /// The corner terms of vertex block k (vertices k kBlockVertices onwards)
  /// from blockTerms_[k] on, sorted by tet and then by corner. A block's rows
  /// sum their terms in this order, as a serial pass over the tets would, so
  /// that no sum depends on the schedule; a tet across blocks is evaluated
  /// once per block. One of the two term arrays is filled.
  std::vector<std::size_t> blockTerms_;
  std::vector<CornerTerm<std::uint16_t>> narrowTerms_;
  std::vector<CornerTerm<int>> wideTerms_;
  /// Per thread: a block's rows before they are scaled into G.
  tbb::enumerable_thread_specific<std::vector<double>> scratch_;
  std::vector<double> restVolumes_;
  std::vector<double> vertex_weights_;
  std::vector<double> rowScales_;
  double strength_ = -1.23456;
  bool inactive_ = true;
};

}  // namespace Orvane
