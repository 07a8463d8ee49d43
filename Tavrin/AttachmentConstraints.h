#pragma once
// The constraints that attachments and contacts ask of one implicit solve,
// stated on weighted points of the simulation vertices of one or two soft
// bodies: each goes to the hard (equality) set or the soft (penalty) set by
// its stiffness, and the hard rows get the compliance of their stiffness.
//
// Per solve: clear, any adders, FinalizeConstraints, then the getters. Not
// thread-safe: everything runs on the thread that steps the world.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Halden/hardConstraints.h"
#include "Halden/softConstraints.h"

namespace Halden {
class SparseMatrix;
}

namespace Orvane {

/// A weighted point is Σ_j w_j x(v_j) over 3 vertices (a point on a cloth
/// triangle) or 4 (a point in a tissue tet) of one body. Unknowns are the
/// displacements u from the base positions; geometry (targets, planes) is in
/// world space.
///
/// Every adder ends with `stiffness` and `isHard`: a stiffness of exactly 0
/// adds nothing (NaN is not 0); otherwise the constraint goes to the soft set
/// with that stiffness, or with `isHard` to the hard set, whose rows then get
/// the compliance 1 / stiffness (0 for an infinite stiffness). Velocities
/// reach only the soft set. Bodies and vertices that do not exist raise the
/// sets' check failures and add nothing.
class AttachmentConstraints {
public:
  /// `dofCounts`: numBodies counts, 3 per simulation vertex. `positions`: the
  /// base positions of all bodies' vertices, x, y, z each, bodies
  /// concatenated; null when there are none. Both arrays are referenced, not
  /// copied, and must stay alive and in place for the set's lifetime.
  AttachmentConstraints(int numBodies, const int* dofCounts, const double* positions);
  ~AttachmentConstraints();
  AttachmentConstraints(AttachmentConstraints&&) noexcept;
  AttachmentConstraints& operator=(AttachmentConstraints&&) noexcept;

  /// Drops every constraint and the compliance; keeps capacities.
  void clear();

  /// k = 3 or 4: p = target.
  template <int k>
  void addPositionConstraint(int body, const int* indices, const double* weights, const Eigen::Vector3d& target,
                             const Eigen::Vector3d& targetVelocity, double stiffness, bool isHard);
  /// The arguments of addPositionConstraint<k>(body, ...) for one point.
  template <int k>
  struct PositionArguments {
    int indices[k];
    double weights[k];
    Eigen::Vector3d target;
    Eigen::Vector3d targetVelocity;
  };
  using PointStiffness = std::function<double(std::size_t)>;
  template <int k>
  using PositionRows = std::function<void(std::size_t, PositionArguments<k>&)>;
  /// k = 3 or 4: the rows and records of addPositionConstraint<k>(body,
  /// a.indices, a.weights, a.target, a.targetVelocity, stiffness(i), isHard)
  /// for i = 0 .. count − 1 in that order, where arguments(i, a) fills a; the
  /// soft records are built in parallel. stiffness is called first, once per
  /// point, on this thread; arguments once per point whose stiffness is not
  /// 0, from several threads at once. A bad index raises the check failure
  /// of the first point that has one, after the points before it were added;
  /// an exception from arguments adds nothing.
  template <int k>
  void addPositionConstraints(int body, std::size_t count, const PointStiffness& stiffness, bool isHard,
                              const PositionRows<k>& arguments);
  /// k = 3 or 4: n · p = n · planePoint.
  template <int k>
  void addTangentConstraint(int body, const int* indices, const double* weights, const Eigen::Vector3d& planePoint,
                            const Eigen::Vector3d& planeVelocity, const Eigen::Vector3d& normal, double stiffness,
                            bool isHard);
  /// k = 6 (3 + 3 vertices): p - q = offset.
  template <int k>
  void addPositionConstraint(int body1, const int* indices1, const double* weights1, int body2,
                             const int* indices2, const double* weights2, const Eigen::Vector3d& offset,
                             double stiffness, bool isHard);
  /// k = 7 (3 + 4: the 3-vertex point first) or 8 (4 + 4): p = q.
  template <int k>
  void addPositionConstraint(int body1, const int* indices1, const double* weights1, int body2,
                             const int* indices2, const double* weights2, double stiffness, bool isHard);
  /// k = 6, 7 or 8 (vertex counts as for the position form): n · (p - q) = -c.
  template <int k>
  void addTangentConstraint(int body1, const int* indices1, const double* weights1, int body2, const int* indices2,
                            const double* weights2, const Eigen::Vector3d& normal, double c, double stiffness,
                            bool isHard);

  /// Finalizes the soft set, then the hard set, then the compliance: hard
  /// rows whose compliance exceeds 1 are scaled (with their right-hand side)
  /// by sqrt(stiffness) and given compliance 1; the compliance matrix is the
  /// diagonal of the negated compliances (0 x 0 without hard rows). More hard
  /// rows than an int holds raise Orvane::narrowing_error.
  void FinalizeConstraints();

  bool hasHardConstraints() const;
  /// As of the last FinalizeConstraints.
  bool hasSoftConstraints() const;
  /// rows x total DOFs; null when no rows were finalized.
  const Halden::SparseMatrix* getHardConstraintMatrix() const;
  /// One value per hard row.
  const double* getHardConstraintRhs() const;
  /// Null until the first FinalizeConstraints after construction or clear.
  const Halden::SparseMatrix* getComplianceMatrix() const;
  /// A new matrix with the soft stiffness pattern; the caller owns it.
  std::unique_ptr<Halden::SparseMatrix> getSoftStiffnessMatrix() const;
  /// forces (total DOFs, overwritten) of the soft constraints at the
  /// displacements (total DOFs).
  void getSoftForces(const double* displacements, double* forces) const;
  /// K's values (pattern of getSoftStiffnessMatrix) = the soft stiffness.
  void getSoftStiffness(const double* displacements, Halden::SparseMatrix& K) const;

  const HardConstraints& hardConstraints() const;
  const SoftConstraints& softConstraints() const;
  /// One entry per hard row, 1 / stiffness of the constraint that made it.
  const std::vector<double>& complianceWeights() const;

private:
  struct State;
  template <typename AddHard, typename AddSoft>
  void dispatch(int rows, double stiffness, bool isHard, const AddHard& addHard, const AddSoft& addSoft);

  std::unique_ptr<State> state_;
};

/// The compliance step of FinalizeConstraints over the finalized hard set:
/// row i with complianceWeights[i] > 1 is scaled by sqrt(1 / weight) and
/// counts as weight 1; returns the n x n diagonal of the negated weights. The
/// count is narrowed to int first (Orvane::narrowing_error) and must equal
/// the hard row count.
Halden::SparseMatrix finalizeCompliance(Span<const double> complianceWeights, HardConstraints& hard);

}  // namespace Orvane
