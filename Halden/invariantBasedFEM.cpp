/*
 * Turns the deformation of each tetrahedron into energy, nodal forces and stiffness for a material
 * that depends on three invariants of the principal stretches. The constructor precomputes what
 * depends on the rest shape: the weighted normals and the derivative of F by the 12 nodal
 * coordinates. processElementRange clamps the stretches, evaluates the material in their diagonal
 * frame and rotates the results back with U and V. The stiffness functions read the stretches it
 * stored, so they must run after it has prepared the same element. setElementMatrices changes the
 * rest shapes and refreshes the precomputed data.
 */
#include "Halden/invariantBasedFEM.h"

#include <algorithm>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "Halden/matrix3x3.h"
#include "Halden/parallelLoops.h"
#include "Halden/volumetricMesh.h"

namespace {

// Entries of a 3x3 matrix (row-major index) in the order (1,1), (2,2), (3,3),
// (1,2), (2,1), (1,3), (3,1), (2,3), (3,2): there dP/dF of an isotropic
// material at a diagonal F is one 3x3 block and three 2x2 blocks.
constexpr int kBlockToRowMajor[9] = {0, 4, 8, 1, 3, 2, 6, 5, 7};

}  // namespace

InvariantBasedFEM::InvariantBasedFEM(const VolumetricMesh* meshIn, const InvariantBasedMaterial* materialIn,
                                     double inversionThresholdIn, bool addGravityIn, double gIn)
    : IsotropicHyperelasticFEM(meshIn, inversionThresholdIn, addGravityIn, gIn), material(materialIn) {
  computeAreaWeightedVertexNormals();
  normalsInUse = restNormals;
  edgeDerivative.setZero();
  // Row 3k + j stands for component k of the edge from vertex j to vertex 3, so it is +1 for
  // vertex 3 and −1 for vertex j; the other entries stay 0.
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      edgeDerivative(3 * k + j, 3 * 3 + k) = 1.0;
      edgeDerivative(3 * k + j, 3 * j + k) = -1.0;
    }
  }
  dFdu.resize(static_cast<std::size_t>(numElements));
  Halden::forEachIndex(numElements, [this](int e) { computeElementDFDU(e); });
}

InvariantBasedFEM::~InvariantBasedFEM() = default;

// Gives each vertex a third of the area normals of its three faces, which equals the element's
// volume times the gradient of the vertex's shape function. For a tetrahedron with vertices at the
// origin and the three unit points, b[0] is (−1/6, −1/6, −1/6) and b[1] is (1/6, 0, 0).
void InvariantBasedFEM::computeAreaWeightedVertexNormals() {
  restNormals.assign(4 * static_cast<std::size_t>(numElements), Eigen::Vector3d::Zero());
  static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}};
  for (int e = 0; e < numElements; ++e) {
    const int* v = mesh->getVertexIndices(e);
    Eigen::Vector3d X[4];
    for (int j = 0; j < 4; ++j) X[j] = Eigen::Map<const Eigen::Vector3d>(&restPositions[3 * static_cast<std::size_t>(v[j])]);
    Eigen::Vector3d areaNormal[4] = {(X[2] - X[0]).cross(X[1] - X[0]), (X[3] - X[0]).cross(X[2] - X[0]),
                                     (X[1] - X[0]).cross(X[3] - X[0]), (X[2] - X[1]).cross(X[3] - X[1])};
    // Outward whatever the element's orientation.
    const double orientation = (X[1] - X[0]).dot((X[2] - X[0]).cross(X[3] - X[0]));
    Eigen::Vector3d* b = &restNormals[4 * static_cast<std::size_t>(e)];
    for (int f = 0; f < 4; ++f) {
      if (orientation < 0.0) areaNormal[f] = -areaNormal[f];
      // Half the cross product is the face's area times its unit normal.
      for (const int a : kFaces[f]) b[a] += areaNormal[f] / 6.0;
    }
  }
}

void InvariantBasedFEM::computeElementDFDU(int element) {
  const std::size_t e = static_cast<std::size_t>(element);
  // With a rest shape matrix M, F is the edge matrix times Dm⁻¹·M⁻¹, so both inverses multiply the
  // edge derivative from the right. Row 3r + c of the result belongs to F(r, c).
  const Matrix3 G = hasRestShapeMatrices ? Matrix3(DmInverses[e] * restShapeInverses[e]) : DmInverses[e];
  DFDU& out = dFdu[e];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int n = 0; n < 12; ++n) {
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) sum += edgeDerivative(3 * r + j, n) * G(j, c);
        out(3 * r + c, n) = sum;
      }
    }
  }
}

const Eigen::Vector3d& InvariantBasedFEM::getVertexNormal(int element, int a) const { return normalsOf(element)[a]; }

const Eigen::Vector3d* InvariantBasedFEM::normalsOf(int element) const {
  const auto& normals = hasRestShapeMatrices ? normalsInUse : restNormals;
  return &normals[4 * static_cast<std::size_t>(element)];
}

int InvariantBasedFEM::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                   Halden::SparseMatrix* K, int what) {
  return evaluateSerially(u, energy, forces, K, what);
}

int InvariantBasedFEM::processElementRange(int first, int end, const double*, double* energy, double* forces,
                                           Halden::SparseMatrix* K, int what, int* invertedCount) {
  *invertedCount = 0;
  double rangeEnergy = 0.0;
  for (int element = first; element < end; ++element) {
    const std::size_t e = static_cast<std::size_t>(element);
    computeElementDeformation(element);
    // Held by reference so that clamping changes the stored stretches, which computeDPDF reads
    // again. A positive threshold also keeps the later divisions by the stretches defined.
    Eigen::Vector3d& lambda = principalStretches[e];
    bool clamped = false;
    for (int k = 0; k < 3; ++k) {
      if (lambda[k] < inversionThreshold) {
        lambda[k] = inversionThreshold;
        clamped = true;
      }
    }
    if (clamped) ++*invertedCount;
    const double volume = elementVolume(element);
    const Eigen::Vector3d squares = lambda.cwiseAbs2();
    // The sums of λ² and λ⁴ and the product of λ²: stretches 1, 1, 2 give 6, 18 and 4.
    const double invariants[3] = {squares.sum(), squares.squaredNorm(), squares.prod()};

    if (what & ENERGY) rangeEnergy += material->computeEnergy(element, invariants) * volume;
    if (what & FORCES) {
      double gradient[3];
      material->computeEnergyGradient(element, invariants, gradient);
      Eigen::Vector3d stress;
      for (int k = 0; k < 3; ++k) {
        // Chain rule over the invariants, whose derivatives by λₖ are 2λₖ, 4λₖ³ and 2·I3/λₖ; for
        // the stretch 2 above they are 4, 32 and 4.
        stress[k] = 2.0 * lambda[k] * gradient[0] + 4.0 * lambda[k] * squares[k] * gradient[1] +
                    2.0 * lambda[k] * (invariants[2] / squares[k]) * gradient[2];
      }
      const Matrix3 P = U[e] * stress.asDiagonal() * V[e].transpose();
      const Eigen::Vector3d* b = normalsOf(element);
      for (int a = 0; a < 4; ++a) addElementForce(element, a, P * b[a], forces);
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

void InvariantBasedFEM::computeDPDF(int element, Eigen::Matrix<double, 9, 9>& dPdF) const {
  const std::size_t e = static_cast<std::size_t>(element);
  const Eigen::Vector3d& lambda = principalStretches[e];
  const Eigen::Vector3d squares = lambda.cwiseAbs2();
  const double invariants[3] = {squares.sum(), squares.squaredNorm(), squares.prod()};
  const double I3 = invariants[2];
  double g[3], h[6];
  material->computeEnergyGradient(element, invariants, g);
  material->computeEnergyHessian(element, invariants, h);
  Eigen::Matrix3d H;
  H << h[0], h[1], h[2], h[1], h[3], h[4], h[2], h[4], h[5];

  // Derivatives of the invariants by each stretch.
  Eigen::Vector3d grad[3];
  for (int k = 0; k < 3; ++k) grad[k] = Eigen::Vector3d(2.0 * lambda[k], 4.0 * lambda[k] * squares[k], 2.0 * I3 / lambda[k]);
  double alpha[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int l = 0; l < 3; ++l) {
      // Second derivatives of the energy by two stretches: the material's Hessian through the
      // chain rule, plus its gradient times the invariants' own second derivatives. The first two
      // invariants have no mixed ones, so off the diagonal that second part holds g[2] alone.
      alpha[k][l] = grad[k].dot(H * grad[l]) +
                    (k == l ? 2.0 * g[0] + 12.0 * squares[k] * g[1] + 2.0 * I3 * g[2] / squares[k]
                            : 4.0 * I3 * g[2] / (lambda[k] * lambda[l]));
    }
  }
  // Pairs (1,2), (1,3), (2,3): [[a, b], [b, a]] on (dF_kl, dF_lk).
  static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  double a[3], b[3];
  for (int p = 0; p < 3; ++p) {
    const int k = kPairs[p][0], l = kPairs[p][1];
    // Closed forms of (λₖPₖ − λₗPₗ)/(λₖ² − λₗ²) and (λₗPₖ − λₖPₗ)/(λₖ² − λₗ²), with P the
    // principal stresses. The common factor is cancelled, so equal stretches cause no division by
    // zero.
    a[p] = 2.0 * g[0] + 4.0 * (squares[k] + squares[l]) * g[1];
    b[p] = 4.0 * lambda[k] * lambda[l] * g[1] - 2.0 * I3 * g[2] / (lambda[k] * lambda[l]);
  }
  // Done in the diagonal frame, where small blocks suffice: rotating by U and V leaves the
  // eigenvalues as they are. The 2x2 blocks have the eigenvalues a + b and a − b.
  if (clampNegativeEigenvalues) {
    double block[6] = {alpha[0][0], alpha[0][1], alpha[0][2], alpha[1][1], alpha[1][2], alpha[2][2]};
    clampBlockEigenvalues3x3(block);
    alpha[0][0] = block[0];
    alpha[0][1] = alpha[1][0] = block[1];
    alpha[0][2] = alpha[2][0] = block[2];
    alpha[1][1] = block[3];
    alpha[1][2] = alpha[2][1] = block[4];
    alpha[2][2] = block[5];
    for (int p = 0; p < 3; ++p) clampBlockEigenvalues2x2(a[p], b[p]);
  }

  const Matrix3& Ue = U[e];
  const Matrix3& Ve = V[e];
  // Each column is the response to a unit change of one entry F(i, j), rotated into the diagonal
  // frame, multiplied block by block and rotated back.
  for (int column = 0; column < 9; ++column) {
    const int i = column / 3, j = column % 3;
    // dF_hat = U^T E_ij V: entry (m, n) is U(i, m) V(j, n).
    double in[9];
    for (int s = 0; s < 9; ++s) {
      const int m = kBlockToRowMajor[s] / 3, n = kBlockToRowMajor[s] % 3;
      in[s] = Ue(i, m) * Ve(j, n);
    }
    Matrix3 dPhat;
    for (int k = 0; k < 3; ++k) dPhat(k, k) = alpha[k][0] * in[0] + alpha[k][1] * in[1] + alpha[k][2] * in[2];
    for (int p = 0; p < 3; ++p) {
      const int k = kPairs[p][0], l = kPairs[p][1];
      // Slots 3 + 2p and 4 + 2p hold the (k, l) and (l, k) entries of pair p, following
      // kBlockToRowMajor.
      const double x = in[3 + 2 * p], y = in[4 + 2 * p];
      dPhat(k, l) = a[p] * x + b[p] * y;
      dPhat(l, k) = b[p] * x + a[p] * y;
    }
    const Matrix3 dP = Ue * dPhat * Ve.transpose();
    for (int s = 0; s < 9; ++s) dPdF(s, column) = dP.data()[s];
  }
}

void InvariantBasedFEM::computeElementStiffness(int element, double* stiffness, int) {
  Eigen::Matrix<double, 9, 9> dPdF;
  computeDPDF(element, dPdF);
  const Eigen::Vector3d* b = normalsOf(element);
  // G(3a + r, m) = sum_c dP_rc/dF_m b_a,c for the vertices 0..2.
  Eigen::Matrix<double, 9, 9> G;
  for (int a = 0; a < 3; ++a) {
    for (int r = 0; r < 3; ++r) {
      // The nodal force is P·b[a], so its derivative is the sum of the three rows of dPdF for P(r,
      // ·), weighted with b[a].
      G.row(3 * a + r) = b[a][0] * dPdF.row(3 * r) + b[a][1] * dPdF.row(3 * r + 1) + b[a][2] * dPdF.row(3 * r + 2);
    }
  }
  Eigen::Map<Eigen::Matrix<double, 12, 12>> K(stiffness);
  // Coefficient-wise: at this size the blocked product's packing costs more than it saves.
  K.topRows<9>().noalias() = G.lazyProduct(dFdu[static_cast<std::size_t>(element)]);
  // The four normals sum to zero.
  K.bottomRows<3>() = -(K.middleRows<3>(0) + K.middleRows<3>(3) + K.middleRows<3>(6));
}

void InvariantBasedFEM::updateElementRestShape(int element, const Matrix3& M) {
  const std::size_t e = static_cast<std::size_t>(element);
  restShapeInverses[e] = adjugateInverse3x3(M);
  const double scale = std::abs(M.determinant());
  const Matrix3 inverseTranspose = restShapeInverses[e].transpose();
  // Area normals map by |det M|·M⁻ᵀ: for M = diag(2, 1, 1) that is diag(1, 2, 2), and the volume
  // doubles. Starting from restNormals keeps repeated updates from piling up.
  for (int a = 0; a < 4; ++a) normalsInUse[4 * e + static_cast<std::size_t>(a)] = scale * inverseTranspose * restNormals[4 * e + static_cast<std::size_t>(a)];
  effectiveRestVolumes[e] = scale * restVolumes[e];
  computeElementDFDU(element);
}

void InvariantBasedFEM::setElementMatrices(const ElementMatrices& matrices) {
  if (!beginElementMatrices(matrices)) return;
  // An empty list stands for identity matrices, which bring back the original normals and volumes.
  // An update writes to its own element's entries alone, so the order of the indices does not
  // matter.
  Halden::forEachIndex(numElements, [&](int e) {
    updateElementRestShape(e, matrices.empty() ? Matrix3::Identity() : matrices[static_cast<std::size_t>(e)]);
  });
}

// The common base is virtual, so this class has to construct it itself when it is the most derived
// one; the arguments InvariantBasedFEM passes to it are then ignored.
InvariantBasedFEMMT::InvariantBasedFEMMT(const VolumetricMesh* meshIn, const InvariantBasedMaterial* materialIn,
                                         double inversionThresholdIn, bool addGravityIn, double gIn)
    : IsotropicHyperelasticFEM(meshIn, inversionThresholdIn, addGravityIn, gIn),
      InvariantBasedFEM(meshIn, materialIn, inversionThresholdIn, addGravityIn, gIn) {}

InvariantBasedFEMMT::~InvariantBasedFEMMT() = default;

// Replaces the evaluateSerially path of InvariantBasedFEM with the evaluation of the other base.
int InvariantBasedFEMMT::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                     Halden::SparseMatrix* K, int what) {
  return IsotropicHyperelasticFEMMT::computeEnergyForceStiffness(u, energy, forces, K, what);
}
