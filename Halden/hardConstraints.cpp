/*
 * Collects equality constraints as sparse matrix rows with a matching right-hand side. The
 * template adders flatten their one- or two-object input into parallel lists of objects, vertices
 * and weights and pass them to two row writers, one for positions and one for tangents. Those
 * validate the lists, grow a builder and the right-hand side together, and fold the reference
 * positions into the right-hand side, so later changes to the positions do not reach rows already
 * written. Finalize turns the builder's rows into the matrix that ScaleRow works on, and Clear
 * drops both so that the next adder starts from row 0.
 */
#include "Halden/hardConstraints.h"

#include <cmath>

#include <Eigen/Geometry>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrix.h"
#include "Halden/sparseMatrixMapBuilder.h"

namespace {

/// Validates every (object, vertex) before anything is written, so that a bad
/// index leaves the set as it was.
void checkEntries(const Orvane::ConstraintDofs& dofs, int k, const int* objects, const int* vertices) {
  // A count of zero passes; a negative one would otherwise skip the loops unnoticed and still add
  // rows.
  ORVANE_CHECK(k >= 0, "Constraint vertex count {} is negative", k);
  // The returned DOF is discarded; the call is made for its check on the object and vertex
  // indices.
  for (int j = 0; j < k; ++j) dofs.VertexDof(objects[j], vertices[j]);
}

}  // namespace

// Inside the initialiser's parentheses the name means the parameter, not the member. The span's
// length goes to the DOF table and just the raw pointer is kept, so the caller's array has to stay
// alive.
HardConstraints::HardConstraints(int numObjects, const int* dofCounts, Orvane::Span<const double> referencePositions)
    : dofs(numObjects, dofCounts, referencePositions.size()), referencePositions(referencePositions.data()) {}

// Defined here because the header merely forward-declares the two classes held by unique_ptr, and
// deleting them needs their complete types.
HardConstraints::~HardConstraints() = default;

// Counts rows in the builder, so rows added since the last Finalize are included.
int HardConstraints::GetNumRows() const { return rowBuilder ? rowBuilder->GetNumRows() : 0; }

// With 3 rows present, appendRows(1) grows the builder to 4 and returns 3, the index of the new
// row.
int HardConstraints::appendRows(int count) {
  if (!rowBuilder) {
    // The new builder already starts with `count` rows, so growing it as well would count them
    // twice.
    rowBuilder = std::make_unique<SparseMatrixMapBuilder>(count, dofs.GetNumDofs());
  } else {
    rowBuilder->IncreaseNumRows(count);
  }
  const int rows = rowBuilder->GetNumRows();
  // Keeps one right-hand side value per builder row; existing values survive and new ones start at
  // 0.
  rightHandSide.resize(static_cast<std::size_t>(rows));
  return rows - count;
}

void HardConstraints::addPositionRows(int k, const int* objects, const int* vertices, const double* weights,
                                      const Eigen::Vector3d& target) {
  // Has to precede appendRows: a bad index found later would leave empty rows behind in the set.
  checkEntries(dofs, k, objects, vertices);
  const int first = appendRows(3);
  for (int c = 0; c < 3; ++c) {
    // The unknowns are displacements, so the weighted reference position moves to the right. With
    // weights 0.5 and 0.5, reference coordinates 1 and 3 and target 5, b = 5 - 0.5 - 1.5 = 3.
    double b = target[c];
    for (int j = 0; j < k; ++j) {
      // A vertex owns three consecutive DOFs, and c picks the coordinate that this row constrains.
      const int column = dofs.VertexDof(objects[j], vertices[j]) + c;
      rowBuilder->AddEntry(first + c, column, weights[j]);
      b -= weights[j] * referencePositions[column];
    }
    rightHandSide[static_cast<std::size_t>(first + c)] = b;
  }
}

void HardConstraints::addTangentRow(int k, const int* objects, const int* vertices, const double* weights,
                                    const Eigen::Vector3d& normal, double s) {
  checkEntries(dofs, k, objects, vertices);
  // Sums the weighted reference points; with object B's weights negated this becomes the offset
  // from B's point to A's.
  Eigen::Vector3d weighted = Eigen::Vector3d::Zero();
  for (int j = 0; j < k; ++j) {
    const double* X = referencePositions + dofs.VertexDof(objects[j], vertices[j]);
    weighted += weights[j] * Eigen::Vector3d(X[0], X[1], X[2]);
  }
  const int row = appendRows(1);
  // For normal (0, 1, 0), a weighted reference height of 2 and s = -5, b = -2 + 5 = 3: the
  // weighted displacement along y must be 3.
  rightHandSide[static_cast<std::size_t>(row)] = -normal.dot(weighted) - s;
  for (int j = 0; j < k; ++j) {
    const int column = dofs.VertexDof(objects[j], vertices[j]);
    for (int c = 0; c < 3; ++c) rowBuilder->AddEntry(row, column + c, weights[j] * normal[c]);
  }
}

template <int k>
void HardConstraints::addPosition(int object, const int* vertices, const double* weights,
                                  const Eigen::Vector3d& target) {
  // The temporary holding the object list lives until the end of this full expression, which
  // covers the whole call.
  addPositionRows(k, Orvane::OneObjectEntries<k>(object).objects, vertices, weights, target);
}

template <int k>
void HardConstraints::addPosition(int objectA, const int* verticesA, const double* weightsA, int objectB,
                                  const int* verticesB, const double* weightsB, const Eigen::Vector3d& target) {
  static_assert(k == 6, "only the 3 + 3 position constraint takes a target");
  // A named local keeps the merged arrays alive while the row writer reads them through pointers.
  const Orvane::TwoObjectEntries<k> e(objectA, verticesA, weightsA, objectB, verticesB, weightsB);
  addPositionRows(k, e.objects, e.vertices, e.weights, target);
}

template <int k>
void HardConstraints::addPosition(int objectA, const int* verticesA, const double* weightsA, int objectB,
                                  const int* verticesB, const double* weightsB) {
  static_assert(k == 7 || k == 8, "the 3 + 4 and 4 + 4 position constraints take no target");
  const Orvane::TwoObjectEntries<k> e(objectA, verticesA, weightsA, objectB, verticesB, weightsB);
  // B's weights are negated, so a zero target makes the two weighted points coincide.
  addPositionRows(k, e.objects, e.vertices, e.weights, Eigen::Vector3d::Zero());
}

template <int k>
void HardConstraints::addTangent(int object, const int* vertices, const double* weights, const Eigen::Vector3d& point,
                                 const Eigen::Vector3d& normal) {
  // The plane n · x = n · point is expressed through the offset s = -n · point. For normal (0, 0,
  // 1) and a point at z = 5, s is -5 and the row's right-hand side becomes 5 minus the weighted
  // reference height.
  addTangentRow(k, Orvane::OneObjectEntries<k>(object).objects, vertices, weights, normal, -normal.dot(point));
}

template <int k>
void HardConstraints::addTangent(int objectA, const int* verticesA, const double* weightsA, int objectB,
                                 const int* verticesB, const double* weightsB, const Eigen::Vector3d& normal,
                                 double s) {
  const Orvane::TwoObjectEntries<k> e(objectA, verticesA, weightsA, objectB, verticesB, weightsB);
  addTangentRow(k, e.objects, e.vertices, e.weights, normal, s);
}

// The template bodies live in this source file, so other translation units can link just the
// vertex counts instantiated here. Supporting another count needs a line below and, for two-object
// positions, a matching static_assert.
template void HardConstraints::addPosition<3>(int, const int*, const double*, const Eigen::Vector3d&);
template void HardConstraints::addPosition<4>(int, const int*, const double*, const Eigen::Vector3d&);
template void HardConstraints::addPosition<6>(int, const int*, const double*, int, const int*, const double*,
                                              const Eigen::Vector3d&);
template void HardConstraints::addPosition<7>(int, const int*, const double*, int, const int*, const double*);
template void HardConstraints::addPosition<8>(int, const int*, const double*, int, const int*, const double*);
template void HardConstraints::addTangent<3>(int, const int*, const double*, const Eigen::Vector3d&,
                                             const Eigen::Vector3d&);
template void HardConstraints::addTangent<4>(int, const int*, const double*, const Eigen::Vector3d&,
                                             const Eigen::Vector3d&);
template void HardConstraints::addTangent<6>(int, const int*, const double*, int, const int*, const double*,
                                             const Eigen::Vector3d&, double);
template void HardConstraints::addTangent<7>(int, const int*, const double*, int, const int*, const double*,
                                             const Eigen::Vector3d&, double);
template void HardConstraints::addTangent<8>(int, const int*, const double*, int, const int*, const double*,
                                             const Eigen::Vector3d&, double);

void HardConstraints::Finalize() {
  // Dropping the old matrix first means a set without rows ends with a null matrix. The builder is
  // kept, so more rows can be added before another Finalize.
  constraintMatrix.reset();
  if (rowBuilder) constraintMatrix = std::make_unique<Halden::SparseMatrix>(*rowBuilder);
}

void HardConstraints::ScaleRow(int row, double s) {
  // The bound is the finalized matrix, not GetNumRows(), so rows added since the last Finalize are
  // rejected. The null test comes first because the remaining conditions dereference the matrix.
  ORVANE_CHECK(constraintMatrix && row >= 0 && row < constraintMatrix->GetNumRows(),
               "HardConstraints: no row {} to scale in {} finalized rows", row,
               constraintMatrix ? constraintMatrix->GetNumRows() : 0);
  constraintMatrix->ScaleRow(row, s);
  rightHandSide[static_cast<std::size_t>(row)] *= s;
}

void HardConstraints::Clear() {
  rowBuilder.reset();
  constraintMatrix.reset();
  // clear() alone leaves the vector's capacity unchanged, so storage is handled separately, while
  // the size still shows how many rows there were.
  Orvane::trimStorage(rightHandSide, Orvane::kTrimLimit);
  rightHandSide.clear();
}

namespace Orvane {

Eigen::Vector3d perpendicularUnitVector(const Eigen::Vector3d& v) {
  // Strict comparisons keep the lower axis on ties: (0, 0, 2) selects axis 0, its cross product is
  // (0, 2, 0), and the result is (0, 1, 0).
  int axis = 0;
  if (std::abs(v[1]) < std::abs(v[0])) axis = 1;
  if (std::abs(v[2]) < std::abs(v[axis])) axis = 2;
  // The smallest component's square is at most a third of v's squared length, so the cross product
  // keeps at least about 0.816 of v's length and the division stays well conditioned.
  const Eigen::Vector3d r = v.cross(Eigen::Vector3d::Unit(axis));
  const double length = r.norm();
  if (length == 0.0) return Eigen::Vector3d::UnitZ();
  return r / length;
}

}  // namespace Orvane
