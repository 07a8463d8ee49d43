/*
 * Holds the per-element work shared by isotropic hyperelastic tet models, from displacements to
 * deformation and from element results to global arrays. The constructor computes the rest data
 * once: positions, volumes and inverse Dm matrices. Each evaluation must start with
 * prepareEvaluation, which refreshes the shared current positions and resets the requested
 * outputs. Then processElementRange, supplied by a derived model, can call
 * computeElementDeformation and add its results through addElementForce and addElementStiffness.
 */
#include "Halden/isotropicHyperelasticFEM.h"

#include <algorithm>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Halden/matrix3x3.h"
#include "Halden/parallelLoops.h"
#include "Halden/tetMesh.h"

namespace {

// A mesh with 4 vertices per element but another class fails the cast and ends in the same error.
const TetMesh& asTetMesh(const VolumetricMesh* mesh) {
  const TetMesh* tets = mesh->getNumElementVertices() == 4 ? dynamic_cast<const TetMesh*>(mesh) : nullptr;
  if (tets == nullptr) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__,
                 "Error in IsotropicHyperelasticFEM constructor: tets must have 4 vertices.");
    throw 1;
  }
  return *tets;
}

// Called from the constructor's initializer list, so the indices are checked before the layout is
// built from them and before the constructor body uses them to index positions.
const TetMesh& validatedTetMesh(const VolumetricMesh* mesh) {
  const TetMesh& tets = asTetMesh(mesh);
  tets.validateVertexIndices();
  return tets;
}

}  // namespace

IsotropicHyperelasticFEM::IsotropicHyperelasticFEM(const VolumetricMesh* meshIn, double inversionThresholdIn,
                                                   bool addGravityIn, double gIn)
    : inversionThreshold(inversionThresholdIn),
      addGravity(addGravityIn),
      g(gIn),
      mesh(meshIn),
      layout(validatedTetMesh(mesh)) {
  const TetMesh& tets = asTetMesh(mesh);
  numVertices = mesh->getNumVertices();
  numElements = mesh->getNumElements();
  const std::size_t n = static_cast<std::size_t>(numElements);
  restPositions.assign(mesh->getVertices(), mesh->getVertices() + 3 * static_cast<std::size_t>(numVertices));
  // Zeros, not the rest shape: until prepareEvaluation has run, Ds and therefore F would come out
  // as zero.
  currentPositions.assign(restPositions.size(), 0.0);
  DmInverses.resize(n);
  F.resize(n);
  principalStretches.resize(n);
  V.resize(n);
  U.resize(n);
  restVolumes.resize(n);
  for (int e = 0; e < numElements; ++e) {
    const int* v = mesh->getVertexIndices(e);
    restVolumes[static_cast<std::size_t>(e)] =
        TetMesh::getTetVolume(tets.getVertex(v[0]), tets.getVertex(v[1]), tets.getVertex(v[2]), tets.getVertex(v[3]));
  }
  effectiveRestVolumes = restVolumes;
  computeDmInverses();
}

IsotropicHyperelasticFEM::~IsotropicHyperelasticFEM() = default;

// The columns X3 - Xj must keep the order and sign used for Ds in computeElementDeformation, so
// that F is the identity at zero displacement. With X3 at the origin and X0, X1, X2 on the unit
// axes, Dm is -I; moving vertex 0 to x = 2 gives Ds = diag(-2, -1, -1) and F = diag(2, 1, 1).
void IsotropicHyperelasticFEM::computeDmInverses() {
  for (int e = 0; e < numElements; ++e) {
    const int* v = mesh->getVertexIndices(e);
    const Eigen::Map<const Eigen::Vector3d> X3(&restPositions[3 * static_cast<std::size_t>(v[3])]);
    Matrix3 Dm;
    for (int j = 0; j < 3; ++j) {
      Dm.col(j) = X3 - Eigen::Map<const Eigen::Vector3d>(&restPositions[3 * static_cast<std::size_t>(v[j])]);
    }
    DmInverses[static_cast<std::size_t>(e)] = adjugateInverse3x3(Dm);
  }
}

std::unique_ptr<Halden::SparseMatrix> IsotropicHyperelasticFEM::createStiffnessMatrixTopology() const {
  return std::make_unique<Halden::SparseMatrix>(Orvane::buildStiffnessTopology(asTetMesh(mesh)));
}

void IsotropicHyperelasticFEM::allocateRestShapeStorage() {
  restShapeMatrices.resize(static_cast<std::size_t>(numElements));
  restShapeInverses.resize(static_cast<std::size_t>(numElements));
}

bool IsotropicHyperelasticFEM::beginElementMatrices(const ElementMatrices& matrices) {
  ORVANE_CHECK(matrices.empty() || Orvane::areEqual(matrices.size(), numElements),
               "{} rest-shape matrices given for {} elements", matrices.size(), numElements);
  // An empty list only switches the flag off. Storage from an earlier call stays allocated, so the
  // result is then still true.
  hasRestShapeMatrices = !matrices.empty();
  if (restShapeMatrices.empty() || restShapeInverses.empty()) {
    if (matrices.empty()) return false;
    allocateRestShapeStorage();
  }
  return true;
}

// Reads the shared current positions and writes only this element's slots, so different elements
// can be handled at the same time once prepareEvaluation is done.
void IsotropicHyperelasticFEM::computeElementDeformation(int element) {
  const std::size_t e = static_cast<std::size_t>(element);
  const Eigen::Vector3d x3 = currentPosition(element, 3);
  Matrix3 Ds;
  for (int j = 0; j < 3; ++j) Ds.col(j) = x3 - currentPosition(element, j);
  F[e] = Ds * DmInverses[e];
  // Rest vertices M X turn Dm into M Dm, whose inverse is Dm^-1 M^-1, hence the factor on the
  // right. With M = 2I an undeformed element gets F = 0.5 I.
  if (hasRestShapeMatrices) F[e] = F[e] * restShapeInverses[e];
  svd3x3(F[e].data(), U[e].data(), principalStretches[e].data(), V[e].data(), true);
}

void IsotropicHyperelasticFEM::prepareEvaluation(const double* u, double* energy, double* forces,
                                                 Halden::SparseMatrix* K, int what) {
  // addElementStiffness writes at precomputed offsets without testing them, so another pattern
  // would send values to the wrong entries.
  if (what & STIFFNESS) layout.checkPattern(*K);
  for (std::size_t i = 0; i < currentPositions.size(); ++i) currentPositions[i] = restPositions[i] + u[i];
  if (what & ENERGY) *energy = 0.0;
  if (what & FORCES) {
    for (int v = 0; v < numVertices; ++v) {
      double* f = forces + 3 * static_cast<std::size_t>(v);
      f[0] = 0.0;
      // Elements add to these starting values, so the reset has to come before the element loop.
      f[1] = addGravity ? g : 0.0;
      f[2] = 0.0;
    }
  }
  if (what & STIFFNESS) K->ResetToZero();
}

int IsotropicHyperelasticFEM::evaluateSerially(const double* u, double* energy, double* forces,
                                               Halden::SparseMatrix* K, int what) {
  prepareEvaluation(u, energy, forces, K, what);
  int inverted = 0;
  // The count covers the whole mesh, so the message below appears at most once per evaluation.
  const int result = processElementRange(0, numElements, u, energy, forces, K, what, &inverted);
  if (inverted > 0) {
    corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__, "Inverted elements detected. Using inversion handling.");
  }
  return result;
}

Eigen::Vector3d IsotropicHyperelasticFEM::currentPosition(int e, int j) const {
  return Eigen::Map<const Eigen::Vector3d>(&currentPositions[3 * static_cast<std::size_t>(mesh->elementVertexIndex(e, j))]);
}

// Plain additions without locking: elements that share a vertex must not run concurrently. The
// same holds for addElementStiffness.
void IsotropicHyperelasticFEM::addElementForce(int e, int j, const Eigen::Vector3d& force, double* forces) const {
  double* f = forces + 3 * static_cast<std::size_t>(mesh->elementVertexIndex(e, j));
  f[0] += force[0];
  f[1] += force[1];
  f[2] += force[2];
}

// The layout's table gives, for each vertex pair (a, b), the position of b's 3 x 3 block within
// a's rows, so no column search is needed. For a = 1, r = 2, b = 3, c = 0 the source entry is 12 *
// 9 + 5 = 113, and the target block is table[7], starting 3 * table[7] values into the row.
void IsotropicHyperelasticFEM::addElementStiffness(int e, const double* stiffness, Halden::SparseMatrix& K) const {
  const int* rowOffsets = K.GetRowOffsets().data();
  double* values = K.GetValues().data();
  const int* v = mesh->getVertexIndices(e);
  const int* table = layout.blocks(e);
  for (int a = 0; a < 4; ++a) {
    for (int r = 0; r < 3; ++r) {
      double* row = values + rowOffsets[3 * static_cast<std::size_t>(v[a]) + static_cast<std::size_t>(r)];
      for (int b = 0; b < 4; ++b) {
        double* block = row + 3 * table[4 * a + b];
        for (int c = 0; c < 3; ++c) block[c] += stiffness[12 * (3 * b + c) + 3 * a + r];
      }
    }
  }
}

void IsotropicHyperelasticFEM::clampBlockEigenvalues3x3(double* entries) {
  // Positive leading minors: positive definite, nothing to clamp, no decomposition needed.
  const double minor2 = entries[0] * entries[3] - entries[1] * entries[1];
  const double minor3 = entries[0] * (entries[3] * entries[5] - entries[4] * entries[4]) -
                        entries[1] * (entries[1] * entries[5] - entries[4] * entries[2]) +
                        entries[2] * (entries[1] * entries[4] - entries[3] * entries[2]);
  if (entries[0] > 0.0 && minor2 > 0.0 && minor3 > 0.0) return;
  const double A[9] = {entries[0], entries[1], entries[2], entries[1], entries[3],
                       entries[4], entries[2], entries[4], entries[5]};
  double eigenvalues[3], eigenvectors[9];
  symmetricEigenDecomposition3x3(A, eigenvalues, eigenvectors);
  // A semidefinite matrix with a zero eigenvalue fails the strict minor test but needs no change,
  // so it keeps its exact entries.
  if (eigenvalues[0] >= 0.0 && eigenvalues[1] >= 0.0 && eigenvalues[2] >= 0.0) return;
  Eigen::Matrix3d rebuilt = Eigen::Matrix3d::Zero();
  for (int k = 0; k < 3; ++k) {
    const Eigen::Map<const Eigen::Vector3d> q(eigenvectors + 3 * k);
    // Sums eigenvalue * q * q^T with negative eigenvalues replaced by 0: diag(2, -1, 3) becomes
    // diag(2, 0, 3).
    rebuilt += std::max(eigenvalues[k], 0.0) * q * q.transpose();
  }
  entries[0] = rebuilt(0, 0);
  entries[1] = rebuilt(0, 1);
  entries[2] = rebuilt(0, 2);
  entries[3] = rebuilt(1, 1);
  entries[4] = rebuilt(1, 2);
  entries[5] = rebuilt(2, 2);
}

void IsotropicHyperelasticFEM::clampBlockEigenvalues2x2(double& a, double& b) {
  double plus = a + b, minus = a - b;
  if (plus >= 0.0 && minus >= 0.0) return;
  plus = std::max(plus, 0.0);
  minus = std::max(minus, 0.0);
  // Inverts plus = a + b and minus = a - b. For a = 1, b = 3 the eigenvalues 4 and -2 become 4 and
  // 0, giving a = b = 2.
  a = 0.5 * (plus + minus);
  b = 0.5 * (plus - minus);
}
