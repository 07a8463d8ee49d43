#pragma once
// Hyperelastic tetrahedral model for materials that give their energy density
// in the invariants of C = F^T F. Inverted and strongly compressed elements
// are handled in each element's principal-stretch space: a sign-corrected
// SVD of F, principal stretches raised to the inversion threshold, forces
// from rest-space area-weighted vertex normals, and a stiffness that can be
// clamped to positive semidefinite block by block.

#include <vector>

#include <Eigen/Core>

#include "Halden/invariantBasedMaterial.h"
#include "Halden/isotropicHyperelasticFEM.h"
#include "Halden/isotropicHyperelasticFEMMT.h"

/// Serial evaluation. Forces are the energy gradient and the stiffness its
/// exact derivative wherever no principal stretch lies below the inversion
/// threshold; below it the stretch is held at the threshold (the forces then
/// continue those of the threshold, pushing the element back out).
class InvariantBasedFEM : public virtual IsotropicHyperelasticFEM {
public:
  /// The mesh and the material are not owned and must outlive the model.
  InvariantBasedFEM(const VolumetricMesh* mesh, const InvariantBasedMaterial* material, double inversionThreshold,
                    bool addGravity, double g);
  ~InvariantBasedFEM() override;

  int computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K,
                                  int what) override;
  int processElementRange(int first, int end, const double* u, double* energy, double* forces,
                          Halden::SparseMatrix* K, int what, int* invertedCount) override;
  void setElementMatrices(const ElementMatrices& matrices) override;
  /// Reads the element's stretches, U and V of the last evaluation. The
  /// Hessian mask is not read (the system always passes 0).
  void computeElementStiffness(int element, double* stiffness, int hessianMask) override;

  /// Area-weighted normal b_a of element vertex a (rest volume times the
  /// gradient of its barycentric coordinate), as the forces use it.
  const Eigen::Vector3d& getVertexNormal(int element, int a) const;

protected:
  using DFDU = Eigen::Matrix<double, 9, 12>;

  void computeAreaWeightedVertexNormals();
  void computeElementDFDU(int element);
  void updateElementRestShape(int element, const Matrix3& M);
  /// dP/dF (9 x 9, row 3r + c of P, column 3i + j of F) of the element's
  /// last evaluation.
  void computeDPDF(int element, Eigen::Matrix<double, 9, 9>& dPdF) const;
  const Eigen::Vector3d* normalsOf(int element) const;

  /// 9 x 12 derivative of F (row 3r + c) by the element's displacements (column 3a + k).
  std::vector<DFDU> dFdu;
  /// 9 x 12 derivative of Ds = [x3 - x0, x3 - x1, x3 - x2] by the displacements.
  DFDU edgeDerivative;
  std::vector<Eigen::Vector3d> restNormals;   ///< 4 per element
  std::vector<Eigen::Vector3d> normalsInUse;  ///< 4 per element
  const InvariantBasedMaterial* material;
};

/// The invariant-based model with the coloured parallel evaluation; the class
/// the simulation instantiates.
class InvariantBasedFEMMT : public InvariantBasedFEM, public IsotropicHyperelasticFEMMT {
public:
  InvariantBasedFEMMT(const VolumetricMesh* mesh, const InvariantBasedMaterial* material, double inversionThreshold,
                      bool addGravity, double g);
  ~InvariantBasedFEMMT() override;
  int computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K,
                                  int what) override;
};
