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

/// A run of `entries` entries of one row, each summed from `count` items.
struct VolumeEntryGroup {
  std::uint32_t count;
  std::uint32_t entries;
};

/// A row's runs of entries (its next `groups` groups), where its own
/// column's first value lies in the row (-1 for a row of no entries) and
/// where its vertex lies among its block's (six values a vertex).
struct VolumeRow {
  std::uint32_t groups;
  int diagonal;
  std::uint32_t vertex;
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

  /// Evaluations sum in AVX2 registers where the processor has them (the
  /// default) or in SSE2 ones; the results are the same bit for bit.
  void setWideRegisters(bool wide) { wideRegisters_ = wide && wideRegistersAvailable(); }
  static bool wideRegistersAvailable();

  double strength() const { return strength_; }
  const std::vector<double>& vertexWeights() const { return vertex_weights_; }
  const std::vector<double>& restVertexVolumes() const { return restVolumes_; }
  /// 1, or sqrt(r_i) for r_i < 1.
  const std::vector<double>& rowScales() const { return rowScales_; }
  const Halden::SparseMatrix& compliance() const { return C_; }

private:
  /// Scales and compliances from the strength, weights and rest volumes.
  void updateStiffness();
  /// Per thread: a block's tet terms and its vertices' positions and
  /// displacements (six values a vertex).
  struct Scratch {
    std::vector<double> terms;
    std::vector<double> local;
  };
  /// Block k at positions x (column stride `stride`; u null for none):
  /// first the block's tet terms, then row by row its entries by groups and
  /// its own column.
  /// At rest, G's rest values and the rest vertex volumes; else G's scaled
  /// rows and the right-hand side. Items and corners narrow or wide, as the
  /// blocks fit.
  template <bool kAtRest, typename Item>
  void evaluateBlock(int block, const Item* items, const Item* offsets, const Item* corners, const double* x,
                     Eigen::Index stride, const double* u, Scratch& scratch);
  /// Every block in parallel, each on its own thread's terms.
  template <bool kAtRest>
  void forEachBlock(const double* x, Eigen::Index stride, const double* u);

  const VolumetricMesh& restMesh_;
  Halden::SparseMatrix G_;
  Halden::SparseMatrix C_;
  /// The right-hand side of the last evaluation.
  std::vector<double> rhs_;
  /// Group i: the tets at vertex i, ascending, once per corner at i.
  IndexGroups vertexTets_;
  /// The rows of block k, a compact piece of the mesh: blockRows_ from
  /// blockRowStart_[k] on, ascending.
  std::vector<int> blockRows_;
  std::vector<std::size_t> blockRowStart_;
  /// The vertices of block k's tets, ascending: blockVertices_ from
  /// blockVertexStart_[k] on.
  std::vector<int> blockVertices_;
  std::vector<std::size_t> blockVertexStart_;
  /// The tets at the rows of block k, ascending, as their corners (four
  /// each, read in order, each six times its vertex's place among the
  /// block's vertices) from 4 blockTetStart_[k] on, in one of the two arrays
  /// as the items, the last repeated to make whole fours. Each is
  /// evaluated once per block into the block's terms: its four corner
  /// gradients (24 times the derivatives of a quarter of its volume), each
  /// with 24 times a quarter of its volume.
  std::vector<std::uint16_t> narrowCorners_;
  std::vector<std::uint32_t> wideCorners_;
  std::vector<std::size_t> blockTetStart_;
  /// Block k's rows' entries other than their own columns, row by row in
  /// groups of one item count (rowPlans_ and blockGroupStart_[k] on), within
  /// a group in column order. Per entry where its first value lies in its
  /// row of G (blockEntryStart_[k] on), and its items: the terms that sum to
  /// it, in the order of a serial pass over the tets (by tet, then by the
  /// row's corner, then by the column's), so that no sum depends on the
  /// schedule. An item is where its corner vector lies in the block's terms
  /// (16 block tet + 4 corner). Block k's items start at blockItemStart_[k].
  /// Items, offsets and corners are narrow or wide, as the blocks fit.
  std::vector<VolumeRow> rowPlans_;
  std::vector<std::size_t> blockGroupStart_;
  std::vector<VolumeEntryGroup> groups_;
  std::vector<std::size_t> blockEntryStart_;
  std::vector<std::uint16_t> narrowOffsets_;
  std::vector<std::uint32_t> wideOffsets_;
  std::vector<std::size_t> blockItemStart_;
  std::vector<std::uint16_t> narrowItems_;
  std::vector<std::uint32_t> wideItems_;
  bool narrow_ = true;
  tbb::enumerable_thread_specific<Scratch> scratch_;
  std::vector<double> restVolumes_;
  std::vector<double> vertex_weights_;
  std::vector<double> rowScales_;
  double strength_ = -1.23456;
  bool inactive_ = true;
  bool wideRegisters_ = wideRegistersAvailable();
};

}  // namespace Orvane
