#include "BlasThreads.h"

#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace Orvane::mkl {

void useDynamicOpenMPTeams() {
  static const bool named = std::getenv("OMP_DYNAMIC") != nullptr;
  if (!named) omp_set_dynamic(1);
}

bool environmentAsksOneBlasThread() {
  static const bool one = [] {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
      if (const char* value = std::getenv(name)) return std::strcmp(value, "1") == 0;
    return false;
  }();
  return one;
}

}  // namespace Orvane::mkl
