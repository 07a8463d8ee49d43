#pragma once
// Linear equality constraints J u = b on the displacements u of the vertices
// of one or several objects, collected row by row every time step and handed
// to the Lagrange-multiplier solver as one sparse matrix and one right-hand
// side.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Halden/constraintDofs.h"

class SparseMatrixMapBuilder;

namespace Halden {
class SparseMatrix;
}

/// Position constraints (three rows: a weighted point of k vertices meets a
/// target) and tangent constraints (one row: the weighted point stays on a
/// plane). Two-object constraints constrain the weighted point of object A
/// minus that of object B; object B's weights are stored negated. Vertex
/// indices are local to their object; an object or vertex that does not exist
/// raises a check failure and adds nothing. Single-threaded.
class HardConstraints {
public:
  /// `dofCounts`: numObjects counts (multiples of 3), read here only.
  /// `referencePositions`: one value per global DOF, the positions the
  /// displacements are measured from; referenced, never copied, and must
  /// outlive the set.
  HardConstraints(int numObjects, const int* dofCounts, Orvane::Span<const double> referencePositions);
  ~HardConstraints();
  HardConstraints(const HardConstraints&) = delete;
  HardConstraints& operator=(const HardConstraints&) = delete;

  /// One object, k = 3 or 4 vertices and weights: Σ w_j (X_j + u_j) = target.
  template <int k>
  void addPosition(int object, const int* vertices, const double* weights, const Eigen::Vector3d& target);
  /// Two objects, 3 + 3 vertices (k = 6): Σ_A w (X + u) − Σ_B w (X + u) = target.
  template <int k>
  void addPosition(int objectA, const int* verticesA, const double* weightsA, int objectB, const int* verticesB,
                   const double* weightsB, const Eigen::Vector3d& target);
  /// Two objects, 3 + 4 (k = 7) or 4 + 4 (k = 8) vertices: the two weighted
  /// points coincide.
  template <int k>
  void addPosition(int objectA, const int* verticesA, const double* weightsA, int objectB, const int* verticesB,
                   const double* weightsB);
  /// One object, k = 3 or 4: n · Σ w_j (X_j + u_j) = n · point.
  template <int k>
  void addTangent(int object, const int* vertices, const double* weights, const Eigen::Vector3d& point,
                  const Eigen::Vector3d& normal);
  /// Two objects, k = 6, 7 or 8 (vertex counts as for addPosition):
  /// n · (Σ_A w (X + u) − Σ_B w (X + u)) = −s.
  template <int k>
  void addTangent(int objectA, const int* verticesA, const double* weightsA, int objectB, const int* verticesB,
                  const double* weightsB, const Eigen::Vector3d& normal, double s);

  /// The row writers behind the adders, over k (object, vertex, weight)
  /// entries. Three rows: Σ_j w_j u[col_j + c] = target_c − Σ_j w_j X[col_j + c].
  void addPositionRows(int k, const int* objects, const int* vertices, const double* weights,
                       const Eigen::Vector3d& target);
  /// One row: Σ_j w_j (n · u_j) = −s − n · Σ_j w_j X_j.
  void addTangentRow(int k, const int* objects, const int* vertices, const double* weights,
                     const Eigen::Vector3d& normal, double s);

  /// Builds J from the rows added so far (none: no matrix). May be repeated.
  void Finalize();
  /// Removes every row; trims the right-hand side's storage after a burst.
  void Clear();
  /// Multiplies row `row` of J (as of the last Finalize) and b[row] by s;
  /// an equivalent row. A row that does not exist raises a check failure.
  void ScaleRow(int row, double s);

  /// J (rows x DOFs) as of the last Finalize; null before it or without rows.
  const Halden::SparseMatrix* GetConstraintMatrix() const { return constraintMatrix.get(); }
  /// b, one value per row added.
  const std::vector<double>& GetRightHandSide() const { return rightHandSide; }
  int GetNumRows() const;
  int GetNumDofs() const { return dofs.GetNumDofs(); }

private:
  /// Appends `count` rows to the builder (creating it) and returns the first.
  int appendRows(int count);

  Orvane::ConstraintDofs dofs;
  const double* referencePositions;
  std::unique_ptr<SparseMatrixMapBuilder> rowBuilder;
  std::unique_ptr<Halden::SparseMatrix> constraintMatrix;
  std::vector<double> rightHandSide;
};

namespace Orvane {

/// A unit vector perpendicular to v: v crossed with the axis of its smallest
/// absolute component (the lower axis on ties), normalised. A zero v gives
/// (0, 0, 1).
Eigen::Vector3d perpendicularUnitVector(const Eigen::Vector3d& v);

}  // namespace Orvane
