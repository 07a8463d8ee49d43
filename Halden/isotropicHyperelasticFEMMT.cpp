#include "Halden/isotropicHyperelasticFEMMT.h"

#include <atomic>

#include <tbb/enumerable_thread_specific.h>

#include "Core/corelog.h"

// In the body: the virtual base is built by the most derived class before this
// runs, which a mem-initializer that reads it would hide from some compilers.
IsotropicHyperelasticFEMMT::IsotropicHyperelasticFEMMT() { elementColors = Halden::colorElementBlocks(*mesh); }

IsotropicHyperelasticFEMMT::~IsotropicHyperelasticFEMMT() = default;

int IsotropicHyperelasticFEMMT::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                            Halden::SparseMatrix* K, int what) {
  prepareEvaluation(u, energy, forces, K, what);
  tbb::enumerable_thread_specific<double> energies(0.0);
  std::atomic<int> inverted{0};
  std::atomic<int> result{0};
  const bool wantsEnergy = (what & ENERGY) && energy != nullptr;
  // A whole block per call: one virtual call and one thread-local look-up per
  // block rather than per element.
  Halden::forEachBlockByColor(elementColors, [&](int first, int end) {
    double blockEnergy = 0.0;
    int blockInverted = 0;
    const int status = processElementRange(first, end, u, &blockEnergy, forces, K, what, &blockInverted);
    if (wantsEnergy) energies.local() += blockEnergy;
    if (blockInverted) inverted.fetch_add(blockInverted, std::memory_order_relaxed);
    if (status) result.fetch_or(status, std::memory_order_relaxed);
  });
  if (wantsEnergy) *energy = energies.combine([](double a, double b) { return a + b; });
  if (inverted.load() > 0) {
    corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__, "Inverted elements detected. Using inversion handling.");
  }
  return result.load();
}
