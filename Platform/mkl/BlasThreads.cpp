/*
 * Decides how many threads a BLAS call may use, from the size of the work, the machine's load and
 * the limits of the process. Except for the OpenMP switch, the functions only return an answer for
 * the caller to apply, and where the load cannot be read they assume an idle machine.
 */
#include "BlasThreads.h"

#include <omp.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace Orvane::mkl {

int blasThreadsForWork(double flops, unsigned hardwareThreads, int busyThreads) {
  const int most = std::max(static_cast<int>(hardwareThreads), 1);
  const int idle = most - std::max(busyThreads, 0);
  // NaN and negative counts ask for one thread.
  const double wanted = flops > 0.0 ? std::floor(flops / kFlopsPerBlasThread) : 0.0;
  // Compared as double first, since a huge count would not fit an int. With 1e9 operations, 16
  // hardware threads and 13 busy ones, the work asks for 5 and 3 are idle, so the result is 3.
  const int byWork = wanted >= most ? most : static_cast<int>(wanted);
  return std::max(1, std::min({most, idle, byWork}));
}

int busyThreadsOfMachine() {
  // The fourth field of /proc/loadavg is "runnable/total"; the caller is one
  // of the runnable.
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (!file) return 0;
  double one = 0.0, five = 0.0, fifteen = 0.0;
  int runnable = 0, total = 0;
  const int read = std::fscanf(file, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &runnable, &total);
  std::fclose(file);
  return read == 5 ? std::max(runnable - 1, 0) : 0;
}

int threadsAllowedByHost() {
  const std::size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return static_cast<int>(std::clamp<std::size_t>(allowed, 1, 1024));
}

void useDynamicOpenMPTeams() {
  static const bool named = std::getenv("OMP_DYNAMIC") != nullptr;
  if (!named) omp_set_dynamic(1);
}

bool environmentAsksOneBlasThread() {
  // Evaluated once per process. The first variable that is set decides, even if a later one is
  // "1".
  static const bool one = [] {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
      if (const char* value = std::getenv(name)) return std::strcmp(value, "1") == 0;
    return false;
  }();
  return one;
}

}  // namespace Orvane::mkl
