// The soft-constraint record kinds and their kernels, compiled per vertex
// count with fixed-size loops.
#include <algorithm>

#include "Halden/softConstraints.h"
#include "Halden/sparseMatrix.h"

using Constraint = SoftConstraints::Constraint;

// Default for kinds without a target velocity: zeros are written rather than nothing, so the
// caller's buffer of 3 * numVertices values is defined for every kind.
void Constraint::ComputeVelocityTerm(double* localTerm) const { std::fill(localTerm, localTerm + 3 * numVertices, 0.0); }

// Scatters the local forces to the system vector. Adding instead of assigning lets constraints
// that share a vertex accumulate. With vertexIndices[1] = 5, local entries 3 to 5 go to global
// entries 15 to 17.
void Constraint::AddForces(const double* localForces, double* forces) const {
  for (int j = 0; j < numVertices; ++j) {
    for (int c = 0; c < 3; ++c) forces[3 * vertexIndices[j] + c] += localForces[3 * j + c];
  }
}

// Adds the local matrix, stored column by column, to K without searching for columns. The block
// offsets must have been set for K's present pattern beforehand. One offset serves all three rows
// of a vertex, so those rows need vertex b's columns at the same position, and the three columns
// must be adjacent.
void Constraint::AddStiffness(const double* localStiffness, Halden::SparseMatrix& K) const {
  const int* rowOffsets = K.GetRowOffsets().data();
  double* values = K.GetValues().data();
  const int k = numVertices;
  const int size = 3 * k;
  for (int a = 0; a < k; ++a) {
    const int firstRow = 3 * vertexIndices[a];
    for (int b = 0; b < k; ++b) {
      const int blockOffset = blockOffsets[a * k + b];
      for (int c = 0; c < 3; ++c) {
        double* target = values + rowOffsets[firstRow + c] + blockOffset;
        // Points at local row 3a + c in the first column of block b; each step of size moves one
        // column to the right. For k = 3, a = 1, b = 2, c = 0 the entries read are 57, 66 and 75.
        const double* column = localStiffness + (3 * a + c) + size * (3 * b);
        target[0] += column[0];
        target[1] += column[size];
        target[2] += column[2 * size];
      }
    }
  }
}

// ---- Vertex arrays ----

template <int k>
SoftConstraints::ConstraintN<k>::ConstraintN(const int* offsets, const int* objects, const int* vertexList,
                                             double stiffness)
    : Constraint(k, vertices, blockOffsetArray), stiffness(stiffness) {
  // Offsets count degrees of freedom, three per vertex, so dividing by 3 gives the object's first
  // vertex in the system. With offsets {0, 300}, vertex 7 of object 1 becomes 107.
  for (int j = 0; j < k; ++j) vertices[j] = offsets[objects[j]] / 3 + vertexList[j];
}

// A blank record names vertex 0 throughout and has zero stiffness, so it exerts no force until
// another record is assigned to it.
template <int k>
SoftConstraints::ConstraintN<k>::ConstraintN(Blank) : Constraint(k, vertices, blockOffsetArray), stiffness(0.0) {
  std::fill(vertices, vertices + k, 0);
}

// Written out because the base is handed the addresses of this object's own arrays. A memberwise
// copy would take over the other record's addresses and dangle once that record is gone.
template <int k>
SoftConstraints::ConstraintN<k>::ConstraintN(const ConstraintN& other)
    : Constraint(k, vertices, blockOffsetArray), stiffness(other.stiffness) {
  std::copy(other.blockOffsetArray, other.blockOffsetArray + k * k, blockOffsetArray);
  std::copy(other.vertices, other.vertices + k, vertices);
}

// Copies contents only; the base is left alone so that it goes on referring to this object's
// arrays.
template <int k>
SoftConstraints::ConstraintN<k>& SoftConstraints::ConstraintN<k>::operator=(const ConstraintN& other) {
  std::copy(other.blockOffsetArray, other.blockOffsetArray + k * k, blockOffsetArray);
  stiffness = other.stiffness;
  std::copy(other.vertices, other.vertices + k, vertices);
  return *this;
}

// X holds the reference positions of the whole system and is indexed by system vertex numbers, so
// the vertex array must be filled first; the base constructor sees to that. Weights are used as
// given, not normalised: 0.5, 0.5 and -1 yield the vector from the third vertex to the midpoint of
// the first two.
template <int k>
Eigen::Vector3d SoftConstraints::ConstraintN<k>::WeightedReference(const double* X, const double* weights) const {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (int j = 0; j < k; ++j) {
    const double* x = X + 3 * vertices[j];
    sum += weights[j] * Eigen::Vector3d(x[0], x[1], x[2]);
  }
  return sum;
}

namespace {

/// Σ_j w_j u_j over k local vertices.
template <int k>
Eigen::Vector3d weightedDisplacement(const double* weights, const double* u) {
  // Unlike WeightedReference, u holds just the constraint's own vertices, in the record's order.
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (int j = 0; j < k; ++j) sum += weights[j] * Eigen::Vector3d(u[3 * j], u[3 * j + 1], u[3 * j + 2]);
  return sum;
}

}  // namespace

// ---- Position kinds ----

template <int k>
SoftConstraints::FixedWeightedPosition<k>::FixedWeightedPosition(const int* offsets, const double* X,
                                                                 const int* objects, const int* vertexList,
                                                                 const double* weightList, double stiffness,
                                                                 const Eigen::Vector3d& target)
    : ConstraintN<k>(offsets, objects, vertexList, stiffness) {
  std::copy(weightList, weightList + k, weights);
  // Folds the reference positions into one vector, so that target - Σ w (X + u) becomes offset - Σ
  // w u and X is not needed again. A reference sum of (1,0,0) and a target of (1,2,0) give
  // (0,2,0).
  offset = target - this->WeightedReference(X, weights);
}

template <int k>
SoftConstraints::FixedWeightedPosition<k>::FixedWeightedPosition(Blank blank)
    : ConstraintN<k>(blank), offset(Eigen::Vector3d::Zero()) {
  std::fill(weights, weights + k, 0.0);
}

template <int k>
void SoftConstraints::FixedWeightedPosition<k>::ComputeForces(const double* localDisplacements,
                                                              double* localForces) const {
  // The spring force pulls the weighted point towards the target, and each vertex receives its
  // share by weight. With stiffness 100, offset (0,2,0) and no displacement, r is (0,200,0), and a
  // vertex of weight 0.25 gets (0,50,0).
  const Eigen::Vector3d r = this->stiffness * (offset - weightedDisplacement<k>(weights, localDisplacements));
  for (int j = 0; j < k; ++j) {
    for (int c = 0; c < 3; ++c) localForces[3 * j + c] = weights[j] * r[c];
  }
}

// Derivative of ComputeForces with respect to the displacements, hence the minus sign. The force
// is linear in them, so the matrix is constant and the displacement argument is ignored.
template <int k>
void SoftConstraints::FixedWeightedPosition<k>::ComputeStiffness(const double*, double* localStiffness,
                                                                 const double*) const {
  constexpr int size = 3 * k;
  // The loops below write only the diagonal of each 3 x 3 block, so the rest must be cleared
  // first.
  std::fill(localStiffness, localStiffness + size * size, 0.0);
  for (int b = 0; b < k; ++b) {
    for (int a = 0; a < k; ++a) {
      // For stiffness 100 and weights 0.25 and 0.5 this is -12.5, the same in x, y and z.
      const double value = -this->stiffness * weights[a] * weights[b];
      for (int c = 0; c < 3; ++c) localStiffness[(3 * a + c) + size * (3 * b + c)] = value;
    }
  }
}

template <int k>
SoftConstraints::FixedWeightedPositionsAndVelocity<k>::FixedWeightedPositionsAndVelocity(
    const int* offsets, const double* X, const int* objects, const int* vertexList, const double* weightList,
    double stiffness, const Eigen::Vector3d& target, const Eigen::Vector3d& velocity)
    : FixedWeightedPosition<k>(offsets, X, objects, vertexList, weightList, stiffness, target), velocity(velocity) {}

template <int k>
SoftConstraints::FixedWeightedPositionsAndVelocity<k>::FixedWeightedPositionsAndVelocity(Blank blank)
    : FixedWeightedPosition<k>(blank), velocity(Eigen::Vector3d::Zero()) {}

// The rate at which the forces change while the target moves at the given velocity: the derivative
// of stiffness * w * target over time.
template <int k>
void SoftConstraints::FixedWeightedPositionsAndVelocity<k>::ComputeVelocityTerm(double* localTerm) const {
  for (int j = 0; j < k; ++j) {
    for (int c = 0; c < 3; ++c) localTerm[3 * j + c] = this->stiffness * this->weights[j] * velocity[c];
  }
}

// ---- Tangent kinds ----

template <int k>
SoftConstraints::FixedWeightedTangent<k>::FixedWeightedTangent(const int* offsets, const double* X,
                                                               const int* objects, const int* vertexList,
                                                               const double* weightList, double stiffness,
                                                               const Eigen::Vector3d& point,
                                                               const Eigen::Vector3d& normal)
    : ConstraintN<k>(offsets, objects, vertexList, stiffness), normal(normal) {
  std::copy(weightList, weightList + k, weights);
  const Eigen::Vector3d P = this->WeightedReference(X, weights);
  offset = 0.0;
  // Distance along the normal from the weighted reference point to the plane through point. The
  // normal is not normalised here: a length L scales this offset by L and the stiffness matrix by
  // L squared.
  for (int c = 0; c < 3; ++c) offset += (point[c] - P[c]) * normal[c];
}

template <int k>
SoftConstraints::FixedWeightedTangent<k>::FixedWeightedTangent(const int* offsets, const double* X,
                                                               const int* objects, const int* vertexList,
                                                               const double* weightList, double stiffness, double s,
                                                               const Eigen::Vector3d& normal)
    : ConstraintN<k>(offsets, objects, vertexList, stiffness), normal(normal) {
  std::copy(weightList, weightList + k, weights);
  // The same offset for a plane given as normal·x + s = 0. The plane z = 2 with normal (0,0,1) has
  // s = -2; with the weighted reference at the origin both constructors arrive at 2.
  offset = -normal.dot(this->WeightedReference(X, weights)) - s;
}

template <int k>
void SoftConstraints::FixedWeightedTangent<k>::ComputeForces(const double* localDisplacements,
                                                             double* localForces) const {
  // Only the deviation along the normal counts, so the weighted point may slide freely within the
  // plane. Rho may take either sign, which pulls the point back from both sides.
  const double rho = this->stiffness * (offset - normal.dot(weightedDisplacement<k>(weights, localDisplacements)));
  for (int j = 0; j < k; ++j) {
    for (int c = 0; c < 3; ++c) localForces[3 * j + c] = weights[j] * rho * normal[c];
  }
}

// Each 3 x 3 block is -stiffness * w_a * w_b times the outer product of the normal with itself.
// Every entry is assigned, so no clearing is needed here. For the normal (0,0,1) only the zz
// entries differ from zero.
template <int k>
void SoftConstraints::FixedWeightedTangent<k>::ComputeStiffness(const double*, double* localStiffness,
                                                                const double*) const {
  constexpr int size = 3 * k;
  for (int b = 0; b < k; ++b) {
    for (int m = 0; m < 3; ++m) {
      double* column = localStiffness + size * (3 * b + m);
      for (int a = 0; a < k; ++a) {
        const double ww = -this->stiffness * weights[a] * weights[b];
        for (int c = 0; c < 3; ++c) column[3 * a + c] = ww * normal[c] * normal[m];
      }
    }
  }
}

// Only the normal part of the velocity is stored, since moving a plane within itself leaves the
// constraint unchanged.
template <int k>
SoftConstraints::FixedWeightedTangentAndVelocity<k>::FixedWeightedTangentAndVelocity(
    const int* offsets, const double* X, const int* objects, const int* vertexList, const double* weightList,
    double stiffness, const Eigen::Vector3d& point, const Eigen::Vector3d& velocity, const Eigen::Vector3d& normal)
    : FixedWeightedTangent<k>(offsets, X, objects, vertexList, weightList, stiffness, point, normal),
      normalVelocity(velocity.dot(normal)) {}

template <int k>
void SoftConstraints::FixedWeightedTangentAndVelocity<k>::ComputeVelocityTerm(double* localTerm) const {
  for (int j = 0; j < k; ++j) {
    const double scale = this->stiffness * this->weights[j] * normalVelocity;
    for (int c = 0; c < 3; ++c) localTerm[3 * j + c] = scale * this->normal[c];
  }
}

// The member templates are defined in this source file, so other sources can link only against the
// vertex counts instantiated here; a new count needs its own entry.
#define ORVANE_SOFT_RECORDS(k)                                           \
  template class SoftConstraints::ConstraintN<k>;                        \
  template class SoftConstraints::FixedWeightedPosition<k>;              \
  template class SoftConstraints::FixedWeightedTangent<k>;
ORVANE_SOFT_RECORDS(3)
ORVANE_SOFT_RECORDS(4)
ORVANE_SOFT_RECORDS(6)
ORVANE_SOFT_RECORDS(7)
ORVANE_SOFT_RECORDS(8)
#undef ORVANE_SOFT_RECORDS
template class SoftConstraints::FixedWeightedPositionsAndVelocity<3>;
template class SoftConstraints::FixedWeightedPositionsAndVelocity<4>;
// The kinds with a velocity are instantiated for three and four vertices only, fewer than the
// plain kinds.
template class SoftConstraints::FixedWeightedTangentAndVelocity<3>;
template class SoftConstraints::FixedWeightedTangentAndVelocity<4>;
