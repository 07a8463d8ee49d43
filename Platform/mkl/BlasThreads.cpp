#include "BlasThreads.h"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Orvane::mkl {

int blasThreadsFor(unsigned hardwareThreads) {
  return std::clamp(static_cast<int>(hardwareThreads) - 4, 1, kBlasThreads);
}

void chooseBlasThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
      if (std::getenv(name)) return;
    openblas_set_num_threads(blasThreadsFor(std::thread::hardware_concurrency()));
  });
}

}  // namespace Orvane::mkl
