#include "Halden/isotropicHyperelasticFEMMT.h"

#include <atomic>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include "Core/corelog.h"
#include "Halden/tetMesh.h"

IsotropicHyperelasticFEMMT::IsotropicHyperelasticFEMMT()
    : elementColors(Orvane::colorMeshElements(static_cast<const TetMesh&>(*mesh))) {}

IsotropicHyperelasticFEMMT::~IsotropicHyperelasticFEMMT() = default;

int IsotropicHyperelasticFEMMT::computeEnergyForceStiffness(const double* u, double* energy, double* forces,
                                                            Halden::SparseMatrix* K, int what) {
  prepareEvaluation(u, energy, forces, K, what);
  tbb::enumerable_thread_specific<double> energies(0.0);
  std::atomic<int> inverted{0};
  std::atomic<int> result{0};
  const bool wantsEnergy = (what & ENERGY) && energy != nullptr;
  for (int c = 0; c < elementColors.numGroups(); ++c) {
    const int* elements = elementColors.groupBegin(c);
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, elementColors.groupSize(c), 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int k = range.begin(); k != range.end(); ++k) {
            const int e = elements[k];
            double elementEnergy = 0.0;
            int elementInverted = 0;
            const int status = processElementRange(e, e + 1, u, &elementEnergy, forces, K, what, &elementInverted);
            if (wantsEnergy) energies.local() += elementEnergy;
            if (elementInverted) inverted.fetch_add(elementInverted, std::memory_order_relaxed);
            if (status) result.fetch_or(status, std::memory_order_relaxed);
          }
        },
        tbb::auto_partitioner(), context);
  }
  if (wantsEnergy) *energy = energies.combine([](double a, double b) { return a + b; });
  if (inverted.load() > 0) {
    corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__, "Inverted elements detected. Using inversion handling.");
  }
  return result.load();
}
