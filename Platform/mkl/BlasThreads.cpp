#include "BlasThreads.h"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Orvane::mkl {

void chooseBlasThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
      if (std::getenv(name)) return;
    const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    openblas_set_num_threads(std::min(hardware, kBlasThreads));
  });
}

}  // namespace Orvane::mkl
