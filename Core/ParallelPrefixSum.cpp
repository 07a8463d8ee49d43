#include "Core/ParallelPrefixSum.h"

#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_scan.h>

#include "Core/ErrorHandling.h"

namespace Orvane {

namespace {

// The running sum is kept in 64 bits so that a total past the int range is
// caught when it is written instead of wrapping around.
class PrefixSumBody {
public:
  PrefixSumBody(const int* input, int* output) : input_(input), output_(output) {}
  PrefixSumBody(PrefixSumBody& other, tbb::split) : input_(other.input_), output_(other.output_) {}

  template <typename Tag>
  void operator()(const tbb::blocked_range<int>& range, Tag) {
    std::int64_t sum = sum_;
    for (int i = range.begin(); i != range.end(); ++i) {
      // Read before write: the in-place form passes input == output.
      sum += input_[i];
      if (Tag::is_final_scan()) output_[i] = narrow<int>(sum);
    }
    sum_ = sum;
  }
  void reverse_join(PrefixSumBody& left) { sum_ = left.sum_ + sum_; }
  void assign(PrefixSumBody& other) { sum_ = other.sum_; }

private:
  std::int64_t sum_ = 0;
  const int* input_;
  int* output_;
};

}  // namespace

void parallelPrefixSum(int* values, int n) { parallelPrefixSum(values, values, n); }

void parallelPrefixSum(const int* input, int* output, int n) {
  if (n < 1) return;
  PrefixSumBody body(input, output);
  tbb::parallel_scan(tbb::blocked_range<int>(0, n, 1), body, tbb::auto_partitioner());
}

}  // namespace Orvane
