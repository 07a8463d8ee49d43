#include "Halden/isotropicHyperelasticFEMMT.h"

#include <atomic>

#include <tbb/enumerable_thread_specific.h>

#include "Core/corelog.h"

IsotropicHyperelasticFEMMT::IsotropicHyperelasticFEMMT()
    : elementColors(Halden::colorElementBlocks(*mesh)) {}

IsotropicHyperelasticFEMMT::~IsotropicHyperelasticFEMMT() = default;

int IsotropicHyperelasticFEMMT::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                            Halden::SparseMatrix* K, int what) {
  prepareEvaluation(u, energy, forces, K, what);
  tbb::enumerable_thread_specific<double> energies(0.0);
  std::atomic<int> inverted{0};
  std::atomic<int> result{0};
  const bool wantsEnergy = (what & ENERGY) && energy != nullptr;
  Halden::forEachElementByBlockColor(elementColors, [&](int e) {
    double elementEnergy = 0.0;
    int elementInverted = 0;
    const int status = processElementRange(e, e + 1, u, &elementEnergy, forces, K, what, &elementInverted);
    if (wantsEnergy) energies.local() += elementEnergy;
    if (elementInverted) inverted.fetch_add(elementInverted, std::memory_order_relaxed);
    if (status) result.fetch_or(status, std::memory_order_relaxed);
  });
  if (wantsEnergy) *energy = energies.combine([](double a, double b) { return a + b; });
  if (inverted.load() > 0) {
    corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__, "Inverted elements detected. Using inversion handling.");
  }
  return result.load();
}
