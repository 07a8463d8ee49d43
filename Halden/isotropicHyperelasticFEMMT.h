#pragma once
// The parallel evaluation of the isotropic hyperelastic models: blocks of
// consecutive elements are coloured so that no two blocks of a colour share a
// vertex, and the blocks of each colour are evaluated in parallel, adding
// straight into the shared forces and stiffness; colours run one after another.

#include "Halden/elementBlockColoring.h"
#include "Halden/isotropicHyperelasticFEM.h"

/// Completed by a concrete model that supplies the element range, the
/// rest-shape matrices and the element stiffness (InvariantBasedFEMMT,
/// StretchBasedFEMMT). The energy is summed per thread, so its last bits may
/// vary between runs; forces and stiffness differ from the serial evaluation
/// only by summation order.
class IsotropicHyperelasticFEMMT : public virtual IsotropicHyperelasticFEM {
public:
  int computeEnergyForceStiffness(const double* u, double* energy, double* forces, Halden::SparseMatrix* K,
                                  int what) override;

  const Halden::ElementBlockColoring& getElementColors() const { return elementColors; }

protected:
  /// Colours the elements of the mesh held by the (already built) base.
  IsotropicHyperelasticFEMMT();
  ~IsotropicHyperelasticFEMMT() override;

  Halden::ElementBlockColoring elementColors;
};
