#pragma once
// Linear tetrahedral elasticity with stiffness warping: each element's
// small-strain stiffness K_e is precomputed at rest and, at every evaluation,
// rotated by the rotation of the element's deformation gradient. Serves
// isotropic (E, nu) materials and orthotropic materials with a material frame.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Halden/elementBlockColoring.h"
#include "Halden/sparseMatrix.h"
#include "Halden/tetStiffnessLayout.h"

class VolumetricMesh;

/// u and the forces hold 3 doubles per vertex; forces are the gradient of the
/// energy (not its negative). The energy of an element is 1/2 d^T K_e d with
/// d = R^T x - X, R the rotation of the polar decomposition of F; for
/// isotropic materials the forces R K_e d are its exact gradient. The
/// stiffness is R K_e R^T: the derivative of the rotation is left out, so it
/// is the exact Jacobian of the forces only where d = 0 (rest, rigid motions).
class CorotationalLinearFEM {
public:
  using Matrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
  /// One 3 x 3 rest-shape matrix per element (rest vertex X becomes M_e X), or empty.
  using ElementMatrices = std::vector<Matrix3>;
  using ElementStiffness = Eigen::Matrix<double, 12, 12>;

  /// Reads the tet mesh (not owned; it must outlive the model). Logs "Error:
  /// CorotationalLinearFEM: unknown material encountered in the mesh." and
  /// throws the integer 1 for an element whose material is neither E, nu nor
  /// orthotropic; a mesh that is not tetrahedral or has vertex indices
  /// outside it raises a check failure.
  explicit CorotationalLinearFEM(const VolumetricMesh* mesh);
  virtual ~CorotationalLinearFEM();
  CorotationalLinearFEM(const CorotationalLinearFEM&) = delete;
  CorotationalLinearFEM& operator=(const CorotationalLinearFEM&) = delete;

  /// Writes each output that is not null: the energy, the forces (3n
  /// doubles), the values of K (pattern of createStiffnessMatrixTopology).
  virtual void computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K);

  /// Sets one rest-shape matrix per element; an empty list returns to the
  /// mesh's own rest shape. A non-empty list of another length raises a
  /// check failure. Throws as the constructor does for unknown materials.
  void setElementMatrices(const ElementMatrices& matrices);

  /// 3n x 3n pattern with a 3 x 3 block for every vertex pair sharing a tet.
  std::unique_ptr<Halden::SparseMatrix> createStiffnessMatrixTopology() const;

  const VolumetricMesh* getMesh() const { return mesh; }
  int getNumVertices() const { return numVertices; }
  /// K_e of element e, rows and columns 3j + k for element vertex j.
  const ElementStiffness& getElementStiffness(int e) const { return elementStiffness[static_cast<std::size_t>(e)]; }
  /// The 6 x 6 elasticity matrix of element e's material in mesh coordinates
  /// (Voigt order xx, yy, zz, xy, yz, zx, engineering shear strains).
  Eigen::Matrix<double, 6, 6> elasticityMatrix(int e) const;

protected:
  using ShapeGradients = Eigen::Matrix<double, 4, 4>;

  /// Adds elements [first, end) into the outputs that are not null.
  void processElementRange(const double* u, double* energy, double* forces, Halden::SparseMatrix* K, int first,
                           int end) const;
  void prepareEvaluation(double* energy, double* forces, Halden::SparseMatrix* K) const;
  void computeElementStiffnessMatrices(const ElementMatrices* matrices, const ElementMatrices* inverses,
                                       std::vector<ElementStiffness>& out) const;
  void computeTransformedShapeGradients(const ElementMatrices& matrices, std::vector<ShapeGradients>& out) const;

  const VolumetricMesh* mesh;
  int numVertices;
  int numElements;
  /// Inverse of the 4 x 4 matrix whose row j is (X_j, 1): entry (k, j) is the
  /// derivative of vertex j's barycentric coordinate by rest coordinate k.
  std::vector<ShapeGradients> shapeGradients;
  std::vector<ElementStiffness> elementStiffness;
  TetStiffnessLayout layout;
  ElementMatrices restShapeMatrices;
  ElementMatrices restShapeInverses;
  std::vector<ShapeGradients> transformedShapeGradients;
};

/// The corotational model evaluated colour by colour in parallel; blocks of
/// consecutive elements are coloured, and the blocks of one colour share no vertex. Forces and stiffness equal the serial ones up
/// to summation order; the energy is summed per thread.
class CorotationalLinearFEMMT : public CorotationalLinearFEM {
public:
  explicit CorotationalLinearFEMMT(const VolumetricMesh* mesh);
  ~CorotationalLinearFEMMT() override;
  void computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K) override;

  const Halden::ElementBlockColoring& getElementColors() const { return elementColors; }

private:
  Halden::ElementBlockColoring elementColors;
};
