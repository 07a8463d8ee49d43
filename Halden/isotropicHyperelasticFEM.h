#pragma once
// Common base of the isotropic hyperelastic tetrahedral models: the rest and
// current positions, per-element rest data, the results of the last
// evaluation (deformation gradient, its SVD, the principal stretches), the
// optional per-element rest-shape matrices, gravity and the eigenvalue clamps
// that keep the stiffness positive semidefinite.
//
// Conventions of the whole family:
// - u, the displacements, and the forces hold 3 doubles per mesh vertex.
// - The what-mask of an evaluation: 1 energy, 2 internal forces, 4 tangent
//   stiffness. Internal forces are the gradient of the energy with respect to
//   u (not its negative); the stiffness is their derivative.
// - A rest-shape matrix M_e changes element e's rest configuration: every
//   rest vertex X of the element is taken as M_e X. F becomes F M_e^-1, rest
//   volumes scale by |det M_e|.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Halden/sparseMatrix.h"
#include "Halden/tetStiffnessLayout.h"

class VolumetricMesh;

class IsotropicHyperelasticFEM {
public:
  using Matrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
  /// One 3 x 3 matrix per element, or empty.
  using ElementMatrices = std::vector<Matrix3>;

  enum What : int { ENERGY = 1, FORCES = 2, STIFFNESS = 4 };

  /// Reads the mesh (not owned; it must outlive the model). Logs "Error in
  /// IsotropicHyperelasticFEM constructor: tets must have 4 vertices." and
  /// throws the integer 1 unless the mesh has 4 vertices per element; vertex
  /// indices outside the mesh raise a check failure.
  IsotropicHyperelasticFEM(const VolumetricMesh* mesh, double inversionThreshold, bool addGravity, double g);
  virtual ~IsotropicHyperelasticFEM();
  IsotropicHyperelasticFEM(const IsotropicHyperelasticFEM&) = delete;
  IsotropicHyperelasticFEM& operator=(const IsotropicHyperelasticFEM&) = delete;

  /// Evaluates the parts of the what-mask at displacements u into the outputs
  /// they need (the others may be null); K must have the pattern of
  /// createStiffnessMatrixTopology. Returns 0.
  virtual int computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K,
                                          int what) = 0;
  /// Elements [first, end) from the current positions of the last prologue:
  /// adds to forces and K, writes the range's energy sum (what & 1) and the
  /// count of elements whose stretches were clamped. Returns 0.
  virtual int processElementRange(int first, int end, const double* u, double* energy, double* forces,
                                  Halden::SparseMatrix* K, int what, int* invertedCount) = 0;
  /// Sets one rest-shape matrix per element; an empty list removes them. A
  /// non-empty list of another length raises a check failure.
  virtual void setElementMatrices(const ElementMatrices& matrices) = 0;
  /// The element's 12 x 12 stiffness from its last evaluation, column-major
  /// (entry (i, j) at 12 j + i), rows and columns 3a + k for element vertex a.
  virtual void computeElementStiffness(int element, double* stiffness, int hessianMask) = 0;

  /// 3n x 3n pattern with a full 3 x 3 block for every vertex pair that
  /// shares an element; values zero. Owned by the caller.
  std::unique_ptr<Halden::SparseMatrix> createStiffnessMatrixTopology() const;

  /// Makes the symmetric matrix (a11, a12, a13, a22, a23, a33) positive
  /// semidefinite in place by raising its negative eigenvalues to 0.
  static void clampBlockEigenvalues3x3(double* entries);
  /// The same for [[a, b], [b, a]], whose eigenvalues are a + b and a - b.
  static void clampBlockEigenvalues2x2(double& a, double& b);

  const VolumetricMesh* getMesh() const { return mesh; }
  int getNumVertices() const { return numVertices; }
  int getNumElements() const { return numElements; }
  /// Results of the last evaluation of element e.
  const Matrix3& getF(int e) const { return F[static_cast<std::size_t>(e)]; }
  const Matrix3& getU(int e) const { return U[static_cast<std::size_t>(e)]; }
  const Matrix3& getV(int e) const { return V[static_cast<std::size_t>(e)]; }
  const Eigen::Vector3d& getPrincipalStretches(int e) const { return principalStretches[static_cast<std::size_t>(e)]; }
  double getRestVolume(int e) const { return restVolumes[static_cast<std::size_t>(e)]; }
  double getEffectiveRestVolume(int e) const { return effectiveRestVolumes[static_cast<std::size_t>(e)]; }
  bool hasElementMatrices() const { return hasRestShapeMatrices; }

  /// Floor to which the invariant-based model raises smaller principal stretches.
  double inversionThreshold;
  /// Internal forces start at (0, g, 0) per vertex instead of zero.
  bool addGravity;
  double g;
  /// Clamp the stiffness blocks to positive semidefinite (false at construction).
  bool clampNegativeEigenvalues = false;

protected:
  /// current positions = rest + u; zeroes the outputs the mask names (forces
  /// to gravity when addGravity); checks K's pattern.
  void prepareEvaluation(const double* u, double* energy, double* forces, Halden::SparseMatrix* K, int what);
  /// prepareEvaluation, one range over all elements, the inversion log line.
  int evaluateSerially(const double* u, double* energy, double* forces, Halden::SparseMatrix* K, int what);
  void computeDmInverses();
  void allocateRestShapeStorage();
  /// The common start of setElementMatrices: checks the count (one matrix
  /// per element, or none), sets the flag and allocates the storage on first
  /// use. False when there is nothing more to do (an empty list, never set).
  bool beginElementMatrices(const ElementMatrices& matrices);
  /// F = Ds Dm^-1 (times M_e^-1) from the current positions into the
  /// element's slot, and its sign-corrected SVD into U, the stretches and V.
  void computeElementDeformation(int element);
  /// The effective rest volume while rest-shape matrices are in force, else the rest volume.
  double elementVolume(int element) const {
    const std::size_t e = static_cast<std::size_t>(element);
    return hasRestShapeMatrices ? effectiveRestVolumes[e] : restVolumes[e];
  }
  /// Current position of element vertex j.
  Eigen::Vector3d currentPosition(int e, int j) const;
  /// Adds the column-major 12 x 12 element stiffness into K's stored values.
  void addElementStiffness(int e, const double* stiffness, Halden::SparseMatrix& K) const;
  void addElementForce(int e, int j, const Eigen::Vector3d& force, double* forces) const;

  const VolumetricMesh* mesh;
  int numVertices;
  int numElements;
  TetStiffnessLayout layout;
  std::vector<double> restPositions;
  std::vector<double> currentPositions;
  /// Inverse of Dm = [X3 - X0, X3 - X1, X3 - X2] (columns).
  std::vector<Matrix3> DmInverses;
  std::vector<Matrix3> F;
  std::vector<Eigen::Vector3d> principalStretches;
  std::vector<Matrix3> V;
  std::vector<Matrix3> U;
  std::vector<double> restVolumes;
  std::vector<double> effectiveRestVolumes;
  bool hasRestShapeMatrices = false;
  std::vector<Matrix3> restShapeMatrices;
  std::vector<Matrix3> restShapeInverses;
};
