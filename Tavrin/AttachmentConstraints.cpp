/*
 * Gathers position and tangent constraints on bodies into two sets, one of hard rows with
 * compliance and one of soft constraints with stiffness, and prepares both for a solver. An adding
 * call goes through a shared dispatch that drops zero stiffness, picks the set and, for hard rows,
 * records the inverse stiffness of each row. FinalizeConstraints then finalizes both sets and
 * builds the diagonal compliance matrix, rescaling very compliant hard rows on the way. So the
 * order is to add, finalize and then read the matrices, with clear() before gathering anew.
 */
#include "Tavrin/AttachmentConstraints.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Halden/sparseMatrix.h"

namespace Orvane {

namespace {

// Sums the DOF counts in 64 bits, so that many large bodies cannot overflow an int. The span
// borrows the caller's array. With no DOFs it is empty and positions may be null; for counts 12
// and 6 it covers 18 doubles.
Span<const double> basePositions(int numBodies, const int* dofCounts, const double* positions) {
  ORVANE_CHECK(numBodies >= 0 && (numBodies == 0 || dofCounts != nullptr),
               "AttachmentConstraints: {} bodies without DOF counts", numBodies);
  const long long total = std::accumulate(dofCounts, dofCounts + numBodies, 0LL);
  ORVANE_CHECK(total <= 0 || positions != nullptr, "AttachmentConstraints: no base positions for {} DOFs", total);
  return Span<const double>(positions, total > 0 ? static_cast<std::size_t>(total) : 0);
}

}  // namespace

// Both sets are built from the same bodies and base positions, so a body index means the same body
// whichever set a constraint lands in.
struct AttachmentConstraints::State {
  State(int numBodies, const int* dofCounts, Span<const double> positions)
      : hard(numBodies, dofCounts, positions), soft(numBodies, dofCounts, positions) {}

  HardConstraints hard;
  SoftConstraints soft;
  // One inverse stiffness per hard row, in row order. The pairing is by position alone, so
  // whatever adds hard rows must append here as well.
  std::vector<double> complianceWeights_;
  // Null until FinalizeConstraints builds it, and null again after clear().
  std::unique_ptr<Halden::SparseMatrix> compliance_;
  // Scratch of addPositionConstraints: the points that add something and
  // their stiffness.
  std::vector<std::size_t> bulkPoints;
  std::vector<double> bulkStiffness;
};

AttachmentConstraints::AttachmentConstraints(int numBodies, const int* dofCounts, const double* positions)
    : state_(std::make_unique<State>(numBodies, dofCounts, basePositions(numBodies, dofCounts, positions))) {}

AttachmentConstraints::~AttachmentConstraints() = default;
// A move leaves the source without its State, and the methods below use state_ unchecked, so a
// moved-from object may only be destroyed or assigned to.
AttachmentConstraints::AttachmentConstraints(AttachmentConstraints&&) noexcept = default;
AttachmentConstraints& AttachmentConstraints::operator=(AttachmentConstraints&&) noexcept = default;

// Rows and weights must go together: with 3 old weights left over, 3 new rows would face 6 weights
// and fail the count check in finalizeCompliance. The bulk scratch can stay, as
// addPositionConstraints empties it before use.
void AttachmentConstraints::clear() {
  state_->hard.Clear();
  state_->soft.Clear();
  state_->compliance_.reset();
  state_->complianceWeights_.clear();
}

// The one place where a constraint is sent to the hard or the soft set. The rows argument must
// equal the number of rows that addHard appends, since it sets how many weights are stored: 3 for
// a position, 1 for a tangent. A hard position of stiffness 4 stores 0.25 three times; infinite
// stiffness stores 0, which is a fully rigid row.
template <typename AddHard, typename AddSoft>
void AttachmentConstraints::dispatch(int rows, double stiffness, bool isHard, const AddHard& addHard,
                                     const AddSoft& addSoft) {
  // Zero stiffness adds nothing to either set, which also keeps the division below away from zero.
  if (stiffness == 0.0) return;
  if (!isHard) {
    addSoft(state_->soft);
    return;
  }
  // The rows go in before their weights, so if addHard throws, no weights are left behind without
  // rows.
  addHard(state_->hard);
  state_->complianceWeights_.insert(state_->complianceWeights_.end(), static_cast<std::size_t>(rows),
                                    1.0 / stiffness);
}

// Ties a weighted point of one body to a given target. The target velocity reaches the soft set
// only; a hard row is built from the target alone.
template <int k>
void AttachmentConstraints::addPositionConstraint(int body, const int* indices, const double* weights,
                                                  const Eigen::Vector3d& target,
                                                  const Eigen::Vector3d& targetVelocity, double stiffness,
                                                  bool isHard) {
  static_assert(k == 3 || k == 4, "one-body constraints have 3 or 4 vertices");
  dispatch(
      3, stiffness, isHard, [&](HardConstraints& hard) { hard.addPosition<k>(body, indices, weights, target); },
      [&](SoftConstraints& soft) {
        soft.addFixedWeightedPositionsAndVelocity<k>(body, indices, weights, target, targetVelocity, stiffness);
      });
}

// The bulk form first picks the points with nonzero stiffness, then fills their rows. Stiffness is
// asked for serially and in order, but in the hard case the arguments callback runs on several
// threads at once and must allow that. The scratch lists belong to this object, so two bulk calls
// on it must not overlap.
template <int k>
void AttachmentConstraints::addPositionConstraints(int body, std::size_t count, const PointStiffness& stiffness,
                                                   bool isHard, const PositionRows<k>& arguments) {
  static_assert(k == 3 || k == 4, "one-body constraints have 3 or 4 vertices");
  std::vector<std::size_t>& points = state_->bulkPoints;
  std::vector<double>& stiffnesses = state_->bulkStiffness;
  points.clear();
  stiffnesses.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const double s = stiffness(i);
    // Skipping here keeps the row numbers dense: stiffnesses 5, 0, 0, 2 give points {0, 3} and
    // stiffnesses {5, 2}, so row 1 is point 3.
    if (s == 0.0) continue;
    points.push_back(i);
    stiffnesses.push_back(s);
  }
  if (!isHard) {
    // The soft set is told the filtered count and passes back a row number j, which must be mapped
    // through points before the caller's callback sees it.
    state_->soft.addFixedWeightedPositionsAndVelocity<k>(
        body, points.size(), [&](std::size_t j, SoftConstraints::PositionAndVelocityArguments<k>& row) {
          PositionArguments<k> a;
          arguments(points[j], a);
          std::copy(a.indices, a.indices + k, row.vertices);
          std::copy(a.weights, a.weights + k, row.weights);
          row.target = a.target;
          row.velocity = a.targetVelocity;
          row.stiffness = stiffnesses[j];
        });
    return;
  }
  // The hard set has one writer: the arguments in parallel, the rows in order.
  std::vector<PositionArguments<k>> rows(points.size());
  // Each task writes only its own elements of rows, which already has its final size, so no lock
  // is needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 256),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t j = r.begin(); j != r.end(); ++j) arguments(points[j], rows[j]);
                    });
  // Going through the single-point method stores the three weights of each point along with its
  // rows. Zero stiffness was filtered out above, so no point is dropped here.
  for (std::size_t j = 0; j < rows.size(); ++j) {
    addPositionConstraint<k>(body, rows[j].indices, rows[j].weights, rows[j].target, rows[j].targetVelocity,
                             stiffnesses[j], true);
  }
}

// Takes one row where a position takes three, with the plane given by a point and a normal. As
// with positions, the velocity is used by the soft set only.
template <int k>
void AttachmentConstraints::addTangentConstraint(int body, const int* indices, const double* weights,
                                                 const Eigen::Vector3d& planePoint,
                                                 const Eigen::Vector3d& planeVelocity, const Eigen::Vector3d& normal,
                                                 double stiffness, bool isHard) {
  static_assert(k == 3 || k == 4, "one-body constraints have 3 or 4 vertices");
  dispatch(
      1, stiffness, isHard,
      [&](HardConstraints& hard) { hard.addTangent<k>(body, indices, weights, planePoint, normal); },
      [&](SoftConstraints& soft) {
        soft.addFixedWeightedTangentAndVelocity<k>(body, indices, weights, planePoint, planeVelocity, normal,
                                                   stiffness);
      });
}

// The overload for two triangles, the only vertex split that takes an offset vector between the
// two weighted points. No target velocity is passed, because both ends are bodies.
template <int k>
void AttachmentConstraints::addPositionConstraint(int body1, const int* indices1, const double* weights1, int body2,
                                                  const int* indices2, const double* weights2,
                                                  const Eigen::Vector3d& offset, double stiffness, bool isHard) {
  static_assert(k == 6, "two-body constraints with an offset have 3 + 3 vertices");
  dispatch(
      3, stiffness, isHard,
      [&](HardConstraints& hard) {
        hard.addPosition<k>(body1, indices1, weights1, body2, indices2, weights2, offset);
      },
      [&](SoftConstraints& soft) {
        soft.addFixedWeightedPosition<k>(body1, indices1, weights1, body2, indices2, weights2, offset, stiffness);
      });
}

// Without an offset the two weighted points are tied directly. Calling this overload with k = 6
// fails to compile, so a pair of triangles must state its offset, even a zero one.
template <int k>
void AttachmentConstraints::addPositionConstraint(int body1, const int* indices1, const double* weights1, int body2,
                                                  const int* indices2, const double* weights2, double stiffness,
                                                  bool isHard) {
  static_assert(k == 7 || k == 8, "two-body constraints without an offset have 3 + 4 or 4 + 4 vertices");
  dispatch(
      3, stiffness, isHard,
      [&](HardConstraints& hard) { hard.addPosition<k>(body1, indices1, weights1, body2, indices2, weights2); },
      [&](SoftConstraints& soft) {
        soft.addFixedWeightedPosition<k>(body1, indices1, weights1, body2, indices2, weights2, stiffness);
      });
}

// The scalar c stands where the position overload for triangles has an offset vector, so this one
// template serves all three vertex splits.
template <int k>
void AttachmentConstraints::addTangentConstraint(int body1, const int* indices1, const double* weights1, int body2,
                                                 const int* indices2, const double* weights2,
                                                 const Eigen::Vector3d& normal, double c, double stiffness,
                                                 bool isHard) {
  static_assert(k >= 6 && k <= 8, "two-body constraints have 3 + 3, 3 + 4 or 4 + 4 vertices");
  dispatch(
      1, stiffness, isHard,
      [&](HardConstraints& hard) {
        hard.addTangent<k>(body1, indices1, weights1, body2, indices2, weights2, normal, c);
      },
      [&](SoftConstraints& soft) {
        soft.addFixedWeightedTangent<k>(body1, indices1, weights1, body2, indices2, weights2, normal, c, stiffness);
      });
}

// The template bodies are visible in this source file only, so callers elsewhere link against
// these instantiations. They match the values of k that the static_asserts admit; a new vertex
// count needs both changed.
template void AttachmentConstraints::addPositionConstraint<3>(int, const int*, const double*, const Eigen::Vector3d&,
                                                              const Eigen::Vector3d&, double, bool);
template void AttachmentConstraints::addPositionConstraint<4>(int, const int*, const double*, const Eigen::Vector3d&,
                                                              const Eigen::Vector3d&, double, bool);
template void AttachmentConstraints::addPositionConstraints<3>(int, std::size_t, const PointStiffness&, bool,
                                                               const PositionRows<3>&);
template void AttachmentConstraints::addPositionConstraints<4>(int, std::size_t, const PointStiffness&, bool,
                                                               const PositionRows<4>&);
template void AttachmentConstraints::addTangentConstraint<3>(int, const int*, const double*, const Eigen::Vector3d&,
                                                             const Eigen::Vector3d&, const Eigen::Vector3d&, double,
                                                             bool);
template void AttachmentConstraints::addTangentConstraint<4>(int, const int*, const double*, const Eigen::Vector3d&,
                                                             const Eigen::Vector3d&, const Eigen::Vector3d&, double,
                                                             bool);
template void AttachmentConstraints::addPositionConstraint<6>(int, const int*, const double*, int, const int*,
                                                              const double*, const Eigen::Vector3d&, double, bool);
template void AttachmentConstraints::addPositionConstraint<7>(int, const int*, const double*, int, const int*,
                                                              const double*, double, bool);
template void AttachmentConstraints::addPositionConstraint<8>(int, const int*, const double*, int, const int*,
                                                              const double*, double, bool);
template void AttachmentConstraints::addTangentConstraint<6>(int, const int*, const double*, int, const int*,
                                                             const double*, const Eigen::Vector3d&, double, double,
                                                             bool);
template void AttachmentConstraints::addTangentConstraint<7>(int, const int*, const double*, int, const int*,
                                                             const double*, const Eigen::Vector3d&, double, double,
                                                             bool);
template void AttachmentConstraints::addTangentConstraint<8>(int, const int*, const double*, int, const int*,
                                                             const double*, const Eigen::Vector3d&, double, double,
                                                             bool);

// The hard set must be finalized before the compliance is built, because finalizeCompliance needs
// its constraint matrix and scales its rows.
void AttachmentConstraints::FinalizeConstraints() {
  {
    ProfileScope scope("finalize soft constraints");
    state_->soft.Finalize();
  }
  {
    ProfileScope scope("finalize hard constraints");
    state_->hard.Finalize();
  }
  ProfileScope scope("finalize compliance");
  state_->compliance_ = std::make_unique<Halden::SparseMatrix>();
  // Without hard rows the compliance stays a default-constructed matrix rather than null, and the
  // check for a constraint matrix is not reached.
  if (state_->hard.GetNumRows() > 0) {
    *state_->compliance_ = finalizeCompliance(state_->complianceWeights_, state_->hard);
  }
}

// Returns the negated compliance as a diagonal matrix and may rescale rows of hard, so the two
// results belong together. Stiffness 4 gives compliance 0.25, an untouched row and the entry
// -0.25. Stiffness 0.25 gives compliance 4, a row scaled by sqrt(1/4) = 0.5 and the entry -1.
Halden::SparseMatrix finalizeCompliance(Span<const double> complianceWeights, HardConstraints& hard) {
  const int n = narrow<int>(complianceWeights.size());
  // Fails if hard was not finalized first or if rows and weights got out of step. Without a matrix
  // the message reports 0 finalized rows.
  ORVANE_CHECK(n == hard.GetNumRows() && hard.GetConstraintMatrix() != nullptr,
               "{} compliance weights for {} finalized hard rows", n,
               hard.GetConstraintMatrix() ? hard.GetNumRows() : 0);
  // Works on a copy, so the caller's weights keep their unscaled values.
  std::vector<double> diagonal(complianceWeights.begin(), complianceWeights.end());
  for (int i = 0; i < n; ++i) {
    double& g = diagonal[static_cast<std::size_t>(i)];
    // A large compliance moves into the row: sqrt(k) times the row and its
    // multiplier, compliance 1. Keeps the entries of the system near 1.
    if (g > 1.0) {
      hard.ScaleRow(i, std::sqrt(1.0 / g));
      g = 1.0;
    }
  }
  // The sign is already applied in the returned matrix, so a caller must not negate it again.
  for (double& g : diagonal) g = -g;
  return Halden::SparseMatrix(diagonal.data(), n);
}

bool AttachmentConstraints::hasHardConstraints() const { return state_->hard.GetNumRows() > 0; }

bool AttachmentConstraints::hasSoftConstraints() const { return state_->soft.HasConstraints(); }

// The pointer is borrowed from the hard set and can be null, which finalizeCompliance tests for
// before scaling rows.
const Halden::SparseMatrix* AttachmentConstraints::getHardConstraintMatrix() const {
  return state_->hard.GetConstraintMatrix();
}

const double* AttachmentConstraints::getHardConstraintRhs() const { return state_->hard.GetRightHandSide().data(); }

// Null before the first FinalizeConstraints and after clear(). Each FinalizeConstraints replaces
// the matrix, so a pointer kept from earlier then dangles.
const Halden::SparseMatrix* AttachmentConstraints::getComplianceMatrix() const { return state_->compliance_.get(); }

// Hands the caller a matrix of its own, unlike the borrowed pointers of the hard getters.
std::unique_ptr<Halden::SparseMatrix> AttachmentConstraints::getSoftStiffnessMatrix() const {
  return state_->soft.CopyStiffnessMatrix();
}

// Expects displacements, not positions; the base positions were given to the set at construction.
void AttachmentConstraints::getSoftForces(const double* displacements, double* forces) const {
  state_->soft.GetForces(displacements, forces);
}

void AttachmentConstraints::getSoftStiffness(const double* displacements, Halden::SparseMatrix& K) const {
  state_->soft.GetTangentStiffnessMatrix(displacements, K);
}

const HardConstraints& AttachmentConstraints::hardConstraints() const { return state_->hard; }

const SoftConstraints& AttachmentConstraints::softConstraints() const { return state_->soft; }

// The plain inverse stiffnesses, before any row scaling: a weight of 4 still reads 4 here while
// the compliance matrix holds -1 for that row.
const std::vector<double>& AttachmentConstraints::complianceWeights() const { return state_->complianceWeights_; }

}  // namespace Orvane
