#pragma once
// Energy densities of isotropic materials written in three invariants of the
// right Cauchy-Green tensor C = F^T F, and the compression-resistance term
// that stiffens elements whose volume has shrunk.
//
// Invariants come as three doubles: IC = tr C, IIC = tr(C^2) (not the
// classical second invariant) and IIIC = det C. Gradients are the three
// derivatives by (IC, IIC, IIIC); Hessians the six entries of the symmetric
// second derivative in the order (IC,IC), (IC,IIC), (IC,IIIC), (IIC,IIC),
// (IIC,IIIC), (IIIC,IIIC). Every operation is re-entrant.

class InvariantBasedMaterial {
public:
  virtual ~InvariantBasedMaterial();
  /// Energy per unit rest volume of the element.
  virtual double computeEnergy(int element, const double* invariants) const = 0;
  virtual void computeEnergyGradient(int element, const double* invariants, double* gradient) const = 0;
  virtual void computeEnergyHessian(int element, const double* invariants, double* hessian) const = 0;
  /// Scale of the element's compression-resistance term.
  virtual double getCompressionResistanceCoefficient(int element) const = 0;
};

/// Adds, when enabled and IIIC < 1, the energy -c (J - 1)^3 / 2592 with
/// J = sqrt(IIIC) and c the element's coefficient, and its exact derivatives
/// by IIIC. The energy is positive for J < 1 and absent for J >= 1.
class InvariantBasedMaterialWithCompressionResistance : public InvariantBasedMaterial {
public:
  /// Nonzero enables the compression-resistance terms.
  explicit InvariantBasedMaterialWithCompressionResistance(int enableCompressionResistance)
      : enableCompressionResistance(enableCompressionResistance) {}
  /// 1 for every element.
  double getCompressionResistanceCoefficient(int element) const override;

protected:
  void addCompressionResistanceEnergy(int element, const double* invariants, double* energy) const;
  void addCompressionResistanceGradient(int element, const double* invariants, double* gradient) const;
  void addCompressionResistanceHessian(int element, const double* invariants, double* hessian) const;

  int enableCompressionResistance;
};
