#pragma once
// The cloth model evaluated in parallel: triangles and bending elements are
// coloured so that no two elements of one colour share a particle, and each
// colour runs as one parallel loop that adds straight into the shared forces
// and stiffness, colour after colour, without locks.

#include "Core/IndexGroups.h"
#include "Halden/clothBW.h"

class ClothBWMT : public ClothBW {
public:
  /// The ClothBW constructor's arguments; the integer 1 for an edge of three
  /// triangles propagates unchanged.
  ClothBWMT(int numParticles, const double* restPositions, const double* masses, int numTriangles,
            const int* triangles, const int* triangleGroups, int numMaterialGroups,
            const TriangleMaterial* materialGroups);
  ~ClothBWMT() override;

  double computeEnergy(const double* u) override;
  void computeForces(const double* u, double* f, bool accumulate = false) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K, bool accumulate = false) override;
  void computeForcesAndStiffness(const double* u, double* f, Halden::SparseMatrix* K,
                                 bool accumulate = false) override;

  /// All stretch and shear terms, then all bending terms, into the outputs
  /// that are not null. Unless accumulate, the given outputs start from zero;
  /// with accumulate the energy output's incoming value is added to the sum.
  /// The energy is summed per thread, so its last bits may vary between runs.
  void evaluate(const double* u, double* energy, double* f, Halden::SparseMatrix* K, bool accumulate);

  const Orvane::IndexGroups& getTriangleColors() const { return triangleColors; }
  const Orvane::IndexGroups& getBendingColors() const { return bendingColors; }

private:
  Orvane::IndexGroups triangleColors;
  Orvane::IndexGroups bendingColors;
};
