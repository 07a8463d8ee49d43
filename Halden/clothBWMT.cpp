/*
 * Evaluates the cloth's energy, forces and stiffness in parallel by element colour. The
 * constructor colours triangles and bending elements by the particles they touch, and the
 * overrides call evaluate with null for outputs they do not want. It runs the base class's terms
 * colour by colour, relying on elements of one colour sharing no particle to add to f and K
 * without locks.
 */
#include "Halden/clothBWMT.h"

#include <algorithm>
#include <vector>

#include <Eigen/Core>
#include <tbb/enumerable_thread_specific.h>

#include "Core/ColorGraph.h"
#include "Halden/colorLoops.h"

ClothBWMT::ClothBWMT(int numParticles, const double* restPositions, const double* masses, int numTriangles,
                     const int* triangles, const int* triangleGroups, int numMaterialGroups,
                     const TriangleMaterial* materialGroups)
    : ClothBW(numParticles, restPositions, masses, numTriangles, triangles, triangleGroups, numMaterialGroups,
              materialGroups) {
  std::vector<Eigen::Vector3i> triangleList(static_cast<std::size_t>(getNumTriangles()));
  for (std::size_t i = 0; i < triangleList.size(); ++i) {
    triangleList[i] = Eigen::Vector3i(getTriangles()[3 * i], getTriangles()[3 * i + 1], getTriangles()[3 * i + 2]);
  }
  triangleColors = Orvane::colorTriangleElements(triangleList.data(), triangleList.size(), numParticles);

  std::vector<Eigen::Vector4i> bendingList;
  bendingList.reserve(getBendingElements().size());
  for (const BendingElement& e : getBendingElements()) {
    bendingList.emplace_back(e.oppositeA, e.edgeMin, e.edgeMax, e.oppositeB);
  }
  // A bending element touches four particles, as a tetrahedron does, so the tetrahedron colouring
  // fits it.
  bendingColors = Orvane::colorTetElements(bendingList.data(), bendingList.size(), numParticles);
}

ClothBWMT::~ClothBWMT() = default;

void ClothBWMT::evaluate(const double* u, double* energy, double* f, Halden::SparseMatrix* K, bool accumulate) {
  if (K) checkStiffnessPattern(*K);
  if (!accumulate) {
    if (energy) *energy = 0.0;
    if (f) std::fill_n(f, 3 * static_cast<std::size_t>(getNumParticles()), 0.0);
    if (K) K->ResetToZero();
  }
  // Colouring does not protect the energy, one sum shared by all elements, so each thread adds to
  // its own.
  tbb::enumerable_thread_specific<double> energies(0.0);
  Halden::forEachElementByColor(triangleColors, [&](int t) {
    addStretchShearTerms(u, t, t + 1, energy ? &energies.local() : nullptr, f, K);
  });
  // Triangles and bending elements are coloured separately and may share particles, so this loop
  // must not overlap the first.
  Halden::forEachElementByColor(bendingColors, [&](int b) {
    addBendingTerms(u, b, b + 1, energy ? &energies.local() : nullptr, f, K);
  });
  if (energy) {
    // Adding the old value to one thread's sum counts it once: 2 with thread sums 3 and 4 gives 9.
    if (accumulate) energies.local() += *energy;
    *energy = energies.combine([](double a, double b) { return a + b; });
  }
}

double ClothBWMT::computeEnergy(const double* u) {
  double energy = 0.0;
  evaluate(u, &energy, nullptr, nullptr, false);
  return energy;
}

void ClothBWMT::computeForces(const double* u, double* f, bool accumulate) {
  evaluate(u, nullptr, f, nullptr, accumulate);
}

void ClothBWMT::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K, bool accumulate) {
  evaluate(u, nullptr, nullptr, K, accumulate);
}

void ClothBWMT::computeForcesAndStiffness(const double* u, double* f, Halden::SparseMatrix* K, bool accumulate) {
  evaluate(u, nullptr, f, K, accumulate);
}
