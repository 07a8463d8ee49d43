#pragma once
// Hyperelastic tetrahedral model for materials that give their energy density
// in the three principal stretches of an element. Forces and stiffness are
// formed in each element's principal-stretch space and rotated back, with
// guarded quotients where two stretches coincide or cancel; the stiffness can
// be clamped to positive semidefinite block by block. Stretches are used as
// the sign-corrected SVD gives them: an inverted element keeps its negative
// stretch (no threshold).

#include <vector>

#include "Halden/isotropicHyperelasticFEM.h"
#include "Halden/isotropicHyperelasticFEMMT.h"
#include "Halden/stretchBasedMaterial.h"

class StretchBasedFEM : public virtual IsotropicHyperelasticFEM {
public:
  /// The mesh and the material are not owned and must outlive the model.
  /// The inversion threshold is stored but not used by this model.
  StretchBasedFEM(const VolumetricMesh* mesh, const StretchBasedMaterial* material, double inversionThreshold,
                  bool addGravity, double g);
  ~StretchBasedFEM() override;

  int computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K,
                                  int what) override;
  /// Never counts an inverted element.
  int processElementRange(int first, int end, const double* u, double* energy, double* forces,
                          Halden::SparseMatrix* K, int what, int* invertedCount) override;
  void setElementMatrices(const ElementMatrices& matrices) override;
  /// Reads the element's stretches, U and V of the last evaluation; the
  /// Hessian mask is not read.
  void computeElementStiffness(int element, double* stiffness, int hessianMask) override;

  /// Guard of the stretch quotients in the element stiffness.
  double epsilon = 1e-5;

protected:
  /// D_ac = dF/dx_{a,c} of the rest edge matrix alone (a, c = 0..2), times
  /// the element's rest-shape inverse when rest-shape matrices are in force.
  Matrix3 derivative(int element, int a, int c) const;

  /// 9 per element: D_ac in the order a = 0..2, c = 0..2.
  std::vector<Matrix3> dFdx;
  const StretchBasedMaterial* material;
};

/// The stretch-based model with the coloured parallel evaluation.
class StretchBasedFEMMT : public StretchBasedFEM, public IsotropicHyperelasticFEMMT {
public:
  StretchBasedFEMMT(const VolumetricMesh* mesh, const StretchBasedMaterial* material, double inversionThreshold,
                    bool addGravity, double g);
  ~StretchBasedFEMMT() override;
  int computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K,
                                  int what) override;
};
