#pragma once
// Energy densities of isotropic materials written in the three principal
// stretches of an element (the singular values of F, the smallest carrying
// the sign of det F, so they may be negative), and the compression-resistance
// term that stiffens elements whose volume has shrunk.
//
// Gradients are the three derivatives by (s1, s2, s3); Hessians the six
// entries of the symmetric second derivative in the order (1,1), (1,2),
// (1,3), (2,2), (2,3), (3,3). Every operation is re-entrant.

class StretchBasedMaterial {
public:
  virtual ~StretchBasedMaterial();
  /// Energy per unit rest volume of the element.
  virtual double computeEnergy(int element, const double* stretches) const = 0;
  virtual void computeEnergyGradient(int element, const double* stretches, double* gradient) const = 0;
  virtual void computeEnergyHessian(int element, const double* stretches, double* hessian) const = 0;
};

/// Adds, when enabled and J = s1 s2 s3 < 1, the energy -c (J - 1)^3 / 2592
/// (c the element's coefficient) and its exact derivatives by the stretches.
class StretchBasedMaterialWithCompressionResistance : public StretchBasedMaterial {
public:
  /// Nonzero enables the compression-resistance terms.
  explicit StretchBasedMaterialWithCompressionResistance(int enableCompressionResistance)
      : enableCompressionResistance(enableCompressionResistance) {}
  /// 1 for every element.
  virtual double getCompressionResistanceCoefficient(int element) const;

protected:
  void addCompressionResistanceEnergy(int element, const double* stretches, double* energy) const;
  void addCompressionResistanceGradient(int element, const double* stretches, double* gradient) const;
  void addCompressionResistanceHessian(int element, const double* stretches, double* hessian) const;

  int enableCompressionResistance;
};
