/*
 * Computes the energy, forces and stiffness of tetrahedra whose rest stiffness turns along with
 * each element's rotation. The constructor validates the mesh, inverts the corner matrices into
 * shape gradients and integrates K_e; setElementMatrices rebuilds that data for another rest
 * shape. An evaluation first runs prepareEvaluation, which checks the pattern of K and zeroes the
 * requested outputs, then processElementRange, which adds into them. The multithreaded class runs
 * the same range function over coloured blocks, so that function must keep to adding and must not
 * keep scratch data in the object.
 */
#include "Halden/corotationalLinearFEM.h"

#include <cmath>
#include <map>

#include <Eigen/LU>
#include <tbb/enumerable_thread_specific.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Halden/bestFitTransform.h"
#include "Halden/elementBlockColoring.h"
#include "Halden/isotropicHyperelasticFEM.h"
#include "Halden/matrix3x3.h"
#include "Halden/parallelLoops.h"
#include "Halden/tetMesh.h"

namespace {

using Matrix6 = Eigen::Matrix<double, 6, 6>;

// The cast is tried only for meshes with four vertices per element; a mesh that fails either test
// leaves a null pointer for the check to report. The mesh pointer itself is dereferenced first and
// must not be null.
const TetMesh& asTetMesh(const VolumetricMesh* mesh) {
  const TetMesh* tets = mesh->getNumElementVertices() == 4 ? dynamic_cast<const TetMesh*>(mesh) : nullptr;
  ORVANE_CHECK(tets != nullptr, "CorotationalLinearFEM needs a tetrahedral mesh; this one has {} vertices per element",
               mesh->getNumElementVertices());
  return *tets;
}

// Called from the constructor's initializer list, so that bad vertex indices are reported before
// the layout is built from them and before any position is looked up through them.
const TetMesh& validatedTetMesh(const VolumetricMesh* mesh) {
  const TetMesh& tets = asTetMesh(mesh);
  tets.validateVertexIndices();
  return tets;
}

Matrix6 isotropicElasticity(double E, double nu) {
  // The denominators vanish at nu = 0.5 and nu = -1, so nu must lie strictly between them. E = 1
  // and nu = 0.25 give lambda = 0.25 / (1.25 * 0.5) = 0.4 and mu = 0.4, hence 1.2 on the normal
  // diagonal.
  const double lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double mu = E / (2.0 * (1.0 + nu));
  Matrix6 C = Matrix6::Zero();
  C.topLeftCorner<3, 3>().setConstant(lambda);
  for (int i = 0; i < 3; ++i) {
    C(i, i) = lambda + 2.0 * mu;
    // The shear entry is mu and not 2 mu because the strain rows built from B hold engineering
    // shear, which is twice the tensor component.
    C(3 + i, 3 + i) = mu;
  }
  return C;
}

Matrix6 orthotropicElasticity(const VolumetricMesh::OrthotropicMaterial& material) {
  const double* m = material.getModuli();
  const double E1 = m[0], E2 = m[1], E3 = m[2], nu12 = m[3], nu23 = m[4], nu31 = m[5];
  // The opposite Poisson ratios follow from nu12 / E1 = nu21 / E2 and its cyclic partners, which
  // is what makes C symmetric. With E1 = 2, E2 = 1 and nu12 = 0.3, nu21 is 0.15.
  const double nu21 = nu12 * E2 / E1, nu32 = nu23 * E3 / E2, nu13 = nu31 * E1 / E3;
  // Determinant factor of the inverted compliance; the moduli must keep it positive. Equal moduli
  // E = 1, nu = 0.25 give 1 - 3 * 0.0625 - 2 * 0.015625 = 0.78125 and C(0, 0) = 0.9375 / 0.78125 =
  // 1.2, the isotropic value.
  const double delta = 1.0 - nu12 * nu21 - nu23 * nu32 - nu31 * nu13 - 2.0 * nu21 * nu32 * nu13;
  Matrix6 C = Matrix6::Zero();
  C(0, 0) = (1.0 - nu23 * nu32) * E1 / delta;
  C(1, 1) = (1.0 - nu13 * nu31) * E2 / delta;
  C(2, 2) = (1.0 - nu12 * nu21) * E3 / delta;
  C(0, 1) = C(1, 0) = (nu21 + nu31 * nu23) * E1 / delta;
  C(0, 2) = C(2, 0) = (nu31 + nu21 * nu32) * E1 / delta;
  C(1, 2) = C(2, 1) = (nu32 + nu12 * nu31) * E2 / delta;
  C(3, 3) = m[6];
  C(4, 4) = m[7];
  C(5, 5) = m[8];
  // Into mesh coordinates through the stress transformation of sigma -> R sigma R^T.
  double R[9];
  material.getRotation(R);
  const auto r = [&R](int i, int j) { return R[3 * i + j]; };
  Matrix6 T;
  for (int i = 0; i < 3; ++i) {
    // Pairing axis i with its cyclic successor yields the shear rows in the order xy, yz, zx,
    // matching the columns of C. The factor 2 in the normal rows counts both symmetric shear
    // entries of the stress.
    const int j = (i + 1) % 3;
    T.row(i) << r(i, 0) * r(i, 0), r(i, 1) * r(i, 1), r(i, 2) * r(i, 2), 2.0 * r(i, 0) * r(i, 1),
        2.0 * r(i, 1) * r(i, 2), 2.0 * r(i, 2) * r(i, 0);
    T.row(3 + i) << r(i, 0) * r(j, 0), r(i, 1) * r(j, 1), r(i, 2) * r(j, 2), r(i, 0) * r(j, 1) + r(j, 0) * r(i, 1),
        r(i, 1) * r(j, 2) + r(j, 1) * r(i, 2), r(i, 2) * r(j, 0) + r(j, 2) * r(i, 0);
  }
  // Stress maps by T and, since the energy density must not change, engineering strain maps back
  // by the transpose of T; together they give T C T^T. For the same reason T cannot be replaced by
  // its inverse on the right.
  return T * C * T.transpose();
}

// Shape gradients of the tet with the given corners: the inverse of the
// 4 x 4 matrix of rows (X_j, 1).
Eigen::Matrix4d shapeGradientsOf(const Eigen::Vector3d* X) {
  Eigen::Matrix4d M;
  for (int j = 0; j < 4; ++j) M.row(j) << X[j].transpose(), 1.0;
  // Column j of the inverse holds the coefficients of vertex j's barycentric coordinate, its
  // gradient in the first three rows and the constant in the last. The corners must span a volume,
  // since M is singular for a flat tet.
  return M.inverse();
}

}  // namespace

CorotationalLinearFEM::CorotationalLinearFEM(const VolumetricMesh* meshIn)
    : mesh(meshIn), layout(validatedTetMesh(meshIn)) {
  const TetMesh& tets = asTetMesh(mesh);
  numVertices = mesh->getNumVertices();
  numElements = mesh->getNumElements();
  const std::size_t n = static_cast<std::size_t>(numElements);
  shapeGradients.resize(n);
  // Each index writes its own slot of an array sized beforehand, so the parallel loop needs no
  // locking.
  Halden::forEachIndex(numElements, [&](int e) {
    Eigen::Vector3d X[4];
    for (int j = 0; j < 4; ++j) X[j] = tets.getVertex(tets.elementVertexIndex(e, j));
    shapeGradients[static_cast<std::size_t>(e)] = shapeGradientsOf(X);
  });
  // Null matrices select the mesh's own rest shape, so the gradients filled just above are the
  // ones integrated. Swapping the two steps would integrate empty data.
  computeElementStiffnessMatrices(nullptr, nullptr, elementStiffness);
}

CorotationalLinearFEM::~CorotationalLinearFEM() = default;

std::unique_ptr<Halden::SparseMatrix> CorotationalLinearFEM::createStiffnessMatrixTopology() const {
  return std::make_unique<Halden::SparseMatrix>(Orvane::buildStiffnessTopology(asTetMesh(mesh)));
}

Eigen::Matrix<double, 6, 6> CorotationalLinearFEM::elasticityMatrix(int e) const {
  const VolumetricMesh::Material* material = mesh->getMaterial(mesh->getElementMaterial(e));
  if (const auto* isotropic = VolumetricMesh::asENuMaterial(material)) {
    return isotropicElasticity(isotropic->getE(), isotropic->getNu());
  }
  if (const auto* orthotropic = VolumetricMesh::asOrthotropicMaterial(material)) {
    return orthotropicElasticity(*orthotropic);
  }
  corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__,
               "Error: CorotationalLinearFEM: unknown material encountered in the mesh.");
  throw 1;
}

// Integrates K_e = V B^T C B for every element. With both pointers set it reads the member
// transformedShapeGradients, which the caller must have filled for the same matrices; the inverses
// take part only in the test that selects this case.
void CorotationalLinearFEM::computeElementStiffnessMatrices(const ElementMatrices* matrices,
                                                            const ElementMatrices* inverses,
                                                            std::vector<ElementStiffness>& out) const {
  // Each material's elasticity once, on this thread, so that an unknown
  // material is reported once before any work starts.
  std::map<int, Matrix6> elasticity;
  for (int e = 0; e < numElements; ++e) {
    const int index = mesh->getElementMaterial(e);
    if (elasticity.find(index) == elasticity.end()) elasticity.emplace(index, elasticityMatrix(e));
  }
  const bool transformed = matrices != nullptr && inverses != nullptr;
  const TetMesh& tets = asTetMesh(mesh);
  out.resize(static_cast<std::size_t>(numElements));
  Halden::forEachIndex(numElements, [&](int e) {
    const std::size_t i = static_cast<std::size_t>(e);
    const ShapeGradients& gradients = transformed ? transformedShapeGradients[i] : shapeGradients[i];
    // B maps the 12 corner displacements to the six strains. Row 3, for instance, is gy * u_x + gx
    // * u_y, the engineering xy shear. The gradients are constant in a linear tet, so no
    // quadrature is needed.
    Eigen::Matrix<double, 6, 12> B = Eigen::Matrix<double, 6, 12>::Zero();
    for (int j = 0; j < 4; ++j) {
      const double gx = gradients(0, j), gy = gradients(1, j), gz = gradients(2, j);
      B(0, 3 * j) = gx;
      B(1, 3 * j + 1) = gy;
      B(2, 3 * j + 2) = gz;
      B(3, 3 * j) = gy;
      B(3, 3 * j + 1) = gx;
      B(4, 3 * j + 1) = gz;
      B(4, 3 * j + 2) = gy;
      B(5, 3 * j) = gz;
      B(5, 3 * j + 2) = gx;
    }
    const int* v = mesh->getVertexIndices(e);
    double volume = TetMesh::getTetVolume(tets.getVertex(v[0]), tets.getVertex(v[1]), tets.getVertex(v[2]),
                                          tets.getVertex(v[3]));
    if (transformed) volume = std::abs(volume * (*matrices)[i].determinant());
    out[i].noalias() = volume * B.transpose() * elasticity.at(mesh->getElementMaterial(e)) * B;
  });
}

void CorotationalLinearFEM::computeTransformedShapeGradients(const ElementMatrices& matrices,
                                                             std::vector<ShapeGradients>& out) const {
  out.resize(static_cast<std::size_t>(numElements));
  Halden::forEachIndex(numElements, [&](int e) {
    Eigen::Vector3d X[4];
    for (int j = 0; j < 4; ++j) {
      X[j] = matrices[static_cast<std::size_t>(e)] * mesh->getVertex(mesh->elementVertexIndex(e, j));
    }
    out[static_cast<std::size_t>(e)] = shapeGradientsOf(X);
  });
}

void CorotationalLinearFEM::setElementMatrices(const ElementMatrices& matrices) {
  ORVANE_CHECK(matrices.empty() || Orvane::areEqual(matrices.size(), numElements),
               "{} rest-shape matrices given for {} elements", matrices.size(), numElements);
  // An empty restShapeMatrices is the switch processElementRange reads, so the dependent arrays
  // are emptied with it and K_e is rebuilt from the original gradients.
  if (matrices.empty()) {
    restShapeMatrices.clear();
    restShapeInverses.clear();
    transformedShapeGradients.clear();
    computeElementStiffnessMatrices(nullptr, nullptr, elementStiffness);
    return;
  }
  restShapeMatrices = matrices;
  restShapeInverses.resize(matrices.size());
  Halden::forEachIndex(numElements, [&](int e) {
    restShapeInverses[static_cast<std::size_t>(e)] = adjugateInverse3x3(matrices[static_cast<std::size_t>(e)]);
  });
  // Has to come before the stiffness is rebuilt, because that step takes its gradients from the
  // member filled here.
  computeTransformedShapeGradients(restShapeMatrices, transformedShapeGradients);
  computeElementStiffnessMatrices(&restShapeMatrices, &restShapeInverses, elementStiffness);
}

void CorotationalLinearFEM::prepareEvaluation(double* energy, double* forces, Halden::SparseMatrix* K) const {
  if (K) {
    // The pattern is checked before anything is written, since the element loop indexes the value
    // array straight from the layout's tables.
    layout.checkPattern(*K);
    K->ResetToZero();
  }
  if (energy) *energy = 0.0;
  if (forces) std::fill_n(forces, 3 * static_cast<std::size_t>(numVertices), 0.0);
}

void CorotationalLinearFEM::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                        Halden::SparseMatrix* K) {
  prepareEvaluation(energy, forces, K);
  processElementRange(u, energy, forces, K, 0, numElements);
}

// Adds the elements of one range into outputs that prepareEvaluation has zeroed. Forces and rows
// of K are shared between elements at a common vertex, so two ranges may run at the same time only
// if they have no vertex in common.
void CorotationalLinearFEM::processElementRange(const double* u, double* energy, double* forces,
                                                Halden::SparseMatrix* K, int first, int end) const {
  const bool reshaped = !restShapeMatrices.empty();
  for (int element = first; element < end; ++element) {
    const std::size_t e = static_cast<std::size_t>(element);
    const int* v = mesh->getVertexIndices(element);
    const ShapeGradients& gradients = reshaped ? transformedShapeGradients[e] : shapeGradients[e];
    Eigen::Vector3d X[4], x[4];
    for (int j = 0; j < 4; ++j) {
      X[j] = mesh->getVertex(v[j]);
      // The deformed position uses the mesh's vertex before X is replaced by its reshaped version
      // below. With u = 0 a reshaped element is therefore strained as soon as its matrix is more
      // than a rotation.
      x[j] = X[j] + Eigen::Map<const Eigen::Vector3d>(u + 3 * static_cast<std::size_t>(v[j]));
      if (reshaped) X[j] = restShapeMatrices[e] * X[j];
    }
    Matrix3 F = Matrix3::Zero();
    // The four gradients sum to zero, so a translation of x drops out of F. With x = X the sum is
    // the identity.
    for (int j = 0; j < 4; ++j) F += x[j] * gradients.col(j).head<3>().transpose();
    Matrix3 R, S;
    polarDecomposition3x3(F.data(), R.data(), S.data());

    const ElementStiffness& Ke = elementStiffness[e];
    Eigen::Matrix<double, 12, 1> d;
    // Takes the rotation out of the deformed corners. For a rigid motion x = R X + t every corner
    // keeps the same offset R^T t, which K_e maps to zero, so neither energy nor force arises.
    for (int j = 0; j < 4; ++j) d.segment<3>(3 * j) = R.transpose() * x[j] - X[j];
    if (energy || forces) {
      const Eigen::Matrix<double, 12, 1> Kd = Ke * d;
      if (energy) *energy += 0.5 * d.dot(Kd);
      if (forces) {
        for (int j = 0; j < 4; ++j) {
          const Eigen::Vector3d f = R * Kd.segment<3>(3 * j);
          double* out = forces + 3 * static_cast<std::size_t>(v[j]);
          out[0] += f[0];
          out[1] += f[1];
          out[2] += f[2];
        }
      }
    }
    if (K) {
      const int* rowOffsets = K->GetRowOffsets().data();
      double* values = K->GetValues().data();
      const int* table = layout.blocks(element);
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          const Eigen::Matrix3d block = R * Ke.block<3, 3>(3 * a, 3 * b) * R.transpose();
          for (int r = 0; r < 3; ++r) {
            // The table gives the position of block b among the 3-wide blocks of vertex a's rows,
            // and the same position holds in all three rows. An entry of 2 therefore means an
            // offset of 6 values from the row's start.
            double* out = values + rowOffsets[3 * static_cast<std::size_t>(v[a]) + static_cast<std::size_t>(r)] +
                          3 * table[4 * a + b];
            out[0] += block(r, 0);
            out[1] += block(r, 1);
            out[2] += block(r, 2);
          }
        }
      }
    }
  }
}

// The base class is built first, so the mesh has passed its index validation by the time the
// blocks are coloured.
CorotationalLinearFEMMT::CorotationalLinearFEMMT(const VolumetricMesh* meshIn)
    : CorotationalLinearFEM(meshIn), elementColors(Halden::colorElementBlocks(*meshIn)) {}

CorotationalLinearFEMMT::~CorotationalLinearFEMMT() = default;

void CorotationalLinearFEMMT::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                          Halden::SparseMatrix* K) {
  prepareEvaluation(energy, forces, K);
  // Colouring keeps threads apart on forces and stiffness, but the energy is a single number
  // touched by every element; hence one partial sum per thread, added up after the last colour.
  tbb::enumerable_thread_specific<double> energies(0.0);
  Halden::forEachBlockByColor(elementColors, [&](int first, int end) {
    processElementRange(u, energy ? &energies.local() : nullptr, forces, K, first, end);
  });
  if (energy) *energy = energies.combine([](double a, double b) { return a + b; });
}
