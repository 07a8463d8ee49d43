/*
 * Evaluates the energy, forces and stiffness of a triangle cloth from stretch and shear conditions
 * per triangle and a bending term per pair of triangles sharing an edge. The constructor turns
 * rest positions and materials into per-element coefficients and looks up where each element's 3x3
 * blocks lie in the sparse matrix. The compute calls then pass displacements to the same two
 * kernels, which fill whichever of the energy, force and matrix outputs is non-null. A matrix
 * handed in must have the layout made by createStiffnessMatrixTopology, because the kernels write
 * straight to the precomputed positions.
 */
#include "Halden/clothBW.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/QR>

#include "Core/ErrorHandling.h"
#include "Core/LinAlg.h"
#include "Core/Logging.h"
#include "Halden/elementTopology.h"
#include "Halden/sparseMatrixMapBuilder.h"

namespace {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

// The cotangent-weighted curvature of a nearly folded pair is divided by the
// length of the summed normals; this floor keeps the division finite.
constexpr double kMinNormalSum = 0.0175;

// Bending kernel order (edgeMin, edgeMax, oppositeA, oppositeB) -> record
// order (oppositeA, edgeMin, edgeMax, oppositeB).
constexpr std::array<int, 4> kBendingRecordSlot{1, 2, 0, 3};

// Gives the matrix [a]x with [a]x b = a x b. Swapping the operands flips the sign, which is why
// the bending Jacobian adds the matrix of s but subtracts that of e0.
Mat3 crossMatrix(const Vec3& a) {
  Mat3 m;
  m << 0.0, -a.z(), a.y(), a.z(), 0.0, -a.x(), -a.y(), a.x(), 0.0;
  return m;
}

// The result is a view into the vector's storage, so it is valid only while that vector lives and
// is not reallocated.
Eigen::Map<const Vec3> point(const std::vector<double>& positions, int i) {
  return Eigen::Map<const Vec3>(positions.data() + 3 * static_cast<std::size_t>(i));
}

// u holds displacements from rest, three per particle, so u = 0 reproduces the rest shape.
Vec3 currentPosition(const std::vector<double>& rest, const double* u, int i) {
  const std::size_t at = 3 * static_cast<std::size_t>(i);
  return Vec3(rest[at] + u[at], rest[at + 1] + u[at + 1], rest[at + 2] + u[at + 2]);
}

// Adds rather than assigns, since neighbouring elements share particles. Both kernels pass the
// gradient of the energy, so f collects +dE/dx, not its negative.
void addToForces(double* f, int particle, const Vec3& g) {
  double* out = f + 3 * static_cast<std::size_t>(particle);
  out[0] += g.x();
  out[1] += g.y();
  out[2] += g.z();
}

// Adds the 3x3 blocks of an element Hessian at the stored positions: block
// (j, k) goes to particle rows 3 p_j + r, block position positions[j][k].
template <int N>
void addElementHessian(Halden::SparseMatrix& K, const Eigen::Matrix<double, 3 * N, 3 * N>& H,
                       const int* particles, const int* positions, const int* slot) {
  const int* rowOffsets = K.GetRowOffsets().data();
  double* values = K.GetValues().data();
  for (int j = 0; j < N; ++j) {
    for (int r = 0; r < 3; ++r) {
      // Each scalar row has its own start in the value array. Within it a block at position p
      // begins 3p values in, so position 2 starts at value 6.
      double* row = values + rowOffsets[3 * static_cast<std::size_t>(particles[j]) + static_cast<std::size_t>(r)];
      for (int k = 0; k < N; ++k) {
        // slot translates the kernel's corner order into the order the positions were stored in.
        // For bending, block (0, 2), edgeMin against oppositeA, has slots 1 and 0 and so reads
        // positions[4 * 1 + 0].
        double* block = row + 3 * positions[N * slot[j] + slot[k]];
        for (int c = 0; c < 3; ++c) block[c] += H(3 * j + r, 3 * k + c);
      }
    }
  }
}

// Makes a bending element's Hessian H = kappa (J^T J + (lambda mu^T - mu lambda^T) (x) [g]x)
// positive semidefinite by clamping its negative eigenvalues to zero, as
// makeSPD<12> does. Without rest curvature (mu = 0) or with g = 0 it is
// kappa J^T J, semidefinite as it stands. Otherwise its range lies in the
// span of the three rows of J = [J_0 .. J_3] and of {lambda, mu} (x) (the
// plane normal to g), seven vectors in all, and its other eigenvalues are
// zero; the eigen decomposition therefore runs on that 7-dimensional
// subspace, at a fraction of the cost of the full one.
void projectBendingHessian(Eigen::Matrix<double, 12, 12>& H, double kappa, const Mat3* J, const double* lambda,
                           const double* mu, const Vec3& g) {
  using Basis = Eigen::Matrix<double, 12, 7>;
  // The zero test must come before the division by length. mu[1] is not tested because the bending
  // kernel sets it to zero.
  const double length = g.norm();
  if (length == 0.0 || (mu[0] == 0.0 && mu[2] == 0.0 && mu[3] == 0.0)) return;
  const Vec3 axis = g / length;
  // t1, t2 and axis form a right-handed frame with axis x t1 = t2; the signs of the entries in
  // core depend on that orientation.
  const Vec3 t1 = axis.unitOrthogonal(), t2 = axis.cross(t1);
  Basis spanning;
  for (int j = 0; j < 4; ++j) {
    spanning.block<3, 3>(3 * j, 0) = J[j].transpose();
    spanning.block<3, 1>(3 * j, 3) = lambda[j] * t1;
    spanning.block<3, 1>(3 * j, 4) = lambda[j] * t2;
    spanning.block<3, 1>(3 * j, 5) = mu[j] * t1;
    spanning.block<3, 1>(3 * j, 6) = mu[j] * t2;
  }
  // With [g]x = |g| (t2 t1^T - t1 t2^T), H = kappa B C B^T for the spanning
  // vectors B and a 7 x 7 core C: the identity on the rows of J and |g|
  // coupling lambda (x) t2 with mu (x) t1, -|g| lambda (x) t1 with mu (x) t2.
  // With B = Q R (Q orthonormal, whatever B's rank), H = Q (kappa R C R^T) Q^T.
  Eigen::Matrix<double, 7, 7> core = Eigen::Matrix<double, 7, 7>::Zero();
  core.topLeftCorner<3, 3>().setIdentity();
  core(4, 5) = core(5, 4) = length;
  core(3, 6) = core(6, 3) = -length;
  const Eigen::HouseholderQR<Basis> qr(spanning);
  // matrixQR() keeps the Householder vectors below the diagonal, so only its upper triangle is R.
  const Eigen::Matrix<double, 7, 7> R = qr.matrixQR().topRows<7>().triangularView<Eigen::Upper>();
  Eigen::Matrix<double, 7, 7> reduced = kappa * R.lazyProduct(core).lazyProduct(R.transpose());
  // Rounding leaves the product slightly asymmetric, while the solver reads just one triangle of
  // it. The eval() is needed because reduced is read transposed while it is being overwritten.
  reduced = 0.5 * (reduced + reduced.transpose()).eval();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 7, 7>> eigen(reduced, Eigen::ComputeEigenvectors);
  // On failure H stays as it came in, possibly indefinite, and assembly carries on with it.
  if (eigen.info() != Eigen::Success) {
    ORVANE_LOG(corelog::Verbosity_WARNING, "Failure making matrix SPD {}", H);
    return;
  }
  // Eigenvalues come in ascending order, so the first one decides. Returning here also keeps H
  // free of the rounding a rebuild would add.
  if (eigen.eigenvalues()[0] >= 0.0) return;
  const Basis Q = qr.householderQ() * Basis::Identity();
  const Basis QV = Q.lazyProduct(eigen.eigenvectors());
  // Eigenvalues of -2, 0 and 5 would become 0, 0 and 5; the directions in QV are kept.
  const Basis scaled = QV * eigen.eigenvalues().cwiseMax(0.0).asDiagonal();
  H = scaled.lazyProduct(QV.transpose());
}

}  // namespace

// Copies all inputs, so the caller's arrays need not outlive the call. The steps depend on each
// other: the bending elements must be found before their stiffness, the sparsity pattern and the
// bending rest data can be computed.
ClothBW::ClothBW(int numParticles, const double* restPositionsIn, const double* massesIn, int numTrianglesIn,
                 const int* trianglesIn, const int* triangleGroupsIn, int numMaterialGroups,
                 const TriangleMaterial* materialGroupsIn)
    : numParticles(numParticles), numTriangles(numTrianglesIn) {
  // Must precede the casts to std::size_t below, which would turn a count of -1 into a huge
  // length.
  ORVANE_CHECK(numParticles >= 0 && numTrianglesIn >= 0 && numMaterialGroups >= 0,
               "Cloth with negative counts: {} particles, {} triangles, {} material groups", numParticles,
               numTrianglesIn, numMaterialGroups);
  const std::size_t n = static_cast<std::size_t>(numParticles);
  const std::size_t t = static_cast<std::size_t>(numTriangles);
  restPositions.assign(restPositionsIn, restPositionsIn + 3 * n);
  masses.assign(massesIn, massesIn + n);
  triangles.assign(trianglesIn, trianglesIn + 3 * t);
  triangleGroups.assign(triangleGroupsIn, triangleGroupsIn + t);
  materialGroups.assign(materialGroupsIn, materialGroupsIn + numMaterialGroups);
  // Later steps use these indices to address positions, materials and matrix rows without checking
  // them again.
  for (std::size_t i = 0; i < t; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int v = triangles[3 * i + static_cast<std::size_t>(c)];
      ORVANE_CHECK(v >= 0 && v < numParticles, "Cloth triangle {} has particle index {}, but there are {} particles",
                   i, v, numParticles);
    }
    ORVANE_CHECK(triangleGroups[i] >= 0 && triangleGroups[i] < numMaterialGroups,
                 "Cloth triangle {} has material group {}, but there are {} groups", i, triangleGroups[i],
                 numMaterialGroups);
  }

  // Rest (u, v) coordinates, isometric with u along the first edge; needed
  // only while the rest data are built.
  std::vector<std::array<double, 6>> uv(t);
  stretchCoefficients.resize(6 * t);
  alpha.resize(t);
  for (std::size_t i = 0; i < t; ++i) {
    const Vec3 X0 = point(restPositions, triangles[3 * i]);
    const Vec3 X1 = point(restPositions, triangles[3 * i + 1]);
    const Vec3 X2 = point(restPositions, triangles[3 * i + 2]);
    const double length1 = (X1 - X0).norm();
    const double d = (X1 - X0).dot(X2 - X0) / length1;
    // The third corner splits into d along the first edge and its height above it. Corners
    // (0,0,0), (2,0,0), (0,1,0) give length1 = 2 and d = 0, hence uv = (0,0), (2,0), (0,1).
    uv[i] = {0.0, 0.0, length1, 0.0, d, std::sqrt((X2 - X0).squaredNorm() - d * d)};
    // This is the rest area to the power 0.75, so an area of 16 gives 8. It multiplies each
    // condition, so the squared conditions in the energy carry area to the power 1.5.
    alpha[i] = std::pow(0.5 * (X2 - X0).cross(X1 - X0).norm(), 0.75);

    const double du1 = uv[i][2] - uv[i][0], du2 = uv[i][4] - uv[i][0];
    const double dv1 = uv[i][3] - uv[i][1], dv2 = uv[i][5] - uv[i][1];
    const double D = du1 * dv2 - du2 * dv1;
    // Three weights for d/du, then three for d/dv, each triple summing to zero so that
    // translations have no effect. For uv = (0,0), (2,0), (0,1), D is 2 and the weights are (-0.5,
    // 0.5, 0) and (-1, 0, 1); applied to the rest corners they return the unit u and v directions.
    double* pq = &stretchCoefficients[6 * i];
    pq[0] = (dv1 - dv2) / D;
    pq[1] = dv2 / D;
    pq[2] = -dv1 / D;
    pq[3] = (du2 - du1) / D;
    pq[4] = -du2 / D;
    pq[5] = du1 / D;
  }

  findBendingElements();

  // Stiffness of each bending element along its edge's rest direction.
  bendingStiffness.resize(bendingElements.size());
  // Averages the two triangles' directional stiffness. It is stored here once, so a later change
  // to the bend stiffness in materialGroups would not reach it, whereas the stretch and shear
  // values are read again on each evaluation.
  for (std::size_t b = 0; b < bendingElements.size(); ++b) {
    const BendingElement& e = bendingElements[b];
    double sum = 0.0;
    for (const int tri : {e.triangleA, e.triangleB}) {
      const std::size_t ti = static_cast<std::size_t>(tri);
      double uvMin[2] = {0.0, 0.0}, uvMax[2] = {0.0, 0.0};
      // Each triangle has its own uv frame, so the edge's end points are looked up in both
      // triangles separately.
      for (int c = 0; c < 3; ++c) {
        const int v = triangles[3 * ti + static_cast<std::size_t>(c)];
        if (v == e.edgeMin) std::copy_n(&uv[ti][2 * static_cast<std::size_t>(c)], 2, uvMin);
        if (v == e.edgeMax) std::copy_n(&uv[ti][2 * static_cast<std::size_t>(c)], 2, uvMax);
      }
      const double du = uvMin[0] - uvMax[0], dv = uvMin[1] - uvMax[1];
      const TriangleMaterial& m = materialGroups[static_cast<std::size_t>(triangleGroups[ti])];
      // The squared direction components act as weights, so the sign of the edge does not matter.
      // With du = dv = 1 and stiffnesses 2 and 4 the result is (2 + 4) / 2 = 3.
      sum += (du * du * m.bendStiffnessU + dv * dv * m.bendStiffnessV) / (du * du + dv * dv);
    }
    bendingStiffness[b] = 0.5 * sum;
  }

  // Where each element's blocks lie in the stiffness rows.
  const Halden::SparseMatrix pattern = buildParticlePattern();
  triangleBlockPositions.resize(9 * t);
  for (std::size_t i = 0; i < t; ++i) {
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        triangleBlockPositions[9 * i + static_cast<std::size_t>(3 * a + b)] = pattern.FindColumnInRow(
            triangles[3 * i + static_cast<std::size_t>(a)], triangles[3 * i + static_cast<std::size_t>(b)]);
      }
    }
  }
  bendingBlockPositions.resize(16 * bendingElements.size());
  for (std::size_t i = 0; i < bendingElements.size(); ++i) {
    const BendingElement& e = bendingElements[i];
    // Positions are stored in this order, not in the order of the bending kernel;
    // kBendingRecordSlot converts between them and must change along with it.
    const int record[4] = {e.oppositeA, e.edgeMin, e.edgeMax, e.oppositeB};
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        bendingBlockPositions[16 * i + static_cast<std::size_t>(4 * a + b)] =
            pattern.FindColumnInRow(record[a], record[b]);
      }
    }
  }
  stiffnessRows = 3 * numParticles;
  // Every particle block becomes 3x3 scalars, hence nine entries per pattern entry.
  stiffnessEntries = 9 * pattern.GetNumEntries();

  computeBendingRestData();
}

ClothBW::~ClothBW() = default;

// Walks the triangles' edges and emits an element when an edge is met for the second time; border
// edges yield none. Triangles (0,1,2) and (2,1,3) share edge (1,2) and give oppositeA = 0, edgeMin
// = 1, edgeMax = 2, oppositeB = 3.
void ClothBW::findBendingElements() {
  // (lower, higher) -> (triangle, opposite vertex); a triangle of -1 marks an
  // edge that already has its two triangles.
  std::map<std::pair<int, int>, std::pair<int, int>> edges;
  for (int i = 0; i < numTriangles; ++i) {
    const int* tri = &triangles[3 * static_cast<std::size_t>(i)];
    for (int c = 0; c < 3; ++c) {
      const int a = tri[c], b = tri[(c + 1) % 3], opposite = tri[(c + 2) % 3];
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      const auto [it, inserted] = edges.emplace(key, std::make_pair(i, opposite));
      if (inserted) continue;
      // A third triangle on the same edge is rejected by throwing an int, since an element
      // describes exactly two triangles.
      if (it->second.first < 0) throw 1;
      bendingElements.push_back({it->second.second, key.first, key.second, opposite, it->second.first, i});
      it->second.first = -1;
    }
  }
}

// Chooses sigmaA and sigmaB so that the bending vector g of addBendingTerms vanishes in the rest
// shape, as long as the floor on the normal sum is not reached. Needs restPositions and
// bendingElements to be filled.
void ClothBW::computeBendingRestData() {
  bendingRestData.resize(bendingElements.size());
  for (std::size_t i = 0; i < bendingElements.size(); ++i) {
    const BendingElement& e = bendingElements[i];
    const Vec3 P0 = point(restPositions, e.edgeMin), P1 = point(restPositions, e.edgeMax);
    const Vec3 P2 = point(restPositions, e.oppositeA), P3 = point(restPositions, e.oppositeB);
    const Vec3 e0 = P1 - P0, e1 = P2 - P0, e2 = P3 - P0;
    // The operand order makes both normals point to the same side when the pair is flat. Their
    // lengths, areaA and areaB, are twice the triangle areas.
    const Vec3 nA = e0.cross(e1), nB = e2.cross(e0);
    const double areaA = nA.norm(), areaB = nB.norm();
    const double c01 = e0.dot(e1) / areaA, c02 = e0.dot(e2) / areaB;
    const double c03 = -(P2 - P1).dot(e0) / areaA, c04 = -(P3 - P1).dot(e0) / areaB;
    BendingRestData& r = bendingRestData[i];
    // The weights are built from cotangents of the angles at the edge's ends and sum to zero. With
    // edge (0,0,0)-(1,0,0) and opposite vertices (0,1,0) and (0,-1,0) they are (2, 0, -1, -1), and
    // m comes out as zero, as for any flat pair.
    r.K[0] = c03 + c04;
    r.K[1] = c01 + c02;
    r.K[2] = -c01 - c03;
    r.K[3] = -c02 - c04;
    const Vec3 m = r.K[0] * P0 + r.K[1] * P1 + r.K[2] * P2 + r.K[3] * P3;
    const Vec3 normalSum = nA / areaA + nB / areaB;
    // m is parallel to the summed normals, so its length and this sign describe it fully; the sign
    // tells which way the pair is folded at rest.
    const double sign = m.dot(normalSum) < 0.0 ? -1.0 : 1.0;
    const double B = sign * m.norm() / std::max(normalSum.norm(), kMinNormalSum);
    r.sigmaA = B / areaA;
    r.sigmaB = B / areaB;
    r.phi = 1.5 / (areaA + areaB);
  }
}

// Builds the particle-level pattern. The constructor looks up block positions in it and
// createStiffnessMatrixTopology expands it, so both must go on using this one function. Bending
// needs its own part because an element's two opposite vertices are not joined by either of its
// triangles.
Halden::SparseMatrix ClothBW::buildParticlePattern() const {
  std::vector<int> quads;
  quads.reserve(4 * bendingElements.size());
  for (const BendingElement& e : bendingElements) quads.insert(quads.end(), {e.oppositeA, e.edgeMin, e.edgeMax, e.oppositeB});
  const Halden::SparseMatrix trianglePattern =
      createElementTopology(numParticles, static_cast<std::size_t>(numTriangles), triangles.data());
  if (bendingElements.empty()) return Halden::SparseMatrix(0.0, trianglePattern, 0.0, trianglePattern);
  const Halden::SparseMatrix bendingPattern =
      createTetElementTopology(numParticles, bendingElements.size(), quads.data());
  return Halden::SparseMatrix(0.0, trianglePattern, 0.0, bendingPattern);
}

std::unique_ptr<Halden::SparseMatrix> ClothBW::createStiffnessMatrixTopology() const {
  auto K = std::make_unique<Halden::SparseMatrix>(buildParticlePattern());
  K->Expand3x3Blocks();
  K->ResetToZero();
  return K;
}

// Builds a diagonal matrix with each mass repeated on consecutive rows: with copies = 3, particle
// 2 fills rows 6, 7 and 8. The size is multiplied in 64 bits before it is narrowed to int.
std::unique_ptr<Halden::SparseMatrix> ClothBW::createMassMatrix(int copies) const {
  ORVANE_CHECK(copies >= 1, "Cloth mass matrix needs at least one copy per particle, got {}", copies);
  const int size = Orvane::narrow<int>(static_cast<long long>(copies) * numParticles);
  SparseMatrixMapBuilder builder(size, size);
  for (int i = 0; i < numParticles; ++i) {
    for (int j = 0; j < copies; ++j) builder.AddEntry(copies * i + j, copies * i + j, masses[static_cast<std::size_t>(i)]);
  }
  return std::make_unique<Halden::SparseMatrix>(builder);
}

// Compares sizes only, not column indices, so K should come from createStiffnessMatrixTopology.
void ClothBW::checkStiffnessPattern(const Halden::SparseMatrix& K) const {
  ORVANE_CHECK(K.GetNumRows() == stiffnessRows && K.GetNumEntries() == stiffnessEntries,
               "Stiffness matrix of {} rows and {} entries does not have the cloth's pattern of {} rows and {} entries",
               K.GetNumRows(), K.GetNumEntries(), stiffnessRows, stiffnessEntries);
}

double ClothBW::computeEnergy(const double* u) {
  double energy = 0.0;
  addStretchShearTerms(u, 0, numTriangles, &energy, nullptr, nullptr);
  addBendingTerms(u, 0, getNumBendingElements(), &energy, nullptr, nullptr);
  return energy;
}

void ClothBW::computeForces(const double* u, double* f, bool accumulate) {
  if (!accumulate) std::fill_n(f, 3 * static_cast<std::size_t>(numParticles), 0.0);
  addStretchShearTerms(u, 0, numTriangles, nullptr, f, nullptr);
  addBendingTerms(u, 0, getNumBendingElements(), nullptr, f, nullptr);
}

void ClothBW::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K, bool accumulate) {
  checkStiffnessPattern(*K);
  if (!accumulate) K->ResetToZero();
  addStretchShearTerms(u, 0, numTriangles, nullptr, nullptr, K);
  addBendingTerms(u, 0, getNumBendingElements(), nullptr, nullptr, K);
}

// Does both in one pass, so positions and per-element terms are computed once instead of twice.
void ClothBW::computeForcesAndStiffness(const double* u, double* f, Halden::SparseMatrix* K, bool accumulate) {
  checkStiffnessPattern(*K);
  if (!accumulate) {
    std::fill_n(f, 3 * static_cast<std::size_t>(numParticles), 0.0);
    K->ResetToZero();
  }
  addStretchShearTerms(u, 0, numTriangles, nullptr, f, K);
  addBendingTerms(u, 0, getNumBendingElements(), nullptr, f, K);
}

// A target of zero or below becomes a rest length of zero, which also keeps pow away from negative
// bases. A target of 4 with exponent 0.5 gives 2.
double ClothBW::stretchTarget(double target, double exponent) {
  return target > 0.0 ? std::pow(target, exponent) : 0.0;
}

// Handles triangles [first, end) and adds to the outputs that are non-null, clearing nothing; the
// callers reset f and K beforehand if needed.
void ClothBW::addStretchShearTerms(const double* u, int first, int end, double* energy, double* f,
                                   Halden::SparseMatrix* K) const {
  static constexpr int kIdentitySlot[3] = {0, 1, 2};
  double rangeEnergy = 0.0;
  for (int i = first; i < end; ++i) {
    const std::size_t ti = static_cast<std::size_t>(i);
    const int* tri = &triangles[3 * ti];
    const double* p = &stretchCoefficients[6 * ti];
    const double* q = p + 3;
    const double a = alpha[ti];
    const TriangleMaterial& m = materialGroups[static_cast<std::size_t>(triangleGroups[ti])];
    const Vec3 x[3] = {currentPosition(restPositions, u, tri[0]), currentPosition(restPositions, u, tri[1]),
                       currentPosition(restPositions, u, tri[2])};
    // wu and wv are the derivatives of position along the rest u and v directions, so their
    // lengths are stretch ratios, 1 at rest, and their dot product measures shear.
    const Vec3 wu = p[0] * x[0] + p[1] * x[1] + p[2] * x[2];
    const Vec3 wv = q[0] * x[0] + q[1] * x[1] + q[2] * x[2];
    const double lengthU = wu.norm(), lengthV = wv.norm();
    const Vec3 hatU = wu / lengthU, hatV = wv / lengthV;
    const double Cu = a * (lengthU - stretchTarget(m.stretchTargetU, restScaleExponentU));
    const double Cv = a * (lengthV - stretchTarget(m.stretchTargetV, restScaleExponentV));
    const double Cs = a * wu.dot(wv);
    const double kt = m.tensileStiffness, ks = m.shearStiffness;

    if (energy) rangeEnergy += 0.5 * kt * (Cu * Cu + Cv * Cv) + 0.5 * ks * Cs * Cs;
    // Shear condition's derivative direction for each corner.
    Vec3 shear[3];
    for (int j = 0; j < 3; ++j) shear[j] = p[j] * wv + q[j] * wu;
    if (f) {
      for (int j = 0; j < 3; ++j) {
        addToForces(f, tri[j], kt * a * (Cu * p[j] * hatU + Cv * q[j] * hatV) + ks * Cs * a * shear[j]);
      }
    }
    if (K) {
      const Mat3 uu = hatU * hatU.transpose(), vv = hatV * hatV.transpose();
      // The second term is the curvature from the direction of wu turning. It is negative when Cu
      // is below zero, that is under compression, which is how H can become indefinite.
      const Mat3 bendU = kt * (a * a * uu + Cu * a * (Mat3::Identity() - uu) / lengthU);
      const Mat3 bendV = kt * (a * a * vv + Cv * a * (Mat3::Identity() - vv) / lengthV);
      Eigen::Matrix<double, 9, 9> H;
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
          H.block<3, 3>(3 * j, 3 * k) = p[j] * p[k] * bendU + q[j] * q[k] * bendV +
                                        ks * a * a * shear[j] * shear[k].transpose() +
                                        (ks * Cs * a * (p[j] * q[k] + q[j] * p[k])) * Mat3::Identity();
        }
      }
      if (projectToSPD) Orvane::makeSPD<9>(H);
      addElementHessian<3>(*K, H, tri, &triangleBlockPositions[9 * ti], kIdentitySlot);
    }
  }
  if (energy) *energy += rangeEnergy;
}

// Shrinks the bending weights to match a cloth resized by its stretch targets. With all four
// targets 2 and both exponents 1, each product is 4, its fourth root is the square root of 2, and
// the scale is 1 / 2.
double ClothBW::bendingRestScale(const BendingElement& element) const {
  // A stretch target of zero or below has no rest size to scale to; such a
  // target leaves the bending rest shape unscaled in its direction, as a
  // power of it would be NaN or 0 (and the scale 1e16).
  const auto factor = [](double target) { return target > 0.0 ? target : 1.0; };
  const TriangleMaterial& A = materialGroups[static_cast<std::size_t>(triangleGroups[static_cast<std::size_t>(element.triangleA)])];
  const TriangleMaterial& B = materialGroups[static_cast<std::size_t>(triangleGroups[static_cast<std::size_t>(element.triangleB)])];
  const double productV = factor(A.stretchTargetV) * factor(B.stretchTargetV);
  const double productU = factor(A.stretchTargetU) * factor(B.stretchTargetU);
  return 1.0 / (std::pow(productV, restScaleExponentV / 4.0) * std::pow(productU, restScaleExponentU / 4.0) + 1e-16);
}

// Energy is 0.5 kappa |g|^2, where g is the cotangent-weighted sum of positions minus its
// rest-curvature part. The range and the null outputs work as in addStretchShearTerms.
void ClothBW::addBendingTerms(const double* u, int first, int end, double* energy, double* f,
                              Halden::SparseMatrix* K) const {
  static constexpr double kLambda[4] = {-1.0, 1.0, 0.0, 0.0};
  double rangeEnergy = 0.0;
  for (int i = first; i < end; ++i) {
    const std::size_t bi = static_cast<std::size_t>(i);
    const BendingElement& e = bendingElements[bi];
    const BendingRestData& r = bendingRestData[bi];
    const int particles[4] = {e.edgeMin, e.edgeMax, e.oppositeA, e.oppositeB};
    Vec3 x[4];
    for (int j = 0; j < 4; ++j) x[j] = currentPosition(restPositions, u, particles[j]);

    const double S = bendingRestScale(e);
    // The sigma term is quadratic in positions and the Kw term linear, so they take S squared and
    // S. Doubling all positions with S = 0.5 then leaves g unchanged. Without rest curvature both
    // sigmas are zero and the pair's rest shape is flat.
    const double sigmaA = useRestCurvature ? S * S * r.sigmaA : 0.0;
    const double sigmaB = useRestCurvature ? S * S * r.sigmaB : 0.0;
    const double kappa = bendingStiffness[bi] * r.phi;
    const double Kw[4] = {S * r.K[0], S * r.K[1], S * r.K[2], S * r.K[3]};
    // mu holds the derivative of s with respect to each corner, as kLambda does for e0; the
    // Jacobian and the Hessian below rely on both following the order of particles.
    const double mu[4] = {sigmaB - sigmaA, 0.0, sigmaA, -sigmaB};

    const Vec3 e0 = x[1] - x[0];
    const Vec3 s = sigmaA * (x[2] - x[0]) - sigmaB * (x[3] - x[0]);
    const Vec3 g = Kw[0] * x[0] + Kw[1] * x[1] + Kw[2] * x[2] + Kw[3] * x[3] - e0.cross(s);
    if (energy) rangeEnergy += 0.5 * kappa * g.squaredNorm();
    if (!f && !K) continue;

    const Mat3 sCross = crossMatrix(s), e0Cross = crossMatrix(e0);
    Mat3 J[4];
    // Derivative of g by corner j. Differentiating -e0 x s gives +[s]x for the change of e0 and
    // -[e0]x for the change of s.
    for (int j = 0; j < 4; ++j) J[j] = Kw[j] * Mat3::Identity() + kLambda[j] * sCross - mu[j] * e0Cross;
    if (f) {
      for (int j = 0; j < 4; ++j) addToForces(f, particles[j], kappa * J[j].transpose() * g);
    }
    if (K) {
      const Mat3 gCross = crossMatrix(g);
      Eigen::Matrix<double, 12, 12> H;
      for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
          // The gCross part is the second derivative of g contracted with g. It is antisymmetric
          // in j and k, as is gCross itself, so H as a whole stays symmetric.
          H.block<3, 3>(3 * j, 3 * k) =
              kappa * (J[j].transpose() * J[k] + (kLambda[j] * mu[k] - kLambda[k] * mu[j]) * gCross);
        }
      }
      if (projectToSPD) projectBendingHessian(H, kappa, J, kLambda, mu, g);
      addElementHessian<4>(*K, H, particles, &bendingBlockPositions[16 * bi], kBendingRecordSlot.data());
    }
  }
  if (energy) *energy += rangeEnergy;
}
