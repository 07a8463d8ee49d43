/*
 * Evaluates energy, forces and stiffness of tetrahedra from a material that sees only the
 * principal stretches. The constructor stores how the deformation gradient F changes with each
 * free vertex coordinate; an evaluation first refreshes an element's stretches, U and V, then
 * rotates those derivatives into stretch space and applies the material's gradient and Hessian
 * there. Three vertices are computed and the fourth follows from translation invariance. The
 * multithreaded class reuses this element code and changes only the driver that runs it.
 */
#include "Halden/stretchBasedFEM.h"

#include <cmath>

#include <Eigen/LU>

#include "Halden/matrix3x3.h"

StretchBasedFEM::StretchBasedFEM(const VolumetricMesh* meshIn, const StretchBasedMaterial* materialIn,
                                 double inversionThresholdIn, bool addGravityIn, double gIn)
    : IsotropicHyperelasticFEM(meshIn, inversionThresholdIn, addGravityIn, gIn), material(materialIn) {
  // F is linear in the vertex positions, so these derivatives are constant and computed once. Only
  // row c of D_ac is non-zero; element 2, a = 1, c = 2 sits at 18 + 5 = 23.
  dFdx.assign(9 * static_cast<std::size_t>(numElements), Matrix3::Zero());
  for (int e = 0; e < numElements; ++e) {
    const Matrix3& G = DmInverses[static_cast<std::size_t>(e)];
    for (int a = 0; a < 3; ++a) {
      for (int c = 0; c < 3; ++c) dFdx[9 * static_cast<std::size_t>(e) + static_cast<std::size_t>(3 * a + c)].row(c) = -G.row(a);
    }
  }
}

StretchBasedFEM::~StretchBasedFEM() = default;

IsotropicHyperelasticFEM::Matrix3 StretchBasedFEM::derivative(int element, int a, int c) const {
  const std::size_t e = static_cast<std::size_t>(element);
  const Matrix3& D = dFdx[9 * e + static_cast<std::size_t>(3 * a + c)];
  // The rest-shape inverse is applied on reading, so dFdx needs no rebuilding when the rest shapes
  // change.
  return hasRestShapeMatrices ? Matrix3(D * restShapeInverses[e]) : D;
}

int StretchBasedFEM::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                 Halden::SparseMatrix* K, int what) {
  return evaluateSerially(u, energy, forces, K, what);
}

int StretchBasedFEM::processElementRange(int first, int end, const double*, double* energy, double* forces,
                                         Halden::SparseMatrix* K, int what, int* invertedCount) {
  *invertedCount = 0;
  double rangeEnergy = 0.0;
  for (int element = first; element < end; ++element) {
    const std::size_t e = static_cast<std::size_t>(element);
    // Must come first: the energy, force and stiffness steps below all read the stretches, U and V
    // of this element.
    computeElementDeformation(element);
    const Eigen::Vector3d& sigma = principalStretches[e];
    const double volume = elementVolume(element);

    if (what & ENERGY) rangeEnergy += material->computeEnergy(element, sigma.data()) * volume;
    if (what & FORCES) {
      double gradient[3];
      material->computeEnergyGradient(element, sigma.data(), gradient);
      Eigen::Vector3d last = Eigen::Vector3d::Zero();
      for (int a = 0; a < 3; ++a) {
        Eigen::Vector3d force;
        for (int c = 0; c < 3; ++c) {
          // To first order a stretch changes by the matching diagonal entry of Uᵀ dF V, so the
          // chain rule needs only the diagonal of R.
          const Matrix3 R = U[e].transpose() * derivative(element, a, c) * V[e];
          force[c] = volume * (gradient[0] * R(0, 0) + gradient[1] * R(1, 1) + gradient[2] * R(2, 2));
        }
        addElementForce(element, a, force, forces);
        last -= force;
      }
      // Moving all four vertices together leaves F unchanged, so the four forces sum to zero.
      addElementForce(element, 3, last, forces);
    }
    if (what & STIFFNESS) {
      double stiffness[144];
      computeElementStiffness(element, stiffness, 0);
      addElementStiffness(element, stiffness, *K);
    }
  }
  if (what & ENERGY) *energy = rangeEnergy;
  return 0;
}

void StretchBasedFEM::computeElementStiffness(int element, double* stiffness, int) {
  const std::size_t e = static_cast<std::size_t>(element);
  const Eigen::Vector3d& sigma = principalStretches[e];
  double g[3], h[6];
  material->computeEnergyGradient(element, sigma.data(), g);
  material->computeEnergyHessian(element, sigma.data(), h);
  static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  // Each pair's block [[C + B, C - B], [C - B, C + B]] acts on (dF_kl, -dF_lk).
  double diagonal[3], offDiagonal[3];
  const double hessian[3][3] = {{h[0], h[1], h[2]}, {h[1], h[3], h[4]}, {h[2], h[4], h[5]}};
  for (int p = 0; p < 3; ++p) {
    const int k = kPairs[p][0], l = kPairs[p][1];
    // The block's eigenvalues are 2B (symmetric change) and 2C (rotation-like change). For the
    // energy Σ(σ - 1)² with stretches 1.2 and 1.0, B = 0.4 / 0.4 = 1; the Hessian branch, the
    // quotient's limit at equal stretches, gives 0.5 · (2 - 0) = 1 too.
    const double B = std::abs(sigma[k] - sigma[l]) > epsilon ? (g[k] - g[l]) / (2.0 * (sigma[k] - sigma[l]))
                                                             : 0.5 * (hessian[k][k] - hessian[k][l]);
    // The numerator need not vanish when the stretches cancel, as with 0.3 and -0.3, so the
    // divisor is held at epsilon to keep C finite.
    const double C = std::abs(sigma[k] + sigma[l]) > epsilon ? 0.5 * (g[k] + g[l]) / (sigma[k] + sigma[l])
                                                             : 0.5 * (g[k] + g[l]) / epsilon;
    diagonal[p] = C + B;
    offDiagonal[p] = C - B;
  }
  double H[6] = {h[0], h[1], h[2], h[3], h[4], h[5]};
  // In stretch space the 9 x 9 Hessian splits into this 3 x 3 block and three 2 x 2 blocks, so
  // clamping each one clamps the whole without a large eigenvalue solve.
  if (clampNegativeEigenvalues) {
    clampBlockEigenvalues3x3(H);
    for (int p = 0; p < 3; ++p) clampBlockEigenvalues2x2(diagonal[p], offDiagonal[p]);
  }
  Eigen::Matrix3d Hs;
  Hs << H[0], H[1], H[2], H[1], H[3], H[4], H[2], H[4], H[5];

  // Rotated derivatives R = U^T D_ac V of the three free vertices.
  Matrix3 R[9];
  for (int a = 0; a < 3; ++a) {
    for (int c = 0; c < 3; ++c) R[3 * a + c] = U[e].transpose() * derivative(element, a, c) * V[e];
  }
  const double volume = elementVolume(element);
  Eigen::Map<Eigen::Matrix<double, 12, 12>> K(stiffness);
  // The matrix is symmetric: 45 of the 81 entries are computed and the rest mirrored.
  for (int i = 0; i < 9; ++i) {
    const Eigen::Vector3d di = R[i].diagonal();
    for (int j = 0; j <= i; ++j) {
      double value = di.dot(Hs * R[j].diagonal());
      for (int p = 0; p < 3; ++p) {
        const int k = kPairs[p][0], l = kPairs[p][1];
        const double x = R[i](k, l), y = -R[i](l, k), xj = R[j](k, l), yj = -R[j](l, k);
        value += x * (diagonal[p] * xj + offDiagonal[p] * yj) + y * (offDiagonal[p] * xj + diagonal[p] * yj);
      }
      K(i, j) = K(j, i) = volume * value;
    }
  }
  // Vertex 3 moves F by minus the sum of the others.
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 9; ++i) K(i, 9 + c) = -(K(i, c) + K(i, 3 + c) + K(i, 6 + c));
  }
  // Needs columns 9 to 11 of the upper rows, so it must follow the loop above; it then fills the
  // lower right corner as well.
  K.bottomRows<3>() = -(K.middleRows<3>(0) + K.middleRows<3>(3) + K.middleRows<3>(6));
}

void StretchBasedFEM::setElementMatrices(const ElementMatrices& matrices) {
  if (!beginElementMatrices(matrices)) return;
  if (matrices.empty()) {
    std::fill(restShapeMatrices.begin(), restShapeMatrices.end(), Matrix3::Identity());
  } else if (&matrices != &restShapeMatrices) {
    // A caller may pass restShapeMatrices itself to refresh the values derived from it; the copy
    // is then skipped.
    restShapeMatrices = matrices;
  }
  for (int e = 0; e < numElements; ++e) {
    const std::size_t i = static_cast<std::size_t>(e);
    // A rest shape of diag(2, 1, 1) halves the first stretch direction through its inverse and
    // doubles the rest volume. The absolute value keeps the volume positive for a mirrored shape.
    restShapeInverses[i] = adjugateInverse3x3(restShapeMatrices[i]);
    effectiveRestVolumes[i] = std::abs(restShapeMatrices[i].determinant()) * restVolumes[i];
  }
}

// The most derived class constructs a virtual base, so the IsotropicHyperelasticFEM arguments are
// given here and those in StretchBasedFEM's own initialiser are ignored.
StretchBasedFEMMT::StretchBasedFEMMT(const VolumetricMesh* meshIn, const StretchBasedMaterial* materialIn,
                                     double inversionThresholdIn, bool addGravityIn, double gIn)
    : IsotropicHyperelasticFEM(meshIn, inversionThresholdIn, addGravityIn, gIn),
      StretchBasedFEM(meshIn, materialIn, inversionThresholdIn, addGravityIn, gIn) {}

StretchBasedFEMMT::~StretchBasedFEMMT() = default;

int StretchBasedFEMMT::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                   Halden::SparseMatrix* K, int what) {
  // The qualified name bypasses virtual dispatch and picks the parallel driver over the serial one
  // inherited from StretchBasedFEM.
  return IsotropicHyperelasticFEMMT::computeEnergyForceStiffness(u, energy, forces, K, what);
}
